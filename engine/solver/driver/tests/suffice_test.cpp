// The must-hold analysis: which freedoms the constraints leave open.

#include "engine/solver/driver/suffice.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"

using namespace corvex::test;

namespace {

// Checks MustNail's answer as a bit mask of what the constraints leave open: 1 is scale, 2 is
// rotation, 4 is position, so 7 means nothing is held and 0 means everything is. The partial
// result uses the same bits for freedoms that are held in some directions but not all.
class MustNailTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        UndoSuspender quiet(app);
        int shot = AddTestShot(*app, 10);
        cam = AddTestObject(*app, shot, true, "Cam");
        other = AddTestObject(*app, shot, false, "Other");
        // Six camera trackers are added before the other object's three, and the accessors below
        // rely on that order in raw. Span(0, 9) covers all ten frames of the shot, so a test can
        // pick any pair of them.
        for (int i = 0; i < 6; i++) AddTrack(*app, cam, Span(0, 9));
        for (int i = 0; i < 3; i++) AddTrack(*app, other, Span(0, 9));
    }

public:
    // Tracker i of the camera, in scene order.
    PtTrace* T(int i) { return crank->raw[i]; }
    // Tracker i of the other object, with i from 0 to 2, since the camera's six come first. Like
    // T, it reads the fixture's crank, so Build must have run.
    PtTrace* O(int i) { return crank->raw[6 + i]; }
    // The low three bits of mask choose x, y and z, so 7 holds all three and 3 holds only x and y.
    void Lock(PtTrace* t, int mask, Vector at) {
        t->consMask = static_cast<uint8_t>(mask);
        SetV3(t->cons, at);
    }
    // Leaves consMask and cons as they were, so a tracker can carry both a lock and a link. With d
    // at 0 this is a coordinate link; a nonzero d asks for a distance instead.
    void Link(PtTrace* t, PtTrace* to, double d = 0) {
        t->link = to;
        t->link_o = to->tkhosto;
        t->link_d = d;
    }

protected:
    Pint cam = 0, other = 0;
};

TEST_F(MustNailTest, MaskTable) {
    struct Case {
        const char* name;
        std::function<void(MustNailTest&, Crank&)> setup;
        // A value of -1 asks about the whole shot, and -2 only about what is already solved, going
        // by the valid flags.
        int frame;
        int mask;
        int partial;
    };
    const Case cases[] = {
        {"nothing", [](MustNailTest&, Crank&) {}, -1, 7, 0},
        {"three full locks",
         [](MustNailTest& t, Crank&) {
             // Three points off one line close everything: their place fixes position, their
             // spacing scale, and the triangle rotation.
             t.Lock(t.T(0), 7, Vector(0, 0, 0));
             t.Lock(t.T(1), 7, Vector(1, 0, 0));
             t.Lock(t.T(2), 7, Vector(0, 2, 0));
         },
         -1, 0, 0},
        {"two full locks leave the turn about their line",
         [](MustNailTest& t, Crank&) {
             // The spacing of the two points fixes scale and their line fixes two turns. Only the
             // spin about that line remains, so rotation is both open and partial.
             t.Lock(t.T(0), 7, Vector(0, 0, 0));
             t.Lock(t.T(1), 7, Vector(1, 1, 0));
         },
         -1, 2, 2},
        {"one lock and a distance",
         [](MustNailTest& t, Crank&) {
             t.Lock(t.T(0), 7, Vector(0, 0, 0));
             // The distance closes scale and the lock closes position, but no second point has a
             // known place, so rotation is wholly open and partial stays 0.
             t.Link(t.T(1), t.T(2), 3.5);
         },
         -1, 2, 0},
        {"tripod without constraints", [](MustNailTest&, Crank& c) { c.object[0]->tripod = 1; }, -1, 6, 0},
        {"only x and y fixed",
         [](MustNailTest& t, Crank&) {
             // With z free on every point, no freedom is fully closed. Position and rotation are
             // each held in part, giving 2 + 4 = 6.
             t.Lock(t.T(0), 3, Vector(0, 0, 0));
             t.Lock(t.T(1), 3, Vector(1, 0, 0));
             t.Lock(t.T(2), 3, Vector(0, 1, 0));
         },
         -1, 7, 6},
        {"links to another object count as fixed",
         [](MustNailTest& t, Crank&) {
             for (int i = 0; i < 3; i++) {
                 t.Lock(t.T(i), 7, Vector(0, 0, 0));
                 t.Link(t.T(i), t.O(i));
                 t.O(i)->valid = 1;
             }
         },
         -1, 0, 0},
        {"solved so far: nothing valid yet",
         [](MustNailTest& t, Crank&) {
             t.Lock(t.T(0), 7, Vector(0, 0, 0));
             t.Lock(t.T(1), 7, Vector(1, 0, 0));
             t.Lock(t.T(2), 7, Vector(0, 2, 0));
         },
         -2, 7, 0},
        {"solved so far: all valid",
         [](MustNailTest& t, Crank&) {
             t.Lock(t.T(0), 7, Vector(0, 0, 0));
             t.Lock(t.T(1), 7, Vector(1, 0, 0));
             t.Lock(t.T(2), 7, Vector(0, 2, 0));
             for (int i = 0; i < 3; i++) t.T(i)->valid = 1;
         },
         -2, 0, 0},
        {"roll lock takes the last turn",
         [](MustNailTest& t, Crank& c) {
             t.Lock(t.T(0), 7, Vector(0, 0, 0));
             t.Lock(t.T(1), 7, Vector(1, 1, 0));
             // The two locks alone give 2, as in the earlier case; the roll lock closes the
             // remaining spin and brings the mask to 0.
             c.object[0]->LockRoll();
         },
         -1, 0, 0},
        // Points held at one place fix where the world is, never its size:
        // the solve must hold that itself.
        {"three full locks on one place",
         [](MustNailTest& t, Crank&) {
             for (int i = 0; i < 3; i++) t.Lock(t.T(i), 7, Vector(4, 5, 6));
         },
         -1, 3, 0},
        {"two full locks on one place and a third apart",
         [](MustNailTest& t, Crank&) {
             t.Lock(t.T(0), 7, Vector(4, 5, 6));
             t.Lock(t.T(1), 7, Vector(4, 5, 6));
             t.Lock(t.T(2), 7, Vector(4, 5, 9));
         },
         -1, 2, 2},
        {"a coordinate link onto a locked tracker",
         [](MustNailTest& t, Crank&) {
             t.Lock(t.T(0), 7, Vector(1, 2, 3));
             t.Lock(t.T(1), 7, Vector(0, 0, 0));
             // The linked tracker counts as being at its target's place, (1, 2, 3), not at its own
             // (0, 0, 0). Both points then coincide, leaving scale and rotation open: 1 + 2 = 3.
             t.Link(t.T(1), t.T(0));
         },
         -1, 3, 0},
        {"a path held at one place on every frame",
         [](MustNailTest&, Crank& c) {
             ObjTrace* o = c.object[0];
             o->pathIsLocked.assign(size_t(o->nframe), 7);
             o->pathLock.assign(size_t(o->nframe), Matrix(3, 1));
             for (Matrix& p : o->pathLock) SetV3(p, Vector(4, 5, 6));
         },
         -1, 3, 0},
        {"a path held along a line",
         [](MustNailTest&, Crank& c) {
             ObjTrace* o = c.object[0];
             o->pathIsLocked.assign(size_t(o->nframe), 7);
             o->pathLock.assign(size_t(o->nframe), Matrix(3, 1));
             // x runs with the frame number, so the path gives distinct places on one line and
             // acts like two locks apart.
             for (int f = 0; f < o->nframe; f++) SetV3(o->pathLock[size_t(f)], Vector(f, 5, 6));
         },
         -1, 2, 2},
        // Angle locks fix turns, never shifts: counted against the shifts
        // no point holds, a camera locked on every angle read as free to turn.
        {"every angle locked, placed by nothing",
         [](MustNailTest&, Crank& c) {
             ObjTrace* o = c.object[0];
             o->pathIsLocked.assign(size_t(o->nframe), 0x38);
         },
         -1, 5, 0},
        {"solved so far: every angle locked on the one posed frame",
         [](MustNailTest&, Crank& c) {
             ObjTrace* o = c.object[0];
             o->pathIsLocked.assign(size_t(o->nframe), 0x38);
             o->camValid.assign(size_t(o->nframe), 0);
             // Only frame 3 counts as solved, and its angle locks are enough to close rotation.
             o->camValid[3] = 1;
         },
         -2, 5, 0},
        {"held coordinates at zero with bit 8",
         [](MustNailTest& t, Crank&) {
             // Bit 8 makes the held coordinates count as zero, so this point is at the origin and
             // apart from the next one. Read as (5, 5, 5), the two would coincide and scale would
             // stay open.
             t.Lock(t.T(0), 7 | 8, Vector(5, 5, 5));
             t.Lock(t.T(1), 7, Vector(5, 5, 5));
         },
         -1, 2, 2},
    };
    for (const Case& k : cases) {
        // Build again for each case, because the setups change trackers and object state in place.
        Crank& c = Build();
        c.enable_constraints = 1;
        k.setup(*this, c);
        // No case expects -1, so a call that never writes partial fails the check below.
        int partial = -1;
        EXPECT_EQ(c.MustNail(cam, k.frame, -1, &partial), k.mask) << k.name;
        EXPECT_EQ(partial, k.partial) << k.name;
    }
}

TEST_F(MustNailTest, ConstraintsOffKeepOnlyTripodRollAndIndirectItems) {
    Crank& c = Build();
    Lock(T(0), 7, Vector(0, 0, 0));
    Lock(T(1), 7, Vector(1, 0, 0));
    Lock(T(2), 7, Vector(0, 2, 0));
    c.enable_constraints = 0;
    EXPECT_EQ(c.MustNail(cam, -1, -1, nullptr), 7);
    c.object[cam]->seed_mode = 6;  // solved Indirectly: locks still count
    EXPECT_EQ(c.MustNail(cam, -1, -1, nullptr), 0);
}

TEST_F(MustNailTest, FramePairUsesTrackersSeenOnBothFrames) {
    Crank& c = Build();
    c.enable_constraints = 1;
    Lock(T(0), 7, Vector(0, 0, 0));
    Lock(T(1), 7, Vector(1, 0, 0));
    Lock(T(2), 7, Vector(0, 2, 0));
    EXPECT_EQ(c.MustNail(cam, 2, 7, nullptr), 0);
    // Dropping T(2) from the pair leaves two usable locks, so the turn about their line opens
    // again and the mask goes from 0 to 2.
    T(2)->samples[7].weight = 0;  // not seen on the second frame
    EXPECT_EQ(c.MustNail(cam, 2, 7, nullptr), 2);
}

// A chain of links that loops between two other trackers must end.
TEST_F(MustNailTest, LinkLoopNotThroughTheStartEnds) {
    Crank& c = Build();
    c.enable_constraints = 1;
    Lock(T(0), 7, Vector(0, 0, 0));
    Lock(T(1), 7, Vector(0, 0, 0));
    Lock(T(2), 7, Vector(0, 0, 0));
    // Following links from T(0) gives T(1), T(2), T(1) and so on, never T(0) again. Comparing
    // against the starting tracker alone would not end the walk.
    Link(T(0), T(1));
    Link(T(1), T(2));
    Link(T(2), T(1));
    int mask = c.MustNail(cam, -1, -1, nullptr);
    EXPECT_EQ(mask & 4, 0);  // every point is known
}

TEST_F(MustNailTest, EachSolveDrawsFromItsOwnGenerator) {
    Crank& a = Build();
    a.enable_constraints = 1;
    Suffice s1(&a, cam, -1, -1);
    // Neither tracker has a lock, so the compared position comes from the generator and not from a
    // constraint.
    s1.Mapped(T(0), 0);
    s1.Mapped(T(1), 0);
    s1.MustNail(nullptr);
    double first = s1.points[0].pos[0];
    // Another solve built afterwards starts from the same draws.
    Crank b(phase.get(), &app->solveCancel);
    Suffice s2(&b, cam, -1, -1);
    // Uses b.raw directly because T() reads the fixture's crank, which is still the first solve.
    s2.Mapped(b.raw[0], 0);
    s2.Mapped(b.raw[1], 0);
    s2.MustNail(nullptr);
    EXPECT_EQ(s2.points[0].pos[0], first);
}

}  // namespace
