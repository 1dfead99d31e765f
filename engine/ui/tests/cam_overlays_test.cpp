// What a camera view draws over the frame, drawn through the test window
// layer into a memory bitmap and read back, with the hit tests that share
// each item's geometry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/autotrack/areal_map.h"
#include "engine/autotrack/blip.h"
#include "engine/platform/window_gdi.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"
#include "engine/ui/safe_areas.h"
#include "testsupport/areal_maps.h"
#include "testsupport/test_windows.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::MemBitmap;
using corvex::test::TestWindows;

// The test layer, counting the line segments drawn.
class CountingWindows : public TestWindows {
public:
    BOOL LineTo(HDC dc, int x, int y) override {
        segments++;
        return TestWindows::LineTo(dc, x, y);
    }
    int segments = 0;
};

class CamOverlays : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        layer = std::make_unique<CountingWindows>();
        view = layer->MakeCamView(app, 0, false, RECT{0, 0, 1000, 500});
        app->SetShotAspect(view->shot, 2.0);
        view->ReloadView(0, 0);
        dc = CreateCompatibleDC(nullptr);
        canvas = CreateCompatibleBitmap(dc, 1000, 500);
        SelectObject(dc, canvas);
        bits = static_cast<MemBitmap*>(canvas);
    }
    void TearDown() override {
        DeleteObject(canvas);
        DeleteDC(dc);
        layer.reset();
        FreshSceneTest::TearDown();
    }
    void Clear() { std::fill(bits->pixels.begin(), bits->pixels.end(), 0u); }
    int Count(uint32_t colour) const {
        return int(std::count(bits->pixels.begin(), bits->pixels.end(), colour));
    }
    // A point in the camera's own frame (it looks along its -Z) in the world.
    Vector FromCamera(const Vector& local) const { return local * app->GetObjTrans(cam, 0); }
    IPoint At(const PoinT& uv) const {
        const PoinT s = view->UV2Scn(uv);
        return IPoint(int(std::lround(s.x)), int(std::lround(s.y)));
    }

    std::unique_ptr<CountingWindows> layer;
    CamView* view = nullptr;
    HDC dc = nullptr;
    HBITMAP canvas = nullptr;
    MemBitmap* bits = nullptr;
};

TEST_F(CamOverlays, CheckHitsPreferEndsThenLinesAndLowerIndices) {
    struct Line {
        PoinT e0, e1;
    };
    // Line 1 starts where line 0 ends; line 3 starts on line 2's body; line
    // 4's ends lie within one handle of each other.
    const Line lines[] = {{PoinT(-0.5, 0), PoinT(0.5, 0)},
                          {PoinT(0.5, 0), PoinT(0.5, 0.5)},
                          {PoinT(-0.5, -0.5), PoinT(0.5, -0.5)},
                          {PoinT(0, -0.5), PoinT(0, -0.9)},
                          {PoinT(-0.8, 0.8), PoinT(-0.799, 0.8)}};
    {
        UndoSuspender quiet(app);
        for (const Line& l : lines) {
            const int i = app->NewCheck(cam);
            app->SetCheckEnd(cam, i, 0, l.e0);
            app->SetCheckEnd(cam, i, 1, l.e1);
        }
    }
    struct Case {
        PoinT at;
        int hit;
    };
    for (const Case c : {Case{PoinT(0.5, 0), 2}, Case{PoinT(-0.5, 0), 1}, Case{PoinT(0.1, 0), 0},
                         Case{PoinT(0, -0.5), 8}, Case{PoinT(0, -0.9), 14}, Case{PoinT(-0.8, 0.8), 17}}) {
        int hit = -1;
        ASSERT_EQ(view->HitCheck(At(c.at), cam, hit), 1);
        EXPECT_EQ(hit, c.hit) << c.at.x << ", " << c.at.y;
    }
    int hit = -1;
    EXPECT_EQ(view->HitCheck(At(PoinT(0.9, 0.9)), cam, hit), 0);
}

// A checkline end that is not finite rounded to the window's edge: a handle
// was drawn there and the line was hit from there to the other end, where
// nothing is drawn. Such an end and its line are neither drawn nor hit; the
// finite end still is, so the line can be picked.
TEST_F(CamOverlays, ACheckLineEndThatIsNotFiniteIsNeitherDrawnNorHit) {
    const double nan = std::nan(""), inf = INFINITY;
    {
        UndoSuspender quiet(app);
        const int a = app->NewCheck(cam);
        app->SetCheckEnd(cam, a, 0, PoinT(nan, 0.2));
        app->SetCheckEnd(cam, a, 1, PoinT(0.5, 0.2));
        const int b = app->NewCheck(cam);
        app->SetCheckEnd(cam, b, 0, PoinT(-0.5, -0.4));
        app->SetCheckEnd(cam, b, 1, PoinT(inf, -0.4));
    }
    struct Case {
        IPoint at;
        int hit;  // -1: nothing
    };
    const IPoint good0 = At(PoinT(0.5, 0.2)), good1 = At(PoinT(-0.5, -0.4));
    for (const Case c : {Case{good0, 2}, Case{good1, 5}, Case{IPoint(0, good0.y), -1},
                         Case{IPoint(2, good0.y), -1}, Case{IPoint(good0.x - 200, good0.y), -1},
                         Case{IPoint(good1.x + 200, good1.y), -1}, Case{IPoint(999, good1.y), -1}}) {
        int hit = -1;
        EXPECT_EQ(view->HitCheck(c.at, cam, hit), c.hit >= 0 ? 1 : 0) << c.at.x << ", " << c.at.y;
        if (c.hit >= 0) EXPECT_EQ(hit, c.hit) << c.at.x << ", " << c.at.y;
    }
    // Only the two finite ends' handles are drawn (in the end colour, black).
    const uint32_t marker = 0x00123456;
    std::fill(bits->pixels.begin(), bits->pixels.end(), marker);
    view->DrawCheck(dc, cam);
    const int side = 2 * PrefI(340);
    EXPECT_EQ(Count(0u), 2 * side * side);
    EXPECT_EQ(Count(marker), 1000 * 500 - 2 * side * side);
    EXPECT_EQ(bits->At(0, good0.y), marker);
}

TEST_F(CamOverlays, ADirectedXLineIsSolidRedWithAnArrowhead) {
    {
        UndoSuspender quiet(app);
        const int i = app->NewCheck(cam);
        app->SetCheckEnd(cam, i, 0, PoinT(-0.5, 0));
        app->SetCheckEnd(cam, i, 1, PoinT(0.5, 0));
        app->SetCheckType(cam, i, 0x101);
    }
    Clear();
    view->DrawCheck(dc, cam);
    const uint32_t red = 0x002020FF;
    const IPoint a = At(PoinT(-0.5, 0)), b = At(PoinT(0.5, 0));
    // Solid along the row between the handles.
    for (int x = a.x + 10; x < b.x - 20; x++) ASSERT_EQ(bits->At(x, a.y), red) << x;
    // The arrowhead at the second end, above and below the line.
    int above = 0, below = 0;
    for (int y = b.y - 8; y < b.y; y++)
        for (int x = b.x - 16; x < b.x; x++) above += bits->At(x, y) == red;
    for (int y = b.y + 1; y <= b.y + 8; y++)
        for (int x = b.x - 16; x < b.x; x++) below += bits->At(x, y) == red;
    EXPECT_GT(above, 5);
    EXPECT_GT(below, 5);
    // No arrowhead at the first end.
    int start = 0;
    for (int y = a.y - 8; y <= a.y + 8; y++)
        for (int x = a.x + 3; x < a.x + 16; x++) start += y != a.y && bits->At(x, y) == red;
    EXPECT_EQ(start, 0);
}

// The axis colours: X red; Y green and Z blue in axis setting 0, exchanged
// in setting 1; in setting 2, and for lines without an axis, the checkline
// colour.
TEST_F(CamOverlays, CheckLinesTakeTheirAxisColourOnlyInTheFirstTwoAxisSettings) {
    const uint32_t red = 0x002020FF, green = 0x0020FF20, blue = 0x00FF2020, plain = 0x00FF00FF;
    int line = -1;
    {
        UndoSuspender quiet(app);
        line = app->NewCheck(cam);
        app->SetCheckEnd(cam, line, 0, PoinT(-0.5, 0.25));
        app->SetCheckEnd(cam, line, 1, PoinT(0.5, 0.25));
    }
    struct Case {
        int axes, type;
        uint32_t colour;
    };
    for (const Case c : {Case{0, 1, red}, Case{0, 2, green}, Case{0, 3, blue}, Case{0, 0, plain},
                         Case{1, 1, red}, Case{1, 2, blue}, Case{1, 3, green}, Case{1, 0, plain},
                         Case{2, 1, red}, Case{2, 2, plain}, Case{2, 3, plain}, Case{2, 0, plain}}) {
        {
            UndoSuspender quiet(app);
            app->SetI(c.axes, kClassScene, 4);
            app->SetCheckType(cam, line, c.type);
        }
        Clear();
        view->DrawCheck(dc, cam);
        const IPoint a = At(PoinT(-0.5, 0.25)), b = At(PoinT(0.5, 0.25));
        // Dashed or solid, every pixel drawn along the row is in the colour.
        int on = 0, other = 0;
        for (int x = a.x + 10; x < b.x - 10; x++) {
            const uint32_t p = bits->At(x, a.y);
            on += p == c.colour;
            other += p != 0 && p != c.colour;
        }
        EXPECT_GT(on, 100) << "axis setting " << c.axes << ", type " << c.type;
        EXPECT_EQ(other, 0) << "axis setting " << c.axes << ", type " << c.type;
    }
}

TEST_F(CamOverlays, AtMostThirtyTwoSafeAreasAreDrawn) {
    std::string text;
    for (int i = 0; i < 40; i++) {
        const int lo = 5 + i, hi = 95 - i;
        text += std::to_string(lo) + " " + std::to_string(lo) + " " + std::to_string(hi) + " " +
                std::to_string(hi) + " Area " + std::to_string(i) + "\n";
    }
    FreeSafeAreas();
    ASSERT_EQ(ReadSafeAreaText(text.data(), text.size()), 40);
    app->mainView.safeMask = -1;
    layer->segments = 0;
    view->DrawSafe(dc);
    EXPECT_EQ(layer->segments, 32 * 4);
    const uint32_t pink = static_cast<uint32_t>(0x008080FF);
    // Area 31's top edge is drawn, area 32's is not.
    const IPoint drawn = At(PoinT(0, (5 + 31) * 0.02 - 1)), missing = At(PoinT(0, (5 + 32) * 0.02 - 1));
    EXPECT_EQ(bits->At(drawn.x, drawn.y), pink);
    EXPECT_NE(bits->At(missing.x, missing.y), pink);
    FreeSafeAreas();
}

// A stored map is outside data: a grid whose size does not fit the record
// (its cell count wrapping an int, or negative) draws no coverage vectors.
TEST_F(CamOverlays, CoverageVectorsAreDrawnOnlyForAGridThatFitsItsRecord) {
    const int frame = 0;
    const ShInt s = view->shot;
    auto segmentsWith = [&](int nx, int ny, int sourceFrame) {
        ArealMap m = corvex::shotkit::UniformArealMap(sourceFrame, FPoint{0.01f, 0.02f});
        m.nx = nx;
        m.ny = ny;
        app->SetShotArealMap(s, frame, &m);
        layer->segments = 0;
        view->DrawMotEst(dc, cam, frame);
        return layer->segments;
    };
    const int none = segmentsWith(10, 5, -1);
    // The average velocity, then a line and a three-sided arrowhead a cell.
    EXPECT_EQ(segmentsWith(10, 5, 0), none + 1 + 4 * 50);
    EXPECT_EQ(segmentsWith(12, 16, 0), none + 1 + 4 * 192);
    struct Grid {
        int nx, ny;
    };
    for (const Grid g : {Grid{3, 0x55555556}, Grid{65536, 65536}, Grid{13, 15}, Grid{-1, 5}})
        EXPECT_EQ(segmentsWith(g.nx, g.ny, 0), none) << g.nx << " x " << g.ny;
}

TEST_F(CamOverlays, ABigBlipIsHitTwoPixelsFurtherOut) {
    const int frame = 0;
    Blip small = DefaultBlip(), big = DefaultBlip();
    small.uv = FPoint{-0.5f, 0};
    small.type = kBlipSmallDark;
    big.uv = FPoint{0.5f, 0};
    big.type = kBlipBigBright;
    const int si = app->AddBlip(view->shot, frame, small);
    const int bi = app->AddBlip(view->shot, frame, big);
    const int tol = PrefI(340) + PrefI(362);
    const IPoint s = At(PoinT(-0.5, 0)), b = At(PoinT(0.5, 0));
    EXPECT_EQ(view->HitBlips(IPoint(s.x + tol, s.y), view->shot, frame), si);
    EXPECT_EQ(view->HitBlips(IPoint(s.x + tol + 1, s.y), view->shot, frame), -1);
    EXPECT_EQ(view->HitBlips(IPoint(b.x + tol + 2, b.y - tol - 2), view->shot, frame), bi);
    EXPECT_EQ(view->HitBlips(IPoint(b.x + tol + 3, b.y), view->shot, frame), -1);
    // Drawn the same way: the big one's square is 2 pixels larger on each side.
    Clear();
    view->DrawBlips(dc, view->shot, frame);
    const uint32_t positive = 0x000000FF, negative = 0x00FF0000;
    EXPECT_EQ(Count(negative), (2 * PrefI(340)) * (2 * PrefI(340)));
    EXPECT_EQ(Count(positive), (2 * PrefI(340) + 4) * (2 * PrefI(340) + 4));
    // A blip that became a tracker is neither drawn nor hit.
    Blip taken = big;
    taken.trk = 12345;
    app->SetBlip(view->shot, frame, bi, taken);
    EXPECT_EQ(view->HitBlips(b, view->shot, frame), -1);
}

TEST_F(CamOverlays, AThreePointFlexIsSeventyTwoSegments) {
    int flex = -1;
    {
        UndoSuspender quiet(app);
        flex = app->NewFlex();
        for (int k = 0; k < 3; k++) {
            app->AddFlexSeed(flex, k);
            app->SetFlexSeed(flex, k, FromCamera(Vector(-2 + 2 * k, 0.5 * k, -20)));
        }
        app->SetFlexVisible(flex, 1);
    }
    app->SetVF(0x2000, 1);
    Map3DCamView map(view);
    map.SetOverall(Transform(1.0), kCurrentFrame, -1);
    layer->segments = 0;
    Clear();
    app->DrawFlexes(dc, 0, map, 0);
    EXPECT_EQ(layer->segments, 72);
    EXPECT_GT(Count(static_cast<uint32_t>(0x00C0C000)), 50);  // the default flex colour
    // Hidden by the view flag.
    app->SetVF(0x2000, 0);
    layer->segments = 0;
    app->DrawFlexes(dc, 0, map, 0);
    EXPECT_EQ(layer->segments, 0);
}

TEST_F(CamOverlays, AnExtraPointBehindTheCameraIsNeitherDrawnNorHit) {
    int front = -1, behind = -1;
    {
        UndoSuspender quiet(app);
        front = app->AddExtra();
        app->SetExtraPos(front, 0, FromCamera(Vector(0, 0, -10)));
        app->SetExtraShow(front, 1);
        behind = app->AddExtra();
        app->SetExtraPos(behind, 0, FromCamera(Vector(0.3, 0.2, 10)));
        app->SetExtraShow(behind, 1);
    }
    for (int vr : {0, 1}) {
        SCOPED_TRACE(vr ? "360-degree view" : "perspective view");
        {
            UndoSuspender quiet(app);
            app->SetShotPreVRMode(view->shot, vr);
        }
        Map3DCamView map(view);
        map.SetOverall(Transform(1.0), kCurrentFrame, -1);
        IPoint p;
        int inFront = -1;
        map.ToIP(FromCamera(Vector(0.3, 0.2, 10)), &p, &inFront);
        EXPECT_EQ(inFront, 0);
        layer->segments = 0;
        Clear();
        view->DrawExtra(0, dc, behind, map);
        EXPECT_EQ(layer->segments, 0);
        EXPECT_EQ(view->HitExtra(POINT{p.x, p.y}, 0, behind, map), 0);
        view->DrawExtra(0, dc, front, map);
        EXPECT_EQ(layer->segments, 2);
        map.ToIP(FromCamera(Vector(0, 0, -10)), &p, &inFront);
        EXPECT_EQ(inFront, 1);
        EXPECT_EQ(view->HitExtra(POINT{p.x + 2, p.y + 2}, 0, front, map), 1);
    }
}

// A point just in front of the camera's plane, beside its axis, projects
// far outside the int range (the projection answers INT_MIN there). Its X,
// light circle and ray were laid out from it in 32-bit arithmetic.
TEST_F(CamOverlays, ItemsProjectedPastTheIntRangeAreDrawnAndHitWithoutOverflow) {
    const Vector nearPlane = FromCamera(Vector(1, 0.5, -1e-12)), ahead = FromCamera(Vector(0, 0, -10));
    int extra = -1, light = -1;
    {
        UndoSuspender quiet(app);
        extra = app->AddExtra();
        app->SetExtraPos(extra, 0, nearPlane);
        app->SetExtraShow(extra, 1);
        light = app->NewLight();
        app->SetLightShow(light, 1);
        app->SetLightPos(light, 0, nearPlane);
        const TkInt a = corvex::test::AddSolvedTracker(*app, cam, ahead);
        const TkInt b = corvex::test::AddSolvedTracker(*app, cam, nearPlane);
        const int r = app->NewRay(light);
        app->SetRaySrc(light, r, a);
        app->SetRayDst(light, r, b);
    }
    Map3DCamView map(view);
    map.SetOverall(Transform(1.0), kCurrentFrame, -1);
    IPoint p, centre;
    int front = 0;
    map.ToIP(nearPlane, &p, &front);
    ASSERT_EQ(front, 1);
    map.ToIP(ahead, &centre, &front);
    Clear();
    layer->segments = 0;
    view->DrawExtra(0, dc, extra, map);
    EXPECT_EQ(view->HitExtra(POINT{centre.x, centre.y}, 0, extra, map), 0);
    // The ray to such an end is left out, as one to an end behind the camera
    // is: drawn to INT_MIN it would point up and left whatever its side.
    layer->segments = 0;
    app->DrawRays(light, 0, dc, map, 0);
    EXPECT_EQ(layer->segments, 0);
    int hit = -2;
    EXPECT_EQ(app->HitRays(IPoint(centre.x, centre.y + 150), light, 0, map, 0, hit), 0);
    // Nothing of them lands at the picture's middle.
    EXPECT_EQ(bits->At(500, 250), 0u);
}

TEST_F(CamOverlays, LightMarkersAndRaysAreHitWhereTheyAreDrawn) {
    int light = -1;
    {
        UndoSuspender quiet(app);
        light = app->NewLight();
        app->SetLightShow(light, 1);
        app->SetLightPos(light, 0, FromCamera(Vector(0, 0, -10)));
        const TkInt a = corvex::test::AddSolvedTracker(*app, cam, FromCamera(Vector(-2, 1, -10)));
        const TkInt b = corvex::test::AddSolvedTracker(*app, cam, FromCamera(Vector(2, 1, -10)));
        const int r = app->NewRay(light);
        app->SetRaySrc(light, r, a);
        app->SetRayDst(light, r, b);
        // A ray whose end lies behind the camera is neither drawn nor hit.
        const TkInt c = corvex::test::AddSolvedTracker(*app, cam, FromCamera(Vector(0, -1, 10)));
        const int r2 = app->NewRay(light);
        app->SetRaySrc(light, r2, a);
        app->SetRayDst(light, r2, c);
    }
    Map3DCamView map(view);
    map.SetOverall(Transform(1.0), kCurrentFrame, -1);
    IPoint centre, a, b;
    int front = 0;
    map.ToIP(FromCamera(Vector(0, 0, -10)), &centre, &front);
    map.ToIP(FromCamera(Vector(-2, 1, -10)), &a, &front);
    map.ToIP(FromCamera(Vector(2, 1, -10)), &b, &front);
    Clear();
    layer->segments = 0;
    app->DrawRays(light, 0, dc, map, 0);
    EXPECT_EQ(layer->segments, 4);  // one ray and its arrowhead's three sides
    const uint32_t ray = 0x0000FFFF;
    EXPECT_GT(Count(ray), 100);
    EXPECT_EQ(bits->At((a.x + b.x) / 2, a.y), ray);
    int hit = -2;
    ASSERT_EQ(app->HitRays(IPoint(centre.x + 8, centre.y), light, 0, map, 0, hit), 1);
    EXPECT_EQ(hit, -1);
    ASSERT_EQ(app->HitRays(IPoint((a.x + b.x) / 2, a.y), light, 0, map, 0, hit), 1);
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(app->HitRays(IPoint(centre.x, centre.y + 150), light, 0, map, 0, hit), 0);
    {
        UndoSuspender quiet(app);
        app->SetLightShow(light, 0);
    }
    EXPECT_EQ(app->HitRays(IPoint(centre.x + 8, centre.y), light, 0, map, 0, hit), 0);
}

}  // namespace
