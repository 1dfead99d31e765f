#pragma once
// The host's calls in channel mode: by call mode either the application's
// full user interface under the GUI adapter or one host dialog under the
// dialog adapter; and the host's request to end the process.

#include <functional>

class GUIApplication;
class ZVHHost;

namespace GUI {
class KestrelDialogHost;
}

namespace VantorUI {

struct StandaloneApp;

// Serves one host call; true when it was served.
bool serveHostCall(StandaloneApp& state, ZVHHost& call);
// True when a shutdown was started (the main window saves and closes).
bool shutdownRequested(StandaloneApp& state);

using AfterDialog = std::function<int(GUI::KestrelDialogHost&)>;
// Runs the dialog of the host's call mode; its host status.
int runDialogCall(ZVHHost& host, GUIApplication* app, const AfterDialog& after = {});
// The same from a host's show-interface call (the application is made if need be).
int runDialogOnShowUI(ZVHHost& host, const AfterDialog& after = {});

}  // namespace VantorUI
