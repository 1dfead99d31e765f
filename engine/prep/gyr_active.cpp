/*
 * Finds the rotation between two frames from the trackers they share. Build collects the trackers
 * present at one frame, Intersect pairs two such sets, and AlignKeystone or AlignVR then computes
 * the rotation that takes the first set's directions to the second's. The tables run in parallel:
 * index i means the same tracker in trackers, points, weights and, after Intersect, otherPoints.
 * Directions are unit vectors with -z straight ahead.
 */
#include "engine/prep/gyr_active.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Pan and tilt of a unit viewing direction.
Vector PanTilt(const Vector& d) {
    // A zero mean direction (no tracker, or no weight) is straight ahead:
    // atan2 of the two negated zeros would make it a half turn.
    if (d.x == 0 && d.y == 0 && d.z == 0) return {0, 0, 0};
    // In radians, with pan growing to the left and tilt upwards: (-1, 0, 0) gives a pan of pi / 2
    // and no tilt.
    return {std::atan2(-d.x, -d.z), std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z)), 0};
}

}  // namespace

void GyrActive::Build(ShInt shot, int frame, const Tab<TkInt>& list) {
    CvxI& app = *engine;
    fov = app.GetGyroFixFOV(shot, frame);
    aspect = app.GetShotSrcAspect(shot);
    invAspect = 1 / aspect;
    width = app.GetRawWidth(shot);
    height = app.GetRawHeight(shot);
    trackers.ZeroCount();
    points.ZeroCount();
    weights.ZeroCount();
    if (list.Count() == 0) return;
    const Pint obj = app.GetTrackerObject(list[0]);
    const bool solved = app.GetObjHasHistory(obj, 0) != 0;
    Map3DUV proj(engine);
    if (solved) proj.SetOverall(Transform(1), frame, obj);
    for (int i = 0; i < list.Count(); i++) {
        const TkInt t = list[i];
        PoinT uv;
        bool have = false;
        Vector world;
        if (solved && app.GetPointWorldPos(t, frame, world)) {
            PoinT q;
            // A solved position is preferred up to 30 percent beyond the picture edge at 1;
            // farther out, the tracked position is tried instead.
            if (proj.ToUV(world, &q) && std::fabs(q.x) < 1.3 && std::fabs(q.y) < 1.3) {
                uv = q;
                have = true;
            }
        }
        if (!have) {
            double fom = 0;
            // A stored position that is no number would turn this frame's
            // rotation, and through the smoothing the whole reference, into
            // none: such a tracker is not there at the frame.
            if ((app.GetTrackerHistory(t, frame, uv, fom, 0) & 4) && std::isfinite(uv.x) &&
                std::isfinite(uv.y))
                have = true;
        }
        if (!have) continue;
        // Puts both coordinates in half picture widths: at an aspect of 2, uv.y = 1 becomes 0.5.
        const PoinT p(uv.x, uv.y * invAspect);
        const double w = app.GetTrackerWeight(t, frame);
        trackers.Append(1, &t);
        points.Append(1, &p);
        weights.Append(1, &w);
    }
}

// Walks both lists once, so their trackers must be in ascending order. {2, 5, 9} and {5, 9, 11}
// leave {5, 9} and return 0; 1 means that both held the same trackers. Weights and aspect come
// from a alone. The object itself must be neither a nor b, because its tables are emptied first.
int GyrActive::Intersect(const GyrActive& a, const GyrActive& b) {
    fov = a.fov;
    aspect = a.aspect;
    invAspect = a.invAspect;
    width = a.width;
    height = a.height;
    otherFov = b.fov;
    trackers.ZeroCount();
    points.ZeroCount();
    otherPoints.ZeroCount();
    weights.ZeroCount();
    int i = 0, j = 0;
    while (i < a.trackers.Count() && j < b.trackers.Count()) {
        if (a.trackers[i] == b.trackers[j]) {
            trackers.Append(1, &a.trackers[i]);
            points.Append(1, &a.points[i]);
            weights.Append(1, &a.weights[i]);
            otherPoints.Append(1, &b.points[j]);
            i++;
            j++;
        } else if (a.trackers[i] < b.trackers[j]) {
            i++;
        } else {
            j++;
        }
    }
    return trackers.Count() == a.trackers.Count() && a.trackers.Count() == b.trackers.Count() ? 1 : 0;
}

Vector GyrActive::WAvgK(int vr) const {
    // Focal length in half picture widths: a field of view of 90 degrees gives 1, so a point at x
    // = 1 lies 45 degrees off the axis.
    const double k = 1 / std::tan(fov / 2);
    Vector sum(0, 0, 0);
    for (int i = 0; i < points.Count(); i++) {
        const PoinT& p = points[i];
        // PntDir wants y from -1 to 1, so the division by the aspect in Build is undone.
        Vector d = vr ? VRAlign::PntDir(PoinT(p.x, p.y * aspect)) : Normalized(Vector{p.x, -p.y, -k});
        sum += d * weights[i];
    }
    return PanTilt(Normalized(sum));
}

void GyrActive::AlignKeystone(GyrPRS& out) const {
    const int n = trackers.Count();
    if (n == 0) {
        out.SetIdentity();
        return;
    }
    const double k0 = 1 / std::tan(fov / 2), k1 = 1 / std::tan(otherFov / 2);
    Tab<Vector> d0, d1;
    d0.SetCount(n);
    d1.SetCount(n);
    Vector s0(0, 0, 0), s1(0, 0, 0);
    for (int i = 0; i < n; i++) {
        d0[i] = Normalized(Vector{points[i].x, -points[i].y, -k0});
        d1[i] = Normalized(Vector{otherPoints[i].x, -otherPoints[i].y, -k1});
        s0 += d0[i] * weights[i];
        s1 += d1[i] * weights[i];
    }
    GyrPRS r0, r1;
    r0.Encode(PanTilt(Normalized(s0)), 1);
    r1.Encode(PanTilt(Normalized(s1)), 1);
    // The inverses bring each set's mean direction to the centre, which leaves only the roll to be
    // measured.
    const GyrPRS i0(r0.Inv()), i1(r1.Inv());
    double a = 1, b = 0;
    if (n > 1) {
        double num_a = 0, num_b = 0, den = 0;
        for (int i = 0; i < n; i++) {
            const PoinT p0 = i0.FlatMap(d0[i]), p1 = i1.FlatMap(d1[i]);
            const double w2 = weights[i] * weights[i];
            // The dot and cross sums are the cosine and sine of the best roll times a common
            // length: p0 = (1, 0) and p1 = (0, 1) give a = 0 and b = 1, a quarter turn.
            num_a += w2 * (p0.x * p1.x + p0.y * p1.y);
            num_b += w2 * (p0.x * p1.y - p0.y * p1.x);
            den += w2 * (p0.x * p0.x + p0.y * p0.y);
        }
        const double len = std::hypot(num_a, num_b);
        // Every point at the centre (or no weight): no roll can be measured.
        if (den > 0 && len > 0) {
            a = num_a / len;
            b = num_b / len;
        }
    }
    Transform t(1);
    t.SetRow(0, Vector{a, b, 0});
    t.SetRow(1, Vector{-b, a, 0});
    out.LMul(i0, t);
    out.LMul(out, r1);
}

void GyrActive::AlignVR(GyrPRS& out) {
    if (trackers.Count() == 0) {
        out.SetIdentity();
        return;
    }
    VRAlign fit(this, width, height);
    // Each tracker supplies two errors. A single one cannot show roll, so only pan and tilt are
    // fitted then.
    fit.Setup(fit.count > 1 ? 3 : 2, 2 * fit.count);
    fit.Optimize();
    const double roll = fit.count > 1 ? fit.params.data[2] : 0;
    out.Encode(Vector{fit.params.data[0], fit.params.data[1], roll}, 1);
}

VRAlign::VRAlign(GyrActive* active, int width, int height)
    : active(active), count(active->trackers.Count()), width(width), height(height) {
    refDirs = new Vector[count];
    perp1 = new Vector[count];
    perp2 = new Vector[count];
    for (int i = 0; i < count; i++) {
        const PoinT& a = active->points[i];
        const PoinT& b = active->otherPoints[i];
        refDirs[i] = PntDir(PoinT(a.x, a.y * active->aspect));
        const Vector db = PntDir(PoinT(b.x, b.y * active->aspect));
        // The helper axis must not be parallel to db, or the cross product would vanish; the y
        // axis is taken when db leans strongly towards x.
        const Vector h = std::fabs(db.x) > 0.5 ? Vector{0, 1, 0} : Vector{1, 0, 0};
        perp1[i] = Normalized(Cross(db, h));
        perp2[i] = Normalized(Cross(db, perp1[i]));
    }
}

VRAlign::~VRAlign() {
    delete[] refDirs;
    delete[] perp1;
    delete[] perp2;
}

// x from -1 to 1 spans 360 degrees and y 180, with y pointing down. (0, 0) gives (0, 0, -1) and
// (0.5, 0) gives (1, 0, 0).
Vector VRAlign::PntDir(const PoinT& uv) {
    const double lon = uv.x * kPi, lat = uv.y * kPi / 2;
    return {std::cos(lat) * std::sin(lon), -std::sin(lat), -std::cos(lon) * std::cos(lat)};
}

void VRAlign::ComputeErrors() {
    const double roll = nParam > 2 ? params.data[2] : 0;
    Transform r;
    // Tilt goes first here, while params holds pan first.
    r.FromZXY(Vector{params.data[1], params.data[0], roll});
    for (int i = 0; i < count; i++) {
        const Vector m = MapNoTrans(refDirs[i], r);
        // Both products are zero when the turned direction meets its partner; for a small miss
        // they are about the angle in radians along two perpendicular axes. Tracker weights are
        // not applied.
        errors.data[2 * i] = Dot(m, perp1[i]);
        errors.data[2 * i + 1] = Dot(m, perp2[i]);
    }
}
