#include "engine/trackers/tracker_reports.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/pixel_types.h"
#include "engine/images/still_images.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/tests/tracker_fixture.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::TrackerTest;

constexpr int kValid = TrackProcessed | TrackEnabled | TrackValid;
const int kColours[5] = {0x10, 0x11, 0x12, 0x13, 0x14};

class ReportsTest : public TrackerTest {
protected:
    // A tracker of o on from frame 0, valid on frames [first, last].
    TkInt ValidOn(Pint o, int first, int last) {
        TkInt t = app->NewTracker(o);
        app->SetTrackerEnable(t, 0, 1);
        for (int f = first; f <= last; f++) app->SetTrackerHistory(t, f, kValid, PoinT(0.1, 0.1), 0.9, 1);
        return t;
    }
    // The table index of each colour written.
    std::vector<int> Entries(int first, int last) {
        Tab<int> out;
        app->GetBackgroundColor(first, last, kColours, out);
        std::vector<int> v;
        for (int c : out) v.push_back(c - kColours[0]);
        return v;
    }
    std::string Info(TkInt t, int frame) {
        RString text;
        app->GetTrackerInfo(t, frame, text);
        return static_cast<const char*>(text);
    }
    std::vector<std::string> Names(const Tab<TkInt>& list) {
        std::vector<std::string> v;
        for (TkInt t : list) v.push_back(Name(t));
        return v;
    }
};

TEST_F(ReportsTest, TimeBarColoursFollowTheTrackerCounts) {
    ASSERT_EQ(PrefI(46), 12);
    int required = 0, minimum = 0, hr = 0, hm = 0;
    app->ReqdTrackers(cam, required, minimum, hr, hm);
    ASSERT_EQ(required, 6);
    ASSERT_EQ(minimum, 4);
    // Followed from frame f to f + 1: 12 trackers below 15, 8 below 25, 5
    // below 35, 3 below 45, none after.
    for (int i = 0; i < 4; i++) ValidOn(cam, 0, 15);
    for (int i = 0; i < 3; i++) ValidOn(cam, 0, 25);
    for (int i = 0; i < 2; i++) ValidOn(cam, 0, 35);
    for (int i = 0; i < 3; i++) ValidOn(cam, 0, 45);
    // Neither zero-weighted nor far trackers count on ordinary frames.
    TkInt zwt = ValidOn(cam, 0, 99);
    app->SetIsZWT(zwt, 1);
    TkInt far = ValidOn(cam, 0, 99);
    app->SetTrackerWantFar(far, 1);

    const std::vector<int> e = Entries(5, 60);
    ASSERT_EQ(e.size(), 62u);  // frames 0 .. last + 1
    struct Case {
        int frame, entry;
    };
    for (Case c : {Case{0, 0}, Case{4, 0}, Case{5, 4}, Case{14, 4}, Case{15, 3}, Case{24, 3}, Case{25, 2},
                   Case{34, 2}, Case{35, 1}, Case{44, 1}, Case{45, 1}, Case{61, 1}})
        EXPECT_EQ(e[static_cast<size_t>(c.frame)], c.entry) << "frame " << c.frame;

    // A range that ends before it starts: every entry is the outside colour.
    const std::vector<int> empty = Entries(50, 40);
    ASSERT_EQ(empty.size(), 42u);
    for (int v : empty) EXPECT_EQ(v, 0);
}

TEST_F(ReportsTest, TripodFramesCountFarTrackers) {
    app->SetSolverMode(cam, 2);
    std::vector<TkInt> far;
    for (int i = 0; i < 3; i++) {
        far.push_back(ValidOn(cam, 0, 10 + 10 * i));  // 3 far below 10, 2 below 20, 1 below 30
        app->SetTrackerWantFar(far.back(), 1);
    }
    for (int i = 0; i < 6; i++) ValidOn(cam, 0, 99);  // near ones do not count
    const std::vector<int> e = Entries(0, 40);
    struct Case {
        int frame, entry;
    };
    for (Case c : {Case{5, 3}, Case{15, 2}, Case{25, 1}, Case{35, 1}})
        EXPECT_EQ(e[static_cast<size_t>(c.frame)], c.entry) << "frame " << c.frame;
}

TEST_F(ReportsTest, LastFrameOfTheShotTakesTheColourBeforeIt) {
    for (int i = 0; i < 12; i++) ValidOn(cam, 0, 99);
    const std::vector<int> e = Entries(90, 99);
    ASSERT_EQ(e.size(), 100u);
    EXPECT_EQ(e[89], 0);
    EXPECT_EQ(e[98], 4);
    EXPECT_EQ(e[99], 4);  // nothing follows frame 99; without the copy it would read 0 trackers
    // Short of the end, the entry after the range has no following frame
    // counted and shows too few trackers.
    const std::vector<int> mid = Entries(10, 19);
    ASSERT_EQ(mid.size(), 21u);
    EXPECT_EQ(mid[19], 4);
    EXPECT_EQ(mid[20], 1);
}

// Ends a script or a stored scene sets: a range to INT_MAX on a short shot is
// cut at the shot's end; a shot ending at INT_MAX colours a short range as
// any shot does (without holds: its hold table cannot be held), and a range
// reaching its end needs INT_MAX + 1 entries, so it gets none.
TEST_F(ReportsTest, TimeBarColoursAtTheEndsOfTheIntRange) {
    for (int i = 0; i < 12; i++) ValidOn(cam, 0, 99);
    const struct {
        const char* name;
        int shotEnd, first, last;
        size_t entries;
    } cases[] = {
        {"range to INT_MAX", 99, 90, INT_MAX, 100},
        {"shot to INT_MAX", INT_MAX, 90, 98, 100},
        {"both to INT_MAX", INT_MAX, 90, INT_MAX, 0},
        {"both at INT_MAX", INT_MAX, INT_MAX, INT_MAX, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->SetShotEnd(0, c.shotEnd);
        const std::vector<int> e = Entries(c.first, c.last);
        ASSERT_EQ(e.size(), c.entries);
        if (c.entries == 0) continue;
        EXPECT_EQ(e[89], 0);
        EXPECT_EQ(e[98], 4);
        // Frame 99 is the shot's last (copied) or has no tracker to follow to.
        EXPECT_EQ(e[99], c.shotEnd == 99 ? 4 : 1);
    }
}

// Frames with a known colour at every pixel, attached to shot 0 as 16-bit DPX.
class AverageColourTest : public ReportsTest {
protected:
    static constexpr int kW = 16, kH = 12;
    void UseFrame(const std::function<FPixel(int, int)>& colour) {
        ImgBuffer* img = MakeGenericImgBuffer16(kW, kH, nullptr, 1);
        std::vector<Pixel> row(kW);
        auto q = [](float v) { return static_cast<uint16_t>(std::lround(v * 65535)); };
        for (int y = 0; y < kH; y++) {
            for (int x = 0; x < kW; x++) {
                const FPixel c = colour(x, y);
                row[static_cast<size_t>(x)] = Pixel{q(c.r), q(c.g), q(c.b), 65535};
            }
            img->SetPix(0, y, kW, row.data());
        }
        ASSERT_EQ(WriteStillImage((dir.path() + "/ac.0001.dpx").c_str(), img, "none", 1.0), 1);
        img->OptRelease();
        {
            UndoSuspender quiet(app);
            app->SetShotName(0, (dir.path() + "/ac.0001.dpx").c_str());
            app->SetShotFrameCount(0, 1);
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, 0);
            app->Set16BitSrcShot(0, 1);
        }
        app->FlushShot(0);
        ASSERT_EQ(app->GetWidth(0), kW);
        ASSERT_EQ(app->GetHeight(0), kH);
    }
    // A tracker tracked at the centre of pixel (x, y) at frame 0, its pattern
    // reaching halfX and halfY pixels either side.
    TkInt At(double x, double y, double halfX, double halfY) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerHistory(t, 0, kValid, PoinT(2 * (x + 0.5) / kW - 1, 2 * (y + 0.5) / kH - 1), 0.9, 1);
        app->SetTrackerSizeUV(t, 0, PoinT(2 * halfX / kW, 2 * halfY / kH));
        return t;
    }
    corvex::test::TempDir dir;
};

TEST_F(AverageColourTest, ThreeByThreePatternWeighsByTheCosine) {
    // Red on the centre pixel (5, 4), green on its edge neighbours, blue on
    // its corners; a bright frame around them that must not count.
    UseFrame([](int x, int y) {
        const int dx = std::abs(x - 5), dy = std::abs(y - 4);
        if (dx > 1 || dy > 1) return FPixel{1, 1, 1};
        if (dx + dy == 0) return FPixel{1, 0, 0};
        if (dx + dy == 1) return FPixel{0, 1, 0};
        return FPixel{0, 0, 1};
    });
    const TkInt t = At(5, 4, 1, 1);
    Vector rgb;
    ASSERT_EQ(app->ComputeAverageColor(t, 0, rgb, 0), 1);
    const double edge = std::cos(M_PI / 4), corner = std::cos(M_PI / 2 * std::sqrt(0.5));
    const double sum = 1 + 4 * edge + 4 * corner;
    EXPECT_NEAR(rgb.x, 1 / sum, 1e-6);
    EXPECT_NEAR(rgb.y, 4 * edge / sum, 1e-6);
    EXPECT_NEAR(rgb.z, 4 * corner / sum, 1e-6);
}

TEST_F(AverageColourTest, RectangleIsClippedToTheImageAndFailsWithoutAPosition) {
    UseFrame([](int x, int y) { return FPixel{x / 15.0f, y / 11.0f, 0.5f}; });
    // A pattern of one pixel reads that pixel alone.
    Vector rgb;
    ASSERT_EQ(app->ComputeAverageColor(At(7, 3, 0, 0), 0, rgb, 0), 1);
    EXPECT_NEAR(rgb.x, 7 / 15.0, 1e-4);
    EXPECT_NEAR(rgb.y, 3 / 11.0, 1e-4);
    EXPECT_NEAR(rgb.z, 0.5, 1e-4);
    // Cut at the left edge to columns 0-2, weighed about their own middle.
    ASSERT_EQ(app->ComputeAverageColor(At(0, 5, 2, 0), 0, rgb, 0), 1);
    EXPECT_NEAR(rgb.x, 1 / 15.0, 1e-4);
    EXPECT_NEAR(rgb.y, 5 / 11.0, 1e-4);
    // An even width is weighed symmetrically about its middle too.
    ASSERT_EQ(app->ComputeAverageColor(At(7.5, 5, 1.5, 0), 0, rgb, 0), 1);  // columns 6-9
    EXPECT_NEAR(rgb.x, 7.5 / 15, 1e-4);

    struct Case {
        const char* what;
        TkInt t;
        int frame;
    };
    TkInt outside = At(40, 5, 2, 2);  // wholly right of the image
    TkInt planar = At(5, 5, 2, 2);
    app->SetTrackerType(planar, kTrackerPlanar);
    // A position or pattern extent that is not a number (a damaged scene)
    // is no rectangle: it averaged the whole frame and reported success.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TkInt nanU = At(5, 5, 2, 2), nanV = At(5, 5, 2, 2), nanSize = At(5, 5, 2, 2), infSize = At(5, 5, 2, 2);
    app->SetTrackerHistory(nanU, 0, kValid, PoinT(nan, 0), 0.9, 1);
    app->SetTrackerHistory(nanV, 0, kValid, PoinT(0, nan), 0.9, 1);
    app->SetTrackerSizeUV(nanSize, 0, PoinT(0.1, nan));
    app->SetTrackerSizeUV(infSize, 0, PoinT(std::numeric_limits<double>::infinity(), 0.1));
    for (Case c :
         {Case{"no history", At(5, 5, 2, 2), 3}, Case{"outside", outside, 0}, Case{"u NaN", nanU, 0},
          Case{"v NaN", nanV, 0}, Case{"extent NaN", nanSize, 0}, Case{"extent infinite", infSize, 0}}) {
        Vector kept(-1, -2, -3);
        EXPECT_EQ(app->ComputeAverageColor(c.t, c.frame, kept, 0), 0) << c.what;
        EXPECT_EQ(kept.x, -1) << c.what;
        EXPECT_EQ(kept.z, -3) << c.what;
    }
    // A planar tracker without corners has no plane to average: black.
    Vector none(-1, -2, -3);
    EXPECT_EQ(app->ComputeAverageColor(planar, 0, none, 0), 0);
    EXPECT_EQ(none, Vector(0, 0, 0));
}

TEST_F(ReportsTest, InfoReadoutOfASolvedSeedTracker) {
    ASSERT_EQ(app->GetWidth(0), 1920);
    ASSERT_EQ(app->GetHeight(0), 1080);
    app->SetObjWorldSize(cam, 100);
    TkInt t = app->NewTracker(cam);
    app->SetTrackerName(t, "Tracker8");
    app->SetIsZWT(t, 1);
    app->SetTrackerIsSeed(t, 1);
    app->SetTrackerEnable(t, 0, 1);
    app->SetTrackerHistory(t, 4, kValid, PoinT(0.5, -0.5), 0.9, 1);
    app->SetTrackerSolvePos(t, Vector(1.5, 2.25, -10), 1);
    app->SetTrackerError(t, 0.001);
    EXPECT_EQ(Info(t, 4),
              "Tracker8 (ZWT, seed)\r\n2D: 1440.0, 270.0\r\n3D: 1.500, 2.250, -10.000\r\nError: 0.96 hpix");
    // A frame without history has no position line.
    EXPECT_EQ(Info(t, 5), "Tracker8 (ZWT, seed)\r\n3D: 1.500, 2.250, -10.000\r\nError: 0.96 hpix");
}

TEST_F(ReportsTest, InfoReadoutFlagsObjectAndLocks) {
    app->SetObjWorldSize(cam, 0.5);  // rint(5.301): five places
    TkInt target = app->NewTracker(cam);
    app->SetTrackerName(target, "Tracker5");
    TkInt t = app->NewTracker(cam);
    app->SetTrackerName(t, "Spot");
    EXPECT_EQ(Info(t, 0), "Spot");

    app->SetTrackerExportable(t, 0);
    app->SetTrackerIsPegged(t, 1);
    EXPECT_EQ(Info(t, 0), "Spot (pegged, no export)");
    app->SetTrackerExportable(t, 1);
    app->SetTrackerIsPegged(t, 0);

    app->SetTrackerAxisLock(t, 0x5);
    app->SetTrackerSeedPos(t, Vector(1.25, 2.5, -3));
    EXPECT_EQ(Info(t, 0), "Spot\r\nLocks: x=1.25000 z=-3.00000");
    // Display axes with z up on screen: internal z shows as y.
    app->SetI(1, kClassScene, 4);
    EXPECT_EQ(Info(t, 0), "Spot\r\nLocks: x=1.25000 y=-3.00000");
    app->SetTrackerLink(t, target);
    EXPECT_EQ(Info(t, 0), "Spot\r\nXY locked to: Tracker5");
    app->SetTrackerDist(t, 2);
    EXPECT_EQ(Info(t, 0), "Spot\r\nXY locked to: Tracker5 distance 2.00000");

    Pint other = app->NewCamera();
    app->SetObjName(cam, "Left");
    (void)other;
    app->SetTrackerLink(t, -1);
    app->SetTrackerAxisLock(t, 0);
    EXPECT_EQ(Info(t, 0), "Spot\r\nLeft");
}

TEST_F(ReportsTest, InfoDecimalsFollowTheWorldSize) {
    struct Case {
        double worldSize;
        const char* want;
    };
    TkInt t = app->NewTracker(cam);
    app->SetTrackerName(t, "T");
    app->SetTrackerAxisLock(t, 0x1);
    app->SetTrackerSeedPos(t, Vector(1, 0, 0));
    for (Case c : {Case{100, "T\r\nLocks: x=1.000"}, Case{0.5, "T\r\nLocks: x=1.00000"},
                   Case{1000000, "T\r\nLocks: x=1"}, Case{1e9, "T\r\nLocks: x=1"},
                   Case{0, "T\r\nLocks: x=1.000000000000000"}}) {
        app->SetObjWorldSize(cam, c.worldSize);
        EXPECT_EQ(Info(t, 0), c.want) << c.worldSize;
    }
}

TEST(BarGraphNameKey, DigitRunsArePaddedToSixPlaces) {
    struct Case {
        const char *name, *key;
    };
    for (Case c : {Case{"Tracker9", "Tracker000009"}, Case{"Tracker10a", "Tracker000010a"},
                   Case{"a1b22c", "a000001b000022c"}, Case{"x007", "x000007"}, Case{"0", "000000"},
                   Case{"T1234567", "T1234567"}, Case{"T12345678901234567890", "T12345678901234567890"},
                   Case{"", ""}, Case{"plain", "plain"}}) {
        RString key;
        BarGraphNameKey(c.name, key);
        EXPECT_STREQ(key, c.key) << c.name;
    }
}

TEST_F(ReportsTest, BarGraphOrders) {
    struct Spec {
        const char* name;
        double error;
        int on, off;  // on span
        int colour;
    };
    const Spec specs[] = {
        {"Tracker100", 0.2, 30, 60, kTrackerColorUnset},
        {"Tracker10a", 0.9, 10, 80, kTrackerColorUnset},
        {"Tracker2", 0.5, 20, 50, kTrackerColorUnset},
        {"Tracker10", 0.1, 40, 45, kTrackerColorUnset},
    };
    for (const Spec& s : specs) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerName(t, s.name);
        app->SetTrackerError(t, s.error);
        app->SetTrackerEnable(t, s.on, 1);
        app->SetTrackerEnable(t, s.off + 1, 0);
        app->SetTrackerColor(t, s.colour);
    }
    app->groupColor = 1;
    struct Case {
        int mode;
        double playRate;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {2, 1, {"Tracker2", "Tracker10", "Tracker10a", "Tracker100"}},
        {3, 1, {"Tracker10a", "Tracker2", "Tracker100", "Tracker10"}},
        {0, 1, {"Tracker10a", "Tracker2", "Tracker100", "Tracker10"}},   // first frame
        {0, -1, {"Tracker10", "Tracker2", "Tracker100", "Tracker10a"}},  // backward: last frame
        {1, 1, {"Tracker10", "Tracker2", "Tracker100", "Tracker10a"}},   // span length
    };
    for (const Case& c : cases) {
        app->playRate = c.playRate;
        Tab<TkInt> list;
        app->BarGraphList(list, -1, c.mode, 0);
        EXPECT_EQ(Names(list), c.want) << "mode " << c.mode << " rate " << c.playRate;
    }
    app->playRate = 1;

    // Grouped by colour: coloured trackers first, by colour value.
    app->SetTrackerColor(3, 0x0000FF);
    app->SetTrackerColor(0, 0x00FF00);
    Tab<TkInt> list;
    app->BarGraphList(list, -1, 2, 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Tracker10", "Tracker100", "Tracker2", "Tracker10a"}));
    app->groupColor = 0;
    app->BarGraphList(list, -1, 2, 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Tracker2", "Tracker10", "Tracker10a", "Tracker100"}));

    // The settings stand in for negative arguments; 9999 re-sorts the list given.
    app->barSortMode = 3;
    app->BarGraphList(list, -1, -1, 9999);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Tracker10a", "Tracker2", "Tracker100", "Tracker10"}));
    // Any other source lists the selection.
    app->SetSelected(0, 1);
    app->SetSelected(3, 1);
    app->BarGraphList(list, -1, 2, 1);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Tracker10", "Tracker100"}));
    app->ClearSelection();
    app->BarGraphList(list, -1, 2, 1);
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
