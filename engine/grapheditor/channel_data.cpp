/*
 * Holds the per-frame values and key marks of a channel, and lists of key frames. SetFrame sizes
 * and clears both arrays of a ChannelData, so it must run before Put can store anything. Put and
 * GetValue then turn a frame into an index relative to firstFrame. ChannelKeyList merges ascending
 * lists and tests membership.
 */
#include "engine/grapheditor/channel_data.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

char* CopyText(const char* s) {
    // Null becomes an allocated empty string, so a null result means that the allocation failed.
    if (!s) s = "";
    size_t n = std::strlen(s) + 1;
    char* c = static_cast<char*>(std::malloc(n));
    if (c) std::memcpy(c, s, n);
    return c;
}

}  // namespace

ChannelData::ChannelData(int itemId, int channel, const char* id)
    : itemId(itemId), channel(channel), shortId(CopyText(id)) {}

ChannelData::~ChannelData() {
    std::free(shortId);
    std::free(userName);
}

void ChannelData::SetUserName(const char* name) {
    std::free(userName);
    userName = CopyText(name);
}

void ChannelData::SetFrame(int first, int last) {
    firstFrame = first;
    // In 64 bits: a span of the whole int range must not wrap to a small count.
    int64_t n = static_cast<int64_t>(last) - first + 1;
    // A count too large for int is treated as empty: 0 to INT_MAX would need 2147483648 elements.
    if (n < 0 || n > INT32_MAX) n = 0;
    values.SetCount(static_cast<int>(n));
    // Follows the size values really got, keeping the two arrays equal in length.
    keyTypes.SetCount(values.Count());
    for (float& v : values) v = 0;
    for (signed char& k : keyTypes) k = 0;
}

int ChannelData::GetValue(int frame, double& v) const {
    int64_t i = static_cast<int64_t>(frame) - firstFrame;
    if (i < 0 || i >= values.Count() || i >= keyTypes.Count()) return 0;
    v = values[static_cast<int>(i)];
    return keyTypes[static_cast<int>(i)];
}

void ChannelData::Put(int frame, double v, int mark) {
    int64_t i = static_cast<int64_t>(frame) - firstFrame;
    if (i < 0 || i >= values.Count() || i >= keyTypes.Count()) return;
    // Values are narrowed to float here, so GetValue may return a slightly rounded number.
    values[static_cast<int>(i)] = static_cast<float>(v);
    keyTypes[static_cast<int>(i)] = static_cast<signed char>(mark);
}

void ChannelKeyList::MergeList(const Tab<int>& other) {
    if (other.Count() == 0) return;
    Tab<int> out;
    out.Reserve(frames.Count() + other.Count());
    int i = 0, j = 0;
    while (i < frames.Count() || j < other.Count()) {
        int next;
        // On a tie the frame comes from frames and its twin in other is skipped: {1, 5} with {5,
        // 9} gives {1, 5, 9}.
        if (j >= other.Count() || (i < frames.Count() && frames[i] <= other[j])) {
            next = frames[i++];
            if (j < other.Count() && other[j] == next) j++;
        } else {
            next = other[j++];
        }
        // Also drops repeats within one list, which the tie test above does not catch.
        if (out.Count() == 0 || out[out.Count() - 1] != next) out.Append(next);
    }
    frames = out;
}

int ChannelKeyList::IsKeyedOn(int frame) const {
    // Selected-key lists keep the order they were given in, so no search on order.
    for (int f : frames)
        if (f == frame) return 1;
    return 0;
}
