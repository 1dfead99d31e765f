#include "engine/scene/bin_accessor.h"

#include "engine/platform/tab.h"
#include "engine/scenedb/scene.h"

BinAccessor::BinAccessor(Scene* engine, int c, int i, int a) : scene_(engine), c_(c), i_(i), a_(a) {
    Build();
}

void BinAccessor::Build() {
    count_ = 0;
    keys_ = nullptr;
    if (!scene_) return;
    // The key list is the node at the path; a path that meets a list before
    // its end (a damaged scene) names an element of it and holds no keys.
    NodeHdr* node = scene_->GetTree(c_, i_, a_);
    ListHdr* l = node ? node->AsList() : nullptr;
    if (l && l->len == 4 && l->count > 0) {
        keys_ = reinterpret_cast<const uint32_t*>(l->Elem(0));
        count_ = l->count;
    }
}

uint32_t BinAccessor::Word(int index) const { return keys_[index]; }

int BinAccessor::GetKeyTime(int index) const {
    if (index < 0 || index >= count_) return -1;
    return int(Word(index) & kBinFrameMask);
}

int BinAccessor::GetKeyPolarity(int index) const {
    if (index < 0 || index >= count_) return 0;
    return (Word(index) & kBinOn) ? 1 : 0;
}

int BinAccessor::KeyIdx(int frame, int* insertAt) const {
    int lo = 0, hi = count_;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (GetKeyTime(mid) < frame)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < count_ && GetKeyTime(lo) == frame) return lo;
    if (insertAt) *insertAt = lo;
    return -1;
}

int BinAccessor::NxIdx(int frame) const {
    int at = 0;
    int k = KeyIdx(frame, &at);
    return k >= 0 ? k : at;
}

int BinAccessor::PrIdx(int frame) const {
    int at = 0;
    int k = KeyIdx(frame, &at);
    return k >= 0 ? k : at - 1;
}

int BinAccessor::GetBin(int frame, int backward) const {
    return backward ? GetKeyPolarity(NxIdx(frame)) : GetKeyPolarity(PrIdx(frame));
}

void BinAccessor::InsertKey(int index, int frame, int on) {
    uint32_t w = BinKeyWord(frame, on);
    if (scene_->Insert(1, c_, i_, a_, index)) scene_->Set(kTypeEnableKey, &w, 4, c_, i_, a_, index);
}

void BinAccessor::WriteKey(int index, int frame, int on) {
    uint32_t w = BinKeyWord(frame, on);
    scene_->Set(kTypeEnableKey, &w, 4, c_, i_, a_, index);
}

void BinAccessor::RemoveKeys(int index, int n) {
    if (n > 0) scene_->Delete(n, c_, i_, a_, index);
}

void BinAccessor::SetBin(int frame, int state, int backward) {
    // A key word holds frames 0 .. 2^31 - 1: a negative frame would be stored
    // as one near the top of that range, out of order at the front or back
    // of the list, and every later search of it would go astray.
    if (!scene_ || frame < 0) return;
    int want = state ? 1 : 0;
    int g = backward ? NxIdx(frame) : PrIdx(frame);
    bool governed = backward ? g < count_ : g >= 0;
    if (!governed) {
        if (want) InsertKey(backward ? count_ : 0, frame, 1);
    } else {
        int cur = GetKeyPolarity(g);
        int far = GetKeyPolarity(backward ? g + 1 : g - 1);  // 0 when there is none
        if (GetKeyTime(g) == frame) {
            if (far == want)
                RemoveKeys(g, 1);  // the neighbour then gives the wanted state
            else if (cur != want)
                WriteKey(g, frame, want);
        } else if (cur != want) {
            InsertKey(backward ? g : g + 1, frame, want);
        }
    }
    Build();
}

int BinAccessor::DeleteKey(int frame, int flags, int backward) {
    if (!scene_) return 0;
    int result = 1;
    if (flags & 8) {
        RemoveKeys(0, count_);
    } else if (flags & 4) {
        if (backward)
            RemoveKeys(0, PrIdx(frame) + 1);
        else {
            int from = NxIdx(frame);
            RemoveKeys(from, count_ - from);
        }
    } else {
        int k = KeyIdx(frame);
        if (k < 0)
            result = 0;
        else
            RemoveKeys(k, 1);
    }
    Build();
    return result;
}

void BinAccessor::ChangeDir(int toBackward, int frame, int edge) {
    if (!scene_) return;
    Build();
    if (count_ == 0) return;
    // The end key's run, lost by the shift, is restored up to the frame only
    // when it reaches the frame: a run that ends short of it (a key past the
    // frame going backward, before it going forward) lies outside the range,
    // and setting the frame on would turn frames inside it on.
    int remembered, reaches;
    if (toBackward) {
        remembered = GetKeyPolarity(count_ - 1);
        reaches = GetKeyTime(count_ - 1) <= frame;
        if ((GetKeyTime(0) == edge && GetKeyPolarity(0)) || GetKeyTime(0) == 0) {
            RemoveKeys(0, 1);
            Build();
        }
    } else {
        remembered = GetKeyPolarity(0);
        reaches = GetKeyTime(0) >= frame;
        if (GetKeyTime(count_ - 1) == edge && GetKeyPolarity(count_ - 1)) {
            RemoveKeys(count_ - 1, 1);
            Build();
        }
    }
    // Copy first: the writes go through the store.
    Tab<uint32_t> words;
    if (count_ > 0 && words.Append(count_, keys_) < 0) return;
    int shift = toBackward ? -1 : 1;
    for (int k = 0; k < words.Count(); k++) {
        int t = int(words[k] & kBinFrameMask);
        WriteKey(k, t + shift, (words[k] & kBinOn) ? 0 : 1);
    }
    Build();
    if (frame >= 0 && remembered && reaches) SetBin(frame, 1, toBackward);
}
