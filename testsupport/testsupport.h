#pragma once
// Shared helpers for every engine test program: temporary folders, the user
// folder, repeatable random numbers and running Debian's Python as a peer.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace corvex::test {

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The folder "CORVEX_USER_FOLDER" points at for the running test (fresh per test).
const std::string& UserFolder();

// Seed of the running test; every test starts from the same seed so random
// tests repeat. Rng() is reseeded before each test.
std::mt19937_64& Rng();

// Normal noise of any spread, 0 included, where std::normal_distribution
// requires a positive one (libstdc++'s assertions stop on 0). For a positive
// spread it gives that distribution's numbers from the same draws (it works
// out z * spread + mean the same way); for 0, the mean.
class Gaussian {
public:
    Gaussian(double mean, double spread) : mean_(mean), spread_(spread) {}
    template <class Engine>
    double operator()(Engine& e) {
        return unit_(e) * spread_ + mean_;
    }

private:
    std::normal_distribution<double> unit_{0.0, 1.0};
    double mean_, spread_;
};

// Runs Debian's /usr/bin/python3 on a script (given as text) with arguments;
// returns its standard output. stdinData, when not empty, is piped in.
// Fails the current test (ADD_FAILURE) when the interpreter exits non-zero.
std::string RunPython(const std::string& script, const std::vector<std::string>& args = {},
                      const std::string& stdinData = {});

// True when /usr/bin/python3 can import every module named.
bool PythonHas(const std::vector<std::string>& modules);

// Runs a shell command; returns its exit status and fills out with stdout.
int RunCommand(const std::string& command, std::string* out = nullptr);

// Whole file as bytes; empty when missing.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

std::string Hex(const std::string& bytes);

// Checks text against the fixture file recorded from an earlier run; with
// CORVEX_RECORD_FIXTURES set, writes the file instead.
void ExpectAsRecorded(const std::string& fixture, const std::string& got);

}  // namespace corvex::test
