#pragma once
// Numbers of the channels the graph editor shows: every node kind of the
// channel tree gets one block of consecutive offset numbers the first time
// one of its nodes asks, and a channel's number is its block's base plus the
// channel's index.

#include <cstdint>

#include "engine/platform/tab.h"

class ChannelOffsetAllocator {
public:
    static constexpr int kNodeKinds = 23;

    // total 0; bases of kinds 0 to 22 all -1 (no block yet).
    ChannelOffsetAllocator();
    ChannelOffsetAllocator(const ChannelOffsetAllocator&) = delete;
    ChannelOffsetAllocator& operator=(const ChannelOffsetAllocator&) = delete;

    // bases[kind] + index. A kind without a block first gets one of
    // blockSize numbers from total (bases grown with -1 up to the kind).
    // -1 for a negative kind or an index outside 0 .. blockSize - 1 (no block
    // is made for it).
    int Assign(int kind, int blockSize, int index);

    int32_t total;  // the next free offset number
    Tab<int> bases;
};

// The one allocator; every channel node's GetChannelOffsetIndex reads it.
extern ChannelOffsetAllocator chanOffsetAlloc;
