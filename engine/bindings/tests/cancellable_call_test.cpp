// Cancellable calls: the function on a worker behind the test window layer's
// modal dialog, Cancel, the "Cancellable" handle and its nesting through a
// foreground call, and the library's rule (no dialog: the function runs here).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/cancellable_thing.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "testsupport/test_windows.h"

namespace {

using corvex::test::TestWindows;

// The dialog template and the ids of its controls; UseTestWindows registers them, and tests find
// the bar and the message text by the same ids.
constexpr int kTemplate = 242;
constexpr int kBar = 1326;
constexpr int kMessageText = 1298;

// A script function of two parameters: the sum of its arguments, after the
// test's hook has run. A call with another count reports as a user function would.
class TwoParamFunction : public FzlRef {
public:
    explicit TwoParamFunction(Fizlet* f) { fizlet = f; }
    // A clone shares only the interpreter: it has no hook and its call count starts at 0.
    FzlRef* Clone() override { return new TwoParamFunction(fizlet); }
    const char* ClassName() override { return "TestFunction"; }
    int Kind() override { return kFzlCallable; }
    FzlRef* FunEval(const char*, Tab<FzlRef*>& args, int at) override {
        // Recorded before the argument check, so a call with the wrong number of arguments counts
        // too.
        ranOn = std::this_thread::get_id();
        calls++;
        if (args.Count() != 2) {
            fizlet->ExecError("wrong number of arguments", at);
            return nullptr;
        }
        if (hook) hook();
        return NewFzlDbl(fizlet, args[0]->Dbl() + args[1]->Dbl(), at);
    }
    // Runs on whichever thread evaluates the function, which is the worker when a dialog is shown.
    // Whatever it captures must outlive the call.
    std::function<void()> hook;
    std::thread::id ranOn;
    int calls = 0;
};

// Each test gives fn a hook that looks at the call from inside, starts it with Call, and checks
// the results once Call has returned. UseTestWindows decides the path: with it the function runs
// on a worker behind a dialog, without it on the calling thread.
class CancellableCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        app = new CvxI(1);
        app->NewScene();
        // Counted before the interpreter exists, so TearDown can expect the same number once the
        // interpreter and all it holds are gone.
        liveBefore = FzlRef_count;
        fz = new Fizlet(app, 1);
        fn = new TwoParamFunction(fz);
        // The interpreter takes over fn here; tests use the pointer but do not release it.
        fz->Add("add", fn);
    }
    void TearDown() override {
        // The interpreter goes first: the leak count is only meaningful after it, and it was built
        // on app, which must outlive it.
        delete fz;
        EXPECT_EQ(FzlRef_count, liveBefore) << "script objects left alive";
        delete app;
    }
    // Call this before Call in a test that needs the dialog.
    void UseTestWindows() {
        windows = std::make_unique<TestWindows>();
        windows->templates[kTemplate].controls = {
            {kBar, "ProgressBar"}, {kMessageText, "Static"}, {2, "Button"}};
        // Before the dialog's init, which starts the call's worker: the worker's hook reads it.
        windows->beforeInit = [this](HWND d) { dialog = d; };
    }
    // CancellableCall with the name and numbers as its referenced arguments;
    // the result as a number (NaN for no value) and the list released.
    double Call(const char* name, std::initializer_list<double> numbers, int line = 7) {
        Tab<FzlRef*> args;
        // The function's name travels as the first argument, and the numbers after it become the
        // function's own arguments.
        Arg(args, NewFzlStr(fz, name, 0));
        for (double d : numbers) Arg(args, NewFzlDbl(fz, d, 0));
        FzlHold r(CancellableCall(fz, args, line));
        for (int i = 0; i < args.Count(); ++i)
            if (args[i]) args[i]->Release();
        return r ? r->Dbl() : std::nan("");
    }
    // Takes a reference for the list, so whoever fills a list with it must release every entry
    // afterwards.
    static void Arg(Tab<FzlRef*>& args, FzlRef* v) {
        v->AddRef();
        args.Append(v);
    }
    // Null when the variable holds no handle, as outside a call. The pointer carries no reference
    // of its own; keeping it past the call needs AddRef.
    CvxCancellableThing* Handle() {
        return dynamic_cast<CvxCancellableThing*>(fz->Find("Cancellable")->Eval());
    }
    std::string Text(FzlRef* v) {
        if (!v) return "null";
        RString s;
        v->Str(s);
        return static_cast<const char*>(s);
    }

    std::unique_ptr<TestWindows> windows;
    HWND dialog = nullptr;
    CvxI* app = nullptr;
    Fizlet* fz = nullptr;
    TwoParamFunction* fn = nullptr;
    int liveBefore = 0;
};

TEST_F(CancellableCallTest, FunctionRunsOnAWorkerAndItsValueComesBack) {
    UseTestWindows();
    // A value of the script's own under the same name: the call hides it behind the handle and
    // must put it back.
    fz->Find("Cancellable")->Set(NewFzlDbl(fz, 41, 0));
    std::string during;
    fn->hook = [&] {
        CvxCancellableThing* h = Handle();
        during = h ? h->ClassName() : "none";
        // A script's copy of the handle is the handle itself.
        if (h) {
            EXPECT_EQ(h->Clone(), h);
        }
    };
    // A request left over from before the call; it must read 0 again once the call is over.
    fz->pleaseCancel = 1;
    EXPECT_EQ(Call("add", {2, 3}), 5);
    EXPECT_EQ(fn->calls, 1);
    EXPECT_NE(fn->ranOn, std::this_thread::get_id());
    EXPECT_EQ(during, "CvxCancellable");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(fz->Find("Cancellable")->Eval()->Dbl(), 41);
    EXPECT_EQ(fz->pleaseCancel.load(), 0);
    EXPECT_EQ(fz->errorCount, 0);
}

TEST_F(CancellableCallTest, CancelAsksTheFunctionToStopAndTheDialogWaitsForIt) {
    UseTestWindows();
    // Presses the template's button, whose id is 2, while the function is still running.
    windows->script = {{273, 2, 0}};
    // Atomic because the hook on the worker and afterScript on the dialog's side both use them.
    std::atomic<int> released{0}, returned{0};
    std::string titleAfterCancel;
    bool endedBeforeReturn = true;
    windows->afterScript = [&](HWND d) {
        char title[64] = {};
        GetWindowText(d, title, sizeof title);
        titleAfterCancel = title;
        // Taken while the function is still held in its loop, so a dialog that closed on Cancel
        // without waiting would show up here.
        endedBeforeReturn = (d->dialog && d->dialog->ended) || returned.load();
        released = 1;
    };
    double seenCancel = -1;
    fn->hook = [&] {
        CvxCancellableThing* h = Handle();
        // Holds the function until the request has arrived and afterScript has looked at the
        // dialog. Without the second condition the function could return first and the check would
        // be a race.
        while (!h->IsCanceling() || !released.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FzlHold v(h->Attr("pleaseCancel", 0));
        seenCancel = v->Dbl();
        returned = 1;
    };
    // Cancelling is only a request: the function finishes and its value, 1 + 1, still comes back.
    EXPECT_EQ(Call("add", {1, 1}), 2);
    EXPECT_EQ(titleAfterCancel, "Stopping");
    EXPECT_FALSE(endedBeforeReturn);
    EXPECT_EQ(seenCancel, 1);
    EXPECT_EQ(fz->pleaseCancel.load(), 0);
}

TEST_F(CancellableCallTest, NestedCallThroughForegroundGivesTheOuterHandleBack) {
    UseTestWindows();
    // "inner" starts a cancellable call of "add" on the dialog's thread.
    auto* inner = new TwoParamFunction(fz);
    fz->Add("inner", inner);
    CvxCancellableThing* outerHandle = nullptr;
    FzlRef* duringInner = nullptr;
    FzlRef* afterInner = nullptr;
    double innerValue = 0;
    // Runs on the dialog's thread, inside the outer call. Reading the variable after the nested
    // call shows whether the outer handle was put back.
    inner->hook = [&] {
        innerValue = Call("add", {10, 20});
        afterInner = fz->Find("Cancellable")->Eval();
    };
    fn->hook = [&] {
        // The hook runs twice, for the outer add and for the nested one. outerHandle tells them
        // apart and so must be set before ForegroundCall leads back in here.
        if (!outerHandle) {
            outerHandle = Handle();
            Tab<FzlRef*> args;
            Arg(args, NewFzlStr(fz, "inner", 0));
            Arg(args, NewFzlDbl(fz, 1, 0));
            Arg(args, NewFzlDbl(fz, 2, 0));
            FzlHold r(outerHandle->FunEval("ForegroundCall", args, 9));
            EXPECT_EQ(r ? r->Dbl() : -1, 3);
            for (int i = 0; i < args.Count(); ++i) args[i]->Release();
        } else {
            duringInner = Handle();
        }
    };
    // Three sums are under way: 4 + 5 for the outer call, 1 + 2 for inner in the foreground, and
    // 10 + 20 for the nested call.
    EXPECT_EQ(Call("add", {4, 5}), 9);
    EXPECT_EQ(innerValue, 30);
    EXPECT_EQ(inner->ranOn, std::this_thread::get_id()) << "a foreground call runs on the dialog's thread";
    ASSERT_NE(outerHandle, nullptr);
    EXPECT_NE(duringInner, outerHandle);
    EXPECT_EQ(afterInner, outerHandle);
    // The variable had no value before the outer call, so none is what comes back.
    EXPECT_EQ(fz->Find("Cancellable")->Eval(), nullptr);
}

TEST_F(CancellableCallTest, PercentMessageAndTitleReachTheDialog) {
    UseTestWindows();
    double afterScriptWrite = 0, afterEngineWrite = 0;
    int barAfterScript = 0, barAfterEngine = 0;
    std::string otherRead;
    int otherWrite = -1, nullWrite = -1;
    fn->hook = [&] {
        CvxCancellableThing* h = Handle();
        HWND bar = GetDlgItem(dialog, kBar);
        FzlHold n(NewFzlDbl(fz, 12.6, 0));
        // A script's write is rounded to a whole percent, 12.6 to 13, and the bar follows.
        // SetPercent from the engine keeps 12.6, and the bar shows it cut to 12.
        EXPECT_EQ(h->SetAttr("percent", n.get(), nullptr), 1);
        afterScriptWrite = h->Percent();
        barAfterScript = windows->controls[bar].position;
        h->SetPercent(12.6);
        afterEngineWrite = h->Percent();
        barAfterEngine = windows->controls[bar].position;
        FzlHold s(NewFzlStr(fz, "Halfway", 0));
        h->SetAttr("message", s.get(), nullptr);
        h->SetAttr("title", s.get(), nullptr);
        // An unknown attribute reads as no value and refuses a write, both without raising an
        // error; so does writing null to percent.
        FzlHold other(h->Attr("colour", 0));
        otherRead = Text(other.get());
        otherWrite = h->SetAttr("colour", n.get(), nullptr);
        nullWrite = h->SetAttr("percent", nullptr, nullptr);
    };
    Call("add", {0, 0});
    EXPECT_EQ(afterScriptWrite, 13);
    EXPECT_EQ(barAfterScript, 13);
    EXPECT_EQ(afterEngineWrite, 12.6);
    EXPECT_EQ(barAfterEngine, 12);
    RString shown;
    GetWindowRString(dialog, kMessageText, shown);
    EXPECT_STREQ(shown, "Halfway");
    // Id 0 reads the text of the dialog itself, its title.
    GetWindowRString(dialog, 0, shown);
    EXPECT_STREQ(shown, "Halfway");
    EXPECT_EQ(otherRead, "null");
    EXPECT_EQ(otherWrite, 0);
    EXPECT_EQ(nullWrite, 0);
    EXPECT_EQ(fz->errorCount, 0);
}

TEST_F(CancellableCallTest, UndefinedFunctionAndLateForegroundCallGiveNoValue) {
    UseTestWindows();
    // An undefined name gives no value and raises no error.
    EXPECT_TRUE(std::isnan(Call("nowhere", {1, 2})));
    EXPECT_EQ(fz->errorCount, 0);
    // A handle kept past its call: its dialog is gone, nothing runs.
    FzlRef* kept = nullptr;
    // The extra reference keeps the handle alive after the call; the Release at the end balances
    // it, or TearDown would count a leak.
    fn->hook = [&] { kept = Handle()->AddRef(); };
    Call("add", {1, 2});
    ASSERT_NE(kept, nullptr);
    Tab<FzlRef*> args;
    Arg(args, NewFzlStr(fz, "add", 0));
    Arg(args, NewFzlDbl(fz, 1, 0));
    Arg(args, NewFzlDbl(fz, 2, 0));
    EXPECT_EQ(kept->FunEval("ForegroundCall", args, 3), nullptr);
    // Still the one call made through Call: the late foreground call did not reach the function.
    EXPECT_EQ(fn->calls, 1);
    for (int i = 0; i < args.Count(); ++i) args[i]->Release();
    // No argument, or another method: the default member-call error.
    Tab<FzlRef*> none;
    // Without a function name there is nothing to call, and this raises the first error of the
    // test.
    EXPECT_EQ(kept->FunEval("ForegroundCall", none, 3), nullptr);
    EXPECT_EQ(fz->errorCount, 1);
    kept->Release();
}

TEST_F(CancellableCallTest, WithoutADialogTheFunctionRunsOnTheCallingThread) {
    fz->Find("Cancellable")->Set(NewFzlStr(fz, "before", 0));
    double foreground = 0;
    fn->hook = [&] {
        // The foreground call below runs this same function again, so the hook must stop at the
        // second call or it would recurse without end.
        if (fn->calls > 1) return;
        Tab<FzlRef*> args;
        Arg(args, NewFzlStr(fz, "add", 0));
        Arg(args, NewFzlDbl(fz, 7, 0));
        Arg(args, NewFzlDbl(fz, 8, 0));
        FzlHold r(Handle()->FunEval("ForegroundCall", args, 4));
        foreground = r ? r->Dbl() : -1;
        for (int i = 0; i < args.Count(); ++i) args[i]->Release();
    };
    EXPECT_EQ(Call("add", {20, 22}), 42);
    EXPECT_EQ(fn->ranOn, std::this_thread::get_id());
    // With no dialog, a foreground call simply runs in place and returns 7 + 8.
    EXPECT_EQ(foreground, 15);
    EXPECT_EQ(Text(fz->Find("Cancellable")->Eval()), "before");
}

TEST(CancellableHandle, StandsAloneForEngineRuns) {
    // Engine code may drive a handle of its own, without interpreter or dialog.
    CvxCancellableThing h;
    EXPECT_EQ(h.IsCanceling(), 0);
    h.PleaseCancel(1);
    EXPECT_EQ(h.IsCanceling(), 1);
    // The handle does not limit the value to 100.
    h.SetPercent(3.5e10);
    EXPECT_EQ(h.Percent(), 3.5e10);
    h.SetMessage("Writing");
    RString m;
    h.GetMessage(m);
    EXPECT_STREQ(m, "Writing");
    CvxCancellableThing other;
    EXPECT_EQ(h.Compare(&h), 0);
    // Two different handles are ordered consistently: swapping them flips the sign.
    EXPECT_EQ(h.Compare(&other), -other.Compare(&h));
    char name[kFzlNameSize];
    h.Name(name, sizeof name);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // address after it open.
    EXPECT_EQ(std::string(name).rfind("CvxCancellable 0x", 0), 0u);
}

}  // namespace
