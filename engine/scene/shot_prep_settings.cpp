/*
 * Stores a shot's preprocessor settings as attributes of its record, through a scene pointer that
 * the object holds but does not own. Static settings go straight to the scene, while keyed ones
 * pass through a KeyAccessor built for each call, so nothing is cached here. The generated channel
 * methods all end in the four Channel helpers; levels and the region of interest use accessors
 * with three and two values per key. The full reset and the lens-type change are built on these
 * same accessors, and the lens-type change also relies on the scene's pending list to undo its
 * writes if one fails.
 */
#include "engine/scene/shot_prep_settings.h"

#include <initializer_list>

#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/lens_channels.h"
#include "engine/platform/loggia.h"
#include "engine/scene/color_curves.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/scene.h"

namespace {

constexpr int kShot = kClassShot;

// A record whose channel is missing gets it with the default key of a new shot.
void EnsureChannel(Scene& s, ShInt shot, int attr, const GenKey& dflt) {
    // An existing list is left alone with its keys and its default, so this is no reset; callers
    // clear the keys themselves.
    if (s.GetSafeType(kShot, shot, attr) != kNodeList)
        s.SetList(kTypeGenKey, &dflt, sizeof dflt, kShot, shot, attr);
}

}  // namespace

// ---- Static settings ----

#define PREP_INT(get, set, attr)                                                      \
    int ShotPrepSettings::get(ShInt s) const { return scene_->GetI(kShot, s, attr); } \
    int ShotPrepSettings::set(ShInt s, int v) { return scene_->SetI(v, kShot, s, attr); }

// The setters pass on the scene's result, where 0 means the write failed; ChangeShotPreLensType
// depends on that.
PREP_INT(GetShotPreSubsample, SetShotPreSubsample, kPreSubsample)
PREP_INT(GetShotPreApply, SetShotPreApply, kPreApply)
PREP_INT(GetShotPreChannelize, SetShotPreChannelize, kPreChannelize)
PREP_INT(GetShotPreInvert, SetShotPreInvert, kPreInvert)
PREP_INT(GetShotPreInterp, SetShotPreInterp, kPreInterp)
PREP_INT(GetShotPreMirror, SetShotPreMirror, kPreMirror)
PREP_INT(GetShotPreVRMode, SetShotPreVRMode, kPreVRMode)
PREP_INT(GetShotPreLensType, SetShotPreLensType, kPreLensType)

#undef PREP_INT

void ShotPrepSettings::GetShotPreLensName(ShInt s, RString& out) const {
    scene_->GetRS(out, kShot, s, kPreLensName);
}

int ShotPrepSettings::GetShotPreLensName(ShInt s, char* buf, int size) const {
    RString name;
    GetShotPreLensName(s, name);
    // The text is fetched into a local string first, so the caller's buffer gets its own copy and
    // does not depend on the scene afterwards.
    return name.Store(buf, size);
}

int ShotPrepSettings::SetShotPreLensName(ShInt s, const RString& name) {
    return scene_->SetS(name, kShot, s, kPreLensName);
}

void ShotPrepSettings::GetShotPreColorMapName(ShInt s, RString& out) const {
    scene_->GetRS(out, kShot, s, kPreColorMapName);
}

int ShotPrepSettings::GetShotPreColorMapName(ShInt s, char* buf, int size) const {
    RString name;
    GetShotPreColorMapName(s, name);
    return name.Store(buf, size);
}

int ShotPrepSettings::SetShotPreColorMapName(ShInt s, const RString& name) {
    return scene_->SetS(name, kShot, s, kPreColorMapName);
}

void ShotPrepSettings::GetShotPrePad(ShInt s, DRect& out) const {
    out.left = scene_->GetD(kShot, s, kPrePadLeft);
    out.top = scene_->GetD(kShot, s, kPrePadTop);
    out.right = scene_->GetD(kShot, s, kPrePadRight);
    out.bottom = scene_->GetD(kShot, s, kPrePadBottom);
}

int ShotPrepSettings::SetShotPrePad(ShInt s, const DRect& pad) {
    // All four sides are written even when one fails, because &= does not stop early. Results 1,
    // 1, 0, 1 combine to 0, so success means that each side was stored.
    int ok = scene_->SetD(pad.left, kShot, s, kPrePadLeft);
    ok &= scene_->SetD(pad.top, kShot, s, kPrePadTop);
    ok &= scene_->SetD(pad.right, kShot, s, kPrePadRight);
    ok &= scene_->SetD(pad.bottom, kShot, s, kPrePadBottom);
    return ok;
}

// ---- Keyed channels ----

double ShotPrepSettings::ChannelGet(ShInt s, int attr, int frame) {
    KeyAccessor k(1, scene_, kShot, s, attr);
    return k.GetDbl(frame);
}

int ShotPrepSettings::ChannelSet(ShInt s, int attr, int frame, double v) {
    KeyAccessor k(1, scene_, kShot, s, attr);
    return k.SetKeyDbl(frame, v);
}

// keepOne decides what an emptied channel becomes: with 0 it stays without keys, with 1 it gets
// its default key back.
int ShotPrepSettings::ChannelDelete(ShInt s, int attr, int frame, int flags, int keepOne) {
    KeyAccessor k(1, scene_, kShot, s, attr);
    return k.DeleteKeys(frame, flags, keepOne);
}

int ShotPrepSettings::ChannelKeyIdx(ShInt s, int attr, int frame) {
    KeyAccessor k(1, scene_, kShot, s, attr);
    return k.KeyIdx(frame);
}

// The attribute and keepOne are fixed per channel here, so callers of the generated delete cannot
// choose the wrong policy.
#define PREP_CHANNEL(Name, attr, keepOne)                                                                \
    double ShotPrepSettings::GetShotPre##Name(ShInt s, int frame) { return ChannelGet(s, attr, frame); } \
    int ShotPrepSettings::SetShotPre##Name(ShInt s, int frame, double v) {                               \
        return ChannelSet(s, attr, frame, v);                                                            \
    }                                                                                                    \
    int ShotPrepSettings::DeleteShotPre##Name##Key(ShInt s, int frame, int flags) {                      \
        return ChannelDelete(s, attr, frame, flags, keepOne);                                            \
    }                                                                                                    \
    int ShotPrepSettings::ShotPre##Name##KeyIdx(ShInt s, int frame) { return ChannelKeyIdx(s, attr, frame); }

// The last argument must agree with the two groups in the class declaration: 0 for the blur,
// high-pass and denoise channels, 1 for the others.
PREP_CHANNEL(Blur, kPreBlur, 0)
PREP_CHANNEL(LumaBlur, kPreLumaBlur, 0)
PREP_CHANNEL(ChromaBlur, kPreChromaBlur, 0)
PREP_CHANNEL(HiPass, kPreHiPass, 0)
PREP_CHANNEL(Denoise, kPreDenoise, 0)
PREP_CHANNEL(Color, kPreColor, 1)
PREP_CHANNEL(Hue, kPreHue, 1)
PREP_CHANNEL(Distort, kPreDistort, 1)
PREP_CHANNEL(Scale, kPreScale, 1)
PREP_CHANNEL(Cubic, kPreCubic, 1)
PREP_CHANNEL(Exposure, kPreExposure, 1)
PREP_CHANNEL(Quartic, kPreQuartic, 1)
PREP_CHANNEL(VerticalScale, kPreVerticalScale, 1)
PREP_CHANNEL(Eccentricity, kPreEccentricity, 1)

#undef PREP_CHANNEL

// ---- Levels and region of interest ----

int ShotPrepSettings::GetShotPreLevel(ShInt s, int frame, double& low, double& mid, double& high) {
    // One key holds all three levels, low, mid and high as x, y and z, so they always share their
    // frames.
    KeyAccessor k(3, scene_, kShot, s, kPreLevel);
    // Without keys the neutral levels are returned directly, so the result does not depend on what
    // the accessor gives for an empty channel.
    if (k.NKey() == 0) {
        low = 0;
        mid = 0.5;
        high = 1;
        return 0;
    }
    Vector v = k.GetVec(frame);
    low = v.x;
    mid = v.y;
    high = v.z;
    // A 0 here does not mean defaults: with keys at 0 and 100, frame 50 returns interpolated
    // levels and 0, because no key lies on it.
    return k.KeyIdx(frame) >= 0 ? 1 : 0;
}

int ShotPrepSettings::SetShotPreLevel(ShInt s, int frame, double low, double mid, double high) {
    KeyAccessor k(3, scene_, kShot, s, kPreLevel);
    return k.SetKeyVec(frame, Vector(low, mid, high));
}

int ShotPrepSettings::DeleteShotPreLevelKey(ShInt s, int frame, int flags) {
    KeyAccessor k(3, scene_, kShot, s, kPreLevel);
    return k.DeleteKeys(frame, flags, 1);
}

int ShotPrepSettings::GetShotPreROI(ShInt s, int frame, DRect& out) {
    // The rectangle is kept in two channels, left and top in the first, right and bottom in the
    // second. Only the first is asked for keys, so the setter and the delete must treat both
    // alike.
    KeyAccessor a(2, scene_, kShot, s, kPreROI);
    if (a.NKey() == 0) {
        out.left = out.top = 0;
        out.right = out.bottom = 1;
        return 0;
    }
    KeyAccessor b(2, scene_, kShot, s, kPreROI2);
    PoinT p1 = a.GetPt(frame), p2 = b.GetPt(frame);
    out.left = p1.x;
    out.top = p1.y;
    out.right = p2.x;
    out.bottom = p2.y;
    return a.KeyIdx(frame) >= 0 ? 1 : 0;
}

int ShotPrepSettings::SetShotPreROI(ShInt s, int frame, const DRect& roi) {
    KeyAccessor a(2, scene_, kShot, s, kPreROI);
    KeyAccessor b(2, scene_, kShot, s, kPreROI2);
    int ia = a.SetKeyPt(frame, PoinT(roi.left, roi.top));
    int ib = b.SetKeyPt(frame, PoinT(roi.right, roi.bottom));
    // Both writes are made before either is judged. The first corner's index is returned only when
    // both succeeded, and -1 otherwise.
    return ia >= 0 && ib >= 0 ? ia : -1;
}

int ShotPrepSettings::DeleteShotPreROIKey(ShInt s, int frame, int flags) {
    KeyAccessor a(2, scene_, kShot, s, kPreROI);
    KeyAccessor b(2, scene_, kShot, s, kPreROI2);
    // Both deletions run before the results are combined; a short-circuit || on the calls would
    // skip the second corner and leave the two channels with different keys.
    int ra = a.DeleteKeys(frame, flags, 1);
    int rb = b.DeleteKeys(frame, flags, 1);
    return ra | rb;
}

// ---- Advanced lens parameters ----

double ShotPrepSettings::GetShotPreAdvLensParm(int p, ShInt s, int frame) {
    // The slot is checked before it is added to the attribute base, since a number out of range
    // would read some other attribute of the shot.
    return ValidAdvLensParmSlot(p) ? ChannelGet(s, kPreAdvLensParm + p, frame) : 0;
}

int ShotPrepSettings::SetShotPreAdvLensParm(int p, ShInt s, int frame, double v) {
    // A refused slot gives -1 and not 0, because 0 is a valid key index.
    return ValidAdvLensParmSlot(p) ? ChannelSet(s, kPreAdvLensParm + p, frame, v) : -1;
}

int ShotPrepSettings::DeleteShotPreAdvLensParmKey(int p, ShInt s, int frame, int flags) {
    // Passes keepOne 0, so a parameter whose last key is deleted stays empty.
    return ValidAdvLensParmSlot(p) ? ChannelDelete(s, kPreAdvLensParm + p, frame, flags, 0) : 0;
}

int ShotPrepSettings::ShotPreAdvLensParmKeyIdx(int p, ShInt s, int frame) {
    return ValidAdvLensParmSlot(p) ? ChannelKeyIdx(s, kPreAdvLensParm + p, frame) : -1;
}

int ShotPrepSettings::ShotPreAdvLensParmNumKey(int p, ShInt s) {
    if (!ValidAdvLensParmSlot(p)) return 0;
    KeyAccessor k(1, scene_, kShot, s, kPreAdvLensParm + p);
    return k.NKey();
}

int ShotPrepSettings::GetShotPreNumAdvLensParm(ShInt s) const {
    // Depends on the lens type alone, not on which parameters hold keys, so it changes as soon as
    // the type does.
    return NumAdvLensImgPreParm(GetShotPreLensType(s));
}

int ShotPrepSettings::CheckShotPreAdvLensParms(int nodeClass, int item, int mode) {
    // Reads the lens type from the given record itself, which works because both record classes
    // keep it, and the parameters, under the same attribute numbers.
    int type = scene_->GetI(nodeClass, item, kPreLensType);
    return CheckAdvLensParms(scene_, type, nodeClass, item, kPreAdvLensParm, mode);
}

void ShotPrepSettings::ResetShotPreAdvLensParms(ShInt s) { CheckShotPreAdvLensParms(kShot, s, 1); }

// ---- Whole settings ----

void ShotPrepSettings::ResetImgPrep(ShInt s) {
    Scene& sc = *scene_;
    SetShotPreSubsample(s, 1);
    SetShotPreApply(s, 0);
    SetShotPreChannelize(s, 0);
    SetShotPreInvert(s, 0);
    SetShotPreInterp(s, 1);
    SetShotPreMirror(s, 0);
    SetShotPrePad(s, DRect());

    // The list has to exist before its entries are counted, deleted and set. The default key has
    // frame -1; the real key written below has frame 0.
    EnsureChannel(sc, s, kPreLevel, MakeGenKey(0, 0.5, 1, -1, 0));
    int n = sc.GetCount(kShot, s, kPreLevel);
    // Emptying the list first makes the key stored at index 0 the only one, so levels no longer
    // change over the shot.
    if (n > 0) sc.Delete(n, kShot, s, kPreLevel, 0);
    GenKey level = MakeGenKey(0, 0.5, 1.0, 0, 0);
    sc.Set(kTypeGenKey, &level, sizeof level, kShot, s, kPreLevel, 0);

    EnsureChannel(sc, s, kPreROI, MakeGenKey(0, 0, 0, -1, 0));
    EnsureChannel(sc, s, kPreROI2, MakeGenKey(1, 1, 0, -1, 0));
    for (int attr : {static_cast<int>(kPreROI), static_cast<int>(kPreROI2)}) {
        int m = sc.GetCount(kShot, s, attr);
        if (m > 0) sc.Delete(m, kShot, s, attr, 0);
    }
    // Corners (0, 0) and (1, 1) make the full image, the same rectangle GetShotPreROI returns when
    // there are no keys.
    GenKey roi1 = MakeGenKey(0, 0, 0, 0, 0), roi2 = MakeGenKey(1, 1, 0, 0, 0);
    sc.Set(kTypeGenKey, &roi1, sizeof roi1, kShot, s, kPreROI, 0);
    sc.Set(kTypeGenKey, &roi2, sizeof roi2, kShot, s, kPreROI2, 0);

    // A channel and the value it holds at frame 0 after the reset.
    struct Reset {
        int attr;
        double value;
    };
    const Reset channels[] = {
        {kPreExposure, 0}, {kPreHue, 0},           {kPreColor, 1},        {kPreBlur, 0},    {kPreHiPass, 0},
        {kPreLumaBlur, 0}, {kPreChromaBlur, 0},    {kPreDenoise, 0},      {kPreDistort, 0}, {kPreCubic, 0},
        {kPreQuartic, 0},  {kPreVerticalScale, 1}, {kPreEccentricity, 1}, {kPreScale, 1},
    };
    for (const Reset& r : channels) {
        // Must agree with the values in the table above: the channels reset to 1 also need 1 as
        // their list default. A new channel with a reset value of 1 has to be added here too, or
        // its default would be 0.
        bool unitDefault = r.attr == kPreColor || r.attr == kPreScale || r.attr == kPreVerticalScale ||
                           r.attr == kPreEccentricity;
        EnsureChannel(sc, s, r.attr, MakeGenKey(unitDefault ? 1 : 0, 0, 0, -1, kKeyCorner));
        // keepOne is 0 even for channels whose public delete passes 1, since the next line writes
        // the one key that should remain.
        ChannelDelete(s, r.attr, 0, kDeleteAllKeys, 0);
        ChannelSet(s, r.attr, 0, r.value);
    }

    SetShotPreLensName(s, "");
    SetShotPreColorMapName(s, "");
    SetShotPreVRMode(s, 0);
    // Set directly and not through ChangeShotPreLensType, so the advanced lens parameters keep
    // their keys.
    SetShotPreLensType(s, 1);
    ColorCurveAccess(sc).ResetVidevi(kShot, s);
}

// Sorts the types into families with a common parameter layout: 2 and 6, 3 and 7, 5 and 8, and the
// fisheyes. A change within a family keeps the parameters, so 2 to 6 keeps them while 1 to 2
// resets them.
void ShotPrepSettings::ChangeShotPreLensType(ShInt s, int type) {
    Scene& sc = *scene_;
    // Has to be read before the new type is written, as the choice below compares the two.
    int old = GetShotPreLensType(s);
    // One change, as on an object: a write that fails takes back the others.
    const int mark = sc.pending.Count();
    bool ok = true;
    bool reset;
    if (type == 2 || type == 6) {
        reset = !(old == 2 || old == 6);
    } else if (type == 3 || type == 7) {
        reset = !(old == 3 || old == 7);
        // The conversion works in one direction only: 5 to 3 carries the coefficients over, while
        // 3 to 5 takes the next branch and resets.
        if (old == 5 || old == 8) {
            reset = false;
            // Merged coefficients 0-8 serve both axes; 9-13 move to 18-22.
            ok = CarryMergedLensParms(&sc, kShot, s, kPreAdvLensParm, -1);
        }
    } else if (type == 5 || type == 8) {
        reset = !(old == 5 || old == 8);
    } else if (AdvLensIsFisheye(type)) {
        reset = !AdvLensIsFisheye(old);
    } else {
        // For the remaining types, setting the type the shot already has keeps its parameters; a
        // real change resets them.
        reset = type != old;
    }
    // So is the new model's reset, as on an object.
    bool failed = !ok || !SetShotPreLensType(s, type);
    // The type is already stored at this point, so the nominal values are those of the new model.
    // A failure in here is reported through the last argument, hence the second test below.
    if (!failed && reset)
        CheckAdvLensParms(&sc, GetShotPreLensType(s), kShot, s, kPreAdvLensParm, 1, &failed);
    if (failed) {
        // Undoes the carried coefficients, the type and the reset together, so the shot never
        // keeps a type with another type's parameters.
        sc.TakeBackSince(mark);
        // The log is optional and may be null; the rollback above does not depend on it.
        if (loggia) loggia->ReportLogged("Lens type not changed: the store could not record the change");
    }
}
