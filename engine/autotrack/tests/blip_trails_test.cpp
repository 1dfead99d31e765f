// Detection and linking together on rendered footage with exact truth: the
// trails must follow the features, sit on them and give the image velocity.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

#include "engine/autotrack/areal_map.h"
#include "engine/autotrack/blip.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using namespace corvex::shotkit;

constexpr int kTrW = 640, kTrH = 360, kTrFrames = 60;

// Everything one run left in the store, for comparing runs.
struct TrRun {
    std::vector<std::vector<Blip>> blips;  // by frame
    std::vector<PoinT> velocity;           // by frame (frame 0 none)
};

class BlipTrailsTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        const ShotKitOptions o = TrailPanShot(kTrW, kTrFrames);
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        const CameraTruth& ct = truth.cameras[0];
        shot = ct.shot;
        // The kit's trackers are not what is judged: hidden, they guide nothing.
        for (const TrackerTruth& t : truth.trackers) app->SetTrackerShown(t.tracker, 0);
        conf = ConfigCode("trts");
        config.SetI(conf, ConfigCode("mest"), 2);
        config.SetD(conf, ConfigCode("schx"), 0.075);
        app->SetObjCoCoName(ct.object, conf);
        FootageOptions fo;
        fo.width = kTrW;
        fo.height = kTrH;
        fo.look = FeatureLook::Spots;
        fo.noiseSigma = 0.5;
        fo.backgroundContrast = 0;  // spots on a plain ground: the texture's own blips are coarser
        fo.folder = dir.path();
        ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
        ASSERT_EQ(AttachFootage(*app, truth, fo, footage, &err), 1) << err;
    }
    void TearDown() override {
        app->FlushShots();
        config.DeleteConf(conf);
        FreshSceneTest::TearDown();
    }

    TrRun Track(int threads) {
        corvex::test::PoolScope pool(threads);
        UndoSuspender quiet(app);
        app->ResetBlips(shot, -1);
        EXPECT_EQ(app->FindBlipsInRange(shot, 0, kTrFrames - 1), 1);
        EXPECT_EQ(app->LinkageInRange(shot, 0, kTrFrames - 1), 1);
        TrRun run;
        run.blips.resize(kTrFrames);
        run.velocity.resize(kTrFrames);
        for (int f = 0; f < kTrFrames; f++) {
            for (int i = 0; i < app->NBlip(shot, f); i++) {
                Blip b{};
                app->GetBlip(shot, f, i, b);
                run.blips[size_t(f)].push_back(b);
            }
            app->GetShotAvgImgVel(shot, f, run.velocity[size_t(f)]);
        }
        return run;
    }

    // The blip of the frame nearest the feature's truth within a pixel; -1 none.
    static int Nearest(const std::vector<Blip>& blips, const PoinT& px, double* dist) {
        int best = -1;
        double bd = 1.0;
        for (size_t i = 0; i < blips.size(); i++) {
            if (blips[i].type < 0) continue;
            const double x = (blips[i].uv.x + 1) * kTrW / 2 - 0.5, y = (blips[i].uv.y + 1) * kTrH / 2 - 0.5;
            const double d = std::hypot(x - px.x, y - px.y);
            if (d < bd) bd = d, best = int(i);
        }
        if (dist) *dist = bd;
        return best;
    }

    corvex::test::TempDir dir;
    ShotTruth truth;
    RenderedFootage footage;
    ShInt shot = 0;
    int conf = 0;
};

TEST_F(BlipTrailsTest, TrailsFollowTheFeaturesOnAnyWorkerCount) {
    const TrRun one = Track(1);
    const TrRun eight = Track(8);
    for (int f = 0; f < kTrFrames; f++) {
        ASSERT_EQ(one.blips[size_t(f)].size(), eight.blips[size_t(f)].size()) << "frame " << f;
        EXPECT_EQ(std::memcmp(one.blips[size_t(f)].data(), eight.blips[size_t(f)].data(),
                              one.blips[size_t(f)].size() * sizeof(Blip)),
                  0)
            << "frame " << f;
        EXPECT_EQ(std::memcmp(&one.velocity[size_t(f)], &eight.velocity[size_t(f)], sizeof(PoinT)), 0) << f;
    }

    // Per feature: frames seen clear of others, and those of them where its
    // blip is linked to its own blip on a neighbouring frame.
    std::vector<double> errors;
    int judged = 0, covered = 0;
    int found = 0, seenAll = 0;
    for (const FeatureTruth& ft : footage.features) {
        if (ft.look == FeatureLook::Patch) continue;  // patches are for pattern matching, not blips
        std::vector<int> at(kTrFrames, -1);
        int seen = 0;
        for (int f = 0; f < kTrFrames; f++) {
            if (!ft.visible[size_t(f)] || ft.occluded[size_t(f)]) continue;
            const PoinT px = ft.pixel[size_t(f)];
            if (px.x < 12 || px.y < 12 || px.x > kTrW - 13 || px.y > kTrH - 13) continue;  // filter frame
            seen++;
            double d = 0;
            at[size_t(f)] = Nearest(one.blips[size_t(f)], px, &d);
            if (at[size_t(f)] >= 0) errors.push_back(d), found++;
            seenAll++;
        }
        if (seen < 10) continue;
        int linked = 0;
        for (int f = 0; f < kTrFrames; f++) {
            const int i = at[size_t(f)];
            if (i < 0) continue;
            const Blip& b = one.blips[size_t(f)][size_t(i)];
            const bool back = f > 0 && at[size_t(f - 1)] >= 0 && b.previous == at[size_t(f - 1)];
            const bool ahead = f + 1 < kTrFrames && at[size_t(f + 1)] >= 0 && b.following == at[size_t(f + 1)];
            if (back || ahead) linked++;
        }
        judged++;
        if (linked >= 0.9 * seen) covered++;
    }
    EXPECT_GE(found, 0.9 * seenAll) << "feature-frames with a blip within a pixel";
    ASSERT_GT(judged, 40);
    EXPECT_GE(covered, 0.8 * judged) << covered << " of " << judged << " features";
    ASSERT_FALSE(errors.empty());
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
    EXPECT_LT(errors[errors.size() / 2], 0.1) << "median position error, px";

    // The stored velocity against the true motion of the same links: in a
    // pan every point moves by the turn, whatever its depth, so the truth of
    // each linked blip is where its ray of the earlier frame is seen next.
    const CameraTruth& ct = truth.cameras[0];
    SolverLensEngine lens(ct.lens, ct.aspect);
    auto seenNext = [&](int a, PoinT p) {
        const double F = 1 / std::tan(ct.fov[size_t(a)] / 2);
        int ok = 1;
        const PoinT u = lens.LensRemove(p, F, &ok);
        const Transform& C = ct.pose[size_t(a)];
        const Vector ray = Normalized(C.Row(0) * (u.x / F) + C.Row(1) * (-u.y / (F * ct.aspect)) - C.Row(2));
        PoinT d(1e9, 1e9);
        ProjectCameraSpace(WorldToCamera(ct.pose[size_t(a + 1)], ray, true), ct.fov[size_t(a + 1)], ct.aspect, lens, d);
        return d;
    };
    auto trimmedMean = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t drop = v.size() >= 8 ? v.size() / 4 : 0;
        double sum = 0;
        for (size_t k = drop; k < v.size() - drop; k++) sum += v[k];
        return sum / double(v.size() - 2 * drop);
    };
    int frames = 0;
    double sq = 0, worst = 0;
    for (int f = 1; f < kTrFrames; f++) {
        std::vector<double> dx, dy;
        for (const Blip& b : one.blips[size_t(f)]) {
            if (b.type < 0 || b.previous < 0) continue;
            const Blip& a = one.blips[size_t(f - 1)][size_t(b.previous)];
            const PoinT q = seenNext(f - 1, PoinT(a.uv.x, a.uv.y));
            dx.push_back((q.x - a.uv.x) * kTrW / 2);
            dy.push_back((q.y - a.uv.y) * kTrH / 2);
        }
        if (dx.size() < 8) continue;
        frames++;
        const PoinT v = one.velocity[size_t(f)];
        const double ex = v.x * kTrW / 2 - trimmedMean(dx), ey = v.y * kTrH / 2 - trimmedMean(dy);
        sq += ex * ex + ey * ey;
        worst = std::max({worst, std::fabs(ex), std::fabs(ey)});
    }
    ASSERT_EQ(frames, kTrFrames - 1);
    // Each frame's velocity is the mean of some fifty measured moves of
    // about 0.05 px error each, so single frames scatter by about 0.01 px.
    const double rms = std::sqrt(sq / (2 * frames));
    EXPECT_LT(rms, 0.02) << "px a frame";
    EXPECT_LT(worst, 0.05) << "px a frame";
}

}  // namespace
