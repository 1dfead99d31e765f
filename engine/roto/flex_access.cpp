/*
 * Gives access to flexes, curves and their control-point keys, which are records in the
 * application's database addressed by class, index, attribute and element. Methods check their
 * index first, and a bad one is logged and answered with a neutral value or no change. A curve
 * lives under one number in two parallel trees, one for its fields and one for its points, so
 * creating, cloning and deleting curves must change both. Each control point holds one record per
 * frame; edits store keyed records, and RecalcCurve then fills the unkeyed frames from a spline
 * through the keys. Curves refer to their flex by index, so deleting a flex also renumbers those
 * references.
 */
#include "engine/roto/flex_access.h"

#include <cmath>
#include <cstring>

#include "engine/platform/loggia.h"
#include "engine/platform/spline.h"
#include "engine/platform/tab.h"
#include "engine/roto/flex_records.h"
#include "engine/roto/flex_splines.h"
#include "engine/roto/roto_splines.h"
#include "engine/scene/ruid.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kFx = kClassFlex;
constexpr int kCv = kClassCurve;
// Indexed by the same curve number as kCv; below it come the control point and then the frame.
constexpr int kPts = kClassCurveKey;
// An enable key packs its state in the top bit and its frame in the low 31 bits: on from frame 12
// is 0x8000000C, off from frame 12 is 0x0000000C.
constexpr uint32_t kKeyOn = 0x80000000u;
constexpr uint32_t kKeyFrameMask = 0x7FFFFFFFu;

void Log(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

void Refuse(const char* op, const char* what, int index, int count) {
    RString text;
    text.SPrintf("%s: no %s %d (there are %d)", op, what, index, count);
    Log(text);
}

void RefuseFrame(const char* op, int frame) {
    RString text;
    text.SPrintf("%s: frame %d is before the first frame", op, frame);
    Log(text);
}

RotoKey ReadKey(const CvxI& app, int curve, int pt, int frame) {
    RotoKey k;
    // Zeroed first, so a read that writes nothing still yields an unkeyed key at the origin and
    // not stack contents.
    std::memset(&k, 0, sizeof k);
    app.Get(kTypeRotokey, &k, sizeof k, kPts, curve, pt, frame);
    return k;
}

void WriteKey(CvxI& app, int curve, int pt, int frame, const RotoKey& k) {
    app.Set(kTypeRotokey, &k, sizeof k, kPts, curve, pt, frame);
}

uint32_t ReadEnableKey(const CvxI& app, int curve, int i) {
    uint32_t w = 0;
    app.Get(kTypeEnableKey, &w, 4, kCv, curve, kCurveEnableKeys, i);
    return w;
}

Vector ListCentre(const CvxI& app, int flex, int attr) {
    const int n = app.GetCount(kFx, flex, attr);
    Vector sum(0, 0, 0);
    for (int i = 0; i < n; i++) {
        Vector p;
        app.GetV(p, kFx, flex, attr, i);
        sum += p;
    }
    // An empty list gives the zero vector; the test keeps the division from running with n = 0.
    return n ? sum * (1.0 / n) : sum;
}

// The name with a trailing "_" and digits taken off (kept whole otherwise).
void CloneBase(const RString& name, RString& base) {
    const char* s = name;
    int i = static_cast<int>(std::strlen(s));
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') i--;
    // The digits may be absent as well: "Curve1_7" and "Curve1_" both give "Curve1", while
    // "Curve17" stays whole because no underscore precedes its digits. Cloning a clone thus counts
    // on from the same base and does not pile up suffixes.
    if (i > 0 && s[i - 1] == '_')
        base.Substr(name, 0, i - 1);
    else
        base = name;
}

}  // namespace

// The cast is unchecked, so a FlexAccess must exist only as the base part of a CvxI object.
CvxI& FlexAccess::App() { return static_cast<CvxI&>(*this); }
const CvxI& FlexAccess::App() const { return static_cast<const CvxI&>(*this); }

// ---- Index checks ----

int FlexAccess::CheckFlex(int flex, const char* op) const {
    const int n = NFlex();
    if (flex >= 0 && flex < n) return 1;
    Refuse(op, "flex", flex, n);
    return 0;
}

int FlexAccess::CheckCurve(int curve, const char* op) const {
    const int n = TNCurve();
    if (curve >= 0 && curve < n) return 1;
    Refuse(op, "curve", curve, n);
    return 0;
}

int FlexAccess::CheckCurvePt(int curve, int pt, const char* op) const {
    // The curve is checked first, so a bad curve number logs one refusal and its points are not
    // counted.
    if (!CheckCurve(curve, op)) return 0;
    const int n = NCurvePt(curve);
    if (pt >= 0 && pt < n) return 1;
    Refuse(op, "control point", pt, n);
    return 0;
}

// ---- Counts ----

int FlexAccess::NFlex() const { return App().GetCount(kFx); }
int FlexAccess::TNCurve() const { return App().GetCount(kCv); }

// The flex index is only compared with the stored ones, not checked: an index that no curve refers
// to gives 0 without a log entry.
int FlexAccess::NCurve(int flex) const {
    int n = 0;
    for (int c = 0, total = TNCurve(); c < total; c++)
        if (App().GetI(kCv, c, kCurveFlex) == flex) n++;
    return n;
}

// The k-th curve of a flex, in curve order. The countdown runs only on a match because && stops
// earlier: with stored flexes 0, 1, 0, asking for k = 1 of flex 0 lowers k at curve 0, skips curve
// 1 and returns 2. A k that is negative or too large ends in -1.
int FlexAccess::GetCurveNum(int flex, int k) const {
    for (int c = 0, total = TNCurve(); c < total; c++)
        if (App().GetI(kCv, c, kCurveFlex) == flex && k-- == 0) return c;
    return -1;
}

// Silent on a bad index, unlike the Check methods, so that it can serve directly as a loop bound.
int FlexAccess::NCurvePt(int curve) const {
    if (curve < 0 || curve >= TNCurve()) return 0;
    return App().GetCount(kPts, curve);
}

int FlexAccess::GetFlexNSeed(int flex) const {
    return flex >= 0 && flex < NFlex() ? App().GetCount(kFx, flex, kFlexSeeds) : 0;
}
int FlexAccess::GetFlexNWay(int flex) const {
    return flex >= 0 && flex < NFlex() ? App().GetCount(kFx, flex, kFlexWays) : 0;
}

// ---- Flex fields ----

#define FLEX_INT_FIELD(Get, Set, attr)                                                                      \
    int FlexAccess::Get(int flex) const { return CheckFlex(flex, #Get) ? App().GetI(kFx, flex, attr) : 0; } \
    void FlexAccess::Set(int flex, int v) {                                                                 \
        if (CheckFlex(flex, #Set)) App().SetI(v, kFx, flex, attr);                                          \
    }
// In both field macros #Get and #Set turn the method's name into the text passed to CheckFlex, so
// a refusal in the log names the accessor that was called.
#define FLEX_DOUBLE_FIELD(Get, Set, attr)                               \
    double FlexAccess::Get(int flex) const {                            \
        return CheckFlex(flex, #Get) ? App().GetD(kFx, flex, attr) : 0; \
    }                                                                   \
    void FlexAccess::Set(int flex, double v) {                          \
        if (CheckFlex(flex, #Set)) App().SetD(v, kFx, flex, attr);      \
    }

FLEX_INT_FIELD(GetFlexVisible, SetFlexVisible, kFlexVisible)
FLEX_INT_FIELD(GetFlexExportable, SetFlexExportable, kFlexExportable)
FLEX_INT_FIELD(GetFlexColor, SetFlexColor, kFlexColor)
FLEX_INT_FIELD(GetFlexLock, SetFlexLock, kFlexLock)
FLEX_INT_FIELD(GetFlexWayCount, SetFlexWayCount, kFlexWayCount)
FLEX_INT_FIELD(GetFlexStartMode, SetFlexStartMode, kFlexStartMode)
FLEX_INT_FIELD(GetFlexStartPresent, SetFlexStartPresent, kFlexStartPresent)
FLEX_INT_FIELD(GetFlexEndMode, SetFlexEndMode, kFlexEndMode)
FLEX_INT_FIELD(GetFlexEndPresent, SetFlexEndPresent, kFlexEndPresent)
FLEX_DOUBLE_FIELD(GetFlexHPixError, SetFlexHPixError, kFlexHPixError)
FLEX_DOUBLE_FIELD(GetFlexStiffness, SetFlexStiffness, kFlexStiffness)
FLEX_DOUBLE_FIELD(GetFlexStretchiness, SetFlexStretchiness, kFlexStretchiness)
FLEX_DOUBLE_FIELD(GetFlexEndishness, SetFlexEndishness, kFlexEndishness)

void FlexAccess::GetFlexName(int flex, RString& out) const {
    // Cleared before the check, so a refused index leaves an empty name and not the caller's
    // earlier text.
    out = "";
    if (CheckFlex(flex, "GetFlexName")) App().GetRS(out, kFx, flex, kFlexName);
}
int FlexAccess::GetFlexName(int flex, char* out, int size) const {
    if (!CheckFlex(flex, "GetFlexName")) {
        // The buffer is terminated on refusal too, provided it has room for one character.
        if (out && size > 0) out[0] = 0;
        return 0;
    }
    return App().GetS(out, size, kFx, flex, kFlexName);
}
void FlexAccess::SetFlexName(int flex, const char* name) {
    if (CheckFlex(flex, "SetFlexName")) App().SetS(name ? name : "", kFx, flex, kFlexName);
}

// A refused index gives -1 and not 0, since 0 would name a real object.
Pint FlexAccess::GetFlexObject(int flex) const {
    return CheckFlex(flex, "GetFlexObject") ? App().GetI(kFx, flex, kFlexObj) : -1;
}
void FlexAccess::SetFlexObject(int flex, Pint obj) {
    if (CheckFlex(flex, "SetFlexObject")) App().SetI(obj, kFx, flex, kFlexObj);
}

Vector FlexAccess::GetFlexStart(int flex) const {
    Vector v(0, 0, 0);
    if (CheckFlex(flex, "GetFlexStart")) App().GetV(v, kFx, flex, kFlexStart);
    return v;
}
void FlexAccess::SetFlexStart(int flex, const Vector& v) {
    if (CheckFlex(flex, "SetFlexStart")) App().SetV(v, kFx, flex, kFlexStart);
}
Vector FlexAccess::GetFlexEnd(int flex) const {
    Vector v(0, 0, 0);
    if (CheckFlex(flex, "GetFlexEnd")) App().GetV(v, kFx, flex, kFlexEnd);
    return v;
}
void FlexAccess::SetFlexEnd(int flex, const Vector& v) {
    if (CheckFlex(flex, "SetFlexEnd")) App().SetV(v, kFx, flex, kFlexEnd);
}
int64_t FlexAccess::GetFlexID(int flex) const {
    return CheckFlex(flex, "GetFlexID") ? App().GetRUID(kFx, flex, kFlexID) : 0;
}

// ---- Seeds and way points ----

Vector FlexAccess::GetFlexSeed(int flex, int k) const {
    Vector v(0, 0, 0);
    if (!CheckFlex(flex, "GetFlexSeed")) return v;
    const int n = GetFlexNSeed(flex);
    if (k < 0 || k >= n)
        Refuse("GetFlexSeed", "seed", k, n);
    else
        App().GetV(v, kFx, flex, kFlexSeeds, k);
    return v;
}

void FlexAccess::SetFlexSeed(int flex, int k, const Vector& v) {
    if (!CheckFlex(flex, "SetFlexSeed")) return;
    CvxI& app = App();
    // A locked flex turns the edit away before the seed index is looked at.
    if (GetFlexLock(flex)) {
        app.ReportLocked();
        return;
    }
    const int n = GetFlexNSeed(flex);
    // One past the end is allowed and extends the list: with 3 seeds, k = 3 stores a fourth and k
    // = 4 is refused, so no gap can arise.
    if (k < 0 || k > n) return Refuse("SetFlexSeed", "seed", k, n);
    app.Set(kTypeVector, &v, sizeof v, kFx, flex, kFlexSeeds, k);
}

int FlexAccess::AddFlexSeed(int flex, int k) {
    if (!CheckFlex(flex, "AddFlexSeed")) return -1;
    CvxI& app = App();
    if (GetFlexLock(flex)) {
        app.ReportLocked();
        return -1;
    }
    const int n = GetFlexNSeed(flex);
    if (k < 0 || k > n) {
        Refuse("AddFlexSeed", "seed", k, n);
        return -1;
    }
    const Vector zero(0, 0, 0);
    // Within the list a new element has to be opened at k, which moves the later seeds up; at the
    // end nothing needs moving, and storing a zero vector at index n adds the seed.
    if (k < n)
        app.Insert(1, kFx, flex, kFlexSeeds, k);
    else
        app.Set(kTypeVector, &zero, sizeof zero, kFx, flex, kFlexSeeds, k);
    return k;
}

void FlexAccess::DeleteFlexSeed(int flex, int k) {
    if (!CheckFlex(flex, "DeleteFlexSeed")) return;
    CvxI& app = App();
    if (GetFlexLock(flex)) {
        app.ReportLocked();
        return;
    }
    const int n = GetFlexNSeed(flex);
    // Here k must name an existing seed, so k = n is refused although SetFlexSeed and AddFlexSeed
    // accept it.
    if (k < 0 || k >= n) return Refuse("DeleteFlexSeed", "seed", k, n);
    app.Delete(1, kFx, flex, kFlexSeeds, k);
}

void FlexAccess::ClearFlexSeed(int flex) {
    if (!CheckFlex(flex, "ClearFlexSeed")) return;
    const Vector zero(0, 0, 0);
    // A list that is already empty is left alone, which spares the database a write.
    if (GetFlexNSeed(flex)) App().SetList(kTypeVector, &zero, sizeof zero, kFx, flex, kFlexSeeds);
}

Vector FlexAccess::GetFlexWay(int flex, int k) const {
    Vector v(0, 0, 0);
    if (!CheckFlex(flex, "GetFlexWay")) return v;
    const int n = GetFlexNWay(flex);
    if (k < 0 || k >= n)
        Refuse("GetFlexWay", "way point", k, n);
    else
        App().GetV(v, kFx, flex, kFlexWays, k);
    return v;
}

void FlexAccess::SetFlexWay(int flex, int k, const Vector& v) {
    if (!CheckFlex(flex, "SetFlexWay")) return;
    const int n = GetFlexNWay(flex);
    // As with seeds, k = n appends, so a path can be written by storing its points in order from
    // 0.
    if (k < 0 || k > n) return Refuse("SetFlexWay", "way point", k, n);
    App().Set(kTypeVector, &v, sizeof v, kFx, flex, kFlexWays, k);
}

void FlexAccess::ClearFlexWay(int flex) {
    if (!CheckFlex(flex, "ClearFlexWay")) return;
    const Vector zero(0, 0, 0);
    if (GetFlexNWay(flex)) App().SetList(kTypeVector, &zero, sizeof zero, kFx, flex, kFlexWays);
}

// ---- Centres and placement ----

Vector FlexAccess::GetFlexSeedCOG(int flex) const {
    return CheckFlex(flex, "GetFlexSeedCOG") ? ListCentre(App(), flex, kFlexSeeds) : Vector(0, 0, 0);
}
Vector FlexAccess::GetFlexWayCOG(int flex) const {
    return CheckFlex(flex, "GetFlexWayCOG") ? ListCentre(App(), flex, kFlexWays) : Vector(0, 0, 0);
}
// Way points are preferred once there are any. A bad index counts 0 way points and so reaches
// GetFlexSeedCOG, which logs it and returns the zero vector.
Vector FlexAccess::GetFlexCOG(int flex) const {
    return GetFlexNWay(flex) ? GetFlexWayCOG(flex) : GetFlexSeedCOG(flex);
}

// Each early return hands back the same starting transform: for a bad flex, a flex without a valid
// object, or a frame outside the object's shot. The object must be checked before its shot is
// asked for.
Transform FlexAccess::GetFlexToWorld(int flex, int frame) {
    Transform t(1.0);
    if (!CheckFlex(flex, "GetFlexToWorld")) return t;
    CvxI& app = App();
    const Pint obj = GetFlexObject(flex);
    if (obj < 0 || obj >= app.NObj()) return t;
    if (frame < 0 || frame >= app.GetShotLength(app.GetObjShot(obj))) return t;
    // Read into a separate transform, so a failed GetObjTrans cannot disturb the default that is
    // returned.
    Transform o;
    if (app.GetObjTrans(obj, frame, o)) t = o;
    return t;
}

// ---- Curve fields ----

#define CURVE_FIELD(T, Get, Set, getter, setter, attr, dflt)                    \
    T FlexAccess::Get(int curve) const {                                        \
        return CheckCurve(curve, #Get) ? App().getter(kCv, curve, attr) : dflt; \
    }                                                                           \
    void FlexAccess::Set(int curve, T v) {                                      \
        if (CheckCurve(curve, #Set)) App().setter(v, kCv, curve, attr);         \
    }

// The last argument is the answer for a bad curve. Flex and camera use -1 because 0 is a valid
// index there; the remaining fields use 0.
CURVE_FIELD(int, GetCurveFlex, SetCurveFlex, GetI, SetI, kCurveFlex, -1)
CURVE_FIELD(Pint, GetCurveCam, SetCurveCam, GetI, SetI, kCurveCamera, -1)
CURVE_FIELD(int, GetCurveVisible, SetCurveVisible, GetI, SetI, kCurveVisible, 0)
CURVE_FIELD(int, GetCurveSearchWidth, SetCurveSearchWidth, GetI, SetI, kCurveSearchWidth, 0)
CURVE_FIELD(double, GetCurveFilterSize, SetCurveFilterSize, GetD, SetD, kCurveFilterSize, 0)
CURVE_FIELD(double, GetCurveSharpness, SetCurveSharpness, GetD, SetD, kCurveSharpness, 0)
CURVE_FIELD(double, GetCurveReject, SetCurveReject, GetD, SetD, kCurveReject, 0)

void FlexAccess::GetCurveName(int curve, RString& out) const {
    out = "";
    if (CheckCurve(curve, "GetCurveName")) App().GetRS(out, kCv, curve, kCurveName);
}
int FlexAccess::GetCurveName(int curve, char* out, int size) const {
    if (!CheckCurve(curve, "GetCurveName")) {
        if (out && size > 0) out[0] = 0;
        return 0;
    }
    return App().GetS(out, size, kCv, curve, kCurveName);
}
void FlexAccess::SetCurveName(int curve, const char* name) {
    if (CheckCurve(curve, "SetCurveName")) App().SetS(name ? name : "", kCv, curve, kCurveName);
}
int64_t FlexAccess::GetCurveID(int curve) const {
    return CheckCurve(curve, "GetCurveID") ? App().GetRUID(kCv, curve, kCurveID) : 0;
}

// ---- Enable channel ----

int FlexAccess::GetCurveEnable(int curve, int frame) const {
    // Each key holds until the next one, and frames before the first key are off. With on at 0,
    // off at 10 and on at 25, frame 12 gives 0 and frame 30 gives 1. Stopping at the first later
    // key relies on the list being in ascending frame order.
    if (!CheckCurve(curve, "GetCurveEnable")) return 0;
    const CvxI& app = App();
    int state = 0;
    for (int i = 0, n = app.GetCount(kCv, curve, kCurveEnableKeys); i < n; i++) {
        const uint32_t w = ReadEnableKey(app, curve, i);
        if (int(w & kKeyFrameMask) > frame) break;
        state = (w & kKeyOn) ? 1 : 0;
    }
    return state;
}

// Sets the state from the frame up to the next key. Only a key at this very frame is changed,
// added or removed; later keys stay as they are, and the list stays sorted with one key per frame.
void FlexAccess::SetCurveEnable(int curve, int frame, int on) {
    if (!CheckCurve(curve, "SetCurveEnable")) return;
    if (frame < 0) return RefuseFrame("SetCurveEnable", frame);
    CvxI& app = App();
    // Reduced to 0 or 1 because it is compared directly with the decoded states below.
    on = on ? 1 : 0;
    const int n = app.GetCount(kCv, curve, kCurveEnableKeys);
    int i = 0, before = 0;
    for (; i < n; i++) {
        const uint32_t w = ReadEnableKey(app, curve, i);
        // Stopping at an equal frame as well keeps the key being edited out of "before", which
        // must be the state that would hold without it.
        if (int(w & kKeyFrameMask) >= frame) break;
        before = (w & kKeyOn) ? 1 : 0;
    }
    const uint32_t word = uint32_t(frame) | (on ? kKeyOn : 0u);
    if (i < n) {
        const uint32_t w = ReadEnableKey(app, curve, i);
        if (int(w & kKeyFrameMask) == frame) {
            // A key that repeats the state before it is redundant and goes. With on at 0 and off
            // at 10, switching frame 10 on deletes the second key, and the curve then stays on
            // past 10.
            if (before == on)
                app.Delete(1, kCv, curve, kCurveEnableKeys, i);
            else if (((w & kKeyOn) ? 1 : 0) != on)
                app.Set(kTypeEnableKey, &word, 4, kCv, curve, kCurveEnableKeys, i);
            return;
        }
    }
    // The state already holds here, so a key would change nothing.
    if (before == on) return;
    // Room is opened ahead of the first later key to keep the order; at the end of the list the
    // store below appends.
    if (i < n) app.Insert(1, kCv, curve, kCurveEnableKeys, i);
    app.Set(kTypeEnableKey, &word, 4, kCv, curve, kCurveEnableKeys, i);
}

// ---- Control-point keys ----

PoinT FlexAccess::GetCurvePtPos(int curve, int pt, int frame) const {
    if (!CheckCurvePt(curve, pt, "GetCurvePtPos")) return PoinT(0, 0);
    const CvxI& app = App();
    const int count = app.GetCount(kPts, curve, pt);
    if (count <= 0) return PoinT(0, 0);
    if (frame < 0) frame = 0;
    // Past the last record the final position is held: with 40 records, frame 60 reads record 39.
    // Negative frames read record 0, and a point without records gives the origin.
    const RotoKey k = ReadKey(app, curve, pt, frame < count ? frame : count - 1);
    return PoinT(k.x, k.y);
}

// Stores a keyed record, narrowing the position to float. With recalc 0 the unkeyed frames keep
// their old positions until RecalcCurve runs, so a caller setting several keys can pass 0 and
// recalculate once at the end.
void FlexAccess::SetCurvePtPos(int curve, int pt, int frame, const PoinT& p, int recalc) {
    if (!CheckCurvePt(curve, pt, "SetCurvePtPos")) return;
    if (frame < 0) return RefuseFrame("SetCurvePtPos", frame);
    const RotoKey k{1, static_cast<float>(p.x), static_cast<float>(p.y)};
    WriteKey(App(), curve, pt, frame, k);
    if (recalc) RecalcCurve(curve, pt);
}

int FlexAccess::IsCurvePtKeyed(int curve, int pt, int frame) const {
    // A negative point asks about the whole curve. IsCurveKeyed calls back with points from 0 up,
    // so the two cannot recurse without end.
    if (pt < 0) return IsCurveKeyed(curve, frame);
    if (!CheckCurvePt(curve, pt, "IsCurvePtKeyed")) return 0;
    if (frame < 0 || frame >= App().GetCount(kPts, curve, pt)) return 0;
    return ReadKey(App(), curve, pt, frame).keyed;
}

int FlexAccess::IsCurveKeyed(int curve, int frame) const {
    if (!CheckCurve(curve, "IsCurveKeyed")) return 0;
    for (int pt = 0, n = NCurvePt(curve); pt < n; pt++)
        if (IsCurvePtKeyed(curve, pt, frame)) return 1;
    return 0;
}

void FlexAccess::KillCurveKey(int curve, int pt, int frame) {
    if (!CheckCurvePt(curve, pt, "KillCurveKey")) return;
    CvxI& app = App();
    if (frame < 0 || frame >= app.GetCount(kPts, curve, pt)) return;
    RotoKey k = ReadKey(app, curve, pt, frame);
    // The record stays in place, so the point keeps its frame count. The flag must be cleared
    // before RecalcCurve, which then replaces the position with the spline's value, or with the
    // origin if this was the last key.
    k.keyed = 0;
    WriteKey(app, curve, pt, frame, k);
    RecalcCurve(curve, pt);
}

void FlexAccess::KeyAllCurvePts(int curve, int frame) {
    if (!CheckCurve(curve, "KeyAllCurvePts")) return;
    if (frame < 0) return RefuseFrame("KeyAllCurvePts", frame);
    // Points not yet keyed are keyed where they already are at this frame, so the curve does not
    // move there; existing keys are not rewritten.
    for (int pt = 0, n = NCurvePt(curve); pt < n; pt++)
        if (!IsCurvePtKeyed(curve, pt, frame))
            SetCurvePtPos(curve, pt, frame, GetCurvePtPos(curve, pt, frame), 1);
}

// Refills the unkeyed records of one point, or of every point when pt is negative. The first pass
// collects the keys and the second writes between them, so keyed records are never altered and the
// result depends on the keys alone.
void FlexAccess::RecalcCurve(int curve, int pt) {
    if (pt < 0) {
        if (!CheckCurve(curve, "RecalcCurve")) return;
        for (int p = 0, n = NCurvePt(curve); p < n; p++) RecalcCurve(curve, p);
        return;
    }
    if (!CheckCurvePt(curve, pt, "RecalcCurve")) return;
    CvxI& app = App();
    const int count = app.GetCount(kPts, curve, pt);
    Tab<double> frames, xs, ys;
    // Going through the frames upward hands the keys to spline in ascending order.
    for (int f = 0; f < count; f++) {
        const RotoKey k = ReadKey(app, curve, pt, f);
        if (!k.keyed) continue;
        frames.Append(f);
        xs.Append(k.x);
        ys.Append(k.y);
    }
    const int keys = frames.Count();
    Tab<double> x2, y2;
    x2.SetCount(keys);
    y2.SetCount(keys);
    // Without keys there is no first element to take the address of; the second pass then sets
    // every record to the origin.
    if (keys) {
        spline(frames.Addr(0), xs.Addr(0), keys, x2.Addr(0));
        spline(frames.Addr(0), ys.Addr(0), keys, y2.Addr(0));
    }
    for (int f = 0; f < count; f++) {
        const RotoKey k = ReadKey(app, curve, pt, f);
        if (k.keyed) continue;
        RotoKey filled{0, 0, 0};
        if (keys) {
            filled.x = static_cast<float>(splint(frames.Addr(0), xs.Addr(0), x2.Addr(0), keys, f));
            filled.y = static_cast<float>(splint(frames.Addr(0), ys.Addr(0), y2.Addr(0), keys, f));
        }
        // The comparison is made after narrowing to float, the stored precision, so a record that
        // would come out the same is not written again.
        if (filled.x != k.x || filled.y != k.y) WriteKey(app, curve, pt, f, filled);
    }
}

// ---- Whole-curve edits ----

void FlexAccess::TransformCurve(int curve, int frame, const PoinT& offset, double s, double angle) {
    if (!CheckCurve(curve, "TransformCurve")) return;
    if (frame < 0) return RefuseFrame("TransformCurve", frame);
    const double c = std::cos(angle), sn = std::sin(angle);
    for (int pt = 0, n = NCurvePt(curve); pt < n; pt++) {
        const PoinT p = GetCurvePtPos(curve, pt, frame);
        // Rotation and scale act about the origin and the offset is added last: (1, 0) with s = 2,
        // a quarter turn and offset (0.5, 0) goes to (0.5, 2). Every point ends up keyed at this
        // frame, whether it was before or not.
        const PoinT q(s * (p.x * c - p.y * sn) + offset.x, s * (p.x * sn + p.y * c) + offset.y);
        SetCurvePtPos(curve, pt, frame, q, 1);
    }
}

void FlexAccess::TruncateCurve(int curve, int frames) {
    if (!CheckCurve(curve, "TruncateCurve")) return;
    if (frames < 0) frames = 0;
    CvxI& app = App();
    for (int pt = 0, n = NCurvePt(curve); pt < n; pt++) {
        const int count = app.GetCount(kPts, curve, pt);
        // "frames" is the number of records kept: cutting 100 to 60 deletes 40 from index 60 on
        // and leaves frames 0 to 59.
        if (count > frames) app.Delete(count - frames, kPts, curve, pt, frames);
        // Comes after the deletion because keys may have gone with the cut, which changes the
        // spline on the frames that remain.
        RecalcCurve(curve, pt);
    }
}

// ---- Control points ----

int FlexAccess::AddCurvePt(int curve, int pt) {
    if (!CheckCurve(curve, "AddCurvePt")) return -1;
    const int n = NCurvePt(curve);
    if (pt < 0 || pt > n) {
        Refuse("AddCurvePt", "control point position", pt, n);
        return -1;
    }
    CvxI& app = App();
    // Only a position inside the list needs a slot opened, and the points from there on move up by
    // one number. The new point starts without any keyed position.
    if (pt < n) app.Insert(1, kPts, curve, pt);
    const RotoKey blank{0, 0, 0};
    app.SetList(kTypeRotokey, &blank, sizeof blank, kPts, curve, pt);
    return pt;
}

// Adds a point at parameter u without losing the curve's motion: the new point is keyed on the
// same frames as a neighbour, at the place u had on the curve at each of them, and also at the
// given frame.
int FlexAccess::AddCurvePt(int curve, int frame, double u) {
    if (!CheckCurve(curve, "AddCurvePt")) return -1;
    if (frame < 0) {
        RefuseFrame("AddCurvePt", frame);
        return -1;
    }
    CvxI& app = App();
    const int n = NCurvePt(curve);
    const int d = FindCurveIdx(curve, frame, u);
    // The neighbour is the point now at the insertion index, or the last one when adding at the
    // end. With 4 points, d = 2 takes point 2 and d = 4 takes point 3; an empty curve has none,
    // giving -1.
    const int e = d < n ? d : (d > 0 ? d - 1 : -1);
    struct Noted {
        int frame;
        PoinT p;
    };
    // The positions come from the curve before the insertion renumbers it.
    Tab<Noted> noted;
    if (e >= 0) {
        for (int i = 0, count = app.GetCount(kPts, curve, e); i < count; i++)
            if (ReadKey(app, curve, e, i).keyed) noted.Append(Noted{i, GetCurveInterp(curve, i, u)});
    }
    const PoinT here = n ? GetCurveInterp(curve, frame, u) : PoinT(0, 0);
    AddCurvePt(curve, d);
    // Stored without recalculation, since one RecalcCurve after the last key does the work of all.
    for (const Noted& k : noted) SetCurvePtPos(curve, d, k.frame, k.p, 0);
    SetCurvePtPos(curve, d, frame, here, 0);
    RecalcCurve(curve, d);
    return d;
}

void FlexAccess::KillCurvePt(int curve, int pt) {
    if (CheckCurvePt(curve, pt, "KillCurvePt")) App().Delete(1, kPts, curve, pt);
}

// ---- Whole items ----

int FlexAccess::NewFlex() {
    CvxI& app = App();
    // Counted before the record is made, so n is the new flex's index and the name search below n
    // does not meet the new record itself.
    const int n = NFlex();
    if (!app.Sprout(kFx, n)) return -1;
    app.SetRUID(CreateNewRUID(), kFx, n, kFlexID);
    RString name, other;
    // Takes the lowest free number: with Flex1 and Flex3 present the new one is Flex2. The n
    // existing flexes can occupy at most n numbers, so the loop ends.
    for (int b = 1;; b++) {
        name.SPrintf("Flex%d", b);
        bool taken = false;
        for (int i = 0; i < n && !taken; i++) {
            app.GetRS(other, kFx, i, kFlexName);
            taken = other.ICmp(name) == 0;
        }
        if (!taken) break;
    }
    const Vector zero(0, 0, 0);
    app.SetS(name, kFx, n, kFlexName);
    app.SetI(1, kFx, n, kFlexVisible);
    app.SetI(-1, kFx, n, kFlexObj);
    app.SetList(kTypeVector, &zero, sizeof zero, kFx, n, kFlexSeeds);
    app.SetList(kTypeVector, &zero, sizeof zero, kFx, n, kFlexWays);
    app.SetV(zero, kFx, n, kFlexStart);
    app.SetI(0, kFx, n, kFlexStartPresent);
    app.SetI(1, kFx, n, kFlexStartMode);
    app.SetV(zero, kFx, n, kFlexEnd);
    app.SetI(0, kFx, n, kFlexEndPresent);
    app.SetI(1, kFx, n, kFlexEndMode);
    app.SetD(0, kFx, n, kFlexHPixError);
    app.SetI(32, kFx, n, kFlexWayCount);
    app.SetD(1, kFx, n, kFlexStiffness);
    app.SetD(1, kFx, n, kFlexStretchiness);
    app.SetD(1, kFx, n, kFlexEndishness);
    app.SetI(kFlexUnsetColor, kFx, n, kFlexColor);
    app.SetI(1, kFx, n, kFlexExportable);
    app.SetI(0, kFx, n, kFlexLock);
    return n;
}

int FlexAccess::NewCurve(int flex) {
    CvxI& app = App();
    const int n = TNCurve();
    if (!app.Sprout(kCv, n)) return -1;
    // The point tree is made at the same index at once, as later lookups use one number for both.
    app.Sprout(kPts, n);
    app.SetRUID(CreateNewRUID(), kCv, n, kCurveID);
    app.SetI(flex, kCv, n, kCurveFlex);
    app.SetI(1, kCv, n, kCurveVisible);
    // With no camera the curve is passed over by CurveToon until SetCurveCam gives it one.
    app.SetI(-1, kCv, n, kCurveCamera);
    RString name, other;
    for (int b = 1;; b++) {
        name.SPrintf("Curve%d", b);
        bool taken = false;
        for (int i = 0; i < n && !taken; i++) {
            app.GetRS(other, kCv, i, kCurveName);
            taken = other.ICmp(name) == 0;
        }
        if (!taken) break;
    }
    app.SetS(name, kCv, n, kCurveName);
    const int32_t off = -1;
    const uint32_t on = kKeyOn;
    app.SetList(kTypeEnableKey, &off, sizeof off, kCv, n, kCurveEnableKeys);
    // The state bit with frame 0 makes the curve enabled from the first frame on, until
    // SetCurveEnable adds a change.
    app.Set(kTypeEnableKey, &on, sizeof on, kCv, n, kCurveEnableKeys, 0);
    // The same starting values as CurToon's own members. With 4 samples per pixel a width of 5
    // searches 20 steps to each side, 41 samples in all, weighted from 1 in the centre down to the
    // reject value 0.25 at the rim.
    app.SetD(3, kCv, n, kCurveFilterSize);
    app.SetI(5, kCv, n, kCurveSearchWidth);
    app.SetD(1, kCv, n, kCurveSharpness);
    app.SetD(0.25, kCv, n, kCurveReject);
    return n;
}

int FlexAccess::CloneFlex(int flex) {
    if (!CheckFlex(flex, "CloneFlex")) return -1;
    CvxI& app = App();
    const int n = NFlex();
    if (!app.Graft(1, &app, kFx, n, -1, kFx, flex, -1)) return -1;
    // The graft copies the whole record, identity and name included, so both must be replaced.
    // Curves are not copied; they go on referring to the source flex.
    app.SetRUID(CreateNewRUID(), kFx, n, kFlexID);
    RString name, base, candidate;
    app.GetRS(name, kFx, flex, kFlexName);
    CloneBase(name, base);
    // Cloning "Flex1_1" starts again from "Flex1", finds "Flex1_1" taken and settles on "Flex1_2"
    // if that is free.
    for (int c = 1;; c++) {
        candidate.SPrintf("%s_%d", static_cast<const char*>(base), c);
        if (!FlexNameExists(candidate)) break;
    }
    app.SetS(candidate, kFx, n, kFlexName);
    return n;
}

int FlexAccess::CloneCurve(int curve) {
    if (!CheckCurve(curve, "CloneCurve")) return -1;
    CvxI& app = App();
    const int n = TNCurve();
    if (!app.Graft(1, &app, kCv, n, -1, kCv, curve, -1)) return -1;
    // A source without a point tree still needs an empty one made for the clone, or the two trees
    // would differ in length and later curves would be paired with the wrong points.
    if (app.GetTree(kPts, curve))
        app.Graft(1, &app, kPts, n, -1, kPts, curve, -1);
    else
        app.Sprout(kPts, n);
    app.SetRUID(CreateNewRUID(), kCv, n, kCurveID);
    RString name, base, candidate;
    app.GetRS(name, kCv, curve, kCurveName);
    CloneBase(name, base);
    for (int c = 1;; c++) {
        candidate.SPrintf("%s_%d", static_cast<const char*>(base), c);
        if (!CurveNameExists(candidate)) break;
    }
    app.SetS(candidate, kCv, n, kCurveName);
    return n;
}

void FlexAccess::DeleteFlex(int flex) {
    if (!CheckFlex(flex, "DeleteFlex")) return;
    CvxI& app = App();
    app.Delete(1, kFx, flex);
    app.ThingDeleted(kThingFlex, flex);
    // The count is read anew on each pass and c stays put after a deletion, because the next curve
    // slides into its place. Deleting flex 1 from curves with flexes 0, 1, 1, 2 removes the middle
    // two and lowers the last reference to 1.
    for (int c = 0; c < TNCurve();) {
        const int f = app.GetI(kCv, c, kCurveFlex);
        if (f == flex) {
            DeleteCurve(c);
            continue;
        }
        if (f > flex) app.SetI(f - 1, kCv, c, kCurveFlex);
        c++;
    }
}

void FlexAccess::DeleteCurve(int curve) {
    if (!CheckCurve(curve, "DeleteCurve")) return;
    App().Delete(1, kCv, curve);
    // Both trees lose the same index; keeping the points would shift every later curve onto its
    // predecessor's points. ThingDeleted is told once both are gone.
    App().Delete(1, kPts, curve);
    App().ThingDeleted(kThingCurve, curve);
}

int FlexAccess::FlexNameExists(const char* name) const {
    RString other;
    for (int i = 0, n = NFlex(); i < n; i++) {
        App().GetRS(other, kFx, i, kFlexName);
        // An exact, case-sensitive comparison in which a null name counts as the empty one.
        if (std::strcmp(other, name ? name : "") == 0) return 1;
    }
    return 0;
}

int FlexAccess::CurveNameExists(const char* name) const {
    RString other;
    for (int i = 0, n = TNCurve(); i < n; i++) {
        App().GetRS(other, kCv, i, kCurveName);
        if (std::strcmp(other, name ? name : "") == 0) return 1;
    }
    return 0;
}
