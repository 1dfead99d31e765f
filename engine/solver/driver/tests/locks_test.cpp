// Locks, weights, hold regions and object relations.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/scene/key_accessor.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/keyed_fetch.h"
#include "engine/solver/driver/tests/model_fixture.h"

using namespace corvex::test;

namespace {

TEST(LockWeights, DecibelsToWeights) {
    // Apart from 0, the weight is 10^((db - 60) / 20): 40 gives 10^-1 = 0.1 and 66 gives 10^0.3.
    // Zero is a special case that yields weight 0, which marks a hard lock, where the formula
    // would give 0.001.
    const struct {
        double db, weight;
    } cases[] = {{0, 0}, {60, 1}, {20, 0.01}, {40, 0.1}, {80, 10}, {66, std::pow(10.0, 0.3)}};
    for (const auto& c : cases)
        EXPECT_NEAR(LockValueToWeight(c.db), c.weight, 1e-15 * (1 + c.weight)) << c.db;
}

// Sets up a 20-frame shot with a camera and a moving object, each with one tracker on all frames.
// Tests write locks, strengths and seed keys into the scene, then call Build to see them as
// per-frame arrays in the object's trace.
class LocksTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        UndoSuspender quiet(app);
        shot = AddTestShot(*app, 20);
        cam = AddTestObject(*app, shot, true, "Cam");
        obj = AddTestObject(*app, shot, false, "Obj");
        AddTrack(*app, cam, Span(0, 19));
        AddTrack(*app, obj, Span(0, 19));
    }
    // Seed path keys at the frames given, at (1, 2, 3) with angles 0.1, 0.2, 0.3.
    void SeedKeys(Pint o, std::vector<int> frames) {
        UndoSuspender quiet(app);
        for (int f : frames) {
            // Lock bits follow the order of v: bit 1 locks v[0], 4 locks v[2], 8 locks v[3] and
            // 0x20 locks v[5]. The six values differ, so a test can tell which one reached the
            // pose.
            HexKey k{};
            k.v[0] = 1, k.v[1] = 2, k.v[2] = 3, k.v[3] = 0.1, k.v[4] = 0.2, k.v[5] = 0.3;
            k.flag = kKeySet;
            k.type = kPathCornerAll;
            app->SetObjHex(o, f, k, kPathSeed);
        }
    }
    // Puts in a list with a single key, then sets the value at frame 0. Attribute 53 also goes
    // through here, and there the number is a locked distance, not decibels.
    void Strength(Pint o, int attr, double db) {
        UndoSuspender quiet(app);
        GenKey k = MakeGenKey(db, 0, 0, -1, kKeyCorner);
        app->SetList(kTypeGenKey, &k, sizeof k, kClassObject, o, attr);
        KeyAccessor(1, app, kClassObject, o, attr).SetKeyDbl(0, db);
    }

    int shot = 0;
    Pint cam = 0, obj = 0;
};

TEST_F(LocksTest, HardAndSoftPathLocks) {
    {
        UndoSuspender quiet(app);
        // The lock comes on at frame 5 and goes off at frame 10, the last argument naming the bit
        // to change. It would cover 5 to 9, but frame 9 gets a blank seed key below, which leaves
        // 5 to 8.
        app->SetSolverAxisLock(cam, 5, 4, 4);
        app->SetSolverAxisLock(cam, 10, 0, 4);
    }
    SeedKeys(cam, {5, 6, 7, 8});
    {
        // Frame 9 has no seed key: no lock there.
        UndoSuspender quiet(app);
        HexKey none{};
        app->SetObjHex(cam, 9, none, kPathSeed);
    }
    // 0 makes the lock hard and 40 makes it soft, with weight 0.1.
    for (double db : {0.0, 40.0}) {
        Strength(cam, 44, db);
        Crank& c = Build();
        ObjTrace* o = c.object[cam];
        ASSERT_EQ(o->pathIsLocked.size(), 20u);
        for (int f = 0; f < 20; f++) {
            int want = (f >= 5 && f <= 8) ? 4 : 0;
            EXPECT_EQ(o->pathIsLocked[f], want) << f;
            // pathIsLocked shows the lock at either strength, while pathZap carries only hard
            // locks and NetSoftLock only soft ones.
            EXPECT_EQ(o->pathZap[f], db == 0 ? want : 0) << f;
        }
        EXPECT_EQ(c.NetSoftLock(cam), db == 0 ? 0 : 4);
        EXPECT_EQ(o->pathLock[6].data[2], 3);
        EXPECT_TRUE(o->rotateLock.empty());
        EXPECT_EQ(o->is_object, 0);
        // Enforcing sets the locked coordinate only.
        o->SetCamValid(6, 1);
        // Both coordinates start at 9, away from the seed values 1 and 3, so a wrongly enforced x
        // would show.
        o->Pc[6].data[0] = 9, o->Pc[6].data[2] = 9;
        o->EnforceObjLocks(-1);
        EXPECT_EQ(o->Pc[6].data[0], 9);
        EXPECT_EQ(o->Pc[6].data[2], 3);
    }
}

// A seed key holding a value that is not a number locked its axis to NaN,
// and enforcing the locks put it into the pose; a lock strength or a locked
// distance that is not a number put NaN into the adjustment's weights. A
// locked value that is no number holds nothing on that frame (the other
// axes keep theirs); a strength that is none holds hard.
TEST_F(LocksTest, NonFiniteLockedValuesHoldNothing) {
    {
        UndoSuspender quiet(app);
        app->SetSolverAxisLock(cam, 5, 9, 9);  // x and tilt
        app->SetSolverAxisLock(cam, 10, 0, 9);
    }
    SeedKeys(cam, {5, 6, 7, 8});
    {
        UndoSuspender quiet(app);
        HexKey k{};
        // Each key is read back before it is changed, so that only one of its values becomes
        // non-finite.
        app->GetObjHex(cam, 6, k, kPathSeed);
        k.v[0] = NAN;
        app->SetObjHex(cam, 6, k, kPathSeed);
        app->GetObjHex(cam, 7, k, kPathSeed);
        k.v[3] = -INFINITY;
        app->SetObjHex(cam, 7, k, kPathSeed);
    }
    Crank& c = Build();
    ObjTrace* o = c.object[cam];
    ASSERT_EQ(o->pathIsLocked.size(), 20u);
    // Bits 1 and 8 make 9. Frame 6 loses x, leaving 8; frame 7 loses tilt, leaving 1; frames 5 and
    // 8 keep both.
    const int want[] = {9, 8, 1, 9};
    for (int f = 5; f <= 8; f++) {
        EXPECT_EQ(o->pathIsLocked[f], want[f - 5]) << f;
        EXPECT_EQ(o->pathZap[f], want[f - 5]) << f;
    }
    for (int f = 0; f < 20; f++) {
        o->SetCamValid(f, 1);
        o->Pc[f].data[0] = 9;
    }
    o->EnforceObjLocks(-1);
    for (int f = 0; f < 20; f++) {
        for (int k = 0; k < 3; k++) EXPECT_TRUE(std::isfinite(o->Pc[f].data[k])) << f;
        for (int k = 0; k < 9; k++) EXPECT_TRUE(std::isfinite(o->Rc[f].data[k])) << f;
    }
    EXPECT_EQ(o->Pc[5].data[0], 1);
    // The x lock was dropped on frame 6, so the 9 written above survives. Frame 7 lost only tilt,
    // and its x still goes to 1.
    EXPECT_EQ(o->Pc[6].data[0], 9);
    EXPECT_EQ(o->Pc[7].data[0], 1);

    // A strength that is not a number (or infinite) holds hard, as the scene
    // reads such a strength: no NaN or infinite weight reaches the solve.
    for (const double db : {double(NAN), double(INFINITY)}) {
        // Attribute 42 is the strength for x, as 44 is for z, so lockWeight[0] is the array to
        // check.
        Strength(cam, 42, db);
        // Build frees the model that o points into; o must not be used from here on.
        ObjTrace* p = Build().object[cam];
        for (int f = 5; f <= 8; f++) {
            EXPECT_EQ(p->pathIsLocked[f], want[f - 5]) << f;
            EXPECT_EQ(p->pathZap[f], want[f - 5]) << f;
            // A hard lock carries weight 0, so the weight alone does not tell it from an unlocked
            // frame; pathZap does.
            EXPECT_EQ(p->lockWeight[0][f], 0) << f;
        }
    }

    // A distance lock: a strength that is no number holds hard; a distance
    // that is no number holds nothing.
    {
        UndoSuspender quiet(app);
        app->SetSolverAxisLock(obj, 3, 0x80, 0x80);
        app->SetSolverAxisLock(obj, 8, 0, 0x80);
    }
    Strength(obj, 52, NAN);
    Strength(obj, 53, 2.5);
    ObjTrace* d = Build().object[obj];
    ASSERT_EQ(d->hardDistance.size(), 20u);
    for (int f = 0; f < 20; f++) {
        // On at 3 and off at 8 means frames 3 to 7.
        const bool locked = f >= 3 && f < 8;
        EXPECT_EQ(d->hardDistance[f], locked ? 1 : 0) << f;
        EXPECT_EQ(d->weightDistance[f], 0) << f;
        EXPECT_EQ(d->valueDistance[f], locked ? 2.5 : 0) << f;
    }
    Strength(obj, 52, 50);
    Strength(obj, 53, NAN);
    d = Build().object[obj];
    // With no usable distance the array stays empty instead of holding zeros, so its size has to
    // be checked before it is indexed.
    EXPECT_TRUE(d->hardDistance.empty());
    for (int f = 0; f < 20; f++) {
        EXPECT_EQ(d->weightDistance[f], 0) << f;
        EXPECT_EQ(d->valueDistance[f], 0) << f;
    }
}

TEST_F(LocksTest, TripodPositionLocksAreIgnored) {
    {
        UndoSuspender quiet(app);
        app->SetSolverMode(cam, 2);
        // Bits 1, 2 and 4 together lock the whole position. In this solver mode they leave both
        // lock arrays empty, even with seed keys on the first frames.
        app->SetSolverAxisLock(cam, 0, 7, 7);
    }
    SeedKeys(cam, {0, 1, 2});
    Crank& c = Build();
    EXPECT_TRUE(c.object[cam]->pathIsLocked.empty());
    EXPECT_TRUE(c.object[cam]->pathLock.empty());
}

TEST_F(LocksTest, RotationLocksOnAMovingObjectShareTheCameraScale) {
    {
        UndoSuspender quiet(app);
        // The two sizes differ so that the check on wld_scale shows the camera's 40 replacing the
        // object's own 3.
        app->SetObjWorldSize(cam, 40);
        app->SetObjWorldSize(obj, 3);
        app->SetSolverAxisLock(obj, 0, 0x20, 0x20);
        app->SetSolverAxisLock(obj, 2, 0, 0x20);
    }
    SeedKeys(obj, {0, 1});
    Crank& c = Build();
    ObjTrace* o = c.object[obj];
    EXPECT_EQ(o->is_object, 2);
    EXPECT_EQ(o->wld_scale, 40);
    EXPECT_EQ(o->rotateLock.size(), 20u);
    EXPECT_EQ(o->Rca.size(), 20u);
    EXPECT_EQ(o->pathIsLocked[1], 0x20);
    EXPECT_EQ(o->pathIsLocked[2], 0);
    // Enforcing puts the locked roll into the pose and keeps the others, as
    // the object's path keys show its world orientation.
    Transform T(1.0);
    // The seed keys hold angles 0.1, 0.2 and 0.3, but only the third is locked. So 1.2 must become
    // 0.3, while 0.4 and -0.5 stay as given here.
    app->FromUIForm(T, 0, Vector(0, 0, 0), Vector(0.4, -0.5, 1.2), 0);
    o->SetPathFromTransform(1, T);
    o->SetCamValid(1, 1);
    o->EnforceObjLocks(1);
    Vector pos, shown;
    app->ToUIForm(o->PathTransform(1), 0, pos, shown, 0);
    EXPECT_NEAR(shown.x, 0.4, 1e-12);
    EXPECT_NEAR(shown.y, -0.5, 1e-12);
    EXPECT_NEAR(shown.z, 0.3, 1e-12);
    // This roll lock is separate from the seeded one: it takes the roll to 0, not back to 0.3.
    o->LockRoll();
    o->EnforceRollLock(-1);
    app->ToUIForm(o->PathTransform(1), 0, pos, shown, 0);
    EXPECT_NEAR(shown.x, 0.4, 1e-12);
    EXPECT_NEAR(shown.y, -0.5, 1e-12);
    EXPECT_NEAR(shown.z, 0, 1e-12);
}

TEST_F(LocksTest, DistanceLocksAndFrozenFrames) {
    {
        UndoSuspender quiet(app);
        // 0x80 locks the distance and 0x200 freezes the frame; both run from frame 3 to 7.
        app->SetSolverAxisLock(obj, 3, 0x80 | 0x200, 0x80 | 0x200);
        app->SetSolverAxisLock(obj, 8, 0, 0x80 | 0x200);
    }
    // 50 gives 10^-0.5, about 0.316, a soft lock.
    Strength(obj, 52, 50);
    Strength(obj, 53, 2.5);
    Crank& c = Build();
    ObjTrace* o = c.object[obj];
    EXPECT_TRUE(o->hardDistance.empty());  // every locked frame is soft
    EXPECT_NEAR(o->weightDistance[4], LockValueToWeight(50), 1e-12);
    EXPECT_EQ(o->valueDistance[4], 2.5);
    EXPECT_EQ(o->weightDistance[9], 0);
    EXPECT_EQ(o->valueDistance[9], 0);
    ASSERT_EQ(o->freeze.size(), 20u);
    EXPECT_EQ(o->freeze[3], 1);
    EXPECT_EQ(o->freeze[8], 0);

    Strength(obj, 52, 0);
    // The same lock at strength 0 is hard, so hardDistance is now filled. The references c and o
    // are dead after this call.
    Crank& d = Build();
    ASSERT_EQ(d.object[obj]->hardDistance.size(), 20u);
    EXPECT_EQ(d.object[obj]->hardDistance[5], 1);
    EXPECT_EQ(d.object[obj]->hardDistance[12], 0);
}

TEST_F(LocksTest, WeightMultipliersAndHoldRegions) {
    Crank& c = Build();
    ObjTrace* k = c.object[cam];
    EXPECT_NEAR(k->weightMultiplier, (20.0 / 20) * (1.0 / 20), 1e-15);
    // Both multipliers come to 0.05: 1 * 1/20 for the camera, and 40 / 20 / 40 for the lens, where
    // 40 is the 20 tracked frames of the camera plus the 20 of the object.
    EXPECT_NEAR(c.lens[0]->weightMultiplier, (20.0 + 20.0) / 20 / (20.0 + 20.0), 1e-15);

    // The region runs from frame 4 up to but not including 8. While the object is inactive,
    // CheckActive returns 0 and leaves the poses alone.
    HoldTrace h(k, 4, 8);
    k->active = 0;
    k->Pc[5].data[0] = 3;
    k->SetCamValid(5, 1);
    EXPECT_EQ(h.CheckActive(), 0);
    EXPECT_EQ(k->Pc[5].data[0], 3);
    k->active = 1;
    for (int f = 4; f < 8; f++) {
        k->SetCamValid(f, 1);
        c.lens[0]->SetLensValid(f, f != 7);
        k->Pc[f].data[0] = f;
    }
    // Frame 7 has no valid lens and is left out. Frames 4, 5 and 6 count, and their mean x, (4 + 5
    // + 6) / 3 = 5, is written back to them; frame 7 keeps its 7.
    EXPECT_EQ(h.CheckActive(), 3);
    EXPECT_EQ(h.pos.data[0], 5);
    EXPECT_EQ(k->Pc[4].data[0], 5);
    EXPECT_EQ(k->Pc[7].data[0], 7);
}

TEST_F(LocksTest, RelationsBetweenObjects) {
    Crank& c = Build();
    EXPECT_EQ(c.LinkMaster(cam), -1);
    PtTrace* a = c.object[cam]->pt[0];
    PtTrace* b = c.object[obj]->pt[0];
    // obj's tracker links to the camera's: the camera is obj's master.
    b->link = a, b->link_o = cam;
    EXPECT_EQ(c.LinkMaster(obj), cam);
    // Mutual links give -3 for both.
    Crank& d = Build();
    // The links were set on the first model's trackers and went with it, so both pointers are
    // fetched again and both links set anew.
    a = d.object[cam]->pt[0], b = d.object[obj]->pt[0];
    b->link = a, b->link_o = cam;
    a->link = b, a->link_o = obj;
    EXPECT_EQ(d.LinkMaster(obj), -3);
    EXPECT_EQ(d.LinkMaster(cam), -3);

    // Needing a path implies having one in these rows, but not the reverse: mode 7 has a path
    // without needing it.
    const struct {
        int mode, needs, has;
    } modes[] = {{0, 0, 0}, {1, 1, 1}, {2, 0, 0}, {3, 1, 1}, {5, 1, 1}, {6, 0, 0}, {7, 0, 1}};
    for (const auto& m : modes) {
        d.object[obj]->seed_mode = m.mode;
        EXPECT_EQ(d.object[obj]->NeedsIncomingPath(), m.needs) << m.mode;
        EXPECT_EQ(d.object[obj]->HasIncomingPath(), m.has) << m.mode;
    }
    EXPECT_EQ(d.IsDominant(cam), 0);
}

TEST_F(LocksTest, TrackersNeededPerMode) {
    // The last four columns are the counts ReqdTrackers returns. The lens mode is set on the
    // camera yet changes the object's count: in mode 0, r rises from 6 to 7 when the lens mode
    // goes from 1 to 2.
    const struct {
        int mode, lensMode, r, m, tr, tm;
    } cases[] = {
        {0, 1, 6, 4, 3, 2}, {0, 2, 7, 4, 3, 2},  {1, 2, 7, 4, 3, 2},  {2, 2, 3, 2, 3, 2},
        {3, 1, 3, 2, 3, 2}, {4, 1, 6, 4, 3, 2},  {7, 1, 6, 4, 3, 2},  {8, 2, 7, 4, 3, 2},
        {9, 1, 1, 0, 1, 0}, {10, 2, 0, 0, 0, 0}, {11, 1, 6, 4, 6, 4},
    };
    for (const auto& k : cases) {
        {
            UndoSuspender quiet(app);
            app->SetSolverMode(obj, k.mode);
            app->SetObjLensMode(cam, k.lensMode);
        }
        // Starts at -1 because 0 is a valid answer in modes 9 and 10, and an output left unset
        // would otherwise pass.
        int r = -1, m = -1, tr = -1, tm = -1;
        app->ReqdTrackers(obj, r, m, tr, tm);
        EXPECT_EQ(r, k.r) << k.mode << "/" << k.lensMode;
        EXPECT_EQ(m, k.m) << k.mode;
        EXPECT_EQ(tr, k.tr) << k.mode;
        EXPECT_EQ(tm, k.tm) << k.mode;
    }
}

}  // namespace
