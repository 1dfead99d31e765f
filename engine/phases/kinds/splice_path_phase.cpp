// The Splice Path phase kind: further solves of one object joined onto
// input 0's, each brought into input 0's coordinates at its join frame.

#include <cmath>
#include <memory>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Joins solved path segments into one solve by scaling, rotating and moving each further input so
// that it meets input 0 at a chosen frame. RunMyself drives the work: for each extra input it
// calls Splice for the main object and then for any stereo partner, and builds the splines after
// the last splice. Splice gets the size ratio from DetermineScale, derives one transform from the
// join frame, and applies it to the path and the trackers. JoinTracker settles which input's
// tracker result survives. The shot range getters widen the shot to cover the inputs, so the added
// frames have room.
constexpr int kDirection = 0, kFOVAlso = 1;
// The status of a frame that holds a solved key. Splice copies path frames only where the input
// reports this value.
constexpr int kKeySolved = 2;
// Key-type bits 8-13: the channel is not keyed.
constexpr int kNotKeyedBits = 0x3F00;

GUITxSpec splice_obj_phase_spec[5] = {
    {0,
     kGUIObject,
     {14, -2, 9, -1},
     "object",
     "Object",
     "both",
     "0",
     "Splice paths from each input for this object",
     "Splice Object Phase"},
    {0,
     kGUIChoice,
     {14, -2, 256 + kDirection, -1},
     "direction",
     "Direction",
     "0=At end|1=To front",
     "0",
     "Splice the additional inputs to the end of the first, or at the beginning.",
     "Splice Object Phase"},
    {0,
     kGUICheck,
     {14, -2, 256 + kFOVAlso, -1},
     "fov",
     "FOV also?",
     "",
     "0",
     "Splice in the additional FOV sections also?",
     "Splice Obj Phase"},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "addinp",
     "Add Input",
     "1",
     "",
     "Add a new input, to be connected to a solved path segment to be spliced into the existing solve",
     "Splice Object Phase"},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "delinp",
     "Delete last input",
     "2",
     "",
     "Delete the last input connection",
     "Splice Object Phase"},
};

// Only the position is scaled; the rotation is kept. The transform is taken by value, so the
// caller's copy stays unscaled.
Transform ScaledOffset(Transform t, double s) {
    t.SetOffset(t.Offset() * s);
    return t;
}

}  // namespace

SpliceObjPhase* NewSpliceObjPhase(CvxI* engine, int index) { return new SpliceObjPhase(engine, index); }

void SpliceObjPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    SetParI(kDirection, 0);
    SetParI(kFOVAlso, 1);  // on, although the table's default reads off
}

int SpliceObjPhase::GetUISpec(GUITxSpec*& table, int) {
    table = splice_obj_phase_spec;
    return 5;
}

// Input numbers run from 0, so NInput() names the slot just past the last one, and connecting it
// adds an input. Unknown buttons return before the redraw and open no undo step.
void SpliceObjPhase::Clicked(int button) {
    if (button == 1) {
        engine->Begin();
        engine->SetPhaseInputID(index, NInput(), 0);
        engine->Accept("Add input to splice phase");
    } else if (button == 2) {
        engine->Begin();
        // Input 0 is the reference that the others are fitted to, so it is never deleted here.
        if (NInput() > 1) engine->DeletePhaseInput(index, NInput() - 1);
        engine->Accept("Delete last input to phase");
    } else {
        return;
    }
    engine->RedrAll(0);
}

// Returns the earliest start or the latest end over the connected inputs: 1..50 and 45..100 give
// 1..100. Starting from input 0 gives a valid value even if the others are unconnected. GetInput's
// result is owned and released here, while In() is only borrowed.
int ShotSpanOfInputs(Phase* phase, Phase* in0, ShInt s, bool end) {
    int v = end ? in0->GetShotEnd(s) : in0->GetShotStart(s);
    for (int k = 0; k < phase->NInput(); k++) {
        std::unique_ptr<Phase> in(phase->GetInput(k));
        if (!in) continue;
        v = end ? std::max(v, in->GetShotEnd(s)) : std::min(v, in->GetShotStart(s));
    }
    return v;
}

// The spliced span: the main object's shot and its stereo partner's.
static bool SplicesShot(SpliceObjPhase* phase, ShInt s) {
    // The partner test needs its own sign check, because a main object without a stereo pair has
    // partner -1.
    const Pint m = phase->MainObj();
    if (m < 0) return false;
    const Pint partner = StereoPartnerOf(phase, m);
    return s == phase->GetObjShot(m) || (partner >= 0 && s == phase->GetObjShot(partner));
}

int SpliceObjPhase::GetShotStart(ShInt s) {
    return SplicesShot(this, s) ? ShotSpanOfInputs(this, In(), s, false) : In()->GetShotStart(s);
}
int SpliceObjPhase::GetShotEnd(ShInt s) {
    return SplicesShot(this, s) ? ShotSpanOfInputs(this, In(), s, true) : In()->GetShotEnd(s);
}

// While FOV is being spliced, the effective camera and its stereo partner answer a fixed lens
// mode, whatever input 0 says. Other objects, and all objects when the FOV box is off, keep input
// 0's answer.
int SpliceObjPhase::GetObjLensMode(Pint o) {
    const Pint m = MainObj();
    if (m >= 0 && GetParI(kFOVAlso)) {
        const Pint c = GetObjEffCamera(m);
        const Pint p = StereoPartnerOf(this, c);
        if (o == c || (p >= 0 && o == p)) return 2;
    }
    return In()->GetObjLensMode(o);
}

// A failed splice ends the run with 0 before any spline is computed. Input 0 is skipped in the
// loop because it defines the coordinates. Each later input is fitted to input 0 itself, not to
// the segment before it, so each one must overlap input 0 at its join frame.
int SpliceObjPhase::RunMyself() {
    const Pint m = MainObj();
    if (m < 0) return 0;
    const Pint p = StereoPartnerOf(this, m);
    for (int k = 1; k < NInput(); k++) {
        if (!Splice(m, k)) return 0;
        if (p >= 0 && !Splice(p, k)) return 0;
    }
    // Splines wait until the last input has written its keys, since they are computed from the
    // finished path.
    CalcPathSpline(m, 0, 1);
    if (GetParI(kFOVAlso)) CalcFOVSpline(GetObjEffCamera(m));
    if (p >= 0) {
        CalcPathSpline(p, 0, 1);
        if (GetParI(kFOVAlso)) CalcFOVSpline(GetObjEffCamera(p));
    }
    return 1;
}

// The order of the tests is the rule. An unsolved incoming tracker changes nothing, and an input 0
// tracker that is unsolved is replaced. Status 2 marks mo-cap, which cannot be mixed with the
// other kind. If just one side is far, the side with a real position wins: far0 = 1 and farK = 0
// gives kTake. Only matching kinds reach the merge.
TrackerJoin JoinTracker(int st0, int stK, int far0, int farK) {
    if (stK == 0) return TrackerJoin::kKeep;
    if (st0 == 0) return TrackerJoin::kTake;
    if ((st0 == 2) != (stK == 2)) return TrackerJoin::kMixedMoCap;
    if (far0 && !farK) return TrackerJoin::kTake;
    if (!far0 && farK) return TrackerJoin::kKeep;
    return TrackerJoin::kMerge;
}

void SayTrackerMessage(Phase* phase, const char* lead, TkInt t) {
    RString name, msg;
    phase->GetTrackerName(t, name);
    msg.MultiCat(lead, name);
    phase->engine->EnqueueMessage(msg);
}

// Camera-to-tracker distance does not depend on where a solve puts its origin or axes, so the
// ratio of the two distances shows the size difference alone. The result is the geometric mean
// over the shared trackers: ratios 2 and 8 give 4. With no usable tracker, input or camera
// position it is 1.0, no scaling.
double SpliceObjPhase::DetermineScale(Pint o, int k, int f) {
    std::unique_ptr<Phase> in(GetInput(k));
    Phase* in0 = In();
    if (!in) return 1.0;
    const Pint c = GetObjEffCamera(o);
    HexKey a0{}, ak{};
    in0->GetObjHex(c, f, a0, 2);
    in->GetObjHex(c, f, ak, 2);
    if (a0.flag == 0 || ak.flag == 0) return 1.0;
    const Vector c0(a0.v[0], a0.v[1], a0.v[2]), ck(ak.v[0], ak.v[1], ak.v[2]);
    double sum = 0;
    int count = 0;
    for (int j = 0; j < NTracker(o); j++) {
        const TkInt t = Tracker(o, j);
        // Needs status 1 on both sides, which leaves out unsolved and mo-cap trackers. Far
        // trackers are dropped next, as they have no meaningful distance.
        if (in0->GetTrackerIsSolved(t) != 1 || in->GetTrackerIsSolved(t) != 1) continue;
        if (in0->GetTrackerGotFar(t) || in->GetTrackerGotFar(t)) continue;
        Vector w0, wk;
        if (!in0->GetPointWorldPos(t, f, w0) || !in->GetPointWorldPos(t, f, wk)) continue;
        const double d0 = Length(w0 - c0), dk = Length(wk - ck);
        // A tracker at either camera gives no ratio.
        if (!(d0 > 0) || !(dk > 0)) continue;
        // Summing logarithms treats growing and shrinking alike: ratios 2 and 0.5 average to 1,
        // where a plain mean would give 1.25.
        sum += std::log(d0 / dk);
        count++;
    }
    return count ? std::exp(sum / count) : 1.0;
}

int SpliceObjPhase::Splice(Pint o, int k) {
    std::unique_ptr<Phase> in(GetInput(k));
    if (!in) return 0;
    Phase* in0 = In();
    const ShInt shot = GetObjShot(o);
    const int sk = in->GetShotStart(shot), ek = in->GetShotEnd(shot);
    const int s0 = in0->GetShotStart(shot), e0 = in0->GetShotEnd(shot);
    const Pint c = GetObjEffCamera(o);
    // Adding at the end joins at the new segment's first frame, adding to the front at its last.
    // The object must be solved there in both inputs.
    const int f = GetParI(kDirection) ? ek : sk;
    const double s = DetermineScale(o, k, f);
    Transform t0, tk;
    if (!in0->GetObjSolveTrans(o, f, t0, nullptr) || !in->GetObjSolveTrans(o, f, tk, nullptr)) {
        engine->EnqueueMessage(
            "Splice failed: the objects is not valid on either the main input or the one being merged");
        return 0;
    }
    // Transforms apply left to right. At the join frame the scaled input pose times its own
    // inverse cancels, leaving exactly t0, so the path meets input 0 without a jump.
    const Transform d = ScaledOffset(tk, s).Inv() * t0;
    const bool rotates = d.HasRotation();
    for (int i = sk; i <= ek; i++) {
        Transform ti;
        int keyType = 0;
        if (in->GetObjSolveTrans(o, i, ti, &keyType) != kKeySolved) continue;
        ti = ScaledOffset(ti, s) * d;
        // A rotation mixes the axes, so a channel that was unkeyed in the input may now carry part
        // of a keyed one. Clearing the bits keys every channel; without rotation the input's
        // choice still holds.
        if (rotates) keyType &= ~kNotKeyedBits;
        SetObjSolveTrans(o, i, ti, kKeySolved, keyType);
    }
    // Field of view is an angle, so neither the scale nor the transform touches it.
    if (GetParI(kFOVAlso)) {
        for (int i = sk; i <= ek; i++) {
            double v = 0;
            const int r = in->GetObjSolveFOV(c, i, v);
            const int t = in->GetObjSolveFOVKeyType(c, i);
            SetObjSolveFOV(c, i, v, r);
            SetObjSolveFOVKeyType(c, i, t);
        }
    }
    // Both ends count, so frames 51..100 weigh 50. Using double keeps the divisions in the merge
    // from truncating.
    const double fk = ek - sk + 1, f0 = e0 - s0 + 1;
    for (int j = 0; j < NTracker(o); j++) {
        const TkInt t = Tracker(o, j);
        const int st0 = in0->GetTrackerIsSolved(t), stK = in->GetTrackerIsSolved(t);
        const int far0 = in0->GetTrackerGotFar(t), farK = in->GetTrackerGotFar(t);
        const Vector p0 = in0->GetTrackerSolvePos(t), pk = in->GetTrackerSolvePos(t);
        const double err0 = in0->GetTrackerError(t), errK = in->GetTrackerError(t);
        // A far tracker is a direction, so it is only rotated; scale and translation apply to real
        // positions.
        const Vector pkt = farK ? MapNoTrans(pk, d) : (pk * s) * d;
        auto take = [&] {
            SetTrackerSolvePos(t, pkt, stK);
            SetTrackerError(t, errK);
            SetTrackerGotFar(t, farK);
            SetTrackerWantFar(t, in->GetTrackerWantFar(t));
        };
        switch (JoinTracker(st0, stK, far0, farK)) {
            case TrackerJoin::kKeep:
                continue;
            case TrackerJoin::kTake:
                take();
                continue;
            case TrackerJoin::kMixedMoCap:
                SayTrackerMessage(this, "Attempted splice of mo-cap and non-mo-cap tracker ", t);
                return 0;
            case TrackerJoin::kMerge:
                break;
        }
        // The average is weighted by segment length: with 150 frames in input 0 and 50 in this
        // one, input 0's position and error count three quarters.
        SetTrackerSolvePos(t, (pkt * fk + p0 * f0) / (fk + f0), stK);
        SetTrackerError(t, (f0 * err0 + fk * errK) / (f0 + fk));
        if (in0->GetTrackerWantFar(t) || in->GetTrackerWantFar(t)) SetTrackerWantFar(t, 1);
        // Per-frame tracker paths need the same scale and transform as the object path, or they
        // would stay in the input's own coordinates.
        if (in->GetTrackerIndividualPathLength(t) > 0) {
            for (int i = sk; i <= ek; i++) {
                Vector v;
                const int r = in->GetTrackerIndividualPath(t, i, &v);
                SetTrackerIndividualPath(t, i, (v * s) * d, r);
            }
        }
    }
    return 1;
}
