// The tree's root, its group nodes, the phase node and its forks, and a walk
// over the whole tree of a solved scene.

#include "engine/grapheditor/channel_root.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <string>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/grapheditor/channel_phase.h"
#include "engine/grapheditor/phase_view.h"
#include "engine/grapheditor/tests/channel_test_support.h"
#include "engine/phases/phase.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/stereo_rig.h"

namespace corvex::test {
namespace root_tests {

constexpr int kKindAnimPath = 47;
constexpr int kSceneAxisSetting = 4;  // scene attribute: the display axes

class RootTest : public EditorSceneTest {};

TEST_F(RootTest, SevenNamedGroups) {
    ASSERT_EQ(app->NLight(), 0);
    ChannelRoot root(editor.get(), 0, 0);
    RString s;
    root.GetName(s);
    EXPECT_STREQ(s, "Scene");
    EXPECT_EQ(root.Flags(), 0x8000);
    ASSERT_EQ(root.NChild(), 7);
    const char* names[7] = {
        "Shots", "Cameras & Objects", "Stereo Pairs", "Phases", "Active Trackers", "Lights", "Meshes"};
    for (int i = 0; i < 7; i++) {
        ASSERT_NE(root.Child(i), nullptr) << i;
        root.Child(i)->GetName(s);
        EXPECT_STREQ(s, names[i]);
        EXPECT_EQ(root.Child(i)->Flags() & kChanGroup, kChanGroup) << i;
    }
    EXPECT_EQ(root.Child(5)->NChild(), 0);
    EXPECT_EQ(root.Child(0)->NChild(), 1);
    app->SetObjName(cam, "Cam");
    root.Child(0)->Child(0)->GetFQName(s);
    EXPECT_STREQ(s, "Cam Shot");
    // Always open, in every view.
    root.SetExposed(3, 0);
    EXPECT_EQ(root.IsExposed(3), 1);
    ChannelRoot selected(editor.get(), 0, 1);
    selected.Child(4)->GetName(s);
    EXPECT_STREQ(s, "Selected Trackers");
}

TEST_F(RootTest, GroupPlacesAndUnknownTypes) {
    const int classes[5][2] = {{0, 1}, {1, 3}, {3, 14}, {5, 6}, {6, 4}};
    for (const auto& c : classes) {
        ChannelFork fork(editor.get(), c[0]);
        int kind = 255, cls = -1, idx = -1, sub = -1;
        ASSERT_EQ(fork.ScratchInfo(kind, cls, idx, sub), 1);
        EXPECT_EQ(cls, c[1]);
        EXPECT_EQ(kind, 255);
        EXPECT_EQ(idx, -1);
        EXPECT_EQ(sub, -1);
    }
    // A group exposed in one view is held on its class's table.
    ChannelFork shots(editor.get(), 0);
    shots.SetExposed(2, 1);
    EXPECT_EQ(ChannelFork(editor.get(), 0).IsExposed(2), 1);
    EXPECT_EQ(ChannelFork(editor.get(), 1).IsExposed(2), 0);
    for (int t : {2, 4, 7, -1}) {
        ChannelFork odd(editor.get(), t);
        RString s;
        odd.GetName(s);
        EXPECT_STREQ(s, "???");
        EXPECT_EQ(odd.NChild(), 0);
        EXPECT_EQ(odd.Child(0), nullptr);
    }
    ChannelDummy dummy(editor.get());
    RString s;
    dummy.GetName(s);
    EXPECT_STREQ(s, "(nothing selected)");
    EXPECT_EQ(dummy.NChild(), 0);
}

class PhaseNodeTest : public EditorSceneTest {
protected:
    std::unique_ptr<Phase> Get(int i) { return std::unique_ptr<Phase>(app->GetPhase(i)); }
};

TEST_F(PhaseNodeTest, ParametersInTheirDisplaySign) {
    app->SetI(1, kClassScene, kSceneAxisSetting);
    const int p = app->NewPhase(kKindAnimPath);
    ASSERT_GE(p, 0);
    app->SetPhaseName(p, "Anim");
    ChannelPhase node(editor.get(), p);
    ASSERT_EQ(node.NChannel(), 7);
    EXPECT_EQ(node.params[2], 2);
    ASSERT_EQ(Get(p)->GetParSign(2, 1), -1.0);
    Get(p)->SetParA(2, 5, 2.5);
    Tab<ChannelData*> d;
    ASSERT_EQ(node.Fetch(0, 9, d), 7);
    EXPECT_EQ(At(d, 2, 5), std::make_pair(-2.5, 2));
    EXPECT_EQ(At(d, 2, 6).second, 1);
    EXPECT_EQ(At(d, 1, 5).second, 1);
    // Parameters belong to no shot: the span is taken as asked.
    EXPECT_EQ(d[0]->firstFrame, 0);
    EXPECT_EQ(d[0]->LastFrame(), 9);
    RString s, want;
    node.ChannelName(2, s);
    Get(p)->GetParName(2, want, 1);
    EXPECT_STREQ(s, want);
    EXPECT_STREQ(d[2]->shortId, want);
    Free(d);
    node.SetValue(2, 5, -4);
    EXPECT_EQ(Get(p)->GetParA(2, 5), 4);
    EXPECT_EQ(node.changeMask, 1u << 2);
    EXPECT_GE(node.GetKeyType(2, 5), 0);
    node.SetKeyType(2, 5, 1);
    EXPECT_EQ(node.GetKeyType(2, 5), 1);
    node.DeleteKey(2, 5);
    EXPECT_EQ(node.GetKeyType(2, 5), -1);
    EXPECT_FALSE(Get(p)->IsKeyParA(2, 5));
    // Outside the frames of the scene nothing is edited.
    node.changeMask = 0;
    node.SetValue(2, 500, 1);
    EXPECT_EQ(node.changeMask, 0u);
    EXPECT_EQ(node.GetKeyType(2, 500), -1);
    // Ranges: the blend is on the unit range, the position a distance.
    EXPECT_EQ(node.GetChannelRangeIndex(0), 3);
    EXPECT_EQ(node.GetChannelRangeIndex(1), 5);
    EXPECT_EQ(node.GetChannelRangeIndex(4), 34);
}

// The span is taken as asked, so it may end at the last int: the frame loop
// must stop there, and a span too long for a record leaves it empty.
TEST_F(PhaseNodeTest, FetchOfASpanEndingAtTheLastInt) {
    const int p = app->NewPhase(kKindAnimPath);
    ASSERT_GE(p, 0);
    ChannelPhase node(editor.get(), p);
    ASSERT_EQ(node.NChannel(), 7);
    Tab<ChannelData*> d;
    ASSERT_EQ(node.Fetch(INT_MAX - 2, INT_MAX, d), 7);
    for (ChannelData* c : d) {
        EXPECT_EQ(c->firstFrame, INT_MAX - 2);
        ASSERT_EQ(c->values.Count(), 3);
        EXPECT_EQ(c->keyTypes[2], 1);
    }
    Free(d);
    ASSERT_EQ(node.Fetch(INT_MIN, INT_MAX, d), 7);
    for (ChannelData* c : d) EXPECT_EQ(c->values.Count(), 0);
    Free(d);
}

TEST_F(PhaseNodeTest, RangeColourAndOffsetTables) {
    GUITxSpec spec{};
    struct Case {
        int kind;
        const char* config;
        int range;
    } cases[] = {{kGUINumber, "0 1", 3},    {kGUINumber, "0 2", 34},        {kGUINumber, "", 34},
                 {kGUINumber, nullptr, 34}, {kGUIAngle, "0 1", 7},          {kGUIAngle, "-180 180", 7},
                 {kGUIDistance, "0 1", 5},  {kGUINumber, "0.0 1.0 0.01", 3}};
    for (const Case& c : cases) {
        spec.kind = c.kind;
        spec.config = c.config;
        EXPECT_EQ(ChannelPhase::RangeFromSpec(&spec), c.range)
            << c.kind << " " << (c.config ? c.config : "null");
    }
    EXPECT_EQ(ChannelPhase::RangeFromSpec(nullptr), 34);

    const int p = app->NewPhase(5), q = app->NewPhase(5);
    ASSERT_GE(q, 0);
    ChannelPhase node(editor.get(), p), twin(editor.get(), q);
    EXPECT_EQ(node.GetChannelColorIndex(0), 123);
    EXPECT_EQ(node.GetChannelColorIndex(12), 215);
    EXPECT_EQ(node.GetChannelColorIndex(13), 123);
    EXPECT_EQ(node.GetChannelColorIndex(25), 215);
    EXPECT_EQ(node.GetChannelColorIndex(-1), 0);
    const int off = node.GetChannelOffsetIndex(33);
    EXPECT_EQ(off, chanOffsetAlloc.Assign(28, 32, 1));
    EXPECT_EQ(twin.GetChannelOffsetIndex(33), off);
    // An unset colour shows as the preference.
    EXPECT_EQ(node.GetColor(), ColorPref(244));
}

TEST_F(PhaseNodeTest, SelectionColourAndMasks) {
    const int p = app->NewPhase(27), q = app->NewPhase(27), r = app->NewPhase(27);
    ChannelPhase np(editor.get(), p), nq(editor.get(), q), nr(editor.get(), r);
    app->SetPhaseSel(q, 1);
    np.SetColor(0x112233);
    EXPECT_EQ(app->GetPhaseColor(p), 0x112233);
    EXPECT_EQ(app->NSelPhase(), 1);
    EXPECT_EQ(np.IsSelected(), 1);
    EXPECT_EQ(nq.IsSelected(), 0);
    nq.SetSelected(1, 1);
    nq.SetColor(0x445566);
    EXPECT_EQ(app->GetPhaseColor(p), 0x445566);
    EXPECT_EQ(app->GetPhaseColor(q), 0x445566);
    EXPECT_NE(app->GetPhaseColor(r), 0x445566);
    EXPECT_EQ(app->NSelPhase(), 2);
    np.SetSelected(0, 1);
    EXPECT_EQ(app->NSelPhase(), 1);
    EXPECT_EQ(nq.IsSelected(), 1);
    nr.SetSelected(1, 0);
    EXPECT_EQ(app->NSelPhase(), 1);
    EXPECT_EQ(nr.IsSelected(), 1);
    // Masks live on each phase's own record.
    EXPECT_EQ(np.IsChannelDrawn(0, 3), 1);
    np.SetChannelDrawn(0, 3, 0);
    EXPECT_EQ(np.IsChannelDrawn(0, 3), 0);
    EXPECT_EQ(np.IsChannelDrawn(0, 2), 1);
    EXPECT_EQ(nq.IsChannelDrawn(0, 3), 1);
    np.SetTrackIncluded(1, 4, 0);
    EXPECT_EQ(np.IsTrackIncluded(1, 4), 0);
    EXPECT_EQ(np.IsTrackIncluded(0, 4), 1);
    EXPECT_EQ(nq.IsTrackIncluded(1, 4), 1);
    RString s;
    ASSERT_EQ(np.SetName("Renamed"), 1);
    np.GetName(s);
    EXPECT_STREQ(s, "Renamed");
    EXPECT_EQ(np.SetName(nullptr), 1);
}

TEST_F(PhaseNodeTest, ChildrenAndQualifiedNames) {
    app->SetObjName(cam, "Cam");
    const int p = app->NewPhase(27);
    app->SetPhaseName(p, "Solve Here");
    ChannelPhase node(editor.get(), p);
    std::unique_ptr<Phase> ph = Get(p);
    while (ph->NPar() > 0) ph->DelPar(0);
    ph.reset();
    ChannelPhase bare(editor.get(), p);
    EXPECT_EQ(bare.NChannel(), 0);
    ASSERT_EQ(bare.NChild(), 2);
    EXPECT_EQ(bare.NewChild(2), nullptr);
    RString s;
    bare.Child(0)->GetName(s);
    EXPECT_STREQ(s, "Stereo Pairs");
    bare.Child(1)->GetName(s);
    EXPECT_STREQ(s, "Cameras & Objects");
    ChannelNode* objects = bare.Child(1);
    ASSERT_EQ(objects->NChild(), app->NObj());
    ChannelNode* camera = objects->Child(0);
    ASSERT_NE(camera, nullptr);
    camera->Child(0)->GetFQName(s);
    EXPECT_STREQ(s, "Solve Here/Cam/Seed Path");
    camera->Child(5)->GetFQName(s);
    EXPECT_STREQ(s, "Solve Here/Cam/Cam Trackers");
    // Phase and forks keep their exposure on the phase's record.
    int kind = 255, cls = -1, idx = -1, sub = -1;
    objects->ScratchInfo(kind, cls, idx, sub);
    EXPECT_EQ(cls, kClassPhase);
    EXPECT_EQ(idx, p);
    EXPECT_EQ(sub, 64);
    Tab<ChannelKeyList*> keys;
    EXPECT_EQ(objects->FetchKeys(0, 9, keys), 0);
    EXPECT_EQ(PhChannelFork(editor.get(), p, 2).NChild(), 0);
}

// A walk over every node of a tree: each node is met once, each child asked
// for only below NChild and made once, and every read a window makes runs.
class Walker {
public:
    explicit Walker(int view) : view(view) {}
    void Walk(ChannelNode* n, int depth) {
        ASSERT_LT(depth, 12);
        ASSERT_TRUE(seen.insert(n).second) << "node met twice";
        RString s;
        n->GetName(s);
        n->GetFQName(s);
        n->Prefix(s);
        n->Flags();
        n->GetColor();
        n->IsSelected();
        n->IsExposed(view);
        n->IsVisible();
        n->TrackerID();
        n->GetShot();
        int first = 0, last = 0;
        n->FrameRange(first, last);
        const int nc = n->NChannel();
        for (int c = 0; c < nc; c++) {
            n->ChannelName(c, s);
            n->TrackName(c, s);
            n->IsChannelPresent(c);
            n->IsTrackUsed(c);
            n->GetChannelPrimary(c);
            n->ChannelColor(c);
            n->GetChannelRangeIndex(c);
            n->GetChannelOffsetIndex(c);
            n->IsChannelDrawn(view, c);
            n->GetKeyType(c, first);
            n->GetTrackEnable(c, first);
        }
        if (window) first = windowFirst, last = windowLast;
        Tab<ChannelData*> d;
        const int got = window ? n->Fetch(first, last, d) : n->Fetch(first - 3, last + 3, d);
        EXPECT_EQ(got, d.Count());
        int prev = -1;
        for (ChannelData* c : d) {
            ASSERT_NE(c, nullptr);
            EXPECT_GT(c->channel, prev);
            EXPECT_LT(c->channel, nc);
            prev = c->channel;
            if (window && c->values.Count() > 0) {
                EXPECT_GE(c->firstFrame, windowFirst);
                // The active trackers' span may run one frame past the request.
                EXPECT_LE(c->LastFrame(), int64_t(windowLast) + 1);
            }
        }
        records += d.Count();
        Free(d);
        Tab<ChannelKeyList*> keys;
        n->FetchKeys(first, last, keys);
        EXPECT_EQ(keys.Count(), nc);
        for (ChannelKeyList* k : keys) delete k;
        const int nk = n->NChild();
        for (int i = 0; i < nk; i++) {
            ChannelNode* c = n->Child(i);
            ASSERT_NE(c, nullptr) << "child " << i << " of " << n->NChild();
            EXPECT_EQ(n->Child(i), c);
            EXPECT_EQ(c->parent, n);
            Walk(c, depth + 1);
        }
        EXPECT_EQ(n->Child(nk), nullptr);
        EXPECT_EQ(n->children.Count(), nk);
        n->IsDrawn(view);
        n->AnyIncluded(view);
    }
    // Every fetch asks for this span instead of the node's own frames
    // widened by three.
    void Window(int first, int last) {
        window = true;
        windowFirst = first;
        windowLast = last;
    }
    int view;
    bool window = false;
    int windowFirst = 0, windowLast = 0;
    std::set<ChannelNode*> seen;
    long records = 0;
};

class TreeWalkTest : public ShotKitSceneTest {
protected:
    // A solved stereo rig with a moving object, a light, a mesh, a spline and
    // three phases (the first animates a path): something under every group.
    // Answers the path phase's index.
    int BuildWholeScene() {
        shotkit::StereoRigOptions rig = shotkit::StereoRigShot(10, 12, 0);
        std::string error;
        EXPECT_EQ(shotkit::BuildStereoRig(*app, rig, truth, &error), 1) << error;
        EXPECT_GE(Solve(), 1) << Log();
        const Pint moving = app->NewObj(1);
        AddTestTracker(*app, moving);
        app->NewLight();
        app->NewMesh();
        const PoinT a(-0.5, -0.5), b(0.5, 0.5);
        app->NewSpline(0, 2, &a, &b);
        const int anim = app->NewPhase(kKindAnimPath);
        app->NewPhase(27);
        app->NewPhase(3);
        return anim;
    }
};

TEST_F(TreeWalkTest, WholeTreeOfASolvedScene) {
    const int anim = BuildWholeScene();
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(anim, 0);
    ASSERT_EQ(app->NPhase(), 3);
    ASSERT_EQ(app->InStereoShot(0), 1);
    TestEditor ed(app);
    ChannelRoot root(&ed, 0, 0);
    Walker w(0);
    w.Walk(&root, 0);
    // The stereo pair shows in the scene view and in each phase.
    EXPECT_EQ(root.Child(2)->NChild(), 1);
    EXPECT_EQ(root.Child(3)->NChild(), 3);
    EXPECT_EQ(root.Child(3)->Child(0)->Child(0)->NChild(), 1);
    EXPECT_GT(w.records, 0);
    // Each phase shows the solved left camera as solved, its first tracker with a world position.
    ChannelNode* left = root.Child(3)->Child(1)->Child(1)->Child(0);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->IsChannelPresent(0), 1);
    ChannelNode* trackers = left->Child(5);
    ASSERT_GT(trackers->NChild(), 0);
    EXPECT_EQ(trackers->Child(0)->IsChannelPresent(15), 1);
    // Root 1 + 7 groups, every shot, object, phase, light and mesh below them.
    EXPECT_GT(w.seen.size(), 8u + 2 + 3 + 3 + 1 + 1);
}

// Shots a script or a stored scene ends at INT_MAX: every node fetches the
// last frames there and its frame walk stops at the last one.
TEST_F(TreeWalkTest, WholeTreeAtTheEndOfTheIntRange) {
    BuildWholeScene();
    ASSERT_FALSE(HasFailure());
    for (ShInt s = 0; s < app->NShot(); s++) app->SetShotEnd(s, INT_MAX);
    TestEditor ed(app);
    ChannelRoot root(&ed, 0, 0);
    Walker w(0);
    w.Window(INT_MAX - 3, INT_MAX);
    w.Walk(&root, 0);
    EXPECT_GT(w.records, 0);
}

}  // namespace root_tests
}  // namespace corvex::test
