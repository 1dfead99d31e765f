// The open-time ladders of shot records (node class 1) and prep sets (class
// 10, stored copies of a shot's preprocessor settings), and the conversion of
// the old key types both hold.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/autotrack/areal_map.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/ruid.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene_upgrade.h"

namespace {

// Indexes of the preferences that fill slots an old shot lacks. They are read while the scene
// opens, so the values come from the current preferences and not from the file.
enum : int {
    kPrefMatchFNO = 61,
    kPrefRollingShutter = 115,
    kPrefShutter = 236,  // 236, 237
};

// Shot attributes the ladder writes directly.
enum : int {
    // Slot numbers within a shot record. A ladder test compares the record's child count with a
    // slot number plus one: slot 112 is written when the count is below 113.
    kShotName = 0,
    kShotAspect4 = 4,
    kShotBlipSettings = 11,
    kShot16 = 16,
    kShot17 = 17,
    kShotSkipFrames = 33,
    kShotArealMaps = 36,
    kShotAvgImgVel = 37,
    kShotStereoRole = 69,
    kShotCrossMaps = 73,
    kShotCrossBlips = 74,
    kShotUserAttrs = 103,
    kShotId = 105,
    kShot112 = 112,
    kShot115 = 115,
    kShot116 = 116,
    kShotLensflow = 121,
    kShot122 = 122,
    kShotAlphaName = 123,
    kShotUV126 = 126,
    kShotUV127 = 127,
    kShotNN = 128,  // 128 text, 129-131 ints, 132-134 doubles
    kShot135 = 135,
    kShotMatchFNO = 136,
    kShotShutter = 137,  // 137, 138
    kShot139 = 139,
    kShot140 = 140,
    kShotKurveMode = 141,
    kShotKurvePoints = 143,
    kShotKurveCorners = 151,
    // Writing an empty entry here brings a shorter record up to 288 children, for shots and prep
    // sets alike.
    kShotLastSlot = 287,
};

constexpr UINT kInfoBox = 0x40;
constexpr int kConfGlob = 0x676C6F62;
constexpr int kParamDcor = 0x64636F72;
constexpr int kParamSdns = 0x73646E73;
constexpr int kParamBdns = 0x62646E73;

constexpr char kManualChanges[] =
    "MANUAL CHANGES REQUIRED! On the Image Preprocessor's Output tab, enable Resampling and set the size and "
    "aspect "
    "to the ORIGINAL distorted shot's--the desired output's. On the Shot Settings panel, set the aspect "
    "ratio to the "
    "undistorted shot's--the input's.";

// Must match the stored element byte for byte, since its size is passed to Get. The pad puts the
// first double at offset 8, for 32 bytes in all; the four-value form takes 40.
struct OldKey3 {  // type 20
    int32_t frame, pad;
    double a, b, c;
};
struct OldKey4 {  // type 21
    int32_t frame, pad;
    double a, b, c, d;
};

}  // namespace

// A new empty channel-key list with default (a, b, c; frame; type); with
// oneKey, element 0 equal to it at frame 0.
void KeyedList(Scene& s, int c, int i, int attr, double a, double b, double cc, int frame, int type,
               bool oneKey) {
    // The same key serves twice: first as the list's default element with the caller's frame,
    // often -1, then, if asked for, as element 0 with the frame set to 0. The attribute is given
    // over to the new list, so a caller converting old data must copy it out first.
    GenKey k = MakeGenKey(a, b, cc, frame, type);
    s.SetList(kTypeGenKey, &k, sizeof k, c, i, attr);
    if (oneKey) {
        k.frame = 0;
        s.Set(kTypeGenKey, &k, sizeof k, c, i, attr, 0);
    }
}

// Eccentricity keys of files before 1904 held the square of today's value.
static int EccentricitySquareRoots(Scene& s, int c, int i) {
    // Only a list of whole channel keys holds squares: the walk is bounded
    // by the keys the record really holds, not by any count over other bytes.
    if (s.GetType(c, i, kPreEccentricity) != kNodeList ||
        s.GetType(c, i, kPreEccentricity, 0) != kTypeGenKey ||
        s.GetLength(c, i, kPreEccentricity) < int(sizeof(GenKey)))
        return 0;
    int changes = 0;
    // Taking the root is not repeatable: 0.81 becomes 0.9, but a second pass would make it about
    // 0.949. Nothing in a key tells a square from a root, so both callers gate this on the file
    // version.
    for (int k = 0, n = s.GetCount(c, i, kPreEccentricity); k < n; k++) {
        GenKey key;
        s.Get(kTypeGenKey, &key, sizeof key, c, i, kPreEccentricity, k);
        // 1.0 is its own root, so such a key is neither rewritten nor counted as a change.
        if (key.v[0] == 1.0) continue;
        // The absolute value keeps a negative number from turning into NaN: -0.25 gives 0.5.
        key.v[0] = std::sqrt(std::fabs(key.v[0]));
        s.Set(kTypeGenKey, &key, sizeof key, c, i, kPreEccentricity, k);
        changes++;
    }
    return changes;
}

// The curve corner bytes of records from before they were stored: one byte
// per control point, 1 for the last curve and 0 for the others.
static void CurveCornerBytes(Scene& s, int c, int i, const int* counts) {
    for (int k = 0; k < 5; k++) {
        // A list that is already there is left alone, including the last curve's when the caller
        // has just made it.
        if (s.GetSafeType(c, i, kShotKurveCorners + k) != 0) continue;
        char v = k == 4 ? 1 : 0;
        // The list is made even for a curve with no points, in which case it holds the default
        // alone. With three points the last curve gets 1, 1, 1.
        s.SetList(kTypeChar, &v, 1, c, i, kShotKurveCorners + k);
        for (int p = 0; p < counts[k]; p++) s.Set(kTypeChar, &v, 1, c, i, kShotKurveCorners + k, p);
    }
}

// Recognises old data by its stored type and not by version, so a record already converted passes
// through unchanged. Shots call this late, after the ladder has filled missing slots, some of them
// in the old double form; prep sets call it first.
int CvxI::UpgradeKeyTypes(int c, int i) {
    int result = 0;
    if (GetType(c, i, kPreLevel, 0) == kTypeFrameLoMidHi) {
        const int n = GetCount(c, i, kPreLevel);
        // The old keys are copied out in full before KeyedList replaces the list they live in.
        std::vector<OldKey3> old(static_cast<size_t>(n));
        for (int k = 0; k < n; k++)
            Get(kTypeFrameLoMidHi, &old[size_t(k)], sizeof(OldKey3), c, i, kPreLevel, k);
        KeyedList(*this, c, i, kPreLevel, 0, 0.5, 1.0, -1, 0, false);
        for (int k = 0; k < n; k++) {
            GenKey key =
                MakeGenKey(old[size_t(k)].a, old[size_t(k)].b, old[size_t(k)].c, old[size_t(k)].frame, 0);
            Set(kTypeGenKey, &key, sizeof key, c, i, kPreLevel, k);
        }
        result = 1;
    }
    if (GetType(c, i, kPreROI, 0) == kTypeFrameMinMax) {
        // The second list has to exist before the loop below writes to it. A shot gets it from the
        // ladder's own step for counts below 73; a prep set has no such step.
        if (GetCount(c, i) < 73) {
            KeyedList(*this, c, i, kPreROI2, 1.0, 1.0, 0, -1, 0, true);
            result++;
        }
        const int n = GetCount(c, i, kPreROI);
        std::vector<OldKey4> old(static_cast<size_t>(n));
        for (int k = 0; k < n; k++) Get(kTypeFrameMinMax, &old[size_t(k)], sizeof(OldKey4), c, i, kPreROI, k);
        KeyedList(*this, c, i, kPreROI, 0, 0, 0, -1, 0, false);
        for (int k = 0; k < n; k++) {
            // One old key splits into two at the same frame and index. A key at frame 10 with 0.1,
            // 0.2, 0.8, 0.9 leaves 0.1, 0.2 in kPreROI and 0.8, 0.9 in kPreROI2.
            const OldKey4& o = old[size_t(k)];
            GenKey lo = MakeGenKey(o.a, o.b, 0, o.frame, 0);
            GenKey hi = MakeGenKey(o.c, o.d, 0, o.frame, 0);
            Set(kTypeGenKey, &lo, sizeof lo, c, i, kPreROI, k);
            Set(kTypeGenKey, &hi, sizeof hi, c, i, kPreROI2, k);
        }
    }
    // The type of kPreColor stands for all four attributes: if it is still a plain double, the
    // other three are read as doubles too. All are read before the first list is made.
    if (GetType(c, i, kPreColor) == kTypeDouble) {
        const int attrs[4] = {kPreColor, kPreHue, kPreDistort, kPreScale};
        double v[4];
        for (int k = 0; k < 4; k++) v[k] = GetD(c, i, attrs[k]);
        KeyedList(*this, c, i, kPreHue, 0, 0, 0, -1, 0, false);
        KeyedList(*this, c, i, kPreDistort, 0, 0, 0, -1, 1, false);
        KeyedList(*this, c, i, kPreColor, 1.0, 0, 0, -1, 0, false);
        KeyedList(*this, c, i, kPreScale, 1.0, 0, 0, -1, 0, false);
        for (int k = 0; k < 4; k++) {
            // Each old value becomes the key at frame 0. The key type has to agree with the list
            // made above, which is 1 for kPreDistort and 0 for the rest.
            GenKey key = MakeGenKey(v[k], 0, 0, 0, attrs[k] == kPreDistort ? 1 : 0);
            Set(kTypeGenKey, &key, sizeof key, c, i, attrs[k], 0);
        }
        result++;
    }
    return result;
}

// Brings one shot up to the current layout and returns how many changes were made, 0 meaning none
// were counted. The steps run in ascending order of child count, because each fills the slots just
// past the end that the next one tests for. A new step belongs at its place in that order.
int CvxI::UpgradeShot(ShInt j, double fileVersion) {
    const int version = FileVersionInt(fileVersion);
    int changes = 0;
    // Counts afresh on each call, since the steps lengthen the record. A shot with 70 children
    // skips the test for 70, runs the one for 71, and the following tests then see the longer
    // record.
    auto n = [&]() { return GetCount(kClassShot, j); };
    // The condition is evaluated before the body runs, and a body counts as one change however
    // many attributes it writes.
    auto step = [&](bool run, auto&& body) {
        if (!run) return;
        body();
        changes++;
    };
    // With oneKey false the list starts without keys, and the calls below that pass false are
    // followed by a setter for the value. Those passing true have no setter after them.
    auto keyed = [&](int attr, double a, double b, double c, int type, bool oneKey) {
        KeyedList(*this, kClassShot, j, attr, a, b, c, -1, type, oneKey);
    };
    auto areal = [&](int attr) {
        const ArealMap none = NoArealMap();
        SetList(kTypeArealMap, &none, sizeof none, kClassShot, j, attr);
    };

    // The integer is read before the slot is cleared, and the slot is cleared before the double
    // goes in.
    if (GetType(kClassShot, j, kShotAspect4) == kTypeInt) {
        const int v = GetI(kClassShot, j, kShotAspect4);
        SetTree(nullptr, kClassShot, j, kShotAspect4);
        SetD(double(v), kClassShot, j, kShotAspect4);
        changes++;
    }
    step(n() < 34, [&] {
        SetD(0.0, kClassShot, j, kShot16);
        SetI(0, kClassShot, j, kShot17);
        SetShotPreSubsample(j, 1);
        // These four are written in the old double form on purpose of order: UpgradeKeyTypes,
        // called near the end, turns them into key lists. The blur values written as doubles are
        // likewise converted further down.
        SetD(1.0, kClassShot, j, kPreColor);
        SetD(0.0, kClassShot, j, kPreHue);
        SetD(0.0, kClassShot, j, kPreDistort);
        SetD(1.0, kClassShot, j, kPreScale);
        SetShotPreApply(j, 0);
        SetShotPreChannelize(j, 0);
        SetShotPreInvert(j, 0);
        SetD(0.0, kClassShot, j, kPreBlur);
        SetShotPrePad(j, DRect{});
        keyed(kPreLevel, 0, 0.5, 1.0, 0, true);
        keyed(kPreROI, 0, 0, 0, 0, true);
        char zero = 0;
        SetList(kTypeChar, &zero, 1, kClassShot, j, kShotSkipFrames);
    });
    step(n() < 36, [&] { RegenAspect(j, 1); });
    step(n() < 37, [&] { areal(kShotArealMaps); });
    step(n() < 38, [&] {
        PoinT still(0, 0);
        SetList(kTypePoint, &still, sizeof still, kClassShot, j, kShotAvgImgVel);
    });
    step(n() < 45, [&] { SetShotScreenDefaults(j); });
    step(n() < 58, [&] { GyroReset(j, 1); });
    step(n() < 65, [&] { SetShotKeepAlpha(j, 0); });
    step(n() < 66, [&] { SetD(0.0, kClassShot, j, kPreHiPass); });
    step(n() < 67, [&] { SetShotPreInterp(j, 0); });
    step(n() < 68, [&] { SetShotSupvFilterType(j, 0); });
    step(n() < 69, [&] {
        // In 64 bits: a stored end may be INT_MAX. A count whose length in
        // frames no int holds is kept at the largest that one does.
        const int len = std::max(GetDoubleLength(j), 1);
        // An end of 299 with a length of 100 gives 300 / 100 = 3, and a remainder is dropped. An
        // end of INT_MAX with length 1 gives 2147483648, which the next line lowers to INT_MAX.
        const int64_t count = (int64_t(GetShotEnd(j)) + 1) / len;
        SetShotFrameCount(j, int(std::min<int64_t>(count, INT_MAX / len)));
    });
    step(n() < 70, [&] { SetShotStereo(j, 0); });
    step(n() < 71, [&] {
        keyed(kPreCubic, 0, 0, 0, 1, false);
        SetShotPreCubic(j, 0, 0.0);
    });
    step(n() < 72, [&] { SetShotPreLensName(j, RString("")); });
    step(n() < 73, [&] { keyed(kPreROI2, 1.0, 1.0, 0, 0, true); });
    step(n() < 74, [&] { areal(kShotCrossMaps); });
    step(n() < 75, [&] { Sprout(kClassShot, j, kShotCrossBlips); });
    step(n() < 76, [&] { SetShotPreColorMapName(j, RString("")); });
    step(n() < 77, [&] {
        keyed(kPreExposure, 0, 0, 0, 1, false);
        SetShotPreExposure(j, 0, 0.0);
    });
    step(n() < 78, [&] { Set16BitOutShot(j, -1); });
    step(n() < 82, [&] {
        SetShotRenderFile(j, "");
        SetShotRenderSettings(j, "");
        SetShotRenderCompression(j, "");
        SetShotBatchMode(j, 0);
    });
    step(n() < 83, [&] { SetShotPreMirror(j, 0); });
    step(n() < 103, [&] { ResetStereoGeometry(j, 1); });
    step(n() < 104, [&] { Sprout(kClassShot, j, kShotUserAttrs); });
    step(n() < 105, [&] { SetShotDoCorners(j, 0); });
    step(n() < 106, [&] { SetRUID(CreateNewRUID(), kClassShot, j, kShotId); });
    step(n() < 107, [&] { SetShotIsSurvey(j, 0); });
    step(n() < 109, [&] {
        SetShotEnableRolling(j, 0);
        SetShotRollingShutter(j, PrefD(kPrefRollingShutter));
    });
    step(n() < 112, [&] {
        SetShotPreviewFile(j, "");
        SetShotPreviewSettings(j, "");
        SetShotPreviewCompression(j, "");
    });
    step(n() < 113, [&] { SetS("", kClassShot, j, kShot112); });
    step(n() < 115, [&] {
        SetD(0.0, kClassShot, j, kPreLumaBlur);
        SetD(0.0, kClassShot, j, kPreChromaBlur);
    });
    step(n() < 116, [&] { SetI(4, kClassShot, j, kShot115); });
    step(n() < 117, [&] { SetI(0, kClassShot, j, kShot116); });
    step(n() < 119, [&] {
        SetD(0.0, kClassShot, j, kPreDenoise);
        SetShotPreVRMode(j, 0);
    });
    // Has to follow the step for counts below 34, which sets the apply flag to 0 on records that
    // lacked it, so those raise no warning. The warning alters nothing and is not counted.
    if (GetI(kClassShot, j, kPreApply) != 0 && version <= 1603) UpgradeWarning(kManualChanges, kInfoBox);
    step(n() < 121, [&] {
        keyed(kPreQuartic, 0, 0, 0, 1, false);
        SetShotPreQuartic(j, 0, 0.0);
        SetShotPreLensType(j, 1);
    });
    step(n() < 122, [&] { SetS("", kClassShot, j, kShotLensflow); });
    step(n() < 123, [&] { SetI(1, kClassShot, j, kShot122); });
    step(n() < 124, [&] { SetS("", kClassShot, j, kShotAlphaName); });
    step(n() < 126, [&] {
        keyed(kPreVerticalScale, 1.0, 0, 0, 1, false);
        SetShotPreVerticalScale(j, 0, 1.0);
        keyed(kPreEccentricity, 1.0, 0, 0, 1, false);
        SetShotPreEccentricity(j, 0, 1.0);
    });
    // Comes after the step that creates the eccentricity list. The value given there is 1.0, which
    // the root leaves as it is.
    if (version < 1904) changes += EccentricitySquareRoots(*this, kClassShot, j);
    step(n() < 128, [&] {
        SetS("", kClassShot, j, kShotUV126);
        SetS("", kClassShot, j, kShotUV127);
    });
    step(n() < 135, [&] {
        SetS("", kClassShot, j, kShotNN);
        for (int k = 1; k <= 3; k++) SetI(0, kClassShot, j, kShotNN + k);
        for (int k = 4; k <= 6; k++) SetD(0.0, kClassShot, j, kShotNN + k);
    });
    step(n() < 136, [&] { SetI(0, kClassShot, j, kShot135); });
    step(n() < 139, [&] {
        // The first preference is kept as an integer, while the two shutter preferences are read
        // as integers and stored as doubles.
        SetI(PrefI(kPrefMatchFNO), kClassShot, j, kShotMatchFNO);
        SetD(double(PrefI(kPrefShutter)), kClassShot, j, kShotShutter);
        SetD(double(PrefI(kPrefShutter + 1)), kClassShot, j, kShotShutter + 1);
    });
    step(n() < 141, [&] {
        SetI(0, kClassShot, j, kShot139);
        SetI(0, kClassShot, j, kShot140);
    });
    step(n() < 142, [&] {
        InitVidevi(kClassShot, j);
        ResetVidevi(kClassShot, j);
    });
    // Taken before the next step, which writes slot 155 and can lift the count to 156. Testing the
    // count afterwards would skip the corner bytes of curves 0 to 3 in just the records that need
    // them.
    const int before = n();
    step(n() < 148, [&] {
        Sprout(kClassShot, j, kShotKurvePoints + 4);
        char one = 1;
        // The last curve's corner list defaults to 1, the value CurveCornerBytes uses for it. As
        // the list now exists, that function passes over it.
        SetList(kTypeChar, &one, 1, kClassShot, j, kShotKurveCorners + 4);
        ResetKurveChan(kClassShot, j, 4);
    });
    if (before <= 155) {
        int counts[5];
        for (int k = 0; k < 5; k++) counts[k] = GetShotPreKurveNCP(j, k);
        CurveCornerBytes(*this, kClassShot, j, counts);
    }
    // The name can be read here because the step for counts below 76 has given older shots an
    // empty one. With an empty name the level keys stay.
    if (version <= 2200) {
        RString map;
        GetShotPreColorMapName(j, map);
        if (map.Len() > 0) DeleteShotPreLevelKey(j, 0, 8);
    }
    // The type of kPreBlur decides for all five. This must come after the steps that write them as
    // doubles, the last being the one for counts below 119. A value of 2.5 becomes the new list's
    // default element, with no separate key.
    if (GetType(kClassShot, j, kPreBlur) == kTypeDouble)
        for (int a : {kPreBlur, kPreLumaBlur, kPreChromaBlur, kPreHiPass, kPreDenoise}) {
            const double v = GetD(kClassShot, j, a);
            KeyedList(*this, kClassShot, j, a, v, 0, 0, 0, 1, false);
        }
    step(n() < kShotLastSlot + 1, [&] { SetTree(nullptr, kClassShot, j, kShotLastSlot); });
    if (CheckShotPreAdvLensParms(kClassShot, j, 0)) changes++;
    changes += UpgradeKeyTypes(kClassShot, j);
    if (GetCount(kClassShot, j, kShotBlipSettings) < 10) {
        const int c = config.GetI(kConfGlob, kParamDcor);
        // A density set in the configuration takes precedence; the constant applies when the
        // parameter is absent. Each of the two is looked up on its own.
        SetShotSmallBlipDens(j, config.Contains(c, kParamSdns) ? config.GetD(c, kParamSdns) : 0.002);
        SetShotBigBlipDens(j, config.Contains(c, kParamBdns) ? config.GetD(c, kParamBdns) : 0.001);
        changes++;
    }
    // The length is read again here, after the density setters above have run.
    step(GetCount(kClassShot, j, kShotBlipSettings) < 21, [&] { ResetBlipSettings(j, kBlipResetEdges); });
    // If a shot of role 2 directly follows one of role 1 and both carry the same id, the second
    // gets a new one. The j > 0 test comes first so that shot -1 is never read. The comparison
    // uses the unrounded file version, as the limit has a fractional part.
    step(j > 0 && fileVersion <= 2012.11 && GetI(kClassShot, j, kShotStereoRole) == 2 &&
             GetI(kClassShot, j - 1, kShotStereoRole) == 1 &&
             GetRUID(kClassShot, j, kShotId) == GetRUID(kClassShot, j - 1, kShotId),
         [&] { SetRUID(CreateNewRUID(), kClassShot, j, kShotId); });
    return changes;
}

// A double (0 when missing) becomes the single key at frame 0 of a new
// channel-key list; a list stays.
static void UpgradePrepParmToKeys(Scene& s, int c, int i, int attr) {
    // Makes the conversion repeatable, and lets a set with some parameters already keyed keep
    // those.
    if (s.GetType(c, i, attr) == kNodeList) return;
    const double v = s.GetSafeType(c, i, attr) == kTypeDouble ? s.GetD(c, i, attr) : 0;
    // Unlike the shot's version of this conversion, the default element is 0 and the value goes
    // into a real key, so 2.5 ends up as key 0 at frame 0. The old double is read before this call
    // replaces it.
    KeyedList(s, c, i, attr, 0, 0, 0, 0, 1, false);
    GenKey k = MakeGenKey(v, 0, 0, 0, 1);
    s.Set(kTypeGenKey, &k, sizeof k, c, i, attr, 0);
}

// Works mostly by asking whether an attribute is present, where the shot ladder goes by child
// count. A set may therefore have gaps, and each is filled by itself. Returns the number of
// changes counted.
int CvxI::UpgradePrepSet(int p, int version) {
    const int c = kClassPrepSet;
    // Runs first, so the level keys handled below are already in the new form.
    int changes = UpgradeKeyTypes(c, p);
    auto missing = [&](int attr) { return GetSafeType(c, p, attr) == 0; };
    if (missing(3)) SetRUID(CreateNewRUID(), c, p, 3), changes++;
    if (missing(4)) SetI(-1, c, p, 4), changes++;
    if (missing(5)) SetI(-1, c, p, 5), changes++;
    if (missing(6)) SetS("", c, p, 6), changes++;
    if (missing(7)) SetI(0, c, p, 7), changes++;
    if (version < 1904 && GetType(c, p, kPreEccentricity) == kNodeList)
        changes += EccentricitySquareRoots(*this, c, p);
    if (version <= 2200) {
        RString map;
        GetRS(map, c, p, kPreColorMapName);
        const int n = GetCount(c, p, kPreLevel);
        // Passes the full key count with index 0, and is skipped when the list has no keys.
        if (map.Len() > 0 && n > 0) Delete(n, c, p, kPreLevel, 0);
    }
    // The blur attribute decides whether the five are visited at all; the helper then checks each
    // one separately.
    if (GetType(c, p, kPreBlur) != kNodeList)
        for (int a : {kPreBlur, kPreLumaBlur, kPreChromaBlur, kPreHiPass, kPreDenoise})
            UpgradePrepParmToKeys(*this, c, p, a);
    if (missing(kShotKurveMode)) {
        InitVidevi(c, p);
        ResetVidevi(c, p);
        changes++;
    }
    // Read before the fifth curve is added, for the same reason as in the shot ladder: that block
    // writes slot 155, which would make the test for 155 or fewer fail.
    const int count = GetCount(c, p);
    if (missing(kShotKurvePoints + 4)) {
        Sprout(c, p, kShotKurvePoints + 4);
        char one = 1;
        SetList(kTypeChar, &one, 1, c, p, kShotKurveCorners + 4);
        ResetKurveChan(c, p, 4);
        changes++;
    }
    if (count <= 155) {
        int counts[5];
        for (int k = 0; k < 5; k++) counts[k] = GetCount(c, p, kShotKurvePoints + k);
        CurveCornerBytes(*this, c, p, counts);
    }
    // Counts again, because the value saved above may be out of date by now.
    if (GetCount(c, p) < kShotLastSlot + 1) SetTree(nullptr, c, p, kShotLastSlot), changes++;
    if (CheckShotPreAdvLensParms(c, p, 0)) changes++;
    return changes;
}
