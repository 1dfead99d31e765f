/*
 * Finds, edits and interpolates the keys of one animated channel directly in the scene store.
 * Binding records the path and calls QuickLoad, which keeps a pointer into the store's own key
 * list and marks the interpolation tables stale. Edits find their place with KeyIdx, write through
 * the StoreSet, StoreInsert and StoreDelete helpers, and then reload, because a write may move the
 * list. Reads at a frame go through Value, which builds the tables when first needed, asks Hunt
 * for the segment and evaluates the spline there.
 */
#include "engine/scene/key_accessor.h"

#include <cstdlib>
#include <cstring>

#include "engine/platform/spline.h"
#include "engine/scenedb/node.h"
#include "engine/scenedb/scene.h"

namespace {

constexpr int kKeyLen = static_cast<int>(sizeof(GenKey));

}  // namespace

KeyAccessor::KeyAccessor() = default;

KeyAccessor::KeyAccessor(int components, Scene* engine, int c, int i, int a) {
    Bind(components, engine, c, i, a, -1);
}

KeyAccessor::~KeyAccessor() { FreeTables(); }

void KeyAccessor::Build(int components, Scene* engine, int c, int i, int a) {
    Bind(components, engine, c, i, a, -1);
}

void KeyAccessor::Bind(int components, Scene* engine, int c, int i, int a, int sub) {
    scene_ = engine;
    comps_ = components;
    c_ = c;
    i_ = i;
    a_ = a;
    sub_ = sub;
    QuickLoad();
}

// The x_, y_, y2_, corner_ and link_ pointers lead into this one block, so they must not be read
// while built_ is 0.
void KeyAccessor::FreeTables() {
    std::free(tables_);
    tables_ = nullptr;
    built_ = 0;
}

// Resets the snapshot before any early return, so a failed lookup leaves an empty channel and not
// the old pointer. The table block stays allocated until the next Build or the destructor frees
// it.
void KeyAccessor::QuickLoad() {
    nKey_ = 0;
    keys_ = nullptr;
    built_ = 0;
    // An unbound accessor would otherwise name the root table.
    if (!scene_ || c_ < 0 || i_ < 0 || a_ < 0) return;
    // The key list is the node at the path. A path that meets a list before
    // its end (a damaged scene) names one of that list's elements: no keys,
    // since that list's count says nothing of what follows the element.
    NodeHdr* node = sub_ < 0 ? scene_->GetTree(c_, i_, a_) : scene_->GetTree(c_, i_, a_, sub_);
    ListHdr* l = node ? node->AsList() : nullptr;
    // Elements shorter than a GenKey count as no keys, since reading one through the cast pointer
    // would run past its end.
    if (l && l->count > 0 && l->len >= kKeyLen) {
        keys_ = reinterpret_cast<const GenKey*>(l->Elem(0));
        nKey_ = l->count;
    }
}

GenKey KeyAccessor::DefaultKey() const {
    GenKey k;
    // An unbound accessor skips the store lookup below and returns this zeroed key.
    std::memset(&k, 0, sizeof k);
    if (scene_ && c_ >= 0 && i_ >= 0 && a_ >= 0) {
        if (sub_ < 0)
            scene_->GetDefault(kTypeGenKey, &k, kKeyLen, c_, i_, a_);
        else
            scene_->GetDefault(kTypeGenKey, &k, kKeyLen, c_, i_, a_, sub_);
    }
    return k;
}

int KeyAccessor::StoreSet(const GenKey& k, int e) {
    if (!scene_ || c_ < 0 || i_ < 0 || a_ < 0) return 0;
    return sub_ < 0 ? scene_->Set(kTypeGenKey, &k, kKeyLen, c_, i_, a_, e)
                    : scene_->Set(kTypeGenKey, &k, kKeyLen, c_, i_, a_, sub_, e);
}

int KeyAccessor::StoreInsert(int e) {
    if (!scene_ || nKey_ == 0) return 0;  // inserting needs the list to exist
    return sub_ < 0 ? scene_->Insert(1, c_, i_, a_, e) : scene_->Insert(1, c_, i_, a_, sub_, e);
}

int KeyAccessor::StoreDelete(int n, int e) {
    // DeleteKeys passes a count of 0 when its frame lies past the last key; that case ends here
    // without touching the store.
    if (!scene_ || n <= 0) return 0;
    return sub_ < 0 ? scene_->Delete(n, c_, i_, a_, e) : scene_->Delete(n, c_, i_, a_, sub_, e);
}

// Binary search that relies on ascending frames. With keys at 0, 10 and 20, frame 15 moves lo to 2
// and returns -1 with *insertAt = 2. On an exact hit *insertAt is left alone, so callers must test
// the result first.
int KeyAccessor::KeyIdx(int frame, int* insertAt) const {
    int lo = 0, hi = nKey_;  // first key with frame >= the frame lies in [lo, hi]
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (keys_[mid].frame < frame)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < nKey_ && keys_[lo].frame == frame) return lo;
    if (insertAt) *insertAt = lo;
    return -1;
}

int KeyAccessor::GetKeyRange(int frame, int& before, int& after) const {
    int at = 0;
    int idx = KeyIdx(frame, &at);
    if (idx >= 0) {
        before = after = frame;
        return 1;
    }
    // With keys at 0, 10 and 20, frame 25 gives at = 3, so before is 20, after is -1 and the
    // result is 0.
    before = at > 0 ? keys_[at - 1].frame : -1;
    after = at < nKey_ ? keys_[at].frame : -1;
    return at < nKey_ ? 1 : 0;
}

int KeyAccessor::GetKeyTime(int index) const {
    const GenKey* k = Key(index);
    return k ? k->frame : DefaultKey().frame;
}

int KeyAccessor::GetKeyType(int index) const {
    const GenKey* k = Key(index);
    return k ? k->type : DefaultKey().type;
}

int KeyAccessor::SetKeyType(int index, int type) {
    const GenKey* cur = Key(index);
    if (!cur) return 0;
    // cur points into the store's list, so the change is made on a copy and written back as a
    // whole key.
    GenKey k = *cur;
    k.type = type;
    int ok = StoreSet(k, index);
    QuickLoad();
    return ok;
}

// v must hold three doubles whatever the channel's component count, because the whole of k.v is
// overwritten.
int KeyAccessor::SetKeyValue(int frame, const double v[3]) {
    int at = 0;
    int idx = KeyIdx(frame, &at);
    GenKey k;
    int ok;
    if (idx >= 0) {
        k = keys_[idx];
        std::memcpy(k.v, v, sizeof k.v);
        ok = StoreSet(k, idx);
    } else {
        // Copied before the insert: the list may move.
        k = at > 0 ? keys_[at - 1] : DefaultKey();
        std::memcpy(k.v, v, sizeof k.v);
        k.frame = frame;
        idx = at;
        // An empty (or missing) list takes the key by growing to element 0.
        ok = nKey_ == 0 ? StoreSet(k, 0) : (StoreInsert(at) && StoreSet(k, at));
    }
    // Reloads after a failed write too, since the insert alone may have changed the list.
    QuickLoad();
    return ok ? idx : -1;
}

int KeyAccessor::SetKeyDbl(int frame, double v) {
    const double vals[3] = {v, 0.0, 0.0};
    return SetKeyValue(frame, vals);
}

int KeyAccessor::SetKeyPt(int frame, const PoinT& p) {
    const double vals[3] = {p.x, p.y, 0.0};
    return SetKeyValue(frame, vals);
}

int KeyAccessor::SetKeyVec(int frame, const Vector& v) {
    const double vals[3] = {v.x, v.y, v.z};
    return SetKeyValue(frame, vals);
}

// kDeleteAllKeys wins when both flags are set, and frame is then ignored.
int KeyAccessor::DeleteKeys(int frame, int flags, int keepOne) {
    if (flags & kDeleteAllKeys) {
        StoreDelete(nKey_, 0);
    } else if (flags & kDeleteFromFrame) {
        int at = 0;
        int idx = KeyIdx(frame, &at);
        int first = idx >= 0 ? idx : at;
        StoreDelete(nKey_ - first, first);
    } else {
        int idx = KeyIdx(frame);
        if (idx >= 0) StoreDelete(1, idx);
    }
    QuickLoad();
    if (!keepOne || nKey_ > 0) return 0;
    GenKey k = DefaultKey();
    // The default key's own frame is replaced, so the restored key sits at frame 0.
    k.frame = 0;
    int ok = StoreSet(k, 0);
    QuickLoad();
    return ok ? 1 : 0;
}

// Turns the frame range into the index range [first, end). With keys at 0, 10, 20 and 30, the
// range 5 to 20 gives first = 1 and end = 3, so two keys go.
void KeyAccessor::DeleteRange(int from, int to) {
    if (from > to) return;
    int at = 0;
    int idx = KeyIdx(from, &at);
    int first = idx >= 0 ? idx : at;
    int atEnd = 0;
    int idxEnd = KeyIdx(to, &atEnd);
    int end = idxEnd >= 0 ? idxEnd + 1 : atEnd;
    if (end > first) {
        StoreDelete(end - first, first);
        QuickLoad();
    }
}

int KeyAccessor::IsConstant() {
    QuickLoad();
    if (nKey_ < 2) return 1;
    int nc = Comps();
    for (int k = 1; k < nKey_; ++k) {
        for (int j = 0; j < nc; ++j) {
            // The comparison is exact, and components beyond the channel's count are ignored.
            if (keys_[k].v[j] != keys_[0].v[j]) return 0;
        }
    }
    return 1;
}

// Unlike IsConstant, this works on the last snapshot without reloading it.
int KeyAccessor::IsConstantDbl(double* out) const {
    if (nKey_ > 1) return 0;
    if (out) *out = nKey_ ? keys_[0].v[0] : DefaultKey().v[0];
    return 1;
}

int KeyAccessor::IsConstantPt(PoinT* out) const {
    if (nKey_ > 1) return 0;
    if (out) {
        GenKey k = nKey_ ? keys_[0] : DefaultKey();
        *out = PoinT(k.v[0], k.v[1]);
    }
    return 1;
}

int KeyAccessor::IsConstantVec(Vector* out) const {
    if (nKey_ > 1) return 0;
    if (out) {
        GenKey k = nKey_ ? keys_[0] : DefaultKey();
        *out = Vector(k.v[0], k.v[1], k.v[2]);
    }
    return 1;
}

// Without keys, the tables are built from the default key as if it were a single key, so n is at
// least 1.
void KeyAccessor::Build() {
    FreeTables();
    int n = nKey_ > 0 ? nKey_ : 1;
    int nc = Comps();
    size_t doubles = static_cast<size_t>(n) * (1 + 2 * nc);
    // The doubles come first so that both they and the int32 arrays after them are aligned. Four
    // keys of one component need 4 * 3 = 12 doubles and 8 ints, 128 bytes.
    tables_ = std::malloc(doubles * sizeof(double) + 2 * static_cast<size_t>(n) * sizeof(int32_t));
    if (!tables_) return;  // reads fall back to holding the key values
    double* d = static_cast<double*>(tables_);
    x_ = d;
    for (int j = 0; j < 3; ++j) {
        y_[j] = j < nc ? d + n * (1 + j) : nullptr;
        y2_[j] = j < nc ? d + n * (1 + nc + j) : nullptr;
    }
    corner_ = reinterpret_cast<int32_t*>(d + doubles);
    link_ = corner_ + n;

    GenKey dflt = nKey_ > 0 ? GenKey{} : DefaultKey();
    for (int k = 0; k < n; ++k) {
        const GenKey& key = nKey_ > 0 ? keys_[k] : dflt;
        x_[k] = key.frame;
        for (int j = 0; j < nc; ++j) y_[j][k] = key.v[j];
        corner_[k] = key.type == kKeyCorner;
    }
    // The end keys are forced to be corners, so the loop below closes the last segment and no key
    // is left outside one.
    corner_[0] = corner_[n - 1] = 1;

    // A corner links forward to the next corner (the last key to itself); any
    // other key links back to the corner that starts its segment.
    int start = 0;
    // With five keys and an inner corner at index 2, link_ ends up as {2, 0, 4, 2, 4}. Key 2 ends
    // one segment and starts the next; a natural spline has zero second derivative at its ends, so
    // both segments agree on its y2 entry.
    for (int k = 1; k < n; ++k) {
        if (!corner_[k]) {
            link_[k] = start;
            continue;
        }
        link_[start] = k;
        int len = k - start + 1;
        for (int j = 0; j < nc; ++j) spline(x_ + start, y_[j] + start, len, y2_[j] + start);
        start = k;
    }
    link_[n - 1] = n - 1;
    // The loop above does not run for a single key, which would leave y2 uninitialised.
    if (n == 1) {
        for (int j = 0; j < nc; ++j) y2_[j][0] = 0.0;
    }
    // Set last, so a nonzero built_ means that the tables are complete.
    built_ = n;
}

// At or beyond either end key the segment is that one key. If Build got no memory, n comes back as
// 0.
void KeyAccessor::Hunt(int frame, int& first, int& n) {
    if (!built_) Build();
    int cnt = built_;
    if (cnt <= 1) {
        first = 0;
        n = cnt;
        return;
    }
    double f = frame;
    if (f <= x_[0]) {
        first = 0;
        n = 1;
        return;
    }
    if (f >= x_[cnt - 1]) {
        first = cnt - 1;
        n = 1;
        return;
    }
    int lo = 0, hi = cnt - 1;
    // Keeps x_[lo] <= f < x_[hi] until the two are neighbours.
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (f < x_[mid])
            hi = mid;
        else
            lo = mid;
    }
    // A plain key links back to its segment's corner, whose own link is the segment's end. With
    // frames 0 to 40 in tens and the links {2, 0, 4, 2, 4}, frame 35 finds lo = 3, steps back to 2
    // and yields three keys.
    if (!corner_[lo]) lo = link_[lo];
    first = lo;
    n = link_[lo] - lo + 1;
}

void KeyAccessor::Value(int frame, double out[3]) {
    out[0] = out[1] = out[2] = 0.0;
    int nc = Comps();
    // A hit on a key needs no spline, so reading key frames between edits does not rebuild the
    // tables.
    if (!built_) {
        int idx = KeyIdx(frame);
        if (idx >= 0) {
            for (int j = 0; j < nc; ++j) out[j] = keys_[idx].v[j];
            return;
        }
        Build();
    }
    if (!built_) {
        // No memory for the tables: hold the value of the key at or before the frame.
        GenKey k = DefaultKey();
        if (nKey_ > 0) {
            int at = 0;
            int idx = KeyIdx(frame, &at);
            // A frame before the first key takes key 0.
            k = keys_[idx >= 0 ? idx : (at > 0 ? at - 1 : 0)];
        }
        for (int j = 0; j < nc; ++j) out[j] = k.v[j];
        return;
    }
    int first = 0, n = 0;
    Hunt(frame, first, n);
    for (int j = 0; j < nc; ++j) out[j] = splint(x_ + first, y_[j] + first, y2_[j] + first, n, frame);
}

double KeyAccessor::GetDbl(int frame) {
    double v[3];
    Value(frame, v);
    return v[0];
}

PoinT KeyAccessor::GetPt(int frame) {
    double v[3];
    Value(frame, v);
    return {v[0], v[1]};
}

Vector KeyAccessor::GetVec(int frame) {
    double v[3];
    Value(frame, v);
    return {v[0], v[1], v[2]};
}
