#pragma once
// KeyAccessor: the transient reader and editor of one keyed channel, a store
// list of channel keys kept in frame order with at most one key per frame.
// Values between keys come from natural cubic splines; corner keys split the
// curve into independent segments. Values hold constant outside the keys.
//
// The key pointer and the interpolation tables are a snapshot of the list:
// after any change made by other means, call QuickLoad before reading again.
// The accessor's own edits reload by themselves.

#include <cstdint>

#include "engine/platform/transform.h"

class Scene;

// One channel key: store value type 24, 32 bytes, the element of a key list.
struct GenKey {
    double v[3];  // value components; a one-component channel uses v[0]
    int32_t frame;
    int32_t type;  // kKeyCorner breaks the curve here; other values are carried
};
static_assert(sizeof(GenKey) == 32, "channel keys are 32-byte store elements");

// A channel key of components (a, b, c) at frame with type.
inline GenKey MakeGenKey(double a, double b, double c, int frame, int type) {
    return GenKey{{a, b, c}, frame, type};
}

constexpr int kKeyCorner = 1;

// DeleteKeys flags; without either, only the key at the frame goes.
enum : int {
    kDeleteFromFrame = 4,  // every key from the first at or after the frame
    kDeleteAllKeys = 8,
};

class KeyAccessor {
public:
    // Unbound: no keys until Build(components, ...) binds it.
    KeyAccessor();
    // components: 1 double, 2 point, 3 vector. The key list is at (c, i, a)
    // of the engine object's store.
    KeyAccessor(int components, Scene* engine, int c, int i, int a);
    ~KeyAccessor();
    KeyAccessor(const KeyAccessor&) = delete;
    KeyAccessor& operator=(const KeyAccessor&) = delete;

    void Build(int components, Scene* engine, int c, int i, int a);
    // Reloads the key count and pointer from the store; the tables go stale.
    void QuickLoad();

    int NKey() const { return nKey_; }
    // Index of the key at exactly frame, or -1 with *insertAt (when given)
    // set to where such a key would go.
    int KeyIdx(int frame, int* insertAt = nullptr) const;
    // Frames of the nearest keys before and after frame (-1 when none), both
    // frame when a key is there. 1 when a key lies at or after frame.
    int GetKeyRange(int frame, int& before, int& after) const;
    // Frame and type of key index; past the end (or negative), the list's default key.
    int GetKeyTime(int index) const;
    int GetKeyType(int index) const;
    // 1 when key index existed and was rewritten.
    int SetKeyType(int index, int type);

    // Sets or adds the key at frame; returns its index (-1 when the store
    // refused the write). An existing key keeps its type; a new key copies the
    // type of the key before it (the default key's when it goes first).
    // Components the value does not fill are stored as 0.
    int SetKeyDbl(int frame, double v);
    int SetKeyPt(int frame, const PoinT& p);
    int SetKeyVec(int frame, const Vector& v);

    // Deletes by flags (kDeleteAllKeys, kDeleteFromFrame, else the key at
    // frame). With keepOne, a channel left empty gets the default key back at
    // frame 0, and the result is 1.
    int DeleteKeys(int frame, int flags, int keepOne);
    // Deletes the keys with frames in from .. to inclusive.
    void DeleteRange(int from, int to);

    // 1 when fewer than two keys, or every key equals key 0 in the channel's
    // components (reloads the list first).
    int IsConstant();
    // 1 when at most one key; out (when given) then gets key 0's value (the
    // default key's when there is none).
    int IsConstantDbl(double* out) const;
    int IsConstantPt(PoinT* out) const;
    int IsConstantVec(Vector* out) const;

    // Builds the interpolation tables of every segment.
    void Build();
    void PreBuild() { Build(); }

    // The channel's value at a frame. A key frame reads its key directly while
    // the tables are stale; other frames build them first.
    double GetDbl(int frame);
    PoinT GetPt(int frame);
    Vector GetVec(int frame);

    // The segment used at frame: its first key and its number of keys.
    void Hunt(int frame, int& first, int& n);

    // Key index as stored (borrowed; valid until the list changes), null past the end.
    const GenKey* Key(int index) const { return index >= 0 && index < nKey_ ? keys_ + index : nullptr; }
    // The list's default key (zeros when the list is missing).
    GenKey DefaultKey() const;

protected:
    // Binds to a key list one level deeper when sub >= 0.
    void Bind(int components, Scene* engine, int c, int i, int a, int sub);

private:
    int Comps() const { return comps_ < 1 ? 1 : (comps_ > 3 ? 3 : comps_); }
    int SetKeyValue(int frame, const double v[3]);
    void Value(int frame, double out[3]);
    void FreeTables();

    // Store operations on element e of the key list.
    int StoreSet(const GenKey& k, int e);
    int StoreInsert(int e);
    int StoreDelete(int n, int e);

    Scene* scene_ = nullptr;
    int32_t comps_ = 0;
    int32_t c_ = -1, i_ = -1, a_ = -1, sub_ = -1;
    int32_t nKey_ = 0;
    const GenKey* keys_ = nullptr;
    int32_t built_ = 0;  // keys covered by the tables; 0 while stale

    // One block: x[n], then y and y2 per component (n each), then corner[n] and link[n].
    void* tables_ = nullptr;
    double* x_ = nullptr;
    double* y_[3] = {};
    double* y2_[3] = {};
    int32_t* corner_ = nullptr;
    int32_t* link_ = nullptr;
};

// The same accessor for a key list one level deeper: (c, i, a, sub).
class KeyAccessor5 : public KeyAccessor {
public:
    KeyAccessor5() = default;
    KeyAccessor5(int components, Scene* engine, int c, int i, int a, int sub) {
        Bind(components, engine, c, i, a, sub);
    }
    void Build() { KeyAccessor::Build(); }
    void Build(int components, Scene* engine, int c, int i, int a, int sub) {
        Bind(components, engine, c, i, a, sub);
    }
};
