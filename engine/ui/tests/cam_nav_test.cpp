// The camera view's navigation, driven through "CamVu" windows of the test
// window layer: wheel zoom with its status-line report, the fit modes, the
// variable-speed drag, following the selection, activation across a stereo
// pair, re-finding the shown object, and the window's end.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/loggia.h"
#include "engine/platform/window.h"
#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"
#include "engine/ui/cam_view_proc.h"
#include "engine/ui/offscreen.h"
#include "engine/ui/vu_cache.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::TestWindows;

class CamNav : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        OpenLoggia();
        layer = std::make_unique<TestWindows>();
        status = layer->MakeStatusLine();
    }
    // The windows go before the engine they belong to.
    void TearDown() override {
        layer.reset();
        FreshSceneTest::TearDown();
    }
    // Lets the next information message through to the status line.
    std::string Status() const { return static_cast<const char*>(status->text); }

    std::unique_ptr<TestWindows> layer;
    HWND status = nullptr;
};

// A 24-bit BMP of w x h grey pixels.
std::string WriteBmp(const std::string& path, int w, int h) {
    const int row = (3 * w + 3) / 4 * 4;
    std::vector<uint8_t> b(54 + size_t(row) * h, 0x80);
    auto put = [&](int at, uint32_t v, int n) {
        for (int i = 0; i < n; i++) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, uint32_t(b.size()), 4);
    put(6, 0, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, w, 4);
    put(22, h, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int i = 30; i < 54; i++) b[i] = 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "";
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path;
}

TEST_F(CamNav, WheelZoomsAboutTheCursorAndReportsTheMagnification) {
    CamView* v = layer->MakeCamView(app, 0, false, RECT{0, 0, 1000, 500});
    app->SetShotAspect(v->shot, 16.0 / 9.0);
    v->ReloadView(0, 0);
    ASSERT_EQ(v->imgW, 1920);
    const int x = 700, y = 123;
    const PoinT before = v->Scn2Img(PoinT(x, y));
    v->CamVuMouseWheel(120, x, y);
    EXPECT_NEAR(v->zoom, 1.41421356, 1e-7);
    const PoinT after = v->Img2Scn(before);
    EXPECT_NEAR(after.x, x, 0.5);
    EXPECT_NEAR(after.y, y, 0.5);
    EXPECT_EQ(Status(), "Zoom: 65.5%");

    // Non-square pixels: both magnifications, three blanks apart.
    app->SetShotAspect(v->shot, 2.0 * 1920 / 1080);
    v->CamVuMouseWheel(-120, x, y);
    EXPECT_NEAR(v->zoom, 1.0, 1e-12);
    char want[80];
    std::snprintf(want, sizeof want, "X Zoom: %.1lf%%   Y Zoom: %.1lf%%", 100 * v->scaleX, 100 * v->scaleY);
    EXPECT_EQ(Status(), want);
    EXPECT_NEAR(v->scaleX, 2 * v->scaleY, 1e-12);
}

TEST_F(CamNav, ZoomStaysWithinItsLimitsAndDoublesThemInHighDpi) {
    CamView* v = layer->MakeCamView(app, 0, false, RECT{0, 0, 1000, 500});
    struct Case {
        int highDpi;
        double upper, lower;
    };
    for (const Case c : {Case{0, 64, 0.05}, Case{1, 128, 0.1}}) {
        v->highDpi = c.highDpi;
        v->zoom = 1;
        for (int i = 0; i < 40; i++) v->CamVuMouseWheel(120, 500, 250);
        EXPECT_DOUBLE_EQ(v->zoom, c.upper);
        for (int i = 0; i < 80; i++) v->CamVuMouseWheel(-120, 500, 250);
        EXPECT_DOUBLE_EQ(v->zoom, c.lower);
    }
}

TEST_F(CamNav, FitModesCentreThenCornerAndFollowTheModifierKeys) {
    // A 1920 x 1080 image in a larger window: 1:1 makes it smaller than the fit.
    CamView* v = layer->MakeCamView(app, 0, false, RECT{0, 0, 3000, 2000});
    app->SetShotAspect(v->shot, 16.0 / 9.0);
    v->ReloadView(0, 0);
    const PoinT centre = v->Scn2Img(PoinT(1500, 1000));
    v->CamVuFill(3);
    EXPECT_NEAR(v->zoom, 1920.0 / 3000, 1e-12);
    EXPECT_NEAR(v->scaleX, 1.0, 1e-12);
    const PoinT kept = v->Img2Scn(centre);
    EXPECT_NEAR(kept.x, 1500, 1e-9);
    EXPECT_NEAR(kept.y, 1000, 1e-9);
    v->CamVuFill(3);
    EXPECT_EQ(v->panX, 0.0);
    EXPECT_EQ(v->panY, 0.0);

    // Mode 0 reads the keyboard: Ctrl fits and centres, Shift is 1:1.
    layer->keysDown = {17};
    v->CamVuFill(0);
    EXPECT_EQ(v->zoom, 1.0);
    EXPECT_EQ(v->panX, 0.0);
    EXPECT_EQ(v->panY, std::round((2000 - 3000 / (16.0 / 9.0)) / 2));
    layer->keysDown = {16};
    v->CamVuFill(0);
    EXPECT_NEAR(v->zoom, 1920.0 / 3000, 1e-12);
    layer->keysDown.clear();
    v->CamVuFill(0);
    EXPECT_EQ(v->zoom, 1.0);
    EXPECT_EQ(v->panX, 0.0);
    EXPECT_EQ(v->panY, 0.0);
    // Following is switched off by a fit of a view of the active object.
    app->mainView.panToFollow = 2;
    v->CamVuFill(1);
    EXPECT_EQ(app->mainView.panToFollow, 0);
}

TEST_F(CamNav, FitModesIgnoreTheWheelLimitsUntilTheNextWheelStep) {
    const std::string file = WriteBmp(corvex::test::UserFolder() + "/tall.bmp", 20, 1000);
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(corvex::shotkit::AttachSequence(*app, 0, {file}), 1);
    CamView* v = layer->MakeCamView(app, 0, false, RECT{0, 0, 400, 20});
    v->ReloadView(0, 0);
    ASSERT_EQ(v->imgH, 1000);
    v->CamVuFill(5);
    EXPECT_DOUBLE_EQ(v->zoom, 100.0);
    v->CamVuMouseWheel(120, 200, 10);
    EXPECT_DOUBLE_EQ(v->zoom, 64.0);
}

TEST_F(CamNav, VariableDragRatesFollowTheModifiersWithoutJumps) {
    CamView* v = layer->MakeCamView(app, 0, false, RECT{0, 0, 1000, 500});
    app->SetShotAspect(v->shot, 16.0 / 9.0);
    v->ReloadView(0, 0);
    const LPARAM start = MAKELPARAM(400, 200);
    app->dragAnchorX = 400;
    app->dragAnchorY = 200;
    v->VariStart(start);
    EXPECT_EQ(v->variRate, 0.25);
    const PoinT base(v->variU, v->variV);
    // Ctrl from the start: 0.02 normalised units per unit of cursor travel.
    // The first step sets the rate; the next ones move at it.
    v->VariRun(8, start, 0);
    const double unit = 2.0 / (v->imgW * v->scaleX);
    const PoinT p = v->VariRun(8, MAKELPARAM(450, 200), 0);
    EXPECT_NEAR(p.x - base.x, 0.02 * 50 * unit, 1e-12);
    EXPECT_NEAR(p.y, base.y, 1e-12);
    // Pressing Ctrl mid-drag does not move the point.
    v->VariStart(start);
    app->dragAnchorX = 400;
    app->dragAnchorY = 200;
    const PoinT plain = v->VariRun(0, MAKELPARAM(480, 240), 0);
    const PoinT pressed = v->VariRun(8, MAKELPARAM(480, 240), 0);
    EXPECT_NEAR(pressed.x, plain.x, 1e-12);
    EXPECT_NEAR(pressed.y, plain.y, 1e-12);
    const PoinT further = v->VariRun(8, MAKELPARAM(490, 240), 0);
    EXPECT_NEAR(further.x - pressed.x, 0.02 * 10 * unit, 1e-12);
    // Reversed following drags the other way.
    app->mainView.panToFollow = 1;
    v->VariStart(start);
    EXPECT_EQ(v->variRate, -0.25);
}

TEST_F(CamNav, FollowingUsesTheNearestEarlierPositionOfAForwardTracker) {
    CamView* v = layer->MakeCamView(app, 0, false, RECT{0, 0, 1000, 500});
    app->SetShotAspect(v->shot, 16.0 / 9.0);
    v->ReloadView(0, 0);
    const TkInt t = corvex::test::AddTestTracker(*app, cam);
    {
        UndoSuspender quiet(app);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerHistory(t, 2, 4, PoinT(0.5, -0.25), 1, 1);
        app->SetTrackerHistory(t, 7, 4, PoinT(-0.5, 0.25), 1, 1);
        app->SetSelected(t, 1);
    }
    app->mainView.panToFollow = 2;
    app->curFrame = 5;
    v->PanToFollow(0);
    PoinT centre = v->UV2Scn(PoinT(0.5, -0.25));
    EXPECT_NEAR(centre.x, 500, 1e-9);
    EXPECT_NEAR(centre.y, 250, 1e-9);
    // Backward: the nearest later one.
    {
        UndoSuspender quiet(app);
        app->SetTrackerBackward(t, 1);
        // A backward tracker is on from the last frame down.
        app->SetTrackerEnable(t, 9, 1);
    }
    v->PanToFollow(0);
    centre = v->UV2Scn(PoinT(-0.5, 0.25));
    EXPECT_NEAR(centre.x, 500, 1e-9);
    EXPECT_NEAR(centre.y, 250, 1e-9);
    // Off: nothing moves.
    const double px = v->panX;
    app->mainView.panToFollow = 0;
    app->curFrame = 2;
    app->PanToFollow(0);
    EXPECT_EQ(v->panX, px);
}

// A tracked position that is not finite (written by a script or read from a
// file) is no position: following skips it, or looks further along the
// track, and the pan never becomes NaN.
TEST_F(CamNav, FollowingSkipsPositionsThatAreNotFinite) {
    CamView* v = layer->MakeCamView(app, 0, false, RECT{0, 0, 1000, 500});
    app->SetShotAspect(v->shot, 16.0 / 9.0);
    v->ReloadView(0, 0);
    const double nan = std::nan(""), inf = INFINITY;
    const TkInt t = corvex::test::AddTestTracker(*app, cam);
    const TkInt u = corvex::test::AddTestTracker(*app, cam);
    {
        UndoSuspender quiet(app);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerEnable(u, 0, 1);
        app->SetTrackerHistory(t, 3, 4, PoinT(0.25, 0.5), 1, 1);
        app->SetTrackerHistory(t, 5, 4, PoinT(nan, 0.125), 1, 1);
        app->SetTrackerHistory(u, 5, 4, PoinT(-0.25, 0.125), 1, 1);
        app->SetSelected(t, 1);
        app->SetSelected(u, 1);
    }
    app->curFrame = 5;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        app->mainView.panToFollow = mode;
        v->panX = v->panY = 0;
        v->PanToFollow(0);
        // t falls back to its earlier frame; the two are averaged.
        const PoinT centre = v->UV2Scn(PoinT(0, 0.3125));
        EXPECT_NEAR(centre.x, 500, 1e-9);
        EXPECT_NEAR(centre.y, 250, 1e-9);
    }
    // Nothing usable at all: the pan stays.
    const TkInt w = corvex::test::AddTestTracker(*app, cam);
    {
        UndoSuspender quiet(app);
        app->SetTrackerEnable(w, 0, 1);
        app->SetTrackerHistory(w, 4, 4, PoinT(-inf, 0), 1, 1);
        app->SetTrackerHistory(w, 5, 4, PoinT(nan, nan), 1, 1);
        app->ClearSelection();
        app->SetSelected(w, 1);
    }
    v->panX = 12;
    v->panY = 34;
    v->PanToFollow(0);
    EXPECT_EQ(v->panX, 12);
    EXPECT_EQ(v->panY, 34);
}

class CamStereo : public CamNav {
protected:
    void SetUp() override {
        CamNav::SetUp();
        UndoSuspender quiet(app);
        right = app->NewCamera();
        app->SetShotStereo(0, 1);
        app->SetShotStereo(app->GetObjShot(right), 2);
        loose = app->NewCamera();
        app->SetShotEnd(app->GetObjShot(loose), 4);
    }
    Pint right = -1, loose = -1;
};

TEST_F(CamStereo, KindsPickTheirEyeAndActivationKeepsThePairsPlayRange) {
    ASSERT_EQ(app->OtherStereo(cam), right);
    ASSERT_EQ(app->activeObj, cam);
    CamView* any = layer->MakeCamView(app, 0);
    CamView* other = layer->MakeCamView(app, 1);
    CamView* left = layer->MakeCamView(app, 2);
    CamView* rightView = layer->MakeCamView(app, 3);
    CamView* floating = layer->MakeCamView(app, 5, true);
    EXPECT_EQ(any->obj, cam);
    EXPECT_EQ(other->obj, right);
    EXPECT_EQ(left->obj, cam);
    EXPECT_EQ(rightView->obj, right);
    EXPECT_EQ(floating->obj, cam);
    EXPECT_EQ(rightView->StereoActive(), 1);
    EXPECT_EQ(app->ActiveCamView(), any);

    // The right eye's selection snapshot holds the partners of the left's.
    rightView->OnTopPrep();
    EXPECT_EQ(rightView->otherObj, cam);
    EXPECT_EQ(rightView->selFlags.Count(), app->TNTracker());

    app->playStart = 3;
    app->playEnd = 7;
    rightView->EnsureActive();
    EXPECT_EQ(app->activeObj, right);
    EXPECT_EQ(app->playStart, 3);
    EXPECT_EQ(app->playEnd, 7);
    // The left eye's view of kind 2 stays on the left eye.
    left->SetObjToDefault();
    EXPECT_EQ(left->obj, cam);
    CamView* unrelated = layer->MakeCamView(app, 0);
    unrelated->SetObj(loose);
    unrelated->EnsureActive();
    EXPECT_EQ(app->activeObj, loose);
    EXPECT_EQ(app->playEnd, 4);
    EXPECT_EQ(left->StereoActive(), 0);
}

TEST_F(CamStereo, CheckShotObjFindsTheObjectByIdOrFallsBackToTheDefault) {
    CamView* v = layer->MakeCamView(app, 0);
    v->SetObj(loose);
    const RUID id = v->objId;
    // Another object took the index: found again by id.
    v->obj = right;
    v->CheckShotObj();
    EXPECT_EQ(v->obj, loose);
    EXPECT_EQ(v->objId, id);
    EXPECT_EQ(v->shot, app->GetObjShot(loose));
    // An id nobody has: the default object, zoom and pan reset.
    v->zoom = 3;
    v->objId = 0x1234567;
    v->obj = 99;
    v->CheckShotObj();
    EXPECT_EQ(v->obj, app->activeObj);
    EXPECT_EQ(v->zoom, 1.0);
}

TEST_F(CamNav, TheWindowMakesItsViewAndADestroyedViewLeavesNoWindowInItsCache) {
    RegisterCamVuClass();
    HWND w = layer->MakeWindow("CamVu", layer->MainClient(app), 0, RECT{0, 0, 640, 360});
    CamVuCreateParams params{app, 2};
    CREATESTRUCT cs{};
    cs.lpCreateParams = &params;
    ASSERT_EQ(SendMessage(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)), 0);
    CamView* v = nullptr;
    ASSERT_EQ(CvxI::IsCamVu(w, &v), 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->viewKind, 2);
    ASSERT_NE(v->backBuffer, nullptr);
    EXPECT_EQ(v->backBuffer->width, 640);
    EXPECT_EQ(v->backBuffer->height, 360);
    ASSERT_GE(vucache.FindByHWND(w), 0);

    // Keys nudge and fit.
    SendMessage(w, 256, 37, 0);
    EXPECT_EQ(v->panX, 64.0);
    SendMessage(w, 256, 36, 0);
    EXPECT_EQ(v->panX, 0.0);
    SendMessage(w, WM_MOUSEWHEEL, WPARAM(120) << 16, MAKELPARAM(10, 10));
    EXPECT_NEAR(v->zoom, std::sqrt(2.0), 1e-12);

    SendMessage(w, WM_DESTROY, 0, 0);
    EXPECT_EQ(v->backBuffer, nullptr);
    EXPECT_LT(vucache.FindByHWND(w), 0);
    SendMessage(w, 130, 0, 0);  // WM_NCDESTROY: the view goes
    EXPECT_EQ(GetWindowLongPtr(w, GWLP_USERDATA), 0);
    Tab<CamView*> views;
    EXPECT_EQ(app->CamViewList(views), 0);
    views.Free();
}

TEST_F(CamNav, TheViewListGrowsByThreeEighthsAndThirtyTwoItems) {
    for (int i = 0; i < 9; i++) layer->MakeCamView(app, 0);
    Tab<CamView*> views;
    ASSERT_EQ(app->CamViewList(views), 9);
    EXPECT_EQ(views.Capacity(), 8 + (3 * 8 + 32) / 8);
    views.Free();
}

}  // namespace
