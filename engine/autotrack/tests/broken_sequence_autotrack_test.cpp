// Automatic tracking of the rendered castle clip of visp-images-data with
// its numbered files damaged while the shot keeps its frame range: a file
// deleted (the sequence ends there), a file cut short, a frame gone black.
// No tracker is placed on a frame without its own picture, and every
// tracked position lies on a feature that frame shows: where the undamaged
// clip's run tracks something.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/view_layout.h"
#include "testsupport/auto_track.h"
#include "testsupport/broken_sequence.h"
#include "testsupport/builtin_config_scope.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"

namespace broken_sequence_autotrack_test {
namespace {

namespace fs = std::filesystem;
using corvex::shotkit::AutoTrack;
using corvex::shotkit::AutoTrackResult;

constexpr const char* kCastle = "/usr/share/visp-images-data/ViSP-images/mbt-depth/Castle-simu/Images";
constexpr int kFrames = 40, kW = 640, kH = 480;

using Damage = corvex::test::SequenceDamage;

std::string FrameFile(const std::string& dir, int f) {
    char name[32];
    std::snprintf(name, sizeof name, "/Image_%04d.bmp", f + 1);
    return dir + name;
}

// Per tracker, its position on each frame it is tracked (pixels).
using Positions = std::vector<std::vector<std::pair<int, PoinT>>>;

class BrokenSequenceAutoTrackTest : public ::testing::TestWithParam<Damage> {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(std::string(kCastle) + "/Image_0001.pgm")) return;
        dir_ = new corvex::test::TempDir;
        std::string cmd =
            "mogrify -path '" + dir_->path() + "' -define bmp:format=bmp3 -type TrueColor -format bmp";
        for (int f = 0; f < kFrames; f++) {
            char name[32];
            std::snprintf(name, sizeof name, "/Image_%04d.pgm", f + 1);
            cmd += std::string(" '") + kCastle + name + "'";
        }
        cmd += " && convert -size 640x480 xc:black -define bmp:format=bmp3 -type TrueColor '" + dir_->path() +
               "/black.bmp'";
        converted_ = std::system(cmd.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
        ASSERT_TRUE(converted_) << "ImageMagick could not convert the clip";
    }

    // Auto-tracks the shot of the folder's files over the whole clip's range
    // on a scene of its own.
    Positions Track(const std::string& dir) {
        ResetPrefs(0);
        corvex::test::BuiltinConfigScope builtin;
        auto app = std::make_unique<CvxI>(1);
        const Pint cam = app->NewScene();
        {
            UndoSuspender quiet(app.get());
            app->SetShotName(0, FrameFile(dir, 0).c_str());
            app->SetShotFrameCount(0, kFrames);
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, kFrames - 1);
            const double before = app->GetShotAspect(0);
            app->SetShotAspect(0, double(kW) / kH);
            app->ShotAspectChanging(0, before);
            app->SetObjCoCoName(cam, ConfigCode("ccf1"));
        }
        app->FlushShot(0);
        Positions out;
        {
            corvex::test::PoolScope pool(4);
            const AutoTrackResult tr = AutoTrack(*app, cam);
            EXPECT_TRUE(tr.Ok()) << tr.found << " " << tr.linked;
            for (TkInt t : tr.trackers) {
                out.emplace_back();
                for (int f = 0; f < kFrames; f++) {
                    PoinT uv;
                    double fom = 0;
                    if (app->GetTrackerHistory(t, f, uv, fom, 0) & TrackValid)
                        out.back().push_back(
                            {f, PoinT((uv.x + 1) * kW / 2 - 0.5, (uv.y + 1) * kH / 2 - 0.5)});
                }
            }
        }
        app->FlushShots();
        app.reset();
        FreeLayouts();
        return out;
    }

    static corvex::test::TempDir* dir_;
    static bool converted_;
};
corvex::test::TempDir* BrokenSequenceAutoTrackTest::dir_ = nullptr;
bool BrokenSequenceAutoTrackTest::converted_ = false;

TEST_P(BrokenSequenceAutoTrackTest, TrackersLieOnlyOnFeaturesOfTheirOwnFrames) {
    const Damage& d = GetParam();
    const Positions intact = Track(dir_->path());
    std::vector<std::vector<PoinT>> seen(kFrames);
    long intactPositions = 0;
    for (const auto& t : intact)
        for (const auto& [f, p] : t) {
            seen[size_t(f)].push_back(p);
            intactPositions++;
        }
    ASSERT_GE(intact.size(), 10u);

    corvex::test::TempDir broken;
    bool copied = false;
    const std::set<int> missing = corvex::test::CopyDamaged(dir_->path(), broken.path(), kFrames, d,
                                                            dir_->path() + "/black.bmp", FrameFile, copied);
    ASSERT_TRUE(copied);
    const Positions got = Track(broken.path());

    long onMissing = 0, astray = 0, own = 0;
    for (size_t i = 0; i < got.size(); i++)
        for (const auto& [f, p] : got[i]) {
            if (missing.count(f)) {
                if (onMissing++ < 10)
                    ADD_FAILURE() << d.name << ": tracker " << i << " at (" << p.x << ", " << p.y
                                  << ") on frame " << f << ", which has no picture of its own";
                continue;
            }
            double nearest = 1e9;
            for (const PoinT& q : seen[size_t(f)])
                nearest = std::min(nearest, std::hypot(p.x - q.x, p.y - q.y));
            if (nearest > 1.5) {
                if (astray++ < 10)
                    ADD_FAILURE() << d.name << ": tracker " << i << " at (" << p.x << ", " << p.y
                                  << ") on frame " << f << " is " << nearest
                                  << " px from anything the undamaged clip tracks there";
                continue;
            }
            own++;
        }
    std::printf(
        "%s: %zu trackers, %ld positions on the undamaged clip; %zu trackers, %ld positions on the "
        "damaged one (%ld on missing frames, %ld astray)\n",
        d.name, intact.size(), intactPositions, got.size(), own, onMissing, astray);
    EXPECT_EQ(onMissing, 0);
    EXPECT_EQ(astray, 0);
}

INSTANTIATE_TEST_SUITE_P(Castle, BrokenSequenceAutoTrackTest,
                         ::testing::Values(Damage{"SecondFileDeleted", 1, -1, -1},
                                           Damage{"CutBlackAndDeleted", 34, 12, 24}),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace broken_sequence_autotrack_test
