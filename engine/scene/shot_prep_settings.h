#pragma once
// The image-preprocessor settings of a shot record (node class 1): static
// settings, keyed one-value channels (read at a frame through KeyAccessor),
// levels, region of interest, the lens type with its advanced parameters
// (attributes 160 + p), the factory reset and the lens-type change.
//
// Accessors open no transaction, never clamp, reload the shot or flush its
// frames; callers bracket edits with Scene::Begin and Scene::Accept.

#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class Scene;

// Shot attributes of the preprocessor.
enum ShotPrepAttr : int {
    kPreSubsample = 18,
    kPreColor = 19,
    kPreHue = 20,
    kPreLevel = 21,
    kPreROI = 22,
    kPreDistort = 23,
    kPreScale = 24,
    kPreApply = 25,
    kPreChannelize = 26,
    kPreInvert = 27,
    kPreBlur = 28,
    kPrePadLeft = 29,
    kPrePadTop = 30,
    kPrePadRight = 31,
    kPrePadBottom = 32,
    kPreHiPass = 65,
    kPreInterp = 66,
    kPreCubic = 70,
    kPreLensName = 71,
    kPreROI2 = 72,
    kPreColorMapName = 75,
    kPreExposure = 76,
    kPreMirror = 82,
    kPreLumaBlur = 113,
    kPreChromaBlur = 114,
    kPreDenoise = 117,
    kPreVRMode = 118,
    kPreQuartic = 119,
    kPreLensType = 120,
    kPreVerticalScale = 124,
    kPreEccentricity = 125,
    kPreAdvLensParm = 160,  // + parameter, below 128
};

class ShotPrepSettings {
public:
    explicit ShotPrepSettings(Scene& scene) : scene_(&scene) {}

    // ---- Static settings ----
    int GetShotPreSubsample(ShInt s) const;
    int SetShotPreSubsample(ShInt s, int v);
    int GetShotPreApply(ShInt s) const;
    int SetShotPreApply(ShInt s, int v);
    int GetShotPreChannelize(ShInt s) const;
    int SetShotPreChannelize(ShInt s, int v);
    int GetShotPreInvert(ShInt s) const;
    int SetShotPreInvert(ShInt s, int v);
    int GetShotPreInterp(ShInt s) const;
    int SetShotPreInterp(ShInt s, int v);
    int GetShotPreMirror(ShInt s) const;
    int SetShotPreMirror(ShInt s, int v);
    int GetShotPreVRMode(ShInt s) const;
    int SetShotPreVRMode(ShInt s, int v);
    int GetShotPreLensType(ShInt s) const;
    int SetShotPreLensType(ShInt s, int v);
    void GetShotPreLensName(ShInt s, RString& out) const;
    // Copies into buf[size], cut to fit; 1 when it fitted whole.
    int GetShotPreLensName(ShInt s, char* buf, int size) const;
    int SetShotPreLensName(ShInt s, const RString& name);
    void GetShotPreColorMapName(ShInt s, RString& out) const;
    int GetShotPreColorMapName(ShInt s, char* buf, int size) const;
    int SetShotPreColorMapName(ShInt s, const RString& name);
    void GetShotPrePad(ShInt s, DRect& out) const;
    int SetShotPrePad(ShInt s, const DRect& pad);

    // ---- Keyed one-value channels ----
    // Get: the value at the frame (interpolated between keys). Set: sets or
    // replaces the key at the frame. Delete: flags 8 all keys, 4 from the
    // frame on, else the key at the frame. KeyIdx: negative when no key.
#define CORVEX_PREP_CHANNEL(Name)                                \
    double GetShotPre##Name(ShInt s, int frame);                 \
    int SetShotPre##Name(ShInt s, int frame, double v);          \
    int DeleteShotPre##Name##Key(ShInt s, int frame, int flags); \
    int ShotPre##Name##KeyIdx(ShInt s, int frame);
    // A channel left without keys stays empty.
    CORVEX_PREP_CHANNEL(Blur)
    CORVEX_PREP_CHANNEL(LumaBlur)
    CORVEX_PREP_CHANNEL(ChromaBlur)
    CORVEX_PREP_CHANNEL(HiPass)
    CORVEX_PREP_CHANNEL(Denoise)
    // A channel left without keys gets its default back as a key at frame 0.
    CORVEX_PREP_CHANNEL(Color)
    CORVEX_PREP_CHANNEL(Hue)
    CORVEX_PREP_CHANNEL(Distort)
    CORVEX_PREP_CHANNEL(Scale)
    CORVEX_PREP_CHANNEL(Cubic)
    CORVEX_PREP_CHANNEL(Exposure)
    CORVEX_PREP_CHANNEL(Quartic)
    CORVEX_PREP_CHANNEL(VerticalScale)
    CORVEX_PREP_CHANNEL(Eccentricity)
#undef CORVEX_PREP_CHANNEL

    // ---- Levels and region of interest ----
    // (0, 0.5, 1) and 0 when there are no keys; else the value at the frame
    // and 1 when a key lies exactly there.
    int GetShotPreLevel(ShInt s, int frame, double& low, double& mid, double& high);
    int SetShotPreLevel(ShInt s, int frame, double low, double mid, double high);
    int DeleteShotPreLevelKey(ShInt s, int frame, int flags);
    // The full image (0, 0, 1, 1) and 0 when the first corner has no keys.
    int GetShotPreROI(ShInt s, int frame, DRect& out);
    int SetShotPreROI(ShInt s, int frame, const DRect& roi);
    int DeleteShotPreROIKey(ShInt s, int frame, int flags);

    // ---- Advanced lens parameters (attribute 160 + p) ----
    double GetShotPreAdvLensParm(int p, ShInt s, int frame);
    int SetShotPreAdvLensParm(int p, ShInt s, int frame, double v);
    int DeleteShotPreAdvLensParmKey(int p, ShInt s, int frame, int flags);
    int ShotPreAdvLensParmKeyIdx(int p, ShInt s, int frame);
    int ShotPreAdvLensParmNumKey(int p, ShInt s);
    int GetShotPreNumAdvLensParm(ShInt s) const;
    // nodeClass 1 (shot) or 10 (prep set); the lens type is the record's own.
    int CheckShotPreAdvLensParms(int nodeClass, int item, int mode);
    // Every parameter of the shot's lens type back at its nominal value.
    void ResetShotPreAdvLensParms(ShInt s);

    // ---- Whole settings ----
    // The factory state of every preprocessor setting except the advanced
    // lens parameters, the stabiliser and the aspects.
    void ResetImgPrep(ShInt s);
    // Writes the type; resets the advanced parameters unless the old type's
    // parameters carry over (converted from the merged anamorphic layout).
    void ChangeShotPreLensType(ShInt s, int type);

private:
    double ChannelGet(ShInt s, int attr, int frame);
    int ChannelSet(ShInt s, int attr, int frame, double v);
    int ChannelDelete(ShInt s, int attr, int frame, int flags, int keepOne);
    int ChannelKeyIdx(ShInt s, int attr, int frame);

    Scene* scene_;
};
