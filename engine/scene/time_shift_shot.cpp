// Time shifting a whole shot: the shot record, its blips and per-frame maps,
// the key selection, and every tracker, object, spline, mesh, light, prep
// set, curve, phase and note that is timed by the shot.

#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/mesh/mesh_records.h"
#include "engine/phases/base_phase.h"
#include "engine/phases/phase.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/roto/flex_curves.h"
#include "engine/roto/roto_splines.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/trackers/tracker_record.h"

namespace {

enum : int {
    kShotFirst = 2,
    kShotLast = 3,
    kShotBiasTime = 16,
    kShotSkip = 33,
    kShotAreal = 36,
    kShotVelocity = 37,
    kShotCross = 73,
    kShotCrossBlips = 74,
    kShotStereoValue = 90,  // 90-95 values, 96-101 weights
    kShotStereoLocks = 102,
    kShotID = 105,
    kClassBlips = 7,
    kBlipBytes = 32,
    kBlipBackLink = 16,  // byte offset of the previous frame's blip index
    kSplineClass = 8,
    kSplinePoints = 9,
    kCurvePoints = 13,
    kCurveEnable = 4,
    kMeshEnable = 35,
    kMeshPinFrame = 57,
    kMeshIllumR = 69,  // 69-71
    kMeshIllumShot = 72,
    kMeshVtxCache = 74,
    kMeshVtxOffset = 77,
    kLightIllumR = 12,  // 12-14
    kPrepSetShot = 0,
    kPhaseObjIDs = 64,
    kPhaseObjChannel = 78,
    kPhaseObjOverrides = 128,  // 128-255
    kParKindFrame = 4,
};

int Clamp(int v, int length) {
    if (v > length - 1) v = length - 1;
    return v < 0 ? 0 : v;
}

// The bias, bias - frames / rate, after the images under the frame numbers
// moved by frames; false when the rate or bias times nothing.
bool MovedBias(double rate, double bias, double frames, double& out) {
    if (!(rate > 0 && std::isfinite(rate)) || !std::isfinite(bias) || frames == 0) return false;
    out = bias - frames / rate;
    return true;
}

// The bias is the time of the shot's first frame, and the images under the
// frame numbers moved: by n frames, less what the first frame itself moved.
// Left behind, it timed every frame n frames off, and a synchronised shot
// paired its points with the wrong frames of the others.
void ShiftBiasTime(CvxI& app, ShInt s, double frames) {
    if (app.GetSafeType(1, s, kShotBiasTime) != kTypeDouble) return;
    double bias = 0;
    if (MovedBias(app.GetShotRate(s), app.GetShotBiasTime(s), frames, bias)) app.SetShotBiasTime(s, bias);
}

// A phase's table of per-frame entries for one item, moved as a per-frame
// list is: a cut drops the first frames, added frames hold nothing.
void ShiftFrameTable(CvxI& app, int i, int column, int item, int n) {
    if (app.GetSafeType(kClassPhase, i, column, item) != kNodeTable) return;
    const int count = app.GetCount(kClassPhase, i, column, item);
    if (count == 0) return;
    if (n < 0)
        app.Delete(-n < count ? -n : count, kClassPhase, i, column, item, 0);
    else
        app.Insert(n, kClassPhase, i, column, item, 0);
}

// A phase's own results are timed by the shot's frames as the scene's are:
// its solved paths and fields of view, individual tracker paths, solver
// frame ranges and the shot's bias time move with the images. Left behind
// they stood n frames off until the phase ran again, and a solve whose run
// failed meanwhile copied them into the scene there.
void ShiftPhaseResults(CvxI& app, int i, ShInt s, int n, int length, double biasFrames) {
    if (app.GetSafeType(kClassPhase, i, kColShotBias, s) == kTypeDouble) {
        // The rate the phase sees, its own or its inputs'.
        std::unique_ptr<Phase> ph(app.GetPhase(i));
        const double rate = ph ? ph->GetShotRate(s) : app.GetShotRate(s);
        double bias = 0;
        if (MovedBias(rate, app.GetD(kClassPhase, i, kColShotBias, s), biasFrames, bias))
            app.SetD(bias, kClassPhase, i, kColShotBias, s);
    }
    for (Pint o = 0; o < app.NObj(); ++o) {
        if (app.GetObjShot(o) != s) continue;
        for (int column : {int(kColStartFrame), int(kColEndFrame)}) {
            if (app.GetSafeType(kClassPhase, i, column, o) != kTypeInt) continue;
            const int v = app.GetI(kClassPhase, i, column, o), w = Clamp(v + n, length);
            if (w != v) app.SetI(w, kClassPhase, i, column, o);
        }
        ShiftFrameTable(app, i, kColPath, o, n);
        ShiftFrameTable(app, i, kColFOV, o, n);
    }
    for (TkInt t = 0; t < app.TNTracker(); ++t) {
        const Pint o = app.GetTrackerObject(t);
        if (o >= 0 && app.GetObjShot(o) == s) ShiftFrameTable(app, i, kColIndividualPath, t, n);
    }
}

bool IsList(const CvxI& app, int c, int i, int a, int s = -1) {
    return app.GetSafeType(c, i, a, s) == kNodeList;
}

// Blip lists of a shot: one per frame; a cut leaves the new first frame's
// blips without back links, since the frame they pointed into is gone.
void ShiftBlips(CvxI& app, ShInt s, int n) {
    if (app.GetSafeType(kClassBlips, s) != kNodeTable) return;
    int count = app.GetSafeCount(kClassBlips, s);
    if (n > 0) {
        app.Insert(n, kClassBlips, s, 0);
        return;
    }
    int cut = -n < count ? -n : count;
    if (cut) app.Delete(cut, kClassBlips, s, 0);
    if (!IsList(app, kClassBlips, s, 0)) return;
    int blips = app.GetCount(kClassBlips, s, 0);
    for (int b = 0; b < blips; ++b) {
        unsigned char rec[kBlipBytes];
        app.Get(kTypeBlip, rec, kBlipBytes, kClassBlips, s, 0, b);
        int32_t none = -1;
        if (*reinterpret_cast<int32_t*>(rec + kBlipBackLink) == none) continue;
        *reinterpret_cast<int32_t*>(rec + kBlipBackLink) = none;
        app.Set(kTypeBlip, rec, kBlipBytes, kClassBlips, s, 0, b);
    }
}

// Every key frame of every selected-key entry moves; frames that become
// negative leave the entry.
void ShiftKeySelection(CvxI& app, int n) {
    for (int e = 0; e < app.NKeyEntries(); ++e) {
        KeyAddr addr;
        Tab<int> frames, kept;
        app.GetSelectedKeyEntry(e, addr, frames);
        for (int f : frames)
            if (f + n >= 0) kept.Append(f + n);
        app.SetSelectedKeyEntry(e, addr, kept);
    }
}

// A plain int attribute: value + n clamped into the shot.
void ClampShift(CvxI& app, int c, int i, int a, int n, int length) {
    if (app.GetSafeType(c, i, a) != kTypeInt) return;
    int v = app.GetI(c, i, a);
    int w = Clamp(v + n, length);
    if (w != v) app.SetI(w, c, i, a);
}

}  // namespace

void CvxI::TimeShiftTracker(TkInt t, int n, int length) {
    int backward = GetTrackerBackward(t);
    for (int a : {kTkEnable, kTkOffsetActive, kTkHandAnim}) TimeShiftEnableKey(2, t, a, n, backward);
    for (int a : {kTkPattern, kTkSearch, kTkWeight, kTkOffset}) TimeShiftGenKey(2, t, a, n);
    for (int a = 44; a <= 51; ++a) TimeShiftGenKey(2, t, a, n);
    for (int a = 74; a <= 78; ++a) TimeShiftGenKey(2, t, a, n);
    if (IsList(*this, 2, t, kTkKeys)) {
        // Position keys are in frame order, so those landing before 0 lead.
        int count = GetCount(2, t, kTkKeys), gone = 0;
        for (int e = 0; e < count; ++e) {
            TrackKey k{};
            Get(kTypeSnsKey, &k, sizeof k, 2, t, kTkKeys, e);
            k.frame += n;
            if (k.frame < 0) ++gone;
            Set(kTypeSnsKey, &k, sizeof k, 2, t, kTkKeys, e);
        }
        if (gone) Delete(gone, 2, t, kTkKeys, 0);
    }
    for (int a : {int(kTkHistory), int(kTkPath), 52, 53, 54, 55}) TimeShiftList(2, t, a, n);
    ClampShift(*this, 2, t, kTkPlanarMainFrame, n, length);
    ClampShift(*this, 2, t, kTkBlipFrame, n, length);
}

void CvxI::TimeShiftObject(Pint o, int n) {
    int length = GetShotLength(GetObjShot(o));
    if (GetObjHasHistory(o, 0)) {
        TimeShiftList(3, o, 6, n);
        CalcPathSpline(o, 0, 0);
    }
    if (n < 0) {
        // The seed key and seed field of view in force at the new first frame
        // become keys there, so the cut keeps what was seen.
        HexKey key{};
        GetObjHex(o, -n, key, kPathSeed);
        TimeShiftList(3, o, 7, n);
        key.flag = 2;
        key.type &= ~kPathFreeAll;
        SetObjHex(o, 0, key, kPathSeed);
        CalcPathSpline(o, 1, 0);
        if (GetObjHasFOVHistory(o)) {
            TimeShiftList(3, o, 9, n);
            CalcFOVSpline(o, 0, 0);
        }
        double fov = 0;
        GetObjSeedFOV(o, -n, fov);
        int type = GetObjSeedFOVKeyType(o, -n);
        TimeShiftList(3, o, 10, n);
        SetObjSeedFOV(o, 0, fov, 2);
        SetObjSeedFOVKeyType(o, 0, type);
    } else {
        TimeShiftList(3, o, 7, n);
        CalcPathSpline(o, 1, 0);
        if (GetObjHasFOVHistory(o)) {
            TimeShiftList(3, o, 9, n);
            CalcFOVSpline(o, 0, 0);
        }
        TimeShiftList(3, o, 10, n);
    }
    CalcFOVSpline(o, 1, 0);
    ClampShift(*this, 3, o, 22, n, length);
    ClampShift(*this, 3, o, 23, n, length);
    TimeShiftList(3, o, 28, n);
    if (GetSafeType(3, o, 38) == kTypeInt && GetI(3, o, 38) >= 0) ClampShift(*this, 3, o, 38, n, length);
    TimeShiftAxisLocks(3, o, 41, n);
    for (int a : {42, 43, 44, 45, 46, 47, 48, 52, 53, 55, 56}) TimeShiftGenKey(3, o, a, n);
    int backward = GetSceneArbDir();
    for (int a = 80; a <= 86; ++a) {
        TimeShiftGenKey(3, o, a, n);
        TimeShiftEnableKey(3, o, a == 86 ? 93 : a + 7, n, backward);
    }
    TimeShiftEnableKey(3, o, 66, n, backward);
    TimeShiftList(3, o, 103, n);
    if (IsList(*this, 3, o, 104)) {
        int count = GetCount(3, o, 104), gone = 0;
        for (int e = 0; e < count; ++e) {
            int32_t f = 0;
            Get(kTypeInt, &f, 4, 3, o, 104, e);
            f += n;
            if (f < 0) {
                f = 0;
                ++gone;
            }
            Set(kTypeInt, &f, 4, 3, o, 104, e);
        }
        if (gone) Delete(gone, 3, o, 104, 0);
    }
    if (GetObjIsCamera(o))
        for (int a = 140; a <= 267; ++a)
            if (IsList(*this, 3, o, a)) TimeShiftGenKey(3, o, a, n);
    TimeShiftGenKey(3, o, 268, n);
    TimeShiftGenKey(3, o, 270, n);
}

void CvxI::TimeShiftSpline(Spline sp, int n) {
    int changed = HaveSplinesChanged();
    int points = GetSafeCount(kSplinePoints, sp);
    for (int p = 0; p < points; ++p) {
        if (n < 0 && IsList(*this, kSplinePoints, sp, p)) {
            // The point as seen at the new first frame becomes a key there;
            // past its stored frames a point holds its last one.
            int count = GetCount(kSplinePoints, sp, p);
            RotoKey k{};
            Get(kTypeRotokey, &k, sizeof k, kSplinePoints, sp, p, count > 0 && -n >= count ? count - 1 : -n);
            TimeShiftList(kSplinePoints, sp, p, n);
            k.keyed = 1;
            Set(kTypeRotokey, &k, sizeof k, kSplinePoints, sp, p, 0);
        } else {
            TimeShiftList(kSplinePoints, sp, p, n);
        }
        // The frames between the keys follow the moved keys.
        RecalcRotoSpline(sp, p);
    }
    SetSplinesChanged(changed);
    TimeShiftEnableKey(kSplineClass, sp, kSplineEnable, n, 0);
    if (n >= 0 && IsList(*this, kSplineClass, sp, kSplineEnable) &&
        GetCount(kSplineClass, sp, kSplineEnable)) {
        uint32_t w = 0;
        Get(kTypeEnableKey, &w, 4, kSplineClass, sp, kSplineEnable, 0);
        if ((w & kBinOn) && int(w & kBinFrameMask) == n) {
            w = BinKeyWord(0, 1);  // on from the start
            Set(kTypeEnableKey, &w, 4, kSplineClass, sp, kSplineEnable, 0);
        }
    }
}

void CvxI::TimeShiftCurve(int curve, int n) {
    int points = GetSafeCount(kCurvePoints, curve);
    for (int p = 0; p < points; ++p) {
        int count = IsList(*this, kCurvePoints, curve, p) ? GetCount(kCurvePoints, curve, p) : 0;
        if (n < 0 && count > 0) {
            // As for roto splines: the point as seen at the new first frame
            // becomes a key there, or the cut would take the keys that place
            // it (a point keyed at frame 0 alone would fall to the origin).
            RotoKey k{};
            Get(kTypeRotokey, &k, sizeof k, kCurvePoints, curve, p, -n < count ? -n : count - 1);
            TimeShiftList(kCurvePoints, curve, p, n);
            k.keyed = 1;
            Set(kTypeRotokey, &k, sizeof k, kCurvePoints, curve, p, 0);
        } else {
            TimeShiftList(kCurvePoints, curve, p, n);
        }
    }
    TimeShiftEnableKey(12, curve, kCurveEnable, n, 0);
    RecalcCurve(curve, -1);
}

void CvxI::TimeShiftMesh(Mint m, int n) {
    TimeShiftEnableKey(4, m, kMeshEnable, n, 0);
    if (GetSafeType(4, m, kMeshTextureFrame) == kTypeInt) {
        int f = GetI(4, m, kMeshTextureFrame);
        if (f >= 0) SetI(f + n < 0 ? 0 : f + n, 4, m, kMeshTextureFrame);
    }
    if (GetSafeType(4, m, kMeshPinFrame) == kTypeInt) {
        int f = GetI(4, m, kMeshPinFrame);
        if (f >= 0) SetI(f + n < 0 ? -1 : f + n, 4, m, kMeshPinFrame);
    }
    RString cache;
    GetRS(cache, 4, m, kMeshVtxCache);
    if (cache.Len()) SetI(GetI(4, m, kMeshVtxOffset) - n, 4, m, kMeshVtxOffset);
}

void CvxI::TimeShiftPrepSet(int c, int i, int n, int length, int doubleLength) {
    if (doubleLength == 2) {
        n /= 2;
        length = (length + 1) / 2;
    }
    (void)length;
    static const int kKeyed[] = {28, 113, 114, 65,  117, 21, 22, 72, 19, 20, 23,
                                 70, 119, 124, 125, 24,  76, 46, 48, 49, 50, 51};
    for (int a : kKeyed) TimeShiftGenKey(c, i, a, n);
    for (int a = 143; a <= 147; ++a) {
        int points = GetSafeType(c, i, a) == kNodeTable ? GetSafeCount(c, i, a) : 0;
        for (int p = 0; p < points; ++p) TimeShiftGenKey5(c, i, a, p, n);
    }
    for (int a = 160; a <= 287; ++a)
        if (IsList(*this, c, i, a)) TimeShiftGenKey(c, i, a, n);
}

void CvxI::TimeShiftPhase(int i, ShInt s, int n) {
    SetPhaseHasBeenRun(i, 0);
    Phase* ph = GetPhase(i);
    Pint main = ph ? ph->MainObj() : -1;
    if (ph && (NShot() == 1 || (main >= 0 && GetObjShot(main) == s))) {
        for (int p = 0; p < ph->NPar(); ++p) {
            int a = kPhaseParamBase + p;
            if (IsList(*this, 14, i, a)) {
                TimeShiftGenKey(14, i, a, n);
                continue;
            }
            GUITxSpec spec{};
            if (ph->GetParInfo(p, spec, 0) && spec.kind == kParKindFrame &&
                GetSafeType(14, i, a) == kTypeInt) {
                int v = GetI(14, i, a) + n;
                SetI(v < 0 ? 0 : v, 14, i, a);
            }
        }
    }
    delete ph;
    // Per-object slots hold the object's id; a slot is shifted only when it
    // belongs to an object on this shot.
    auto slotOnShot = [&](int k) {
        if (GetSafeType(14, i, kPhaseObjIDs, k) != kTypeLongID) return false;
        Pint o = FindIndexByRUID(GetRUID(14, i, kPhaseObjIDs, k), 3, 58);
        return o >= 0 && GetObjShot(o) == s;
    };
    int objects = NObj();
    for (int k = 0; k < objects; ++k) {
        if (!IsList(*this, 14, i, kPhaseObjOverrides, k) || !slotOnShot(k)) continue;
        for (int a = kPhaseObjOverrides; a <= 255; ++a)
            if (IsList(*this, 14, i, a, k)) TimeShiftGenKey5(14, i, a, k, n);
    }
    for (int k = 0; k < objects; ++k)
        if (IsList(*this, 14, i, kPhaseObjChannel, k) && slotOnShot(k))
            TimeShiftGenKey5(14, i, kPhaseObjChannel, k, n);
}

void CvxI::TimeShiftNote(int note, ShInt s, int n) {
    if (GetNoteShot(note) != s) return;
    int a = GetNoteStartFrame(note) + n, b = GetNoteEndFrame(note) + n;
    SetNoteStartFrame(note, a < 0 ? 0 : a);
    SetNoteEndFrame(note, b < 0 ? 0 : b);
}

int CvxI::TimeShift(ShInt s, int n) {
    if (n == 0 || s < 0 || s >= NShot()) return 0;
    int length = GetShotLength(s);
    // A cut of all of an int's frames leaves what any larger cut does, and
    // its count can be negated.
    if (n < -INT_MAX) n = -INT_MAX;
    int doubleLength = GetDoubleLength(s);
    const int oldStart = GetShotStart(s);
    if (n < 0) SetShotStart(s, Clamp(oldStart + n, length));
    SetShotEnd(s, Clamp(GetShotEnd(s) + n, length));
    // The frames the first frame's content moved: the shift, less any move
    // of the start frame.
    const double biasFrames = double(n) - (double(GetShotStart(s)) - oldStart);
    ShiftBiasTime(*this, s, biasFrames);
    ShiftKeySelection(*this, n);
    TimeShiftList(1, s, kShotSkip, n);
    ShiftBlips(*this, s, n);
    TimeShiftList(1, s, kShotCrossBlips, n);
    TimeShiftAreal(s, kShotAreal, n, length);
    TimeShiftAreal(s, kShotCross, n, length);
    TimeShiftList(1, s, kShotVelocity, n);
    for (int k = 0; k < 6; ++k) {
        TimeShiftGenKey(1, s, kShotStereoValue + k, n);
        TimeShiftGenKey(1, s, kShotStereoValue + 6 + k, n);
    }
    TimeShiftAxisLocks(1, s, kShotStereoLocks, n);
    for (TkInt t = 0; t < TNTracker(); ++t) {
        Pint o = GetTrackerObject(t);
        if (o >= 0 && GetObjShot(o) == s) TimeShiftTracker(t, n, length);
    }
    for (Pint o = 0; o < NObj(); ++o)
        if (GetObjShot(o) == s) TimeShiftObject(o, n);
    for (Spline sp = 0; sp < TNSpline(); ++sp)
        if (GetSplineShot(sp) == s) TimeShiftSpline(sp, n);
    RUID shotID = GetRUID(1, s, kShotID);
    for (Mint m = 0; m < NMesh(); ++m) {
        if (GetSafeType(4, m, kMeshTextureShot) == kTypeInt && GetI(4, m, kMeshTextureShot) == s)
            TimeShiftMesh(m, n);
        if (shotID && GetRUID(4, m, kMeshIllumShot) == shotID)
            for (int a = kMeshIllumR; a < kMeshIllumR + 3; ++a) TimeShiftGenKey(4, m, a, n);
    }
    for (int l = 0; l < NLight(); ++l)
        if (GetLightShot(l) == s)
            for (int a = kLightIllumR; a < kLightIllumR + 3; ++a) TimeShiftGenKey(6, l, a, n);
    TimeShiftPrepSet(1, s, n, length, doubleLength);
    for (int p = 0; p < GetSafeCount(10); ++p)
        if (GetSafeType(10, p, kPrepSetShot) == kTypeInt && GetI(10, p, kPrepSetShot) == s)
            TimeShiftPrepSet(10, p, n, length, doubleLength);
    for (int c = 0; c < TNCurve(); ++c) {
        Pint cam = GetCurveCam(c);
        if (cam >= 0 && cam < NObj() && GetObjShot(cam) == s) TimeShiftCurve(c, n);
    }
    for (int i = 0; i < NPhase(); ++i) {
        TimeShiftPhase(i, s, n);
        ShiftPhaseResults(*this, i, s, n, length, biasFrames);
    }
    for (int i = 0; i < NNotes(); ++i) TimeShiftNote(i, s, n);
    return 0;
}
