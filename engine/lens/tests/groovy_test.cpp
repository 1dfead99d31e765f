// Grid lens analysis: a flat grid tracked through a known lens brings the
// reprojection error to zero and recovers the distortion; rolling-shutter
// skew is undone; grid names, repeated track gathering and saving.
#include "engine/lens/groovy.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr double kGvDeg = 0.017453292519943295;

TkInt GvTracker(CvxI& app, Pint cam) {
    const TkInt t = corvex::test::AddTestTracker(app, cam);
    app.SetTrackerEnable(t, 0, 1);
    return t;
}

struct GvTruth : KvLensSolver {
    using KvLensSolver::KvLensSolver;
    double RMSErr() override { return 0; }
};

class GroovyTest : public corvex::test::FreshSceneTest {
protected:
    // An 11 x 9 grid of unit spacing seen from a different pose on each of
    // the shot's frames through the truth lens.
    void TrackGrid(KvLensSolver& lens) {
        const int frames = app->GetShotEnd(0) - app->GetShotStart(0) + 1;
        for (int j = -4; j <= 4; ++j) {
            for (int i = -5; i <= 5; ++i) {
                const TkInt t = GvTracker(*app, cam);
                app->SetTrackerName(t, ("Grid" + std::to_string(i) + "x" + std::to_string(j)).c_str());
                for (int f = 0; f < frames; ++f) {
                    Transform R;
                    R.FromZXY(Vector{0.25 * std::sin(f * 0.7), 0.2 * std::cos(f * 1.3), 0.1 * f});
                    const Vector c = MapNoTrans(Vector{double(i), double(j), 0}, R) + Vector{0.3, -0.2, -11};
                    PoinT q;
                    lens.OutNormalVecToSourceUV(Normalized(c), q);
                    app->SetTrackerHistory(t, f, TrackValid, q, 1.0, 0);
                }
            }
        }
    }
    // The grid tracked through a 55-degree lens of quadratic -0.09.
    static constexpr double kBarrelFov = 55 * kGvDeg;
    void TrackGridThroughABarrel() {
        GvTruth truth(app, cam);
        truth.lensFov = kBarrelFov;
        truth.quadratic = -0.09;
        truth.SetLensType(1, 0x10);
        TrackGrid(truth);
    }
};

TEST(GroovyNames, GridNamesGivePositions) {
    struct Row {
        const char* name;
        int ok;
        double x, y;
    };
    const Row rows[] = {{"Grid3x5", 1, 3, 5},      {"Grid0x5", 1, 0, 5},   {"Grid-2x0", 1, -2, 0},
                        {"Grid1.5x-2.25", 1, 1.5, -2.25}, {"grid3x5", 0, 0, 0}, {"Grid3x", 0, 0, 0},
                        {"Grid3x5b", 0, 0, 0},     {"Gridx5", 0, 0, 0}};
    for (const Row& r : rows) {
        double x = 0, y = 0;
        EXPECT_EQ(ParseGridName(r.name, x, y), r.ok) << r.name;
        if (r.ok) {
            EXPECT_DOUBLE_EQ(x, r.x) << r.name;
            EXPECT_DOUBLE_EQ(y, r.y) << r.name;
        }
    }
}

TEST_F(GroovyTest, RecoversTheDistortionOfATrackedGrid) {
    TrackGridThroughABarrel();
    Groovy g(app, cam);
    g.lensFov = kBarrelFov;
    g.GetTrackers();
    EXPECT_EQ(g.planar, 1);
    EXPECT_EQ(g.frameCount, 10);
    // A second gathering starts over rather than doubling the tracks.
    g.GetTrackers();
    EXPECT_EQ(g.tracks.size(), 99u);
    EXPECT_EQ(g.validCounts[0], 99);

    g.quadratic = -0.09;
    g.SetLensType(1, 0x10);
    EXPECT_LT(g.RMSErr(), 1e-4);

    g.quadratic = 0;
    g.doLens = 0;
    g.SetLensType(1, 0x30);
    EXPECT_GT(g.RMSErr(), 1);
    g.UpdateLens();
    EXPECT_LT(g.RMSErr(), 0.05);
    EXPECT_NEAR(g.quadratic, -0.09, 0.0009);

    g.SetErrors();
    EXPECT_LT(app->GetTrackerError(g.tracks[0]->tracker), 1e-4);
    g.SaveTrk();
    const Vector p = app->GetTrackerSolvePos(g.tracks[0]->tracker);
    EXPECT_EQ(p.x, -5);
    EXPECT_EQ(p.y, -4);
    Tab<TkInt> list;
    EXPECT_EQ(g.GetAffectedTrackers(list), 99);
}

// The tracks name their trackers by index: trackers deleted after
// GetTrackers renumber the rest, and saving, errors and the conversion to
// the output camera went to whichever trackers now held those indices (a
// tracker named Grid1x0 got the solved position of Grid-5x-4). Tracks whose
// tracker is no longer the one gathered are left alone, and the tool says
// so; gathering again makes them whole.
TEST_F(GroovyTest, TrackersDeletedAfterGatheringAreNotWrittenThrough) {
    TrackGridThroughABarrel();
    Groovy g(app, cam);
    g.lensFov = kBarrelFov;
    g.GetTrackers();
    g.SetLensType(1, 0x10);
    Tab<int> gone;
    for (int i = 0; i < 99; i += 2) gone.Append(app->Tracker(cam, i));
    app->DeleteSelectedTrackers(&gone);
    ASSERT_EQ(app->NTracker(cam), 49);
    std::vector<PoinT> before;
    for (int i = 0; i < 49; i++) before.push_back(app->GetTrackerPos(app->Tracker(cam, i), 3, 0));

    g.SaveTrk();
    g.SetErrors();
    g.ApplyLensToTrackers();
    EXPECT_NE(std::string(g.LastMessage()).find("GetTrackers"), std::string::npos) << g.LastMessage();
    for (int i = 0; i < 49; i++) {
        const TkInt t = app->Tracker(cam, i);
        EXPECT_EQ(app->GetTrackerIsSolved(t), 0) << i;
        EXPECT_EQ(app->GetTrackerError(t), 0) << i;
        const PoinT p = app->GetTrackerPos(t, 3, 0);
        EXPECT_EQ(p.x, before[size_t(i)].x) << i;
        EXPECT_EQ(p.y, before[size_t(i)].y) << i;
    }

    g.GetTrackers();
    ASSERT_EQ(g.tracks.size(), 49u);
    g.SaveTrk();
    g.SetErrors();
    for (int i = 0; i < 49; i++) {
        const TkInt t = app->Tracker(cam, i);
        RString name;
        app->GetTrackerName(t, name);
        double x = 0, y = 0;
        ASSERT_EQ(ParseGridName(name, x, y), 1);
        const Vector p = app->GetTrackerSolvePos(t);
        EXPECT_EQ(p.x, x) << name;
        EXPECT_EQ(p.y, y) << name;
        EXPECT_GT(app->GetTrackerError(t), 0) << name;
    }
}

TEST_F(GroovyTest, TooFewTrackersFitNothing) {
    GvTruth truth(app, cam);
    truth.lensFov = 55 * kGvDeg;
    truth.SetLensType(1, 0);
    for (int n = 0; n < 4; ++n) {
        const TkInt t = GvTracker(*app, cam);
        app->SetTrackerName(t, ("Grid" + std::to_string(n) + "x" + std::to_string(n * n % 3)).c_str());
        app->SetTrackerHistory(t, 0, TrackValid, PoinT(0.1 * n, 0.05 * n * n), 1.0, 0);
    }
    Groovy g(app, cam);
    g.minTrackers = 4;
    g.GetTrackers();
    g.SetLensType(1, 0);
    double count = 0;
    EXPECT_EQ(g.FrameErrXY(0, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(g.RMSErr(), 0);
}

// Ends a script or a stored scene sets 2^31 frames apart or more: such a
// shot has no per-frame tables an int counts, so it has no frames and fits
// nothing.
TEST_F(GroovyTest, AShotPastTheIntRangeHasNoFrames) {
    for (int n = 0; n < 6; ++n) {
        const TkInt t = GvTracker(*app, cam);
        app->SetTrackerName(t, ("Grid" + std::to_string(n) + "x" + std::to_string(n * n % 3)).c_str());
        app->SetTrackerHistory(t, 0, TrackValid, PoinT(0.1 * n, 0.05 * n * n), 1.0, 0);
    }
    const struct { int start, end; } cases[] = {{-1, INT_MAX - 1}, {INT_MIN, -1}, {INT_MIN, INT_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.end));
        app->SetShotStart(0, c.start);
        app->SetShotEnd(0, c.end);
        Groovy g(app, cam);
        EXPECT_EQ(g.shotFrames, 0);
        g.GetTrackers();
        g.SetLensType(1, 0);
        EXPECT_EQ(g.RMSErr(), 0);
    }
}

TEST_F(GroovyTest, RemoveRollingUndoesASyntheticSkew) {
    const double s = 0.6;
    const int frames = 10;
    struct Motion {
        PoinT start, velocity;
    };
    const Motion motions[] = {{{-0.5, -0.7}, {0.03, 0.02}}, {{0.4, 0.5}, {-0.02, 0.035}}, {{0.1, 0.0}, {0.05, 0}}};
    for (const Motion& m : motions) {
        const TkInt t = GvTracker(*app, cam);
        for (int f = 0; f < frames; ++f) {
            const PoinT c = m.start + m.velocity * f;
            // The row is read (V s / 2) frames after the centre row.
            const double vObs = c.y / (1 - m.velocity.y * s / 2);
            app->SetTrackerHistory(t, f, TrackValid, c + m.velocity * (vObs * s / 2), 1.0, 0);
        }
    }
    Groovy g(app, cam);
    g.GetTrackers();
    g.RemoveRolling(s);
    for (size_t i = 0; i < 3; ++i) {
        for (int f = 0; f < frames; ++f) {
            const PoinT c = motions[i].start + motions[i].velocity * f;
            EXPECT_NEAR(g.tracks[i]->pos[f].x, c.x, 2e-6) << i << " " << f;
            EXPECT_NEAR(g.tracks[i]->pos[f].y, c.y, 2e-6) << i << " " << f;
        }
    }
    // The centre row does not move; s = 0 only rounds to single precision.
    EXPECT_EQ(g.tracks[2]->pos[0].y, 0.0);
    Groovy h(app, cam);
    h.GetTrackers();
    const PoinT before = h.tracks[0]->pos[3];
    h.RemoveRolling(0);
    EXPECT_EQ(h.tracks[0]->pos[3].x, double(float(before.x)));
}

}  // namespace
