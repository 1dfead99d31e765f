#pragma once
// Inside the channel: the shared object's layout and the queue reader and
// writer, kept apart from the system calls so that tests and the fuzz target
// can run them over ordinary memory.
//
// Object: a 4096-byte header, then the c2s queue's bytes, then the s2c
// queue's. Each queue counts bytes ever written (head, moved by its writer)
// and ever read (tail, moved by its reader); a position in the queue is the
// count modulo the queue's size. A message is a 16-byte frame header (magic,
// zero flags, u64 payload length) and the payload; both may wrap and a long
// payload streams through in pieces.

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "applib/ipc/ipc_channel.h"

namespace IPC {

namespace shm {

constexpr char kMagic[8] = {'Z', 'V', 'H', 'I', 'P', 'C', 'Q', '1'};
constexpr uint32_t kVersion = 1;
constexpr uint64_t kHeaderBytes = 4096;
constexpr uint32_t kFrameMagic = 0x474d565a;  // "ZVMG"
constexpr uint64_t kFrameBytes = 16;
// How long one wait sleeps before the peer is looked at again.
constexpr int kSliceMs = 50;
// The most one side copies before it tells the other: a large message is
// copied out by the reader while the writer still fills the queue.
constexpr uint64_t kPieceBytes = uint64_t{1} << 20;
// How often, at most, a wait reads the peer's process record (a file of
// /proc: far dearer than a short message); its closed flag is read on
// every wait.
constexpr int kAliveCheckMs = 10;

struct QueueControl {
    alignas(64) std::atomic<uint64_t> head;
    std::atomic<uint32_t> written;  // futex word: bumped whenever head moves or the writer closes
    // head where the writer's last whole message ended: a writer that joins
    // after a dead one can tell whether it left a message unfinished.
    std::atomic<uint64_t> framed;
    alignas(64) std::atomic<uint64_t> tail;
    std::atomic<uint32_t> consumed;  // futex word: bumped whenever tail moves or the reader closes
};

struct Header {
    char magic[8];
    uint32_t version;
    uint32_t headerBytes;
    uint64_t c2s;
    uint64_t s2c;
    alignas(64) std::atomic<int32_t> pid[2];  // by Role; 0 until that side joins
    std::atomic<uint32_t> closed[2];
    // Start time of each side's process (clock ticks after boot, 0 unknown):
    // a pid reused by a later process is not taken for the peer.
    std::atomic<uint64_t> started[2];
    QueueControl queue[2];  // [0] c2s, [1] s2c
};
static_assert(sizeof(Header) <= kHeaderBytes);
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

// One direction as its reader or writer sees it.
struct QueueView {
    QueueControl* control;
    uint8_t* data;
    uint64_t capacity;
};

// Called when a wait finds nothing to do: throws PeerLostException when the
// peer is gone (closed or dead); answers whether the peer has joined yet.
using PeerCheck = std::function<bool()>;

// Reads one message. Waits up to timeoutMs (negative: no limit) for its first
// byte; once it has started, waits at most stallMs for each further piece.
// Answers false when no byte came in time. Every index and length the peer
// wrote is checked: ProtocolException when one is out of range.
bool readFrame(const QueueView& q, uint64_t& tail, int timeoutMs, int stallMs, const PeerCheck& peer,
               std::string& out);
// Writes one message; wait false answers false at once when it does not fit
// whole. Waits at most stallMs for each piece of room.
bool writeFrame(const QueueView& q, uint64_t& head, const char* data, uint64_t size, bool wait, int stallMs,
                const PeerCheck& peer);
// Writes raw bytes into the queue as if they were part of a message (for
// tests of broken peers); the same waits as writeFrame.
void writeBytes(const QueueView& q, uint64_t& head, const char* data, uint64_t size, int stallMs,
                const PeerCheck& peer);

// Futex wait and wake on a word of the shared object.
void waitWord(std::atomic<uint32_t>& word, uint32_t seen, int ms);
void wakeWord(std::atomic<uint32_t>& word);

// The process is running (not gone, not a zombie) and, when started is not
// 0, is the one that started then.
bool processAlive(int32_t pid, uint64_t started = 0);
// A process's start time from /proc (0 when it cannot be read).
uint64_t processStart(int32_t pid);
// Side role of this header is alive.
inline bool sideAlive(const Header& h, int role) {
    return processAlive(h.pid[role].load(std::memory_order_acquire),
                        h.started[role].load(std::memory_order_acquire));
}

}  // namespace shm

struct Channel::Mapping {
    void* base = nullptr;
    uint64_t bytes = 0;
    bool mapped = false;  // base came from mmap (else the caller owns it)
    // When the peer's process was last found alive (steady clock, ns).
    mutable std::atomic<int64_t> aliveAt{INT64_MIN};
    // close() has begun: waits of this side's other threads end.
    std::atomic<bool> closing{false};
    shm::Header* header() const { return static_cast<shm::Header*>(base); }
    // The queue this role writes (send) or reads (receive).
    shm::QueueView sendQueue(Role role, BufferSizes sizes) const;
    shm::QueueView receiveQueue(Role role, BufferSizes sizes) const;
};

// What tests of broken peers need of a channel's inside.
struct ChannelInternals {
    static Channel::Mapping& mapping(Channel& c) { return *c.map_; }
    static uint64_t& sendHead(Channel& c) { return c.sendHead_; }
    // Writes raw bytes into the channel's send queue.
    static void writeRaw(Channel& c, const std::string& bytes);
    // The 16-byte frame header of a message of this length.
    static std::string frameHeader(uint64_t length, uint32_t magic = shm::kFrameMagic, uint32_t flags = 0);
};

}  // namespace IPC
