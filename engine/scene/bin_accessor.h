#pragma once
// BinAccessor: reads and edits an on/off channel, a store list of on/off key
// words (value type 18) in frame order with at most one key per frame. Read
// forward, the state at a frame is set by the last key at or before it (off
// before the first key); read backward, by the first key at or after it (off
// after the last key). Edits keep the list minimal at the frame they touch.
//
// The key pointer is a snapshot of the list: after a change made by other
// means, call Build before reading again. The accessor's own edits rebuild.

#include <cstdint>

class Scene;

// On/off key word: frame in bits 0-30, state ("polarity") in bit 31.
constexpr uint32_t kBinOn = 0x80000000u;
constexpr uint32_t kBinFrameMask = 0x7FFFFFFFu;
inline uint32_t BinKeyWord(int frame, int on) {
    return (uint32_t(frame) & kBinFrameMask) | (on ? kBinOn : 0u);
}

class BinAccessor {
public:
    // Binds to the list at (c, i, a) of the engine object's store.
    BinAccessor(Scene* engine, int c, int i, int a);

    // Refreshes the key count and pointer from the store.
    void Build();

    int NKey() const { return count_; }
    // Frame of key index; -1 outside 0 .. count-1.
    int GetKeyTime(int index) const;
    // 1 when key index is on; 0 when off or outside the range.
    int GetKeyPolarity(int index) const;
    // Index of the key at exactly frame, or -1 with *insertAt (when given) set
    // to where such a key would go.
    int KeyIdx(int frame, int* insertAt = nullptr) const;
    // Last key at or before frame, -1 when none.
    int PrIdx(int frame) const;
    // First key at or after frame, the count when none.
    int NxIdx(int frame) const;
    int GetBin(int frame, int backward) const;
    // Makes the state at frame equal to state (non-zero: on); recorded for undo.
    // Frames are stored from 0: a negative frame changes nothing.
    void SetBin(int frame, int state, int backward);
    // flags 8: every key; 4: forward, every key from the first at or after
    // frame, backward, every key up to the last at or before frame; else the
    // key at exactly frame (0 when there is none). 1 otherwise.
    int DeleteKey(int frame, int flags, int backward);
    // Converts the channel to the other reading direction without changing
    // the state it gives at any frame (edge: the first or last frame that
    // counts; frame >= 0 re-establishes an open-ended on state there).
    void ChangeDir(int toBackward, int frame, int edge);

private:
    uint32_t Word(int index) const;
    void InsertKey(int index, int frame, int on);
    void WriteKey(int index, int frame, int on);
    void RemoveKeys(int index, int n);

    Scene* scene_;
    int c_, i_, a_;
    int count_ = 0;
    const uint32_t* keys_ = nullptr;
};
