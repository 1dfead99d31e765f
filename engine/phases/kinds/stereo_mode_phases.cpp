// Stereo modes and stereo locks phase kinds.

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Overrides two stereo answers, the solving mode of a channel and the axis locks of a frame, for
// the shots of one camera pair. Each getter first asks the input, then returns that answer
// untouched unless StereoPairHasShot finds the shot in the main camera's pair. Otherwise it
// combines the input's answer with stored parameters or the engine's main value. Construct sets
// the main camera and the defaults, and the tables edit the parameters that the getters read. The
// lock phase can also force channels to Varying, using the same mask it applies to the locks.
constexpr int kChannels = 6;
constexpr int kModeVarying = 3;
constexpr int kModeUnchanged = -1;
constexpr int kModeMain = 4;

// Stereo Locks' parameters: 1-8 are the check boxes of lock bits 0-7.
constexpr int kLockMode = 0;
// These follow straight after the check boxes, so the box for lock bit b is parameter 1 + b and
// the last box is 8. Shifting any of them breaks LockMask.
constexpr int kLockStart = 9;
constexpr int kLockStop = 10;
constexpr int kLockVary = 11;

constexpr const char* kModeGroup = "Stereo Mode Phase";
constexpr const char* kLockGroup = "Stereo Lock Phase";
// Numbering goes on from the explicit -1, so As-Is is 0 and Varying is 3, with Main at 4. The
// constants above have to match this order.
constexpr const char* kModeChoices = "-1=Unchanged|As-Is|Known|Fixed|Varying|Main";

#define CORVEX_STEREO_MODE(param, key, label, help) \
    { 0, kGUIChoice, {14, -2, 256 + (param), -1}, key, label, kModeChoices, "0", help, kModeGroup }

// The parameter number of each mode row is the channel number itself, which lets
// GetShotStereoChanMode use the channel as the parameter index.
GUITxSpec stereo_mode_phase_spec[7] = {
    {0,
     kGUIObject,
     {14, -2, 9, -1},
     "camera",
     "Camera",
     "cam",
     "0",
     "Change the modes of this camera pair",
     kModeGroup},
    CORVEX_STEREO_MODE(0, "iodmode", "IOD",
                       "Update the inter-ocular distance's stereo-solving mode for the camera pair."),
    CORVEX_STEREO_MODE(1, "dirmode", "Direction",
                       "Update the direction channel's stereo-solving mode for the camera pair."),
    CORVEX_STEREO_MODE(2, "elevmode", "Elevation",
                       "Update the elevation channel's stereo-solving mode for the camera pair."),
    CORVEX_STEREO_MODE(3, "vergmode", "Vergence",
                       "Update the vergence angle's stereo-solving mode for the camera pair."),
    CORVEX_STEREO_MODE(4, "tiltmode", "Tilt",
                       "Update the tilt angle's stereo-solving mode for the camera pair."),
    CORVEX_STEREO_MODE(5, "rollmode", "Roll",
                       "Update the roll angle's stereo-solving mode for the camera pair."),
};

#undef CORVEX_STEREO_MODE

#define CORVEX_STEREO_CHECK(param, key, label, help) \
    { 0, kGUICheck, {14, -2, 256 + (param), -1}, key, label, "", "0", help, kLockGroup }

// Rows are tied to parameters by number, not by position, so the Varying box can be listed ahead
// of the lock boxes although its parameter comes after them.
GUITxSpec stereo_lock_phase_spec[15] = {
    {0,
     kGUIObject,
     {14, -2, 9, -1},
     "camera",
     "Camera",
     "cam",
     "0",
     "Change the mode of this object",
     kLockGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kLockMode, -1},
     "mode",
     "Mode",
     "0=Add|1=Remove|2=Restore",
     "0",
     "Select what should be done to the selected axes's stereo locks.",
     kLockGroup},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "getf0",
     "Set 'in' frame",
     "0",
     "",
     "Store the current frame# as the starting frame",
     kLockGroup},
    {0,
     kGUIFrame,
     {14, -2, 256 + kLockStart, -1},
     "start",
     "Start Frame",
     "0 2000000000",
     "0",
     "Starting frame of the region to be set or added",
     kLockGroup},
    {0,
     kGUIFrame,
     {14, -2, 256 + kLockStop, -1},
     "stop",
     "End Frame",
     "0 2000000000",
     "0",
     "Ending frame of the region to be set or added",
     kLockGroup},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "getf1",
     "Set 'out' frame",
     "1",
     "",
     "Store the current frame# as the ending frame",
     kLockGroup},
    CORVEX_STEREO_CHECK(
        kLockVary, "vary", "Make 'Varying'",
        "If checked, put the affected channels in stereo 'Varying' mode, as required for animated "
        "locks."),
    CORVEX_STEREO_CHECK(1, "iodaxis", "IOD Axis", "Affect the inter-ocular distance's stereo axis lock."),
    CORVEX_STEREO_CHECK(2, "diraxis", "Direction Axis", "Affect the direction channel's stereo axis lock."),
    CORVEX_STEREO_CHECK(3, "elevaxis", "Elevation Axis", "Affect the elevation channel's stereo axis lock."),
    CORVEX_STEREO_CHECK(4, "vergaxis", "Vergence Axis", "Affect the vergence angle's stereo axis lock."),
    CORVEX_STEREO_CHECK(5, "tiltaxis", "Tilt Axis", "Affect the tilt angle's stereo axis lock."),
    CORVEX_STEREO_CHECK(6, "rollaxis", "Roll Axis", "Affect the roll angle's stereo axis lock."),
    CORVEX_STEREO_CHECK(7, "iodhold", "IOD Hold", "Affect the IOD hold lock."),
    CORVEX_STEREO_CHECK(8, "verghold", "Vergence Hold", "Affect the vergence hold lock."),
};

#undef CORVEX_STEREO_CHECK

}  // namespace

// With no active object the main object is stored as -1, and the getters then pass everything
// through.
void SetMainToActiveCamera(Phase* phase, CvxI* engine) {
    const Pint active = ActiveObject(engine);
    phase->SetMainObj(active >= 0 ? phase->GetObjEffCamera(active) : -1);
}

// Returns 0 and leaves a and b unset when the main object is missing or unpaired. If the partner
// cannot be found, b repeats a, so the caller can compare with both shots in either case.
int StereoPairShots(Phase* phase, ShInt& a, ShInt& b) {
    const Pint m = phase->MainObj();
    if (m < 0 || !phase->InStereoPair(m)) return 0;
    const Pint t = phase->OtherStereo(m);
    a = phase->GetObjShot(m);
    b = t >= 0 ? phase->GetObjShot(t) : a;
    return 1;
}

int StereoPairHasShot(Phase* phase, ShInt s) {
    ShInt a = -1, b = -1;
    return StereoPairShots(phase, a, b) && (s == a || s == b) ? 1 : 0;
}

StereoModePhase* NewStereoModePhase(CvxI* engine, int index) { return new StereoModePhase(engine, index); }
StereoLockPhase* NewStereoLockPhase(CvxI* engine, int index) { return new StereoLockPhase(engine, index); }

// ---- Stereo Modes ----

void StereoModePhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainToActiveCamera(this, engine);
    // A new phase starts with all six channels Unchanged, so it has no effect until one is set.
    for (int c = 0; c < kChannels; c++) SetParI(c, kModeUnchanged);
}

int StereoModePhase::GetUISpec(GUITxSpec*& table, int) {
    table = stereo_mode_phase_spec;
    return 7;
}

// The channel range is tested before GetParI, because the channel serves as a parameter number.
// With Fixed (2) stored the answer is 2, with Main (4) it is the engine's mode, and with -1 it is
// the input's.
int StereoModePhase::GetShotStereoChanMode(int channel, ShInt s) {
    const int r = In()->GetShotStereoChanMode(channel, s);
    if (channel < 0 || channel >= kChannels || !StereoPairHasShot(this, s)) return r;
    const int p = GetParI(channel);
    if (p == kModeUnchanged) return r;
    if (p == kModeMain) return engine->GetShotStereoChanMode(channel, s);
    return p;
}

// ---- Stereo Locks ----

void StereoLockPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainToActiveCamera(this, engine);
    // Parameter 0 is the lock mode, so this loop selects Add as well as clearing the eight boxes.
    // Add with an empty mask leaves the locks as they came in.
    for (int i = 0; i <= 8; i++) SetParI(i, 0);
    SetParI(kLockStart, GetShotStart(engine->activeShot));
    SetParI(kLockStop, GetShotEnd(engine->activeShot));
    SetParI(kLockVary, 1);
}

// A negative index means the phase has no parameters to read, so the general name is used. A
// stored mode outside 0..2 gets the same name instead of reading past the array.
void StereoLockPhase::GetKindName(RString& out) {
    static const char* const kNames[3] = {"Add Stereo Locks", "Remove Stereo Locks", "Restore Stereo Locks"};
    const int mode = index >= 0 ? GetParI(kLockMode) : -1;
    out = mode >= 0 && mode < 3 ? kNames[mode] : "Stereo Locks";
}

int StereoLockPhase::GetUISpec(GUITxSpec*& table, int) {
    table = stereo_lock_phase_spec;
    return 15;
}

void StereoLockPhase::Clicked(int button) { StoreCurrentFrame(this, button == 0 ? kLockStart : kLockStop); }

// Packs the boxes into the bit layout of a lock word: Direction (parameter 2) and IOD Hold
// (parameter 7) give 2 + 64 = 66.
int StereoLockPhase::LockMask() {
    int w = 0;
    for (int bit = 0; bit < 8; bit++)
        if (GetParI(1 + bit)) w |= 1 << bit;
    return w;
}

// Both end frames are included, and frames outside keep the input's locks. With input locks 5,
// mask 6 and main locks 2, Add gives 7, Remove gives 1, and Restore gives 1 | 2 = 3. Bits outside
// the mask always keep the input's value.
int StereoLockPhase::GetStereoAxisLock(ShInt s, int frame) {
    const int w = In()->GetStereoAxisLock(s, frame);
    if (!StereoPairHasShot(this, s) || frame < GetParI(kLockStart) || frame > GetParI(kLockStop)) return w;
    const int mask = LockMask();
    switch (GetParI(kLockMode)) {
        case 0:
            return w | mask;
        case 2:
            return (w & ~mask) | (engine->GetStereoAxisLock(s, frame) & mask);
        default:
            return w & ~mask;  // Remove, and any other mode
    }
}

// The query names a shot and no frame, so the mode applies to the whole shot even when the locks
// cover only part of it.
int StereoLockPhase::GetShotStereoChanMode(int channel, ShInt s) {
    const int r = In()->GetShotStereoChanMode(channel, s);
    if (!GetParI(kLockVary) || !StereoPairHasShot(this, s)) return r;
    // Channel c is affected by its axis box, and IOD and vergence by their holds.
    const int mask = LockMask();
    // One set bit is enough to affect a channel. Mask 66 makes channels 0 and 1 Varying: 64 is the
    // IOD hold and 2 the direction axis.
    static constexpr int kChannelBits[kChannels] = {1 | 64, 2, 4, 8 | 128, 16, 32};
    // The range tests come first so that the table is never indexed with a bad channel.
    if (channel < 0 || channel >= kChannels || !(mask & kChannelBits[channel])) return r;
    return kModeVarying;
}
