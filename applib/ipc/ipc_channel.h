#pragma once
// The inter-process channel: two circular byte queues in one POSIX
// shared-memory object, client to server (c2s) and server to client (s2c).
// Each side writes only its own queue's write index and the other queue's read
// index; everything the peer wrote (indices, frame headers, lengths) is checked
// before it is used, so a broken or hostile peer gives an exception, never a
// read outside the mapping. A message larger than a queue streams through it.
//
// Waiting is on futex words in the shared object with short slices, between
// which the peer's liveness is checked: a peer that dies ends a wait with
// PeerLostException, one that stops making progress in the middle of a
// message (or lets a blocked send stall) with TimeoutException.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "applib/ipc/ipc_buffer.h"

namespace IPC {

enum Role { SERVER_ROLE = 0, CLIENT_ROLE = 1 };

// Bytes of the two queues.
struct BufferSizes {
    uint64_t c2s = 0;
    uint64_t s2c = 0;
};

class Channel {
public:
    class Exception : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    // The name cannot name a shared-memory object of its own: empty, a path
    // separator, "..", a NUL byte, or longer than kMaxNameLength.
    class InvalidNameException : public Exception {
    public:
        explicit InvalidNameException(std::string name, const std::string& why);
        const std::string& name() const { return name_; }

    private:
        std::string name_;
    };
    // A queue size of 0, below kMinQueueBytes or above kMaxQueueBytes.
    class BufferSizeException : public Exception {
    public:
        explicit BufferSizeException(const std::string& text) : Exception(text) {}
        std::string text() const { return what(); }
    };
    // The shared bytes break the channel's format (bad magic, an index or a
    // length out of range): the peer is broken or hostile.
    class ProtocolException : public Exception {
    public:
        using Exception::Exception;
    };
    // The peer died or closed the channel.
    class PeerLostException : public Exception {
    public:
        using Exception::Exception;
    };
    // The peer is alive but made no progress within the stall time-out.
    class TimeoutException : public Exception {
    public:
        using Exception::Exception;
    };
    // A system call failed (the text names it and the error), or the object
    // found under the name is not one this user may trust.
    class SystemException : public Exception {
    public:
        using Exception::Exception;
    };

    enum class Open {
        Create,  // a new object, owner-only (0600), created exclusively
        Attach,  // an existing object made by the peer: it must be owned by this user and 0600
    };

    static constexpr std::size_t kMaxNameLength = 200;
    static constexpr uint64_t kMinQueueBytes = 64;
    static constexpr uint64_t kMaxQueueBytes = uint64_t{1} << 30;
    static constexpr uint64_t kMaxMessageBytes = uint64_t{1} << 30;
    static constexpr int kDefaultStallTimeoutMs = 30000;

    // Creates the named channel (Open::Create) or joins it (Open::Attach) in
    // the given role. Throws InvalidNameException, BufferSizeException or
    // SystemException; an attached object must have exactly these sizes.
    Channel(const std::string& name, Role role, BufferSizes sizes, Open how = Open::Create);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Sends one message. wait true: waits for room as long as the peer reads
    // (a message larger than the queue streams through it); wait false:
    // answers false at once when the whole message does not fit now. Throws
    // PeerLostException, TimeoutException, or Exception on a closed channel,
    // a message above kMaxMessageBytes, or after a send that failed with part
    // of its message in the queue.
    bool sendMessage(const Buffer& message, bool wait = true);
    // The same from bytes the caller keeps (no Buffer made of them).
    bool sendBytes(const char* data, std::size_t size, bool wait = true);
    // The next message, waiting up to timeoutMs (negative: until one comes or
    // the peer is lost); an empty Buffer when none came in time. Throws
    // ProtocolException, PeerLostException (after the last message of a
    // peer that closed), TimeoutException (a message that stopped midway),
    // or Exception on every receive after one that failed within a message.
    Buffer receiveMessage(int timeoutMs);
    // The same into the caller's string, whose room is kept from one message
    // to the next (a fresh buffer for each large message costs its pages
    // again); false and empty when none came in time.
    bool receiveMessage(int timeoutMs, std::string& into);

    // Marks this side closed (the peer's waits end) and unmaps; the creator
    // also removes the name, and so does the joiner of a creator that died
    // (when the name still leads to this object). Idempotent, also from
    // several threads at once: the first does it, the others wait for it.
    void close();
    bool isOpen() const;

    const std::string& name() const { return name_; }
    Role role() const { return role_; }
    BufferSizes sizes() const { return sizes_; }
    // The peer has joined (its process id is recorded) and is still alive.
    bool peerAlive() const;
    bool peerAttached() const;
    int stallTimeoutMs() const { return stallTimeoutMs_; }
    void setStallTimeoutMs(int ms) { stallTimeoutMs_ = ms; }

    // The checks the constructor makes, for callers that want them early.
    static void checkName(const std::string& name);
    static void checkSizes(BufferSizes sizes);
    // The shared-memory object name ("/" + name) of a valid channel name.
    static std::string objectName(const std::string& name);

    struct Mapping;  // the shared object's layout (ipc_shm_layout.h)

private:
    friend struct ChannelInternals;
    std::string name_;
    Role role_;
    BufferSizes sizes_;
    bool creator_ = false;
    uint64_t device_ = 0, inode_ = 0;  // of the object joined
    int stallTimeoutMs_ = kDefaultStallTimeoutMs;
    std::unique_ptr<Mapping> map_;
    uint64_t sendHead_ = 0;  // own copies: the shared ones may be overwritten by the peer
    uint64_t recvTail_ = 0;
    // A message stopped midway in this direction (guarded by its mutex).
    bool sendBroken_ = false, recvBroken_ = false;
    mutable std::mutex sendMutex_, recvMutex_;
    std::mutex closeMutex_;
};

}  // namespace IPC
