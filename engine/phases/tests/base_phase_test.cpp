/*
 * Checks how phases stacked over one scene answer queries: a value stored in a phase hides what
 * lies upstream, and everything else falls through to the scene. Most tests write into one or two
 * layers of a three-phase chain, read from the last one and compare with the scene itself or with
 * a scene view. Others cover the places where layers combine or convert values, such as weights,
 * path keys, lens models and keyed fetches, and the last one covers the order of a run. Phases are
 * held by index and turned into views with Get, so several views may look at the same record.
 */
#include "engine/phases/base_phase.h"

#include <cmath>
#include <memory>

#include "engine/lens/solver_lens_model.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/regular_phases.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/scene/key_accessor.h"
#include "engine/solver/driver/keyed_fetch.h"
#include "engine/trackers/tracker_record.h"

namespace corvex::test {
namespace {

// A chain A -> B -> C (C's input 0 is B, B's is A, A's the scene).
class PhaseChainTest : public PhaseSceneTest {
protected:
    // The base SetUp must come first, as it provides app and the scene. Inputs are connected by
    // phase id and not by index, hence the GetPhaseID calls.
    void SetUp() override {
        PhaseSceneTest::SetUp();
        a = NewPlainPhase();
        b = NewPlainPhase();
        c = NewPlainPhase();
        app->SetPhaseInputID(b, 0, app->GetPhaseID(a));
        app->SetPhaseInputID(c, 0, app->GetPhaseID(b));
    }
    // Phase indices, not ids. They are -1 until SetUp has created the phases.
    int a = -1, b = -1, c = -1;
};

// Each value is stored at a different depth: 25 in A over the scene's 24, 0.02 in B over 0.01, and
// the error in C alone. Reading all three through C shows that the search goes layer by layer and
// separately for each property.
TEST_F(PhaseChainTest, EachQueryIsAnsweredByTheNearestLayer) {
    app->SetShotRate(0, 24);
    app->SetObjDistort(cam, 0.01);
    Get(a)->SetShotRate(0, 25);
    Get(b)->SetObjDistort(cam, 0.02);
    Get(c)->SetTrackerError(t0, 3.0);
    auto pc = Get(c), pb = Get(b), pa = Get(a);
    EXPECT_EQ(pc->GetShotRate(0), 25);  // from A, through B and C
    EXPECT_EQ(pc->GetObjDistort(cam), 0.02);
    EXPECT_EQ(pc->GetTrackerError(t0), 3.0);
    EXPECT_EQ(pb->GetTrackerError(t0), 0.0);  // C's override is not upstream
    EXPECT_EQ(pa->GetObjDistort(cam), 0.01);
    EXPECT_EQ(app->GetShotRate(0), 24);  // the scene is untouched
    // No layer stores a solver mode, so the question travels all the way to the scene.
    EXPECT_EQ(pc->GetSolverMode(cam), app->GetSolverMode(cam));
    // The mark column holds the shot's id.
    EXPECT_EQ(app->GetRUID(kClassPhase, a, kColShotMark, 0), app->GetShotID(0));
}

// A's 0.5 and B's 0.2 give 0.1 at C. If B's second call compounded with its first, the result
// would be 0.02. t1 has no factor and shows that the others are not affected.
TEST_F(PhaseChainTest, WeightFactorsMultiplyDownTheChain) {
    Get(a)->ChopTrackerWeight(t0, 0.5);
    Get(b)->ChopTrackerWeight(t0, 0.2);
    Get(b)->ChopTrackerWeight(t0, 0.2);  // replaces, not compounds
    std::unique_ptr<Phase> leaf(NewLeafPhase(app));
    EXPECT_NEAR(Get(c)->GetTrackerWeight(t0, 3), 0.1 * leaf->GetTrackerWeight(t0, 3), 1e-15);
    EXPECT_NEAR(Get(c)->GetTrackerWeight(t1, 3), leaf->GetTrackerWeight(t1, 3), 1e-15);
}

TEST_F(PhaseChainTest, AnEditedSelectionStartsEmpty) {
    app->SetSelected(t0, 1);
    app->SetSelected(t1, 1);
    // A has no list of its own yet and shows the scene's two trackers.
    EXPECT_EQ(Get(a)->NSelected(), 2);
    Get(a)->SetSelected(t2, 1);
    auto pa = Get(a);
    EXPECT_EQ(pa->NSelected(), 1);
    EXPECT_EQ(pa->Selected(0), t2);
    EXPECT_EQ(pa->IsSelected(t0), 0);
    app->Accept("x");
    // Settles the earlier edits, so the count of 0 below speaks for the next call alone.
    app->FlushUndo();
    pa->SetSelected(t0, 0);  // not in the list: nothing written
    EXPECT_EQ(app->PendingCount(), 0);
    // No list yet: deselecting creates the empty one.
    Get(b)->SetSelected(t1, 0);
    EXPECT_EQ(Get(b)->NSelected(), 0);
}

TEST_F(PhaseChainTest, OverridesHideTheInput) {
    app->SetTrackerIndividualPath(t0, 2, Vector(1, 1, 1), 2);
    app->SetTrackerLink(t0, t1);
    // The only key sits at frame 2, so the length is 3.
    ASSERT_EQ(Get(a)->GetTrackerIndividualPathLength(t0), 3);
    Get(a)->ClearTrackerIndividualPath(t0);
    // The cleared path is stored as an override in A, so C sees an empty path and not the scene's.
    // The link, a separate property, still comes through.
    EXPECT_EQ(Get(c)->GetTrackerIndividualPathLength(t0), 0);
    EXPECT_EQ(Get(c)->GetTrackerLink(t0), t1);
    Get(b)->SetTrackerLink(t0, -1);
    EXPECT_EQ(Get(c)->GetTrackerLink(t0), -1);
    // The removed link is stored as id 0. The entry has to exist, because without one B would show
    // its input's link again.
    EXPECT_EQ(app->GetRUID(kClassPhase, b, kColLink, t0), 0);
}

TEST_F(PhaseChainTest, AFixedStereoValueHoldsOnEveryFrame) {
    Get(a)->SetShotStereoChanFixedValue(2, 0, 0.25);
    auto p = Get(c);
    for (int f : {0, 1, 7}) {
        EXPECT_EQ(p->GetShotStereoChanValue(2, 0, f), 0.25);
        // A fixed value acts as one key on frame 0, which has index 1; the other frames have no
        // key and answer 0.
        EXPECT_EQ(p->ShotStereoChanValueKeyIdx(2, 0, f), f == 0 ? 1 : 0);
    }
    EXPECT_EQ(p->GetShotStereoChanValue(1, 0, 3), app->GetShotStereoChanValue(1, 0, 3));
}

TEST_F(PhaseChainTest, PathKeysByMode) {
    // Seed key at frame 4 in the scene; a solved key at frame 2 in A only.
    HexKey seed{};
    seed.v[0] = 7;
    seed.flag = kKeySet;
    app->SetObjHex(cam, 4, seed, kPathSeed);
    HexKey solved{};
    solved.v[0] = 11;
    solved.flag = kKeySet;
    Get(a)->SetObjHex(cam, 2, solved, kPathSolved);
    auto p = Get(c);
    HexKey k{};
    EXPECT_EQ(p->GetObjHasHistory(cam, 0), 1);
    EXPECT_EQ(p->GetObjHex(cam, 2, k, kPathSolved), kKeySet);
    EXPECT_EQ(k.v[0], 11);
    // The seed path never comes from a phase.
    p->GetObjHex(cam, 2, k, kPathSeed);
    // The key written in A has 11 here, so any other value shows that the seed request went past
    // A.
    EXPECT_NE(k.v[0], 11);
    // Mode 2 without a solved key anywhere at the frame falls back to the seed.
    EXPECT_EQ(p->GetObjHex(cam, 4, k, kPathSolvedOrSeed), kKeySet);
    EXPECT_EQ(k.v[0], 7);
    Get(a)->DeleteObjHistory(cam);
    // With A's path gone, the chain gives the scene's own answer again.
    EXPECT_EQ(Get(c)->GetObjHasHistory(cam, 0), app->GetObjHasHistory(cam, 0));
}

// Two headings 20 degrees apart, on either side of the 180 degree wrap. Stored as they are, 170
// and -170 differ by 340 degrees, about 5.9 radians; as 170 and 190 they differ by about 0.35,
// which stays under the limit of 0.5.
TEST_F(PhaseChainTest, TransformKeysStayContinuous) {
    auto p = Get(a);
    Transform r1(1.0), r2(1.0);
    r1.ZRot(170 * M_PI / 180);
    r2.ZRot(-170 * M_PI / 180);  // the same as 190 degrees
    p->SetObjSolveTrans(cam, 1, r1, kKeySet, 0);
    p->SetObjSolveTrans(cam, 2, r2, kKeySet, 0);
    HexKey k1{}, k2{};
    p->GetObjHex(cam, 1, k1, kPathSolved);
    p->GetObjHex(cam, 2, k2, kPathSolved);
    double jump = 0;
    // Entries 3 to 5 hold the angles, and 0 to 2 the position.
    for (int i = 3; i < 6; i++) jump = std::max(jump, std::fabs(k2.v[i] - k1.v[i]));
    EXPECT_LT(jump, 0.5);
    Transform back;
    p->GetObjSolveTrans(cam, 2, back, nullptr);
    // Shifting an angle by a full turn must not change the rotation, so the matrix has to come
    // back the same.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(back.r[i][j], r2.r[i][j], 1e-12);
}

TEST_F(PhaseChainTest, SolvedFOVKeepsItsKeyType) {
    app->SetObjSolveFOV(cam, 3, 0.5, kKeySet);
    app->SetObjSolveFOVKeyType(cam, 3, 1);
    Get(a)->SetObjSolveFOV(cam, 3, 0.6, kKeySet);
    auto p = Get(c);
    double f = 0;
    EXPECT_EQ(p->GetObjSolveFOV(cam, 3, f), kKeySet);
    EXPECT_EQ(f, 0.6);
    // A stored only a value. The type 1 set in the scene must survive, or a linear key would turn
    // into a smooth one.
    EXPECT_EQ(p->GetObjSolveFOVKeyType(cam, 3), 1);
    EXPECT_EQ(p->GetObjHasFOVHistory(cam), 1);
    EXPECT_EQ(p->GetObjFOV(cam, 3, f), kKeySet);
    EXPECT_EQ(f, 0.6);
}

TEST_F(PhaseChainTest, LensModelIsFullyInitialised) {
    Get(b)->SetObjSquashFOV(cam, M_PI / 2);
    Get(b)->SetObjEccentricity(cam, -2);
    SolverLensModel m;
    // Fills the array with a value that no result has, so an entry the call leaves untouched shows
    // up.
    for (double& v : m.advParm) v = 123;
    m.zoomDistort = 9;
    Get(c)->GetObjLensModel(cam, 0, m);
    EXPECT_EQ(m.lensType, 1);
    // A field of view of 90 degrees gives a focal length of 1 / tan(45 degrees) = 1.
    EXPECT_NEAR(m.squashFocal, 1.0, 1e-12);
    // The square keeps the sign of the eccentricity: -2 becomes -4, not 4.
    EXPECT_EQ(m.eccSq, -4);
    EXPECT_EQ(m.zoomDistort, 0);
    for (int p = 0; p < 23; p++) EXPECT_EQ(m.advParm[p], 0) << p;
    // The last slot is no lens parameter: it carries the shot's squeeze.
    EXPECT_EQ(m.advParm[23], app->GetShotSqueeze(0));
    // An advanced type: the type's parameters come through the chain, the rest stay 0.
    app->SetObjAdvLensType(cam, 4);
    Get(a)->ResetObjAdvLensParm(0, cam);
    Get(a)->SetObjAdvLensParm(0, cam, 0, 0.3);
    for (double& v : m.advParm) v = 123;
    EXPECT_EQ(Get(c)->GetObjLensModel(cam, 0, m), 1);
    EXPECT_EQ(m.lensType, 4);
    EXPECT_EQ(m.advParm[0], 0.3);
    for (int p = 7; p < 23; p++) EXPECT_EQ(m.advParm[p], 0) << p;
    // A stored type without a model: refused through the chain and from the
    // scene's own view, the type passed on as stored.
    app->SetObjAdvLensType(cam, 13);
    EXPECT_EQ(Get(c)->GetObjLensModel(cam, 0, m), 0);
    EXPECT_EQ(m.lensType, 13);
    std::unique_ptr<Phase> view(NewPassThru(app));
    EXPECT_EQ(view->GetObjLensModel(cam, 0, m), 0);
}

// A far tracker's stored position is an offset from the camera: (1, 2, 3) with the camera at (10,
// 20, 30) gives (11, 22, 33). State 0 takes the position away even though the far mark is still
// set.
TEST_F(PhaseChainTest, WorldPositionOfAFarTrackerFollowsThePath) {
    HexKey k{};
    k.v[0] = 10;
    k.v[1] = 20;
    k.v[2] = 30;
    k.flag = kKeySet;
    auto p = Get(a);
    p->SetObjHex(cam, 5, k, kPathSolved);
    p->SetTrackerSolvePos(t0, Vector(1, 2, 3), 1);
    p->SetTrackerGotFar(t0, 1);
    Vector w;
    ASSERT_EQ(p->GetPointWorldPos(t0, 5, w), 1);
    EXPECT_EQ(w.x, 11);
    EXPECT_EQ(w.y, 22);
    EXPECT_EQ(w.z, 33);
    p->SetTrackerSolvePos(t0, Vector(1, 2, 3), 0);
    EXPECT_EQ(p->GetPointWorldPos(t0, 5, w), 0);
}

// A kind that answers soft-lock weights itself.
class SoftLockPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    int KeyedOverrides(double*, int*, int, int, int) override { return claimed; }
    // Answers in decibels for axis 3 alone. Frames 0, 2 and 4 give 0, 60 and 120, and -1 stands
    // for no answer on the other axes.
    double GetSoftLockWeight(int axis, Pint, int frame) override { return axis == 3 ? frame * 30.0 : -1; }
    int claimed = 4;
};

TEST_F(PhaseChainTest, FetchKeyedAnswersOnlyTheClaimedChannels) {
    SoftLockPhase p(app, c);
    int frames[3] = {0, 2, 4};
    double v[3];
    p.FetchKeyed(v, frames, 3, 1, kClassObject, cam, 45);
    EXPECT_EQ(v[0], 0);             // a hard lock stays 0
    EXPECT_NEAR(v[1], 1.0, 1e-12);  // 60 dB
    EXPECT_NEAR(v[2], LockValueToWeight(120), 1e-9);
    // A claim of another family passes the request on unchanged.
    p.claimed = 1;
    double direct[3];
    ::FetchKeyed(*app, direct, frames, 3, 1, kClassShot, 0, 96);
    p.FetchKeyed(v, frames, 3, 1, kClassShot, 0, 96);
    for (int i = 0; i < 3; i++) EXPECT_EQ(v[i], direct[i]);
}

TEST_F(PhaseChainTest, ClearSolveDataEmptiesTheColumnsButKeepsTheSelection) {
    auto p = Get(a);
    p->SetShotRate(0, 30);
    p->SetTrackerError(t0, 1);
    p->SetSelected(t0, 1);
    p->SetParI(0, 7);
    app->SetPhaseHasBeenRun(a, 1);
    p->ClearSolveData();
    EXPECT_EQ(app->GetCount(kClassPhase, a, kColShotRate), 0);
    // The mark column has to be emptied too, since it is what says which trackers have values
    // stored in the phase.
    EXPECT_EQ(app->GetCount(kClassPhase, a, kColTrkMark), 0);
    EXPECT_EQ(p->NSelected(), 1);
    EXPECT_EQ(p->GetParI(0), 7);
    EXPECT_EQ(app->HasPhaseBeenRun(a), 0);
    EXPECT_EQ(p->GetShotRate(0), app->GetShotRate(0));
}

TEST_F(PhaseChainTest, APhaseWithoutOverridesAnswersLikeItsInput) {
    auto p = Get(c);
    std::unique_ptr<Phase> leaf(NewLeafPhase(app));
    EXPECT_EQ(p->GetShotStart(0), leaf->GetShotStart(0));
    EXPECT_EQ(p->GetShotEnd(0), leaf->GetShotEnd(0));
    // The question passes C, B and A before it reaches the scene, and must arrive unchanged.
    EXPECT_EQ(p->GetTrackerSolvePos(t1).y, leaf->GetTrackerSolvePos(t1).y);
    EXPECT_EQ(p->GetTrackerIsSolved(t1), leaf->GetTrackerIsSolved(t1));
    double f1 = 0, f2 = 0;
    EXPECT_EQ(p->GetObjFOV(cam, 0, f1), leaf->GetObjFOV(cam, 0, f2));
    // Exact comparison is right here, because the value is handed on and not recomputed.
    EXPECT_EQ(f1, f2);
    Transform x1 = p->GetObjTrans(cam, 0), x2 = leaf->GetObjTrans(cam, 0);
    EXPECT_TRUE(x1 == x2);
}

}  // namespace
}  // namespace corvex::test

namespace corvex::test {
namespace {

// Running C first sees to its inputs. A is marked as run beforehand, so its stored rate of 30
// survives, and the first phase to do any work is B.
TEST_F(PhaseChainTest, ARunStopsAtTheFirstPhaseThatCannotWork) {
    std::vector<std::string> lines;
    app->messageCallback = [&](const char* text) { lines.emplace_back(text); };
    Get(a)->SetShotRate(0, 30);
    app->SetPhaseHasBeenRun(a, 1);
    EXPECT_EQ(Get(c)->Run(), 0);
    // A counted as run and was left alone; B could not work, so C never started.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Working on Phase2");
    EXPECT_EQ(lines[1], kPlainRunFails);
    EXPECT_EQ(Get(c)->GetShotRate(0), 30);
    EXPECT_EQ(app->HasPhaseBeenRun(b), 0);
    app->messageCallback = nullptr;
}

}  // namespace
}  // namespace corvex::test
