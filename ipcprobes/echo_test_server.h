#pragma once
// Serves the channel "ZORVIPCTestEchoServer": sends back, unchanged, every
// message that begins with "ECHO", until "quit".

class EchoTestServer {
public:
    static constexpr const char* SHMEM_NAME = "ZORVIPCTestEchoServer";
    static constexpr unsigned long long QUEUE_BYTES = 265;
    static constexpr const char* QUIT_MESSAGE = "quit";
    static constexpr const char* ECHO_PREFIX = "ECHO";

    // 0 after "quit"; throws when the library fails.
    static int run();
};
