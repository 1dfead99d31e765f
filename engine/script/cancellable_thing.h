#pragma once
// CvxCancellableThing: the handle of a script function running under a modal
// progress dialog with a Cancel button (the script global "Cancellable"
// while the call runs). Engine code that such a call starts receives the
// handle (or null) and polls IsCanceling, and moves the bar and the message,
// from any thread while the call runs.
//
// The cancel request is the interpreter's pleaseCancel, shared by every
// handle of that interpreter; a handle made without an interpreter (engine
// code driving a run of its own) keeps a flag of its own. The flag is an
// atomic and the stored percentage and texts are locked, because the dialog's
// thread, the script's worker and the engine's parallel tasks all reach them.

#include <atomic>
#include <mutex>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/timers.h"
#include "engine/platform/window_types.h"
#include "engine/script/fzlref.h"

class CvxCancellableThing : public FzlRef {
public:
    // A handle without interpreter or dialog: only the stored fields change.
    CvxCancellableThing() = default;
    // The handle of a call of f: args holds the function name and its
    // arguments (not owned), line the script line of the call.
    CvxCancellableThing(Fizlet* f, Tab<FzlRef*>* args, int line);
    ~CvxCancellableThing() override;

    // Every copy a script makes is the same handle.
    FzlRef* Clone() override { return this; }
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlObject; }
    const char* ClassName() override { return "CvxCancellable"; }
    void Name(char* buf, int size) override;
    double Compare(FzlRef* other) override;
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

    // Non-zero once a cancel was asked for.
    virtual int IsCanceling();
    virtual void PleaseCancel(int v);
    virtual double Percent();
    // Stores p and moves the bar to p truncated toward zero.
    virtual void SetPercent(double p);
    virtual void SetMessage(const char* text);
    virtual void SetTitle(const char* text);
    // The text shown by the dialog, or the stored one while there is none.
    virtual void GetMessage(RString& out);
    virtual void GetTitle(RString& out);

    LRESULT DlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
    // The dialog has gone (or never came): pleaseCancel back to 0, the
    // window's state record closed, the cursor restored. Runs once.
    void DialogGone();
    // Runs the call steps of (args, line) into result: the function named by
    // the first argument with the rest of the list.
    void RunCall(Tab<FzlRef*>* args, int line, FzlRef*& result);

    std::atomic<HWND> window{nullptr};
    uTimer stopwatch;
    HCURSOR previousCursor = nullptr;
    FzlRef* savedCancellable = nullptr;
    Tab<FzlRef*>* arguments = nullptr;
    FzlRef* result = nullptr;
    int callLine = 0;
    Tab<FzlRef*>* fgArguments = nullptr;
    FzlRef* fgResult = nullptr;
    int fgLine = 0;
    // Set while the function runs on the calling thread (no dialog to show):
    // a foreground call then runs where it is asked.
    bool inline_ = false;

private:
    std::atomic<int>& CancelFlag();
    std::atomic<int> ownCancel_{0};
    std::mutex lock_;
    double percent_ = 0;
    RString message_;
    RString title_;
};

// Runs the script function named by args[0] with the other arguments under
// the progress dialog and returns what it returned (floating or held), or
// null. Where the window layer shows no dialog the function runs on the
// calling thread, so that its work is done and its value comes back.
FzlRef* CancellableCall(Fizlet* f, Tab<FzlRef*>& args, int line);
LRESULT FzlCancellableDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
