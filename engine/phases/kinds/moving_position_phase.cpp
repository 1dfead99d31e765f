// Moving-object position phase kind: the scale of a moving object at which
// its stored trackers come closest to a world target on the chosen axes.

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/kinds/moving_object_fit.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Scales a moving object so that its stored trackers come as near as possible, in squared world
// distance on the chosen axes, to one target point. The target is a tracker's solved position, or
// three typed coordinates when no target tracker is set. Clicked records frames, trackers and
// target as parameters; RunMyself reads them into an MObjMatchVarMet, tests the input, and uses
// the same FitObjectScale search as the path phase. The info text is a stored copy, so a change to
// the trackers or the target must be followed by UpdInfo.
constexpr int kStart = 0, kStop = 1, kAxes = 2, kTarget = 3, kTargetX = 4, kTargetY = 5, kTargetZ = 6,
              kInfo = 7;

// ApplyTransform's uniform scale of paths and tracker positions.
constexpr int kScaleMode = 6;

constexpr const char* kGroup = "Moving-Object Position Matching Phase";

// One table per axis setting (0, 1, any other): the panel shows the user's Y
// and Z while parameters and axis bits keep the scene's axes.
#define CORVEX_MATCH_TABLE(choices, ykey, yparam, zkey, zparam, zrange)                                          \
    {                                                                                                            \
        {0, kGUIAction, {-1, -1, -1, -1}, "getf0", "Set 'in' frame", "0", "",                                    \
         "Store the current frame# as the starting frame", kGroup},                                              \
            {0, kGUIFrame, {14, -2, 256 + kStart, -1}, "start", "Start Frame", "0 2000000000", "0",              \
             "Starting frame in the period to be aligned", kGroup},                                              \
            {0, kGUIFrame, {14, -2, 256 + kStop, -1}, "stop", "End Frame", "0 2000000000", "0",                  \
             "Ending frame in the period to be aligned", kGroup},                                                \
            {0, kGUIAction, {-1, -1, -1, -1}, "getf1", "Set 'out' frame", "1", "",                               \
             "Store the current frame# as the ending frame", kGroup},                                            \
            {0, kGUIShow, {14, -2, 256 + kInfo, -1}, "", "", "", "", "", kGroup},                                \
            {0, kGUIAction, {-1, -1, -1, -1}, "store", "Store trackers", "2", "",                                \
             "Store the currently-selected trackers: either on the moving object to be scaled, or on the "       \
             "camera, to be matched.",                                                                           \
             kGroup},                                                                                            \
            {0, kGUIAction, {-1, -1, -1, -1}, "flash", "Flash trackers", "3", "",                                \
             "Flash the stored trackers in the scene so you can identify them", kGroup},                         \
            {0, kGUIAction, {-1, -1, -1, -1}, "select", "Select trackers", "4", "",                              \
             "Select the stored trackers back into the scene so you can identify them. Selects the object "      \
             "trackers if the object is active, or the camera match tracker if the camera is active.",           \
             kGroup},                                                                                            \
            {0, kGUIAction, {-1, -1, -1, -1}, "clear", "Clear target", "5", "",                                  \
             "Clear the camera-space reference tracker, so the coordinates will be used instead.", kGroup},      \
            {0, kGUIChoice, {14, -2, 256 + kAxes, -1}, "axes", "Axes", choices, "0",                             \
             "What axes of the moving-object trackers we are trying tomatch to the target camera tracker or "    \
             "coordinates.",                                                                                     \
             kGroup},                                                                                            \
            {0, kGUIDistance, {14, -2, 256 + kTargetX, -1}, "xpos", "Target X", "-1.0e10 1.0e10 0.1", "0",       \
             "X coordinate used if no target tracker is present", kGroup},                                       \
            {0, kGUIDistance, {14, -2, 256 + (yparam), -1}, ykey, "Target Y", "-1.0e10 1.0e10 0.1", "0",         \
             "Y coordinate used if no target tracker is present", kGroup},                                       \
            {0, kGUIDistance, {14, -2, 256 + (zparam), -1}, zkey, "Target Z", zrange, "0",                       \
             "Z coordinate used if no target tracker is present", kGroup},                                       \
    }

// In the second and third tables the user's Y is the scene's Z: choosing XY gives 5, bits 1 and 4,
// and Target Y edits kTargetZ under the key zpos. These two tables differ only in the last number
// of the Target Z range. The row count must stay equal across the tables because GetUISpec returns
// 13 for each, and the action texts "0" to "5" match the cases in Clicked.
GUITxSpec m_obj_match_phase_spec[3][13] = {
    CORVEX_MATCH_TABLE("1=X|2=Y|4=Z|7=XYZ|3=XY|5=XZ|6=YZ", "ypos", kTargetY, "zpos", kTargetZ,
                       "-1.0e10 1.0e10 0.1 1.0"),
    CORVEX_MATCH_TABLE("1=X|4=Y|2=Z|7=XYZ|5=XY|3=XZ|6=YZ", "zpos", kTargetZ, "ypos", kTargetY,
                       "-1.0e10 1.0e10 0.1 -1.0"),
    CORVEX_MATCH_TABLE("1=X|4=Y|2=Z|7=XYZ|5=XY|3=XZ|6=YZ", "zpos", kTargetZ, "ypos", kTargetY,
                       "-1.0e10 1.0e10 0.1 1.0"),
};

#undef CORVEX_MATCH_TABLE

}  // namespace

// ---- The search ----

MObjMatchVarMet::MObjMatchVarMet(MObjMatchPhase* phase) {
    // The base's default constructor has run by now, leaving motion at 0 and the lists empty; the
    // Gather call at the end fills what Mapped and FOM read.
    axes = phase->GetParI(kAxes);
    const TkInt t = phase->GetParT(kTarget);
    if (t < 0) {
        target = Vector(phase->GetParD(kTargetX), phase->GetParD(kTargetY), phase->GetParD(kTargetZ));
    } else {
        target = phase->GetTrackerSolvePos(t);
        // The position is read before this test, but the flag makes RunMyself stop before the
        // search can use it.
        if (phase->GetTrackerIsSolved(t) != 1) targetUnsolved = 1;
    }
    Gather(phase, phase->GetParI(kStart), phase->GetParI(kStop));
}

// With an unrotated camera at the world origin, a tracker 2 units along Z and a target Z of 6 give
// (2s - 6) squared, least at s = 3. The sum is not divided by s as in the path search: the target
// is fixed, so shrinking the object pulls it towards the camera and does not by itself lower the
// error.
double MObjMatchVarMet::FOM() {
    double sum = 0;
    for (int i = 0; i < trackerCount; i++)
        for (int k = 0; k < frameCount; k++) {
            const Vector p = Mapped(i, k);
            // Unchosen axes add 0: axes 5 compares X and Z and lets Y differ freely.
            const double ex = (axes & 1) ? p.x - target.x : 0;
            const double ey = (axes & 2) ? p.y - target.y : 0;
            const double ez = (axes & 4) ? p.z - target.z : 0;
            sum += ex * ex + ey * ey + ez * ez;
        }
    return sum;
}

// ---- Moving-Obj Position ----

MObjMatchPhase* NewMObjMatchPhase(CvxI* engine, int index) { return new MObjMatchPhase(engine, index); }

void MObjMatchPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetParI(kStart, engine->GetShotStart(engine->activeShot));
    SetParI(kStop, engine->GetShotEnd(engine->activeShot));
    // With 0 the error would be 0 at every scale, leaving the search nothing to choose by.
    SetParI(kAxes, 7);  // all three axes, although the table's default text is "0"
    SetParT(kTarget, -1);
    SetParD(kTargetX, 0.0);
    SetParD(kTargetY, 0.0);
    SetParD(kTargetZ, 0.0);
    SetParS(kInfo, "0 trkrs, no target");
}

int MObjMatchPhase::GetUISpec(GUITxSpec*& table, int axisMode) {
    // Modes other than 0 and 1, negative ones included, take the third table, so the index stays
    // in range.
    table = m_obj_match_phase_spec[axisMode == 0 ? 0 : (axisMode == 1 ? 1 : 2)];
    return 13;
}

void MObjMatchPhase::UpdInfo() {
    RString name, text;
    const TkInt t = GetParT(kTarget);
    if (t < 0)
        name = "no target";
    else
        engine->GetTrackerName(t, name);
    // Counts stored trackers, solved or not, so the number can exceed what the search uses. The
    // cast is there because %s reads a character pointer, not an RString object.
    text.SPrintf("%d obj trkrs, %s", GetParNSelected(), static_cast<const char*>(name));
    SetParS(kInfo, text);
}

int MObjMatchPhase::RunMyself() {
    MObjMatchVarMet fit(this);
    if (fit.severalObjects) {
        engine->EnqueueMessage("Multiple moving objects on object position matching");
        return 0;
    }
    if (fit.targetUnsolved) {
        engine->EnqueueMessage("Target tracker has not been solved");
        return 0;
    }
    // Also reached when trackers are stored but none is solved. It stands before the camera test
    // because with nothing stored object and camera are both -1.
    if (fit.trackerCount == 0) {
        engine->EnqueueMessage("No trackers set for object position matching");
        return 0;
    }
    if (fit.object == fit.camera) {
        engine->EnqueueMessage("Trackers need to be on object, not camera, for object position matching");
        return 0;
    }
    // One valid frame is enough, since positions are compared with the target and not with one
    // another.
    if (fit.frameCount == 0) {
        engine->EnqueueMessage("No valid frames with both object and camera solved for object position matching");
        return 0;
    }
    double s = 1.0;
    if (!FitObjectScale(fit, s)) {
        engine->EnqueueMessage("Object position matching found no scale between 0.1 and 10, nothing applied");
        return 0;
    }
    ApplyTransform(fit.object, -1, s, Transform(1.0), kScaleMode);
    return 1;
}

void MObjMatchPhase::Clicked(int button) {
    switch (button) {
    case 0: StoreCurrentFrame(this, kStart, "Set beg frame from current"); return;
    case 1: StoreCurrentFrame(this, kStop, "Set end frame from current"); return;
    case 2: {
        const Pint active = ActiveObject(engine);
        // The active object decides what this button stores: a camera sets the target, while
        // anything else, no active object included, goes to StoreSelectedTrackers.
        if (active >= 0 && engine->GetObjIsCamera(active)) {
            // Two selected trackers give -1 just as none does, and the message then comes before
            // Begin, so no parameter changes.
            const TkInt t = engine->NSelected() == 1 ? engine->Selected(0) : -1;
            if (t < 0) {
                MessageBox(nullptr,
                           "There must be exactly one tracker selected on an active camera to be the target tracker",
                           "Corvex", 48);
                break;
            }
            engine->Begin();
            SetParT(kTarget, t);
            // Runs after SetParT, whose value it reads back, and before Accept, so the text
            // belongs to the same edit.
            UpdInfo();
            engine->Accept("Set a world target tracker");
        } else {
            engine->Begin();
            StoreSelectedTrackers(this, engine);
            UpdInfo();
            engine->Accept("Store the selected moving-object trackers");
        }
        break;
    }
    case 3: {
        // Emptied first so that trackers from an earlier flash are not flashed again; the target
        // is added after the stored ones.
        engine->flashTrackers.ZeroCount();
        for (int i = 0; i < GetParNSelected(); i++)
            if (TkInt t = GetParSelected(i); t >= 0) engine->flashTrackers.Append(1, &t);
        if (TkInt t = GetParT(kTarget); t >= 0) engine->flashTrackers.Append(1, &t);
        engine->Flash();
        break;
    }
    case 4: {
        // Every stored tracker flashes; only those of the active object are
        // selected, so that the object's or the camera's selection results.
        const Pint active = ActiveObject(engine);
        engine->flashTrackers.ZeroCount();
        engine->Begin();
        engine->ClearSelection();
        // Stored trackers and target pass through the same test, so a target tracker on the camera
        // only flashes while the moving object is active.
        auto take = [&](TkInt t) {
            if (t < 0) return;
            engine->flashTrackers.Append(1, &t);
            if (GetTrackerObject(t) == active) engine->SetSelected(t, 1);
        };
        for (int i = 0; i < GetParNSelected(); i++) take(GetParSelected(i));
        take(GetParT(kTarget));
        engine->Accept("Select the stored trackers");
        engine->Flash();
        break;
    }
    case 5:
        engine->Begin();
        // Setting a target tracker leaves the typed coordinates alone, so they take effect again
        // with their earlier values.
        SetParT(kTarget, -1);
        UpdInfo();
        engine->Accept("Clear target tracker");
        break;
    default: break;
    }
    engine->RedrAll(0);
}
