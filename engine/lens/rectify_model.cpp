/*
 * Turns the tracked grid points of one frame into smooth curves and uses them to convert between
 * grid coordinates and positions in the distorted image. GetTrackers gathers points and
 * FinalizeTrackers sorts them into one curve per grid column and one per row, then fills the
 * occupancy and index maps; the mappings need all of that done first. GridToDisImage crosses two
 * temporary curves to place a grid point, and DisUVToGrid inverts it by repeated calls. Those
 * temporary curves live in the caller's work record, so the const mappings leave the model alone,
 * and a generation number tells when a record is stale.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "engine/lens/rectify.h"
#include "engine/platform/loggia.h"
#include "engine/platform/spline.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/cancellable_thing.h"

namespace {

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
int Nearest(double v) { return static_cast<int>(std::lround(v)); }

uint64_t NextGeneration() {
    // One counter serves all Rectify objects, so a work record filled by one of them cannot match
    // another. The first value handed out is 1, which leaves 0 to mean "no model" in
    // GridToDisImage.
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

PoinT ToPoint(const RectifyFPoint& p) { return {p.x, p.y}; }

// Cell (cx, cy) lies in the inclusive rectangle b.
bool Inside(const RecT& b, int cx, int cy) {
    return cx >= b.left && cx <= b.right && cy >= b.top && cy <= b.bottom;
}

}  // namespace

// ---- RectifySpline ----

int RectifySpline::GridCoo(int i) const { return Nearest(t[size_t(i)]); }

void RectifySpline::Reset() {
    gridId = -1;
    // Clearing a vector keeps its capacity, so a curve in a work record can be rebuilt for pixel
    // after pixel without allocating each time.
    t.clear();
    x.clear();
    y.clear();
    ft.clear();
    fx.clear();
    fy.clear();
    x2.clear();
    y2.clear();
}

void RectifySpline::AddPt(double at, const PoinT& p) {
    // Before the first greater t, found from the end: points mostly arrive in order.
    size_t i = t.size();
    while (i > 0 && t[i - 1] > at) --i;
    // Only the raw points change here. Interp reads the merged copies, so Finalize has to run
    // after the last AddPt.
    t.insert(t.begin() + long(i), at);
    x.insert(x.begin() + long(i), p.x);
    y.insert(y.begin() + long(i), p.y);
}

int RectifySpline::WithinCPs(double at, double m) const {
    if (t.empty()) return 0;
    // Both ends are inclusive: points from 2 to 5 with a margin of 0.5 accept 1.5 to 5.5.
    return GridLow() - m <= at && at <= GridHigh() + m ? 1 : 0;
}

int RectifySpline::Finalize() {
    ft.clear();
    fx.clear();
    fy.clear();
    // Points of equal t (two trackers with one grid name) are merged: the
    // spline's knots must be strictly ascending or its fit divides by zero.
    for (size_t i = 0; i < t.size();) {
        // The run of equal t becomes one knot at the mean position. With t = 3, 3, 4 and x = 0.1,
        // 0.3, 0.5 the knots are 3 and 4 with x = 0.2 and 0.5. The raw arrays keep all three
        // points.
        size_t j = i;
        double sx = 0, sy = 0;
        for (; j < t.size() && t[j] == t[i]; ++j) {
            sx += x[j];
            sy += y[j];
        }
        const double n = double(j - i);
        ft.push_back(t[i]);
        fx.push_back(sx / n);
        fy.push_back(sy / n);
        i = j;
    }
    const int n = static_cast<int>(ft.size());
    x2.assign(size_t(n), 0.0);
    y2.assign(size_t(n), 0.0);
    if (t.size() < 2 || n < 2) return 0;
    spline(ft.data(), fx.data(), n, x2.data());
    spline(ft.data(), fy.data(), n, y2.data());
    return 1;
}

PoinT RectifySpline::Interp(double at, PoinT* derivative) const {
    PoinT p, d;
    const int n = static_cast<int>(ft.size());
    if (n > 0) {
        splinder(ft.data(), fx.data(), x2.data(), n, at, &p.x, &d.x);
        splinder(ft.data(), fy.data(), y2.data(), n, at, &p.y, &d.y);
    }
    if (derivative) *derivative = d;
    return p;
}

// Builds the curve that crosses a family of curves at position a, which may be fractional. Each
// member is sampled at a, and the sample is filed under the member's own grid id. With across set,
// the family is the columns and a is a row; otherwise the family is the rows and a is a column.
int RectifySpline::Interpolate(int across, const std::vector<RectifySpline*>& family, const RectifyCPMap& occ,
                               double a, double m) {
    Reset();
    gridId = a;
    const int lo = static_cast<int>(std::floor(a)), hi = static_cast<int>(std::ceil(a));
    for (const RectifySpline* member : family) {
        if (member->NCP() == 0 || member->GridLow() - m > a || a > member->GridHigh() + m) continue;
        const int id = Nearest(member->GId());
        // A member counts only if it has a tracker in a cell next to a, so its spline does not
        // bridge a hole. For a = 2.3 among the rows, row 5 needs cell (2,5) or (3,5). For a whole
        // a, both tests read the same cell.
        const int taken =
            across ? (occ.IsSet(id, lo) || occ.IsSet(id, hi)) : (occ.IsSet(lo, id) || occ.IsSet(hi, id));
        if (taken) AddPt(member->GId(), member->Interp(a, nullptr));
    }
    Finalize();
    return NCP();
}

// ---- Cell maps ----

void RectifyCPMap::SetDim(const RecT& r) {
    bits.clear();
    bounds = r;
    rowBytes = 0;
    if (r.right < r.left || r.bottom < r.top) return;
    // Width plus 7, divided by 8: columns -2 to 6 are nine cells, and (8 + 8) / 8 gives two bytes.
    // An inverted rectangle returned above with no storage, so each lookup then yields 0.
    rowBytes = (r.right - r.left + 8) / 8;
    bits.assign(size_t(rowBytes) * size_t(r.bottom - r.top + 1), 0);
}

void RectifyCPMap::SetBit(int cx, int cy, int on) {
    if (bits.empty() || !Inside(bounds, cx, cy)) return;
    const int dx = cx - bounds.left;
    uint8_t& b = bits[size_t(cy - bounds.top) * size_t(rowBytes) + size_t(dx / 8)];
    const uint8_t mask = uint8_t(1u << (dx % 8));
    b = on ? uint8_t(b | mask) : uint8_t(b & ~mask);
}

int RectifyCPMap::IsSet(int cx, int cy) const {
    // Cells outside the bounds read as empty, which lets callers ask for a neighbour past the edge
    // without a check of their own.
    if (bits.empty() || !Inside(bounds, cx, cy)) return 0;
    const int dx = cx - bounds.left;
    return (bits[size_t(cy - bounds.top) * size_t(rowBytes) + size_t(dx / 8)] >> (dx % 8)) & 1;
}

void RectifyCPIndex::SetDim(const RecT& r) {
    index.clear();
    bounds = r;
    rowCount = 0;
    if (r.right < r.left || r.bottom < r.top) return;
    rowCount = r.right - r.left + 1;
    // -1 marks a cell without a point; Index gives the same answer outside the bounds.
    index.assign(size_t(rowCount) * size_t(r.bottom - r.top + 1), -1);
}

void RectifyCPIndex::SetIndex(int cx, int cy, int i) {
    if (index.empty() || !Inside(bounds, cx, cy)) return;
    index[size_t(cy - bounds.top) * size_t(rowCount) + size_t(cx - bounds.left)] = i;
}

int RectifyCPIndex::Index(int cx, int cy) const {
    if (index.empty() || !Inside(bounds, cx, cy)) return -1;
    return index[size_t(cy - bounds.top) * size_t(rowCount) + size_t(cx - bounds.left)];
}

// ---- Rectify: the record ----

Rectify::Rectify(CvxI* app, ShInt s, CvxCancellableThing* cancel) : engine(app), canceller(cancel), shot(s) {
    camera = engine->GetShotCamera(shot);
    engine->GetDim(shot, sourceWidth, sourceHeight);
    aspect = engine->GetShotAspect(shot);
    invAspect = 1 / aspect;
    pixAspect = engine->GetShotPixAspect(shot);
    backPlateWidth = engine->GetShotBackPlateWidth(shot);
    // Until a plan is made, the output has the source's size, aspects and plate width.
    outWidth = sourceWidth;
    outHeight = sourceHeight;
    outAspect = aspect;
    outPixAspect = pixAspect;
    outPlateWidth = backPlateWidth;
}

Rectify::~Rectify() { ClearTrackers(); }

// ---- Grid points and curves ----

int Rectify::GetTrackers() {
    const int n = engine->NTracker(camera);
    RString name;
    for (int i = 0; i < n; ++i) {
        const TkInt tk = engine->Tracker(camera, i);
        engine->GetTrackerName(tk, name);
        int column = 0, row = 0;
        // Both numbers must parse, and they may be negative: "Grid-2x1" is column -2, row 1.
        if (std::sscanf(name, "Grid%dx%d", &column, &row) != 2) continue;
        if (!engine->IsTrackerShown(tk)) continue;
        PoinT uv;
        double fom = 0;
        if (!(engine->GetTrackerHistory(tk, frame, uv, fom, 0) & TrackValid)) continue;
        gridPoints.push_back({float(column), float(row)});
        // x is scaled by the aspect so that both axes share one unit, in which the image is 2 high
        // and 2 * aspect wide. The splines, distances and Newton steps all work in this space.
        // Points are appended, so a new frame needs ClearTrackers first.
        imagePoints.push_back({float(uv.x * aspect), float(uv.y)});
    }
    if (!gridPoints.empty()) FinalizeTrackers();
    return static_cast<int>(gridPoints.size());
}

void Rectify::FinalizeTrackers() {
    RecT b = RectifyEmptyBounds();
    for (const RectifyFPoint& g : gridPoints) {
        const int gx = Nearest(g.x), gy = Nearest(g.y);
        b.left = std::min(b.left, gx);
        b.top = std::min(b.top, gy);
        b.right = std::max(b.right, gx);
        b.bottom = std::max(b.bottom, gy);
    }
    // The spans are computed in 64 bits because far-apart names could overflow an int before the
    // limit is compared.
    if (!gridPoints.empty() &&
        (int64_t(b.right) - b.left + 1) * (int64_t(b.bottom) - b.top + 1) > kRectifyMaxCells) {
        RString msg;
        msg.SPrintf("Rectify: the grid trackers span columns %d..%d and rows %d..%d, too many cells to map.",
                    b.left, b.right, b.top, b.bottom);
        if (loggia) loggia->ReportError(msg);
        report += msg;
        report += "\n";
        // ClearTrackers also empties gridBounds, so the two SetDim calls that follow drop their
        // cells, and GetTrackers returns 0.
        ClearTrackers();
        occupancy.SetDim(gridBounds);
        pointIndex.SetDim(gridBounds);
        return;
    }
    for (size_t i = 0; i < gridPoints.size(); ++i) {
        const int gx = Nearest(gridPoints[i].x), gy = Nearest(gridPoints[i].y);
        const PoinT p = ToPoint(imagePoints[i]);
        // A column curve is parameterised by row number and a row curve by column number, hence
        // the swapped gy and gx.
        FindSpline(columnCurves, gx)->AddPt(gy, p);
        FindSpline(rowCurves, gy)->AddPt(gx, p);
    }
    gridBounds = b;
    generation = NextGeneration();
    for (RectifySpline* c : columnCurves) c->Finalize();
    for (RectifySpline* c : rowCurves) c->Finalize();
    occupancy.SetDim(gridBounds);
    pointIndex.SetDim(gridBounds);
    for (size_t i = 0; i < gridPoints.size(); ++i) {
        const int gx = Nearest(gridPoints[i].x), gy = Nearest(gridPoints[i].y);
        occupancy.SetBit(gx, gy);
        // When two trackers share a cell, the later one owns the index, while the curves use the
        // mean of both.
        pointIndex.SetIndex(gx, gy, static_cast<int>(i));
    }
}

RectifySpline* Rectify::FindSpline(std::vector<RectifySpline*>& curves, int id) {
    size_t i = 0;
    for (; i < curves.size(); ++i) {
        if (curves[i]->GId() == id) return curves[i];
        if (curves[i]->GId() > id) break;
    }
    // The new curve goes in before the first greater id, so the list stays ascending;
    // LookupSpline's early exit relies on that. The list owns the curve until ClearTrackers
    // deletes it.
    RectifySpline* s = new RectifySpline(id);
    curves.insert(curves.begin() + long(i), s);
    return s;
}

RectifySpline* Rectify::LookupSpline(const std::vector<RectifySpline*>& curves, int id) {
    for (RectifySpline* c : curves) {
        if (c->GId() == id) return c;
        if (c->GId() > id) break;
    }
    return nullptr;
}

void Rectify::ClearTrackers() {
    gridPoints.clear();
    imagePoints.clear();
    for (RectifySpline* c : columnCurves) delete c;
    for (RectifySpline* c : rowCurves) delete c;
    columnCurves.clear();
    rowCurves.clear();
    gridBounds = RectifyEmptyBounds();
    generation = NextGeneration();
}

// ---- Mappings ----

int Rectify::GridToDisImage(const PoinT& g, RectifyMapWork& work, PoinT* pixel, PoinT* detail,
                            int* within) const {
    // Non-finite or huge grid points (from a failed plan or tilt) have no
    // cells; the curves' lookups take ints.
    if (!(std::fabs(g.x) < 1e9 && std::fabs(g.y) < 1e9)) return 0;
    RectifySpline& col = work.columnCurve;
    RectifySpline& row = work.rowCurve;
    // The curve through g.x is rebuilt only when the model or g.x has changed, and the row curve
    // below follows g.y in the same way. Along one output row g.y stays the same, so its curve is
    // built once for the whole row.
    if (!generation || work.columnModel != generation || work.columnAt != g.x) {
        work.columnPoints = col.Interpolate(0, rowCurves, occupancy, g.x, margin);
        work.columnModel = generation;
        work.columnAt = g.x;
    }
    if (work.columnPoints < 2) return 0;
    if (!generation || work.rowModel != generation || work.rowAt != g.y) {
        work.rowPoints = row.Interpolate(1, columnCurves, occupancy, g.y, margin);
        work.rowModel = generation;
        work.rowAt = g.y;
    }
    if (work.rowPoints < 2) return 0;
    // The column curve runs along rows (parameter t), the row curve along
    // columns (s); their crossing is the image of g.
    double t = g.y, s = g.x;
    PoinT dP, dQ;
    PoinT P = col.Interp(t, &dP), Q = row.Interp(s, &dQ);
    double d = std::hypot(P.x - Q.x, P.y - Q.y);
    double tLast = t, sLast = s;
    for (int k = 0; k < 10 && d >= 1e-8; ++k) {
        const double det = dP.y * dQ.x - dP.x * dQ.y;
        if (det == 0) break;
        const PoinT r = Q - P;
        // Solves P + dP * dt = Q + dQ * ds. With dP = (0, 0.1), dQ = (0.1, 0) and r = (0.02,
        // 0.01), dt is 0.1 and ds is -0.2, and both curves then meet at P + (0, 0.01).
        const double dt = (dQ.x * r.y - dQ.y * r.x) / det;
        const double ds = (dP.x * r.y - dP.y * r.x) / det;
        const double t1 = t + dt, s1 = s + ds;
        PoinT dP1, dQ1;
        const PoinT P1 = col.Interp(t1, &dP1), Q1 = row.Interp(s1, &dQ1);
        const double d1 = std::hypot(P1.x - Q1.x, P1.y - Q1.y);
        tLast = t1;
        sLast = s1;
        // A step is kept only if it narrows the gap; the negated test also stops on NaN. tLast and
        // sLast were set before it, so the within flag is judged at the last position tried, even
        // a rejected one.
        if (!(d1 < d)) break;
        t = t1;
        s = s1;
        P = P1;
        Q = Q1;
        dP = dP1;
        dQ = dQ1;
        d = d1;
    }
    const PoinT image = (P + Q) * 0.5;
    // Back from aspect units to pixels: with aspect 1.5 and width 1920, x = 0.75 gives (0.5 + 1) /
    // 2 * 1920 = 1440.
    if (pixel) *pixel = {(image.x * invAspect + 1) / 2 * sourceWidth, (image.y + 1) / 2 * sourceHeight};
    if (detail) {
        // The image point, then its change per grid column and per grid row. DisUVToGrid uses the
        // last two as the matrix of its Newton step.
        detail[0] = image;
        detail[1] = dQ;
        detail[2] = dP;
    }
    if (within) *within = col.WithinCPs(tLast, margin) && row.WithinCPs(sLast, margin) ? 1 : 0;
    return 1;
}

// Returns 1 for a grid point within the curves, -1 for one found beyond them, and 0 when an
// evaluation failed, in which case grid and within are left untouched. Callers that test for
// nonzero therefore accept points outside the grid.
int Rectify::DisUVToGrid(const PoinT& image, const PoinT& start, RectifyMapWork& work, PoinT& grid,
                         int* within) const {
    PoinT g = start;
    PoinT detail[3];
    int in = 0;
    for (int k = 0; k < 20; ++k) {
        if (!GridToDisImage(g, work, nullptr, detail, &in)) return 0;
        const PoinT r = image - detail[0];
        // The squared distance is compared, so this stops at 1e-8 in image units.
        if (r.x * r.x + r.y * r.y < 1e-16) break;
        const PoinT& a = detail[1];
        const PoinT& b = detail[2];
        const double det = a.x * b.y - b.x * a.y;
        if (det == 0) break;
        // The grid point returned is always the one last evaluated, so that
        // its within flag belongs to it.
        if (k == 19) break;
        g.x += (b.y * r.x - b.x * r.y) / det;
        g.y += (a.x * r.y - a.y * r.x) / det;
    }
    grid = g;
    if (within) *within = in;
    return in ? 1 : -1;
}

PoinT Rectify::ClosestGridToUV(double ux, double uy) const {
    float best = 1e10f;
    size_t at = 0;
    const float fx = float(ux), fy = float(uy);
    for (size_t i = 0; i < imagePoints.size(); ++i) {
        const float dx = imagePoints[i].x - fx, dy = imagePoints[i].y - fy;
        const float d = dx * dx + dy * dy;
        // The strict comparison gives a tie to the earlier point.
        if (d < best) {
            best = d;
            at = i;
        }
    }
    return gridPoints.empty() ? PoinT() : ToPoint(gridPoints[at]);
}

double Rectify::AverageSpacing() const {
    double sum = 0;
    int count = 0;
    auto add = [&](int a, int b) {
        const RectifyFPoint& p = imagePoints[size_t(a)];
        const RectifyFPoint& q = imagePoints[size_t(b)];
        sum += std::hypot(double(p.x) - q.x, double(p.y) - q.y);
        ++count;
    };
    // Looks at the cells around grid (0,0). Each takes only its right and lower neighbour, so no
    // pair is counted twice; a full block gives 4 * 4 * 2 = 32 distances. The mean is in units
    // where the image height is 2.
    for (int gy = -2; gy <= 1; ++gy) {
        for (int gx = -2; gx <= 1; ++gx) {
            if (!occupancy.IsSet(gx, gy)) continue;
            const int i = pointIndex.Index(gx, gy);
            if (occupancy.IsSet(gx + 1, gy)) add(i, pointIndex.Index(gx + 1, gy));
            if (occupancy.IsSet(gx, gy + 1)) add(i, pointIndex.Index(gx, gy + 1));
        }
    }
    return count ? sum / count : 0;
}

int Rectify::Cancelling() const { return canceller && canceller->IsCanceling() ? 1 : 0; }
