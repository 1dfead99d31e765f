// A planar tracker on rendered footage of a textured plane that a textured
// quad crosses: masked by a plane of a higher layer, a garbage matte or a
// negative spline of its own, the track holds; unmasked, it is pulled off.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::shotkit::PlaneCorners;
using corvex::shotkit::TurnedRectangle;

#ifndef CORVEX_UNDER_ASAN
#define CORVEX_UNDER_ASAN 0
#endif

// One tracked frame under the address sanitizer, which slows the search
// tenfold; the unmasked track is already pulled off there.
constexpr int kOccW = 640, kOccH = 480, kOccFrames = CORVEX_UNDER_ASAN ? 2 : 6;

PoinT Norm(double x, double y) { return PoinT(x / (kOccW / 2.0), y / (kOccH / 2.0)); }

// The plane: 220 x 160 pixels about the frame centre, turning, growing and
// shifting a little each frame.
PlaneCorners PlaneAt(int f) {
    return TurnedRectangle(110, 80, 0.008 * f, 1 + 0.004 * f, 3.0 * f, -2.0 * f, kOccW, kOccH);
}

// The occluder: 150 x 150 pixels of a texture of its own over the plane's
// left part from frame 0 on (so over the reference too), drifting against
// the plane; it hides nearly half of it, enough to pull an unmasked track
// along. The masks take it grown by a margin, so that its blended edge stays
// out too.
PlaneCorners OccluderAt(int f, double margin = 0) {
    const double cx = -30 - 6.0 * f, cy = 10 + 3.0 * f, h = 75 + margin;
    return PlaneCorners{Norm(cx - h, cy - h), Norm(cx + h, cy - h), Norm(cx - h, cy + h),
                        Norm(cx + h, cy + h)};
}

class PlanarOcclusionTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        std::vector<PlaneCorners> truth;
        corvex::shotkit::PlaneFootageOptions o;
        o.width = kOccW;
        o.height = kOccH;
        o.folder = folder.path();
        o.noiseSigma = 1;
        for (int f = 0; f < kOccFrames; f++) {
            truth.push_back(PlaneAt(f));
            o.occluders.push_back(OccluderAt(f));
        }
        std::vector<std::string> files;
        std::string error;
        ASSERT_TRUE(corvex::shotkit::RenderPlaneFootage(o, truth, files, &error)) << error;
        shot = app->GetObjShot(cam);
        ASSERT_TRUE(corvex::shotkit::AttachSequence(*app, shot, files));
        while (app->NSpline(shot) > 0) app->KillSpline(app->SplRef(shot, 0));
    }
    TkInt NewPlanar(int layer, const std::function<PlaneCorners(int)>& keys, int keyFrames) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPlanar);
        app->SetPlanarMotionType(t, 6);
        app->SetPlanarDetail(t, 1);
        app->SetPlanarLayer(t, RUID(layer));
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerSearchDefault(t, PoinT(0.03, 0.03));
        for (int f = 0; f < keyFrames; f++)
            for (int i = 0; i < 4; i++) app->SetPlanarKeyCorner(i, t, f, keys(f)[i]);
        return t;
    }
    // Tracks every frame, the occluder tracker (when there is one) first as
    // the tracker run does; the plane's corner errors in pixels, frames 1 on.
    std::vector<double> Track(TkInt t, TkInt occluder) {
        std::vector<double> err;
        for (int f = 0; f < kOccFrames; f++) {
            if (occluder >= 0) {
                EXPECT_EQ(app->RunPlanarTracker(occluder, f, nullptr, nullptr, 0), 15);
            }
            const int status = app->RunPlanarTracker(t, f, nullptr, nullptr, 0);
            EXPECT_EQ(status, f == 0 ? 15 : 7) << f;
            PoinT uv[4];
            app->GetPlanarCorners(t, f, nullptr, nullptr, uv);
            const PlaneCorners truth = PlaneAt(f);
            for (int i = 0; i < 4 && f > 0; i++)
                err.push_back(
                    std::hypot((uv[i].x - truth[i].x) * kOccW / 2, (uv[i].y - truth[i].y) * kOccH / 2));
        }
        return err;
    }
    // A spline of corner points in plane coordinates.
    void AddSpline(TkInt t, const std::vector<PoinT>& pts, int negative) {
        const int first = app->CreatePlanarSpline(t, pts[0]);
        for (size_t i = 1; i < pts.size(); i++) app->SetPlanarSplinePt(t, first + int(i), pts[i]);
        for (size_t i = 0; i < pts.size(); i++)
            app->SetPlanarSplineFlags(t, first + int(i), i == 0 ? (negative ? 0x07 : 0x03) : 0x01);
    }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    static double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

    corvex::test::TempDir folder;
    ShInt shot = 0;
};

TEST_F(PlanarOcclusionTest, MaskedTracksHoldWhereTheUnmaskedOneIsPulledOff) {
    corvex::test::PoolScope pool(8);
    const double A = app->GetShotAspect(shot);
    struct Case {
        const char* name;
        // Sets the mask up for the plane tracker; returns the occluder
        // tracker or -1.
        std::function<TkInt(TkInt)> mask;
        // Left out under the address sanitizer: the same weighing as another
        // case, from a mask source the unit tests cover there.
        int sameWeighing = 0;
    };
    const Case cases[] = {
        {"unmasked", [](TkInt) { return TkInt(-1); }, 0},
        {"plane of a higher layer",
         [&](TkInt) {
             return NewPlanar(
                 2, [](int f) { return OccluderAt(f, 3); }, kOccFrames);
         }},
        {"garbage matte",
         [&](TkInt) {
             const Spline s = app->NewSpline(shot, 0, nullptr, nullptr);
             app->SetSplinePtPos(s, 1, 0, PoinT(1, 0), 1, 1);
             // Roto points go TL, TR, BR, BL round the outline.
             const int order[4] = {0, 1, 3, 2};
             for (int i = 0; i < 4; i++) {
                 const int pt = app->AddSplinePt(s);
                 app->SetSplinePtCorner(s, pt, 1);
                 for (int f = 0; f < kOccFrames; f++) {
                     const PoinT uv = OccluderAt(f, 3)[order[i]];
                     app->SetSplinePtPos(s, pt, f, PoinT(uv.x * A, uv.y), 1, 0);
                 }
             }
             app->SetSplineObj(s, -1);
             return TkInt(-1);
         },
         1},
        // Where the occluder goes in plane coordinates: s below 0.72, t above
        // 0.07, the plane's own turn included.
        {"negative spline",
         [&](TkInt t) {
             AddSpline(t, {{-0.05, 0.05}, {0.76, 0.05}, {0.76, 1.05}, {-0.05, 1.05}}, 1);
             return TkInt(-1);
         }},
        {"positive spline",
         [&](TkInt t) {
             AddSpline(
                 t, {{-0.05, -0.05}, {1.05, -0.05}, {1.05, 1.05}, {0.76, 1.05}, {0.76, 0.05}, {-0.05, 0.05}},
                 0);
             return TkInt(-1);
         },
         1},
    };
    double unmasked = 0;
    for (const Case& c : cases) {
        if (CORVEX_UNDER_ASAN && c.sameWeighing) continue;
        SCOPED_TRACE(c.name);
        TkInt t = NewPlanar(1, PlaneAt, 1);
        const TkInt occluder = c.mask(t);
        const std::vector<double> err = Track(t, occluder);
        RecordProperty(std::string(c.name) + " median_px", std::to_string(Median(err)));
        RecordProperty(std::string(c.name) + " max_px", std::to_string(Max(err)));
        if (c.name == std::string("unmasked")) {
            unmasked = Max(err);
        } else {
            EXPECT_LT(Median(err), 0.1) << ::testing::PrintToString(err);
            EXPECT_LT(Max(err), 0.5) << ::testing::PrintToString(err);
        }
        // Clear the scene's masks for the next case.
        app->SetTrackerDone(t, 1);
        if (occluder >= 0) app->SetPlanarLayer(occluder, RUID(0));
        while (app->NSpline(shot) > 0) app->KillSpline(app->SplRef(shot, 0));
    }
    EXPECT_GT(unmasked, 5.0);
}

}  // namespace

TEST_F(PlanarOcclusionTest, MasksThatLeaveNothingToCompareFailTheFrame) {
    TkInt t = NewPlanar(1, PlaneAt, 1);
    ASSERT_EQ(app->RunPlanarTracker(t, 0, nullptr, nullptr, 0), 15);
    Vector rgb;
    ASSERT_EQ(app->ComputeAveragePlanarColor(t, 0, rgb), 1);
    EXPECT_GT(rgb.x, 0.1);
    // A spline wholly off the plane covers none of it: no trial can be
    // scored, and no colour weighed.
    AddSpline(t, {{2, 2}, {3, 2}, {3, 3}, {2, 3}}, 0);
    EXPECT_EQ(app->RunPlanarTracker(t, 1, nullptr, nullptr, 0), 1);
    PoinT uv;
    double fom = 0;
    EXPECT_EQ(app->GetTrackerHistory(t, 1, uv, fom, 0) & 4, 0);
    EXPECT_EQ(app->ComputeAveragePlanarColor(t, 0, rgb), 0);
    // A garbage matte over the whole frame leaves no weight either.
    app->DeletePlanarSpline(t, 0);
    ASSERT_EQ(app->ComputeAveragePlanarColor(t, 0, rgb), 1);
    const double A = app->GetShotAspect(shot);
    const PoinT a(-1.1 * A, -1.1), b(1.1 * A, 1.1);
    app->SetSplineObj(app->NewSpline(shot, 2, &a, &b), -1);
    EXPECT_EQ(app->ComputeAveragePlanarColor(t, 0, rgb), 0);
}
