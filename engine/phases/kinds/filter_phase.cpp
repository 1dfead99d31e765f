// The Filter phase kind: smooths an object's path, distance and field of
// view with this phase's (or the incoming) frequency and strength curves.

#include <string>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Parameters: 0-5 the path channels X, Y, Z, tilt, pan, roll; then these.
constexpr int kDist = 6, kFOV = 7, kUseRange = 8, kStart = 9, kStop = 10;
// The last index is 14, so a complete phase holds 15 parameters, which is the count Upgrade tests
// for. A parameter added after kUseStrength needs that test raised and a default set in both
// Construct and Upgrade.
constexpr int kFrequency = 11, kUseFrequency = 12, kStrength = 13, kUseStrength = 14;

constexpr const char* kGroup = "Filter Phase";

// A row reaches its parameter through 256 plus the index, so kStart (9) is addressed as 265. The
// object row is written out by hand because it uses 9 in that place instead of a parameter
// address, and the two action rows because they have no stored value at all.
#define CORVEX_FILTER_ROW(kind, param, key, label, config, dflt, help) \
    { 0, kind, {14, -2, 256 + (param), -1}, key, label, config, dflt, help, kGroup }

// One table for the engine's own axes and one for the settings whose
// displayed Y is the internal Z, so that asking never rewrites a table
// another thread reads.
#define CORVEX_FILTER_TABLE(ykey, yparam, zkey, zparam)                                                    \
    {                                                                                                      \
        {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0", "Filter this object", kGroup},   \
            CORVEX_FILTER_ROW(kGUINumber, kFrequency, "frequency", "Frequency", "0 50 0.1", "5",           \
                              "Filtering frequency, lower is smoother but causes more sliding."),          \
            CORVEX_FILTER_ROW(kGUICheck, kUseFrequency, "setFrequency", "Use this frequency", "", "1",     \
                              "Whether this phase's frequency curve is used, or the incoming one."),       \
            CORVEX_FILTER_ROW(kGUINumber, kStrength, "strength", "Strength", "0 1.0 0.01", "1",            \
                              "Filtering strength, degree to which the filtering is applied."),            \
            CORVEX_FILTER_ROW(kGUICheck, kUseStrength, "setStrength", "Use this strength", "", "1",        \
                              "Whether this phase's strength curve is used, or the incoming one."),        \
            CORVEX_FILTER_ROW(kGUICheck, 0, "xpos", "X Axis", "", "0",                                     \
                              "If checked, the X axis is filtered."),                                      \
            CORVEX_FILTER_ROW(kGUICheck, yparam, ykey, "Y Axis", "", "0",                                  \
                              "If checked, the Y axis is filtered."),                                      \
            CORVEX_FILTER_ROW(kGUICheck, zparam, zkey, "Z Axis", "", "0",                                  \
                              "If checked, the Z axis is filtered."),                                      \
            CORVEX_FILTER_ROW(kGUICheck, 4, "pan", "Pan Axis", "", "0",                                    \
                              "If checked, the PAN axis is filtered."),                                    \
            CORVEX_FILTER_ROW(kGUICheck, 3, "tilt", "Tilt Axis", "", "0",                                  \
                              "If checked, the TILT axis is filtered."),                                   \
            CORVEX_FILTER_ROW(kGUICheck, 5, "roll", "Roll Axis", "", "0",                                  \
                              "If checked, the ROLL axis is filtered."),                                   \
            CORVEX_FILTER_ROW(kGUICheck, kDist, "dist", "Distance", "", "0",                               \
                              "If checked, the object/camera or camera/origin distance is filtered."),     \
            CORVEX_FILTER_ROW(kGUICheck, kFOV, "fov", "FOV", "", "0", "If checked, the FOV is filtered."), \
            CORVEX_FILTER_ROW(                                                                             \
                kGUICheck, kUseRange, "this", "Use this frame range:", "", "0",                            \
                "If checked, the frame range given here is filtered, otherwise, the whole shot."),         \
            {0,                                                                                            \
             kGUIAction,                                                                                   \
             {-1, -1, -1, -1},                                                                             \
             "getf0",                                                                                      \
             "Set 'in' frame",                                                                             \
             "0",                                                                                          \
             "",                                                                                           \
             "Store the current frame# as the starting frame",                                             \
             kGroup},                                                                                      \
            CORVEX_FILTER_ROW(kGUIFrame, kStart, "start", "First Frame", "0 2000000000", "0",              \
                              "Starting frame# in the shot to be solved"),                                 \
            CORVEX_FILTER_ROW(kGUIFrame, kStop, "stop", "Last Frame", "0 2000000000", "0",                 \
                              "Ending frame# in the shot to be solved"),                                   \
            {0,                                                                                            \
             kGUIAction,                                                                                   \
             {-1, -1, -1, -1},                                                                             \
             "getf1",                                                                                      \
             "Set 'out' frame",                                                                            \
             "1",                                                                                          \
             "",                                                                                           \
             "Store the current frame# as the ending frame",                                               \
             kGroup},                                                                                      \
    }

// Each table holds 18 rows, the count GetUISpec returns, so a row added to the macro changes both
// numbers. In the second table the row labelled "Y Axis" carries the key "zpos" and parameter 2,
// so key and parameter keep meaning the engine's axis while only the label follows the user's.
GUITxSpec filter_phase_spec[2][18] = {
    CORVEX_FILTER_TABLE("ypos", 1, "zpos", 2),
    CORVEX_FILTER_TABLE("zpos", 2, "ypos", 1),
};

#undef CORVEX_FILTER_TABLE
#undef CORVEX_FILTER_ROW

}  // namespace

FilterPhase* NewFilterPhase(CvxI* engine, int index) { return new FilterPhase(engine, index); }

// A new phase filters the path alone, over the whole shot, with its own constant curves. The frame
// range is filled in although its switch is off, so checking "Use this frame range" starts from
// the full shot and not from 0 to 0.
void FilterPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    // With channels 0 to 5 on and distance and field of view off, GetObjFilterMode reports 63 for
    // a fresh phase.
    for (int i = 0; i < 6; i++) SetParI(i, 1);
    SetParI(kDist, 0);
    SetParI(kFOV, 0);
    SetParI(kUseRange, 0);
    const Pint active = ActiveObject(engine);
    // A negative index means there is no active object to ask for its shot, so the engine's active
    // shot supplies the frame range.
    const ShInt shot = active >= 0 ? GetObjShot(active) : engine->activeShot;
    SetParI(kStart, GetShotStart(shot));
    SetParI(kStop, GetShotEnd(shot));
    // Frequency and strength are read per frame through GetParA, so they are set up with AnimPar,
    // unlike the plain switches and frame numbers around them.
    AnimPar(kFrequency, 5.0);
    SetParI(kUseFrequency, 1);
    AnimPar(kStrength, 1.0);
    SetParI(kUseStrength, 1);
}

// Fills in the four curve parameters when a phase has fewer than 15, and returns 1 to tell that it
// changed something. A second call finds all 15 present and returns 0, so values the user has
// since edited are not reset.
int FilterPhase::Upgrade() {
    if (NPar() >= 15) return 0;
    // Older phases keep using the incoming curves.
    AnimPar(kFrequency, 5.0);
    // Construct sets this switch to 1 and an upgrade sets it to 0. With 0, GetObjFilterFrequency
    // passes the question on to the input, so the 5.0 just stored has no effect until the user
    // checks the box.
    SetParI(kUseFrequency, 0);
    AnimPar(kStrength, 1.0);
    SetParI(kUseStrength, 0);
    return 1;
}

// A negative index asks for the name of the kind itself, and the method returns before any
// parameter is read. Otherwise the name lists what is switched on: path channels plus field of
// view give "Filter Path, FOV", and nothing at all gives "Filter (nothing!)".
void FilterPhase::GetKindName(RString& out) {
    if (index < 0) {
        out = "Filter Path/Dist/FOV";
        return;
    }
    bool path = false;
    // The six channels collapse into one word, so filtering X alone and filtering all six both
    // read as "Path".
    for (int i = 0; i < 6; i++) path = path || GetParI(i) != 0;
    std::string list;
    // The separator goes in front of a part only when the list already has one, so no comma is
    // left at either end.
    auto add = [&](const char* part) { list += (list.empty() ? "" : ", ") + std::string(part); };
    if (path) add("Path");
    if (GetParI(kDist)) add("Distance");
    if (GetParI(kFOV)) add("FOV");
    out.SPrintf("Filter %s", list.empty() ? "(nothing!)" : list.c_str());
}

// Axis mode 0 gets the engine's own axes and every other value the table with Y and Z exchanged.
// The caller receives a pointer to a shared static table, not a copy, so it must not free it.
int FilterPhase::GetUISpec(GUITxSpec*& table, int axisMode) {
    table = filter_phase_spec[axisMode == 0 ? 0 : 1];
    return 18;
}

// Runs the track filters for the main object and returns 0 when there is none. The calls pass just
// an object and a range: the channel bits, frequency and strength are not arguments but are
// answered by the GetObjFilter overrides below.
int FilterPhase::RunMyself() {
    const Pint o = MainObj();
    if (o < 0) return 0;
    // The path and distance belong to the object itself, but the field of view belongs to the
    // camera it is seen through, so FilterFOVTrack gets this index instead.
    const Pint camera = GetObjEffCamera(o);
    const bool range = GetParI(kUseRange) != 0;
    // Without the range switch both bounds are passed as -1, which stands for the whole shot; the
    // stored start and stop frames are then ignored, not cleared.
    const int start = range ? GetParI(kStart) : -1, end = range ? GetParI(kStop) : -1;
    bool path = false;
    for (int i = 0; i < 6; i++) path = path || GetParI(i) != 0;
    // The path filter also filters the distance when its bit is set.
    if (path)
        FilterPathTrack(o, start, end);
    else if (GetParI(kDist))
        FilterDistanceTrack(o, start, end);
    // This test stands apart from the path and distance choice above, so the field of view can be
    // filtered together with either of them or alone.
    if (GetParI(kFOV)) FilterFOVTrack(camera, start, end);
    return 1;
}

void FilterPhase::VerifyParams() { ClampFrameParams(this, kStart, kStop); }

// Button 0 is the "Set 'in' frame" row and stores into the start parameter; any other button
// number stores into the stop parameter.
void FilterPhase::Clicked(int button) { StoreCurrentFrame(this, button == 0 ? kStart : kStop); }

// Packs the switches into one word, the same for whichever object is asked about. Bits 0 to 5
// match parameters 0 to 5, but the next two are crossed: field of view is parameter 7 and bit 6
// (64), while distance is parameter 6 and bit 7 (128). X, Y and distance together give 1 + 2 + 128
// = 131, so the loop cannot simply be extended to 8.
int FilterPhase::GetObjFilterMode(Pint) {
    int word = 0;
    for (int i = 0; i < 6; i++)
        if (GetParI(i)) word |= 1 << i;
    if (GetParI(kFOV)) word |= 64;
    if (GetParI(kDist)) word |= 128;
    return word;
}

// This phase's curve applies to the main object alone, and only while its switch is on. Any other
// object gets the incoming frequency, whatever the switch says.
double FilterPhase::GetObjFilterFrequency(Pint o, int frame) {
    if (o == MainObj() && GetParI(kUseFrequency)) return GetParA(kFrequency, frame);
    return In()->GetObjFilterFrequency(o, frame);
}

// Strength follows its own switch, so a phase can use its own frequency with the incoming
// strength, or the reverse.
double FilterPhase::GetObjFilterStrength(Pint o, int frame) {
    if (o == MainObj() && GetParI(kUseStrength)) return GetParA(kStrength, frame);
    return In()->GetObjFilterStrength(o, frame);
}
