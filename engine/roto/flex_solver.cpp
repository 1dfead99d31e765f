/*
 * Fits flexes to the 2-D curves drawn for them and stores the result as way points. SolveFlex
 * turns away flexes that cannot be solved, then makes one FlexSolver per flex and calls SetFlex,
 * Run and Save in that order. SetFlex scales the scene data and gives each curve a SolverCurve,
 * whose frames hold a camera and a sampled curve. Run repeats Step, which adapts the step length;
 * StepIn moves the samples in P, has Accum fill the block rows and solves them for the next delta.
 * P, delta and the blocks are shared, so Setup sizes them first.
 */
#include "engine/roto/flex_solver.h"

#include <algorithm>
#include <cmath>

#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/loggia.h"
#include "engine/platform/sat_int.h"
#include "engine/platform/spline.h"
#include "engine/roto/flex_records.h"
#include "engine/roto/flex_splines.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/strident.h"

namespace {

void Log(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

// A curve longer than this many image widths is sampled no finer than this
// (a scene file's wild control point must not ask for gigabytes).
constexpr int kMaxCurveSamples = 1 << 20;

inline double Sq(double v) { return v * v; }

// M = A B, M -= A B and M v for 3x3 blocks.
inline void MulDec(Matrix3x3& M, const Matrix3x3& A, const Matrix3x3& B) {
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            M.m[r * 3 + c] -= A.m[r * 3] * B.m[c] + A.m[r * 3 + 1] * B.m[3 + c] + A.m[r * 3 + 2] * B.m[6 + c];
}

inline void MulDec(Matrix3x1& M, const Matrix3x3& A, const Matrix3x1& v) {
    for (int r = 0; r < 3; r++)
        M.m[r] -= A.m[r * 3] * v.m[0] + A.m[r * 3 + 1] * v.m[1] + A.m[r * 3 + 2] * v.m[2];
}

inline Matrix3x3 Mul(const Matrix3x3& A, const Matrix3x3& B) {
    // M starts at zero by its member initializer, so subtracting A B and then flipping the signs
    // leaves the plain product.
    Matrix3x3 M;
    MulDec(M, A, B);
    for (double& v : M.m) v = -v;
    return M;
}

inline Matrix3x1 Mul(const Matrix3x3& A, const Matrix3x1& v) {
    Matrix3x1 M;
    MulDec(M, A, v);
    for (double& e : M.m) e = -e;
    return M;
}

// M += w g g' on a block, for the stretch and bending couplings.
inline void OuterAcc(Matrix3x3& M, double w, const Vector& g) {
    const double v[3] = {g.x, g.y, g.z};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) M.m[r * 3 + c] += w * v[r] * v[c];
}

}  // namespace

// ---- Blocks ----

void Matrix3x3::Zero() {
    for (double& v : m) v = 0;
}

void Matrix3x3::Inv3x3(const Matrix3x3& a) {
    // The copy gives Strident a writable buffer and keeps the input apart from the output, so a
    // block may be inverted into itself.
    double in[9];
    std::copy(a.m, a.m + 9, in);
    Strident(m, 3, 3, 3).Inv3x3(Strident(in, 3, 3, 3));
}

void SolveFiveDiagonal(int n, Matrix3x3* L2, Matrix3x3* L1, Matrix3x3* D, Matrix3x3* U1, Matrix3x3* U2,
                       Matrix3x1* rhs) {
    if (n <= 0) return;
    Matrix3x3 M;
    // Forward elimination: row i is multiplied by the inverse of its diagonal block, then block
    // column i is removed from the rows i+1 and i+2, the two rows below that reach it. The loop
    // stops at n-2 so that row i+1 exists.
    for (int i = 0; i + 1 < n; i++) {
        M.Inv3x3(D[i]);
        U1[i] = Mul(M, U1[i]);
        U2[i] = Mul(M, U2[i]);
        rhs[i] = Mul(M, rhs[i]);
        MulDec(D[i + 1], L1[i + 1], U1[i]);
        MulDec(U1[i + 1], L1[i + 1], U2[i]);
        MulDec(rhs[i + 1], L1[i + 1], rhs[i]);
        if (i + 2 < n) {
            // L1 of row i+2 changes here, before step i+1 uses it to eliminate; without this the
            // next pivot would work with a stale coupling.
            MulDec(L1[i + 2], L2[i + 2], U1[i]);
            MulDec(D[i + 2], L2[i + 2], U2[i]);
            MulDec(rhs[i + 2], L2[i + 2], rhs[i]);
        }
    }
    M.Inv3x3(D[n - 1]);
    rhs[n - 1] = Mul(M, rhs[n - 1]);
    // Back substitution from the bottom up. The diagonal blocks now count as identity, so a row
    // only subtracts its couplings to the one or two solutions already found below it.
    for (int i = n - 2; i >= 0; i--) {
        MulDec(rhs[i], U1[i], rhs[i + 1]);
        if (i + 2 <= n - 1) MulDec(rhs[i], U2[i], rhs[i + 2]);
    }
}

// ---- BabySteps ----

BabySteps::BabySteps(const Flex2DSpline* shape, int W, double A, const SolverLensEngine& lens, double f) {
    // The length is first measured on a coarse polyline of 4 N + 15 chords, with y divided by A so
    // that both axes share one unit; it decides how many samples the curve gets.
    const int N = shape->n;
    const double invA = 1 / A;
    const int M = 4 * N + 15;
    double L = 0;
    PoinT prev = shape->Pt(0);
    for (int k = 1; k <= M; k++) {
        const PoinT p = shape->Pt(double(k) / M);
        L += std::hypot(p.x - prev.x, (p.y - prev.y) * invA);
        prev = p;
    }
    // Halves round to even (the default rounding mode).
    const double want = std::nearbyint(W * L / 2);
    // The image is 2 units wide (x from -1 to 1), so W L / 2 is the length in pixels: a curve of
    // length 2 at W = 1920 gets 1920 samples. The finite test comes before the cast, because
    // converting an infinity or NaN to int is undefined.
    K = std::isfinite(want) ? int(std::min<double>(want, kMaxCurveSamples)) : 0;
    // Fewer than two samples make no segment. K = 0 with empty vectors is the state that Nearest
    // and CurveEndFor test for before they touch pts.
    if (K < 2) {
        K = 0;
        return;
    }
    pts.resize(size_t(K));
    seg.resize(size_t(K));
    for (int k = 0; k < K; k++) {
        // Dividing by K - 1 puts the last sample exactly on parameter 1. The lens works on image
        // coordinates, so the distortion is removed before y is divided by the aspect.
        const PoinT p = lens.LensRemove(shape->Pt(double(k) / (K - 1)), f, nullptr);
        pts[size_t(k)] = PoinT(p.x, p.y * invA);
        if (k >= 1)
            seg[size_t(k - 1)] = float(
                std::hypot(pts[size_t(k)].x - pts[size_t(k - 1)].x, pts[size_t(k)].y - pts[size_t(k - 1)].y));
    }
    // seg[k] is the length from sample k to k + 1; the last sample has no successor.
    seg[size_t(K - 1)] = 0;
}

double BabySteps::NearSeg(const PoinT& q, const PoinT& a, const PoinT& b, PoinT& foot) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    if (len2 == 0) return 100;
    // u is the foot's place along ab as a fraction. For q = (1, 1), a = (0, 0), b = (4, 0) it is 4
    // / 16 = 0.25, the foot is (1, 0) and the distance 1.
    const double u = ((q.x - a.x) * dx + (q.y - a.y) * dy) / len2;
    if (u < 0 || u > 1) return 100;
    foot = PoinT(a.x + u * dx, a.y + u * dy);
    return std::hypot(q.x - foot.x, q.y - foot.y);
}

// With a valid guess only a window of the curve around the old index is scanned, otherwise all of
// it. The guess is updated on the way out, so its slot must belong to one sample on one frame.
int BabySteps::Nearest(const PoinT& q, BSGuess* guess, PoinT& out) const {
    if (K < 2) return 0;
    auto d2 = [&](int k) { return Sq(pts[size_t(k)].x - q.x) + Sq(pts[size_t(k)].y - q.y); };
    int lo = 0, hi = K - 1;
    if (guess->index >= 0 && guess->index < K) {
        const int g = guess->index;
        // The window reaches as far along the curve, each way, as the query has moved since the
        // guess was stored, plus a margin of 0.005 that keeps it from shrinking to nothing for a
        // query that stood still.
        const double r = std::hypot(q.x - guess->q.x, q.y - guess->q.y) + 0.005;
        double sum = 0;
        lo = g;
        while (sum < r && lo > 0) {
            lo--;
            sum += seg[size_t(lo)];
        }
        sum = 0;
        hi = g;
        while (sum < r && hi < K - 1) {
            sum += seg[size_t(hi)];
            hi++;
        }
    }
    int best = lo;
    double bestD = d2(lo);
    for (int k = lo + 1; k <= hi; k++) {
        const double d = d2(k);
        if (d < bestD) {
            bestD = d;
            best = k;
        }
    }
    // A best sample on the window's edge may not be the real minimum, so the search walks on past
    // the edge for as long as the distance keeps falling.
    if (best == lo && lo > 0)
        while (best > 0 && d2(best - 1) < bestD) bestD = d2(--best);
    if (best == hi)
        while (best < K - 1 && d2(best + 1) < bestD) bestD = d2(++best);

    // 0.000225 is 0.015 squared. A match farther away than 0.015 is not trusted as a starting
    // place, and index -1 makes the next search scan the whole curve.
    if (bestD < 0.000225) {
        guess->index = best;
        guess->q = q;
    } else {
        guess->index = -1;
    }

    // At a curve end there is one segment to test. NearSeg's 100 fails the comparison with 10,
    // which is how a query beyond the end is reported as not found.
    if (best == 0) return NearSeg(q, pts[0], pts[1], out) < 10;
    if (best == K - 1) return NearSeg(q, pts[size_t(K - 2)], pts[size_t(K - 1)], out) < 10;
    PoinT f1, f2;
    const double a = NearSeg(q, pts[size_t(best - 1)], pts[size_t(best)], f1);
    const double b = NearSeg(q, pts[size_t(best)], pts[size_t(best + 1)], f2);
    // The nearer foot wins. Equal distances, such as 100 and 100 when q faces the outer side of a
    // corner and neither segment has a foot, give the corner sample itself.
    out = a < b ? f1 : a == b ? pts[size_t(best)] : f2;
    return 1;
}

// ---- SolverCurve ----

SolverCurve::SolverCurve(CvxI* a, FlexSolver* s) : app(a), solver(s) {}

SolverCurve::~SolverCurve() {
    // Frame has no destructor of its own, so the sampled curves are released here; copying is
    // deleted in the class so that they are not released twice.
    for (Frame& fr : frames) delete fr.steps;
}

void SolverCurve::SetCurve(int curve, int n) {
    // Reads flex, S and invS from the solver, so SetFlex has to set those before it calls this.
    CvxI& c = *app;
    camera = c.GetCurveCam(curve);
    object = c.GetFlexObject(solver->flex);
    attached = object >= 0;
    shot = c.GetObjShot(camera);
    first = c.GetShotStart(shot);
    last = c.GetShotEnd(shot);
    A = c.GetShotAspect(shot);
    invA = 1 / A;
    S = solver->S;
    W = c.GetWidth(shot);
    F = FramesWithin(first, last);
    frames.assign(size_t(F), Frame());
    for (int i = 0; i < F; i++) {
        const int frame = first + i;
        Frame& fr = frames[size_t(i)];
        double fov = 0;
        Transform cam, obj;
        // The object's path is asked for only when the flex is attached to an object; a failed
        // lookup of any needed value drops the frame.
        const bool ok = c.GetObjFOV(camera, frame, fov) && c.GetObjTrans(camera, frame, cam, nullptr) &&
                        (!attached || c.GetObjTrans(object, frame, obj, nullptr));
        // A dropped frame keeps used = 0 and a null steps, the pair that Accum checks before it
        // projects anything.
        if (c.GetShotSkipFrame(shot, frame) || !c.GetCurveEnable(curve, frame) || !ok) continue;
        fr.used = 1;
        // With a 90 degree field of view f = 1 / tan(45) = 1, so a point as far sideways as it is
        // deep lands on the image edge, at 1.
        fr.f = 1 / std::tan(fov / 2);
        // Scaling the offset alone brings the position into units of S and leaves the rotation a
        // pure rotation.
        cam.SetOffset(cam.Offset() * solver->invS);
        Transform lensScale;
        // The camera looks down its -z axis, so negating z makes the depth positive in front. With
        // f = 1 the point (1, 0, -2) becomes (1, 0, 2), and dividing by the depth gives u = 0.5.
        lensScale.SetDiag(Vector(fr.f, -fr.f * A, -1));
        if (attached) {
            obj.SetOffset(obj.Offset() * solver->invS);
            // Transforms apply from left to right: camera to world, then world to object. The
            // projection runs the opposite way and ends in image terms.
            fr.camera = cam * obj.Inv();
            fr.projection = obj * cam.Inv() * lensScale;
        } else {
            fr.camera = cam;
            fr.projection = cam.Inv() * lensScale;
        }
        SolverLensModel model;
        c.GetObjLensModel(camera, frame, model);
        SolverLensEngine lens(model, A);
        Flex2DSpline* shape = c.GetCurveNet2D(curve, frame);
        // BabySteps keeps its own samples and no pointer to the shape, which can therefore be
        // deleted right after.
        fr.steps = new BabySteps(shape, W, A, lens, fr.f);
        delete shape;
    }
    // One slot per sample and frame, all without a guess. The product is taken in size_t because
    // it may pass an int.
    guesses.assign(size_t(n) * size_t(F), BSGuess());
}

// ---- FlexSolver ----

FlexSolver::FlexSolver(CvxI* a) : app(a) {}

FlexSolver::~FlexSolver() {
    Drop();
    for (SolverCurve* c : curves) delete c;
    curves.clear();
}

void FlexSolver::Drop() {
    // Swapping with an empty temporary gives the memory back, where clear would keep the capacity.
    // The curves are not touched; the destructor deletes them.
    for (auto* v : {&P, &y2, &saved, &delta}) std::vector<Vector>().swap(*v);
    for (auto* v : {&t, &rowA, &rowB}) std::vector<double>().swap(*v);
    std::vector<SampleStats>().swap(stats);
    for (auto* v : {&L2, &L1, &D, &U1, &U2}) std::vector<Matrix3x3>().swap(*v);
    std::vector<Matrix3x1>().swap(rhs);
}

void FlexSolver::Setup() {
    Drop();
    const size_t N = size_t(n);
    P.assign(N, Vector(0, 0, 0));
    y2 = saved = delta = P;
    t.assign(N, 0);
    rowA = rowB = t;
    stats.assign(N, SampleStats());
    L2.assign(N, Matrix3x3());
    L1 = D = U1 = U2 = L2;
    rhs.assign(N, Matrix3x1());
    // Parameters run evenly from 0 to 1: for n = 5 they are 0, 0.25, 0.5, 0.75 and 1. This needs n
    // of at least 2, which SolveFlex checks beforehand.
    for (int i = 0; i < n; i++) t[size_t(i)] = double(i) / (n - 1);
}

// The order matters: Setup sizes P, S must exist before the curves are loaded, and the seeds must
// be sampled before the end targets fall back on P.
void FlexSolver::SetFlex(int f) {
    CvxI& c = *app;
    flex = f;
    n = c.GetFlexWayCount(flex);
    Setup();
    const int ncurve = c.NCurve(flex);
    if (ncurve <= 0) return;

    double lnSum = 0;
    for (int k = 0; k < ncurve; k++)
        lnSum += std::log(c.GetObjWorldSize(c.GetCurveCam(c.GetCurveNum(flex, k))));
    // The mean of the logarithms gives the geometric mean: world sizes 10 and 1000 give S = 100.
    // SolveFlex has already refused sizes that are not positive and finite.
    S = std::exp(lnSum / ncurve);
    invS = 1 / S;

    // The curves' shots together may pass an int's count.
    double frameTotal = 0;
    for (int k = 0; k < ncurve; k++) {
        auto* sc = new SolverCurve(app, this);
        curves.push_back(sc);
        sc->SetCurve(c.GetCurveNum(flex, k), n);
        frameTotal += sc->F;
    }

    Flex3DSpline seeds;
    for (int k = 0, ns = c.GetFlexNSeed(flex); k < ns; k++) seeds.pts.Append(c.GetFlexSeed(flex, k) * invS);
    seeds.Build();
    // The samples start at even parameters of the seed spline, and ReSample then spreads the inner
    // ones evenly by length without moving the two ends.
    for (int j = 0; j < n; j++) P[size_t(j)] = seeds.Pt(double(j) / (n - 1));
    ReSample();

    // Without a placed point the target is the end sample's own starting position, so a hold along
    // the flex begins with no pull.
    start = c.GetFlexStartPresent(flex) ? c.GetFlexStart(flex) * invS : P[0];
    startMode = c.GetFlexStartMode(flex);
    startPresent = c.GetFlexStartPresent(flex) != 0;
    endPresent = c.GetFlexEndPresent(flex) != 0;
    end = c.GetFlexEndPresent(flex) ? c.GetFlexEnd(flex) * invS : P[size_t(n - 1)];
    endMode = c.GetFlexEndMode(flex);

    // The weights grow with the frame count because the image terms do too. Stiffness 1 over 40
    // frames gives wb = 1, over 80 frames 2. They enter the equations squared, so that doubling is
    // a fourfold pull. Skipped frames are counted as well.
    wb = c.GetFlexStiffness(flex) * 0.025 * frameTotal;
    ws = c.GetFlexStretchiness(flex) * 0.025 * frameTotal;
    we = c.GetFlexEndishness(flex) * 0.025 * frameTotal;
}

void FlexSolver::CrossAcc(Matrix3x3& M, double w, const Vector& g) { OuterAcc(M, w, g); }

int FlexSolver::CurveEndFor(const SolverCurve& sc, const SolverCurve::Frame& fr, bool first,
                            PoinT& tip) const {
    const BabySteps& bs = *fr.steps;
    if (bs.K < 2) return 0;
    // Which end of the drawn curve is which end of the flex: the pairing of
    // the two with the shorter image distances.
    PoinT ends[2];
    for (int j = 0; j < 2; j++) {
        const Vector c = P[j ? size_t(n - 1) : 0] * fr.projection;
        // Written as a negated comparison so that a NaN depth is turned away together with zero
        // and negative ones.
        if (!(c.z > 0)) return 0;
        ends[j] = PoinT(c.x / c.z, c.y / c.z * sc.invA);
    }
    const PoinT a = bs.pts.front(), b = bs.pts.back();
    auto dist = [](const PoinT& x, const PoinT& y) { return std::hypot(x.x - y.x, x.y - y.y); };
    const bool straight = dist(ends[0], a) + dist(ends[1], b) <= dist(ends[0], b) + dist(ends[1], a);
    // The first sample takes a in the straight pairing and b in the crossed one; for the last
    // sample it is the other way round, so one equality covers the four cases.
    tip = first == straight ? a : b;
    // A curve end outside the frame is where the drawing was cut, not the
    // flex's end.
    return std::fabs(tip.x) <= 1 && std::fabs(tip.y * sc.A) <= 1;
}

void FlexSolver::CrossAcc(Matrix3x1& M, double w, const Vector& g) {
    M.m[0] += w * g.x;
    M.m[1] += w * g.y;
    M.m[2] += w * g.z;
}

void FlexSolver::Accum(int i) {
    // Adds the terms of sample i to its own block row and to those of its neighbours, so the
    // blocks must be zeroed before the first call and are complete only after the last.
    const size_t I = size_t(i);
    const Vector& p = P[I];
    // The direction of the flex at the sample: the chord between both neighbours inside, the
    // single adjoining chord at an end.
    Vector tan(0, 0, 0);
    if (n >= 2) {
        if (i == 0)
            tan = Normalized(P[1] - P[0]);
        else if (i == n - 1)
            tan = Normalized(P[I] - P[I - 1]);
        else
            tan = Normalized(P[I + 1] - P[I - 1]);
    }
    double rsum = 0, isum = 0;
    int rcount = 0, icount = 0;
    // An end held only along the flex (mode nonzero, no point placed) would
    // stay where the seeds put it: where a curve's end is in view, the end
    // sample is drawn along the flex toward the ray through that end instead.
    const bool isStart = i == 0, isEnd = i == n - 1;
    const bool endSeeks =
        n >= 2 && ((isStart && startMode && !startPresent) || (isEnd && endMode && !endPresent));
    int endSeen = 0;

    for (SolverCurve* curve : curves) {
        SolverCurve& sc = *curve;
        for (int k = 0; k < sc.F; k++) {
            const SolverCurve::Frame& fr = sc.frames[size_t(k)];
            if (!fr.used || !fr.steps) continue;
            const Vector c = p * fr.projection;
            // Behind the camera or on its plane (a zero depth has no image).
            if (!(c.z > 0)) continue;
            const double u = c.x / c.z, v = c.y / c.z;
            if (!(std::fabs(u) <= 1) || !(std::fabs(v) <= 1)) continue;
            const Vector O = fr.camera.Offset();
            const Vector d = p - O;
            const double dl = Length(d);
            // A sample exactly at the camera's centre has no viewing direction to divide out.
            if (dl == 0) continue;
            const Vector e = d / dl;
            if (endSeeks) {
                PoinT tip;
                if (CurveEndFor(sc, fr, isStart, tip)) {
                    // Undoes the projection for a point at depth 1. The tip is already divided by
                    // the aspect, so f alone remains, and the direction is rotated into flex
                    // coordinates without the offset.
                    const Vector Dr =
                        MapNoTrans(Normalized(Vector(tip.x / fr.f, -tip.y / fr.f, -1)), fr.camera);
                    const double de = Dot(Dr, e);
                    // The part of the tangent across the line of sight; moving along it is what
                    // shifts the sample toward the tip in the image. A flex pointing straight at
                    // the camera leaves nothing here and adds no term.
                    const Vector along = tan - e * Dot(tan, e);
                    if (de > 0 && Length(along) > 0) {
                        const Vector m = Normalized(along);
                        // dl / de carries the ray to the plane through the sample square to the
                        // line of sight, so rho is a length in space at the sample's depth.
                        const double rho = Dot(O + Dr * (dl / de) - p, m);
                        OuterAcc(D[I], 1, m);
                        CrossAcc(rhs[I], rho, m);
                        rsum += rho * rho;
                        rcount++;
                        endSeen++;
                    }
                }
            }
            PoinT q;
            if (!fr.steps->Nearest(PoinT(u, v * sc.invA), &sc.guesses[I * size_t(sc.F) + size_t(k)], q))
                continue;
            icount++;
            // This sum feeds the reported image error alone; whether a step is accepted depends on
            // the residuals in rsum.
            isum += Sq(u - q.x) + Sq(v * sc.invA - q.y);
            const Vector Dr = MapNoTrans(Normalized(Vector(q.x / fr.f, -q.y / fr.f, -1)), fr.camera);
            const Vector T = O + Dr * (dl / Dot(Dr, e));
            // m is square to both the line of sight and the flex, so only the sideways miss is
            // penalised: a sample may slide along the curve or in depth without cost from this
            // frame.
            const Vector m = Normalized(Cross(e, tan));
            const double rho = Dot(T - p, m);
            OuterAcc(D[I], 1, m);
            CrossAcc(rhs[I], rho, m);
            rsum += rho * rho;
            rcount++;
        }
    }

    if (i >= 1) {
        // The stretch term ties the moves of two neighbours along their chord. It has no
        // right-hand side, so it resists a change of spacing within a step and does not pull
        // toward a given length. Both off-diagonal blocks are filled to keep the matrix symmetric.
        const Vector g = Normalized(P[I] - P[I - 1]) * ws;
        OuterAcc(D[I], 1, g);
        OuterAcc(D[I - 1], 1, g);
        OuterAcc(L1[I], -1, g);
        OuterAcc(U1[I - 1], -1, g);
    }

    if (i > 0 && i < n - 1) {
        // The helper axis must not be parallel to the tangent, or the cross product vanishes:
        // tangent (1, 0, 0) takes z, tangent (0, 0, 1) takes x.
        const Vector k = std::fabs(tan.x) > std::fabs(tan.z) ? Vector(0, 0, 1) : Vector(1, 0, 0);
        const Vector h1 = Normalized(Cross(tan, k));
        const Vector h2 = Cross(tan, h1);
        // The bend is the sample's offset from the midpoint of its neighbours, zero on a straight,
        // even row. Measuring it along h1 and h2 leaves the part along the flex free.
        const Vector b = p - (P[I - 1] + P[I + 1]) * 0.5;
        for (const Vector& h : {h1, h2}) {
            // The offset depends on the three samples with factors -0.5, 1 and -0.5. Their
            // products give the block weights 0.25, -0.5 and 1 below, and their negatives the
            // signs on the right-hand side.
            const Vector g = h * wb;
            const double rho = wb * Dot(b, h);
            OuterAcc(D[I - 1], 0.25, g);
            OuterAcc(U1[I - 1], -0.5, g);
            OuterAcc(U2[I - 1], 0.25, g);
            OuterAcc(L1[I], -0.5, g);
            OuterAcc(D[I], 1, g);
            OuterAcc(U1[I], -0.5, g);
            OuterAcc(L2[I + 1], 0.25, g);
            OuterAcc(L1[I + 1], -0.5, g);
            OuterAcc(D[I + 1], 0.25, g);
            CrossAcc(rhs[I - 1], 0.5 * rho, g);
            CrossAcc(rhs[I], -rho, g);
            CrossAcc(rhs[I + 1], 0.5 * rho, g);
            rsum += rho * rho;
            rcount++;
        }
    }

    // The ends: held along the flex direction (mode nonzero) or pulled to
    // their points (mode 0).
    auto endTerm = [&](const Vector& target, int mode) {
        const Vector d = target - p;
        const double w2 = we * we;
        if (mode) {
            const double rho = Dot(d, tan);
            OuterAcc(D[I], w2, tan);
            CrossAcc(rhs[I], w2 * rho, tan);
            rsum += w2 * rho * rho;
            rcount++;
        } else {
            // Elements 0, 4 and 8 are the diagonal, so all three axes are pulled alike, and three
            // residuals are counted.
            for (int a = 0; a < 3; a++) D[I].m[a * 4] += w2;
            CrossAcc(rhs[I], w2, d);
            rsum += w2 * Dot(d, d);
            rcount += 3;
        }
    };
    // The usual end term stays out when at least one frame supplied a visible curve end; otherwise
    // the sample would be pulled two ways at once.
    if (isStart && !(endSeeks && endSeen)) endTerm(start, startMode);
    if (isEnd && !(endSeeks && endSeen)) endTerm(end, endMode);

    SampleStats& st = stats[I];
    st.residuals += rsum;
    st.residualCount += rcount;
    st.image += isum;
    st.imageCount += icount;
}

// Moves P by the scaled delta and rebuilds everything there. When the RMS got worse it returns 0
// with delta unchanged, so Step can restore P and retry the same direction at a shorter length.
int FlexSolver::StepIn(double step) {
    for (int i = 0; i < n; i++) P[size_t(i)] += delta[size_t(i)] * step;
    std::fill(stats.begin(), stats.end(), SampleStats());
    for (int i = 0; i < n; i++) {
        L2[size_t(i)].Zero();
        L1[size_t(i)].Zero();
        D[size_t(i)].Zero();
        U1[size_t(i)].Zero();
        U2[size_t(i)].Zero();
        rhs[size_t(i)].Zero();
    }
    for (int i = 0; i < n; i++) Accum(i);
    double rs = 0, is = 0;
    int rc = 0, ic = 0;
    for (const SampleStats& st : stats) {
        rs += st.residuals;
        rc += st.residualCount;
        is += st.image;
        ic += st.imageCount;
    }
    const double rms = rc ? std::sqrt(rs / rc) : 0;
    const double irms = ic ? std::sqrt(is / ic) : 0;
    if (rms > best) return 0;
    best = rms;
    residualCount = rc;
    imageCount = ic;
    imageRMS = irms;
    // The solve overwrites the blocks and leaves the full step in rhs. It becomes delta, which the
    // next call applies scaled by its own step length.
    SolveFiveDiagonal(n, L2.data(), L1.data(), D.data(), U1.data(), U2.data(), rhs.data());
    for (int i = 0; i < n; i++) delta[size_t(i)] = rhs[size_t(i)].V();
    return 1;
}

int FlexSolver::Step() {
    // P is put back before every retry and before giving up, so a failed Step leaves the last
    // accepted shape. The step length s carries over between calls.
    saved = P;
    int ok = StepIn(s);
    while (!ok) {
        P = saved;
        s /= 2;
        if (s < 1e-6) return 0;
        run = 0;
        ok = StepIn(s);
    }
    // The sixth accepted step in a row lengthens s by 1.4, up to 1, for example from 0.1 to 0.14;
    // a rejected step starts the count again.
    if (++run > 5) {
        run = 0;
        s = std::min(1.4 * s, 1.0);
    }
    return 1;
}

bool FlexSolver::Run() {
    iterations = 0;
    best = 1e10;
    residualCount = imageCount = 0;
    imageRMS = 0;
    std::fill(delta.begin(), delta.end(), Vector(0, 0, 0));
    // With s = 0 and a zero delta this first Step moves nothing. It measures the starting shape
    // and solves for the first real delta.
    s = 0;
    Step();
    run = 0;
    iterations = 1;
    s = 0.1;
    while (Step()) {
        // Ends after 100 accepted steps at most, or earlier when even a tiny step makes the RMS
        // worse. An equal RMS still counts as accepted.
        if (++iterations > 100) break;
    }
    if (!Finite()) return false;
    int W = 0;
    for (const SolverCurve* c : curves) W = std::max(W, c->W);
    app->SetFlexHPixError(flex, W * imageRMS);
    return true;
}

bool FlexSolver::Finite() const {
    for (const Vector& p : P)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return std::isfinite(imageRMS);
}

void FlexSolver::ReSpline() {
    // The 1-D spline routine works on one axis at a time, with rowA and rowB as scratch. y2
    // belongs to the P it was made from and must be rebuilt after P changes.
    double Vector::*const axes[3] = {&Vector::x, &Vector::y, &Vector::z};
    for (const auto axis : axes) {
        for (int i = 0; i < n; i++) rowA[size_t(i)] = P[size_t(i)].*axis;
        spline(t.data(), rowA.data(), n, rowB.data());
        for (int i = 0; i < n; i++) y2[size_t(i)].*axis = rowB[size_t(i)];
    }
}

void FlexSolver::ReSample() {
    ReSpline();
    // Arc length is added up over 12 chords per interval, and cum[j] holds the length up to
    // parameter j / M.
    const int M = 12 * (n - 1);
    std::vector<double> cum(size_t(M) + 1, 0);
    Vector prev = splintVec(t.data(), P.data(), y2.data(), n, 0);
    for (int j = 1; j <= M; j++) {
        const Vector q = splintVec(t.data(), P.data(), y2.data(), n, double(j) / M);
        cum[size_t(j)] = cum[size_t(j - 1)] + Length(q - prev);
        prev = q;
    }
    const double L = cum[size_t(M)];
    // Starting from a copy keeps both end samples, and lets the spline still be read from the old
    // P while the new positions are worked out.
    std::vector<Vector> next = P;
    int j = 0;
    for (int i = 1; i < n - 1; i++) {
        // For n = 5 and L = 8 the inner samples go to lengths 2, 4 and 6. The targets rise, so j
        // never has to move back.
        const double target = i * L / (n - 1);
        while (j < M - 1 && cum[size_t(j + 1)] < target) j++;
        const double span = cum[size_t(j + 1)] - cum[size_t(j)];
        const double frac = span > 0 ? (target - cum[size_t(j)]) / span : 0;
        next[size_t(i)] = splintVec(t.data(), P.data(), y2.data(), n, (j + frac) / M);
    }
    P = next;
    ReSpline();
}

void FlexSolver::Save() {
    // The old way points go first, so none are left over from a longer row. Multiplying by S
    // returns the samples to scene units.
    app->ClearFlexWay(flex);
    for (int i = 0; i < n; i++) app->SetFlexWay(flex, i, P[size_t(i)] * S);
}

// ---- The entry ----

int FlexAccess::SolveFlex(int flex, Tab<int32_t>* outcome) {
    CvxI& app = App();
    const int nflex = NFlex();
    // Marking all as not solved up front means that the early exits below need not touch the
    // outcome.
    if (outcome) {
        outcome->SetCount(nflex);
        for (int i = 0; i < nflex; i++) (*outcome)[i] = kFlexNotSolved;
    }
    if (flex >= nflex) {
        CheckFlex(flex, "SolveFlex");
        return 0;
    }
    int solved = 0;
    // A negative index solves all flexes: with three of them, -1 runs over 0 to 2, while 1 runs
    // over 1 alone.
    for (int f = flex < 0 ? 0 : flex; f < (flex < 0 ? nflex : flex + 1); f++) {
        const int ncurve = NCurve(f);
        if (ncurve <= 0) continue;
        RString name, why;
        GetFlexName(f, name);
        if (GetFlexWayCount(f) < 2) {
            why.SPrintf("SolveFlex: %s not solved: its way count is %d, at least 2 are needed",
                        static_cast<const char*>(name), GetFlexWayCount(f));
        } else if (GetFlexWayCount(f) > kMaxFlexWays) {
            // A scene file can hold any count; the solver keeps a guess per way and frame.
            why.SPrintf("SolveFlex: %s not solved: its way count is %d, at most %d are solved",
                        static_cast<const char*>(name), GetFlexWayCount(f), kMaxFlexWays);
        }
        for (int k = 0; k < ncurve && why.Len() == 0; k++) {
            const int curve = GetCurveNum(f, k);
            const Pint cam = GetCurveCam(curve);
            RString cname;
            GetCurveName(curve, cname);
            if (cam < 0 || cam >= app.NObj()) {
                why.SPrintf("SolveFlex: %s not solved: its curve %s has no camera",
                            static_cast<const char*>(name), static_cast<const char*>(cname));
            } else if (const double size = app.GetObjWorldSize(cam); !(size > 0) || !std::isfinite(size)) {
                // The solver's units divide by the world sizes.
                why.SPrintf("SolveFlex: %s not solved: the camera of its curve %s has no positive world size",
                            static_cast<const char*>(name), static_cast<const char*>(cname));
            }
        }
        if (why.Len() == 0) {
            int distinct = 0;
            const int ns = GetFlexNSeed(f);
            const Vector first = ns > 0 ? GetFlexSeed(f, 0) : Vector(0, 0, 0);
            // Seeds that all coincide span no length, so the starting samples would fall on one
            // point and have no direction.
            for (int k = 1; k < ns && !distinct; k++) distinct = GetFlexSeed(f, k) != first;
            if (!distinct)
                why.SPrintf("SolveFlex: %s not solved: it needs two distinct seed points",
                            static_cast<const char*>(name));
        }
        if (why.Len() != 0) {
            Log(why);
            continue;
        }
        // A new solver per flex keeps step lengths, guesses and curves from carrying over to the
        // next one.
        FlexSolver solver(&app);
        solver.SetFlex(f);
        if (solver.curves.empty()) continue;
        if (!solver.Run()) {
            why.SPrintf("SolveFlex: %s not solved: its seeds, ends or weights give no finite shape",
                        static_cast<const char*>(name));
            Log(why);
            continue;
        }
        // Reached only after a finite result, so a failed solve leaves the stored way points as
        // they were.
        solver.Save();
        solved++;
        // Without a single sample matched to a curve the shape rests on the other terms alone; it
        // is still saved and counted, but reported as unseen.
        if (outcome) (*outcome)[f] = solver.imageCount > 0 ? kFlexSolved : kFlexUnseen;
    }
    return solved;
}
