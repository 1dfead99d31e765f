#include "testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/platform/cpu_features.h"
#include "engine/ui/vu_cache.h"

namespace corvex::test {

namespace {
std::string gUserFolder;
std::mt19937_64 gRng;
constexpr uint64_t kSeed = 0x5eed2026;

// Names the running test's folder for the processes the test starts.
constexpr const char* kParentFolderVariable = "CORVEX_TEST_PARENT_FOLDER";

// Where this process makes its folders. A death-test child (a fresh run of
// this program for one test statement) ends with exit or _Exit, past the
// destructors and the listener that would remove them, so it makes them in
// its parent's folder for the test, which the parent removes.
const std::filesystem::path& TempRoot() {
    static const std::filesystem::path root = [] {
        const char* parent = std::getenv(kParentFolderVariable);
        std::error_code ec;
        if (parent && *parent && std::filesystem::is_directory(parent, ec))
            return std::filesystem::path(parent);
        return std::filesystem::temp_directory_path();
    }();
    return root;
}

std::string MakeTemp(const char* prefix) {
    std::string tmpl = (TempRoot() / (std::string(prefix) + "XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        std::abort();
    }
    return buf.data();
}

class UserFolderListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        if (!gUserFolder.empty()) std::filesystem::remove_all(gUserFolder);
        gUserFolder = MakeTemp("corvex-user-");
        setenv("CORVEX_USER_FOLDER", gUserFolder.c_str(), 1);
        setenv(kParentFolderVariable, gUserFolder.c_str(), 1);
        gRng.seed(kSeed);
        // Every test starts with no window states, as a fresh process does.
        vucache.Flush();
        vucache.realMonitors.ZeroCount();
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        if (!gUserFolder.empty()) std::filesystem::remove_all(gUserFolder);
        gUserFolder.clear();
    }
};
}  // namespace

TempDir::TempDir() : path_(MakeTemp("corvex-test-")) {}
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

const std::string& UserFolder() { return gUserFolder; }
std::mt19937_64& Rng() { return gRng; }

int RunCommand(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RunPython(const std::string& script, const std::vector<std::string>& args,
                      const std::string& stdinData) {
    TempDir dir;
    WriteFile(dir.file("peer.py"), script);
    std::string cmd = "/usr/bin/python3 " + dir.file("peer.py");
    for (const auto& a : args) cmd += " '" + a + "'";
    if (!stdinData.empty()) {
        WriteFile(dir.file("stdin.bin"), stdinData);
        cmd += " < " + dir.file("stdin.bin");
    }
    std::string out;
    int rc = RunCommand(cmd, &out);
    if (rc != 0) ADD_FAILURE() << "python peer failed (" << rc << "): " << cmd;
    return out;
}

bool PythonHas(const std::vector<std::string>& modules) {
    std::string cmd = "/usr/bin/python3 -c 'import sys";
    for (const auto& m : modules) cmd += "; import " + m;
    cmd += "' 2>/dev/null";
    return RunCommand(cmd) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void ExpectAsRecorded(const std::string& fixture, const std::string& got) {
    if (std::getenv("CORVEX_RECORD_FIXTURES")) {
        std::ofstream f(fixture, std::ios::binary);
        f << got;
        f.close();
        EXPECT_TRUE(f) << "cannot write " << fixture;
        return;
    }
    EXPECT_EQ(got, ReadFile(fixture)) << fixture;
}

std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) {
        if (!s.empty()) s += ' ';
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

}  // namespace corvex::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The engine's own start detects the processor; tests run the same kernel
    // forms a user's process does (a test that wants another sets the bits).
    CheckCPUFeatures();
    corvex::test::TempRoot();  // before the first test names its folder for its children
    ::testing::UnitTest::GetInstance()->listeners().Append(new corvex::test::UserFolderListener);
    return RUN_ALL_TESTS();
}
