// The lens grid's model fits: a flat grid of rectangular cells, turned a
// little in space, seen in perspective and bent by the lens, fitted to every
// tracked grid point; per frame, per frame with the lens held, and with one
// lens shared by all frames. The run moves parameters from per-frame to
// shared in stages and finally alternates shared-lens and per-frame fits.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "engine/lens/lens_grid.h"
#include "engine/platform/parallel_server.h"
#include "engine/solver/driver/var_met.h"

namespace {

// The model's ranges: the optimisers' bounds, and what a fitted record must
// stay within for the fit to mean anything.
constexpr double kFiveDeg = 0.08726646259971647;
constexpr double kLogLow = -6.907755278982137, kLogHigh = 2.302585092994046;
constexpr double kCentreXBound = 0.3, kCentreYBound = 0.2;
constexpr double kSpacingHigh = 0.5;
constexpr double kCellBound = 2.1;
constexpr double kScaleBound = 0.5;

// One frame's pose and lens as the model uses them; f(r) comes from Lens.
struct GridModel {
    double cx = 0, cy = 0, sx = 0, sy = 0;
    double persp = 1, k = 0;
    double cc = 0, cr = 0;
    Transform rot;

    void SetAngles(const double* a) { rot.FromZXY(Vector(a[0], a[1], a[2])); }
    // The undistorted offset u of cell (column, row) from the lens centre.
    PoinT Offset(int column, int row) const {
        const Vector g((column - cc) * sx, (row - cr) * sy, 0);
        const Vector p = MapNoTrans(g, rot);
        const double w = 1 + persp * p.z + k;
        return {p.x / w, p.y / w};
    }
};

// The per-frame lens of the full fit: the first three radial terms, held
// at or above 0 so that the image never folds through the centre.
double PolyLens(const LensGridFrame& rec, double r) {
    const double r2 = r * r;
    return std::max(0.0, 1 + rec.n2 * r2 + rec.n3 * r2 * r + rec.n4 * r2 * r2);
}

// |u|: the offsets are of the frame's order (no square near overflow or
// underflow), so the plain root serves where std::hypot's care took a fifth
// of the whole analysis.
inline double Radius(const PoinT& u) { return std::sqrt(u.x * u.x + u.y * u.y); }

double ClampedLens(const LensGridFrame& rec, double r) {
    return std::max(0.0, LensGrid::EvalAdj(rec, r, r * r));
}

// Σ w² |observed - predicted|² over one frame's valid named trackers; the
// total weight Σ w² goes to totalWeight.
template <class Lens>
double FrameFOM(const LensGrid& g, const LensGridFrame& lens, const GridModel& m, Lens f,
                double& totalWeight) {
    const size_t base = static_cast<size_t>(lens.index) * g.namedCount;
    double sum = 0, weight = 0;
    for (int j = 0; j < g.namedCount; j++) {
        if (!g.validity[base + j]) continue;
        const LensGridTracker& e = g.trackers[j];
        const PoinT u = m.Offset(e.column, e.row);
        const double fr = f(lens, Radius(u));
        const PoinT& obs = g.positions[base + j];
        const double dx = obs.x - (m.cx + fr * u.x), dy = obs.y - (m.cy + fr * u.y);
        const double w2 = e.weight * e.weight;
        sum += w2 * (dx * dx + dy * dy);
        weight += w2;
    }
    totalWeight = weight;
    return sum;
}

// What the three optimisers share: bounds, kinds and the base's tuning.
class GridVarMet : public VarMet {
public:
    GridVarMet(LensGrid* g, LensGridFrame* rec, int n) : grid(g), rec(rec), low(n), high(n), kind(n, 2) {}
    double MinV(int i) override { return low[i]; }
    double MaxV(int i) override { return high[i]; }
    int DerivKind(int i) override { return kind[i]; }
    int MaxIter() override { return 120; }
    int MaxRestarts() override { return 5; }
    double DeltaStep() override { return 5e-6; }
    // The base's gradient test is absolute for figures below 1, and these
    // figures are squared half image heights (1e-6 at a tenth of a pixel):
    // at its 1e-5 the search stops near 0.07 px on exact data with the
    // perspective half again too large.
    double GradTol() override { return 1e-10; }

    void Bound(int i, double lo, double hi) { low[i] = lo, high[i] = hi; }
    // Errors before and after, and the counters, as every fit leaves them.
    void Finish(double e0, double e1) {
        rec->errorBefore = e0;
        rec->error = e1;
        rec->iterations += iter;
        rec->restarts += pass;
    }

    LensGrid* grid;
    LensGridFrame* rec;
    std::vector<double> low, high;
    std::vector<int> kind;
};

// One frame's lens, spacing, perspective and pose, any group held.
class LensGridVarMetPoly : public GridVarMet {
public:
    LensGridVarMetPoly(int mask, LensGrid* g, LensGridFrame* rec) : GridVarMet(g, rec, 13), mask(mask) {}

    double FOM() override {
        LensGridFrame lens = *rec;
        lens.n2 = vars[2] * grid->g2;
        lens.n3 = vars[3] * grid->g3;
        lens.n4 = vars[4] * grid->g4;
        GridModel m;
        m.cx = vars[0], m.cy = vars[1], m.sx = vars[5], m.sy = vars[6];
        m.persp = std::exp(vars[7]);
        m.cc = vars[8], m.cr = vars[9];
        m.SetAngles(vars + 10);
        return FrameFOM(*grid, lens, m, PolyLens, totalWeight);
    }

    int MainOptim() {
        Bound(0, -kCentreXBound, kCentreXBound);
        Bound(1, -kCentreYBound, kCentreYBound);
        for (int i = 2; i <= 4; i++) Bound(i, -1, 1);
        Bound(5, 0, kSpacingHigh);
        Bound(6, 0, kSpacingHigh);
        Bound(7, kLogLow, kLogHigh);
        Bound(8, -kCellBound, kCellBound);
        Bound(9, -kCellBound, kCellBound);
        for (int i = 10; i <= 12; i++) Bound(i, -kFiveDeg, kFiveDeg);
        if ((mask & 1) || grid->fixedCentre) kind[0] = kind[1] = 0;
        if (mask & 2) kind[5] = 0;
        if (mask & 4) kind[6] = 0;
        if (mask & 8) kind[7] = 0;
        if (mask & 16) kind[2] = 0;
        if (mask & 32) kind[3] = 0;
        if ((mask & 64) || !grid->quarticFlag) kind[4] = 0;
        Setup(13);
        const double start[13] = {rec->centreX,       rec->centreY,   rec->n2 / grid->g2, rec->n3 / grid->g3,
                                  rec->n4 / grid->g4, rec->spacingX,  rec->spacingY,      rec->logPerspective,
                                  rec->centreColumn,  rec->centreRow, rec->angle[0],      rec->angle[1],
                                  rec->angle[2]};
        for (int i = 0; i < 13; i++) vars[i] = start[i];
        const double f0 = FOM();
        // A frame without a tracked grid point has nothing to fit.
        if (totalWeight == 0) return 0;
        const double e0 = std::sqrt(f0 / totalWeight);
        const int ok = Optimize();
        double e1 = std::sqrt(FOM() / totalWeight);
        if (e0 > e1) {
            rec->centreX = vars[0], rec->centreY = vars[1];
            rec->n2 = vars[2] * grid->g2, rec->n3 = vars[3] * grid->g3, rec->n4 = vars[4] * grid->g4;
            rec->spacingX = vars[5], rec->spacingY = vars[6];
            rec->logPerspective = vars[7];
            rec->centreColumn = vars[8], rec->centreRow = vars[9];
            for (int i = 0; i < 3; i++) rec->angle[i] = vars[10 + i];
        } else {
            e1 = e0;
        }
        Finish(e0, e1);
        return ok;
    }

    int mask;
    double totalWeight = 0;
};

// One frame's pose with its lens, spacing and perspective held.
class PerFrameVarMetPoly : public GridVarMet {
public:
    PerFrameVarMetPoly(LensGrid* g, LensGridFrame* rec) : GridVarMet(g, rec, 6) {}

    double FOM() override {
        GridModel m;
        m.cx = rec->centreX, m.cy = rec->centreY, m.sx = rec->spacingX, m.sy = rec->spacingY;
        m.persp = std::exp(rec->logPerspective);
        m.k = vars[0];
        m.cc = vars[1], m.cr = vars[2];
        m.SetAngles(vars + 3);
        return FrameFOM(*grid, *rec, m, ClampedLens, totalWeight);
    }

    int MainOptim() {
        Bound(0, -kScaleBound, kScaleBound);
        Bound(1, -kCellBound, kCellBound);
        Bound(2, -kCellBound, kCellBound);
        for (int i = 3; i <= 5; i++) Bound(i, -kFiveDeg, kFiveDeg);
        Setup(6);
        // The angles start level every time, whatever the record holds.
        vars[0] = 0;
        vars[1] = rec->centreColumn;
        vars[2] = rec->centreRow;
        vars[3] = vars[4] = vars[5] = 0;
        const double f0 = FOM();
        // A frame without a tracked grid point has nothing to fit.
        if (totalWeight == 0) return 0;
        const double e0 = std::sqrt(f0 / totalWeight);
        const int ok = Optimize();
        double e1 = std::sqrt(FOM() / totalWeight);
        if (e0 > e1) {
            rec->scaleTerm = vars[0];
            rec->centreColumn = vars[1], rec->centreRow = vars[2];
            for (int i = 0; i < 3; i++) rec->angle[i] = vars[3 + i];
        } else {
            e1 = e0;
        }
        Finish(e0, e1);
        return ok;
    }

    double totalWeight = 0;
};

// One lens, centre and spacing for every frame; each frame keeps its pose.
class LensMasterPVarMet : public GridVarMet {
public:
    LensMasterPVarMet(LensGrid* g, LensGridFrame* tmpl) : GridVarMet(g, tmpl, 13) {}

    LensGridFrame FromVars() const {
        const LensGrid& g = *grid;
        LensGridFrame t = *rec;
        t.centreX = vars[0], t.centreY = vars[1];
        t.n2 = vars[2] * g.g2, t.n3 = vars[3] * g.g3, t.n4 = vars[4] * g.g4, t.n5 = vars[5] * g.g5;
        t.d2 = vars[6] * g.g2, t.d3 = vars[7] * g.g3, t.d4 = vars[8] * g.g4, t.d5 = vars[9] * g.g5;
        t.d6 = vars[10] * g.g6;
        t.spacingX = vars[11], t.spacingY = vars[12];
        return t;
    }
    double FOM() override { return grid->MasterFOM(FromVars()); }

    int MainOptim() {
        const LensGrid& g = *grid;
        Bound(0, -kCentreXBound, kCentreXBound);
        Bound(1, -kCentreYBound, kCentreYBound);
        for (int i = 2; i <= 10; i++) Bound(i, -1, 1);
        Bound(11, 0, kSpacingHigh);
        Bound(12, 0, kSpacingHigh);
        if (!g.quarticFlag)
            for (int i = 4; i <= 10; i++) kind[i] = 0;
        if (g.fixedCentre) kind[0] = kind[1] = 0;
        Setup(13);
        const LensGridFrame& t = *rec;
        const double start[13] = {t.centreX,   t.centreY,   t.n2 / g.g2, t.n3 / g.g3, t.n4 / g.g4,
                                  t.n5 / g.g5, t.d2 / g.g2, t.d3 / g.g3, t.d4 / g.g4, t.d5 / g.g5,
                                  t.d6 / g.g6, t.spacingX,  t.spacingY};
        for (int i = 0; i < 13; i++) vars[i] = start[i];
        const double e0 = FOM();
        const int ok = Optimize();
        double e1 = FOM();
        if (e0 > e1) {
            const LensGridFrame best = FromVars();
            LensGridFrame& out = *rec;
            out.centreX = best.centreX, out.centreY = best.centreY;
            out.n2 = best.n2, out.n3 = best.n3, out.n4 = best.n4, out.n5 = best.n5;
            out.d2 = best.d2, out.d3 = best.d3, out.d4 = best.d4, out.d5 = best.d5, out.d6 = best.d6;
            out.spacingX = best.spacingX, out.spacingY = best.spacingY;
        } else {
            e1 = e0;
        }
        Finish(e0, e1);
        return ok;
    }
};

class LensGridTask : public ParallelTask {
public:
    LensGridTask(LensGrid* g, int mask) : g(g), mask(mask) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) g->Run1Frame(g->records[i], mask);
    }
    LensGrid* g;
    int mask;
};

class LensPreOptTask : public ParallelTask {
public:
    explicit LensPreOptTask(LensGrid* g) : g(g) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) g->Run1PreOpt(g->records[i]);
    }
    LensGrid* g;
};

class LensGridSingleTask : public ParallelTask {
public:
    explicit LensGridSingleTask(LensGrid* g) : g(g) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) g->OptimizeOneFramePoly(&g->records[i]);
    }
    LensGrid* g;
};

void ClearCounters(LensGrid& g) {
    for (LensGridFrame& r : g.records) r.iterations = r.restarts = 0;
}

}  // namespace

void LensGrid::EveryRecord(ParallelTask& task) {
    const int n = static_cast<int>(records.size());
    if (frameChunk != 0 && task_server) {
        task_server->Run(&task, 0, n, frameChunk);
        return;
    }
    for (int i = 0; i < n && !cancel.load(); i++) task.Run(i, 1, 0);
}

int LensGrid::MultiOptimizePoly(int mask, LensGridFrame* rec) {
    LensGridVarMetPoly opt(mask, this, rec);
    return opt.MainOptim();
}

int LensGrid::OptimizeOneFramePoly(LensGridFrame* rec) {
    PerFrameVarMetPoly opt(this, rec);
    return opt.MainOptim();
}

int LensGrid::GlobalOptimizePoly(LensGridFrame* rec) {
    LensMasterPVarMet opt(this, rec);
    return opt.MainOptim();
}

int LensGrid::Run1PreOpt(LensGridFrame& rec) {
    MultiOptimizePoly(1, &rec);
    return 1;
}

void LensGrid::Run1PreOptAll() {
    LensPreOptTask task(this);
    EveryRecord(task);
}

int LensGrid::Run1Frame(LensGridFrame& rec, int mask) {
    for (int i = 0; i < 3 && !cancel.load(); i++) MultiOptimizePoly(mask, &rec);
    return 1;
}

void LensGrid::Stage(int mask) {
    LensGridTask task(this, mask);
    EveryRecord(task);
    ClearCounters(*this);
}

void LensGrid::ReSolveFrames(int flag) {
    if (flag) ClearCounters(*this);
    LensGridSingleTask task(this);
    EveryRecord(task);
    if (flag) ClearCounters(*this);
}

void LensGrid::SetGlobals(const LensGridFrame& src, int mask) {
    for (LensGridFrame& r : records) {
        if (mask & 1) r.centreX = src.centreX, r.centreY = src.centreY;
        if (mask & 2) r.spacingX = src.spacingX;
        if (mask & 4) r.spacingY = src.spacingY;
        if (mask & 8) r.logPerspective = src.logPerspective;
        if (mask & 16) r.n2 = src.n2;
        if (mask & 32) r.n3 = src.n3;
        if (mask & 64) r.n4 = src.n4;
        if (mask & 128)
            r.n5 = src.n5, r.d2 = src.d2, r.d3 = src.d3, r.d4 = src.d4, r.d5 = src.d5, r.d6 = src.d6;
    }
}

void LensGrid::AverageGlobals(int mask) {
    const size_t n = records.size();
    if (n < 2) return;
    LensGridFrame avg;
    for (const LensGridFrame& r : records) {
        avg.n2 += r.n2, avg.n3 += r.n3, avg.n4 += r.n4, avg.n5 += r.n5;
        avg.d2 += r.d2, avg.d3 += r.d3, avg.d4 += r.d4, avg.d5 += r.d5, avg.d6 += r.d6;
        avg.centreX += r.centreX, avg.centreY += r.centreY;
        avg.spacingX += r.spacingX, avg.spacingY += r.spacingY;
        avg.logPerspective += r.logPerspective;
    }
    double* fields[] = {
        &avg.n2, &avg.n3, &avg.n4,      &avg.n5,      &avg.d2,       &avg.d3,       &avg.d4,
        &avg.d5, &avg.d6, &avg.centreX, &avg.centreY, &avg.spacingX, &avg.spacingY, &avg.logPerspective};
    for (double* f : fields) *f /= static_cast<double>(n);
    SetGlobals(avg, mask);
}

double LensGrid::MasterFOM(const LensGridFrame& tmpl, int) {
    GridModel m;
    m.cx = tmpl.centreX, m.cy = tmpl.centreY, m.sx = tmpl.spacingX, m.sy = tmpl.spacingY;
    m.persp = std::exp(tmpl.logPerspective);
    double sum = 0;
    long terms = 0;
    for (const LensGridFrame& r : records) {
        m.k = r.scaleTerm;
        m.cc = r.centreColumn, m.cr = r.centreRow;
        m.SetAngles(r.angle);
        const size_t base = static_cast<size_t>(r.index) * namedCount;
        for (int j = 0; j < namedCount; j++) {
            if (!validity[base + j]) continue;
            const PoinT u = m.Offset(trackers[j].column, trackers[j].row);
            const double rr = Radius(u), f = EvalAdj(tmpl, rr, rr * rr);
            const PoinT& obs = positions[base + j];
            const double dx = obs.x - (m.cx + f * u.x), dy = obs.y - (m.cy + f * u.y);
            sum += dx * dx + dy * dy;
            terms++;
        }
    }
    return terms ? std::sqrt(sum / terms) : 0;
}

void LensGrid::MetaOpt() {
    if (records.empty()) return;
    LensGridFrame best = records[0];
    double e = MasterFOM(best);
    for (int pass = 0; pass < 8 && !cancel.load(); pass++) {
        progress.store(76.47058823529412 + pass * 11.764705882352956 * 0.125);
        LensGridFrame trial = records[0];
        trial.iterations = trial.restarts = 0;
        GlobalOptimizePoly(&trial);
        SetGlobals(trial, -1);
        ReSolveFrames(0);
        const double e1 = MasterFOM(trial);
        if (!(e1 < e)) {
            SetGlobals(best, -1);
            break;
        }
        best = trial;
        e = e1;
    }
    progress.store(88.23529411764707);
    ReSolveFrames(1);
}

int LensGrid::WithinModel() {
    if (!std::isfinite(finalError)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Lens grid fit did not converge (final error %g pixels); nothing was applied",
                      finalError);
        message = text;
        return 0;
    }
    // The optimisers' bounds only scale their search, so a fit to a grid the
    // model cannot describe (turned far past its angles) runs off them.
    for (const LensGridFrame& r : records) {
        const struct {
            const char* name;
            double value, low, high;
        } checks[] = {
            {"lens centre x", r.centreX, -kCentreXBound, kCentreXBound},
            {"lens centre y", r.centreY, -kCentreYBound, kCentreYBound},
            {"n2", r.n2 / g2, -1, 1},
            {"n3", r.n3 / g3, -1, 1},
            {"n4", r.n4 / g4, -1, 1},
            {"n5", r.n5 / g5, -1, 1},
            {"d2", r.d2 / g2, -1, 1},
            {"d3", r.d3 / g3, -1, 1},
            {"d4", r.d4 / g4, -1, 1},
            {"d5", r.d5 / g5, -1, 1},
            {"d6", r.d6 / g6, -1, 1},
            {"spacing x", r.spacingX, 0, kSpacingHigh},
            {"spacing y", r.spacingY, 0, kSpacingHigh},
            {"log perspective", r.logPerspective, kLogLow, kLogHigh},
            {"scale term", r.scaleTerm, -kScaleBound, kScaleBound},
            {"centre column", r.centreColumn, -kCellBound, kCellBound},
            {"centre row", r.centreRow, -kCellBound, kCellBound},
            {"first angle", r.angle[0], -kFiveDeg, kFiveDeg},
            {"second angle", r.angle[1], -kFiveDeg, kFiveDeg},
            {"third angle", r.angle[2], -kFiveDeg, kFiveDeg},
        };
        // The first two angles tilt the grid's plane away from the image
        // plane; the third turns it within the image.
        const char* const turned[] = {"the grid is probably tilted more than 5 degrees",
                                      "the grid is probably tilted more than 5 degrees",
                                      "the grid is probably turned in the image by more than 5 degrees"};
        for (const auto& c : checks) {
            const int angle = int(&c - checks) - (int(std::size(checks)) - 3);
            // A bound reached exactly may come back a rounding step beyond it.
            const double slack = 1e-9 * (c.high - c.low);
            if (c.value >= c.low - slack && c.value <= c.high + slack) continue;  // NaN fails
            // Only a pose past its angles says the grid is turned; the other
            // values leave the model when the points do not determine them.
            char text[320];
            std::snprintf(text, sizeof text,
                          "Lens grid fit left the grid model at frame %d (%s %g, allowed %g to %g): %s; "
                          "nothing was applied",
                          r.frame, c.name, c.value, c.low, c.high,
                          angle >= 0 ? turned[angle] : "the grid's points do not determine it");
            message = text;
            return 0;
        }
    }
    return 1;
}
