#pragma once
// CvxCancellableThing: the handle of a script function running under a modal
// progress dialog with a Cancel button. Engine code that such a call starts
// receives the handle (or null) and polls IsCanceling, and moves the bar and
// the message, from any thread while the call runs.

#include <atomic>
#include <mutex>

#include "engine/platform/rstring.h"

// LATER: the real handle is a script value of the interpreter, shows its
// dialog on the calling thread and runs the function on a worker; its cancel
// request is the interpreter's "pleaseCancel" and SetPercent / SetMessage
// update the dialog's bar and text. No interpreter is built yet, so nothing
// in the library creates one; this form keeps the flag, the percentage and
// the message, and nothing is shown.
class CvxCancellableThing {
public:
    CvxCancellableThing() = default;
    CvxCancellableThing(const CvxCancellableThing&) = delete;
    CvxCancellableThing& operator=(const CvxCancellableThing&) = delete;
    virtual ~CvxCancellableThing() = default;

    // Non-zero once a cancel was asked for.
    virtual int IsCanceling() { return pleaseCancel_.load(std::memory_order_acquire); }
    virtual void PleaseCancel(int v) { pleaseCancel_.store(v, std::memory_order_release); }
    virtual double Percent() {
        std::lock_guard<std::mutex> hold(lock_);
        return percent_;
    }
    virtual void SetPercent(double p) {
        std::lock_guard<std::mutex> hold(lock_);
        percent_ = p;
    }
    virtual void SetMessage(const char* text) {
        std::lock_guard<std::mutex> hold(lock_);
        message_ = text ? text : "";
    }
    virtual void GetMessage(RString& out) {
        std::lock_guard<std::mutex> hold(lock_);
        out = message_;
    }

private:
    std::atomic<int> pleaseCancel_{0};
    std::mutex lock_;
    double percent_ = 0;
    RString message_;
};
