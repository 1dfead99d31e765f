// Slide, heading and horizon phase kinds: one rigid transform from stored
// trackers, never a scale.

#include <cmath>
#include <utility>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Moves solved paths and trackers rigidly so that stored trackers land at a wanted position, along
// a wanted heading, or level with the camera. The store button copies the live selection into the
// phase's own parameters, and RunMyself works from that stored list, not from whatever is selected
// when it runs. Each RunMyself checks its input first and, on failure, queues a message and
// returns 0 with nothing moved; otherwise it passes one Transform to ApplyTransform and returns 1.
// These constants are parameter numbers shared by Construct, the panel tables and RunMyself, so
// all three must agree.
constexpr int kSlideX = 0, kSlideY = 1, kSlideZ = 2, kSlideText = 3;
constexpr int kHeadingAngle = 0, kHeadingReverse = 1, kHeadingText = 2;
constexpr int kHorizonFrame = 0, kHorizonRoll = 1, kHorizonPitch = 2, kHorizonPointAt = 3, kHorizonText = 4;

// ApplyTransform's rigid transform of paths and tracker positions.
constexpr int kMoveMode = 6;

constexpr const char* kSlideGroup = "Slide Into Position Phase";
constexpr const char* kHeadingGroup = "Set Heading of Trackers Phase";
constexpr const char* kHorizonGroup = "Set Horizon Phase";

// The "0", "1" and "2" in these rows match the case labels in each Clicked method. The macro
// expands to three rows, which count towards the array sizes below and the totals returned by
// GetUISpec.
#define CORVEX_STORE_ROWS(group, storeHelp)                                                                   \
    {0, kGUIAction, {-1, -1, -1, -1}, "store", "Store trackers", "0", "", storeHelp, group},                   \
        {0, kGUIAction, {-1, -1, -1, -1}, "flash", "Flash trackers", "1", "",                                 \
         "Flash the stored trackers in the scene so you can identify them", group},                           \
        {0, kGUIAction, {-1, -1, -1, -1}, "select", "Select trackers", "2", "",                               \
         "Select the stored trackers in the scene so you can identify them", group}

// One table per axis setting (0, 1, any other): the panel shows the user's Y
// and Z while the parameters keep the scene's axes.
#define CORVEX_SLIDE_TABLE(ykey, yparam, zkey, zparam, zrange)                                                   \
    {                                                                                                            \
        {0, kGUIShow, {14, -2, 256 + kSlideText, -1}, "", "", "", "", "", kSlideGroup},                          \
            CORVEX_STORE_ROWS(kSlideGroup, "Store the currently-selected trackers to be slid into position"),    \
            {0, kGUIDistance, {14, -2, 256 + kSlideX, -1}, "xpos", "Wanted X", "-1.0e10 1.0e10 0.1", "0",        \
             "X coordinate where the trackers are placed", kSlideGroup},                                        \
            {0, kGUIDistance, {14, -2, 256 + (yparam), -1}, ykey, "Wanted Y", "-1.0e10 1.0e10 0.1", "0",         \
             "Y coordinate where the trackers are placed", kSlideGroup},                                        \
            {0, kGUIDistance, {14, -2, 256 + (zparam), -1}, zkey, "Wanted Z", zrange, "0",                       \
             "Z coordinate where the trackers are placed", kSlideGroup},                                        \
    }

// Each table has seven rows: the text, three store rows and three coordinates. The last two tables
// cross the labels, so "Wanted Y" edits kSlideZ and "Wanted Z" edits kSlideY. The key follows the
// parameter and not the label: "ypos" belongs to kSlideY in all three tables. The last two differ
// only in the final number of the Wanted Z range.
GUITxSpec slide_posn_phase_spec[3][7] = {
    CORVEX_SLIDE_TABLE("ypos", kSlideY, "zpos", kSlideZ, "-1.0e10 1.0e10 0.1 1.0"),
    CORVEX_SLIDE_TABLE("zpos", kSlideZ, "ypos", kSlideY, "-1.0e10 1.0e10 0.1 -1.0"),
    CORVEX_SLIDE_TABLE("zpos", kSlideZ, "ypos", kSlideY, "-1.0e10 1.0e10 0.1 1.0"),
};

// One text row, three store rows, the check box and the angle make six, the count that GetUISpec
// must return.
GUITxSpec set_tk_heading_phase_spec[6] = {
    {0, kGUIShow, {14, -2, 256 + kHeadingText, -1}, "", "", "", "", "", kHeadingGroup},
    CORVEX_STORE_ROWS(kHeadingGroup, "Store the currently-selected trackers whose heading is to be set"),
    {0, kGUICheck, {14, -2, 256 + kHeadingReverse, -1}, "flip", "Reverse", "", "0",
     "Normally, go from first tracker to second. If checked, go from the second to the first.", kHeadingGroup},
    {0, kGUIAngle, {14, -2, 256 + kHeadingAngle, -1}, "heading", "Heading", "-720 720 1.00", "0",
     "Desired heading of the line between the trackers on the ground plane, in degrees where 0 is parallel to "
     "the X axis",
     kHeadingGroup},
};

// The "setf" row carries button number 3, because the shared store rows already take 0 to 2 in
// Clicked.
GUITxSpec set_horizon_phase_spec[9] = {
    {0, kGUIShow, {14, -2, 256 + kHorizonText, -1}, "", "", "", "", "", kHorizonGroup},
    {0, kGUIFrame, {14, -2, 256 + kHorizonFrame, -1}, "frame", "Frame", "0 2000000000", "0",
     "Frame number on which to set the horizon", kHorizonGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "setf", "Set frame", "3", "", "Set the frame to the current frame#",
     kHorizonGroup},
    CORVEX_STORE_ROWS(kHorizonGroup, "Store the (two) currently-selected trackers to use to set the horizon"),
    {0, kGUINumber, {14, -2, 256 + kHorizonPointAt, -1}, "pointAt", "Dir. Adjust", "-10 10 0.01", "0.5",
     "Point at left tracker(0) or right tracker(1), or in between (0.5 etc)", kHorizonGroup},
    {0, kGUIAngle, {14, -2, 256 + kHorizonRoll, -1}, "rollAdj", "Roll Adjust", "-85 85 0.01", "0",
     "Adjustment angle applied to the camera roll", kHorizonGroup},
    {0, kGUIAngle, {14, -2, 256 + kHorizonPitch, -1}, "pitchAdj", "Pitch Adjust", "-85 85 0.01", "0",
     "Adjustment angle applied to the camera pitch", kHorizonGroup},
};

#undef CORVEX_SLIDE_TABLE
#undef CORVEX_STORE_ROWS

// The store button of the two-tracker kinds: exactly two selected, or the
// warning and no change.
int StoreTwo(Phase* p, CvxI* engine, const char* warning) {
    // A wrong count turns both handles into -1, so the single test below catches it together with
    // an invalid handle.
    const TkInt a = engine->NSelected() == 2 ? engine->Selected(0) : -1;
    const TkInt b = engine->NSelected() == 2 ? engine->Selected(1) : -1;
    if (a < 0 || b < 0) {
        MessageBox(nullptr, warning, "Corvex", 48);
        return 0;
    }
    // The edit opens only after the checks, so a refused click leaves none pending. After a return
    // of 1 it is still open, and the caller must finish it with Accept.
    engine->Begin();
    p->SetParClearSelection();
    p->SetParSelected(a, 1);
    p->SetParSelected(b, 1);
    return 1;
}

// "first>second" of the two stored trackers, or "(no trackers)".
void TwoTrackerInfo(Phase* p, int reversed, int textParam) {
    if (p->GetParNSelected() != 2) {
        p->SetParS(textParam, "(no trackers)");
        return;
    }
    RString name[2];
    for (int i = 0; i < 2; i++) {
        const TkInt t = p->GetParSelected(i);
        // A deleted tracker keeps its place in the stored list as a negative handle, so the count
        // can still be two while one name is gone.
        if (t < 0)
            name[i] = "[deleted]";
        else
            p->GetTrackerName(t, name[i]);
    }
    // With stored names P and Q, reversed = 0 gives "P>Q" and reversed = 1 gives "Q>P".
    const int first = reversed ? 1 : 0;
    RString text;
    text.SPrintf("%s>%s", static_cast<const char*>(name[first]), static_cast<const char*>(name[1 - first]));
    p->SetParS(textParam, text);
}

// The rotation R about the pivot m: x -> (x - m) R + m.
Transform AboutPoint(Transform R, const Vector& m) {
    // The offset is m minus the rotated m, which makes m the fixed point. If m is (1,0,0) and R
    // turns it to (0,1,0), the offset is (1,-1,0) and m maps back to (1,0,0).
    R.SetOffset(m - MapNoTrans(m, R));
    return R;
}

}  // namespace

// Replaces the stored list with the live selection and returns the live count. An empty selection
// empties the list and returns 0. It opens no edit of its own, so the caller wraps it in Begin and
// Accept.
int StoreSelectedTrackers(Phase* p, CvxI* engine) {
    p->SetParClearSelection();
    const int n = engine->NSelected();
    for (int i = 0; i < n; i++) p->SetParSelected(engine->Selected(i), 1);
    return n;
}

SlidePosnPhase* NewSlidePosnPhase(CvxI* engine, int index) { return new SlidePosnPhase(engine, index); }
SetTkHeadingPhase* NewSetTkHeadingPhase(CvxI* engine, int index) {
    return new SetTkHeadingPhase(engine, index);
}
SetHorizonPhase* NewSetHorizonPhase(CvxI* engine, int index) { return new SetHorizonPhase(engine, index); }

// ---- Slide Into Position ----

void SlidePosnPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetParD(kSlideX, 0.0);
    SetParD(kSlideY, 0.0);
    SetParD(kSlideZ, 0.0);
    SetParS(kSlideText, "(no trackers)");
}

int SlidePosnPhase::GetUISpec(GUITxSpec*& table, int axisMode) {
    // Any mode other than 0 or 1 falls to the last table, so the index stays within the array.
    table = slide_posn_phase_spec[axisMode == 0 ? 0 : (axisMode == 1 ? 1 : 2)];
    return 7;
}

int SlidePosnPhase::RunMyself() {
    const int n = GetParNSelected();
    Vector sum(0, 0, 0);
    int k = 0;
    Pint o = -1;
    bool mixed = false;
    for (int i = 0; i < n; i++) {
        const TkInt t = GetParSelected(i);
        // Deleted and unsolved trackers are skipped, not refused. They affect neither the average
        // nor the same-object test below.
        if (t < 0 || GetTrackerIsSolved(t) != 1) continue;
        sum += GetTrackerSolvePos(t);
        k++;
        const Pint to = GetTrackerObject(t);
        // The first usable tracker fixes the object, and later ones are compared with it. A
        // mismatch is only noted here, so that the refusal comes after the loop.
        if (o < 0)
            o = to;
        else if (to != o)
            mixed = true;
    }
    // With k at 0 there is no average to take, and this return keeps the division by k below from
    // being reached.
    if (n <= 0 || k == 0) {
        engine->EnqueueMessage("No solved trackers to work from");
        return 0;
    }
    if (mixed) {
        engine->EnqueueMessage("Trackers must be on the same object");
        return 0;
    }
    const Vector wanted(GetParD(kSlideX), GetParD(kSlideY), GetParD(kSlideZ));
    // Stored past every check, a value that is not a number would slide every
    // path and tracker into NaN.
    if (!std::isfinite(wanted.x) || !std::isfinite(wanted.y) || !std::isfinite(wanted.z)) {
        engine->EnqueueMessage("Slide Into Position: a wanted position that is not a number, nothing moved");
        return 0;
    }
    Transform T(1.0);
    // The centroid goes to the wanted point and the trackers keep their spacing. Two at x = 1 and
    // x = 3 with wanted x = 10 have their centroid at 2, move by 8 and end at 9 and 11.
    T.SetOffset(wanted - sum / k);
    ApplyTransform(o, -1, 1.0, T, kMoveMode);
    return 1;
}

void SlidePosnPhase::Clicked(int button) {
    switch (button) {
    case 0: {
        // Begin precedes the store so that the tracker list and its text change within one edit,
        // closed by Accept.
        engine->Begin();
        RString text;
        text.SPrintf("%d trackers", StoreSelectedTrackers(this, engine));
        SetParS(kSlideText, text);
        engine->Accept("Store the selected trackers");
        break;
    }
    // Flash and select leave the stored list alone and return before the redraw below.
    case 1: FlashStoredTrackers(this, engine); return;
    case 2: ReselectStoredTrackers(this, engine, "Select the stored trackers"); return;
    default: break;
    }
    engine->RedrAll(0);
}

// ---- Set Heading ----

void SetTkHeadingPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetParD(kHeadingAngle, 0.0);
    SetParI(kHeadingReverse, 0);
    SetParS(kHeadingText, "(no trackers)");
}

int SetTkHeadingPhase::GetUISpec(GUITxSpec*& table, int) {
    table = set_tk_heading_phase_spec;
    return 6;
}

// Passing the reverse flag makes the text show the direction that RunMyself will use, since both
// read the same parameter.
void SetTkHeadingPhase::UpdInfo() { TwoTrackerInfo(this, GetParI(kHeadingReverse), kHeadingText); }

void SetTkHeadingPhase::VerifyParams() { UpdInfo(); }

int SetTkHeadingPhase::RunMyself() {
    if (GetParNSelected() != 2) {
        engine->EnqueueMessage("Need exactly two trackers to work from");
        return 0;
    }
    const int rev = GetParI(kHeadingReverse) != 0;
    // Reverse swaps which stored tracker is the start of the line, which turns the measured
    // direction by half a circle.
    const TkInt A = GetParSelected(rev ? 1 : 0), B = GetParSelected(rev ? 0 : 1);
    // The negative test comes first, so a deleted tracker's handle never reaches the solved query.
    if (A < 0 || B < 0 || A == B || GetTrackerIsSolved(A) != 1 || GetTrackerIsSolved(B) != 1) {
        engine->EnqueueMessage("Need exactly two solved trackers to work from");
        return 0;
    }
    const Pint o = GetTrackerObject(A);
    if (GetTrackerObject(B) != o) {
        engine->EnqueueMessage("Trackers must be on the same camera/object");
        return 0;
    }
    // The heading and the pivot are computed from both solved positions, so Far trackers are
    // refused.
    if (GetTrackerGotFar(A) || GetTrackerGotFar(B)) {
        engine->EnqueueMessage("Both must be solved as regular, not Far, trackers.");
        return 0;
    }
    const Vector a = GetTrackerSolvePos(A), b = GetTrackerSolvePos(B);
    if (!std::isfinite(GetParD(kHeadingAngle))) {
        engine->EnqueueMessage("Set Heading: a heading that is not a number, nothing turned");
        return 0;
    }
    // Only x and y are compared, because the heading lies in the ground plane. Two trackers
    // directly above one another have no heading, even at different heights.
    if (a.x == b.x && a.y == b.y) {
        engine->EnqueueMessage("Trackers are at the same location");
        return 0;
    }
    Transform R;
    // Turns by the wanted heading less the present one. The parameter is taken in radians, as
    // atan2 returns, although the panel text speaks of degrees. If b lies straight along +Y from
    // a, the present heading is pi/2, and a wanted heading of 0 gives a turn of -pi/2.
    R.ZRot(GetParD(kHeadingAngle) - std::atan2(b.y - a.y, b.x - a.x));
    // The midpoint of the two trackers is the pivot, so it stays where it is. The turn is about Z,
    // so heights do not change.
    ApplyTransform(o, -1, 1.0, AboutPoint(R, (a + b) * 0.5), kMoveMode);
    return 1;
}

void SetTkHeadingPhase::Clicked(int button) {
    switch (button) {
    case 0:
        // On refusal StoreTwo has opened no edit, so returning here without Accept is right.
        if (!StoreTwo(this, engine,
                      "There must be exactly two trackers selected on the active object, nothing stored "))
            return;
        // The text is rebuilt from the new pair before Accept, so it belongs to the same edit as
        // the pair.
        UpdInfo();
        engine->Accept("Store the selected trackers");
        break;
    case 1: FlashStoredTrackers(this, engine); return;
    case 2: ReselectStoredTrackers(this, engine, "Select the stored trackers"); return;
    default: break;
    }
    engine->RedrAll(0);
}

// ---- Set Horizon ----

void SetHorizonPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    // A new phase starts on the frame current at its creation; the "setf" button replaces it
    // later.
    SetParI(kHorizonFrame, engine->curFrame);
    SetParD(kHorizonRoll, 0.0);
    SetParD(kHorizonPitch, 0.0);
    SetParD(kHorizonPointAt, 0.5);
    SetParS(kHorizonText, "(no trackers)");
}

int SetHorizonPhase::GetUISpec(GUITxSpec*& table, int) {
    table = set_horizon_phase_spec;
    return 9;
}

// There is no reverse setting here. RunMyself works out left and right from the geometry, so the
// stored order does not matter.
void SetHorizonPhase::UpdInfo() { TwoTrackerInfo(this, 0, kHorizonText); }

int SetHorizonPhase::RunMyself() {
    if (GetParNSelected() != 2) {
        engine->EnqueueMessage("Need exactly two trackers work from");
        return 0;
    }
    const TkInt t0 = GetParSelected(0), t1 = GetParSelected(1);
    if (t0 < 0 || t1 < 0 || t0 == t1 || GetTrackerIsSolved(t0) != 1 || GetTrackerIsSolved(t1) != 1) {
        engine->EnqueueMessage("Need exactly two solved trackers work from");
        return 0;
    }
    const Pint cam = GetTrackerObject(t0);
    // The method needs a viewpoint, the camera's position on the chosen frame, so trackers on a
    // moving object are refused.
    if (GetTrackerObject(t1) != cam || !GetObjIsCamera(cam)) {
        engine->EnqueueMessage("Trackers must be on the same *camera*");
        return 0;
    }
    const int f = GetParI(kHorizonFrame);
    Vector A, B;
    // Positions are taken on the chosen frame, as is the camera position below, so all three
    // points belong to the same moment.
    if (!GetPointWorldPos(t0, f, A) || !GetPointWorldPos(t1, f, B)) {
        engine->EnqueueMessage("Trackers have no position on that frame");
        return 0;
    }
    if (A == B) {
        engine->EnqueueMessage("Trackers are at the same location");
        return 0;
    }
    const Vector c = GetObjTrans(cam, f).Offset();
    const double p = GetParD(kHorizonPointAt), r = GetParD(kHorizonRoll), q = GetParD(kHorizonPitch);
    if (!std::isfinite(p) || !std::isfinite(r) || !std::isfinite(q)) {
        engine->EnqueueMessage("Set Horizon: an adjustment that is not a number, nothing turned");
        return 0;
    }
    Vector uA = Normalized(A - c), uB = Normalized(B - c);
    // N is the unit normal of the plane through the camera and both trackers. This plane becomes
    // horizontal, with N as its up direction.
    Vector N = Normalized(Cross(uB, uA));
    // A tracker at the camera, or both on one line through it, leave no plane.
    if (N == Vector(0, 0, 0)) {
        engine->EnqueueMessage("Camera and trackers are on one line, no horizon to set");
        return 0;
    }
    // N must not point down. Negating it and swapping the directions together keeps N along uB x
    // uA, which also makes uA the left tracker and uB the right one.
    if (N.z < 0) {
        N = -N;
        std::swap(uA, uB);
    }
    // M is a unit vector in the plane, at right angles to uA and on uB's side. Together they
    // measure the angle from the left tracker to the right.
    const Vector M = Cross(uA, N);
    // The aim turns by a fraction p of that angle: 0 looks at the left tracker, 1 at the right,
    // and values outside that range look past them. With uA = (0,1,0) and uB = (1,0,0), N is
    // (0,0,1), M is (1,0,0) and the angle is 90 degrees, so p = 0.5 gives 45 and D is about
    // (0.707, 0.707, 0).
    const double phi = p * std::atan2(Dot(M, uB), Dot(uA, uB));
    const Vector D = uA * std::cos(phi) + M * std::sin(phi);
    const Vector E = M * std::cos(phi) - uA * std::sin(phi);
    // K is the camera frame that the trackers imply: right is E, up is N, and the view runs along
    // minus the third row, hence -D.
    Transform K(1.0);
    K.SetRow(0, E);
    K.SetRow(1, N);
    K.SetRow(2, -D);
    K.SetOffset(c);
    Transform roll, pitch;
    roll.ZRot(r);
    pitch.XRot(q);
    // Roll and pitch stand before K, so they act about the camera's own axes and leave its
    // position at c.
    const Transform K2 = roll * pitch * K;
    // J is a level camera at the same point c: right along X, up along Z, looking along +Y. Row 0
    // keeps its identity value.
    Transform J(1.0);
    J.SetRow(1, Vector(0, 0, 1));
    J.SetRow(2, Vector(0, -1, 0));
    J.SetOffset(c);
    // Undoing K2 and applying J carries the implied frame onto the level one. Both have offset c,
    // so the camera stays put on this frame. With no roll or pitch adjustment, both trackers end
    // at the camera's height.
    ApplyTransform(cam, -1, 1.0, K2.Inv() * J, kMoveMode);
    return 1;
}

void SetHorizonPhase::Clicked(int button) {
    switch (button) {
    case 0:
        if (!StoreTwo(this, engine,
                      "There must be exactly two trackers selected on the active camera, nothing stored."))
            return;
        UpdInfo();
        engine->Accept("Store the selected trackers");
        break;
    case 1: FlashStoredTrackers(this, engine); return;
    case 2: ReselectStoredTrackers(this, engine, "Select the stored trackers"); return;
    // Only the frame parameter is passed on here, and the stored trackers stay as they are.
    case 3: StoreCurrentFrame(this, kHorizonFrame); return;
    default: break;
    }
    engine->RedrAll(0);
}
