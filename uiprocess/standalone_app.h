#pragma once
// The process state of the UI process and its entry: the channel session
// when a host plug-in started it, the stand-alone application otherwise.

#include <memory>

#include "applib/ipc/ipc_host.h"

class GUIApplication;

namespace Nubo {
class CrashReporter;
}

namespace VantorUI {

struct StandaloneApp {
    StandaloneApp(int& argc, char** argv) : argc(argc), argv(argv) {}
    ~StandaloneApp();
    StandaloneApp(const StandaloneApp&) = delete;
    StandaloneApp& operator=(const StandaloneApp&) = delete;

    // Serves the host's calls; true when the host ended the exchange.
    bool runIPCSession();

    std::unique_ptr<IPC::Host> host;
    bool ownsApp = false;
    GUIApplication* app = nullptr;
    int& argc;
    char** argv;
};

// The process-wide crash-reporter reference: replaced by a fresh one
// whenever the application object is made.
void replaceCrashReporter();
void releaseCrashReporter();
std::shared_ptr<Nubo::CrashReporter> crashReporter();

// The main window's run: shows it, counts the opening, starts the project
// the command line named, runs the event loop; answers its exit code (0 at
// once on a forced close).
int runLoop(GUIApplication& app);

// The program's entry: its exit status.
int runProgram(int argc, char** argv);

}  // namespace VantorUI
