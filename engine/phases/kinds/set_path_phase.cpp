// The Set Path 1f phase kind: chosen channels of an object's pose on one
// frame set from the phase's values, or the whole solve carried there.

#include <cmath>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Parameters: 0 frame; 1-3 x, y, z; 4-6 the key's first, second, third
// angle (tilt, pan, roll, radians); 7-12 their enables; 13 carry; 14 linear.
constexpr int kFrame = 0, kValue0 = 1, kEnable0 = 7, kCarry = 13, kLinear = 14;
// Bits 8 to 13, one for each of the six channels: channel c has bit 8 + c for "not keyed", and bit
// c in the low byte for a linear key. RunMyself sets and clears them by that rule.
constexpr int kNotKeyedBits = 0x3F00;
// The rows' ranges: positions 1e10 either way, angles a million degrees.
constexpr double kMaxPosition = 1.0e10, kMaxAngle = 1.0e6 * 0.017453292519943295;
constexpr const char* kGroup = "Set Path 1f Phase";

// Each row made here has the default "0", which is not what a new phase holds: Construct turns the
// six channels on and fills in the current pose.
#define CORVEX_SET_ROW(kind, param, key, label, config, help) \
    { 0, kind, {14, -2, 256 + (param), -1}, key, label, config, "0", help, kGroup }

// One table per axis setting (0, 1, the others): the rows labelled Y and Z
// edit the engine's Z and Y when the displayed axes differ.
#define CORVEX_SET_PATH_TABLE(ykey, yparam, zkey, zparam, zrange, ydo, ydoparam, zdo, zdoparam)           \
    {                                                                                                     \
        {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0", "Change this object", kGroup},  \
            {0,                                                                                           \
             kGUIAction,                                                                                  \
             {-1, -1, -1, -1},                                                                            \
             "setf",                                                                                      \
             "Set frame",                                                                                 \
             "0",                                                                                         \
             "",                                                                                          \
             "Store the current frame# as the frame to change",                                           \
             kGroup},                                                                                     \
            CORVEX_SET_ROW(kGUIFrame, kFrame, "frame", "Frame#", "0 2000000000", "Frame to be changed"),  \
            {0,                                                                                           \
             kGUIAction,                                                                                  \
             {-1, -1, -1, -1},                                                                            \
             "setpos",                                                                                    \
             "Set position",                                                                              \
             "1",                                                                                         \
             "",                                                                                          \
             "Store enabled channels of the current pose as the pose to be produced",                     \
             kGroup},                                                                                     \
            CORVEX_SET_ROW(kGUIDistance, 1, "xpos", "X Position", "-1.0e10 1.0e10 0.1",                   \
                           "X position to be stored on the selected frame"),                              \
            CORVEX_SET_ROW(kGUIDistance, yparam, ykey, "Y Position", "-1.0e10 1.0e10 0.1",                \
                           "Y position to be stored on the selected frame"),                              \
            CORVEX_SET_ROW(kGUIDistance, zparam, zkey, "Z Position", zrange,                              \
                           "Z position to be stored on the selected frame"),                              \
            CORVEX_SET_ROW(kGUIAngle, 5, "pan", "Pan angle", "-1000000 1000000 1.0",                      \
                           "Pan rotation to be stored on the selected frame"),                            \
            CORVEX_SET_ROW(kGUIAngle, 4, "tilt", "Tilt angle", "-1000000 1000000 1.0",                    \
                           "Tilt rotation to be stored on the selected frame"),                           \
            CORVEX_SET_ROW(kGUIAngle, 6, "roll", "Roll angle", "-1000000 1000000 1.0",                    \
                           "Roll rotation to be stored on the selected frame"),                           \
            CORVEX_SET_ROW(kGUICheck, 7, "doPX", "Do X position", "", "Change the X position?"),          \
            CORVEX_SET_ROW(kGUICheck, ydoparam, ydo, "Do Y position", "", "Change the Y position?"),      \
            CORVEX_SET_ROW(kGUICheck, zdoparam, zdo, "Do Z position", "", "Change the Z position?"),      \
            CORVEX_SET_ROW(kGUICheck, 11, "doPan", "Do Pan rotation", "", "Change the Pan rotation?"),    \
            CORVEX_SET_ROW(kGUICheck, 10, "doTilt", "Do Tilt rotation", "", "Change the Tilt rotation?"), \
            CORVEX_SET_ROW(kGUICheck, 12, "doRoll", "Do Roll rotation", "", "Change the Roll rotation?"), \
            CORVEX_SET_ROW(kGUIChoice, kLinear, "keyt", "Pos key type", "0=Spline|1=Linear",              \
                           "Use spline or linear keys"),                                                  \
            CORVEX_SET_ROW(kGUICheck, kCarry, "whole", "Carry entire scene", "",                          \
                           "Move the whole scene too, carrying it along with the camera/object?"),        \
    }

// The first index is the axis setting as GetUISpec maps it. The second and third tables both swap
// Y and Z and differ only in the last number of the Z range, -1.0 against 1.0. The 18 rows are
// object, two buttons, frame, three positions, three angles, six check boxes, key type and carry,
// and GetUISpec returns that count as a literal.
GUITxSpec set_path_phase_spec[3][18] = {
    CORVEX_SET_PATH_TABLE("ypos", 2, "zpos", 3, "-1.0e10 1.0e10 0.1 1.0", "doPY", 8, "doPZ", 9),
    CORVEX_SET_PATH_TABLE("zpos", 3, "ypos", 2, "-1.0e10 1.0e10 0.1 -1.0", "doPZ", 9, "doPY", 8),
    CORVEX_SET_PATH_TABLE("zpos", 3, "ypos", 2, "-1.0e10 1.0e10 0.1 1.0", "doPZ", 9, "doPY", 8),
};

#undef CORVEX_SET_PATH_TABLE
#undef CORVEX_SET_ROW

// Turns a key into a rigid pose, with values 3 to 5 as the angles and 0 to 2 as the offset.
// RunMyself calls it for the old and the new key, and the carry move is the difference between the
// two.
Transform PoseOf(const HexKey& k) {
    Transform t(1.0);
    t.FromZXY(Vector(k.v[3], k.v[4], k.v[5]));
    t.SetOffset(Vector(k.v[0], k.v[1], k.v[2]));
    return t;
}

}  // namespace

SetPathPhase* NewSetPathPhase(CvxI* engine, int index) { return new SetPathPhase(engine, index); }

void SetPathPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    SetParI(kFrame, engine->curFrame);
    // Zeros serve as a fallback: they remain when there is no active object or it has no pose on
    // the current frame.
    for (int i = 0; i < 6; i++) SetParD(kValue0 + i, 0.0);
    for (int i = 0; i < 6; i++) SetParI(kEnable0 + i, 1);  // every channel, although the table reads off
    SetParI(kCarry, 0);
    SetParI(kLinear, 0);
    const Pint m = MainObj();
    HexKey k{};
    // Starting from the object's present pose means that a new phase asks for the place where the
    // object already is, until a value is edited. The m >= 0 test keeps a missing object from
    // being looked up.
    if (m >= 0 && engine->GetObjHex(m, engine->curFrame, k, 2))
        for (int i = 0; i < 6; i++) SetParD(kValue0 + i, k.v[i]);
}

int SetPathPhase::Upgrade() {
    // The parameters run from 0 to 14, fifteen in all, so more than 14 means the key type is
    // there. A missing one becomes 0, which is Spline in the choice list.
    if (NPar() > 14) return 0;
    SetParI(kLinear, 0);
    return 1;
}

int SetPathPhase::GetUISpec(GUITxSpec*& table, int axisMode) {
    // Whatever is neither 0 nor 1, negative numbers included, goes to the third table, so the
    // index stays within the array.
    table = set_path_phase_spec[axisMode == 0 ? 0 : axisMode == 1 ? 1 : 2];
    return 18;
}

// Button 0 stores the frame number, button 1 the pose. The pose is read at the engine's current
// frame, not at the phase's stored frame, so a pose can be picked up on one frame and applied on
// another.
void SetPathPhase::Clicked(int button) {
    if (button == 0) {
        StoreCurrentFrame(this, kFrame);
        return;
    }
    if (button != 1) return;
    const Pint m = MainObj();
    HexKey k{};
    // All the ways out are taken before Begin, so when there is no usable pose the stored values
    // remain as they are.
    if (m < 0 || !engine->GetObjHex(m, engine->curFrame, k, 2) || !k.flag) return;
    engine->Begin();
    // Channels that are switched off keep their old stored values. They are not used in a run, but
    // come back if the channel is enabled again.
    for (int i = 0; i < 6; i++)
        if (GetParI(kEnable0 + i)) SetParD(kValue0 + i, k.v[i]);
    engine->Accept("Set object pose at current frame");
    engine->RedrAll(0);
}

// The tests come first, and each failure queues a message and returns 0 before anything is
// written. After them the pose is read from the input, the enabled channels are replaced, and the
// result is either stored as a key or used to move the whole solve.
int SetPathPhase::RunMyself() {
    const Pint m = MainObj();
    if (m < 0) {
        engine->EnqueueMessage("No camera/object to set the path on");
        return 0;
    }
    const int f = GetParI(kFrame), linear = GetParI(kLinear);
    // The path is stored by frame: a key past the shot grows the table to
    // the frame (the row allows 2e9) and no frame ever shows it.
    if (f < 0 || f >= GetShotLength(GetObjShot(m))) {
        engine->EnqueueMessage("Set Path 1f frame is outside the shot");
        return 0;
    }
    // Remembers whether all six channels are enabled. Only then is the new pose complete without
    // an existing one to fill the gaps.
    bool all = true;
    for (int c = 0; c < 6; c++) all = all && GetParI(kEnable0 + c) != 0;
    // A script may store any number: past the rows' ranges the key (and a
    // carried scene) would take infinities or NaN.
    for (int c = 0; c < 6; c++) {
        const double v = GetParD(kValue0 + c), limit = c < 3 ? kMaxPosition : kMaxAngle;
        // Only enabled channels are tested, since the others are not copied into the key. The
        // limit is 1e10 for the three positions and a million degrees in radians for the three
        // angles.
        if (GetParI(kEnable0 + c) && !(std::isfinite(v) && std::fabs(v) <= limit)) {
            engine->EnqueueMessage("Set Path 1f: a position or angle outside its range, nothing stored");
            return 0;
        }
    }
    HexKey key{};
    // Reads from the input phase, that is, the pose before this phase has acted. If there is none
    // and some channel is off, that channel would have no value, so the run is refused below.
    const int u = In()->GetObjHex(m, f, key, 2);
    if (u == 0 && !all) {
        engine->EnqueueMessage("No existing solution to modify");
        return 0;
    }
    // The copy has to be taken before the loop overwrites the key, because carrying needs the old
    // pose as well as the new one.
    const HexKey before = key;
    // If the call returned 2 the key's own type bits are kept. Otherwise all six channels are
    // first marked as not keyed, and the loop then clears the mark for each channel it sets.
    int type = u == 2 ? key.type : key.type | kNotKeyedBits;
    for (int c = 0; c < 6; c++) {
        if (!GetParI(kEnable0 + c)) continue;
        key.v[c] = GetParD(kValue0 + c);
        // Both bits of the channel are cleared, so an earlier linear setting does not linger when
        // spline is chosen. Starting from 0x3F00 and setting only X leaves 0x3E00, and with linear
        // keys 0x3E01; the other five channels stay marked as not keyed.
        type &= ~((1 << c) | (1 << (8 + c)));
        if (linear) type |= 1 << c;
    }
    if (GetParI(kCarry)) {
        // The whole solve moves rigidly so the object reaches the new pose.
        const Transform move = PoseOf(before).Inv() * PoseOf(key);
        // Returns without storing a key, since the move itself brings the object to the new pose
        // on this frame. The key type therefore plays no part when carrying. The scale is 1.0, so
        // sizes and distances are kept.
        ApplyTransform(m, -1, 1.0, move, 6);
        return 1;
    }
    key.flag = 2;
    // The type worked out in the loop replaces the one that was read, so the key records which
    // channels are now set and which are linear.
    key.type = type;
    SetObjHex(m, f, key, 0);
    // Has to follow SetObjHex, so that the path is recalculated with the new key in it.
    CalcPathSpline(m, 0, 1);
    return 1;
}
