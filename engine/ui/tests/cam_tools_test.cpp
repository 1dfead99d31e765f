// The camera view's tracker tools: common values of the selection, the
// axis-lock menu, the selection's description, the rectangle lasso, the
// mouse overlay and the colour average under a tracker.

#include "engine/ui/cam_tools.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/pixel_types.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_mouse_overlay.h"
#include "engine/ui/cam_view.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::AddSolvedTracker;
using corvex::test::AddTestTracker;

// Fixture that adds a selection helper to the fresh scene, whose `app` and `cam` the tests use
// directly. A test that needs a camera view builds it from a local TestWindows, so that layer is
// destroyed at the end of the test body, before the base fixture tears the scene down.
class CamTools : public corvex::test::FreshSceneTest {
protected:
    // Replaces the selection instead of adding to it, so a test can call it again without regard
    // to what was selected before; an empty list leaves nothing selected. The undo suspender ends
    // on return, so the command under test runs outside it.
    void Select(std::initializer_list<TkInt> ts) {
        UndoSuspender quiet(app);
        app->ClearSelection();
        for (TkInt t : ts) app->SetSelected(t, 1);
    }
};

TEST_F(CamTools, CommonValuesSkipLockedTrackersWhereTheCodeSays) {
    corvex::test::TestWindows windows;
    CamView* v = windows.MakeCamView(app, 0);
    const TkInt locked = AddTestTracker(*app, cam), open = AddTestTracker(*app, cam);
    {
        UndoSuspender quiet(app);
        app->SetTrackerEnable(locked, 0, 1);
        app->SetTrackerAxisLock(locked, 12);
        app->SetTrackerAxisLock(open, 14);
        app->SetTrackerDone(locked, 1);
    }
    // Two negative answers are told apart here: -2 when no tracker contributed a value, -1 when
    // the contributing trackers differ. Any other result is the shared value itself.
    EXPECT_EQ(v->SharedCommonValue(1049, 3), -2);  // nothing selected
    Select({locked, open});
    // These asserts secure the premise of the next check. The trackers must differ, 1 against 0,
    // or a result of 0 would not prove that the locked one was left out.
    ASSERT_EQ(app->GetTrackerEnable(locked, 3), 1);
    ASSERT_EQ(app->GetTrackerEnable(open, 3), 0);
    EXPECT_EQ(v->SharedCommonValue(1049, 3), 0);   // the locked one is skipped
    EXPECT_EQ(v->SharedCommonValue(1054, 3), -1);  // locked is compared: mixed
    // The lock words are 12 and 14. Skipping the locked tracker would give 14, so -1 shows that it
    // takes part for this code.
    EXPECT_EQ(v->SharedCommonValue(1176, 3), -1);
    Select({locked});
    // A selection whose trackers are all skipped answers like an empty one, so a caller cannot
    // tell the two apart by the result.
    EXPECT_EQ(v->SharedCommonValue(1049, 3), -2);  // every tracker skipped
    EXPECT_EQ(v->SharedCommonValue(1176, 3), 12);
    // A view of another object has no common value.
    v->SetObj(-1);
    // The locked tracker is still selected and gave 12 a moment ago, so the -2 comes from the
    // view's changed object and not from the selection.
    EXPECT_EQ(v->SharedCommonValue(1176, 3), -2);
}

TEST_F(CamTools, AxisLockCommandsDecidePerTracker) {
    corvex::test::TestWindows windows;
    CamView* v = windows.MakeCamView(app, 0);
    const TkInt a = AddTestTracker(*app, cam), b = AddTestTracker(*app, cam);
    // Lock words of both trackers before and after one command. The two start with different
    // words, so a decision made once for the whole selection would show as a wrong result on one
    // of them.
    struct Case {
        int command, wordA, wordB, wantA, wantB;
    };
    // 40205 is a toggle of all four bits: 15 is full and becomes 0, 3 is not and becomes 15. 40211
    // clears bit 2 in both: 15 to 13, 3 to 1. 40204 clears everything. 40213 turns 7 into 0, but
    // 12 into exactly 7, so the word is replaced and not merged to 15. 40300 leaves both words
    // alone.
    for (const Case c : {Case{40205, 15, 3, 0, 15}, Case{40211, 15, 3, 13, 1}, Case{40204, 9, 3, 0, 0},
                         Case{40213, 7, 12, 0, 7}, Case{40300, 5, 6, 5, 6}}) {
        SCOPED_TRACE(testing::Message() << "command " << c.command);
        {
            UndoSuspender quiet(app);
            app->SetTrackerAxisLock(a, c.wordA);
            app->SetTrackerAxisLock(b, c.wordB);
        }
        Select({a, b});
        v->SetAxisLocksfromMenu(c.command);
        EXPECT_EQ(app->GetTrackerAxisLock(a), c.wantA);
        EXPECT_EQ(app->GetTrackerAxisLock(b), c.wantB);
    }
}

TEST_F(CamTools, SelectionTextNamesTheDistanceOfTwoSolvedTrackers) {
    // The points differ in z alone, so the distance is 6 - 3 = 3, which the text shows without
    // decimals.
    const TkInt a = AddSolvedTracker(*app, cam, Vector(1, 2, 3));
    const TkInt b = AddSolvedTracker(*app, cam, Vector(1, 2, 6));
    RString text;
    Select({});
    app->SelectionText(text);
    EXPECT_STREQ(text, "(none)");
    Select({a, b});
    app->SelectionText(text);
    EXPECT_STREQ(text, "Tracker1/Tracker2 = 3");
    const TkInt c = AddTestTracker(*app, cam);
    // Again two trackers, but `c` comes from the plain helper and has no solved position, so the
    // text falls back to the count.
    Select({a, c});
    app->SelectionText(text);
    EXPECT_STREQ(text, "(2 trackers)");
    Select({a, b, c});
    app->SelectionText(text);
    EXPECT_STREQ(text, "(3 trackers)");
}

TEST_F(CamTools, TheRectangleLassoTakesTwoOrFivePoints) {
    struct Case {
        std::vector<PoinT> in;
        int rectangle;
        std::vector<PoinT> out;
    };
    // The order the expansion must keep: first point, first x with last y, last point, last x with
    // first y. The results are compared index by index, so the same corners in another order would
    // fail.
    const std::vector<PoinT> corners = {PoinT(1, 2), PoinT(1, 7), PoinT(5, 7), PoinT(5, 2)};
    const std::vector<PoinT> three = {PoinT(1, 2), PoinT(3, 4), PoinT(5, 7)};
    const std::vector<PoinT> four = {PoinT(1, 2), PoinT(3, 4), PoinT(4, 4), PoinT(5, 7)};
    // The three middle points lie outside the rectangle on purpose. A bounding box would reach 9,
    // while the expected corners come from the first and last points alone.
    const std::vector<PoinT> five = {PoinT(1, 2), PoinT(9, 9), PoinT(8, 8), PoinT(7, 7), PoinT(5, 7)};
    const std::vector<PoinT> two = {PoinT(1, 2), PoinT(5, 7)};
    // With the switch on, two and five points become the four corners, while three and four stay
    // as drawn. A lasso that already has four points therefore passes through a second call
    // unchanged. With the switch at 0 even two points stay.
    for (const Case& c : {Case{two, 1, corners}, Case{five, 1, corners}, Case{three, 1, three},
                          Case{four, 1, four}, Case{two, 0, two}}) {
        Tab<PoinT> lasso;
        for (const PoinT& p : c.in) lasso.Append(p);
        app->FixLassoShape(lasso, c.rectangle);
        // Must be an ASSERT: the loop below indexes `out` by the lasso's count and would read past
        // its end if the count were larger.
        ASSERT_EQ(lasso.Count(), int(c.out.size()));
        for (int i = 0; i < lasso.Count(); i++) EXPECT_EQ(lasso[i], c.out[i]) << i;
        lasso.Free();
    }
    // A negative switch takes the instance's.
    Tab<PoinT> lasso;
    lasso.Append(PoinT(1, 2));
    lasso.Append(PoinT(5, 7));
    app->mainView.rectangularLasso = 1;
    app->FixLassoShape(lasso, -1);
    EXPECT_EQ(lasso.Count(), 4);
    lasso.Free();
}

// Counted outside the object, because the test has no overlay left to ask once the engine has
// deleted it.
int overlaysGone = 0;

struct CountedOverlay : CamMouseOverlay {
    ~CountedOverlay() override { overlaysGone++; }
};

TEST_F(CamTools, InstallingAMouseOverlayDeletesTheOldOne) {
    overlaysGone = 0;
    // The overlay is handed over with the call: the test keeps no pointer and never deletes one
    // itself.
    app->InstallMouse(new CountedOverlay);
    app->InstallMouse(new CountedOverlay);
    EXPECT_EQ(overlaysGone, 1);
    app->InstallMouse(nullptr);
    EXPECT_EQ(overlaysGone, 2);
    app->InstallMouse(new CountedOverlay);  // the engine deletes the last
}

// A float image with a value per pixel that tells the pixels apart.
ImgBuffer* ColourRamp(int w, int h, std::vector<float>& values) {
    // The caller owns the returned image and ends it with OptRelease. `values` keeps the same
    // colours row by row, three floats a pixel: pixel (7, 4) of a 20 wide image starts at (4 * 20
    // + 7) * 3 = 261.
    ImgBuffer* img = MakeGenericFloatImgBuffer(w, h, 1.0f, nullptr, 1);
    values.assign(size_t(w) * h * 3, 0);
    std::uniform_real_distribution<float> any(0, 1);
    for (int y = 0; y < h; y++) {
        std::vector<FPixel> row(w);
        for (int x = 0; x < w; x++) {
            float* v = &values[(size_t(y) * w + x) * 3];
            for (int k = 0; k < 3; k++) v[k] = any(corvex::test::Rng());
            row[x] = FPixel{v[0], v[1], v[2]};
        }
        img->SetPix(0, y, w, row.data());
    }
    return img;
}

TEST_F(CamTools, AverageColourIsTheCosineWindowMeanOfNumpy) {
    const int w = 20, h = 15;
    std::vector<float> values;
    ImgBuffer* img = ColourRamp(w, h, values);
    Vector out(-1, -1, -1);
    // Radius 0: the pixel under the point.
    const PoinT uv(2.0 * (7 + 0.5) / w - 1, 2.0 * (4 + 0.5) / h - 1);
    // The point is the centre of pixel (7, 4): u = 2 * 7.5 / 20 - 1 = -0.25 and v = 2 * 4.5 / 15 -
    // 1 = -0.4.
    ASSERT_EQ(FindAverageColor(img, uv, 0, 0, out), 1);
    EXPECT_FLOAT_EQ(out.x, values[(4 * w + 7) * 3]);
    EXPECT_FLOAT_EQ(out.z, values[(4 * w + 7) * 3 + 2]);
    // Wholly outside: 0 and out untouched.
    Vector kept(5, 5, 5);
    // u = 3 lands on column 40, so a radius of 2 covers columns 38 to 42, all past the last column
    // 19.
    EXPECT_EQ(FindAverageColor(img, PoinT(3, 3), 2, 2, kept), 0);
    EXPECT_EQ(kept, Vector(5, 5, 5));

    if (!corvex::test::PythonHas({"numpy"})) {
        // GTEST_SKIP returns from the test, so the release at its end would not be reached.
        img->OptRelease();
        GTEST_SKIP() << "numpy missing";
    }
    struct Case {
        double u, v;
        int rx, ry;
    };
    // The second window is cut by the image edge: its centre is pixel (0, 14), which leaves
    // columns 0 to 4 and rows 11 to 14. The third has very different radii, so swapped axes would
    // show.
    const Case cases[] = {{0.1, -0.2, 3, 2}, {-0.97, 0.95, 4, 3}, {0.0, 0.0, 1, 5}};
    std::ostringstream args;
    // 17 digits carry a double through text unchanged and 9 digits a float, so both sides compute
    // from the same numbers.
    args.precision(17);
    for (const Case& c : cases) args << c.u << " " << c.v << " " << c.rx << " " << c.ry << "\n";
    std::ostringstream pixels;
    pixels.precision(9);
    for (float v : values) pixels << v << " ";
    // Weights are centred on the clipped window, not on the point. Distances are scaled by half
    // the window plus one, so the middle of an edge still counts: five pixels wide gives 2 / 3 and
    // a weight of cos(60 degrees) = 0.5. The maximum with 0 matters at the corners: radii 3 and 2
    // give a distance of about 1.003 there, where the cosine is just below 0.
    const std::string got = corvex::test::RunPython(R"(
import sys, numpy as np
w, h = 20, 15
img = np.array(sys.stdin.read().split(), dtype=np.float64).reshape(h, w, 3)
for line in sys.argv[1].strip().split("\n"):
    u, v, rx, ry = line.split(); u, v, rx, ry = float(u), float(v), int(rx), int(ry)
    cx = int(np.floor((u + 1) * 0.5 * w - 0.5 + 0.5)); cy = int(np.floor((v + 1) * 0.5 * h - 0.5 + 0.5))
    x0, x1 = max(0, cx - rx), min(w - 1, cx + rx); y0, y1 = max(0, cy - ry), min(h - 1, cy + ry)
    nx, ny = x1 - x0 + 1, y1 - y0 + 1
    gx, gy = (nx - 1) / 2, (ny - 1) / 2
    j, i = np.meshgrid(np.arange(nx), np.arange(ny))
    d = np.sqrt(((j - gx) / (1 + gx)) ** 2 + ((i - gy) / (1 + gy)) ** 2)
    wt = np.maximum(0, np.cos(d * np.pi / 2))
    win = img[y0:y1 + 1, x0:x1 + 1]
    m = (win * wt[:, :, None]).sum(axis=(0, 1)) / wt.sum()
    print("%.9f %.9f %.9f" % tuple(m))
)",
                                                    {args.str()}, pixels.str());
    std::istringstream lines(got);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << ", " << c.v);
        double r = 0, g = 0, b = 0;
        ASSERT_TRUE(lines >> r >> g >> b);
        ASSERT_EQ(FindAverageColor(img, PoinT(c.u, c.v), c.rx, c.ry, out), 1);
        EXPECT_NEAR(out.x, r, 1e-6);
        EXPECT_NEAR(out.y, g, 1e-6);
        EXPECT_NEAR(out.z, b, 1e-6);
    }
    img->OptRelease();
}

// The pop-up size is stored as given and held to its range of 0 to 1000: the
// largest int overflowed the product with the dialog base unit.
TEST_F(CamTools, TrackerPopupSizeIsHeldToItsRange) {
    corvex::test::TestWindows windows;
    CamView* v = windows.MakeCamView(app, 0);
    const TkInt t = AddTestTracker(*app, cam);
    Select({t});
    SetPrefI(107, 2);  // on click
    // Opens the popup at one stored size, measures it and removes it again. The view's handle is
    // cleared by hand, since DestroyWindow cannot reset the test's view of it and the next opening
    // must start without a window.
    auto popupRect = [&](int size) {
        SetPrefI(108, size);
        v->OpenTrackerPopup(0);
        RECT r{0, 0, 0, 0};
        EXPECT_NE(v->popupWnd, nullptr);
        if (v->popupWnd) GetWindowRect(v->popupWnd, &r);
        DestroyWindow(v->popupWnd);
        v->popupWnd = nullptr;
        return r;
    };
    const RECT full = popupRect(1000), none = popupRect(0);
    // Shows that the large reference really is large; otherwise two equal but meaningless
    // rectangles could satisfy the comparisons below.
    EXPECT_GT(full.right - full.left, 1000);
    for (const auto& [size, held] :
         {std::pair{1 << 20, full}, {-1, none}, {INT_MIN, none}, {INT_MAX, full}}) {
        SCOPED_TRACE(size);
        const RECT r = popupRect(size);
        EXPECT_EQ(r.right - r.left, held.right - held.left);
        EXPECT_EQ(r.bottom - r.top, held.bottom - held.top);
    }
}

TEST_F(CamTools, ADistanceLineAsksAboutTheOtherLineWithADistance) {
    corvex::test::TestWindows windows;
    {
        UndoSuspender quiet(app);
        for (int i = 0; i < 3; i++) app->NewCheck(cam);
        app->SetCheckType(cam, 1, 0x201);
        app->SetCheckType(cam, 2, 0x202);
    }
    // The selection is given the address of this local, so it has to outlive the commands that use
    // it; the test deselects it before the end.
    ChecklineThing line0(app, cam, 0, -1);
    app->SelectThing(&line0);
    // Cancel: nothing changes.
    windows.boxAnswers = {2};
    app->CamSetCKLType(0x203);
    EXPECT_EQ(app->GetCheckType(cam, 0), 0);
    EXPECT_EQ(app->GetCheckType(cam, 1), 0x201);
    // Two other lines have a distance, yet one command asks once.
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0],
              "There are already other lines with distances.\rMake this the only one (YES), leave the "
              "existing\rone as is (NO), or cancel?");
    // Yes: only the first other line loses its distance.
    app->SelectThing(&line0);
    windows.boxAnswers = {6};
    app->CamSetCKLType(0x203);
    EXPECT_EQ(app->GetCheckType(cam, 0), 0x203);
    EXPECT_EQ(app->GetCheckType(cam, 1), 0x001);
    EXPECT_EQ(app->GetCheckType(cam, 2), 0x202);
    // Not a checkline selected: nothing.
    app->SelectThing(nullptr);
    app->CamSetCKLType(0x101);
    EXPECT_EQ(app->GetCheckType(cam, 0), 0x203);
}

}  // namespace
