// Write-back of a solve into the scene: traces filled with a synthetic
// shot's truth must land in the scene's paths, field of view and trackers.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/regular_phases.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/tests/model_fixture.h"
#include "testsupport/number_exchange.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/shot_model.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"

namespace {

using namespace corvex::shotkit;

constexpr double kTol = 1e-9;

double MaxDiff(const Transform& a, const Transform& b) {
    double d = 0;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) d = std::max(d, std::fabs(a.r[r][c] - b.r[r][c]));
        d = std::max(d, std::fabs(a.t[r] - b.t[r]));
    }
    return d;
}

class BackLoadTest : public corvex::test::ShotModelTest {
protected:
    Crank& Make(const ShotKitOptions& o) {
        BuildShot(o);
        return Remodel();
    }

    ObjTrace* Trace(Pint o) { return crank->object[o]; }

    // Every camera and object trace, its lens and its trackers take the truth.
    void FillWithTruth() {
        for (const CameraTruth& ct : truth.cameras) {
            ObjTrace* o = Trace(ct.object);
            LensTrace* l = o->lens;
            l->gscl = 1;
            for (int i = 0; i < o->nframe; i++) {
                const int f = o->realFrame[i];
                o->SetPathFromTransform(i, ct.pose[f]);
                o->SetCamValid(i, 1);
                l->sclrat[i] = 1 / std::tan(ct.fov[f] / 2);
                l->SetLensValid(i, 1);
            }
        }
        for (const ObjectTruth& ot : truth.objects) {
            ObjTrace* o = Trace(ot.object);
            for (int i = 0; i < o->nframe; i++) {
                o->SetPathFromTransform(i, ot.pose[o->realFrame[i]]);
                o->SetCamValid(i, 1);
            }
        }
        for (int k = 0; k < crank->nobject; k++) {
            ObjTrace* o = crank->object[k];
            if (!o) continue;
            for (PtTrace* t : o->pt) {
                for (const TrackerTruth& tt : truth.trackers)
                    if (tt.tracker == t->tk) {
                        SetV3(t->pos, tt.far ? tt.pos * o->wld_scale : tt.pos);
                        t->isFar = tt.far;
                    }
                t->valid = 1;
                t->err = 0.25;
            }
        }
    }
};

ShotKitOptions LateStart() {
    ShotKitOptions o;
    o.seed = 3;
    o.cameras[0].first = 10;
    o.cameras[0].last = 39;
    o.cameras[0].lens.lensMode = 1;
    o.points.count = 30;
    o.points.farCount = 3;
    return o;
}

// The solved path, field of view and trackers equal the truth exactly on a
// shot that starts at frame 10, and frames before the shot's start keep what
// they had (a fixed lens used to be cleared from frame 0).
TEST_F(BackLoadTest, CameraRoundTripOnLateStartingShot) {
    Make(LateStart());
    const CameraTruth& ct = truth.cameras[0];
    app->SetObjSolveFOV(ct.object, 4, 0.7, kKeySet);
    Crank& c = Remodel();
    ObjTrace* o = Trace(ct.object);
    ASSERT_EQ(o->realFrame[0], 10);
    ASSERT_EQ(o->realFrame[o->nframe - 1], 39);
    o->seed_mode = kSolverRefine;
    o->LockRoll();  // keeps angle triples: the path goes in as keys with continuous angles
    ASSERT_FALSE(o->Rca.empty());
    FillWithTruth();
    c.BackLoad();

    for (int f = ct.first; f <= ct.last; f++) {
        Transform T;
        ASSERT_EQ(app->GetObjSolveTrans(ct.object, f, T), kKeySet) << f;
        EXPECT_LT(MaxDiff(T, ct.pose[f]), kTol) << f;
    }
    double fov = 0;
    EXPECT_EQ(app->GetObjSolveFOV(ct.object, 10, fov), kKeySet);
    EXPECT_NEAR(fov, ct.fov[10], 1e-12);
    for (int f = 11; f <= 39; f++) EXPECT_NE(app->GetObjSolveFOV(ct.object, f, fov), kKeySet) << f;
    ASSERT_EQ(app->GetObjSolveFOV(ct.object, 4, fov), kKeySet);
    EXPECT_EQ(fov, 0.7);

    int far = 0;
    for (const TrackerTruth& tt : truth.trackers) {
        EXPECT_TRUE(app->GetTrackerIsSolved(tt.tracker));
        const Vector p = app->GetTrackerSolvePos(tt.tracker);
        const Vector want = tt.far ? tt.pos * o->wld_scale : tt.pos;
        EXPECT_LT(Length(p - want), kTol);
        EXPECT_EQ(app->GetTrackerGotFar(tt.tracker), tt.far ? 1 : 0);
        far += tt.far;
    }
    EXPECT_EQ(far, 3);
    // The kit marks its far points want-far: none was converted.
    EXPECT_EQ(c.far_converts.Count(), 0);
    EXPECT_EQ(c.unsolved.Count(), 0);
}

TEST_F(BackLoadTest, MovingObjectLandsOnItsWorldPath) {
    ShotKitOptions opt;
    opt.seed = 4;
    opt.cameras[0].first = 5;
    opt.cameras[0].last = 29;
    opt.points.count = 30;
    opt.objects.push_back(MovingObject{});
    // Free (relative to its camera) and with a roll lock (world keys).
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "free");
        Make(opt);
        Crank& c = *crank;
        ASSERT_EQ(truth.objects.size(), 1u);
        const ObjectTruth& ot = truth.objects[0];
        if (locked) Trace(ot.object)->LockRoll();
        ASSERT_EQ(Trace(ot.object)->is_object, locked ? 2 : 1);
        for (int k = 0; k < c.nobject; k++)
            if (c.object[k]) c.object[k]->seed_mode = kSolverRefine;
        FillWithTruth();
        c.BackLoad();
        for (int f = 5; f <= 29; f++) {
            Transform T;
            ASSERT_EQ(app->GetObjSolveTrans(ot.object, f, T), kKeySet) << f;
            EXPECT_LT(MaxDiff(T, ot.pose[f]), 1e-8) << f;
        }
        for (const TrackerTruth& tt : truth.trackers)
            if (tt.owner == 0) {
                EXPECT_LT(Length(app->GetTrackerSolvePos(tt.tracker) - tt.pos), kTol);
            }
    }
}

// Seeding from the previous solution reads the written solve back into the
// traces: poses, focal factors and tracker positions.
TEST_F(BackLoadTest, PreviousSolutionSeedsTheTracesBack) {
    ShotKitOptions opt = LateStart();
    opt.objects.push_back(MovingObject{});
    Make(opt);
    for (int k = 0; k < crank->nobject; k++)
        if (crank->object[k]) crank->object[k]->seed_mode = kSolverRefine;
    FillWithTruth();
    crank->BackLoad();

    Crank& c = Remodel();
    const CameraTruth& ct = truth.cameras[0];
    const ObjectTruth& ot = truth.objects[0];
    ObjTrace* cam = Trace(ct.object);
    ObjTrace* mover = Trace(ot.object);
    ASSERT_EQ(cam->lens, mover->lens);
    for (int i = 0; i < cam->nframe; i++) EXPECT_FALSE(cam->camValid[i]);
    c.UsePresolved(ct.object);
    c.UsePresolved(ot.object);
    for (int i = 0; i < cam->nframe; i++) {
        const int f = cam->realFrame[i];
        ASSERT_TRUE(cam->camValid[i]) << f;
        ASSERT_TRUE(mover->camValid[i]) << f;
        EXPECT_LT(MaxDiff(cam->PathTransform(i), ct.pose[f]), 1e-9) << f;
        EXPECT_LT(MaxDiff(mover->PathTransform(i), ot.pose[f]), 1e-8) << f;
        // A fixed lens was written as one key: every frame reads it.
        ASSERT_TRUE(cam->lens->lensValid[i]);
        EXPECT_NEAR(cam->lens->sclrat[i] * cam->lens->gscl, 1 / std::tan(ct.fov[10] / 2), 1e-9) << f;
    }
    for (ObjTrace* o : {cam, mover})
        for (PtTrace* t : o->pt) {
            for (const TrackerTruth& tt : truth.trackers)
                if (tt.tracker == t->tk) {
                    EXPECT_EQ(t->isFar, tt.far ? 1 : 0);
                    const Vector want = tt.far ? tt.pos * o->wld_scale : tt.pos;
                    EXPECT_LT(Length(V3(t->pos) - want), 1e-9);
                    EXPECT_EQ(t->valid, t->live_cnt >= (tt.far ? 1 : 2) ? 1 : 0);
                }
        }
}

// Successive solved angles stay continuous; locked angles and keys that are
// not solved are left alone.
TEST_F(BackLoadTest, DeSpinKeepsSolvedAnglesContinuous) {
    ShotKitOptions opt;
    opt.cameras[0].last = 5;
    opt.points.count = 10;
    Make(opt);
    ObjTrace* o = Trace(truth.cameras[0].object);
    o->pathIsLocked.assign(o->nframe, 0);
    o->pathIsLocked[2] = 0x20;  // roll locked on frame 2
    auto key = [](double roll, int flag) {
        HexKey k{};
        k.v[5] = roll;
        k.flag = flag;
        return k;
    };
    struct Case {
        int frame;
        double roll;
        int flag;
        double want;
    } cases[] = {
        {0, 3.1, kKeySet, 3.1},                        // first key: nothing to follow
        {1, -3.1, kKeySet, -3.1 + 2 * M_PI},           // about 3.18
        {2, -3.1, kKeySet, -3.1},                      // locked: unchanged
        {3, 9.0, kKeyComputed, 9.0},                   // not solved: untouched, not followed
        {4, 3.0 - 4 * M_PI, kKeySet, 3.0 - 2 * M_PI},  // follows frame 2's -3.1
    };
    HexKey prev{};
    for (const Case& t : cases) {
        HexKey k = key(t.roll, t.flag);
        crank->DeSpin(o, t.frame, k, prev);
        EXPECT_NEAR(k.v[5], t.want, 1e-12) << t.frame;
    }
}

// A camera looking about straight down whose view passes the vertical (a
// hovering overhead shot): the reading of its angles switches to the other
// solution there, pan and roll half a turn away; the key must keep the
// orientation with angles that run on from the key before.
TEST_F(BackLoadTest, DeSpinFollowsAViewPastStraightDown) {
    ShotKitOptions opt;
    opt.cameras[0].last = 3;
    opt.points.count = 10;
    Make(opt);
    ObjTrace* o = Trace(truth.cameras[0].object);
    const double d = M_PI / 180;
    auto key = [](const Vector& degrees) {
        HexKey k{};
        for (int a = 0; a < 3; a++) k.v[3 + a] = degrees[a] * M_PI / 180;
        k.flag = kKeySet;
        return k;
    };
    HexKey prev{};
    HexKey k0 = key({-89.5, 30, 10});
    crank->DeSpin(o, 0, k0, prev);
    // The view 1 degree further over, read as tilt -89.5 with pan and roll turned.
    HexKey k1 = key({-89.5, 210, 190});
    Transform want(1.0), got(1.0);
    app->FromUIForm(want, 1, Vector(0, 0, 0), Vector(k1.v[3], k1.v[4], k1.v[5]), 0);
    crank->DeSpin(o, 1, k1, prev);
    app->FromUIForm(got, 1, Vector(0, 0, 0), Vector(k1.v[3], k1.v[4], k1.v[5]), 0);
    EXPECT_LT(MaxDiff(got, want), 1e-12);
    EXPECT_NEAR(k1.v[3], -90.5 * d, 1e-12);
    EXPECT_NEAR(k1.v[4], 30 * d, 1e-12);
    EXPECT_NEAR(k1.v[5], 10 * d, 1e-12);
}

// The world size is written only when it moved by more than a thousandth;
// a far tracker the scene did not ask for is converted with its weight cut;
// a tracker beyond 1000 world sizes of the first camera is written
// unsolved at the origin, also when the whole solution lies that far from
// its origin (where every other tracker is solved).
TEST_F(BackLoadTest, WorldSizeFarConversionAndRunaways) {
    ShotKitOptions opt;
    opt.cameras[0].last = 9;
    opt.points.count = 12;
    Make(opt);
    Crank& c = *crank;
    const Pint camObj = truth.cameras[0].object;
    ObjTrace* o = Trace(camObj);
    o->seed_mode = kSolverRefine;
    FillWithTruth();
    o->original_wld_scale = 10;
    o->wld_scale = 10.005;
    c.BackLoad();
    EXPECT_NE(app->GetObjWorldSize(camObj), 10.005);

    o->wld_scale = 10.02;
    PtTrace* far = o->pt[0];
    PtTrace* runaway = o->pt[1];
    far->isFar = 1;
    SetV3(far->pos, Vector(0, 10.02, 0));
    const Vector camera0 = V3(o->Pc[0]);
    SetV3(runaway->pos, camera0 + Vector(0, 0, 1000 * 10.02));
    const double w0 = app->GetTrackerWeight(far->tk, 3);
    std::string log;
    app->messageCallback = [&](const char* t) { log += t; };
    c.BackLoad();
    app->messageCallback = nullptr;
    EXPECT_NE(log.find("**** Changed 1 trackers to 'far' with reduced weight. ****"), std::string::npos)
        << log;
    EXPECT_EQ(app->GetObjWorldSize(camObj), 10.02);
    ASSERT_EQ(c.far_converts.Count(), 1);
    EXPECT_EQ(c.far_converts[0], far->tk);
    EXPECT_EQ(app->GetTrackerGotFar(far->tk), 1);
    EXPECT_NEAR(app->GetTrackerWeight(far->tk, 3), 0.25 * w0, 1e-12);
    ASSERT_EQ(c.unsolved.Count(), 1);
    EXPECT_EQ(c.unsolved[0], runaway->tk);
    EXPECT_FALSE(app->GetTrackerIsSolved(runaway->tk));
    EXPECT_EQ(app->GetTrackerSolvePos(runaway->tk), Vector(0, 0, 0));

    // The same solution moved 3000 world sizes away in the solve's frame.
    Transform off(1.0);
    off.SetOffset(Vector(0, 0, 3000 * 10.02));
    for (int i = 0; i < o->nframe; i++) o->SetPathFromTransform(i, o->PathTransform(i) * off);
    for (PtTrace* t : o->pt)
        if (!t->isFar) SetV3(t->pos, V3(t->pos) * off);
    c.BackLoad();
    ASSERT_EQ(c.unsolved.Count(), 1);
    EXPECT_EQ(c.unsolved[0], runaway->tk);
    for (PtTrace* t : o->pt)
        if (t != runaway) {
            EXPECT_TRUE(app->GetTrackerIsSolved(t->tk)) << t->tk;
        }
}

// With nothing fixing the coordinate system, the solution is turned and
// moved so that its first solved frame lands on the start pose.
TEST_F(BackLoadTest, AutomaticSolveIsMappedOntoItsStartPose) {
    ShotKitOptions opt;
    opt.seed = 6;
    opt.cameras[0].last = 19;
    opt.points.count = 20;
    Make(opt);
    Crank& c = *crank;
    const CameraTruth& ct = truth.cameras[0];
    ObjTrace* o = Trace(ct.object);
    o->seed_mode = kSolverAutomatic;
    o->nail_fully = 6;
    o->rollIsLocked = 0;
    FillWithTruth();
    // The solve found the truth in a frame of its own: moved and turned.
    Transform off;
    off.FromXYZ(Vector(0.3, -0.2, 0.9));
    off.SetOffset(Vector(5, -7, 2));
    for (int i = 0; i < o->nframe; i++) o->SetPathFromTransform(i, ct.pose[o->realFrame[i]] * off);
    for (PtTrace* t : o->pt) SetV3(t->pos, t->isFar ? MapNoTrans(V3(t->pos), off) : V3(t->pos) * off);
    o->startPose = ct.pose[0];
    Transform map;
    c.FinalMapping(ct.object, map);
    EXPECT_LT(MaxDiff(off * map, Transform(1.0)), 1e-9);
    c.BackLoad();
    for (int f = 0; f <= ct.last; f++) {
        Transform T;
        ASSERT_EQ(app->GetObjSolveTrans(ct.object, f, T), kKeySet);
        EXPECT_LT(MaxDiff(T, ct.pose[f]), 1e-8) << f;
    }
    for (const TrackerTruth& tt : truth.trackers)
        if (!tt.far) {
            EXPECT_LT(Length(app->GetTrackerSolvePos(tt.tracker) - tt.pos), 1e-8);
        }

    // A Refine solve keeps the incoming coordinate system.
    o->seed_mode = kSolverRefine;
    c.FinalMapping(ct.object, map);
    EXPECT_EQ(MaxDiff(map, Transform(1.0)), 0);
}

// A far tracker's previous position is rescaled to the world size, a pegged
// coordinate keeps the trace's value, and a frozen frame can take away the
// second live frame a near tracker needs.
TEST_F(BackLoadTest, PreviousTrackersRescalePegAndCullFrozen) {
    ShotKitOptions opt;
    opt.cameras[0].last = 9;
    opt.points.count = 12;
    Make(opt);
    const Pint camObj = truth.cameras[0].object;
    ObjTrace* o = Trace(camObj);
    PtTrace* far = o->pt[0];
    PtTrace* pegged = o->pt[1];
    PtTrace* near = o->pt[2];
    app->SetTrackerSolvePos(far->tk, Vector(0, 600, 800), 1);
    app->SetTrackerGotFar(far->tk, 1);
    app->SetTrackerSolvePos(pegged->tk, Vector(1, 2, 3), 1);
    app->SetTrackerSolvePos(near->tk, Vector(4, 5, 6), 1);
    Crank& c = Remodel();
    o = Trace(camObj);
    far = o->pt[0], pegged = o->pt[1], near = o->pt[2];
    o->wld_scale = 20;
    pegged->pegMask = 4;
    SetV3(pegged->pos, Vector(0, 0, -9));
    // Two live frames for the near and the far tracker, one of them frozen.
    o->freeze.assign(o->nframe, 0);
    o->freeze[1] = 1;
    for (PtTrace* t : {far, near}) {
        for (PtSample& s : t->samples) s.weight = 0;
        t->samples[0].weight = t->samples[1].weight = 1;
        t->live_cnt = 2;
    }
    c.UsePresolved(camObj);
    EXPECT_EQ(far->isFar, 1);
    EXPECT_LT(Length(V3(far->pos) - Vector(0, 12, 16)), 1e-12);
    EXPECT_EQ(far->valid, 1);
    EXPECT_EQ(V3(pegged->pos), Vector(1, 2, -9));
    EXPECT_EQ(pegged->valid, 1);
    EXPECT_EQ(V3(near->pos), Vector(4, 5, 6));
    EXPECT_EQ(near->sampleFrame, 0);
    EXPECT_EQ(near->valid, 0);      // culled: only frame 0 is live and not frozen
    EXPECT_EQ(o->pt[3]->valid, 0);  // never solved
}

// The start alignment turns the frame and the trackers together: every
// tracker stays where the camera sees it.
TEST_F(BackLoadTest, InitialAlignmentKeepsWhatTheCameraSees) {
    ShotKitOptions opt;
    opt.cameras[0].last = 4;
    opt.points.count = 10;
    Make(opt);
    const Pint camObj = truth.cameras[0].object;
    FillWithTruth();
    ObjTrace* o = Trace(camObj);
    auto seen = [&](PtTrace* t) { return V3(t->pos) * o->PathTransform(2).Inv(); };
    std::vector<Vector> before;
    for (PtTrace* t : o->pt) before.push_back(seen(t));
    const Vector c0 = V3(o->Pc[2]);
    crank->FixInitialAlignment(camObj, 2);
    EXPECT_GT(Length(V3(o->Pc[2]) - c0), 1e-3);
    for (int k = 0; k < o->pt.Count(); k++) {
        if (!o->pt[k]->isFar) {
            EXPECT_LT(Length(seen(o->pt[k]) - before[k]), 1e-9) << k;
        }
    }
}

// From Seed Points: the first frame seeing most seed trackers is chosen, the
// solver range set around it and its seed trackers placed.
TEST_F(BackLoadTest, SeedPointsPickTheBestFrame) {
    ShotKitOptions opt;
    opt.cameras[0].last = 5;
    opt.points.count = 12;
    Make(opt);
    const Pint camObj = truth.cameras[0].object;
    ObjTrace* o = Trace(camObj);
    for (PtTrace* t : o->pt) t->isSeed = 0;
    // Seed trackers counted 3, 5, 5 on frames 0, 1, 2.
    for (int k = 0; k < 5; k++) {
        PtTrace* t = o->pt[k];
        t->isSeed = 1;
        for (int i = 0; i < o->nframe; i++)
            t->samples[i].weight = (i == 1 || i == 2 || (i == 0 && k < 3)) ? 1 : 0;
        app->SetTrackerSeedPos(t->tk, Vector(k, 2 * k, 1));
    }
    EXPECT_EQ(crank->UseSeedPath(camObj), 1);
    for (int i = 0; i < o->nframe; i++) o->SetCamValid(i, 0);
    const int r = crank->UseSeedPoints(camObj);
    EXPECT_EQ(r, 5);  // placed, but seed points on one line cannot pose the frame
    EXPECT_EQ(app->GetSolverStartFrame(camObj), o->realFrame[1]);
    EXPECT_EQ(app->GetSolverEndFrame(camObj), o->realFrame[2]);
    EXPECT_EQ(V3(o->pt[4]->pos), Vector(4, 8, 1));
    EXPECT_EQ(o->pt[4]->valid, 1);

    // Best frame last: the end frame is the one before it. Three trackers
    // are placed but do not pose the frame.
    for (int k = 0; k < 5; k++)
        for (int i = 0; i < o->nframe; i++) o->pt[k]->samples[i].weight = (i == 5 && k < 3) ? 1 : 0;
    EXPECT_EQ(crank->UseSeedPoints(camObj), 3);
    EXPECT_EQ(app->GetSolverStartFrame(camObj), o->realFrame[5]);
    EXPECT_EQ(app->GetSolverEndFrame(camObj), o->realFrame[4]);

    for (PtTrace* t : o->pt) t->isSeed = 0;
    EXPECT_EQ(crank->UseSeedPoints(camObj), 0);
}

// Of the frames seeing as many seed points of a flat target, the seed frame
// is the one viewing it with the most perspective: a square-on view fits
// any field of view. A frame seeing fewer than nine in ten of the most does
// not compete, however oblique.
TEST_F(BackLoadTest, SeedPointsPreferTheObliqueViewOfAFlatTarget) {
    ShotKitOptions opt;
    opt.cameras[0].last = 5;
    opt.points.count = 12;
    Make(opt);
    const Pint camObj = truth.cameras[0].object;
    ObjTrace* o = Trace(camObj);
    for (PtTrace* t : o->pt) t->isSeed = 0;
    // A three-by-three board; frame 0 square on, 1 tilted, 2 tilted further
    // with two corners lost, 3 square on again.
    auto view = [](int c, int r, double tilt) {
        const double z = 10 + tilt * c;
        return PoinT(0.1 * c / z * 10, 0.1 * r / z * 10);
    };
    for (int k = 0; k < 9; k++) {
        PtTrace* t = o->pt[k];
        t->isSeed = 1;
        const int c = k % 3 - 1, r = k / 3 - 1;
        app->SetTrackerSeedPos(t->tk, Vector(c, r, 0));
        const double tilt[] = {0, 3, 6, 0};
        for (int i = 0; i < o->nframe; i++) {
            t->samples[i].weight = i < 4 && !(i == 2 && k >= 7) ? 1 : 0;
            const PoinT p = view(c, r, i < 4 ? tilt[i] : 0);
            t->samples[i].x = float(p.x);
            t->samples[i].y = float(p.y);
        }
    }
    crank->UseSeedPoints(camObj);
    EXPECT_EQ(app->GetSolverStartFrame(camObj), o->realFrame[1]);
    EXPECT_EQ(app->GetSolverEndFrame(camObj), o->realFrame[2]);

    // Every view square on: none is better, the first is kept.
    for (int k = 0; k < 9; k++)
        for (int i = 0; i < o->nframe; i++) {
            const PoinT p = view(k % 3 - 1, k / 3 - 1, 0);
            o->pt[k]->samples[i] = {float(p.x), float(p.y), 1};
        }
    crank->UseSeedPoints(camObj);
    EXPECT_EQ(app->GetSolverStartFrame(camObj), o->realFrame[0]);
}

// The pose the seed points give their frame is the least-squares one: with
// a pixel of noise it is the pose OpenCV's iterative PnP finds from the same
// points and lens, its camera centre and axes alike.
TEST_F(BackLoadTest, SeedPointPoseAgreesWithOpenCVsPnP) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "no python3-opencv";
    ShotKitOptions opt;
    opt.seed = 11;
    opt.cameras[0].last = 5;
    opt.cameras[0].lens.lensMode = 0;
    opt.points.count = 30;
    opt.noisePixels = 1;
    Make(opt);
    const Pint camObj = truth.cameras[0].object;
    ObjTrace* o = Trace(camObj);
    for (PtTrace* t : o->pt)
        for (const TrackerTruth& tt : truth.trackers)
            if (tt.tracker == t->tk) {
                t->isSeed = 1;
                app->SetTrackerSeedPos(t->tk, tt.pos);
            }
    ASSERT_EQ(crank->UseSeedPoints(camObj), -1);
    const int best = o->lens->FindReal(app->GetSolverStartFrame(camObj));
    ASSERT_GE(best, 0);
    ASSERT_EQ(o->camValid[best], 1);

    const LensTrace* l = o->lens;
    std::vector<double> in{l->sclrat[best] * l->gscl};
    int seen = 0;
    for (PtTrace* t : o->pt) {
        if (t->samples[best].weight == 0) continue;
        const Vector p = phase->GetTrackerSeedPos(t->tk);
        // Vertical residuals count divided by the aspect, as the solver's do.
        in.insert(in.end(), {p.x, p.y, p.z, t->samples[best].x, t->samples[best].y / l->aspect});
        seen++;
    }
    ASSERT_GE(seen, 10);
    // The engine's camera looks down -z with y up; OpenCV's down +z, y down.
    const std::string out = corvex::test::RunPython(R"(
import sys, numpy as np, cv2
v = np.array(sys.stdin.read().split(), float)
f, pts = v[0], v[1:].reshape(-1, 5)
K = np.array([[f, 0, 0], [0, f, 0], [0, 0, 1.0]])
ok, r, t = cv2.solvePnP(pts[:, :3].copy(), pts[:, 3:].copy(), K, None, flags=cv2.SOLVEPNP_ITERATIVE)
R = cv2.Rodrigues(r)[0]
C = -R.T @ t.ravel()
print(int(ok), *C, *R.ravel())
)",
                                                    {}, corvex::test::NumbersLine(in));
    const std::vector<double> cv = corvex::test::ParseNumbers(out);
    ASSERT_EQ(cv.size(), 13u) << out;
    ASSERT_EQ(cv[0], 1);
    const Transform T = o->PathTransform(best);
    const Vector centre(cv[1], cv[2], cv[3]);
    const double distance = Length(centre);  // the points sit about the origin
    EXPECT_LT(Length(T.Offset() - centre), 1e-8 * distance);
    const double sign[3] = {1, -1, -1};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(T.r[r][c], sign[r] * cv[4 + 3 * r + c], 1e-7) << r << c;
    // The noise puts that optimum far further from the truth.
    EXPECT_GT(Length(T.Offset() - truth.cameras[0].pose[o->realFrame[best]].Offset()), 1e-4 * distance);
}

// A solve over every second frame writes solved keys on its frames and empty
// keys between them; a zoom lens gets one key per solve frame.
TEST_F(BackLoadTest, DecimatedZoomSolveKeysEveryFrame) {
    ShotKitOptions opt;
    opt.cameras[0].last = 10;
    opt.cameras[0].step = 2;
    opt.cameras[0].path.kind = PathKind::Zoom;
    opt.cameras[0].lens.lensMode = 2;
    opt.points.count = 12;
    Make(opt);
    const CameraTruth& ct = truth.cameras[0];
    ObjTrace* o = Trace(ct.object);
    ASSERT_EQ(o->nframe, 6);
    o->seed_mode = kSolverRefine;
    FillWithTruth();
    o->lens->SetLensValid(3, 0);  // frame 6 has no field of view
    crank->BackLoad();
    for (int f = 0; f <= 10; f++) {
        HexKey k{};
        Transform T;
        EXPECT_EQ(app->GetObjHex(ct.object, f, k, kPathSolved), f % 2 ? kKeyComputed : kKeySet) << f;
        if (f % 2 == 0) {
            ASSERT_EQ(app->GetObjSolveTrans(ct.object, f, T), kKeySet);
            EXPECT_LT(MaxDiff(T, ct.pose[f]), kTol) << f;
            double fov = 0;
            // Frame 6 keeps no key of its own: the spline fills it in.
            const int flag = app->GetObjSolveFOV(ct.object, f, fov);
            if (f == 6) {
                EXPECT_NE(flag, kKeySet);
            } else {
                EXPECT_EQ(flag, kKeySet) << f;
                EXPECT_NEAR(fov, ct.fov[f], 1e-12) << f;
            }
        }
    }
}

// Classic lens values are written where the solve found them, in the
// scene's own units.
TEST_F(BackLoadTest, ClassicLensValuesWrittenWhereFound) {
    ShotKitOptions opt;
    opt.cameras[0].last = 4;
    opt.points.count = 10;
    Make(opt);
    const Pint cam = truth.cameras[0].object;
    LensTrace* l = Trace(cam)->lens;
    const double cubic0 = app->GetObjCubic(cam);
    l->model.distort = 0.03;
    l->model.cubic = cubic0 + 0.5;
    l->model.eccSq = -0.64;
    l->model.squashFocal = 1;
    l->find_quadratic = l->find_eccentricity = l->find_squashfov = 1;
    l->find_cubic = 0;
    crank->BackLoad();
    EXPECT_NEAR(app->GetObjDistort(cam), 0.03, 1e-12);
    EXPECT_EQ(app->GetObjCubic(cam), cubic0);
    EXPECT_NEAR(app->GetObjEccentricity(cam), -0.8, 1e-12);
    EXPECT_NEAR(app->GetObjSquashFOV(cam), M_PI / 2, 1e-12);
}

// The seed path and seed field of view load as solved starting values; an
// incoming path loads the same poses without marking any frame solved.
TEST_F(BackLoadTest, SeedAndIncomingPathsLoadTheTruth) {
    ShotKitOptions opt;
    opt.seed = 8;
    opt.cameras[0].first = 3;
    opt.cameras[0].last = 15;
    opt.points.count = 12;
    opt.seedPath = true;
    opt.cameras[0].lens.lensMode = 1;  // unknown: no frame has a lens value yet
    opt.objects.push_back(MovingObject{});
    Make(opt);
    const CameraTruth& ct = truth.cameras[0];
    const ObjectTruth& ot = truth.objects[0];
    for (int source : {0, 1, 2}) {
        SCOPED_TRACE(source);
        Crank& c = Remodel();
        ObjTrace* cam = Trace(ct.object);
        ObjTrace* mover = Trace(ot.object);
        if (source == 0) {
            EXPECT_EQ(c.UseSeedPath(ct.object), 1);
            EXPECT_EQ(c.UseSeedPath(ot.object), 1);
        } else {
            c.UseExistingPath(ct.object, source);
            c.UseExistingPath(ot.object, source);
        }
        for (int i = 0; i < cam->nframe; i++) {
            const int f = cam->realFrame[i];
            EXPECT_EQ(cam->camValid[i], source == 0 ? 1 : 0);
            EXPECT_EQ(mover->camValid[i], source == 0 ? 1 : 0);
            EXPECT_LT(MaxDiff(cam->PathTransform(i), ct.pose[f]), 1e-9) << f;
            EXPECT_LT(MaxDiff(mover->PathTransform(i), ot.pose[f]), 1e-8) << f;
            EXPECT_EQ(cam->lens->lensValid[i], source == 0 ? 1 : 0);
            if (source == 0) {
                EXPECT_NEAR(cam->lens->sclrat[i] * cam->lens->gscl, 1 / std::tan(ct.fov[f] / 2), 1e-9);
            }
        }
    }
}

// With a roll lock only the pan is matched: a solution turned about the
// vertical comes back exactly; an unsolved disabled tracker is made ZWT when
// the object asks for it.
TEST_F(BackLoadTest, RollLockedMappingMatchesPanAndZwtForDisabled) {
    ShotKitOptions opt;
    opt.seed = 9;
    opt.cameras[0].last = 9;
    opt.points.count = 12;
    Make(opt);
    Crank& c = *crank;
    const CameraTruth& ct = truth.cameras[0];
    ObjTrace* o = Trace(ct.object);
    o->seed_mode = kSolverAutomatic;
    o->nail_fully = 6;
    o->rollIsLocked = 1;
    o->no_far_convert = 2;
    FillWithTruth();
    Transform off;
    off.ZRot(0.7);
    off.SetOffset(Vector(3, 1, -2));
    for (int i = 0; i < o->nframe; i++) o->SetPathFromTransform(i, ct.pose[o->realFrame[i]] * off);
    o->startPose = ct.pose[0];
    Transform map;
    c.FinalMapping(ct.object, map);
    EXPECT_LT(MaxDiff(off * map, Transform(1.0)), 1e-9);

    PtTrace* zwt = o->pt[0];
    PtTrace* lost = o->pt[1];
    zwt->valid = lost->valid = 0;
    zwt->disable = 1;
    c.BackLoad();
    ASSERT_EQ(c.madezwt.Count(), 1);
    EXPECT_EQ(c.madezwt[0], zwt->tk);
    EXPECT_EQ(app->IsZWT(zwt->tk), 1);
    ASSERT_EQ(c.unsolved.Count(), 1);
    EXPECT_EQ(c.unsolved[0], lost->tk);
}

// A tracker that ran away (far out from the camera path, in front of the
// camera on its anchor frame) is treated by the object's far mode as stored
// in the scene: 0 made far with a quarter of its weight, 1 left alone, 2
// inactive and caught then made zero-weighted by the write-back (and so
// triangulated again from its track through the solved camera, landing on
// its true point), 3 inactive and caught then listed unsolved. A golden tracker as far out is never
// touched, and one behind the camera is caught whatever the mode.
TEST_F(BackLoadTest, RunawayTrackersFollowTheObjectsFarMode) {
    struct Case {
        int mode;
        int caught;  // CatchRunaways' count
        bool far, valid, disabled, zwt, unsolved;
    };
    const Case cases[] = {
        {0, 2, true, true, false, false, false},
        {1, 1, false, true, false, false, true},
        {2, 2, false, false, true, true, false},
        {3, 2, false, false, true, false, true},
    };
    ShotKitOptions opt = LateStart();
    opt.points.farCount = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        BuildShot(opt);
        const CameraTruth& ct = truth.cameras[0];
        app->SetSolverNoFarConvert(ct.object, k.mode);
        // Trackers as an automatic tracker makes them: not golden, but one.
        const TkInt runaway = truth.trackers[0].tracker, golden = truth.trackers[1].tracker,
                    behind = truth.trackers[2].tracker;
        for (const TrackerTruth& tt : truth.trackers)
            if (tt.tracker != golden) app->SetTrackerBlipAndFrame(tt.tracker, 0, ct.first);
        Crank& c = Remodel();
        ObjTrace* o = Trace(ct.object);
        ASSERT_EQ(o->no_far_convert, static_cast<uint32_t>(k.mode));
        FillWithTruth();
        PtTrace *r = nullptr, *g = nullptr, *b = nullptr;
        for (PtTrace* t : o->pt) {
            if (t->tk == runaway) r = t;
            if (t->tk == golden) g = t;
            if (t->tk == behind) b = t;
        }
        ASSERT_TRUE(r && g && b);
        // Out along the ray from the camera on the anchor frame, a hundred
        // thousand times as far as the point: still seen there.
        for (PtTrace* t : {r, g}) {
            const Vector eye = ct.pose[o->realFrame[t->fFirst]].Offset();
            SetV3(t->pos, eye + (V3(t->pos) - eye) * 1e5);
        }
        // Mirrored through the camera on its anchor frame: behind it.
        const Vector eye = ct.pose[o->realFrame[b->fFirst]].Offset();
        SetV3(b->pos, eye - (V3(b->pos) - eye));
        const std::vector<float> weights = [&] {
            std::vector<float> w;
            for (const PtSample& s : r->samples) w.push_back(s.weight);
            return w;
        }();

        EXPECT_EQ(c.CatchRunaways(), k.caught);
        EXPECT_EQ(r->isFar != 0, k.far);
        EXPECT_EQ(r->valid != 0, k.valid);
        EXPECT_EQ(r->disable != 0, k.disabled);
        for (size_t i = 0; i < weights.size(); i++)
            ASSERT_EQ(r->samples[i].weight, k.far ? weights[i] * 0.25f : weights[i]) << i;
        if (k.far) {
            EXPECT_NEAR(Length(V3(r->pos)), o->wld_scale, 1e-9);
        }
        EXPECT_TRUE(g->valid && !g->isFar && !g->disable);
        EXPECT_TRUE(!b->valid && b->disable);

        c.BackLoad();
        auto listed = [](const Tab<int32_t>& list, TkInt t) {
            for (int x : list)
                if (x == t) return true;
            return false;
        };
        EXPECT_EQ(app->IsZWT(runaway) != 0, k.zwt);
        EXPECT_EQ(listed(c.madezwt, runaway), k.zwt);
        EXPECT_EQ(listed(c.unsolved, runaway), k.unsolved);
        EXPECT_EQ(listed(c.far_converts, runaway), k.far);
        EXPECT_EQ(app->GetTrackerGotFar(runaway) != 0, k.far);
        EXPECT_EQ(app->GetTrackerIsSolved(runaway) != 0, k.far || k.zwt);
        if (k.zwt) {
            const Vector at = app->GetTrackerSolvePos(runaway);
            EXPECT_LT(Length(at - truth.trackers[0].pos), 1e-6 * o->wld_scale);
        }
        // The caught one behind the camera goes the same way as a runaway.
        EXPECT_EQ(app->IsZWT(behind) != 0, k.mode == 2);
        EXPECT_EQ(listed(c.unsolved, behind), k.mode != 2);
    }
}

// Write-back stores nothing that is not a number: a frame whose pose blew
// up is written as unsolved and logged, a tracker position or error, the
// world size and a lens value that are not numbers are not written.
TEST_F(BackLoadTest, NonFiniteSolutionIsNotWrittenBack) {
    ShotKitOptions opt = LateStart();
    opt.cameras[0].lens.lensMode = 2;  // a field of view per frame
    Make(opt);
    const CameraTruth& ct = truth.cameras[0];
    Crank& c = *crank;
    ObjTrace* o = Trace(ct.object);
    // The solve leaves the coordinate system free and a start pose that is
    // not a number would move every frame onto it.
    o->seed_mode = kSolverAutomatic;
    o->nail_fully = 4;
    o->startPose.t[0] = std::nan("");
    FillWithTruth();
    std::vector<std::string> lines;
    app->messageCallback = [&](const char* t) { lines.push_back(t); };
    const double nan = std::nan("");
    const int bad = 5;  // solve frame, real frame 15
    o->Pc[bad].data[1] = nan;
    o->Rc[bad + 1].data[4] = HUGE_VAL;
    o->lens->sclrat[bad + 2] = nan;
    PtTrace* lost = o->pt[0];
    lost->pos.data[2] = nan;
    PtTrace* noError = o->pt[1];
    noError->err = nan;
    o->neterr = nan;
    o->wld_scale = nan;
    const double sizeBefore = app->GetObjWorldSize(ct.object);
    c.BackLoad();
    app->messageCallback = nullptr;

    RString name;
    app->GetObjName(ct.object, name);
    const std::string line =
        std::string(static_cast<const char*>(name)) +
        ": *** The solution of 2 frames, first frame 15, is not a finite number; not solved.";
    EXPECT_TRUE(corvex::test::Has(lines, line)) << corvex::test::Joined(lines);
    EXPECT_TRUE(corvex::test::Has(
        lines, std::string(static_cast<const char*>(name)) +
                   ": *** The final alignment is not a finite number; the solution is written unaligned."));
    EXPECT_EQ(c.ReportUnsolvedFrames(), 1);
    for (int f = ct.first; f <= ct.last; f++) {
        Transform T;
        const int flag = app->GetObjSolveTrans(ct.object, f, T);
        EXPECT_EQ(flag == kKeySet, f != 15 && f != 16) << f;
        if (flag == kKeySet) {
            EXPECT_LT(MaxDiff(T, ct.pose[f]), kTol) << f;
        }
        for (int r = 0; r < 3; r++) {
            EXPECT_TRUE(std::isfinite(T.t[r])) << f;
            for (int k = 0; k < 3; k++) EXPECT_TRUE(std::isfinite(T.r[r][k])) << f;
        }
        double fov = 0;
        const int fovFlag = app->GetObjSolveFOV(ct.object, f, fov);
        EXPECT_TRUE(std::isfinite(fov)) << f;
        EXPECT_EQ(fovFlag == kKeySet, f != 17) << f;
    }
    EXPECT_EQ(app->GetTrackerIsSolved(lost->tk), 0);
    EXPECT_TRUE(std::isfinite(app->GetTrackerError(noError->tk)));
    EXPECT_EQ(app->GetTrackerIsSolved(noError->tk), 1);
    EXPECT_TRUE(std::isfinite(app->GetSolverSceneError(ct.object)));
    EXPECT_EQ(app->GetObjWorldSize(ct.object), sizeBefore);
}

// Whole solves whose constraints leave the coordinate system free.
class UnconstrainedSolveTest : public corvex::test::ShotKitSceneTest {};

// A camera whose solve nothing fixes was written in the solve's own world,
// wherever its start happened to put it: the whole solution is turned and
// moved so that its first frame sits on the pose the camera started from
// (a seed key of its own there, off the truth), and a tripod is turned onto
// it where it stands.
TEST_F(UnconstrainedSolveTest, CameraFirstFrameLandsOnItsStartPose) {
    const struct {
        const char* what;
        PathKind kind;
        int mode;
    } cases[] = {
        {"orbit, automatic", PathKind::Orbit, kSolverAutomatic},
        {"pan, tripod", PathKind::Pan, kSolverTripod},
    };
    Transform start;
    start.FromXYZ(Vector(0.4, -0.3, 0.2));
    start.SetOffset(Vector(3, -4, 5));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ShotKitOptions o;
        o.seed = 7;
        ShotCamera& sc = o.cameras[0];
        sc.last = 29;
        sc.path.kind = k.kind;
        if (k.kind == PathKind::Pan) {
            sc.path.height = 0;
            o.points.count = 0;
            o.points.farCount = 60;
        } else {
            o.points.count = 40;
        }
        Build(o);
        const Pint cam = truth.cameras[0].object;
        {
            UndoSuspender quiet(app);
            app->SetSolverMode(cam, k.mode);
            app->SetObjSeedTrans(cam, 0, start, kKeySet, kPathCornerAll);
            app->CalcPathSpline(cam, 1, 0);
        }
        SolveCheck sc0;
        ASSERT_TRUE(SolveOntoTheTruth(sc0));
        Transform first;
        ASSERT_EQ(app->GetObjSolveTrans(cam, 0, first), kKeySet);
        EXPECT_LT(AngleBetweenDeg(first, start), 1e-4) << Log();
        EXPECT_LT(Length(first.Offset() - start.Offset()), 1e-6) << Log();
        // The trackers went along with the path: what carries the path onto
        // the truth carries them too.
        if (k.mode != kSolverTripod) {
            EXPECT_GT(sc0.points, 0);
            EXPECT_LT(sc0.maxPoint, 1e-4 * sc0.sceneSize);
            continue;
        }
        for (int f = 0; f <= sc.last; f++) {
            Transform T;
            ASSERT_EQ(app->GetObjSolveTrans(cam, f, T), kKeySet);
            EXPECT_LT(Length(T.Offset() - start.Offset()), 1e-6) << f;
        }
        int far = 0;
        for (const TrackerTruth& tt : truth.trackers) {
            if (!tt.far || !app->GetTrackerIsSolved(tt.tracker)) continue;
            const Vector d = MapNoTrans(app->GetTrackerSolvePos(tt.tracker), sc0.map);
            EXPECT_LT(Length(d / Length(d) - tt.pos), 1e-4) << tt.tracker;
            far++;
        }
        EXPECT_GT(far, 50);
    }
}

// An unconstrained moving object's points were written wherever its solve
// started them: they are centred on the object's own origin, its path moved
// to match, so that what its camera sees is unchanged.
TEST_F(UnconstrainedSolveTest, MovingObjectPointsAreCentredOnItsOrigin) {
    Build(TumblingObjectOrbit(Vector(0, 0, -40)));
    ASSERT_EQ(Solve(), 1) << Log();
    ObjectCheck oc;
    ASSERT_EQ(CheckObjectSolve(*app, truth, 0, oc), 1);
    EXPECT_LT(oc.maxRelative, 0.02) << Log();
    Vector sum(0, 0, 0);
    int n = 0;
    for (const TrackerTruth& tt : truth.trackers)
        if (tt.owner == 0 && !tt.far && app->GetTrackerIsSolved(tt.tracker))
            sum += app->GetTrackerSolvePos(tt.tracker), n++;
    ASSERT_GT(n, 0);
    EXPECT_LT(Length(sum / n), 1e-9) << Log();
}

// A camera locked on its first frame, its orientation left free: placed
// onto its start pose by a turn about the world's origin, it was written
// 400 units off its lock. What the constraints hold stays where the solve
// met it.
TEST_F(UnconstrainedSolveTest, CameraLockedOnItsFirstFrameStaysOnItsLock) {
    ShotKitOptions o = OrbitShot(40, 60, 0.3, 5);
    o.cameras[0].lens.lensMode = 0;
    o.seedPath = true;
    Build(o);
    const Pint cam = truth.cameras[0].object;
    {
        UndoSuspender quiet(app);
        app->SetSolverAxisLock(cam, 0, 0x07, 0x3F);
        app->SetSolverAxisLock(cam, 1, 0, 0x3F);
        app->SetWantConstraints(1);
    }
    ASSERT_EQ(Solve(), 1) << Log();
    HexKey solved{}, seed{};
    ASSERT_EQ(app->GetObjHex(cam, 0, solved, kPathSolved), kKeySet);
    ASSERT_EQ(app->GetObjHex(cam, 0, seed, kPathSeed), kKeySet);
    for (int a = 0; a < 3; a++) EXPECT_NEAR(solved.v[a], seed.v[a], 1e-6) << a << "\n" << Log();
}

}  // namespace
