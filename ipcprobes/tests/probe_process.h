#pragma once
// Starting a test server as a real process, joining the channel it creates,
// and reading what it wrote to standard error.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "applib/ipc/ipc_channel.h"
#include "applib/ipc/ipc_shm_layout.h"

namespace probes {

class Process {
public:
    // Starts program with args; its standard error goes to a file of its own.
    Process(const std::string& program, const std::vector<std::string>& args = {}) {
        static int counter = 0;
        errPath_ = "/tmp/ipcprobes-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".err";
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (std::FILE* f = std::fopen(errPath_.c_str(), "w")) dup2(fileno(f), 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Process() {
        if (!exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(errPath_.c_str());
    }
    pid_t pid() const { return pid_; }
    bool running() {
        if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }
    // The exit status (128 + signal for a killed one); kills it after timeoutMs.
    int wait(int timeoutMs = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
                exited_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    std::string errors() const {
        std::ifstream in(errPath_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::string errPath_;
};

// Removes an object of that name left by a server that died.
inline void clearLeftover(const std::string& name, IPC::BufferSizes sizes) {
    try {
        IPC::Channel c(name, IPC::CLIENT_ROLE, sizes, IPC::Channel::Open::Attach);
        // Closing a joined channel whose creator is dead removes its name.
    } catch (const IPC::Channel::Exception&) {
    }
}

// Joins the channel the server process made, as the client, once it exists;
// null when the process ended first or timeoutMs passed.
inline std::unique_ptr<IPC::Channel> joinServer(const std::string& name, IPC::BufferSizes sizes,
                                                Process& server, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (server.running() && std::chrono::steady_clock::now() < deadline) {
        try {
            auto c =
                std::make_unique<IPC::Channel>(name, IPC::CLIENT_ROLE, sizes, IPC::Channel::Open::Attach);
            const int32_t creator = IPC::ChannelInternals::mapping(*c).header()->pid[IPC::SERVER_ROLE].load();
            if (creator == server.pid()) {
                c->setStallTimeoutMs(10000);
                return c;
            }
        } catch (const IPC::Channel::Exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

}  // namespace probes
