/*
 * Runs bWork on a thread of its own and reports through uiGetStatus: 0 to 99 while it works, then
 * 100, or the exception bWork threw. The thread is joined by whichever comes first: the poll that
 * finds it finished, the next bStart or the destructor.
 */
#include "applib/flnt_threaded_worker.h"

#include <chrono>

FLNT_ThreadedWorker::FLNT_ThreadedWorker(KQ::Callbacks& callbacks) : callbacks_(callbacks) {}

FLNT_ThreadedWorker::~FLNT_ThreadedWorker() { join(); }

void FLNT_ThreadedWorker::join() {
    if (thread_.joinable()) thread_.join();
}

bool FLNT_ThreadedWorker::bStart(void* argument) {
    {
        std::lock_guard lock(mutex_);
        if (thread_.joinable() && !finished_) return false;
    }
    // Assigning to a std::thread that is still joinable ends the program, so the finished one is
    // joined first.
    join();
    {
        std::lock_guard lock(mutex_);
        finished_ = false;
        result_ = false;
        error_ = nullptr;
    }
    status_ = 0;
    abort_ = false;
    thread_ = std::thread([this, argument] {
        bool result = false;
        std::exception_ptr error;
        try {
            result = bWork(argument);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            result_ = result;
            error_ = error;
            finished_ = true;
        }
        changed_.notify_all();
    });
    return true;
}

void FLNT_ThreadedWorker::vSetStatus(int status) {
    // Capped at 99, because 100 is kept for a finished thread: a report of 100 shows as 99 until
    // bWork returns.
    status_ = status < 0 ? 0 : (status > 99 ? 99 : status);
    changed_.notify_all();
}

int FLNT_ThreadedWorker::uiGetStatus(bool wait) {
    std::unique_lock lock(mutex_);
    if (!finished_ && wait && thread_.joinable()) {
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    if (!finished_) return status_;
    lock.unlock();
    join();
    lock.lock();
    if (error_) {
        std::exception_ptr e = error_;
        // Cleared first, so the error is thrown once and the next call returns 100.
        error_ = nullptr;
        std::rethrow_exception(e);
    }
    return 100;
}
