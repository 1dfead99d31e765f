// The lens grid's frames and tables, and the first estimate of each frame's
// lens: polynomial fits of the centre row and column, the centre where the
// grid lines stop bowing, and a radial curve through every grid point.
#include <cmath>
#include <cstdlib>

#include "engine/lens/lens_grid.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/var_met.h"

namespace {

// The centre cells the model allows (the optimisers' bound on the centre
// column and row).
constexpr double kCentreCellRange = 2.1;

// A root of the line polynomial, searched within +-bound.
class QuinticRootVarMet : public VarMet {
public:
    QuinticRootVarMet(double bound, double scale, const double c[5]) : bound(bound), scale(scale) {
        for (int i = 0; i < 5; i++) this->c[i] = c[i];
    }
    double MinV(int) override { return -bound; }
    double MaxV(int) override { return bound; }
    int DerivKind(int) override { return 2; }
    double FOM() override {
        const double x = vars[0];
        return scale * std::fabs((((c[4] * x + c[3]) * x + c[2]) * x + c[1]) * x + c[0]);
    }
    int MaxIter() override { return 120; }
    int MaxRestarts() override { return 5; }
    double DeltaStep() override { return 5e-6; }

    double bound, scale;
    double c[5];  // c0 .. c4
};

// The root of a*t^2 + b*t + c of smaller magnitude (the one with -sqrt(disc)
// on a tie); 0 when a is 0 or the roots are not real.
int SmallerRoot(double a, double b, double c, double& t) {
    const double disc = b * b - 4 * a * c;
    if (disc < 0 || a == 0) return 0;
    const double minus = (-b - std::sqrt(disc)) / (2 * a), plus = (-b + std::sqrt(disc)) / (2 * a);
    t = std::fabs(plus) < std::fabs(minus) ? plus : minus;
    return 1;
}

// Cramer's rule for n = 2 .. 5 unknowns; 0 when the system is singular.
int Cramer(int n, const double* m, const double* rhs, double* x) {
    auto det = [n](const double* a) {
        switch (n) {
            case 2:
                return LensGrid::Det22(a);
            case 3:
                return LensGrid::Det33(a);
            case 4:
                return LensGrid::Det44(a);
            default:
                return LensGrid::Det55(a);
        }
    };
    const double d = det(m);
    if (d == 0 || !std::isfinite(d)) return 0;
    double work[25];
    for (int k = 0; k < n; k++) {
        for (int i = 0; i < n * n; i++) work[i] = m[i];
        for (int r = 0; r < n; r++) work[r * n + k] = rhs[r];
        x[k] = det(work) / d;
        if (!std::isfinite(x[k])) return 0;
    }
    return 1;
}

// Cofactor expansion along the first row with the determinant of size n - 1.
template <int N, class Smaller>
double Expand(const double* m, Smaller smaller) {
    double minor[(N - 1) * (N - 1)];
    double sum = 0, sign = 1;
    for (int j = 0; j < N; j++, sign = -sign) {
        int k = 0;
        for (int r = 1; r < N; r++)
            for (int c = 0; c < N; c++)
                if (c != j) minor[k++] = m[r * N + c];
        sum += sign * m[j] * smaller(minor);
    }
    return sum;
}

// The trackers of one frame: from the tables when it is a usable frame,
// from the scene otherwise.
struct FrameView {
    const LensGrid& g;
    int frame;
    int row;

    FrameView(const LensGrid& grid, int f) : g(grid), frame(f), row(-1) {
        if (g.namedCount > 0 && static_cast<int>(g.validity.size()) >= g.usableCount * g.namedCount)
            for (int i = 0; i < g.usableCount; i++)
                if (g.usableFrames[i] == f) row = i;
    }
    int Valid(int j) const {
        if (row >= 0) return g.validity[static_cast<size_t>(row) * g.namedCount + j];
        return g.TkValid(g.trackers[j].tracker, frame);
    }
    PoinT Pos(int j) const {
        if (row >= 0) return g.positions[static_cast<size_t>(row) * g.namedCount + j];
        return g.TkPos(g.trackers[j].tracker, frame);
    }
    int Find(int column, int r, PoinT& pos) const {
        for (int j = 0; j < g.namedCount; j++) {
            const LensGridTracker& e = g.trackers[j];
            if (e.column != column || e.row != r || !Valid(j)) continue;
            pos = Pos(j);
            return 1;
        }
        return 0;
    }
};

// Signed distance of p from the chord ab; 0 when a and b coincide.
double Bow(const PoinT& p, const PoinT& a, const PoinT& b) {
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (len == 0) return 0;
    return ((p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y)) / len;
}

class LensEstimTask : public ParallelTask {
public:
    explicit LensEstimTask(LensGrid* g) : g(g) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) g->Run1Estim(g->records[i]);
    }
    LensGrid* g;
};

}  // namespace

// ---- frames and tables ----

void LensGrid::GetUsableFrames() {
    usableFrames.clear();
    if (!app->GetShotSkipFrame(shot, refFrame)) usableFrames.push_back(refFrame);
    const long need = std::lround(0.8 * namedCount);
    for (int f = firstFrame; f <= lastFrame; f++) {
        if (f == refFrame || app->GetShotSkipFrame(shot, f)) continue;
        int valid = 0;
        for (int j = 0; j < namedCount; j++) valid += TkValid(trackers[j].tracker, f);
        if (valid >= need) usableFrames.push_back(f);
    }
    usableCount = static_cast<int>(usableFrames.size());
    if (usableCount) refFrame = usableFrames[0];
}

void LensGrid::AssignWeights(int mode) {
    if (mode != 0) return;
    for (LensGridTracker& e : trackers) e.weight = 1.0;
}

void LensGrid::FetchTrackerData() {
    const size_t n = static_cast<size_t>(usableCount) * namedCount;
    validity.assign(n, 0);
    positions.assign(n, PoinT());
    for (int i = 0; i < usableCount; i++)
        for (int j = 0; j < namedCount; j++) {
            const size_t k = static_cast<size_t>(i) * namedCount + j;
            validity[k] = static_cast<uint8_t>(TkValid(trackers[j].tracker, usableFrames[i]));
            if (validity[k]) positions[k] = TkPos(trackers[j].tracker, usableFrames[i]);
        }
}

// ---- determinants ----

double LensGrid::Det22(const double* m) { return m[0] * m[3] - m[1] * m[2]; }
double LensGrid::Det33(const double* m) { return Expand<3>(m, Det22); }
double LensGrid::Det44(const double* m) { return Expand<4>(m, Det33); }
double LensGrid::Det55(const double* m) { return Expand<5>(m, Det44); }

// ---- line fits ----

int LensGrid::Fit(int axis, int frame, Lens1Axis& out) {
    const FrameView view(*this, frame);
    const int n = quarticFlag ? 5 : 4;  // unknowns c0 .. c(n-1)
    double tSum[9] = {}, ptSum[5] = {};
    double sp = 0, sq = 0, spp = 0, spq = 0;
    int count = 0;
    std::vector<double> ts, ps;
    for (int j = 0; j < namedCount; j++) {
        const LensGridTracker& e = trackers[j];
        if ((axis == 0 ? e.row : e.column) != 0 || !view.Valid(j)) continue;
        const PoinT pos = view.Pos(j);
        const double t = (axis == 0 ? e.column : e.row) / halfSide;
        const double p = axis == 0 ? pos.x : pos.y, q = axis == 0 ? pos.y : pos.x;
        double tk = 1;
        for (int k = 0; k <= 2 * (n - 1); k++, tk *= t) {
            tSum[k] += tk;
            if (k < n) ptSum[k] += p * tk;
        }
        sp += p, sq += q, spp += p * p, spq += p * q;
        ts.push_back(t);
        ps.push_back(p);
        count++;
    }
    // Fewer distinct grid coordinates than unknowns leaves the fit singular.
    int distinct = 0;
    for (size_t i = 0; i < ts.size(); i++) {
        size_t k = 0;
        while (k < i && ts[k] != ts[i]) k++;
        distinct += k == i;
    }
    if (distinct < n) return 0;
    double m[25], c[5] = {};
    for (int r = 0; r < n; r++)
        for (int k = 0; k < n; k++) m[r * n + k] = tSum[r + k];
    if (!Cramer(n, m, ptSum, c)) return 0;
    const double d = count * spp - sp * sp;
    if (d == 0) return 0;

    out = Lens1Axis();
    out.c0 = c[0], out.c1 = c[1], out.c2 = c[2], out.c3 = c[3], out.c4 = c[4];
    out.acrossSlope = (count * spq - sp * sq) / d;
    out.acrossOffset = (spp * sq - sp * spq) / d;
    auto poly = [&](double t) { return (((out.c4 * t + out.c3) * t + out.c2) * t + out.c1) * t + out.c0; };
    double ss = 0;
    for (size_t i = 0; i < ts.size(); i++) ss += (poly(ts[i]) - ps[i]) * (poly(ts[i]) - ps[i]);
    out.fitError = std::sqrt(ss / count);

    double t0 = 0;
    if (fixedCentre) {
        // Where the line crosses the image centre: a start from the quadratic
        // part, then the root of the whole polynomial.
        double start = 0;
        if (c[1] * c[1] - 4 * c[2] * c[0] >= 0) {
            if (!SmallerRoot(c[2], c[1], c[0], start)) return 0;
        } else {
            if (c[1] == 0) return 0;
            start = -c[0] / c[1];
        }
        QuinticRootVarMet root(aspect, width, c);
        root.Setup(1);
        root.vars[0] = start;
        root.Optimize();
        t0 = root.vars[0];
    } else if (quarticFlag) {
        // The inflection nearest the middle: the zero of p''.
        if (!SmallerRoot(12 * c[4], 6 * c[3], 2 * c[2], t0)) return 0;
    } else {
        if (c[3] == 0) return 0;
        t0 = -c[2] / (3 * c[3]);
    }
    // A line that hardly bends (a lens without distortion) puts its
    // inflection anywhere, far outside the model's centre cells: the line
    // is then taken at the centre tracker, which lies nearest the image
    // centre.
    if (!fixedCentre && !(std::fabs(t0 * halfSide) <= kCentreCellRange)) t0 = 0;
    out.crossingIndex = t0 * halfSide;
    out.position = poly(t0);
    out.spacing = (((4 * c[4] * t0 + 3 * c[3]) * t0 + 2 * c[2]) * t0 + c[1]) / halfSide;
    return 1;
}

// ---- the centre ----

int LensGrid::Curve(const int cell[2], const int lineStep[2], int frame, double& deviation) {
    const FrameView view(*this, frame);
    PoinT p, a, b;
    if (!view.Find(cell[0], cell[1], p)) return 0;
    int k = 1;
    for (;; k++) {
        if (!view.Find(cell[0] + k * lineStep[0], cell[1] + k * lineStep[1], a)) break;
        if (!view.Find(cell[0] - k * lineStep[0], cell[1] - k * lineStep[1], b)) break;
    }
    if (k == 1) return 0;
    deviation = Bow(p, a, b);
    return 1;
}

int LensGrid::HuntSignChange(int cell[2], const int lineStep[2], const int searchStep[2], int frame) {
    double d0 = 0;
    auto dot = [&] { return cell[0] * searchStep[0] + cell[1] * searchStep[1]; };
    auto inBox = [&] {
        return cell[0] >= minColumn && cell[0] <= maxColumn && cell[1] >= minRow && cell[1] <= maxRow;
    };
    while (!Curve(cell, lineStep, frame, d0)) {
        cell[0] += searchStep[0], cell[1] += searchStep[1];
        // Past the named cells no line can bow, and the hunt would never end.
        if (dot() == 0 || !inBox()) return 0;
    }
    if (d0 == 0) return 2;
    for (;;) {
        cell[0] += searchStep[0], cell[1] += searchStep[1];
        double d = 0;
        if (!Curve(cell, lineStep, frame, d)) return 0;
        if (d == 0) return 2;
        if ((d < 0) != (d0 < 0)) {
            cell[0] -= searchStep[0], cell[1] -= searchStep[1];
            return 1;
        }
    }
}

int LensGrid::DoubleCurve(const int cell1[2], const int cell2[2], const int lineStep[2], PoinT& centre,
                          double centreCell[2], int frame) {
    const FrameView view(*this, frame);
    PoinT p1, p2, a1, b1, a2, b2;
    if (!view.Find(cell1[0], cell1[1], p1) || !view.Find(cell2[0], cell2[1], p2)) return 0;
    int k = 1;
    for (;; k++) {
        const int dx = k * lineStep[0], dy = k * lineStep[1];
        if (!view.Find(cell1[0] + dx, cell1[1] + dy, a1) || !view.Find(cell1[0] - dx, cell1[1] - dy, b1) ||
            !view.Find(cell2[0] + dx, cell2[1] + dy, a2) || !view.Find(cell2[0] - dx, cell2[1] - dy, b2))
            break;
    }
    if (k == 1) return 0;
    const double e1 = Bow(p1, a1, b1), e2 = Bow(p2, a2, b2);
    // Equal bows: one straight line found from both sides, or no crossing.
    double g = 0;
    if (e2 != e1)
        g = -e1 / (e2 - e1);
    else if (e1 != 0)
        return 0;
    centre = p1 + (p2 - p1) * g;
    centreCell[0] = cell1[0] + g * (cell2[0] - cell1[0]);
    centreCell[1] = cell1[1] + g * (cell2[1] - cell1[1]);
    return 1;
}

int LensGrid::EstimateCenter(LensGridFrame& rec, int frame) {
    const int down[2] = {0, 1}, across[2] = {1, 0};
    int left[2] = {minColumn / 2, 0}, right[2] = {maxColumn / 2, 0};
    const int toRight[2] = {1, 0}, toLeft[2] = {-1, 0};
    if (!HuntSignChange(left, down, toRight, frame) || !HuntSignChange(right, down, toLeft, frame)) return 0;
    PoinT cx, cy;
    double gx[2], gy[2];
    if (!DoubleCurve(left, right, down, cx, gx, frame)) return 0;
    int top[2] = {0, minRow}, bottom[2] = {0, maxRow};
    const int toBottom[2] = {0, 1}, toTop[2] = {0, -1};
    if (!HuntSignChange(top, across, toBottom, frame) || !HuntSignChange(bottom, across, toTop, frame))
        return 0;
    if (!DoubleCurve(top, bottom, across, cy, gy, frame)) return 0;
    // Lines that do not bend (no distortion, or bows under the rounding of
    // the positions) cross zero anywhere: a centre off the model's centre
    // cells is no estimate, and the line fits' values stay.
    if (!(std::fabs(gx[0]) <= kCentreCellRange && std::fabs(gy[1]) <= kCentreCellRange)) return 0;
    rec.centreX = cx.x;
    rec.centreY = cy.y;
    rec.centreColumn = gx[0];
    rec.centreRow = gy[1];
    return 1;
}

// ---- the radial curve ----

double LensGrid::EvalAdj(const LensGridFrame& rec, double r, double r2) {
    if (r == 0) return 1;
    const double num = ((r * rec.n5 + rec.n4) * r2 + (r * rec.n3 + rec.n2)) * r2 + 1;
    const double den = ((r * rec.d5 + rec.d4 + r2 * rec.d6) * r2 + (r * rec.d3 + rec.d2)) * r2 + 1;
    return num / den;
}

void LensGrid::OverallDistortion(LensGridFrame& rec) {
    const FrameView view(*this, rec.frame);
    const int n = quarticFlag ? 3 : 2;
    double m[9] = {}, rhs[3] = {};
    std::vector<double> ru, rd;
    for (int j = 0; j < namedCount; j++) {
        if (!view.Valid(j)) continue;
        const PoinT p = view.Pos(j);
        const double u = std::hypot((trackers[j].column - rec.centreColumn) * rec.spacingX,
                                    (trackers[j].row - rec.centreRow) * rec.spacingY);
        const double d = std::hypot(p.x - rec.centreX, p.y - rec.centreY);
        // Basis u^3, u^4, u^5 for rd - ru.
        double b[3] = {u * u * u, u * u * u * u, u * u * u * u * u};
        for (int r = 0; r < n; r++) {
            rhs[r] += b[r] * (d - u);
            for (int c = 0; c < n; c++) m[r * n + c] += b[r] * b[c];
        }
        ru.push_back(u);
        rd.push_back(d);
    }
    double x[3] = {};
    // A singular system (too few distinct radii) leaves the curve flat.
    if (!Cramer(n, m, rhs, x)) x[0] = x[1] = x[2] = 0;
    rec.n2 = x[0], rec.n3 = x[1], rec.n4 = x[2];
    rec.n5 = rec.d2 = rec.d3 = rec.d4 = rec.d5 = rec.d6 = 0;
    rec.logPerspective = rec.scaleTerm = 0;
    double ss = 0;
    for (size_t i = 0; i < ru.size(); i++) {
        const double u = ru[i], f = 1 + rec.n2 * u * u + rec.n3 * u * u * u + rec.n4 * u * u * u * u;
        ss += (rd[i] - u * f) * (rd[i] - u * f);
    }
    rec.error = ru.empty() ? 0 : std::sqrt(ss / ru.size());
}

// ---- the first estimate ----

int LensGrid::Run1Estim(LensGridFrame& rec) {
    const int index = rec.index, frame = rec.frame;
    rec = LensGridFrame();
    rec.index = index;
    rec.frame = frame;
    Lens1Axis x, y;
    if (!Fit(0, frame, x) || !Fit(1, frame, y)) return 0;
    rec.centreColumn = x.crossingIndex;
    rec.centreRow = y.crossingIndex;
    rec.centreX = x.position;
    rec.centreY = y.position;
    rec.spacingX = x.spacing;
    rec.spacingY = y.spacing;
    rec.angle[2] = x.acrossSlope;
    if (fixedCentre)
        rec.centreX = rec.centreY = 0;
    else
        EstimateCenter(rec, frame);
    OverallDistortion(rec);
    return 1;
}

void LensGrid::Run1EstimAll() {
    LensEstimTask task(this);
    EveryRecord(task);
}
