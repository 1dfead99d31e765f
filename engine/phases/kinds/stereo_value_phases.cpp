// Stereo duplicate and stereo values phase kinds.

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Copies stereo camera settings across a pair over a frame range, or overrides a pair's stereo
// lock values channel by channel. The duplicate kind works when run: it checks the pair, then
// hands its range and direction to StereoPanSet. The values kind does its work in a getter, which
// starts from the input's answer and keeps, blends or replaces it. Both begin on the active camera
// and post the same message when the main object is not in a stereo pair. Parameter numbers tie
// the constants, panel tables, Construct and getters together, so they have to change together.
constexpr int kChannels = 6;
constexpr const char* kNotPair = "Not part of a stereo pair";

// Stereo Duplicate's parameters.
constexpr int kDupDir = 0;
constexpr int kDupStart = 1;
constexpr int kDupStop = 2;

// Stereo Values: channel c's value is parameter 2c (animated), its mode 2c + 1.
constexpr int kValBlend = 12;
constexpr int kValThis = 0;
constexpr int kValMain = 1;

constexpr const char* kDupGroup = "Stereo Duplicate Phase";
constexpr const char* kValGroup = "Stereo Value Phase";
// Entries without a number count on from the one before, so This is 0 and Main is 1, matching
// kValThis and kValMain.
constexpr const char* kValModes = "-1=Unchanged|This|Main";

// Rows that edit a parameter name it as 256 plus its index. The row count is repeated in
// GetUISpec.
GUITxSpec stereo_dupl_phase_spec[6] = {
    {0,
     kGUIObject,
     {14, -2, 9, -1},
     "camera",
     "Camera",
     "cam",
     "0",
     "Work on this camera's stereo pair",
     kDupGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kDupDir, -1},
     "dir",
     "Direction",
     "1=L->R|-1=R->L|0=Average",
     "0",
     "Duplicate and offset from the left to right camera or vice versa, or work out from the average of the "
     "two.",
     kDupGroup},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "getf0",
     "Set 'in' frame",
     "0",
     "",
     "Store the current frame# as the starting frame",
     kDupGroup},
    {0,
     kGUIFrame,
     {14, -2, 256 + kDupStart, -1},
     "start",
     "Start Frame",
     "0 2000000000",
     "0",
     "Starting frame of the region to be set or added",
     kDupGroup},
    {0,
     kGUIFrame,
     {14, -2, 256 + kDupStop, -1},
     "stop",
     "End Frame",
     "0 2000000000",
     "0",
     "Ending frame of the region to be set or added",
     kDupGroup},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "getf1",
     "Set 'out' frame",
     "1",
     "",
     "Store the current frame# as the ending frame",
     kDupGroup},
};

#define CORVEX_STEREO_VALUE_MODE(param, key, label, help) \
    { 0, kGUIChoice, {14, -2, 256 + (param), -1}, key, label, kValModes, "0", help, kValGroup }
// Angle rows are in degrees, while the lock values passed between phases are in radians;
// GetShotStereoChanValue converts.
#define CORVEX_STEREO_ANGLE(param, key, label, help) \
    { 0, kGUINumber, {14, -2, 256 + (param), -1}, key, label, "-270 270 0.05", "0", help, kValGroup }

GUITxSpec stereo_value_phase_spec[15] = {
    {0,
     kGUIObject,
     {14, -2, 9, -1},
     "camera",
     "Camera",
     "cam",
     "0",
     "Change the mode of this camera",
     kValGroup},
    CORVEX_STEREO_VALUE_MODE(
        1, "iodmode", "IOD Mode",
        "Whether or how to update the inter-ocular distance's stereo lock value for the camera "
        "pair."),
    CORVEX_STEREO_VALUE_MODE(
        3, "dirmode", "Direction Mode",
        "Whether or how to update the direction channel's stereo lock value for the camera "
        "pair."),
    CORVEX_STEREO_VALUE_MODE(
        5, "elevmode", "Elevation",
        "Whether or how to update the elevation channel's stereo lock value for the camera "
        "pair."),
    CORVEX_STEREO_VALUE_MODE(
        7, "vergmode", "Vergence",
        "Whether or how to update the vergence angle's stereo lock value for the camera pair."),
    CORVEX_STEREO_VALUE_MODE(
        9, "tiltmode", "Tilt Mode",
        "Whether or how to update the tilt angle's stereo lock value for the camera pair."),
    CORVEX_STEREO_VALUE_MODE(
        11, "rollmode", "Roll Mode",
        "Whether or how to update the roll angle's stereo lock value for the camera pair."),
    {0,
     kGUINumber,
     {14, -2, 256 + kValBlend, -1},
     "wei",
     "Blend",
     "0 1 0.01",
     "1",
     "Blending factor in This mode, from unchanged(0) to use these exclusively(1)",
     kValGroup},
    {0,
     kGUIHeader,
     {-1, -1, -1, -1},
     "",
     "The following values used for the corresponding 'this' mode:",
     "",
     "",
     "",
     kValGroup},
    {0,
     kGUIDistance,
     {14, -2, 256 + 0, -1},
     "iod",
     "IOD",
     "0 1000 0.02",
     "0.065",
     "Stereo inter-ocular distance lock-to value ('This' mode)",
     kValGroup},
    CORVEX_STEREO_ANGLE(2, "dir", "Direction", "Stereo inter-camera direction lock-to value ('This' mode)"),
    CORVEX_STEREO_ANGLE(4, "elev", "Elevation", ""),
    CORVEX_STEREO_ANGLE(6, "verg", "Vergence", ""),
    CORVEX_STEREO_ANGLE(8, "tilt", "Tilt", ""),
    CORVEX_STEREO_ANGLE(10, "roll", "Roll", ""),
};

#undef CORVEX_STEREO_VALUE_MODE
#undef CORVEX_STEREO_ANGLE

}  // namespace

StereoDuplPhase* NewStereoDuplPhase(CvxI* engine, int index) { return new StereoDuplPhase(engine, index); }
StereoValuePhase* NewStereoValuePhase(CvxI* engine, int index) { return new StereoValuePhase(engine, index); }

// ---- Stereo Duplicate ----

void StereoDuplPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainToActiveCamera(this, engine);
    SetParI(kDupDir, 1);  // L->R, not the table's default
    // The range is taken from the shot active at creation and stored as plain numbers, so it does
    // not follow a later change of shot.
    SetParI(kDupStart, GetShotStart(engine->activeShot));
    SetParI(kDupStop, GetShotEnd(engine->activeShot));
}

int StereoDuplPhase::GetUISpec(GUITxSpec*& table, int) {
    table = stereo_dupl_phase_spec;
    return 6;
}

int StereoDuplPhase::RunMyself() {
    const Pint m = MainObj();
    const int dir = GetParI(kDupDir), start = GetParI(kDupStart), stop = GetParI(kDupStop);
    // The negative test has to come first, so that InStereoPair is asked only about a real object
    // index.
    if (m < 0 || !InStereoPair(m)) {
        engine->EnqueueMessage(kNotPair);
        return 0;
    }
    // Every channel from its lock value; the path lands in this record.
    StereoPanSet(GetObjShot(m), start, stop, dir, 2, -1);
    return 1;
}

// Button 0 is the 'in' action; any other button stores the 'out' frame.
void StereoDuplPhase::Clicked(int button) { StoreCurrentFrame(this, button == 0 ? kDupStart : kDupStop); }

// ---- Stereo Values ----

void StereoValuePhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainToActiveCamera(this, engine);
    // With each mode at -1 a new phase passes its input through, whatever the zero values say.
    for (int c = 0; c < kChannels; c++) {
        AnimPar(2 * c, 0.0);
        SetParI(2 * c + 1, -1);
    }
    AnimPar(kValBlend, 1.0);
}

int StereoValuePhase::Upgrade() {
    // Records from before the blend kept their angles in radians.
    if (NPar() > 12) return 0;
    // Even parameters 2 to 10 are the five angles; parameter 0 is a distance and keeps its value.
    // A stored 0.5 radians becomes about 28.65 degrees. Scaling a record twice would spoil it,
    // which is why the parameter count is tested first.
    for (int p = 2; p <= 10; p += 2) RescaleAnimPar(p, 57.29577951308232);
    // A blend of 1 uses the stored values alone, which leaves no trace of the input in This mode.
    AnimPar(kValBlend, 1.0);
    return 1;
}

int StereoValuePhase::GetUISpec(GUITxSpec*& table, int) {
    table = stereo_value_phase_spec;
    return 15;
}

// Answers 1 for all arguments, even while the modes are all Unchanged.
int StereoValuePhase::KeyedOverrides(double*, int*, int, int, int) { return 1; }

double StereoValuePhase::GetShotStereoChanValue(int channel, ShInt s, int frame) {
    // Read before any test, because each early return hands it back and This mode blends against
    // it.
    const double v = In()->GetShotStereoChanValue(channel, s, frame);
    const Pint m = MainObj();
    if (m < 0 || !InStereoPair(m)) {
        // Asked for every keyed value: said once for the run this object serves.
        if (!toldNotPair_) engine->EnqueueMessage(kNotPair);
        toldNotPair_ = true;
        return v;
    }
    // The range test also guards the parameter index: channel 6 would take the blend, parameter
    // 12, for its value.
    if (channel < 0 || channel >= kChannels || !StereoPairHasShot(this, s)) return v;
    // Channel 0 is the inter-ocular distance and is used as stored; the others go from degrees to
    // radians.
    const double k = channel == 0 ? 1.0 : 0.017453292519943295;
    switch (GetParI(2 * channel + 1)) {
        case kValThis: {
            const double w = GetParA(kValBlend, frame);
            // Only the stored value is converted, since the input's is already in radians. With 10
            // degrees stored, a blend of 0.25 and an input of 0.1, the result is 0.1745 * 0.25 +
            // 0.75 * 0.1, about 0.119.
            return GetParA(2 * channel, frame) * w * k + (1 - w) * v;
        }
        case kValMain:
            // The scene's own value, past any phases upstream; the blend plays no part here.
            return engine->GetShotStereoChanValue(channel, s, frame);
        default:
            return v;
    }
}
