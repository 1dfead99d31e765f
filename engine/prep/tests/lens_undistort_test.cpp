// Shot-kit footage rendered through classic lenses with cubic and quartic
// terms and eccentricity, undistorted by the preprocessor with the same
// coefficients: every spot lands where the undistorted projection puts it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/images/img_buffer.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using namespace corvex::shotkit;

// Renders a short synthetic shot for each lens case, attaches the frames, sets the same
// coefficients as the shot's preprocessing values, and measures frame 1 as BorrowImage returns it.
// Each spot's place is reached by three routes: its 3D point projected with no lens, the
// ROIalyzer's warp of the drawn pixel, and the centroid of darkness in the borrowed pixels. The
// warp must agree with the projection to 1e-3 pixel, the centroid to the tolerance here. The
// coefficients have to be set before the FrameDesc and the borrowed image are made, since both are
// to reflect them.
constexpr double kUndistortTolPx = 0.05;

class LensUndistortTest : public corvex::test::FreshSceneTest {};

TEST_F(LensUndistortTest, RenderedSpotsLandOnTheUndistortedProjection) {
    struct Case {
        const char* what;
        double k2, k3, k4, ecc;
    } cases[] = {
        {"quadratic and quartic", 0.04, 0, -0.01, 1},
        {"cubic", -0.03, 0.02, 0, 1},
        {"cubic and quartic", 0.03, -0.015, 0.006, 1},
        {"eccentricity", 0.04, 0, 0.005, 0.85},
        {"negative eccentricity", 0.03, 0, 0.004, -0.3},
    };
    constexpr int W = 480, H = 270;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShotKitOptions o;
        o.seed = 5;
        ShotCamera& cam0 = o.cameras[0];
        cam0.width = W;
        cam0.last = 1;
        cam0.path.kind = PathKind::Pan;
        cam0.path.height = 10;
        cam0.path.sweepDeg = 2;
        cam0.lens.distort = c.k2;
        cam0.lens.cubic = c.k3;
        cam0.lens.quartic = c.k4;
        cam0.lens.eccentricity = c.ecc;
        o.points.count = 40;
        ShotTruth truth;
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        const CameraTruth& ct = truth.cameras[0];
        corvex::test::TempDir dir;
        FootageOptions fo;
        fo.width = W;
        fo.height = H;
        fo.look = FeatureLook::DarkSpot;
        fo.spotSigmas = {1.4};
        fo.backgroundContrast = 0;
        fo.format = FootageFormat::Dpx16;
        fo.folder = dir.path();
        RenderedFootage footage;
        ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
        ASSERT_EQ(AttachFootage(*app, truth, fo, footage, &err), 1) << err;
        const ShInt shot = ct.shot;
        {
            // The braces end the suspender's life as soon as the four values are set, before the
            // description and the image are made.
            UndoSuspender quiet(app);
            app->SetShotPreDistort(shot, 0, c.k2);
            app->SetShotPreCubic(shot, 0, c.k3);
            app->SetShotPreQuartic(shot, 0, c.k4);
            app->SetShotPreEccentricity(shot, 0, c.ecc);
        }

        // A model left at its defaults stands for no lens, so projections through this engine give
        // the undistorted positions that serve as truth.
        SolverLensModel none;
        SolverLensEngine pinhole(none, ct.aspect);
        const int f = 1;
        FrameDesc fd(*app, shot, f, kFrameDescFull);
        ROIalyzer g(fd, 0, W, H, 0);
        ImgBuffer* img = app->BorrowImage(shot, f, 0);
        ASSERT_NE(img, nullptr);
        ASSERT_EQ(img->Wid(), W);
        ASSERT_EQ(img->Hei(), H);
        std::vector<FPixel> px(size_t(W) * H);
        for (int y = 0; y < H; y++) img->GetPix(0, y, W, px.data() + size_t(y) * W);
        // The rows are copied into px first, so the borrowed image can be given back before the
        // long measuring part.
        img->OptRelease();
        // Black only where the lens takes the pixel outside the source image.
        int blackInside = 0, inside = 0;
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                PoinT s;
                if (!g.WarpFinImgToSrcImg(PoinT(x, y), &s) || s.x < 1 || s.y < 1 || s.x > W - 2 || s.y > H - 2)
                    continue;
                inside++;
                blackInside += px[size_t(y) * W + x].g < 0.02f ? 1 : 0;
            }
        }
        // Without a floor of 64800 pixels a warp that rejected nearly everything would let the
        // zero count below pass on no evidence.
        EXPECT_GT(inside, W * H / 2);
        EXPECT_EQ(blackInside, 0);
        const double background = fo.backgroundLevel;

        // Spots well inside the image and clear of each other.
        std::vector<PoinT> want, all;
        for (const FeatureTruth& ft : footage.features) {
            const TrackerTruth& t = truth.trackers[size_t(ft.index)];
            if (!ft.drawn[size_t(f)]) continue;
            PoinT anywhere;
            // Hidden and occluded spots that were drawn go into this list too, because it serves
            // to find neighbours that could disturb a centroid.
            if (g.WarpSrcImgToFinImg(ft.pixel[size_t(f)], &anywhere)) all.push_back(anywhere);
            if (!ft.visible[size_t(f)] || ft.occluded[size_t(f)]) continue;
            PoinT u;
            ASSERT_EQ(ProjectCameraSpace(WorldToCamera(ct.pose[size_t(f)], t.pos, t.far), ct.fov[size_t(f)], ct.aspect,
                                         pinhole, u),
                      1);
            // Maps -1..1 to pixel centres: with W = 480, u.x = -1 gives -0.5, 0 gives 239.5 and 1
            // gives 479.5.
            const PoinT pixel((u.x + 1) * W / 2 - 0.5, (u.y + 1) * H / 2 - 0.5);
            // The preprocessor's geometry sends the distorted truth there.
            PoinT mapped;
            ASSERT_EQ(g.WarpSrcImgToFinImg(ft.pixel[size_t(f)], &mapped), 1);
            EXPECT_NEAR(mapped.x, pixel.x, 1e-3);
            EXPECT_NEAR(mapped.y, pixel.y, 1e-3);
            // The centroid window reaches 5 pixels from the rounded centre, so this margin of 8
            // keeps its reads inside px.
            if (pixel.x < 8 || pixel.y < 8 || pixel.x > W - 9 || pixel.y > H - 9) continue;
            want.push_back(pixel);
        }
        int measured = 0;
        for (size_t i = 0; i < want.size(); i++) {
            bool clear = true;
            int near = 0;
            for (const PoinT& q : all) near += std::hypot(q.x - want[i].x, q.y - want[i].y) < 14 ? 1 : 0;
            // The spot finds its own entry in the list, so a count of 1 means no other lies within
            // 14 pixels.
            clear = near == 1;
            if (!clear) continue;
            // Centroid of the darkness in a window of 3.5 sigma around the spot.
            double sw = 0, sx = 0, sy = 0;
            const int cx = int(std::lround(want[i].x)), cy = int(std::lround(want[i].y));
            for (int y = cy - 5; y <= cy + 5; y++) {
                for (int x = cx - 5; x <= cx + 5; x++) {
                    // The background is rendered without contrast, so pixels off the spot weigh
                    // about nothing and barely pull the centroid.
                    const double w = background - px[size_t(y) * W + x].g;
                    sw += w;
                    sx += w * x;
                    sy += w * y;
                }
            }
            // Guards the divisions below: a window without a spot has a weight near zero.
            ASSERT_GT(sw, 0.5);
            EXPECT_NEAR(sx / sw, want[i].x, kUndistortTolPx);
            EXPECT_NEAR(sy / sw, want[i].y, kUndistortTolPx);
            measured++;
        }
        // Keeps a case from passing when the filters above have dropped nearly all of its spots.
        EXPECT_GE(measured, 8);
    }
}

}  // namespace
