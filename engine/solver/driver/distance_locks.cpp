// A camera's distance lock is a distance from the world's origin; a moving
// object's is its origin's distance from its camera, which is the camera's
// distance from the origin of the object's own coordinates (the object's
// estimation form), so the same choice of origin and size meets it. Where
// nothing else places the origin or sets the size, the solve's own choice
// of them (a start's) knows nothing of the lock and fights it: a hard lock
// is missed, a soft one drags the camera off its trackers. After an
// adjustment without the locks and before one with them, the origin and
// size are chosen so that the locks are met as well as they can be, which
// moves no tracker off its observations. Where the user's other locks hold
// part of the world (two trackers, a tracker's z), the whole solution is
// moved among the ways that keep what they hold: the turn about the two
// trackers' line, the shift along a tracker's free axes.

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

// Hard locks outweigh soft ones this much in the choice.
constexpr double kHardShare = 1e6;
// A hard lock missed by more than this share of its distance after the
// choice is beyond what bending the trackers at their noise could mend.
constexpr double kUnmeetable = 1e-2;

// The damped normal equations' step: d solving (A + lambda trace / n) d = b
// over the first n freedoms, by elimination with partial pivoting. A
// freedom the locks do not reach (A's diagonal 0, so its row and b are 0)
// gets 1 more on the diagonal and stays where it is.
template <int N>
void DampedStep(const double (&A)[N][N], const double (&b)[N], int n, double lambda, double trace,
                double (&d)[N]) {
    double M[N][N + 1];
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) M[i][j] = A[i][j];
        M[i][i] += lambda * trace / n + (A[i][i] == 0 ? 1 : 0);
        M[i][n] = b[i];
    }
    for (int k = 0; k < n; k++) {
        int piv = k;
        for (int i = k + 1; i < n; i++)
            if (std::fabs(M[i][k]) > std::fabs(M[piv][k])) piv = i;
        for (int j = 0; j <= n; j++) std::swap(M[k][j], M[piv][j]);
        for (int i = k + 1; i < n; i++) {
            const double f = M[i][k] / M[k][k];
            for (int j = k; j <= n; j++) M[i][j] -= f * M[k][j];
        }
    }
    for (int i = N - 1; i >= n; i--) d[i] = 0;
    for (int i = n - 1; i >= 0; i--) {
        double v = M[i][n];
        for (int j = i + 1; j < n; j++) v -= M[i][j] * d[j];
        d[i] = v / M[i][i];
    }
}

struct LockedFrame {
    Vector p;  // position in world-size units
    double t;  // locked distance, the same units
    double w;  // weight in the fit
    int frame;
    bool hard;
};

// Chooses the new origin c and the size ratio r (only those free), so that
// each locked frame's position p lies r t from c, the misses measured in the
// solve's present units (measured after the change, a size shrunk to
// nothing would meet any locks). Damped Gauss-Newton steps from c0 and the
// ratio that best fits there: where the locks leave the choice open (one
// frame, or an orbit's every frame, equally far from any point of its axis)
// it stays near c0.
void FitOriginAndSize(const std::vector<LockedFrame>& L, bool scaleFree, bool originFree, const Vector& c0,
                      Vector& c, double& r) {
    c = originFree ? c0 : Vector(0, 0, 0);
    r = 1;
    if (scaleFree) {
        double num = 0, den = 0;
        for (const LockedFrame& l : L) {
            num += l.w * l.t * Length(l.p - c);
            den += l.w * l.t * l.t;
        }
        if (den > 0 && num > 0) r = num / den;
    }
    if (!originFree) return;
    const int n = 4;
    auto cost = [&](const Vector& cs, double rs) {
        double e = 0;
        for (const LockedFrame& l : L) {
            const double m = Length(l.p - cs) - rs * l.t;
            e += l.w * m * m;
        }
        return e;
    };
    double e = cost(c, r), lambda = 1e-3;
    for (int it = 0; it < 200 && e > 0; it++) {
        double A[4][4] = {}, b[4] = {};
        for (const LockedFrame& l : L) {
            const Vector q = l.p - c;
            const double D = Length(q);
            if (!(D > 0)) continue;
            const Vector u = q * (-1.0 / D);
            const double J[4] = {u.x, u.y, u.z, scaleFree ? -l.t : 0};
            const double m = D - r * l.t;
            for (int i = 0; i < n; i++) {
                b[i] -= l.w * J[i] * m;
                for (int j = 0; j < n; j++) A[i][j] += l.w * J[i] * J[j];
            }
        }
        double trace = 0;
        for (int i = 0; i < n; i++) trace += A[i][i];
        if (!(trace > 0)) return;
        bool better = false;
        while (!better && lambda < 1e12) {
            double d[4];
            DampedStep(A, b, n, lambda, trace, d);
            const Vector cs = c + Vector(d[0], d[1], d[2]);
            const double rs = r + d[3];
            const double es = rs > 0 && std::isfinite(rs + cs.x + cs.y + cs.z) ? cost(cs, rs) : INFINITY;
            if (es < e) {
                const double moved = std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) + std::fabs(d[3]);
                c = cs, r = rs;
                const bool done = e - es <= 1e-15 * e || moved <= 1e-13 * (r + Length(c));
                e = es;
                lambda = std::max(lambda * 0.1, 1e-12);
                better = true;
                if (done) return;
            } else {
                lambda *= 10;
            }
        }
        if (!better) return;
    }
}

// The one tracker locked on all three axes, where nothing else locks a
// coordinate of the camera's world: the world then still turns about it,
// and the turn moves the origin the locks are measured from against the
// path. Its place (q) and its lock (at), in the world's units.
bool PinnedPoint(const ObjTrace* o, Vector& q, Vector& at) {
    int pinned = 0;
    for (const PtTrace* t : o->pt) {
        if (!t || !t->valid) continue;
        if (t->link || t->link_o >= 0) return false;
        if (!(t->consMask & 7)) continue;
        if (t->isFar || (t->consMask & 7) != 7 || pinned++) return false;
        q = V3(t->pos);
        at = V3(t->cons);
    }
    for (uint8_t bits : o->pathIsLocked)
        if (bits & 0x3f) return false;
    return pinned == 1;
}

// The rotation (column form) that takes the direction a onto b.
Transform TurnOnto(const Vector& a, const Vector& b) {
    Transform T(1.0);
    const Vector u = a * (1.0 / Length(a)), v = b * (1.0 / Length(b));
    const Vector w(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
    const double c = Dot(u, v);
    double M[3][3];
    if (c < -1 + 1e-12) {
        // Opposite: half a turn about any axis across u.
        Vector k = std::fabs(u.x) < 0.9 ? Vector(1, 0, 0) : Vector(0, 1, 0);
        k = k - u * Dot(k, u);
        k = k * (1.0 / Length(k));
        const double kk[3] = {k.x, k.y, k.z};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) M[i][j] = 2 * kk[i] * kk[j] - (i == j ? 1 : 0);
    } else {
        const double W[3][3] = {{0, -w.z, w.y}, {w.z, 0, -w.x}, {-w.y, w.x, 0}};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                double WW = 0;
                for (int k = 0; k < 3; k++) WW += W[i][k] * W[k][j];
                M[i][j] = (i == j ? 1 : 0) + W[i][j] + WW / (1 + c);
            }
    }
    // p T is the row-vector form: r[i][j] = M[j][i].
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) T.r[i][j] = M[j][i];
    return T;
}

// A quantity the move of the whole solution must meet: one coordinate of a
// point or of a span between two points, or its length (a camera's distance
// from the origin, a tracker pair's distance). Positions in world sizes.
struct HeldTerm {
    Vector p;
    int axis;  // -1 the length
    double target, w;
    bool span = false;  // p is a difference of two points: turned and grown, not shifted
    bool kept = false;  // held where it stands (another of the user's locks)
};

// The similarity P -> x P R + t (R a turn, row form) nearest the identity
// that meets the terms (least squares, weighted): damped Gauss-Newton on the
// turn, shift and log-growth, differences for the slopes. What the terms do
// not hold stays where it stands.
double FitMoveFrom(const std::vector<HeldTerm>& H, bool scaleFree, const Vector& c0, double wPrior,
                   const double* start, Transform& R, Vector& t, double& x) {
    R = Transform(1.0);
    t = Vector(0, 0, 0);
    x = 1;
    const int n = scaleFree ? 7 : 6;
    auto applied = [](const Transform& Ra, const Vector& ta, double xa, const Vector& p) {
        return MapNoTrans(p * xa, Ra) + ta;
    };
    auto residuals = [&](const Transform& Ra, const Vector& ta, double xa, std::vector<double>& r) {
        r.clear();
        for (const HeldTerm& h : H) {
            const Vector q = h.span ? MapNoTrans(h.p * xa, Ra) : applied(Ra, ta, xa, h.p);
            const double v = h.axis < 0 ? Length(q) : (h.axis == 0 ? q.x : h.axis == 1 ? q.y : q.z);
            r.push_back(std::sqrt(h.w) * (v - h.target));
        }
        // Among the moves that meet them alike, the one that keeps the
        // origin nearest c0 and the size as it is.
        const Vector o = MapNoTrans(ta * (-1.0 / xa), Ra.Flip()) - c0;
        const double sp = std::sqrt(wPrior);
        r.push_back(sp * o.x);
        r.push_back(sp * o.y);
        r.push_back(sp * o.z);
        if (scaleFree) r.push_back(sp * std::log(xa));
    };
    auto stepped = [&](const double* d, Transform& Ra, Vector& ta, double& xa) {
        Transform dR;
        dR.FromXYZ(Vector(d[0], d[1], d[2]));
        const double g = n > 6 ? std::exp(d[6]) : 1;
        Ra = R * dR;
        ta = MapNoTrans(t * g, dR) + Vector(d[3], d[4], d[5]);
        xa = x * g;
    };
    auto cost = [](const std::vector<double>& r) {
        double e = 0;
        for (double v : r) e += v * v;
        return e;
    };
    if (start) {
        Transform Ra;
        Vector ta;
        double xa;
        stepped(start, Ra, ta, xa);
        R = Ra, t = ta, x = xa;
    }
    std::vector<double> r0, rp, rm;
    residuals(R, t, x, r0);
    double e = cost(r0), lambda = 1e-3;
    const size_t m = r0.size();
    for (int it = 0; it < 200 && e > 0; it++) {
        std::vector<double> J(m * n);
        for (int j = 0; j < n; j++) {
            double d[7] = {}, h = 1e-6;
            Transform Ra;
            Vector ta;
            double xa;
            d[j] = h;
            stepped(d, Ra, ta, xa);
            residuals(Ra, ta, xa, rp);
            d[j] = -h;
            stepped(d, Ra, ta, xa);
            residuals(Ra, ta, xa, rm);
            for (size_t i = 0; i < m; i++) J[i * n + j] = (rp[i] - rm[i]) / (2 * h);
        }
        double A[7][7] = {}, b[7] = {};
        for (size_t i = 0; i < m; i++)
            for (int a = 0; a < n; a++) {
                b[a] -= J[i * n + a] * r0[i];
                for (int c = 0; c < n; c++) A[a][c] += J[i * n + a] * J[i * n + c];
            }
        double trace = 0;
        for (int a = 0; a < n; a++) trace += A[a][a];
        if (!(trace > 0)) return e;
        bool better = false;
        while (!better && lambda < 1e12) {
            double d[7];
            DampedStep(A, b, n, lambda, trace, d);
            Transform Ra;
            Vector ta;
            double xa;
            stepped(d, Ra, ta, xa);
            std::vector<double> rs;
            residuals(Ra, ta, xa, rs);
            const double es = std::isfinite(xa) && xa > 0 ? cost(rs) : INFINITY;
            if (es < e) {
                double moved = 0;
                for (int a = 0; a < n; a++) moved += std::fabs(d[a]);
                R = Ra, t = ta, x = xa, r0.swap(rs);
                const bool done = e - es <= 1e-15 * e || moved <= 1e-13;
                e = es;
                lambda = std::max(lambda * 0.1, 1e-12);
                better = true;
                if (done) return e;
            } else {
                lambda *= 10;
            }
        }
        if (!better) return e;
    }
    return e;
}

// The move from the identity, and from turns of a sixth to five sixths
// along each motion that keeps what the terms marked kept hold (the locks
// can be met across a half turn of what they leave free, where the nearest
// fit stands off them): the best of those fits.
void FitMove(const std::vector<HeldTerm>& H, bool scaleFree, const Vector& c0, double wPrior, Transform& R,
             Vector& t, double& x) {
    double best = FitMoveFrom(H, scaleFree, c0, wPrior, nullptr, R, t, x);
    std::vector<HeldTerm> kept;
    for (const HeldTerm& h : H)
        if (h.kept) kept.push_back(h);
    const int n = scaleFree ? 7 : 6;
    // Rates of the kept terms by the seven (or six) step variables, by
    // differences through one step from the identity.
    std::vector<std::vector<double>> basis;
    for (const HeldTerm& h : kept) {
        std::vector<double> row(n);
        for (int j = 0; j < n; j++) {
            double d[7] = {};
            Transform Rp, Rm;
            Vector tp, tm;
            double xp = 1, xm = 1;
            const double e = 1e-6;
            auto value = [&](const Transform& Ra, const Vector& ta, double xa) {
                const Vector q = h.span ? MapNoTrans(h.p * xa, Ra) : MapNoTrans(h.p * xa, Ra) + ta;
                return h.axis < 0 ? Length(q) : (h.axis == 0 ? q.x : h.axis == 1 ? q.y : q.z);
            };
            d[j] = e;
            Rp.FromXYZ(Vector(d[0], d[1], d[2]));
            tp = Vector(d[3], d[4], d[5]);
            xp = n > 6 ? std::exp(d[6]) : 1;
            d[j] = -e;
            Rm.FromXYZ(Vector(d[0], d[1], d[2]));
            tm = Vector(d[3], d[4], d[5]);
            xm = n > 6 ? std::exp(d[6]) : 1;
            row[j] = (value(Rp, tp, xp) - value(Rm, tm, xm)) / (2 * e);
        }
        double n0 = 0;
        for (double v : row) n0 += v * v;
        for (const auto& b : basis) {
            double dd = 0;
            for (int j = 0; j < n; j++) dd += b[j] * row[j];
            for (int j = 0; j < n; j++) row[j] -= dd * b[j];
        }
        double nn = 0;
        for (double v : row) nn += v * v;
        if (!(nn > 1e-12 * n0) || static_cast<int>(basis.size()) >= n) continue;
        for (double& v : row) v /= std::sqrt(nn);
        basis.push_back(row);
    }
    // What the kept terms leave free: the unit steps less their rates.
    std::vector<std::vector<double>> open;
    for (int j = 0; j < n; j++) {
        std::vector<double> v(n, 0.0);
        v[j] = 1;
        for (int pass = 0; pass < 2; pass++) {
            for (const auto* set : {&basis, &open})
                for (const auto& b : *set) {
                    double dd = 0;
                    for (int i = 0; i < n; i++) dd += b[i] * v[i];
                    for (int i = 0; i < n; i++) v[i] -= dd * b[i];
                }
        }
        double nn = 0;
        for (double w : v) nn += w * w;
        if (!(nn > 1e-12)) continue;
        for (double& w : v) w /= std::sqrt(nn);
        open.push_back(v);
    }
    for (const auto& v : open) {
        const double turn = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (!(turn > 0.1)) continue;
        for (int k = 1; k < 6; k++) {
            double d[7] = {};
            for (int i = 0; i < n; i++) d[i] = v[i] * (k * M_PI / 3) / turn;
            Transform Rk;
            Vector tk;
            double xk;
            const double e = FitMoveFrom(H, scaleFree, c0, wPrior, d, Rk, tk, xk);
            if (e < best) best = e, R = Rk, t = tk, x = xk;
        }
    }
}

}  // namespace

bool Crank::ChoosesDistanceGauge(int k, bool& scaleFree, bool& originFree, bool* moved) {
    scaleFree = originFree = false;
    if (moved) *moved = false;
    if (!want_constraints || !enable_constraints || k < 0 || k >= nobject) return false;
    ObjTrace* o = object[k];
    // A moving object posed in the world (its path or roll locked) has its
    // origin and size held there.
    if (!o || o->ignore || o->is_object == 2 || o->tripod || o->stereo != 0 || !o->anyCamValid ||
        o->seed_mode == 7 || o->seed_mode == 9 || o->seed_mode == 10 || o->valueDistance.empty() ||
        o->weightDistance.empty() || !(o->wld_scale > 0))
        return false;
    // Moving objects seen by this camera would have to follow its size.
    for (int j = 0; j < nobject && !o->is_object; j++)
        if (j != k && object[j] && !object[j]->ignore && object[j]->camno == o->camno) return false;
    // What the rest of the constraints leave free: the size, and the origin
    // when no coordinate of anything is held.
    int partial = 0;
    const int nail = MustNail(k, -2, -1, &partial);
    scaleFree = (nail & 1) != 0;
    originFree = (nail & 4) != 0 && !(partial & 4);
    // Held at one point and free to turn about it, the origin is chosen as
    // well, as far from that point as its lock stands, and the world is
    // turned to bring the point back onto its lock.
    Vector q, at;
    if (!originFree && (nail & 2) && !(partial & 4) && PinnedPoint(o, q, at)) originFree = true;
    if (originFree) return true;
    // Held on some coordinates, or at two tracker places, the world is still
    // free to move in part: the move chosen keeps those locks met.
    if (!nail || o->rollIsLocked) return scaleFree;
    for (int f = 0; f < o->nframe && !o->pathIsLocked.empty(); f++)
        if (o->pathIsLocked[f] & 0x38) return scaleFree;
    if (moved) *moved = true;
    return true;
}

int Crank::MeetDistanceLocks() {
    for (int k = 0; k < nobject; k++) {
        bool scaleFree, originFree, general;
        if (!ChoosesDistanceGauge(k, scaleFree, originFree, &general)) continue;
        ObjTrace* o = object[k];
        // A moving object is chosen in its own coordinates, where its camera
        // stands |P| from the origin; put back however the choice ends.
        struct Form {
            Crank* crank;
            int k;
            bool object, moved = false;
            ~Form() {
                if (!object) return;
                crank->ToSolvingFormat(k, -1);
                if (moved) crank->CheckWorldScale(k);
            }
        } form{this, k, o->is_object != 0};
        if (form.object) ToEstimateFormat(k, -1);
        const double s = 1.0 / o->wld_scale;
        std::vector<LockedFrame> L;
        double softMax = 0;
        for (int f = 0; f < o->nframe; f++) {
            if (!o->camValid[f]) continue;
            const bool hard = !o->hardDistance.empty() && o->hardDistance[f];
            if (!hard && o->weightDistance[f] == 0) continue;
            const double w = hard ? 0 : o->weightDistance[f] * o->weightDistance[f];
            softMax = std::max(softMax, w);
            const Vector p = V3(o->Pc[f]) * s;
            if (!std::isfinite(p.x + p.y + p.z) || !std::isfinite(o->valueDistance[f])) continue;
            L.push_back({p, o->valueDistance[f] * s, w, f, hard});
        }
        if (L.empty()) continue;
        for (LockedFrame& l : L)
            if (l.hard) l.w = kHardShare * (softMax > 0 ? softMax : 1);
        if (general) {
            const double hw = kHardShare * (softMax > 0 ? softMax : 1);
            std::vector<HeldTerm> H;
            for (const LockedFrame& l : L) H.push_back({l.p, -1, l.t, l.w});
            // What the user's other locks hold stays as the adjustment left
            // it: the move is chosen among those that keep it.
            auto keep = [&](const Vector& p, int axis, bool span) {
                H.push_back({p, axis,
                             axis < 0 ? Length(p)
                                      : (axis == 0   ? p.x
                                         : axis == 1 ? p.y
                                                     : p.z),
                             hw, span, true});
            };
            for (const PtTrace* t : o->pt) {
                if (!t || !t->valid || t->isFar || !(t->consMask & 7)) continue;
                const Vector p = V3(t->pos) * s;
                const bool span = t->link && t->link_o == k;
                if (span && !t->link->valid) continue;
                for (int a = 0; a < 3; a++)
                    if (t->consMask & (1 << a)) keep(span ? p - V3(t->link->pos) * s : p, a, span);
            }
            for (const PtTrace* t : o->pt)
                if (t && t->valid && !t->isFar && t->link && t->link_o == k && t->link->valid &&
                    t->link_d > 0 && (t->consMask & 7) != 7)
                    keep((V3(t->pos) - V3(t->link->pos)) * s, -1, true);
            for (int f = 0; f < o->nframe && !o->pathLock.empty(); f++) {
                if (!o->camValid[f] || !(o->pathIsLocked[f] & 7)) continue;
                for (int a = 0; a < 3; a++)
                    if (o->pathIsLocked[f] & (1 << a)) keep(V3(o->Pc[f]) * s, a, false);
            }
            Vector c0(0, 0, 0);
            int nc = 0;
            double wMin = INFINITY;
            for (const PtTrace* t : o->pt)
                if (t && t->valid && !t->isFar) c0 = c0 + V3(t->pos) * s, nc++;
            if (nc > 0) c0 = c0 * (1.0 / nc);
            for (const HeldTerm& h : H) wMin = std::min(wMin, h.w);
            Transform R;
            Vector t;
            double x;
            FitMove(H, scaleFree, c0, 1e-6 * wMin, R, t, x);
            if (!(x > 0) || !R.IsFinite() || !std::isfinite(t.x + t.y + t.z)) continue;
            R.SetOffset(t * o->wld_scale);
            o->ApplyAlign(x, R);
            form.moved = true;
            if (R.HasRotation() && !form.object) ToSolvingFormat(k, -1);
            for (HoldTrace* h : o->hold)
                if (h) SetV3(h->pos, (V3(h->pos) * x) * R);
            o->ResetAllHardwired();
            if (!form.object) CheckWorldScale(k);
        }
        Vector q, pin;
        const bool turn = !general && originFree && PinnedPoint(o, q, pin);
        if (turn) L.push_back({q * s, Length(pin) * s, kHardShare * (softMax > 0 ? softMax : 1), -1, false});
        // Where nothing places the origin, the choice starts from the middle
        // of the trackers: the start puts it on its first camera, where no
        // distance but 0 can be met.
        Vector c0(0, 0, 0);
        int nc = 0;
        for (const PtTrace* t : o->pt)
            if (t && t->valid && !t->isFar) c0 = c0 + V3(t->pos) * s, nc++;
        if (nc > 0) c0 = c0 * (1.0 / nc);
        Vector c;
        double r = 1;
        if (!general) FitOriginAndSize(L, scaleFree, originFree, c0, c, r);
        if (general) c = Vector(0, 0, 0);
        if (!(r > 0) || !std::isfinite(r + c.x + c.y + c.z)) continue;
        const double x = 1 / r;
        const Vector off = c * -x;
        Transform T(1.0);
        if (turn) {
            const Vector u = (q * s - c) * x;
            if (Length(u) > 1e-9 && Length(pin * s) > 1e-9) T = TurnOnto(u, pin * s);
        }
        if (x != 1 || off.x != 0 || off.y != 0 || off.z != 0 || T.HasRotation()) {
            T.SetOffset(MapNoTrans(off * o->wld_scale, T));
            o->ApplyAlign(x, T);
            form.moved = true;
            // The angles the adjustment steps follow the turned rotations.
            if (T.HasRotation() && !form.object) ToSolvingFormat(k, -1);
            for (HoldTrace* h : o->hold)
                if (h) SetV3(h->pos, (V3(h->pos) * x) * T);
            // The temporary holds stood on the old origin and size.
            o->ResetAllHardwired();
            if (!form.object) CheckWorldScale(k);
        }
        double worst = 0, got = 0;
        int at = -1;
        for (const LockedFrame& l : L) {
            if (!l.hard) continue;
            const double d = Length(V3(o->Pc[l.frame])), want = o->valueDistance[l.frame];
            const double miss = std::fabs(d - want) / std::fmax(std::fabs(want), 1e-3 * o->wld_scale);
            if (!(miss <= worst)) worst = miss, at = l.frame, got = d;
        }
        if (at < 0 || worst <= kUnmeetable) continue;
        CrankMessage(
            form.object
                ? "%s: *** the solve cannot meet its hard distance locks together: with its trackers, "
                  "an object that meets the others stands %.6g from its camera where frame %d is "
                  "locked to %.6g."
                : "%s: *** the solve cannot meet its hard distance locks together: with its trackers, "
                  "a camera that meets the others stands %.6g from the origin where frame %d is "
                  "locked to %.6g.",
            static_cast<const char*>(o->name), got, o->realFrame[at], o->valueDistance[at]);
        if (cancel) cancel->store(1);
        return 0;
    }
    return 1;
}
