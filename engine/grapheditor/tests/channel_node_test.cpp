// The channel tree's base: lazy children, view state in the store's scratch
// values, drawn and included aggregation, selection exposure, key lists.

#include <gtest/gtest.h>

#include <vector>

#include "engine/grapheditor/tests/node_fixture.h"
#include "engine/prefs/color_prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace {

class ChannelNodeTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        for (int i = 0; i < 3; i++) trackers.push_back(AddTestTracker(*app, cam));
        editor = std::make_unique<TestEditor>(app);
    }
    void TearDown() override {
        editor.reset();
        FreshSceneTest::TearDown();
    }
    // A tracker-like node: node class 2, record t, with n channels.
    NodeSpec Tracker(int t, int n = 4) {
        NodeSpec s;
        s.name = "Tracker" + std::to_string(t + 1);
        s.nodeClass = 2;
        s.index = t;
        s.nChannel = n;
        return s;
    }
    std::vector<TkInt> trackers;
    std::unique_ptr<TestEditor> editor;
};

TEST_F(ChannelNodeTest, ChildrenMadeOnceOnFirstRequest) {
    NodeSpec root;
    root.kids = {Tracker(0), Tracker(1), Tracker(2)};
    TestNode n(editor.get(), root);
    EXPECT_EQ(n.IsLeaf(), 0);
    EXPECT_EQ(n.children.Count(), 0);
    TestNode* c2 = n.Kid(2);
    ASSERT_NE(c2, nullptr);
    ASSERT_EQ(n.children.Count(), 3);
    EXPECT_EQ(n.children[0], nullptr);
    EXPECT_EQ(n.children[1], nullptr);
    EXPECT_EQ(c2->parent, &n);
    EXPECT_EQ(c2->childIndex, 2);
    EXPECT_EQ(n.Kid(2), c2);
    EXPECT_EQ(n.made, 1);
    EXPECT_EQ(n.Child(3), nullptr);  // beyond NChild
    EXPECT_EQ(n.made, 1);
    EXPECT_EQ(c2->IsLeaf(), 1);
    EXPECT_EQ(c2->itemId, -1);
    EXPECT_EQ(c2->scene, app);
}

TEST_F(ChannelNodeTest, NeutralDefaults) {
    TestNode n(editor.get(), NodeSpec{});
    RString s = "x";
    n.Prefix(s);
    EXPECT_STREQ(s, "");
    n.ChannelName(5, s);
    EXPECT_STREQ(s, "???");
    EXPECT_EQ(n.SetName("a"), -1);
    EXPECT_EQ(n.TrackerID(), -1);
    EXPECT_EQ(n.MeshID(), -1);
    EXPECT_EQ(n.GetKeyType(0, 0), -1);
    EXPECT_EQ(n.HasEnableChannel(), -1);
    EXPECT_EQ(n.GetCompositeColor(0), -1);
    EXPECT_EQ(n.GetChannelColorIndex(3), 129);
    ChannelNode* g = nullptr;
    int mapped = -1;
    EXPECT_EQ(n.GlitchMap(6, g, mapped), 1);
    EXPECT_EQ(g, &n);
    EXPECT_EQ(mapped, 6);
    n.changeMask = 0x55;
    n.Postcalculate();
    EXPECT_EQ(n.changeMask, 0u);
    KeyAddr a;
    EXPECT_EQ(n.StoreAddr(4, a), 0);
    EXPECT_EQ(a.path[3], 255);
    EXPECT_EQ(a.key, 4);
}

TEST_F(ChannelNodeTest, ExposureIsPerNodeAndPerView) {
    TestNode a(editor.get(), Tracker(0)), b(editor.get(), Tracker(1));
    for (int view : {0, 1, 2, 255}) {
        EXPECT_EQ(a.IsExposed(view), 0) << view;
        EXPECT_EQ(b.IsExposed(view), 0) << view;
    }
    a.SetExposed(1, 1);
    EXPECT_EQ(a.IsExposed(1), 1);
    EXPECT_EQ(a.IsExposed(257), 1);  // only the low 8 bits name the view
    EXPECT_EQ(a.IsExposed(0), 0);
    EXPECT_EQ(b.IsExposed(1), 0);
    a.SetExposed(1, 0);
    EXPECT_EQ(a.IsExposed(1), 0);

    // Another kind on the same record keeps its own state.
    NodeSpec fork = Tracker(0);
    fork.kind = 254;
    TestNode f(editor.get(), fork);
    f.SetExposed(0, 1);
    EXPECT_EQ(a.IsExposed(0), 0);

    // No store place: always closed, nothing written.
    TestNode loose(editor.get(), NodeSpec{});
    loose.SetExposed(0, 1);
    EXPECT_EQ(loose.IsExposed(0), 0);
    KeyAddr addr;
    EXPECT_EQ(a.StoreAddr(3, addr), 1);
    EXPECT_EQ(addr.path[0], 2);
    EXPECT_EQ(addr.path[1], 0);
    EXPECT_EQ(addr.path[2], -1);
    EXPECT_EQ(addr.path[3], 255);
    EXPECT_EQ(addr.key, 3);
}

TEST_F(ChannelNodeTest, DrawnMasksPerViewColoursShared) {
    NodeSpec s = Tracker(0);
    s.drawnDefault = 0x5;  // channels 0 and 2
    TestNode a(editor.get(), s), b(editor.get(), Tracker(1));
    b.spec.drawnDefault = 0x5;
    EXPECT_EQ(a.IsChannelDrawn(0, 0), 1);
    EXPECT_EQ(a.IsChannelDrawn(0, 1), 0);
    a.SetChannelDrawn(0, 1, 1);
    EXPECT_EQ(a.IsChannelDrawn(0, 1), 1);
    EXPECT_EQ(a.IsChannelDrawn(0, 2), 1);  // the default's other bits were kept
    EXPECT_EQ(a.IsChannelDrawn(1, 1), 0);  // another view: its own mask
    EXPECT_EQ(b.IsChannelDrawn(0, 1), 1);  // one mask for every node of the class
    a.SetChannelDrawn(1, 0, 0);
    EXPECT_EQ(a.IsChannelDrawn(1, 0), 0);
    EXPECT_EQ(a.IsChannelDrawn(0, 0), 1);
    EXPECT_EQ(a.IsChannelDrawn(0, 40), 1);  // channels past 31 have no bit

    // Colours: the preference until one is stored, then the stored one in every view.
    EXPECT_EQ(a.ChannelColor(2), ColorPref(129));
    a.SetChannelColor(2, 0x123456);
    EXPECT_EQ(a.ChannelColor(2), 0x123456);
    a.SetChannelColor(3, 0);  // black is a colour, not "none"
    EXPECT_EQ(a.ChannelColor(3), 0);
    EXPECT_EQ(b.ChannelColor(2), ColorPref(129));

    TestNode loose(editor.get(), NodeSpec{});
    loose.spec.drawnDefault = 0;
    loose.SetChannelDrawn(0, 1, 0);
    EXPECT_EQ(loose.IsChannelDrawn(0, 1), 1);
    loose.SetChannelColor(1, 0x10);
    EXPECT_EQ(loose.ChannelColor(1), ColorPref(129));
    EXPECT_EQ(loose.IsTrackIncluded(0, 1), 1);
}

TEST_F(ChannelNodeTest, IsDrawnAggregates) {
    // Own channels 0-1 present, all drawn; child A drawable with channels
    // 0 drawn and 1 not (-1); child B not drawable.
    NodeSpec top;
    top.nodeClass = 1;  // a class of its own: the masks are per node class
    top.index = 0;
    top.nChannel = 2;
    NodeSpec a = Tracker(0, 2);
    a.flags = kChanDrawable;
    a.drawnDefault = 0x1;
    NodeSpec b = Tracker(1, 2);
    b.kind = 7;
    b.drawnDefault = 0;
    top.kids = {a, b};
    TestNode n(editor.get(), top);
    EXPECT_EQ(n.Kid(0)->IsDrawn(0), -1);
    EXPECT_EQ(n.IsDrawn(0), -1);
    n.Kid(0)->SetChannelDrawn(0, 1, 1);
    EXPECT_EQ(n.IsDrawn(0), 1);  // B is not drawable: it does not count
    n.SetDrawn(0, 0);
    EXPECT_EQ(n.IsDrawn(0), 0);
    EXPECT_EQ(n.Kid(0)->IsChannelDrawn(0, 0), 0);
    n.SetDrawn(2, 1);
    EXPECT_EQ(n.IsDrawn(2), 1);
    EXPECT_EQ(n.IsDrawn(0), 0);

    NodeSpec empty;  // no present channels, no drawable children
    empty.nChannel = 3;
    empty.present = 0;
    empty.kids = {b};
    TestNode e(editor.get(), empty);
    EXPECT_EQ(e.IsDrawn(0), 0);

    // Included tracks aggregate the same way over 0x4000 children.
    NodeSpec inc = top;
    inc.kids[0].flags = kChanIncludable;
    TestNode i(editor.get(), inc);
    EXPECT_EQ(i.AnyIncluded(0), 1);
    i.Kid(0)->SetTrackIncluded(0, 1, 0);
    EXPECT_EQ(i.AnyIncluded(0), -1);
    i.SetAllIncluded(0, 0);
    EXPECT_EQ(i.AnyIncluded(0), 0);
}

TEST_F(ChannelNodeTest, ExposeSelStopsBelowNoExposeSel) {
    // root (no store) -> fork -> {selected leaf, fenced fork -> selected leaf,
    // selected leaf whose selection does not count}
    NodeSpec leaf = Tracker(0);
    leaf.flags = kChanSelCounts;
    leaf.selected = 1;
    NodeSpec hidden = Tracker(1);
    hidden.flags = kChanSelCounts;
    hidden.selected = 1;
    NodeSpec fence = Tracker(1);
    fence.kind = 9;
    fence.flags = kChanNoExposeSel | kChanSelCounts;
    fence.selected = 1;
    fence.kids = {hidden};
    NodeSpec mute = Tracker(2);
    mute.selected = 1;
    NodeSpec fork = Tracker(2);
    fork.kind = 254;
    fork.flags = kChanGroup;
    fork.kids = {leaf, fence, mute};
    NodeSpec root;
    root.flags = kChanGroup;
    root.kids = {fork};
    TestNode r(editor.get(), root);
    r.ExposeSel(3, 1);
    TestNode* f = r.Kid(0);
    EXPECT_EQ(f->Kid(0)->IsExposed(3), 1);
    EXPECT_EQ(f->IsExposed(3), 1);  // the ancestors of a selected node open
    EXPECT_EQ(f->Kid(1)->IsExposed(3), 0);
    EXPECT_EQ(f->Kid(1)->made, 0);  // never looked below the fence
    EXPECT_EQ(f->Kid(2)->IsExposed(3), 0);
    EXPECT_EQ(f->Kid(0)->IsExposed(0), 0);

    r.ExposeSel(3, 0);  // closing closes the selected node, not its ancestors
    EXPECT_EQ(f->Kid(0)->IsExposed(3), 0);
    EXPECT_EQ(f->IsExposed(3), 1);
    r.ExposeAll(3, 0);
    EXPECT_EQ(f->IsExposed(3), 0);
}

TEST_F(ChannelNodeTest, FrameRangeCachedFromShotOrAllShots) {
    app->SetShotStart(0, 2);
    app->SetShotEnd(0, 30);
    NodeSpec s;
    s.shot = 0;
    TestNode a(editor.get(), s);
    int first = -5, last = -5;
    a.FrameRange(first, last);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 30);
    EXPECT_EQ(a.InRange(30), 1);
    EXPECT_EQ(a.InRange(31), 0);
    app->SetShotEnd(0, 40);
    a.FrameRange(first, last);
    EXPECT_EQ(last, 30);  // never refreshed

    Pint second = app->NewCamera();
    app->SetShotEnd(app->GetObjShot(second), 55);
    TestNode b(editor.get(), NodeSpec{});
    b.FrameRange(first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 55);

    CvxI empty(1);
    TestEditor e(&empty);
    TestNode c(&e, NodeSpec{});
    c.FrameRange(first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
}

TEST_F(ChannelNodeTest, SelectedKeyFrames) {
    TestNode n(editor.get(), Tracker(0));
    Tab<int> got;
    got.Append(99);
    EXPECT_EQ(n.GetSelKeyFrames(3, got), 0);
    EXPECT_EQ(got.Count(), 0);
    const int frames[] = {4, 9, 12};
    n.SetSelKeyFrames(40, frames, 3);
    EXPECT_GE(n.selKeys.Count(), 41);
    EXPECT_EQ(n.GetSelKeyFrames(40, got), 3);
    EXPECT_EQ(got[2], 12);
    n.SetSelKeyFrames(40, frames, 0);
    ASSERT_NE(n.selKeys[40], nullptr);  // an empty list, not none
    EXPECT_EQ(n.GetSelKeyFrames(40, got), 0);
    EXPECT_EQ(n.GetSelKeyFrames(39, got), 0);
}

// A node whose channel 1 has keys at frames 3 and 5 and channel 2 none.
class KeyedNode : public TestNode {
public:
    using TestNode::TestNode;
    int Fetch(int first, int last, Tab<ChannelData*>& out) override {
        out.ZeroCount();
        for (int ch = 0; ch < 3; ch++) {
            ChannelData* d = new ChannelData(itemId, ch, "k");
            d->SetFrame(first, last);
            for (int f = first; f <= last; f++)
                d->Put(f, f, (ch == 1 && (f == 3 || f == 5)) ? kMarkKey : kMarkValue);
            out.Append(d);
        }
        return out.Count();
    }
    int IsTrackUsed(int ch) override { return ch != 0; }
};

TEST_F(ChannelNodeTest, FetchKeysFromFetchedMarks) {
    NodeSpec s = Tracker(0, 3);
    KeyedNode n(editor.get(), s);
    n.itemId = 17;
    Tab<ChannelKeyList*> lists;
    EXPECT_EQ(n.FetchKeys(0, 9, lists), 1);
    ASSERT_EQ(lists.Count(), 3);
    EXPECT_EQ(lists[0], nullptr);  // not a used track
    ASSERT_NE(lists[1], nullptr);
    EXPECT_EQ(lists[1]->channel, 1);
    ASSERT_EQ(lists[1]->frames.Count(), 2);
    EXPECT_EQ(lists[1]->frames[0], 3);
    EXPECT_EQ(lists[1]->frames[1], 5);
    EXPECT_EQ(lists[2], nullptr);  // an empty list is discarded
    for (ChannelKeyList* l : lists) delete l;
    EXPECT_EQ(n.FetchKeys(4, 4, lists), 0);
}

class NamedNode : public TestNode {
public:
    using TestNode::TestNode;
    void ChannelName(int ch, RString& out) override { out = ch == 0 ? "hidden" : ch == 1 ? "b" : "b"; }
};

TEST_F(ChannelNodeTest, FindChannelSkipsAbsent) {
    NodeSpec s = Tracker(0, 3);
    s.present = 0x6;
    NamedNode n(editor.get(), s);
    EXPECT_EQ(n.FindChannel("hidden"), -1);
    EXPECT_EQ(n.FindChannel("b"), 1);
    EXPECT_EQ(n.FindChannel("B"), -1);
}

// View state lives in scratch values: an undo does not take it back and a
// saved scene does not carry it.
TEST_F(ChannelNodeTest, ViewStateNeitherSavedNorUndone) {
    TestNode n(editor.get(), Tracker(0));
    app->Begin();
    app->SetTrackerName(trackers[0], "Renamed");
    n.SetExposed(0, 1);
    n.SetChannelColor(1, 0x00AA00);
    n.SetChannelDrawn(0, 2, 0);
    app->Accept("Rename");
    app->UndoScene(0);
    RString name;
    app->GetTrackerName(trackers[0], name);
    EXPECT_STREQ(name, "Tracker1");
    EXPECT_EQ(n.IsExposed(0), 1);
    EXPECT_EQ(n.ChannelColor(1), 0x00AA00);
    EXPECT_EQ(n.IsChannelDrawn(0, 2), 0);

    TempDir dir;
    ASSERT_EQ(app->Save(dir.file("s.cxi").c_str()), 1);
    CvxI other(1);
    ASSERT_EQ(other.Load(dir.file("s.cxi").c_str()), 1);
    TestEditor e(&other);
    TestNode m(&e, Tracker(0));
    EXPECT_EQ(m.IsExposed(0), 0);
    EXPECT_EQ(m.ChannelColor(1), ColorPref(129));
    EXPECT_EQ(m.IsChannelDrawn(0, 2), 1);
}

}  // namespace
}  // namespace corvex::test
