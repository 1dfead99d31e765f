/*
 * Runs a separate helper program that reads image files and exchanges requests and replies with it
 * over one loopback TCP connection. OpenSocket starts the helper, accepts the connection that
 * presents the run token and starts a receiver thread. Each request takes a slot, is written under
 * sendLock and waits on the slot's semaphore; the receiver reads replies in stream order, fills
 * the slot named in the header and posts it. Pixels arrive in the stream or as numbers of
 * shared-memory blocks, and are turned into an ImgBuffer on the requester's thread. When the
 * stream ends or makes no sense, the receiver marks the driver dead and wakes every waiting
 * request, so a lost helper shows as failed calls.
 */
#include "engine/images/adv_net_driver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/images/adv_net_reader.h"
#include "engine/images/adv_shared_memory.h"
#include "engine/images/half.h"
#include "engine/images/half_buffers.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"

extern char** environ;

// With 0 the system picks a free port, which OpenSocket reads back with getsockname before it
// starts the helper.
int specific_advrdr_port = 0;
// Copied by the constructor, so a change reaches only drivers made afterwards.
DWORD adv_reply_wait_ms = 30000;

namespace {

// Owner of slots whose request belongs to no clip. It differs from the -1 that FreeSlot writes.
constexpr int32_t kNoClip = -2;
// A reply's format word holds the pixel kind in its low six bits and the alpha flag in bit 8:
// 0x102 is kind 2 with an alpha plane.
constexpr int kFormatKindMask = 0x3F;
constexpr int kFormatAlpha = 0x100;
// Replies are outside bytes: nothing they state is allocated or looped over
// beyond these before the bytes have arrived.
constexpr int32_t kMaxSide = 65536;
// Needed beside kMaxSide: 65536 x 65536 at 3 bytes passes the side limit but would be 12 GiB.
constexpr uint64_t kMaxStreamBytes = uint64_t(1) << 32;
constexpr size_t kRecvChunk = size_t(1) << 20;
constexpr int kMaxTextBytes = 1 << 20;
constexpr int kMaxPendingConnections = 16;
// 4 length bytes, 8 digits and a NUL: 13 bytes.
constexpr int kTokenRecordBytes = 4 + kAdvTokenDigits + 1;
constexpr char kExited[] = "Receiver thread exited";
// What an open reply may state: anything else is no clip.
constexpr int32_t kMaxClipFrames = int32_t(1) << 24;
constexpr double kMinClipAspect = 0.01, kMaxClipAspect = 100;
constexpr double kMaxClipRate = 10000;

// Reads little-endian on any machine. The bytes are widened to unsigned first, so a top byte of
// 0x80 or more is not shifted into the sign of an int: FE FF FF FF gives -2.
int32_t I32(const unsigned char* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
uint16_t U16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
void Put32(unsigned char* p, int32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(uint32_t(v) >> (8 * i));
}

// A log may not be installed, so a null loggia drops the message.
void Log(const char* msg) {
    if (loggia) loggia->ReportLogged(msg);
}

// Taken from the steady clock, so a change of the system's time does not stretch or cut the
// deadlines computed from it.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A clip's size, length, aspect and rate as an open reply states them; the
// engine sizes its caches and timelines by them.
bool ClipReplyUsable(const AdvNetReader& r) {
    return r.width >= 1 && r.width <= kMaxSide && r.height >= 1 && r.height <= kMaxSide && r.length >= 1 &&
           r.length <= kMaxClipFrames && std::isfinite(r.aspect) && r.aspect >= kMinClipAspect &&
           r.aspect <= kMaxClipAspect && std::isfinite(r.rate) && r.rate > 0 && r.rate <= kMaxClipRate;
}

int BytesPerPixel(int pixelKind, int width, int height) {
    if (!width || !height) return 3;
    switch (pixelKind) {
        case 0:
            return 3;
        case 1:
        case 2:
            return 6;
        case 3:
            return 12;
        default:
            // A kind above 3 counts as its own number of bytes per pixel, so a 10 x 10 picture of
            // kind 4 is read as 400 bytes and the stream stays in step, though BuildImage makes no
            // image of it.
            return pixelKind ? pixelKind : 3;
    }
}

}  // namespace

// An unknown letter gives an empty name, which OpenSocket takes as a refusal.
const char* AdvProgramName(int kindLetter) {
    switch (kindLetter) {
        case 'A':
            return "Kelvrin";
        case 'B':
            return "Ostrane";
        case 'R':
            return "Sebrith";
        case 'D':
            return "Pallidor";
        case 'P':
            return "Quenmar";
        default:
            return "";
    }
}

// Decodes the 40 fixed bytes without judging them; ReceiveReply and ReadPixels check the ranges.
// The depth is signed 16-bit, so FF FF reads as -1, which BuildImage takes as no particular depth
// wanted.
AdvReplyHeader ParseAdvReplyHeader(const unsigned char* b) {
    AdvReplyHeader h;
    h.kind = I32(b);
    h.messageLength = I32(b + 4);
    h.slot = I32(b + 8);
    h.clip = I32(b + 12);
    h.unused = I32(b + 16);
    h.format = U16(b + 20);
    h.depth = int16_t(U16(b + 22));
    h.width = I32(b + 24);
    h.height = I32(b + 28);
    h.blockCount = I32(b + 32);
    h.metaCount = I32(b + 36);
    return h;
}

// A count outside 1 to kAdvMaxSlots falls back to kAdvMaxSlots. No helper is started here; that is
// OpenSocket's work.
AdvNetDriver::AdvNetDriver(int kindLetter, int count)
    : kind(kindLetter),
      slotCount(count >= 1 && count <= kAdvMaxSlots ? count : kAdvMaxSlots),
      replyWaitMs(adv_reply_wait_ms) {
    // Starts empty and holds at most one post, for the single answer a request gets.
    for (AdvSlot& s : slots) s.done = CreateSemaphore(nullptr, 0, 1, nullptr);
    for (int32_t i = 0; i < slotCount; i++) freeSlots.push_back(i);
    // Counts the entries of freeSlots, so its starting value must equal the number just pushed.
    freeSlotSem = CreateSemaphore(nullptr, slotCount, kAdvMaxSlots, nullptr);
    exitSem = CreateSemaphore(nullptr, 0, 1, nullptr);
}

// The order matters: shutting the socket down ends the receiver's blocking read, and only when
// that thread has gone are the descriptor, the shared pool and the slots it uses released.
AdvNetDriver::~AdvNetDriver() {
    if (sock >= 0) shutdown(sock, SHUT_RDWR);
    // exitSem is posted only by the receiver, so waiting without one would never end.
    if (receiverStarted) WaitForSingleObject(exitSem, INFINITE);
    // Closed only now, because the system may hand a closed descriptor's number to another file
    // while the receiver still reads from it.
    if (sock >= 0) close(sock);
    ReapHelper();
    delete shared;
    for (AdvSlot& s : slots) {
        if (s.done) CloseHandle(s.done);
        delete s.metadata;
    }
    if (freeSlotSem) CloseHandle(freeSlotSem);
    if (exitSem) CloseHandle(exitSem);
}

// Collects the helper's exit status, giving it about a second first: 20 sleeps of 50 ms, then
// SIGKILL. The receiver, the destructor and a failed OpenSocket all call it; whoever comes later
// finds helperPid at -1 and returns.
void AdvNetDriver::ReapHelper() {
    // Its connection is gone: a helper that does not leave by itself soon is stopped.
    for (int i = 0;; i++) {
        {
            MyLockGuard<MyCSLock> hold(helperLock);
            const pid_t pid = helperPid;
            if (pid <= 0) return;
            const pid_t r = waitpid(pid, nullptr, WNOHANG);
            // An error other than EINTR, such as no such child, also counts as gone; otherwise the
            // loop would go on to signal a pid that may no longer be the helper's.
            if (r == pid || (r < 0 && errno != EINTR)) {
                helperPid = -1;
                return;
            }
            if (i == 20) {
                kill(pid, SIGKILL);
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                helperPid = -1;
                return;
            }
        }
        // The lock is free during the sleep, so KillHelper can get in and cut the wait short.
        Sleep(50);
    }
}

// Only sends the signal. helperPid stays set until ReapHelper collects the process, so no zombie
// is forgotten.
void AdvNetDriver::KillHelper() {
    // Under the lock the pid cannot be reaped, and so reused, meanwhile.
    MyLockGuard<MyCSLock> hold(helperLock);
    if (helperPid > 0) kill(helperPid, SIGKILL);
}

// Gives up on a helper that ran out of time. Killing it and shutting the socket down makes the
// receiver's read fail, and ResponseServer then wakes all waiting requests. Several threads may
// time out together: the exchange lets one of them log, and repeating the rest does no harm.
void AdvNetDriver::AbandonHelper(const char* what) {
    if (!abandoned.exchange(1)) {
        RString msg;
        msg.SPrintf("Camera-raw helper %s %s within %u ms: it was stopped", AdvProgramName(kind), what,
                    unsigned(replyWaitMs));
        Log(msg);
    }
    KillHelper();
    // Shut down but not closed: the receiver may be inside read on this descriptor, and the
    // destructor closes it.
    if (sock >= 0) shutdown(sock, SHUT_RDWR);
}

// ---- Starting the helper ----

int AdvNetDriver::StartServer(const char* program, int port) {
    char portText[16];
    std::snprintf(portText, sizeof portText, "%d", port);
    // The helper gets the port to connect to and the token it must send back as its first record.
    char* argv[] = {const_cast<char*>(program), const_cast<char*>("-l"), portText, token, nullptr};
    // The helper outlives whatever the engine or its host has open now (files
    // being written, their locks, pipes): it gets only the standard streams.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return 0;
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not search PATH, so program must be a
    // usable path.
    const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return 0;
    helperPid = pid;
    return 1;
}

namespace {

// A new random run token of eight hexadecimal digits; 0 when the system's
// random source fails.
int NewToken(char* out) {
    uint32_t v = 0;
    unsigned char* p = reinterpret_cast<unsigned char*>(&v);
    size_t got = 0;
    // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on until
    // all four are filled.
    while (got < sizeof v) {
        ssize_t n = getrandom(p + got, sizeof v - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        got += size_t(n);
    }
    // Padding with zeros keeps the length fixed, as TokenMatches expects: 0x2a becomes "0000002a".
    std::snprintf(out, kAdvTokenDigits + 1, "%08x", v);
    return 1;
}

// 1 when the first record of a connection is the run token as a string
// record (length 9, the eight digits and a NUL).
int TokenMatches(const unsigned char* record, const char* token) {
    // Differences are gathered over the whole record with no early exit, so the work is the same
    // wherever the first wrong byte stands. The loop runs one past the digits to compare the NUL
    // too.
    unsigned diff = unsigned(I32(record) != kAdvTokenDigits + 1);
    for (int i = 0; i <= kAdvTokenDigits; i++)
        diff |= unsigned(record[4 + i] ^ static_cast<unsigned char>(token[i]));
    return diff == 0;
}

// An accepted connection that has not proved itself yet, with the first got bytes of its token
// record. It owns fd until the descriptor is closed or returned as the helper's.
struct Pending {
    int fd;
    unsigned char record[kTokenRecordBytes];
    int got;
};

void ClosePending(std::vector<Pending>& pending) {
    for (Pending& p : pending) close(p.fd);
    pending.clear();
}

// Waits until deadline for a connection on listener whose first record is
// the token; every other connection is closed unanswered. The connection, or -1.
int AcceptWithToken(int listener, const char* token, int64_t deadline) {
    std::vector<Pending> pending;
    std::vector<pollfd> fds;
    for (;;) {
        // Worked out afresh each round against one fixed deadline, so connections that trickle
        // bytes do not prolong the wait.
        const int64_t left = deadline - NowMs();
        if (left <= 0) break;
        // Entry 0 is the listener and entry i + 1 belongs to pending[i]; the loop below relies on
        // this pairing.
        fds.assign(1, pollfd{listener, POLLIN, 0});
        for (const Pending& p : pending) fds.push_back(pollfd{p.fd, POLLIN, 0});
        int n = poll(fds.data(), fds.size(), int(left));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        // Walks backwards so that erasing entry i moves only entries already handled, and the
        // lower ones still match their fds.
        for (size_t i = pending.size(); i-- > 0;) {
            if (!fds[i + 1].revents) continue;
            Pending& p = pending[i];
            // Never reads past the token record: bytes after it are the start of the helper's
            // replies and must stay in the socket for the receiver.
            ssize_t r = read(p.fd, p.record + p.got, size_t(kTokenRecordBytes - p.got));
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (r > 0) p.got += int(r);
            if (r > 0 && p.got < kTokenRecordBytes) continue;
            if (r > 0 && TokenMatches(p.record, token)) {
                int fd = p.fd;
                // Taken out of the list before the others are closed, or ClosePending would close
                // the connection being returned.
                pending.erase(pending.begin() + long(i));
                ClosePending(pending);
                return fd;
            }
            // Reached on end of stream, a read error or a complete record that does not match.
            close(p.fd);
            pending.erase(pending.begin() + long(i));
        }
        // New connections are added only after the pending ones were served, since growing or
        // trimming the list earlier would break its match with fds.
        if (fds[0].revents & POLLIN) {
            // Non-blocking, so one connection that has sent nothing cannot stall the read loop;
            // OpenSocket makes the chosen one blocking again.
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                // A crowd of silent connections cannot keep the helper out.
                if (int(pending.size()) >= kMaxPendingConnections) {
                    // The oldest goes first: with 16 waiting, a 17th pushes out the one that has
                    // been pending longest.
                    close(pending.front().fd);
                    pending.erase(pending.begin());
                }
                pending.push_back(Pending{fd, {}, 0});
            }
        }
    }
    ClosePending(pending);
    return -1;
}

// Posting exitSem must be the last use of the driver, because the destructor waits for it and then
// frees everything.
unsigned ReceiverEntry(void* arg) {
    auto* d = static_cast<AdvNetDriver*>(arg);
    d->ResponseServer();
    ReleaseSemaphore(d->exitSem, 1, nullptr);
    return 0;
}

void ReceiverThread(void* arg) { ReceiverEntry(arg); }

}  // namespace

// Returns 1 with the connection made and the receiver running. It listens first and starts the
// helper second, so the helper's connect always finds an open port. After a 0 the driver can still
// be destroyed as usual.
int AdvNetDriver::OpenSocket() {
    const char* program = AdvProgramName(kind);
    if (!*program || !home_bin_dir) return 0;
    RString path(home_bin_dir);
    path += "/";
    path += program;

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Bound to the loopback address, so only processes on this machine can connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(specific_advrdr_port));
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || listen(listener, 128) != 0 ||
        !NewToken(token)) {
        close(listener);
        return 0;
    }
    const int port = ntohs(addr.sin_port);
    listenPort = port;
    int fd = -1;
    if (StartServer(path, port)) fd = AcceptWithToken(listener, token, NowMs() + acceptWaitMs);
    // One connection is all the driver uses, so the listener goes whether or not the helper came.
    close(listener);
    listenPort = 0;
    if (fd < 0) {
        Log("Error: image-reading server didn't start! Unsupported OS for this file type?");
        // A helper that never connected is not left running.
        KillHelper();
        ReapHelper();
        return 0;
    }
    int flags = fcntl(fd, F_GETFL);
    // Send and Recv count on a blocking socket: Recv takes EAGAIN for a broken stream and Send
    // takes it for a timeout.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    // Requests are small and each is waited for, so they are sent at once instead of being held
    // back to be joined with later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A helper that stops taking requests cannot hold the send lock for good.
    timeval limit{time_t(replyWaitMs / 1000), suseconds_t(replyWaitMs % 1000 * 1000)};
    // The limit splits the milliseconds into seconds and microseconds: 2500 ms becomes 2 s and
    // 500000 us.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sock = fd;
    // Without a receiver no reply could be delivered. The driver is marked dead so GetFreeSlot
    // refuses requests; the socket and helper are left to the destructor.
    if (!StartThread(ReceiverThread, 0, this)) {
        shutdown(sock, SHUT_RDWR);
        dead = 1;
        return 0;
    }
    receiverStarted = true;
    return 1;
}

// ---- Bytes on the wire ----

int AdvNetDriver::Send(const void* bytes, size_t count) {
    const char* p = static_cast<const char*>(bytes);
    while (count) {
        // MSG_NOSIGNAL turns a lost connection into an error return; a SIGPIPE would by default
        // end the whole process.
        ssize_t n = send(sock, p, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // On a blocking socket this error means that the send timeout set in OpenSocket has run
        // out.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) AbandonHelper("did not take a request");
        if (n <= 0) return 0;
        p += n;
        count -= size_t(n);
    }
    return 1;
}

// Gathers the pieces of a request so that they leave together. What does not fit is preceded by a
// flush, and a piece larger than the buffer goes out directly after it, which keeps the byte
// order. The buffer is shared by all requesters, so callers hold sendLock.
int AdvNetDriver::BSend(const void* bytes, size_t count) {
    if (sendCount + count > sizeof sendBuffer && !BFlush()) return 0;
    if (count > sizeof sendBuffer) return Send(bytes, count);
    std::memcpy(sendBuffer + sendCount, bytes, count);
    sendCount += count;
    return 1;
}

// The buffer is emptied even when sending failed, since part of it may already be gone and it
// cannot be sent again.
int AdvNetDriver::BFlush() {
    if (!sendCount) return 1;
    int ok = Send(sendBuffer, sendCount);
    sendCount = 0;
    return ok;
}

// The stated length includes the NUL: "abc" goes out as 4 followed by four bytes. A null text is
// sent as an empty string, length 1.
int AdvNetDriver::BSendString(const char* text) {
    if (!text) text = "";
    const size_t n = std::strlen(text) + 1;
    if (n > size_t(INT32_MAX)) return 0;
    unsigned char len[4];
    Put32(len, int32_t(n));
    return BSend(len, 4) && BSend(text, n);
}

// Delivers exactly count bytes or fails; a stream that ends halfway through is a failure. Only the
// receiver thread reads here, so replies are never split between readers.
int AdvNetDriver::Recv(void* buffer, size_t count) {
    char* p = static_cast<char*>(buffer);
    while (count) {
        ssize_t n = read(sock, p, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        p += n;
        count -= size_t(n);
    }
    return 1;
}

// Reads the message at the end of a reply, whose length came in the header. Length 0 means no
// message. A length out of range returns 0, which ends the connection, because the bytes cannot be
// skipped reliably.
int AdvNetDriver::GetError(int length, RString& text) {
    text = "";
    if (length < 0 || length > kMaxTextBytes) return 0;
    if (!length) return 1;
    std::vector<char> bytes(size_t(length) + 1);
    if (!Recv(bytes.data(), size_t(length))) return 0;
    // The last stated byte is taken to be the NUL and overwritten: four bytes "abcd" give "abc".
    bytes[size_t(length) - 1] = 0;
    text = bytes.data();
    return 1;
}

// Reads a string with its own length before it. scratch only grows, so a reply with many metadata
// pairs does not allocate for each. Unlike GetError it keeps all n bytes and puts a NUL after
// them.
int AdvNetDriver::GetRString(RString& text, std::vector<char>& scratch) {
    unsigned char len[4];
    if (!Recv(len, 4)) return 0;
    const int32_t n = I32(len);
    if (n < 0 || n > kMaxTextBytes) return 0;
    if (scratch.size() < size_t(n) + 1) scratch.resize(size_t(n) + 1);
    if (n && !Recv(scratch.data(), size_t(n))) return 0;
    scratch[size_t(n)] = 0;
    text = scratch.data();
    return 1;
}

// ---- Slots ----

int AdvNetDriver::GetFreeSlot(int owner) {
    // Waited for without slotLock, which FreeSlot needs in order to give a slot back.
    WaitForSingleObject(freeSlotSem, INFINITE);
    MyLockGuard<MyCSLock> hold(slotLock);
    if (dead || freeSlots.empty()) {
        // The post is returned so that the next thread blocked here wakes too and learns that the
        // driver is dead.
        ReleaseSemaphore(freeSlotSem, 1, nullptr);
        return -1;
    }
    int32_t i = freeSlots.back();
    freeSlots.pop_back();
    AdvSlot& s = slots[i];
    // States: 0 free, 1 taken, 2 taken with its requester waiting. UnblockWaiting wakes only state
    // 2.
    s.state = 1;
    s.owner = owner;
    s.replied = false;
    s.width = s.height = s.format = s.depth = s.messageLength = 0;
    s.bytesPerPixel = 3;
    // The pixels vector keeps its old storage for reuse; pixelBytes says how much of it belongs to
    // this request.
    s.pixelBytes = 0;
    s.blocks.clear();
    s.message = "";
    return i;
}

int AdvNetDriver::WaitSlot(int slot) {
    {
        MyLockGuard<MyCSLock> hold(slotLock);
        // The reply may have come before the requester got here; the slot then stays at 1, and the
        // wait below returns at once.
        if (!slots[slot].replied) slots[slot].state = 2;
    }
    if (WaitForSingleObject(slots[slot].done, replyWaitMs) == WAIT_OBJECT_0) return 1;
    // Without a receiver nothing reads the slot, and nothing would wake it.
    if (!receiverStarted) return 0;
    static const char* const kWhat[] = {"",
                                        "",
                                        "did not answer configure",
                                        "did not answer an open",
                                        "did not answer a close",
                                        "did not answer a frame request",
                                        "did not answer a still request",
                                        "did not answer a shared-memory request"};
    const int op = slots[slot].opcode;
    AbandonHelper(op >= kAdvConfigure && op <= kAdvSharedMemory ? kWhat[op] : "did not answer a request");
    // The receiver may be filling the slot this moment: it is the slot's
    // until it posts, which it does at the latest as it ends, now at once.
    WaitForSingleObject(slots[slot].done, INFINITE);
    return 0;
}

// Hands a filled slot back to its requester. replied is set before the post so that a second reply
// or UnblockWaiting passes it by. After the post the requester may free the slot, so the caller
// must not touch it again.
void AdvNetDriver::ReleaseSlot(int slot) {
    {
        MyLockGuard<MyCSLock> hold(slotLock);
        slots[slot].state = 1;
        slots[slot].replied = true;
    }
    ReleaseSemaphore(slots[slot].done, 1, nullptr);
}

// Gives the slot back once its requester has read what it needs. Messages and pixels must be taken
// out before this, as the next request may get the same slot at once.
void AdvNetDriver::FreeSlot(int slot) {
    {
        MyLockGuard<MyCSLock> hold(slotLock);
        AdvSlot& s = slots[slot];
        freeSlots.push_back(slot);
        s.state = 0;
        s.owner = -1;
        s.reader = nullptr;
        s.opcode = 0;
        // Posted under the lock: a closer that gave up waiting takes its
        // semaphore back under the same lock before closing it.
        if (s.closeWaiter) ReleaseSemaphore(s.closeWaiter, 1, nullptr);
        s.closeWaiter = nullptr;
    }
    // Posted after the slot is in the list, so whoever it wakes finds an entry there.
    ReleaseSemaphore(freeSlotSem, 1, nullptr);
}

// Leaves sem in every slot the clip is using and returns how many there are. FreeSlot posts sem
// once for each, so the result is the number of waits the closer has to make.
int AdvNetDriver::TagInProgress(int clip, HANDLE sem) {
    MyLockGuard<MyCSLock> hold(slotLock);
    int n = 0;
    for (int i = 0; i < slotCount; i++) {
        if (slots[i].state != 0 && slots[i].owner == clip) {
            slots[i].closeWaiter = sem;
            n++;
        }
    }
    return n;
}

// Runs on the receiver thread as it ends, until all slots are free. One pass is not enough: a
// requester still sending is in state 1 and may start waiting later. dead is already set, so no
// new slots are taken and the loop comes to an end.
void AdvNetDriver::UnblockWaiting() {
    for (;;) {
        std::vector<int> wake;
        bool allFree = true;
        {
            MyLockGuard<MyCSLock> hold(slotLock);
            for (int i = 0; i < slotCount; i++) {
                AdvSlot& s = slots[i];
                if (s.state == 2 && !s.replied) {
                    s.width = s.height = 0;
                    s.pixelBytes = 0;
                    s.blocks.clear();
                    // The text makes Configure and SetShared fail, and the zero size makes
                    // FrameFromSlot return null.
                    s.message = kExited;
                    wake.push_back(i);
                }
                if (s.state != 0) allFree = false;
            }
        }
        // Done after the lock is dropped, because ReleaseSlot takes slotLock itself.
        for (int i : wake) ReleaseSlot(i);
        if (allFree) return;
        Sleep(100);
    }
}

// ---- Receiving ----

int AdvNetDriver::ReadPixels(AdvSlot& s, const AdvReplyHeader& h) {
    const int pixelKind = h.format & kFormatKindMask;
    s.width = h.width;
    s.height = h.height;
    s.format = h.format;
    s.depth = h.depth;
    s.bytesPerPixel = BytesPerPixel(pixelKind, h.width, h.height);
    s.pixelBytes = 0;
    s.blocks.clear();
    if (h.width < 0 || h.height < 0 || h.width > kMaxSide || h.height > kMaxSide || h.blockCount < 0)
        return 0;
    // With blocks, the stream carries only their numbers; the pixels already lie in the shared
    // pool.
    if (h.blockCount > 0) {
        if (!shared || h.blockCount > shared->blockCount) return 0;
        s.blocks.resize(size_t(h.blockCount));
        std::vector<unsigned char> raw(size_t(h.blockCount) * 4);
        if (!Recv(raw.data(), raw.size())) return 0;
        for (size_t i = 0; i < s.blocks.size(); i++) {
            s.blocks[i] = I32(&raw[i * 4]);
            // GetImgBufferShared uses these numbers as they are, so each must lie inside the pool.
            if (s.blocks[i] < 0 || s.blocks[i] >= shared->blockCount) return 0;
        }
        return 1;
    }
    // An empty picture has no pixel bytes, but its metadata and message still follow, so this
    // counts as success.
    if (!h.width || !h.height) return 1;
    const uint64_t area = uint64_t(h.width) * uint64_t(h.height);
    // Alpha adds one byte per pixel: 1920 x 1080 of kind 1 is 12,441,600 bytes plus 2,073,600,
    // together 14,515,200. The 64-bit product cannot wrap, as both sides are at most 65536.
    const uint64_t total = area * uint64_t(s.bytesPerPixel) + ((h.format & kFormatAlpha) ? area : 0);
    if (total > kMaxStreamBytes) return 0;
    // Grown as the bytes arrive: a header cannot make us allocate what the
    // stream does not deliver.
    size_t got = 0;
    while (got < total) {
        const size_t chunk = size_t(std::min<uint64_t>(total - got, kRecvChunk));
        try {
            if (s.pixels.size() < got + chunk) s.pixels.resize(got + chunk);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        if (!Recv(s.pixels.data() + got, chunk)) return 0;
        got += chunk;
    }
    // Set only when everything has arrived, so a picture cut short never looks complete.
    s.pixelBytes = got;
    return 1;
}

// Reads one whole reply and hands it to the waiting request. Replies carry no marker to find the
// next one by, so a field that cannot be right returns 0 and the connection ends, rather than
// later bytes being read as a header.
int AdvNetDriver::ReceiveReply() {
    unsigned char raw[kAdvReplyHeaderBytes];
    if (!Recv(raw, sizeof raw)) return 0;
    const AdvReplyHeader h = ParseAdvReplyHeader(raw);
    if (h.messageLength < 0) return 0;
    const bool pixels = h.kind == kAdvGetFrame || h.kind == kAdvReadStill;
    AdvSlot* s = nullptr;
    // Opens and pictures need a slot to be stored in. Other kinds may name a negative one, and
    // their message is then read and dropped.
    if (h.slot >= 0 || h.kind == kAdvOpenClip || pixels) {
        // Only a request that waits, and one of the kind answered, takes a reply.
        if (h.slot < 0 || h.slot >= slotCount) return 0;
        MyLockGuard<MyCSLock> hold(slotLock);
        AdvSlot& x = slots[h.slot];
        // State 1 is accepted as well as 2, because a fast reply can arrive before its requester
        // has begun to wait.
        if (x.state == 0 || x.replied) return 0;
        if (h.kind == kAdvOpenClip && (x.opcode != kAdvOpenClip || !x.reader)) return 0;
        if (pixels && x.opcode != kAdvGetFrame && x.opcode != kAdvReadStill) return 0;
        // From here to ReleaseSlot the slot belongs to the receiver and is filled without the
        // lock; its requester touches the contents only after the post.
        s = &x;
        s->messageLength = h.messageLength;
    }
    RString message;
    switch (h.kind) {
        case kAdvOpenClip: {
            unsigned char rec[12];
            // An open reply has 12 bytes after the header: length, aspect and rate, four each.
            if (!Recv(rec, sizeof rec)) return 0;
            AdvNetReader* r = s->reader;
            r->clip = h.clip;
            r->width = h.width;
            r->height = h.height;
            r->length = I32(rec);
            float aspect, rate;
            std::memcpy(&aspect, rec + 4, 4);
            std::memcpy(&rate, rec + 8, 4);
            r->aspect = aspect;
            r->rate = rate;
            if (!GetError(h.messageLength, message)) return 0;
            break;
        }
        case kAdvGetFrame:
        case kAdvReadStill: {
            // The stream order is pixels or block numbers, then metaCount pairs of key and value,
            // then the message.
            if (!ReadPixels(*s, h) || h.metaCount < 0) return 0;
            delete s->metadata;
            s->metadata = nullptr;
            if (h.metaCount) s->metadata = new (std::nothrow) MetaDict;
            if (h.metaCount && !s->metadata) return 0;
            std::vector<char> scratch;
            RString key, value;
            for (int32_t i = 0; i < h.metaCount; i++) {
                if (!GetRString(key, scratch) || !GetRString(value, scratch)) return 0;
                s->metadata->Add(key, value);
            }
            if (!GetError(h.messageLength, message)) return 0;
            break;
        }
        case 1:
        case kAdvConfigure:
        case kAdvCloseClip:
        case kAdvSharedMemory:
        case 20:
        case 21:
        case 22:
        case 23:
            if (!GetError(h.messageLength, message)) return 0;
            break;
        default:
            break;
    }
    if (s) {
        s->message = message;
        ReleaseSlot(h.slot);
    }
    return 1;
}

// The receiver's whole life. dead is set before anyone is woken, so a request that fails and is
// tried again gets no new slot; the shutdown makes requests still being sent fail instead of
// waiting for an answer.
void AdvNetDriver::ResponseServer() {
    while (ReceiveReply()) {
    }
    dead = 1;
    if (sock >= 0) shutdown(sock, SHUT_RDWR);
    UnblockWaiting();
    // The helper is useless without its connection; it is not left behind.
    ReapHelper();
}

// ---- Requests ----

int AdvNetDriver::RequestHeader(int32_t opcode, int32_t slot, int32_t clip, int32_t argument) {
    // Sixteen bytes, little-endian. The slot number comes back in the reply and is what matches
    // the two. The header is only buffered, so payload and BFlush must follow under the same hold
    // of sendLock.
    unsigned char h[kAdvRequestHeaderBytes];
    Put32(h, opcode);
    Put32(h + 4, slot);
    Put32(h + 8, clip);
    Put32(h + 12, argument);
    return BSend(h, sizeof h);
}

int AdvNetDriver::SendControl(const ReaderControl& control) {
    unsigned char c[16];
    Put32(c, control.alphaWanted);
    Put32(c + 4, control.depthCode);
    uint64_t e;
    // The eight bytes of exposure are copied as they are into an integer, so that they can be sent
    // lowest byte first.
    std::memcpy(&e, &control.exposure, 8);
    for (int i = 0; i < 8; i++) c[8 + i] = static_cast<unsigned char>(e >> (8 * i));
    return BSend(c, sizeof c);
}

template <typename Payload>
int AdvNetDriver::Exchange(int32_t opcode, int32_t owner, int32_t clip, int32_t argument, Payload payload) {
    // Sends one request and waits for its answer. A result of 0 or more is a slot still held,
    // which the caller must read and then pass to FreeSlot; on -1 the slot has already been given
    // back.
    int slot = GetFreeSlot(owner);
    if (slot < 0) return -1;
    {
        MyLockGuard<MyCSLock> hold(slotLock);
        // Set before sending, because ReceiveReply compares it with the reply, which can arrive
        // before BFlush returns.
        slots[slot].opcode = opcode;
    }
    int ok;
    {
        MyLockGuard<MyCSLock> hold(sendLock);
        ok = RequestHeader(opcode, slot, clip, argument) && payload() && BFlush();
        // Drops what a failed request left in the buffer; otherwise the next request would begin
        // with it.
        sendCount = 0;
    }
    if (!ok || !WaitSlot(slot)) {
        FreeSlot(slot);
        return -1;
    }
    return slot;
}

int AdvNetDriver::Configure(RString& options) {
    RString text = options;
    int slot = Exchange(kAdvConfigure, kNoClip, kNoClip, -1, [&] { return BSendString(text); });
    if (slot < 0) {
        options = "";
        return 0;
    }
    options = slots[slot].message;
    // Both tests are needed: a request woken because the receiver ended has length 0 but carries
    // the exit text.
    const int ok = slots[slot].messageLength == 0 && !options.Len();
    FreeSlot(slot);
    return ok;
}

// Does its own exchange because the reader must be in the slot before the request leaves: the
// receiver writes the clip's values straight into it. When this returns 0 the reader may already
// hold some of the helper's values.
int AdvNetDriver::Open(const RString& file, AdvNetReader* reader) {
    if (!reader) return 0;
    int slot = GetFreeSlot(kNoClip);
    if (slot < 0) return 0;
    {
        MyLockGuard<MyCSLock> hold(slotLock);
        slots[slot].opcode = kAdvOpenClip;
        slots[slot].reader = reader;
    }
    int ok;
    {
        MyLockGuard<MyCSLock> hold(sendLock);
        ok = RequestHeader(kAdvOpenClip, slot, kNoClip, -1) && BSendString(file) && BFlush();
        sendCount = 0;
    }
    if (!ok || !WaitSlot(slot)) {
        FreeSlot(slot);
        return 0;
    }
    const AdvSlot& s = slots[slot];
    if (s.message.Len()) Log(s.message);
    // A helper lost meanwhile also leaves length 0, and a reader used before may hold an old clip
    // number, so dead is tested too.
    ok = s.messageLength == 0 && reader->clip > 0 && !dead;
    FreeSlot(slot);
    if (ok && !ClipReplyUsable(*reader)) {
        RString msg;
        msg.SPrintf("Camera-raw helper %s opened \"%s\" as %d x %d, %d frames, aspect %g, rate %g: refused",
                    AdvProgramName(kind), static_cast<const char*>(file), reader->width, reader->height,
                    reader->length, reader->aspect, reader->rate);
        Log(msg);
        ok = 0;
    }
    return ok;
}

ImgBuffer* AdvNetDriver::GetFrame(int clip, int frame, ReaderControl& control) {
    // The clip owns the slot, so Close waits for this frame before it closes the clip.
    int slot = Exchange(kAdvGetFrame, clip, clip, frame, [&] { return SendControl(control); });
    if (slot < 0) return nullptr;
    ImgBuffer* b = FrameFromSlot(slot);
    if (b) b->SetFrame(frame);
    FreeSlot(slot);
    return b;
}

ImgBuffer* AdvNetDriver::ReadStill(const char* file, ReaderControl& control, RString& message) {
    int slot = Exchange(kAdvReadStill, kNoClip, kNoClip, -1,
                        [&] { return SendControl(control) && BSendString(file); });
    if (slot < 0) return nullptr;
    ImgBuffer* b = FrameFromSlot(slot);
    // Passed on even when no image came, so the caller can show the reason. If the exchange itself
    // failed, message is left as it was.
    message = slots[slot].message;
    FreeSlot(slot);
    // The factor is 2 to the power of exposure / 2: exposure 2 doubles, 1 gives about 1.414 and -2
    // halves. Only buffers with a nonzero FloatKind are scaled.
    if (b && b->FloatKind() != 0 && control.exposure != 0)
        b->SetScaling(float(std::exp(control.exposure * 0.5 * std::log(2.0))));
    return b;
}

void AdvNetDriver::AwaitWithin(HANDLE sem, int count) {
    // One deadline covers all the waits together, so many requests do not multiply the time.
    const int64_t deadline = NowMs() + replyWaitMs;
    for (int i = 0; i < count; i++) {
        const int64_t left = deadline - NowMs();
        if (left > 0 && WaitForSingleObject(sem, DWORD(left)) == WAIT_OBJECT_0) continue;
        // The receiver then ends and wakes every waiting request, so the
        // rest of the wait is bounded by the engine's own threads.
        AbandonHelper("did not answer a closing clip's requests");
        // Continues from the wait that failed: with 3 to await and a timeout at i = 1, it waits
        // for numbers 1 and 2. Every post must be taken, since the caller closes sem next.
        for (; i < count; i++) WaitForSingleObject(sem, INFINITE);
    }
}

// Lets the clip's running requests finish, then asks the helper to close it. The caller must start
// no new requests for the clip meanwhile, as only those found by TagInProgress are awaited.
void AdvNetDriver::Close(int clip) {
    if (dead) return;
    HANDLE sem = CreateSemaphore(nullptr, 0, kAdvMaxSlots, nullptr);
    if (!sem) return;
    AwaitWithin(sem, TagInProgress(clip, sem));
    CloseHandle(sem);
    // The wait may have ended with the helper being stopped, and then there is nobody left to ask.
    if (dead) return;
    int slot = GetFreeSlot(clip);
    if (slot < 0) return;
    {
        MyLockGuard<MyCSLock> hold(slotLock);
        slots[slot].opcode = kAdvCloseClip;
    }
    int ok;
    {
        MyLockGuard<MyCSLock> hold(sendLock);
        unsigned char h[kAdvRequestHeaderBytes];
        Put32(h, kAdvCloseClip);
        Put32(h + 4, slot);
        Put32(h + 8, clip);
        Put32(h + 12, -1);
        // Goes past the buffer, which is empty whenever sendLock is free, and so keeps its place
        // among the requests.
        ok = Send(h, sizeof h);
    }
    if (!ok) {
        FreeSlot(slot);
        return;
    }
    // The result makes no difference: answered or not, the slot is given back.
    WaitSlot(slot);
    FreeSlot(slot);
}

int AdvNetDriver::SetShared(int32_t bytes, int32_t count) {
    auto* pool = new (std::nothrow) AdvSharedMemory(bytes, count);
    if (!pool) return 0;
    RString areaName;
    if (!pool->CreateShared(areaName)) {
        delete pool;
        return 0;
    }
    // In place before the helper hears of it, since ReadPixels refuses block numbers while shared
    // is null.
    shared = pool;
    blockBytes = bytes;
    // For this opcode the clip field carries the block size and the argument the number of blocks.
    int slot = Exchange(kAdvSharedMemory, kNoClip, bytes, count, [&] { return BSendString(areaName); });
    const int ok = slot >= 0 && slots[slot].messageLength == 0 && !slots[slot].message.Len() && !dead;
    if (slot >= 0) FreeSlot(slot);
    if (!ok) {
        // On failure the pool is withdrawn, and pictures can still come through the stream.
        shared = nullptr;
        blockBytes = 0;
        delete pool;
    }
    return ok;
}

// Tells the helper that it may fill these blocks again. No slot is named and no answer is awaited.
// The list itself is left for the caller to clear.
void AdvNetDriver::FreeRemBlocks(std::vector<int32_t>& list) {
    if (list.empty() || list.size() > size_t(INT32_MAX)) return;
    MyLockGuard<MyCSLock> hold(sendLock);
    int ok = RequestHeader(kAdvFreeBlocks, -1, kNoClip, int32_t(list.size()));
    for (int32_t k : list) {
        unsigned char b[4];
        Put32(b, k);
        ok = ok && BSend(b, 4);
    }
    if (ok) BFlush();
    sendCount = 0;
}

// ---- Images from replies ----

namespace {

// Builds the image of a reply whose colour row y is colour(y) and alpha row
// y alpha(y); null for a pixel kind that is not an image.
template <typename ColourRow, typename AlphaRow>
ImgBuffer* BuildImage(int pixelKind, int depth, int width, int height, bool hasAlpha, ColourRow colour,
                      AlphaRow alpha) {
    // Declared outside the try so that a buffer already made can be released when a row array
    // cannot be allocated.
    ImgBuffer* b = nullptr;
    const size_t n = size_t(width);
    try {
        switch (pixelKind) {
            case 0:
                b = MakeRequestedBuffer(width, height, depth, kDepth8);
                if (!b) return nullptr;
                for (int y = 0; y < height; y++) b->SetPix(0, y, width, colour(y));
                break;
            case 1: {
                std::vector<unsigned short> line(n * 3);
                // With no depth asked for, or the one the data already has, rows go in without
                // conversion; otherwise they pass through Pixel rows into a buffer of the
                // requested depth.
                if (depth == -1 || depth == kDepth16) {
                    b = MakeGenericImgBuffer16(width, height, nullptr, 1);
                    if (!b) return nullptr;
                    for (int y = 0; y < height; y++) {
                        // Copied because the byte pointer need not be aligned for unsigned short.
                        std::memcpy(line.data(), colour(y), n * 6);
                        b->SetPix(0, y, width, line.data());
                    }
                } else {
                    b = MakeRequestedBuffer(width, height, depth, kDepth16);
                    if (!b) return nullptr;
                    std::vector<Pixel> px(n);
                    for (int y = 0; y < height; y++) {
                        std::memcpy(line.data(), colour(y), n * 6);
                        // The three values are taken in reverse: 10, 20, 30 in the stream become
                        // Pixel{30, 20, 10, 0}.
                        for (size_t x = 0; x < n; x++)
                            px[x] = Pixel{line[x * 3 + 2], line[x * 3 + 1], line[x * 3], 0};
                        b->SetPix(0, y, width, px.data());
                    }
                }
                break;
            }
            case 2: {
                std::vector<half> line(n * 3);
                if (depth == -1 || depth == kDepthHalf) {
                    b = MakeGenericHalfImgBuffer(width, height, 1.0f, nullptr, 1);
                    if (!b) return nullptr;
                    for (int y = 0; y < height; y++) {
                        std::memcpy(static_cast<void*>(line.data()), colour(y), n * 6);
                        b->SetPix(0, y, width, line.data());
                    }
                } else {
                    b = MakeRequestedBuffer(width, height, depth, kDepthHalf);
                    if (!b) return nullptr;
                    std::vector<FPixel> px(n);
                    for (int y = 0; y < height; y++) {
                        std::memcpy(static_cast<void*>(line.data()), colour(y), n * 6);
                        // Writes width * 3 floats from the first pixel's r onwards, so FPixel must
                        // be exactly three floats with no padding.
                        ConvertHalfToFloat(line.data(), &px[0].r, width * 3);
                        b->SetPix(0, y, width, px.data());
                    }
                }
                break;
            }
            case 3: {
                b = MakeRequestedBuffer(width, height, depth, kDepthFloat);
                if (!b) return nullptr;
                std::vector<FPixel> px(n);
                for (int y = 0; y < height; y++) {
                    std::memcpy(static_cast<void*>(px.data()), colour(y), n * 12);
                    b->SetPix(0, y, width, px.data());
                }
                break;
            }
            default:
                return nullptr;
        }
    } catch (const std::bad_alloc&) {
        if (b) b->OptRelease();
        return nullptr;
    }
    if (hasAlpha) {
        b->SetAlphaMode(1);
        for (int y = 0; y < height; y++) b->SetAlpha(0, y, width, alpha(y));
    }
    return b;
}

}  // namespace

ImgBuffer* AdvNetDriver::CreateImgBuffer(int slot) {
    AdvSlot& s = slots[slot];
    const int pixelKind = s.format & kFormatKindMask;
    const bool hasAlpha = s.format & kFormatAlpha;
    if (s.width <= 0 || s.height <= 0) return nullptr;
    const size_t rowBytes = size_t(s.width) * size_t(s.bytesPerPixel);
    const size_t colourBytes = rowBytes * size_t(s.height);
    // The colour rows come first, then the alpha plane. A 4 x 2 picture of kind 1 with alpha needs
    // 48 + 8 = 56 bytes, and its alpha row 1 starts at 52. This test keeps every row pointer below
    // inside the received bytes.
    if (s.pixelBytes < colourBytes + (hasAlpha ? size_t(s.width) * size_t(s.height) : 0)) return nullptr;
    unsigned char* p = s.pixels.data();
    ImgBuffer* b = BuildImage(
        pixelKind, s.depth, s.width, s.height, hasAlpha, [&](int y) { return p + size_t(y) * rowBytes; },
        [&](int y) { return p + colourBytes + size_t(y) * size_t(s.width); });
    if (b) b->SetNativeDepth(s.depth);
    return b;
}

ImgBuffer* AdvNetDriver::GetImgBufferShared(int slot) {
    AdvSlot& s = slots[slot];
    ImgBuffer* b = nullptr;
    const int pixelKind = s.format & kFormatKindMask;
    const bool hasAlpha = s.format & kFormatAlpha;
    if (shared && s.width > 0 && s.height > 0 && blockBytes > 0) {
        const size_t rowBytes = size_t(s.width) * size_t(s.bytesPerPixel);
        // Rows never straddle blocks. With blocks of 1,000,000 bytes, a 1920-wide row of kind 1 is
        // 11,520 bytes, so 86 fit; 1080 rows take 13 blocks, and row 100 is row 14 of the second
        // one.
        const size_t rowsPerBlock = size_t(blockBytes) / rowBytes;
        const size_t alphaRowsPerBlock = size_t(blockBytes) / size_t(s.width);
        const size_t h = size_t(s.height);
        // A row larger than a block gives 0 here; no image is made, and the divisions below are
        // not reached.
        if (rowsPerBlock && alphaRowsPerBlock) {
            const size_t colourBlocks = (h + rowsPerBlock - 1) / rowsPerBlock;
            const size_t alphaBlocks = hasAlpha ? (h + alphaRowsPerBlock - 1) / alphaRowsPerBlock : 0;
            // Every row must lie in a listed block.
            if (s.blocks.size() >= colourBlocks + alphaBlocks) {
                b = BuildImage(
                    pixelKind, s.depth, s.width, s.height, hasAlpha,
                    [&](int y) {
                        return shared->Block(s.blocks[size_t(y) / rowsPerBlock]) +
                               size_t(y) % rowsPerBlock * rowBytes;
                    },
                    [&](int y) {
                        return shared->Block(s.blocks[colourBlocks + size_t(y) / alphaRowsPerBlock]) +
                               size_t(y) % alphaRowsPerBlock * size_t(s.width);
                    });
                if (b) b->SetNativeDepth(pixelKind);
            }
        }
    }
    // Done after the rows have been read, as the helper may then overwrite the blocks, and also
    // when no image was made, or the pool would run short.
    FreeRemBlocks(s.blocks);
    s.blocks.clear();
    return b;
}

// Makes the image from wherever the pixels are, or returns null when the reply had none. Must run
// between the reply and FreeSlot, while the slot is the caller's. The metadata is deleted in any
// case, so it cannot reach the slot's next request.
ImgBuffer* AdvNetDriver::FrameFromSlot(int slot) {
    AdvSlot& s = slots[slot];
    ImgBuffer* b = nullptr;
    if (!s.blocks.empty())
        b = GetImgBufferShared(slot);
    else if (s.width && s.pixelBytes)
        b = CreateImgBuffer(slot);
    if (b && s.metadata) b->MetaImport(s.metadata);
    delete s.metadata;
    s.metadata = nullptr;
    return b;
}
