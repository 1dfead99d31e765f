// The key selection: the animation keys selected in the editors, kept in
// scene attribute 34 so that it is saved and undone with the scene. One entry
// (a keyselect datum of int32 words) per key address, in ascending address order.

#include <cstring>

#include "engine/scene/scene_access.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kKeySelection = 34;
constexpr int kAddrWords = 5;
// A stored entry never expands past this many frames: a run in a damaged
// file cannot make the decoder allocate without bound.
constexpr int64_t kMaxDecodedFrames = int64_t(1) << 24;

}  // namespace

void EncodeKeyEntry(const KeyAddr& addr, const Tab<int>& frames, Tab<int32_t>& words) {
    words.ZeroCount();
    for (int i = 0; i < 4; i++) words.Append(addr.path[i]);
    words.Append(addr.key);
    int i = 0, n = frames.Count();
    int last = -1;
    while (i < n) {
        int f = frames[i];
        if (f < 0 || f <= last) {
            i++;
            continue;
        }
        // Worked in 64 bits: a run may end at the int range's last frame,
        // whose end marker -(g + 1) is exactly the lowest int.
        int64_t g = f;
        int j = i + 1;
        while (j < n && (frames[j] == g + 1 || frames[j] <= g)) {
            if (frames[j] == g + 1) g++;
            j++;
        }
        words.Append(f);
        if (g > f) words.Append(static_cast<int32_t>(-(g + 1)));
        last = static_cast<int>(g);
        i = j;
    }
}

int DecodeKeyEntry(const int32_t* words, int count, KeyAddr& addr, Tab<int>& frames) {
    frames.ZeroCount();
    addr = KeyAddr();
    if (!words || count < kAddrWords) return 0;
    for (int i = 0; i < 4; i++) addr.path[i] = words[i];
    addr.key = words[4];
    int prev = -1;  // the last frame decoded, -1 before the first
    for (int i = kAddrWords; i < count; i++) {
        int32_t w = words[i];
        if (w >= 0) {
            if (w <= prev || frames.Append(w) < 0) return 0;
            prev = w;
        } else {
            // The end of a run that began with the frame just before it.
            int64_t g = -int64_t(w) - 1;
            if (i == kAddrWords || words[i - 1] < 0 || g <= prev) return 0;
            if (frames.Count() + (g - prev) > kMaxDecodedFrames) return 0;
            for (int64_t f = prev + 1; f <= g; f++)
                if (frames.Append(int(f)) < 0) return 0;
            prev = int(g);
        }
    }
    return 1;
}

namespace {

// Decodes entry i of the store's key selection.
void ReadEntry(const CvxI& app, int i, KeyAddr& addr, Tab<int>& frames) {
    int len = app.GetLength(kClassScene, kKeySelection, i);
    const int32_t* words = nullptr;
    if (app.GetType(kClassScene, kKeySelection, i) == kTypeKeySelect && len >= 4)
        words = static_cast<const int32_t*>(
            app.GetQuickDatumPtr(kTypeKeySelect, len, kClassScene, kKeySelection, i));
    DecodeKeyEntry(words, words ? len / 4 : 0, addr, frames);
}

// Only the address of entry i.
KeyAddr EntryAddr(const CvxI& app, int i) {
    KeyAddr a;
    int32_t w[kAddrWords];
    if (app.GetType(kClassScene, kKeySelection, i) == kTypeKeySelect &&
        app.GetLength(kClassScene, kKeySelection, i) >= int(sizeof w) &&
        app.Get(kTypeKeySelect, w, sizeof w, kClassScene, kKeySelection, i)) {
        for (int k = 0; k < 4; k++) a.path[k] = w[k];
        a.key = w[4];
    }
    return a;
}

}  // namespace

int SceneAccess::NKeyEntries() const { return App().GetCount(kClassScene, kKeySelection); }

void SceneAccess::ClearKeySelection() {
    int n = NKeyEntries();
    if (n > 0) App().Delete(n, kClassScene, kKeySelection, 0);
}

void SceneAccess::GetSelectedKeyEntry(int i, KeyAddr& addr, Tab<int>& frames) const {
    ReadEntry(App(), i, addr, frames);
}

void SceneAccess::SetSelectedKeyEntry(int i, const KeyAddr& addr, const Tab<int>& frames) {
    Tab<int32_t> words;
    EncodeKeyEntry(addr, frames, words);
    App().Set(kTypeKeySelect, words.begin(), words.Count() * 4, kClassScene, kKeySelection, i);
}

int SceneAccess::GetSelectedKeys(const KeyAddr& addr, Tab<int>& frames, int* position) const {
    const CvxI& app = App();
    int c = NKeyEntries();
    int lo = 0, hi = c;
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        int cmp = addr.Compare(EntryAddr(app, mid));
        if (cmp < 0) {
            hi = mid;
        } else if (cmp == 0) {
            if (position) *position = mid;
            KeyAddr stored;
            ReadEntry(app, mid, stored, frames);
            return 1;
        } else {
            lo = mid;
        }
    }
    if (hi == 1) {
        int cmp = addr.Compare(EntryAddr(app, 0));
        if (cmp == 0) {
            if (position) *position = 0;
            KeyAddr stored;
            ReadEntry(app, 0, stored, frames);
            return 1;
        }
        if (position) *position = cmp < 0 ? 0 : 1;
    } else if (position) {
        *position = hi;
    }
    frames.ZeroCount();
    return 0;
}

void SceneAccess::SelectKeys(const KeyAddr& addr, const Tab<int>& frames, int select) {
    CvxI& app = App();
    Tab<int> old;
    int pos = 0;
    if (GetSelectedKeys(addr, old, &pos)) {
        Tab<int> merged;
        int a = 0, b = 0;
        while (a < frames.Count() && b < old.Count()) {
            if (frames[a] <= old[b]) {
                if (select) merged.Append(frames[a]);
                if (frames[a] == old[b]) b++;
                a++;
            } else {
                merged.Append(old[b]);
                b++;
            }
        }
        if (select)
            for (; a < frames.Count(); a++) merged.Append(frames[a]);
        for (; b < old.Count(); b++) merged.Append(old[b]);
        if (merged.Count() == 0)
            app.Delete(1, kClassScene, kKeySelection, pos);
        else
            SetSelectedKeyEntry(pos, addr, merged);
        return;
    }
    if (!select) return;
    if (app.Insert(1, kClassScene, kKeySelection, pos)) SetSelectedKeyEntry(pos, addr, frames);
}

int SceneAccess::IsKeySelected(const KeyAddr& addr, int frame) const {
    Tab<int> frames;
    if (!GetSelectedKeys(addr, frames, nullptr)) return 0;
    int lo = 0, hi = frames.Count() - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (frames[mid] == frame) return 1;
        if (frames[mid] < frame)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}
