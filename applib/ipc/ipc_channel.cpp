// The channel's shared-memory object: creation (owner-only, exclusive),
// joining (checked against this user and the expected sizes), and close.

#include "applib/ipc/ipc_channel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>

#include "applib/ipc/ipc_shm_layout.h"

namespace IPC {

namespace {

// checkSizes() has capped each queue at 2^30 before the constructor calls this, so the sum cannot
// overflow. Queues of 64 and 128 bytes give kHeaderBytes + 192.
uint64_t objectBytes(BufferSizes s) { return shm::kHeaderBytes + s.c2s + s.s2c; }

std::string sysError(const std::string& what, const std::string& object) {
    return what + " " + object + ": " + std::strerror(errno);
}

// Closes the descriptor on every path out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The mapping outlives the descriptor, which is why the constructor can let Fd close it on return.
void* mapObject(int fd, uint64_t bytes, const std::string& object) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) throw Channel::SystemException(sysError("cannot map", object));
    return p;
}

// Another user's object, or one others may open, is not ours to trust.
void checkOwnerOnly(int fd, const std::string& object, struct stat& st) {
    if (fstat(fd, &st) != 0) throw Channel::SystemException(sysError("cannot inspect", object));
    if (st.st_uid != geteuid()) {
        throw Channel::SystemException("channel object " + object + " belongs to another user");
    }
    // The mask keeps the set-id and sticky bits as well, so 0640 and 04600 are both refused.
    if ((st.st_mode & 07777) != 0600) {
        throw Channel::SystemException("channel object " + object + " is not owner-only (0600)");
    }
}

// A leftover object of this user whose both sides are dead may be replaced.
bool staleObject(const std::string& object) {
    Fd f{shm_open(object.c_str(), O_RDWR, 0)};
    // ENOENT means the object vanished after the exclusive create had failed, so the name is free
    // and the caller may try again. Any other failure leaves the object alone.
    if (f.fd < 0) return errno == ENOENT;
    struct stat st;
    try {
        checkOwnerOnly(f.fd, object, st);
    } catch (const Channel::SystemException&) {
        return false;
    }
    // Touching mapped pages beyond the object's end raises SIGBUS, so the size is tested before
    // the header is read. This also spares an object whose creator has not yet given it its size.
    if (static_cast<uint64_t>(st.st_size) < sizeof(shm::Header)) return false;
    void* p = mmap(nullptr, sizeof(shm::Header), PROT_READ, MAP_SHARED, f.fd, 0);
    if (p == MAP_FAILED) return false;
    const auto* h = static_cast<const shm::Header*>(p);
    const bool stale = std::memcmp(h->magic, shm::kMagic, sizeof h->magic) == 0 && !shm::sideAlive(*h, 0) &&
                       !shm::sideAlive(*h, 1);
    munmap(p, sizeof(shm::Header));
    return stale && shm_unlink(object.c_str()) == 0;
}

}  // namespace

Channel::InvalidNameException::InvalidNameException(std::string name, const std::string& why)
    : Exception("invalid channel name: " + why), name_(std::move(name)) {}

void Channel::checkName(const std::string& name) {
    if (name.empty()) throw InvalidNameException(name, "empty");
    if (name.size() > kMaxNameLength) {
        throw InvalidNameException(name, "longer than " + std::to_string(kMaxNameLength) + " bytes");
    }
    // shm_open() takes a C string, so a name such as "a", NUL, "b" would silently lead to the
    // object "/a".
    if (name.find('\0') != std::string::npos) throw InvalidNameException(name, "contains a NUL byte");
    if (name.find_first_of("/\\") != std::string::npos) {
        throw InvalidNameException(name, "contains a path separator");
    }
    if (name.find("..") != std::string::npos) throw InvalidNameException(name, "contains \"..\"");
}

void Channel::checkSizes(BufferSizes sizes) {
    auto check = [](const char* which, uint64_t n) {
        if (n < kMinQueueBytes) {
            throw BufferSizeException(std::string(which) + " queue size " + std::to_string(n) +
                                      " is below the minimum of " + std::to_string(kMinQueueBytes) +
                                      " bytes");
        }
        if (n > kMaxQueueBytes) {
            throw BufferSizeException(std::string(which) + " queue size " + std::to_string(n) +
                                      " is above the maximum of " + std::to_string(kMaxQueueBytes) +
                                      " bytes");
        }
    };
    check("c2s", sizes.c2s);
    check("s2c", sizes.s2c);
}

std::string Channel::objectName(const std::string& name) {
    checkName(name);
    return "/" + name;
}

// The header is followed by the c2s bytes and then the s2c bytes. With c2s = 64 the client writes
// from kHeaderBytes on and the server from kHeaderBytes + 64. Both sides must use the same sizes,
// or they would disagree on where the second queue starts.
shm::QueueView Channel::Mapping::sendQueue(Role role, BufferSizes s) const {
    auto* bytes = static_cast<uint8_t*>(base) + shm::kHeaderBytes;
    if (role == CLIENT_ROLE) return {&header()->queue[0], bytes, s.c2s};
    return {&header()->queue[1], bytes + s.c2s, s.s2c};
}

shm::QueueView Channel::Mapping::receiveQueue(Role role, BufferSizes s) const {
    // What one side receives is what the other sends, so swapping the role is enough.
    return sendQueue(role == CLIENT_ROLE ? SERVER_ROLE : CLIENT_ROLE, s);
}

// Create makes and fills the object, Attach checks an existing one and then records this side in
// it. A throw from here does not run ~Channel(), so a failing step has to unlink or unmap by
// itself what was made before it.
Channel::Channel(const std::string& name, Role role, BufferSizes sizes, Open how)
    : name_(name), role_(role), sizes_(sizes), map_(std::make_unique<Mapping>()) {
    const std::string object = objectName(name);
    checkSizes(sizes);
    if (role != SERVER_ROLE && role != CLIENT_ROLE) throw Exception("unknown channel role");
    const uint64_t bytes = objectBytes(sizes);
    Fd f;
    if (how == Open::Create) {
        f.fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        // The second try is exclusive too: if another process takes the name in between, this
        // create fails instead of sharing that object.
        if (f.fd < 0 && errno == EEXIST && staleObject(object)) {
            f.fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        }
        if (f.fd < 0) throw SystemException(sysError("cannot create channel object", object));
        creator_ = true;
        // The creation mode passed the umask; the object must be exactly owner-only.
        if (fchmod(f.fd, 0600) != 0 || ftruncate(f.fd, static_cast<off_t>(bytes)) != 0) {
            // The text is made before shm_unlink(), which may overwrite errno.
            const std::string text = sysError("cannot set up channel object", object);
            shm_unlink(object.c_str());
            throw SystemException(text);
        }
        try {
            map_->base = mapObject(f.fd, bytes, object);
        } catch (...) {
            shm_unlink(object.c_str());
            throw;
        }
        map_->bytes = bytes;
        map_->mapped = true;
        // The new object is zero-filled: the atomics start at 0.
        auto* h = new (map_->base) shm::Header;
        h->version = shm::kVersion;
        h->headerBytes = static_cast<uint32_t>(shm::kHeaderBytes);
        h->c2s = sizes.c2s;
        h->s2c = sizes.s2c;
        h->pid[role].store(static_cast<int32_t>(getpid()));
        h->started[role].store(shm::processStart(getpid()));
        std::atomic_thread_fence(std::memory_order_release);
        // The magic goes in last because joiners and staleObject() both look for it. Until it is
        // there a join is refused and the object does not count as stale.
        std::memcpy(h->magic, shm::kMagic, sizeof h->magic);
        return;
    }
    f.fd = shm_open(object.c_str(), O_RDWR, 0);
    if (f.fd < 0) throw SystemException(sysError("cannot open channel object", object));
    struct stat st;
    checkOwnerOnly(f.fd, object, st);
    // A smaller object would map without an error and then fault on access, so the size has to
    // match before mapping.
    if (static_cast<uint64_t>(st.st_size) != bytes) {
        throw SystemException("channel object " + object + " has " + std::to_string(st.st_size) +
                              " bytes, not the " + std::to_string(bytes) + " of these queue sizes");
    }
    map_->base = mapObject(f.fd, bytes, object);
    map_->bytes = bytes;
    map_->mapped = true;
    // close() compares these to tell whether the name still leads to the object joined here.
    device_ = st.st_dev;
    inode_ = st.st_ino;
    shm::Header* h = map_->header();
    auto fail = [&](const std::string& text) {
        munmap(map_->base, bytes);
        map_->base = nullptr;
        throw SystemException("channel object " + object + " " + text);
    };
    if (std::memcmp(h->magic, shm::kMagic, sizeof h->magic) != 0 || h->version != shm::kVersion ||
        h->headerBytes != shm::kHeaderBytes) {
        fail("is not a channel of this version");
    }
    if (h->c2s != sizes.c2s || h->s2c != sizes.s2c) fail("was made with other queue sizes");
    // Every refusal comes before this side is recorded: a join that fails
    // must not leave the peer taking this process for a live partner.
    const shm::QueueView out = map_->sendQueue(role, sizes), in = map_->receiveQueue(role, sizes);
    // Head minus tail is the number of unread bytes. With a capacity of 64, head 100 and tail 40
    // pass (60), while tail 30 is refused (70). A tail ahead of its head wraps to a huge number
    // and is refused as well.
    if (out.control->head.load() - out.control->tail.load() > out.capacity ||
        in.control->head.load() - in.control->tail.load() > in.capacity) {
        fail("holds queue indices out of range");
    }
    int32_t expected = 0;
    const auto me = static_cast<int32_t>(getpid());
    // The exchange takes the role when no pid is recorded. Otherwise it loads the recorded pid
    // into expected: this process's own pid may rejoin, another one is replaced only if
    // sideAlive() denies it.
    if (!h->pid[role].compare_exchange_strong(expected, me)) {
        if (expected != me && shm::sideAlive(*h, role)) fail("already has a live peer in this role");
        // The reader would take what this side writes for the rest of that message.
        const shm::QueueControl& writes = *map_->sendQueue(role, sizes).control;
        if (writes.framed.load() != writes.head.load())
            fail("holds a message its last writer left unfinished");
        h->pid[role].store(me);
    }
    h->started[role].store(shm::processStart(me));
    // An earlier holder of this role may have left the mark set, and the peer's next check would
    // then report this side as lost.
    h->closed[role].store(0);
    // Rejoining after a dead peer: carry on from where the queues stand.
    sendHead_ = out.control->head.load();
    recvTail_ = in.control->tail.load();
}

Channel::~Channel() { close(); }

bool Channel::isOpen() const { return map_ && map_->base; }

// close() does not reset the recorded pid, so this stays true after the peer has left; peerAlive()
// tells the difference.
bool Channel::peerAttached() const {
    if (!isOpen()) return false;
    return map_->header()->pid[role_ == SERVER_ROLE ? CLIENT_ROLE : SERVER_ROLE].load() != 0;
}

bool Channel::peerAlive() const {
    if (!isOpen()) return false;
    const shm::Header* h = map_->header();
    const int peer = role_ == SERVER_ROLE ? CLIENT_ROLE : SERVER_ROLE;
    return h->closed[peer].load() == 0 && shm::sideAlive(*h, peer);
}

namespace {

// Makes the check that the queue functions run while they wait: true means the peer is there,
// false that it has not joined yet, and an exception ends the wait. The check holds m by
// reference, so the mapping must outlast it. Senders and receivers ensure this by holding their
// mutex, which close() takes before it unmaps.
shm::PeerCheck peerCheck(const Channel::Mapping& m, Role role) {
    const int peer = role == SERVER_ROLE ? CLIENT_ROLE : SERVER_ROLE;
    return [&m, peer]() -> bool {
        if (m.closing.load(std::memory_order_acquire)) {
            throw Channel::Exception("the channel was closed while waiting on it");
        }
        const shm::Header* h = m.header();
        // Tested before the pid, since a peer that closed the channel may well live on as a
        // process.
        if (h->closed[peer].load(std::memory_order_acquire) != 0) {
            throw Channel::PeerLostException("the peer closed the channel");
        }
        const int32_t pid = h->pid[peer].load(std::memory_order_acquire);
        if (pid == 0) return false;
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        const int64_t at = m.aliveAt.load(std::memory_order_relaxed);
        // A process check is good for kAliveCheckMs, and both directions share its time, so a
        // death may be noticed that much later. INT64_MIN stands for "not checked yet" and is
        // tested first because subtracting it would overflow.
        if (at != INT64_MIN && now - at < int64_t{shm::kAliveCheckMs} * 1000000) return true;
        if (!shm::processAlive(pid, h->started[peer].load(std::memory_order_acquire))) {
            throw Channel::PeerLostException("the peer process has died");
        }
        m.aliveAt.store(now, std::memory_order_relaxed);
        return true;
    };
}

}  // namespace

bool Channel::sendMessage(const Buffer& message, bool wait) {
    return sendBytes(message.data(), message.size(), wait);
}

// Sending and receiving have separate mutexes, so one thread can send while another waits for a
// message.
bool Channel::sendBytes(const char* data, std::size_t size, bool wait) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!isOpen()) throw Exception("send on a closed channel");
    if (sendBroken_) throw Exception("send on a channel whose last message stopped midway");
    // Tells a harmless failure from a broken stream. If the send throws with sendHead_ still at
    // 100, where it started, the next send may go ahead; if it stands at 160, every later send is
    // refused.
    const uint64_t start = sendHead_;
    try {
        return shm::writeFrame(map_->sendQueue(role_, sizes_), sendHead_, size ? data : "", size, wait,
                               stallTimeoutMs_, peerCheck(*map_, role_));
    } catch (...) {
        // Part of the message is in the queue: the reader would take the next
        // message's bytes for its rest.
        if (sendHead_ != start) sendBroken_ = true;
        throw;
    }
}

Buffer Channel::receiveMessage(int timeoutMs) {
    std::string bytes;
    // An empty message and a time-out both come back as an empty Buffer; the overload with the
    // string tells them apart by its result.
    if (!receiveMessage(timeoutMs, bytes)) return Buffer();
    return Buffer(std::move(bytes));
}

bool Channel::receiveMessage(int timeoutMs, std::string& into) {
    std::lock_guard<std::mutex> lock(recvMutex_);
    if (!isOpen()) throw Exception("receive on a closed channel");
    if (recvBroken_) throw Exception("receive on a channel whose last message stopped midway");
    const uint64_t start = recvTail_;
    try {
        return shm::readFrame(map_->receiveQueue(role_, sizes_), recvTail_, timeoutMs, stallTimeoutMs_,
                              peerCheck(*map_, role_), into);
    } catch (...) {
        // The read index is inside a message: its rest would be taken for a frame.
        if (recvTail_ != start) recvBroken_ = true;
        throw;
    }
}

// Works in two stages: first it ends the waits of this side's own threads, then, with both mutexes
// held, it tells the peer and unmaps.
void Channel::close() {
    // One close at a time: a second one (the clean-up of a wait that another
    // thread's close ended) would wake and mark a mapping the first unmaps.
    std::lock_guard<std::mutex> closing(closeMutex_);
    if (!isOpen()) return;
    // Another thread of this side may wait on the channel for as long as the
    // peer stays silent: its wait ends at its next look at the peer.
    map_->closing.store(true, std::memory_order_release);
    // The flag must be set before these wakes, or a woken thread could find nothing changed and
    // wait again. This side's receiver sleeps on written of its incoming queue, its sender on
    // consumed of its outgoing one.
    shm::wakeWord(map_->receiveQueue(role_, sizes_).control->written);
    shm::wakeWord(map_->sendQueue(role_, sizes_).control->consumed);
    // Once both mutexes are held, no send or receive is using the mapping. Taking them before the
    // wakes could block for as long as a waiting receive does.
    std::scoped_lock lock(sendMutex_, recvMutex_);
    shm::Header* h = map_->header();
    h->closed[role_].store(1, std::memory_order_release);
    // The mirror image of the wakes above: these are the words on which the peer's receiver and
    // sender sleep.
    shm::wakeWord(map_->sendQueue(role_, sizes_).control->written);
    shm::wakeWord(map_->receiveQueue(role_, sizes_).control->consumed);
    const int peer = role_ == SERVER_ROLE ? CLIENT_ROLE : SERVER_ROLE;
    const int32_t peerPid = h->pid[peer].load();
    // Has to be worked out before munmap(), as the header is gone afterwards.
    const bool creatorDied = !creator_ && peerPid != 0 && !shm::sideAlive(*h, peer);
    if (map_->mapped) munmap(map_->base, map_->bytes);
    map_->base = nullptr;
    const std::string object = "/" + name_;
    if (creator_) {
        shm_unlink(object.c_str());
    } else if (creatorDied) {
        // Nobody else will remove it; but only this object, not a newer one of the same name.
        Fd f{shm_open(object.c_str(), O_RDONLY, 0)};
        struct stat st;
        if (f.fd >= 0 && fstat(f.fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
            shm_unlink(object.c_str());
        }
    }
}

// Puts bytes in the queue with no frame header around them. It tests neither isOpen() nor
// sendBroken_, so the channel must be open.
void ChannelInternals::writeRaw(Channel& c, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(c.sendMutex_);
    shm::writeBytes(c.map_->sendQueue(c.role_, c.sizes_), c.sendHead_, bytes.data(), bytes.size(),
                    c.stallTimeoutMs_, peerCheck(*c.map_, c.role_));
}

// Lays out magic at byte 0, flags at 4 and length at 8, in the machine's own byte order. The
// values are not checked, so a header that the reader should refuse can be built too. A length of
// 5 puts 5 into bytes 8 to 15.
std::string ChannelInternals::frameHeader(uint64_t length, uint32_t magic, uint32_t flags) {
    std::string s(shm::kFrameBytes, '\0');
    std::memcpy(s.data(), &magic, 4);
    std::memcpy(s.data() + 4, &flags, 4);
    std::memcpy(s.data() + 8, &length, 8);
    return s;
}

}  // namespace IPC
