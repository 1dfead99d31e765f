// The tracker's channel node: its channels, edits, selection broadcast,
// Exactify, the status prefix and the error channel.

#include "engine/grapheditor/channel_tracker.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/grapheditor/tests/error_scene.h"
#include "engine/grapheditor/tests/node_fixture.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace {

// Checks the node that presents one tracker as 22 numbered channels, among them enable, size,
// velocity, position, weight and error. The tests edit through the node and read the tracker back
// through app, or set the tracker up and look at the records of Fetch and the key lists of
// FetchKeys, both of which the caller deletes. Fetch returns records just for the channels
// present, while FetchKeys returns a slot per channel, null where there is no list. changeMask
// gathers a bit per edited channel until Postcalculate clears it. The mask here describes a frame
// with a usable tracked position.
constexpr int kValid = TrackProcessed | TrackEnabled | TrackValid;

class ChannelTrackerTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetShotEnd(0, 29);
        app->SetShotFrameCount(0, 30);
        editor = std::make_unique<TestEditor>(app);
    }
    void TearDown() override {
        editor.reset();
        FreshSceneTest::TearDown();
    }
    // On from frame 0, a valid position at every frame of first .. last.
    TkInt Tracked(int first, int last) {
        TkInt t = app->NewTracker(cam);
        // One enable key at frame 0 holds to the end of the shot, even where no history is
        // written.
        app->SetTrackerEnable(t, 0, 1);
        // Position and figure of merit grow linearly, so U moves 0.01 per frame and V moves -0.02.
        for (int f = first; f <= last; f++)
            app->SetTrackerHistory(t, f, kValid, PoinT(0.01 * f, -0.02 * f), 0.5 + 0.01 * f, 1);
        return t;
    }
    static std::vector<int> Channels(const Tab<ChannelData*>& d) {
        std::vector<int> v;
        for (ChannelData* c : d) v.push_back(c->channel);
        return v;
    }
    static void Free(Tab<ChannelData*>& d) {
        for (ChannelData* c : d) delete c;
        d.ZeroCount();
    }
    std::unique_ptr<TestEditor> editor;
};

TEST_F(ChannelTrackerTest, PlainUnsolvedTrackerChannels) {
    TkInt t = Tracked(0, 29);
    app->SetTrackerEnable(t, 12, 0);  // off from frame 12
    ChannelTracker n(editor.get(), t, cam);
    n.itemId = 5;
    Tab<ChannelData*> d;
    // Fifteen of the 22 channels are absent for an unsolved tracker without size or weight keys,
    // and an absent channel gives no record at all.
    ASSERT_EQ(n.Fetch(-10, 100, d), 7);
    EXPECT_EQ(Channels(d), (std::vector<int>{0, 5, 6, 7, 8, 9, 21}));
    const char* ids[] = {"trkena", "trkuvel", "trkvvel", "trkfom", "trkupos", "trkvpos", "handanim"};
    for (int i = 0; i < 7; i++) {
        EXPECT_STREQ(d[i]->shortId, ids[i]);
        EXPECT_EQ(d[i]->itemId, 5);
        EXPECT_EQ(d[i]->firstFrame, 0);  // clipped to the shot
        EXPECT_EQ(d[i]->values.Count(), 30);
        EXPECT_EQ(d[i]->color, n.ChannelColor(d[i]->channel));
    }
    double v = 0;
    // Velocity is the step from the frame before, so the first frame has none; frame 12 has none
    // either, as its own position is gone.
    EXPECT_EQ(d[1]->GetValue(0, v), kMarkNone);  // no velocity on the span's first frame
    EXPECT_EQ(d[1]->GetValue(3, v), kMarkValue);
    EXPECT_NEAR(v, 0.01, 1e-6);
    EXPECT_EQ(d[4]->GetValue(11, v), kMarkValue);
    EXPECT_NEAR(v, 0.11, 1e-6);
    EXPECT_EQ(d[4]->GetValue(12, v), kMarkNone);  // disabled: no valid position
    EXPECT_EQ(d[3]->GetValue(13, v), kMarkNone);
    EXPECT_EQ(d[1]->GetValue(12, v), kMarkNone);
    // Frame 12 carries the enable key that turns the tracker off, so it is marked as a key with
    // value 0. Frame 11 merely holds the value 1 from frame 0.
    EXPECT_EQ(d[0]->GetValue(12, v), kMarkKey);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(d[0]->GetValue(11, v), kMarkValue);
    EXPECT_EQ(v, 1.0);
    Free(d);
    // Locked, the stored positions stand whatever the enable track says.
    app->SetTrackerDone(t, 1);
    ASSERT_EQ(n.Fetch(10, 14, d), 7);
    EXPECT_EQ(d[4]->GetValue(12, v), kMarkValue);
    Free(d);
    // A span wholly outside the shot still yields the seven records, each to be deleted, but with
    // no values in them.
    EXPECT_EQ(n.Fetch(40, 50, d), 7);  // past the shot: empty records
    EXPECT_EQ(d[0]->values.Count(), 0);
    Free(d);

    RString s;
    n.Prefix(s);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(n.Flags(), 0x1005D | 0x2);
    EXPECT_EQ(n.NChannel(), 22);
    // 0x74E0 has bits 5, 6, 7, 10, 12, 13 and 14 set, which is why channel 10 counts as drawn
    // below.
    EXPECT_EQ(n.DefaultChannelDrawn(), 0x74E0);
    EXPECT_EQ(n.IsChannelDrawn(0, 10), 1);
    EXPECT_EQ(n.IsTrackIncluded(0, 0), 0);  // -2: all but the enable track
    EXPECT_EQ(n.IsTrackIncluded(0, 8), 1);
}

TEST_F(ChannelTrackerTest, ChannelTablesAndOffsets) {
    ChannelTracker n(editor.get(), Tracked(0, 5), cam);
    struct Case {
        int ch;
        const char* name;
        const char* track;
        int colour, range, primary;
    };
    // The last column is the first channel of a track that has several, so V. Size leads to 1 and
    // Z to 15; a track with one channel gives -1. Row 22 is one past the end and has to fall back
    // to the placeholder values.
    const Case cases[] = {{0, "Enable", "Enable", 123, 0, -1},
                          {2, "V. Size", "Size", 303, 36, 1},
                          {8, "U. Pos", "Image Pos", 127, 1, 8},
                          {10, "Error", "Error", 129, 4, -1},
                          {14, "V. Offset", "Offset", 215, 32, 13},
                          {17, "Z", "World Pos", 132, 5, 15},
                          {21, "Hand Animated", "Hand Animated", 343, 0, -1},
                          {22, "???", "???", 0, 0, -1}};
    for (const Case& c : cases) {
        RString s;
        n.ChannelName(c.ch, s);
        EXPECT_STREQ(s, c.name) << c.ch;
        n.TrackName(c.ch, s);
        EXPECT_STREQ(s, c.track) << c.ch;
        EXPECT_EQ(n.GetChannelColorIndex(c.ch), c.colour) << c.ch;
        EXPECT_EQ(n.GetChannelRangeIndex(c.ch), c.range) << c.ch;
        EXPECT_EQ(n.GetChannelPrimary(c.ch), c.primary) << c.ch;
    }
    EXPECT_STREQ(ChannelTracker::ShortId(16), "trkypos");
    EXPECT_STREQ(ChannelTracker::ShortId(17), "trkzpos");  // its own, not channel 16's
    const int base = n.GetChannelOffsetIndex(0);
    EXPECT_EQ(n.GetChannelOffsetIndex(21), base + 21);
    // Asking the allocator for the same 22-channel block returns the block the node already uses,
    // so channel 3 lands at base + 3.
    EXPECT_EQ(chanOffsetAlloc.Assign(0, 22, 3), base + 3);
    EXPECT_EQ(n.GetChannelOffsetIndex(22), -1);
    EXPECT_EQ(n.FindChannel("FOM"), 7);
    // The name X belongs to a channel, but lookup covers the channels present, and an unsolved
    // tracker has no world position.
    EXPECT_EQ(n.FindChannel("X"), -1);  // unsolved: absent
}

TEST_F(ChannelTrackerTest, SolvedWorldPositionChannels) {
    TkInt camT = Tracked(0, 29);
    Pint o = app->NewObj(1);
    TkInt objT = app->NewTracker(o);
    // Both trackers get the same solved point. On the camera it stands still, so no world position
    // channels appear; on the moving object its world position can change by frame, so channels 15
    // to 17 do.
    for (TkInt t : {camT, objT}) {
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerSolvePos(t, Vector(1, 2, 3), 1);
    }
    ChannelTracker c(editor.get(), camT, cam), m(editor.get(), objT, o);
    Tab<ChannelData*> d;
    c.Fetch(0, 4, d);
    EXPECT_EQ(Channels(d), (std::vector<int>{0, 5, 6, 7, 8, 9, 10, 21}));
    Free(d);
    m.Fetch(0, 4, d);
    EXPECT_EQ(Channels(d), (std::vector<int>{0, 5, 6, 7, 8, 9, 10, 15, 16, 17, 21}));
    Transform toAxes(1.0);
    app->GetAxes(nullptr, &toAxes, -1);
    for (int f = 0; f <= 4; f++) {
        // The scene answers in its own axes and the record holds display axes, so the expected
        // point goes through the same transform first.
        Vector w;
        ASSERT_EQ(app->GetPointWorldPos(objT, f, w), 1);
        Vector disp = w * toAxes;
        double v = 0;
        // Indices 7 and 9 are places in the fetched list, which the check above ties to channels
        // 15 and 17, X and Z.
        ASSERT_EQ(d[7]->GetValue(f, v), kMarkValue) << f;
        EXPECT_NEAR(v, disp.x, 1e-5);
        ASSERT_EQ(d[9]->GetValue(f, v), kMarkValue) << f;
        EXPECT_NEAR(v, disp.z, 1e-5);
    }
    Free(d);
}

TEST_F(ChannelTrackerTest, EnableEditsAndKeyDeletion) {
    TkInt t = Tracked(0, 29);
    ChannelTracker n(editor.get(), t, cam);
    n.Precalculate();
    // The enable channel is rounded at one half: 0.49 turns the tracker off and, further down, 0.5
    // turns it on. Each edit sets a key that holds until the next one.
    n.SetValue(kTkChEnable, 10, 0.49);
    EXPECT_EQ(app->GetTrackerEnable(t, 9), 1);
    EXPECT_EQ(app->GetTrackerEnable(t, 10), 0);
    EXPECT_EQ(app->GetTrackerEnable(t, 20), 0);
    PoinT p;
    double fom = 0;
    // A position found while the tracker was on must not outlast the switch, or it would still
    // pass as valid.
    EXPECT_EQ(app->GetTrackerHistory(t, 10, p, fom, 1) & TrackValid, 0);  // the result there is cleared
    EXPECT_EQ(n.changeMask & 0x1, 0x1u);
    n.SetValue(kTkChEnable, 15, 0.5);
    EXPECT_EQ(app->GetTrackerEnable(t, 14), 0);
    EXPECT_EQ(app->GetTrackerEnable(t, 15), 1);
    n.SetValue(kTkChEnable, 30, 0.0);  // outside the shot: ignored
    // Frame 29 is still on from the key at 15, so the ignored edit has not leaked into the last
    // frame.
    EXPECT_EQ(app->GetTrackerEnable(t, 29), 1);
    n.Postcalculate();
    EXPECT_EQ(n.changeMask, 0u);

    app->SetTrackerKey(t, 20, PoinT(0.2, -0.4), 1);
    ASSERT_EQ(app->NTrackerKey(t), 1);
    n.DeleteKey(kTkChFom, 20);  // the figure of merit has no keys
    EXPECT_EQ(app->NTrackerKey(t), 1);
    EXPECT_EQ(n.changeMask, 0u);
    // Velocity has no keys of its own; deleting on U velocity removes the position key at that
    // frame, and with it the V part.
    n.DeleteKey(kTkChUVel, 20);
    EXPECT_EQ(app->NTrackerKey(t), 0);
    EXPECT_EQ(n.changeMask, 1u << kTkChUVel);
    n.DeleteKey(kTkChVVel, 21);  // no key there: only the change bit
    EXPECT_EQ(n.changeMask, (1u << kTkChUVel) | (1u << kTkChVVel));
    n.SetValue(kTkChFom, 5, 3.0);  // derived: nothing
    EXPECT_EQ(n.changeMask, (1u << kTkChUVel) | (1u << kTkChVVel));

    // Weights: keyed without re-tracking, and then shown as a channel.
    n.SetValue(kTkChWeight, 4, 0.25);
    EXPECT_DOUBLE_EQ(app->GetTrackerWeight(t, 4), 0.25);
    // The weight channel was absent before the edit, so a node built afterwards is asked whether
    // it is present.
    ChannelTracker later(editor.get(), t, cam);
    EXPECT_EQ(later.IsChannelPresent(kTkChWeight), 1);
    Tab<ChannelKeyList*> keys;
    EXPECT_EQ(later.FetchKeys(0, 29, keys), 22);
    ASSERT_NE(keys[kTkChWeight], nullptr);
    ASSERT_GE(keys[kTkChWeight]->frames.Count(), 1);
    // The list may hold an earlier weight key too, so the test looks at its last frame.
    EXPECT_EQ(keys[kTkChWeight]->frames[keys[kTkChWeight]->frames.Count() - 1], 4);
    ASSERT_NE(keys[kTkChEnable], nullptr);
    EXPECT_EQ(keys[kTkChEnable]->frames.Count(), 3);  // 0, 10 and 15
    EXPECT_EQ(keys[kTkChUSize], nullptr);
    // Slots without a list are null, which delete accepts, so the loop needs no test.
    for (ChannelKeyList* k : keys) delete k;
}

TEST_F(ChannelTrackerTest, PositionSizeAndKeyTypeEdits) {
    TkInt t = Tracked(0, 29);
    app->SetTrackerSizeUV(t, 0, PoinT(0.02, 0.03));
    app->SetTrackerSizeUV(t, 9, PoinT(0.04, 0.05));
    ChannelTracker n(editor.get(), t, cam);
    ASSERT_EQ(n.IsChannelPresent(kTkChUSize), 1);
    ASSERT_EQ(n.IsTrackUsed(kTkChVSize), 0);
    n.Precalculate();
    // U of the image position: the tracked position with U replaced, as a key.
    n.SetValue(kTkChUPos, 22, 0.3);
    PoinT key;
    ASSERT_GE(app->GetTrackerKey(t, 22, key, 0), 0);
    EXPECT_NEAR(key.x, 0.3, 1e-7);  // keys are floats
    EXPECT_NEAR(key.y, -0.44, 1e-6);
    // V of the size at a keyed frame, keeping U.
    n.SetValue(kTkChVSize, 9, 0.07);
    PoinT z = app->GetTrackerSizeUV(t, 9);
    EXPECT_NEAR(z.x, 0.04, 1e-9);
    EXPECT_NEAR(z.y, 0.07, 1e-9);
    EXPECT_EQ(n.changeMask, (1u << kTkChUPos) | (1u << kTkChVSize));
    // Key types live on the keyed channels only.
    EXPECT_GE(n.GetKeyType(kTkChUSize, 9), 0);
    n.SetKeyType(kTkChUSize, 9, 1);
    // U and V share one size key, so a type set through one channel is read back through the
    // other, and deleting either removes both.
    EXPECT_EQ(n.GetKeyType(kTkChVSize, 9), 1);
    EXPECT_EQ(n.GetKeyType(kTkChUSize, 5), -1);  // no key there
    // Frame 22 does have a position key, but position keys carry no type, so the answer is the
    // same as for no key.
    EXPECT_EQ(n.GetKeyType(kTkChUPos, 22), -1);
    n.DeleteKey(kTkChUSize, 9);
    EXPECT_EQ(app->TrackerSizeKeyIdx(t, 9), -1);
    n.Postcalculate();
}

TEST_F(ChannelTrackerTest, IndividualPathEditsInDisplayAxes) {
    TkInt t = Tracked(0, 29);
    app->SetTrackerSolvePos(t, Vector(0, 0, 0), 2);
    for (int f = 0; f < 30; f++) app->SetTrackerIndividualPath(t, f, Vector(f, 2 * f, 3 * f), 2);
    ChannelTracker n(editor.get(), t, cam);
    ASSERT_EQ(n.hasWorldPos, 1);
    EXPECT_EQ(n.IsTrackUsed(kTkChX), 1);
    n.Precalculate();
    // The edit is made in display axes: the whole point is converted, its displayed y replaced,
    // and the result converted back. The two other displayed coordinates must still match the
    // original (4, 8, 12).
    n.SetValue(kTkChY, 4, 100);
    Vector p;
    ASSERT_EQ(app->GetTrackerIndividualPath(t, 4, &p), 2);
    Vector d = p * n.toDisplay;
    EXPECT_NEAR(d.y, 100, 1e-9);
    Vector before = Vector(4, 8, 12) * n.toDisplay;
    EXPECT_NEAR(d.x, before.x, 1e-9);
    EXPECT_NEAR(d.z, before.z, 1e-9);
    // A frame's path position is stored as one vector, so deleting Z drops X and Y at frame 5 as
    // well.
    n.DeleteKey(kTkChZ, 5);
    EXPECT_EQ(app->GetTrackerIndividualPath(t, 5, nullptr), 0);
    EXPECT_EQ(n.changeMask, (1u << kTkChY) | (1u << kTkChZ));
    Tab<ChannelKeyList*> keys;
    n.FetchKeys(0, 29, keys);
    ASSERT_NE(keys[kTkChX], nullptr);
    EXPECT_EQ(keys[kTkChX]->frames.Count(), 29);  // every frame but 5 was set by hand
    for (ChannelKeyList* k : keys) delete k;
}

TEST_F(ChannelTrackerTest, FetchKeysPositionKeysInsideEnabledSpans) {
    TkInt t = Tracked(0, 29);
    for (int f : {3, 8, 20}) app->SetTrackerKey(t, f, PoinT(0.1, 0.1), 1);
    // Turning the tracker off at 15 leaves one enabled span, frames 0 to 14, which holds the keys
    // at 3 and 8.
    app->SetTrackerEnable(t, 15, 0);
    ChannelTracker n(editor.get(), t, cam);
    Tab<ChannelKeyList*> keys;
    n.FetchKeys(0, 29, keys);
    ASSERT_NE(keys[kTkChUPos], nullptr);
    EXPECT_EQ(keys[kTkChUPos]->frames.Count(), 2);  // 20 lies where the tracker is off
    EXPECT_EQ(keys[kTkChUPos]->frames[1], 8);
    for (ChannelKeyList* k : keys) delete k;
    n.FetchKeys(5, 4, keys);  // empty span: the lists exist, empty
    ASSERT_NE(keys[kTkChEnable], nullptr);
    EXPECT_EQ(keys[kTkChEnable]->frames.Count(), 0);
    for (ChannelKeyList* k : keys) delete k;
}

// A span's end frame is enabled too: a key there is inside the span.
TEST_F(ChannelTrackerTest, FetchKeysPositionKeyOnLastEnabledFrame) {
    TkInt t = Tracked(0, 29);
    // The keys sit on both sides of each edge: the enabled spans are 0 to 14 and 22 onward to 26.
    // Frames 15 and 27 are the first ones off, so their keys drop out.
    for (int f : {14, 15, 22, 26, 27}) app->SetTrackerKey(t, f, PoinT(0.1, 0.1), 1);
    app->SetTrackerEnable(t, 15, 0);
    app->SetTrackerEnable(t, 22, 1);
    app->SetTrackerEnable(t, 27, 0);
    ASSERT_EQ(app->GetTrackerEnable(t, 14), 1);
    ASSERT_EQ(app->GetTrackerEnable(t, 26), 1);
    ChannelTracker n(editor.get(), t, cam);
    Tab<ChannelKeyList*> keys;
    n.FetchKeys(0, 29, keys);
    ASSERT_NE(keys[kTkChUPos], nullptr);
    std::vector<int> frames;
    for (int f : keys[kTkChUPos]->frames) frames.push_back(f);
    EXPECT_EQ(frames, (std::vector<int>{14, 22, 26}));
    for (ChannelKeyList* k : keys) delete k;
}

// Keys at the end of the int range, where a script or a stored scene may end
// a shot: the span's end is INT_MAX and the frame walk stops there.
TEST_F(ChannelTrackerTest, FetchKeysAtTheEndOfTheIntRange) {
    TkInt t = Tracked(0, 3);
    // Two enable keys are placed on the last two frames an int can hold. A walk that stepped past
    // INT_MAX would overflow instead of ending.
    app->SetTrackerEnable(t, INT_MAX - 1, 0);
    app->SetTrackerEnable(t, INT_MAX, 1);
    const struct {
        const char* name;
        int shotEnd, first;
        std::vector<int> enable;
    } cases[] = {
        {"last frames", INT_MAX, INT_MAX - 5, {INT_MAX - 1, INT_MAX}},
        {"last frame", INT_MAX, INT_MAX, {INT_MAX}},
        {"past a short shot", 29, INT_MAX - 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->SetShotEnd(0, c.shotEnd);
        ChannelTracker n(editor.get(), t, cam);
        Tab<ChannelKeyList*> keys;
        ASSERT_EQ(n.FetchKeys(c.first, INT_MAX, keys), 22);
        ASSERT_NE(keys[kTkChEnable], nullptr);
        std::vector<int> frames;
        for (int f : keys[kTkChEnable]->frames) frames.push_back(f);
        EXPECT_EQ(frames, c.enable);
        for (ChannelKeyList* k : keys) delete k;
    }
}

TEST_F(ChannelTrackerTest, SelectionBroadcast) {
    TkInt a = Tracked(0, 5), b = Tracked(0, 5), c = Tracked(0, 5);
    app->ClearSelection();
    app->SetSelected(a, 1);
    app->SetSelected(b, 1);
    ChannelTracker na(editor.get(), a, cam), nc(editor.get(), c, cam);
    // An edit through a selected tracker's node reaches the whole selection, a and b, and leaves c
    // alone.
    na.SetColor(0x00112233);
    EXPECT_EQ(app->GetTrackerColor(a), 0x00112233);
    EXPECT_EQ(app->GetTrackerColor(b), 0x00112233);
    EXPECT_NE(app->GetTrackerColor(c), 0x00112233);
    nc.SetVisible(0);  // not selected: it alone, and it becomes the selection
    EXPECT_EQ(app->IsTrackerShown(c), 0);
    EXPECT_EQ(app->IsTrackerShown(a), 1);
    EXPECT_EQ(app->NSelected(), 1);
    EXPECT_EQ(app->IsSelected(c), 1);
    // The second argument decides between adding and replacing: with 1 the tracker joins the
    // selection, with 0 it becomes the whole selection.
    nc.SetSelected(1, 1);
    na.SetSelected(1, 1);
    EXPECT_EQ(app->NSelected(), 2);
    na.SetSelected(1, 0);
    EXPECT_EQ(app->NSelected(), 1);
    EXPECT_EQ(na.IsSelected(), 1);
}

// A zero-weighted tracker whose prediction never settles.
class RestlessTracker : public ChannelTracker {
public:
    using ChannelTracker::ChannelTracker;
    // Each call moves the prediction by 0.001 and reports success, so two results in a row differ
    // and the repetition can end only at its limit. The counter doubles as the number of calls
    // made.
    int PredictUV(int, PoinT& out) override {
        out = PoinT(0.001 * ++calls, 0);
        return 1;
    }
    int calls = 0;
};

TEST_F(ChannelTrackerTest, ExactifyRepeatsAtMostFiftyTimes) {
    TkInt t = Tracked(0, 29);
    // The repetition applies to zero-weighted trackers; further down, with the setting off, one
    // prediction is enough.
    app->SetIsZWT(t, 1);
    RestlessTracker n(editor.get(), t, cam);
    n.Exactify(6);
    EXPECT_EQ(n.calls, 51);  // the first prediction and 50 repetitions
    EXPECT_EQ(n.exactifyPasses, 51);
    PoinT key;
    ASSERT_GE(app->GetTrackerKey(t, 6, key, 1), 0);
    // The key holds the last prediction, 51 * 0.001 = 0.051, and not the first.
    EXPECT_NEAR(key.x, 0.051, 1e-9);

    app->SetIsZWT(t, 0);
    // Frame 24 now lies where the tracker is off, so Exactify has to enable it there and turn it
    // off again at 25.
    app->SetTrackerEnable(t, 20, 0);
    n.calls = 0;
    n.Exactify(24);
    EXPECT_EQ(n.calls, 1);
    EXPECT_EQ(app->GetTrackerEnable(t, 24), 1);  // on at that frame alone
    EXPECT_EQ(app->GetTrackerEnable(t, 23), 0);
    EXPECT_EQ(app->GetTrackerEnable(t, 25), 0);
    EXPECT_GE(app->GetTrackerKey(t, 24, key, 1), 0);
    app->SetTrackerDone(t, 1);  // locked: left alone
    n.calls = 0;
    n.Exactify(8);
    EXPECT_EQ(n.calls, 0);
    n.Exactify(45);
    EXPECT_EQ(n.calls, 0);
}

TEST_F(ChannelTrackerTest, PrefixLetters) {
    TkInt t = Tracked(0, 3), other = Tracked(0, 3);
    Pint o = app->NewObj(1);
    TkInt far = app->NewTracker(o);
    ChannelTracker n(editor.get(), t, cam);
    struct Case {
        std::function<void()> set;
        const char* want;
    };
    RString s;
    app->SetTrackerAxisLock(t, 0x1 | 0x4);
    app->SetTrackerWantFar(t, 1);
    app->SetIsZWT(t, 1);
    app->SetTrackerIsPegged(t, 1);
    app->SetTrackerLink(t, other);
    n.Prefix(s);
    const bool zUp = app->GetAxes(nullptr, nullptr, -1) != 0;
    // The letter for lock bit 0x4 follows the display axes: y when the up axis is Z, and z
    // otherwise.
    EXPECT_STREQ(s, zUp ? "[lxyF0p]" : "[lxzF0p]");
    app->SetTrackerDist(t, 2.5);
    // A link to another object's tracker shows as i even though the distance of 2.5 is still set;
    // linking back to a tracker of the same camera brings out d.
    app->SetTrackerLink(t, far);  // another object's tracker
    app->SetTrackerWantFar(t, 0);
    app->SetTrackerGotFar(t, 1);
    app->SetIsZWT(t, 0);
    app->SetTrackerIsPegged(t, 0);
    app->SetTrackerAxisLock(t, 0);
    n.Prefix(s);
    EXPECT_STREQ(s, "[if]");
    app->SetTrackerLink(t, other);
    n.Prefix(s);
    EXPECT_STREQ(s, "[df]");
}

// A corner node names itself under its tracker.
class CornerNode : public ChannelNode {
public:
    using ChannelNode::ChannelNode;
    void GetName(RString& out) override { out = "corner"; }
    void GetFQName(RString& out) override { FQHelper(out); }
};

TEST_F(ChannelTrackerTest, CornerQualifiedName) {
    TkInt t = Tracked(0, 3);
    app->SetTrackerName(t, "tracker");
    ChannelTracker n(editor.get(), t, cam);
    CornerNode corner(editor.get());
    // The tracker node reports no children, so the link to the parent is made by hand.
    corner.parent = &n;
    RString s;
    corner.GetFQName(s);
    EXPECT_STREQ(s, "tracker/corner");
    n.GetFQName(s);
    EXPECT_STREQ(s, "tracker");
    EXPECT_EQ(n.NChild(), 0);
    EXPECT_EQ(n.ChildFromSubChan(128), nullptr);
}

// The error channel: the active object's trackers read the window's cache;
// another object's are computed per frame, for spans under 10 frames always
// and for longer ones only when the view draws the channel.
class TrackerErrorChannelTest : public ErrorSceneTest {};

TEST_F(TrackerErrorChannelTest, ActiveFromCacheOthersWhenWorthIt) {
    TestEditor editor(app);
    TkInt mine = app->Tracker(cam, 3);
    ChannelTracker a(&editor, mine, cam);
    Tab<ChannelData*> d;
    a.Fetch(0, kFrames - 1, d);
    // One fetch for a tracker of the active object computes one cache row; the last check of the
    // test expects the count to be unchanged.
    EXPECT_EQ(editor.cache.rowsComputed, 1);
    ChannelData* err = nullptr;
    for (ChannelData* c : d)
        if (c->channel == kTkChError) err = c;
    ASSERT_NE(err, nullptr);
    for (int f = 0; f < kFrames; f++) {
        double v = 0;
        // A negative injected value stands for a frame without an error, which has to appear as no
        // value and not as a number.
        ASSERT_EQ(err->GetValue(f, v), injected[mine][f] < 0 ? kMarkNone : kMarkValue) << f;
        if (injected[mine][f] >= 0) {
            EXPECT_NEAR(v, injected[mine][f], kPixelTol) << f;
        }
    }
    for (ChannelData* c : d) delete c;

    TkInt theirs = app->Tracker(obj, 2);
    ChannelTracker b(&editor, theirs, obj);
    // Returns how many frames of the span have an error value, checking each against the injected
    // one and freeing the records before it returns.
    auto counted = [&](int first, int last) {
        Tab<ChannelData*> e;
        b.Fetch(first, last, e);
        int n = 0;
        for (ChannelData* c : e) {
            if (c->channel != kTkChError) continue;
            for (int f = first; f <= last; f++) {
                double v = 0;
                if (c->GetValue(f, v) == kMarkValue) {
                    n++;
                    EXPECT_NEAR(v, injected[theirs][f], kPixelTol) << f;
                }
            }
        }
        for (ChannelData* c : e) delete c;
        return n;
    };
    // Drawing is switched per view and channel, so it is turned off in the editor's own view
    // before the length limit is tried: 10 to 18 is nine frames, 10 to 19 is ten.
    b.SetChannelDrawn(editor.view, kTkChError, 0);
    EXPECT_GT(counted(10, 18), 0);  // 9 frames: computed anyway
    EXPECT_EQ(counted(10, 19), 0);  // 10 frames, not drawn: none
    b.SetChannelDrawn(editor.view, kTkChError, 1);
    EXPECT_GT(counted(10, 19), 0);
    EXPECT_EQ(editor.cache.rowsComputed, 1);  // none of that went through the cache
}

}  // namespace
}  // namespace corvex::test
