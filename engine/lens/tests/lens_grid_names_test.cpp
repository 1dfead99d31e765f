// Lens grid tracker naming: a grid seen in perspective through a lens is
// named by its cells from the walk and the growth; pre-named grids, the
// centre choice, the single tracker and the calibration tool's namer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/lens/lens_grid.h"
#include "engine/lens/lens_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/tracker_fixtures.h"

namespace {

struct LnCell {
    int column, row;
};

class LnTool : public KvLensSolver {
public:
    using KvLensSolver::KvLensSolver;
    double RMSErr() override { return 0; }
};

class LensGridNamesTest : public corvex::test::FreshSceneTest {
protected:
    TkInt Add(const char* name, double x, double y, int frame = 0) {
        const TkInt t = corvex::test::AddTestTracker(*app, cam);
        app->SetTrackerEnable(t, 0, 1);
        if (name) app->SetTrackerName(t, name);
        app->SetTrackerHistory(t, frame, TrackValid, PoinT(x, y), 1.0, 0);
        return t;
    }
    std::string Name(TkInt t) {
        RString n;
        app->GetTrackerName(t, n);
        return static_cast<const char*>(n);
    }
    double Aspect() { return app->GetShotAspect(0); }

    // A rotated grid of rectangular cells in perspective through a barrel
    // lens; trackers added in a shuffled order, truth cell per tracker.
    // Cells listed in `holes` get no tracker.
    // turn (radians) turns the grid in the image, shift moves it (half
    // heights).
    std::map<TkInt, LnCell> PlaceGrid(int c0, int c1, int r0, int r1, const std::vector<LnCell>& holes = {},
                                      double turn = 0, PoinT shift = PoinT(0, 0)) {
        std::vector<LnCell> cells;
        for (int r = r0; r <= r1; r++)
            for (int c = c0; c <= c1; c++) {
                bool hole = false;
                for (const LnCell& h : holes) hole |= h.column == c && h.row == r;
                if (!hole) cells.push_back({c, r});
            }
        std::mt19937 rng(7);
        std::shuffle(cells.begin(), cells.end(), rng);
        Transform rot;
        rot.FromZXY(Vector(0.04, -0.03, 0.06));
        const double a = Aspect();
        std::map<TkInt, LnCell> truth;
        for (const LnCell& cell : cells) {
            const Vector p = MapNoTrans(Vector((cell.column - 0.3) * 0.16, (cell.row + 0.2) * 0.15, 0), rot);
            const double w = 1 + 0.3 * p.z;
            const double px = p.x / w, py = p.y / w;
            const double ux = px * std::cos(turn) - py * std::sin(turn) + shift.x,
                         uy = px * std::sin(turn) + py * std::cos(turn) + shift.y;
            const double f = 1 - 0.05 * (ux * ux + uy * uy);
            truth[Add(nullptr, (0.02 + f * ux) / a, -0.01 + f * uy)] = cell;
        }
        return truth;
    }
};

TEST_F(LensGridNamesTest, WalkNamesEveryCellFromTheCentre) {
    const auto truth = PlaceGrid(-8, 8, -5, 5);
    LensGridArgs args;
    args.object = cam;
    LensGrid grid(app, args);
    grid.AssignTrackerNames();
    ASSERT_EQ(grid.namedCount, 17 * 11);
    EXPECT_DOUBLE_EQ(grid.halfSide, std::sqrt(17.0 * 11) / 2);
    EXPECT_EQ(grid.minColumn, -8);
    EXPECT_EQ(grid.maxColumn, 8);
    EXPECT_EQ(grid.minRow, -5);
    EXPECT_EQ(grid.maxRow, 5);
    for (const auto& [t, cell] : truth)
        EXPECT_EQ(Name(t), "Grid" + std::to_string(cell.column) + "x" + std::to_string(cell.row));
    for (const LensGridTracker& e : grid.trackers) {
        EXPECT_EQ(e.column, truth.at(e.tracker).column);
        EXPECT_EQ(e.row, truth.at(e.tracker).row);
    }
}

// A grid turned in the image past about 9 degrees has no step within a
// third of a spacing of the image's vertical: each column is walked along
// the direction the one before it took.
TEST_F(LensGridNamesTest, TurnedGridIsWalkedAlongItsOwnColumns) {
    for (const double degrees : {-30.0, -20.0, 12.0, 25.0}) {
        SCOPED_TRACE(degrees);
        TearDown();
        SetUp();
        const auto truth = PlaceGrid(-5, 5, -4, 4, {}, degrees * 3.14159265358979 / 180);
        LensGridArgs args;
        args.object = cam;
        LensGrid grid(app, args);
        grid.AssignTrackerNames();
        ASSERT_EQ(grid.namedCount, 11 * 9);
        for (const LensGridTracker& e : grid.trackers) {
            EXPECT_EQ(e.column, truth.at(e.tracker).column);
            EXPECT_EQ(e.row, truth.at(e.tracker).row);
        }
    }
}

// A grid beside the middle of the view, clutter nearer the centre: the walk
// from the tracker nearest the centre names no grid, the walk from one of
// the next nearest names the whole grid; the clutter keeps its names.
TEST_F(LensGridNamesTest, GridOffTheCentreIsNamedFromItsOwnTracker) {
    const auto truth = PlaceGrid(-3, 3, -2, 2, {}, 0.1, PoinT(0.75, 0.2));
    std::vector<TkInt> clutter;
    const double scattered[][2] = {{0.01, 0.02}, {0.09, -0.05}, {-0.07, 0.11}, {0.17, 0.13}, {-0.15, -0.12}};
    for (const auto& p : scattered) clutter.push_back(Add("clutter", p[0], p[1]));
    LensGridArgs args;
    args.object = cam;
    LensGrid grid(app, args);
    grid.AssignTrackerNames();
    ASSERT_EQ(grid.namedCount, 7 * 5);
    // The grid's cells up to the shift of its origin.
    const LensGridTracker& first = grid.trackers[0];
    const int dc = truth.at(first.tracker).column - first.column,
              dr = truth.at(first.tracker).row - first.row;
    for (const LensGridTracker& e : grid.trackers) {
        ASSERT_TRUE(truth.count(e.tracker));
        EXPECT_EQ(e.column + dc, truth.at(e.tracker).column);
        EXPECT_EQ(e.row + dr, truth.at(e.tracker).row);
        EXPECT_EQ(Name(e.tracker), "Grid" + std::to_string(e.column) + "x" + std::to_string(e.row));
    }
    EXPECT_EQ(grid.maxColumn - grid.minColumn, 6);
    EXPECT_EQ(grid.maxRow - grid.minRow, 4);
    for (TkInt t : clutter) EXPECT_EQ(Name(t), "clutter");
}

TEST_F(LensGridNamesTest, GrowthReachesCellsTheWalkMissesAndDropsStrays) {
    // Gaps in the centre column and in row 0 stop the walk; the rest is grown.
    const auto truth = PlaceGrid(-6, 6, -4, 4, {{0, 2}, {0, -3}, {3, 0}, {-4, 0}, {2, 2}});
    const TkInt stray = Add("stray", 0.93, 0.91);
    LensGridArgs args;
    args.object = cam;
    LensGrid grid(app, args);
    grid.AssignTrackerNames();
    ASSERT_EQ(grid.namedCount, static_cast<int>(truth.size()));
    for (const LensGridTracker& e : grid.trackers) {
        ASSERT_TRUE(truth.count(e.tracker));
        EXPECT_EQ(e.column, truth.at(e.tracker).column);
        EXPECT_EQ(e.row, truth.at(e.tracker).row);
    }
    EXPECT_EQ(Name(stray), "stray");
    EXPECT_EQ(grid.minColumn, -6);
    EXPECT_EQ(grid.maxRow, 4);
}

TEST_F(LensGridNamesTest, PreNamedGridKeepsItsNames) {
    const TkInt a = Add("0,0", 0.01, 0.0);
    const TkInt b = Add("3,-2", 0.4, -0.3);
    const TkInt c = Add("GridA", 0.2, 0.2);
    const TkInt d = Add("Grid1x0", 0.1, 0.0);
    LensGridArgs args;
    args.object = cam;
    LensGrid grid(app, args);
    grid.AssignTrackerNames();
    ASSERT_EQ(grid.namedCount, 2);
    EXPECT_EQ(grid.trackers[0].tracker, a);
    EXPECT_EQ(grid.trackers[1].tracker, b);
    EXPECT_EQ(grid.trackers[1].column, 3);
    EXPECT_EQ(grid.trackers[1].row, -2);
    EXPECT_EQ(Name(a), "0,0");
    EXPECT_EQ(Name(b), "3,-2");
    EXPECT_EQ(Name(c), "GridA");
    EXPECT_EQ(Name(d), "Grid1x0");  // LensGrid reads only "column,row"
    EXPECT_EQ(grid.minColumn, 0);
    EXPECT_EQ(grid.maxColumn, 3);
    EXPECT_EQ(grid.minRow, -2);
    EXPECT_EQ(grid.maxRow, 0);

    // The tool's namer also reads "GridCxR" names.
    LensNamer namer(app, cam, 0, Aspect());
    namer.AssignTrackerNames();
    ASSERT_EQ(namer.namedCount, 3);
    EXPECT_EQ(namer.trackers[2].tracker, d);
    EXPECT_EQ(namer.trackers[2].column, 1);
    EXPECT_EQ(namer.trackers[2].row, 0);
}

TEST_F(LensGridNamesTest, NamerRecognisesGridNamesOnTheCentre) {
    const TkInt a = Add("Grid0x0", 0.0, 0.01);
    const TkInt b = Add("Grid-2x5", 0.5, 0.5);
    const TkInt c = Add("4,1", -0.5, 0.5);
    LensNamer namer(app, cam, 0, Aspect());
    namer.AssignTrackerNames();
    ASSERT_EQ(namer.namedCount, 3);
    EXPECT_EQ(namer.trackers[1].column, -2);
    EXPECT_EQ(namer.trackers[1].row, 5);
    EXPECT_EQ(namer.trackers[2].column, 4);
    EXPECT_EQ(Name(a), "Grid0x0");
    EXPECT_EQ(Name(b), "Grid-2x5");
    EXPECT_EQ(Name(c), "4,1");
    EXPECT_TRUE(namer.message.Len() == 0);
}

TEST_F(LensGridNamesTest, SingleTrackerAndNoTracker) {
    {
        LensGridArgs args;
        args.object = cam;
        LensGrid grid(app, args);
        grid.AssignTrackerNames();
        EXPECT_EQ(grid.namedCount, 0);
        RString name;
        app->GetObjName(cam, name);
        const std::string expect = std::string("No valid trackers on ") + static_cast<const char*>(name);
        EXPECT_EQ(std::string(grid.message), expect);
    }
    const TkInt t = Add(nullptr, 0.3, -0.2);
    LensGridArgs args;
    args.object = cam;
    LensGrid grid(app, args);
    grid.AssignTrackerNames();
    EXPECT_EQ(grid.namedCount, 1);
    EXPECT_DOUBLE_EQ(grid.halfSide, 0.5);
    EXPECT_EQ(Name(t), "Grid0x0");
    EXPECT_EQ(grid.message.Len(), 0);
}

TEST_F(LensGridNamesTest, CentreIsNearestInAspectScaledUnits) {
    ASSERT_GT(Aspect(), 1.3);
    // 0.1 across the width is farther than 0.095 * aspect down the height.
    const double dy = 0.095 * Aspect();
    const TkInt wide = Add(nullptr, 0.1, 0.0);
    const TkInt tall = Add(nullptr, 0.0, dy);
    LensGridArgs args;
    args.object = cam;
    LensGrid grid(app, args);
    grid.AssignTrackerNames();
    EXPECT_EQ(Name(tall), "Grid0x0");
    EXPECT_NE(Name(wide), "Grid0x0");
}

TEST_F(LensGridNamesTest, EqualDistancesPickTheFirstTracker) {
    for (int order = 0; order < 2; order++) {
        const double first = order ? -0.1 : 0.1;
        const TkInt a = Add(nullptr, first, 0.0);
        const TkInt b = Add(nullptr, -first, 0.0);
        LensGridArgs args;
        args.object = cam;
        LensGrid grid(app, args);
        grid.AssignTrackerNames();
        EXPECT_EQ(Name(a), "Grid0x0");
        EXPECT_EQ(Name(b), order ? "Grid1x0" : "Grid-1x0");
        app->SetTrackerHistory(a, 0, 0, PoinT(0, 0), 0, 0);
        app->SetTrackerHistory(b, 0, 0, PoinT(0, 0), 0, 0);
    }
}

TEST_F(LensGridNamesTest, FindPassesOverAnInvalidEntryOfTheCell) {
    const TkInt a = Add("0,0", 0.0, 0.0);
    const TkInt b = Add("1,0", 0.2, 0.0);
    const TkInt c = Add("1,0", 0.25, 0.01);
    app->SetTrackerHistory(a, 3, TrackValid, PoinT(0, 0), 1.0, 0);
    app->SetTrackerHistory(c, 3, TrackValid, PoinT(0.3, 0.02), 1.0, 0);
    LensGridArgs args;
    args.object = cam;
    LensGrid grid(app, args);
    grid.AssignTrackerNames();
    ASSERT_EQ(grid.namedCount, 3);
    PoinT p;
    ASSERT_EQ(grid.Find(1, 0, 0, p), 1);
    EXPECT_NEAR(p.x, 0.2 * Aspect(), 1e-6);  // the first of the cell
    ASSERT_EQ(grid.Find(1, 0, 3, p), 1);     // b is not valid at frame 3
    EXPECT_NEAR(p.x, 0.3 * Aspect(), 1e-6);
    EXPECT_NEAR(p.y, 0.02, 1e-6);
    EXPECT_EQ(grid.Find(2, 0, 0, p), 0);
    EXPECT_EQ(grid.TkValid(b, 3), 0);
    EXPECT_EQ(grid.TkValid(b, 0), 1);
}

TEST_F(LensGridNamesTest, SetNameWritesNegativeCellsAndWidensTheBox) {
    const TkInt t = Add(nullptr, 0.0, 0.0);
    LensGridArgs args;
    args.object = cam;
    LensGrid grid(app, args);
    grid.trackers.push_back(LensGridTracker{1.0, t, -1000, -1000});
    grid.trackers.push_back(LensGridTracker{1.0, t, -1000, -1000});
    grid.SetName(t, -2, 1);
    EXPECT_EQ(Name(t), "Grid-2x1");
    EXPECT_EQ(grid.trackers[1].column, -2);
    EXPECT_EQ(grid.trackers[1].row, 1);
    EXPECT_EQ(grid.minColumn, -2);
    EXPECT_EQ(grid.maxColumn, -2);
    EXPECT_EQ(grid.minRow, 1);
    EXPECT_EQ(grid.maxRow, 1);
}

TEST_F(LensGridNamesTest, ToolScriptCallNamesTheGrid) {
    const auto truth = PlaceGrid(-3, 3, -2, 2);
    LnTool tool(app, cam);
    KvValue result;
    ASSERT_EQ(tool.FunEval("AssignTrackerNames", {}, result), kKvDone);
    EXPECT_EQ(result.kind, KvValue::kString);
    for (const auto& [t, cell] : truth)
        EXPECT_EQ(Name(t), "Grid" + std::to_string(cell.column) + "x" + std::to_string(cell.row));

    // No valid tracker at the tool's frame: the message comes back.
    LnTool other(app, cam);
    other.refFrame = 7;
    ASSERT_EQ(other.FunEval("AssignTrackerNames", {}, result), kKvDone);
    EXPECT_EQ(std::string(result.str).rfind("No valid trackers on ", 0), 0u);
}

}  // namespace
