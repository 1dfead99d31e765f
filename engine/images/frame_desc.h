#pragma once
// FrameDesc: how one frame of a shot is produced (source frame, field, and
// every preprocessor setting at that frame). It keys the frame caches: a
// cached image serves any request whose description is equivalent (Equiv).
// A value: built from the shot's settings, copied, compared and destroyed,
// never changed. It holds one reference on its lens map and its colour map.

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CaliMap;
class ColorMap;
class CvxI;

// Stabiliser values of one field at its key frame.
struct FieldDesc {
    Vector track0;
    Vector track1;
    PoinT fixMotion;
    double fixRotate = 0;
    double fixScale = 1;
    double fixFOV = 0.7853981633974483;

    // All zeros but fixScale 1 and fixFOV pi/4.
    void Clear();
    // Exact comparison of all eleven values.
    bool operator==(const FieldDesc& o) const;
    // Reads the fix channels at the key frame, and the tracks when bit 0 of
    // adjustFlags is set (zero otherwise).
    void FieldHelper(CvxI& app, ShInt shot, int mode, int keyFrame, int adjustFlags);
};

// Field (0 or 1) of a frame index under an interlace mode; the source frame
// goes to *source when given.
int WhichFieldDesc(int index, int interlace, int* source);

// Kinds of description: the raw frame as read, the preparation of a raw
// frame, the complete prepared frame.
enum FrameDescKind : int {
    kFrameDescRaw = 1,
    kFrameDescPrepare = 2,
    kFrameDescFull = 3,
};

class FrameDesc {
public:
    // kind is taken as kFrameDescFull while raw caching is off.
    FrameDesc(CvxI& app, ShInt shot, int index, int kind);
    FrameDesc(const FrameDesc& o);
    ~FrameDesc();
    FrameDesc& operator=(const FrameDesc&) = delete;

    // 1 when a frame made for o can serve for this description.
    int Equiv(const FrameDesc& o) const;
    int AspectMatters() const;
    int InterlaceMatters() const;
    // The stabiliser's fix channels are not all neutral.
    int AdjustMatters(CvxI& app, ShInt shot) const;

    int frame = 0;
    int mustLoadAlpha = 0;
    int procDepth = 0;
    int storeDepth = 0;
    double rangeAdjust = 0;
    int preApply = 0;
    int interlace = 0;
    int fieldCount = 1;
    int subsample = 0;
    double blur = 0;
    double hiPass = 0;
    double lumaBlur = 0;
    double chromaBlur = 0;
    double srcAspect = 0;
    double backPlateWidth = 0;
    double squeeze = 0;
    double outAspect = 0;
    int outWidth = 0, outHeight = 0;
    DRect pad;
    DRect roi;  // centre x, y and size w, h in left, top, right, bottom
    CaliMap* lensMap = nullptr;
    double distort = 0, cubic = 0, quartic = 0;
    double scale = 1;
    double vScale = 1;
    double eccSquare = 1;
    ColorMap* colorMap = nullptr;
    double levelLow = 0, levelMid = 0.5, levelHigh = 1;
    double color = 1, hue = 0, exposure = 0;
    int channelize = 0;
    int invert = 0;
    int interp = 1;
    int mirror = 0;
    double denoise = 0;
    int vrMode = 0;
    int lensType = 1;
    Tab<double> advLensParms;
    int kurveMode = 0;
    double kurveRange[4] = {0, 0, 0, 0};
    Tab<double> kurveX[5];
    Tab<double> kurveY[5];
    int stabModeFlag = 0;
    int needsWarp = 0;
    int adjustFlags = 0;
    FieldDesc firstField;
    FieldDesc secondField;

private:
    // Field descriptions are compared when one of these holds.
    bool FieldsMatter() const;
};
