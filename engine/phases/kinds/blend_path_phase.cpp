// The Blend Path phase kind: two solves of one object mixed frame by frame
// by an animated factor (0 only In0, 1 only In1).

#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/platform/euler.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// The table below refers to these slots as 256 plus the index, so renumbering one means changing
// stored parameters too. kTrackersAlso is the last slot, and Upgrade detects its absence by
// counting parameters.
constexpr int kFactor = 0, kFOVAlso = 1, kSolveToSeed = 2, kTrackersAlso = 3;
// Bits 8 to 13 of a key's type. Blend clears them on a key it mixes; a key copied whole from one
// input keeps its type as it came.
constexpr int kNotKeyedBits = 0x3F00;
constexpr const char* kGroup = "Blend Path Phase";

// Row order is not parameter order: the trackers row (slot 3) stands before the seed row (slot 2).
// GetUISpec repeats the row count, so the two must change together.
GUITxSpec blend_path_phase_spec[5] = {
    {0,
     kGUIObject,
     {14, -2, 9, -1},
     "object",
     "Object",
     "both",
     "0",
     "Blend paths for this object, between the two inputs",
     kGroup},
    {0,
     kGUINumber,
     {14, -2, 256 + kFactor, -1},
     "weight",
     "Factor",
     "0.0 1.0 0.01",
     "0",
     "Blend factor between the two paths. At 0, only In0, at 1.0, only In1, proportionately in between.",
     kGroup},
    {0, kGUICheck, {14, -2, 256 + kFOVAlso, -1}, "fov", "FOV also?", "", "1", "Blend the FOV also?", kGroup},
    {0,
     kGUICheck,
     {14, -2, 256 + kTrackersAlso, -1},
     "trk",
     "Trackers also?",
     "",
     "1",
     "Combine the solved trackers also?",
     kGroup},
    {0,
     kGUICheck,
     {14, -2, 256 + kSolveToSeed, -1},
     "seed",
     "Solve to Seed?",
     "",
     "1",
     "If checked, the resulting (solve) path is supplied to downstream phases as the *seed* path as well, "
     "for use "
     "in solver locking.",
     kGroup},
};

// Path keys hold their angles in radians, while ConformZXY is handed degrees; Blend converts on
// the way in and back again on the way out.
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;

// Angles of a path key as the rotation they stand for, and back.
Transform RotationOf(const HexKey& k) {
    Transform r(1.0);
    r.FromZXY(Vector(k.v[3], k.v[4], k.v[5]));
    return r;
}

}  // namespace

BlendPathPhase* NewBlendPathPhase(CvxI* engine, int index) { return new BlendPathPhase(engine, index); }

// The factor starts at 0, so a new phase gives input 0's path until the factor is changed. The
// three switches start on.
void BlendPathPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    engine->SetPhaseInputID(index, 1, 0);
    SetMainObj(ActiveObject(engine));
    AnimPar(kFactor, 0.0);
    SetParI(kFOVAlso, 1);
    SetParI(kSolveToSeed, 1);
    SetParI(kTrackersAlso, 1);
}

// A record with three parameters or fewer has no trackers switch. It is given 0, not the 1 that
// Construct sets, so an upgraded phase goes on blending the path without touching trackers.
int BlendPathPhase::Upgrade() {
    if (NPar() > 3) return 0;
    SetParI(kTrackersAlso, 0);
    return 1;
}

int BlendPathPhase::GetUISpec(GUITxSpec*& table, int) {
    table = blend_path_phase_spec;
    return 5;
}

void BlendPathPhase::GetInputName(int i, RString& out) { out.SPrintf("In%d", i); }

// Unlike a splice, a blend does not widen the stereo partner's shot.
int BlendPathPhase::GetShotStart(ShInt s) {
    // Just the main object's shot gets a span worked out over the inputs; other shots, and a phase
    // with no main object, answer from input 0. The last argument picks the start (false) or the
    // end (true).
    const Pint m = MainObj();
    return m >= 0 && s == GetObjShot(m) ? ShotSpanOfInputs(this, In(), s, false) : In()->GetShotStart(s);
}
int BlendPathPhase::GetShotEnd(ShInt s) {
    const Pint m = MainObj();
    return m >= 0 && s == GetObjShot(m) ? ShotSpanOfInputs(this, In(), s, true) : In()->GetShotEnd(s);
}

int BlendPathPhase::GetObjLensMode(Pint o) {
    const Pint m = MainObj();
    // The test is against the effective camera, not the main object, because Blend writes the
    // mixed FOV to that camera.
    if (m >= 0 && o == GetObjEffCamera(m) && GetParI(kFOVAlso)) return 2;
    return In()->GetObjLensMode(o);
}

// With the switch on, the seed FOV is the solved FOV as read through this phase, for whichever
// object is asked about. GetObjSeedFOVKeyType tests the same switch, so value and key type come
// from the same source.
int BlendPathPhase::GetObjSeedFOV(Pint o, int frame, double& fov) {
    if (GetParI(kSolveToSeed)) return GetObjSolveFOV(o, frame, fov);
    return In()->GetObjSeedFOV(o, frame, fov);
}

int BlendPathPhase::GetObjSeedFOVKeyType(Pint o, int frame) {
    if (GetParI(kSolveToSeed)) return GetObjSolveFOVKeyType(o, frame);
    return In()->GetObjSeedFOVKeyType(o, frame);
}

int BlendPathPhase::GetObjHex(Pint o, int frame, HexKey& out, int mode) {
    if (mode == 0 || mode == 3) return BasePhase::GetObjHex(o, frame, out, mode);
    // Mode 2 is answered by the base class while the object has history; without it the request
    // falls through to the seed rules below.
    if (mode == 2 && GetObjHasHistory(o, 0)) return BasePhase::GetObjHex(o, frame, out, 2);
    // The seed path: the solved path seen through this phase, when asked.
    if (GetParI(kSolveToSeed)) return BasePhase::GetObjHex(o, frame, out, 0);
    return In()->GetObjHex(o, frame, out, mode);
}

// Runs in three steps: check every factor, blend each further input against input 0, then
// calculate the splines from the finished keys. It returns 0 when there is no main object, when a
// factor is refused or when a Blend fails.
int BlendPathPhase::RunMyself() {
    const Pint m = MainObj();
    if (m < 0) return 0;
    const Pint c = GetObjEffCamera(m);
    // A factor stored past every check that is not a number would blend
    // every path and tracker into NaN: refused before anything is written.
    const ShInt shot = GetObjShot(m);
    for (int k = 1; k < NInput(); k++) {
        // GetInput hands over an object that the caller must free, hence the unique_ptr; In() is
        // used as a plain pointer and not freed. A missing input is passed over here, but makes
        // Blend return 0 later.
        std::unique_ptr<Phase> in(GetInput(k));
        if (!in) continue;
        const int sk = in->GetShotStart(shot), ek = in->GetShotEnd(shot);
        // Covers the same inclusive frame range that Blend reads. The 64-bit counter lets the loop
        // end even if ek is the largest int. Infinite factors are refused along with NaN.
        for (int64_t i = sk; i <= ek; i++)
            if (!std::isfinite(GetParA(kFactor, int(i)))) {
                engine->EnqueueMessage("Blend Path: a blend factor that is not a number, nothing blended");
                return 0;
            }
    }
    for (int k = 1; k < NInput(); k++)
        if (!Blend(m, k)) return 0;
    // Comes after all blending, since the splines depend on keys that Blend is still writing. The
    // FOV spline belongs to the camera and is needed only if FOV keys were written.
    CalcPathSpline(m, 0, 1);
    if (GetParI(kFOVAlso)) CalcFOVSpline(c);
    return 1;
}

// Mixes input k into input 0 for one object: first path and FOV frame by frame, then trackers one
// by one. Reads go to the two inputs and writes go through this phase, so neither input is
// altered. Returns 0 for a missing input or a mo-cap mismatch.
int BlendPathPhase::Blend(Pint o, int k) {
    std::unique_ptr<Phase> in(GetInput(k));
    if (!in) return 0;
    Phase* in0 = In();
    const ShInt shot = GetObjShot(o);
    // The frames written are those of input k's shot, which can be fewer than the span this phase
    // reports for the shot.
    const int sk = in->GetShotStart(shot), ek = in->GetShotEnd(shot);
    const Pint c = GetObjEffCamera(o);
    const bool fovAlso = GetParI(kFOVAlso) != 0, trackersAlso = GetParI(kTrackersAlso) != 0;
    for (int i = sk; i <= ek; i++) {
        const double w = GetParA(kFactor, i);
        HexKey h0{}, hk{};
        const int a0 = in0->GetObjHex(o, i, h0, 0);
        const int ak = in->GetObjHex(o, i, hk, 0);
        HexKey r{};
        // A return of 0 from GetObjHex is taken as no key. This test comes first, so a frame that
        // input k lacks keeps input 0's key even at factor 1. Whole keys are copied with their
        // flag and type.
        if (w == 0.0 || ak == 0) {
            r = h0;
        } else if (w == 1.0 || a0 == 0) {
            r = hk;
        } else {
            // Starting from input k's key gives the fields not set below its values. Positions mix
            // linearly: 10 and 20 at factor 0.25 give 12.5.
            r = hk;
            for (int a = 0; a < 3; a++) r.v[a] = h0.v[a] + (hk.v[a] - h0.v[a]) * w;
            // The angles are not mixed directly. The turn from input 0 to input k is found, scaled
            // by the factor and applied on top of input 0. About a single axis, 170 and -170
            // degrees are 20 apart, so factor 0.5 gives 180, where averaging the numbers would
            // give 0.
            const Transform r0 = RotationOf(h0), rk = RotationOf(hk);
            Vector q;
            (rk * r0.Inv()).ToZXY(q);
            Transform part(1.0);
            part.FromZXY(q * w);
            Vector angles;
            (part * r0).ToZXY(angles);
            // The triple nearest input 0's, so that the blended keys run on
            // as its do instead of jumping a turn where the reading wraps;
            // ZXY whatever the kind, as the angles were read.
            const Vector near(h0.v[3] * kRadToDeg, h0.v[4] * kRadToDeg, h0.v[5] * kRadToDeg);
            angles = ConformZXY(angles * kRadToDeg, near) * kDegToRad;
            r.v[3] = angles.x;
            r.v[4] = angles.y;
            r.v[5] = angles.z;
            r.flag = 2;
            // For example, type 0x0107 becomes 0x0007.
            r.type = hk.type & ~kNotKeyedBits;
        }
        SetObjHex(o, i, r, 0);
        if (fovAlso) {
            double f0 = 0, fk = 0;
            // r0 and rk tell whether each input has an FOV on this frame, t0 and tk are the key
            // types. The results start as input 0's, so the empty branches below mean "keep input
            // 0".
            const int r0 = in0->GetObjSolveFOV(c, i, f0), t0 = in0->GetObjSolveFOVKeyType(c, i);
            const int rk = in->GetObjSolveFOV(c, i, fk), tk = in->GetObjSolveFOVKeyType(c, i);
            double v = f0;
            int flag = r0, type = t0;
            if (w == 0.0) {
            } else if (w == 1.0) {
                v = fk, flag = rk, type = tk;
            } else if (r0 == 0) {
                // Input 0 has no FOV here, so input k's is used whole. If neither has one, the
                // flag is 0 and the type falls back to 1.
                v = fk, flag = rk, type = rk ? tk : 1;
            } else if (rk == 0) {
            } else {
                // 40 and 60 at factor 0.25 give 45. The key type is input 0's, whereas a mixed
                // path key takes input k's.
                v = f0 + (fk - f0) * w, flag = 2, type = t0;
            }
            SetObjSolveFOV(c, i, v, flag);
            SetObjSolveFOVKeyType(c, i, type);
        }
    }
    if (!trackersAlso) return 1;
    for (int j = 0; j < NTracker(o); j++) {
        const TkInt t = Tracker(o, j);
        const int st0 = in0->GetTrackerIsSolved(t), stK = in->GetTrackerIsSolved(t);
        const int far0 = in0->GetTrackerGotFar(t), farK = in->GetTrackerGotFar(t);
        const Vector p0 = in0->GetTrackerSolvePos(t), pk = in->GetTrackerSolvePos(t);
        // Makes the tracker's position, solved state, error and far settings those of input k.
        auto take = [&] {
            SetTrackerSolvePos(t, pk, stK);
            SetTrackerError(t, in->GetTrackerError(t));
            SetTrackerGotFar(t, farK);
            SetTrackerWantFar(t, in->GetTrackerWantFar(t));
        };
        // Each continue moves on to the next tracker; only kMerge breaks out of the switch and
        // reaches the averaging below. kKeep writes nothing for the tracker.
        switch (JoinTracker(st0, stK, far0, farK)) {
            case TrackerJoin::kKeep:
                continue;
            case TrackerJoin::kTake:
                take();
                continue;
            case TrackerJoin::kMixedMoCap:
                SayTrackerMessage(this, "Attempted blend of mo-cap and non-mo-cap tracker ", t);
                return 0;
            case TrackerJoin::kMerge:
                break;
        }
        // Position and error are plain averages whatever the factor, as a tracker has one position
        // and the factor varies by frame: 1 and 3 give 2.
        SetTrackerSolvePos(t, (p0 + pk) * 0.5, stK);
        SetTrackerError(t, (in0->GetTrackerError(t) + in->GetTrackerError(t)) * 0.5);
        // The wish to be far is only ever raised here: one input asking for it is enough.
        if (in0->GetTrackerWantFar(t) || in->GetTrackerWantFar(t)) SetTrackerWantFar(t, 1);
        // Individual paths have a position per frame, so here the factor does apply. Frames that
        // input k lacks are skipped, and frames that only input k has are copied.
        if (in->GetTrackerIndividualPathLength(t) > 0) {
            for (int i = sk; i <= ek; i++) {
                Vector q0, qk;
                const int r0 = in0->GetTrackerIndividualPath(t, i, &q0);
                const int rk = in->GetTrackerIndividualPath(t, i, &qk);
                if (rk == 0) continue;
                if (r0 == 0)
                    SetTrackerIndividualPath(t, i, qk, rk);
                else
                    SetTrackerIndividualPath(t, i, q0 + (qk - q0) * GetParA(kFactor, i), rk == 2 ? 2 : r0);
            }
        }
    }
    return 1;
}
