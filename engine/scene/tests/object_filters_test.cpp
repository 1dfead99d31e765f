// Path, distance and field-of-view filters of the regular scene.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/phases/regular_phases.h"
#include "engine/phases/track_filter.h"
#include "engine/scene/object_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/object_fixtures.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace {

// Everything the filters may write, read raw, for exact comparison.
struct Snapshot {
    std::vector<HexKey> paths;  // per object: solved frames, then seed frames
    std::vector<double> fovs;   // value and status of solved, then seed
    std::vector<double> distance;
    std::vector<int> counts;
    bool operator==(const Snapshot& o) const {
        if (paths.size() != o.paths.size()) return false;
        for (size_t i = 0; i < paths.size(); i++)
            if (std::memcmp(&paths[i], &o.paths[i], sizeof(HexKey)) != 0) return false;
        return fovs == o.fovs && distance == o.distance && counts == o.counts;
    }
};

// A 40-frame shot at 24 fps whose camera and moving object have noisy solved
// paths, smooth seed paths of their own, a noisy solved field of view, and
// animated filter settings.
class ObjectFilterTest : public FreshSceneTest {
protected:
    static constexpr int kFrames = 40;
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->activeObj = cam;
        app->activeShot = app->GetObjShot(cam);
        moving = app->NewObj(1);
        app->SetShotFrameCount(0, kFrames);
        app->SetShotEnd(0, kFrames - 1);
        app->SetShotRate(0, 24);
        std::normal_distribution<double> noise(0, 0.05);
        for (int f = 0; f < kFrames; f++) {
            // Key types vary so the bit handling shows; frame 17 of the
            // camera has no value, so the held value and the re-spline show.
            const int type = (f % 3 == 0 ? 0x20 : 0) | (f % 4 == 1 ? 0x1000 : 0);
            app->SetObjHex(cam, f,
                           PathKey(0.1 * f + noise(Rng()), -10 + noise(Rng()), 3 + 0.02 * f + noise(Rng()),
                               0.3 + noise(Rng()), 0.01 * f, noise(Rng()), f == 17 ? kKeyNoValue : kKeySet,
                               type),
                           kPathSolved);
            app->SetObjHex(cam, f, PathKey(0.1 * f, -9, 3, 0.3, 0, 0), kPathSeed);
            app->SetObjHex(moving, f,
                           PathKey(2 + noise(Rng()), -5 + 0.05 * f + noise(Rng()), 1 + noise(Rng()), 0, 0, 0),
                           kPathSolved);
            app->SetObjHex(moving, f, PathKey(2, -5 + 0.05 * f, 1, 0, 0, 0), kPathSeed);
            app->SetObjSolveFOV(cam, f, 0.8 + 0.2 * noise(Rng()), kKeySet);
            app->SetObjSeedFOV(cam, f, 0.7, kKeySet);
        }
        for (Pint o : {cam, moving}) {
            app->SetObjFilterFrequency(o, 0, 4);
            app->SetObjFilterFrequency(o, 30, 8);
            app->SetObjFilterStrength(o, 0, 1);
            app->SetObjFilterStrength(o, 20, 0.6);
        }
        app->Accept("Build");
        app->FlushUndo();
    }

    Snapshot Take() {
        Snapshot s;
        for (Pint o : {cam, moving}) {
            for (int mode : {kPathSolved, kPathSeed})
                for (int f = 0; f < kFrames; f++) {
                    HexKey k;
                    app->GetObjHex(o, f, k, mode);
                    s.paths.push_back(k);
                }
            for (int a : {kObjSolvePath, kObjSeedPath, kObjSolveFOV, kObjSeedFOV})
                s.counts.push_back(app->GetCount(kClassObject, o, a));
            for (int f = 0; f < kFrames; f++) s.distance.push_back(app->GetObjDistanceConstraint(o, f));
        }
        for (int f = 0; f < kFrames; f++) {
            double v = 0;
            s.fovs.push_back(app->GetObjSolveFOV(cam, f, v));
            s.fovs.push_back(v);
            s.fovs.push_back(app->GetObjSeedFOV(cam, f, v));
            s.fovs.push_back(v);
        }
        return s;
    }
    std::vector<HexKey> Path(Pint o, int mode) {
        std::vector<HexKey> out(kFrames);
        for (int f = 0; f < kFrames; f++) app->GetObjHex(o, f, out[f], mode);
        return out;
    }
    // The kernel over frames from..to with the object's own settings.
    std::vector<double> Filtered(Pint o, const std::vector<double>& v, int from = 0) {
        const int n = static_cast<int>(v.size());
        std::vector<double> f(n), s(n), out(n);
        for (int i = 0; i < n; i++) {
            f[i] = app->GetObjFilterFrequency(o, from + i);
            s[i] = app->GetObjFilterStrength(o, from + i);
        }
        FilterTrackValues(v.data(), f.data(), s.data(), n, app->GetShotRate(0), out.data());
        return out;
    }

    Pint moving = -1;
};

// The scene's filters into the solved path give exactly what the phase
// filters give through a pass-through view of the same scene, and are taken
// back by one undo step.
TEST_F(ObjectFilterTest, SolvedFiltersMatchThePhaseFormThroughAPassThruView) {
    enum Which { kPath, kDistance, kFOV };
    struct Case {
        const char* name;
        Which which;
        bool onMoving;
        int mode, first, last;
    } cases[] = {
        {"all path channels", kPath, false, 0x3F, -1, -1},
        {"x and pan over a range", kPath, false, 0x11, 10, 25},
        {"path then distance", kPath, false, 0xBF, -1, -1},
        {"moving path then distance", kPath, true, 0x83, 5, -1},
        {"distance only through the path filter", kPath, true, 0x80, -1, -1},
        {"camera distance", kDistance, false, 0x80, -1, -1},
        {"moving distance over a range", kDistance, true, 0x80, 8, 30},
        {"field of view", kFOV, false, 0x40, -1, -1},
        {"field of view over a range", kFOV, false, 0x40, 12, 33},
    };
    const Snapshot before = Take();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pint o = c.onMoving ? moving : cam;
        app->SetObjFilterMode(o, c.mode);
        app->Accept("Mode");
        app->FlushUndo();
        const Snapshot start = Take();

        app->Begin();
        if (c.which == kPath) app->FilterPathTrack(o, 0, c.first, c.last);
        if (c.which == kDistance) app->FilterDistanceTrack(o, 0, c.first, c.last);
        if (c.which == kFOV) app->FilterFOVTrack(o, 0, c.first, c.last);
        app->Accept("Filter");
        const Snapshot scene = Take();
        const std::string sceneDump = static_cast<const char*>(app->DumpText());
        EXPECT_FALSE(scene == start);
        app->UndoScene(0);
        EXPECT_TRUE(Take() == start);

        std::unique_ptr<PassThruPhase> view(NewPassThru(app));
        if (c.which == kPath) view->FilterPathTrack(o, c.first, c.last);
        if (c.which == kDistance) view->FilterDistanceTrack(o, c.first, c.last);
        if (c.which == kFOV) view->FilterFOVTrack(o, c.first, c.last);
        EXPECT_TRUE(Take() == scene);
        EXPECT_EQ(std::string(static_cast<const char*>(app->DumpText())), sceneDump);

        app->Accept("Phase");
        app->UndoScene(0);
        app->SetObjFilterMode(o, 0);
        app->Accept("Mode");
        app->FlushUndo();
        ASSERT_TRUE(Take() == before);
    }
}

// The seed flag reads the solved path (the best there is) and writes the
// filtered result into the seed path; the solved path stays as it was. An
// object with no solved path has its seed filtered in place whatever the flag.
TEST_F(ObjectFilterTest, SeedFlagWritesTheSeedPathOnly) {
    struct Case {
        const char* name;
        int seed;
        bool solved;
    } cases[] = {{"seed flag", 1, true}, {"no solved path, flag clear", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.solved) {
            app->DeleteObjHistory(cam);
            // A gap in the seed, which the re-spline fills.
            app->SetObjHex(cam, 17, PathKey(0, 0, 0, 0, 0, 0, kKeyNoValue), kPathSeed);
        }
        app->SetObjFilterMode(cam, 0x3F);
        const auto solved = Path(cam, kPathSolved);
        const auto input = Path(cam, c.solved ? kPathSolved : kPathSeed);
        const auto seedBefore = Path(cam, kPathSeed);
        const int solvedCount = app->GetCount(kClassObject, cam, kObjSolvePath);
        app->FilterPathTrack(cam, c.seed, -1, -1);

        EXPECT_EQ(app->GetCount(kClassObject, cam, kObjSolvePath), solvedCount);
        EXPECT_EQ(app->GetObjHasHistory(cam, 0), c.solved ? 1 : 0);
        const auto after = Path(cam, kPathSolved);
        for (int f = 0; f < kFrames && c.solved; f++)
            ASSERT_EQ(std::memcmp(&after[f], &solved[f], sizeof(HexKey)), 0) << f;
        const auto seedPath = Path(cam, kPathSeed);
        for (int ch = 0; ch < 6; ch++) {
            std::vector<double> v;
            double held = 0;
            for (int f = 0; f < kFrames; f++) {
                if (input[f].flag != kKeyNoValue) held = input[f].v[ch];
                v.push_back(held);
            }
            const auto want = Filtered(cam, v);
            for (int f = 0; f < kFrames; f++) {
                if (f == 17) continue;
                EXPECT_NEAR(seedPath[f].v[ch], want[f], 1e-12) << "frame " << f << " channel " << ch;
            }
            EXPECT_EQ(seedPath[0].v[ch], input[0].v[ch]);
            EXPECT_EQ(seedPath[kFrames - 1].v[ch], input[kFrames - 1].v[ch]);
        }
        for (int f = 0; f < kFrames; f++) {
            if (f == 17) {
                // No value to filter here: a seed key stays, a gap is re-splined.
                if (c.solved)
                    EXPECT_EQ(std::memcmp(&seedPath[f], &seedBefore[f], sizeof(HexKey)), 0);
                else
                    EXPECT_EQ(seedPath[f].flag, kKeyComputed);
                continue;
            }
            EXPECT_EQ(seedPath[f].flag, kKeySet) << f;
            EXPECT_EQ(seedPath[f].type, (input[f].type | 0x3F) & ~0x3F00) << f;
        }
        EXPECT_NE(seedPath[20].v[0], input[20].v[0]);
    }
}

// A solve that starts after the shot does: its frames hold a still pose
// (panned three radians), and the frames before it have no value. A still
// pose must come out of the filter still; padding the window with zeros
// dragged the first solved frames toward the origin and toward no turn.
TEST_F(ObjectFilterTest, FramesBeforeTheFirstValueDoNotDragThePathToZero) {
    const HexKey still = PathKey(1, 2, 3, 0.3, 3.0, -0.5);
    for (int f = 0; f < kFrames; f++)
        app->SetObjHex(cam, f, f < 10 ? PathKey(0, 0, 0, 0, 0, 0, kKeyNoValue) : still, kPathSolved);
    app->SetObjFilterMode(cam, 0x3F);
    app->FilterPathTrack(cam, 0, -1, -1);
    const auto after = Path(cam, kPathSolved);
    for (int f = 10; f < kFrames; f++)
        for (int ch = 0; ch < 6; ch++) EXPECT_NEAR(after[f].v[ch], still.v[ch], 1e-12) << f << " " << ch;
}

// With the seed flag the distance filter slides every seed position along
// the line from its camera (the origin for the camera itself) to the
// filtered distance and keys that distance as the distance constraint.
TEST_F(ObjectFilterTest, SeedDistanceStaysOnTheLineFromTheCameraAndKeysTheConstraint) {
    for (Pint o : {cam, moving}) {
        SCOPED_TRACE(o == cam ? "camera" : "moving object");
        const auto camPath = Path(cam, kPathSolvedOrSeed);
        app->SetObjFilterMode(o, 0x80);
        const auto input = Path(o, kPathSolvedOrSeed);
        const auto solved = Path(o, kPathSolved);
        auto base = [&](int f) {
            return o == cam ? Vector(0, 0, 0) : Vector(camPath[f].v[0], camPath[f].v[1], camPath[f].v[2]);
        };
        auto pos = [](const HexKey& k) { return Vector(k.v[0], k.v[1], k.v[2]); };
        std::vector<double> d;
        for (int f = 0; f < kFrames; f++) d.push_back(Length(pos(input[f]) - base(f)));
        const auto want = Filtered(o, d);
        app->FilterDistanceTrack(o, 1, -1, -1);
        const auto got = Path(o, kPathSeed);
        const auto solvedAfter = Path(o, kPathSolved);
        for (int f = 0; f < kFrames; f++) {
            const Vector before = pos(input[f]) - base(f), after = pos(got[f]) - base(f);
            EXPECT_NEAR(Length(after), want[f], 1e-9) << f;
            EXPECT_NEAR(Length(Cross(before, after)), 0, 1e-9) << f;
            EXPECT_GT(Dot(before, after), 0) << f;
            // The re-spline redraws a channel a key does not constrain.
            for (int c = 3; c < 6; c++)
                if (!(input[f].type & (0x100 << c))) {
                    EXPECT_EQ(got[f].v[c], input[f].v[c]) << f;
                }
            EXPECT_EQ(got[f].flag, kKeySet);
            EXPECT_EQ(got[f].type, (input[f].type | 0x7) & ~0x700) << f;
            EXPECT_NEAR(app->GetObjDistanceConstraint(o, f), want[f], 1e-12) << f;
            EXPECT_GE(app->ObjDistanceConstraintKeyIdx(o, f), 0) << f;
            ASSERT_EQ(std::memcmp(&solvedAfter[f], &solved[f], sizeof(HexKey)), 0) << f;
        }
        EXPECT_NEAR(Length(pos(got[0]) - base(0)), d[0], 1e-12);
        EXPECT_NEAR(Length(pos(got[kFrames - 1]) - base(kFrames - 1)), d[kFrames - 1], 1e-12);
        app->SetObjFilterMode(o, 0);
    }
}

// The seed flag writes the filtered solved field of view into the seed,
// timed by the scene's rate, and re-splines the seed; the solved one is left
// alone.
TEST_F(ObjectFilterTest, SeedFOVTakesTheFilteredSolvedFOV) {
    app->SetShotRate(0, 30);
    app->SetObjFilterMode(cam, 0x40);
    for (int f = 0; f < kFrames; f++)
        if (f < 5 || f > 35) app->SetObjSeedFOV(cam, f, 0.7, kKeyNoValue);
    std::vector<double> solved(kFrames);
    for (int f = 0; f < kFrames; f++) app->GetObjSolveFOV(cam, f, solved[f]);
    const auto want = Filtered(cam, std::vector<double>(solved.begin() + 5, solved.begin() + 36), 5);
    app->FilterFOVTrack(cam, 1, 5, 35);
    for (int f = 0; f < kFrames; f++) {
        double seed = 0, now = 0;
        const bool inRange = f >= 5 && f <= 35;
        EXPECT_EQ(app->GetObjSeedFOV(cam, f, seed), inRange ? kKeySet : kKeyComputed) << f;
        app->GetObjSolveFOV(cam, f, now);
        EXPECT_EQ(now, solved[f]) << f;
        // Outside the range the seed's end keys hold.
        EXPECT_NEAR(seed, want[f < 5 ? 0 : f > 35 ? 30 : f - 5], 1e-12) << f;
    }
    double end = 0;
    app->GetObjSeedFOV(cam, 5, end);
    EXPECT_EQ(end, solved[5]);
    app->GetObjSeedFOV(cam, 35, end);
    EXPECT_EQ(end, solved[35]);
}

// A solve that starts after the shot does, of a still camera with a still
// field of view: the frames before it have no position and no field of view.
// They read as the origin and as 0, so their distances and angles dragged
// the first solved frames toward the origin and toward a zero field of view,
// and were stored as keys there. They now hold the first solved value and
// are not written; a moving object's frames without a camera position are
// left alone likewise.
TEST_F(ObjectFilterTest, FramesWithoutAValueDoNotDragTheDistanceOrFOV) {
    const HexKey still = PathKey(1, 2, 3, 0.3, 3.0, -0.5), held = PathKey(2, -5, 1, 0, 0, 0);
    const HexKey none = PathKey(0, 0, 0, 0, 0, 0, kKeyNoValue);
    for (int f = 0; f < kFrames; f++) {
        app->SetObjHex(cam, f, f < 10 ? none : still, kPathSolved);
        app->SetObjHex(cam, f, none, kPathSeed);
        app->SetObjHex(moving, f, held, kPathSolved);
        app->SetObjSolveFOV(cam, f, f < 10 ? 0 : 0.9, f < 10 ? kKeyNoValue : kKeySet);
    }
    const auto movingBefore = Path(moving, kPathSolved);
    for (Pint o : {cam, moving}) app->SetObjFilterMode(o, 0xC0);
    // The moving object first, while its camera still has no position
    // before frame 10 (the camera's re-spline fills those frames).
    app->FilterDistanceTrack(moving, 0, -1, -1);
    app->FilterDistanceTrack(cam, 0, -1, -1);
    app->FilterFOVTrack(cam, 0, -1, -1);
    const auto camPath = Path(cam, kPathSolved), movingPath = Path(moving, kPathSolved);
    for (int f = 0; f < kFrames; f++) {
        SCOPED_TRACE(f);
        double fov = 0;
        const int fovFlag = app->GetObjSolveFOV(cam, f, fov);
        // The re-splines carry the first solved value back over the frames before it.
        for (int c = 0; c < 3; c++) EXPECT_NEAR(camPath[f].v[c], still.v[c], 1e-12);
        EXPECT_NEAR(fov, 0.9, 1e-12);
        if (f >= 10) {
            for (int c = 0; c < 3; c++) EXPECT_NEAR(movingPath[f].v[c], held.v[c], 1e-12);
        } else {
            EXPECT_NE(camPath[f].flag, kKeySet);
            EXPECT_NE(fovFlag, kKeySet);
            EXPECT_EQ(std::memcmp(&movingPath[f], &movingBefore[f], sizeof(HexKey)), 0);
        }
    }
}

// A last frame past the shot (a script's "to the end" of a large number)
// filters the shot as far as its end: the lists held their last value past
// their end, so a range to frame 1000 stored 961 keys beyond a 40-frame
// shot, and one to INT_MAX overflowed the frame count and filtered nothing.
TEST_F(ObjectFilterTest, ALastFramePastTheShotFiltersToItsEnd) {
    app->Begin();
    for (Pint o : {cam, moving}) app->SetObjFilterMode(o, 0xFF);
    app->Accept("Mode");
    auto filter = [&](int seed, int last) {
        app->Begin();
        for (Pint o : {cam, moving}) {
            app->FilterPathTrack(o, seed, 0, last);
            app->FilterFOVTrack(o, seed, 0, last);
        }
        app->Accept("Filter");
        Snapshot s = Take();
        app->UndoScene(0);
        return s;
    };
    const Snapshot unfiltered = Take();
    for (int seed : {0, 1}) {
        const Snapshot whole = filter(seed, -1);
        ASSERT_FALSE(whole == unfiltered);
        for (int last : {kFrames + 960, INT_MAX}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " last " << last);
            EXPECT_TRUE(filter(seed, last) == whole);
        }
    }
}

}  // namespace
}  // namespace corvex::test
