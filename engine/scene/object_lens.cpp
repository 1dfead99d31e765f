/*
 * Holds an object's lens data and answers questions about it. The field of view lives in two
 * lists, seed and solved, and a non-empty solved list decides which one the general accessors use;
 * edits mark keys as set, and CalcFOVSpline then fills the other frames from them. Distortion
 * comes from single attributes for lens type 1 and from one keyed channel per parameter for the
 * other types. GetObjLensModel gathers either form into one model, from which the domain and range
 * boxes are computed. The anamorphic distance has its own channel, applied to points in camera
 * space by AnamorphAdjust and by AnamorphicDistanceCompensator.
 */
#include "engine/scene/object_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/lens_bounds.h"
#include "engine/lens/lens_channels.h"
#include "engine/platform/loggia.h"
#include "engine/platform/spline.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/object_access.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kObj = kClassObject;
constexpr int kFovLen = static_cast<int>(sizeof(FovKey));
constexpr double kDefaultSeedFOV = 0.7853981633974483;  // 45 degrees
// Shot attributes of the preprocessor's lens.
constexpr int kShotPreLensType = 120;
// Base of a run of attributes: parameter p is read at 160 + p, so parameter 3 comes from 163.
constexpr int kShotPreAdvLensParm = 160;

GenKey ReadGenKey(const Scene& s, int c, int i, int a, int e) {
    // Cleared first, so whatever Get does not write reads as zero rather than as stack contents.
    GenKey k;
    std::memset(&k, 0, sizeof k);
    s.Get(kTypeGenKey, &k, sizeof k, c, i, a, e);
    return k;
}

}  // namespace

// ---- Field of view ----

int ObjectAccess::ReadFOV(Pint o, int attr, int frame, FovKey& out) const {
    ReadKey(o, attr, frame, kTypeFovKey, &out, kFovLen);
    return out.flag;
}

int ObjectAccess::WriteFOV(Pint o, int attr, int frame, const FovKey& k) {
    return WriteKey(o, attr, frame, kTypeFovKey, &k, kFovLen);
}

namespace {

// Element frame of a FOV list as stored (the default element past the end).
FovKey RawFOV(const CvxI& app, Pint o, int attr, int frame) {
    FovKey k;
    std::memset(&k, 0, sizeof k);
    app.Get(kTypeFovKey, &k, sizeof k, kObj, o, attr, frame);
    return k;
}

}  // namespace

// The value is handed out whatever the flag says, so a caller has to test the returned flag
// against kKeyNoValue before relying on fov.
int ObjectAccess::GetObjSolveFOV(Pint o, int frame, double& fov) const {
    FovKey k;
    int flag = ReadFOV(o, kObjSolveFOV, frame, k);
    fov = k.fov;
    return flag;
}

int ObjectAccess::GetObjSeedFOV(Pint o, int frame, double& fov) const {
    FovKey k;
    int flag = ReadFOV(o, kObjSeedFOV, frame, k);
    fov = k.fov;
    return flag;
}

// Reads the stored key, changes value and flag, and writes it back, so the key's type, and with it
// a corner mark, survives a new value. The neighbouring computed frames are not refitted here;
// that takes a CalcFOVSpline.
int ObjectAccess::SetObjSolveFOV(Pint o, int frame, double fov, int flag) {
    FovKey k = RawFOV(App(), o, kObjSolveFOV, frame);
    k.fov = fov;
    k.flag = flag;
    return WriteFOV(o, kObjSolveFOV, frame, k);
}

int ObjectAccess::SetObjSeedFOV(Pint o, int frame, double fov, int flag) {
    FovKey k = RawFOV(App(), o, kObjSeedFOV, frame);
    k.fov = fov;
    k.flag = flag;
    return WriteFOV(o, kObjSeedFOV, frame, k);
}

int ObjectAccess::GetObjSolveFOVKeyType(Pint o, int frame) const {
    return RawFOV(App(), o, kObjSolveFOV, frame).type;
}

// Changes the type alone, keeping value and flag. Type 1 makes the key a corner, which takes
// effect at the next CalcFOVSpline.
int ObjectAccess::SetObjSolveFOVKeyType(Pint o, int frame, int type) {
    FovKey k = RawFOV(App(), o, kObjSolveFOV, frame);
    k.type = type;
    return WriteFOV(o, kObjSolveFOV, frame, k);
}

int ObjectAccess::GetObjSeedFOVKeyType(Pint o, int frame) const {
    return RawFOV(App(), o, kObjSeedFOV, frame).type;
}

int ObjectAccess::SetObjSeedFOVKeyType(Pint o, int frame, int type) {
    FovKey k = RawFOV(App(), o, kObjSeedFOV, frame);
    k.type = type;
    return WriteFOV(o, kObjSeedFOV, frame, k);
}

// Counts stored elements, not usable ones: a solved list whose keys are all flagged kKeyNoValue is
// still history, and GetObjFOV then reads it instead of the seed.
int ObjectAccess::GetObjHasFOVHistory(Pint o) const {
    return App().GetCount(kObj, o, kObjSolveFOV) > 0 ? 1 : 0;
}

int ObjectAccess::GetObjFOV(Pint o, int frame, double& fov) const {
    return GetObjHasFOVHistory(o) ? GetObjSolveFOV(o, frame, fov) : GetObjSeedFOV(o, frame, fov);
}

// Makes the same choice as GetObjFOV, so a value written here is written to the list that the next
// read consults.
int ObjectAccess::SetObjFOV(Pint o, int frame, double fov, int flag) {
    return GetObjHasFOVHistory(o) ? SetObjSolveFOV(o, frame, fov, flag) : SetObjSeedFOV(o, frame, fov, flag);
}

int ObjectAccess::IsObjDispSeedFOV(Pint o) const {
    // The conditional binds more loosely than ||, so this reads as (no history, or the view shows
    // the seed) ? 1 : 0.
    return !GetObjHasFOVHistory(o) || App().TestVF(kViewShowSeed) ? 1 : 0;
}

int ObjectAccess::GetObjDispFOV(Pint o, int frame, double& fov) const {
    return IsObjDispSeedFOV(o) ? GetObjSeedFOV(o, frame, fov) : GetObjSolveFOV(o, frame, fov);
}

int ObjectAccess::SetObjDispFOV(Pint o, int frame, double fov, int flag) {
    return IsObjDispSeedFOV(o) ? SetObjSeedFOV(o, frame, fov, flag) : SetObjSolveFOV(o, frame, fov, flag);
}

void ObjectAccess::DeleteObjFOVHistory(Pint o) {
    int n = App().GetCount(kObj, o, kObjSolveFOV);
    // The list has to end up empty, not just flagged, because its count is what
    // GetObjHasFOVHistory tests.
    if (n > 0) App().Delete(n, kObj, o, kObjSolveFOV, 0);
}

// Range 8 takes the whole shot, 4 runs from frame to the shot's end, and other values take the one
// frame. Deleting turns a set key's flag to kKeyNoValue and leaves its place in the list, so later
// frames do not shift. Computed frames are passed over, and keep their old values until
// CalcFOVSpline runs.
void ObjectAccess::DeleteFOVKeys(Pint o, int frame, int range, int seed) {
    CvxI& app = App();
    int attr = seed ? kObjSeedFOV : kObjSolveFOV;
    ShInt shot = GetObjShot(o);
    int from = frame, to = frame;
    if (range == 8) {
        from = app.GetShotStart(shot);
        to = app.GetShotEnd(shot);
    } else if (range == 4) {
        to = app.GetShotEnd(shot);
    }
    // Only stored elements can be keys.
    int count = app.GetCount(kObj, o, attr);
    if (from < 0) from = 0;
    // For an empty list this gives to = -1, and the loop does not run.
    if (to >= count) to = count - 1;
    for (int f = from; f <= to; f++) {
        FovKey k = RawFOV(app, o, attr, f);
        if (k.flag != kKeySet) continue;
        k.flag = kKeyNoValue;
        WriteFOV(o, attr, f, k);
    }
}

// Gives the attribute a fresh list of field-of-view keys and puts the old ones back, as a way to
// bring a list up to the current default element.
void ObjectAccess::UpdateFOVKeys(int o, int attr) {
    CvxI& app = App();
    // Old keys come only from a list of field-of-view keys: a count over
    // other elements (or over a table) is not a number of keys to copy.
    const bool keys = app.GetType(kObj, o, attr) == kNodeList && app.GetType(kObj, o, attr, 0) == kTypeFovKey;
    int n = keys ? app.GetCount(kObj, o, attr) : 0;
    // The keys are copied out before SetList, since the list they are read from is the one it sets
    // up anew.
    Tab<FovKey> old;
    for (int i = 0; i < n; i++) old.Append(RawFOV(app, o, attr, i));
    FovKey dflt = {0.0, kKeyNoValue, 1};
    app.SetList(kTypeFovKey, &dflt, kFovLen, kObj, o, attr);
    for (int i = 0; i < n; i++) {
        // CalcFOVSpline takes type 1 as a corner, so with type 0 none of the carried keys splits
        // the curve.
        old[i].type = 0;
        WriteFOV(o, attr, i, old[i]);
    }
}

// Refits one list. Frames flagged kKeySet are the knots, and the remaining frames get the curve's
// value and the flag kKeyComputed, so a later call does not mistake them for knots. An empty list
// is left alone, so a seed needs at least one element before this can fill it.
void ObjectAccess::CalcFOVSpline(Pint o, int seed, int updateTrackers) {
    CvxI& app = App();
    int attr = seed ? kObjSeedFOV : kObjSolveFOV;
    int c = app.GetCount(kObj, o, attr);
    if (c < 1) return;
    Tab<double> x, y, y2;
    Tab<char> corner;
    for (int i = 0; i < c; i++) {
        FovKey k = RawFOV(app, o, attr, i);
        if (k.flag != kKeySet) continue;
        x.Append(static_cast<double>(i));
        y.Append(k.fov);
        corner.Append(k.type == 1 ? 1 : 0);
    }
    int n = x.Count();
    // With no knot there is nothing to fit. A seed falls back to 45 degrees on its stored frames,
    // marked as computed so that the first real key replaces them; a solved list keeps what it
    // has. Either way the trackers are not updated.
    if (n == 0) {
        if (seed) {
            for (int i = 0; i < c; i++) {
                FovKey k = RawFOV(app, o, attr, i);
                k.fov = kDefaultSeedFOV;
                k.flag = kKeyComputed;
                WriteFOV(o, attr, i, k);
            }
        }
        return;
    }
    // Segments end at the next corner key (the first key's own mark is not
    // consulted) or at the last key; each is a natural spline of its own.
    Tab<int> segStart, segEnd;
    // The loop below makes no segment for a single knot, yet the filling pass indexes segStart[0],
    // so a segment of one point is added here.
    if (n == 1) {
        segStart.Append(0);
        segEnd.Append(0);
    }
    // With four knots and a corner at index 2, the first pass stops at e = 2 and records 0-2, the
    // second records 2-3. The corner knot belongs to both segments, which keeps the value
    // continuous while the slope may break there.
    for (int s = 0; s < n - 1;) {
        int e = s + 1;
        while (e < n - 1 && !corner[e]) e++;
        segStart.Append(s);
        segEnd.Append(e);
        s = e;
    }
    // Neighbouring segments share the y2 entry of their corner knot. The second overwrites the
    // first's, which changes nothing because a natural spline has a zero second derivative at its
    // ends.
    y2.SetCount(n);
    for (int i = 0; i < n; i++) y2[i] = 0;
    for (int g = 0; g < segStart.Count(); g++) {
        int s = segStart[g];
        spline(x.Addr(s), y.Addr(s), segEnd[g] - s + 1, y2.Addr(s));
    }
    int length = app.GetShotLength(GetObjShot(o));
    // Covers the longer of list and shot: 50 stored elements in a shot of length 100 are written
    // on through frame 99.
    int last = c > length ? c : length;
    // The frames rise, so the segment index only moves forward. Frames before the first knot use
    // the first segment, and those after the last knot stay with the last one.
    int g = 0;
    for (int i = 0; i < last; i++) {
        while (g + 1 < segStart.Count() && i > x[segEnd[g]]) g++;
        FovKey k = RawFOV(app, o, attr, i);
        // A set key is a knot and keeps the exact value it was given.
        if (k.flag == kKeySet) continue;
        int s = segStart[g];
        k.fov = splint(x.Addr(s), y.Addr(s), y2.Addr(s), segEnd[g] - s + 1, static_cast<double>(i));
        k.flag = kKeyComputed;
        WriteFOV(o, attr, i, k);
    }
    // Zero-weighted trackers are triangulated from this object's solve.
    if (updateTrackers) App().UpdateZWT(o);
}

// A negative first or last stands for the shot's start or end. A range of 0 to 20 begins at 1, but
// a range of 0 to 0 does clear the key at frame 0, so that key can still be removed on its own.
void ObjectAccess::ClearObjFOVSeed(Pint o, int first, int last) {
    CvxI& app = App();
    ShInt shot = GetObjShot(o);
    if (first < 0) first = app.GetShotStart(shot);
    if (last < 0) last = app.GetShotEnd(shot);
    // The key at frame 0 anchors the spline and survives a clear of the whole shot.
    if (first == 0 && last > 0) first = 1;
    int count = app.GetCount(kObj, o, kObjSeedFOV);
    for (int f = first < 0 ? 0 : first; f <= last && f < count; f++) {
        FovKey k = RawFOV(app, o, kObjSeedFOV, f);
        if (k.flag != kKeySet) continue;
        // Turned into a computed frame, the key stops being a knot, and the refit below gives it a
        // value from the knots that remain, or 45 degrees when none do.
        k.flag = kKeyComputed;
        WriteFOV(o, kObjSeedFOV, f, k);
    }
    CalcFOVSpline(o, 1, 1);
}

// Copies value and flag frame by frame, so solved frames that were keys become seed keys. The type
// stays that of the seed list. Without history it does nothing, which keeps an existing seed from
// being overwritten.
void ObjectAccess::CopyObjFOVSolveToSeed(Pint o) {
    if (!GetObjHasFOVHistory(o)) return;
    CvxI& app = App();
    ShInt shot = GetObjShot(o);
    int start = app.GetShotStart(shot), end = app.GetShotEnd(shot);
    // Past both lists' last elements and the shot's length (all the seed
    // spline fills) every frame reads the same solved value into a seed list
    // that reads its last element past its end, so the copy ends there: a
    // shot ending at INT_MAX is not walked through two billion frames, which
    // an int counter would never leave.
    const int stored = std::max(app.GetCount(kObj, o, kObjSolveFOV), app.GetCount(kObj, o, kObjSeedFOV));
    // Including start keeps the bound from falling before the first frame: with 100 stored
    // elements, a length of 50 and a shot from 200 to 249, the copy ends at 200 and still writes
    // one frame.
    end = std::min(end, std::max({stored - 1, app.GetShotLength(shot) - 1, start}));
    for (int f = start < 0 ? 0 : start; f <= end; f++) {
        double fov = 0;
        int flag = GetObjSolveFOV(o, f, fov);
        FovKey k = RawFOV(app, o, kObjSeedFOV, f);
        k.fov = fov;
        k.flag = flag;
        WriteFOV(o, kObjSeedFOV, f, k);
    }
    CalcFOVSpline(o, 1, 1);
}

// The result is in the unit of the back plate width: a width of 36 and a field of view of 90
// degrees give 0.5 * 36 / tan(45 degrees) = 18. The angle is in radians, and an angle of 0 has no
// finite focal length.
double ObjectAccess::FOV2FLen(Pint o, double fov) {
    double w = App().GetShotEffBackPlateWidth(GetObjShot(o));
    return 0.5 * w / std::tan(fov / 2);
}

// Inverse of FOV2FLen for the same plate: 36 wide at a focal length of 18 gives 2 * atan(1), which
// is 90 degrees again.
double ObjectAccess::FLen2FOV(Pint o, double flen) {
    double w = App().GetShotEffBackPlateWidth(GetObjShot(o));
    return 2 * std::atan(0.5 * w / flen);
}

// Scales x by the cotangent of half the field of view and y by that times the aspect, with the
// sign of y and z turned. At 90 degrees and an aspect of 1.5 the diagonal is 1, -1.5, -1.
void ObjectAccess::GetLensTrans(Pint o, int frame, Transform& out) {
    double fov = 0;
    GetObjFOV(o, frame, fov);
    double F = 1 / std::tan(fov / 2);
    double a = App().GetShotAspect(GetObjShot(o));
    out = Transform(1.0);
    out.r[0][0] = F;
    out.r[1][1] = -F * a;
    out.r[2][2] = -1;
}

// ---- Classic distortion ----

void ObjectAccess::ResetLensDistortion(Pint o, int flags) {
    // Only a negative value clears the calculation flags. Passing -1 has every bit set, so it also
    // passes the bit tests below; a plain mask resets just the parts it names. Eccentricity and
    // squash slope go to 1, their neutral value, not to 0.
    if (flags < 0) SetObjCalcDistort(o, 0);
    if (flags & 0x1) SetObjDistort(o, 0);
    if (flags & 0x2) SetObjCubic(o, 0);
    if (flags & 0x4) SetObjQuartic(o, 0);
    if (flags & 0x8) SetObjLensCenter(o, PoinT(0, 0));
    if (flags & 0x10) SetObjEccentricity(o, 1);
    if (flags & 0x20) SetObjSquashSlope(o, 1);
    if (flags & 0x40) SetObjSquashFOV(o, kDefaultSquashFOV);
    if (flags & 0x80) SetObjSolvedRolling(o, 0);
    if (flags & kResetSolveWorkflow) SetObjSolveWorkflow(o, 0);
}

int ObjectAccess::ObjLensAtDefaults(Pint o) {
    int type = GetObjAdvLensType(o);
    if (type == 1) {
        return GetObjDistort(o) == 0 && GetObjCubic(o) == 0 && GetObjQuartic(o) == 0 &&
                       GetObjLensCenter(o) == PoinT(0, 0) && GetObjSquashFOV(o) == kDefaultSquashFOV &&
                       GetObjSquashSlope(o) == 1
                   ? 1
                   : 0;
    }
    for (int p = 0, n = NumAdvLensSolveParm(type); p < n; p++) {
        // Only frame 0 is compared with the nominal value, so an animated parameter has to be
        // ruled out first: it could be nominal there and differ later.
        if (ObjAdvLensParmIsAnimated(p, o)) return 0;
        if (GetObjAdvLensParm(p, o, 0) != NominalAdvLensParmValue(type, p)) return 0;
    }
    return 1;
}

int ObjectAccess::ObjHasLensDistortion(Pint o) {
    // A fisheye bends the image even with its parameters at their nominal values, so the defaults
    // test cannot answer for it.
    if (AdvLensIsFisheye(GetObjAdvLensType(o))) return 1;
    return ObjLensAtDefaults(o) ? 0 : 1;
}

int ObjectAccess::ObjHasAnimatedAdvLensDistortion(Pint o) {
    int type = GetObjAdvLensType(o);
    // Type 1 keeps its coefficients in single attributes, which have no keys to animate.
    if (type == 1) return 0;
    for (int p = 0, n = NumAdvLensSolveParm(type); p < n; p++)
        if (ObjAdvLensParmIsAnimated(p, o)) return 1;
    return 0;
}

// For type 1 the coefficients are constant, and distortion can change over time only through the
// field of view. Once the exits above the scan are passed, the answer is whether that field of
// view ever differs from its value at the shot's start.
int ObjectAccess::ObjHasAnimatedLensDistortion(Pint o) {
    if (GetObjAdvLensType(o) != 1) return ObjHasAnimatedAdvLensDistortion(o);
    // Without zoom-relative distortion only the squash follows the zoom, and a
    // slope of 1 makes the squash neutral at every field of view.
    if (!(GetObjCalcDistort(o) & kZoomAffectsDistortion) && GetObjSquashSlope(o) == 1) return 0;
    CvxI& app = App();
    ShInt shot = GetObjShot(o);
    int start = app.GetShotStart(shot), end = app.GetShotEnd(shot);
    double first = 0;
    GetObjFOV(o, start, first);
    // Every frame past the lists' last elements reads as that element does,
    // so the scan ends there: a shot ending at INT_MAX would otherwise scan
    // two billion frames and, with an int counter, never stop.
    const int stored = std::max(app.GetCount(kObj, o, kObjSolveFOV), app.GetCount(kObj, o, kObjSeedFOV));
    // For a shot from 0 to 1000 with 100 stored elements the scan stops at frame 100, the first
    // past the lists. The 64-bit arithmetic keeps start + 1 from overflowing at INT_MAX.
    const int64_t stop = std::min<int64_t>(end, std::max<int64_t>(int64_t(start) + 1, stored));
    for (int64_t f = int64_t(start) + 1; f <= stop; f++) {
        double fov = 0;
        GetObjFOV(o, f, fov);
        if (fov != first) return 1;
    }
    return 0;
}

// Fills the model for one frame. A return of 0 means the type has no model, yet the defaults, type
// and squeeze have been filled in by then, so the structure is still initialised.
int ObjectAccess::GetObjLensModel(Pint o, int frame, SolverLensModel& model) {
    model.SetDefaults();
    model.lensType = GetObjAdvLensType(o);
    // The anamorphic model's 23 parameters use slots 0 to 22, so the shot's squeeze sits in the
    // slot just past them. It comes after SetDefaults, which would otherwise wipe it.
    model.advParm[23] = App().GetShotSqueeze(GetObjShot(o));
    if (!LensTypeHasModel(model.lensType)) return 0;
    if (model.lensType != 1) {
        int n = NumAdvLensSolveParm(model.lensType);
        // Keeps the loop within the model's fixed parameter array.
        if (n > kMaxAdvLensParms) n = kMaxAdvLensParms;
        for (int p = 0; p < n; p++) model.advParm[p] = GetObjAdvLensParm(p, o, frame);
        return 1;
    }
    model.zoomDistort = (GetObjCalcDistort(o) & kZoomAffectsDistortion) ? 1 : 0;
    model.distort = GetObjDistort(o);
    model.cubic = GetObjCubic(o);
    model.quartic = GetObjQuartic(o);
    model.center = GetObjLensCenter(o);
    double e = GetObjEccentricity(o);
    // A square that keeps its sign: 0.5 gives 0.25 and -0.5 gives -0.25.
    model.eccSq = std::fabs(e) * e;
    model.squashFocal = 1 / std::tan(GetObjSquashFOV(o) / 2);
    model.squashSlope = GetObjSquashSlope(o);
    return 1;
}

namespace {

// Shared by domain and range, which differ only in remove. The field of view and parameters are
// those of the given frame. Parameters listed in held are taken at their nominal value instead of
// the object's; entries outside the type's range are skipped, and type 1 ignores the list.
DRect ObjLensBox(ObjectAccess& a, double aspect, Pint o, int frame, const Tab<int>& held, const DRect* rect,
                 int remove) {
    SolverLensModel m;
    a.GetObjLensModel(o, frame, m);
    double fov = 0;
    a.GetObjFOV(o, frame, fov);
    double c = 1 / std::tan(fov / 2);
    if (m.lensType != 1) {
        int n = NumAdvLensSolveParm(m.lensType);
        for (int i = 0; i < held.Count(); i++)
            if (held[i] >= 0 && held[i] < n)
                m.advParm[held[i]] = NominalAdvLensParmValue(m.lensType, held[i]);
    }
    // Built after the held parameters are replaced, since the engine is given the model as it
    // stands here.
    SolverLensEngine e(m, aspect);
    return LensBorderBox(e, c, rect, remove);
}

}  // namespace

DRect ObjectAccess::GetObjSolverDomain(Pint o, int frame, const Tab<int>& held, const DRect* rect) {
    return ObjLensBox(*this, App().GetShotAspect(GetObjShot(o)), o, frame, held, rect, 1);
}

DRect ObjectAccess::GetObjSolverRange(Pint o, int frame, const Tab<int>& held, const DRect* rect) {
    return ObjLensBox(*this, App().GetShotAspect(GetObjShot(o)), o, frame, held, rect, 0);
}

// Blends the current focal c with the reference focal S by the slope m. With m = 1 the result is 1
// at every field of view, and at c = S it is 1 for every slope. For S = 2, c = 1 and m = 0.5 it is
// (0.5 + 1) / 2 = 0.75.
double ObjectAccess::GetObjEffVertScale(Pint o, int frame) {
    double S = 1 / std::tan(GetObjSquashFOV(o) / 2), fov = 0;
    GetObjFOV(o, frame, fov);
    double c = 1 / std::tan(fov / 2), m = GetObjSquashSlope(o);
    return ((S - c) * m + c) / S;
}

// ---- Advanced lens parameters ----

double ObjectAccess::GetObjAdvLensParm(int p, Pint o, int frame) {
    // Parameter p is stored at attribute kObjAdvLensParm + p, so an index outside the slots would
    // land on some unrelated attribute of the object. The slot test in this and the following
    // methods prevents that.
    return ValidAdvLensParmSlot(p) ? ChannelGet(o, kObjAdvLensParm + p, frame) : 0;
}

int ObjectAccess::SetObjAdvLensParm(int p, Pint o, int frame, double v) {
    // An invalid slot gives -1 here but 0 in the getter, where 0 can also be a real value.
    return ValidAdvLensParmSlot(p) ? ChannelSet(o, kObjAdvLensParm + p, frame, v) : -1;
}

int ObjectAccess::DeleteObjAdvLensParmKey(int p, Pint o, int frame, int flags) {
    return ValidAdvLensParmSlot(p) ? ChannelDelete(o, kObjAdvLensParm + p, frame, flags, 0) : 0;
}

int ObjectAccess::ObjAdvLensParmNumKey(int p, Pint o) {
    if (!ValidAdvLensParmSlot(p)) return 0;
    KeyAccessor k(1, &App(), kObj, o, kObjAdvLensParm + p);
    return k.NKey();
}

int ObjectAccess::ObjAdvLensParmKeyIdx(int p, Pint o, int frame) {
    return ValidAdvLensParmSlot(p) ? ChannelKeyIdx(o, kObjAdvLensParm + p, frame) : -1;
}

int ObjectAccess::ObjAdvLensParmKeyFrame(int p, Pint o, int i) {
    if (!ValidAdvLensParmSlot(p)) return -1;
    KeyAccessor k(1, &App(), kObj, o, kObjAdvLensParm + p);
    return k.GetKeyTime(i);
}

int ObjectAccess::ObjAdvLensParmIsAnimated(int p, Pint o) {
    if (!ValidAdvLensParmSlot(p)) return 0;
    KeyAccessor k(1, &App(), kObj, o, kObjAdvLensParm + p);
    return k.IsConstant() ? 0 : 1;
}

int ObjectAccess::ObjAdvLensAnyParmKey(Pint o, int frame) {
    for (int p = 0, n = GetObjNumAdvLensParm(o); p < n; p++)
        if (ObjAdvLensParmKeyIdx(p, o, frame) >= 0) return 1;
    return 0;
}

int ObjectAccess::GetObjNumAdvLensParm(Pint o) const { return NumAdvLensSolveParm(GetObjAdvLensType(o)); }

// Counts the channels that exist as lists across all slots, whatever the lens type, whereas
// GetObjNumAdvLensParm says how many the type uses. The two can differ, for example when a channel
// has not been created yet.
int ObjectAccess::GetObjNumActualAdvLensParm(Pint o) const {
    int n = 0;
    for (int p = 0; p < kAdvLensParmSlots; p++)
        if (App().GetSafeType(kObj, o, kObjAdvLensParm + p) == kNodeList) n++;
    return n;
}

int ObjectAccess::GetObjAdvLensParmMode(int p, Pint o) const {
    return App().GetC(kObj, o, kObjAdvLensParmMode, p);
}

int ObjectAccess::SetObjAdvLensParmMode(int p, Pint o, int mode) {
    if (p < 0) return 0;
    return App().SetC(mode, kObj, o, kObjAdvLensParmMode, p);
}

// The nominal value depends on the object's lens type at the time of the call, so a new type has
// to be set before its parameters are reset.
void ObjectAccess::ResetObjAdvLensParm(int p, Pint o) {
    if (!ValidAdvLensParmSlot(p)) return;
    ResetLensParmChannel(&App(), 1, kObj, o, kObjAdvLensParm + p,
                         NominalAdvLensParmValue(GetObjAdvLensType(o), p));
}

namespace {

// Every solve mode 0 and every parameter of o's lens type at its nominal
// value, the slots past them emptied (changes counts the attributes
// changed); false when a write could not be recorded, the others made.
bool ResetEveryAdvLensParm(ObjectAccess& a, CvxI& app, Pint o, int& changes) {
    const int type = a.GetObjAdvLensType(o);
    const char zero = 0;
    // Starts the mode list afresh with a zero default; the loop then writes a mode for each
    // parameter of the type. A failure is noted but does not stop the remaining writes, so the
    // caller has to undo them if it needs all or nothing.
    bool failed = !app.SetList(kTypeChar, &zero, 1, kObj, o, kObjAdvLensParmMode);
    for (int p = 0, n = NumAdvLensSolveParm(type); p < n; p++)
        if (!a.SetObjAdvLensParmMode(p, o, 0)) failed = true;
    changes = CheckAdvLensParms(&app, type, kObj, o, kObjAdvLensParm, 1, &failed);
    return !failed;
}

}  // namespace

// Types fall into families: 2 and 6, 3 and 7, 5 and 8, and the fisheyes. A change within a family,
// such as 2 to 6, keeps the parameters; one across families, such as 2 to 3, resets them. The
// exception is 5 or 8 to 3 or 7, where they are converted. The reverse direction resets.
void ObjectAccess::ChangeObjAdvLensType(Pint o, int type) {
    CvxI& app = App();
    int old = GetObjAdvLensType(o);
    // The parameters carried over and the type are one change: a write the
    // store cannot record takes back those before it, or the channels would
    // be left half moved, the centre read as a coefficient.
    const int mark = app.pending.Count();
    bool ok = true;
    bool reset;
    if (type == 2 || type == 6) {
        reset = !(old == 2 || old == 6);
    } else if (type == 3 || type == 7) {
        if (old == 5 || old == 8) {
            reset = false;
            // The merged model's 14 parameters become the anamorphic model's
            // 23: coefficients 0-8 serve both axes (0-8 and 9-17), and the
            // centre, scales and rotation (9-13) move to 18-22.
            ok = CarryMergedLensParms(&app, kObj, o, kObjAdvLensParm, kObjAdvLensParmMode);
        } else {
            reset = !(old == 3 || old == 7);
        }
    } else if (type == 5 || type == 8) {
        reset = !(old == 5 || old == 8);
    } else if (AdvLensIsFisheye(type)) {
        reset = !AdvLensIsFisheye(old);
    } else {
        reset = type != old;
    }
    // The distance belongs to the anamorphic types and is emptied on leaving them. This comes
    // after the mark, so a failure further on brings it back too.
    if (ok && !AdvLensIsAnamorphic(type) && ObjHasAnamorphDistance(o)) ResetObjAnamorphDistance(o);
    // So is the new model's reset: a channel left with the old model's value
    // would be read as the new one's (a coefficient as a scale).
    int changes = 0;
    // The type is written before the reset because ResetEveryAdvLensParm reads the type from the
    // object to find the nominal values. If the carry-over or the type write fails, the reset is
    // not attempted.
    if (!ok || !SetObjAdvLensType(o, type) || (reset && !ResetEveryAdvLensParm(*this, app, o, changes))) {
        app.TakeBackSince(mark);
        if (loggia) loggia->ReportLogged("Lens type not changed: the store could not record the change");
    }
}

// With how at 3 the solve mode decides: mode 1 loses its keys, modes 2 and 3 keep their key times
// but take the nominal value, and other modes are left alone. The count returned then covers the
// channels rewritten in modes 2 and 3. With how at 1 the modes are zeroed as well; other values go
// straight to CheckAdvLensParms, with the modes untouched.
int ObjectAccess::ResetObjAdvLensParms(Pint o, int how) {
    CvxI& app = App();
    int type = GetObjAdvLensType(o);
    int n = NumAdvLensSolveParm(type);
    if (how == 3) {
        int count = 0;
        for (int p = 0; p < n; p++) {
            int mode = GetObjAdvLensParmMode(p, o);
            if (mode == 1) {
                DeleteObjAdvLensParmKey(p, o, 0, kDeleteAllKeys);
            } else if (mode == 2 || mode == 3) {
                KeyAccessor k(1, &app, kObj, o, kObjAdvLensParm + p);
                if (k.NKey() == 0) continue;
                double nominal = NominalAdvLensParmValue(type, p);
                // Each value is written at the time of an existing key, so the keying pattern
                // stays as it was.
                for (int i = 0; i < k.NKey(); i++) k.SetKeyDbl(k.GetKeyTime(i), nominal);
                count++;
            }
        }
        return count;
    }
    if (how == 1) {
        int changes = 0;
        ResetEveryAdvLensParm(*this, app, o, changes);
        return changes;
    }
    return CheckAdvLensParms(&app, type, kObj, o, kObjAdvLensParm, how);
}

// Only parameters in mode 2 keep their keys, with the values made nominal; the others have theirs
// deleted.
void ObjectAccess::ObjAdvLensResetPreservingKeys(Pint o) {
    CvxI& app = App();
    int type = GetObjAdvLensType(o);
    for (int p = 0, n = NumAdvLensSolveParm(type); p < n; p++) {
        if (GetObjAdvLensParmMode(p, o) != 2) {
            DeleteObjAdvLensParmKey(p, o, 0, kDeleteAllKeys);
            continue;
        }
        double nominal = NominalAdvLensParmValue(type, p);
        int attr = kObjAdvLensParm + p;
        for (int i = 0, m = app.GetCount(kObj, o, attr); i < m; i++) {
            GenKey k = ReadGenKey(app, kObj, o, attr, i);
            // Just the value changes; the rest of the key goes back as it was read.
            k.v[0] = nominal;
            app.Set(kTypeGenKey, &k, sizeof k, kObj, o, attr, i);
        }
    }
}

void ObjectAccess::ObjRescaleAdvLensDistortion(Pint o, double factor) {
    CvxI& app = App();
    int type = GetObjAdvLensType(o);
    for (int p = 0, n = NumAdvLensSolveParm(type); p < n; p++) {
        double k = AdvLensParmRescaleFactor(type, p, factor);
        // A factor of 1 marks a parameter that the rescale leaves as it is, so its keys are not
        // rewritten.
        if (k == 1) continue;
        int attr = kObjAdvLensParm + p;
        for (int i = 0, m = app.GetCount(kObj, o, attr); i < m; i++) {
            GenKey key = ReadGenKey(app, kObj, o, attr, i);
            key.v[0] *= k;
            app.Set(kTypeGenKey, &key, sizeof key, kObj, o, attr, i);
        }
    }
}

void ObjectAccess::ObjCopyShotAdvLensDistortion(Pint o, ShInt shot) {
    CvxI& app = App();
    // The number of channels copied follows the shot's preprocessor lens type, not the object's.
    // The object's own type is not changed here.
    int m = NumAdvLensImgPreParm(app.GetI(kClassShot, shot, kShotPreLensType));
    for (int p = 0; p < m; p++) {
        int attr = kObjAdvLensParm + p;
        // A channel that is not yet a list is set up first, so that there is one to receive the
        // keys.
        if (app.GetSafeType(kObj, o, attr) != kNodeList)
            ResetLensParmChannel(&app, 1, kObj, o, attr, NominalAdvLensParmValue(GetObjAdvLensType(o), p));
        // Old keys go before the copy. If the object had five and the shot has two, elements 2 to
        // 4 would otherwise remain behind the copied ones.
        DeleteObjAdvLensParmKey(p, o, 0, kDeleteAllKeys);
        for (int j = 0, n = app.GetCount(kClassShot, shot, kShotPreAdvLensParm + p); j < n; j++) {
            GenKey k = ReadGenKey(app, kClassShot, shot, kShotPreAdvLensParm + p, j);
            app.Set(kTypeGenKey, &k, sizeof k, kObj, o, attr, j);
        }
    }
}

// ---- Anamorphic distance ----

double ObjectAccess::GetObjAnamorphDistance(Pint o, int frame) {
    return ChannelGet(o, kObjAnamorphDistance, frame);
}

int ObjectAccess::SetObjAnamorphDistance(Pint o, int frame, double v) {
    return ChannelSet(o, kObjAnamorphDistance, frame, v);
}

int ObjectAccess::DeleteObjAnamorphDistanceKey(Pint o, int frame, int flags) {
    return ChannelDelete(o, kObjAnamorphDistance, frame, flags, 1);
}

int ObjectAccess::ObjAnamorphDistanceNumKey(Pint o) {
    KeyAccessor k(1, &App(), kObj, o, kObjAnamorphDistance);
    return k.NKey();
}

int ObjectAccess::ObjAnamorphDistanceIsAnimated(Pint o) {
    KeyAccessor k(1, &App(), kObj, o, kObjAnamorphDistance);
    return k.IsConstant() ? 0 : 1;
}

int ObjectAccess::ObjAnamorphDistanceKeyIdx(Pint o, int frame) {
    return ChannelKeyIdx(o, kObjAnamorphDistance, frame);
}

int ObjectAccess::ObjAnamorphDistanceKeyFrame(Pint o, int i) {
    KeyAccessor k(1, &App(), kObj, o, kObjAnamorphDistance);
    return k.GetKeyTime(i);
}

// Returns 0 for no distance, 1 for a constant one and 2 for one that varies. Keys of 5 and 5 give
// 1, keys of 0 and 5 give 2, and keys of 0 and 0 give 0. Since 2 is also non-zero, the result
// works as a plain yes or no.
int ObjectAccess::ObjHasAnamorphDistance(Pint o) {
    KeyAccessor k(1, &App(), kObj, o, kObjAnamorphDistance);
    double at0 = k.GetDbl(0);
    if (k.NKey() > 1) {
        for (int i = 0; i < k.NKey(); i++)
            if (k.Key(i)->v[0] != at0) return 2;
    }
    return at0 != 0 ? 1 : 0;
}

void ObjectAccess::ResetObjAnamorphDistance(Pint o) { ChannelEmpty(o, kObjAnamorphDistance, 0); }

void ObjectAccess::RescaleObjAnamorphDistance(Pint o, double s) {
    CvxI& app = App();
    for (int i = 0, n = app.GetCount(kObj, o, kObjAnamorphDistance); i < n; i++) {
        GenKey k = ReadGenKey(app, kObj, o, kObjAnamorphDistance, i);
        k.v[0] *= s;
        app.Set(kTypeGenKey, &k, sizeof k, kObj, o, kObjAnamorphDistance, i);
    }
}

// Takes the point to the camera's space, scales its y by a ratio of depths, and brings it back.
// For an object other than the camera the point is in the object's own coordinates and passes
// through the world on the way. A zero distance or a missing camera returns the point unchanged.
Vector ObjectAccess::AnamorphAdjust(Pint o, int frame, const Vector& v, int decompensate) {
    double d = GetObjAnamorphDistance(o, frame);
    if (d == 0) return v;
    Pint cam = GetObjEffCamera(o);
    if (cam < 0) return v;
    Vector w = v;
    Transform T;
    if (cam != o) {
        T = GetObjTrans(o, frame);
        w = w * T;
    }
    Transform C = GetObjTrans(cam, frame);
    w = w * C.Inv();
    double near = GetObjNearDistance(cam);
    // The limit of three times the distance keeps w.z - d away from zero and the compensating
    // ratio between 0.75 and 1.5. Points nearer than that are left alone.
    double limit = 3 * std::fabs(d) > near ? 3 * std::fabs(d) : near;
    // Visible points have negative z. With d = 10 and z = -100, compensating scales y by 100 / 110
    // and decompensating by 110 / 100, so each undoes the other.
    if (w.z < 0 && w.z < -limit) w.y *= decompensate ? (w.z - d) / w.z : w.z / (w.z - d);
    w = w * C;
    if (cam != o) w = w * T.Inv();
    return w;
}

Vector ObjectAccess::ObjAnamorphDistanceCompensate(Pint o, int frame, const Vector& v) {
    return AnamorphAdjust(o, frame, v, 0);
}

Vector ObjectAccess::ObjAnamorphDistanceDecompensate(Pint o, int frame, const Vector& v) {
    return AnamorphAdjust(o, frame, v, 1);
}

// ---- Compensator ----

void AnamorphicDistanceCompensator::Setup(CvxI* app, Pint obj, int frame, const Transform& toCamera) {
    // A zero distance returns before active is set, and both conversions then hand points back
    // unchanged.
    distance = app->GetObjAnamorphDistance(obj, frame);
    if (distance == 0) return;
    double near = app->GetObjNearDistance(obj);
    double limit = 3 * std::fabs(distance) > near ? 3 * std::fabs(distance) : near;
    // Stored negative to compare directly with camera z: a limit of 30 gives -30, so a point at z
    // = -40 is adjusted and one at -20 is not.
    threshold = -limit;
    M1 = toCamera;
    M2 = M1.Inv();
    active = 1;
}

AnamorphicDistanceCompensator::AnamorphicDistanceCompensator(CvxI* app, Pint obj, const Transform& xf,
                                                             int frame) {
    if (!app) return;
    if (app->GetObjAnamorphDistance(obj, frame) == 0) return;
    // Points are row vectors, so the left factor acts first: xf takes the point to the world, then
    // the inverse takes it to the object's space.
    Setup(app, obj, frame, xf * app->GetObjTrans(obj, frame).Inv());
}

AnamorphicDistanceCompensator::AnamorphicDistanceCompensator(CvxI* app, Pint obj, Mint mesh,
                                                             const Transform* xf, int frame, int scaleMesh) {
    // Mesh points in the mesh cache's coordinates go through the net
    // transform (rows scaled by the mesh scale when asked) to the world, and
    // on to the object's camera space; a far mesh has no depth to correct.
    if (!app || !app->MeshCheck(mesh, "AnamorphicDistanceCompensator") || app->GetMeshIsFar(mesh)) return;
    if (app->GetObjAnamorphDistance(obj, frame) == 0) return;
    Transform net;
    app->GetMeshNetTrans(mesh, frame, net);
    if (scaleMesh) net.ScaleRows(app->GetMeshScale(mesh));
    const Transform A = net * app->GetObjTrans(obj, frame).Inv();
    // An extra transform is applied ahead of the mesh's own, so it works on the mesh cache's
    // coordinates.
    Setup(app, obj, frame, xf ? *xf * A : A);
}

Vector AnamorphicDistanceCompensator::Compensate(const Vector& v) const {
    if (!active) return v;
    Vector w = v * M1;
    // Only y changes. As z stays the same, Decompensate makes the same threshold decision on the
    // result and applies the reciprocal ratio, which restores the point up to rounding.
    if (w.z <= threshold) w.y *= w.z / (w.z - distance);
    return w * M2;
}

Vector AnamorphicDistanceCompensator::Decompensate(const Vector& v) const {
    if (!active) return v;
    Vector w = v * M1;
    if (w.z <= threshold) w.y *= (w.z - distance) / w.z;
    return w * M2;
}
