/*
 * Asks the user what to do when a consistency check fails, and aborts the process unless the
 * answer is to go on. assert_imp moves the question to the main window's thread, puts it through
 * the replaceable gDialog and acts on the button returned. SaveRecoveryScene picks a path for the
 * copy, falls back to the user folder and leaves a note of where the file went. never_again
 * silences all later calls once the user has asked for that.
 */
#include "engine/platform/fatal_assert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engine/platform/files.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/rstring.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_misc.h"
#include "engine/scenedb/cvxi.h"

int32_t never_again = 0;

namespace {

constexpr UINT kAssertMessage = 0x0F1F;  // asks the main window's thread to run the handler
constexpr UINT kWmInitDialog = 0x0110;
constexpr int kAssertDialog = 145;
constexpr int kAssertTextControl = 1314;
constexpr int kMaxMessage = 4096;
constexpr UINT kBeepExclamation = 48;
constexpr UINT kSavedBoxStyle = 0x2030;  // task-modal, exclamation icon

}  // namespace

// p2 of the init message is the text pointer that WindowLayerDialog gave to DialogBoxParam.
// Returns 1 for what it handled and 0 for everything else.
INT_PTR CrashQueryDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (message == kWmInitDialog) {
        AdjustNewDialog(w, kAssertDialog);
        SetDlgItemText(w, kAssertTextControl, reinterpret_cast<const char*>(p2));
        return 1;
    }
    if (message == WM_COMMAND) {
        int id = int(p1 & 0xFFFF);
        if (id == kAssertContinue || id == kAssertSaveAndHalt || id == kAssertHalt ||
            id == kAssertIgnoreAll) {
            // The button id becomes DialogBoxParam's result unchanged, which is why assert_imp can
            // compare the answer with the same constants.
            EndDialog(w, id);
            return 1;
        }
    }
    return 0;
}

namespace {

// The dialog number travels in the pointer argument, the Windows way of naming a resource by
// integer. The call is modal, so a message on the caller's stack stays alive throughout.
INT_PTR WindowLayerDialog(const char* message) {
    return DialogBoxParam(nullptr, reinterpret_cast<const char*>(static_cast<uintptr_t>(kAssertDialog)),
                          hMainWindow, CrashQueryDlgProc, reinterpret_cast<LPARAM>(message));
}

// Never null, since SetFatalAssertDialog puts the default back for null; assert_imp calls it
// without a test.
FatalAssertDialog gDialog = WindowLayerDialog;

// The user folder, without a trailing separator.
RString UserFolder() {
    RString folder;
    if (home_app_dir && *home_app_dir) {
        folder = home_app_dir;
    } else if (char* f = FindUserFolder()) {
        folder.Own(f);
    }
    return folder;
}

// Opened to append, not to write: a recovery copy an earlier crash left there
// must stay whole until the new one has replaced it, should this save fail.
// made tells whether the test itself created the (empty) file.
bool CanCreate(const char* path, bool& made) {
    struct stat st;
    // Must come before fopen, because append mode creates a missing file and the answer would then
    // be lost.
    made = stat(path, &st) != 0;
    FILE* f = std::fopen(path, "ab");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

FatalAssertDialog SetFatalAssertDialog(FatalAssertDialog dialog) {
    FatalAssertDialog old = gDialog;
    gDialog = dialog ? dialog : WindowLayerDialog;
    return old;
}

int SaveRecoveryScene(Scene* scene, RString& path) {
    path.Clear();
    if (!scene) return 0;
    // An open transaction is dropped before anything is read or saved, so that half-made changes
    // do not reach the recovery copy.
    if (scene->transState == 2)
        scene->MondoCancel();
    else if (scene->transState == 1)
        scene->Cancel();

    RString base;
    if (CvxI* app = dynamic_cast<CvxI*>(scene)) base = app->fileName;
    if (!base.Len()) scene->GetRS(base, kClassShot, 0, 0);
    bool made = false;
    if (base.Len()) {
        // A scene file named shot12 in some folder gives shot12_recovered.cxi in that folder; the
        // old extension is not used.
        RString drive, folder, name, ext;
        base.SplitPath(&drive, &folder, &name, &ext);
        name += "_recovered";
        path.MakePath(nullptr, folder, name, "cxi");
        if (!CanCreate(path, made)) {
            path.Clear();
            made = false;
        }
    }
    RString user = UserFolder();
    if (!path.Len()) path.MakePath(nullptr, user, "crash", "cxi");
    if (!scene->Save(path)) {
        // The empty file the test made would pass for a recovery copy.
        if (made) unlink(path);
        return 0;
    }

    RString record;
    record.MakePath(nullptr, user, "last_crash_file", "txt");
    // The note is optional: if it cannot be opened, the scene is still saved and the result stays
    // 1.
    if (FILE* f = std::fopen(record, "wb")) {
        std::fprintf(f, "%s\n", static_cast<const char*>(path));
        std::fclose(f);
    }
    return 1;
}

int assert_imp(const char* text) {
    // Tested before the thread check, so ignored assertions cost other threads no message round
    // trip.
    if (never_again) return 0;
    if (!text) text = "";
    if (!IsSameThreadAs(hMainWindow))
        return int(SendMessage(hMainWindow, kAssertMessage, 0, reinterpret_cast<LPARAM>(text)));

    // A fixed stack buffer; snprintf cuts overlong text to fit and still terminates it.
    char message[kMaxMessage];
    std::snprintf(message, sizeof message,
                  "Sorry, imminent crash detected:\r%s\r \rWrite crash file before halting?", text);
    MessageBeep(kBeepExclamation);
    INT_PTR answer = gDialog(message);
    if (answer == kAssertContinue) return 0;
    if (answer == kAssertIgnoreAll) {
        never_again = 1;
        return 0;
    }
    if (answer == kAssertSaveAndHalt) {
        if (Scene* scene = Scene::Current()) {
            RString path;
            if (SaveRecoveryScene(scene, path))
                MessageBox(hMainWindow, path, "Corvex Crash File Saved", kSavedBoxStyle);
        }
    }
    // Reached for every answer not handled by a return above: halt, save and halt whether or not
    // the save worked, and -1 when no dialog could be shown.
    std::abort();
}
