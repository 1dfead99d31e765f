// The trial grid of a planar tracker step: where the plane may be in the
// current frame (the automatic region around the prediction, or the user's
// search polygon), how finely positions, rotations and scales are tried, and
// the decoding of a trial number into corners or a pose.

#include <cmath>

#include "engine/planar/zplanar.h"
#include "engine/planar/zwarper.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/pnpoly.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kPrefPosStep = 226, kPrefRotStep = 227, kPrefScaleStep = 228;
constexpr int kPrefPosAllow = 229, kPrefRotAllow = 230, kPrefScaleAllow = 231;

// Nearest integer, halves to the even neighbour.
int RoundEven(double x) { return int(std::nearbyint(x)); }

// Trial numbers are ints: a count or a grid past that range (a search extent
// or tolerance far beyond the frame) cannot be numbered.
constexpr double kMaxTrials = 2147483647.0;

// 2 N(n), or -1 when 2 N(n) + 1 trials could not be numbered.
int EvenSteps(double n) {
    const double k = std::nearbyint(n);
    // The largest k allowed, 1073741823, makes 2 k + 1 exactly the int maximum. NaN fails the
    // comparison and gives -1 as well.
    return std::fabs(k) <= (kMaxTrials - 1) / 2 ? 2 * RoundEven(k) : -1;
}

// Odd trial counts from the search ranges and the step preferences; the
// allowance tests are strict. False when the grid has too many trials.
bool GridCounts(ZPlanar& z) {
    // The step preference is in pixels and becomes a fraction of the frame. With a step of 4 at
    // width 1920 and a search width of 0.1, nu is 24 and there are 49 positions, provided 24 is
    // above the allowance.
    z.posStepU = PrefD(kPrefPosStep) / z.width;
    z.posStepV = PrefD(kPrefPosStep) / z.height;
    const double allow = PrefD(kPrefPosAllow);
    const double nu = 0.5 * z.searchSize.x / z.posStepU, nv = 0.5 * z.searchSize.y / z.posStepV;
    const int ku = nu > allow ? EvenSteps(nu) : 0, kv = nv > allow ? EvenSteps(nv) : 0;
    if (ku < 0 || kv < 0) return false;
    z.nPosU = ku + 1;
    z.nPosV = kv + 1;
    z.nRot = 1;
    z.rotStep = 0;
    if (z.rotRange != 0) {
        const double n = z.rotRange / PrefD(kPrefRotStep);
        if (n > PrefD(kPrefRotAllow)) {
            const int k = EvenSteps(n);
            if (k < 0) return false;
            // An allowance below half a step can pass a range that rounds
            // to no steps: one trial at no rotation, as below the allowance.
            if (k > 0) {
                z.nRot = k + 1;
                // The step is stretched or shrunk so that the outermost trials land exactly on the
                // range. A range of 10 with a preferred step of 3 gives k = 6 and a step of 3.33,
                // hence seven trials from -10 to 10.
                z.rotStep = z.rotRange / (k / 2);
            }
        }
    }
    z.nScale = 1;
    z.logScaleStep = 0;
    if (z.scaleRange != 1) {
        // Scales are spaced evenly in the logarithm, so growing and shrinking are symmetric. A
        // range of 1.21 with a step of 0.1 gives 1/1.21, 1/1.1, 1, 1.1 and 1.21.
        const double L = std::log(z.scaleRange);
        const double n = L / std::log(1 + PrefD(kPrefScaleStep));
        if (n > PrefD(kPrefScaleAllow)) {
            const int k = EvenSteps(n);
            if (k < 0) return false;
            if (k > 0) {
                z.nScale = k + 1;
                z.logScaleStep = L / (k / 2);
            }
        }
    }
    // The product is formed in double because an int product could overflow before it is compared.
    return double(z.nPosU) * z.nPosV * z.nRot * z.nScale <= kMaxTrials;
}

// The digits of trial q, scale fastest.
void Digits(const ZPlanar& z, int q, int& iU, int& iV, int& iRot, int& iScale) {
    // With 3 scales, 5 rotations and 7 vertical positions, trial 100 has scale 1 and leaves 33,
    // then rotation 3 and leaves 6, so iV is 6 and iU is 0.
    iScale = q % z.nScale;
    int r = q / z.nScale;
    iRot = r % z.nRot;
    r /= z.nRot;
    iV = r % z.nPosV;
    iU = (r / z.nPosV) % z.nPosU;
}

}  // namespace

// V is divided by the aspect before turning and multiplied back after, since a plain rotation of
// UV would shear the shape. With aspect 2, the offset (0.1, 0) turned by 90 degrees becomes (0,
// 0.2).
PoinT ZPlanar::Rotate(const PoinT& o, double s, double t) const {
    const double c = std::cos(t), n = std::sin(t);
    return PoinT(s * (c * o.x - n * o.y / aspect), s * (n * aspect * o.x + c * o.y));
}

// Stretches the top and bottom edges about their own midpoints. A factor of 1.2 moves each end
// outwards by a tenth of its edge's length.
void ZPlanar::HScale2D(PoinT* c, double f) {
    for (int pair = 0; pair < 4; pair += 2) {
        const PoinT d = (c[pair + 1] - c[pair]) * ((f - 1) / 2);
        c[pair] = c[pair] - d;
        c[pair + 1] = c[pair + 1] + d;
    }
}

void ZPlanar::SplatToSrchRgn(const PoinT& p, const PoinT& half) {
    searchBox.Grow(p.x - half.x, p.y - half.y);
    searchBox.Grow(p.x + half.x, p.y + half.y);
}

void ZPlanar::TryAuto2DSearch(double s, double t, double f, const PoinT& half) {
    PoinT c[4];
    for (int i = 0; i < 4; i++) c[i] = searchCenter + Rotate(cornerOffsets[i], s, t);
    if (f != 1) HScale2D(c, f);
    for (auto& p : c) SplatToSrchRgn(p, half);
}

int ZPlanar::Auto2DSearchRgn(int frame) {
    // This call supplies searchCenter, which TryAuto2DSearch places the corners around, so nothing
    // can be splatted when it fails.
    if (!app->SearchPos(tracker, frame, searchCenter)) return 0;
    searchSize = app->GetTrackerSearch(tracker, frame);
    const PoinT half = searchSize * 0.5;
    searchBox = ZBox();
    // The box is built from the largest scale and widest shape at no rotation and at both rotation
    // ends, not from each trial.
    for (double t : {0.0, rotRange, -rotRange}) TryAuto2DSearch(scaleRange, t, 1 + aspectRange, half);
    return 1;
}

// Works backwards from the user's box to where the centre may go. If the box spans 0.2 to 0.8 and
// the shape reaches 0.1 either side of its centre, the centre may run from 0.3 to 0.7. A shape
// larger than the box swaps the two ends, and Grow still keeps them in order.
void ZPlanar::Upd2DUserSRA(double s, double t, double f, ZBox& r) {
    PoinT o[4];
    for (int i = 0; i < 4; i++) o[i] = Rotate(cornerOffsets[i], s, t);
    if (f != 1) HScale2D(o, f);
    ZBox b;
    for (auto& p : o) b.Grow(p.x, p.y);
    // The centre positions at which the shape touches the box's near and far edges.
    r.Grow(searchBox.minU - b.minU, searchBox.minV - b.minV);
    r.Grow(searchBox.maxU - b.maxU, searchBox.maxV - b.maxV);
}

void ZPlanar::Upd2DUserSR(double s, double t, ZBox& r) {
    Upd2DUserSRA(s, t, 1, r);
    if (aspectRange != 0) {
        Upd2DUserSRA(s, t, 1 + aspectRange, r);
        Upd2DUserSRA(s, t, 1 / (1 + aspectRange), r);
    }
}

void ZPlanar::Upd2DUserS(double s, ZBox& r) {
    Upd2DUserSR(s, 0, r);
    if (rotRange != 0) {
        Upd2DUserSR(s, rotRange, r);
        Upd2DUserSR(s, -rotRange, r);
    }
}

// The nested helpers visit up to 27 combinations: three scales, three rotations and three aspects.
// r becomes the union of their centre ranges, so a position in it may suit only some shapes;
// InContainer tests the actual corners of a trial.
void ZPlanar::Upd2DUser(ZBox& r) {
    Upd2DUserS(1, r);
    if (scaleRange != 1) {
        Upd2DUserS(1 / scaleRange, r);
        Upd2DUserS(scaleRange, r);
    }
}

namespace {

// searchPoly and searchBox from the keyed search corners.
void ReadUserPolygon(ZPlanar& z, int frame) {
    PoinT c[4];
    for (int i = 0; i < 4; i++) c[i] = z.app->GetPlanarSearchCorner(i, z.tracker, frame);
    // Corners are stored row by row, so the last two are exchanged to walk round the outline
    // without crossing it. The repeated first point closes the polygon for wn_PnPoly.
    z.searchPoly[0] = c[0];
    z.searchPoly[1] = c[1];
    z.searchPoly[2] = c[3];
    z.searchPoly[3] = c[2];
    z.searchPoly[4] = c[0];
    z.searchBox = ZBox();
    for (auto& p : c) z.searchBox.Grow(p.x, p.y);
}

void CentreFromRange(ZPlanar& z, const ZBox& r) {
    z.searchCenter = PoinT((r.minU + r.maxU) / 2, (r.minV + r.maxV) / 2);
    z.searchSize = PoinT(r.maxU - r.minU, r.maxV - r.minV);
}

}  // namespace

int ZPlanar::User2DSearchRgn(int frame) {
    // The polygon is read first because the range calculation uses searchBox. The corner offsets
    // and the ranges must already be set by the caller.
    ReadUserPolygon(*this, frame);
    ZBox r;
    Upd2DUser(r);
    CentreFromRange(*this, r);
    return 1;
}

int ZPlanar::Auto3DSearchRgn(int frame, const PoinT& shift) {
    if (!app->SearchPos(tracker, frame, searchCenter)) return 0;
    // The predicted position belongs to the tracker's own centre point, while the offsets here
    // start at the pose's centre; the shift moves from one to the other.
    searchCenter = searchCenter + shift;
    searchSize = app->GetTrackerSearch(tracker, frame);
    const PoinT half = searchSize * 0.5;
    searchBox = ZBox();
    for (const PoinT& o : cornerOffsets) {
        SplatToSrchRgn(searchCenter + o * scaleRange, half);
        if (rotRange != 0) {
            SplatToSrchRgn(searchCenter + Rotate(o, scaleRange, rotRange), half);
            SplatToSrchRgn(searchCenter + Rotate(o, scaleRange, -rotRange), half);
        }
    }
    return 1;
}

int ZPlanar::User3DSearchRgn(int frame) {
    ReadUserPolygon(*this, frame);
    ZBox r;
    // Covers nine combinations of scale and rotation when both ranges are active.
    Upd3DUser(1, 0, r);
    if (scaleRange != 1) {
        Upd3DUser(scaleRange, 0, r);
        Upd3DUser(1 / scaleRange, 0, r);
    }
    if (rotRange != 0) {
        Upd3DUser(1, rotRange, r);
        Upd3DUser(1, -rotRange, r);
        if (scaleRange != 1)
            for (double s : {scaleRange, 1 / scaleRange}) {
                Upd3DUser(s, rotRange, r);
                Upd3DUser(s, -rotRange, r);
            }
    }
    CentreFromRange(*this, r);
    return 1;
}

int ZPlanar::Setup2DSearch(int frame) {
    const int lg = app->LastGood(tracker, frame);
    if (lg < 0) return 0;
    Vector c[4];
    PoinT uv[4];
    app->GetPlanarCorners(tracker, lg, c, nullptr, uv);
    const PoinT mid = ZWarpedUV(center, c, 0);
    // Offsets are taken from the warped centre point, which makes it the pivot for trial rotations
    // and scales.
    for (int i = 0; i < 4; i++) cornerOffsets[i] = uv[i] - mid;
    // A motion that is switched off gets its neutral range, 0 for rotation and aspect and 1 for
    // scale, which GridCounts turns into a single trial for rotation and scale.
    rotRange = (motionType & 0x04) ? app->GetPlanarSearchRotate(tracker, frame) : 0;
    scaleRange = (motionType & 0x02) ? 1 + app->GetPlanarSearchScale(tracker, frame) : 1;
    aspectRange = (motionType & 0x08) ? app->GetPlanarSearchHAspect(tracker, frame) : 0;
    // Corner 0 alone decides whether the user's polygon replaces the automatic region.
    userSearch = app->IsPlanarSearchCornerKeyed(0, tracker, frame);
    if (!(userSearch ? User2DSearchRgn(frame) : Auto2DSearchRgn(frame))) return 0;
    return GridCounts(*this) ? 1 : 0;
}

int ZPlanar::Setup3DSearch(int frame, ZPlanarPose& pose) {
    const int g = app->LastGood(tracker, frame);
    if (g < 0) return 0;
    Vector c[4];
    PoinT uv[4];
    app->GetPlanarCorners(tracker, g, c, nullptr, uv);
    if (!ZDeterminePose(uv, aspect, pose)) return 0;
    const PoinT mid = ZPoseCenter(pose, aspect);
    for (int i = 0; i < 4; i++) cornerOffsets[i] = uv[i] - mid;
    const PoinT shift = mid - ZWarpedUV(center, c, 1);
    // Without this motion bit the lens comes from the reference pose, so refPose must be filled
    // beforehand. A field of view found below overrides either choice, a seed one being tried
    // before a solved one.
    if (!(motionType & 0x10)) pose.rscale = refPose.rscale;
    double fov = 0;
    if ((motionType & 0x20) && camera >= 0 && app->GetObjSeedFOV(camera, frame, fov))
        pose.rscale = std::tan(fov / 2);
    else if (camera >= 0 && app->GetObjHasFOVHistory(camera) && app->GetObjSolveFOV(camera, frame, fov))
        pose.rscale = std::tan(fov / 2);
    pose.aspect = (motionType & 0x40) ? app->GetTrackerAspect(tracker, frame) : refPose.aspect;
    rotRange = app->GetPlanarSearchRotate(tracker, frame);
    scaleRange = 1 + app->GetPlanarSearchScale(tracker, frame);
    userSearch = app->IsPlanarSearchCornerKeyed(0, tracker, frame);
    if (!(userSearch ? User3DSearchRgn(frame) : Auto3DSearchRgn(frame, shift))) return 0;
    // The last good pose gives orientation and height, but the grid is centred on the search
    // region.
    pose.px = searchCenter.x;
    pose.py = searchCenter.y / aspect;
    // The counts are taken while the search size and the step are both in UV; posStepV may be
    // converted only afterwards.
    if (!GridCounts(*this)) return 0;
    // The pose's py is in camera units.
    posStepV /= aspect;
    return 1;
}

void ZPlanar::DecodeQTrial(int q, Vector* corners) const {
    int iU, iV, iRot, iScale;
    Digits(*this, q, iU, iV, iRot, iScale);
    // Counts are odd, so the middle index means no offset. With 49 positions, index 0 is 24 steps
    // below the centre and index 48 is 24 above.
    const PoinT c =
        searchCenter + PoinT((iU - (nPosU - 1) / 2) * posStepU, (iV - (nPosV - 1) / 2) * posStepV);
    const double t = (iRot - (nRot - 1) / 2) * rotStep;
    const double s = nScale == 1 ? 1 : std::exp((iScale - (nScale - 1) / 2) * logScaleStep);
    for (int i = 0; i < 4; i++) {
        const PoinT p = c + Rotate(cornerOffsets[i], s, t);
        corners[i] = Vector(p.x, p.y, 1);
    }
}

// Only position, roll and height vary over the grid. Pitch, yaw, aspect and rscale stay those of
// the centre pose, and the width follows the height through the aspect.
int ZPlanar::Decode3DQTrial(int q, const ZPlanarPose& centre, ZPlanarPose& out) const {
    int iU, iV, iRot, iScale;
    Digits(*this, q, iU, iV, iRot, iScale);
    out = centre;
    out.px += (iU - (nPosU - 1) / 2) * posStepU;
    out.py += (iV - (nPosV - 1) / 2) * posStepV;
    out.roll += (iRot - (nRot - 1) / 2) * rotStep;
    if (nScale > 1) out.height *= std::exp((iScale - (nScale - 1) / 2) * logScaleStep);
    return q / TotalQ();
}

int ZPlanar::InContainer(const Vector* corners, int flag3D) const {
    if (!userSearch) return 1;
    // A single corner outside the polygon, shown by a winding number of zero, rejects the trial.
    for (int i = 0; i < 4; i++)
        if (wn_PnPoly(ZWarpToUV(corners[i], flag3D), searchPoly, 4) == 0) return 0;
    return 1;
}
