// The Animate Path phase kind: an object's seed or solved path replaced by
// (or offset by) six animated channels, mixed with the incoming path by an
// animated blend. Nothing is stored: every read computes the edited key.

#include <cmath>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Parameters: 0 blend; 1-3 x, y, z; 4-6 pan, tilt, roll (degrees); 7-12 the
// enables in that order; 13 linear keys; 14 seed track; 15 offsets.
constexpr int kBlend = 0, kLinear = 13, kSeedTrack = 14, kOffsets = 15;
// Bits 8 to 13 of a key's type, one for each of the six key values; bits 0 to 5 mark the same
// values as linear. When all six upper bits are set, no value is keyed.
constexpr int kNotKeyedBits = 0x3F00;
constexpr double kDegToRad = 0.017453292519943295, kRadToDeg = 57.29577951308232;
constexpr const char* kGroup = "Animate Path Phase";

// Channel i (X, Y, Z, pan, tilt, roll): its value parameter 1 + i, enable
// 7 + i, the path-key value it drives and that value's flag bit.
constexpr int kKeyValue[6] = {0, 1, 2, 4, 3, 5};

// Ties a row to parameter param through the offset of 256. The default is "0" for each row built
// this way.
#define CORVEX_ANIM_ROW(kind, param, key, label, config, help) \
    { 0, kind, {14, -2, 256 + (param), -1}, key, label, config, "0", help, kGroup }
// A button has no parameter behind it, hence the four -1 entries. Its number is the case that
// Clicked switches on.
#define CORVEX_ANIM_BUTTON(key, label, number, help) \
    { 0, kGUIAction, {-1, -1, -1, -1}, key, label, number, "", help, kGroup }

// The Y and Z rows take their key and parameter as arguments, so they can trade places while the
// labels and the order on screen stay fixed. The matching enable rows must be swapped together
// with them.
#define CORVEX_ANIM_PATH_TABLE(ykey, yparam, zkey, zparam, zrange, ydo, ydoparam, zdo, zdoparam)         \
    {                                                                                                    \
        {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0", "Change this object", kGroup}, \
            CORVEX_ANIM_ROW(kGUIChoice, kSeedTrack, "seed", "Change track", "0=Solve|1=Seed",            \
                            "Change the solve path, or the seed path."),                                 \
            CORVEX_ANIM_ROW(                                                                             \
                kGUINumber, kBlend, "weight", "Blending", "0.0 1.0 0.01",                                \
                "Animated blending factor between the existing scene(0) and the animated values "        \
                "below(1)."),                                                                            \
            CORVEX_ANIM_BUTTON("setposscn", "Key from scene", "0",                                       \
                               "Store keys on enabled channels of the scene pose"),                      \
            CORVEX_ANIM_BUTTON("setposinc", "Key from incoming", "1",                                    \
                               "Store keys on enabled channels of the incoming phase"),                  \
            CORVEX_ANIM_BUTTON(                                                                          \
                "setallinc", "Key entire shot", "3",                                                     \
                "Store keys for the entire shot from the incoming phase on enabled channels "),          \
            CORVEX_ANIM_ROW(                                                                             \
                kGUICheck, kOffsets, "offset", "Treat as offsets", "",                                   \
                "When set, the path is OFFSET by the amounts below, rather than keys being set exactly " \
                "to them"),                                                                              \
            CORVEX_ANIM_ROW(kGUIDistance, 1, "xpos", "X Position", "-1.0e10 1.0e10 0.1",                 \
                            "Animated X position"),                                                      \
            CORVEX_ANIM_ROW(kGUIDistance, yparam, ykey, "Y Position", "-1.0e10 1.0e10 0.1",              \
                            "Animated Y position"),                                                      \
            CORVEX_ANIM_ROW(kGUIDistance, zparam, zkey, "Z Position", zrange, "Animated Z position"),    \
            CORVEX_ANIM_ROW(kGUINumber, 4, "pan", "Pan angle", "-1000000 1000000 1.0",                   \
                            "Animated Pan rotation"),                                                    \
            CORVEX_ANIM_ROW(kGUINumber, 5, "tilt", "Tilt angle", "-1000000 1000000 1.0",                 \
                            "Animated Tilt rotation"),                                                   \
            CORVEX_ANIM_ROW(kGUINumber, 6, "roll", "Roll angle", "-1000000 1000000 1.0",                 \
                            "Animated Roll rotation"),                                                   \
            CORVEX_ANIM_ROW(kGUIChoice, kLinear, "keyt", "Key type", "0=Spline|1=Linear",                \
                            "Use spline or linear keys"),                                                \
            CORVEX_ANIM_ROW(kGUICheck, 7, "doPX", "Enable X", "", "Change the X position?"),             \
            CORVEX_ANIM_ROW(kGUICheck, ydoparam, ydo, "Enable Y", "", "Change the Y position?"),         \
            CORVEX_ANIM_ROW(kGUICheck, zdoparam, zdo, "Enable Z", "", "Change the Z position?"),         \
            CORVEX_ANIM_ROW(kGUICheck, 10, "doPan", "Enable Pan", "", "Change the Pan rotation?"),       \
            CORVEX_ANIM_ROW(kGUICheck, 11, "doTilt", "Enable Tilt", "", "Change the Tilt rotation?"),    \
            CORVEX_ANIM_ROW(kGUICheck, 12, "doRoll", "Enable Roll", "", "Change the Roll rotation?"),    \
            CORVEX_ANIM_BUTTON("toggle", "Toggle all enables", "2",                                      \
                               "Toggle all of the channel enable settings"),                             \
    }

// In the second and third tables the row labelled Y drives parameter 3, and the one labelled Z
// drives parameter 2. Those two tables differ only in the last number of the Z range. The 21 rows
// are counted again in GetUISpec.
GUITxSpec anim_path_phase_spec[3][21] = {
    CORVEX_ANIM_PATH_TABLE("ypos", 2, "zpos", 3, "-1.0e10 1.0e10 0.1 1.0", "doPY", 8, "doPZ", 9),
    CORVEX_ANIM_PATH_TABLE("zpos", 3, "ypos", 2, "-1.0e10 1.0e10 0.1 -1.0", "doPZ", 9, "doPY", 8),
    CORVEX_ANIM_PATH_TABLE("zpos", 3, "ypos", 2, "-1.0e10 1.0e10 0.1 1.0", "doPZ", 9, "doPY", 8),
};

#undef CORVEX_ANIM_PATH_TABLE
#undef CORVEX_ANIM_BUTTON
#undef CORVEX_ANIM_ROW

// Channels 3 to 5 are pan, tilt and roll. Their parameters are in degrees and the path key holds
// radians, so each transfer between the two has to ask this.
bool IsAngle(int channel) { return channel >= 3; }

}  // namespace

AnimPathPhase* NewAnimPathPhase(CvxI* engine, int index) { return new AnimPathPhase(engine, index); }

void AnimPathPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    for (int p : {0, 1, 2, 3, 5, 4, 6}) AnimPar(p, 0.0);
    // All six channels start enabled, so a new phase drives the whole pose and not just part of
    // it.
    for (int i = 7; i <= 12; i++) SetParI(i, 1);
    SetParI(kLinear, 1);
    SetParI(kSeedTrack, 0);
    SetParI(kOffsets, 0);
    // The blend is the one parameter keyed here. The channels get their first keys later, from the
    // buttons or from the user.
    SetParA(kBlend, engine->GetShotStart(engine->activeShot), 1.0);
}

int AnimPathPhase::GetUISpec(GUITxSpec*& table, int axisMode) {
    // Any mode other than 0 or 1 selects the third table, so an unexpected value cannot index past
    // the array.
    table = anim_path_phase_spec[axisMode == 0 ? 0 : axisMode == 1 ? 1 : 2];
    return 21;
}

void AnimPathPhase::Clicked(int button) {
    const Pint m = MainObj();
    // The seed track reads seed keys. The solve track reads mode 2, which under BasePhase's rules
    // falls back to the seed where there is no solved path.
    const int mode = GetParI(kSeedTrack) ? 1 : 2;
    const bool offsets = GetParI(kOffsets) != 0;
    // Keys the enabled channels at f from a key's six values.
    auto keyChannels = [&](int f, const HexKey& k) {
        for (int c = 0; c < 6; c++) {
            // Disabled channels are passed over, so keys they already have are left alone.
            if (!GetParI(7 + c)) continue;
            // Key values are not in channel order: pan is channel 3 but value 4, and tilt is
            // channel 4 but value 3. Indexing by channel would swap the two.
            const double v = k.v[kKeyValue[c]];
            SetParA(1 + c, f, IsAngle(c) ? v * kRadToDeg : v);
        }
    };
    switch (button) {
        case 0: {
            if (m < 0) return;
            HexKey k{};
            engine->GetObjHex(m, engine->curFrame, k, 2);
            if (!k.flag) return;
            // An offset is the scene pose less the incoming one, value by value, so that GetObjHex
            // adds it back and lands on the scene pose at full blend. Scene X of 5 over incoming X
            // of 3 keys 2.
            if (offsets) {
                HexKey inc{};
                In()->GetObjHex(m, engine->curFrame, inc, mode);
                for (int i = 0; i < 6; i++) k.v[i] -= inc.v[i];
            }
            // Begin comes after the checks, so that an early return cannot leave an edit open.
            engine->Begin();
            keyChannels(engine->curFrame, k);
            engine->Accept("Set keys from scene position");
            break;
        }
        case 1: {
            if (m < 0) return;
            HexKey k{};
            if (!In()->GetObjHex(m, engine->curFrame, k, mode) || !k.flag) return;
            // The incoming path differs from itself by nothing, so in offset mode the keys are
            // zeros, which hold the path where it is.
            if (offsets)
                for (double& v : k.v) v = 0;
            engine->Begin();
            keyChannels(engine->curFrame, k);
            engine->Accept("Set keys from incoming phase");
            break;
        }
        case 2:
            engine->Begin();
            // Each enable is flipped on its own and not set to a common state: with X on and Y
            // off, X goes off and Y comes on. No main object is needed for this case.
            for (int i = 7; i <= 12; i++) SetParI(i, GetParI(i) == 0 ? 1 : 0);
            engine->Accept("Toggle enables");
            break;
        case 3: {
            if (m < 0) return;
            const ShInt s = GetObjShot(m);
            engine->Begin();
            // Runs through the shot's last frame, with all keys inside one Begin and Accept pair.
            for (int f = GetShotStart(s); f <= GetShotEnd(s); f++) {
                HexKey k{};
                // A frame without an incoming value gets no key, and the loop goes on with the
                // next one.
                if (!In()->GetObjHex(m, f, k, mode) || !k.flag) continue;
                if (offsets)
                    for (double& v : k.v) v = 0;
                keyChannels(f, k);
            }
            engine->Accept("Set entire shot keys from incoming phase");
            break;
        }
        default:
            // An unknown button changes nothing, so it skips the redraw below.
            return;
    }
    engine->RedrAll(0);
}

int AnimPathPhase::GetObjHex(Pint o, int frame, HexKey& out, int mode) {
    // Only the main object is edited; reads for any other go straight to the input.
    if (o != MainObj()) return In()->GetObjHex(o, frame, out, mode);
    const bool seed = GetParI(kSeedTrack) != 0;
    const bool history = GetObjHasHistory(o, 0) != 0;
    // Mode 2 reads the solved path when there is history and the seed path when there is none, so
    // the edit shows in that mode only if its track is the one being read. Mode 3 is never edited.
    const bool applies =
        seed ? (mode == 1 || (mode == 2 && !history)) : (mode == 0 || (mode == 2 && history));
    if (!applies) return In()->GetObjHex(o, frame, out, mode);
    double w = GetParA(kBlend, frame);
    const int linear = GetParI(kLinear);
    const int b = In()->GetObjHex(o, frame, out, mode);
    // Kept because the loop below changes out in place, and a result that is not finite must give
    // back the input's whole key.
    const HexKey incoming = out;
    int type = out.type;
    // An incoming pose that is not itself a key starts with every value marked as not keyed. The
    // loop then clears the mark on the channels it drives.
    if (b != 2) type |= xfkey_default_keytype | kNotKeyedBits;
    if (b == 0) {
        for (double& v : out.v) v = 0.0;
        // A frame without an incoming pose has nothing to mix with, so the animated values are
        // taken in full whatever the blend says.
        w = 1.0;
    }
    // Offsets add to the full incoming value, while replacement fades it out. With 10 incoming, 4
    // animated and a blend of 0.5, an offset gives 10 + 2 = 12 and a replacement 5 + 2 = 7.
    const double keep = GetParI(kOffsets) ? 1.0 : 1.0 - w;
    for (int c = 0; c < 6; c++) {
        // A disabled channel keeps both its incoming value and its type bits, so one pose can mix
        // edited and unedited values.
        if (!GetParI(7 + c)) continue;
        const int at = kKeyValue[c];
        double a = GetParA(1 + c, frame);
        if (IsAngle(c)) a *= kDegToRad;
        out.v[at] = keep * out.v[at] + w * a;
        // Clears the linear and the not-keyed bit of this one value. Tilt is value 3, so bits 3
        // and 11 go; the linear bit is then set again only for linear keys.
        type &= ~((1 << at) | (1 << (8 + at)));
        if (linear) type |= 1 << at;
    }
    // Values a script stored past every check (not numbers, or a blend that
    // overflows) give no pose: the frame stays as the input has it.
    for (const double v : out.v)
        if (!std::isfinite(v)) {
            out = incoming;
            return b;
        }
    // One driven channel is enough to make the frame a key: 0x3F00 with only X enabled becomes
    // 0x3E00, and the flag is 2. If all six marks remain, the pose is reported as 1, a value that
    // is not keyed.
    out.flag = (type & kNotKeyedBits) == kNotKeyedBits ? 1 : 2;
    out.type = type;
    return out.flag;
}
