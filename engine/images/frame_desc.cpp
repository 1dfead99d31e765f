/*
 * Copies the settings that shape one frame of a shot into a plain value, then judges whether two
 * such values would give the same image. The constructor reads through CvxI and derives in a fixed
 * order: the adjustment flags come from the gyro state, the field values depend on those flags,
 * and the warp flag depends on nearly all that came before. Settings that cannot act on the chosen
 * kind stay at their defaults, so changing them does not alter the key. Equiv relies on this, and
 * skips values that the rest of the description makes irrelevant.
 */
#include "engine/images/frame_desc.h"

#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/cali_manager.h"
#include "engine/prefs/prefs.h"
#include "engine/prep/color_map.h"
#include "engine/prep/color_map_manager.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Shot channel numbers that AdjustMatters passes to KeyAccessor.
enum : int {
    kGyroFixMotion = 48,
    kGyroFixScale = 49,
    kGyroFixRotate = 50,
};

// Bits of the shot's gyro mode. Bit 0x80 selects the gyro output size, and either of 0x01 and 0x02
// lets the gyro tracks count in adjustFlags.
enum : int {
    kModePanTilt = 0x01,
    kModeRoll = 0x02,
    kModeLockPanTilt = 0x20,
    kModeResample = 0x80,
};

// Bit of vrMode that forces a warp and brings the field values into the comparison.
constexpr int kVRWarp = 2;

// A NaN fails the test as well and becomes 0, so it cannot enter the key by this way.
double AtLeast0(double v) { return v >= 0 ? v : 0; }

bool SameRect(const DRect& a, const DRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Exact comparison: a NaN entry makes the tables differ, and two empty tables are the same.
bool SameTab(const Tab<double>& a, const Tab<double>& b) {
    if (a.Count() != b.Count()) return false;
    for (int i = 0; i < a.Count(); i++)
        if (!(a[i] == b[i])) return false;
    return true;
}

}  // namespace

// ---- FieldDesc ----

void FieldDesc::Clear() { *this = FieldDesc(); }

bool FieldDesc::operator==(const FieldDesc& o) const {
    return track0.x == o.track0.x && track0.y == o.track0.y && track0.z == o.track0.z &&
           track1.x == o.track1.x && track1.y == o.track1.y && track1.z == o.track1.z &&
           fixMotion.x == o.fixMotion.x && fixMotion.y == o.fixMotion.y && fixRotate == o.fixRotate &&
           fixScale == o.fixScale && fixFOV == o.fixFOV;
}

// The unnamed parameter is the gyro mode, which has no effect here. keyFrame counts fields in
// interlace modes 1 and 2, and frames otherwise. Without bit 0 the tracks are zeroed, so track
// edits leave the description unchanged.
void FieldDesc::FieldHelper(CvxI& app, ShInt shot, int, int keyFrame, int flags) {
    fixFOV = app.GetGyroFixFOV(shot, keyFrame);
    fixMotion = app.GetGyroFixMotion(shot, keyFrame);
    fixRotate = app.GetGyroFixRotate(shot, keyFrame);
    fixScale = app.GetGyroFixScale(shot, keyFrame);
    if (flags & 1) {
        app.GetGyroTrack(0, shot, keyFrame, &track0);
        app.GetGyroTrack(1, shot, keyFrame, &track1);
    } else {
        track0 = Vector(0, 0, 0);
        track1 = Vector(0, 0, 0);
    }
}

// In modes 1 and 2 the index counts fields, two to a source frame. Index 7 gives source 3 in both,
// with field 1 in mode 1 and field 0 in mode 2. Mode 4 keeps the index as the source and answers
// field 1; other modes answer field 0.
int WhichFieldDesc(int index, int interlace, int* source) {
    int field = 0, src = index;
    if (interlace == 1) {
        field = index & 1;
        src = index >> 1;
    } else if (interlace == 2) {
        field = (index & 1) ^ 1;
        src = index >> 1;
    } else if (interlace == 4) {
        field = 1;
    }
    if (source) *source = src;
    return field;
}

// ---- FrameDesc ----

FrameDesc::FrameDesc(CvxI& app, ShInt shot, int index, int kind) {
    if (!raw_caching) kind = kFrameDescFull;

    frame = index;
    mustLoadAlpha = app.MustLoadAlpha(shot);
    procDepth = app.Get16BitSrcShot(shot);
    storeDepth = app.Get16BitOutShot(shot);
    rangeAdjust = app.GetShotRangeAdjust(shot);
    interlace = app.GetShotIntlc(shot);
    // The settings below are read at the source frame, so both fields of a pair share them:
    // indices 6 and 7 both give frame 3. The curves are the exception.
    if (interlace == 1 || interlace == 2) {
        frame = index >> 1;
        fieldCount = 2;
    } else {
        fieldCount = 1;
    }
    preApply = app.GetShotPreApply(shot);

    // Subsampling and region are neutral for this kind, so changing either in the shot leaves its
    // description equivalent.
    if (kind == kFrameDescPrepare) {
        subsample = 0;
        roi = DRect{0, 0, 1, 1};
    } else {
        subsample = app.GetShotPreSubsample(shot);
        app.GetShotPreROI(shot, frame, roi);
    }
    // A raw description carries the blurs only when subsampling is on. With subsample 0, a blur
    // edit keeps the cached raw frame usable.
    if (kind == kFrameDescRaw && subsample == 0) {
        blur = lumaBlur = chromaBlur = 0;
    } else {
        blur = AtLeast0(app.GetShotPreBlur(shot, frame));
        lumaBlur = AtLeast0(app.GetShotPreLumaBlur(shot, frame));
        chromaBlur = AtLeast0(app.GetShotPreChromaBlur(shot, frame));
    }

    srcAspect = app.GetShotSrcAspect(shot);
    backPlateWidth = app.GetShotBackPlateWidth(shot);
    squeeze = app.GetShotSqueeze(shot);
    lensType = app.GetShotPreLensType(shot);

    if (kind == kFrameDescRaw) {
        // Only source-side settings: everything else neutral (the defaults).
        lensType = 1;
    } else {
        hiPass = AtLeast0(app.GetShotPreHiPass(shot, frame));
        channelize = app.GetShotPreChannelize(shot);
        app.GetShotPrePad(shot, pad);
        RString name;
        app.GetShotPreLensName(shot, name);
        // The destructor releases this map, so the pointer kept here must own a reference.
        lensMap = cali_manager ? cali_manager->GetBaseMap(name) : nullptr;
        scale = app.GetShotPreScale(shot, frame);
        // One lens model at most is recorded: a named map wins, then the plain coefficients for
        // lens type 1, then the parameter table for other types. The unused ones stay at their
        // defaults and cannot cause a mismatch.
        if (!lensMap && lensType == 1) {
            distort = app.GetShotPreDistort(shot, frame);
            cubic = app.GetShotPreCubic(shot, frame);
            quartic = app.GetShotPreQuartic(shot, frame);
            vScale = app.GetShotPreVerticalScale(shot, frame);
            double e = app.GetShotPreEccentricity(shot, frame);
            // A square that keeps the sign: 0.5 gives 0.25 and -0.5 gives -0.25.
            eccSquare = e * (e < 0 ? -e : e);
        } else if (!lensMap) {
            const int n = app.GetShotPreNumAdvLensParm(shot);
            advLensParms.SetCount(n);
            for (int p = 0; p < n; p++) advLensParms[p] = app.GetShotPreAdvLensParm(p, shot, frame);
        }
        app.GetShotPreColorMapName(shot, name);
        if (colormap_manager) colorMap = colormap_manager->GetColorMap(name);
        app.GetShotPreLevel(shot, frame, levelLow, levelMid, levelHigh);
        color = app.GetShotPreColor(shot, frame);
        hue = app.GetShotPreHue(shot, frame);
        exposure = app.GetShotPreExposure(shot, frame);
        invert = app.GetShotPreInvert(shot);
        interp = app.GetShotPreInterp(shot);
        mirror = app.GetShotPreMirror(shot);
        denoise = AtLeast0(app.GetShotPreDenoise(shot, frame));
        vrMode = app.GetShotPreVRMode(shot);
        kurveMode = app.GetShotPreKurveMode(shot);
        // Bits 0 to 4 each select one curve. A mode of 5 reads curves 0 and 2, and the others stay
        // empty.
        if (kurveMode) {
            DRect r = app.GetShotPreKurveRange(shot);
            kurveRange[0] = r.left;
            kurveRange[1] = r.top;
            kurveRange[2] = r.right;
            kurveRange[3] = r.bottom;
            // Curves are read at the index as asked, not at the source frame.
            for (int c = 0; c < 5; c++)
                if (kurveMode & (1 << c)) app.GetShotPreKurveCPs(shot, c, index, kurveX[c], kurveY[c]);
        }
    }

    const int mode = app.GetGyroMode(shot);
    // Zero sizes mean that no output size was set by the gyro; a non-zero size later forces a
    // warp.
    if ((mode & kModeResample) && kind != kFrameDescRaw) {
        outWidth = app.GetGyroOutHRes(shot);
        outHeight = app.GetGyroOutVRes(shot);
        outAspect = app.GetGyroOutAspect(shot);
    } else {
        outWidth = outHeight = 0;
        outAspect = app.GetShotAspect(shot);
    }
    adjustFlags = 0;
    if (kind != kFrameDescRaw) {
        // Bit 0 says the tracks take part: both must exist and the mode must include pan/tilt or
        // roll. Bit 1 says the fix channels do something. A raw description keeps 0.
        if (app.HasGyroTrack(0, shot) && app.HasGyroTrack(1, shot) && (mode & (kModePanTilt | kModeRoll)))
            adjustFlags |= 1;
        if (AdjustMatters(app, shot)) adjustFlags |= 2;
    }

    firstField.Clear();
    secondField.Clear();
    stabModeFlag = 0;
    // FieldsMatter looks at adjustFlags, vrMode and lensType, so this block must follow all three.
    // When it is false the fields stay cleared.
    if (FieldsMatter()) {
        const int f = frame;
        // Interlaced fields are keyed at 2f and 2f + 1. For source frame 3, mode 1 puts key 6 in
        // firstField and 7 in secondField, while mode 2 swaps them, in agreement with
        // WhichFieldDesc. Mode 4 fills the second field alone, at the frame itself.
        switch (interlace) {
            case 1:
                firstField.FieldHelper(app, shot, mode, 2 * f, adjustFlags);
                secondField.FieldHelper(app, shot, mode, 2 * f + 1, adjustFlags);
                break;
            case 2:
                secondField.FieldHelper(app, shot, mode, 2 * f, adjustFlags);
                firstField.FieldHelper(app, shot, mode, 2 * f + 1, adjustFlags);
                break;
            case 4:
                secondField.FieldHelper(app, shot, mode, f, adjustFlags);
                break;
            default:
                firstField.FieldHelper(app, shot, mode, f, adjustFlags);
                break;
        }
        // Both bits are required: mode 0x21 gives 1, while 0x20 alone gives 0.
        stabModeFlag =
            (mode & (kModePanTilt | kModeLockPanTilt)) == (kModePanTilt | kModeLockPanTilt) ? 1 : 0;
    }

    // Must come last, as it tests finished values. A raw description ends with 0, since what is
    // tested here was left neutral. A fisheye lens type warps even with its parameters at their
    // defaults.
    if (adjustFlags || outWidth || outHeight || lensMap || (vrMode & kVRWarp) || scale != 1) {
        needsWarp = 1;
    } else if (lensType != 1) {
        needsWarp =
            AdvLensAtDefaults(lensType, advLensParms.begin()) ? (AdvLensIsFisheye(lensType) ? 1 : 0) : 1;
    } else {
        needsWarp = distort != 0 || cubic != 0 || quartic != 0 || vScale != 1 ? 1 : 0;
    }
}

// Members are listed by hand because the pointers need extra references. A member added to the
// class must be added here too, or copies, such as a cached frame's key, would hold its default
// instead.
FrameDesc::FrameDesc(const FrameDesc& o)
    : frame(o.frame),
      mustLoadAlpha(o.mustLoadAlpha),
      procDepth(o.procDepth),
      storeDepth(o.storeDepth),
      rangeAdjust(o.rangeAdjust),
      preApply(o.preApply),
      interlace(o.interlace),
      fieldCount(o.fieldCount),
      subsample(o.subsample),
      blur(o.blur),
      hiPass(o.hiPass),
      lumaBlur(o.lumaBlur),
      chromaBlur(o.chromaBlur),
      srcAspect(o.srcAspect),
      backPlateWidth(o.backPlateWidth),
      squeeze(o.squeeze),
      outAspect(o.outAspect),
      outWidth(o.outWidth),
      outHeight(o.outHeight),
      pad(o.pad),
      roi(o.roi),
      lensMap(o.lensMap),
      distort(o.distort),
      cubic(o.cubic),
      quartic(o.quartic),
      scale(o.scale),
      vScale(o.vScale),
      eccSquare(o.eccSquare),
      colorMap(o.colorMap),
      levelLow(o.levelLow),
      levelMid(o.levelMid),
      levelHigh(o.levelHigh),
      color(o.color),
      hue(o.hue),
      exposure(o.exposure),
      channelize(o.channelize),
      invert(o.invert),
      interp(o.interp),
      mirror(o.mirror),
      denoise(o.denoise),
      vrMode(o.vrMode),
      lensType(o.lensType),
      advLensParms(o.advLensParms),
      kurveMode(o.kurveMode),
      stabModeFlag(o.stabModeFlag),
      needsWarp(o.needsWarp),
      adjustFlags(o.adjustFlags),
      firstField(o.firstField),
      secondField(o.secondField) {
    // Each copy releases its pointers in its own destructor, so it must take its own references
    // here.
    if (lensMap) lensMap->AddRef();
    if (colorMap) colorMap->AddRef();
    // With no curve mode the range and curves keep their defaults, which Equiv does not look at.
    if (kurveMode) {
        for (int i = 0; i < 4; i++) kurveRange[i] = o.kurveRange[i];
        for (int c = 0; c < 5; c++) {
            kurveX[c] = o.kurveX[c];
            kurveY[c] = o.kurveY[c];
        }
    }
}

FrameDesc::~FrameDesc() {
    if (lensMap) lensMap->Release();
    if (colorMap) colorMap->Release();
}

// Shared by the constructor, which fills the fields when this holds, and Equiv, which compares
// them when it holds. Both must use the same test, or unread fields would be compared or read ones
// ignored.
bool FrameDesc::FieldsMatter() const {
    return adjustFlags || (vrMode & kVRWarp) || AdvLensIsFisheye(lensType);
}

// An animated channel counts as active for the whole shot, even at frames where its value is
// neutral. Constant channels are judged by their value at frame 0: a constant scale of 1.02 gives
// 1.
int FrameDesc::AdjustMatters(CvxI& app, ShInt shot) const {
    KeyAccessor motion(2, &app, kClassShot, shot, kGyroFixMotion);
    KeyAccessor rotate(1, &app, kClassShot, shot, kGyroFixRotate);
    KeyAccessor scaleKeys(1, &app, kClassShot, shot, kGyroFixScale);
    if (!motion.IsConstant() || !rotate.IsConstant() || !scaleKeys.IsConstant()) return 1;
    PoinT m = motion.GetPt(0);
    return m.x == 0 && m.y == 0 && rotate.GetDbl(0) == 0 && scaleKeys.GetDbl(0) == 1 ? 0 : 1;
}

// When this is 0, Equiv lets the two aspects differ. Testing one side is enough, because Equiv
// compares the values tested here separately.
int FrameDesc::AspectMatters() const {
    if (distort != 0 || cubic != 0 || quartic != 0 || lensMap || blur != 0 || lumaBlur != 0 ||
        chromaBlur != 0 || outWidth || outHeight || hiPass != 0)
        return 1;
    return adjustFlags ? 1 : 0;
}

// Decides whether a progressive and an interlaced description may share a frame. A result of 0
// needs subsample 1, no padding and the full region, so a prepare description, with subsample 0,
// gives 1.
int FrameDesc::InterlaceMatters() const {
    if (distort != 0 || cubic != 0 || quartic != 0 || lensMap || scale != 1 || vScale != 1 ||
        eccSquare != 1 || blur != 0 || lumaBlur != 0 || chromaBlur != 0 || hiPass != 0 || subsample != 1 ||
        pad.left != 0 || pad.top != 0 || pad.right != 0 || pad.bottom != 0 ||
        !SameRect(roi, DRect{0, 0, 1, 1}))
        return 1;
    return adjustFlags ? 1 : 0;
}

int FrameDesc::Equiv(const FrameDesc& o) const {
    if (!(frame == o.frame && mustLoadAlpha == o.mustLoadAlpha && procDepth == o.procDepth &&
          storeDepth == o.storeDepth && rangeAdjust == o.rangeAdjust && preApply == o.preApply))
        return 0;
    // Modes 0, 1 and 2 can stand in for each other under conditions; another mode must match
    // exactly. Modes 1 and 2 differ in field order, which the field comparison below still checks
    // when fields matter. Mode 0 matches 1 or 2 when nothing here depends on interlace.
    if (interlace != o.interlace) {
        const int a = interlace, b = o.interlace;
        if (a < 0 || a > 2 || b < 0 || b > 2) return 0;
        const bool fieldSwap = (a == 1 && b == 2) || (a == 2 && b == 1);
        const bool progressive = (a == 0 || b == 0) && !InterlaceMatters();
        if (!fieldSwap && !progressive) return 0;
    }
    if (!(blur == o.blur && lumaBlur == o.lumaBlur && chromaBlur == o.chromaBlur && hiPass == o.hiPass &&
          subsample == o.subsample))
        return 0;
    if (AspectMatters() && !(srcAspect == o.srcAspect && outAspect == o.outAspect)) return 0;
    if (outWidth != o.outWidth || outHeight != o.outHeight) return 0;
    // Maps are compared by address. This works because each description holds a reference, so a
    // cached description keeps its map's address from being reused.
    if (!SameRect(pad, o.pad) || !SameRect(roi, o.roi) || lensMap != o.lensMap || !(squeeze == o.squeeze))
        return 0;
    // Under a lens map the coefficients were never read, so they are not compared. Both sides have
    // the same map by now.
    if (!lensMap) {
        if (!(distort == o.distort && cubic == o.cubic && quartic == o.quartic)) return 0;
    } else if (lensMap->mm && !(backPlateWidth == o.backPlateWidth)) {
        return 0;
    }
    if (!(scale == o.scale && vScale == o.vScale && eccSquare == o.eccSquare) || colorMap != o.colorMap)
        return 0;
    if (!(levelLow == o.levelLow && levelMid == o.levelMid && levelHigh == o.levelHigh && color == o.color &&
          hue == o.hue && exposure == o.exposure))
        return 0;
    if (channelize != o.channelize || invert != o.invert || interp != o.interp || mirror != o.mirror ||
        !(denoise == o.denoise) || vrMode != o.vrMode || lensType != o.lensType)
        return 0;
    if (lensType != 1 && !SameTab(advLensParms, o.advLensParms)) return 0;
    if (stabModeFlag != o.stabModeFlag || needsWarp != o.needsWarp || adjustFlags != o.adjustFlags) return 0;
    // The flags, VR mode and lens type are already known to be equal, so this side's answer holds
    // for the other too.
    if (FieldsMatter() && !(firstField == o.firstField && secondField == o.secondField)) return 0;
    if (kurveMode != o.kurveMode) return 0;
    if (kurveMode) {
        for (int i = 0; i < 4; i++)
            if (!(kurveRange[i] == o.kurveRange[i])) return 0;
        // Curves that the mode does not select are empty on both sides and compare equal.
        for (int c = 0; c < 5; c++)
            if (!SameTab(kurveX[c], o.kurveX[c]) || !SameTab(kurveY[c], o.kurveY[c])) return 0;
    }
    return 1;
}
