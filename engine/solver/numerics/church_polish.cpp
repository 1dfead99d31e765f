// The single-frame pose search, second half: every distinct candidate is
// polished by damped Gauss-Newton on all the frame's points, one is chosen,
// its field of view optionally refined, and the pose stored in the solve.

#include <algorithm>
#include <cmath>

#include "engine/platform/parallel_server.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/church.h"
#include "engine/solver/numerics/polish_cache.h"

namespace {

// The predicted image point of world point P, with q = K R (P - S),
// K = diag(f, -f, -1); a is R (P - S).
void Project(const Pew& p, const Vector& P, double a[3], double q[3]) {
    const double d[3] = {P.x - p.position[0], P.y - p.position[1], P.z - p.position[2]};
    for (int i = 0; i < 3; i++)
        a[i] = p.rotation[3 * i] * d[0] + p.rotation[3 * i + 1] * d[1] + p.rotation[3 * i + 2] * d[2];
    q[0] = p.focal * a[0];
    q[1] = -p.focal * a[1];
    q[2] = -a[2];
}

class PolishSacredTask : public ParallelTask {
public:
    explicit PolishSacredTask(Church* c) : church(c) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) church->Polish(church->sanctuary[i], 0);
    }
    Church* church;
};

// The polish solves its steps dropping singular values at or below a millionth
// of the largest. The centre's columns shrink as one over the distance from
// the unit-radius cloud, so a camera beyond a million radii has a centre the
// polish no longer determines: it ran off, every point collapsing onto one
// image point, and a polish that "converges" there has found no pose.
bool RanOff(const Pew& p) {
    double d2 = 0;
    for (double c : p.position) d2 += c * c;
    return !(d2 <= 1e12);  // a centre that is no number ran off as well
}

}  // namespace

bool SortByDirIDScl(const Pew& a, const Pew& b) {
    if (a.seed != b.seed) return a.seed < b.seed;
    return a.focal > b.focal;
}

double Church::RMSErr(const Pew& p, int) const {
    double e = 0, w2 = 0;
    for (size_t i = 0; i < image.size(); i++) {
        double a[3], q[3];
        Project(p, world[i], a, q);
        const double dx = image[i].x - q[0] / q[2], dy = image[i].y - q[1] / q[2];
        const double ww = weights[i] * weights[i];
        e += ww * (dx * dx + dy * dy);
        w2 += ww;
    }
    return w2 > 0 ? std::sqrt(e / w2) : 0;
}

int Church::PolishStep(double scale, Pew& p, int refineFocal, PolishCache* cache) const {
    const int k = refineFocal ? 1 : 0;
    const int64_t n = static_cast<int64_t>(image.size());
    const int cols = 6 + k;
    if (2 * n < cols) return 0;
    Matrix& J = cache->a;
    Matrix& r = cache->b;
    Matrix& x = cache->step;
    J.DimAtLeast(2 * n, cols);
    J.DimDown(2 * n, cols);
    r.DimAtLeast(2 * n, 1);
    r.DimDown(2 * n, 1);
    x.DimAtLeast(cols, 1);
    x.DimDown(cols, 1);
    const double f = p.focal;
    const double K[3] = {f, -f, -1};
    for (int64_t i = 0; i < n; i++) {
        double a[3], q[3];
        Project(p, world[i], a, q);
        const double px = q[0] / q[2], py = q[1] / q[2];
        const double w = weights[i];
        // dp = (dq_x - p_x dq_z, dq_y - p_y dq_z) / q_z.
        auto row = [&](const double dq[3], double* jx, double* jy) {
            *jx = w * (dq[0] - px * dq[2]) / q[2];
            *jy = w * (dq[1] - py * dq[2]) / q[2];
        };
        double* jx = J.data + (2 * i) * cols;
        double* jy = jx + cols;
        for (int c = 0; c < 3; c++) {
            // Rotation: R -> (I + [t]) R moves a by t x a = Skew(a) t.
            double e[3] = {0, 0, 0};
            e[c] = 1;
            const double da[3] = {e[1] * a[2] - e[2] * a[1], e[2] * a[0] - e[0] * a[2],
                                  e[0] * a[1] - e[1] * a[0]};
            const double dq[3] = {K[0] * da[0], K[1] * da[1], K[2] * da[2]};
            row(dq, jx + c, jy + c);
            // Centre: da = -R dS.
            const double dqs[3] = {-K[0] * p.rotation[c], -K[1] * p.rotation[3 + c],
                                   -K[2] * p.rotation[6 + c]};
            row(dqs, jx + 3 + c, jy + 3 + c);
        }
        if (k) {
            jx[6] = w * px / f;
            jy[6] = w * py / f;
        }
        r.data[2 * i] = w * (image[i].x - px);
        r.data[2 * i + 1] = w * (image[i].y - py);
    }
    if (J.Axb(x, r, -1e-6, nullptr) < 0) return 0;
    x *= scale;
    // A focal value at or below 0 is no camera: refuse the step.
    if (k && !(p.focal + x.data[6] > 0)) return -1;
    const int converged = x.MaxAbs(nullptr) < 1e-6;
    for (int c = 0; c < 3; c++) p.position[c] += x.data[3 + c];
    Matrix t(3, 1), D(3, 3), R(3, 3), nr(3, 3);
    for (int c = 0; c < 3; c++) t.data[c] = x.data[c];
    D.FromXYZ(t);
    for (int c = 0; c < 9; c++) R.data[c] = p.rotation[c];
    nr.Mul(D, R);
    for (int c = 0; c < 9; c++) p.rotation[c] = nr.data[c];
    if (k) p.focal += x.data[6];
    return converged;
}

int Church::Polish(Pew& p, int refineFocal) const {
    PolishCache cache;
    Pew best = p;
    double e0 = RMSErr(p, 0);
    double s = 1;
    int result = 0;
    for (int it = 0; it < 1000; it++) {
        const int r = PolishStep(s, p, refineFocal, &cache);
        if (r == 1) {
            result = 1;
            break;
        }
        const double e = r < 0 ? e0 : RMSErr(p, 0);
        if (r < 0 || e > e0) {
            s *= 0.3;
            // Whether it gives up or tries a shorter step, it goes on from the
            // best pose found, never from a worse one.
            p = best;
            if (s < 1e-5) break;
        } else {
            best = p;
            s = std::min(1.0, 2 * s);
            if ((e0 - e) / e0 < 1e-8 && it > 19) break;
            e0 = e;
        }
    }
    p.error = RMSErr(p, 0);
    return result;
}

void Church::PolishAll() {
    const int n = static_cast<int>(sanctuary.size());
    PolishSacredTask task(this);
    const int threads = task_server ? task_server->Threads() : 0;
    if (threads > 0 && n > 0)
        task_server->Run(&task, 0, n, (n + 4 * threads - 1) / (4 * threads));
    else
        task.Run(0, n, 0);
}

std::vector<int> Church::GroupBests() const {
    std::vector<int> bests;
    const int n = static_cast<int>(sanctuary.size());
    for (int g = 0; g < n;) {
        int end = g, best = -1;
        double bestErr = 1e30;
        while (end < n && sanctuary[end].seed == sanctuary[g].seed) {
            if (!RanOff(sanctuary[end]) && sanctuary[end].error < bestErr) {
                bestErr = sanctuary[end].error;
                best = end;
            }
            end++;
        }
        bests.push_back(best);
        g = end;
    }
    return bests;
}

int Church::Select() {
    std::sort(sanctuary.begin(), sanctuary.end(), SortByDirIDScl);
    int chosen = -1;
    double chosenErr = 1e30;
    for (const int best : GroupBests())
        if (best >= 0 && sanctuary[best].edge == 0 && sanctuary[best].error < chosenErr) {
            chosenErr = sanctuary[best].error;
            chosen = best;
        }
    return chosen;
}

int Church::WidestEndWon() const {
    if (focals.empty()) return 0;
    for (const int best : GroupBests())
        if (best >= 0 && sanctuary[best].edge && sanctuary[best].focal == focals.back()) return 1;
    return 0;
}

int Church::Run() {
    if (image.size() < 3) return 0;
    const bool swept = focals.empty();
    if (swept) LenSweep();
    if (!Centroid()) return 0;
    const int a = Sharpest();
    if (a < 0) return 0;
    BringTo(a, 0);
    CurveLeft();
    CurveRight();
    const int turn = TurningLeft(image[0], image[1], image[2]);
    if (turn == 0) return 0;
    if (turn < 0) BringTo(2, 1);
    CheckPlanarity();
    MakePews();
    EvalPews();
    PolishAll();
    int c = Select();
    // A lens wider than the sweep: a seed that found the camera ends at the
    // sweep's widest, 90-degree end, refused as an end, and what is left to
    // choose (if anything) is another seed's poorer fit through a narrow
    // lens far off. Sweep on to about 150 degrees at the same spacing and
    // choose again among all, the new widest end refused alike.
    if (swept && WidestEndWon()) {
        focals.clear();
        edges.clear();
        sanctuary.clear();
        LenSweep(55);
        EvalPews();
        PolishAll();
        c = Select();
    }
    if (c < 0) {
        result = Pew();
        return 0;
    }
    result = sanctuary[c];
    if (solveFov) Polish(result, 1);
    return 1;
}

int Crank::EstimChurch(int obj, int frame, int solveFov) {
    Church c(this, obj, frame, solveFov);
    if (c.image.size() < 3 || !c.Run()) return 0;
    ObjTrace* o = object[obj];
    for (int k = 0; k < 3; k++) o->Pc[frame].data[k] = c.radius * c.result.position[k] + c.worldCentroid[k];
    for (int k = 0; k < 9; k++) o->Rc[frame].data[k] = c.result.rotation[k];
    ToSolvingFormat(obj, frame);
    if (solveFov) o->lens->sclrat[frame] = c.result.focal / o->lens->gscl;
    return 1;
}
