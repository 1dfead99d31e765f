/*
 * Finds a start pose for two cameras by scoring many candidate configurations and keeping the one
 * with the lowest figure. AutoSearch expands the grid into cands, runs Optim on the candidates in
 * a plain loop or through EvalConfigTask on the pool, and may let TellFov swap the winner for one
 * with a refined field of view. The scoring goes through Eval, which triangulates the points into
 * work, so work belongs to the configuration evaluated last and one object must not be evaluated
 * from two threads. Workers therefore run on clones and share the best result under a critical
 * section. StorePoints reads work, so it has to follow the evaluation of the configuration that is
 * to be stored.
 */
#include "engine/solver/numerics/auto_cranker.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/parallel_server.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/driver/var_met.h"

namespace {

// Radians per degree. The grid limits and fovs are in degrees, the angles of AutoConfig in
// radians.
constexpr double kDeg = 0.017453292519943295;

// The field-of-view refinement replaces the grid's winner only with a
// start that meets the points by at most this share of the winner's
// figure, and when no start that meets them within kAsWell times as well
// has a focal factor more than kSameFocal (log ratio) away from it.
constexpr double kRefinedClearlyBetter = 0.5;
constexpr double kAsWell = 2;
// As a log ratio, 0.02 is about 2 percent: focal factors 1.00 and 1.01 count as the same lens,
// 1.00 and 1.03 (log 0.0296) as different ones.
constexpr double kSameFocal = 0.02;

// A zero vector comes back unchanged instead of being divided by zero; FarSeed relies on this to
// recognise parallel rays.
Vector Unit(const Vector& v) {
    const double l = std::sqrt(Dot(v, v));
    return l > 0 ? v * (1 / l) : v;
}

// Hands ranges of candidates to the pool. The clones are kept per slot, so a worker reuses its
// copy and its work array from piece to piece. This needs the pool to keep two pieces with the
// same slot from running at once, and the slot to be below the count given to the constructor.
class EvalConfigTask : public ParallelTask {
public:
    EvalConfigTask(AutoCranker* m, AutoConfig* b, int* bi, int threads)
        : master(m), best(b), bestIndex(bi), clones(static_cast<size_t>(threads)) {
        InitializeCriticalSection(&cs);
    }
    ~EvalConfigTask() override { DeleteCriticalSection(&cs); }
    void Run(int first, int count, int slot) override {
        auto& c = clones[static_cast<size_t>(slot)];
        // Made on the slot's first piece, while other workers may be running. The copy reads
        // master fields that stay unchanged during the run; outcome, which the workers write, is
        // not among them.
        if (!c) c = std::make_unique<AutoCranker>(*master);
        c->EvalChoice(first, count, slot, &cs, best, bestIndex);
    }

private:
    AutoCranker* master;
    AutoConfig* best;
    int* bestIndex;
    CRITICAL_SECTION cs{nullptr};
    std::vector<std::unique_ptr<AutoCranker>> clones;
};

}  // namespace

// Descending order for qsort. The keys are compared rather than subtracted, because a difference
// below 1 would become 0 as an int.
int AFarnessItemCmp(const void* a, const void* b) {
    const double ka = static_cast<const AFarnessItem*>(a)->key;
    const double kb = static_cast<const AFarnessItem*>(b)->key;
    return ka > kb ? -1 : ka < kb ? 1 : 0;
}

AutoCranker::AutoCranker(Phase* ph, Crank* cr, int object, int fa, int fb, const SolverLensModel& lens,
                         double asp)
    : phase(ph),
      crank(cr),
      obj(object),
      frameA(fa),
      frameB(fb),
      aspect(asp),
      iaspect(1 / asp),
      lensModel(lens) {}

// Written out because the unique_ptr to the lens engine cannot be copied. A new field has to be
// added here as well, or the clones run with its default. outcome is left out on purpose: a clone
// writes its results through outcomeOut into the master's array.
AutoCranker::AutoCranker(const AutoCranker& o)
    : phase(o.phase),
      crank(o.crank),
      obj(o.obj),
      frameA(o.frameA),
      frameB(o.frameB),
      azMin(o.azMin),
      azMax(o.azMax),
      azStep(o.azStep),
      elMin(o.elMin),
      elMax(o.elMax),
      elStep(o.elStep),
      fovs(o.fovs),
      nfov(o.nfov),
      dirFlag(o.dirFlag),
      ratioFree(o.ratioFree),
      aspect(o.aspect),
      iaspect(o.iaspect),
      lensModel(o.lensModel),
      farDist(o.farDist),
      width(o.width),
      height(o.height),
      isVR(o.isVR),
      refineFov(o.refineFov),
      ptA(o.ptA),
      ptB(o.ptB),
      work(o.work),
      isFar(o.isFar),
      tracker(o.tracker),
      vectorEval(o.vectorEval),
      cands(o.cands),
      outcomeOut(o.outcomeOut) {}

// Defined here, where SolverLensEngine is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
AutoCranker::~AutoCranker() = default;

// Built on the first call and then kept. There is no lock, so the first call must not race with
// another on the same object.
SolverLensEngine& AutoCranker::Lens() {
    if (!lensEngine) lensEngine = std::make_unique<SolverLensEngine>(lensModel, aspect);
    return *lensEngine;
}

// The result has unit length by construction, which fixes the scale of the reconstruction: the
// distance between the cameras is 1. An elevation of 90 degrees gives (0, 1, 0) with dirFlag set
// and (0, 0, 1) without; zero angles give (1, 0, 0) in both cases.
Vector AutoCranker::Travel(double az, double el) const {
    const double ce = std::cos(el);
    if (dirFlag) return Vector(ce * std::cos(az), std::sin(el), ce * std::sin(az));
    return Vector(ce * std::cos(az), ce * std::sin(az), std::sin(el));
}

// Vectors are rows multiplied from the left, so scaling the columns of the turn scales the
// projected x, y and z. The -1 makes depth positive in front of the camera: (0, 0, -10) maps to z
// = 10 in camera A.
StartCameras::StartCameras(const AutoConfig& c, double aspect) {
    const double f = c.f, fr = c.f * c.r;
    camA.SetDiag(Vector(f, -f * aspect, -1));
    Transform M;
    M.FromZXY(Vector(c.ang[0], c.ang[1], c.ang[2]));
    // The inverse of the turn alone, without the focal scaling, since Place divides by the focal
    // factors itself before applying it.
    turnInv = M.Inv();
    camB = M;
    camB.ScaleCols(Vector(fr, -fr * aspect, -1));
}

// Projects X, divides by depth and compares. With f = 2, aspect 1 and X = (1, 0, -4), p is (2, 0,
// 4) and the image x is 0.5; an observed x of 0.6 leaves 0.1, or 0.01 squared. A depth of exactly
// 0 projects to the image centre, which keeps the result finite. For camera B the caller must
// already have subtracted T, unless the point is far.
double StartResidual(const Vector& X, const Transform& cam, const PoinT& obs, double invAspect) {
    const Vector p = MapNoTrans(X, cam);
    const double k = p.z != 0 ? 1 / p.z : 0;
    const double dx = obs.x - k * p.x;
    const double dy = (obs.y - k * p.y) * invAspect;
    return dx * dx + dy * dy;
}

double AutoCranker::Eval1(const Vector& X, const Transform& cam, const PoinT& obs) const {
    return StartResidual(X, cam, obs, iaspect);
}

// Takes the midpoint of the shortest segment between A's ray from the origin and B's ray from T.
// For T = (1, 0, 0), a = (0.1, 0, -1) and w = (-0.1, 0, -1), D is 0.04, s and t are both 5, and
// the point is (0.5, 0, -5). Any change here must be repeated in the vector branch of Eval.
Vector AutoCranker::Place(size_t i, const Vector& T, double f, double fr, const Transform& turnInv,
                          bool far) const {
    // Undoes the projection of camA, so that this ray projects back onto ptA exactly. w does the
    // same for camera B and is then turned into A's frame.
    const Vector a(ptA[i].x / f, -ptA[i].y / (f * aspect), -1);
    const Vector w = MapNoTrans(Vector(ptB[i].x / fr, -ptB[i].y / (fr * aspect), -1), turnInv);
    const Vector dirSum = Unit(a) + Unit(w);
    // A far point is a mean direction without a position. Its length does not matter, because
    // projecting divides by depth and T is not subtracted from it.
    if (far) return 0.5 * dirSum;
    const double aa = Dot(a, a), ww = Dot(w, w), aw = Dot(a, w), aT = Dot(a, T), wT = Dot(w, T);
    const double D = ww * aa - aw * aw;
    // D is the squared length of the cross product of a and w, so it is 0 for parallel rays. Then
    // s and t become 0 and X starts as half of T.
    const double iD = D != 0 ? 1 / D : 0;
    // s runs along a from camera A and t along w from camera B, each to the point of closest
    // approach. The rays are not unit vectors, so these are multiples, not distances.
    const double s = (aT * ww - aw * wT) * iD;
    const double t = (aw * aT - aa * wT) * iD;
    const Vector X = 0.5 * (s * a + T + t * w);
    // Behind camera A: far away along both rays, still in the error.
    return X.z >= 0 ? 100 * dirSum : X;
}

namespace {

// Four points at a time, lane by lane the operations of Place and Eval1 in
// their order (no fused steps: the engine is built without them), so each
// lane has the bits of the scalar code; the sum stays the caller's, in
// point order.
struct Lanes4 {
    // Four vectors side by side, one coordinate per register.
    __m256d x, y, z;
};

inline __m256d Dot4(const Lanes4& a, const Lanes4& b) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a.x, b.x), _mm256_mul_pd(a.y, b.y)),
                         _mm256_mul_pd(a.z, b.z));
}

inline Lanes4 Scale4(const Lanes4& v, __m256d s) {
    return {_mm256_mul_pd(v.x, s), _mm256_mul_pd(v.y, s), _mm256_mul_pd(v.z, s)};
}

inline Lanes4 Add4(const Lanes4& a, const Lanes4& b) {
    return {_mm256_add_pd(a.x, b.x), _mm256_add_pd(a.y, b.y), _mm256_add_pd(a.z, b.z)};
}

// The blend takes its second operand where the mask is set, hence no before yes. Both sides are
// computed for all lanes, so an infinity or NaN in the lane not chosen is simply dropped.
inline Lanes4 Select4(__m256d mask, const Lanes4& yes, const Lanes4& no) {
    return {_mm256_blendv_pd(no.x, yes.x, mask), _mm256_blendv_pd(no.y, yes.y, mask),
            _mm256_blendv_pd(no.z, yes.z, mask)};
}

// MapNoTrans of every lane.
inline Lanes4 Map4(const Lanes4& d, const Transform& m) {
    // Output j uses column j of the matrix, the row-vector convention of the scalar call.
    Lanes4 out;
    __m256d* o[3] = {&out.x, &out.y, &out.z};
    for (int j = 0; j < 3; j++)
        *o[j] = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d.x, _mm256_set1_pd(m.r[0][j])),
                                            _mm256_mul_pd(d.y, _mm256_set1_pd(m.r[1][j]))),
                              _mm256_mul_pd(d.z, _mm256_set1_pd(m.r[2][j])));
    return out;
}

inline Lanes4 Unit4(const Lanes4& v) {
    const __m256d l = _mm256_sqrt_pd(Dot4(v, v));
    // An ordered comparison is false for NaN, as the scalar l > 0 is, so such a lane keeps v like
    // a zero-length one.
    const __m256d positive = _mm256_cmp_pd(l, _mm256_setzero_pd(), _CMP_GT_OQ);
    return Select4(positive, Scale4(v, _mm256_div_pd(_mm256_set1_pd(1), l)), v);
}

// StartResidual of every lane.
inline __m256d Residual4(const Lanes4& X, const Transform& cam, __m256d ox, __m256d oy, __m256d invAspect) {
    const Lanes4 p = Map4(X, cam);
    const __m256d zero = _mm256_setzero_pd();
    // The unordered not-equal is true for NaN, matching the scalar != test. Lanes with zero depth
    // divide to infinity first and are then replaced by 0.
    const __m256d k =
        _mm256_blendv_pd(zero, _mm256_div_pd(_mm256_set1_pd(1), p.z), _mm256_cmp_pd(p.z, zero, _CMP_NEQ_UQ));
    const __m256d dx = _mm256_sub_pd(ox, _mm256_mul_pd(k, p.x));
    const __m256d dy = _mm256_mul_pd(_mm256_sub_pd(oy, _mm256_mul_pd(k, p.y)), invAspect);
    return _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
}

// The x and y of points i .. i + 3.
inline void Load4(const PoinT* p, __m256d& x, __m256d& y) {
    // Reads points as packed pairs of doubles, so PoinT must hold just x and y, and four points
    // must be readable from p.
    const __m256d lo = _mm256_loadu_pd(&p[0].x), hi = _mm256_loadu_pd(&p[2].x);  // x0 y0 x1 y1, x2 y2 x3 y3
    // even becomes x0 y0 x2 y2 and odd x1 y1 x3 y3; unpacking low and high halves then gives x0 x1
    // x2 x3 and y0 y1 y2 y3.
    const __m256d even = _mm256_permute2f128_pd(lo, hi, 0x20), odd = _mm256_permute2f128_pd(lo, hi, 0x31);
    x = _mm256_unpacklo_pd(even, odd);
    y = _mm256_unpackhi_pd(even, odd);
}

}  // namespace

// Returns the figure without storing it in c->fom; that is left to the caller. The previous
// contents of work are overwritten.
double AutoCranker::Eval(AutoConfig* c, int allFar) {
    if (isVR) return VREval(c, allFar);
    const Vector T = Travel(c->az, c->el);
    const double f = c->f, fr = c->f * c->r;
    const StartCameras cams(*c, aspect);
    const Transform &camA = cams.camA, &camB = cams.camB, &Mi = cams.turnInv;
    const size_t n = ptA.size();
    work.resize(n);
    double sum = 0;
    size_t i = 0;
    // Handles whole groups of four and leaves i at the first point not done: with 10 points it
    // covers 0 to 7, and the scalar loop below takes 8 and 9.
    if (vectorEval) {
        const __m256d vf = _mm256_set1_pd(f), vfa = _mm256_set1_pd(f * aspect), vfr = _mm256_set1_pd(fr),
                      vfra = _mm256_set1_pd(fr * aspect), minusOne = _mm256_set1_pd(-1),
                      half = _mm256_set1_pd(0.5), hundred = _mm256_set1_pd(100),
                      vIaspect = _mm256_set1_pd(iaspect), zero = _mm256_setzero_pd();
        // Flipping the sign bit equals unary minus for every value; 0 - y would turn a zero into
        // +0 where the scalar code has -0.
        const __m256d signBit = _mm256_set1_pd(-0.0);
        const Lanes4 vT{_mm256_set1_pd(T.x), _mm256_set1_pd(T.y), _mm256_set1_pd(T.z)};
        alignas(32) double farLane[4], residual[4], out[3][4];
        for (; i + 4 <= n; i += 4) {
            // isFar may be shorter than the point list; points past its end count as near.
            for (int l = 0; l < 4; l++) farLane[l] = allFar || (i + l < isFar.size() && isFar[i + l]) ? 1 : 0;
            const __m256d far = _mm256_cmp_pd(_mm256_load_pd(farLane), zero, _CMP_NEQ_OQ);
            __m256d ax, ay, bx, by;
            Load4(&ptA[i], ax, ay);
            Load4(&ptB[i], bx, by);
            const Lanes4 a{_mm256_div_pd(ax, vf), _mm256_div_pd(_mm256_xor_pd(ay, signBit), vfa), minusOne};
            const Lanes4 w =
                Map4({_mm256_div_pd(bx, vfr), _mm256_div_pd(_mm256_xor_pd(by, signBit), vfra), minusOne}, Mi);
            const Lanes4 dirSum = Add4(Unit4(a), Unit4(w));
            const __m256d aa = Dot4(a, a), ww = Dot4(w, w), aw = Dot4(a, w), aT = Dot4(a, vT),
                          wT = Dot4(w, vT);
            const __m256d D = _mm256_sub_pd(_mm256_mul_pd(ww, aa), _mm256_mul_pd(aw, aw));
            const __m256d iD = _mm256_blendv_pd(zero, _mm256_div_pd(_mm256_set1_pd(1), D),
                                                _mm256_cmp_pd(D, zero, _CMP_NEQ_UQ));
            const __m256d sA = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(aT, ww), _mm256_mul_pd(aw, wT)), iD);
            const __m256d tW = _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(aw, aT), _mm256_mul_pd(aa, wT)), iD);
            const Lanes4 meet = Scale4(Add4(Add4(Scale4(a, sA), vT), Scale4(w, tW)), half);
            // Points at or behind camera A's plane are moved far out along both rays. An ordered
            // comparison leaves a NaN lane as it is, as the scalar test does.
            const Lanes4 near =
                Select4(_mm256_cmp_pd(meet.z, zero, _CMP_GE_OQ), Scale4(dirSum, hundred), meet);
            const Lanes4 X = Select4(far, Scale4(dirSum, half), near);
            // Camera B sits at T, so near points are taken relative to it. Far points are
            // directions and skip the shift.
            const Lanes4 fromB{_mm256_sub_pd(X.x, vT.x), _mm256_sub_pd(X.y, vT.y), _mm256_sub_pd(X.z, vT.z)};
            const __m256d rB = Residual4(Select4(far, X, fromB), camB, bx, by, vIaspect);
            // The two errors of a point are added together before they join the sum, as in the
            // scalar loop; adding them to the sum one after the other would round differently.
            const __m256d rNear = _mm256_add_pd(Residual4(X, camA, ax, ay, vIaspect), rB);
            _mm256_store_pd(residual, _mm256_blendv_pd(rNear, rB, far));
            _mm256_store_pd(out[0], X.x);
            _mm256_store_pd(out[1], X.y);
            _mm256_store_pd(out[2], X.z);
            // Summed lane by lane in point order, because adding the lanes as a vector would
            // change the rounding and with it the equality with the scalar loop.
            for (int l = 0; l < 4; l++) {
                work[i + l] = Vector(out[0][l], out[1][l], out[2][l]);
                sum += residual[l];
            }
        }
    }
    for (; i < n; i++) {
        const bool far = allFar || (i < isFar.size() && isFar[i]);
        const Vector X = Place(i, T, f, fr, Mi, far);
        work[i] = X;
        // A far point is judged by camera B alone, a near one by both views.
        if (far)
            sum += Eval1(X, camB, ptB[i]);
        else
            sum += Eval1(X, camA, ptA[i]) + Eval1(X - T, camB, ptB[i]);
    }
    // The mean is over two views per point, and far points use the same divisor. Without points
    // the result is 0.
    return n ? std::sqrt(sum / 2 / static_cast<double>(n)) : 0;
}

int AutoCranker::PleaseCancel() const { return crank ? crank->PleaseCancel() : 0; }

// Any angles already in c are discarded. The first stage turns camera B with the direction of
// travel held fixed; the second starts from the angles it found.
void AutoCranker::Optim(AutoConfig* c) {
    c->ang[0] = c->ang[1] = c->ang[2] = 0;
    AutoRotMet rot(this);
    rot.Optim(c, ratioFree);
    // In image units. A candidate at 0.03 keeps its grid direction, while one at 0.02 also has its
    // direction varied, within 80 degrees of the grid's.
    if (c->fom <= 0.025) {
        AutoVarMet var(this);
        var.Optim(c, ratioFree);
    }
}

// Keeps a local best for the piece, so the lock is taken at most once per call and not during the
// optimisation.
void AutoCranker::EvalChoice(int first, int count, int, CRITICAL_SECTION* cs, AutoConfig* best,
                             int* bestIndex) {
    AutoConfig mine;
    mine.fom = 1e30;
    int mineIndex = -1;
    for (int i = first; i < first + count; i++) {
        AutoConfig c = cands[static_cast<size_t>(i)];
        Optim(&c);
        if (outcomeOut) outcomeOut[i] = c;
        if (c.fom < mine.fom) mine = c, mineIndex = i;
        // A cancelled piece is not merged; AutoSearch then returns -1 and the figure is not used
        // as a finished result.
        if (crank && crank->PleaseCancel()) return;
    }
    if (mineIndex < 0) return;
    EnterCriticalSection(cs);
    // Pieces finish in no fixed order, so ties go by index: if candidates 12 and 40 have equal
    // figures, 12 wins whichever piece merges first.
    if (mine.fom < best->fom || (mine.fom == best->fom && mineIndex < *bestIndex)) {
        *best = mine;
        *bestIndex = mineIndex;
    }
    LeaveCriticalSection(cs);
}

// Candidates already in cands stay and are searched ahead of the grid. The incoming c supplies the
// ratio of the grid's candidates.
double AutoCranker::AutoSearch(AutoConfig& c) {
    // The steps must be positive or the loops do not end. Limits are inclusive up to rounding: 0
    // to 180 in steps of 30 gives seven azimuths.
    for (double az = azMin; az <= azMax; az += azStep)
        for (double el = elMin; el <= elMax; el += elStep)
            for (int k = 0; k < nfov; k++) {
                AutoConfig a;
                a.az = az * kDeg;
                a.el = el * kDeg;
                // A 90 degree field gives f = 1, and 40 degrees about 2.75. TellFov finds
                // candidates by exact equality with this value, so both places must keep the same
                // expression.
                a.f = 1 / std::tan(fovs[k] * kDeg / 2);
                a.r = c.r;
                cands.push_back(a);
            }
    AutoConfig best = c;
    best.fom = 1e30;
    const int n = static_cast<int>(cands.size());
    AutoConfig unscored;
    unscored.fom = 1e30;
    // Filled with 1e30 so that an entry without a result loses every comparison.
    outcome.assign(refineFov ? static_cast<size_t>(n) : 0, unscored);
    // Set before the clones are made, since they copy the pointer. outcome must not be resized
    // while the workers run.
    outcomeOut = refineFov ? outcome.data() : nullptr;
    const int threads = task_server ? task_server->Threads() : 0;
    if (threads == 0) {
        for (int i = 0; i < n; i++) {
            AutoConfig a = cands[static_cast<size_t>(i)];
            Optim(&a);
            if (outcomeOut) outcomeOut[i] = a;
            if (a.fom < best.fom) best = a;
            if (crank && crank->PleaseCancel()) {
                c = best;
                return -1;
            }
        }
    } else {
        int bestIndex = n;
        {
            EvalConfigTask task(this, &best, &bestIndex, std::max(threads, ParallelServer::numThreads()));
            // Rounded up to give about 16 pieces per thread: 1000 candidates on 8 threads give
            // (1000 + 127) / 128 = 8 per piece.
            const int piece = (n + 16 * threads - 1) / (16 * threads);
            task_server->Run(&task, 0, n, piece);
        }
        if (crank && crank->PleaseCancel()) {
            c = best;
            return -1;
        }
    }
    c = best;
    // No candidate scored, so c keeps its incoming pose and work is not refreshed.
    if (c.fom >= 1e30) return c.fom;
    if (refineFov && nfov > 1 && !isVR && outcome.size() == static_cast<size_t>(n) && !TellFov(c)) return -1;
    // Needed even though the figure is known: work holds the points of the last configuration this
    // object evaluated, or was filled in the clones instead. This call leaves the winner's points
    // there.
    c.fom = Eval(&c, 0);
    return c.fom;
}

// Gives signed errors, two per view: four numbers for a near point and two for a far one. The
// count depends on the points and isFar but not on c, so RefineFov can difference two results
// entry by entry.
void AutoCranker::Residuals(const AutoConfig& c, std::vector<double>& out) {
    out.clear();
    const Vector T = Travel(c.az, c.el);
    const StartCameras cams(c, aspect);
    auto add = [&](const Vector& X, const Transform& cam, const PoinT& obs) {
        const Vector p = MapNoTrans(X, cam);
        const double k = p.z != 0 ? 1 / p.z : 0;
        out.push_back(obs.x - k * p.x);
        out.push_back((obs.y - k * p.y) * iaspect);
    };
    for (size_t i = 0; i < ptA.size(); i++) {
        const bool far = i < isFar.size() && isFar[i];
        const Vector X = Place(i, T, c.f, c.f * c.r, cams.turnInv, far);
        if (!far) add(X, cams.camA, ptA[i]);
        add(far ? X : X - T, cams.camB, ptB[i]);
    }
}

void AutoCranker::RefineFov(AutoConfig* c) {
    double fLo = HUGE_VAL, fHi = 0;
    for (int k = 0; k < nfov; k++) {
        const double f = 1 / std::tan(fovs[k] * kDeg / 2);
        fLo = std::fmin(fLo, f), fHi = std::fmax(fHi, f);
    }
    // With one distinct focal factor there is no span to search. The negated tests also turn away
    // NaN.
    if (!(fLo < fHi) || !(c->f > 0)) return;
    // In logs a step is a relative change of f, and the exponential keeps f positive.
    const double uLo = std::log(fLo), uHi = std::log(fHi);
    // Direction, angles, log focal factor, ratio: the focal factor within
    // the candidates' span, the ratio within the metrics' bounds.
    const int nv = ratioFree ? 7 : 6;
    // The ratio is stored in either case; with six variables it is neither stepped nor written
    // back.
    double v[7] = {c->az, c->el, c->ang[0], c->ang[1], c->ang[2], std::log(c->f), c->r};
    auto clamp = [&](double* x) {
        x[5] = std::fmin(std::fmax(x[5], uLo), uHi);
        x[6] = std::fmin(std::fmax(x[6], 0.5), 2.0);
    };
    clamp(v);
    auto config = [&](const double* x) {
        AutoConfig o = *c;
        o.az = x[0], o.el = x[1];
        for (int k = 0; k < 3; k++) o.ang[k] = x[2 + k];
        o.f = std::exp(x[5]);
        if (ratioFree) o.r = x[6];
        return o;
    };
    auto cost = [](const std::vector<double>& r) {
        double sum = 0;
        for (double e : r) sum += e * e;
        return sum;
    };
    std::vector<double> r, rp, rm;
    Residuals(config(v), r);
    const size_t m = r.size();
    double now = cost(r);
    if (m == 0 || !std::isfinite(now)) return;
    std::vector<double> J(m * static_cast<size_t>(nv));
    double lambda = 1e-3;
    // Each round builds a Jacobian by central differences, solves for a damped step and keeps it
    // if the summed squares fall. Cancelling leaves c untouched.
    for (int iter = 0; iter < 100 && now > 0; iter++) {
        if (PleaseCancel()) return;
        constexpr double h = 1e-6;
        for (int j = 0; j < nv; j++) {
            double xp[7], xm[7];
            std::copy(v, v + 7, xp);
            std::copy(v, v + 7, xm);
            xp[j] += h, xm[j] -= h;
            Residuals(config(xp), rp);
            Residuals(config(xm), rm);
            for (size_t i = 0; i < m; i++) J[i * nv + j] = (rp[i] - rm[i]) / (2 * h);
        }
        // A is the Jacobian's transpose times itself, g the transpose times the residuals.
        double A[7][7] = {}, g[7] = {};
        for (size_t i = 0; i < m; i++)
            for (int j = 0; j < nv; j++) {
                g[j] += J[i * nv + j] * r[i];
                for (int k = 0; k < nv; k++) A[j][k] += J[i * nv + j] * J[i * nv + k];
            }
        bool stepped = false, done = false;
        // After a failed try lambda grows tenfold, which shortens the step and turns it towards
        // steepest descent. The increment also runs after a successful try.
        for (int tries = 0; tries < 16 && !stepped; tries++, lambda *= 10) {
            // (A + lambda diag A) d = -g by elimination with partial pivoting.
            double M[7][8];
            for (int j = 0; j < nv; j++) {
                // The tiny constant keeps the diagonal nonzero when a variable has no effect on
                // the residuals; its g is 0 too, so its step is 0.
                for (int k = 0; k < nv; k++) M[j][k] = A[j][k] + (j == k ? lambda * A[j][j] + 1e-30 : 0);
                M[j][nv] = -g[j];
            }
            bool singular = false;
            for (int col = 0; col < nv && !singular; col++) {
                int piv = col;
                for (int row = col + 1; row < nv; row++)
                    if (std::fabs(M[row][col]) > std::fabs(M[piv][col])) piv = row;
                // Written as a negation so that a NaN pivot also counts as singular; the next try
                // uses more damping.
                singular = !(std::fabs(M[piv][col]) > 0);
                if (singular) break;
                if (piv != col)
                    for (int k = 0; k <= nv; k++) std::swap(M[col][k], M[piv][k]);
                for (int row = col + 1; row < nv; row++) {
                    const double q = M[row][col] / M[col][col];
                    for (int k = col; k <= nv; k++) M[row][k] -= q * M[col][k];
                }
            }
            if (singular) continue;
            double x[7];
            std::copy(v, v + 7, x);
            for (int j = nv - 1; j >= 0; j--) {
                double sum = M[j][nv];
                // x[k] - v[k] is the step already solved for variable k, so x can hold the new
                // position directly.
                for (int k = j + 1; k < nv; k++) sum -= M[j][k] * (x[k] - v[k]);
                x[j] = v[j] + sum / M[j][j];
            }
            // Clamped before scoring, so the step is accepted or refused at the point that would
            // really be kept.
            clamp(x);
            Residuals(config(x), rp);
            const double next = cost(rp);
            // A NaN cost fails this test and is refused like a worse one.
            if (!(next < now)) continue;
            done = now - next <= 1e-12 * now;
            std::copy(x, x + 7, v);
            r.swap(rp);
            now = next;
            // The loop's increment multiplies by 10 right after this, so the net change is a
            // tenth: 1e-3 becomes 1e-5 here and 1e-4 for the next round.
            lambda = std::fmax(lambda / 100, 1e-12);
            stepped = true;
        }
        if (!stepped || done) break;
    }
    AutoConfig out = config(v);
    // Scored by Eval to be comparable with the other figures. This overwrites work.
    out.fom = Eval(&out, 0);
    if (out.fom < c->fom) *c = out;
}

int AutoCranker::TellFov(AutoConfig& c) {
    // The grid's figure is in image units, and its optimiser stops about a
    // finite-difference step from each minimum, a miss that grows with the
    // focal factor: the widest candidates win whatever the lens (a pan with
    // travel through 20 degrees started at 40, through 45 at 80, and the
    // solve from the first passed 31 degrees off). So the grid's winner and
    // the best candidate of each field of view are refined with the field
    // of view free, and compared once converged.
    std::vector<AutoConfig> refined(1, c);
    for (int k = 0; k < nfov; k++) {
        const double f = 1 / std::tan(fovs[k] * kDeg / 2);
        const AutoConfig* at = nullptr;
        // Compares unrefined grid figures among the candidates of one field of view. at stays null
        // when none scored below 1e30.
        for (size_t i = 0; i < cands.size(); i++)
            if (cands[i].f == f && outcome[i].fom < (at ? at->fom : 1e30)) at = &outcome[i];
        if (at) refined.push_back(*at);
    }
    // Points into refined, which must not grow from here on.
    const AutoConfig* best = nullptr;
    for (AutoConfig& a : refined) {
        RefineFov(&a);
        if (PleaseCancel()) return 0;
        if (!best || a.fom < best->fom) best = &a;
    }
    // c.fom is still the grid's figure. If it is 0.010, a best of 0.004 passes; but another start
    // at 0.007 with f = 1.5 against the best's 2.0 is within twice 0.004 and 0.29 away in log
    // ratio, so the grid's winner stays.
    if (!(best->fom < kRefinedClearlyBetter * c.fom)) return 1;
    // Two views that fit about as well through other lenses do not tell the
    // lens (cameras aimed at one point, as an orbit's are): the grid's
    // winner stands, as it would without the refinement.
    for (const AutoConfig& a : refined)
        if (a.fom <= kAsWell * best->fom && std::fabs(std::log(a.f / best->f)) > kSameFocal) return 1;
    c = *best;
    return 1;
}

// Writes every point of work to its trace, then withdraws some that are poorly placed. T must be
// the unit travel direction for the angle test to hold.
void AutoCranker::StorePoints(ObjTrace* o, int fa, const Vector& T) {
    // Grows with farDist up to a cap: 10 gives 40, and 30 gives 80.
    const double limit = std::min(4 * farDist, 80.0);
    const int n = static_cast<int>(work.size());
    std::vector<AFarnessItem> items;
    for (int i = 0; i < n; i++) {
        PtTrace* t = o->pt[tracker[static_cast<size_t>(i)]];
        SetV3(t->pos, work[static_cast<size_t>(i)]);
        t->valid = 1;
        t->sampleFrame = fa;
        const bool far = static_cast<size_t>(i) < isFar.size() && isFar[static_cast<size_t>(i)];
        // Traces with a link, or with any of the low three bits of consMask, are not withdrawn.
        const int locks = t->link ? 7 : (t->consMask & 7);
        if (far || locks) continue;
        const Vector& X = work[static_cast<size_t>(i)];
        const double len = std::sqrt(Dot(X, X));
        // The cosine between the point's direction from camera A and the line of travel; below 0.1
        // they are more than about 84 degrees apart. Both kinds of key share one order: a cosine
        // of 0.05 gives about 20, which ranks behind a point at distance 50.
        const double c = std::fabs(Dot(Unit(X), T));
        if (c < 0.1)
            items.push_back({i, 1 / (c + 0.0001)});
        else if (len > limit)
            items.push_back({i, len});
    }
    // Leaves at least 12 points, and about half of a larger set: of 20 points up to 8 may go, of
    // 30 up to 15, of 12 or fewer none.
    const int allowed =
        std::min(std::max(n - 12, 0), static_cast<int>(std::nearbyint(static_cast<double>(n) / 2)));
    if (static_cast<int>(items.size()) > allowed) {
        std::qsort(items.data(), items.size(), sizeof(AFarnessItem), AFarnessItemCmp);
        items.resize(static_cast<size_t>(allowed));
    }
    for (const AFarnessItem& it : items) {
        PtTrace* t = o->pt[tracker[static_cast<size_t>(it.point)]];
        t->valid = 0;
        t->sampleFrame = -1;
    }
}

// Computes a rotation directly from two points, treating them as directions, and scores it. c must
// already hold the focal factor.
void AutoCranker::FarSeed(AutoConfig* c) {
    const size_t n = ptA.size();
    size_t lo = 0, hi = 0;
    for (size_t i = 1; i < n; i++) {
        if (ptA[i].x < ptA[lo].x) lo = i;
        if (ptA[i].x > ptA[hi].x) hi = i;
    }
    if (n == 0) return;
    // The ratio is the distance between the two points in B over that in A: 0.6 against 0.5 gives
    // 1.2. Multiplying x by the aspect puts both axes in one unit. If the points coincide in A,
    // the ratio stays as given.
    if (ratioFree) {
        const double ax = (ptA[hi].x - ptA[lo].x) * aspect, ay = ptA[hi].y - ptA[lo].y;
        const double bx = (ptB[hi].x - ptB[lo].x) * aspect, by = ptB[hi].y - ptB[lo].y;
        const double la = std::sqrt(ax * ax + ay * ay);
        if (la > 0) c->r = std::sqrt(bx * bx + by * by) / la;
    }
    const double f = c->f, fr = c->f * c->r;
    auto rayA = [&](size_t i) { return Unit(Vector(ptA[i].x / f, -ptA[i].y / (f * aspect), -1)); };
    auto rayB = [&](size_t i) { return Unit(Vector(ptB[i].x / fr, -ptB[i].y / (fr * aspect), -1)); };
    // Orthonormal frames on each camera's pair of rays: the first ray, the
    // normal of their plane, and the third axis completing them.
    auto frame = [](const Vector& r1, const Vector& r2) {
        Transform F(1.0);
        Vector n3 = Unit(Cross(r1, r2));
        // Parallel rays, or a single point, define no plane, so a helper axis is used that is not
        // close to r1; the turn about r1 is then arbitrary.
        if (Dot(n3, n3) == 0) n3 = Unit(Cross(r1, std::fabs(r1.x) < 0.9 ? Vector(1, 0, 0) : Vector(0, 1, 0)));
        F.SetRow(0, r1);
        F.SetRow(1, Cross(n3, r1));
        F.SetRow(2, n3);
        return F;
    };
    const Transform E = frame(rayA(lo), rayA(hi));
    // Matching the frames takes the first ray of A exactly onto that of B. The second ray only
    // fixes the plane, so a difference in the angle between the rays remains as error there.
    const Transform G = frame(rayB(lo), rayB(hi));
    // Camera A's directions to B's: onto the basis by E's transpose, out by G.
    const Transform M = E.Flip() * G;
    Vector ang;
    M.ToZXY(ang);
    c->ang[0] = ang.x, c->ang[1] = ang.y, c->ang[2] = ang.z;
    // With every point far, the direction of travel has no influence on this figure.
    c->fom = Eval(c, 1);
}
