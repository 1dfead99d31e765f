// Supervised trackers on the rendered castle clip of visp-images-data with
// its numbered files damaged: a file deleted (which ends the sequence while
// the shot keeps its frame range), a file cut short, a frame gone black. A
// tracker is reported tracked only on a frame that holds its own picture,
// and there where it is on the undamaged clip: never on a stand-in, never on
// another frame's pixels.

#include "testsupport/broken_sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tests/feature_trackers.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace broken_sequence_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCastle = "/usr/share/visp-images-data/ViSP-images/mbt-depth/Castle-simu/Images";
constexpr int kFrames = 16, kW = 640, kH = 480;
constexpr int kHalf = 8, kSearch = 12, kCorners = 24;

using Damage = corvex::test::SequenceDamage;

struct Tracks {
    std::vector<std::vector<int>> status;  // [tracker][frame]
    std::vector<std::vector<PoinT>> px;
};

// The clip as BMP files (the engine reads no PGM), an all-black frame of
// its size beside them, and the first frame's good corners (OpenCV).
std::vector<PoinT> WriteClip(const std::string& dir) {
    const std::string out = corvex::test::RunPython(
        R"(
import sys, cv2
src, dst, n, corners = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
for f in range(n):
    g = cv2.imread("%s/Image_%04d.pgm" % (src, f + 1), cv2.IMREAD_GRAYSCALE)
    cv2.imwrite("%s/castle.%04d.bmp" % (dst, f), cv2.cvtColor(g, cv2.COLOR_GRAY2BGR))
    if f == 0:
        first = g
cv2.imwrite("%s/black.bmp" % dst, cv2.cvtColor(first * 0, cv2.COLOR_GRAY2BGR))
m = 3 * 20
pts = cv2.goodFeaturesToTrack(first[m:-m, m:-m], maxCorners=corners, qualityLevel=0.01, minDistance=18,
                              blockSize=5)
for p in pts.reshape(-1, 2):
    print(p[0] + m, p[1] + m)
)",
        {kCastle, dir, std::to_string(kFrames), std::to_string(kCorners)});
    std::vector<PoinT> corners;
    std::istringstream in(out);
    PoinT p;
    while (in >> p.x >> p.y) corners.push_back(p);
    return corners;
}

std::string FrameFile(const std::string& dir, int f) {
    char name[32];
    std::snprintf(name, sizeof name, "/castle.%04d.bmp", f);
    return dir + name;
}

class BrokenSequenceTest : public corvex::test::FreshSceneTest, public ::testing::WithParamInterface<Damage> {
protected:
    void SetUp() override {
        if (!fs::exists(kCastle)) GTEST_SKIP() << "visp-images-data is not installed";
        if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv is not installed";
        FreshSceneTest::SetUp();
    }

    // Keys a tracker at each corner on frame 0 and tracks the shot of the
    // folder's files forward, on a scene of its own.
    Tracks Track(const std::string& dir, const std::vector<PoinT>& corners) {
        cam = app->NewScene();
        const ShInt shot = app->GetObjShot(cam);
        {
            UndoSuspender quiet(app);
            app->SetShotName(shot, FrameFile(dir, 0).c_str());
            app->SetShotFrameCount(shot, kFrames);
            app->SetShotStart(shot, 0);
            app->SetShotEnd(shot, kFrames - 1);
            app->SetShotAspect(shot, double(kW) / kH);
            app->RegenAspect(shot, 1);
        }
        app->FlushShot(shot);
        Tab<TkInt> list;
        for (const PoinT& c : corners) {
            const TkInt t = app->NewTracker(cam);
            corvex::test::KeyPatternTracker(
                *app, t, PoinT((c.x + 0.5) * 2 / kW - 1, (c.y + 0.5) * 2 / kH - 1), kHalf, kSearch, kW, kH);
            list.Append(t);
        }
        for (int f = 0; f < kFrames; f++) app->RunTrackers(2, f, &list);
        Tracks r;
        for (int i = 0; i < list.Count(); i++) {
            r.status.emplace_back();
            r.px.emplace_back();
            for (int f = 0; f < kFrames; f++) {
                PoinT uv;
                double fom = 0;
                r.status.back().push_back(app->GetTrackerHistory(list[i], f, uv, fom, 1));
                r.px.back().push_back(PoinT((uv.x + 1) * kW / 2 - 0.5, (uv.y + 1) * kH / 2 - 0.5));
            }
        }
        return r;
    }
};

TEST_P(BrokenSequenceTest, TrackersHoldOnlyOnTheirOwnFrames) {
    const Damage& d = GetParam();
    corvex::test::TempDir intactDir, brokenDir;
    const std::vector<PoinT> corners = WriteClip(intactDir.path());
    ASSERT_GE(corners.size(), size_t(kCorners / 2));
    const Tracks intact = Track(intactDir.path(), corners);

    bool copied = false;
    const std::set<int> missing = corvex::test::CopyDamaged(
        intactDir.path(), brokenDir.path(), kFrames, d, intactDir.path() + "/black.bmp", FrameFile, copied);
    ASSERT_TRUE(copied);
    const Tracks broken = Track(brokenDir.path(), corners);

    int ownFrames = 0, onMissing = 0, astray = 0;
    for (size_t i = 0; i < corners.size(); i++) {
        for (int f = 1; f < kFrames; f++) {
            if (!(broken.status[i][size_t(f)] & TrackValid)) continue;
            const PoinT& p = broken.px[i][size_t(f)];
            if (missing.count(f)) {
                onMissing++;
                ADD_FAILURE() << d.name << ": tracker " << i << " reported tracked at frame " << f << " at ("
                              << p.x << ", " << p.y << "), a frame without its picture";
                continue;
            }
            const PoinT& q = intact.px[i][size_t(f)];
            if (!(intact.status[i][size_t(f)] & TrackValid) || std::hypot(p.x - q.x, p.y - q.y) > 1) {
                astray++;
                ADD_FAILURE() << d.name << ": tracker " << i << " at frame " << f << " at (" << p.x << ", "
                              << p.y << ") where the undamaged clip's is at (" << q.x << ", " << q.y << ")";
                continue;
            }
            ownFrames++;
        }
    }
    int intactFrames = 0;
    for (size_t i = 0; i < corners.size(); i++)
        for (int f = 1; f < kFrames; f++) intactFrames += (intact.status[i][size_t(f)] & TrackValid) != 0;
    std::printf("%s: %zu trackers; %d tracker-frames on the undamaged clip, %d on the damaged one\n", d.name,
                corners.size(), intactFrames, ownFrames);
    // The yardstick tracks: most trackers follow the undamaged clip throughout.
    EXPECT_GT(intactFrames, int(corners.size()) * (kFrames - 1) / 2);
    EXPECT_EQ(onMissing, 0);
    EXPECT_EQ(astray, 0);
    // Frames before the first damage are tracked as on the undamaged clip.
    const int firstDamaged = missing.empty() ? kFrames : *missing.begin();
    if (firstDamaged > 1) {
        EXPECT_GT(ownFrames, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Castle, BrokenSequenceTest,
    ::testing::Values(Damage{"SecondFileDeleted", 1, -1, -1}, Damage{"FirstFileDeleted", 0, -1, -1},
                      Damage{"LastFileDeleted", kFrames - 1, -1, -1}, Damage{"TwoFramesLeft", 2, -1, -1},
                      Damage{"CutBlackAndDeleted", 11, 4, 7}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace broken_sequence_test
