#pragma once
// The handler that internal consistency checks call when the engine is about
// to fail: it asks the user whether to save a recovery copy of the current
// scene and then stops the process. Runs its dialog and the save only on the
// main window's thread; other threads hand the text over and wait.

#include <cstdint>

#include "engine/platform/window_types.h"

class RString;
class Scene;

// Set when the user chose to ignore every further fatal assertion; cleared
// only by a new process.
extern int32_t never_again;

// Buttons of the fatal-assertion dialog.
enum : int {
    kAssertContinue = 2,
    kAssertSaveAndHalt = 6,
    kAssertHalt = 7,
    kAssertIgnoreAll = 1316,
};

// 0 when the process is to continue; otherwise it does not return.
int assert_imp(const char* text);

// The dialog that asks what to do (dialog 145 of the window layer, the
// message in its control 1314); answers the button pressed, -1 when no
// dialog could be shown. A host with its own dialogs, or a test, may put
// another in its place; null restores the window layer's. Returns the previous one.
typedef INT_PTR (*FatalAssertDialog)(const char* message);
// The window layer's question: the text given as its parameter in control
// 1314; the buttons 2, 6, 7 and 1316 end it with their own ids.
INT_PTR CrashQueryDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
FatalAssertDialog SetFatalAssertDialog(FatalAssertDialog dialog);

// Saves scene for recovery: beside its own file (or beside the first shot's
// images when untitled) as "<name>_recovered.cxi" when a file can be created
// there, else as "crash.cxi" in the user folder, and records the path in
// "last_crash_file.txt" in the user folder. An open transaction is cancelled
// first. path receives the file written; 0 when the save failed.
int SaveRecoveryScene(Scene* scene, RString& path);
