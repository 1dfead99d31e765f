/*
 * Works out how big each image of a prepared frame is and maps points between them. The
 * constructor runs in a fixed order: sizes first, because the lens scale and map need the padded
 * aspect, then the lens state, then the matrices, which read both. A point travels final pixel,
 * final UV, padded UV, lens, source pixel, or the same stages backwards; in 360 mode it goes
 * through a rotated direction vector instead. The bounding-box functions walk an image's border
 * through these same warps, and NeedsROI turns such a walk into the source rectangle to fetch.
 */
#include "engine/prep/roi_alyzer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/lens/cali_manager.h"
#include "engine/prep/gyr_prs.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Nearest, ties to even (the processor's default rounding).
double Round(double x) { return std::nearbyint(x); }
int RoundInt(double x) { return static_cast<int>(std::nearbyint(x)); }

// Rounded and held in the int range (NaN gives 0): for sizes that outside
// numbers take beyond it.
int64_t Round64(double x) {
    const double r = std::nearbyint(x);
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined. NaN fails both comparisons and then r == r, so it ends at 0.
    return r >= double(INT_MAX) ? INT_MAX : r <= double(INT_MIN) ? INT_MIN : r == r ? int64_t(r) : 0;
}
int SatInt(int64_t v) { return int(std::min<int64_t>(std::max<int64_t>(v, INT_MIN), INT_MAX)); }

// A pad fraction at least 0 (NaN: none) and no more than keeps a side of
// this many pixels, padded on both sides, within an int.
double PadFraction(double f, int side) {
    // Written as a negated comparison so that NaN takes this return too.
    if (!(f > 0)) return 0;
    if (side <= 0) return std::min(f, 1e300);
    // Solves side + 2 * f * side <= INT_MAX for f, rounded down to whole sides. For a side of 1000
    // the limit is 1073741, which pads to 2147483000 and still fits.
    return std::min(f, std::floor((double(INT_MAX) - side) / (2.0 * side)));
}

// A double already rounded, brought into [lo, hi] before it becomes an int
// (an empty walk leaves the 1e30 sentinels).
int ClampInt(double v, int lo, int hi) {
    return static_cast<int>(std::min<double>(std::max<double>(v, lo), hi));
}

// The box value must stay the first argument of min and max: a NaN coordinate then loses the
// comparison and leaves the box as it was.
void Extend(DRect& box, const PoinT& p) {
    box.left = std::min(box.left, p.x);
    box.top = std::min(box.top, p.y);
    box.right = std::max(box.right, p.x);
    box.bottom = std::max(box.bottom, p.y);
}

// Inverted on purpose, so the first point given to Extend sets all four sides. A box that received
// no point keeps left greater than right.
DRect EmptyBox() { return DRect{1e30, 1e30, -1e30, -1e30}; }

// The direction of longitude lambda, latitude phi: (0, 0) looks down -z.
Vector Direction(double lambda, double phi) {
    // A unit vector with y up. Negative phi gives positive y, so image rows, which grow downwards,
    // can be turned into phi without a flip.
    return {std::cos(phi) * std::sin(lambda), -std::sin(phi), -std::cos(phi) * std::cos(lambda)};
}

Transform Diag(double a, double b, double c) {
    Transform t;
    t.SetDiag(Vector{a, b, c});
    return t;
}

}  // namespace

// Takes its own reference on the preset map and on the calibration map; the destructor gives both
// back, and copying is disabled so that neither is released twice.
ROIalyzer::ROIalyzer(FrameDesc& fd, int field, int width, int height, int flags)
    : flags(flags), interp(fd.interp), applyMode(fd.preApply) {
    presetMap = fd.lensMap;
    if (presetMap) presetMap->AddRef();
    distort = fd.distort;
    cubic = fd.cubic;
    quartic = fd.quartic;
    vScale = fd.vScale;
    eccSquare = fd.eccSquare;
    vrMode = fd.vrMode;
    roi[0] = fd.roi.left;
    roi[1] = fd.roi.top;
    roi[2] = fd.roi.right;
    roi[3] = fd.roi.bottom;
    prepScale = fd.scale;
    invPrepScale = 1 / prepScale;
    fieldState = field ? fd.secondField : fd.firstField;

    // Both branches fill the source, pad and final sizes and padAspect, which everything below
    // reads.
    if (applyMode)
        ApplySize(fd, width, height);
    else
        NormalSize(fd, width, height);

    // Half the height of the padded plate, in the unit of backPlateWidth. A width of 36 without
    // padding at aspect 1.5 gives 36 * 0.5 / 1.5 = 12, so padded UV y = 1 reaches the lens as 12.
    // Otherwise the factor stays 1.
    if (presetMap && presetMap->mm)
        plateFactor = (1 + padLeft + padRight) * fd.backPlateWidth * 0.5 / padAspect;
    invPlateFactor = 1 / plateFactor;

    // The last argument is a radius in units of half the image height. With eccSquare 1 and aspect
    // 4/3 it is 5/3, the distance to the corner. The max keeps a negative eccSquare out of the
    // square root.
    caliMap = CaliManager::GetCaliMap(fd, fieldState.fixFOV,
                                      std::sqrt(padAspect * padAspect + std::max(eccSquare, 0.0)));
    if (caliMap) caliMap->AddRef();
    // The per-pixel warps apply the quadratic lens without a virtual call.
    if (QuadLensCali* q = dynamic_cast<QuadLensCali*>(caliMap)) {
        // The coefficient is copied once; LensApply and WarpFinRowToSrc then use the copy and no
        // longer ask the map.
        quadLens = 1;
        quadK2 = q->k2;
    }
    // Needs caliMap in place, and must precede BuildMainTrans, which chooses the form of finToSrc
    // by it.
    lensIdle = LensIdle();
    // When the padded image is the product, the stabilizer plays no part, so only a working lens
    // calls for a warp.
    needsWarp = (flags & kROIPadOutput) ? (lensIdle ? 0 : 1) : fd.needsWarp;
    stabOrder = fd.stabModeFlag;

    BuildPadTrans();
    BuildMainTrans();
    if (caliMap) caliMap->PrepareForAspect(padAspect);
}

ROIalyzer::~ROIalyzer() {
    if (presetMap) presetMap->Release();
    if (caliMap) caliMap->Release();
}

// Here the image handed in is the source. Padding is counted in subsampled pixels while srcWidth
// and srcHeight stay at full resolution.
void ROIalyzer::NormalSize(FrameDesc& fd, int w, int h) {
    srcWidth = w;
    srcHeight = h;
    srcAspect = fd.srcAspect;
    srcPixelAspect = srcAspect * h / w;
    if (flags & kROIFullFrame) {
        subFactor = 1;
        subShift = 0;
        subWidth = w;
        subHeight = h;
    } else {
        subFactor = fd.subsample;
        // Turns the factors 1, 2 and 4 into shifts of 0, 1 and 2.
        subShift = fd.subsample / 2;
        subWidth = w >> subShift;
        subHeight = h >> subShift;
    }
    padLeft = PadFraction(fd.pad.left, subWidth);
    padTop = PadFraction(fd.pad.top, subHeight);
    padRight = PadFraction(fd.pad.right, subWidth);
    padBottom = PadFraction(fd.pad.bottom, subHeight);
    // Each margin is rounded by itself and the padded size is the sum of the whole numbers. A
    // width of 1920 at subsample 2 with 0.1 on both sides gives 960 + 96 + 96 = 1152.
    padLeftPx = RoundInt(padLeft * subWidth);
    padTopPx = RoundInt(padTop * subHeight);
    padRightPx = RoundInt(padRight * subWidth);
    padBottomPx = RoundInt(padBottom * subHeight);
    padWidth = subWidth + padLeftPx + padRightPx;
    padHeight = subHeight + padTopPx + padBottomPx;
    padAspect = srcPixelAspect * padWidth / padHeight;
    // The requested output size is given at full resolution and shifted down here; a width of 0
    // means the output is as large as the padded image.
    if (fd.outWidth) {
        finWidth = fd.outWidth >> subShift;
        finHeight = fd.outHeight >> subShift;
    } else {
        finWidth = padWidth;
        finHeight = padHeight;
    }
    finAspect = fd.outAspect;
    finPixelAspect = finAspect * finHeight / finWidth;
}

// The reverse arrangement: the image handed in has the final size, so source and output aspects
// change places, and nothing is subsampled.
void ROIalyzer::ApplySize(FrameDesc& fd, int w, int h) {
    // The padded side is the source size when the output size is given, else
    // the image's.
    const int sideW = fd.outWidth ? fd.outWidth : w, sideH = fd.outWidth ? fd.outHeight : h;
    padLeft = PadFraction(fd.pad.left, sideW);
    padTop = PadFraction(fd.pad.top, sideH);
    padRight = PadFraction(fd.pad.right, sideW);
    padBottom = PadFraction(fd.pad.bottom, sideH);
    subFactor = 1;
    subShift = 0;
    if (fd.outWidth) {
        srcWidth = fd.outWidth;
        srcHeight = fd.outHeight;
        padWidth = srcWidth + RoundInt(srcWidth * padLeft) + RoundInt(srcWidth * padRight);
        padHeight = srcHeight + RoundInt(srcHeight * padTop) + RoundInt(srcHeight * padBottom);
    } else {
        padWidth = w;
        padHeight = h;
        // Dividing by the padded fraction is only a first guess, because the margins are rounded
        // separately. For w = 1000 and pads of 0.1 it gives 833, which pads to 833 + 83 + 83 =
        // 999; the loop steps to 834, which pads to 1000 and then stays.
        srcWidth = RoundInt(w / (padLeft + 1 + padRight));
        srcHeight = RoundInt(h / (padTop + 1 + padBottom));
        // A source a pixel or two past the rebuilt size can pass the int range
        // under a pad of a billion widths.
        for (int pass = 0; pass < 3; pass++) {
            int64_t rw = srcWidth + Round64(padLeft * srcWidth) + Round64(padRight * srcWidth);
            if (rw < w) srcWidth++;
            if (rw > w) srcWidth--;
            int64_t rh = srcHeight + Round64(padTop * srcHeight) + Round64(padBottom * srcHeight);
            if (rh < h) srcHeight++;
            if (rh > h) srcHeight--;
        }
    }
    padLeftPx = SatInt(Round64(padLeft * srcWidth));
    padTopPx = SatInt(Round64(padTop * srcHeight));
    // In this mode padRightPx and padBottomPx are the far edges of the source inside the padded
    // image, not margin widths as in NormalSize. A left margin of 83 and a source of 834 give 917.
    // The sum is made in 64 bits so it cannot wrap before the clamp.
    padRightPx = SatInt(std::min<int64_t>(padWidth, int64_t(padLeftPx) + srcWidth));
    padBottomPx = SatInt(std::min<int64_t>(padHeight, int64_t(padTopPx) + srcHeight));
    subWidth = srcWidth;
    subHeight = srcHeight;
    srcAspect = fd.outAspect;
    srcPixelAspect = fd.outAspect * srcHeight / srcWidth;
    padAspect = srcPixelAspect * padWidth / padHeight;
    finWidth = w;
    finHeight = h;
    finAspect = fd.srcAspect;
    finPixelAspect = fd.srcAspect * h / w;
}

// Without a map, any non-zero coefficient still counts as an active lens. LensApply and LensRemove
// then report ok = 0, and the warps that go through the lens fail instead of passing the point on
// undistorted.
int ROIalyzer::LensIdle() const {
    if (presetMap || prepScale != 1 || vScale != 1) return 0;
    if (caliMap) return caliMap->IsIdentity(1) ? 1 : 0;
    return distort == 0 && cubic == 0 && quartic == 0 ? 1 : 0;
}

PoinT ROIalyzer::LensRemove(const PoinT& p, int* ok) const {
    if (!caliMap) {
        if (ok) *ok = 0;
        return p;
    }
    // Mirrors LensApply: that one divides by prepScale before the map, so this one multiplies by
    // it after the map. Both must change together for round trips to hold.
    return caliMap->LensRemove(p * plateFactor, padAspect, ok) * (prepScale * invPlateFactor);
}

// Each set of four holds scale x, scale y, offset x, offset y. With w = 100, padLeft 0.1 and
// padRight 0.3, the pixel scale is 70 and the offset 59.5, so padded UV -1 lands at -10.5, the
// outer edge of the tenth pixel left of the source. Full-resolution source sizes are used, so
// results are full-resolution pixels even when subsampling.
void ROIalyzer::BuildPadTrans() {
    const double hp = 1 + padLeft + padRight, vp = 1 + padTop + padBottom;
    const double w = srcWidth, h = srcHeight;
    padToSrcUV[0] = hp;
    padToSrcUV[1] = vp;
    padToSrcUV[2] = padRight - padLeft;
    padToSrcUV[3] = padBottom - padTop;
    const double sx = hp * w / 2, sy = vp * h / 2;
    const double cx = (padRight - padLeft) * w / 2 + (w / 2 - 0.5);
    const double cy = (padBottom - padTop) * h / 2 + (h / 2 - 0.5);
    padToSrcPx[0] = sx;
    padToSrcPx[1] = sy;
    padToSrcPx[2] = cx;
    padToSrcPx[3] = cy;
    // The same map solved for UV: p = uv * s + c becomes uv = p / s - c / s.
    srcPxToPadUV[0] = 1 / sx;
    srcPxToPadUV[1] = 1 / sy;
    srcPxToPadUV[2] = -cx / sx;
    srcPxToPadUV[3] = -cy / sy;
}

// Combines the tracked rotations with the user's fix into padUVToFinUV. It reads padAspect and
// finAspect, so the sizes must be final.
void ROIalyzer::BuildBackTrans() {
    const FieldDesc& fs = fieldState;
    GyrPRS fix;
    if (vrMode == 0)
        fix.Encode(Vector{0, 0, fs.fixRotate}, fs.fixScale);
    else
        fix.SetIdentity();
    GyrPRS t0, t1, q;
    t0.Encode(fs.track0, 1);
    t1.Encode(fs.track1, 1);
    // The order of the factors matters because rotations do not commute; the second form also
    // inverts track1.
    if (stabOrder == 1) {
        q.LMul(t0.Inv(), fix);
        q.LMul(q, t1);
    } else {
        q.LMul(t0.Inv(), t1.Inv());
        q.LMul(q, fix);
    }
    GyrPRS w;
    if (vrMode == 0) {
        GyrPRS m;
        m.Encode(Vector{fs.fixMotion.x, fs.fixMotion.y, 0}, 1);
        w.LMul(q, m);
        backAspect = padAspect;
    } else {
        GyrPRS m;
        m.Encode(Vector{fs.fixMotion.x, fs.fixMotion.y, fs.fixRotate}, 1);
        w.LMul(q, m.Inv());
        vrRot = w;
        // The 360 paths rotate pure directions, so translation is dropped before the inverse is
        // taken.
        vrRot.NoTrans();
        vrRotInv = vrRot.Inv();
        backAspect = finAspect;
    }
    stabRotation = w;
    // The focal length in units of half the image width: a 90-degree field of view gives 1.
    f = 1 / std::tan(fs.fixFOV * 0.5);
    vrProject[0] = f;
    vrProject[1] = -f * finAspect;
    vrProject[2] = -1;
    vrUnproject[0] = 1 / f;
    vrUnproject[1] = -1 / (f * backAspect);
    vrUnproject[2] = -1;
    // Points are row vectors, so the leftmost factor acts first: padded UV to a direction at z =
    // -1, the stabilizer, then projection. With w the identity, x is unchanged and y is multiplied
    // by finAspect / backAspect; a 4:3 plate in a 16:9 frame gets y * 4/3 and loses its top and
    // bottom.
    padUVToFinUV = Diag(vrUnproject[0], vrUnproject[1], vrUnproject[2]) * w *
                   Diag(vrProject[0], vrProject[1], vrProject[2]);
    padUVToFinUV.NoTrans();
}

void ROIalyzer::BuildMainTrans() {
    finImgToFinUV = Transform();
    finImgToFinUV.SetRow(0, Vector{2.0 / finWidth, 0, 0});
    finImgToFinUV.SetRow(1, Vector{0, 2.0 / finHeight, 0});
    // The half-pixel shift: at width 4, pixel 0 maps to 1/4 - 1 = -0.75, the centre of the first
    // pixel.
    finImgToFinUV.SetRow(2, Vector{1.0 / finWidth - 1, 1.0 / finHeight - 1, 1});
    BuildBackTrans();
    finUVToPadUV = padUVToFinUV.Inv();
    finImgToPadUV = finImgToFinUV * finUVToPadUV;
    padUVToFinImg = finImgToPadUV.Inv();
    // With no lens in between, the padding step joins the matrix and one division yields source
    // pixels. The third column of the affine is (0, 0, 1), so the divisor and its sign test are
    // unchanged. With a lens, finToSrc stops at padded UV.
    if (lensIdle) {
        Transform affine;
        affine.SetRow(0, Vector{padToSrcPx[0], 0, 0});
        affine.SetRow(1, Vector{0, padToSrcPx[1], 0});
        affine.SetRow(2, Vector{padToSrcPx[2], padToSrcPx[3], 1});
        finToSrc = finImgToPadUV * affine;
        finToSrcDirect = 1;
    } else {
        finToSrc = finImgToPadUV;
        finToSrcDirect = 0;
    }
}

int ROIalyzer::WarpFinImgToPadUV(const PoinT& in, PoinT* out) const {
    return Project(finImgToPadUV, in, out);
}
int ROIalyzer::WarpFinUVToPadUV(const PoinT& in, PoinT* out) const { return Project(finUVToPadUV, in, out); }
int ROIalyzer::WarpPadUVToFinUV(const PoinT& in, PoinT* out) const { return Project(padUVToFinUV, in, out); }

int ROIalyzer::WarpFinUVToSrcUV(const PoinT& in, PoinT* out) const {
    PoinT p;
    if (!Project(finUVToPadUV, in, &p)) return 0;
    if (!lensIdle) {
        int ok = 1;
        p = LensApply(p, &ok);
        if (!ok) return 0;
    }
    *out = PoinT(p.x * padToSrcUV[0] + padToSrcUV[2], p.y * padToSrcUV[1] + padToSrcUV[3]);
    return 1;
}

// Undoes WarpFinUVToSrcUV stage by stage in reverse order: padding, lens, stabilizer.
int ROIalyzer::WarpSrcUVToFinUVNormal(const PoinT& in, PoinT* out) const {
    PoinT p((in.x - padToSrcUV[2]) / padToSrcUV[0], (in.y - padToSrcUV[3]) / padToSrcUV[1]);
    if (!lensIdle) {
        int ok = 1;
        p = LensRemove(p, &ok);
        if (!ok) return 0;
    }
    return Project(padUVToFinUV, p, out);
}

int ROIalyzer::WarpPadImgToSrcImg(const PoinT& in, PoinT* out) const {
    // The input counts pixels of the padded image, the output full-resolution source pixels. With
    // a padded width of 1152 made from 1920 at subsample 2 and pads of 0.1, x = 96 gives 0.5, the
    // middle of source pixels 0 and 1.
    PoinT uv(2 * (in.x + 0.5) / padWidth - 1, 2 * (in.y + 0.5) / padHeight - 1);
    if (!lensIdle) {
        int ok = 1;
        uv = LensApply(uv, &ok);
        // Only a frame without its distortion map gets here with ok 0.
        if (!ok) return 0;
    }
    const double hp = 1 + padLeft + padRight, vp = 1 + padTop + padBottom;
    *out = PoinT((uv.x * hp + (padRight - padLeft) + 1) * 0.5 * srcWidth - 0.5,
                 (uv.y * vp + (padBottom - padTop) + 1) * 0.5 * srcHeight - 0.5);
    return 1;
}

void ROIalyzer::WarpFinRowToSrc(int y, int x0, int n, double* sx, double* sy, unsigned char* ok) const {
    // The 360 mode and lenses other than the quadratic one have no closed form here and go point
    // by point.
    if (vrMode || !(finToSrcDirect || quadLens)) {
        for (int j = 0; j < n; j++) {
            PoinT s;
            ok[j] = static_cast<unsigned char>(WarpFinImgToSrcImg(PoinT(x0 + j, y), &s));
            sx[j] = s.x;
            sy[j] = s.y;
        }
        return;
    }
    const Transform& m = finToSrc;
    const double yy = y;
    // Terms of the projective map that do not change along the row.
    const double zr = yy * m.r[1][2] + m.r[2][2];
    const double xr = yy * m.r[1][0] + m.r[2][0];
    const double yr = yy * m.r[1][1] + m.r[2][1];
    const double a = m.r[0][2], b = m.r[0][0], c = m.r[0][1];
    if (finToSrcDirect) {
        for (int j = 0; j < n; j++) {
            const double x = x0 + j;
            const double z = x * a + zr, iz = 1 / z;
            // The same test as in Project, but stored instead of branching so the loop stays
            // uniform. sx and sy are written even where ok is 0 and mean nothing there.
            ok[j] = z > 0;
            sx[j] = (x * b + xr) * iz;
            sy[j] = (x * c + yr) * iz;
        }
        return;
    }
    // Folding the lens scale into the division by z saves a multiplication per coordinate. This
    // loop must stay in step with LensApply and padToSrcPx.
    const double pre = plateFactor * invPrepScale, post = invPlateFactor, k2 = quadK2, asp = padAspect;
    const double s0 = padToSrcPx[0], s1 = padToSrcPx[1], o0 = padToSrcPx[2], o1 = padToSrcPx[3];
    for (int j = 0; j < n; j++) {
        const double x = x0 + j;
        const double z = x * a + zr, iz = pre / z;
        ok[j] = z > 0;
        const double qx = (x * b + xr) * iz, qy = (x * c + yr) * iz;
        // The squared radius is taken with x widened by the aspect. With k2 = 0.1, asp = 2, qx =
        // 0.5 and qy = 0 the factor is 1.1. This local f hides the member f.
        const double f = 1 + k2 * (asp * qx * asp * qx + qy * qy);
        sx[j] = qx * f * post * s0 + o0;
        sy[j] = qy * f * post * s1 + o1;
    }
}

int ROIalyzer::WarpSrcImgToFinImg(const PoinT& in, PoinT* out) const {
    if (vrMode) return WarpSrcImgToFinImg360(in, out);
    PoinT p(in.x * srcPxToPadUV[0] + srcPxToPadUV[2], in.y * srcPxToPadUV[1] + srcPxToPadUV[3]);
    if (!lensIdle) {
        int ok = 1;
        p = LensRemove(p, &ok);
        if (!ok) return 0;
    }
    return Project(padUVToFinImg, p, out);
}

int ROIalyzer::WarpFinImgToSrcImg360(const PoinT& in, PoinT* out) const {
    const double qx = (in.x + 0.5) / finWidth, qy = (in.y + 0.5) / finHeight;
    Vector d;
    // Bit 2 of vrMode makes the final image a perspective view; otherwise it is equirectangular,
    // with columns as longitude and rows as latitude.
    if (vrMode & 2) {
        d = Vector{(2 * qx - 1) / f, -(2 * qy - 1) / (f * backAspect), -1};
        d = Normalized(d);
    } else {
        d = Direction(2 * kPi * qx - kPi, kPi * qy - kPi / 2);
    }
    // Final to source uses the inverse rotation; WarpSrcImgToFinImg360 uses vrRot itself.
    Vector e = MapNoTrans(d, vrRotInv);
    // Measured from -z, so the direction (0, 0, -1) has longitude 0 and falls on the middle
    // column, srcWidth / 2 - 0.5.
    const double lambda = std::atan2(e.x, -e.z);
    const double phi = std::atan2(e.y, std::sqrt(e.x * e.x + e.z * e.z));
    PoinT p((lambda + kPi) / (2 * kPi) * srcWidth - 0.5, (kPi / 2 - phi) / kPi * srcHeight - 0.5);
    if (presetMap) {
        PoinT uv(2 * (p.x + 0.5) / srcWidth - 1, 2 * (p.y + 0.5) / srcHeight - 1);
        uv = presetMap->LensApply(uv, srcAspect, nullptr);
        p = PoinT((uv.x + 1) / 2 * srcWidth - 0.5, (uv.y + 1) / 2 * srcHeight - 0.5);
    }
    *out = p;
    return 1;
}

int ROIalyzer::WarpSrcImgToFinImg360(const PoinT& in, PoinT* out) const {
    double lambda, phi;
    if (presetMap) {
        PoinT uv(2 * (in.x + 0.5) / srcWidth - 1, 2 * (in.y + 0.5) / srcHeight - 1);
        uv = presetMap->LensRemove(uv, srcAspect, nullptr);
        lambda = kPi * uv.x;
        phi = kPi * (uv.y + 1) / 2 - kPi / 2;
    } else {
        lambda = 2 * kPi * (in.x + 0.5) / srcWidth - kPi;
        phi = kPi * (in.y + 0.5) / srcHeight - kPi / 2;
    }
    Vector e = MapNoTrans(Direction(lambda, phi), vrRot);
    if (vrMode & 2) {
        // Directions at or behind the image plane have no place in a perspective view, and the
        // test also keeps the division below from meeting zero.
        if (e.z >= 0) return 0;
        PoinT uv(-e.x * f / e.z, -e.y * (-f * finAspect) / e.z);
        *out = PoinT((uv.x + 1) * 0.5 * finWidth - 0.5, (uv.y + 1) * 0.5 * finHeight - 0.5);
        return 1;
    }
    const double l2 = std::atan2(e.x, -e.z);
    const double p2 = std::atan2(e.y, std::sqrt(e.x * e.x + e.z * e.z));
    *out = PoinT((l2 + kPi) / (2 * kPi) * finWidth - 0.5, (kPi / 2 - p2) / kPi * finHeight - 0.5);
    return 1;
}

// The stages run in the order stabilizer, lens, pad towards the source and in the opposite order
// towards the final image; a stage whose flag is absent is skipped.
int ROIalyzer::WarpDynamic(int wf, const PoinT& in, PoinT* out) const {
    PoinT p = in;
    int ok = 1;
    if (vrMode) {
        // In 360 mode the warp is one indivisible step under kWarpStab; the lens and pad flags
        // have no effect.
        if (!(wf & kWarpStab)) {
            *out = in;
            return 1;
        }
        if (wf & kWarpFinToSrc) {
            PoinT px((in.x + 1) / 2 * finWidth - 0.5, (in.y + 1) / 2 * finHeight - 0.5);
            ok = WarpFinImgToSrcImg360(px, &p);
            p = PoinT(2 * (p.x + 0.5) / srcWidth - 1, 2 * (p.y + 0.5) / srcHeight - 1);
        } else {
            PoinT px((in.x + 1) / 2 * srcWidth - 0.5, (in.y + 1) / 2 * srcHeight - 0.5);
            ok = WarpSrcImgToFinImg360(px, &p);
            p = PoinT(2 * (p.x + 0.5) / finWidth - 1, 2 * (p.y + 0.5) / finHeight - 1);
        }
    } else if (wf & kWarpFinToSrc) {
        // Input and output may be the same point because Project computes both coordinates before
        // it writes.
        if ((wf & kWarpStab) && !WarpFinUVToPadUV(p, &p)) ok = 0;
        if (ok && (wf & kWarpLens) && !lensIdle) p = LensApply(p, &ok);
        if (ok && (wf & kWarpPad))
            p = PoinT(p.x * padToSrcUV[0] + padToSrcUV[2], p.y * padToSrcUV[1] + padToSrcUV[3]);
    } else {
        if (wf & kWarpPad)
            p = PoinT((p.x - padToSrcUV[2]) / padToSrcUV[0], (p.y - padToSrcUV[3]) / padToSrcUV[1]);
        if ((wf & kWarpLens) && !lensIdle) p = LensRemove(p, &ok);
        if (ok && (wf & kWarpStab) && !WarpPadUVToFinUV(p, &p)) ok = 0;
    }
    // A view of no width (a field of view of 0 or not a number) sends points
    // to no number: they have no place, and callers store what maps.
    if (!ok || !std::isfinite(p.x) || !std::isfinite(p.y)) {
        *out = PoinT(0, 0);
        return 0;
    }
    *out = p;
    return 1;
}

// Judges reqSubRect, so it has meaning only once NeedsROI has filled it.
int ROIalyzer::IsROIempty() const {
    return reqSubRect.left < reqSubRect.right && reqSubRect.top < reqSubRect.bottom ? 0 : 1;
}

int ROIalyzer::NeedsROI() {
    if (flags & kROIFullFrame) {
        roiRect = RecT{0, 0, finWidth, finHeight};
    } else {
        // The region is stored as a centre and half sizes in final UV, despite coming from a
        // rectangle's four fields. Centre 0 and half size 0.5 on a width of 1000 give 250 to 750.
        // Low edges round down and high edges up, so partly covered pixels are included.
        const double cx = roi[0], cy = roi[1], hx = roi[2], hy = roi[3];
        // An edge beyond the far side of the frame (a region wholly outside
        // it) stops there: the region stays empty, and a stored value far out
        // never becomes an int it does not fit.
        auto edge = [](double v, int size) {
            return v > 0 ? static_cast<int>(std::min(v, double(size))) : 0;
        };
        roiRect.left = edge(std::floor((std::max(cx - hx, -1.0) + 1) * 0.5 * finWidth), finWidth);
        roiRect.top = edge(std::floor((std::max(cy - hy, -1.0) + 1) * 0.5 * finHeight), finHeight);
        roiRect.right = edge(std::ceil((std::min(cx + hx, 1.0) + 1) * 0.5 * finWidth), finWidth);
        roiRect.bottom = edge(std::ceil((std::min(cy + hy, 1.0) + 1) * 0.5 * finHeight), finHeight);
        // Returns before reqRect and reqSubRect are set, so the caller has to go by the return
        // value.
        if (roiRect.right <= roiRect.left || roiRect.bottom <= roiRect.top) return 1;
    }
    const bool wholeFinal = roiRect == RecT{0, 0, finWidth, finHeight};
    RecT u;
    // In these cases a walk around the border is not used. In a 360 view the region can contain a
    // pole or the seam, which its outline does not reveal.
    if (vrMode || (caliMap && caliMap->NeedsWholeFrame()) || (applyMode && wholeFinal))
        u = RecT{0, 0, srcWidth, srcHeight};
    else
        ReqdBBox(roiRect, &u);
    const int k = subShift;
    const int m = (1 << subFactor) - 1;
    // reqRect is in full-resolution pixels aligned to the subsampling step, reqSubRect the same
    // area in subsampled pixels. At k = 1 a left edge of 13 becomes 12 and 6.
    reqRect.left = (u.left >> k) << k;
    reqRect.top = (u.top >> k) << k;
    reqRect.right = std::min(srcWidth, ((u.right + m) >> k) << k);
    reqRect.bottom = std::min(srcHeight, ((u.bottom + m) >> k) << k);
    reqSubRect = RecT{u.left >> k, u.top >> k, (u.right + m) >> k, (u.bottom + m) >> k};
    return IsROIempty();
}

void ROIalyzer::ReqdBBoxInt(const PoinT& px, DRect& box) const {
    PoinT s;
    if (WarpFinImgToSrcImg(px, &s)) Extend(box, s);
}

void ROIalyzer::SourceBBoxInt(const PoinT& uv, DRect& box) const {
    PoinT s;
    if (WarpFinUVToSrcUV(uv, &s)) Extend(box, s);
}

double ROIalyzer::FilledFinalInt(const PoinT& uv, DRect& box) const {
    PoinT r;
    if (!WarpSrcUVToFinUVNormal(uv, &r)) return 0;
    Extend(box, r);
    // The zoom that would push this point out to the frame's border: a point whose larger
    // coordinate is 0.8 gives 1.25.
    return 1 / std::max(std::fabs(r.x), std::fabs(r.y));
}

void ROIalyzer::ReqdBBox(const RecT& fin, RecT* src) const {
    // Right and bottom are exclusive, so the last pixel centres lie one less.
    const PoinT c[4] = {PoinT(fin.left, fin.top), PoinT(fin.right - 1, fin.top),
                        PoinT(fin.right - 1, fin.bottom - 1), PoinT(fin.left, fin.bottom - 1)};
    DRect box = EmptyBox();
    for (int e = 0; e < 4; e++) {
        const PoinT a = c[e], b = c[(e + 1) & 3];
        // Stops short of b, since the next edge starts there. Points that do not map add nothing
        // to the box.
        for (int i = 0; i < 100; i++) ReqdBBoxInt(a + (b - a) * (i / 100.0), box);
    }
    // The margins hold the 4-tap kernels' squares about a rounded position;
    // the 6-tap Lanczos reaches a pixel further each way.
    const int wide = interp == 2 ? 1 : 0;
    // Rounding may go up past the floor the kernel is anchored on, hence one spare pixel on the
    // left: 10.6 rounds to 11 and gives 9, the first of four taps from floor 10. The right side is
    // exclusive, so 20.4 gives 23 and pixel 22 is the last. If no point mapped, the sentinels
    // clamp to an inverted, empty rectangle.
    src->left = ClampInt(Round(box.left) - 2 - wide, 0, srcWidth);
    src->top = ClampInt(Round(box.top) - 2 - wide, 0, srcHeight);
    src->right = ClampInt(Round(box.right) + 3 + wide, 0, srcWidth);
    src->bottom = ClampInt(Round(box.bottom) + 3 + wide, 0, srcHeight);
}

void ROIalyzer::SourceBBoxUV(DRect* out) const {
    const PoinT c[4] = {PoinT(-1, -1), PoinT(1, -1), PoinT(1, 1), PoinT(-1, 1)};
    DRect box = EmptyBox();
    for (int e = 0; e < 4; e++) {
        const PoinT a = c[e], b = c[(e + 1) & 3];
        for (int i = 0; i < 100; i++) SourceBBoxInt(a + (b - a) * (i / 100.0), box);
    }
    *out = box;
}

void ROIalyzer::FilledFinal(DRect* filled, DRect* bounds, double* scale) const {
    // Each side has its own box because the inner rectangle needs to know which side a point came
    // from.
    DRect top = EmptyBox(), bottom = EmptyBox(), right = EmptyBox(), left = EmptyBox();
    double s = 0;
    auto walk = [&](const PoinT& a, const PoinT& b, int n, DRect& box) {
        // Keeps the largest zoom, the one required by the outline point closest to the centre.
        for (int i = 0; i < n; i++) s = std::max(s, FilledFinalInt(a + (b - a) * (double(i) / n), box));
    };
    // The long edges get more samples; a wild aspect (a script sets any) would
    // ask for more than an int holds and a walk without end in practice, so
    // the count holds at about a million.
    constexpr double kMostSamples = 1 << 20;
    // An aspect of 1.78 takes 178 samples along the top and bottom; an aspect of 0.5 takes 200
    // along each side.
    const int n1 = srcAspect >= 1 ? RoundInt(std::min(srcAspect * 100, kMostSamples)) : 100;
    walk(PoinT(-1, -1), PoinT(1, -1), n1, top);
    walk(PoinT(1, 1), PoinT(-1, 1), n1, bottom);
    const int n2 = srcAspect > 0 && srcAspect < 1 ? RoundInt(std::min(100 / srcAspect, kMostSamples)) : 100;
    walk(PoinT(1, -1), PoinT(1, 1), n2, right);
    walk(PoinT(-1, 1), PoinT(-1, -1), n2, left);
    // The inner limit of each side is its deepest intrusion: the left side's rightmost point, the
    // top's lowest, and so on. Each of the three outputs may be null.
    if (filled) *filled = DRect{left.right, top.bottom, right.left, bottom.top};
    if (bounds) {
        DRect u = top;
        for (const DRect* b : {&bottom, &right, &left}) {
            u.left = std::min(u.left, b->left);
            u.top = std::min(u.top, b->top);
            u.right = std::max(u.right, b->right);
            u.bottom = std::max(u.bottom, b->bottom);
        }
        *bounds = u;
    }
    if (scale) *scale = s;
}

PoinT ROIalyzer::POILocationFinUV(PoinT* xAxis, PoinT* yAxis) const {
    const FieldDesc& fs = fieldState;
    GyrPRS r, e;
    r.Encode(Vector{0, 0, fs.fixRotate}, fs.fixScale);
    // track1 takes part only in this order; track0 is not used in either.
    if (stabOrder == 1) {
        e.Encode(fs.track1, 1);
        r.LMul(r, e);
    }
    e.Encode(Vector{fs.fixMotion.x, fs.fixMotion.y, 0}, 1);
    r.LMul(r, e);
    const double k = 1 / std::tan(fs.fixFOV / 2);
    r.LMul(r, Diag(k, -finAspect * k, -1));
    const double(*m)[3] = r.r;
    PoinT loc, ax, ay;
    // Row 2 is the image of the z axis, and dividing by its third component projects it. The axes
    // are the derivatives of that projection along rows 0 and 1 by the quotient rule, hence the
    // division by d squared. When the component is 0 the projection does not exist and the points
    // keep their initial values.
    if (m[2][2] != 0) {
        const double d = m[2][2], d2 = d * d;
        loc = PoinT(m[2][0] / d, m[2][1] / d);
        ax = PoinT((d * m[0][0] - m[0][2] * m[2][0]) / d2, (d * m[0][1] - m[0][2] * m[2][1]) / d2);
        ay = PoinT((d * m[1][0] - m[1][2] * m[2][0]) / d2, (d * m[1][1] - m[1][2] * m[2][1]) / d2);
    }
    if (xAxis) *xAxis = ax;
    if (yAxis) *yAxis = ay;
    return loc;
}
