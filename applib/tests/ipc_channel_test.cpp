// The shared-memory channel: names, sizes, permissions, message round trips,
// wrap-around, and peers that break the format, die or stall.

#include "applib/ipc/ipc_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "applib/ipc/ipc_shm_layout.h"
#include "applib/ipc/ipc_test_host.h"
#include "testsupport/bounded_run.h"

namespace {

using IPC::BufferSizes;
using IPC::Channel;
using IPC::ChannelInternals;

std::string Name() { return IPC::Testing::uniqueChannelName("chtest"); }

// A server that made the channel and a client that joined it, in this process.
struct Pair {
    explicit Pair(BufferSizes sizes, int stallMs = 2000)
        : name(Name()),
          server(name, IPC::SERVER_ROLE, sizes),
          client(name, IPC::CLIENT_ROLE, sizes, Channel::Open::Attach) {
        server.setStallTimeoutMs(stallMs);
        client.setStallTimeoutMs(stallMs);
    }
    std::string name;
    Channel server, client;
};

std::string Pattern(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

TEST(IpcChannel, RefusesNamesThatAreNotOneObject) {
    const std::string nul("ab\0cd", 5);
    for (const std::string& bad :
         {std::string(), std::string("a/b"), std::string("/abs"), std::string("a\\b"), std::string(".."),
          std::string("x..y"), std::string(201, 'n'), nul}) {
        try {
            Channel c(bad, IPC::SERVER_ROLE, {1024, 1024});
            ADD_FAILURE() << "accepted " << bad;
        } catch (const Channel::InvalidNameException& e) {
            EXPECT_EQ(e.name(), bad);
            EXPECT_NE(std::string(e.what()).find("invalid channel name"), std::string::npos);
        }
    }
    // The longest name allowed, and dots that are not "..", make an object.
    const std::string longest =
        "L" + std::to_string(getpid()) +
        std::string(Channel::kMaxNameLength - 1 - std::to_string(getpid()).size(), 'x');
    EXPECT_NO_THROW(Channel(longest, IPC::SERVER_ROLE, {64, 64}));
    EXPECT_NO_THROW(Channel(Name() + ".a.b", IPC::SERVER_ROLE, {64, 64}));
}

TEST(IpcChannel, RefusesQueueSizesThatCannotHoldAMessageOrAreAbsurd) {
    const uint64_t big = Channel::kMaxQueueBytes + 1;
    for (const BufferSizes& s : {BufferSizes{0, 1024}, BufferSizes{1024, 0}, BufferSizes{0, 0},
                                 BufferSizes{Channel::kMinQueueBytes - 1, 1024}, BufferSizes{1024, big},
                                 BufferSizes{UINT64_MAX, 1024}}) {
        EXPECT_THROW(Channel(Name(), IPC::SERVER_ROLE, s), Channel::BufferSizeException)
            << s.c2s << " " << s.s2c;
    }
    try {
        Channel(Name(), IPC::SERVER_ROLE, {0, 1024});
    } catch (const Channel::BufferSizeException& e) {
        EXPECT_EQ(e.text(), "c2s queue size 0 is below the minimum of 64 bytes");
    }
    // The smallest queues still carry a message larger than themselves.
    Pair p({Channel::kMinQueueBytes, Channel::kMinQueueBytes});
    const std::string m = Pattern(1000, 1);
    std::thread t([&] { p.client.sendMessage(IPC::Buffer(m), true); });
    EXPECT_EQ(p.server.receiveMessage(2000), m);
    t.join();
}

TEST(IpcChannel, ObjectIsOwnerOnlyAndExclusive) {
    const mode_t old = umask(0);
    const std::string name = Name();
    {
        Channel c(name, IPC::SERVER_ROLE, {4096, 4096});
        umask(old);
        struct stat st;
        ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), IPC::shm::kHeaderBytes + 8192);
        // A live channel of the same name is not replaced.
        EXPECT_THROW(Channel(name, IPC::CLIENT_ROLE, {4096, 4096}), Channel::SystemException);
        // Joining needs the very sizes it was made with.
        EXPECT_THROW(Channel(name, IPC::CLIENT_ROLE, {4096, 8192}, Channel::Open::Attach),
                     Channel::SystemException);
    }
    // The creator removed the name.
    EXPECT_NE(access(("/dev/shm/" + name).c_str(), F_OK), 0);
    EXPECT_THROW(Channel(name, IPC::CLIENT_ROLE, {4096, 4096}, Channel::Open::Attach),
                 Channel::SystemException);

    // An object others may open is not joined, whatever it holds.
    const std::string open = Name();
    const int fd = shm_open(("/" + open).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0644), 0);
    ASSERT_EQ(ftruncate(fd, IPC::shm::kHeaderBytes + 128), 0);
    close(fd);
    try {
        Channel c(open, IPC::SERVER_ROLE, {64, 64}, Channel::Open::Attach);
        ADD_FAILURE() << "joined a 0644 object";
    } catch (const Channel::SystemException& e) {
        EXPECT_NE(std::string(e.what()).find("not owner-only"), std::string::npos) << e.what();
    }
    shm_unlink(("/" + open).c_str());
}

TEST(IpcChannel, StaleObjectOfDeadProcessesIsReplaced) {
    const std::string name = Name();
    const pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
    if (child == 0) {
        // Dies without closing: the object stays behind.
        new Channel(name, IPC::SERVER_ROLE, {64, 64});
        _exit(0);
    }
    int status;
    waitpid(child, &status, 0);
    ASSERT_EQ(access(("/dev/shm/" + name).c_str(), F_OK), 0);
    EXPECT_NO_THROW(Channel(name, IPC::SERVER_ROLE, {64, 64}));
}

TEST(IpcChannel, MessagesKeepTheirBytesAndOrderBothWays) {
    Pair p({4096, 1024});
    for (const std::string& m :
         {std::string("nop"), std::string(), std::string("\0\1\2", 3), Pattern(3000, 2)}) {
        ASSERT_TRUE(p.client.sendMessage(IPC::Buffer(m), true));
    }
    EXPECT_EQ(p.server.receiveMessage(1000), "nop");
    EXPECT_TRUE(p.server.receiveMessage(1000).empty());
    EXPECT_EQ(p.server.receiveMessage(1000), std::string("\0\1\2", 3));
    EXPECT_EQ(p.server.receiveMessage(1000), Pattern(3000, 2));
    p.server.sendMessage("get-count", true);
    EXPECT_EQ(p.client.receiveMessage(1000), "get-count");
    // Nothing more: an empty answer after the time-out.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(p.server.receiveMessage(100).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
}

TEST(IpcChannel, WrapsAroundWithMessagesLargerThanHalfTheQueue) {
    // 300-byte queues: every message passes the end of the queue at some
    // offset, and those above 300 bytes stream through in pieces.
    Pair p({300, 300});
    std::vector<std::string> sent;
    for (unsigned k = 0; k < 120; ++k) sent.push_back(Pattern(151 + (k * 37) % 700, k));
    std::thread writer([&] {
        for (const std::string& m : sent) p.client.sendMessage(IPC::Buffer(m), true);
    });
    for (const std::string& m : sent) {
        IPC::Buffer got = p.server.receiveMessage(5000);
        ASSERT_EQ(got.size(), m.size());
        ASSERT_TRUE(got == m);
    }
    writer.join();
    // The indices went round the queue many times.
    EXPECT_GT(ChannelInternals::sendHead(p.client), 100u * 300u);
}

// Messages of several pieces (pieces of 1 MiB, queues of 3 MiB and 64 KiB)
// received into one string the caller keeps: each comes whole, the string's
// room is kept, and a short or empty message after a long one is itself.
TEST(IpcChannel, ReceivesIntoTheCallersBufferWhileTheWriterStillFills) {
    for (const uint64_t queue : {uint64_t{3} << 20, uint64_t{64} << 10}) {
        Pair p({queue, queue});
        const std::vector<std::string> sent = {Pattern(5'000'000, 1), Pattern(5'000'000, 2), std::string("x"),
                                               std::string(), Pattern((1u << 20) + 15, 3)};
        std::thread writer([&] {
            for (const std::string& m : sent) p.client.sendBytes(m.data(), m.size(), true);
        });
        std::string got;
        const char* room = nullptr;
        for (size_t k = 0; k < sent.size(); ++k) {
            ASSERT_TRUE(p.server.receiveMessage(5000, got)) << queue << " message " << k;
            ASSERT_EQ(got.size(), sent[k].size()) << queue << " message " << k;
            ASSERT_TRUE(got == sent[k]) << queue << " message " << k;
            if (k == 0) room = got.data();
            if (k == 1) {
                EXPECT_EQ(got.data(), room) << "the second message of the same size got new room";
            }
        }
        writer.join();
        // Nothing more: false and empty after the time-out.
        EXPECT_FALSE(p.server.receiveMessage(50, got));
        EXPECT_TRUE(got.empty());
    }
}

TEST(IpcChannel, SendWithoutWaitingRefusesWhatDoesNotFit) {
    Pair p({256, 256});
    EXPECT_FALSE(p.client.sendMessage(IPC::Buffer(std::string(241, 'x')), false));  // 16 + 241 > 256
    EXPECT_TRUE(p.client.sendMessage(IPC::Buffer(std::string(240, 'x')), false));
    EXPECT_FALSE(p.client.sendMessage("y", false));
    EXPECT_EQ(p.server.receiveMessage(100).size(), 240u);
    EXPECT_TRUE(p.client.sendMessage("y", false));
}

TEST(IpcChannel, HostileFramesAndIndicesAreRefused) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> frames = {
        {"length above the limit", ChannelInternals::frameHeader(Channel::kMaxMessageBytes + 1)},
        {"huge length", ChannelInternals::frameHeader(UINT64_MAX)},
        {"bad magic", ChannelInternals::frameHeader(4, 0x12345678) + "abcd"},
        {"flags set", ChannelInternals::frameHeader(4, IPC::shm::kFrameMagic, 1) + "abcd"},
    };
    for (const Case& c : frames) {
        Pair p({1024, 1024});
        ChannelInternals::writeRaw(p.client, c.bytes);
        EXPECT_THROW(p.server.receiveMessage(1000), Channel::ProtocolException) << c.what;
    }
    {
        // A write index beyond what the queue can hold.
        Pair p({1024, 1024});
        auto q = ChannelInternals::mapping(p.client).sendQueue(IPC::CLIENT_ROLE, p.client.sizes());
        q.control->head.store(1025);
        EXPECT_THROW(p.server.receiveMessage(1000), Channel::ProtocolException);
    }
    {
        // A write index moved backwards.
        Pair p({1024, 1024});
        p.client.sendMessage("first", true);
        EXPECT_EQ(p.server.receiveMessage(1000), "first");
        ChannelInternals::mapping(p.client)
            .sendQueue(IPC::CLIENT_ROLE, p.client.sizes())
            .control->head.store(3);
        EXPECT_THROW(p.server.receiveMessage(1000), Channel::ProtocolException);
    }
    {
        // A read index beyond what was written: the writer refuses to trust it.
        Pair p({1024, 1024});
        ChannelInternals::mapping(p.client)
            .sendQueue(IPC::CLIENT_ROLE, p.client.sizes())
            .control->tail.store(5000);
        EXPECT_THROW(p.client.sendMessage("x", true), Channel::ProtocolException);
    }
}

TEST(IpcChannel, MessageThatStopsMidwayTimesOutWithoutTheMemoryItClaims) {
    Pair p({1024, 1024}, 200);
    // Claims the largest message allowed and sends ten bytes of it.
    ChannelInternals::writeRaw(p.client,
                               ChannelInternals::frameHeader(Channel::kMaxMessageBytes) + "0123456789");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(p.server.receiveMessage(-1), Channel::TimeoutException);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(IpcChannel, PeerThatDiesMidMessageEndsTheWait) {
    const std::string name = Name();
    Channel server(name, IPC::SERVER_ROLE, {4096, 4096});
    server.setStallTimeoutMs(60000);  // death, not the time-out, must end it
    const pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
    if (child == 0) {
        Channel c(name, IPC::CLIENT_ROLE, {4096, 4096}, Channel::Open::Attach);
        c.sendMessage("whole", true);
        ChannelInternals::writeRaw(c, ChannelInternals::frameHeader(2000) + std::string(500, 'h'));
        _exit(0);  // no close: as if killed
    }
    EXPECT_EQ(server.receiveMessage(10000), "whole");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(server.receiveMessage(-1), Channel::PeerLostException);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    int status;
    waitpid(child, &status, 0);
}

// A client that joins after the last one died carries on from where the
// queues stand: after whole messages; not after half of one, which the
// server would read on into the new client's bytes.
TEST(IpcChannel, AJoinerAfterADeadPeerCarriesOnOnlyAfterWholeMessages) {
    for (const bool whole : {true, false}) {
        const std::string name = Name();
        Channel server(name, IPC::SERVER_ROLE, {4096, 4096});
        server.setStallTimeoutMs(300);
        const pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
        if (child == 0) {
            Channel c(name, IPC::CLIENT_ROLE, {4096, 4096}, Channel::Open::Attach);
            c.sendMessage("first", true);
            if (!whole)
                ChannelInternals::writeRaw(c, ChannelInternals::frameHeader(30) + std::string(10, 'h'));
            _exit(0);  // no close: as if killed
        }
        int status;
        waitpid(child, &status, 0);
        if (whole) {
            Channel next(name, IPC::CLIENT_ROLE, {4096, 4096}, Channel::Open::Attach);
            next.sendMessage("second", true);
            EXPECT_EQ(server.receiveMessage(1000), "first");
            EXPECT_EQ(server.receiveMessage(1000), "second");
            continue;
        }
        try {
            Channel next(name, IPC::CLIENT_ROLE, {4096, 4096}, Channel::Open::Attach);
            next.sendMessage("hello", true);
            next.sendMessage("world", true);
            ADD_FAILURE() << "joined behind half a message";
        } catch (const Channel::SystemException& e) {
            EXPECT_NE(std::string(e.what()).find("unfinished"), std::string::npos) << e.what();
        }
        EXPECT_EQ(server.receiveMessage(1000), "first");
        try {
            const IPC::Buffer got = server.receiveMessage(1000);
            ADD_FAILURE() << "received " << got.size() << " bytes: " << got.str();
        } catch (const Channel::Exception&) {
        }
    }
}

// A join refused for queue indices out of range leaves the object as it
// found it: the creator does not take the refused process for its peer,
// neither on a channel nobody joined yet nor after a peer that closed
// (whose close must still end the creator's wait).
TEST(IpcChannel, ARefusedJoinLeavesNoPeerBehind) {
    for (const bool joinedBefore : {false, true}) {
        SCOPED_TRACE(joinedBefore ? "after a peer that closed" : "on a fresh channel");
        const std::string name = Name();
        Channel server(name, IPC::SERVER_ROLE, {1024, 1024});
        server.setStallTimeoutMs(300);
        if (joinedBefore) Channel(name, IPC::CLIENT_ROLE, {1024, 1024}, Channel::Open::Attach).close();
        IPC::shm::Header* h = ChannelInternals::mapping(server).header();
        const int32_t pidBefore = h->pid[IPC::CLIENT_ROLE].load();
        const uint32_t closedBefore = h->closed[IPC::CLIENT_ROLE].load();
        // The client's read index past what the server wrote.
        auto q = ChannelInternals::mapping(server).sendQueue(IPC::SERVER_ROLE, server.sizes());
        const uint64_t tail = q.control->tail.load();
        q.control->tail.store(q.control->head.load() + 1);
        try {
            Channel c(name, IPC::CLIENT_ROLE, {1024, 1024}, Channel::Open::Attach);
            ADD_FAILURE() << "joined a queue with its indices out of range";
        } catch (const Channel::SystemException& e) {
            EXPECT_NE(std::string(e.what()).find("out of range"), std::string::npos) << e.what();
        }
        EXPECT_EQ(h->pid[IPC::CLIENT_ROLE].load(), pidBefore);
        EXPECT_EQ(h->closed[IPC::CLIENT_ROLE].load(), closedBefore);
        EXPECT_EQ(server.peerAttached(), joinedBefore);
        EXPECT_FALSE(server.peerAlive());
        q.control->tail.store(tail);
        if (joinedBefore) {
            EXPECT_THROW(server.receiveMessage(500), Channel::PeerLostException);
        }
    }
}

TEST(IpcChannel, APidReusedByAnotherProcessIsNotThePeer) {
    Pair p({1024, 1024});
    IPC::shm::Header* h = ChannelInternals::mapping(p.server).header();
    EXPECT_EQ(h->started[IPC::CLIENT_ROLE].load(), IPC::shm::processStart(getpid()));
    EXPECT_NE(h->started[IPC::CLIENT_ROLE].load(), 0u);
    EXPECT_TRUE(p.server.peerAlive());
    // The recorded pid is running, but it is not the process that joined.
    h->started[IPC::CLIENT_ROLE].store(h->started[IPC::CLIENT_ROLE].load() + 1);
    EXPECT_FALSE(p.server.peerAlive());
    EXPECT_THROW(p.server.receiveMessage(-1), Channel::PeerLostException);
}

TEST(IpcChannel, PeerThatClosesHasItsLastMessagesDelivered) {
    Pair p({1024, 1024});
    p.client.sendMessage("quit", true);
    p.client.close();
    EXPECT_EQ(p.server.receiveMessage(1000), "quit");
    EXPECT_THROW(p.server.receiveMessage(-1), Channel::PeerLostException);
    EXPECT_FALSE(p.server.peerAlive());
    EXPECT_THROW(p.client.sendMessage("x", true), Channel::Exception);
}

// close() from another thread while this side waits on the channel (a
// receive for a message that does not come, a send for room the silent peer
// never gives) ends that wait instead of waiting for it for ever.
TEST(IpcChannel, ClosingEndsThisSidesOwnWaits) {
    for (const bool receiving : {true, false}) {
        Pair p({256, 256});
        if (!receiving) {
            ASSERT_TRUE(p.server.sendMessage(IPC::Buffer(std::string(240, 'x')), true));
            p.server.setStallTimeoutMs(-1);
        }
        std::atomic<bool> waitEnded{false}, closed{false};
        std::thread waiter([&] {
            try {
                if (receiving) {
                    p.server.receiveMessage(-1);
                } else {
                    p.server.sendMessage("more", true);
                }
            } catch (const Channel::Exception&) {
            }
            waitEnded = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::thread closer([&] {
            p.server.close();
            closed = true;
        });
        const auto t0 = std::chrono::steady_clock::now();
        while (!closed && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(closed) << (receiving ? "receiving" : "sending") << ": close() waits for the wait";
        // Before the fix the peer has to end the wait itself.
        if (!closed) {
            if (receiving) p.client.sendMessage("wake", true);
            if (!receiving) p.client.receiveMessage(1000);
        }
        closer.join();
        waiter.join();
        EXPECT_TRUE(waitEnded);
        EXPECT_FALSE(p.server.isOpen());
    }
}

// The wait that another thread's close() ended is followed by the waiter's
// own clean-up, which closes the channel too, often while that close() is
// still under way: either may come second, and the second does nothing.
TEST(IpcChannel, TwoThreadsClosingTogetherCloseOnce) {
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        Pair p({256, 256});
        std::atomic<bool> go{false};
        auto close = [&] {
            while (!go) {
            }
            p.server.close();
        };
        std::thread a(close), b(close);
        go = true;
        a.join();
        b.join();
        EXPECT_FALSE(p.server.isOpen());
        // The peer sees this side closed, once.
        EXPECT_THROW(p.client.receiveMessage(1000), Channel::PeerLostException);
    }
}

// The peer's last bytes land between the reader's look at the queue and its
// look at the peer, which then finds it closed: what it sent before it went
// is still delivered, and only then is the peer lost.
TEST(IpcChannel, BytesThatLandAsThePeerGoesAreDelivered) {
    struct Case {
        const char* what;
        std::string before;  // in the queue when the reader starts
        std::string last;    // written as the peer goes
    };
    const std::string payload = Pattern(300, 5);
    const std::vector<Case> cases = {
        {"a whole message", "", ChannelInternals::frameHeader(payload.size()) + payload},
        {"the rest of a message", ChannelInternals::frameHeader(payload.size()) + payload.substr(0, 100),
         payload.substr(100)},
        {"the payload after its header", ChannelInternals::frameHeader(payload.size()), payload},
    };
    for (const Case& c : cases) {
        IPC::shm::QueueControl control{};
        std::vector<uint8_t> bytes(1024);
        const IPC::shm::QueueView q{&control, bytes.data(), bytes.size()};
        uint64_t head = 0, tail = 0;
        IPC::shm::writeBytes(q, head, c.before.data(), c.before.size(), 100, nullptr);
        bool gone = false;
        const IPC::shm::PeerCheck peer = [&]() -> bool {
            if (!gone) {
                IPC::shm::writeBytes(q, head, c.last.data(), c.last.size(), 100, nullptr);
                gone = true;
            }
            throw Channel::PeerLostException("the peer closed the channel");
        };
        std::string got;
        try {
            EXPECT_TRUE(IPC::shm::readFrame(q, tail, -1, 1000, peer, got)) << c.what;
            EXPECT_TRUE(got == payload) << c.what;
        } catch (const Channel::PeerLostException&) {
            ADD_FAILURE() << c.what << ": the peer was lost before its last message";
        }
        EXPECT_THROW(IPC::shm::readFrame(q, tail, -1, 1000, peer, got), Channel::PeerLostException) << c.what;
    }
}

TEST(IpcChannel, SendToAPeerThatStopsReadingTimesOut) {
    Pair p({256, 256}, 200);
    EXPECT_THROW(p.client.sendMessage(IPC::Buffer(std::string(5000, 'z')), true), Channel::TimeoutException);
}

// A message that stopped midway leaves its direction out of step: what
// either side does next would be framed against the broken message's bytes.
TEST(IpcChannel, AMessageThatStopsMidwayEndsItsDirection) {
    {
        // The send times out with part of the message in the queue; a reader
        // of more patience would take the next messages as that one's rest.
        Pair p({256, 256}, 200);
        p.server.setStallTimeoutMs(5000);
        EXPECT_THROW(p.client.sendMessage(IPC::Buffer(std::string(5000, 'z')), true),
                     Channel::TimeoutException);
        std::thread reader([&] {
            try {
                const IPC::Buffer got = p.server.receiveMessage(1000);
                EXPECT_TRUE(got.empty() || got == std::string(5000, 'z'))
                    << got.size() << " bytes of garbage";
            } catch (const Channel::Exception&) {
            }
        });
        // 227 frames of 21 bytes fill the 4760 bytes the reader still waits for.
        int sent = 0;
        std::string refusal;
        for (int k = 0; k < 227; ++k) {
            try {
                if (p.client.sendMessage("hello", true)) ++sent;
            } catch (const Channel::Exception& e) {
                refusal = e.what();
            }
        }
        EXPECT_EQ(sent, 0) << "sends after a broken one reported success";
        EXPECT_NE(refusal.find("stopped midway"), std::string::npos) << refusal;
        reader.join();
    }
    {
        // The receive times out in the middle of a message; the rest, when it
        // comes, holds what looks like a frame of its own.
        Pair p({1024, 1024}, 200);
        const std::string rest = ChannelInternals::frameHeader(5) + "fake!" + std::string(69, '.');
        ChannelInternals::writeRaw(p.client, ChannelInternals::frameHeader(100) + std::string(10, 'a'));
        EXPECT_THROW(p.server.receiveMessage(1000), Channel::TimeoutException);
        ChannelInternals::writeRaw(p.client, rest);
        try {
            const IPC::Buffer got = p.server.receiveMessage(1000);
            ADD_FAILURE() << "received " << got.size() << " bytes \"" << got.str()
                          << "\" after a broken message";
        } catch (const Channel::Exception& e) {
            EXPECT_NE(std::string(e.what()).find("stopped midway"), std::string::npos) << e.what();
        }
    }
    {
        // A send that found no room at all changed nothing: the channel goes on.
        Pair p({256, 256}, 100);
        ASSERT_TRUE(p.client.sendMessage(IPC::Buffer(std::string(240, 'x')), true));
        EXPECT_THROW(p.client.sendMessage("y", true), Channel::TimeoutException);
        EXPECT_EQ(p.server.receiveMessage(1000).size(), 240u);
        EXPECT_TRUE(p.client.sendMessage("y", true));
        EXPECT_EQ(p.server.receiveMessage(1000), "y");
    }
}

TEST(IpcBuffer, CopiesShareUntilDetachedAndCompareByBytes) {
    IPC::Buffer a(std::string("ECHO hello"));
    IPC::Buffer b = a;
    EXPECT_TRUE(a.shared());
    b.detach();
    EXPECT_FALSE(a.shared());
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a.substr(0, 4) == "ECHO");
    EXPECT_TRUE(a.substr(5) == "hello");
    EXPECT_TRUE(a.substr(99).empty());
    EXPECT_TRUE(IPC::Buffer(nullptr).empty());
    EXPECT_FALSE(IPC::Buffer("quit!") == "quit");
    EXPECT_EQ(IPC::Buffer("ab", 2).toByteArray(), QByteArray("ab"));
}

}  // namespace
