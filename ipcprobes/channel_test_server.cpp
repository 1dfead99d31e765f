/*
 * One loop takes messages from a single channel and finishes with each, reply included, before the
 * next; the count and the sequence position are locals, so each run starts from zero.
 */
#include "ipcprobes/channel_test_server.h"

#include <string>

#include "applib/ipc/ipc_channel.h"
#include "ipcprobes/probe_main.h"

int ChannelTestServer::run() {
    IPC::Channel channel(SHMEM_NAME, IPC::SERVER_ROLE, IPC::BufferSizes{QUEUE_BYTES, QUEUE_BYTES});
    long long count = 0;
    int state = 0;
    for (;;) {
        IPC::Buffer message = channel.receiveMessage(-1);
        message.detach();
        if (message == QUIT_MESSAGE) break;
        if (!message.empty()) ++count;
        if (message == NOP_MESSAGE) continue;
        if (message == COUNT_MESSAGE) {
            // A request for the count is not itself counted.
            --count;
            channel.sendMessage(IPC::Buffer(std::to_string(count)), true);
            continue;
        }
        // Messages that do not fit the current state leave it alone: first, other, second, third
        // still earns the reply, while second, first, third does not.
        if (state == 0 && message == SEQUENCE_MESSAGE_1) {
            state = 1;
        } else if (state == 1 && message == SEQUENCE_MESSAGE_2) {
            state = 2;
        } else if (state == 2 && message == SEQUENCE_MESSAGE_3) {
            channel.sendMessage(IPC::Buffer(SEQUENCE_REPLY), true);
            state = 0;
        }
    }
    channel.close();
    return 0;
}

int main() { return ipcprobes::guardedMain("channel_test_server", &ChannelTestServer::run); }
