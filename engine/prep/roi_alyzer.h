#pragma once
// ROIalyzer: the geometry of the image preprocessor for one frame and one
// field. From a frame description and the size of the image handed in it
// works out the source, padded and final (prepared) sizes, the subsampling,
// the region of interest, and every point mapping between the images:
// padding, lens distortion, the stabilizer's rotation and zoom, and the
// 360-degree (equirectangular) mappings. It owns no pixels.
//
// Pixel coordinates have pixel centres at integers; UV runs from -1 at the
// outer edge of the first pixel to +1 at the outer edge of the last one:
// UV = 2 (p + 0.5) / size - 1. Padded UV is where lens distortion lives.
//
// Complete after construction; only NeedsROI changes it afterwards, and the
// warp's pool threads read it concurrently. Holds one reference on each map.

#include "engine/images/frame_desc.h"
#include "engine/lens/cali_map.h"
#include "engine/platform/rect.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CaliMap;

// Flags of the constructor.
enum : int {
    kROIFullFrame = 1,  // no subsampling; the region of interest is the whole final image
    kROIPadOutput = 2,  // the warp produces the padded image
};

// WarpDynamic flags.
enum : int {
    kWarpFinToSrc = 1,
    kWarpStab = 2,
    kWarpLens = 4,
    kWarpPad = 8,
};

class ROIalyzer {
public:
    ROIalyzer(FrameDesc& fd, int field, int width, int height, int flags);
    ~ROIalyzer();
    ROIalyzer(const ROIalyzer&) = delete;
    ROIalyzer& operator=(const ROIalyzer&) = delete;

    // Fills roiRect, reqRect and reqSubRect; 1 when there is nothing to produce.
    int NeedsROI();
    int IsROIempty() const;
    int LensIdle() const;
    // Padded UV, undistorted to distorted and back; ok from the map (0
    // without a map).
    PoinT LensApply(const PoinT& p, int* ok) const;
    PoinT LensRemove(const PoinT& p, int* ok) const;

    // Point warps: 1 on success, 0 when the point cannot be mapped.
    int WarpPadImgToSrcImg(const PoinT& in, PoinT* out) const;
    int WarpFinImgToPadUV(const PoinT& in, PoinT* out) const;
    int WarpFinUVToSrcUV(const PoinT& in, PoinT* out) const;
    int WarpFinUVToPadUV(const PoinT& in, PoinT* out) const;
    int WarpPadUVToFinUV(const PoinT& in, PoinT* out) const;
    int WarpSrcUVToFinUVNormal(const PoinT& in, PoinT* out) const;
    int WarpFinImgToSrcImg(const PoinT& in, PoinT* out) const;
    int WarpSrcImgToFinImg(const PoinT& in, PoinT* out) const;
    int WarpFinImgToSrcImg360(const PoinT& in, PoinT* out) const;
    int WarpSrcImgToFinImg360(const PoinT& in, PoinT* out) const;
    // WarpFinImgToSrcImg of pixels (x0 + j, y), j < n, into sx, sy (ok[j] 0
    // where it fails), the same arithmetic laid out for the vector units.
    void WarpFinRowToSrc(int y, int x0, int n, double* sx, double* sy, unsigned char* ok) const;
    // UV points between source and final through the stages chosen by the
    // kWarp flags; (0, 0) and 0 on failure.
    int WarpDynamic(int flags, const PoinT& in, PoinT* out) const;

    // One sample of each edge walk: extends box (x0, y0, x1, y1) with the mapped point.
    void SourceBBoxInt(const PoinT& uv, DRect& box) const;
    void ReqdBBoxInt(const PoinT& px, DRect& box) const;
    // Returns the mapped point's 1 / max(|x|, |y|), 0 when it does not map.
    double FilledFinalInt(const PoinT& uv, DRect& box) const;
    // The final image's footprint in source UV.
    void SourceBBoxUV(DRect* box) const;
    // Source pixels needed for a rectangle of final pixels.
    void ReqdBBox(const RecT& fin, RecT* src) const;
    // The largest rectangle of final UV filled by the source, the bounds of
    // the source outline there, and the zoom that fills the final frame.
    void FilledFinal(DRect* filled, DRect* bounds, double* scale) const;
    // Final-UV location of the stabilizer's point of interest, with the two
    // image-plane axis vectors there.
    PoinT POILocationFinUV(PoinT* xAxis, PoinT* yAxis) const;

    int flags;
    int interp;
    int applyMode;
    int needsWarp = 0;
    int stabOrder = 0;
    int srcWidth = 0, srcHeight = 0;
    double srcAspect = 1, srcPixelAspect = 1;
    int subFactor = 1, subShift = 0;
    int subWidth = 0, subHeight = 0;
    double padLeft = 0, padTop = 0, padRight = 0, padBottom = 0;
    int padLeftPx = 0, padTopPx = 0, padRightPx = 0, padBottomPx = 0;
    int padWidth = 0, padHeight = 0;
    double padAspect = 1;
    CaliMap* presetMap = nullptr;
    double distort = 0, cubic = 0, quartic = 0, vScale = 1, eccSquare = 1;
    double prepScale = 1, invPrepScale = 1;
    CaliMap* caliMap = nullptr;
    int lensIdle = 1;
    double plateFactor = 1, invPlateFactor = 1;
    FieldDesc fieldState;
    int finToSrcDirect = 0;
    Transform finToSrc, finImgToPadUV, finUVToPadUV, padUVToFinUV, padUVToFinImg, finImgToFinUV;
    double padToSrcPx[4] = {1, 1, 0, 0};
    double srcPxToPadUV[4] = {1, 1, 0, 0};
    double padToSrcUV[4] = {1, 1, 0, 0};
    Transform stabRotation;
    int finWidth = 0, finHeight = 0;
    double finAspect = 1, finPixelAspect = 1;
    double roi[4] = {0, 0, 1, 1};
    RecT reqRect, reqSubRect, roiRect;
    int vrMode = 0;
    double vrUnproject[3] = {1, -1, -1};
    double vrProject[3] = {1, -1, -1};
    Transform vrRot, vrRotInv;
    // caliMap is a QuadLensCali with this coefficient: applied inline.
    int quadLens = 0;
    double quadK2 = 0;

private:
    void NormalSize(FrameDesc& fd, int width, int height);
    void ApplySize(FrameDesc& fd, int width, int height);
    void BuildPadTrans();
    void BuildMainTrans();
    void BuildBackTrans();
    // A projective map on (x, y, 1); fails when the third component is not positive.
    static int Project(const Transform& m, const PoinT& in, PoinT* out);
    // Final or source direction for a pixel of the equirectangular/perspective images.
    double f = 1;  // 1 / tan(fixFOV / 2)
    double backAspect = 1;
};

// The per-pixel path of the warp, inline.

inline PoinT ROIalyzer::LensApply(const PoinT& p, int* ok) const {
    if (!caliMap) {
        if (ok) *ok = 0;
        return p;
    }
    if (quadLens) {
        // QuadLensCali::LensApply, term for term.
        const PoinT q = p * (plateFactor * invPrepScale);
        const double f = 1 + quadK2 * (padAspect * q.x * padAspect * q.x + q.y * q.y);
        if (ok) *ok = 1;
        return (q * f) * invPlateFactor;
    }
    return caliMap->LensApply(p * (plateFactor * invPrepScale), padAspect, ok) * invPlateFactor;
}

inline int ROIalyzer::Project(const Transform& m, const PoinT& in, PoinT* out) {
    const double z = in.x * m.r[0][2] + in.y * m.r[1][2] + m.r[2][2];
    if (!(z > 0)) return 0;
    const double x = in.x * m.r[0][0] + in.y * m.r[1][0] + m.r[2][0];
    const double y = in.x * m.r[0][1] + in.y * m.r[1][1] + m.r[2][1];
    *out = PoinT(x / z, y / z);
    return 1;
}

inline int ROIalyzer::WarpFinImgToSrcImg(const PoinT& in, PoinT* out) const {
    if (vrMode) return WarpFinImgToSrcImg360(in, out);
    PoinT p;
    if (!Project(finToSrc, in, &p)) return 0;
    if (!finToSrcDirect) {
        int ok = 1;
        p = LensApply(p, &ok);
        if (!ok) return 0;
        p = PoinT(p.x * padToSrcPx[0] + padToSrcPx[2], p.y * padToSrcPx[1] + padToSrcPx[3]);
    }
    *out = p;
    return 1;
}
