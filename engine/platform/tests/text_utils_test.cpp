#include "engine/platform/text_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sstream>
#include <string>

#include "engine/platform/rstring.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::TempDir;
using corvex::test::WriteFile;

TEST(TextUtils, StrcpymaxHonoursTheSize) {
    struct Case {
        const char* src;
        int size;
        const char* expect;
    } cases[] = {
        {"hello", 6, "hello"}, {"hello", 5, "hell"}, {"hello", 1, ""}, {"", 4, ""}, {"ab", 10, "ab"},
    };
    for (const Case& c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(strcpymax(buf, c.src, c.size), buf);
        EXPECT_STREQ(buf, c.expect) << c.src << " " << c.size;
        EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer";
    }
    char one = '#';
    strcpymax(&one, "abc", 0);
    EXPECT_EQ(one, '#');
    char buf[4] = "xyz";
    strcpymax(buf, nullptr, 4);
    EXPECT_STREQ(buf, "");
}

class FileReads : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(FileReads, WholeFilesAndTheirFailures) {
    std::string bytes("ab\0cd\xFF\n", 7);
    std::string path = dir.file("data.bin");
    WriteFile(path, bytes);
    EXPECT_EQ(FileExists(path.c_str()), 1);
    int64_t size = -1;
    char* data = GetFileData(path.c_str(), &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 7);
    EXPECT_EQ(std::string(data, 7), bytes);
    std::free(data);
    char* text = GetFileString(path.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::memcmp(text, bytes.data(), 7), 0);
    EXPECT_EQ(text[7], 0);
    std::free(text);

    std::string empty = dir.file("empty.txt");
    WriteFile(empty, "");
    EXPECT_EQ(FileExists(empty.c_str()), 1);
    char* e = GetFileString(empty.c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    std::free(e);
    e = GetFileData(empty.c_str());
    EXPECT_NE(e, nullptr);
    std::free(e);

    for (const std::string& bad : {dir.file("absent"), dir.path(), std::string()}) {
        EXPECT_EQ(FileExists(bad.c_str()), 0) << bad;
        EXPECT_EQ(GetFileData(bad.c_str()), nullptr) << bad;
        EXPECT_EQ(GetFileString(bad.c_str()), nullptr) << bad;
    }
    EXPECT_EQ(FileExists(nullptr), 0);
    EXPECT_EQ(GetFileString(nullptr), nullptr);
}

// A pipe under a searched name is no file: asking must not wait for a writer.
TEST_F(FileReads, APipeIsNotThereAndDoesNotWait) {
    const std::string fifo = dir.file("pipe.cxi");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto asked = std::async(std::launch::async, [&] {
        return FileExists(fifo.c_str()) + (GetFileData(fifo.c_str()) != nullptr ? 10 : 0);
    });
    if (asked.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        const int writer = ::open(fifo.c_str(), O_WRONLY);  // let the waiting open return
        ::close(writer);
        FAIL() << "opening a pipe waited for a writer";
    }
    EXPECT_EQ(asked.get(), 0);
}

TEST_F(FileReads, UnreadableFileIsNotThere) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    std::string path = dir.file("locked.txt");
    WriteFile(path, "secret");
    ::chmod(path.c_str(), 0);
    EXPECT_EQ(FileExists(path.c_str()), 0);
    EXPECT_EQ(GetFileString(path.c_str()), nullptr);
}

TEST(TextUtils, InterpolateFindsTheParabolaVertex) {
    struct Case {
        double a, b, c, expect;
    } cases[] = {
        {0, 1, 0, 0}, {0.5, 1, 0, -1.0 / 6}, {0, 1, 0.5, 1.0 / 6}, {2, 2, 2, 0}, {1, 2, 3, 0},  // collinear
        {4, 1, 0, 1},  // (x - 1)^2 sampled at -1, 0, 1: a trough is found too
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Interpolate(c.a, c.b, c.c), c.expect, 1e-15) << c.a << " " << c.b << " " << c.c;

    // Against numpy's quadratic fit through the three samples at -1, 0, 1.
    std::ostringstream in;
    in.precision(17);
    double s[60][3];
    for (auto& t : s) {
        for (double& v : t) v = std::uniform_real_distribution<double>(-10, 10)(corvex::test::Rng());
        in << t[0] << " " << t[1] << " " << t[2] << "\n";
    }
    std::string out = corvex::test::RunPython(
        "import sys, numpy\n"
        "for line in sys.stdin:\n"
        "    y = [float(v) for v in line.split()]\n"
        "    p = numpy.polyfit([-1.0, 0.0, 1.0], y, 2)\n"
        "    print(repr(-p[1] / (2 * p[0])))\n",
        {}, in.str());
    std::istringstream res(out);
    for (auto& t : s) {
        double x;
        ASSERT_TRUE(res >> x);
        EXPECT_NEAR(Interpolate(t[0], t[1], t[2]), x, 1e-9 * (1 + std::fabs(x)));
    }
}

class FrameText : public ::testing::Test {
protected:
    void TearDown() override { gBiasFrameNum = 0; }
};

TEST_F(FrameText, BiasIsAddedAndSubtracted) {
    struct Case {
        int bias, frame;
        const char* text;
    } cases[] = {{1, 0, "1"}, {0, 0, "0"}, {1001, 5, "1006"}, {-10, 3, "-7"}, {1, -1, "0"}};
    for (const Case& c : cases) {
        gBiasFrameNum = c.bias;
        char buf[16];
        EXPECT_STREQ(F2String(c.frame, buf, sizeof buf), c.text);
        RString r("old");
        EXPECT_STREQ(F2String(c.frame, r), c.text);
        EXPECT_EQ(String2F(c.text), c.frame);
    }
}

TEST_F(FrameText, F2StringHonoursTheBufferSize) {
    gBiasFrameNum = 1000;
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    F2String(234, buf, 3);
    EXPECT_STREQ(buf, "12");
    EXPECT_EQ(buf[3], '#');
    std::memset(buf, '#', sizeof buf);
    F2String(234, buf, 0);
    EXPECT_EQ(buf[0], '#');
}

TEST_F(FrameText, String2FReadsLeadingNumber) {
    gBiasFrameNum = 1;
    struct Case {
        const char* text;
        int frame;
    } cases[] = {
        {" 12", 11}, {"12abc", 11}, {"+5", 4},  {"-3", -4},
        {"", 0},     {"abc", 0},    {"   ", 0},  // no number: the first stored frame
    };
    for (const Case& c : cases) EXPECT_EQ(String2F(c.text), c.frame) << c.text;
    // Out-of-range numbers saturate instead of wrapping.
    EXPECT_EQ(String2F("99999999999"), INT_MAX - 1);
    EXPECT_EQ(String2F("-99999999999"), INT_MIN);
    EXPECT_EQ(String2F(nullptr), 0);
}

}  // namespace
