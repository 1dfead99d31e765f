// Stereo peeling: hand-made trails of two eyes with their cross matches
// (pairing, several trails per eye, overlap refusals, names, dominance, the
// density refresh, worker counts, shots numbered differently) and a rendered
// stereo pair detected, linked and peeled, each pair on one truth feature.

#include "engine/autotrack/msp_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/peeler.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::RecordingLog;

constexpr int kSpConf = ConfigCode("sptt");
constexpr int kSpFrames = 30;

// One hand-made trail: its shot, frames and blip index on each frame.
struct SpTrail {
    ShInt shot = -1;
    int first = 0, last = -1;
    std::vector<int> blips;  // by frame - first
    int At(int frame) const { return blips[size_t(frame - first)]; }
};

class StereoPeelTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        before = loggia;
        loggia = &log;
        config.DeleteConf(kSpConf);
        config.SetD(kSpConf, ConfigCode("pfsz"), 5);
        right = app->NewCamera();
        rs = app->GetObjShot(right);
        Range(0, 0, kSpFrames - 1);
        Range(rs, 0, kSpFrames - 1);
        app->SetShotStereo(0, 1);
        app->SetShotStereo(rs, 2);
        for (Pint o : {cam, right}) {
            app->SetObjCoCoName(o, kSpConf);
            app->SetObjMinTrackLength(o, 5);
            app->SetObjMaxTrackerCount(o, 20);
            app->SetObjMinTrkPerFrm(o, 2);
        }
    }
    void TearDown() override {
        loggia = before;
        config.DeleteConf(kSpConf);
        FreshSceneTest::TearDown();
    }
    void Range(ShInt s, int first, int last) {
        app->SetShotStart(s, first);
        app->SetShotEnd(s, last);
        app->SetShotFrameCount(s, last + 1);
    }
    ShInt ShotOf(Pint o) { return o == cam ? 0 : rs; }

    // A straight trail of object o on frames a .. b from (u, v), moving by
    // (du, dv) a frame, linked blip to blip.
    SpTrail Trail(Pint o, int a, int b, float u, float v, float du = 0.002f, float dv = 0.001f) {
        SpTrail t;
        t.shot = ShotOf(o);
        t.first = a;
        t.last = b;
        for (int f = a; f <= b; f++) {
            Blip bl = DefaultBlip();
            bl.uv = FPoint(u + du * float(f - a), v + dv * float(f - a));
            bl.type = kBlipSmallDark;
            bl.size = 7;
            bl.amplitude = 30000;
            bl.obj = int16_t(o);
            bl.previous = f > a ? t.blips.back() : -1;
            const int i = app->AddBlip(t.shot, f, bl);
            if (f > a) {
                Blip p = DefaultBlip();
                app->GetBlip(t.shot, f - 1, t.blips.back(), p);
                p.following = i;
                app->SetBlip(t.shot, f - 1, t.blips.back(), p);
            }
            t.blips.push_back(i);
        }
        return t;
    }
    // Cross-matches the two trails on left frames a .. b (the right frame is
    // the left one plus shift).
    void Cross(const SpTrail& l, const SpTrail& r, int a, int b, int shift = 0) {
        for (int f = a; f <= b; f++) {
            cross[{l.shot, f}][l.At(f)] = r.At(f + shift);
            cross[{r.shot, f + shift}][r.At(f + shift)] = l.At(f);
        }
    }
    // Writes the cross indices, one entry per blip of the frame.
    void CommitCross() {
        for (auto& [key, m] : cross) {
            std::vector<int> index(size_t(app->NBlip(key.first, key.second)), -1);
            for (auto [i, j] : m) index[size_t(i)] = j;
            app->SetShotCrossBlipIndex(key.first, key.second, index.data(), int(index.size()));
        }
        cross.clear();
    }
    void Peel(int threads = 0) {
        CommitCross();
        PoolScope pool(threads);
        Peeler run(app);
        run.RunStereo(cam, right);
    }
    TkInt Named(const std::string& name) {
        char buf[64];
        for (TkInt t = 0; t < app->TNTracker(); t++)
            if (name == app->GetTrackerName(t, buf, sizeof buf)) return t;
        return -1;
    }
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        char buf[64];
        for (TkInt t = 0; t < app->TNTracker(); t++) out.push_back(app->GetTrackerName(t, buf, sizeof buf));
        return out;
    }
    // The tracker of the trail's blips, -1 when they carry none (all must agree).
    TkInt TrackerOf(const SpTrail& t) {
        RUID id = -2;
        for (int f = t.first; f <= t.last; f++) {
            Blip b = DefaultBlip();
            app->GetBlip(t.shot, f, t.At(f), b);
            if (id == -2) id = b.trk;
            if (RUID(b.trk) != id) return -3;
        }
        return id == -1 || id == 0 ? -1 : app->GetTrackerByID(id);
    }
    std::vector<int> Enabled(TkInt t, int first, int last) {
        std::vector<int> on;
        for (int f = first; f <= last; f++) on.push_back(app->GetTrackerEnable(t, f) ? 1 : 0);
        return on;
    }
    static std::vector<int> OnOver(int first, int last, std::vector<std::pair<int, int>> spans) {
        std::vector<int> on(size_t(last - first + 1), 0);
        for (auto [a, b] : spans)
            for (int f = a; f <= b; f++) on[size_t(f - first)] = 1;
        return on;
    }

    RecordingLog log;
    Loggia* before = nullptr;
    Pint right = -1;
    ShInt rs = -1;
    std::map<std::pair<ShInt, int>, std::map<int, int>> cross;
};

TEST_F(StereoPeelTest, OnlyCrossMatchedTrailsArePairedAndNamedAfterTheirPair) {
    const SpTrail a = Trail(cam, 0, 29, -0.5f, -0.4f), b = Trail(right, 0, 29, -0.52f, -0.4f);
    const SpTrail c = Trail(cam, 0, 29, 0.3f, 0.4f), d = Trail(right, 0, 29, 0.28f, 0.4f);
    Cross(a, b, 0, 19);
    Peel();
    const TkInt L = Named("Tracker1L"), R = Named("Tracker1R");
    ASSERT_GE(L, 0);
    ASSERT_GE(R, 0);
    EXPECT_EQ(app->TNTracker(), 2) << "the trails never cross-matched make no tracker";
    EXPECT_EQ(TrackerOf(a), L);
    EXPECT_EQ(TrackerOf(b), R);
    EXPECT_EQ(TrackerOf(c), -1);
    EXPECT_EQ(TrackerOf(d), -1);
    EXPECT_EQ(app->GetTrackerObject(L), cam);
    EXPECT_EQ(app->GetTrackerObject(R), right);
    EXPECT_EQ(Enabled(L, 0, 29), OnOver(0, 29, {{0, 29}})) << "the whole trail, not just the matched frames";
    PoinT p;
    EXPECT_GE(app->GetTrackerKey(R, 29, p, 1), 0);
    EXPECT_NEAR(p.x, -0.52 + 29 * 0.002, 1e-6);
    EXPECT_EQ(app->GetTrackerDone(L), 1);
    EXPECT_EQ(app->TrackerIsGolden(L), 0);
}

TEST_F(StereoPeelTest, NothingCrossMatchedMakesNoTracker) {
    Trail(cam, 0, 29, -0.5f, -0.4f);
    Trail(right, 0, 29, -0.52f, -0.4f);
    Peel();
    EXPECT_EQ(app->TNTracker(), 0);
}

// The non-dominant eye's tracker is linked to the other, all axes locked and
// pegged; bit 1 of the dominance does not name a side.
TEST_F(StereoPeelTest, TheNonDominantEyeIsLinkedLockedAndPegged) {
    struct Case {
        int dominance;
        bool rightDominates;
    };
    for (const Case k : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true}}) {
        SCOPED_TRACE(::testing::Message() << "dominance " << k.dominance);
        TearDown();
        SetUp();
        app->SetShotStereoDominance(0, k.dominance);
        const SpTrail a = Trail(cam, 0, 29, -0.5f, -0.4f), b = Trail(right, 0, 29, -0.52f, -0.4f);
        Cross(a, b, 0, 29);
        Peel();
        const TkInt L = Named("Tracker1L"), R = Named("Tracker1R");
        ASSERT_GE(L, 0);
        ASSERT_GE(R, 0);
        const TkInt linked = k.rightDominates ? L : R, other = k.rightDominates ? R : L;
        EXPECT_EQ(app->GetTrackerLink(linked), other);
        EXPECT_EQ(app->GetTrackerAxisLock(linked), 7);
        EXPECT_EQ(app->GetTrackerIsPegged(linked), 1);
        EXPECT_EQ(app->GetTrackerLink(other), -1);
        EXPECT_EQ(app->GetTrackerAxisLock(other), 0);
        EXPECT_EQ(app->GetTrackerIsPegged(other), 0);
    }
}

// A pair gathers trails that follow each other in time, in either eye; its
// tracker is on over each trail's frames and off in the gaps.
TEST_F(StereoPeelTest, SeveralTrailsPerEyeMakeOneTrackerWithGaps) {
    // By joining a pair (a right trail that meets two left trails) ...
    const SpTrail a = Trail(cam, 0, 9, -0.5f, -0.4f), c = Trail(cam, 15, 29, -0.45f, -0.38f);
    const SpTrail b = Trail(right, 0, 29, -0.52f, -0.4f);
    Cross(a, b, 0, 9);
    Cross(c, b, 15, 29);
    // ... and by merging two pairs: (e, f) and (g, h) meet again through (e, h).
    const SpTrail e = Trail(cam, 0, 12, 0.3f, 0.3f), g = Trail(cam, 16, 29, 0.34f, 0.32f);
    const SpTrail f = Trail(right, 0, 8, 0.28f, 0.3f), h = Trail(right, 10, 29, 0.3f, 0.3f);
    Cross(e, f, 0, 8);
    Cross(g, h, 16, 29);
    Cross(e, h, 10, 12);
    Peel();
    ASSERT_EQ(app->TNTracker(), 4);
    const TkInt L1 = TrackerOf(a), R1 = TrackerOf(b), L2 = TrackerOf(e), R2 = TrackerOf(f);
    ASSERT_GE(L1, 0);
    ASSERT_GE(L2, 0);
    EXPECT_EQ(TrackerOf(c), L1);
    EXPECT_EQ(TrackerOf(g), L2);
    EXPECT_EQ(TrackerOf(h), R2);
    EXPECT_EQ(Enabled(L1, 0, 29), OnOver(0, 29, {{0, 9}, {15, 29}}));
    EXPECT_EQ(Enabled(R1, 0, 29), OnOver(0, 29, {{0, 29}}));
    EXPECT_EQ(Enabled(L2, 0, 29), OnOver(0, 29, {{0, 12}, {16, 29}}));
    EXPECT_EQ(Enabled(R2, 0, 29), OnOver(0, 29, {{0, 8}, {10, 29}}));
    for (TkInt t : {L1, R1, L2, R2}) EXPECT_EQ(app->GetTrackerDone(t), 1) << "locked again";
    // The later trail's frames are keyed and tracked where its blips are.
    PoinT p;
    double fom = 1;
    ASSERT_GE(app->GetTrackerKey(L1, 20, p, 1), 0);
    EXPECT_NEAR(p.x, -0.45 + 5 * 0.002, 1e-6);
    EXPECT_EQ(app->GetTrackerHistory(L1, 20, p, fom, 1) & 15, 15);
    EXPECT_EQ(app->GetTrackerKey(L1, 12, p, 1), -1) << "no key in the gap";
    const std::string l1 = Names()[size_t(L1)], r1 = Names()[size_t(R1)];
    EXPECT_EQ(l1.substr(0, l1.size() - 1) + "R", r1) << "one pair, one number";
}

TEST_F(StereoPeelTest, OverlappingTrailsStayOutOfAPair) {
    // a and c share frame 10: a is not added to the pair of (c, b).
    const SpTrail a = Trail(cam, 0, 10, -0.5f, -0.4f), c = Trail(cam, 10, 29, -0.45f, -0.38f);
    const SpTrail b = Trail(right, 0, 29, -0.52f, -0.4f);
    Cross(a, b, 0, 9);
    Cross(c, b, 10, 29);
    // A merge of (e, f) and (g, h) through (e, h) would put the overlapping e
    // and g in one eye of a pair: refused, both pairs stay.
    const SpTrail e = Trail(cam, 0, 29, 0.3f, 0.3f), g = Trail(cam, 0, 29, 0.5f, 0.1f);
    const SpTrail f = Trail(right, 0, 29, 0.28f, 0.3f), h = Trail(right, 0, 29, 0.48f, 0.1f);
    Cross(e, f, 0, 19);
    Cross(g, h, 0, 14);
    Cross(e, h, 20, 22);
    Peel();
    EXPECT_EQ(TrackerOf(a), -1);
    const TkInt L = TrackerOf(c);
    ASSERT_GE(L, 0);
    EXPECT_EQ(Enabled(L, 0, 29), OnOver(0, 29, {{10, 29}}));
    EXPECT_EQ(TrackerOf(b), Named(Names()[size_t(L)].substr(0, Names()[size_t(L)].size() - 1) + "R"));
    ASSERT_EQ(app->TNTracker(), 6);
    const TkInt E = TrackerOf(e), F = TrackerOf(f), G = TrackerOf(g), H = TrackerOf(h);
    for (TkInt t : {E, F, G, H}) ASSERT_GE(t, 0);
    auto number = [&](TkInt t) { return Names()[size_t(t)].substr(0, Names()[size_t(t)].size() - 1); };
    EXPECT_EQ(number(E), number(F));
    EXPECT_EQ(number(G), number(H));
    EXPECT_NE(number(E), number(G));
}

TEST_F(StereoPeelTest, NamesContinueAfterTheHighestTrackerNumber) {
    struct Case {
        std::vector<std::string> present;
        const char* first;
    };
    const std::vector<Case> cases = {
        {{"Tracker7", "Tracker9R", "Tracker", "MyTracker50", "Tracker4L"}, "Tracker10"},
        {{"Tracker12x", "Tracker3"}, "Tracker13"},
        {{"Tracker-4", "Gauge"}, "Tracker1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.first);
        TearDown();
        SetUp();
        for (size_t i = 0; i < k.present.size(); i++) {
            const TkInt t = corvex::test::AddTestTracker(*app, i % 2 ? right : cam);
            app->SetTrackerName(t, k.present[i].c_str());
        }
        const SpTrail a = Trail(cam, 0, 29, -0.5f, -0.4f), b = Trail(right, 0, 29, -0.52f, -0.4f);
        const SpTrail c = Trail(cam, 0, 29, 0.3f, 0.4f), d = Trail(right, 0, 29, 0.28f, 0.4f);
        Cross(a, b, 0, 29);
        Cross(c, d, 0, 29);
        Peel();
        const std::string n = k.first;
        const int first = std::stoi(n.substr(7));
        EXPECT_GE(Named(n + "L"), 0);
        EXPECT_GE(Named(n + "R"), 0);
        const std::string next = "Tracker" + std::to_string(first + 1);
        EXPECT_GE(Named(next + "L"), 0);
        EXPECT_GE(Named(next + "R"), 0);
    }
}

// With a maximum count below 10 the density tables follow every pick. Past
// the maximum, picking
// goes on only while a pick still helps a short frame: it stops exactly at the
// maximum when that pick covered every frame.
TEST_F(StereoPeelTest, SmallMaximumCountsRefreshTheDensityEveryPick) {
    struct Case {
        int perFrame;
        int elected;
        double empty;  // density of an empty cell at the last refresh
    };
    // Covered before the fourth pick: the loop ends at its test, the last
    // refresh with three picks. Covered by the fourth: one more refresh, no pick.
    for (const Case k : {Case{1, 4, 3 + 10 * 3 / 4.0}, Case{4, 4, 13}, Case{5, 5, 13}}) {
        SCOPED_TRACE(::testing::Message() << "minimum per frame " << k.perFrame);
        TearDown();
        SetUp();
        for (Pint o : {cam, right}) {
            app->SetObjMaxTrackerCount(o, 4);
            app->SetObjMinTrkPerFrm(o, k.perFrame);
        }
        for (int i = 0; i < 6; i++) {
            const SpTrail a = Trail(cam, 0, 29, -0.8f + 0.3f * i, -0.5f);
            const SpTrail b = Trail(right, 0, 29, -0.82f + 0.3f * i, -0.5f);
            Cross(a, b, 0, 29);
        }
        CommitCross();
        Peeler run(app);
        run.Setup(cam);
        run.CheckGolden();
        run.GetLifeTimes();
        run.partner = new Peeler(app);
        run.partner->Setup(right);
        run.partner->CheckGolden();
        run.partner->GetLifeTimes();
        MSPmatcher m(&run, run.partner);
        m.SetUpPotentials();
        m.FlatElements();
        m.Nominate();
        m.CullCandidates();
        m.NetErrors();
        ASSERT_EQ(m.pairs.Count(), 6);
        m.Elect();
        EXPECT_EQ(m.elected.Count(), k.elected);
        for (Peeler* p : {&run, run.partner}) {
            ASSERT_GE(p->density.Count(), 2);
            EXPECT_DOUBLE_EQ(p->density[0], k.empty);
            EXPECT_DOUBLE_EQ(p->density[1], 0.5);
        }
    }
}

TEST_F(StereoPeelTest, ElementsAndPairsAreOrderedByFixedRules) {
    // Three left and three right trails on the same frames, every pair of
    // them meeting on as many frames: the order falls to the indices.
    std::vector<SpTrail> L, R;
    for (int k = 0; k < 3; k++) {
        L.push_back(Trail(cam, 0, 29, -0.6f + 0.5f * k, 0.1f));
        R.push_back(Trail(right, 0, 29, -0.62f + 0.5f * k, 0.1f));
    }
    for (int k = 0; k < 3; k++) Cross(L[size_t(k)], R[size_t(2 - k)], 0, 9);
    CommitCross();
    Peeler run(app);
    run.Setup(cam);
    run.CheckGolden();
    run.GetLifeTimes();
    run.partner = new Peeler(app);
    run.partner->Setup(right);
    run.partner->CheckGolden();
    run.partner->GetLifeTimes();
    MSPmatcher m(&run, run.partner);
    m.SetUpPotentials();
    m.FlatElements();
    ASSERT_EQ(m.elements.Count(), 6) << "each meeting listed from both eyes";
    for (int i = 0; i + 1 < m.elements.Count(); i++) {
        const MSPelem a = m.elements[i], b = m.elements[i + 1];
        EXPECT_EQ(a.count, 10);
        EXPECT_TRUE(a.left < b.left || (a.left == b.left && a.right <= b.right)) << i;
    }
    m.Nominate();
    m.CullCandidates();
    ASSERT_EQ(m.pairs.Count(), 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(m.pairs[i]->leftPieces[0].life, i) << "pairs in element order";
}

// The evaluation's merge: a full tie goes to the lower pair index, whichever
// slot scored it and in whatever order the chunks ran.
TEST_F(StereoPeelTest, FullTiesGoToTheLowerPairIndexWhateverTheSlot) {
    for (int k = 0; k < 12; k++) {
        const float u = -0.9f + 1.0f / 6 * float(k), v = 0.1f;
        const SpTrail l = Trail(cam, 0, 29, u, v, 0, 0), r = Trail(right, 0, 29, u - 0.01f, v, 0, 0);
        Cross(l, r, 0, 29);
    }
    CommitCross();
    Peeler run(app);
    run.Setup(cam);
    run.CheckGolden();
    run.GetLifeTimes();
    run.partner = new Peeler(app);
    run.partner->Setup(right);
    run.partner->CheckGolden();
    run.partner->GetLifeTimes();
    MSPmatcher m(&run, run.partner);
    m.SetUpPotentials();
    m.FlatElements();
    m.Nominate();
    m.CullCandidates();
    m.NetErrors();
    ASSERT_EQ(m.pairs.Count(), 12);
    // Equal errors too (a still trail's smoothing may leave rounding).
    for (TrackerPair* p : m.pairs) p->error = 0;
    m.GenDensity(0);
    run.GenCoverage(0);
    run.partner->GenCoverage(0);
    const double s0 = m.Eval(m.pairs[0]);
    ASSERT_GT(s0, 0);
    for (int i = 1; i < 12; i++) ASSERT_EQ(m.Eval(m.pairs[i]), s0) << "pair " << i << " ties fully";

    StereoPeelEvalTask task(&m, 3);
    task.Run(8, 4, 0);
    task.Run(4, 4, 2);
    task.Run(0, 4, 1);
    task.Totalize();
    EXPECT_EQ(task.best, 0);
    EXPECT_EQ(task.score, s0);
    EXPECT_EQ(task.heroes, 12) << "every pair crosses under-covered frames";
    task.Reset();
    task.Run(6, 6, 0);
    task.Run(2, 4, 1);
    task.Totalize();
    EXPECT_EQ(task.best, 2);
}

// Many pairs tie fully (straight trails score alike in empty cells): the
// same trackers come out whatever the worker count.
TEST_F(StereoPeelTest, TheSameTrackersOnAnyWorkerCount) {
    struct Made {
        std::vector<std::string> names;
        std::vector<float> u;  // first key of each tracker
    };
    std::vector<Made> runs;
    for (int threads : {0, 1, 8, 8, 8, 3}) {
        TearDown();
        SetUp();
        for (Pint o : {cam, right}) app->SetObjMaxTrackerCount(o, 12);
        // Still trails, one to a cell: roughness 0 and equal scores until cells fill.
        for (int k = 0; k < 48; k++) {
            const float u = -0.9f + 1.0f / 6 * float(k % 12), v = -0.9f + 0.25f * float(k / 12);
            const int a = (k / 12) % 2, b = 29;
            const SpTrail l = Trail(cam, a, b, u, v, 0, 0), r = Trail(right, a, b, u - 0.01f, v, 0, 0);
            Cross(l, r, a, b);
        }
        Peel(threads);
        Made made;
        made.names = Names();
        for (TkInt t = 0; t < app->TNTracker(); t++) {
            PoinT p;
            app->GetTrackerKey(t, app->GetTrackerRange(t).first, p, 1);
            made.u.push_back(float(p.x));
        }
        runs.push_back(made);
    }
    ASSERT_GE(runs[0].names.size(), 24u);
    for (size_t i = 1; i < runs.size(); i++) {
        EXPECT_EQ(runs[i].names, runs[0].names);
        EXPECT_EQ(runs[i].u, runs[0].u);
    }
}

// Shots numbered differently are walked frame for frame from their starts;
// shots of different lengths are refused.
TEST_F(StereoPeelTest, ShotsNumberedDifferentlyPairByPosition) {
    Range(rs, 100, 100 + kSpFrames - 1);
    ASSERT_EQ(app->InStereoShot(0), 0) << "not a pair the engine walks itself";
    const SpTrail a = Trail(cam, 0, 29, -0.5f, -0.4f), b = Trail(right, 100, 129, -0.52f, -0.4f);
    Cross(a, b, 0, 29, 100);
    Peel();
    const TkInt L = Named("Tracker1L"), R = Named("Tracker1R");
    ASSERT_GE(L, 0);
    ASSERT_GE(R, 0);
    EXPECT_EQ(TrackerOf(b), R);
    EXPECT_EQ(Enabled(R, 100, 129), OnOver(100, 129, {{100, 129}}));
    PoinT p;
    ASSERT_GE(app->GetTrackerKey(R, 110, p, 1), 0);
    EXPECT_NEAR(p.x, -0.52 + 10 * 0.002, 1e-6);

    TearDown();
    SetUp();
    Range(rs, 100, 100 + kSpFrames - 2);
    const SpTrail c = Trail(cam, 0, 29, -0.5f, -0.4f), d = Trail(right, 100, 128, -0.52f, -0.4f);
    Cross(c, d, 0, 28, 100);
    Peel();
    EXPECT_EQ(app->TNTracker(), 0);
    EXPECT_TRUE(log.Shows("the left shot has 30 frames, the right shot 29"));
}

// ---- A rendered stereo pair ----

using namespace corvex::shotkit;

constexpr int kSrW = 400, kSrH = 225, kSrFrames = 24;

class StereoRenderedTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        conf = ConfigCode("srts");
        config.DeleteConf(conf);
        config.SetI(conf, ConfigCode("mest"), 0);
        config.SetD(conf, ConfigCode("pfsz"), 5);
        Build();
        for (int c = 0; c < 2; c++) {
            dirs[c] = std::make_unique<corvex::test::TempDir>();
            std::string err;
            ASSERT_EQ(RenderFootage(truth, Options(c), footage[c], &err), 1) << err;
        }
    }
    void TearDown() override {
        app->FlushShots();
        config.DeleteConf(conf);
        FreshSceneTest::TearDown();
    }
    FootageOptions Options(int c) {
        FootageOptions fo;
        // One seed for both eyes: a point's look (dark or bright, its size)
        // comes from it, and the eyes must see each point alike.
        fo.seed = 7;
        fo.camera = c;
        fo.width = kSrW;
        fo.height = kSrH;
        fo.look = FeatureLook::Spots;
        fo.noiseSigma = 0.5;
        fo.backgroundContrast = 0;
        fo.folder = dirs[c] ? dirs[c]->path() : "";
        return fo;
    }
    // Two cameras half a degree apart on the same orbit around the points:
    // a small baseline, both eyes seeing the same features.
    void Build() {
        ShotKitOptions o;
        o.seed = 41;
        o.cameras.resize(2);
        for (int c = 0; c < 2; c++) {
            ShotCamera& k = o.cameras[size_t(c)];
            k.width = kSrW;
            k.last = kSrFrames - 1;
            k.path.kind = PathKind::Orbit;
            k.path.sweepDeg = 6;
            k.path.startDeg = -90 + 0.5 * c;
        }
        o.points.count = 110;
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        // The kit's trackers stay (their names count) but cover nothing.
        for (const TrackerTruth& t : truth.trackers) {
            app->SetTrackerDone(t.tracker, 0);
            app->ClearTrackerHistory(t.tracker);
        }
        for (int c = 0; c < 2; c++) app->SetObjCoCoName(truth.cameras[size_t(c)].object, conf);
    }
    struct Result {
        std::vector<std::pair<TkInt, TkInt>> pairs;
        std::vector<std::string> names;
        std::vector<PoinT> keys;
    };
    // Detects, links and peels the pair on a fresh copy of the scene.
    Result Track(int threads, int dominance) {
        Build();
        const ShInt L = truth.cameras[0].shot, R = truth.cameras[1].shot;
        std::string err;
        EXPECT_EQ(AttachFootage(*app, truth, Options(0), footage[0], &err), 1) << err;
        EXPECT_EQ(AttachFootage(*app, truth, Options(1), footage[1], &err), 1) << err;
        app->SetShotStereo(L, 1);
        app->SetShotStereo(R, 2);
        EXPECT_EQ(app->InStereoShot(L), 1);
        app->SetShotStereoDominance(L, dominance);
        char buf[64];
        long base = 0;
        for (TkInt t = 0; t < app->TNTracker(); t++) {
            app->GetTrackerName(t, buf, sizeof buf);
            if (std::strncmp(buf, "Tracker", 7) == 0)
                base = std::max(base, std::strtol(buf + 7, nullptr, 10));
        }
        const int before = app->TNTracker();
        corvex::test::PoolScope pool(threads);
        {
            UndoSuspender quiet(app);
            app->ResetBlips(L, -1);
            app->ResetBlips(R, -1);
            EXPECT_EQ(app->FindBlipsInRange(L, 0, kSrFrames - 1), 1);
            EXPECT_EQ(app->LinkageInRange(L, 0, kSrFrames - 1), 1);
            app->MaxiPeel(truth.cameras[1].object);
        }
        Result out;
        for (long n = base + 1;; n++) {
            const TkInt a = Find("Tracker" + std::to_string(n) + "L");
            const TkInt b = Find("Tracker" + std::to_string(n) + "R");
            if (a < 0 || b < 0) break;
            out.pairs.push_back({a, b});
        }
        EXPECT_EQ(app->TNTracker() - before, int(2 * out.pairs.size()))
            << "every new tracker is in a named pair";
        for (TkInt t = before; t < app->TNTracker(); t++) {
            out.names.push_back(app->GetTrackerName(t, buf, sizeof buf));
            PoinT p;
            app->GetTrackerKey(t, app->GetTrackerRange(t).first, p, 1);
            out.keys.push_back(p);
        }
        return out;
    }
    TkInt Find(const std::string& name) {
        char buf[64];
        for (TkInt t = 0; t < app->TNTracker(); t++)
            if (name == app->GetTrackerName(t, buf, sizeof buf)) return t;
        return -1;
    }
    // The feature of camera c nearest the key within a pixel; -1 none.
    int Feature(int c, const PoinT& uv, int frame) {
        const double x = (uv.x + 1) * kSrW / 2 - 0.5, y = (uv.y + 1) * kSrH / 2 - 0.5;
        int best = -1;
        double bd = 1.0;
        for (const FeatureTruth& ft : footage[c].features) {
            if (!ft.visible[size_t(frame)]) continue;
            const double d = std::hypot(ft.pixel[size_t(frame)].x - x, ft.pixel[size_t(frame)].y - y);
            if (d < bd) bd = d, best = ft.index;
        }
        return best;
    }

    int conf = 0;
    ShotTruth truth;
    std::unique_ptr<corvex::test::TempDir> dirs[2];
    RenderedFootage footage[2];
};

TEST_F(StereoRenderedTest, PairsLieOnOneFeatureInBothEyes) {
    const Pint leftObj = truth.cameras[0].object, rightObj = truth.cameras[1].object;
    std::vector<Result> runs;
    for (const auto& [threads, dominance] : {std::pair{1, 0}, std::pair{8, 1}}) {
        SCOPED_TRACE(::testing::Message() << threads << " workers, dominance " << dominance);
        runs.push_back(Track(threads, dominance));
        const Result& r = runs.back();
        ASSERT_GE(r.pairs.size(), 12u);
        int same = 0, judged = 0;
        for (auto [a, b] : r.pairs) {
            EXPECT_EQ(app->GetTrackerObject(a), leftObj);
            EXPECT_EQ(app->GetTrackerObject(b), rightObj);
            const TkInt linked = dominance == 1 ? a : b, other = dominance == 1 ? b : a;
            EXPECT_EQ(app->GetTrackerLink(linked), other);
            EXPECT_EQ(app->GetTrackerAxisLock(linked), 7);
            EXPECT_EQ(app->GetTrackerIsPegged(linked), 1);
            EXPECT_EQ(app->GetTrackerIsPegged(other), 0);
            // Judged on the frames where both keys sit within a pixel of a
            // feature of their eye (spots that overlap, or a blip off its
            // spot, leave a frame unjudged).
            int agree = 0, differ = 0;
            for (int f = 0; f < kSrFrames; f++) {
                PoinT pa, pb;
                if (app->GetTrackerKey(a, f, pa, 1) < 0 || app->GetTrackerKey(b, f, pb, 1) < 0) continue;
                const int fa = Feature(0, pa, f), fb = Feature(1, pb, f);
                if (fa < 0 || fb < 0) continue;
                const TrackerTruth &ta = truth.trackers[size_t(fa)], &tb = truth.trackers[size_t(fb)];
                if (ta.pos.x == tb.pos.x && ta.pos.y == tb.pos.y && ta.pos.z == tb.pos.z)
                    agree++;
                else
                    differ++;
            }
            if (agree + differ == 0) continue;
            judged++;
            if (differ <= 0.1 * (agree + differ)) same++;
        }
        EXPECT_GE(judged, 0.8 * double(r.pairs.size())) << judged << " of " << r.pairs.size();
        EXPECT_GE(same, 0.97 * judged) << same << " of " << judged;
    }
    EXPECT_EQ(runs[0].names, runs[1].names) << "the same pairs on 1 and 8 workers";
    ASSERT_EQ(runs[0].keys.size(), runs[1].keys.size());
    for (size_t i = 0; i < runs[0].keys.size(); i++) {
        EXPECT_EQ(runs[0].keys[i].x, runs[1].keys[i].x) << i;
        EXPECT_EQ(runs[0].keys[i].y, runs[1].keys[i].y) << i;
    }
}

}  // namespace
