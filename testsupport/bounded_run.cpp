/*
 * Runs a function in a forked child while the parent polls it against a time and a memory bound.
 * The fork waits, up to a limit, until the process's other threads look idle in /proc; the parent
 * then loops over waitpid, the clock and the child's resident size until the child ends or is
 * killed. CapAddressSpaceAbove stands apart and sets a kernel limit on the calling process itself.
 */
#include "testsupport/bounded_run.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"

namespace corvex::test {

namespace {
// The second field of statm counts resident pages. A failed read gives 0, so the memory bound
// cannot trip on that poll and the time bound alone remains.
size_t ResidentBytes(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0;
    int got = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return got == 2 ? size_t(resident) * size_t(sysconf(_SC_PAGESIZE)) : 0;
}
// True when a thread other than the caller is running or runnable.
bool AnotherThreadRuns() {
    const long self = syscall(SYS_gettid);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool runs = false;
    while (dirent* e = readdir(tasks)) {
        const long tid = std::atol(e->d_name);
        // atol gives 0 for "." and "..", which drops them here.
        if (tid <= 0 || tid == self) continue;
        char path[64], stat[512] = {};
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
        FILE* f = std::fopen(path, "r");
        if (!f) continue;  // it ended
        const size_t n = std::fread(stat, 1, sizeof stat - 1, f);
        std::fclose(f);
        stat[n] = 0;
        // The state follows the name, which may itself hold a ')'.
        const char* close = std::strrchr(stat, ')');
        // D, an uninterruptible wait in the kernel, counts as running too.
        if (close && close[1] == ' ' && (close[2] == 'R' || close[2] == 'D')) runs = true;
    }
    closedir(tasks);
    return runs;
}
}  // namespace

pid_t ForkWhenOtherThreadsSleep(double maxSeconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(maxSeconds);
    // At the deadline the fork goes ahead even if a thread still runs.
    while (AnotherThreadRuns() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Text left in stdio buffers would be copied into the child and could be written twice.
    std::fflush(nullptr);
    return fork();
}

BoundedRun RunBounded(const std::function<void()>& work, double maxSeconds, size_t maxResidentBytes) {
    BoundedRun out;
    pid_t child = ForkWhenOtherThreadsSleep();
    if (child < 0) {
        out.why = "fork failed";
        return out;
    }
    if (child == 0) {
        task_server = nullptr;
        loggia = nullptr;
        work();
        // _exit skips the atexit handlers and static destructors inherited from the parent, and
        // flushes no stdio buffers.
        _exit(0);
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int status = 0;
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            // status is the raw wait status, so an exit code of 3 shows up as 768 in why.
            out.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!out.ended) out.why = "the work died (status " + std::to_string(status) + ")";
            return out;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const size_t resident = ResidentBytes(child);
        if (seconds > maxSeconds || resident > maxResidentBytes) {
            kill(child, SIGKILL);
            // Reaps the killed child, which would otherwise stay a zombie.
            waitpid(child, &status, 0);
            out.why = seconds > maxSeconds
                          ? "the work ran past " + std::to_string(maxSeconds) + " s"
                          : "the work grew past " + std::to_string(maxResidentBytes >> 20) + " MB";
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool CapAddressSpaceAbove(size_t extraBytes) {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    if (pages <= 0) return false;
    // Soft and hard limit are both lowered, so an unprivileged process cannot raise the cap again.
    const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(extraBytes);
    const rlimit limit{cap, cap};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace corvex::test
