// One 3840 x 2880 image of four 8-bit channels (44,236,800 bytes) sent to
// another process and back: through the inter-process channel, with queues of
// one image each way (the channel test server's sizes; a message and its
// frame header are larger than a queue, so each one streams through it), and
// the same bytes over a Unix-domain socket pair with the system's default
// buffers. Each peer is a forked process that takes the whole message before
// it sends it back. MB/s counts the bytes of both directions; the table at
// the end gives the round trip through the channel over the socket pair's.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "applib/ipc/ipc_channel.h"
#include "applib/ipc/ipc_test_host.h"
#include "bench/paired_ratios.h"

namespace {

constexpr uint64_t kImageBytes = 3840ull * 2880ull * 4ull;

std::string Image() {
    std::string s(kImageBytes, '\0');
    for (uint64_t i = 0; i < kImageBytes; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
}

void Report(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(kImageBytes));
    state.counters["MB/s"] =
        benchmark::Counter(2.0 * kImageBytes * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_ImageRoundTrip_Channel(benchmark::State& state) {
    const std::string image = Image();
    const IPC::Buffer message(image);
    const std::string name = IPC::Testing::uniqueChannelName("ipcbench");
    const IPC::BufferSizes sizes{kImageBytes, kImageBytes};
    IPC::Channel channel(name, IPC::CLIENT_ROLE, sizes);
    const pid_t peer = fork();
    if (peer == 0) {
        try {
            IPC::Channel echo(name, IPC::SERVER_ROLE, sizes, IPC::Channel::Open::Attach);
            for (;;) {
                const IPC::Buffer m = echo.receiveMessage(-1);
                if (m.empty()) break;
                echo.sendMessage(m, true);
            }
        } catch (const IPC::Channel::Exception&) {
        }
        _exit(0);
    }
    for (auto _ : state) {
        channel.sendMessage(message, true);
        const IPC::Buffer back = channel.receiveMessage(-1);
        if (back.size() != kImageBytes) {
            state.SkipWithError("the image did not come back whole");
            break;
        }
    }
    channel.sendMessage(IPC::Buffer(), true);
    waitpid(peer, nullptr, 0);
    Report(state);
}

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void BM_ImageRoundTrip_SocketPair(benchmark::State& state) {
    const std::string image = Image();
    std::vector<char> back(kImageBytes);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return state.SkipWithError("no socket pair");
    const pid_t peer = fork();
    if (peer == 0) {
        close(fds[0]);
        std::vector<char> buf(kImageBytes);
        while (ReadAll(fds[1], buf.data(), buf.size()) && WriteAll(fds[1], buf.data(), buf.size())) {
        }
        _exit(0);
    }
    close(fds[1]);
    for (auto _ : state) {
        if (!WriteAll(fds[0], image.data(), image.size()) || !ReadAll(fds[0], back.data(), back.size())) {
            state.SkipWithError("the socket pair broke");
            break;
        }
    }
    close(fds[0]);
    waitpid(peer, nullptr, 0);
    Report(state);
}

BENCHMARK(BM_ImageRoundTrip_Channel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageRoundTrip_SocketPair)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return RunWithPairedRatios(argc, argv,
                               {{"image round trip, channel / socket pair",
                                 "BM_ImageRoundTrip_Channel/real_time",
                                 {"BM_ImageRoundTrip_SocketPair/real_time"}}});
}
