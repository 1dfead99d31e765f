// The phase view: per-phase exposure, and the object, tracker and stereo
// nodes as a phase sees them.

#include "engine/grapheditor/phase_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/grapheditor/channel_object.h"
#include "engine/grapheditor/channel_phase.h"
#include "engine/grapheditor/channel_stereo.h"
#include "engine/grapheditor/channel_sub_object.h"
#include "engine/grapheditor/tests/channel_test_support.h"
#include "engine/grapheditor/tests/stereo_scene.h"
#include "engine/phases/phase.h"
#include "engine/phases/phase_access.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace phase_view_tests {

// Runs the phase-view nodes over a small scene with two stripped phases, a and b. Nodes for the
// same object or stereo pair are built under both phases, and sometimes next to a regular scene
// node, so a value stored through one can be looked for through the others. Tests write through
// the application or a Phase, fetch channel records, compare values and marks by channel and
// frame, and free the records before reusing the table. The cases cover exposure, path, velocity,
// lock, tracker and stereo channels, and edits that have to be ignored.
constexpr int kKindPlain = 27;
constexpr int kSceneAxisSetting = 4;  // scene attribute: the display axes

// A record of the plain kind, stripped of its parameters and input slots:
// it shows the regular scene except where a test stores its own values.
int NewPlainPhase(CvxI* app, const char* name) {
    // The returned index identifies the phase in later calls; it is not the same as the phase's
    // ID, which the exposure records store.
    const int i = app->NewPhase(kKindPlain);
    // GetPhase hands over an object the caller must delete. Parameters are removed from the front
    // until none remain, so the loop needs no index bookkeeping.
    std::unique_ptr<Phase> p(app->GetPhase(i));
    while (p->NPar() > 0) p->DelPar(0);
    // The slot count is read first, so a phase without input slots makes no Delete call.
    if (const int n = app->NPhaseInput(i); n > 0) app->Delete(n, kClassPhase, i, kPhInputs, 0);
    app->SetPhaseName(i, name);
    return i;
}

// The position comes from the arguments, while the three angles are fixed and distinct, so a test
// can tell which one a channel shows. The 0.2 in v[4] reappears below in degrees as 11.459 on
// channel 3 of the solved path.
HexKey Key(double x, double y, double z) {
    HexKey k{};
    k.v[0] = x;
    k.v[1] = y;
    k.v[2] = z;
    k.v[3] = 0.1;
    k.v[4] = 0.2;
    k.v[5] = 0.3;
    k.flag = kKeySet;
    return k;
}

// Keeps the fetch order, so comparing the result checks the order of the records as well as which
// channels are there.
std::vector<int> Channels(const Tab<ChannelData*>& d) {
    std::vector<int> v;
    for (const ChannelData* c : d) v.push_back(c->channel);
    return v;
}

class PhaseViewTest : public EditorSceneTest {
protected:
    void SetUp() override {
        EditorSceneTest::SetUp();
        moving = app->NewObj(1);
        app->SetObjName(cam, "Cam");
        a = NewPlainPhase(app, "Phase A");
        b = NewPlainPhase(app, "Phase B");
    }
    // The caller owns the returned object. What is written through it outlives it: a selection set
    // through a temporary Phase below is still seen by nodes built afterwards.
    std::unique_ptr<Phase> Get(int i) { return std::unique_ptr<Phase>(app->GetPhase(i)); }
    Pint moving = -1;
    int a = -1, b = -1;
};

TEST_F(PhaseViewTest, ExposureIsPerPhase) {
    PhChannelObject inA(editor.get(), a, moving), inB(editor.get(), b, moving);
    ChannelObject scene(editor.get(), moving);
    // The first argument is the view. Opening the node in view 0 under phase A leaves view 1,
    // phase B and the scene view closed.
    inA.SetExposed(0, 1);
    EXPECT_EQ(inA.IsExposed(0), 1);
    EXPECT_EQ(inA.IsExposed(1), 0);
    EXPECT_EQ(inB.IsExposed(0), 0);
    EXPECT_EQ(scene.IsExposed(0), 0);
    // Until a phase has its own value it shows the scene view's.
    scene.SetExposed(0, 1);
    EXPECT_EQ(inB.IsExposed(0), 1);
    // A stored 0 differs from having no value: A now reads closed although the scene view reads
    // open, whereas B, with nothing stored, follows the scene.
    inA.SetExposed(0, 0);
    EXPECT_EQ(inA.IsExposed(0), 0);
    EXPECT_EQ(scene.IsExposed(0), 1);
    inA.SetExposed(0, 1);
    // A path node shares its exposure with its scene-view twin in every phase.
    ChannelSubObject sceneSeed(editor.get(), moving, 0);
    sceneSeed.SetExposed(0, 1);
    EXPECT_EQ(inA.Child(0)->IsExposed(0), 1);
    EXPECT_EQ(inB.Child(0)->IsExposed(0), 1);
    // The sharing goes by path: path 0 was opened in the scene view, so path 1 stays closed.
    EXPECT_EQ(inB.Child(1)->IsExposed(0), 0);
    // One value per phase and view, however often it is set.
    int count = 0;
    // The object's scratch records form a linked list. A was set three times in view 0 and B was
    // only read, so exactly one PhaseScratch may be found.
    for (NodeScratch* s = app->GetAllScratch(kClassObject, moving); s; s = s->next)
        count += dynamic_cast<PhaseScratch*>(s) != nullptr;
    EXPECT_EQ(count, 1);
}

TEST_F(PhaseViewTest, ExposureIsNeitherUndoneNorSaved) {
    PhChannelObject inA(editor.get(), a, moving);
    // Closes the set-up step and empties the undo list, so the undo below has just the rename step
    // to take back.
    app->Accept("Build");
    app->FlushUndo();
    app->SetObjName(moving, "Renamed");
    // Set between the rename and its Accept, so the exposure falls inside the step that is undone.
    // The name must go back while the exposure stays.
    inA.SetExposed(0, 1);
    app->Accept("Rename");
    app->UndoScene(0);
    RString s;
    app->GetObjName(moving, s);
    EXPECT_STRNE(s, "Renamed");
    EXPECT_EQ(inA.IsExposed(0), 1);
    // The clone of the node takes the value along.
    NodeScratch* ps = app->GetScratch(PhaseScratch::kKey, kClassObject, moving);
    ASSERT_NE(ps, nullptr);
    std::unique_ptr<NodeScratch> copy(ps->Clone());
    auto* pc = dynamic_cast<PhaseScratch*>(copy.get());
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->phaseId, app->GetPhaseID(a));
    EXPECT_EQ(pc->value, 1);
    // The copy must not point into the list of the node it was cloned from.
    EXPECT_EQ(pc->next, nullptr);

    char path[] = "/tmp/phase_view_saveXXXXXX";
    // mkstemp creates the file and returns an open descriptor. Save takes the path, so the
    // descriptor is closed first.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(app->Save(path), 1);
    Scene reread;
    ASSERT_EQ(reread.Load(path), 1);
    unlink(path);
    EXPECT_EQ(reread.GetScratch(PhaseScratch::kKey, kClassObject, moving), nullptr);
    // Nothing at all may come back for the object, so the scene view's exposure record must be
    // missing too, if there was one.
    EXPECT_EQ(reread.GetAllScratch(kClassObject, moving), nullptr);
}

TEST_F(PhaseViewTest, MovingObjectChannelsFollowThePhase) {
    std::unique_ptr<Phase> pa = Get(a);
    // Just phase A gets a path, with x equal to the frame number. B stays empty, which is why
    // channel 0 is fetched for A and not for B.
    for (int f = 0; f < 30; f++) pa->SetObjHex(moving, f, Key(f, 0, 1), 0);
    pa.reset();
    app->SetSolverAxisLock(moving, 3, 0x200, 0x200);
    ASSERT_NE(app->GetSolverAxisLockStatus(moving) & 0x200, 0);
    PhChannelObject inA(editor.get(), a, moving), inB(editor.get(), b, moving);
    Tab<ChannelData*> d;
    inA.Fetch(0, 29, d);
    EXPECT_EQ(Channels(d), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(At(d, 0, 5), std::make_pair(1.0, 1));
    // The lock was set at frame 3, so channel 2 reads 1 there and 0 on frame 2, both with mark 1.
    EXPECT_EQ(At(d, 2, 3), std::make_pair(1.0, 1));
    EXPECT_EQ(At(d, 2, 2), std::make_pair(0.0, 1));
    Free(d);
    inB.Fetch(0, 29, d);
    EXPECT_EQ(Channels(d), (std::vector<int>{2, 3, 4}));
    Free(d);
    EXPECT_EQ(inA.IsChannelPresent(0), 1);
    EXPECT_EQ(inB.IsChannelPresent(0), 0);
    PhChannelObject camera(editor.get(), a, cam);
    camera.Fetch(0, 29, d);
    EXPECT_EQ(Channels(d), (std::vector<int>{1, 3, 4}));
    Free(d);
    // Read-only: no edit reaches the scene, no key is reported.
    inA.SetValue(3, 4, 7);
    EXPECT_EQ(inA.GetKeyType(3, 4), -1);
    Tab<ChannelKeyList*> keys;
    EXPECT_EQ(inA.FetchKeys(0, 29, keys), 0);
    // The table still receives ten entries although the call returns 0.
    EXPECT_EQ(keys.Count(), 10);
}

TEST_F(PhaseViewTest, VelocityOfACameraAtRest) {
    std::unique_ptr<Phase> pa = Get(a);
    // The same key on every frame means no motion, so velocities must come out as exactly 0.
    for (int f = 0; f < 30; f++) pa->SetObjHex(cam, f, Key(1, 2, 3), 0);
    pa.reset();
    PhChannelObject node(editor.get(), a, cam);
    ChannelNode* vel = node.Child(2);
    ASSERT_NE(vel, nullptr);
    Tab<ChannelData*> d;
    vel->Fetch(4, 9, d);
    ASSERT_GE(d.Count(), 7);
    for (const ChannelData* c : d) {
        double v = -1;
        // The first fetched frame has no velocity, although frame 3 holds a key as well.
        // Presetting v to -1 keeps a value that was never written from passing as 0 further down.
        EXPECT_EQ(c->GetValue(4, v), 0) << c->channel;
        if (c->channel == 6) continue;
        for (int f = 5; f <= 9; f++) {
            ASSERT_EQ(c->GetValue(f, v), 1) << c->channel;
            EXPECT_EQ(v, 0) << c->channel << " " << f;
        }
    }
    Free(d);
    // The solved path node shows the camera's distance from the origin.
    node.Child(1)->Fetch(4, 4, d);
    // The key's position is (1, 2, 3), so the distance is sqrt(1 + 4 + 9) = sqrt(14), about 3.742.
    EXPECT_FLOAT_EQ(At(d, 7, 4).first, std::sqrt(14.0));
    EXPECT_FLOAT_EQ(At(d, 3, 4).first, 0.2 * 57.29577951308232);
    Free(d);
    ChannelNode* glitch = nullptr;
    int mapped = -1;
    vel->GlitchMap(3, glitch, mapped);
    // The pointers are compared, so Child has to return the same node each time it is asked for
    // child 1.
    EXPECT_EQ(glitch, node.Child(1));
    EXPECT_EQ(mapped, 3);
}

TEST_F(PhaseViewTest, LocksOfTheObjectAndItsCamera) {
    // 0x42 has bits 1 and 6 set, and bit n appears on channel n: channels 1 and 6 read 1 while
    // channel 2 reads 0.
    app->SetSolverAxisLock(cam, 2, 0x40 | 0x2, 0x42);
    PhChannelLockObject locks(editor.get(), a, cam, 3);
    Tab<ChannelData*> d;
    ASSERT_EQ(locks.Fetch(2, 2, d), 8);
    EXPECT_STREQ(d[6]->shortId, "hlfov");
    EXPECT_EQ(At(d, 1, 2).first, 1);
    EXPECT_EQ(At(d, 2, 2).first, 0);
    EXPECT_EQ(At(d, 6, 2).first, 1);
    Free(d);
    // Another axis setting exchanges the Y and Z sources.
    app->SetI(1, kClassScene, kSceneAxisSetting);
    // The same node is fetched again, so the axis setting has to be read at fetch time and not
    // kept from construction. Bit 1 now shows on channel 2.
    locks.Fetch(2, 2, d);
    EXPECT_EQ(At(d, 1, 2).first, 0);
    EXPECT_EQ(At(d, 2, 2).first, 1);
    Free(d);
}

TEST_F(PhaseViewTest, TrackerRecordsAndPrefix) {
    const TkInt solved = AddSolvedTracker(*app, cam, Vector(1, 2, 3));
    const TkInt loose = AddTestTracker(*app, cam);
    PhTrackerFork fork(editor.get(), a, cam);
    ASSERT_EQ(fork.NChild(), 2);
    // TkIdx turns a tracker into its child position, or -1 when the fork does not hold it.
    EXPECT_EQ(fork.TkIdx(loose), 1);
    EXPECT_EQ(fork.TkIdx(99), -1);
    auto* ts = static_cast<PhChannelTracker*>(fork.Child(0));
    auto* tl = static_cast<PhChannelTracker*>(fork.Child(1));
    ASSERT_EQ(ts->tracker, solved);
    Tab<ChannelData*> d;
    // The solved tracker has three position channels more than the loose one, which yields just
    // the first two records.
    ASSERT_EQ(ts->Fetch(0, 29, d), 5);
    EXPECT_EQ(Ids(d), (std::vector<std::string>{"trkena", "trkwei", "trkxpos", "trkypos", "trkzpos"}));
    EXPECT_FLOAT_EQ(At(d, 15, 3).first, 1);
    EXPECT_EQ(At(d, 15, 3).second, 1);
    Free(d);
    EXPECT_EQ(tl->Fetch(0, 29, d), 2);
    Free(d);
    EXPECT_EQ(tl->IsChannelPresent(16), 0);
    EXPECT_EQ(ts->IsChannelPresent(16), 1);
    // 0x38000 is bits 15, 16 and 17, the three position channels.
    EXPECT_EQ(ts->DefaultChannelDrawn(), 0x38000);
    RString s;
    ts->Prefix(s);
    EXPECT_STREQ(s, "");
    app->SetIsZWT(solved, 1);
    app->SetTrackerIsPegged(solved, 1);
    app->SetTrackerWantFar(solved, 1);
    ts->Prefix(s);
    // The letters come in a fixed order, whatever the order of the calls: the far flag was set
    // last but its F stands first.
    EXPECT_STREQ(s, "[F0p]");
    app->SetTrackerAxisLock(loose, 0x2);
    tl->Prefix(s);
    EXPECT_STREQ(s, "[y]");
    app->SetI(1, kClassScene, kSceneAxisSetting);
    tl->Prefix(s);
    EXPECT_STREQ(s, "[z]");
    app->SetTrackerLink(loose, solved);
    app->SetTrackerAxisLock(loose, 0);
    tl->Prefix(s);
    EXPECT_STREQ(s, "[l]");
    app->SetTrackerDist(loose, 2.0);
    // The link was set before the distance, yet the prefix shows d alone.
    tl->Prefix(s);
    EXPECT_STREQ(s, "[d]");
}

TEST_F(PhaseViewTest, TrackerColourFollowsThePhaseSelection) {
    const TkInt t0 = AddTestTracker(*app, cam), t1 = AddTestTracker(*app, cam);
    app->activeObj = cam;
    PhTrackerFork fork(editor.get(), a, cam);
    auto* n0 = static_cast<PhChannelTracker*>(fork.Child(0));
    EXPECT_EQ(n0->Flags(), 0x1000B);
    // Phase A has no selection of its own, so it follows the scene's. Both trackers count as
    // selected, and colouring one colours the other.
    app->SetSelected(t0, 1);
    app->SetSelected(t1, 1);
    ASSERT_EQ(n0->IsSelected(), 1);
    n0->SetColor(0x123456);
    EXPECT_EQ(app->GetTrackerEffColor(t1), 0x123456);
    // Phase B keeps a selection of its own, t1 only: t0, selected in the
    // scene, is not selected there and is coloured alone.
    Get(b)->SetSelected(t1, 1);
    PhTrackerFork forkB(editor.get(), b, cam);
    auto* m0 = static_cast<PhChannelTracker*>(forkB.Child(0));
    auto* m1 = static_cast<PhChannelTracker*>(forkB.Child(1));
    EXPECT_EQ(m0->IsSelected(), 0);
    m0->SetColor(0x654321);
    EXPECT_EQ(app->GetTrackerEffColor(t0), 0x654321);
    EXPECT_EQ(app->GetTrackerEffColor(t1), 0x123456);
    m1->SetColor(0x0000FF);
    EXPECT_EQ(app->GetTrackerEffColor(t0), 0x654321);
    EXPECT_EQ(app->GetTrackerEffColor(t1), 0x0000FF);
    // Phase B's selection leaves the scene's as it was.
    EXPECT_EQ(app->IsSelected(t0), 1);
}

class PhaseStereoTest : public StereoSceneTest {
protected:
    void SetUp() override {
        StereoSceneTest::SetUp();
        a = NewPlainPhase(app, "Phase A");
        b = NewPlainPhase(app, "Phase B");
    }
    int a = -1, b = -1;
};

TEST_F(PhaseStereoTest, LocksValuesAndExposure) {
    // 0x41 sets bits 0 and 6 while the mask 0xFF covers eight locks, so channels 0 and 6 read 1
    // and the other six read 0.
    app->SetStereoAxisLock(0, 4, 0x41, 0xFF);
    app->SetShotStereoChanValue(1, 0, 4, 0.5);
    app->SetShotStereoChanValue(0, 0, 4, 0.08);
    // Built from the right shot, the node still resolves to the pair whose left shot is 0.
    PhChannelStereo pair(editor.get(), a, 1);
    EXPECT_EQ(pair.leftShot, 0);
    RString s;
    pair.GetName(s);
    EXPECT_STREQ(s, "Left A/Right A Pair");
    auto* locks = static_cast<PhChannelSubStereo*>(pair.Child(kStLocks));
    auto* values = static_cast<PhChannelSubStereo*>(pair.Child(kStValues));
    Tab<ChannelData*> d;
    // The request from -10 to 100 is cut to the shot's frames, 0 to 29.
    ASSERT_EQ(locks->Fetch(-10, 100, d), 8);
    EXPECT_EQ(d[0]->firstFrame, 0);
    EXPECT_EQ(d[0]->LastFrame(), 29);
    for (int c = 0; c < 8; c++) EXPECT_EQ(At(d, c, 4), std::make_pair(c == 0 || c == 6 ? 1.0 : 0.0, 1)) << c;
    Free(d);
    ASSERT_EQ(values->Fetch(4, 4, d), 6);
    // Channel 1 is stored in radians and shown in degrees: 0.5 becomes 28.6479. Channel 0 is shown
    // as stored.
    EXPECT_NEAR(At(d, 1, 4).first, 28.6479, 5e-5);
    EXPECT_FLOAT_EQ(At(d, 0, 4).first, 0.08);
    EXPECT_EQ(At(d, 1, 4).second, 1);
    Free(d);
    EXPECT_EQ(pair.Child(kStActuals)->Fetch(0, 29, d), 6);
    Free(d);
    // 0x9 is bits 0 and 3, so two of the six channels are drawn by default.
    EXPECT_EQ(pair.Child(kStActuals)->DefaultChannelDrawn(), 0x9);
    // Read-only.
    values->SetValue(1, 4, 10);
    EXPECT_EQ(app->GetShotStereoChanValue(1, 0, 4), 0.5);
    EXPECT_EQ(values->GetKeyType(1, 4), -1);
    // The weights node opened under one phase stays closed under another.
    PhChannelStereo pairB(editor.get(), b, 0);
    pair.Child(kStWeights)->SetExposed(0, 1);
    EXPECT_EQ(pair.Child(kStWeights)->IsExposed(0), 1);
    EXPECT_EQ(pairB.Child(kStWeights)->IsExposed(0), 0);
    ChannelSubStereo sceneWeights(editor.get(), 0, 1, cams[0], cams[1], kStWeights);
    EXPECT_EQ(sceneWeights.IsExposed(0), 0);
    pair.SetExposed(0, 1);
    EXPECT_EQ(pairB.IsExposed(0), 0);
    // The same store places as the scene view: channel colours are shared.
    sceneWeights.SetChannelColor(2, 0x00FF00);
    EXPECT_EQ(pairB.Child(kStWeights)->ChannelColor(2), 0x00FF00);
    // Under the phase's stereo fork the qualified names begin with its plain name.
    PhStereoFork fork(editor.get(), a);
    ASSERT_EQ(fork.NChild(), 2);
    fork.Child(1)->Child(kStLocks)->GetFQName(s);
    EXPECT_STREQ(s, "Stereo Pairs/Left B/Right B Pair/Locks");
    EXPECT_EQ(fork.Locate(2), 1);
    // The preset 5 shows that a failed lookup leaves sub alone. The right camera of the first pair
    // is not found, while the left camera of the second pair gives child 1 and sets sub to 0.
    int sub = 5;
    EXPECT_EQ(fork.Locate(cams[1], sub), -1);
    EXPECT_EQ(sub, 5);
    EXPECT_EQ(fork.Locate(cams[2], sub), 1);
    EXPECT_EQ(sub, 0);
}

}  // namespace phase_view_tests
}  // namespace corvex::test
