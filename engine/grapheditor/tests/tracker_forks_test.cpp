// The tracker forks' children and summary channels, and the tracker node's
// corner, pose and crosshair children.

#include "engine/grapheditor/tracker_forks.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/grapheditor/channel_tracker.h"
#include "engine/grapheditor/tests/error_scene.h"
#include "engine/grapheditor/tests/node_fixture.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace fork_tests {

// Gives trackers hand-made histories and checks what the forks and tracker sub-nodes report about
// them. The usual path is to store status and positions through the application, build a node on a
// TestEditor, fetch its channel records, and compare value and mark by channel and frame. The
// first tests cover the fetched frame span and the counts of trackers, the later ones the corner,
// pose and crosshair nodes with their edits, and the last one the error channels against an
// independent numpy calculation. Fetched records belong to the test. This mask is the status a
// tracked frame gets.
constexpr int kValid = TrackProcessed | TrackEnabled | TrackValid;

// Deletes the records and empties the table, so the same table can go into the next Fetch without
// holding stale pointers.
void Free(Tab<ChannelData*>& d) {
    for (ChannelData* c : d) delete c;
    d.ZeroCount();
}

// Searches by channel number, since a record's position in the table need not match its channel:
// the crosshair node's channel 2 sits at position 0.
const ChannelData* Find(const Tab<ChannelData*>& d, int ch) {
    for (const ChannelData* c : d)
        if (c->channel == ch) return c;
    return nullptr;
}

// Value and mark of one channel at one frame; mark -1 when the record is missing.
std::pair<double, int> At(const Tab<ChannelData*>& d, int ch, int f) {
    const ChannelData* c = Find(d, ch);
    if (!c) return {0, -1};
    // Starting from 0 gives a frame without a value a fixed result to compare with, the pair (0,
    // 0).
    double v = 0;
    int m = c->GetValue(f, v);
    return {v, m};
}

// Fixture with one shot of frames 0 to 100, so the end frame and the frame count of 101 have to be
// set together. The camera is made the active object because a fork built with -1 lists the active
// object's trackers.
class TrackerForkTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetShotEnd(0, 100);
        app->SetShotFrameCount(0, 101);
        app->activeObj = cam;
        editor = std::make_unique<TestEditor>(app);
    }
    void TearDown() override {
        // The editor holds a plain pointer to the application, so it goes before the base fixture
        // is torn down.
        editor.reset();
        FreshSceneTest::TearDown();
    }
    // Makes a tracker that is enabled from frame 0 but has a valid position on the listed frames
    // alone. A negative object means the camera. The x position is 0.01 times the frame, so
    // positions differ between frames.
    TkInt Valid(const std::vector<int>& frames, Pint o = -1) {
        TkInt t = app->NewTracker(o < 0 ? cam : o);
        app->SetTrackerEnable(t, 0, 1);
        for (int f : frames) app->SetTrackerHistory(t, f, kValid, PoinT(0.01 * f, 0.02), 0.5, 1);
        return t;
    }
    std::unique_ptr<TestEditor> editor;
};

TEST_F(TrackerForkTest, SpanRunsOnePastTheRequestWithinTheShot) {
    Valid({1, 2, 3});
    ActTrackerFork fork(editor.get(), -1, 0);
    Tab<ChannelData*> d;
    // A request for 10 to 20 yields records for 10 to 21.
    ASSERT_EQ(fork.Fetch(10, 20, d), 2);  // unsolved: no solved or error channels
    for (ChannelData* c : d) {
        EXPECT_EQ(c->firstFrame, 10);
        EXPECT_EQ(c->LastFrame(), 21);
    }
    EXPECT_STREQ(d[0]->shortId, "tfnrmc");
    EXPECT_STREQ(d[1]->shortId, "tffarc");
    Free(d);
    int first, last;
    fork.FrameRange(first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 100);
    // At the shot's end the span stops there and the last frame repeats the one before.
    Valid({97, 98, 99, 100});
    ActTrackerFork end(editor.get(), -1, 0);
    ASSERT_EQ(end.Fetch(95, 100, d), 2);
    EXPECT_EQ(d[0]->LastFrame(), 100);
    // The new tracker is valid on 99 and 100, so frame 99 counts 1. Frame 100 has no next frame to
    // compare with and takes over that 1 instead of dropping to 0.
    EXPECT_EQ(At(d, 0, 99).first, 1);
    EXPECT_EQ(At(d, 0, 100).first, 1);
    Free(d);
}

// A shot whose start lies below frame 0 (a script's "start" or a stored
// scene can set one): the counts were read before their arrays.
TEST_F(TrackerForkTest, ShotStartingBelowFrameZeroCountsFromZero) {
    Valid({0, 1, 2});
    app->SetShotStart(0, -3);
    ActTrackerFork fork(editor.get(), -1, 0);
    Tab<ChannelData*> d;
    ASSERT_EQ(fork.Fetch(-10, 5, d), 2);
    // The start is cut from -10 to the shot's -3, while the end is still one past the request, 5 +
    // 1 = 6.
    EXPECT_EQ(d[0]->firstFrame, -3);
    EXPECT_EQ(d[0]->LastFrame(), 6);
    // Frames below 0 carry a real value of 0 with mark 1, not a gap.
    for (int f = -3; f < 0; f++) EXPECT_EQ(At(d, 0, f), std::make_pair(0.0, 1)) << f;
    EXPECT_EQ(At(d, 0, 0).first, 1);
    EXPECT_EQ(At(d, 0, 1).first, 1);
    // Valid frames 0, 1 and 2 make two steps, 0 to 1 and 1 to 2, so frame 2 itself counts 0.
    EXPECT_EQ(At(d, 0, 2).first, 0);
    Free(d);
}

// A request for every frame there is: the frame past the request does not
// wrap around, the span is the whole shot.
TEST_F(TrackerForkTest, RequestOfTheWholeIntRangeSpansTheShot) {
    Valid({1, 2, 3});
    ActTrackerFork fork(editor.get(), -1, 0);
    Tab<ChannelData*> d;
    ASSERT_EQ(fork.Fetch(INT_MIN, INT_MAX, d), 2);
    for (ChannelData* c : d) {
        EXPECT_EQ(c->firstFrame, 0);
        EXPECT_EQ(c->LastFrame(), 100);
    }
    // Frame 1 carries on to frame 2 and counts; frame 3 is the tracker's last and does not.
    EXPECT_EQ(At(d, 0, 1), std::make_pair(1.0, 1));
    EXPECT_EQ(At(d, 0, 3), std::make_pair(0.0, 1));
    Free(d);
}

// A shot a script or a stored scene ends at INT_MAX: the counts are those of
// any shot, the last frame repeats the one before, and nothing steps past it.
TEST_F(TrackerForkTest, ShotEndingAtIntMax) {
    Valid({1, 2, 3});
    app->SetShotEnd(0, INT_MAX);
    // spanLast is last plus one where the shot allows it: 9 gives 10, while INT_MAX stays INT_MAX.
    // In the lower two rows frames 1 and 3 lie before the fetched span, so both are expected as 0.
    const struct {
        const char* name;
        int first, last, spanLast;
        double at1, at3;
    } cases[] = {
        {"early frames", 0, 9, 10, 1, 0},
        {"last frames", INT_MAX - 3, INT_MAX, INT_MAX, 0, 0},
        {"last frame", INT_MAX, INT_MAX, INT_MAX, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ActTrackerFork fork(editor.get(), -1, 0);
        Tab<ChannelData*> d;
        ASSERT_EQ(fork.Fetch(c.first, c.last, d), 2);
        EXPECT_EQ(d[0]->firstFrame, c.first);
        EXPECT_EQ(d[0]->LastFrame(), c.spanLast);
        EXPECT_EQ(At(d, 0, 1).first, c.at1);
        EXPECT_EQ(At(d, 0, 3).first, c.at3);
        // The mark must be 1 even at INT_MAX, so the final frame is filled and not left out.
        EXPECT_EQ(At(d, 0, c.spanLast), std::make_pair(0.0, 1));
        Free(d);
    }
}

TEST_F(TrackerForkTest, CountsTrackersThatCarryOnToTheNextFrame) {
    // This tracker is valid on 5 and 6, so it adds to the normal count at 5 only. The next one has
    // no frame 6 and adds nothing anywhere.
    Valid({5, 6});
    Valid({5});
    TkInt far = Valid({5, 6, 7});
    app->SetTrackerWantFar(far, 1);
    TkInt zwt = Valid({5, 6, 7});
    app->SetIsZWT(zwt, 1);
    ActTrackerFork fork(editor.get(), -1, 0);
    // The tracker set by SetIsZWT is still a child, although neither count includes it.
    EXPECT_EQ(fork.NChild(), 4);
    Tab<ChannelData*> d;
    fork.Fetch(0, 10, d);
    const std::vector<std::vector<double>> want = {// frame, normal, far
                                                   {4, 0, 0},
                                                   {5, 1, 1},
                                                   {6, 0, 1},
                                                   {7, 0, 0}};
    // At frame 5 one normal and one far tracker carry on. At frame 6 just the far one still has a
    // following frame, and at frame 7 nobody has.
    for (const auto& w : want) {
        const int f = static_cast<int>(w[0]);
        EXPECT_EQ(At(d, kTfChNormal, f), std::make_pair(w[1], 1)) << f;
        EXPECT_EQ(At(d, kTfChFar, f), std::make_pair(w[2], 1)) << f;
    }
    Free(d);
}

TEST_F(TrackerForkTest, HeldFramesZeroTheNormalCountOnly) {
    std::vector<int> frames;
    for (int f = 0; f <= 40; f++) frames.push_back(f);
    TkInt far = Valid(frames);
    app->SetTrackerWantFar(far, 1);
    Valid(frames);
    // Holds the camera on frames 5 to 30; the call after the loop clears the hold bit at 31, so
    // the hold has an end.
    for (int f = 5; f <= 30; f++) app->SetSolverAxisLock(cam, f, kLockHold, kLockHold);
    app->SetSolverAxisLock(cam, 31, 0, kLockHold);
    Tab<int> changes, hold;
    app->GetHoldTiming(cam, 0, 100, changes, hold);
    // Confirms first that the scene itself sees frame 10 as held and frame 2 as free. Otherwise a
    // wrong count below could come from the set-up.
    ASSERT_TRUE(hold[10]);
    ASSERT_FALSE(hold[2]);
    ActTrackerFork fork(editor.get(), -1, 0);
    Tab<ChannelData*> d;
    fork.Fetch(0, 20, d);
    EXPECT_EQ(At(d, kTfChNormal, 2).first, 1);
    EXPECT_EQ(At(d, kTfChNormal, 10).first, 0);
    // Both trackers are valid on every frame from 0 to 40, so the drop of the normal count to 0
    // comes from the hold, and the far count staying at 1 shows that it is unaffected.
    EXPECT_EQ(At(d, kTfChFar, 10).first, 1);
    Free(d);
}

TEST_F(TrackerForkTest, EmptyListAndForkOfOneObject) {
    // The last argument 1 asks for the selected trackers, of which there are none here.
    ActTrackerFork empty(editor.get(), -1, 1);
    RString name;
    empty.GetName(name);
    EXPECT_STREQ(name, "Selected Trackers");
    EXPECT_EQ(empty.NChild(), 0);
    EXPECT_EQ(empty.IsChannelPresent(kTfChNormal), 0);
    EXPECT_EQ(empty.IsChannelPresent(kTfChFar), 0);
    Tab<ChannelData*> d;
    ASSERT_EQ(empty.Fetch(0, 5, d), 2);  // absent, but fetched as zeros
    EXPECT_EQ(At(d, 0, 3), std::make_pair(0.0, 1));
    Free(d);

    Pint other = app->NewObj(1);
    // Set again after the second object is made, so the fork built with -1 below lists the
    // camera's trackers whatever NewObj does to the active object.
    app->activeObj = cam;
    app->SetObjName(cam, "Camera01");
    TkInt a = Valid({1, 2}), b = Valid({1, 2});
    TkInt c = Valid({1, 2}, other);
    TrackerFork fork(editor.get(), cam);
    fork.GetName(name);
    EXPECT_STREQ(name, "Camera01 Trackers");
    EXPECT_EQ(fork.Flags(), 0xA000);
    EXPECT_EQ(fork.NChild(), 2);
    EXPECT_EQ(fork.TkIdx(a), 0);
    EXPECT_EQ(fork.TkIdx(b), 1);
    // Tracker c belongs to the other object, so it has no position in this fork.
    EXPECT_EQ(fork.TkIdx(c), -1);
    EXPECT_EQ(fork.Child(1)->TrackerID(), b);
    // A fork of one object has no summary channels, unlike the act forks above.
    EXPECT_EQ(fork.NChannel(), 0);
    int kind = 255, cls = -1, idx = -1, sub = -1;
    ASSERT_EQ(fork.ScratchInfo(kind, cls, idx, sub), 1);
    EXPECT_EQ(std::vector<int>({kind, cls, idx, sub}), std::vector<int>({255, 3, cam, 8}));
    ActTrackerFork act(editor.get(), -1, 0);
    EXPECT_EQ(act.TkIdx(c), -1);
    EXPECT_EQ(act.TkIdx(b), 1);
    ASSERT_EQ(act.ScratchInfo(kind, cls, idx, sub), 1);
    // This fork's store place has index -1, so it is tied to no single object.
    EXPECT_EQ(std::vector<int>({kind, cls, idx, sub}), std::vector<int>({254, 2, -1, -1}));
}

// Planar trackers: corners and pose as the tracker node's children.
TEST_F(TrackerForkTest, PlanarCornersKeyedTrackedAndAtInfinity) {
    TkInt t = Valid({3, 4, 5});
    app->SetTrackerType(t, kTrackerPlanar);
    app->SetPlanarMotionType(t, 0);
    const PoinT keyed[4] = {{-0.5, 0.4}, {0.5, 0.4}, {-0.5, -0.4}, {0.5, -0.4}};
    for (int c = 0; c < 4; c++) app->SetPlanarKeyCorner(c, t, 3, keyed[c]);
    // The keyed bit marks frame 3 as a key frame, so its corners are expected from the four key
    // corners and with the key mark.
    app->SetTrackerHistory(t, 3, kValid | TrackKeyed, PoinT(0, 0), 0.5, 1);
    // Tracked corners are homogeneous (x, y, w) and shown as x/w and y/w: (0.2, 0.4, 2) becomes
    // (0.1, 0.2) and (3, -3, 3) becomes (1, -1). The second corner has w = 0 and so no finite
    // position; it must give mark 0 instead of a division by zero.
    const Vector tracked[4] = {{0.2, 0.4, 2}, {0.1, 0.1, 0}, {-1, 1, 1}, {3, -3, 3}};
    app->SetPlanarCorners(t, 4, tracked);

    ChannelTracker node(editor.get(), t, cam);
    ASSERT_EQ(node.NChild(), 1);  // 2-D: corners only
    ChannelNode* corners = node.ChildFromSubChan(128);
    ASSERT_NE(corners, nullptr);
    // With motion type 0 there is no pose child, so asking for 129 gives null.
    EXPECT_EQ(node.ChildFromSubChan(129), nullptr);
    RString name;
    corners->GetName(name);
    EXPECT_STREQ(name, "Corners");
    EXPECT_EQ(corners->Flags(), 0x4020);
    EXPECT_EQ(corners->TrackerID(), t);

    Tab<ChannelData*> d;
    ASSERT_EQ(corners->Fetch(0, 6, d), 8);
    for (int c = 0; c < 4; c++) {
        // Corner c uses channel 2c for U and 2c + 1 for V.
        EXPECT_NEAR(At(d, 2 * c, 3).first, keyed[c].x, 1e-7);
        EXPECT_NEAR(At(d, 2 * c + 1, 3).first, keyed[c].y, 1e-7);
        EXPECT_EQ(At(d, 2 * c, 3).second, kMarkKey);
    }
    // Records hold floats, so the expected value is the float nearest 0.1 widened to double;
    // comparing with 0.1 itself would fail.
    EXPECT_EQ(At(d, 0, 4), std::make_pair(double(0.1f), 1));
    EXPECT_EQ(At(d, 1, 4), std::make_pair(double(0.2f), 1));
    EXPECT_EQ(At(d, 2, 4), std::make_pair(0.0, 0));  // w = 0
    EXPECT_EQ(At(d, 3, 4), std::make_pair(0.0, 0));
    EXPECT_EQ(At(d, 6, 4), std::make_pair(1.0, 1));
    EXPECT_EQ(At(d, 0, 6), std::make_pair(0.0, 0));  // not tracked
    Free(d);

    // An edit keys all four corners; deleting removes the key whatever the channel.
    PoinT before[4];
    app->GetPlanarCorners(t, 4, nullptr, nullptr, before);
    // Channel 5 is corner 2's V. Corner 0 becomes keyed as well, and the coordinates that were not
    // edited keep the values read just before.
    corners->SetValue(5, 4, 0.25);
    EXPECT_TRUE(app->IsPlanarKeyCornerKeyed(0, t, 4));
    EXPECT_NEAR(app->GetPlanarKeyCorner(2, t, 4).y, 0.25, 1e-12);
    EXPECT_EQ(app->GetPlanarKeyCorner(0, t, 4).x, before[0].x);
    EXPECT_EQ(app->GetPlanarKeyCorner(2, t, 4).x, before[2].x);
    // Switched off from frame 8, the tracker has no outcome on frame 10, so the edit there must
    // not create a key.
    app->SetTrackerEnable(t, 8, 0);
    ASSERT_EQ(app->GetTrackerOutcome(t, 10), 0);
    corners->SetValue(0, 10, 0.5);  // no tracking status there
    EXPECT_FALSE(app->IsPlanarKeyCornerKeyed(0, t, 10));
    // Channel 7 belongs to corner 3, yet corner 0 loses its key too.
    corners->DeleteKey(7, 4);
    EXPECT_FALSE(app->IsPlanarKeyCornerKeyed(0, t, 4));
}

TEST_F(TrackerForkTest, CrosshairChannelsOfTheAnimatedPointOnly) {
    TkInt t = Valid({1, 2});
    // Two keys, at 2 and 6, animate point 1 while point 0 stays still. Channels 2 and 3 therefore
    // exist and channel 0 does not.
    app->SetTrackerCrosshair(1, t, 2, PoinT(0.3, -0.1));
    app->SetTrackerCrosshair(1, t, 6, PoinT(0.5, 0.1));
    ASSERT_FALSE(app->IsTrackerCrosshairAnimated(0, t));
    ChannelTracker node(editor.get(), t, cam);
    ASSERT_EQ(node.NChild(), 1);
    ChannelNode* x = node.ChildFromSubChan(130);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->IsChannelPresent(0), 0);
    EXPECT_EQ(x->IsChannelPresent(3), 1);
    // Both coordinates of a point share one key track, held under the U channel: track 2 is used,
    // track 3 is not, and channel 3 names 2 as its primary.
    EXPECT_EQ(x->IsTrackUsed(2), 1);
    EXPECT_EQ(x->IsTrackUsed(3), 0);
    EXPECT_EQ(x->GetChannelPrimary(3), 2);
    Tab<ChannelData*> d;
    ASSERT_EQ(x->Fetch(0, 8, d), 2);
    EXPECT_EQ(d[0]->channel, 2);
    EXPECT_EQ(d[1]->channel, 3);
    EXPECT_EQ(At(d, 2, 2), std::make_pair(double(0.3f), 2));
    // Frame 4 lies between the two keys, so it shows a value with the plain mark 1, not the 2 of a
    // keyed frame.
    EXPECT_EQ(At(d, 3, 4).second, 1);
    Free(d);
    // Editing an unkeyed frame makes a key there. The neighbouring frame 5 still reports -1,
    // meaning no key.
    x->SetValue(3, 4, 0.7);
    EXPECT_NEAR(app->GetTrackerCrosshair(1, t, 4).y, 0.7, 1e-12);
    EXPECT_EQ(x->GetKeyType(3, 5), -1);
    // The type is set through channel 2 and read back through channel 3, since both refer to the
    // same key. Deleting through channel 2 likewise removes it for both.
    x->SetKeyType(2, 4, 3);
    EXPECT_EQ(x->GetKeyType(3, 4), 3);
    x->DeleteKey(2, 4);
    EXPECT_FALSE(app->IsTrackerCrosshairKeyed(1, t, 4));
    x->SetValue(2, 500, 1);  // outside the shot
    EXPECT_FALSE(app->IsTrackerCrosshairKeyed(1, t, 500));
}

TEST_F(TrackerForkTest, SubNodeTables) {
    TkInt t = Valid({1});
    // The three nodes are built directly on a plain tracker, so the tables of names, colours and
    // ranges must work without planar or crosshair data.
    ChannelCorner c(editor.get(), t);
    ChannelPose p(editor.get(), t);
    ChannelCrosshair x(editor.get(), t);
    RString s;
    struct Row {
        ChannelNode* n;
        int ch;
        const char* name;
        int colour, range;
    };
    for (const Row& r : std::vector<Row>{{&c, 0, "Top Left U", 135, 1},
                                         {&c, 6, "Bottom Right U", 134, 1},
                                         {&c, 7, "Bottom Right V", 141, 1},
                                         {&c, 8, "???", 0, 1},
                                         {&p, 3, "Pitch", 139, 7},
                                         {&p, 4, "Yaw", 138, 7},
                                         {&p, 6, "FOV", 141, 9},
                                         {&p, 7, "???", 0, 0},
                                         {&x, 1, "V Horizontalish", 136, 1},
                                         {&x, 4, "???", 0, 1}}) {
        r.n->ChannelName(r.ch, s);
        EXPECT_STREQ(s, r.name);
        EXPECT_EQ(r.n->GetChannelColorIndex(r.ch), r.colour) << r.name;
        EXPECT_EQ(r.n->GetChannelRangeIndex(r.ch), r.range) << r.name;
    }
    c.TrackName(0, s);
    EXPECT_STREQ(s, "All Keyed");
    p.TrackName(0, s);
    EXPECT_STREQ(s, "All Keyed");
    EXPECT_EQ(c.IsTrackUsed(1), 0);
    EXPECT_EQ(x.IsChannelPresent(9), 0);
    // The store kind equals the number ChildFromSubChan takes, 128, 129 or 130. The four variables
    // are preset to other values, so each expected one must really be written.
    for (auto [n, kind, sub] :
         std::vector<std::tuple<ChannelNode*, int, int>>{{&c, 128, 44}, {&p, 129, 45}, {&x, 130, 74}}) {
        int k = 255, cls = -1, idx = -1, sb = -1;
        ASSERT_EQ(n->ScratchInfo(k, cls, idx, sb), 1);
        EXPECT_EQ(std::vector<int>({k, cls, idx, sb}), std::vector<int>({kind, 2, t, sub}));
    }
    // Each kind has its own offset block.
    EXPECT_EQ(c.GetChannelOffsetIndex(1) - c.GetChannelOffsetIndex(0), 1);
    // One past the last corner channel has no offset slot.
    EXPECT_EQ(c.GetChannelOffsetIndex(8), -1);
    EXPECT_NE(p.GetChannelOffsetIndex(0), c.GetChannelOffsetIndex(0));
}

// The summary error channels on a solved shot-kit shot, against numpy.
class TrackerForkErrorTest : public ErrorSceneTest {};

TEST_F(TrackerForkErrorTest, RmsAndMaxMatchNumpy) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "no numpy under /usr/bin/python3";
    Pool(4);
    // This fixture comes from the error scene, so the test makes its own editor on that
    // application.
    TestEditor ed(app);
    ActTrackerFork fork(&ed, -1, 0);
    ASSERT_EQ(fork.hasHistory, 1);
    Tab<ChannelData*> d;
    ASSERT_EQ(fork.Fetch(0, 7, d), 5);  // 9 frames: the error channels are filled undrawn

    const shotkit::CameraTruth& c = truth.cameras[0];
    std::ostringstream in;
    // 17 significant digits carry a double through text unchanged, so the script starts from the
    // same numbers.
    in.precision(17);
    in << c.width << " " << c.aspect << "\n";
    // Writes one row of 19 numbers per measurement: frame, x, y and field of view, then nine
    // rotation values, three of camera position and three of tracker position. The column slices
    // in the script depend on this order.
    for (TkInt t : fork.trackers) {
        const shotkit::TrackerTruth* tt = nullptr;
        for (const auto& x : truth.trackers)
            if (x.tracker == t) tt = &x;
        ASSERT_NE(tt, nullptr);
        for (int f = 0; f <= 8; f++) {
            PoinT p;
            double fom;
            // Frames without a valid position are left out, so they do not enter the reference
            // mean or maximum.
            if (!(app->GetTrackerHistory(t, f, p, fom, 0) & TrackValid)) continue;
            const Transform& C = c.pose[f];
            in << f << " " << p.x << " " << p.y << " " << c.fov[f];
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) in << " " << C.r[i][j];
            for (int j = 0; j < 3; j++) in << " " << C.t[j];
            in << " " << tt->pos.x << " " << tt->pos.y << " " << tt->pos.z << "\n";
        }
    }
    // Projects the tracker position through the camera, scales the difference from the measured
    // point by half the image width, with the vertical part divided by the aspect first, and
    // prints frame, RMS and maximum.
    const char* script = R"(
import sys, numpy as np
lines = sys.stdin.read().split("\n")
W, a = map(float, lines[0].split())
d = np.array([list(map(float, l.split())) for l in lines[1:] if l.strip()])
R = d[:, 4:13].reshape(-1, 3, 3)
t = d[:, 13:16]
X = d[:, 16:19]
c = np.einsum("nj,nij->ni", X - t, R)
F = 1 / np.tan(d[:, 3] / 2)
q = np.stack([F * c[:, 0], -F * a * c[:, 1], -c[:, 2]], axis=1)
uv = q[:, :2] / q[:, 2:3]
e = np.hypot((d[:, 1] - uv[:, 0]) * 0.5 * W, (d[:, 2] - uv[:, 1]) / a * 0.5 * W)
for f in sorted(set(d[:, 0].astype(int))):
    ef = e[d[:, 0] == f]
    print(f, repr(float(np.sqrt(np.mean(ef * ef)))), repr(float(np.max(ef))))
)";
    std::istringstream out(RunPython(script, {}, in.str()));
    int f, n = 0;
    double rms, big;
    while (out >> f >> rms >> big) {
        // The records hold floats: numpy's value rounded to a float, within its rounding.
        EXPECT_NEAR(At(d, kTfChRms, f).first, rms, 2 * FLT_EPSILON * rms + 1e-9) << f;
        EXPECT_NEAR(At(d, kTfChMax, f).first, big, 2 * FLT_EPSILON * big + 1e-9) << f;
        n++;
    }
    // Without this count the test would pass if the script printed nothing. A request for 0 to 7
    // reaches one frame further, which makes nine.
    EXPECT_EQ(n, 9);
    Free(d);

    // 10 frames: only the drawn channel is filled.
    fork.SetChannelDrawn(ed.view, kTfChMax, 1);
    // All five records are still returned; the undrawn RMS channel is there but marked as having
    // no value.
    ASSERT_EQ(fork.Fetch(0, 8, d), 5);
    EXPECT_EQ(At(d, kTfChRms, 3).second, kMarkNone);
    EXPECT_EQ(At(d, kTfChMax, 3).second, kMarkValue);
    Free(d);
}

}  // namespace fork_tests
}  // namespace corvex::test
