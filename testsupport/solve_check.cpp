/*
 * Measures how far a solved camera or moving object lies from the known truth. CheckCameraSolve
 * pairs solved with true positions, lets FitSimilarity find the map between them by way of
 * Procrustes, and takes the position and angle errors after that map. CheckObjectSolve works in
 * camera space instead, where one scale factor is all that needs fitting. Vectors are rows, so
 * transforms compose from left to right. When a check returns 0, the fields filled up to then stay
 * set and the others keep their defaults.
 */
#include "testsupport/solve_check.h"

#include <algorithm>
#include <cmath>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/svd.h"

namespace corvex::shotkit {
namespace {

constexpr double kDegrees = 180 / 3.14159265358979323846;

double Len(const Vector& a) { return std::sqrt(Dot(a, a)); }

Vector Apply(const Vector& x, double s, const Transform& map) { return MapNoTrans(x, map) * s + map.Offset(); }

// R = argmax trace(R^T H) over rotations (H = sum a_i^T b_i for row forms):
// U V^T with the sign of the last singular direction fixed. 0 when the
// decomposition fails; rank holds the singular values.
int Procrustes(const double H[3][3], Transform& R, double w[3]) {
    // u goes in holding H and comes back as U; a result of -1 is what counts as success here.
    double u[9], v[9];
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) u[3 * i + k] = H[i][k];
    if (SVDdecompose(u, v, 3, 3, w, nullptr) != -1) return 0;
    double d[3] = {1, 1, 1};
    double det = 0;
    {
        double m[3][3];
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++) {
                m[i][k] = 0;
                for (int j = 0; j < 3; j++) m[i][k] += u[3 * i + j] * v[3 * k + j];
            }
        det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
              m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    }
    // A negative determinant means U V^T mirrors. Flipping the direction with the smallest
    // singular value costs the least trace: with 5, 3 and 1 the sum 9 drops to 7, against 3 or -1
    // for the other two. The values are searched because no order is assumed.
    if (det < 0) {
        int smallest = 0;
        for (int j = 1; j < 3; j++)
            if (w[j] < w[smallest]) smallest = j;
        d[smallest] = -1;
    }
    R = Transform(1.0);
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) {
            double s = 0;
            for (int j = 0; j < 3; j++) s += u[3 * i + j] * d[j] * v[3 * k + j];
            R.r[i][k] = s;
        }
    R.NoTrans();
    return 1;
}

}  // namespace

double AngleBetweenDeg(const Transform& a, const Transform& b) {
    double sq = 0;
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) sq += (a.r[i][k] - b.r[i][k]) * (a.r[i][k] - b.r[i][k]);
    // For a half turn about one axis sq is 4 + 4 = 8, the quotient is 1 and the angle 2 x 90 = 180
    // degrees. The min keeps rounding from pushing the argument above 1, where asin gives NaN.
    return 2 * std::asin(std::min(1.0, std::sqrt(sq) / (2 * std::sqrt(2.0)))) * kDegrees;
}

// Centres both sets, fits the rotation to their correlation, then derives scale and offset from
// it. Surplus entries of the longer list are ignored, and s and map stay untouched when 0 is
// returned.
int FitSimilarity(const std::vector<Vector>& x, const std::vector<Vector>& y, double& s, Transform& map) {
    const size_t n = std::min(x.size(), y.size());
    if (n < 3) return 0;
    Vector mx{0, 0, 0}, my{0, 0, 0};
    for (size_t i = 0; i < n; i++) {
        mx += x[i];
        my += y[i];
    }
    mx = mx / double(n);
    my = my / double(n);
    double H[3][3] = {}, sx = 0;
    for (size_t i = 0; i < n; i++) {
        const Vector a = x[i] - mx, b = y[i] - my;
        const double av[3] = {a.x, a.y, a.z}, bv[3] = {b.x, b.y, b.z};
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) H[r][c] += av[r] * bv[c];
        sx += Dot(a, a);
    }
    double w[3];
    Transform R;
    if (sx <= 0 || !Procrustes(H, R, w)) return 0;
    double sorted[3] = {w[0], w[1], w[2]};
    std::sort(sorted, sorted + 3);
    // Only the middle singular value is tested, relative to the largest, so the units do not
    // matter. Coplanar points, whose smallest value is 0, still pass: with mirroring ruled out,
    // they fix the rotation.
    if (sorted[1] <= 1e-12 * sorted[2]) return 0;  // collinear: a rotation about the line is free
    // trace(R^T H) is the summed correlation along the fitted rotation.
    double tr = 0;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) tr += R.r[r][c] * H[r][c];
    // If y is x doubled, H is twice the scatter of x, so tr is 2 sx and s comes out as 2.
    s = tr / sx;
    map = R;
    // This offset carries the mean of x exactly onto the mean of y.
    map.SetOffset(my - MapNoTrans(mx, R) * s);
    return 1;
}

double WorstAfterSimilarity(const std::vector<Vector>& x, const std::vector<Vector>& y) {
    double s = 0;
    Transform map;
    // An infinite result makes a test against an upper limit fail rather than pass on a fit that
    // never happened.
    if (!FitSimilarity(x, y, s, map)) return HUGE_VAL;
    double worst = 0;
    for (size_t i = 0; i < std::min(x.size(), y.size()); i++)
        worst = std::max(worst, Len(Apply(x[i], s, map) - y[i]));
    return worst;
}

int CheckCameraSolve(CvxI& app, const ShotTruth& truth, int camera, SolveCheck& out) {
    out = SolveCheck();
    const CameraTruth& ct = truth.cameras[camera];
    const Pint o = ct.object;
    std::vector<int> frames;
    std::vector<Transform> solved;
    for (int f = ct.first; f <= ct.last; f += ct.step) {
        // Frames past the stored truth poses are not counted as missing.
        if (f >= int(ct.pose.size())) break;
        Transform xf;
        // Only the solve's own keys count: the path spline gives every other
        // frame a computed value, unsolved frames included.
        if (app.GetObjSolveTrans(o, f, xf) == kKeySet) {
            frames.push_back(f);
            solved.push_back(xf);
        } else {
            out.missing++;
        }
    }
    out.frames = int(frames.size());
    if (frames.empty()) return 0;

    // Scene size from the truth alone.
    Vector lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    auto grow = [&](const Vector& p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    };
    for (int f : frames) grow(ct.pose[f].Offset());
    std::vector<Vector> xs, ys;
    for (size_t i = 0; i < frames.size(); i++) {
        xs.push_back(solved[i].Offset());
        ys.push_back(ct.pose[frames[i]].Offset());
    }
    for (const TrackerTruth& tt : truth.trackers) {
        // Trackers on moving objects, far ones and those of other cameras give no fixed world
        // point to pair for this camera.
        if (tt.owner >= 0 || tt.far || tt.camera != camera) continue;
        // The box grows before the solved test, so trackers the solve lost still count towards
        // sceneSize.
        grow(tt.pos);
        if (!app.GetTrackerIsSolved(tt.tracker)) continue;
        xs.push_back(app.GetTrackerSolvePos(tt.tracker));
        ys.push_back(tt.pos);
    }
    out.sceneSize = Len(hi - lo);

    // Fewer than three pairs, or pairs on one line, end up here; near trackers in the lists can
    // keep even a camera that stands still out of this branch.
    if (!FitSimilarity(xs, ys, out.scale, out.map)) {
        // A camera that only turns: fit the rotation to its orientations,
        // about the mean centre, at scale 1.
        double H[3][3] = {}, w[3];
        for (size_t i = 0; i < frames.size(); i++) {
            const Transform& a = solved[i];
            const Transform& b = ct.pose[frames[i]];
            // The three rows of each orientation serve as point pairs, which makes H the sum of
            // a^T b and R the rotation with a R closest to b. A single frame is therefore enough.
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++)
                    for (int k = 0; k < 3; k++) H[r][c] += a.r[k][r] * b.r[k][c];
        }
        Transform R;
        if (!Procrustes(H, R, w)) return 0;
        Vector ms{0, 0, 0}, mt{0, 0, 0};
        for (size_t i = 0; i < frames.size(); i++) {
            ms += solved[i].Offset();
            mt += ct.pose[frames[i]].Offset();
        }
        ms = ms / double(frames.size());
        mt = mt / double(frames.size());
        out.scale = 1;
        out.map = R;
        out.map.SetOffset(mt - MapNoTrans(ms, R));
    }
    Transform rot = out.map;
    rot.NoTrans();

    double sum = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        const Transform& truthPose = ct.pose[frames[i]];
        const double d = Len(Apply(solved[i].Offset(), out.scale, out.map) - truthPose.Offset());
        out.maxCentre = std::max(out.maxCentre, d);
        sum += d * d;
        // The map multiplies from the right because it acts on the solved world, after the
        // camera's own rotation.
        Transform mapped = solved[i] * rot;
        out.maxAngleDeg = std::max(out.maxAngleDeg, AngleBetweenDeg(mapped, truthPose));
        double fov = 0;
        if (app.GetObjSolveFOV(o, frames[i], fov) && frames[i] < int(ct.fov.size()))
            out.maxFovDeg = std::max(out.maxFovDeg, std::fabs(fov - ct.fov[frames[i]]) * kDegrees);
    }
    out.rmsCentre = std::sqrt(sum / frames.size());
    for (const TrackerTruth& tt : truth.trackers) {
        if (tt.owner >= 0 || tt.far || tt.camera != camera || !app.GetTrackerIsSolved(tt.tracker)) continue;
        out.points++;
        out.maxPoint =
            std::max(out.maxPoint, Len(Apply(app.GetTrackerSolvePos(tt.tracker), out.scale, out.map) - tt.pos));
    }
    out.rmsHpix = app.GetSolverSceneError(o);
    return 1;
}

// Carries each solved point into the camera's space on every usable frame and compares it there
// with the truth. The free choice of world position and orientation cancels out, so no similarity
// is fitted.
int CheckObjectSolve(CvxI& app, const ShotTruth& truth, int object, ObjectCheck& out) {
    out = ObjectCheck();
    const ObjectTruth& ot = truth.objects[object];
    const CameraTruth& ct = truth.cameras[ot.camera];
    std::vector<Vector> solved, real;
    Vector lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const TrackerTruth& tt : truth.trackers) {
        if (tt.owner != object) continue;
        // The box is in the object's own coordinates and takes in its unsolved trackers too.
        lo = {std::min(lo.x, tt.pos.x), std::min(lo.y, tt.pos.y), std::min(lo.z, tt.pos.z)};
        hi = {std::max(hi.x, tt.pos.x), std::max(hi.y, tt.pos.y), std::max(hi.z, tt.pos.z)};
        if (!app.GetTrackerIsSolved(tt.tracker)) continue;
        const Vector p = app.GetTrackerSolvePos(tt.tracker);
        for (int f = ct.first; f <= ct.last && f < int(ot.pose.size()); f += ct.step) {
            if (!tt.visible[f]) continue;
            Transform objPose, camPose;
            if (app.GetObjSolveTrans(ot.object, f, objPose) != kKeySet ||
                app.GetObjSolveTrans(ct.object, f, camPose) != kKeySet)
                continue;
            // Object to world, then world to camera.
            solved.push_back((p * objPose) * camPose.Inv());
            real.push_back((tt.pos * ot.pose[f]) * ct.pose[f].Inv());
        }
    }
    out.points = int(solved.size());
    if (solved.empty()) return 0;
    double num = 0, den = 0;
    for (size_t i = 0; i < solved.size(); i++) {
        num += Dot(solved[i], real[i]);
        den += Dot(solved[i], solved[i]);
    }
    if (den <= 0) return 0;
    // One least-squares factor serves all points and frames: a solved (0, 0, 5) against a true (0,
    // 0, 10) gives 50 / 25 = 2.
    out.depthScale = num / den;
    // An object with a single tracker has extent 0; the floor avoids dividing by it, though a miss
    // then comes out enormous.
    const double extent = std::max(Len(hi - lo), 1e-300);
    for (size_t i = 0; i < solved.size(); i++)
        out.maxRelative = std::max(out.maxRelative, Len(solved[i] * out.depthScale - real[i]) / extent);
    out.rmsHpix = app.GetSolverSceneError(ot.object);
    return 1;
}

}  // namespace corvex::shotkit
