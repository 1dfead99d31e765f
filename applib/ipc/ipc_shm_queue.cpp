// The queue reader and writer over a mapped (or test) region.

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "applib/ipc/ipc_shm_layout.h"

namespace IPC::shm {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSpin = std::chrono::microseconds(20);

uint64_t used(const QueueView& q, uint64_t head, uint64_t tail, const char* which) {
    // Unsigned difference: a peer that moved its index backwards or past the
    // other side shows as more bytes than the queue holds.
    const uint64_t n = head - tail;
    if (n > q.capacity) {
        throw Channel::ProtocolException(std::string("queue ") + which + " index out of range (" +
                                         std::to_string(n) + " bytes in a queue of " +
                                         std::to_string(q.capacity) + ")");
    }
    return n;
}

void copyOut(const QueueView& q, uint64_t pos, uint64_t n, char* dst) {
    const uint64_t start = pos % q.capacity;
    const uint64_t first = std::min(n, q.capacity - start);
    std::memcpy(dst, q.data + start, first);
    if (n > first) std::memcpy(dst + first, q.data, n - first);
}

// Appends without first zero-filling the room, as resize would.
void appendOut(const QueueView& q, uint64_t pos, uint64_t n, std::string& out) {
    const uint64_t start = pos % q.capacity;
    const uint64_t first = std::min(n, q.capacity - start);
    out.append(reinterpret_cast<const char*>(q.data + start), first);
    if (n > first) out.append(reinterpret_cast<const char*>(q.data), n - first);
}

void copyIn(const QueueView& q, uint64_t pos, uint64_t n, const char* src) {
    const uint64_t start = pos % q.capacity;
    const uint64_t first = std::min(n, q.capacity - start);
    std::memcpy(q.data + start, src, first);
    if (n > first) std::memcpy(q.data, src + first, n - first);
}

// Waits until ready() answers true; false when limitMs passed without
// progress (negative: no limit). progress() grows whenever the peer moved.
template <class Ready, class Progress>
bool waitUntil(std::atomic<uint32_t>& word, int limitMs, const PeerCheck& peer, Ready ready,
               Progress progress) {
    auto since = Clock::now();
    uint64_t last = progress();
    // A peer that answers at once is met without sleeping: sleeping and
    // being woken cost more than a short message's whole round trip.
    // A poll (limit 0) returns at once.
    const auto spin = limitMs >= 0 ? std::min<Clock::duration>(kSpin, std::chrono::milliseconds(limitMs)) : kSpin;
    while (!ready() && Clock::now() - since < spin) __builtin_ia32_pause();
    for (;;) {
        const uint32_t seen = word.load(std::memory_order_acquire);
        if (ready()) return true;
        const uint64_t now = progress();
        if (now != last) {
            last = now;
            since = Clock::now();
        }
        if (peer) {
            try {
                peer();
            } catch (const Channel::PeerLostException&) {
                // The peer's last bytes may have landed after ready() looked
                // and before it was found gone: they still count.
                if (ready()) return true;
                throw;
            }
        }
        int slice = kSliceMs;
        if (limitMs >= 0) {
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
            if (waited >= limitMs) return false;
            slice = static_cast<int>(std::min<int64_t>(slice, limitMs - waited));
            if (slice <= 0) slice = 1;
        }
        waitWord(word, seen, slice);
    }
}

}  // namespace

void waitWord(std::atomic<uint32_t>& word, uint32_t seen, int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, seen, &ts, nullptr, 0);
}

void wakeWord(std::atomic<uint32_t>& word) {
    word.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

namespace {

// The fields of /proc/<pid>/stat after the command name: state first.
bool statFields(int32_t pid, std::vector<std::string>& fields) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "re");
    if (!f) return false;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The name may hold spaces and brackets: the fields start after the last ')'.
    const char* close = std::strrchr(buf, ')');
    if (!close) return false;
    fields.clear();
    for (const char* p = close + 1; *p;) {
        while (*p == ' ') ++p;
        const char* e = p;
        while (*e && *e != ' ' && *e != '\n') ++e;
        if (e == p) break;
        fields.emplace_back(p, e);
        p = e;
    }
    return !fields.empty();
}

}  // namespace

uint64_t processStart(int32_t pid) {
    std::vector<std::string> fields;
    // Field 22 of the file, the 20th after the name.
    if (!statFields(pid, fields) || fields.size() < 20) return 0;
    return std::strtoull(fields[19].c_str(), nullptr, 10);
}

bool processAlive(int32_t pid, uint64_t started) {
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    std::vector<std::string> fields;
    if (!statFields(pid, fields)) return true;  // kill() found it; without /proc we cannot tell more
    if (fields[0] == "Z" || fields[0] == "X") return false;
    if (started != 0 && fields.size() >= 20 && std::strtoull(fields[19].c_str(), nullptr, 10) != started) {
        return false;
    }
    return true;
}

bool readFrame(const QueueView& q, uint64_t& tail, int timeoutMs, int stallMs, const PeerCheck& peer,
               std::string& out) {
    out.clear();
    QueueControl& c = *q.control;
    auto avail = [&] { return used(q, c.head.load(std::memory_order_acquire), tail, "write"); };
    auto headNow = [&] { return c.head.load(std::memory_order_acquire); };
    auto publish = [&] {
        c.tail.store(tail, std::memory_order_release);
        wakeWord(c.consumed);
    };
    if (!waitUntil(
            c.written, timeoutMs, peer, [&] { return avail() > 0; }, headNow))
        return false;
    if (!waitUntil(
            c.written, stallMs, peer, [&] { return avail() >= kFrameBytes; }, headNow)) {
        throw Channel::TimeoutException("the peer stopped in the middle of a message header");
    }
    char frame[kFrameBytes];
    copyOut(q, tail, kFrameBytes, frame);
    uint32_t magic, flags;
    uint64_t length;
    std::memcpy(&magic, frame, 4);
    std::memcpy(&flags, frame + 4, 4);
    std::memcpy(&length, frame + 8, 8);
    if (magic != kFrameMagic || flags != 0)
        throw Channel::ProtocolException("bad message frame in the queue");
    if (length > Channel::kMaxMessageBytes) {
        throw Channel::ProtocolException("message length " + std::to_string(length) + " above the limit of " +
                                         std::to_string(Channel::kMaxMessageBytes) + " bytes");
    }
    // The header's room is given back with the payload's first piece: one
    // wake of the writer for a short message, not two.
    tail += kFrameBytes;
    if (length == 0) publish();
    // Grow with the bytes that actually arrive: a hostile length costs no
    // more memory than the peer really sends.
    out.reserve(static_cast<size_t>(std::min(length, q.capacity)));
    while (out.size() < length) {
        if (!waitUntil(
                c.written, stallMs, peer, [&] { return avail() > 0; }, headNow)) {
            throw Channel::TimeoutException("the peer stopped in the middle of a message (" +
                                            std::to_string(out.size()) + " of " + std::to_string(length) +
                                            " bytes)");
        }
        const uint64_t n = std::min<uint64_t>({avail(), length - out.size(), kPieceBytes});
        appendOut(q, tail, n, out);
        tail += n;
        publish();
    }
    return true;
}

namespace {

// With publish false the bytes are copied in but the head stays where the
// reader sees it: the frame header goes out with the payload's first piece,
// so a short message wakes its reader once.
void putBytes(const QueueView& q, uint64_t& head, const char* data, uint64_t size, int stallMs,
              const PeerCheck& peer, bool publish) {
    QueueControl& c = *q.control;
    auto room = [&] { return q.capacity - used(q, head, c.tail.load(std::memory_order_acquire), "read"); };
    auto tailNow = [&] { return c.tail.load(std::memory_order_acquire); };
    uint64_t done = 0;
    while (done < size) {
        if (!waitUntil(
                c.consumed, stallMs, peer, [&] { return room() > 0; }, tailNow)) {
            throw Channel::TimeoutException("the peer stopped reading (" + std::to_string(done) + " of " +
                                            std::to_string(size) + " bytes sent)");
        }
        const uint64_t n = std::min({room(), size - done, kPieceBytes});
        copyIn(q, head, n, data + done);
        done += n;
        head += n;
        if (!publish) continue;
        c.head.store(head, std::memory_order_release);
        wakeWord(c.written);
    }
}

}  // namespace

void writeBytes(const QueueView& q, uint64_t& head, const char* data, uint64_t size, int stallMs,
                const PeerCheck& peer) {
    putBytes(q, head, data, size, stallMs, peer, true);
}

bool writeFrame(const QueueView& q, uint64_t& head, const char* data, uint64_t size, bool wait, int stallMs,
                const PeerCheck& peer) {
    if (size > Channel::kMaxMessageBytes) {
        throw Channel::Exception("message of " + std::to_string(size) + " bytes above the limit of " +
                                 std::to_string(Channel::kMaxMessageBytes));
    }
    if (!wait) {
        const uint64_t inQueue = used(q, head, q.control->tail.load(std::memory_order_acquire), "read");
        if (q.capacity - inQueue < kFrameBytes + size) return false;
    }
    char frame[kFrameBytes];
    const uint32_t magic = kFrameMagic, flags = 0;
    std::memcpy(frame, &magic, 4);
    std::memcpy(frame + 4, &flags, 4);
    std::memcpy(frame + 8, &size, 8);
    putBytes(q, head, frame, kFrameBytes, stallMs, peer, size == 0);
    putBytes(q, head, data, size, stallMs, peer, true);
    q.control->framed.store(head, std::memory_order_release);
    return true;
}

}  // namespace IPC::shm
