/*
 * Maps an output (view) frame to the source frame whose image should be used, with one subclass
 * for each time mode. Make picks the subclass, Build resolves the cameras and frame ranges and
 * fills any per-frame tables, and SourceFrame then answers for single frames, so Build must
 * succeed first. The simple modes compute a frame and clamp it to the source range. The distance
 * and direction modes search their tables near the previous answer and keep that position between
 * calls, so their results can depend on the order in which frames are asked for.
 */
#include "engine/viewshift/time_warp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kObjClass = 3, kObjIdAttr = 58;
// Frames searched to either side of the last match: from index 50 the window is 20..80, cut to the
// table's ends.
constexpr int kSearchHalf = 30;

double SquaredDistance(const Vector& a, const Vector& b) {
    const Vector d = a - b;
    return Dot(d, d);
}

}  // namespace

// The range checks come before the cast because converting an out-of-range double or a NaN to int
// is undefined. Ties go to even: 2.5 gives 2 and 3.5 gives 4.
int NearestInt(double x) {
    if (std::isnan(x)) return 0;
    if (x <= double(INT_MIN)) return INT_MIN;
    if (x >= double(INT_MAX)) return INT_MAX;
    return int(std::nearbyint(x));  // the default rounding mode: ties to even
}

// Returns 0 when an object or its camera cannot be found. The settings pointer is kept, not
// copied, so it must outlive this object; frameControl and distance are read through it at each
// SourceFrame call, while the frame ranges are fixed here.
int VSTimeWarp::Build(CvxI* inst, ViewShiftArgs* settings) {
    instance = inst;
    args = settings;
    srcObject = inst->FindIndexByRUID(settings->srcCam, kObjClass, kObjIdAttr);
    viewObject = inst->FindIndexByRUID(settings->viewCam, kObjClass, kObjIdAttr);
    if (srcObject < 0 || viewObject < 0) return 0;
    srcCamera = inst->GetObjEffCamera(srcObject);
    viewCamera = inst->GetObjEffCamera(viewObject);
    if (srcCamera < 0 || viewCamera < 0) return 0;
    srcShot = inst->GetObjShot(srcCamera);
    viewShot = inst->GetObjShot(viewCamera);

    const int srcStart = inst->GetShotStart(srcShot), srcEnd = inst->GetShotEnd(srcShot);
    firstSrcFrame = srcStart;
    lastSrcFrame = srcEnd;
    if (settings->limitSrc) {
        firstSrcFrame = std::max(srcStart, settings->srcFrames[0]);
        lastSrcFrame = std::min(srcEnd, settings->srcFrames[1]);
    }
    // Keeps at least one frame in the range, as Clamp and the table sizes need. Limits of 20..10
    // in a shot of 0..99 become 20..20.
    lastSrcFrame = std::max(lastSrcFrame, firstSrcFrame);
    firstViewFrame = std::max(inst->GetShotStart(viewShot), settings->viewFrames[0]);
    lastViewFrame = std::max(firstViewFrame, std::min(inst->GetShotEnd(viewShot), settings->viewFrames[1]));
    srcAspect = inst->GetShotAspect(srcShot);
    viewAspect = inst->GetShotAspect(viewShot);
    return 1;
}

int VSTimeWarp::FrameCounts(int& ns, int& nv) const {
    // In 64 bits: a script or a stored scene sets shots 2^31 frames long or
    // more, whose per-frame tables an int does not count.
    const int64_t src = int64_t(lastSrcFrame) - firstSrcFrame + 1,
                  view = int64_t(lastViewFrame) - firstViewFrame + 1;
    // On failure ns and nv are left untouched.
    if (src > INT_MAX || view > INT_MAX) return 0;
    ns = int(src);
    nv = int(view);
    return 1;
}

int VSTimeWarp::Clamp(int s) const { return std::min(std::max(s, firstSrcFrame), lastSrcFrame); }

// The caller owns the returned object and must call Build on it. An unknown mode gives null.
VSTimeWarp* VSTimeWarp::Make(int timeMode) {
    switch (timeMode) {
        case -1:
            return new VSTimeWarpSame;
        case 0:
            return new VSTimeWarp1to1;
        case 1:
            return new VSTimeWarpScaled;
        case 2:
            return new VSTimeWarpAbs;
        case 3:
            return new VSTimeWarpRel;
        case 4:
            return new VSTimeWarpDistance;
        case 5:
            return new VSTimeWarpSameDirection;
        default:
            return nullptr;
    }
}

int VSTimeWarpSame::SourceFrame(int v) { return Clamp(v); }

int VSTimeWarp1to1::SourceFrame(int v) {
    // The arithmetic is in double so that extreme frame numbers cannot overflow an int before
    // Clamp sees them.
    return Clamp(NearestInt(double(firstSrcFrame) + (double(v) - double(firstViewFrame))));
}

int VSTimeWarpScaled::SourceFrame(int v) {
    const double span = double(lastViewFrame) - double(firstViewFrame);
    // A single output frame has no span to divide by and takes the first source frame. With output
    // 0..4 and source 10..20, frame 1 gives 12.5, which rounds to 12.
    const double r = span != 0 ? (double(v) - double(firstViewFrame)) / span : 0.0;
    return Clamp(NearestInt(double(firstSrcFrame) + (double(lastSrcFrame) - double(firstSrcFrame)) * r));
}

int VSTimeWarpAbs::SourceFrame(int) { return Clamp(NearestInt(args->frameControl)); }

int VSTimeWarpRel::SourceFrame(int v) {
    // The offset is rounded before it is added, so it is the same for odd and even frames. With
    // 2.5, frame 11 gives 11 + 2 = 13; rounding the sum 13.5 would give 14.
    return Clamp(NearestInt(double(v) + NearestInt(args->frameControl)));
}

int VSTimeWarpDistance::Build(CvxI* inst, ViewShiftArgs* settings) {
    if (!VSTimeWarp::Build(inst, settings)) return 0;
    auto position = [&](int o, int frame) {
        HexKey k{};
        inst->GetObjHex(o, frame, k, kPathSolvedOrSeed);
        return Vector(k.v[0], k.v[1], k.v[2]);
    };
    // Both tables get a slot per frame, indexed from the first frame of their range. A count or
    // allocation failure fails the build.
    int ns = 0, nv = 0;
    if (!FrameCounts(ns, nv) || !srcPositions.SetCount(ns) || !viewPositions.SetCount(nv)) return 0;
    for (int i = 0; i < srcPositions.Count(); i++) srcPositions[i] = position(srcCamera, firstSrcFrame + i);
    for (int j = 0; j < viewPositions.Count(); j++)
        viewPositions[j] = position(viewCamera, firstViewFrame + j);
    // Starts the running match at the source position closest to the first output position, over
    // the whole range. On a tie the earliest frame wins.
    nearest = 0;
    double best = 0;
    for (int i = 0; i < srcPositions.Count(); i++) {
        const double d = SquaredDistance(srcPositions[i], viewPositions[0]);
        if (i == 0 || d < best) {
            best = d;
            nearest = i;
        }
    }
    return 1;
}

int VSTimeWarpDistance::SourceFrame(int v) {
    const int n = srcPositions.Count();
    if (n == 0 || viewPositions.Count() == 0) return Clamp(v);
    const int k = std::clamp(v - firstViewFrame, 0, viewPositions.Count() - 1);
    const Vector D = viewPositions[k];
    if (srcShot == viewShot) {
        // The output frame's own offset, kept inside the source positions: a
        // limited source range may start later or end sooner.
        nearest = std::clamp(k, 0, n - 1);
    } else {
        // Across shots, only the window around the previous match is searched, which follows one
        // pass of a path that crosses itself. If nothing comes under the starting bound, the
        // previous match stays.
        double best = 1e10;
        int found = nearest;
        for (int i = std::max(nearest - kSearchHalf, 0); i <= std::min(nearest + kSearchHalf, n - 1); i++) {
            const double d = SquaredDistance(srcPositions[i], D);
            if (d < best) {
                best = d;
                found = i;
            }
        }
        nearest = found;
    }
    // The sign of distance only chooses which way to look first; its square is compared with
    // squared distances, which saves the roots.
    const double e = args->distance, g = e * e;
    auto forward = [&]() {
        for (int i = nearest; i < n; i++)
            if (SquaredDistance(srcPositions[i], D) > g) return i;
        return -1;
    };
    auto backward = [&]() {
        for (int i = nearest; i >= 0; i--)
            if (SquaredDistance(srcPositions[i], D) > g) return i;
        return -1;
    };
    // Walks from the match to the first position farther away than distance, trying the other way
    // if the range runs out. With positions one unit apart, a match at index 10 and distance -2,
    // index 8 has square 4, not above 4, so index 7 is taken. The result is not stored in nearest,
    // so the offset does not build up over frames.
    int i = -1;
    if (e > 0) {
        i = forward();
        if (i < 0) i = backward();
    } else if (e < 0) {
        i = backward();
        if (i < 0) i = forward();
    }
    return firstSrcFrame + (i < 0 ? nearest : i);
}

int VSTimeWarpSameDirection::Build(CvxI* inst, ViewShiftArgs* settings) {
    if (!VSTimeWarp::Build(inst, settings)) return 0;
    int ns = 0, nv = 0;
    if (!FrameCounts(ns, nv) || !srcTransforms.SetCount(ns) || !srcFovs.SetCount(ns) ||
        !viewTransforms.SetCount(nv) || !viewFovs.SetCount(nv))
        return 0;
    for (int i = 0; i < ns; i++) {
        inst->GetObjTrans(srcCamera, firstSrcFrame + i, srcTransforms[i]);
        inst->GetObjFOV(srcCamera, firstSrcFrame + i, srcFovs[i]);
    }
    for (int j = 0; j < nv; j++) {
        inst->GetObjTrans(viewCamera, firstViewFrame + j, viewTransforms[j]);
        inst->GetObjFOV(viewCamera, firstViewFrame + j, viewFovs[j]);
    }
    // Scans the whole source range against the first output frame, since there is no earlier match
    // to search around.
    double best = 1e10;
    current = 0;
    for (int i = 0; i < ns; i++) {
        const double c = Cmp(i, 0);
        if (c < best) {
            best = c;
            current = i;
        }
    }
    return 1;
}

// Cost of source frame i for output frame j, lower for a better match. A grid of rays across the
// source image is carried into the view camera and projected, and the squared distances from the
// view's image centre are summed.
double VSTimeWarpSameDirection::Cmp(int i, int j) const {
    const Transform M = srcTransforms[i] * viewTransforms[j].Inv();
    const double fs = 1 / std::tan(srcFovs[i] / 2), fv = 1 / std::tan(viewFovs[j] / 2);
    // Columns follow the aspect to keep the samples about evenly spaced: 1.78 gives N = 9, so 19
    // columns by 11 rows.
    const int N = std::max(4, NearestInt(5 * srcAspect));
    double sum = 0;
    for (int m = -5; m <= 5; m++)
        for (int c = -N; c <= N; c++) {
            const double o = -(0.2 * m) / (srcAspect * fs), t = (double(c) / N) / fs;
            const double w = 1 / std::sqrt(t * t + o * o + 1);
            const Vector P = Vector(t * w, o * w, -w) * M;
            // Cameras look down -z. A ray that lands behind the view has no usable projection and
            // adds a large fixed cost instead, so frames with fewer such rays still rank better.
            if (P.z < 0) {
                const double x = P.x * fv / P.z, y = fv * viewAspect * P.y / P.z;
                sum += x * x + y * y;
            } else {
                sum += 1000000;
            }
        }
    return sum;
}

int VSTimeWarpSameDirection::SourceFrame(int v) {
    const int n = srcTransforms.Count();
    if (n == 0 || viewTransforms.Count() == 0) return Clamp(v);
    const int j = std::clamp(v - firstViewFrame, 0, viewTransforms.Count() - 1);
    double best = 1e10;
    int found = current;
    // The same windowed search as in the distance mode, but by cost. The index stays inside the
    // table, so the result needs no Clamp.
    for (int i = std::max(current - kSearchHalf, 0); i <= std::min(current + kSearchHalf, n - 1); i++) {
        const double c = Cmp(i, j);
        if (c < best) {
            best = c;
            found = i;
        }
    }
    current = found;
    return firstSrcFrame + current;
}
