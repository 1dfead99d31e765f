#pragma once
// A log that keeps what it would show on the status line, for tests that
// check what the engine told the user. Workers may log while a test reads.

#include <mutex>
#include <string>
#include <vector>

#include "engine/platform/loggia.h"

namespace corvex::test {

class RecordingLog : public Loggia {
public:
    void ForwardToStatus(const char* msg) override {
        std::lock_guard<std::mutex> hold(lock);
        shown.push_back(msg);
    }
    // 1 when a line shown so far contains text.
    bool Shows(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        for (const std::string& s : shown)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
    // The lines shown so far, and forgetting them, under the lock.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(lock);
        return shown;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock);
        shown.clear();
    }
    std::mutex lock;
    std::vector<std::string> shown;
};

}  // namespace corvex::test
