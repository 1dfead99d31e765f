// Messages sent to another process and back: one 3840 x 2880 image of four
// 8-bit channels (44,236,800 bytes) and a 64-byte message, through the
// inter-process channel (queues of one image each way, the channel test
// server's sizes: a message and its frame header are larger than a queue, so
// each one streams through it) and the same bytes over a Unix-domain socket
// pair with the system's default buffers. Each peer is a forked process that
// takes the whole message before it sends it back; both sides receive into a
// buffer they keep, as the socket pair's reads do. MB/s counts the bytes of
// both directions; the table at the end gives the round trip through the
// channel over the socket pair's.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "applib/ipc/ipc_channel.h"
#include "applib/ipc/ipc_test_host.h"
#include "bench/paired_ratios.h"
#include "bench/pipe_io.h"

namespace {

constexpr uint64_t kImageBytes = 3840ull * 2880ull * 4ull;
constexpr uint64_t kSmallBytes = 64;

std::string Message(uint64_t bytes) {
    std::string s(bytes, '\0');
    for (uint64_t i = 0; i < bytes; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
}

void Report(benchmark::State& state, uint64_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(bytes));
    state.counters["MB/s"] =
        benchmark::Counter(2.0 * double(bytes) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void RoundTripChannel(benchmark::State& state, uint64_t bytes) {
    const IPC::Buffer message(Message(bytes));
    const std::string name = IPC::Testing::uniqueChannelName("ipcbench");
    const IPC::BufferSizes sizes{kImageBytes, kImageBytes};
    IPC::Channel channel(name, IPC::CLIENT_ROLE, sizes);
    const pid_t peer = fork();
    if (peer == 0) {
        try {
            IPC::Channel echo(name, IPC::SERVER_ROLE, sizes, IPC::Channel::Open::Attach);
            std::string m;
            while (echo.receiveMessage(-1, m) && !m.empty()) echo.sendBytes(m.data(), m.size(), true);
        } catch (const IPC::Channel::Exception&) {
        }
        _exit(0);
    }
    std::string back;
    for (auto _ : state) {
        channel.sendMessage(message, true);
        if (!channel.receiveMessage(-1, back) || back.size() != bytes) {
            state.SkipWithError("the message did not come back whole");
            break;
        }
    }
    channel.sendMessage(IPC::Buffer(), true);
    waitpid(peer, nullptr, 0);
    Report(state, bytes);
}

void RoundTripSocketPair(benchmark::State& state, uint64_t bytes) {
    const std::string image = Message(bytes);
    std::vector<char> back(bytes);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return state.SkipWithError("no socket pair");
    const pid_t peer = fork();
    if (peer == 0) {
        close(fds[0]);
        std::vector<char> buf(bytes);
        while (PipeReadAll(fds[1], buf.data(), buf.size()) && PipeWriteAll(fds[1], buf.data(), buf.size())) {
        }
        _exit(0);
    }
    close(fds[1]);
    for (auto _ : state) {
        if (!PipeWriteAll(fds[0], image.data(), image.size()) || !PipeReadAll(fds[0], back.data(), back.size())) {
            state.SkipWithError("the socket pair broke");
            break;
        }
    }
    close(fds[0]);
    waitpid(peer, nullptr, 0);
    Report(state, bytes);
}

void BM_ImageRoundTrip_Channel(benchmark::State& state) { RoundTripChannel(state, kImageBytes); }
void BM_ImageRoundTrip_SocketPair(benchmark::State& state) { RoundTripSocketPair(state, kImageBytes); }
void BM_SmallRoundTrip_Channel(benchmark::State& state) { RoundTripChannel(state, kSmallBytes); }
void BM_SmallRoundTrip_SocketPair(benchmark::State& state) { RoundTripSocketPair(state, kSmallBytes); }

BENCHMARK(BM_ImageRoundTrip_Channel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageRoundTrip_SocketPair)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRoundTrip_Channel)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SmallRoundTrip_SocketPair)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return RunWithPairedRatios(argc, argv,
                               {{"image round trip, channel / socket pair",
                                 "BM_ImageRoundTrip_Channel/real_time",
                                 {"BM_ImageRoundTrip_SocketPair/real_time"}},
                                {"64-byte round trip, channel / socket pair",
                                 "BM_SmallRoundTrip_Channel/real_time",
                                 {"BM_SmallRoundTrip_SocketPair/real_time"}}});
}
