// The single-frame pose search: gathering the frame's observations, the
// focal sweep, normalisation, anchor points, seeds and the three-point
// solves.

#include "engine/solver/numerics/church.h"

#include <algorithm>
#include <cmath>

#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/parallel_server.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/lens_refresh.h"

namespace {

constexpr double kDeg = M_PI / 180;

// A zero vector comes back unchanged, so no division by zero reaches the callers.
Vector Unit(const Vector& v) {
    const double l = Length(v);
    return l > 0 ? v * (1 / l) : v;
}

double Det3(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Every seed's converged candidates into a list of their own, merged
// afterwards in seed and candidate order: the sanctuary is then the one a
// serial pass builds, whatever thread grew which seed.
class EvalSanctuaryTask : public ParallelTask {
public:
    // Keeps a pointer and a reference, so the search and the lists must outlive the run. perSeed
    // must already hold one list per seed: Run indexes it by seed number and touches no other
    // seed's list, which is why no lock is needed.
    EvalSanctuaryTask(const Church* c, std::vector<std::vector<Pew>>& perSeed) : church(c), lists(perSeed) {}
    void Run(int first, int count, int) override {
        for (int s = first; s < first + count; s++) {
            // One copy serves all focals of a seed. Chart writes the position it reaches back into
            // it, so each focal starts from the last position reached and not from the seed again;
            // a focal that does not converge leaves the start as it was.
            Pew work = church->seeds[s];
            for (size_t j = 0; j < church->focals.size(); j++) {
                work.focal = church->focals[j];
                work.edge = church->edges[j];
                work.seed = s;
                if (church->Chart(work)) lists[s].push_back(work);
            }
        }
    }

    const Church* church;
    std::vector<std::vector<Pew>>& lists;
};

}  // namespace

// Sign of the cross product of the two edges: (0,0), (1,0), (1,1) gives 1, the reverse turn -1.
// Only an exact zero counts as straight, there is no tolerance.
int TurningLeft(const PoinT& p0, const PoinT& p1, const PoinT& p2) {
    const double t = (p2.y - p1.y) * (p1.x - p0.x) - (p2.x - p1.x) * (p1.y - p0.y);
    return t > 0 ? 1 : (t < 0 ? -1 : 0);
}

Church::Church(Crank* c, int obj, int frame, int solveFieldOfView) : crank(c), solveFov(solveFieldOfView) {
    GetPnts(obj, frame);
}

// An early return leaves the point lists empty, which Centroid then reports as 0.
void Church::GetPnts(int obj, int frame) {
    if (!crank || obj < 0 || obj >= crank->nobject || !crank->object[obj]) return;
    ObjTrace* o = crank->object[obj];
    LensTrace* L = o->lens;
    if (frame < 0 || frame >= o->nframe || !L) return;
    aspect = L->aspect;
    invAspect = 1 / aspect;
    const double f = solveFov ? 1.0 : L->sclrat[frame] * L->gscl;
    LensRefresh lens(L);
    lens.At(frame);
    SolverLensEngine& eng = lens.eng;
    for (PtTrace* t : o->pt) {
        if (!t->valid || t->isFar || frame >= static_cast<int>(t->samples.size())) continue;
        const PtSample& s = t->samples[frame];
        if (s.weight == 0) continue;
        // world, image and weights grow together, one entry per accepted point, so an index means
        // the same point in all three.
        world.push_back(V3(t->pos));
        PoinT u = eng.LensRemove(PoinT(s.x, s.y), f, nullptr);
        // Dividing y by the aspect puts both axes in the same unit; Chart relies on this when it
        // divides x and y by one focal.
        image.push_back(PoinT(u.x, u.y * invAspect));
        weights.push_back(s.weight);
    }
    // With a known field of view this is the only candidate focal. Otherwise both lists stay empty
    // here and LenSweep has to fill them before EvalPews.
    if (!solveFov) {
        focals.push_back(f);
        edges.push_back(0);
    }
}

void Church::LenSweep(int count) {
    for (int i = 0; i < count; i++) {
        // The step is fixed at 80/31 degrees whatever count is: 32 samples run from 10 degrees
        // (focal about 11.43) to 90 degrees (focal 1), fewer stop earlier.
        const double v = (10 + i * 80.0 / 31) * kDeg;
        focals.push_back(1 / std::tan(v / 2));
        edges.push_back(i == 0 || i == count - 1 ? 1 : 0);
    }
}

// Moves the world points to their centroid and scales them so that the farthest lies at distance
// 1. Seed radii and the tolerances of the later steps are in that unit; worldCentroid and radius
// keep what is needed to go back. Image points are not moved.
int Church::Centroid() {
    const size_t n = image.size();
    if (n == 0) return 0;
    double ix = 0, iy = 0;
    Vector w(0, 0, 0);
    for (size_t i = 0; i < n; i++) {
        ix += image[i].x;
        iy += image[i].y;
        w += world[i];
    }
    imageCentroid[0] = ix / n;
    imageCentroid[1] = iy / n;
    w = w * (1.0 / n);
    worldCentroid[0] = w.x, worldCentroid[1] = w.y, worldCentroid[2] = w.z;
    radius = 0;
    for (size_t i = 0; i < n; i++) {
        world[i] -= w;
        radius = std::max(radius, Length(world[i]));
    }
    // Coincident points carry no scale and no pose.
    if (!(radius > 0) || !std::isfinite(radius)) return 0;
    for (size_t i = 0; i < n; i++) world[i] = world[i] * (1 / radius);
    return 1;
}

// Index of the image point farthest from the centroid, the earlier one on ties; -1 when there are
// no points or all sit on the centroid.
int Church::Sharpest() const {
    int best = -1;
    double d = 0;
    for (size_t i = 0; i < image.size(); i++) {
        const double dx = image[i].x - imageCentroid[0], dy = image[i].y - imageCentroid[1];
        const double e = dx * dx + dy * dy;
        if (e > d) {
            d = e;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Moves one point forward and shifts those between back by one, keeping their order: from 4 to 1
// turns 0 1 2 3 4 into 0 4 1 2 3. Points before `to` stay, so anchors already placed survive. An
// index of -1 from a failed search does nothing.
void Church::BringTo(int from, int to) {
    if (from < 0 || to >= from || from >= static_cast<int>(image.size())) return;
    std::rotate(image.begin() + to, image.begin() + from, image.begin() + from + 1);
    std::rotate(world.begin() + to, world.begin() + from, world.begin() + from + 1);
    std::rotate(weights.begin() + to, weights.begin() + from, weights.begin() + from + 1);
}

void Church::CurveLeft() {
    const PoinT p0 = image[0];
    const double cx = imageCentroid[0], cy = imageCentroid[1];
    // The search direction is the one from the first anchor to the centroid, turned by 60 degrees.
    // For an equilateral triangle around the centroid it points straight at one of the other two
    // corners.
    const double ang = std::atan2(cy - p0.y, cx - p0.x) + 60 * kDeg;
    const double dx = std::cos(ang), dy = std::sin(ang);
    double best = -1e30;
    int at = -1;
    for (size_t i = 1; i < image.size(); i++) {
        const double d = (image[i].x - cx) * dx + (image[i].y - cy) * dy;
        if (d > best) {
            best = d;
            at = static_cast<int>(i);
        }
    }
    BringTo(at, 1);
}

// Farthest from the line of the first two anchors: measured from the line
// to the centroid instead, the pick may lie beside the second anchor and
// leave three nearly collinear points, whose three-point problem has no
// well-conditioned answer.
void Church::CurveRight() {
    // Needs the first two anchors in place. The cross product is the distance from their line
    // times a constant length, so it can be compared without dividing. If every point is on the
    // line, the order stays as it is.
    const PoinT p0 = image[0];
    const double ax = image[1].x - p0.x, ay = image[1].y - p0.y;
    double best = 0;
    int at = -1;
    for (size_t i = 2; i < image.size(); i++) {
        const double d = std::fabs(ax * (image[i].y - p0.y) - ay * (image[i].x - p0.x));
        if (d > best) {
            best = d;
            at = static_cast<int>(i);
        }
    }
    BringTo(at, 2);
}

void Church::CheckPlanarity() {
    offPlane = 0;
    if (world.size() <= 3) return;
    // The plane is that of the three anchors, so they must be chosen first; 0.002 is a fraction of
    // the cloud's radius after Centroid.
    Vector nrm = Unit(Cross(world[1] - world[0], world[2] - world[0]));
    for (size_t i = 3; i < world.size(); i++)
        if (std::fabs(Dot(nrm, world[i] - world[0])) > 0.002) offPlane++;
}

void Church::MakePews() {
    for (double r : {6.0, 3.0, 1.5, 0.75}) MakePews(r);
}

// The parameter hides the member of the same name. Seeds follow a spiral from the equator to the
// pole, each with its antipode to cover the other half.
void Church::MakePews(double radius) {
    double a = 0, b = 0;
    while (a < 90) {
        Pew p;
        p.position[0] = radius * std::cos(a * kDeg) * std::cos(b * kDeg);
        p.position[1] = radius * std::cos(a * kDeg) * std::sin(b * kDeg);
        p.position[2] = radius * std::sin(a * kDeg);
        seeds.push_back(p);
        // Also for a plane of points: which side of it the camera is on is
        // not known, and a seed on the wrong side reaches only the camera's
        // mirror image (refused) or a root that fits no point but the
        // anchors.
        for (double& x : p.position) x = -x;
        seeds.push_back(p);
        // Seeds per turn shrink with the cosine of the elevation, keeping neighbours about 15
        // degrees apart. At the equator n is 24, so a step is 15 degrees around and 0.625 up; a
        // full turn climbs about 15.
        const double n = 24 * std::cos(a * kDeg);
        a += 15 / n;
        b += 360 / n;
    }
}

// Newton's method on the camera position: the angles between the three anchors, seen from S, must
// equal those between their image rays. Only then is the rotation computed. Returns 1 with the
// pose in p, else 0.
int Church::Chart(Pew& p) const {
    Vector u[3];
    // The camera looks along -z, and image y is negated.
    for (int k = 0; k < 3; k++) u[k] = Unit(Vector(image[k].x / p.focal, -image[k].y / p.focal, -1));
    const double c01 = Dot(u[0], u[1]), c12 = Dot(u[1], u[2]), c02 = Dot(u[0], u[2]);
    Vector S(p.position[0], p.position[1], p.position[2]);
    Vector w[3];
    double dist[3];
    auto directions = [&]() {
        for (int k = 0; k < 3; k++) {
            Vector d = world[k] - S;
            dist[k] = Length(d);
            w[k] = Unit(d);
        }
    };
    // d(wi . wj)/dS = -(wj - (wi . wj) wi) / |Pi - S| - (wi - (wi . wj) wj) / |Pj - S|.
    auto grad = [&](int i, int j) {
        const double c = Dot(w[i], w[j]);
        return (w[j] - w[i] * c) * (-1 / dist[i]) + (w[i] - w[j] * c) * (-1 / dist[j]);
    };
    int converged = -1;
    for (int it = 0; it < 16; it++) {
        directions();
        const Vector g[3] = {grad(0, 1), grad(1, 2), grad(0, 2)};
        const double e[3] = {c01 - Dot(w[0], w[1]), c12 - Dot(w[1], w[2]), c02 - Dot(w[0], w[2])};
        double J[3][3] = {{g[0].x, g[0].y, g[0].z}, {g[1].x, g[1].y, g[1].z}, {g[2].x, g[2].y, g[2].z}};
        const double det = Det3(J);
        if (det == 0) return 0;
        double step[3];
        // Cramer's rule for J step = e: column c of J is replaced by the residual.
        for (int c = 0; c < 3; c++) {
            double m[3][3];
            for (int r = 0; r < 3; r++)
                for (int k = 0; k < 3; k++) m[r][k] = k == c ? e[r] : J[r][k];
            step[c] = Det3(m) / det;
        }
        const Vector d(step[0], step[1], step[2]);
        S += d;
        if (Length(d) < 1e-9) {
            converged = it;
            break;
        }
    }
    // Also reached when the step becomes NaN, which never compares below the limit.
    if (converged < 0) {
        p.steps = -1;
        return 0;
    }
    // S moved after the directions were last computed, and the rotation needs them at the final
    // position.
    directions();
    // R = U^-1 W takes each world direction w_k to its camera ray u_k.
    Matrix U(3, 3), Ui(3, 3), W(3, 3), R(3, 3);
    for (int k = 0; k < 3; k++) {
        U(k, 0) = u[k].x, U(k, 1) = u[k].y, U(k, 2) = u[k].z;
        W(k, 0) = w[k].x, W(k, 1) = w[k].y, W(k, 2) = w[k].z;
    }
    Ui.Inv3x3(U);
    R.Mul(Ui, W);
    // Written before the mirror test, so a refused candidate still changes the caller's position.
    p.position[0] = S.x, p.position[1] = S.y, p.position[2] = S.z;
    for (int k = 0; k < 9; k++) p.rotation[k] = R.data[k];
    double r3[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r3[i][j] = R(i, j);
    if (!(Det3(r3) > 0)) return 0;  // a mirror image
    p.steps = converged;
    p.solved = 1;
    return 1;
}

// Returns 1 when the pose was already listed, 0 when it was added. The first of several equal
// poses is the one kept, so the order of calls matters.
int Church::AddSacred(std::vector<Pew>& list, const Pew& p) {
    for (Pew& e : list) {
        // Focals of the sweep are farther apart than this (1 and about 1.046 at the wide end), so
        // each keeps its own poses.
        if (std::fabs(e.focal - p.focal) >= 0.001) continue;
        double d2 = 0;
        for (int k = 0; k < 3; k++) d2 += (e.position[k] - p.position[k]) * (e.position[k] - p.position[k]);
        // Squared distance, so poses within about 1e-7 are one; Chart stops at steps below 1e-9.
        if (d2 < 9.999999999999998e-15) {
            // For a listed pose, steps is its iteration count plus the number of repeats: found in
            // 5, then met twice more, gives 7.
            e.steps++;
            return 1;
        }
    }
    list.push_back(p);
    return 0;
}

void Church::AddSacredList(std::vector<Pew>& list, const std::vector<Pew>& from) {
    for (const Pew& p : from) AddSacred(list, p);
}

// Needs seeds, focals and edges filled and the three anchors at the front.
void Church::EvalPews() {
    const int n = static_cast<int>(seeds.size());
    std::vector<std::vector<Pew>> perSeed(n);
    EvalSanctuaryTask task(this, perSeed);
    const int threads = task_server ? task_server->Threads() : 0;
    // The last argument is a quarter of a thread's share, rounded up so that it is never 0 while
    // there are seeds: 200 seeds on 8 threads give 7.
    if (threads > 0)
        task_server->Run(&task, 0, n, (n + 4 * threads - 1) / (4 * threads));
    else
        task.Run(0, n, 0);
    for (const std::vector<Pew>& l : perSeed) AddSacredList(sanctuary, l);
}
