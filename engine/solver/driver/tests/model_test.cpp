// The working model a solve builds from a scene: lenses, frames, traces.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"

using namespace corvex::test;

namespace {

// Gives each test the same two shots: a plain one of 30 frames with one camera, and one cut to
// frames 10 to 20, stepped and with a skip, holding a camera and a moving object. A test adds its
// trackers and edits the scene first, then calls Build(), which reads the scene as it stands. A
// later edit shows up after another Build(), which replaces the model, so pointers into the
// earlier one must be dropped.
class SolveModelTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        UndoSuspender quiet(app);
        shotA = AddTestShot(*app, 30);
        camA = AddTestObject(*app, shotA, true, "CamA");
        shotB = AddTestShot(*app, 30);
        app->SetShotStart(shotB, 10);
        app->SetShotEnd(shotB, 20);
        app->SetI(2, kClassShot, shotB, 122);  // frame step
        // Frame 14 lies on the step of 2 from 10, so skipping it takes out a solve frame: 10, 12,
        // 16, 18, 20 remain.
        app->SetShotSkipFrame(shotB, 14, 1);
        camB = AddTestObject(*app, shotB, true, "CamB");
        box = AddTestObject(*app, shotB, false, "Box");
        // A transition of 0 keeps tracker weights free of ramps, so a test that wants ramps sets
        // its own count.
        for (Pint o : {camA, camB, box}) app->SetSolverTransition(o, 0);
    }

    Pint shotA = 0, shotB = 0, camA = 0, camB = 0, box = 0;
};

TEST_F(SolveModelTest, TwoCamerasAndMovingObjectOnSteppedShot) {
    TkInt a0 = AddTrack(*app, camA, Span(0, 29));
    TkInt a1 = AddTrack(*app, camA, Span(3, 12));
    TkInt b0 = AddTrack(*app, camB, Span(10, 20));
    TkInt x0 = AddTrack(*app, box, {12, 16, 18});
    Crank& c = Build();

    ASSERT_EQ(c.nlens, 2);
    ASSERT_EQ(c.nobject, 3);
    EXPECT_EQ(c.object[camA]->camno, 0);
    EXPECT_EQ(c.object[camB]->camno, 1);
    EXPECT_EQ(c.object[box]->camno, 1);
    EXPECT_EQ(c.object[box]->lens, c.lens[1]);
    EXPECT_EQ(c.lens[0]->camera, c.object[camA]);
    EXPECT_EQ(c.lens[1]->camera, c.object[camB]);
    EXPECT_EQ(c.lens[0]->nsubobj, 1);
    ASSERT_EQ(c.lens[1]->nsubobj, 2);
    EXPECT_EQ(c.lens[1]->objs[0], c.object[camB]);
    EXPECT_EQ(c.lens[1]->objs[1], c.object[box]);
    EXPECT_EQ(c.object[box]->is_object, 1);
    EXPECT_EQ(c.object[camB]->is_object, 0);

    EXPECT_EQ(c.lens[0]->nframe, 30);
    EXPECT_EQ(c.lens[1]->decimate, 2);
    EXPECT_EQ(c.lens[1]->realFrame, (std::vector<int32_t>{10, 12, 16, 18, 20}));
    // FindReal turns a real frame into its index in realFrame: 16 is the third entry, so 2. The
    // skipped 14 has no entry and gives -1.
    EXPECT_EQ(c.lens[1]->FindReal(16), 2);
    EXPECT_EQ(c.lens[1]->FindReal(14), -1);
    for (ObjTrace* o : {c.object[camB], c.object[box]}) {
        EXPECT_EQ(o->nframe, 5);
        EXPECT_EQ(o->Rc.size(), 5u);
        EXPECT_EQ(o->camValid.size(), 5u);
        EXPECT_EQ(o->frameBlk, std::vector<int32_t>(5, -1));
    }

    ASSERT_EQ(c.nraw, 4);
    EXPECT_EQ(c.object[camA]->np, 2);
    EXPECT_EQ(c.object[camB]->np, 1);
    ASSERT_EQ(c.object[box]->np, 1);
    // raw is indexed by the scene's tracker number and object by the scene's object number, so ids
    // returned by the accessors work on the model directly.
    PtTrace* x = c.raw[x0];
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->obj, c.object[box]);
    EXPECT_EQ(x->nframe, 5);
    EXPECT_EQ(x->live_cnt, 3);  // frames 12, 16, 18 are solve frames 1, 2, 3
    EXPECT_EQ(x->fFirst, 1);
    EXPECT_EQ(x->fLast, 3);
    // Samples are indexed by solve frame, not real frame: samples[1] is real frame 12.
    EXPECT_FLOAT_EQ(x->samples[1].x, 0.1f);
    EXPECT_FLOAT_EQ(x->samples[1].y, -0.2f);
    EXPECT_EQ(c.raw[b0]->live_cnt, 5);
    // Trackers are ordered by the middle of their span: a1 (3..12) first.
    EXPECT_EQ(c.object[camA]->pt[0], c.raw[a1]);
    // The middles are 7.5 for a1 and 14.5 for a0, so the order differs from the order in which
    // they were added.
    EXPECT_EQ(c.object[camA]->pt[1], c.raw[a0]);
    // 30 live frames from a0 plus 10 from a1.
    EXPECT_EQ(c.object[camA]->total_live_cnt, 40);

    // A known lens (a seed field of view only on frame 0, held after it).
    EXPECT_EQ(c.lens[0]->lens_mode, 1);
    EXPECT_EQ(c.worldScaleList.Count(), 63);
}

TEST_F(SolveModelTest, DisabledObjectsAndUnsolvedLens) {
    AddTrack(*app, camA, Span(0, 29));
    AddTrack(*app, camB, Span(10, 20));
    {
        UndoSuspender quiet(app);
        app->SetSolverMode(camA, 7);
        // Nine distortion bits are requested so that the cleared find_ flags below result from the
        // camera being disabled, not from nothing having been asked for.
        app->SetObjCalcDistort(camA, 0x1FF);
    }
    Crank& c = Build();
    ObjTrace* a = c.object[camA];
    EXPECT_EQ(a->np, 0);
    EXPECT_EQ(a->active, 0u);
    EXPECT_EQ(a->ignore, 1);
    LensTrace* L = c.lens[0];
    EXPECT_EQ(L->lens_mode, 0);
    EXPECT_EQ(L->gscl, 1);
    // The angle is pi/4, a 45 degree field of view, so the expected ratio is 1 / tan(22.5
    // degrees), about 2.414. The disabled camera's lens still carries it.
    EXPECT_NEAR(L->sclrat[7], 1 / std::tan(0.7853981633974483 / 2), 1e-12);
    EXPECT_EQ(L->find_quadratic + L->find_cubic + L->find_quartic + L->find_center + L->find_eccentricity +
                  L->find_squashslope + L->find_squashfov + L->find_rolling,
              0);
    EXPECT_EQ(c.lens[1]->lens_mode, 1);
}

TEST_F(SolveModelTest, ObjectWithoutTrackersIsDisabledWithItsNameAsArgument) {
    {
        UndoSuspender quiet(app);
        // The name contains printf conversions, which must reach the message unchanged. Used as a
        // format string, %s and %n would consume arguments that were not passed.
        app->SetObjName(box, "Box 100%s%n");
    }
    AddTrack(*app, camA, Span(0, 29));
    AddTrack(*app, camB, Span(10, 20));
    std::vector<std::string> lines;
    app->messageCallback = [&](const char* text) { lines.push_back(text); };
    Crank& c = Build();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Box 100%s%n: *** No usable trackers, please fix or set its solving mode to Disabled");
    // The model itself switches the object to mode 7, the same mode a user sets for Disabled, and
    // records it as the original mode too.
    EXPECT_EQ(c.object[box]->seed_mode, 7);
    EXPECT_EQ(c.object[box]->original_seed_mode, 7);
    EXPECT_EQ(c.object[box]->ignore, 1);
    // The callback refers to the local lines, which end with this test body.
    app->messageCallback = nullptr;
}

TEST_F(SolveModelTest, LinksFarSeedsAndRamps) {
    TkInt solved = AddTrack(*app, camA, Span(0, 29));
    TkInt linked = AddTrack(*app, camB, Span(10, 20));
    TkInt far = AddTrack(*app, camB, Span(10, 20));
    TkInt ramped = AddTrack(*app, camA, Span(5, 20));
    TkInt fromStart = AddTrack(*app, camA, Span(0, 20));
    {
        UndoSuspender quiet(app);
        app->SetSolverMode(camA, 7);
        // This stored solution is what the link falls back on in the second half, when camA is
        // Disabled.
        app->SetTrackerSolvePos(solved, Vector(1, 2, 3), 1);
        app->SetTrackerLink(linked, solved);
        app->SetTrackerWantFar(far, 1);
        app->SetTrackerSeedPos(far, Vector(3, 4, 0));
        app->SetObjWorldSize(camB, 10);
        app->SetSolverTransition(camA, 2);
        // Back to mode 0 before the first Build(), so that camA's trackers are part of the solve
        // and their ramps can be read.
        app->SetSolverMode(camA, 0);
    }
    // Ramps on the camera that is solved.
    Crank& c = Build();
    PtTrace* r = c.raw[ramped];
    // With a transition of 2 the weight rises in steps of 1 / (2 + 1): 1/3 on frame 5, 2/3 on 6,
    // full on 7. The end mirrors it, with 2/3 on 19 and 1/3 on 20.
    EXPECT_NEAR(r->samples[5].weight, 1.0 / 3, 1e-6);
    EXPECT_NEAR(r->samples[6].weight, 2.0 / 3, 1e-6);
    EXPECT_NEAR(r->samples[7].weight, 1, 1e-6);
    EXPECT_NEAR(r->samples[19].weight, 2.0 / 3, 1e-6);
    EXPECT_NEAR(r->samples[20].weight, 1.0 / 3, 1e-6);
    // A track that begins on the shot's first frame gets no entry ramp, while its end on frame 20,
    // inside the shot, is still ramped.
    EXPECT_NEAR(c.raw[fromStart]->samples[0].weight, 1, 1e-6);
    EXPECT_NEAR(c.raw[fromStart]->samples[20].weight, 1.0 / 3, 1e-6);
    PtTrace* f = c.raw[far];
    EXPECT_EQ(f->isFar, 1);
    // The far seed keeps its direction and is pushed out to the world size: (3, 4, 0) has length
    // 5, so a size of 10 doubles it.
    EXPECT_EQ(V3(f->pos), Vector(6, 8, 0));

    // A link to a tracker of a Disabled object starts at its solved position.
    {
        UndoSuspender quiet(app);
        app->SetSolverMode(camA, 7);
    }
    // From here on c, r and f belong to the replaced model, so the checks go through d.
    Crank& d = Build();
    PtTrace* l = d.raw[linked];
    // The mask has three bits set, in step with the three coordinates compared below: the link
    // became a fixed position.
    EXPECT_EQ(l->consMask, 7);
    EXPECT_EQ(V3(l->pos), Vector(1, 2, 3));
    EXPECT_EQ(V3(l->cons), Vector(1, 2, 3));
    // The linked tracker has no trace of its own (its object is Disabled).
    EXPECT_EQ(l->link, nullptr);
    EXPECT_EQ(l->link_o, -1);
}

TEST_F(SolveModelTest, HoldFramesAtTheEndZeroTheTrackers) {
    TkInt t = AddTrack(*app, camA, Span(0, 29));
    {
        UndoSuspender quiet(app);
        app->SetSolverTransition(camA, 2);
        app->SetSolverAxisLock(camA, 25, 0x100, 0x100);
    }
    Crank& c = Build();
    ObjTrace* a = c.object[camA];
    ASSERT_EQ(a->nhold, 1);
    EXPECT_EQ(a->hold[0]->f0, 25);
    // f1 is one past the last held frame: the shot ends on 29, so the region is 25 up to but not
    // including 30.
    EXPECT_EQ(a->hold[0]->f1, 30);
    EXPECT_EQ(a->holdIdx[27], 0);
    EXPECT_EQ(a->holdIdx[24], -1);
    PtTrace* p = c.raw[t];
    // Entry ramp on 25, 26 (2/3, 1/3), then zero to the last frame.
    EXPECT_NEAR(p->samples[25].weight, 2.0 / 3, 1e-6);
    EXPECT_NEAR(p->samples[26].weight, 1.0 / 3, 1e-6);
    for (int f = 27; f < 30; f++) EXPECT_EQ(p->samples[f].weight, 0) << f;
    // Frames 0 to 26 keep a weight above zero, the two ramp frames included, which makes 27.
    EXPECT_EQ(p->live_cnt, 27);
}

// A stored transition is a count of frames: one below 0 ramps nothing and
// masks only the hold region itself, and one past the shot's length ramps
// over the whole shot the same as any other such count (no overflow).
TEST_F(SolveModelTest, HostileTransitionsKeepTheFramesOutsideTheHold) {
    TkInt t = AddTrack(*app, camA, Span(0, 29));
    {
        UndoSuspender quiet(app);
        app->SetSolverAxisLock(camA, 10, 0x100, 0x100);
        // Clearing the bit on frame 20 ends the hold, so the region covers frames 10 to 19.
        app->SetSolverAxisLock(camA, 20, 0, 0x100);
    }
    // Rebuilds the model for one transition and returns weights and live count as a pair, so two
    // transitions can be compared exactly with a single ==.
    auto weights = [&](int transition) {
        {
            UndoSuspender quiet(app);
            app->SetSolverTransition(camA, transition);
        }
        Crank& c = Build();
        EXPECT_EQ(c.object[camA]->nhold, 1);
        std::vector<float> w;
        for (const PtSample& s : c.raw[t]->samples) w.push_back(s.weight);
        return std::make_pair(w, c.raw[t]->live_cnt);
    };
    const auto none = weights(0);
    ASSERT_EQ(none.second, 20);
    for (int f = 0; f < 30; f++) EXPECT_EQ(none.first[f], f >= 10 && f < 20 ? 0 : 1) << f;
    // INT_MIN is the edge case among negative counts, since its negation does not fit in an int.
    for (int transition : {-1, -3, INT_MIN}) {
        SCOPED_TRACE(transition);
        EXPECT_EQ(weights(transition), none);
    }
    const auto whole = weights(30);
    EXPECT_EQ(whole.second, 30);  // ramps over the whole shot leave nothing masked
    // Doubling 1 << 30 or adding 1 to INT_MAX overflows an int, so these counts have to be limited
    // before any such arithmetic. The result must equal that of 30, the shot's length.
    for (int transition : {1 << 30, INT_MAX}) {
        SCOPED_TRACE(transition);
        EXPECT_EQ(weights(transition), whole);
    }
}

TEST_F(SolveModelTest, FrameStepBelowOneTakesEveryFrame) {
    AddTrack(*app, camB, Span(10, 20));
    // Advancing by 0 or by -3 would not reach the shot's end, so the model takes a step of 1
    // instead.
    for (int step : {0, -3}) {
        {
            UndoSuspender quiet(app);
            app->SetI(step, kClassShot, shotB, 122);
        }
        Crank& c = Build();
        EXPECT_EQ(c.lens[1]->decimate, 1);
        EXPECT_EQ(c.lens[1]->nframe, 10);  // 10..20 without 14
    }
}

TEST_F(SolveModelTest, SaveAndRestoreRollBackTheSolution) {
    TkInt t = AddTrack(*app, camB, Span(10, 20));
    AddTrack(*app, box, Span(10, 20));
    Crank& c = Build();
    // The pointer taken here is read again after Restore(), so Restore() has to write into the
    // existing traces, not replace them.
    ObjTrace* b = c.object[camB];
    b->Rc[2].Identity();
    b->Pc[2].data[0] = 5;
    c.raw[t]->pos.data[1] = 7;
    c.lens[1]->gscl = 2;
    c.Save();
    // One value is spoiled in each kind of trace, object, tracker and lens, since a rollback must
    // cover all three.
    b->Pc[2].data[0] = -1;
    c.raw[t]->pos.data[1] = 0;
    c.lens[1]->gscl = 3;
    c.Restore();
    EXPECT_EQ(b->Pc[2].data[0], 5);
    EXPECT_EQ(b->Rc[2](1, 1), 1);
    EXPECT_EQ(c.raw[t]->pos.data[1], 7);
    EXPECT_EQ(c.lens[1]->gscl, 2);
}

TEST_F(SolveModelTest, CancelFromAnotherThreadStopsThePoll) {
    AddTrack(*app, camA, Span(0, 29));
    Crank& c = Build();
    app->solveCancel = 0;
    std::atomic<bool> started{false};
    std::thread host([&] {
        while (!started) std::this_thread::yield();
        app->solveCancel = 1;
    });
    long polls = 0;
    while (!c.PleaseCancel()) {
        started = true;
        polls++;
    }
    host.join();
    EXPECT_GT(polls, 0);
    // PleaseCancel() hands back the value of solveCancel itself, so callers can tell 1 from 2, and
    // asking does not clear it.
    EXPECT_EQ(c.PleaseCancel(), 1);
    app->solveCancel = 2;
    EXPECT_EQ(c.PleaseCancel(), 2);
    app->solveCancel = 0;
}

}  // namespace

namespace {

// A left and a right shot of one stereo pair, a camera on each.
class StereoModelTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        UndoSuspender quiet(app);
        left = AddTestShot(*app, 10);
        right = AddTestShot(*app, 10);
        app->SetShotStereo(left, 1);
        app->SetShotStereo(right, 2);
        camL = AddTestObject(*app, left, true, "Left");
        camR = AddTestObject(*app, right, true, "Right");
        for (int i = 0; i < 3; i++) {
            AddTrack(*app, camL, Span(0, 9));
            AddTrack(*app, camR, Span(0, 9));
        }
        app->SetShotStereoDominance(left, 0);
        app->SetShotStereoChanMode(0, left, 1);
        // The channel climbs from 0.5 on frame 0 by 0.1 a frame, so each frame's value differs:
        // 0.8 on frame 3, 1.4 on frame 9.
        for (int f = 0; f < 10; f++) app->SetShotStereoChanValue(0, left, f, 0.5 + 0.1 * f);
    }
    int left = 0, right = 0;
    Pint camL = 0, camR = 0;
};

TEST_F(StereoModelTest, PairRolesChannelsAndDominance) {
    Crank& c = Build();
    ObjTrace* l = c.object[camL];
    ObjTrace* r = c.object[camR];
    ASSERT_EQ(l->otherEye, camR);
    EXPECT_EQ(l->stereo, 1);
    EXPECT_EQ(r->stereo, 2);
    EXPECT_EQ(c.lens[0]->stereoLens, 1);
    // otherLens is an index into the model's lenses, whereas otherEye above is a scene object
    // number.
    EXPECT_EQ(c.lens[0]->otherLens, 1);
    EXPECT_EQ(c.lens[1]->stereoLens, 2);
    LensTrace* L = c.lens[0];
    EXPECT_EQ(L->sterConstraint, 1);
    EXPECT_EQ(L->chanMode[0], 1);
    ASSERT_EQ(L->chanValue[0].size(), 10u);
    EXPECT_NEAR(L->chanValue[0][3], 0.8, 1e-12);
    // 1.4 is the channel's value on frame 9, both its last and its largest.
    EXPECT_NEAR(L->sterIODnorm, 1.4, 1e-12);
    EXPECT_EQ(L->stereoObj.Count(), 1);
    // Dominance 0: the left camera leads.
    EXPECT_EQ(c.IsDominant(camL), 1);
    EXPECT_EQ(c.IsDominant(camR), -1);
    // A known distance fixes the scale of the pair without any link.
    c.enable_constraints = 1;
    // Bit 0 of the result says the scale still has to be fixed. Passing -1 leaves it clear before
    // any frame is solved, while -2 below needs a frame valid in both cameras.
    int bits = c.MustNail(camL, -1, -1, nullptr);
    EXPECT_EQ(bits & 1, 0);
    EXPECT_EQ(c.MustNail(camL, -2, -1, nullptr) & 1, 1);  // no frame solved in both yet
    l->SetCamValid(2, 1);
    r->SetCamValid(2, 1);
    EXPECT_EQ(c.MustNail(camL, -2, -1, nullptr) & 1, 0);
    // With the right camera leading, the analysis of it covers the pair.
    L->sterDominance = 1;
    EXPECT_EQ(c.IsDominant(camR), 1);
    EXPECT_EQ(c.MustNail(camR, -1, -1, nullptr) & 1, 0);
    EXPECT_EQ(c.MustNail(camL, -1, -1, nullptr) & 1, 1);
    // Pair activation needs a frame valid in both.
    EXPECT_EQ(l->CheckStereoObj(r), 1);
    EXPECT_EQ(L->CheckStereoCam(r), 1);
    EXPECT_EQ(l->stereoActive, 1);
}

}  // namespace
