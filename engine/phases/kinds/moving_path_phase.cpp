// Moving-object path phase kind: the scale of a moving object at which its
// stored trackers stand still, or move at a constant velocity, over a range
// of frames.

#include <algorithm>
#include <cmath>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/kinds/moving_object_fit.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Finds the scale at which a moving object's stored trackers best stand still, or keep a constant
// step from one valid frame to the next, and applies it to the object. RunMyself builds an
// ObjMotAnlVarMet, whose constructor collects tracker positions and transforms from the phase,
// turns away unusable input and passes the rest to FitObjectScale. The search varies vars[0],
// which Mapped reads and FOM scores. FOM tests none of the gathered counts, so those checks have
// to come before the search.
constexpr int kMotion = 0, kStart = 1, kStop = 2;

// ApplyTransform's uniform scale of paths and tracker positions.
constexpr int kScaleMode = 6;

constexpr const char* kGroup = "Object Motion Analysis Phase";

// The texts "0" to "4" in the action rows match the case numbers in Clicked, so a renumbered case
// needs its row changed too.
GUITxSpec obj_mot_anl_phase_spec[8] = {
    {0, kGUIChoice, {14, -2, 256 + kMotion, -1}, "motion", "Motion", "0=Stationary|1=Linear", "0",
     "What the object is doing during this range of frames.IMPORTANT: operation of this phase requires both "
     "valid camera and object solves!",
     kGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "getf0", "Set 'in' frame", "3", "",
     "Store the current frame# as the starting frame", kGroup},
    {0, kGUIFrame, {14, -2, 256 + kStart, -1}, "start", "Start Frame", "0 2000000000", "0",
     "Starting frame in the stationary or linear-motion period", kGroup},
    {0, kGUIFrame, {14, -2, 256 + kStop, -1}, "stop", "End Frame", "0 2000000000", "0",
     "Ending frame in the stationary or linear-motion period", kGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "getf1", "Set 'out' frame", "4", "",
     "Store the current frame# as the ending frame", kGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "store", "Store trackers", "0", "",
     "Store the currently-selected trackers belonging to the moving object to be scaled", kGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "flash", "Flash trackers", "1", "",
     "Flash the stored trackers in the scene so you can identify them", kGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "select", "Select trackers", "2", "",
     "Select the stored trackers in the scene so you can identify them", kGroup},
};

}  // namespace

// ---- The search ----

ObjMotAnlVarMet::ObjMotAnlVarMet(ObjMotAnlPhase* phase) {
    motion = phase->GetParI(kMotion);
    Gather(phase, phase->GetParI(kStart), phase->GetParI(kStop));
}

// The first stored tracker decides the object, even when it is unsolved; a later one on another
// object only raises severalObjects. Unsolved trackers add no position, so trackerCount can be
// smaller than the stored list.
void ObjMotAnlVarMet::Gather(Phase* phase, int first, int last) {
    for (int j = 0, n = phase->GetParNSelected(); j < n; j++) {
        const TkInt t = phase->GetParSelected(j);
        if (t < 0) continue;
        const Pint o = phase->GetTrackerObject(t);
        if (object < 0)
            object = o;
        else if (o != object)
            severalObjects = 1;
        if (phase->GetTrackerIsSolved(t) == 1) trackerPositions.push_back(phase->GetTrackerSolvePos(t));
    }
    if (object >= 0) {
        camera = phase->GetObjEffCamera(object);
        // The range is outside text: only frames of the object's shot count.
        first = std::max(first, 0);
        // A stop of 2000000000 on a 100-frame shot becomes 99. A start past the stop leaves the
        // loop empty and frameCount at 0.
        last = std::min(last, phase->GetShotLength(phase->GetObjShot(object)) - 1);
        for (int f = first; f <= last; f++) {
            Transform Tc, To;
            if (!phase->GetObjTrans(camera, f, Tc, nullptr) || !phase->GetObjTrans(object, f, To, nullptr))
                continue;
            // Both lists grow together, so index k means the same frame in each, but skipped
            // frames make k differ from a plain offset into the range.
            cameraTransforms.push_back(Tc);
            relativeTransforms.push_back(To * Tc.Inv());
        }
    }
    trackerCount = static_cast<int>(trackerPositions.size());
    frameCount = static_cast<int>(cameraTransforms.size());
}

// Points multiply from the left, so the steps read left to right. The scaling sits between the two
// transforms, where the camera is the origin.
Vector ObjMotAnlVarMet::Mapped(int tracker, int frame) const {
    return ((trackerPositions[tracker] * relativeTransforms[frame]) * vars[0]) * cameraTransforms[frame];
}

double ObjMotAnlVarMet::FOM() {
    const int n = frameCount;
    double sum = 0;
    for (int i = 0; i < trackerCount; i++) {
        Vector step(0, 0, 0);
        // With two frames the mean step equals the only step and the error would be 0 at any
        // scale, which is why RunMyself asks for three.
        if (motion != 0) step = (Mapped(i, n - 1) - Mapped(i, 0)) / (n - 1);
        Vector prev = Mapped(i, 0);
        for (int k = 1; k < n; k++) {
            const Vector p = Mapped(i, k);
            sum += Length(p - prev - step);
            prev = p;
        }
    }
    // With a still camera the residuals grow in proportion to s, and the smallest scale would win
    // just by shrinking the motion. Dividing by s removes that bias.
    return sum / vars[0];
}

int FitObjectScale(ObjMotAnlVarMet& fit, double& s) {
    fit.Setup(1);
    fit.vars[0] = 1.0;
    const int converged = fit.Optimize();
    s = fit.vars[0];
    // s has been written even when the result is 0, so callers use it only after a 1.
    return converged && std::isfinite(s) && s >= fit.MinV(0) && s <= fit.MaxV(0) ? 1 : 0;
}

// ---- Moving-Obj Path ----

ObjMotAnlPhase* NewObjMotAnlPhase(CvxI* engine, int index) { return new ObjMotAnlPhase(engine, index); }

void ObjMotAnlPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetParI(kMotion, 0);
    SetParI(kStart, engine->GetShotStart(engine->activeShot));
    SetParI(kStop, engine->GetShotEnd(engine->activeShot));
}

int ObjMotAnlPhase::GetUISpec(GUITxSpec*& table, int) {
    table = obj_mot_anl_phase_spec;
    return 8;
}

int ObjMotAnlPhase::RunMyself() {
    ObjMotAnlVarMet fit(this);
    if (fit.severalObjects) {
        engine->EnqueueMessage("Multiple moving objects on object motion analysis");
        return 0;
    }
    // Has to precede the camera test: with nothing stored, object and camera are both -1 and would
    // compare equal.
    if (fit.trackerCount == 0) {
        engine->EnqueueMessage("No trackers set for object motion analysis");
        return 0;
    }
    if (fit.object == fit.camera) {
        engine->EnqueueMessage("Trackers need to be on object, not camera, for object motion analysis");
        return 0;
    }
    // Stationary needs two valid frames, linear three (its mean step divides
    // by the frame count less one).
    if ((fit.motion != 0 ? 2 : 1) >= fit.frameCount) {
        engine->EnqueueMessage("Too few valid frames with both object and camera solved for object motion analysis");
        return 0;
    }
    double s = 1.0;
    if (!FitObjectScale(fit, s)) {
        engine->EnqueueMessage("Object motion analysis found no scale between 0.1 and 10, nothing applied");
        return 0;
    }
    ApplyTransform(fit.object, -1, s, Transform(1.0), kScaleMode);
    return 1;
}

// Storing trackers and unknown buttons reach the redraw at the end; the other cases return before
// it.
void ObjMotAnlPhase::Clicked(int button) {
    switch (button) {
    case 0:
        engine->Begin();
        StoreSelectedTrackers(this, engine);
        engine->Accept("Store the selected trackers");
        break;
    case 1: FlashStoredTrackers(this, engine); return;
    case 2: ReselectStoredTrackers(this, engine, "Select the stored trackers"); return;
    case 3: StoreCurrentFrame(this, kStart, "Set beg frame from current"); return;
    case 4: StoreCurrentFrame(this, kStop, "Set end frame from current"); return;
    default: break;
    }
    engine->RedrAll(0);
}
