#pragma once
// The plain records a channel-tree node hands to the graph editor window:
// one channel's per-frame values and key marks over a span of frames
// (ChannelData), and one channel's key frames (ChannelKeyList).

#include <cstdint>

#include "engine/platform/tab.h"

// Key-type bytes of ChannelData::keyTypes.
enum ChannelMark : int {
    kMarkNone = 0,   // no value at the frame
    kMarkValue = 1,  // a value that is not a key
    kMarkKey = 2,    // a key
};

class ChannelData {
public:
    // Item id and channel of the fetching node; shortId is copied (null: empty).
    ChannelData(int itemId, int channel, const char* shortId);
    ~ChannelData();
    ChannelData(const ChannelData&) = delete;
    ChannelData& operator=(const ChannelData&) = delete;

    void SetUserName(const char* name);
    void SetColor(int c) { color = c; }
    // firstFrame = first; both arrays resized to last - first + 1 elements
    // (none when last < first), all zero.
    void SetFrame(int first, int last);
    // The frame's key-type byte, its value into v; 0 (v untouched) outside the span.
    int GetValue(int frame, double& v) const;
    // Writes one frame of the span; frames outside it are ignored.
    void Put(int frame, double v, int mark);
    // Grouped so that a span ending at INT_MAX does not pass it on the way.
    int LastFrame() const { return firstFrame + (values.Count() - 1); }

    int32_t itemId;
    int32_t channel;
    int32_t firstFrame = 0;
    char* shortId = nullptr;
    char* userName = nullptr;
    int32_t color = 0;
    Tab<float> values;
    Tab<signed char> keyTypes;
};

// The frames first .. last, both ends included, for a range-for: the walk
// counts in 64 bits, so a span ending at INT_MAX stops there instead of
// stepping past it. Empty when last < first.
class Frames {
public:
    class Iterator {
    public:
        explicit Iterator(int64_t f) : f_(f) {}
        int operator*() const { return static_cast<int>(f_); }
        Iterator& operator++() {
            f_++;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return f_ != o.f_; }

    private:
        int64_t f_;
    };
    Frames(int first, int last) : first_(first), end_(last < first ? int64_t(first) : int64_t(last) + 1) {}
    Iterator begin() const { return Iterator(first_); }
    Iterator end() const { return Iterator(end_); }

private:
    int64_t first_, end_;
};

class ChannelKeyList {
public:
    explicit ChannelKeyList(int channel = -1) : channel(channel) {}
    // Merges an ascending list into frames (ascending too): every frame of
    // either once, in order. other is unchanged.
    void MergeList(const Tab<int>& other);
    int IsKeyedOn(int frame) const;

    Tab<int> frames;
    int32_t channel;
};
