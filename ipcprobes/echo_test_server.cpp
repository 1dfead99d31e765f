#include "ipcprobes/echo_test_server.h"

#include "applib/ipc/ipc_channel.h"
#include "ipcprobes/probe_main.h"

int EchoTestServer::run() {
    IPC::Channel channel(SHMEM_NAME, IPC::SERVER_ROLE, IPC::BufferSizes{QUEUE_BYTES, QUEUE_BYTES});
    for (;;) {
        IPC::Buffer message = channel.receiveMessage(-1);
        message.detach();
        if (message == QUIT_MESSAGE) break;
        // substr gives fewer than four bytes for a shorter message, which never matches.
        if (message.substr(0, 4) == ECHO_PREFIX) channel.sendMessage(message, true);
    }
    channel.close();
    return 0;
}

int main() { return ipcprobes::guardedMain("echo_test_server", &EchoTestServer::run); }
