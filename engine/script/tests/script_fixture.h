#pragma once
// The script tests' fixture: an interpreter without an engine object, the
// message boxes it shows (captured through the window host), and a check that
// every script object is gone when the test ends.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/platform/window_host.h"
#include "engine/script/fizlet.h"
#include "engine/script/fzlref.h"

namespace corvex::test {

class MessageCatcher : public WindowHost {
public:
    MessageCatcher() : previous_(windowHost) { windowHost = this; }
    ~MessageCatcher() override { windowHost = previous_; }
    int MessageBox(HWND, const char* text, const char* title, UINT style) override {
        texts.emplace_back(text);
        titles.emplace_back(title);
        styles.push_back(style);
        return 0;
    }
    std::vector<std::string> texts, titles;
    std::vector<UINT> styles;

private:
    WindowHost* previous_;
};

// What f writes, as text.
template <typename Fn>
std::string Printed(Fn&& write) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    write(f);
    std::fclose(f);
    std::string out(buf, size);
    std::free(buf);
    return out;
}

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        liveBefore = FzlRef_count;
        fz = new Fizlet(nullptr, 1);
    }
    void TearDown() override {
        delete fz;
        EXPECT_EQ(FzlRef_count, liveBefore) << "script objects left alive";
    }

    MessageCatcher messages;
    Fizlet* fz = nullptr;
    int liveBefore = 0;
};

}  // namespace corvex::test
