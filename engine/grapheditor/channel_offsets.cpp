#include "engine/grapheditor/channel_offsets.h"

ChannelOffsetAllocator::ChannelOffsetAllocator() : total(0) {
    bases.SetCount(kNodeKinds);
    for (int& b : bases) b = -1;
}

int ChannelOffsetAllocator::Assign(int kind, int blockSize, int index) {
    if (kind < 0) return -1;  // no node kind is negative
    // An index past its block would answer another kind's number.
    if (index < 0 || index >= blockSize) return -1;
    while (bases.Count() <= kind) bases.Append(-1);
    if (bases[kind] < 0) {
        bases[kind] = total;
        total += blockSize;
    }
    return bases[kind] + index;
}
