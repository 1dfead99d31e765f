/*
 * Checks the element tree that mirrors a hierarchy of scene objects, from building it to writing
 * results back. ArbBuild makes the tree and picks the meshes, GetFromScene turns stored poses into
 * channel states, and UpdateNode goes the other way, from states to poses. Further tests cover
 * clamped locks and key frames, the pose and error stored by Zombie, and the tracker records that
 * are fetched, mapped and keyed for a frame. The last test deforms a mesh through the scene's own
 * call. Elements are snapshots: after a change in the scene the tests build or read again before
 * they check.
 */
#include "engine/hierarchy/arb_element.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "engine/hierarchy/arb_state.h"
#include "engine/hierarchy/tests/arb_test_util.h"
#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using arbtest::ExpectXf;
using arbtest::Pose;

// ArbBuild returns the element of the object asked for and hands out the root of its whole tree
// separately. root_ owns that tree, so a pointer returned by Build is valid only until the next
// Build, which deletes the earlier tree.
class ArbElementTest : public corvex::test::FreshSceneTest {
protected:
    Pint Obj(Pint parent = -1) {
        const Pint o = app->NewObj(1);
        if (parent >= 0) app->SetObjArbParent(o, parent);
        return o;
    }
    // Builds the tree of o and keeps its root.
    ArbElement* Build(Pint o) {
        ArbElement* r = nullptr;
        ArbElement* e = ArbBuild(app, o, &r);
        root_.reset(r);
        return e;
    }
    std::unique_ptr<ArbElement> root_;
};

TEST_F(ArbElementTest, TreeMeshesAndSharing) {
    const Pint top = Obj(), bone = Obj(top), own = Obj(top), lone = Obj();
    const Mint m1 = app->NewMesh(), m2 = app->NewMesh(), m3 = app->NewMesh();
    app->SetMeshObject(m1, top);
    app->SetMeshObject(m2, top);
    app->SetMeshObject(m3, own);
    app->SetMeshTrans(m1, Pose(1, 2, 3, 0, 0, 0));

    ArbElement* b = Build(bone);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(root_->object, top);
    EXPECT_EQ(root_->FindObj(own)->object, own);
    // lone has no link to top, so it is not part of this tree.
    EXPECT_EQ(root_->FindObj(lone), nullptr);
    // Two meshes, neither stamped: the first.
    EXPECT_EQ(root_->mesh, m1);
    ExpectXf(root_->meshTransform, Pose(1, 2, 3, 0, 0, 0));
    EXPECT_EQ(b->mesh, m1);
    EXPECT_EQ(b->sharesParentMesh, 1);
    // The bone borrows the mesh but not its offset: the mesh transform stays with the owner and
    // the sharing child gets identity.
    ExpectXf(b->meshTransform, Transform(1.0));
    EXPECT_EQ(root_->FindObj(own)->mesh, m3);
    EXPECT_EQ(root_->FindObj(own)->sharesParentMesh, 0);
    EXPECT_EQ(root_->HasDeformation(), 1);

    // An object holds one stamp; without vertex data every mesh counts as
    // stamped, so several stamped meshes give the first.
    const Mint m4 = app->NewMesh(), foreign = app->NewMesh();
    app->SetMeshObject(m4, top);
    // One vertex per mesh matches the single flag in sel below. foreign gets a vertex but no
    // object, so its stamp can match none of the meshes on the object under test.
    for (Mint m : {m1, m2, m4, foreign}) app->SetMeshVertex(m, 0, Vector(0, 0, 0));
    struct Case {
        const char* name;
        Mint stamped;  // -1: no vertex data
        bool grow;     // the stamped mesh gains a vertex afterwards
        Mint want;
    } cases[] = {
        {"all count as stamped", -1, false, m1}, {"second stamped", m2, false, m2},
        {"third stamped", m4, false, m4},        {"stamp of a mesh elsewhere", foreign, false, m1},
        {"stale stamp", m4, true, m1},
    };
    for (const Case& c : cases) {
        const Pint o = Obj();
        // The meshes move on to the new object in each case, always in the order m1, m2, m4, which
        // is why the fallback is m1.
        for (Mint m : {m1, m2, m4}) app->SetMeshObject(m, o);
        if (c.stamped >= 0) {
            char sel[1] = {1};
            app->UpdateObjArbVFData(o, c.stamped, sel, nullptr);
            // The stamp was taken with one vertex and no longer fits a mesh of two, so the choice
            // falls back to m1. m4 keeps the extra vertex, so a case placed after this one would
            // meet a two-vertex mesh with a one-flag sel.
            if (c.grow) app->SetMeshVertex(c.stamped, 1, Vector(1, 0, 0));
        }
        Build(o);
        EXPECT_EQ(root_->mesh, c.want) << c.name;
        EXPECT_EQ(root_->sharesParentMesh, 0) << c.name;
    }

    ArbElement* l = Build(lone);
    EXPECT_EQ(l->mesh, -1);
    EXPECT_EQ(l->sharesParentMesh, 0);
    EXPECT_EQ(l->HasDeformation(), 0);
    EXPECT_EQ(l->SolveUnaffecting(0, 1, 0), 1);

    // An object number outside the scene gives null, and the root output may be left out.
    EXPECT_EQ(ArbBuild(app, 100000, nullptr), nullptr);
}

TEST_F(ArbElementTest, PoseReadAndUpdateAgree) {
    const int f = 4;
    const Pint top = Obj(), kid = Obj(top);
    app->SetObjArbPivot(kid, Pose(0.5, 0, 0.25, 0, 0.4, 0));
    app->SetObjSolveTrans(top, f, Pose(1, -2, 5, 0.2, 0.1, -0.3), 2, 63);
    const Transform state = Pose(0.1, 0.2, 0.3, -0.1, 0.05, 0.2);
    // Row vectors meet the factors from left to right: the state first, then the pivot, then the
    // parent's pose. Reading the scene has to divide the last two out again to recover the state.
    const Transform wk = state * app->GetObjArbPivot(kid) * app->GetObjTrans(top, f);
    app->SetObjSolveTrans(kid, f, wk, 2, 63);
    ArbElement* k = Build(kid);
    root_->SetCamToFrame(f, 1);
    root_->GetFromScene(f, 1);
    ExpectXf(k->W, wk, 1e-9);
    ExpectXf(k->S, state, 1e-9);
    const double want[6] = {0.1, 0.2, 0.3, -0.1, 0.05, 0.2};
    for (int i = 0; i < 6; i++) EXPECT_NEAR(k->state[i], want[i], 1e-9) << i;
    // The mesh-less child works in its parent's frame: N = local, since the
    // root has no mesh either.
    ExpectXf(k->N, state * app->GetObjArbPivot(kid), 1e-9);
    // The state is changed in the child but the update starts at the root, so the new pose must
    // come from the walk down the tree. The step of 1 is taken ahead of pivot and parent, and so
    // runs along their turned axes, not along world x.
    k->state[0] += 1;
    root_->UpdateNode(1);
    ExpectXf(k->W, Pose(1.1, 0.2, 0.3, -0.1, 0.05, 0.2) * app->GetObjArbPivot(kid) * app->GetObjTrans(top, f),
             1e-9);
    EXPECT_NEAR(k->DistanceToCamera(),
                std::sqrt(std::pow(k->W.t[0] - k->cameraTransform.t[0], 2) +
                          std::pow(k->W.t[1] - k->cameraTransform.t[1], 2) +
                          std::pow(k->W.t[2] - k->cameraTransform.t[2], 2)),
                1e-12);
}

TEST_F(ArbElementTest, StateTransformAgreesWithScipy) {
    if (!corvex::test::PythonHas({"scipy"})) GTEST_SKIP() << "python3-scipy missing";
    // The first three rows turn one angle each, so a wrong axis or sign shows up on its own; the
    // last two mix all three and so depend on the order.
    const double states[][6] = {{0, 0, 0, 0.3, 0, 0},
                                {0, 0, 0, 0, 0.4, 0},
                                {0, 0, 0, 0, 0, -0.7},
                                {1, 2, 3, 0.3, -1.1, 2.5},
                                {0, 0, 0, -1.2, 2.9, -0.4}};
    std::ostringstream in;
    // The stream prints six significant digits. The short decimals above survive that exactly, but
    // a longer angle would be rounded and miss the 1e-12 bound.
    for (const auto& s : states) in << s[3] << " " << s[4] << " " << s[5] << "\n";
    // Extrinsic y, then x, then z: row vectors meet Ry first; scipy's column
    // matrix is our rotation part transposed.
    const std::string out = corvex::test::RunPython(R"(
import sys
from scipy.spatial.transform import Rotation
for line in sys.stdin:
    a, b, c = map(float, line.split())
    m = Rotation.from_euler('yxz', [b, a, c]).as_matrix().T
    print(' '.join(repr(float(v)) for v in m.ravel()))
)",
                                                    {}, in.str());
    std::istringstream lines(out);
    for (const auto& s : states) {
        std::string line;
        // The script prints one line per state in the same order; if it fails, the missing line
        // stops the test here.
        ASSERT_TRUE(std::getline(lines, line));
        const std::vector<double> m = corvex::test::ParseNumbers(line);
        ASSERT_EQ(m.size(), 9u);
        Transform t;
        ArbStateToTransform(s, t);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                EXPECT_NEAR(t.r[i][j], m[size_t(i * 3 + j)], 1e-12) << s[3] << " " << i << j;
        // The way back is judged by the transform it rebuilds, not by the angles, as different
        // angle triples can describe the same rotation.
        double back[6];
        ArbTransformToState(t, back);
        Transform again;
        ArbStateToTransform(back, again);
        ExpectXf(again, t, 1e-12);
    }
}

// A channel's value is clamped into its limits when the locks are read, and its bit in freeBits is
// set while it is free. A key frame clears bits 0 to 5 without touching the stored flags, so these
// count again once the key is removed.
TEST_F(ArbElementTest, LocksClampAndKeyFramesLockMotion) {
    const int f = 2;
    const Pint o = Obj();
    struct Case {
        int channel;
        double lo, hi, lock, want;
    } cases[] = {
        {0, -1, 1, 5, 1},    // above the maximum
        {1, -1, 1, -5, -1},  // below the minimum
        {2, 3, 2, 0, 2},     // crossed limits: the maximum
        {3, -0.5, 0.5, 0.25, 0.25},
    };
    for (const Case& c : cases) {
        app->SetObjArbMin(o, c.channel, c.lo);
        app->SetObjArbMax(o, c.channel, c.hi);
        app->SetObjArbLock(o, c.channel, f, c.lock);
        app->SetObjArbLocked(o, c.channel, f, 1);
    }
    app->SetObjArbLocked(o, 4, f, 0);
    app->SetObjArbLocked(o, 5, f, 0);
    app->SetObjArbLock(o, 6, f, 1e6);  // never clamped
    app->SetObjArbLocked(o, 6, f, 1);
    ArbElement* e = Build(o);
    e->GetLocks(f, 0);
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(e->lockValues[c.channel], c.want) << c.channel;
    EXPECT_EQ(e->lockValues[6], 1e6);
    // Bits 4 and 5 give 0x10 + 0x20 = 0x30; channel 6 is locked, so 0x40 is absent.
    EXPECT_EQ(e->freeBits, 0x30u);  // channels 4 and 5 free

    app->SetObjArbLocked(o, 6, f, 0);
    app->SetObjArbKeyFrame(o, f, 1);
    e->GetLocks(f, 0);
    EXPECT_EQ(e->freeBits, 0x40u);  // a key frame locks 0-5; channel 6 keeps its own flag
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(e->lockValues[c.channel], c.want) << c.channel;
    app->SetObjArbLocked(o, 6, f, 1);
    e->GetLocks(f, 0);
    EXPECT_EQ(e->freeBits, 0u);
    // Unlocked channels at a key frame lock too, whatever their flags.
    for (int i = 0; i < 6; i++) app->SetObjArbLocked(o, i, f, 0);
    e->GetLocks(f, 0);
    EXPECT_EQ(e->freeBits, 0x00u);
    app->SetObjArbKeyFrame(o, f, 0);
    e->GetLocks(f, 0);
    // The flags of channels 0 to 5 were cleared while the key hid them, and channel 6 is still
    // locked: bits 0 to 5 give 0x3f.
    EXPECT_EQ(e->freeBits, 0x3fu);
}

// The first argument lets the call go on to the children. The second decides what happens when an
// element already agrees with its locks: 0 ends the walk there, 1 carries on below it.
TEST_F(ArbElementTest, EnforceLocksModes) {
    const Pint top = Obj(), kid = Obj(top);
    ArbElement* k = Build(kid);
    for (ArbElement* e : {root_.get(), k}) {
        e->freeBits = 0x3e;  // channel 0 locked
        e->lockValues[0] = 2;
    }
    root_->state[0] = 2;  // nothing to change at the root
    k->state[0] = 7;
    root_->EnforceLocks(1, 0);
    EXPECT_EQ(k->state[0], 7);  // mode 0 without a change stops at the root
    root_->EnforceLocks(1, 1);
    EXPECT_EQ(k->state[0], 2);
    // Writing the locked value is not enough; the pose must be refreshed from it too.
    EXPECT_NEAR(k->W.t[0], 2 + root_->W.t[0], 1e-12);
    // Comparisons with NaN are false except for "not equal", so a check of the form "differs by
    // more than a tolerance" would leave the NaN in place.
    k->state[0] = std::nan("");
    k->EnforceLocks(0, -1);
    EXPECT_EQ(k->state[0], 2);  // NaN counts as different
}

// Each object gets its lock value on a different axis, so the saved poses show how they chain: top
// moves by x 3, kid adds y -2, grand adds z 0.5, and other has only top's 3.
TEST_F(ArbElementTest, ZombieSavesLockedPoseAndErrorOneDownTheTree) {
    const int f = 5;
    const Pint top = Obj(), kid = Obj(top), grand = Obj(kid), other = Obj(top);
    app->SetObjArbLock(top, 0, f, 3);
    app->SetObjArbLock(kid, 1, f, -2);
    app->SetObjArbLock(grand, 2, f, 0.5);
    for (Pint o : {top, kid, grand, other}) {
        // 0.25 is a marker that differs from the 1.0 Zombie stores, so both a written and an
        // untouched frame can be recognised.
        app->SetObjArbFrameError(o, f, 0.25);
        app->SetObjArbFrameError(o, f + 1, 0.25);
    }
    ArbElement* e = Build(top);
    e->Zombie(f, 1, 0);
    for (Pint o : {top, kid, grand, other}) {
        EXPECT_EQ(app->GetObjArbFrameError(o, f), 1.0) << o;
        EXPECT_EQ(app->GetObjArbFrameError(o, f + 1), 0.25) << o;  // other frames untouched
    }
    ExpectXf(app->GetObjTrans(top, f), Pose(3, 0, 0, 0, 0, 0), 1e-12);
    ExpectXf(app->GetObjTrans(kid, f), Pose(3, -2, 0, 0, 0, 0), 1e-12);
    ExpectXf(app->GetObjTrans(grand, f), Pose(3, -2, 0.5, 0, 0, 0), 1e-12);
    ExpectXf(app->GetObjTrans(other, f), Pose(3, 0, 0, 0, 0, 0), 1e-12);

    // Without recurse only the element itself.
    const int g = 7;
    for (Pint o : {top, kid}) app->SetObjArbFrameError(o, g, 0.25);
    e->Zombie(g, 0, 0);
    EXPECT_EQ(app->GetObjArbFrameError(top, g), 1.0);
    EXPECT_EQ(app->GetObjArbFrameError(kid, g), 0.25);
}

TEST_F(ArbElementTest, TrackersMakeAHybridThatNeverMatchesImages) {
    const Pint o = Obj();
    const Mint m = app->NewMesh();
    app->SetMeshVertex(m, 0, Vector(0, 0, 0));
    app->SetMeshObject(m, o);
    app->SetSolverMode(o, 10);
    ASSERT_EQ(app->IsArbObject(o), 1);
    ArbElement* e = Build(o);
    e->CheckIfArbo();
    EXPECT_EQ(e->imageMatched, 0);  // nothing moving it is solved
    // No solver runs in this test, so the count of free channels moving the object is entered by
    // hand.
    e->cumulativeFree = 6;
    e->CheckIfArbo();
    EXPECT_EQ(e->imageMatched, 1);
    // An empty record will do: having a tracker is what rules out image matching, not the
    // tracker's data.
    e->trackers.push_back(ArbTrackerRec());
    e->CheckIfArbo();
    EXPECT_EQ(e->imageMatched, 0);
}

TEST_F(ArbElementTest, TrackerRecordsAndTargets) {
    const int f = 3;
    const Pint o = Obj();
    const TkInt t2 = app->NewTracker(o), dead = app->NewTracker(o), loose = app->NewTracker(o),
                t3 = app->NewTracker(o);
    for (TkInt t : {t2, dead}) app->SetTrackerAxisLock(t, 7);
    app->SetTrackerAxisLock(loose, 3);  // neither solved nor fully locked: no part
    app->SetTrackerSeedPos(t2, Vector(1, 2, 3));
    app->SetTrackerHistory(t2, f, TrackProcessed | TrackEnabled | TrackValid, PoinT(0.5, -0.25), 0.9, 1);
    app->SetTrackerWeight(t2, f, 0.5);
    app->SetTrackerEnable(t2, 0, 1);
    app->SetTrackerDone(dead, 1);  // no position and not runnable: dropped
    app->SetTrackerSolvePos(t3, Vector(0, 0, 0), 2);
    app->SetTrackerIndividualPath(t3, f, Vector(4, 5, 6), 1);
    app->SetTrackerSeedPos(t3, Vector(-1, 0, 1));

    ArbElement* e = Build(o);
    // Whether the solved position took hold is read back from the scene, and the expected counts
    // below follow from it.
    const bool have3D = app->GetTrackerIsSolved(t3) == 2;
    // Building already leaves out loose, but dead is still listed: t2, dead and t3 make three, or
    // two without t3.
    ASSERT_EQ(e->trackers.size(), have3D ? 3u : 2u);
    e->width = 640;
    e->height = 480;
    e->FetchTrackerData(f);
    // Fetching drops dead and closes the gap, so t3 moves from index 2 to 1 and records and
    // samples keep matching indices.
    ASSERT_EQ(e->sampleCount, have3D ? 2 : 1);
    const ArbTrackerRec& r = e->trackers[0];
    EXPECT_EQ(r.tracker, t2);
    EXPECT_EQ(r.source, 0);
    EXPECT_EQ(r.weight, 0.5);
    // Image coordinates from -1 to 1 map to pixels with whole numbers at pixel centres: x = 0.5
    // gives 479.5 of 640, y = -0.25 gives 179.5 of 480, and the left edge, -1, gives -0.5.
    EXPECT_DOUBLE_EQ(r.imageX, 0.5 * 320 + 319.5);
    EXPECT_DOUBLE_EQ(r.imageY, -0.25 * 240 + 239.5);
    EXPECT_EQ(e->samples.x()[0], 1);
    EXPECT_EQ(e->samples.z()[0], 3);
    // Both positions were already stored for this frame, so no tracker had to be run.
    EXPECT_EQ(e->trackersRun, 0);
    if (have3D) {
        EXPECT_EQ(e->trackers[1].tracker, t3);
        EXPECT_EQ(e->trackers[1].source, 2);
        EXPECT_EQ(e->trackers[1].worldY, 5);
        // The sample is t3's seed position, not its solved position at the origin.
        EXPECT_EQ(e->samples.x()[1], -1);
    }
    e->KeyHybridTrackers(f);  // nothing was run: nothing keyed
    EXPECT_EQ(app->HasTrackerKey(t2, f), 0);
}

// Trackers that had to be run are keyed where the solved pose maps them, off
// the frame too; one whose point lies behind the camera has no image
// position and is not keyed (it was keyed at pixel 0, 0 by the single
// mapping path, and at its mirror image through the camera centre by the
// block path of 64 samples).
TEST_F(ArbElementTest, RunTrackersKeyedWhereTheyMapButNotBehind) {
    const int f = 4;
    // 3 stays below a block of 64. 66 fills one and leaves two samples over, the off-view point at
    // index 64 and the one behind at 65.
    for (int count : {3, 66}) {
        SCOPED_TRACE(count);
        const Pint o = Obj();
        ArbElement* e = Build(o);
        ASSERT_NE(e, nullptr);
        // A 100 x 80 view with identity pose and camera: u = x / z.
        e->width = 100;
        e->height = 80;
        e->aspect = 1;
        // Scale, then offset, for x and y: u = 0.1 lands on pixel 54.5, and u = 1.5 on 124.5,
        // beyond the width of 100.
        e->pixelMap[0] = 50;
        e->pixelMap[1] = 40;
        e->pixelMap[2] = 49.5;
        e->pixelMap[3] = 39.5;
        e->nearLimit = 0.01;
        e->lensEngine = nullptr;
        const Vector at[3] = {{0.1, 0.1, 1}, {3, -0.5, 2}, {0.1, 0.1, -1}};  // in view, off it, behind
        // Dividing by z gives (0.1, 0.1) and (1.5, -0.25). The third point would come out at
        // (-0.1, -0.1) if its negative depth were not refused, and its entry in key is never
        // compared.
        const PoinT key[3] = {{0.1, 0.1}, {1.5, -0.25}, {0, 0}};
        std::vector<TkInt> t;
        std::vector<Vector> pts;
        e->trackers.clear();
        for (int i = 0; i < count; i++) {
            t.push_back(app->NewTracker(o));
            ArbTrackerRec r;
            r.tracker = t.back();
            // The record is entered by hand as that of a tracker that had to be run; together with
            // trackersRun below, this stands in for a fetch.
            r.source = 1;
            e->trackers.push_back(r);
            pts.push_back(at[i % 3]);
        }
        e->sampleCount = count;
        e->samples.SetCount(count);
        for (int i = 0; i < count; i++) {
            e->samples.x()[i] = pts[size_t(i)].x;
            e->samples.y()[i] = pts[size_t(i)].y;
            e->samples.z()[i] = pts[size_t(i)].z;
        }
        e->trackersRun = count;
        e->KeyHybridTrackers(f);
        for (int i = 0; i < count; i++) {
            PoinT p;
            const int k = app->GetTrackerKey(t[size_t(i)], f, p, 1);
            // A negative result means there is no key at this frame.
            if (i % 3 == 2) {
                EXPECT_LT(k, 0) << i;
                continue;
            }
            ASSERT_GE(k, 0) << i;
            EXPECT_NEAR(p.x, key[i % 3].x, 1e-6) << i;
            EXPECT_NEAR(p.y, key[i % 3].y, 1e-6) << i;
        }
    }
}

}  // namespace

namespace {

// One unweighted bone covers vertex 1 alone, so blending, summing and chaining must agree: z goes
// from 0 to 2 and the neighbours stay put. own hangs under top as well but carries its own mesh,
// so it is no bone of m.
TEST_F(ArbElementTest, DeformMeshMovesBoneVerticesInEveryMode) {
    const int f = 2;
    const Pint top = Obj(), bone = Obj(top), own = Obj(top);
    const Mint m = app->NewMesh(), other = app->NewMesh();
    for (int i = 0; i < 3; i++) app->SetMeshVertex(m, i, Vector(i, 0, 0));
    app->SetMeshObject(m, top);
    app->SetMeshObject(other, own);
    const char sel[3] = {0, 1, 0};
    app->UpdateObjArbVFData(bone, m, sel, nullptr);
    // With top at identity, the bone's world pose is also its move in the mesh's frame, and the
    // expected z is simply 2.
    app->SetObjSolveTrans(top, f, Transform(1.0), 2, 63);
    app->SetObjSolveTrans(bone, f, Pose(0, 0, 2, 0, 0, 0), 2, 63);
    EXPECT_EQ(app->IsDeformed(m), 1);
    EXPECT_EQ(app->IsDeformed(other), 0);  // its object has no children
    EXPECT_EQ(app->IsDeformed(-1), 0);
    for (int mode : {0, 1, 2}) {
        ASSERT_EQ(app->SetObjArbFancyBones(top, mode), 1);
        // DeformMesh overwrites the positions it is given, so each mode starts from rest values
        // again.
        Vector v[3] = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(2, 0, 0)};
        app->DeformMesh(0, m, f, v, 3);
        EXPECT_NEAR(v[1].z, 2, 1e-12) << mode;
        EXPECT_EQ(v[0].z, 0) << mode;
        EXPECT_EQ(v[2].z, 0) << mode;
        FVectoR fv[3] = {FVectoR(0, 0, 0), FVectoR(1, 0, 0), FVectoR(2, 0, 0)};
        app->DeformMesh(0, m, f, fv, 3);
        EXPECT_NEAR(fv[1].z, 2, 1e-6) << mode;
        // The other mesh is not deformed by this hierarchy.
        Vector w[1] = {Vector(5, 5, 5)};
        app->DeformMesh(0, other, f, w, 1);
        EXPECT_EQ(w[0].z, 5);
    }
}

}  // namespace
