#pragma once
// A worker that runs bWork on its own thread. The UI thread polls
// uiGetStatus, which reports a value above 99 once bWork has returned and
// rethrows there what bWork threw.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "applib/kq_callbacks.h"

class FLNT_ThreadedWorker {
public:
    explicit FLNT_ThreadedWorker(KQ::Callbacks& callbacks);
    FLNT_ThreadedWorker(const FLNT_ThreadedWorker&) = delete;
    FLNT_ThreadedWorker& operator=(const FLNT_ThreadedWorker&) = delete;
    // Waits for a running bWork.
    virtual ~FLNT_ThreadedWorker();

    // Starts bWork(argument) on a new thread; false when one is still running.
    bool bStart(void* argument);
    void vAbort() { abort_ = true; }
    bool bAbortRequested() const { return abort_; }
    // Status 0..99 while working (set by the work); 100 once bWork returned.
    void vSetStatus(int status);
    // On the UI thread. wait true: waits up to a few milliseconds for a
    // change before answering. Once bWork has returned, joins the thread,
    // rethrows its exception (once) and answers 100.
    int uiGetStatus(bool wait);
    // What bWork returned (false until it has).
    bool result() const { return result_; }

    KQ::Callbacks& callbacks() const { return callbacks_; }
    std::string& failureMessage() { return failureMessage_; }
    const std::string& failureMessage() const { return failureMessage_; }

protected:
    virtual bool bWork(void* argument) = 0;

private:
    void join();

    KQ::Callbacks& callbacks_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<int> status_{0};
    std::atomic<bool> abort_{false};
    bool finished_ = false;
    bool result_ = false;
    std::exception_ptr error_;
    std::string failureMessage_;
};
