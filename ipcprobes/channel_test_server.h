#pragma once
// Serves the channel "ZORVIPCTestServer": counts the messages it receives,
// answers "get-count" with the count, and "SEQUENCE COMPLETE" when the three
// sequence messages have come in order, until "quit".

class ChannelTestServer {
public:
    static constexpr const char* SHMEM_NAME = "ZORVIPCTestServer";
    // One 3840 x 2880 image of four 8-bit channels each way.
    static constexpr unsigned long long QUEUE_BYTES = 3840ull * 2880ull * 4ull;
    static constexpr const char* QUIT_MESSAGE = "quit";
    static constexpr const char* NOP_MESSAGE = "nop";
    static constexpr const char* COUNT_MESSAGE = "get-count";
    static constexpr const char* SEQUENCE_MESSAGE_1 = "first-sequence-message";
    static constexpr const char* SEQUENCE_MESSAGE_2 = "second-sequence-message";
    static constexpr const char* SEQUENCE_MESSAGE_3 = "third-sequence-message";
    static constexpr const char* SEQUENCE_REPLY = "SEQUENCE COMPLETE";

    // 0 after "quit"; throws when the library fails.
    static int run();
};
