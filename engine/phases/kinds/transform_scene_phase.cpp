// Transform Scene phase kind: a given similarity transform applied to a
// camera's scene or a moving object's coordinates.

#include <cmath>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kPosX = 1, kPosY = 2, kPosZ = 3, kTilt = 4, kPan = 5, kRoll = 6, kScale = 7, kAround = 8;

// ApplyTransform's scale and transform of paths and tracker positions.
constexpr int kMoveMode = 6;

// The rows' ranges, in stored units (the angles' 1000000 degrees in radians,
// with room for the rounding of the degree conversion).
constexpr double kMinScale = 1.0e-6, kMaxScale = 1.0e6, kMaxPos = 1.0e10,
                 kMaxAngle = 1.0e6 * M_PI / 180.0 * (1 + 1e-9);

constexpr const char* kGroup = "Transform Scene Phase";

// One table per axis setting (0, 1, any other): the panel shows the user's Y
// and Z positions while the parameters keep the scene's axes.
#define CORVEX_XFORM_TABLE(ykey, yparam, zkey, zparam, zrange)                                                     \
    {                                                                                                              \
        {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0",                                          \
         "Transform this object, it's children, and opposite stereo.", kGroup},                                    \
            {0, kGUIDistance, {14, -2, 256 + kPosX, -1}, "xpos", "X Position", "-1.0e10 1.0e10 0.1", "0",          \
             "X position to be stored on the selected frame", kGroup},                                             \
            {0, kGUIDistance, {14, -2, 256 + (yparam), -1}, ykey, "Y Position", "-1.0e10 1.0e10 0.1", "0",         \
             "Y position to be stored on the selected frame", kGroup},                                             \
            {0, kGUIDistance, {14, -2, 256 + (zparam), -1}, zkey, "Z Position", zrange, "0",                       \
             "Z position to be stored on the selected frame", kGroup},                                             \
            {0, kGUIAngle, {14, -2, 256 + kPan, -1}, "pan", "Pan angle", "-1000000 1000000 1.0", "0",              \
             "Pan rotation to be stored on the selected frame", kGroup},                                           \
            {0, kGUIAngle, {14, -2, 256 + kTilt, -1}, "tilt", "Tilt angle", "-1000000 1000000 1.0", "0",           \
             "Tilt rotation to be stored on the selected frame", kGroup},                                          \
            {0, kGUIAngle, {14, -2, 256 + kRoll, -1}, "roll", "Roll angle", "-1000000 1000000 1.0", "0",           \
             "Roll rotation to be stored on the selected frame", kGroup},                                          \
            {0, kGUINumber, {14, -2, 256 + kScale, -1}, "scale", "Scaling", "1.0e-6 1000000 0.1", "1",             \
             "Scaling factor to be multiplied into the entire scene", kGroup},                                     \
            {0, kGUIRadio, {14, -2, 256 + kAround, -1}, "around", "Rotate then offset", "0", "0",                  \
             "First rotate, then offset by the position.", kGroup},                                                \
            {0, kGUIRadioJoin, {14, -2, 256 + kAround, -1}, "around", "Rotate around position", "1", "1",          \
             "Rotate around the given position.", kGroup},                                                         \
    }

GUITxSpec transform_scene_phase_spec[3][10] = {
    CORVEX_XFORM_TABLE("ypos", kPosY, "zpos", kPosZ, "-1.0e10 1.0e10 0.1 1.0"),
    CORVEX_XFORM_TABLE("zpos", kPosZ, "ypos", kPosY, "-1.0e10 1.0e10 0.1 -1.0"),
    CORVEX_XFORM_TABLE("zpos", kPosZ, "ypos", kPosY, "-1.0e10 1.0e10 0.1 1.0"),
};

#undef CORVEX_XFORM_TABLE

}  // namespace

TransformScenePhase* NewTransformScenePhase(CvxI* engine, int index) {
    return new TransformScenePhase(engine, index);
}

void TransformScenePhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    for (int i = kPosX; i <= kRoll; i++) SetParD(i, 0.0);
    SetParD(kScale, 1.0);
    SetParI(kAround, 1);
}

int TransformScenePhase::GetUISpec(GUITxSpec*& table, int axisMode) {
    table = transform_scene_phase_spec[axisMode == 0 ? 0 : (axisMode == 1 ? 1 : 2)];
    return 10;
}

int TransformScenePhase::RunMyself() {
    const Pint o = MainObj();
    if (o < 0) {
        engine->EnqueueMessage("No camera/object to scale");
        return 0;
    }
    const Vector p(GetParD(kPosX), GetParD(kPosY), GetParD(kPosZ));
    const Vector v(GetParD(kTilt), GetParD(kPan), GetParD(kRoll));
    const double scale = GetParD(kScale);
    // Stored values may come from outside text: beyond the rows' ranges the
    // transform would write infinities or NaN into every path and tracker.
    auto within = [](double x, double limit) { return std::isfinite(x) && std::fabs(x) <= limit; };
    if (!(scale >= kMinScale && scale <= kMaxScale) || !within(p.x, kMaxPos) || !within(p.y, kMaxPos) ||
        !within(p.z, kMaxPos) || !within(v.x, kMaxAngle) || !within(v.y, kMaxAngle) ||
        !within(v.z, kMaxAngle)) {
        engine->EnqueueMessage(
            "Transform Scene: a scale, position or angle outside its range, nothing transformed");
        return 0;
    }
    // The parameters are already in the scene's axes, and the angles turn
    // about Y by the pan, then X by the tilt, then Z by the roll: the
    // object-angle conversion of the display, which trades the pan and roll
    // slots, is not wanted here.
    Transform T;
    T.FromYXZ(v);
    T.SetOffset(p);
    if (GetParI(kAround) != 0) T.SetOffset(p - MapNoTrans(p, T));
    ApplyTransform(o, -1, scale, T, kMoveMode);
    return 1;
}
