// Adding more trackers after a solve: free blip trails written at the exact
// projections of known points into a solved synthetic orbit are triangulated
// back to those points, filtered by the settings and committed as
// zero-weighted trackers in one undo step; a 360-degree case checked by
// hand; and the automatic track of rendered footage, where the added
// trackers' points must be no worse than the trails they came from.

#include "engine/autotrack/fruitful.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/api/builtin_config.h"
#include "engine/autotrack/blip.h"
#include "engine/autotrack/screen_checker.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/remembered_settings.h"
#include "engine/roto/pnpoly.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/auto_track.h"
#include "testsupport/builtin_config_scope.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/sanitizer.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"
#include "testsupport/vu_text.h"

namespace {

using namespace corvex::shotkit;

constexpr int kFrFrames = 40;
constexpr double kFrPi = 3.14159265358979323846;

Vector FrApply(const Vector& x, double s, const Transform& map) {
    return MapNoTrans(x, map) * s + map.Offset();
}

std::string FrLastUndo(CvxI& app) {
    RString text;
    if (!app.UndoType(text, 0)) return "";
    return std::string(static_cast<const char*>(text));
}

// One trail to write: its blips' frames and positions.
struct FrTrail {
    std::vector<int> frames;
    std::vector<PoinT> uv;
    int amplitude = 5000;
    int type = kBlipSmallBright;
};

// Appends the trail's blips to the frames' lists, linked; the head's index.
int FrWriteTrail(CvxI& app, ShInt shot, Pint obj, const FrTrail& t) {
    int prev = -1, head = -1;
    for (size_t k = 0; k < t.frames.size(); k++) {
        Blip b = DefaultBlip();
        b.uv = FPoint{float(t.uv[k].x), float(t.uv[k].y)};
        b.previous = prev;
        b.type = int16_t(t.type);
        b.size = 7;
        b.amplitude = uint16_t(t.amplitude);
        b.obj = int16_t(obj);
        const int at = app.AddBlip(shot, t.frames[k], b);
        if (prev >= 0) {
            Blip p;
            app.GetBlip(shot, t.frames[k - 1], prev, p);
            p.following = at;
            app.SetBlip(shot, t.frames[k - 1], prev, p);
        }
        if (k == 0) head = at;
        prev = at;
    }
    return head;
}

// A solved noiseless orbit, shared set-up of the synthetic cases.
class FruitOrbitTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, OrbitShot(kFrFrames, 60, 0), truth, &err), 1) << err;
        ct = &truth.cameras[0];
        cam = ct->object;
        shot = ct->shot;
        app->solveCancel = 0;
        app->solvePhase = -1;
        app->phaseRerun = 2;
        {
            corvex::test::PoolScope pool(4);
            ASSERT_EQ(app->SolveScene(), 1);
        }
        ASSERT_EQ(CheckCameraSolve(*app, truth, 0, check), 1);
        ASSERT_LT(check.maxPoint, 1e-6 * check.sceneSize);
        lensEngine = std::make_unique<SolverLensEngine>(ct->lens, ct->aspect);
        app->activeObj = cam;
        app->activeShot = shot;
        app->playStart = 0;
        app->playEnd = kFrFrames - 1;
    }

    // The exact distorted projection of a true world point on frame f.
    bool Project(int f, const Vector& x, PoinT& uv) const {
        const Vector q = WorldToCamera(ct->pose[size_t(f)], x, false);
        return ProjectCameraSpace(q, ct->fov[size_t(f)], ct->aspect, *lensEngine, uv) == 1;
    }
    // A trail of x over frames first..last (where seen).
    FrTrail TrailOf(const Vector& x, int first, int last) const {
        FrTrail t;
        for (int f = first; f <= last; f++) {
            PoinT uv;
            if (!Project(f, x, uv)) continue;
            t.frames.push_back(f);
            t.uv.push_back(uv);
        }
        return t;
    }
    // Random points of the kit's box, seen on every frame.
    std::vector<Vector> Points(int n, uint64_t seed) const {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> u(-1, 1);
        std::vector<Vector> out;
        while (int(out.size()) < n) {
            const Vector x(35 * u(rng), 35 * u(rng), 8 * u(rng));
            if (int(TrailOf(x, 0, kFrFrames - 1).frames.size()) == kFrFrames) out.push_back(x);
        }
        return out;
    }
    // The tool set up as the command does, harvested.
    std::unique_ptr<Fruitful> Harvest(Tab<PoinT> lasso = Tab<PoinT>(), int lassoFrame = 0) {
        auto f = std::make_unique<Fruitful>(app, cam, lassoFrame, lasso);
        f->GetCam();
        f->ResetParms();
        f->WorldSize();
        f->GetTrails();
        return f;
    }
    // The candidate of the trail whose head is blip `head` of frame `first`.
    static const Fruit* Find(const Fruitful& f, int first, int head) {
        for (const Fruit* x : f.possible)
            if (x->firstFrame == first && x->firstBlip == head) return x;
        return nullptr;
    }
    double TruthError(const Vector& solved, const Vector& x) const {
        return Length(FrApply(solved, check.scale, check.map) - x) / check.sceneSize;
    }

    ShotTruth truth;
    const CameraTruth* ct = nullptr;
    ShInt shot = 0;
    SolveCheck check;
    std::unique_ptr<SolverLensEngine> lensEngine;
};

// The main path: exact trails come back as the true points, committed as
// zero-weighted, selected, solved trackers in one undo step that undo takes
// back whole; their blips then belong to trackers and are not harvested again.
TEST_F(FruitOrbitTest, TriangulatesExactTrailsAndCommitsThemInOneUndoStep) {
    const std::vector<Vector> pts = Points(24, 5);
    std::vector<int> heads;
    // Written as detection and linking would be: one step of their own.
    app->Begin();
    for (const Vector& x : pts) heads.push_back(FrWriteTrail(*app, shot, cam, TrailOf(x, 0, kFrFrames - 1)));
    app->Accept("Trails");

    const int before = app->NTracker(cam);
    const int steps = app->UndoCount();
    Tab<PoinT> none;
    ASSERT_EQ(app->BeFruitful(cam, 0, none, nullptr), 24);
    ASSERT_EQ(app->NTracker(cam), before + 24);
    EXPECT_EQ(app->UndoCount(), steps + 1);
    EXPECT_EQ(FrLastUndo(*app), "Add many more trackers");

    std::vector<int> used(pts.size(), 0);
    double worst = 0;
    for (int i = before; i < before + 24; i++) {
        const TkInt t = app->Tracker(cam, i);
        EXPECT_EQ(app->IsZWT(t), 1);
        EXPECT_EQ(app->GetTrackerIsSolved(t), 1);
        EXPECT_EQ(app->IsSelected(t), 1);
        EXPECT_LT(app->GetTrackerError(t), 1e-6);
        const Vector p = app->GetTrackerSolvePos(t);
        size_t best = 0;
        for (size_t k = 1; k < pts.size(); k++)
            if (TruthError(p, pts[k]) < TruthError(p, pts[best])) best = k;
        used[best]++;
        worst = std::max(worst, TruthError(p, pts[best]));
    }
    std::printf("24 points triangulated, worst %.3g of the scene size %.4g\n", worst, check.sceneSize);
    EXPECT_LT(worst, 1e-6);
    for (int u : used) EXPECT_EQ(u, 1);
    // The old trackers are no longer selected.
    for (int i = 0; i < before; i++) EXPECT_EQ(app->IsSelected(app->Tracker(cam, i)), 0);

    Blip b;
    ASSERT_TRUE(app->GetBlip(shot, 0, heads[0], b));
    EXPECT_GT(b.trk, 0);
    EXPECT_EQ(app->BeFruitful(cam, 0, none, nullptr), 0) << "heads that carry a tracker are skipped";

    while (app->UndoCount() > steps) app->UndoScene(0);
    EXPECT_EQ(app->NTracker(cam), before);
    ASSERT_TRUE(app->GetBlip(shot, 0, heads[0], b));
    EXPECT_LT(b.trk, 0);
}

// Fewer than 20 trackers are one ordinary undo step; make_regular and the
// colour come from the remembered settings of the last run.
TEST_F(FruitOrbitTest, SmallCommitIsOneUndoStepAndHonoursRegularAndColour) {
    const std::vector<Vector> pts = Points(3, 9);
    for (const Vector& x : pts) FrWriteTrail(*app, shot, cam, TrailOf(x, 0, kFrFrames - 1));
    auto f = Harvest();
    ASSERT_EQ(f->UpdateUsable(), 3);
    f->make_regular = 1;
    f->set_color = 1;
    f->color = 0x123456;
    f->select_new = 0;
    const int before = app->NTracker(cam);
    app->Begin();
    f->Commit();
    app->Accept("x");
    ASSERT_EQ(app->NTracker(cam), before + 3);
    for (int i = before; i < before + 3; i++) {
        const TkInt t = app->Tracker(cam, i);
        EXPECT_EQ(app->IsZWT(t), 0);
        EXPECT_EQ(app->GetTrackerColor(t), 0x123456);
        EXPECT_EQ(app->IsSelected(t), 0);
    }
}

// Each setting on its own rejects the trail built to fail it: length,
// amplitude, overlap with the interest range, blip type, and errors exactly
// at the limit.
TEST_F(FruitOrbitTest, SettingsFilterTheCandidates) {
    const std::vector<Vector> pts = Points(6, 11);
    FrTrail full = TrailOf(pts[0], 0, kFrFrames - 1);
    FrTrail nine = TrailOf(pts[1], 0, 8);
    FrTrail ten = TrailOf(pts[2], 0, 9);
    FrTrail faint = TrailOf(pts[3], 0, kFrFrames - 1);
    faint.amplitude = 999;
    FrTrail corner = TrailOf(pts[4], 0, kFrFrames - 1);
    corner.type = kBlipCorner | 0x15;
    // One bite off by 3 pixels: an RMS error of about 3 / sqrt(40) pixels.
    FrTrail off = TrailOf(pts[5], 0, kFrFrames - 1);
    off.uv[20].x += 3 * 2.0 / ct->width;
    const int hFull = FrWriteTrail(*app, shot, cam, full);
    FrWriteTrail(*app, shot, cam, nine);
    FrWriteTrail(*app, shot, cam, ten);
    FrWriteTrail(*app, shot, cam, faint);
    FrWriteTrail(*app, shot, cam, corner);
    const int hOff = FrWriteTrail(*app, shot, cam, off);
    // A single blip is no trail.
    FrWriteTrail(*app, shot, cam, TrailOf(pts[0], 5, 5));

    auto f = Harvest();
    ASSERT_EQ(f->possible.Count(), 6);
    const Fruit* bad = Find(*f, 0, hOff);
    ASSERT_NE(bad, nullptr);
    const double half = ct->width / 2.0;
    std::printf("off trail: rms %.4f px, peak %.4f px\n", bad->rmsError * half, bad->peakError * half);
    ASSERT_GT(bad->rmsError * half, 0.3);
    ASSERT_LT(Find(*f, 0, hFull)->rmsError * half, 1e-3);

    // The smallest limit in pixels that the error reaches exactly.
    auto limitAt = [&](float err) {
        double m = double(err) * half;
        while (m / half < double(err)) m = std::nextafter(m, 1e9);
        while (std::nextafter(m, -1e9) / half >= double(err)) m = std::nextafter(m, -1e9);
        EXPECT_EQ(m / half, double(err)) << "no limit lands exactly on the error";
        return m;
    };
    const double rmsLimit = limitAt(bad->rmsError), peakLimit = limitAt(bad->peakError);

    struct Case {
        const char* what;
        std::function<void(Fruitful&)> set;
        int usable;
    };
    const std::vector<Case> cases = {
        {"defaults: full, ten, corner, off", [](Fruitful&) {}, 4},
        {"minlen 9 takes the nine", [](Fruitful& x) { x.minlen = 9; x.minoverlap = 9; }, 5},
        {"minlen 11 drops the ten", [](Fruitful& x) { x.minlen = 11; }, 3},
        {"minampl 999 takes the faint", [](Fruitful& x) { x.minampl = 999; }, 5},
        {"spots only", [](Fruitful& x) { x.minampl = 0; x.bliptype_id = kFruitSpotBlips; }, 4},
        {"corners only", [](Fruitful& x) { x.minampl = 0; x.bliptype_id = kFruitCornerBlips; }, 1},
        {"interest 30..39: overlap 10 for the long ones", [](Fruitful& x) { x.interestStart = 30; }, 3},
        {"interest 31..39: overlap 9", [](Fruitful& x) { x.interestStart = 31; }, 0},
        {"interest 0..9, overlap 9: the short ones too",
         [](Fruitful& x) { x.interestStop = 9; x.minoverlap = 9; x.minlen = 9; }, 5},
        {"rms limit exactly at the error", [&](Fruitful& x) { x.maxavgerr = rmsLimit; }, 3},
        {"rms limit just above", [&](Fruitful& x) { x.maxavgerr = std::nextafter(rmsLimit, 1e9); }, 4},
        {"peak limit exactly at the error", [&](Fruitful& x) { x.maxpeakerr = peakLimit; }, 3},
        {"peak limit just above", [&](Fruitful& x) { x.maxpeakerr = std::nextafter(peakLimit, 1e9); }, 4},
        {"npnt 1 keeps the count", [](Fruitful& x) { x.npnt = 1; }, 4},
    };
    for (const Case& c : cases) {
        f->ResetParms();
        c.set(*f);
        EXPECT_EQ(f->UpdateUsable(), c.usable) << c.what;
        EXPECT_EQ(f->live.Count(), std::min(c.usable, f->npnt)) << c.what;
    }

    // The longest overlap first, then the smallest error.
    f->ResetParms();
    f->minlen = 9;
    f->minoverlap = 9;
    ASSERT_EQ(f->UpdateUsable(), 5);
    ASSERT_EQ(f->live.Count(), 5);
    std::vector<int> lengths;
    for (int i : f->live) lengths.push_back(f->possible[i]->length);
    EXPECT_EQ(lengths, (std::vector<int>{kFrFrames, kFrFrames, kFrFrames, 10, 9}));
    EXPECT_EQ(f->possible[f->live[2]]->firstBlip, hOff) << "equal overlap: the less accurate after";
}

// A point behind the camera on some frames of its trail is never a
// candidate, even though its projections fit; one farther than wmult
// allows neither.
TEST_F(FruitOrbitTest, DropsPointsBehindTheCameraAndTooFarAway) {
    const std::vector<Vector> pts = Points(2, 13);
    FrWriteTrail(*app, shot, cam, TrailOf(pts[0], 0, kFrFrames - 1));
    // Behind the mid-frame camera: its images there come from the formal
    // projection through the camera centre.
    const int mid = kFrFrames / 2;
    const Vector c = ct->pose[mid].Offset();
    const Vector behind = c + (c - Vector(0, 0, 0)) * 0.3;
    FrTrail t;
    for (int f = mid - 5; f <= mid + 5; f++) {
        const Vector q = WorldToCamera(ct->pose[size_t(f)], behind, false);
        ASSERT_GT(q.z, 0) << "behind the camera on frame " << f;
        const double F = 1 / std::tan(ct->fov[size_t(f)] / 2);
        t.frames.push_back(f);
        t.uv.push_back(PoinT(F * q.x / -q.z, -F * ct->aspect * q.y / -q.z));
    }
    FrWriteTrail(*app, shot, cam, t);
    auto f = Harvest();
    EXPECT_EQ(f->possible.Count(), 1);

    f->wmult = 1e-3;
    f->WorldSize();
    f->FlushPossible();
    f->GetTrails();
    EXPECT_EQ(f->possible.Count(), 0);

    // A solved tracker whose position is no number (a damaged scene) is left
    // out of the scene's size as a far one is: the distance test still holds.
    const Vector centre = f->centre;
    const double reach = f->maxDistance;
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), 1e11}) {
        const TkInt t = corvex::test::AddTestTracker(*app, cam);
        app->SetTrackerSolvePos(t, Vector(bad, 0, 0), 1);
        ASSERT_TRUE(app->GetTrackerIsSolved(t));
        f->WorldSize();
        EXPECT_EQ(f->centre, centre) << bad;
        EXPECT_EQ(f->maxDistance, reach) << bad;
        f->FlushPossible();
        f->GetTrails();
        EXPECT_EQ(f->possible.Count(), 0) << bad;
    }
}

// A frame whose solved camera is no number (a damaged scene) makes the
// triangulation of a trail seen there no number either: such a trail is no
// candidate, never a usable one with an error that passes every threshold
// and a tracker committed at no position.
TEST_F(FruitOrbitTest, ACameraThatIsNoNumberGivesNoCandidate) {
    const std::vector<Vector> pts = Points(3, 29);
    for (const Vector& x : pts) FrWriteTrail(*app, shot, cam, TrailOf(x, 0, kFrFrames - 1));
    const int mid = kFrFrames / 2;
    for (const int component : {0, 1}) {
        Transform damaged;
        ASSERT_TRUE(app->GetObjTrans(cam, mid, damaged));
        const Transform kept = damaged;
        if (component == 0)
            damaged.t[2] = std::numeric_limits<double>::quiet_NaN();
        else
            damaged.r[1][1] = std::numeric_limits<double>::quiet_NaN();
        app->SetObjSolveTrans(cam, mid, damaged, kKeySet, 0);
        auto f = Harvest();
        for (const Fruit* x : f->possible) {
            EXPECT_TRUE(std::isfinite(x->pos.x) && std::isfinite(x->pos.y) && std::isfinite(x->pos.z))
                << component;
            EXPECT_TRUE(std::isfinite(x->rmsError) && std::isfinite(x->peakError)) << component;
        }
        f->UpdateUsable();
        for (int i = 0; i < f->live.Count(); i++) {
            const Fruit* x = f->possible[f->live[i]];
            EXPECT_TRUE(std::isfinite(x->rmsError)) << component;
        }
        app->SetObjSolveTrans(cam, mid, kept, kKeySet, 0);
    }
    EXPECT_EQ(Harvest()->possible.Count(), 3);
}

// A keyed anamorphic lens is read frame by frame with the shot's squeeze:
// trails seen through it on a squeezed shot triangulate to the true points.
TEST_F(FruitOrbitTest, AKeyedAnamorphicLensKeepsTheShotsSqueeze) {
    {
        UndoSuspender quiet(app);
        app->SetShotSqueeze(shot, 2);
        app->ChangeObjAdvLensType(cam, 5);
        const double c02 = 0.06, c04 = 0.01;
        // Keyed at both ends, and a hair off after the shot: animated, the
        // same lens on every frame.
        for (int f : {0, kFrFrames - 1}) {
            app->SetObjAdvLensParm(0, cam, f, c02);
            app->SetObjAdvLensParm(2, cam, f, c04);
        }
        app->SetObjAdvLensParm(0, cam, kFrFrames + 1000, c02 + 1e-9);
    }
    ASSERT_EQ(app->ObjHasAnimatedAdvLensDistortion(cam), 1);
    SolverLensModel model;
    app->GetObjLensModel(cam, 0, model);
    ASSERT_EQ(model.advParm[23], 2);
    lensEngine = std::make_unique<SolverLensEngine>(model, ct->aspect);
    const std::vector<Vector> pts = Points(6, 23);
    for (const Vector& x : pts) FrWriteTrail(*app, shot, cam, TrailOf(x, 0, kFrFrames - 1));
    auto f = Harvest();
    ASSERT_EQ(f->possible.Count(), 6);
    for (const Fruit* x : f->possible) {
        EXPECT_LT(x->rmsError, 1e-6);
        double nearest = 1e300;
        for (const Vector& p : pts) nearest = std::min(nearest, TruthError(x->pos, p));
        EXPECT_LT(nearest, 1e-6);
    }
}

// Blips whose trk is 0 count as free, as the blip record defines; a head
// with a tracker id is skipped, and so are blips of other objects.
TEST_F(FruitOrbitTest, HarvestsOnlyFreeTrailHeadsOfTheObject) {
    const std::vector<Vector> pts = Points(3, 17);
    const int a = FrWriteTrail(*app, shot, cam, TrailOf(pts[0], 0, kFrFrames - 1));
    const int b = FrWriteTrail(*app, shot, cam, TrailOf(pts[1], 0, kFrFrames - 1));
    const int c = FrWriteTrail(*app, shot, cam, TrailOf(pts[2], 0, kFrFrames - 1));
    Blip x;
    app->GetBlip(shot, 0, a, x);
    x.trk = 0;
    app->SetBlip(shot, 0, a, x);
    app->GetBlip(shot, 0, b, x);
    x.trk = 12345;
    app->SetBlip(shot, 0, b, x);
    app->GetBlip(shot, 0, c, x);
    x.obj = int16_t(cam + 1);
    app->SetBlip(shot, 0, c, x);
    auto f = Harvest();
    ASSERT_EQ(f->possible.Count(), 1);
    EXPECT_EQ(f->possible[0]->firstBlip, a);
}

// The harvest runs on the pool; what is committed, and in which order, does
// not depend on the workers.
TEST_F(FruitOrbitTest, SameResultOnAnyWorkerCount) {
    const std::vector<Vector> pts = Points(40, 19);
    for (size_t k = 0; k < pts.size(); k++) {
        FrTrail t = TrailOf(pts[k], int(k % 7), kFrFrames - 1 - int(k % 5));
        // Equal overlaps and errors: the order rests on the tie-break.
        FrWriteTrail(*app, shot, cam, t);
    }
    struct Got {
        std::vector<int> heads;
        std::vector<Vector> pos;
    };
    auto run = [&](int workers) {
        corvex::test::PoolScope pool(workers);
        auto f = Harvest();
        f->npnt = 25;
        f->UpdateUsable();
        Got g;
        for (int i : f->live) {
            g.heads.push_back(f->possible[i]->firstFrame * 1000 + f->possible[i]->firstBlip);
            g.pos.push_back(f->possible[i]->pos);
        }
        return g;
    };
    const Got zero = run(0);
    ASSERT_EQ(zero.heads.size(), 25u);
    for (int workers : {1, 8}) {
        const Got g = run(workers);
        EXPECT_EQ(g.heads, zero.heads) << workers << " workers";
        ASSERT_EQ(g.pos.size(), zero.pos.size());
        EXPECT_EQ(std::memcmp(g.pos.data(), zero.pos.data(), sizeof(Vector) * g.pos.size()), 0) << workers;
    }
}

// The lasso keeps the candidates whose point falls inside it on the lasso
// frame and deals them out round-robin over 144 tiles in the order of the
// tool's generator.
TEST_F(FruitOrbitTest, LassoKeepsInsideCandidatesSpreadOverTiles) {
    const std::vector<Vector> pts = Points(80, 23);
    const int lassoFrame = 10;
    // An L: the box (-0.6, -0.5)..(0.6, 0.5) without its upper right quarter.
    const PoinT L[] = {{-0.6, -0.5}, {0, -0.5}, {0, 0}, {0.6, 0}, {0.6, 0.5}, {-0.6, 0.5}};
    Tab<PoinT> lasso;
    for (const PoinT& p : L) lasso.Append(p);
    auto inside = [](const PoinT& p) {
        const bool box = p.x > -0.6 && p.x < 0.6 && p.y > -0.5 && p.y < 0.5;
        return box && !(p.x > 0 && p.y < 0);
    };
    int want = 0;
    for (const Vector& x : pts) {
        FrWriteTrail(*app, shot, cam, TrailOf(x, 0, kFrFrames - 1));
        PoinT uv;
        ASSERT_TRUE(Project(lassoFrame, x, uv));
        want += inside(uv);
    }
    ASSERT_GT(want, 10);
    auto f = Harvest(lasso, lassoFrame);
    ASSERT_EQ(f->lasso.Count(), 7) << "closed by repeating the first point";
    EXPECT_EQ(f->lassoMin, PoinT(-0.6, -0.5));
    EXPECT_EQ(f->lassoMax, PoinT(0.6, 0.5));
    EXPECT_EQ(f->UpdateUsable(), 80) << "without use_lasso the lasso only places";
    f->use_lasso = 1;
    f->npnt = 1000;
    fruitfulRandom.Seed(777);
    ASSERT_EQ(f->UpdateUsable(), want);
    ASSERT_EQ(f->live.Count(), want);
    for (int i : f->live) {
        const Fruit* x = f->possible[i];
        EXPECT_TRUE(inside(x->lassoPos)) << x->lassoPos.x << " " << x->lassoPos.y;
        EXPECT_EQ(x->tile, f->TileIndex(x->lassoPos));
    }

    // The same deal from the generator's keys: tiles ascending by key, in
    // rounds, each tile's candidates in sorted order.
    RRand48 rng(777);
    std::vector<std::pair<double, int>> keys;
    for (int t = 0; t < 144; t++) keys.push_back({rng.Dbl(), t});
    std::stable_sort(keys.begin(), keys.end(), [](auto& a, auto& b) { return a.first < b.first; });
    f->use_lasso = 0;
    f->UpdateUsable();
    std::vector<std::vector<int>> byTile(144);
    for (int i : f->live)
        if (f->possible[i]->inLasso) byTile[size_t(f->possible[i]->tile)].push_back(i);
    std::vector<int> expect;
    for (size_t round = 0; int(expect.size()) < want; round++)
        for (auto& k : keys)
            if (round < byTile[size_t(k.second)].size()) expect.push_back(byTile[size_t(k.second)][round]);
    f->use_lasso = 1;
    f->npnt = 7;
    fruitfulRandom.Seed(777);
    ASSERT_EQ(f->UpdateUsable(), want);
    ASSERT_EQ(f->live.Count(), 7);
    for (int i = 0; i < 7; i++) EXPECT_EQ(f->live[i], expect[size_t(i)]) << i;
    f->npnt = 1000;
    fruitfulRandom.Seed(777);
    f->UpdateUsable();
    for (int i = 0; i < want; i++) EXPECT_EQ(f->live[i], expect[size_t(i)]) << i;
}

// The panel's handlers, reached directly (the library opens no dialog): the
// timer's harvest, recounts on every filter change, Reset, and the settings
// stored under their keys on closing and loaded again on opening. With a
// parent window the command ends at the dialog, which never opens here.
TEST_F(FruitOrbitTest, PanelHarvestsRecountsAndStoresItsSettings) {
    const std::vector<Vector> pts = Points(5, 29);
    for (size_t k = 0; k < pts.size(); k++) FrWriteTrail(*app, shot, cam, TrailOf(pts[k], 0, 8 + 2 * int(k)));
    FruitPanelState().Flush();
    Tab<PoinT> none;
    Fruitful f(app, cam, 0, none);
    f.GetCam();
    f.ResetParms();
    f.WorldSize();
    f.InitPanel(nullptr);
    EXPECT_EQ(f.harvestPending, 1);
    EXPECT_STREQ(f.available, "Available: pending");
    FruitScreenDlgProc(nullptr, kFruitMsgTimer, 0, 0);  // no window: no tool behind it
    EXPECT_EQ(f.possible.Count(), 0);
    f.PanelCommand(nullptr, kFruitHarvest, 0, 0);
    EXPECT_EQ(f.harvestPending, 0);
    EXPECT_EQ(f.possible.Count(), 5);
    // Lengths 9, 11, 13, 15, 17 against minlen (and minoverlap) 10.
    EXPECT_STREQ(f.available, "Available: 4");

    struct Spin {
        int id;
        double value;
        const char* text;
    };
    const Spin spins[] = {
        {kFruitMinLen, 14, "Available: 2"},     {kFruitMinOverlap, 16.4, "Available: 1"},
        {kFruitMinOverlap, 0, "Available: 2"},  {kFruitMinAmpl, 5001 / 65535.0, "Available: 0"},
        {kFruitMinAmpl, 0.002, "Available: 2"}, {kFruitNPnt, 1, "Available: 2"},
        {kFruitMaxAvgErr, 0, "Available: 0"},   {kFruitMaxAvgErr, 2, "Available: 2"},
    };
    for (const Spin& sp : spins) {
        f.SpinnerChange(nullptr, (unsigned long)sp.id | kSpinChanged, (unsigned long)(uintptr_t)&sp.value);
        EXPECT_STREQ(f.available, sp.text) << sp.id << " " << sp.value;
    }
    EXPECT_EQ(f.minampl, 131);
    EXPECT_EQ(f.live.Count(), 1);
    // A value in the middle of a drag is not final.
    const double two = 2;
    f.SpinnerChange(nullptr, kFruitMinLen | kSpinDragStart | kSpinChanged, (unsigned long)(uintptr_t)&two);
    EXPECT_EQ(f.minlen, 14);
    f.SpinnerChange(nullptr, kFruitMinLen | kSpinDragEnd, (unsigned long)(uintptr_t)&two);
    EXPECT_EQ(f.minlen, 2);
    const double stop = 12;
    f.SpinnerChange(nullptr, kFruitInterestStop | kSpinChanged, (unsigned long)(uintptr_t)&stop);
    EXPECT_EQ(f.interestStop, 12);
    EXPECT_EQ(app->curFrame, 12);
    f.PanelCommand(nullptr, kFruitCornerBlips, 0, 0);
    EXPECT_STREQ(f.available, "Available: 0");
    f.PanelCommand(nullptr, kFruitSwatch, 0, 0x00ABCDEF);
    EXPECT_EQ(f.color, 0xABCDEF);
    EXPECT_EQ(f.set_color, 1);
    f.PanelCommand(nullptr, kFruitOK, 0, 0);
    EXPECT_STREQ(VuValue(FruitPanelState(), "minlen", "i"), "2");
    EXPECT_STREQ(VuValue(FruitPanelState(), "bliptype_id", "i"), "2108");
    EXPECT_STREQ(VuValue(FruitPanelState(), "color", "i"), std::to_string(0xABCDEF).c_str());
    EXPECT_STREQ(VuValue(FruitPanelState(), "maxavgerr", "d"), "2");
    EXPECT_EQ(FruitPanelState().id, kFruitWindowId);

    f.PanelCommand(nullptr, kFruitReset, 0, 0);
    EXPECT_EQ(f.minlen, 10);
    EXPECT_EQ(f.bliptype_id, kFruitAnyBlip);
    EXPECT_STREQ(f.available, "Available: 4");
    Fruitful g(app, cam, 0, none);
    g.ResetParms();
    g.LoadPanel(nullptr);
    EXPECT_EQ(g.minlen, 2);
    EXPECT_EQ(g.npnt, 1);
    EXPECT_EQ(g.interestStop, 12);
    EXPECT_EQ(g.bliptype_id, kFruitCornerBlips);

    const int before = app->NTracker(cam);
    const int steps = app->UndoCount();
    HWND parent = reinterpret_cast<HWND>(uintptr_t(0x1000));
    EXPECT_EQ(app->BeFruitful(cam, 0, none, parent), 0);
    EXPECT_EQ(app->NTracker(cam), before);
    EXPECT_EQ(app->UndoCount(), steps);
}

// The tiles of the lasso box and the winding number the lasso test uses.
TEST(FruitGeometryTest, TilesAndWindingNumber) {
    Tab<PoinT> none;
    Fruitful empty(nullptr, 0, 0, none);
    EXPECT_EQ(empty.TileIndex(PoinT(0, 0)), -1);
    Tab<PoinT> box;
    for (const PoinT& p : {PoinT(-0.6, -0.3), PoinT(0.6, -0.3), PoinT(0.6, 0.9), PoinT(-0.6, 0.9)})
        box.Append(p);
    Fruitful f(nullptr, 0, 0, box);
    const struct {
        PoinT p;
        int tile;
    } tiles[] = {
        {{-0.6, -0.3}, 0},   {{0.6, 0.9}, 143}, {{0, 0.3}, 78},        {{-0.55, 0.85}, 132},
        {{0.55, -0.25}, 11}, {{-5, -5}, 0},     {{5, 5}, 143},         {{0.1 - 1e-12, -0.3}, 6},
        {{NAN, 0.3}, -1},    {{0, NAN}, -1},    {{1e300, -1e300}, 11},
    };
    for (const auto& c : tiles) EXPECT_EQ(f.TileIndex(c.p), c.tile) << c.p.x << " " << c.p.y;

    // A square both ways round, and a point wound twice.
    const PoinT ccw[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const PoinT cw[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
    EXPECT_EQ(wn_PnPoly(PoinT(0.5, 0.5), ccw, 4), 1);
    EXPECT_EQ(wn_PnPoly(PoinT(0.5, 0.5), cw, 4), -1);
    EXPECT_EQ(wn_PnPoly(PoinT(1.5, 0.5), ccw, 4), 0);
    EXPECT_EQ(wn_PnPoly(PoinT(0.5, 0.5), ccw, 0), 0);
    const PoinT twice[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    EXPECT_EQ(wn_PnPoly(PoinT(0.5, 0.5), twice, 8), 2);
    // A star's centre is wound twice, its points once.
    PoinT star[6];
    for (int k = 0; k <= 5; k++) star[k] = PoinT(std::cos(k * 4 * kFrPi / 5), std::sin(k * 4 * kFrPi / 5));
    EXPECT_EQ(wn_PnPoly(PoinT(0, 0), star, 5), 2);
    EXPECT_EQ(std::abs(wn_PnPoly(PoinT(0.8, 0.05), star, 5)), 1);
}

// The command's guards: tripod modes and unsolved objects stop it unchanged.
class FruitCommandTest : public corvex::test::FreshSceneTest {};

TEST_F(FruitCommandTest, StopsOnTripodModesAndUnsolvedObjects) {
    Tab<PoinT> none;
    Blip b = DefaultBlip();
    b.obj = int16_t(cam);
    b.type = kBlipSmallBright;
    b.amplitude = 5000;
    for (int f = 0; f < 10; f++) {
        b.following = f < 9 ? 0 : -1;
        b.previous = f > 0 ? 0 : -1;
        b.uv = FPoint{0.1f, 0.1f};
        app->SetBlip(0, f, 0, b);
    }
    EXPECT_EQ(app->BeFruitful(cam, 0, none, nullptr), 0);  // not solved
    Transform xf(1.0);
    for (int f = 0; f < 10; f++) app->SetObjSolveTrans(cam, f, xf, kKeySet, 0);
    ASSERT_TRUE(app->GetObjHasHistory(cam, 0));
    for (int mode : {2, 3}) {
        app->SetSolverMode(cam, mode);
        const int steps = app->UndoCount();
        EXPECT_EQ(app->BeFruitful(cam, 0, none, nullptr), 0) << mode;
        EXPECT_EQ(app->UndoCount(), steps) << mode;
    }
    EXPECT_EQ(app->NTracker(cam), 0);
}

// A 360-degree shot: a camera that slides along x while it turns about its
// up axis, and points seen as (longitude, latitude) rays. Triangulation
// needs no depth test (a point behind the path is fine) and reports the
// error as the sine of the angle over pi.
class FruitVRTest : public corvex::test::FreshSceneTest {
protected:
    Transform Pose(int f) const {
        Transform xf;
        xf.YRot(0.2 * f);
        xf.SetOffset(Vector(f, 0, 0));
        return xf;
    }
    // The equirectangular image of world point x from frame f.
    PoinT RayImage(int f, const Vector& x) const {
        const Vector q = x * Pose(f).Inv();
        const double lon = std::atan2(q.x, -q.z), lat = std::atan2(q.y, std::sqrt(q.x * q.x + q.z * q.z));
        return PoinT(lon / kFrPi, -2 * lat / kFrPi);
    }
    // The world direction of image point p from frame f.
    Vector RayOf(int f, const PoinT& p) const {
        const double lon = p.x * kFrPi, lat = p.y * kFrPi / 2;
        const Vector d(std::cos(lat) * std::sin(lon), -std::sin(lat), -std::cos(lon) * std::cos(lat));
        return MapNoTrans(d, Pose(f));
    }
    const Fruit* Find(const Fruitful& f, int head) const {
        for (const Fruit* c : f.possible)
            if (c->firstBlip == head) return c;
        return nullptr;
    }
};

TEST_F(FruitVRTest, TriangulatesRaysAndReportsAngularErrors) {
    app->SetShotPreVRMode(0, 1);
    const int frames = app->GetShotEnd(0) + 1;
    ASSERT_GE(frames, 4);
    for (int f = 0; f < frames; f++) app->SetObjSolveTrans(cam, f, Pose(f), kKeySet, 0);
    ASSERT_TRUE(app->GetObjHasHistory(cam, 0));
    const Vector pts[] = {{3, 2, -10}, {1.5, -1, 6}};
    std::vector<int> heads;
    for (const Vector& x : pts) {
        FrTrail t;
        for (int f = 0; f < frames; f++) {
            t.frames.push_back(f);
            t.uv.push_back(RayImage(f, x));
        }
        heads.push_back(FrWriteTrail(*app, 0, cam, t));
    }
    // Two frames whose rays miss each other: the second one turned up by
    // 0.01 radians of latitude.
    FrTrail bent;
    for (int f = 0; f < 2; f++) {
        bent.frames.push_back(f);
        bent.uv.push_back(RayImage(f, Vector(0.5, 0, -10)));
    }
    bent.uv[1].y -= 0.02 / kFrPi;
    const int hBent = FrWriteTrail(*app, 0, cam, bent);

    Tab<PoinT> lasso;
    for (const PoinT& p : {PoinT(0, -0.5), PoinT(0.5, -0.5), PoinT(0.5, 0.5), PoinT(0, 0.5)}) lasso.Append(p);
    Fruitful f(app, cam, 0, lasso);
    f.GetCam();
    f.ResetParms();
    f.WorldSize();
    f.GetTrails();
    ASSERT_EQ(f.isVR, 1);
    ASSERT_EQ(f.possible.Count(), 3);
    for (size_t k = 0; k < 2; k++) {
        const Fruit* x = Find(f, heads[k]);
        ASSERT_NE(x, nullptr);
        // Float blip positions: about 1e-7 of a half turn.
        EXPECT_LT(Length(x->pos - pts[k]), 1e-4) << k;
        EXPECT_LT(x->rmsError, 1e-6);
        const PoinT want = RayImage(0, pts[k]);
        EXPECT_NEAR(x->lassoPos.x, want.x, 1e-6);
        EXPECT_NEAR(x->lassoPos.y, want.y, 1e-6);
        EXPECT_EQ(x->inLasso, want.x > 0 && want.x < 0.5 ? 1 : 0) << want.x;
    }

    // By hand: the point nearest two skew rays is the middle of their common
    // perpendicular, h/2 from each; its error on ray i is h/2 over its
    // distance from camera i.
    const Vector c0 = Pose(0).Offset(), c1 = Pose(1).Offset();
    const Vector u = RayOf(0, bent.uv[0]), v = RayOf(1, bent.uv[1]);
    const Vector w0 = c0 - c1;
    const double a = Dot(u, u), bb = Dot(u, v), c = Dot(v, v), d = Dot(u, w0), e = Dot(v, w0);
    const double t = (bb * e - c * d) / (a * c - bb * bb), s = (a * e - bb * d) / (a * c - bb * bb);
    const Vector p0 = c0 + u * t, p1 = c1 + v * s;
    const Vector mid = (p0 + p1) / 2;
    const double h = Length(p1 - p0) / 2;
    const double w = (std::pow(h / Length(mid - c0), 2) + std::pow(h / Length(mid - c1), 2)) / 2;
    const Fruit* x = Find(f, hBent);
    ASSERT_NE(x, nullptr);
    std::printf("bent rays: gap %.5f, rms %.6g (by hand %.6g), peak %.6g\n", 2 * h, x->rmsError,
                std::sqrt(w) / kFrPi, x->peakError);
    ASSERT_GT(h, 0.01);
    EXPECT_LT(Length(x->pos - mid), 1e-4);
    EXPECT_NEAR(x->rmsError, std::sqrt(w) / kFrPi, 1e-5 * x->rmsError);
    EXPECT_NEAR(x->peakError,
                std::max(h / Length(mid - c0), h / Length(mid - c1)) / kFrPi, 1e-5 * x->peakError);
}

// A damaged path whose lasso frame holds a position that is no number: the
// trail's point, triangulated from the other frames, has no image on the
// lasso frame, so it lies outside the lasso and in no tile.
TEST_F(FruitVRTest, ALassoFrameWhoseCameraIsNoNumberHoldsNoCandidate) {
    app->SetShotPreVRMode(0, 1);
    const int frames = app->GetShotEnd(0) + 1;
    ASSERT_GE(frames, 4);
    for (int f = 0; f < frames; f++) app->SetObjSolveTrans(cam, f, Pose(f), kKeySet, 0);
    Transform damaged = Pose(0);
    damaged.t[0] = std::numeric_limits<double>::quiet_NaN();
    app->SetObjSolveTrans(cam, 0, damaged, kKeySet, 0);
    const Vector x(3, 2, -10);
    FrTrail t;
    for (int f = 1; f < frames; f++) {
        t.frames.push_back(f);
        t.uv.push_back(RayImage(f, x));
    }
    FrWriteTrail(*app, 0, cam, t);
    Tab<PoinT> lasso;
    for (const PoinT& p : {PoinT(-1, -1), PoinT(1, -1), PoinT(1, 1), PoinT(-1, 1)}) lasso.Append(p);
    Fruitful f(app, cam, 0, lasso);
    f.GetCam();
    f.ResetParms();
    f.WorldSize();
    f.GetTrails();
    ASSERT_EQ(f.possible.Count(), 1);
    EXPECT_LT(Length(f.possible[0]->pos - x), 1e-4);
    EXPECT_EQ(f.possible[0]->inLasso, 0);
    EXPECT_EQ(f.possible[0]->tile, -1);
    f.minlen = f.minoverlap = 2;
    f.use_lasso = 1;
    EXPECT_EQ(f.UpdateUsable(), 0);
    EXPECT_EQ(f.live.Count(), 0);
}

// ---- Rendered footage ----

#if CORVEX_UNDER_ASAN
constexpr int kFrRenderedFrames = 30;
#else
constexpr int kFrRenderedFrames = 80;
#endif

class FruitRenderedTest : public corvex::test::FreshSceneTest {
protected:
    void TearDown() override {
        if (app) app->FlushShots();
        FreshSceneTest::TearDown();
    }
    corvex::test::BuiltinConfigScope builtin;
    corvex::test::TempDir dir;
};

// After the automatic track and solve, the added trackers' points reproject
// through the true camera no farther from the features' exact images than
// the trails' own blips lie from them.
TEST_F(FruitRenderedTest, AddedTrackersLieWithinTheirTrailsDetectionError) {
    const ShotKitOptions options = TrackedOrbitShot(kFrRenderedFrames);
    const FootageOptions fo = TrackedOrbitFootage(dir.path());
    ShotTruth truth;
    RenderedFootage footage;
    std::string err;
    ASSERT_EQ(BuildSyntheticShot(*app, options, truth, &err), 1) << err;
    {
        corvex::test::PoolScope pool(8);
        ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
    }
    ShotTruth again;
    ASSERT_EQ(OpenFootageOnly(*app, options, fo, footage, again, &err), 1) << err;
    const Pint c = truth.cameras[0].object;
    corvex::test::PoolScope pool(8);
    const AutoTrackResult tr = AutoTrack(*app, c);
    ASSERT_TRUE(tr.Ok());
    const SolveRun sr = SolveTracked(*app, c);
    ASSERT_EQ(sr.ok, 1);
    app->activeObj = c;
    app->playStart = 0;
    app->playEnd = kFrRenderedFrames - 1;

    const int before = app->NTracker(c);
    Tab<PoinT> none;
    const int nAdded = app->BeFruitful(c, 0, none, nullptr);
    std::printf("%d trackers peeled, %d added\n", before, nAdded);
    ASSERT_GT(nAdded, 20);
    std::vector<TkInt> fresh;
    for (int i = before; i < app->NTracker(c); i++) fresh.push_back(app->Tracker(c, i));

    // The solved world mapped onto the true one by the peeled trackers' solve.
    const TrackerMatch peeled = MatchTrackers(*app, tr.trackers, footage);
    const ShotTruth judged = TruthOfTrackers(truth, tr.trackers, footage, peeled);
    SolveCheck check;
    ASSERT_EQ(CheckCameraSolve(*app, judged, 0, check), 1);

    const CameraTruth& ct = truth.cameras[0];
    SolverLensEngine lens(ct.lens, ct.aspect);
    const double px = 2.0 / ct.width, py = 2.0 * ct.aspect / ct.width;
    // Per matched tracker: the RMS pixel distance of its blips from its
    // feature's exact images (the detection error), of its solved point
    // reprojected through the true camera from them, and the point's 3-D
    // distance from the truth over the scene size.
    struct Measured {
        std::vector<double> det, tri, rel;
        int matched = 0;
    };
    double scale = check.scale;
    Transform map = check.map;
    auto measure = [&](const std::vector<TkInt>& trackers) {
        Measured m;
        const TrackerMatch match = MatchTrackers(*app, trackers, footage);
        m.matched = match.matched;
        for (size_t k = 0; k < trackers.size(); k++) {
            const int fi = match.feature[k];
            if (fi < 0) continue;
            const FeatureTruth& ft = footage.features[size_t(fi)];
            const Vector X = FrApply(app->GetTrackerSolvePos(trackers[k]), scale, map);
            double sd = 0, st = 0;
            int n = 0;
            for (int f = 0; f < kFrRenderedFrames; f++) {
                double fom = 0;
                PoinT uv, d;
                if (!(app->GetTrackerHistory(trackers[k], f, uv, fom, 0) & TrackValid)) continue;
                if (!ft.projected[size_t(f)]) continue;
                const Vector q = WorldToCamera(ct.pose[size_t(f)], X, false);
                if (!ProjectCameraSpace(q, ct.fov[size_t(f)], ct.aspect, lens, d)) continue;
                const PoinT e = ft.uv[size_t(f)];
                sd += std::pow((uv.x - e.x) / px, 2) + std::pow((uv.y - e.y) / py, 2);
                st += std::pow((d.x - e.x) / px, 2) + std::pow((d.y - e.y) / py, 2);
                n++;
            }
            if (!n) continue;
            m.det.push_back(std::sqrt(sd / n));
            m.tri.push_back(std::sqrt(st / n));
            m.rel.push_back(Length(X - truth.trackers[size_t(ft.index)].pos) / check.sceneSize);
        }
        return m;
    };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const Measured added = measure(fresh), solved = measure(tr.trackers);
    ASSERT_FALSE(added.det.empty());
    ASSERT_FALSE(solved.det.empty());
    std::printf("added: %d of %zu on features; detection error median %.4f px; point reprojected through "
                "the true camera median %.4f px (max %.4f); 3-D error median %.3g (max %.3g) of the scene "
                "size %.4g\n",
                added.matched, fresh.size(), median(added.det), median(added.tri),
                *std::max_element(added.tri.begin(), added.tri.end()), median(added.rel),
                *std::max_element(added.rel.begin(), added.rel.end()), check.sceneSize);
    std::printf("peeled and solved: detection error median %.4f px; point reprojected median %.4f px; "
                "3-D error median %.3g\n",
                median(solved.det), median(solved.tri), median(solved.rel));
    EXPECT_GE(added.matched, 0.9 * double(fresh.size()));
    // The solve's own camera error comes on top of any point's: the solver's
    // points for the peeled trails are the floor to compare with. (On the
    // sanitizer build's shorter shot, with linking along a blip's own step,
    // the added trackers come to 1.01 and 1.58 times that floor.)
    EXPECT_LE(median(added.tri), std::max(median(added.det), median(solved.tri)) * 1.2);
    EXPECT_LE(median(added.rel), 2 * median(solved.rel));

    // The same trails against the true camera, lens and field of view put
    // in place of the solved ones: now only detection errors are left, and
    // the points must reproject closer to the truth than the blips lie.
    app->UndoScene(0);
    ASSERT_EQ(app->NTracker(c), before);
    app->Begin();
    for (int f = 0; f < kFrRenderedFrames; f++) {
        app->SetObjSolveTrans(c, f, ct.pose[size_t(f)], kKeySet, 0);
        app->SetObjSolveFOV(c, f, ct.fov[size_t(f)], kKeySet);
    }
    app->SetObjDistort(c, ct.lens.distort);
    app->Accept("True camera");
    ASSERT_EQ(app->BeFruitful(c, 0, none, nullptr), nAdded);
    fresh.clear();
    for (int i = before; i < app->NTracker(c); i++) fresh.push_back(app->Tracker(c, i));
    scale = 1;
    map = Transform(1.0);
    const Measured exact = measure(fresh);
    ASSERT_FALSE(exact.det.empty());
    int within = 0;
    for (size_t k = 0; k < exact.det.size(); k++) within += exact.tri[k] <= exact.det[k];
    std::printf("on the true camera: detection error median %.4f px; point reprojected median %.4f px "
                "(max %.4f); %d of %zu within their trail's detection error; 3-D error median %.3g\n",
                median(exact.det), median(exact.tri), *std::max_element(exact.tri.begin(), exact.tri.end()),
                within, exact.det.size(), median(exact.rel));
    EXPECT_LE(median(exact.tri), median(exact.det));
    EXPECT_GE(within, 0.9 * double(exact.det.size()));
}

}  // namespace
