// Naming the trackers of a flat calibration grid by their cell: the tracker
// nearest the image centre is (0, 0) (or, where the walk from it names no
// grid, the nearby tracker whose walk names the most); the centre column and
// row 0 are walked out from it, each column along the direction the last one
// took, then the named region grows cell by cell along straight-line
// predictions. LensGrid and the calibration tool's LensNamer share the walk.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "engine/lens/lens_grid.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kUnnamed = -1000;
// Walks tried after the first names no grid.
constexpr int kRestarts = 8;
// The growth directions, in the order they are tried.
constexpr int kDirs[8][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};

using Proposal = LensGrid::Proposal;

double Dist(const PoinT& a, const PoinT& b) { return std::hypot(a.x - b.x, a.y - b.y); }

PoinT PosAt(CvxI* app, double aspect, TkInt t, int frame) {
    PoinT p = app->GetTrackerPos(t, frame, 0);
    p.x *= aspect;
    return p;
}

int ValidAt(CvxI* app, TkInt t, int frame) { return (app->GetTrackerOutcome(t, frame) & 4) != 0; }

void WidenBox(int& minC, int& minR, int& maxC, int& maxR, int column, int row) {
    if (column < minC) minC = column;
    if (row < minR) minR = row;
    if (column > maxC) maxC = column;
    if (row > maxR) maxR = row;
}

// The steps of the walk on either table; G is LensGrid or LensNamer and
// frame the frame it names at.
template <class G>
struct Walker {
    G& g;
    int frame;

    // While trial walks run, names go only into the table; the walk kept is
    // then written to the trackers.
    bool trial = false;

    void SetName(TkInt t, int column, int row) {
        if (!trial) {
            char name[64];
            std::snprintf(name, sizeof name, "Grid%dx%d", column, row);
            g.app->SetTrackerName(t, name);
            WidenBox(g.minColumn, g.minRow, g.maxColumn, g.maxRow, column, row);
        }
        for (auto& e : g.trackers)
            if (e.tracker == t) e.column = column, e.row = row;
    }

    int Find(int column, int row, int f, PoinT& pos) const {
        for (const auto& e : g.trackers) {
            if (e.column != column || e.row != row || !ValidAt(g.app, e.tracker, f)) continue;
            pos = PosAt(g.app, g.aspect, e.tracker, f);
            return 1;
        }
        return 0;
    }

    // The unnamed tracker one step from `from` along dir, step long when
    // step is not 0; dir and step become the step actually taken.
    TkInt Found(TkInt from, PoinT& dir, double& step) const {
        const PoinT p0 = PosAt(g.app, g.aspect, from, frame);
        double best = 1e10;
        TkInt winner = -1;
        PoinT winnerPos;
        for (const auto& e : g.trackers) {
            if (e.column != kUnnamed || !ValidAt(g.app, e.tracker, frame)) continue;
            const PoinT q = PosAt(g.app, g.aspect, e.tracker, frame);
            const PoinT d = q - p0;
            const double along = dir.x * d.x + dir.y * d.y;
            const double across = std::fabs(dir.x * d.y - dir.y * d.x);
            if (!(along > 0 && 0.6 * along > across)) continue;
            const double score = std::fabs(along - step) + 2 * across;
            if (step != 0 && score > 0.333 * step) continue;
            if (score < best) best = score, winner = e.tracker, winnerPos = q;
        }
        if (winner < 0) return -1;
        const double len = Dist(winnerPos, p0);
        dir = len != 0 ? (winnerPos - p0) / len : PoinT(0, 0);
        step = len;
        return winner;
    }

    // One column from t, up then down. spacing and up (the step length and
    // direction of the column's first step up, once measured) carry the
    // grid's shape from column to column: a board turned in the image by
    // more than about 9 degrees has no step within a third of a spacing of
    // the image's vertical, so a column walked straight up stops at its
    // first tracker.
    void DoColumn(TkInt t, int column, double& spacing, PoinT& up) {
        SetName(t, column, 0);
        PoinT dir = up;
        double step = spacing;
        TkInt last = t;
        for (int row = -1;; row--) {
            const TkInt next = Found(last, dir, step);
            if (next < 0) break;
            SetName(next, column, row);
            if (row == -1) spacing = step, up = dir;
            last = next;
        }
        dir = up * -1.0;
        step = spacing;
        last = t;
        for (int row = 1;; row++) {
            const TkInt next = Found(last, dir, step);
            if (next < 0) break;
            SetName(next, column, row);
            last = next;
        }
    }

    void DoColumn(TkInt t, int column, double& spacing) {
        PoinT up(0, -1);
        DoColumn(t, column, spacing, up);
    }

    void Walk(TkInt centre) {
        SetName(centre, 0, 0);
        double spacing = 0;
        PoinT up(0, -1);
        DoColumn(centre, 0, spacing, up);
        for (int side = -1; side <= 1; side += 2) {
            PoinT dir(side, 0);
            double step = 0, columnSpacing = spacing;
            PoinT columnUp = up;
            TkInt last = centre;
            for (int column = side;; column += side) {
                const TkInt next = Found(last, dir, step);
                if (next < 0) break;
                DoColumn(next, column, columnSpacing, columnUp);
                last = next;
            }
        }
    }

    // 1 with the entry's position and its opposite neighbour's when the entry
    // is named and valid, cell (column + dx, row + dy) is empty and the cell
    // on the other side holds a valid tracker.
    template <class E>
    int Gap(const E& e, int dx, int dy, PoinT& p0, PoinT& p1) const {
        if (e.column == kUnnamed || !ValidAt(g.app, e.tracker, frame)) return 0;
        PoinT unused;
        if (Find(e.column + dx, e.row + dy, frame, unused)) return 0;
        if (!Find(e.column - dx, e.row - dy, frame, p1)) return 0;
        p0 = PosAt(g.app, g.aspect, e.tracker, frame);
        return 1;
    }

    template <class E>
    void TryDir(const E& e, int dx, int dy, double& smallest) const {
        PoinT p0, p1;
        if (!Gap(e, dx, dy, p0, p1)) return;
        const double d = Dist(p0, p1);
        if (d < smallest) smallest = d;
    }

    template <class E>
    void TestDir(const E& e, int dx, int dy, double largest, std::vector<Proposal>& proposals) const {
        PoinT p0, p1;
        if (!Gap(e, dx, dy, p0, p1)) return;
        const double d = Dist(p0, p1);
        // Two trackers on one spot give no direction to step in.
        if (d > largest || d == 0) return;
        PoinT dir = (p0 - p1) / d;
        double step = d;
        const TkInt t = Found(e.tracker, dir, step);
        if (t < 0) return;
        const double error = Dist(PosAt(g.app, g.aspect, t, frame), p0 * 2 - p1);
        Proposal* prop = nullptr;
        for (auto& p : proposals)
            if (p.tracker == t) prop = &p;
        if (!prop) {
            proposals.push_back(Proposal{});
            prop = &proposals.back();
            prop->tracker = t;
        }
        if (error < prop->bestError) {
            prop->bestError = error;
            prop->column = e.column + dx;
            prop->row = e.row + dy;
        }
    }

    void Ooze() {
        std::vector<Proposal> proposals;
        for (;;) {
            proposals.clear();
            for (size_t i = 0; i < g.trackers.size(); i++) {
                const auto e = g.trackers[i];
                double smallest = 1e30;
                for (const auto& d : kDirs) TryDir(e, d[0], d[1], smallest);
                if (smallest > 1e20) continue;
                for (const auto& d : kDirs) TestDir(e, d[0], d[1], 1.25 * smallest, proposals);
            }
            if (proposals.empty()) return;
            for (const Proposal& p : proposals) SetName(p.tracker, p.column, p.row);
        }
    }

    // Builds the table of valid trackers; returns the centre tracker, or -1
    // with the message set when there is none.
    TkInt BuildTable() {
        g.trackers.clear();
        g.namedCount = 0;
        TkInt centre = -1;
        double nearest = 1e10;
        for (int i = 0, n = g.app->NTracker(g.object); i < n; i++) {
            const TkInt t = g.app->Tracker(g.object, i);
            if (!ValidAt(g.app, t, frame)) continue;
            g.trackers.emplace_back();
            g.trackers.back().tracker = t;
            const PoinT p = PosAt(g.app, g.aspect, t, frame);
            const double r2 = p.x * p.x + p.y * p.y;
            if (r2 < nearest) nearest = r2, centre = t;
        }
        if (centre < 0) {
            RString name;
            g.app->GetObjName(g.object, name);
            g.message = "No valid trackers on ";
            g.message += name;
        }
        return centre;
    }

    // Names from "column,row" (or, with gridNames, "GridCxR") tracker names
    // when the centre tracker carries one; 0 when it does not.
    int ReadNames(TkInt centre, int gridNames) {
        auto read = [&](TkInt t, int& column, int& row) {
            RString name;
            g.app->GetTrackerName(t, name);
            if (std::sscanf(name, "%d,%d", &column, &row) == 2) return 1;
            return gridNames && std::sscanf(name, "Grid%dx%d", &column, &row) == 2 ? 1 : 0;
        };
        int column = 0, row = 0;
        if (!read(centre, column, row)) return 0;
        for (auto& e : g.trackers) {
            if (!read(e.tracker, column, row)) continue;
            e.column = column;
            e.row = row;
            WidenBox(g.minColumn, g.minRow, g.maxColumn, g.maxRow, column, row);
        }
        return 1;
    }

    void DropUnnamed() {
        size_t kept = 0;
        for (size_t i = 0; i < g.trackers.size(); i++)
            if (g.trackers[i].column != kUnnamed) g.trackers[kept++] = g.trackers[i];
        g.trackers.resize(kept);
        g.namedCount = static_cast<int>(kept);
    }

    // 1 when the named cells hold a full three-by-three block.
    int NamesAGrid() const {
        std::set<std::pair<int, int>> cells;
        for (const auto& e : g.trackers)
            if (e.column != kUnnamed) cells.emplace(e.column, e.row);
        for (const auto& [c, r] : cells) {
            int n = 0;
            for (int dr = 0; dr < 3; dr++)
                for (int dc = 0; dc < 3; dc++) n += int(cells.count({c + dc, r + dr}));
            if (n == 9) return 1;
        }
        return 0;
    }

    // The walk and growth from the tracker nearest the image centre. Where
    // that names no grid (a board off the middle of the view, the tracker
    // nearest the centre on the clutter beside it), the walk starts again
    // from each of the next kRestarts nearest trackers that no earlier walk
    // reached, and the walk that names the most stands (the first of equal
    // ones). Only the walk kept renames trackers.
    void WalkFromTheCentre(TkInt centre) {
        trial = true;
        Walk(centre);
        Ooze();
        std::vector<std::pair<int, int>> best;
        size_t bestCount = 0;
        std::vector<uint8_t> reached(g.trackers.size(), 0);
        for (size_t i = 0; i < g.trackers.size(); i++) {
            const auto& e = g.trackers[i];
            if (e.column != kUnnamed) reached[i] = 1, bestCount++;
            best.emplace_back(e.column, e.row);
        }
        if (!NamesAGrid()) {
            std::vector<std::pair<double, size_t>> order;
            for (size_t i = 0; i < g.trackers.size(); i++) {
                const PoinT p = PosAt(g.app, g.aspect, g.trackers[i].tracker, frame);
                order.emplace_back(p.x * p.x + p.y * p.y, i);
            }
            std::stable_sort(order.begin(), order.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            int walks = 0;
            for (const auto& [r2, i] : order) {
                if (walks == kRestarts) break;
                if (reached[i]) continue;
                walks++;
                for (auto& e : g.trackers) e.column = e.row = kUnnamed;
                Walk(g.trackers[i].tracker);
                Ooze();
                size_t count = 0;
                for (size_t k = 0; k < g.trackers.size(); k++)
                    if (g.trackers[k].column != kUnnamed) count++, reached[k] = 1;
                if (count <= bestCount) continue;
                bestCount = count;
                for (size_t k = 0; k < g.trackers.size(); k++)
                    best[k] = {g.trackers[k].column, g.trackers[k].row};
            }
        }
        trial = false;
        for (auto& e : g.trackers) e.column = e.row = kUnnamed;
        for (size_t k = 0; k < g.trackers.size(); k++)
            if (best[k].first != kUnnamed) SetName(g.trackers[k].tracker, best[k].first, best[k].second);
    }

    void Name(int gridNames) {
        const TkInt centre = BuildTable();
        if (centre < 0) return;
        if (!ReadNames(centre, gridNames)) WalkFromTheCentre(centre);
        DropUnnamed();
    }
};

}  // namespace

// ---- LensGrid ----

void LensGrid::AssignTrackerNames() {
    Walker<LensGrid>{*this, refFrame}.Name(0);
    halfSide = std::sqrt(static_cast<double>(namedCount)) / 2;
}

void LensGrid::SetName(TkInt t, int column, int row) {
    Walker<LensGrid>{*this, refFrame}.SetName(t, column, row);
}

int LensGrid::Find(int column, int row, int frame, PoinT& pos) const {
    return Walker<const LensGrid>{*this, refFrame}.Find(column, row, frame, pos);
}

PoinT LensGrid::TkPos(TkInt t, int frame) const { return PosAt(app, aspect, t, frame); }

int LensGrid::TkValid(TkInt t, int frame) const { return ValidAt(app, t, frame); }

TkInt LensGrid::Found(TkInt from, PoinT& dir, double& step) {
    return Walker<LensGrid>{*this, refFrame}.Found(from, dir, step);
}

void LensGrid::DoColumn(TkInt t, int column, double& spacing) {
    Walker<LensGrid>{*this, refFrame}.DoColumn(t, column, spacing);
}

void LensGrid::TryDir(const LensGridTracker& entry, int dx, int dy, double& smallest) {
    Walker<LensGrid>{*this, refFrame}.TryDir(entry, dx, dy, smallest);
}

void LensGrid::TestDir(const LensGridTracker& entry, int dx, int dy, double largest,
                       std::vector<Proposal>& proposals) {
    Walker<LensGrid>{*this, refFrame}.TestDir(entry, dx, dy, largest, proposals);
}

void LensGrid::Ooze() { Walker<LensGrid>{*this, refFrame}.Ooze(); }

// ---- LensNamer ----

void LensNamer::AssignTrackerNames() { Walker<LensNamer>{*this, frame}.Name(1); }

void LensNamer::SetName(TkInt t, int column, int row) {
    Walker<LensNamer>{*this, frame}.SetName(t, column, row);
}

int LensNamer::Find(int column, int row, int f, PoinT& pos) const {
    return Walker<const LensNamer>{*this, frame}.Find(column, row, f, pos);
}

PoinT LensNamer::TkPos(TkInt t, int f) const { return PosAt(app, aspect, t, f); }

int LensNamer::TkValid(TkInt t, int f) const { return ValidAt(app, t, f); }
