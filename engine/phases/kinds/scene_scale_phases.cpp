// Scene scaling phase kinds: one measured quantity (a travel, a camera
// height, a camera-to-tracker distance) against the wanted one gives a
// uniform scale about the world origin.

#include <cmath>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"

namespace {

// These are positions in each phase's own parameter list, which is why each kind starts again from
// 0. The tables below add 256 to them, so changing a number here moves the row and the code
// together.
constexpr int kTravelStart = 0, kTravelStop = 1, kTravelDist = 2, kTravelCamera = 3;
constexpr int kHeightFrame = 0, kHeightValue = 1;
// The same limit as in the tables' range strings. ApplyScale tests it again because a stored value
// need not have come through a row.
constexpr double kMaxWanted = 1.0e10;
constexpr int kTkDisFrame = 0, kTkDisDist = 1, kTkDisText = 2, kTkDisCamera = 3;

// ApplyTransform's uniform scale of paths and tracker positions.
constexpr int kScaleMode = 6;

constexpr const char* kTravelGroup = "Camera Travel Phase";
constexpr const char* kHeightGroup = "Camera Height Phase";
constexpr const char* kTkDisGroup = "Distance to Tracker Phase";

// The seven rows are counted again by the literal in GetUISpec. Button "0" stores the start frame
// and "1" the end frame.
GUITxSpec cam_travel_phase_spec[7] = {
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0", "Look at this object", kTravelGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "setf0", "Set 'in' frame", "0", "",
     "Store the current frame# as the starting frame", kTravelGroup},
    {0, kGUIFrame, {14, -2, 256 + kTravelStart, -1}, "start", "Start Frame", "0 2000000000", "0",
     "Starting frame in the stationary or linear-motion period", kTravelGroup},
    {0, kGUIFrame, {14, -2, 256 + kTravelStop, -1}, "stop", "End Frame", "0 2000000000", "0",
     "Ending frame in the stationary or linear-motion period", kTravelGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "setf1", "Set 'out' frame", "1", "",
     "Store the current frame# as the ending frame", kTravelGroup},
    {0, kGUIDistance, {14, -2, 256 + kTravelDist, -1}, "dist", "Distance", "0 1.0e10 0.1", "0",
     "Camera/object travel distance", kTravelGroup},
    {0, kGUICheck, {14, -2, 256 + kTravelCamera, -1}, "doCam", "Do CAMERA?", "", "0",
     "If a moving object, scale the whole camera+objects based on this object?", kTravelGroup},
};

// Height is the one quantity here whose row allows negative values, since a camera may be below
// the ground plane. The two distance rows start at 0.
GUITxSpec cam_height_phase_spec[4] = {
    {0, kGUIObject, {14, -2, 9, -1}, "camera", "Camera", "cam", "0", "Look at this camera", kHeightGroup},
    {0, kGUIFrame, {14, -2, 256 + kHeightFrame, -1}, "frame", "Frame", "0 2000000000", "0",
     "Frame number on which to measure the height", kHeightGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "setf", "Set frame", "0", "", "Measure on the current frame#", kHeightGroup},
    {0, kGUIDistance, {14, -2, 256 + kHeightValue, -1}, "height", "Height", "-1.0e10 1.0e10 0.1", "0",
     "Height the camera is to be set to on the specified frame", kHeightGroup},
};

// The row order and the button numbers differ: Set frame is the second row but carries "3", which
// is the case Clicked uses for it. Rows can be moved freely, but the button strings have to stay
// matched to those cases.
GUITxSpec cam_tk_dis_phase_spec[8] = {
    {0, kGUIFrame, {14, -2, 256 + kTkDisFrame, -1}, "frame", "Frame", "0 2000000000", "0",
     "Frame number on which to measure the distance", kTkDisGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "setf", "Set frame", "3", "", "Measure on the current frame#", kTkDisGroup},
    {0, kGUIDistance, {14, -2, 256 + kTkDisDist, -1}, "dist", "Distance", "0 1.0e10 0.1", "0",
     "Desired distance from the camera to the tracker on the given frame", kTkDisGroup},
    {0, kGUIShow, {14, -2, 256 + kTkDisText, -1}, "", "", "", "", "", kTkDisGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "store", "Store tracker", "0", "",
     "Store the currently-selected tracker in the scene as the ones to measure during operation", kTkDisGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "flash", "Flash tracker", "1", "",
     "Flash the stored tracker in the scene so you can identify it", kTkDisGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "select", "Reselect tracker", "2", "",
     "Select the stored tracker in the scene so you can identify it", kTkDisGroup},
    {0, kGUICheck, {14, -2, 256 + kTkDisCamera, -1}, "doCam", "Do CAMERA?", "", "0",
     "If a moving object, scale the whole camera+objects based on this object?", kTkDisGroup},
};

// Returns the first three values of the key, which are x, y and z. The path is asked of the phase
// itself, so the position includes what the phases before it have done. It takes the solved path
// or the seed path, so an object with only a seed path can be measured too.
Vector PathPosition(Phase* p, Pint o, int frame) {
    HexKey k{};
    p->GetObjHex(o, frame, k, kPathSolvedOrSeed);
    return Vector(k.v[0], k.v[1], k.v[2]);
}

// A zero wanted value would collapse the scene onto the origin, and a
// measured value of zero has no factor: both are refused before anything is
// written.
int ApplyScale(Phase* p, Pint target, double wanted, double measured) {
    // An exact zero gets its own message here. The range test that follows is written in the
    // negative so that a NaN, for which every comparison is false, is refused as well.
    if (wanted == 0) {
        p->engine->EnqueueMessage("A wanted value of zero would collapse the scene");
        return 0;
    }
    // The rows allow 1e10 either way; a script may store more, whose factor
    // carries the scene past what a double holds.
    if (!(std::fabs(wanted) <= kMaxWanted)) {
        p->engine->EnqueueMessage("A wanted value outside its range, nothing scaled");
        return 0;
    }
    // A wanted 10 against a measured 2.5 gives 4. The scale is about the world origin, so
    // distances between points grow by that same factor.
    const double s = wanted / measured;
    // Catches a division by zero and a NaN measurement, and also quotients too large for a double:
    // 1e10 over 1e-300 would be 1e310, which becomes infinity.
    if (!std::isfinite(s)) {
        p->engine->EnqueueMessage("No finite scale factor from the measured value");
        return 0;
    }
    // A negative distance (no distance row allows one) scales the scene
    // through the origin and inside out, every point behind its camera.
    if (s < 0) {
        p->engine->EnqueueMessage("A wanted value outside its range, nothing scaled");
        return 0;
    }
    // Reached only with a finite factor that is not negative, and it is the one place where the
    // three kinds write to the scene.
    p->ApplyTransform(target, -1, s, Transform(1.0), kScaleMode);
    return 1;
}

}  // namespace

CamTravelPhase* NewCamTravelPhase(CvxI* engine, int index) { return new CamTravelPhase(engine, index); }
CamHeightPhase* NewCamHeightPhase(CvxI* engine, int index) { return new CamHeightPhase(engine, index); }
CamTkDisPhase* NewCamTkDisPhase(CvxI* engine, int index) { return new CamTkDisPhase(engine, index); }

// ---- Travel of Cam/Obj ----

void CamTravelPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    // The measured span starts out as the whole active shot. With the distance of 10 set below, a
    // newly constructed phase scales the travel from first to last frame to 10 units.
    SetParI(kTravelStart, engine->GetShotStart(engine->activeShot));
    SetParI(kTravelStop, engine->GetShotEnd(engine->activeShot));
    SetParD(kTravelDist, 10.0);
    SetParI(kTravelCamera, 0);
}

int CamTravelPhase::GetUISpec(GUITxSpec*& table, int) {
    table = cam_travel_phase_spec;
    return 7;
}

// Measures the straight line between the positions on the two frames, not the length of the path
// between them. Going from (0,0,0) to (3,4,0) measures 5, so a wanted 10 doubles the scale. A
// camera that returns to its starting point measures 0 and is refused, however far it went
// meanwhile.
int CamTravelPhase::RunMyself() {
    const Pint o = MainObj();
    if (o < 0) {
        engine->EnqueueMessage("No camera/object to scale");
        return 0;
    }
    const Vector a = PathPosition(this, o, GetParI(kTravelStart));
    const Vector b = PathPosition(this, o, GetParI(kTravelStop));
    const double d = Length(b - a);
    // ApplyScale would refuse this too, but only with its general message about the factor.
    // Testing here tells the user which setting to look at.
    if (d == 0) {
        engine->EnqueueMessage("The camera/object does not travel between the two frames");
        return 0;
    }
    // The travel is measured on the object o in both cases. The check box changes only what gets
    // scaled: the object alone, or its effective camera.
    const Pint target = GetParI(kTravelCamera) ? GetObjEffCamera(o) : o;
    return ApplyScale(this, target, GetParD(kTravelDist), d);
}

// Any button other than 0 stores the end frame.
void CamTravelPhase::Clicked(int button) { StoreCurrentFrame(this, button == 0 ? kTravelStart : kTravelStop); }

// ---- Camera Height ----

void CamHeightPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    // The measuring frame starts as the frame being viewed, since a height needs only one frame.
    SetParI(kHeightFrame, engine->curFrame);
    SetParD(kHeightValue, 10.0);
}

int CamHeightPhase::GetUISpec(GUITxSpec*& table, int) {
    table = cam_height_phase_spec;
    return 4;
}

// The height is the z coordinate of the camera on one frame. Scaling about the origin multiplies
// it along with everything else, so a camera at z = 2.5 with a wanted height of 10 needs a factor
// of 4.
int CamHeightPhase::RunMyself() {
    const Pint c = MainObj();
    if (c < 0) {
        engine->EnqueueMessage("No camera to scale");
        return 0;
    }
    const double z = PathPosition(this, c, GetParI(kHeightFrame)).z;
    // Zero times any factor is still zero, so no scale can lift a camera that sits on the plane.
    if (z == 0) {
        engine->EnqueueMessage("Camera is on the ground plane, shift instead");
        return 0;
    }
    const double h = GetParD(kHeightValue);
    // Scaling cannot carry a camera through the plane: a wanted -10 at z = 2.5 would need a factor
    // of -4. Two negative values are accepted, as -10 over -2.5 is again 4. A height of 0 gives a
    // quotient of 0, passes this test and is refused in ApplyScale.
    if (h / z < 0) {
        engine->EnqueueMessage("Camera and height have opposing signs!");
        return 0;
    }
    return ApplyScale(this, c, h, z);
}

// The table has a single button, so its number is not looked at.
void CamHeightPhase::Clicked(int) { StoreCurrentFrame(this, kHeightFrame); }

// ---- Distance to Tracker ----

void CamTkDisPhase::Construct() {
    // No main object is set, because RunMyself finds both the object and the camera from the
    // stored tracker.
    engine->SetPhaseInputID(index, 0, 0);
    SetParI(kTkDisFrame, engine->curFrame);
    SetParD(kTkDisDist, 10.0);
    SetParS(kTkDisText, "(no tracker set)");
    SetParI(kTkDisCamera, 0);
}

int CamTkDisPhase::GetUISpec(GUITxSpec*& table, int) {
    table = cam_tk_dis_phase_spec;
    return 8;
}

// Measures from the effective camera of the tracker's object to the tracker on the chosen frame,
// then scales so that this becomes the wanted distance. A tracker 4 units away with 10 wanted
// gives 2.5. Any count of stored trackers other than one yields -1 and stops the run before the
// tracker is looked up.
int CamTkDisPhase::RunMyself() {
    const TkInt t = GetParNSelected() == 1 ? GetParSelected(0) : -1;
    if (t < 0) {
        engine->EnqueueMessage("Not exactly one tracker to measure to");
        return 0;
    }
    const Pint o = GetTrackerObject(t);
    const Pint c = GetObjEffCamera(o);
    const int f = GetParI(kTkDisFrame);
    Vector pt;
    // The tracker's position is asked for at frame f, the same frame as the camera's, so the
    // distance joins two positions of one moment. If there is no position, pt must not be used.
    if (!GetPointWorldPos(t, f, pt)) {
        engine->EnqueueMessage("Tracker has no position on that frame");
        return 0;
    }
    const double d = Length(PathPosition(this, c, f) - pt);
    if (d == 0) {
        engine->EnqueueMessage("Tracker is AT the camera");
        return 0;
    }
    // The camera is one end of the measurement either way, but it is scaled only when Do CAMERA is
    // on. Otherwise the tracker's object is the target.
    return ApplyScale(this, GetParI(kTkDisCamera) ? c : o, GetParD(kTkDisDist), d);
}

void CamTkDisPhase::Clicked(int button) {
    switch (button) {
    case 0: {
        // A selection of any size but one becomes -1, so a single test rejects both a wrong count
        // and a bad index.
        const TkInt t = engine->NSelected() == 1 ? engine->Selected(0) : -1;
        if (t < 0) {
            MessageBox(nullptr, "There must be exactly one tracker selected on the active object, nothing stored.",
                       "Corvex", 48);
            return;
        }
        // The early return is above, so Begin is followed by Accept whenever it runs.
        engine->Begin();
        // RunMyself wants exactly one stored tracker, so an earlier one has to be dropped before
        // the new one is added.
        SetParClearSelection();
        SetParSelected(t, 1);
        RString name;
        engine->GetTrackerName(t, name);
        SetParS(kTkDisText, name);
        engine->Accept("Store the selected tracker");
        engine->RedrAll(0);
        break;
    }
    case 1: FlashStoredTrackers(this, engine); break;
    // Passes its own wording, in the singular, where Tk2TkDisPhase relies on the default argument.
    case 2: ReselectStoredTrackers(this, engine, "Reselect the stored tracker"); break;
    case 3: StoreCurrentFrame(this, kTkDisFrame); break;
    default: break;
    }
}
