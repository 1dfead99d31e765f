// The preprocessor's lens settings of a shot taken as a whole: copying from
// the camera or an object, rescaling, and the tests of whether they distort.

#include "engine/lens/adv_lens_parms.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/shot_access.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Bounds the parameter number added to kPreAdvLensParm, which keeps the attributes within 160 to
// 287.
constexpr int kAdvLensSlots = 128;

// Value at frame 0 equals want and the channel holds still.
bool AtRest(CvxI& app, ShInt s, int attr, double want) {
    KeyAccessor k(1, &app, kClassShot, s, attr);
    // Both tests are needed: a channel that is right at frame 0 may still move later. The
    // comparison is exact, so even a tiny difference counts as a change.
    return k.GetDbl(0) == want && k.IsConstant();
}

bool Animated(CvxI& app, ShInt s, int attr) {
    KeyAccessor k(1, &app, kClassShot, s, attr);
    return !k.IsConstant();
}

// The order is shared with the rest values in ShotPreLensAtDefaults, which are matched by
// position: three coefficients that rest at 0, then two factors that rest at 1.
const int kClassicChannels[] = {kPreDistort, kPreCubic, kPreQuartic, kPreEccentricity, kPreVerticalScale};

}  // namespace

int ShotAccess::ShotPreAdvLensParmIsAnimated(int p, ShInt s) {
    if (p < 0 || p >= kAdvLensSlots) return 0;
    return Animated(App(), s, kPreAdvLensParm + p) ? 1 : 0;
}

// Looks only at the parameters the shot's present lens type uses, and asks for a key exactly on
// the frame; an interpolated value does not count.
int ShotAccess::ShotPreAdvLensAnyParmKey(ShInt s, int frame) {
    CvxI& app = App();
    const int n = app.GetShotPreNumAdvLensParm(s);
    for (int p = 0; p < n; p++)
        if (app.ShotPreAdvLensParmKeyIdx(p, s, frame) >= 0) return 1;
    return 0;
}

// Counts the slots that hold a key list, whatever the lens type, so the result can differ from the
// type's own parameter count.
int ShotAccess::GetShotPreNumActualAdvLensParm(ShInt s) const {
    int n = 0;
    for (int p = 0; p < kAdvLensSlots; p++)
        if (App().GetSafeType(kClassShot, s, kPreAdvLensParm + p) == kNodeList) n++;
    return n;
}

int ShotAccess::ImportGyroDistort(ShInt s) {
    CvxI& app = App();
    const Pint cam = app.GetShotCamera(s);
    if (cam < 0) return 0;
    // Only the key at frame 0 is set; keys the shot has on other frames stay.
    app.SetShotPreDistort(s, 0, app.GetObjDistort(cam));
    app.SetShotPreCubic(s, 0, app.GetObjCubic(cam));
    app.SetShotPreQuartic(s, 0, app.GetObjQuartic(cam));
    // Type 1 is the lens type whose tests below read these classic channels instead of the
    // numbered parameters.
    return app.SetShotPreLensType(s, 1);
}

// Copies as many parameters as the object's lens type has. The shot's own lens type is not written
// here, so the caller has to make it match.
int ShotAccess::ShotCopyObjAdvLensDistortion(ShInt s, Pint object) {
    CvxI& app = App();
    const int n = NumAdvLensImgPreParm(app.GetObjAdvLensType(object));
    for (int p = 0; p < n && p < kAdvLensSlots; p++) {
        // The copy goes by key index, so old keys must go first: with 5 keys in the shot and 3 on
        // the object, keys 3 and 4 would otherwise remain.
        app.DeleteShotPreAdvLensParmKey(p, s, 0, kDeleteAllKeys);
        const int keys = app.ObjAdvLensParmNumKey(p, object);
        for (int j = 0; j < keys; j++) {
            GenKey k;
            // The whole key record is copied, so its frame and interpolation come along with the
            // value.
            app.Get(kTypeGenKey, &k, sizeof k, kClassObject, object, kObjAdvLensParm + p, j);
            app.Set(kTypeGenKey, &k, sizeof k, kClassShot, s, kPreAdvLensParm + p, j);
        }
    }
    return n;
}

void ShotAccess::ShotRescaleAdvLensDistortion(ShInt s, double factor) {
    CvxI& app = App();
    const int type = app.GetShotPreLensType(s);
    const int n = NumAdvLensImgPreParm(type);
    for (int p = 0; p < n && p < kAdvLensSlots; p++) {
        // The factor depends on the lens type and the parameter; a parameter with factor 1 is
        // skipped, which avoids writes that change nothing.
        const double f = AdvLensParmRescaleFactor(type, p, factor);
        if (f == 1) continue;
        const int keys = app.GetCount(kClassShot, s, kPreAdvLensParm + p);
        for (int j = 0; j < keys; j++) {
            GenKey k;
            app.Get(kTypeGenKey, &k, sizeof k, kClassShot, s, kPreAdvLensParm + p, j);
            // Scaling each key in place keeps the timing of an animation: with f = 0.5, keys of
            // 0.2 and 0.4 become 0.1 and 0.2 on their old frames. Calling again scales again.
            k.v[0] *= f;
            app.Set(kTypeGenKey, &k, sizeof k, kClassShot, s, kPreAdvLensParm + p, j);
        }
    }
}

int ShotAccess::ShotPreLensAtDefaults(ShInt s) {
    CvxI& app = App();
    const int type = app.GetShotPreLensType(s);
    if (type == 1) {
        const double rest[] = {0, 0, 0, 1, 1};
        for (int i = 0; i < 5; i++)
            if (!AtRest(app, s, kClassicChannels[i], rest[i])) return 0;
        return 1;
    }
    const int n = NumAdvLensImgPreParm(type);
    for (int p = 0; p < n && p < kAdvLensSlots; p++) {
        // The animation test has to accompany the next one, which looks at frame 0 only.
        if (ShotPreAdvLensParmIsAnimated(p, s)) return 0;
        // Compared with the model's nominal value, which need not be 0.
        if (app.GetShotPreAdvLensParm(p, s, 0) != NominalAdvLensParmValue(type, p)) return 0;
    }
    return 1;
}

// A fisheye type counts as distorting even with its parameters at their defaults, so it is tested
// first.
int ShotAccess::ShotHasPreLensDistortion(ShInt s) {
    if (AdvLensIsFisheye(App().GetShotPreLensType(s))) return 1;
    return ShotPreLensAtDefaults(s) ? 0 : 1;
}

// Asks about movement, not about strength: a constant distortion gives 0 here although
// ShotHasPreLensDistortion gives 1.
int ShotAccess::ShotHasAnimatedPreLensDistortion(ShInt s) {
    CvxI& app = App();
    const int type = app.GetShotPreLensType(s);
    if (type == 1) {
        for (int attr : kClassicChannels)
            if (Animated(app, s, attr)) return 1;
        return 0;
    }
    const int n = NumAdvLensImgPreParm(type);
    for (int p = 0; p < n && p < kAdvLensSlots; p++)
        if (ShotPreAdvLensParmIsAnimated(p, s)) return 1;
    return 0;
}
