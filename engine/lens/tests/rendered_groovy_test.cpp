// Grid lens analysis on rendered footage: a flat grid of dark dots rendered
// through a known lens from a different pose on every frame, its dots found
// by the engine's blip detector and named by their cells, then Groovy
// calibrates the lens from those tracks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/autotrack/blip_access.h"
#include "engine/lens/groovy.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/auto_track.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using namespace corvex::shotkit;

constexpr double kRgDeg = 0.017453292519943295;
constexpr int kRgW = 640, kRgH = 480, kRgFrames = 8;
constexpr int kRgCols = 6, kRgRows = 4;  // cells -6 .. 6 by -4 .. 4
constexpr double kRgDotSigma = 0.04;     // grid units: about 2 px at the grid's distance
constexpr double kRgQuadratic = -0.09;

struct RgTruth : KvLensSolver {
    using KvLensSolver::KvLensSolver;
    double RMSErr() override { return 0; }
};

// The grid's pose on frame f: grid space to camera space.
Transform RgPose(int f) {
    Transform r;
    r.FromZXY(Vector{0.25 * std::sin(f * 0.7), 0.2 * std::cos(f * 1.3), 0.1 * f});
    return r;
}
const Vector kRgOffset{0.3, -0.2, -11};

// The grid one frame shows along camera direction d: dark Gaussian dots on
// a light plane.
struct RgView {
    explicit RgView(int f) : back(RgPose(f).Flip()), normal(MapNoTrans(Vector{0, 0, 1}, RgPose(f))) {}
    double Level(const Vector& d) const {
        const double dn = Dot(d, normal);
        if (dn == 0) return 0.8;
        const double s = Dot(kRgOffset, normal) / dn;
        if (s <= 0) return 0.8;
        const Vector g = MapNoTrans(d * s - kRgOffset, back);
        const double cx = std::round(g.x), cy = std::round(g.y);
        if (std::fabs(cx) > kRgCols || std::fabs(cy) > kRgRows) return 0.8;
        const double r2 = (g.x - cx) * (g.x - cx) + (g.y - cy) * (g.y - cy);
        return 0.8 - 0.6 * std::exp(-r2 / (2 * kRgDotSigma * kRgDotSigma));
    }
    Transform back;
    Vector normal;
};

class RenderedGroovyTest : public corvex::test::FreshSceneTest {
protected:
    void TearDown() override {
        if (app) app->FlushShots();
        FreshSceneTest::TearDown();
    }
    corvex::test::TempDir dir;
};

TEST_F(RenderedGroovyTest, DetectedGridDotsCalibrateTheLens) {
    RgTruth truth(app, cam);
    truth.imageWidth = kRgW;
    truth.aspect = double(kRgW) / kRgH;
    truth.invAspect = 1 / truth.aspect;
    truth.lensFov = 55 * kRgDeg;
    truth.quadratic = kRgQuadratic;
    truth.SetLensType(1, kKvDistort);

    PatternFrameOptions po;
    po.width = kRgW;
    po.height = kRgH;
    po.samples = 2;
    po.noiseSigma = 0.5;
    std::string err, first;
    std::vector<uint8_t> grey0;
    {
        corvex::test::PoolScope pool(8);
        // One lens and size: the rays are traced once for every frame.
        PatternRays rays;
        const auto ray = [&](PoinT uv, Vector& d) { return truth.SourceUVToOutNormalVec(uv, d); };
        ASSERT_EQ(TracePatternRays(po, ray, rays, &err), 1) << err;
        for (int f = 0; f < kRgFrames; f++) {
            char name[32];
            std::snprintf(name, sizeof name, "/grid.%04d.bmp", f + 1);
            const std::string path = dir.path() + name;
            if (f == 0) first = path;
            po.seed = 11 + f;
            const RgView view(f);
            const auto level = [&](const Vector& d) { return view.Level(d); };
            ASSERT_EQ(RenderPatternFrame(po, rays, level, path, f == 0 ? &grey0 : nullptr, &err), 1) << err;
        }
    }
    // The written frame decodes elsewhere to the levels rendered.
    if (corvex::test::PythonHas({"PIL"})) {
        const std::string got = corvex::test::RunPython(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB')
want = sys.stdin.buffer.read()
r, g, b = im.split()
print(im.size[0], im.size[1], int(r.tobytes() == want and g.tobytes() == want and b.tobytes() == want))
)",
                                                        {first}, std::string(grey0.begin(), grey0.end()));
        EXPECT_EQ(got, std::to_string(kRgW) + " " + std::to_string(kRgH) + " 1\n");
    }
    ASSERT_EQ(OpenSequenceShot(*app, first, &err), 1) << err;
    ASSERT_EQ(app->GetShotEnd(0), kRgFrames - 1);
    {
        corvex::test::PoolScope pool(8);
        UndoSuspender quiet(app);
        app->ResetBlips(0, -1);
        ASSERT_EQ(app->FindBlipsInRange(0, 0, kRgFrames - 1), 1);
    }

    // Each dot named by its cell: the blip nearest to where the layout and the
    // true lens put it, when that is within a pixel and a half and the dot lies
    // wholly on the image. Its error against that exact position is the
    // detector's.
    double sq = 0, worst = 0;
    int found = 0, expected = 0;
    for (int j = -kRgRows; j <= kRgRows; j++) {
        for (int i = -kRgCols; i <= kRgCols; i++) {
            const TkInt t = corvex::test::AddTestTracker(*app, cam);
            app->SetTrackerEnable(t, 0, 1);
            app->SetTrackerName(t, ("Grid" + std::to_string(i) + "x" + std::to_string(j)).c_str());
            for (int f = 0; f < kRgFrames; f++) {
                const Vector c = MapNoTrans(Vector{double(i), double(j), 0}, RgPose(f)) + kRgOffset;
                PoinT q;
                if (!truth.OutNormalVecToSourceUV(Normalized(c), q)) continue;
                const double px = (q.x + 1) * kRgW / 2 - 0.5, py = (q.y + 1) * kRgH / 2 - 0.5;
                if (px < 6 || py < 6 || px > kRgW - 7 || py > kRgH - 7) continue;
                ++expected;
                double best = 1.5;
                PoinT at;
                const int nb = app->NBlip(0, f);
                for (int b = 0; b < nb; b++) {
                    Blip blip;
                    app->GetBlip(0, f, b, blip);
                    const double bx = (blip.uv.x + 1) * kRgW / 2 - 0.5, by = (blip.uv.y + 1) * kRgH / 2 - 0.5;
                    const double e = std::hypot(bx - px, by - py);
                    if (e < best) best = e, at = PoinT(blip.uv.x, blip.uv.y);
                }
                if (best >= 1.5) continue;
                ++found;
                sq += best * best;
                worst = std::max(worst, best);
                app->SetTrackerHistory(t, f, TrackValid, at, 1.0, 0);
            }
        }
    }
    const double detector = std::sqrt(sq / std::max(found, 1));
    std::printf("%d of %d dots found, %.4f px rms from the truth (worst %.4f)\n", found, expected, detector,
                worst);
    ASSERT_GE(found, 0.95 * expected);

    Groovy g(app, cam);
    g.lensFov = truth.lensFov;
    g.GetTrackers();
    EXPECT_EQ(g.planar, 1);
    EXPECT_EQ(g.frameCount, kRgFrames);
    g.quadratic = 0;
    g.doLens = 0;
    g.SetLensType(1, kKvDistort | kKvVarQuadratic);
    const double before = g.RMSErr();
    g.UpdateLens();
    const double after = g.RMSErr();
    std::printf("Groovy: %.4f px before, %.4f px after; quadratic %.6f (true %.6f)\n", before, after,
                g.quadratic, kRgQuadratic);
    EXPECT_GT(before, 1);
    EXPECT_LT(after, 0.05);
    EXPECT_NEAR(g.quadratic, kRgQuadratic, 0.01 * std::fabs(kRgQuadratic));
}

}  // namespace
