// Supervised trackers through a hard cut: the rendered castle clip of
// visp-images-data cut to the real castel clip (both 640 x 480, nothing in
// common). A tracker follows its pattern's best match whatever it scores,
// so most trackers go on past the cut on features of the other shot; the
// solve of them must then fail, or leave the other shot unsolved, never
// hand back a camera for every frame. The same trackers on the castle clip
// alone are solved.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tests/feature_trackers.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/auto_track.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace hard_cut_test {
namespace {

constexpr const char* kCastle = "/usr/share/visp-images-data/ViSP-images/mbt-depth/Castle-simu/Images";
constexpr const char* kCastel = "/usr/share/visp-images-data/ViSP-images/mbt-depth/castel/castel";
constexpr int kSide = 20, kW = 640, kH = 480;

class HardCutTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(std::string(kCastle) + "/Image_0001.pgm") ||
            !std::filesystem::exists(std::string(kCastel) + "/image_0000.pgm"))
            GTEST_SKIP() << "visp-images-data is not installed";
        if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
        FreshSceneTest::SetUp();
    }

    // Writes the castle clip's first 2 kSide frames (cut false) or its first
    // kSide and then the castel clip's first kSide (cut true) as BMP files
    // (the engine reads no PGM); returns the first frame's good corners.
    std::vector<PoinT> WriteClip(const std::string& dir, bool cut) {
        const std::string out = corvex::test::RunPython(
            R"(
import sys, cv2
castle, castel, dst, n, cut = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5] == "1"
names = ["%s/Image_%04d.pgm" % (castle, f + 1) for f in range(n if cut else 2 * n)]
if cut:
    names += ["%s/image_%04d.pgm" % (castel, f) for f in range(n)]
for f, name in enumerate(names):
    g = cv2.imread(name, cv2.IMREAD_GRAYSCALE)
    cv2.imwrite("%s/clip.%04d.bmp" % (dst, f), cv2.cvtColor(g, cv2.COLOR_GRAY2BGR))
    if f == 0:
        first = g
m = 60
pts = cv2.goodFeaturesToTrack(first[m:-m, m:-m], maxCorners=24, qualityLevel=0.01, minDistance=18,
                              blockSize=5)
for p in pts.reshape(-1, 2):
    print(p[0] + m, p[1] + m)
)",
            {kCastle, kCastel, dir, std::to_string(kSide), cut ? "1" : "0"});
        std::vector<PoinT> corners;
        std::istringstream in(out);
        PoinT p;
        while (in >> p.x >> p.y) corners.push_back(p);
        return corners;
    }

    // Keys a pattern tracker on each corner on frame 0 and tracks the
    // folder's 2 kSide frames forward, on a scene of its own; returns how
    // many are tracked on a frame past kSide - 1.
    int Track(const std::string& dir, const std::vector<PoinT>& corners) {
        cam = app->NewScene();
        const ShInt shot = app->GetObjShot(cam);
        {
            UndoSuspender quiet(app);
            app->SetShotName(shot, (dir + "/clip.0000.bmp").c_str());
            app->SetShotFrameCount(shot, 2 * kSide);
            app->SetShotStart(shot, 0);
            app->SetShotEnd(shot, 2 * kSide - 1);
            app->SetShotAspect(shot, double(kW) / kH);
            app->RegenAspect(shot, 1);
        }
        app->FlushShot(shot);
        Tab<TkInt> list;
        for (const PoinT& c : corners) {
            const TkInt t = app->NewTracker(cam);
            corvex::test::KeyPatternTracker(
                *app, t, PoinT((c.x + 0.5) * 2 / kW - 1, (c.y + 0.5) * 2 / kH - 1), 8, 12, kW, kH);
            list.Append(t);
        }
        for (int f = 0; f < 2 * kSide; f++) app->RunTrackers(2, f, &list);
        int past = 0;
        for (int i = 0; i < list.Count(); i++)
            for (int f = kSide; f < 2 * kSide; f++) {
                PoinT uv;
                double fom = 0;
                if (app->GetTrackerHistory(list[i], f, uv, fom, 1) & TrackValid) {
                    past++;
                    break;
                }
            }
        return past;
    }
};

TEST_F(HardCutTest, TheSolveOfTrackersThroughACutIsNoSuccess) {
    corvex::test::PoolScope pool(4);
    // The yardstick: the castle clip alone, its 40 frames all solved
    // (measured at 1.7 hpix).
    {
        corvex::test::TempDir dir;
        const std::vector<PoinT> corners = WriteClip(dir.path(), false);
        ASSERT_GE(corners.size(), 20u);
        Track(dir.path(), corners);
        const corvex::shotkit::SolveRun run = corvex::shotkit::SolveTracked(*app, cam);
        std::printf("the castle clip alone: solve %d, %d frames solved, %.2f hpix\n", run.ok,
                    run.solvedFrames, run.rmsHpix);
        ASSERT_EQ(run.ok, 1);
        ASSERT_EQ(run.solvedFrames, 2 * kSide);
    }
    corvex::test::TempDir dir;
    const std::vector<PoinT> corners = WriteClip(dir.path(), true);
    ASSERT_GE(corners.size(), 20u);
    const int past = Track(dir.path(), corners);
    const corvex::shotkit::SolveRun run = corvex::shotkit::SolveTracked(*app, cam);
    // Measured: 20 of 24 trackers go on past the cut; the solve stops at
    // 17.9 hpix, over its limit, with frames 35-39 unsolved.
    std::printf("%d of %zu trackers go on past the cut; solve %d, %d frames solved, %.2f hpix\n", past,
                corners.size(), run.ok, run.solvedFrames, run.rmsHpix);
    EXPECT_GT(past, 0) << "no tracker reaches the other shot: the test shows nothing";
    EXPECT_FALSE(run.ok == 1 && run.missingFrames == 0)
        << "a camera for every frame of two unrelated shots handed back as solved";
    bool said = false;
    for (const std::string& l : run.lines) said = said || l.find("***") != std::string::npos;
    EXPECT_TRUE(said) << "the solve says what went wrong";
}

}  // namespace
}  // namespace hard_cut_test
