// Where the supervised run looks for a tracker: from its solved point, from
// the motion of the object's other trackers, from a parabola through its
// recent positions, or from its last good frame.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/prefs/prefs.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/matrix.h"
#include "engine/solver/numerics/svd.h"

namespace {

// Preference 78: frames after the last good one that a prediction stays
// usable (0 forever); also the largest gap a parabola accepts.
constexpr int kPrefStayAlive = 78;
constexpr double kFitTolerance = -1e-6;

int Valid(int status) { return (status & TrackValid) != 0; }

// Least squares of rows A against the right-hand sides bu, bv; 1 when both
// solves succeeded.
int SolveBoth(const Matrix& A, const Matrix& bu, const Matrix& bv, Matrix& xu, Matrix& xv) {
    return A.Axb(xu, bu, kFitTolerance, nullptr) >= 0 && A.Axb(xv, bv, kFitTolerance, nullptr) >= 0;
}

// The same for a rows x 3 matrix A (row-major, at most 8 rows) against
// the right-hand sides bu and bv; 1 when it succeeded. One decomposition
// serves both through Matrix::Axb's own back-substitution (the values two
// calls of it give), and nothing is allocated: the run fits every tracker at
// every frame.
int SolveBoth(const double* A, int rows, const double* bu, const double* bv, double* xu, double* xv) {
    constexpr int n = 3;
    // A depends only on which of the last frames are valid, the same for
    // most trackers at most frames: each thread keeps its last
    // decomposition, which the same A gives again to the bit.
    struct Decomposed {
        int rows = 0, ok = 0;
        double A[8 * n], u[8 * n], v[n * n], w[n];
    };
    thread_local Decomposed last;
    if (last.rows != rows || std::memcmp(last.A, A, sizeof(double) * size_t(rows) * n) != 0) {
        double rv1[n];
        last.rows = rows;
        std::copy(A, A + rows * n, last.A);
        std::copy(A, A + rows * n, last.u);
        last.ok = SVDdecompose(last.u, last.v, rows, n, last.w, rv1) == -1;
        if (last.ok) EditValues(last.w, n, kFitTolerance);
    }
    if (!last.ok) return 0;
    double y[n];
    SVDsolve(last.u, last.v, last.w, rows, n, bu, y, xu);
    SVDsolve(last.u, last.v, last.w, rows, n, bv, y, xv);
    return 1;
}

}  // namespace

int TrackerAccess::SearchPos(TkInt t, int frame, PoinT& p) {
    CvxI& app = App();
    const ShInt shot = GetTrackerShot(t);
    if (app.searchFromSolved && GetTrackerIsSolved(t) == 1 && !TrackerOffsetPresent(t)) {
        const Pint o = GetTrackerObject(t);
        HexKey key;
        if ((!app.GetObjHasHistory(o, 0) || app.GetObjHex(o, frame, key, 0)) && GetPointPredUV(t, frame, p))
            return 1;
    }
    switch (app.GetShotHandHeld(shot)) {
        case 2:
            if (HerdPredict(t, frame, p)) return 1;
            break;
        case 0: {
            const int k = TrackerKeyIdx(t, frame, nullptr);
            if (k >= 0) {
                p = GetTrackerKeyFromIdx(t, k, 0);
                return 1;
            }
            if (ParaFit(t, frame, p)) return 1;
            break;
        }
        case 3: {
            PoinT uv;
            double fom = 0;
            if (Valid(GetTrackerHistory(t, frame, uv, fom, 0))) {
                p = uv;
                return 1;
            }
            break;
        }
        default:
            break;
    }
    const int g = LastGood(t, frame);
    if (g < 0) {
        p = PoinT(0, 0);
        return 0;
    }
    // A key at g is read as its key; any other frame by its history entry.
    const int k = TrackerKeyIdx(t, g, nullptr);
    p = k >= 0 && HasTrackerKey(t, g) ? GetTrackerKeyFromIdx(t, k, 0) : GetTrackerPos(t, g, 0);
    const int gap = std::abs(frame - g);
    if (app.GetShotIsSurvey(shot)) return gap <= 1;
    // Stored as given; below its range (from 0, forever) it is held to 0, as a
    // negative count refused every prediction.
    const int stay = std::max(0, PrefI(kPrefStayAlive));
    return stay == 0 || gap <= stay;
}

int TrackerAccess::ParaFit(TkInt t, int frame, PoinT& p) {
    CvxI& app = App();
    const ShInt shot = GetTrackerShot(t);
    const int start = app.GetShotStart(shot), end = app.GetShotEnd(shot);
    const int step = GetTrackerBackward(t) ? 1 : -1;
    const int gapLimit = std::max(0, PrefI(kPrefStayAlive));  // held as in SearchPos
    int frames[8];
    PoinT at[8];
    int n = 0;
    const TrackerHistoryReads history(*this, t);
    for (int f = frame + step; f >= start && f <= end && n < 8; f += step) {
        // One read gives the status and the reported position.
        PoinT uv;
        double fom = 0;
        if (!Valid(history.Read(f, uv, fom, 0))) continue;
        if (n == 0 && gapLimit != 0 && std::abs(f - frame) > gapLimit) return 0;
        frames[n] = f;
        at[n] = uv;
        n++;
    }
    if (n == 0) return 0;
    if (n == 1) {
        p = at[0];
        return 1;
    }
    // Two points get a third row that pins the quadratic term to 0.
    const int rows = n == 2 ? 3 : n;
    double A[8 * 3], bu[8], bv[8], xu[3], xv[3];
    for (int i = 0; i < n; i++) {
        const double s = (frames[i] - frame) / 8.0;
        A[3 * i] = s * s;
        A[3 * i + 1] = s;
        A[3 * i + 2] = 1;
        bu[i] = at[i].x;
        bv[i] = at[i].y;
    }
    if (n == 2) {
        A[6] = 1;
        A[7] = A[8] = 0;
        bu[2] = bv[2] = 0;
    }
    if (!SolveBoth(A, rows, bu, bv, xu, xv)) {
        p = at[0];
        return 1;
    }
    p = PoinT(std::clamp(xu[2], -2.0, 2.0), std::clamp(xv[2], -2.0, 2.0));
    return 1;
}

void TrackerAccess::TakeHerdFrame(int frame, HerdFrame& h) {
    const int n = TNTracker();
    h.frame = frame;
    h.state.SetCount(n);
    h.pos.SetCount(3 * n);
    for (TkInt t = 0; t < n; t++) {
        uint8_t bits = 0;
        const TrackerHistoryReads history(*this, t);
        for (int i = 0; i < 3; i++) {
            PoinT uv;
            double fom = 0;
            if (Valid(history.Read(frame - 1 + i, uv, fom, 0))) bits |= uint8_t(1 << i);
            h.pos[3 * t + i] = uv;
        }
        h.state[t] = bits;
    }
}

int TrackerAccess::HerdPredict(TkInt t, int frame, PoinT& p) {
    CvxI& app = App();
    const ShInt shot = GetTrackerShot(t);
    const int q = GetTrackerBackward(t) ? frame + 1 : frame - 1;
    if (q < app.GetShotStart(shot) || q > app.GetShotEnd(shot)) return 0;
    // Inside a run of this frame every read comes from the snapshot, so the
    // prediction does not depend on which workers have finished.
    const HerdFrame* h =
        herdFrame && herdFrame->frame == frame && t < herdFrame->state.Count() ? herdFrame : nullptr;
    const int iq = q - frame + 1, iff = 1;
    auto entry = [&](TkInt k, int which, PoinT& uv) {
        if (h) {
            uv = h->pos[3 * k + which];
            return (h->state[k] >> which) & 1;
        }
        double fom = 0;
        return Valid(GetTrackerHistory(k, frame - 1 + which, uv, fom, 0));
    };
    PoinT own;
    if (!entry(t, iq, own)) return 0;

    const Pint o = GetTrackerObject(t);
    const int count = NTracker(o);
    Tab<PoinT> from, to;
    for (int i = 0; i < count; i++) {
        const TkInt k = Tracker(o, i);
        if (k == t || (h && k >= h->state.Count())) continue;
        PoinT a, b;
        if (!entry(k, iq, a) || !entry(k, iff, b)) continue;
        from.Append(a);
        to.Append(b);
    }
    const int n = from.Count();
    if (n == 0) return 0;
    PoinT meanFrom(0, 0), meanTo(0, 0);
    for (int i = 0; i < n; i++) {
        meanFrom += from[i];
        meanTo += to[i];
    }
    meanFrom = PoinT(meanFrom.x / n, meanFrom.y / n);
    meanTo = PoinT(meanTo.x / n, meanTo.y / n);
    p = own - meanFrom + meanTo;
    if (n <= 2) return 1;

    Matrix A(n, 3), bu(n, 1), bv(n, 1), xu(3, 1), xv(3, 1);
    for (int i = 0; i < n; i++) {
        A(i, 0) = from[i].x;
        A(i, 1) = from[i].y;
        A(i, 2) = 1;
        bu(i, 0) = to[i].x;
        bv(i, 0) = to[i].y;
    }
    if (SolveBoth(A, bu, bv, xu, xv))
        p = PoinT(xu(0, 0) * own.x + xu(1, 0) * own.y + xu(2, 0),
                  xv(0, 0) * own.x + xv(1, 0) * own.y + xv(2, 0));
    return 1;
}

int TrackerAccess::GetPointPredUV(TkInt t, int frame, PoinT& p) {
    Vector world;
    if (!GetPointWorldPos(t, frame, world)) return 0;
    Map3DUV map(&App());
    map.SetOverall(Transform(1.0), frame, GetTrackerObject(t));
    return map.ToUV(world, &p);
}

int TrackerAccess::GetTrkVel(TkInt t, int frame, int axis, double* out) {
    if (t < 0) return 0;
    const ShInt shot = GetTrackerShot(t);
    if (frame <= App().GetShotStart(shot) || frame > App().GetShotEnd(shot)) return 0;
    PoinT a, b;
    double fom = 0;
    if (!Valid(GetTrackerHistory(t, frame - 1, a, fom, 0)) || !Valid(GetTrackerHistory(t, frame, b, fom, 0)))
        return 0;
    if (out) *out = axis ? b.y - a.y : b.x - a.x;
    return 1;
}
