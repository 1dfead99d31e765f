// The lens grid's fit of boards tilted past the staged model's reach. The
// staged fit starts every board level and searches its angles within a few
// degrees, so a board tilted tens of degrees ends pixels off and is refused,
// although the grid model itself describes any pose in front of the camera.
// Here each frame starts from its own plane-to-image homography: the focal
// length from all homographies at once (one board seen at a slant
// fixes it), each pose from its homography, then every frame's pose and the
// one shared lens are refined together by damped least squares on the same
// error the staged fit's last step minimises.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/lens/lens_grid.h"

namespace {

// The shared parameters, then six per frame.
constexpr int kCx = 0, kCy = 1, kN2 = 2, kN3 = 3, kN4 = 4, kSx = 5, kSy = 6, kLogP = 7, kShared = 8;
constexpr int kScale = 0, kCol = 1, kRow = 2, kA0 = 3, kA1 = 4, kA2 = 5, kPose = 6;

// Solves the n x n system A x = b in place by Gaussian elimination with
// partial pivoting; 0 when it is singular.
int SolveDense(int n, std::vector<double>& A, std::vector<double>& b) {
    for (int c = 0; c < n; c++) {
        int p = c;
        for (int r = c + 1; r < n; r++)
            if (std::fabs(A[size_t(r) * n + c]) > std::fabs(A[size_t(p) * n + c])) p = r;
        if (!(std::fabs(A[size_t(p) * n + c]) > 1e-300)) return 0;
        if (p != c) {
            for (int k = 0; k < n; k++) std::swap(A[size_t(c) * n + k], A[size_t(p) * n + k]);
            std::swap(b[size_t(c)], b[size_t(p)]);
        }
        for (int r = c + 1; r < n; r++) {
            const double f = A[size_t(r) * n + c] / A[size_t(c) * n + c];
            if (f == 0) continue;
            for (int k = c; k < n; k++) A[size_t(r) * n + k] -= f * A[size_t(c) * n + k];
            b[size_t(r)] -= f * b[size_t(c)];
        }
    }
    for (int c = n - 1; c >= 0; c--) {
        double s = b[size_t(c)];
        for (int k = c + 1; k < n; k++) s -= A[size_t(c) * n + k] * b[size_t(k)];
        b[size_t(c)] = s / A[size_t(c) * n + c];
    }
    for (int c = 0; c < n; c++)
        if (!std::isfinite(b[size_t(c)])) return 0;
    return 1;
}

struct Homography {
    double h[9] = {};  // row-major, h[8] = 1
};

// The homography from board cells (column, row) to positions of one frame,
// by linear least squares with the cells and positions each centred and
// scaled to unit spread; 0 when the points do not span a plane.
int FitHomography(const LensGrid& g, int i, Homography& out) {
    const size_t base = size_t(i) * g.namedCount;
    double mc = 0, mr = 0, mx = 0, my = 0;
    int n = 0;
    for (int j = 0; j < g.namedCount; j++) {
        if (!g.validity[base + j]) continue;
        mc += g.trackers[j].column, mr += g.trackers[j].row;
        mx += g.positions[base + j].x, my += g.positions[base + j].y;
        n++;
    }
    if (n < 4) return 0;
    mc /= n, mr /= n, mx /= n, my /= n;
    double sb = 0, si = 0;
    for (int j = 0; j < g.namedCount; j++) {
        if (!g.validity[base + j]) continue;
        sb += std::hypot(g.trackers[j].column - mc, g.trackers[j].row - mr);
        si += std::hypot(g.positions[base + j].x - mx, g.positions[base + j].y - my);
    }
    sb /= n, si /= n;
    if (!(sb > 0) || !(si > 0)) return 0;
    std::vector<double> A(64, 0), b(8, 0);
    for (int j = 0; j < g.namedCount; j++) {
        if (!g.validity[base + j]) continue;
        const double X = (g.trackers[j].column - mc) / sb, Y = (g.trackers[j].row - mr) / sb;
        const double x = (g.positions[base + j].x - mx) / si, y = (g.positions[base + j].y - my) / si;
        const double rows[2][8] = {{X, Y, 1, 0, 0, 0, -x * X, -x * Y}, {0, 0, 0, X, Y, 1, -y * X, -y * Y}};
        const double rhs[2] = {x, y};
        for (int e = 0; e < 2; e++)
            for (int p = 0; p < 8; p++) {
                b[size_t(p)] += rows[e][p] * rhs[e];
                for (int q = 0; q < 8; q++) A[size_t(p) * 8 + q] += rows[e][p] * rows[e][q];
            }
    }
    if (!SolveDense(8, A, b)) return 0;
    // Undo the normalisations: H = Ti^-1 Hn Tb.
    const double Hn[9] = {b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], 1};
    const double Tb[9] = {1 / sb, 0, -mc / sb, 0, 1 / sb, -mr / sb, 0, 0, 1};
    const double Ti[9] = {si, 0, mx, 0, si, my, 0, 0, 1};
    double M[9] = {}, H[9] = {};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++) M[r * 3 + c] += Hn[r * 3 + k] * Tb[k * 3 + c];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++) H[r * 3 + c] += Ti[r * 3 + k] * M[k * 3 + c];
    for (int k = 0; k < 9; k++) out.h[k] = H[k];
    return 1;
}

// The model's predicted position of cell (column, row) for a shared lens and
// one frame's pose; 0 when the point lies behind the camera.
int Predict(const double* s, const double* pose, const Transform& rot, int column, int row, PoinT& out) {
    const Vector gp((column - pose[kCol]) * s[kSx], (row - pose[kRow]) * s[kSy], 0);
    const Vector p = MapNoTrans(gp, rot);
    const double w = 1 + std::exp(s[kLogP]) * p.z + pose[kScale];
    if (!(w > 0)) return 0;
    const PoinT u(p.x / w, p.y / w);
    LensGridFrame lens;
    lens.n2 = s[kN2], lens.n3 = s[kN3], lens.n4 = s[kN4];
    const double r = std::hypot(u.x, u.y), f = LensGrid::EvalAdj(lens, r, r * r);
    out = PoinT(s[kCx] + f * u.x, s[kCy] + f * u.y);
    return 1;
}

// One frame's residuals (observed minus predicted, two per valid point)
// appended to out; a point behind the camera counts a residual far beyond
// any image.
void FrameResiduals(const LensGrid& g, int i, const double* s, const double* pose, std::vector<double>& out) {
    Transform rot;
    rot.FromZXY(Vector(pose[kA0], pose[kA1], pose[kA2]));
    const size_t base = size_t(i) * g.namedCount;
    for (int j = 0; j < g.namedCount; j++) {
        if (!g.validity[base + j]) continue;
        PoinT q;
        if (!Predict(s, pose, rot, g.trackers[j].column, g.trackers[j].row, q)) q = PoinT(1e3, 1e3);
        out.push_back(g.positions[base + j].x - q.x);
        out.push_back(g.positions[base + j].y - q.y);
    }
}

double SumSq(const std::vector<double>& r) {
    double s = 0;
    for (double v : r) s += v * v;
    return s;
}

// The angles whose rotation maps the board's x and y directions onto a and b.
void AnglesFor(const Vector& a, const Vector& b, double* angles) {
    Transform target(1.0);
    target.SetRow(0, a);
    target.SetRow(1, b);
    target.SetRow(2, Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x));
    Vector v;
    target.ToZXY(v);
    double x[3] = {v.x, v.y, v.z};
    // A few Gauss-Newton steps settle the angles on this model's convention.
    auto resid = [&](const double* t, double* out) {
        Transform T;
        T.FromZXY(Vector(t[0], t[1], t[2]));
        const Vector ea = MapNoTrans(Vector(1, 0, 0), T) - a, eb = MapNoTrans(Vector(0, 1, 0), T) - b;
        const double e[6] = {ea.x, ea.y, ea.z, eb.x, eb.y, eb.z};
        for (int k = 0; k < 6; k++) out[k] = e[k];
    };
    for (int it = 0; it < 30; it++) {
        double r0[6], J[6][3];
        resid(x, r0);
        for (int p = 0; p < 3; p++) {
            double t[3] = {x[0], x[1], x[2]}, r1[6];
            t[p] += 1e-7;
            resid(t, r1);
            for (int k = 0; k < 6; k++) J[k][p] = (r1[k] - r0[k]) / 1e-7;
        }
        std::vector<double> A(9, 0), rhs(3, 0);
        for (int p = 0; p < 3; p++) {
            for (int k = 0; k < 6; k++) rhs[size_t(p)] -= J[k][p] * r0[k];
            for (int q = 0; q < 3; q++)
                for (int k = 0; k < 6; k++) A[size_t(p) * 3 + q] += J[k][p] * J[k][q];
        }
        if (!SolveDense(3, A, rhs)) break;
        for (int p = 0; p < 3; p++) x[p] += rhs[size_t(p)];
        if (std::fabs(rhs[0]) + std::fabs(rhs[1]) + std::fabs(rhs[2]) < 1e-14) break;
    }
    for (int p = 0; p < 3; p++) angles[p] = x[p];
}

}  // namespace

int LensGrid::TiltedFit(LensGridResult& result, RString& why) {
    const int frames = usableCount;
    if (frames < 1 || records.size() != size_t(frames)) return 0;
    // Each board's homography H = [h1 h2 h3] ~ diag(F, F, 1) [r1 r2 t]
    // (square pixels, the centre at the image centre) holds two equations
    // linear in w = 1/F^2, W = diag(w, w, 1): h1' W h2 = 0 (r1 and r2 are
    // perpendicular) and h1' W h1 = h2' W h2 (of one length). A square-on board
    // adds nothing to them.
    std::vector<Homography> hs(static_cast<size_t>(frames));
    double saa = 0, sab = 0;
    for (int i = 0; i < frames; i++) {
        if (!FitHomography(*this, i, hs[size_t(i)])) {
            why = "a board's points do not span a plane";
            return 0;
        }
        const double* h = hs[size_t(i)].h;
        // Columns: h1 = (h0, h3, h6), h2 = (h1, h4, h7).
        const double a1 = h[0] * h[1] + h[3] * h[4], b1 = h[6] * h[7];
        const double a2 = h[0] * h[0] + h[3] * h[3] - h[1] * h[1] - h[4] * h[4],
                     b2 = h[6] * h[6] - h[7] * h[7];
        saa += a1 * a1 + a2 * a2;
        sab += a1 * b1 + a2 * b2;
    }
    const double w = saa > 0 ? -sab / saa : 0;
    // Boards seen square on fit any focal length.
    if (!(w > 0) || !std::isfinite(w)) {
        why = "the boards are too near square on to fix the perspective";
        return 0;
    }
    const double F = 1 / std::sqrt(w);

    // Each frame's pose: the board point on the lens axis, the plane's
    // rotation, its distance along the axis.
    std::vector<double> params(static_cast<size_t>(kShared + kPose * frames), 0);
    std::vector<double> spacing(static_cast<size_t>(frames)), depth(static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++) {
        const double* h = hs[size_t(i)].h;
        Vector r1(h[0] / F, h[3] / F, h[6]), r2(h[1] / F, h[4] / F, h[7]), t(h[2] / F, h[5] / F, h[8]);
        const double l1 = std::sqrt(r1.x * r1.x + r1.y * r1.y + r1.z * r1.z);
        const double l2 = std::sqrt(r2.x * r2.x + r2.y * r2.y + r2.z * r2.z);
        if (!(l1 > 0) || !(l2 > 0)) return 0;
        double lambda = 2 / (l1 + l2);
        if (t.z < 0) lambda = -lambda;
        r1 = r1 * lambda, r2 = r2 * lambda, t = t * lambda;
        // Gram-Schmidt: the homography of points through a lens is not quite
        // a rotation.
        const double n1 = std::sqrt(r1.x * r1.x + r1.y * r1.y + r1.z * r1.z);
        r1 = r1 * (1 / n1);
        const double d12 = r1.x * r2.x + r1.y * r2.y + r1.z * r2.z;
        r2 = r2 - r1 * d12;
        const double n2 = std::sqrt(r2.x * r2.x + r2.y * r2.y + r2.z * r2.z);
        if (!(n2 > 0)) return 0;
        r2 = r2 * (1 / n2);
        const double det = r1.x * r2.y - r2.x * r1.y;
        const double c0 = (-t.x * r2.y + r2.x * t.y) / det, q0 = (-r1.x * t.y + t.x * r1.y) / det;
        const double D = r1.z * c0 + r2.z * q0 + t.z;
        // The lens axis would run along the board or meet it behind.
        if (!(std::fabs(det) > 1e-9) || !(D > 0)) {
            why = "a board's pose is edge on or behind the camera";
            return 0;
        }
        double* pose = params.data() + kShared + kPose * i;
        pose[kCol] = c0, pose[kRow] = q0;
        AnglesFor(r1, r2, pose + kA0);
        depth[size_t(i)] = D;
        spacing[size_t(i)] = F / D;
    }
    std::vector<double> sorted = spacing;
    std::sort(sorted.begin(), sorted.end());
    const double sp = sorted[sorted.size() / 2];
    double* s = params.data();
    s[kSx] = s[kSy] = sp;
    s[kLogP] = -std::log(F);
    for (int i = 0; i < frames; i++)
        params[size_t(kShared + kPose * i + kScale)] = sp * depth[size_t(i)] / F - 1;

    // Damped Gauss-Newton over every parameter; the Jacobian by central
    // differences. A point depends on the shared lens and its own frame's
    // pose only, so the normal equations are eliminated frame by frame onto
    // the shared block: work and memory grow with the points, not their
    // square.
    bool held[kShared] = {};
    if (fixedCentre) held[kCx] = held[kCy] = true;
    if (!quarticFlag) held[kN4] = true;
    std::vector<size_t> first(static_cast<size_t>(frames) + 1, 0);
    for (int i = 0; i < frames; i++) {
        size_t count = 0;
        for (int j = 0; j < namedCount; j++) count += validity[size_t(i) * namedCount + j] ? 2 : 0;
        first[size_t(i) + 1] = first[size_t(i)] + count;
    }
    const size_t m = first[size_t(frames)];
    auto residuals = [&](const std::vector<double>& p, std::vector<double>& r) {
        r.clear();
        for (int i = 0; i < frames; i++)
            FrameResiduals(*this, i, p.data(), p.data() + kShared + kPose * i, r);
    };
    // Per residual: its derivatives by the shared parameters and by its
    // frame's pose.
    std::vector<double> Js(m * kShared), Jp(m * kPose);
    // Per frame: the pose block V (6 x 6), the cross block W (8 x 6), the
    // pose gradient; then the shared block U (8 x 8) and gradient.
    std::vector<double> V(size_t(frames) * kPose * kPose), W(size_t(frames) * kShared * kPose),
        gp(size_t(frames) * kPose);
    std::vector<double> r, trial, rt, rp, rm, plus;
    residuals(params, r);
    double cost = SumSq(r);
    double lambda = 1e-3;
    for (int it = 0; it < 200 && !cancel.load() && cost > 1e-28 * double(m); it++) {
        for (int k = 0; k < kShared; k++) {
            if (held[k]) {
                for (size_t e = 0; e < m; e++) Js[e * kShared + k] = 0;
                continue;
            }
            const double h = 1e-7 * std::max(1.0, std::fabs(params[size_t(k)]));
            plus = params;
            plus[size_t(k)] += h;
            residuals(plus, rp);
            plus[size_t(k)] -= 2 * h;
            residuals(plus, rm);
            for (size_t e = 0; e < m; e++) Js[e * kShared + k] = (rp[e] - rm[e]) / (2 * h);
        }
        for (int i = 0; i < frames; i++)
            for (int k = 0; k < kPose; k++) {
                const size_t at = size_t(kShared + kPose * i + k);
                const double h = 1e-7 * std::max(1.0, std::fabs(params[at]));
                plus = params;
                plus[at] += h;
                rp.clear();
                FrameResiduals(*this, i, plus.data(), plus.data() + kShared + kPose * i, rp);
                plus[at] -= 2 * h;
                rm.clear();
                FrameResiduals(*this, i, plus.data(), plus.data() + kShared + kPose * i, rm);
                for (size_t e = 0; e < rp.size(); e++)
                    Jp[(first[size_t(i)] + e) * kPose + k] = (rp[e] - rm[e]) / (2 * h);
            }
        double U[kShared * kShared] = {}, gs[kShared] = {};
        std::fill(V.begin(), V.end(), 0.0);
        std::fill(W.begin(), W.end(), 0.0);
        std::fill(gp.begin(), gp.end(), 0.0);
        for (int i = 0; i < frames; i++) {
            double* Vi = &V[size_t(i) * kPose * kPose];
            double* Wi = &W[size_t(i) * kShared * kPose];
            double* gi = &gp[size_t(i) * kPose];
            for (size_t e = first[size_t(i)]; e < first[size_t(i) + 1]; e++) {
                const double* a = &Js[e * kShared];
                const double* b = &Jp[e * kPose];
                for (int p = 0; p < kShared; p++) {
                    gs[p] -= a[p] * r[e];
                    for (int q = 0; q < kShared; q++) U[p * kShared + q] += a[p] * a[q];
                    for (int q = 0; q < kPose; q++) Wi[p * kPose + q] += a[p] * b[q];
                }
                for (int p = 0; p < kPose; p++) {
                    gi[p] -= b[p] * r[e];
                    for (int q = 0; q < kPose; q++) Vi[p * kPose + q] += b[p] * b[q];
                }
            }
        }
        bool stepped = false;
        while (lambda < 1e12) {
            // S = U - sum W V^-1 W', t = gs - sum W V^-1 gp, with damping on
            // both diagonals; a direction no point depends on (the spacing
            // against every frame's scale) stays put.
            std::vector<double> S(U, U + kShared * kShared), t(gs, gs + kShared);
            for (int p = 0; p < kShared; p++)
                S[size_t(p) * kShared + p] += lambda * std::max(U[p * kShared + p], 1e-12);
            std::vector<double> VinvWt(size_t(frames) * kPose * kShared), Vinvg(size_t(frames) * kPose);
            bool solved = true;
            for (int i = 0; i < frames && solved; i++) {
                const double* Vi = &V[size_t(i) * kPose * kPose];
                const double* Wi = &W[size_t(i) * kShared * kPose];
                // V^-1 [W' | g], column by column.
                for (int c = 0; c <= kShared && solved; c++) {
                    std::vector<double> M(Vi, Vi + kPose * kPose), x(kPose);
                    for (int p = 0; p < kPose; p++) {
                        M[size_t(p) * kPose + p] += lambda * std::max(Vi[p * kPose + p], 1e-12);
                        x[size_t(p)] = c < kShared ? Wi[c * kPose + p] : gp[size_t(i) * kPose + p];
                    }
                    if (!SolveDense(kPose, M, x)) {
                        solved = false;
                        break;
                    }
                    for (int p = 0; p < kPose; p++) {
                        if (c < kShared)
                            VinvWt[(size_t(i) * kPose + p) * kShared + c] = x[size_t(p)];
                        else
                            Vinvg[size_t(i) * kPose + p] = x[size_t(p)];
                    }
                }
                for (int p = 0; p < kShared && solved; p++) {
                    for (int q = 0; q < kShared; q++) {
                        double sum = 0;
                        for (int k = 0; k < kPose; k++)
                            sum += Wi[p * kPose + k] * VinvWt[(size_t(i) * kPose + k) * kShared + q];
                        S[size_t(p) * kShared + q] -= sum;
                    }
                    double sum = 0;
                    for (int k = 0; k < kPose; k++) sum += Wi[p * kPose + k] * Vinvg[size_t(i) * kPose + k];
                    t[size_t(p)] -= sum;
                }
            }
            for (int p = 0; p < kShared && solved; p++) {
                if (!held[p]) continue;
                for (int q = 0; q < kShared; q++) S[size_t(p) * kShared + q] = S[size_t(q) * kShared + p] = 0;
                S[size_t(p) * kShared + p] = 1;
                t[size_t(p)] = 0;
            }
            if (!solved || !SolveDense(kShared, S, t)) {
                lambda *= 10;
                continue;
            }
            trial = params;
            for (int p = 0; p < kShared; p++) trial[size_t(p)] += t[size_t(p)];
            for (int i = 0; i < frames; i++)
                for (int p = 0; p < kPose; p++) {
                    double d = Vinvg[size_t(i) * kPose + p];
                    for (int q = 0; q < kShared; q++)
                        d -= VinvWt[(size_t(i) * kPose + p) * kShared + q] * t[size_t(q)];
                    trial[size_t(kShared + kPose * i + p)] += d;
                }
            residuals(trial, rt);
            const double c = SumSq(rt);
            if (c < cost) {
                const double gain = cost - c;
                params.swap(trial);
                r.swap(rt);
                cost = c;
                lambda = std::max(lambda / 3, 1e-12);
                stepped = gain > 1e-15 * cost + 1e-30;
                break;
            }
            lambda *= 4;
        }
        if (!stepped) break;
    }
    if (cancel.load()) return 0;

    // The shared lens into every record, each frame's pose into its own.
    LensGridFrame shared = records[0];
    shared.centreX = s[kCx], shared.centreY = s[kCy];
    shared.n2 = s[kN2], shared.n3 = s[kN3], shared.n4 = s[kN4];
    shared.n5 = shared.d2 = shared.d3 = shared.d4 = shared.d5 = shared.d6 = 0;
    shared.spacingX = s[kSx], shared.spacingY = s[kSy];
    shared.logPerspective = s[kLogP];
    SetGlobals(shared, -1);
    for (int i = 0; i < frames; i++) {
        const double* pose = params.data() + kShared + kPose * i;
        LensGridFrame& rec = records[size_t(i)];
        rec.scaleTerm = pose[kScale];
        rec.centreColumn = pose[kCol], rec.centreRow = pose[kRow];
        for (int k = 0; k < 3; k++) rec.angle[k] = pose[kA0 + k];
        std::vector<double> own;
        FrameResiduals(*this, i, params.data(), pose, own);
        rec.errorBefore = rec.error;
        rec.error = own.empty() ? 0 : std::sqrt(SumSq(own) / (own.size() / 2));
    }
    const LensGridFrame& r0 = records[0];
    finalError = MasterFOM(r0) / aspect * width / 2;
    result.error = finalError;
    result.centreU = r0.centreX / aspect;
    result.centreV = r0.centreY;
    return 1;
}

int LensGrid::TiltedFitHolds(RString& why) {
    char text[320];
    const LensGridFrame& r0 = records[0];
    const double cellPixels = std::min(r0.spacingX, r0.spacingY) * height / 2;
    if (!std::isfinite(finalError) || !(cellPixels >= 1)) {
        std::snprintf(text, sizeof text, "it ends at %g pixels with cells of %g pixels", finalError,
                      cellPixels);
        why = text;
        return 0;
    }
    if (!(finalError <= kMaxFitError)) {
        std::snprintf(text, sizeof text, "its error is %g pixels", finalError);
        why = text;
        return 0;
    }
    const struct {
        const char* name;
        double value, low, high;
    } checks[] = {
        {"lens centre x", r0.centreX, -0.3, 0.3},
        {"lens centre y", r0.centreY, -0.2, 0.2},
        {"n2", r0.n2 / g2, -1, 1},
        {"n3", r0.n3 / g3, -1, 1},
        {"n4", r0.n4 / g4, -1, 1},
        {"spacing x", r0.spacingX, 0, 0.5},
        {"spacing y", r0.spacingY, 0, 0.5},
        {"log perspective", r0.logPerspective, -6.907755278982137, 2.302585092994046},
    };
    for (const auto& c : checks)
        if (!(c.value >= c.low && c.value <= c.high)) {
            std::snprintf(text, sizeof text, "its %s %g is outside %g to %g", c.name, c.value, c.low, c.high);
            why = text;
            return 0;
        }
    // The scale term is a frame's board distance over the median board's,
    // less one: part of the pose, as free as its angles, so any board in
    // front of the camera stands, however near or far.
    for (const LensGridFrame& r : records)
        if (!(r.scaleTerm > -1) || !std::isfinite(r.scaleTerm) ||
            !std::isfinite(r.angle[0] + r.angle[1] + r.angle[2]) ||
            !std::isfinite(r.centreColumn + r.centreRow)) {
            std::snprintf(text, sizeof text, "its scale term at frame %d is %g", r.frame, r.scaleTerm);
            why = text;
            return 0;
        }
    return 1;
}
