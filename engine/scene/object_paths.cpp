/*
 * Reads, writes and resamples the per-frame paths of objects. A path key travels from the store
 * through ReadHex and GetObjHex, which pick the seed or solved list by mode, and GetObjXFKey turns
 * it into a transform; the setters run the same route backwards through XFKeyToHex. CalcPathSpline
 * fills the frames between set keys, so code that changes keys has to run it before those frames
 * agree with them. The filtering methods at the end only read the paths: they smooth positions,
 * derive an orientation from the direction of travel and measure a projection distance.
 */
#include "engine/scene/object_paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/platform/loggia.h"
#include "engine/platform/spline.h"
#include "engine/scene/display_axes.h"
#include "engine/scene/object_access.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kObj = kClassObject;
constexpr int kHexLen = static_cast<int>(sizeof(HexKey));
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
// The largest half width whose window of 2 * m + 1 frames still fits an int: 2 * (2^30 - 1) + 1 =
// 2^31 - 1.
constexpr int kMaxHalfWidth = (1 << 30) - 1;
constexpr int kExtraIDAttr = 2;

// The zeroed flag is kKeyNoValue, so a frame holding this key counts as having no position, while
// its type keeps a corner on all six axes.
HexKey EmptyHex() {
    HexKey k;
    std::memset(&k, 0, sizeof k);
    k.type = kPathCornerAll;
    return k;
}

// Compares field by field, so a NaN value makes two keys differ and 0 equals -0.
bool SameHex(const HexKey& a, const HexKey& b) {
    if (a.flag != b.flag || a.type != b.type) return false;
    for (int i = 0; i < 6; i++)
        if (a.v[i] != b.v[i]) return false;
    return true;
}

int PathAttr(int seed) { return seed ? kObjSeedPath : kObjSolvePath; }

}  // namespace

// ---- Path keys ----

int ObjectAccess::ReadHex(Pint o, int attr, int frame, HexKey& out) const {
    ReadKey(o, attr, frame, kTypePathKey, &out, kHexLen);
    return out.flag;
}

int ObjectAccess::WriteHex(Pint o, int attr, int frame, const HexKey& k) {
    return WriteKey(o, attr, frame, kTypePathKey, &k, kHexLen);
}

// History means that the solved list has elements, whatever their flags. A path blanked by
// DeleteObjHistoryRange therefore still counts as history; DeleteObjHistory, which removes the
// elements, ends it.
int ObjectAccess::GetObjHasHistory(Pint o, int alsoSeed) const {
    const CvxI& app = App();
    if (app.GetCount(kObj, o, kObjSolvePath) > 0) return 1;
    return alsoSeed && app.GetCount(kObj, o, kObjSeedPath) > 0 ? 1 : 0;
}

int ObjectAccess::IsObjDispSeed(Pint o) const {
    return !GetObjHasHistory(o, 0) || App().TestVF(kViewShowSeed) ? 1 : 0;
}

// Fills out and returns its key flag. The mode decides the list; a mode outside the enum reads the
// solved path.
int ObjectAccess::GetObjHex(Pint o, int frame, HexKey& out, int mode) const {
    switch (mode) {
        case kPathSeed:
            return ReadHex(o, kObjSeedPath, frame, out);
        // The fall-back to the seed works frame by frame, at the clamped frame. With 100 solved
        // elements, frame 150 reads solved 99, and if that has no value, seed 99 rather than seed
        // 150.
        case kPathSolvedOrSeed: {
            if (!GetObjHasHistory(o, 0)) return ReadHex(o, kObjSeedPath, frame, out);
            int count = App().GetCount(kObj, o, kObjSolvePath);
            int at = frame >= count ? count - 1 : frame;
            if (ReadHex(o, kObjSolvePath, at, out) != kKeyNoValue) return out.flag;
            return ReadHex(o, kObjSeedPath, at, out);
        }
        case kPathDisplayed:
            return ReadHex(o, IsObjDispSeed(o) ? kObjSeedPath : kObjSolvePath, frame, out);
        default:
            return ReadHex(o, kObjSolvePath, frame, out);
    }
}

// In kPathSolvedOrSeed mode the list is chosen for the whole object, not per frame. A frame whose
// solved key is empty reads from the seed, yet writing it goes to the solved path as long as there
// is history.
int ObjectAccess::SetObjHex(Pint o, int frame, const HexKey& key, int mode) {
    int attr;
    switch (mode) {
        case kPathSeed:
            attr = kObjSeedPath;
            break;
        case kPathSolvedOrSeed:
            attr = GetObjHasHistory(o, 0) ? kObjSolvePath : kObjSeedPath;
            break;
        case kPathDisplayed:
            attr = IsObjDispSeed(o) ? kObjSeedPath : kObjSolvePath;
            break;
        default:
            attr = kObjSolvePath;
            break;
    }
    return WriteHex(o, attr, frame, key);
}

// Ignores the key flag: a frame without a value answers whatever position its key holds, so
// callers that care must check GetObjHex first.
Vector ObjectAccess::GetObjTransPos(Pint o, int frame, int mode) const {
    HexKey k;
    GetObjHex(o, frame, k, mode);
    return Vector(k.v[0], k.v[1], k.v[2]);
}

// Removes the list's elements rather than blanking them, so GetObjHasHistory turns 0 and the
// solved-or-seed mode reads and writes the seed path from then on.
void ObjectAccess::DeleteObjHistory(Pint o) {
    int n = App().GetCount(kObj, o, kObjSolvePath);
    if (n > 0) App().Delete(n, kObj, o, kObjSolvePath, 0);
}

// ---- Transforms ----

int ObjectAccess::GetObjXFKey(Pint o, int frame, OldTransformKey& out, int mode) {
    // A key without a value yields the identity transform along with its flag, so out is usable
    // either way and the flag alone tells the two cases apart.
    HexKey k;
    int flag = GetObjHex(o, frame, k, mode);
    out.flag = k.flag;
    out.type = k.type;
    out.xf = Transform(1.0);
    if (flag != kKeyNoValue)
        App().FromUIForm(out.xf, GetObjIsCamera(o), Vector(k.v[0], k.v[1], k.v[2]),
                         Vector(k.v[3], k.v[4], k.v[5]), 0);
    return flag;
}

// A key without a value keeps its flag and type but gets zero position and angles, and no
// look-back is made. Otherwise the search stops at the nearest earlier frame with a value; when
// there is none, the angles stay as ToUIForm gave them. Angles are stored in radians but conformed
// in degrees, hence the factors on both sides.
HexKey XFKeyToHex(CvxI& app, const OldTransformKey& key, int isCamera, int frame,
                  const std::function<int(int g, HexKey& prev)>& prevHex, int lastDistinct) {
    HexKey h;
    std::memset(&h, 0, sizeof h);
    h.flag = key.flag;
    h.type = key.type;
    if (key.flag != kKeyNoValue) {
        Vector pos, ang;
        app.ToUIForm(key.xf, isCamera, pos, ang, 0);
        // Setting keys in increasing frame order costs one look-back each.
        // A key at frame 0 or below has no frame before it (and less one
        // would overflow at the lowest int).
        for (int g = frame > 0 ? std::min(frame - 1, lastDistinct) : -1; g >= 0; g--) {
            HexKey prev;
            if (prevHex(g, prev) == kKeyNoValue) continue;
            Vector ref(prev.v[3] * kRadToDeg, prev.v[4] * kRadToDeg, prev.v[5] * kRadToDeg);
            ang = ConformUIDegrees(isCamera, ang * kRadToDeg, ref) * kDegToRad;
            break;
        }
        h.v[0] = pos.x;
        h.v[1] = pos.y;
        h.v[2] = pos.z;
        h.v[3] = ang.x;
        h.v[4] = ang.y;
        h.v[5] = ang.z;
    }
    return h;
}

// The look-back reads in the same mode as the write, so the angles continue the path that mode
// shows. With 100 stored frames, a key at 500 starts looking at frame 99 and a key at 50 starts at
// 49.
int ObjectAccess::SetObjXFKey(Pint o, int frame, const OldTransformKey& key, int mode) {
    // Every path read clamps to its list's last key (an empty list reads its
    // default at any frame), so frames past the longer list read as its last
    // frame does: a key set far past the paths (a script's frame 2^31 - 1,
    // whose write the store then refuses) looks back from there rather than
    // through two billion frames.
    const int stored =
        std::max(App().GetCount(kObj, o, kObjSeedPath), App().GetCount(kObj, o, kObjSolvePath));
    HexKey h = XFKeyToHex(
        App(), key, GetObjIsCamera(o), frame,
        [&](int g, HexKey& prev) { return GetObjHex(o, g, prev, mode); }, std::max(stored - 1, 0));
    return SetObjHex(o, frame, h, mode);
}

namespace {

// The transform is copied out even when the flag says no value, and keyType may be null.
int TransFromKey(const OldTransformKey& k, Transform& out, int* keyType) {
    out = k.xf;
    if (keyType) *keyType = k.type;
    return k.flag;
}

}  // namespace

int ObjectAccess::GetObjTrans(Pint o, int frame, Transform& out, int* keyType) {
    OldTransformKey k;
    GetObjXFKey(o, frame, k, kPathSolvedOrSeed);
    return TransFromKey(k, out, keyType);
}

// A frame without a value gives the identity here with no sign of it; use the overload that
// returns the flag where that matters.
Transform ObjectAccess::GetObjTrans(Pint o, int frame) {
    Transform t;
    GetObjTrans(o, frame, t, nullptr);
    return t;
}

// What this reads can change with the kViewShowSeed view flag, so it suits display rather than
// solving.
int ObjectAccess::GetObjDispTrans(Pint o, int frame, Transform& out, int* keyType) {
    OldTransformKey k;
    GetObjXFKey(o, frame, k, kPathDisplayed);
    return TransFromKey(k, out, keyType);
}

int ObjectAccess::GetObjSolveTrans(Pint o, int frame, Transform& out, int* keyType) {
    OldTransformKey k;
    GetObjXFKey(o, frame, k, kPathSolved);
    return TransFromKey(k, out, keyType);
}

int ObjectAccess::GetObjSeedTrans(Pint o, int frame, Transform& out, int* keyType) {
    OldTransformKey k;
    GetObjXFKey(o, frame, k, kPathSeed);
    return TransFromKey(k, out, keyType);
}

namespace {

OldTransformKey MakeXFKey(const Transform& xf, int flag, int keyType) {
    OldTransformKey k;
    k.xf = xf;
    k.flag = flag;
    k.type = keyType;
    return k;
}

}  // namespace

// Writes to the list that the solved-or-seed mode picks at the time of the call: before any solved
// history exists that is the seed path.
int ObjectAccess::SetObjTrans(Pint o, int frame, const Transform& xf, int flag, int keyType) {
    return SetObjXFKey(o, frame, MakeXFKey(xf, flag, keyType), kPathSolvedOrSeed);
}

int ObjectAccess::SetObjDispTrans(Pint o, int frame, const Transform& xf, int flag, int keyType) {
    return SetObjXFKey(o, frame, MakeXFKey(xf, flag, keyType), kPathDisplayed);
}

int ObjectAccess::SetObjSolveTrans(Pint o, int frame, const Transform& xf, int flag, int keyType) {
    return SetObjXFKey(o, frame, MakeXFKey(xf, flag, keyType), kPathSolved);
}

int ObjectAccess::SetObjSeedTrans(Pint o, int frame, const Transform& xf, int flag, int keyType) {
    return SetObjXFKey(o, frame, MakeXFKey(xf, flag, keyType), kPathSeed);
}

// ---- Deleting and clearing ----

void ObjectAccess::DeleteObjHistoryRange(Pint o, int first, int last) {
    // Blanks keys in place instead of deleting elements, since removing some would shift all later
    // frames. With 100 stored frames, a range of 50 to INT_MAX writes 50 to 99; a range with last
    // below first writes nothing.
    if (first < 0) first = 0;
    // Frames past the solved path read its last element, so the writes end
    // there (or at first, when the range starts past it) and every frame of
    // the range still reads the empty key: a range running on to INT_MAX (a
    // shot ending there, cleared before each solve) is not walked through
    // two billion frames, which an int counter would never leave.
    const int stored = App().GetCount(kObj, o, kObjSolvePath);
    if (last > std::max(stored - 1, first)) last = std::max(stored - 1, first);
    HexKey empty = EmptyHex();
    for (int f = first; f <= last; f++) WriteHex(o, kObjSolvePath, f, empty);
}

// Frees the axes in axisBits (does-not-constrain bits, 8 + a) on set keys. A range of 8 covers the
// whole shot, 4 runs from frame to one end of the shot, and other values touch just the one frame.
// The spline is not rerun here, so the frames between keys keep their old values until
// CalcPathSpline.
void ObjectAccess::DeletePathKeys(Pint o, int frame, int axisBits, int range, int seed) {
    CvxI& app = App();
    ShInt shot = GetObjShot(o);
    int start = app.GetShotStart(shot), end = app.GetShotEnd(shot);
    int from = frame, to = frame;
    if (range == 8) {
        from = start;
        to = end;
    } else if (range == 4) {
        if (IsArbObject(o) && app.GetSceneArbDir()) {
            from = start;
            to = frame;
        } else {
            from = frame;
            to = end;
        }
    }
    int attr = PathAttr(seed);
    // Only stored keys can be keys: a read past the end would copy the last one.
    int count = app.GetCount(kObj, o, attr);
    if (from < 0) from = 0;
    // With an empty list to becomes -1 and the loop does not run.
    if (to >= count) to = count - 1;
    for (int f = from; f <= to; f++) {
        HexKey k;
        ReadHex(o, attr, f, k);
        if (k.flag != kKeySet) continue;
        // Bits accumulate over calls: a type of 0x033F with axis bits 0x0400 becomes 0x073F, which
        // frees x, y and z and leaves the key on the angles.
        int type = k.type | axisBits;
        if (type == k.type) continue;
        k.type = type;
        // Once all six axes are free the key holds nothing, so it stops being a set key; the next
        // spline pass marks such a frame computed.
        if ((type & kPathFreeAll) == kPathFreeAll) k.flag = kKeyNoValue;
        WriteHex(o, attr, f, k);
    }
}

// A negative first or last stands for that end of the shot. Set keys in the range are demoted to
// computed but keep their values, which CalcPathSpline then replaces.
void ObjectAccess::ClearObjSeed(Pint o, int first, int last) {
    CvxI& app = App();
    ShInt shot = GetObjShot(o);
    if (first < 0) first = app.GetShotStart(shot);
    if (last < 0) last = app.GetShotEnd(shot);
    int count = app.GetCount(kObj, o, kObjSeedPath);
    for (int f = first < 0 ? 0 : first; f <= last && f < count; f++) {
        HexKey k;
        ReadHex(o, kObjSeedPath, f, k);
        if (k.flag != kKeySet) continue;
        k.flag = kKeyComputed;
        WriteHex(o, kObjSeedPath, f, k);
    }
    // Clearing from frame 0 leaves one set key there, at (0, -100, 10) for a camera and at the
    // origin otherwise. It must be written before the spline runs: if no other key remains, the
    // whole path becomes constant at that position.
    if (first == 0) {
        HexKey k = EmptyHex();
        k.flag = kKeySet;
        if (GetObjIsCamera(o)) {
            k.v[1] = -100;
            k.v[2] = 10;
        }
        WriteHex(o, kObjSeedPath, 0, k);
    }
    CalcPathSpline(o, 1, 1);
}

// ---- Splines ----

void ObjectAccess::CalcAxisSpline(int axis, const Tab<int>& keyTypes, const Tab<double>& frames,
                                  const Tab<double>& values, Tab<double>& out) {
    // Interpolates one axis over frames 0 to out.Count() - 1; the caller sizes out and passes the
    // keys in increasing frame order. Keys that do not constrain this axis are dropped first, so
    // each axis can have its own set of keys: for axis 2, type bit 0x400 drops a key and bit 0x4
    // makes it a corner.
    int nOut = out.Count();
    std::vector<double> x, y;
    std::vector<char> corner;
    int nKeys = keyTypes.Count();
    if (frames.Count() < nKeys) nKeys = frames.Count();
    if (values.Count() < nKeys) nKeys = values.Count();
    for (int k = 0; k < nKeys; k++) {
        if (keyTypes[k] & (256 << axis)) continue;
        x.push_back(frames[k]);
        y.push_back(values[k]);
        corner.push_back((keyTypes[k] & (1 << axis)) ? 1 : 0);
    }
    int n = static_cast<int>(x.size());
    if (n == 0) {
        for (int i = 0; i < nOut; i++) out[i] = 0;
        return;
    }
    // Holds the first key's value before it and the last key's value from it onwards. The frames
    // between are overwritten below, so this fill has to come first; a single key gives a constant
    // axis.
    for (int i = 0; i < nOut; i++) out[i] = i < x[0] ? y[0] : y[n - 1];
    std::vector<double> y2(n, 0.0);
    // A segment runs from its first key (whose own mark is not consulted) to
    // the next corner or the last key; that key also starts the next one.
    for (int s = 0; s < n - 1;) {
        // With keys at frames 0, 10, 20 and 30 and a corner at 20, the segments are 0 to 20 and 20
        // to 30.
        int e = s + 1;
        while (e < n - 1 && !corner[e]) e++;
        int len = e - s + 1;
        // Neighbouring segments share the entry of y2 at their common key, so a segment has to be
        // evaluated before the next call to spline overwrites that entry.
        spline(&x[s], &y[s], len, &y2[s]);
        // Clamped to the table, so keys lying beyond its end still shape the curve without being
        // written.
        long lo = std::lround(x[s]), hi = std::lround(x[e]);
        if (lo < 0) lo = 0;
        if (hi > nOut - 1) hi = nOut - 1;
        for (long f = lo; f <= hi; f++)
            out[static_cast<int>(f)] = splint(&x[s], &y[s], &y2[s], len, static_cast<double>(f));
        s = e;
    }
}

// Recomputes the frames of one path from its set keys, over the longer of the stored list and the
// shot. Keys are gathered completely before anything is written, as the writes below change the
// list being read.
void ObjectAccess::CalcPathSpline(Pint o, int seed, int updateTrackers) {
    CvxI& app = App();
    int attr = PathAttr(seed);
    int c = app.GetCount(kObj, o, attr);
    int length = app.GetShotLength(GetObjShot(o));
    int n = c > length ? c : length;

    Tab<int> types;
    Tab<double> frames;
    Tab<double> values[6];
    for (int i = 0; i < c; i++) {
        HexKey k;
        ReadHex(o, attr, i, k);
        if (k.flag != kKeySet) continue;
        types.Append(k.type);
        frames.Append(static_cast<double>(i));
        for (int a = 0; a < 6; a++) values[a].Append(k.v[a]);
    }

    if (types.Count() > 0) {
        // Six frame-long tables: a shot too long for memory keeps its keys
        // and gets no computed frames rather than a write past a table.
        Tab<double> axis[6];
        for (int a = 0; a < 6; a++)
            if (!axis[a].SetCount(n)) {
                if (loggia) loggia->ReportLogged("Path spline skipped: no room for the shot's frames");
                return;
            }
        // Extends the list to its full length before the old keys are read. Otherwise a frame past
        // the old end would read as a copy of the last stored key, and if that one was set, its
        // flag would spread over the computed frames.
        if (c < n) WriteHex(o, attr, n - 1, EmptyHex());
        for (int a = 0; a < 6; a++) CalcAxisSpline(a, types, frames, values[a], axis[a]);
        for (int i = 0; i < n; i++) {
            HexKey old;
            std::memset(&old, 0, sizeof old);
            app.Get(kTypePathKey, &old, kHexLen, kObj, o, attr, i);
            HexKey k = old;
            for (int a = 0; a < 6; a++) k.v[a] = axis[a][i];
            // Set keys that still constrain an axis stay set, though their free axes take the
            // interpolated values. Empty frames and set keys with all axes free become computed.
            if (old.flag == kKeyNoValue || (old.flag == kKeySet && (old.type & kPathFreeAll) == kPathFreeAll))
                k.flag = kKeyComputed;
            if (!SameHex(k, old)) WriteHex(o, attr, i, k);
        }
    } else if (seed) {
        // Without set keys the seed path is filled with computed keys at zero, whereas a solved
        // path is left as it was.
        HexKey k = EmptyHex();
        k.flag = kKeyComputed;
        for (int i = 0; i < n; i++) WriteHex(o, attr, i, k);
    }
    // Zero-weighted trackers are triangulated from this object's solve.
    if (updateTrackers) App().UpdateZWT(o);
}

// ---- Filtering ----

int ObjectAccess::GetObjFilteredPos(Pint o, int frame, int halfWidth, Vector& out, int seed) {
    // Averages the positions around frame with a bell-shaped weight. Returns 0, leaving out
    // untouched, when the frame itself has no value.
    CvxI& app = App();
    int mode = seed ? kPathSeed : kPathSolved;
    HexKey k;
    if (GetObjHex(o, frame, k, mode) == kKeyNoValue) return 0;
    if (halfWidth < 0) halfWidth = 0;
    if (halfWidth > kMaxHalfWidth) halfWidth = kMaxHalfWidth;
    ShInt shot = GetObjShot(o);
    int start = app.GetShotStart(shot), end = app.GetShotEnd(shot);

    // The window is kept symmetric, so that the average does not lag or lead: it shrinks to the
    // nearer gap or shot end on either side. With halfWidth 5 at the fourth frame of a shot, back
    // is 3, m is at most 3 and at most 7 frames are averaged.
    int back = 0;
    for (int f = frame - 1; back < halfWidth && f >= start; f--, back++) {
        HexKey p;
        if (GetObjHex(o, f, p, mode) == kKeyNoValue) break;
    }
    int m = 0;
    for (int f = frame + 1; m < back && f <= end; f++, m++) {
        HexKey p;
        if (GetObjHex(o, f, p, mode) == kKeyNoValue) break;
    }
    if (m == 0) {
        out = Vector(k.v[0], k.v[1], k.v[2]);
        return 1;
    }
    Vector sum;
    double weights = 0;
    // Blackman window. The period of 2m + 2 puts its zero ends just outside the frames used. For m
    // = 1 the weights are 0.34, 1 and 0.34, and dividing by their sum 1.68 keeps a constant path
    // unchanged.
    const double period = 2.0 * m + 2.0;
    for (int i = 1; i <= 2 * m + 1; i++) {
        double w = 0.42 - 0.5 * std::cos(2 * M_PI * i / period) + 0.08 * std::cos(4 * M_PI * i / period);
        sum += GetObjTransPos(o, frame - m + i - 1, mode) * w;
        weights += w;
    }
    out = sum / weights;
    return 1;
}

// Builds an orientation from the path itself: row 0 is the smoothed direction of travel, and rows
// 1 and 2 complete it from the bend of the path. Without a value at frame it returns 0 and the
// identity.
int ObjectAccess::GetObjPathTransform(Pint o, int frame, int halfWidth, Transform& out, int seed) {
    CvxI& app = App();
    int flag = seed ? GetObjSeedTrans(o, frame, out) : GetObjSolveTrans(o, frame, out);
    if (flag == kKeyNoValue) {
        out = Transform(1.0);
        return 0;
    }
    Vector offset = out.Offset();
    Vector P;
    if (!GetObjFilteredPos(o, frame, halfWidth, P, seed)) {
        out = Transform(1.0);
        return 0;
    }
    ShInt shot = GetObjShot(o);
    Vector A = P, B = P, tmp;
    // A neighbour that is outside the shot or has no value is replaced by P, so the direction then
    // comes from one side. The bend is zero in that case and the world's up is used below.
    if (frame > app.GetShotStart(shot) && GetObjFilteredPos(o, frame - 1, halfWidth, tmp, seed)) A = tmp;
    if (frame < app.GetShotEnd(shot) && GetObjFilteredPos(o, frame + 1, halfWidth, tmp, seed)) B = tmp;
    // No direction can be taken here, and normalizing B - A would divide by zero.
    if (A == B) {
        out = Transform(1.0);
        out.SetOffset(P);
        return 1;
    }
    Vector d = Normalized(B - A);
    Vector row1, row2;
    // The bend orients the frame; a path straight at f (exactly, or to within
    // rounding of the filter) has none.
    Vector bend = Cross(P - A, d);
    if (B - P != P - A && Length(bend) > 1e-9 * Length(P - A)) {
        row1 = Normalized(bend);
        row2 = Normalized(Cross(d, row1));
    } else {
        // A straight, evenly paced path has no bend to orient by: take the
        // world's up (or x when moving vertically) made square to the path.
        Vector up(0, 0, 1);
        if (Length(Cross(d, up)) == 0) up = Vector(1, 0, 0);
        // For travel along x, d = (1, 0, 0) gives row1 = (0, 0, 1) and row2 = (0, -1, 0). Testing
        // for a vertical d beforehand keeps this difference from being zero.
        row1 = Normalized(up - d * Dot(up, d));
        row2 = Cross(d, row1);
    }
    out.SetRow(0, d);
    out.SetRow(1, row1);
    out.SetRow(2, row2);
    out.SetOffset(offset);
    return 1;
}

// A target that can be located sets the distance; otherwise the object's own setting does.
double ObjectAccess::GetObjEffProjScnSDist(Pint o, int frame) {
    CvxI& app = App();
    RUID target = GetObjProjScnTarget(o);
    if (target != 0) {
        // A tracker target counts only where it has a solved world position.
        Vector p;
        bool found = false;
        TkInt t = app.GetTrackerByID(target);
        if (t >= 0) {
            found = app.GetPointWorldPos(t, frame, p) != 0;
        } else {
            // An id that is not a tracker's may be that of an extra, whose position is used
            // without a check for a solve.
            int extra = app.FindIndexByRUID(target, kClassExtra, kExtraIDAttr);
            if (extra >= 0) {
                p = app.GetExtraPos(extra);
                found = true;
            }
        }
        if (found) {
            Transform xf = GetObjTrans(o, frame);
            // Distance along the object's negative row 2 axis, not the straight line to the
            // target. A target on the other side gives a negative value and falls through to the
            // setting.
            double dist = Dot(xf.Offset() - p, xf.Row(2));
            if (dist >= 0) return dist;
        }
    }
    // A negative setting is a multiple of the object's world size: -2 with a size of 50 gives 100.
    double s = GetObjProjScnSDist(o);
    return s >= 0 ? s : -s * GetObjWorldSize(o);
}
