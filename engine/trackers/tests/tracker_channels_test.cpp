/*
 * Checks the per-frame channels of a tracker (enable, keys, offset, history, pattern size, weight,
 * illumination, crosshairs, search and hand animation) through the scene's accessors. A test makes
 * its own trackers on the fixture's camera, writes keys or history, then reads the result back
 * through the accessors, as raw entries, or as a text dump. Two things decide many of the expected
 * values: the tracking direction, which says to which side of its frame a key's state extends, and
 * the raw argument, which says whether the offset is left out. History status is a bit set in
 * which 1 is processed, 2 enabled, 4 valid and 8 a key frame, so 7 and 15 recur throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tests/tracker_fixture.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::TrackerTest;

constexpr int kTk = kClassTracker;

// Flattens the enabled spans into first and last frames in turn, both inclusive, so {2, 7, 12, 29}
// means 2 to 7 and 12 to 29.
std::vector<int> Spans(CvxI& a, TkInt t, int first, int last) {
    Tab<int> s;
    a.GetTrackerNeutralList(t, first, last, s);
    return std::vector<int>(s.begin(), s.end());
}

using TrackerChannelTest = TrackerTest;

// The same two keys, on at 10 and off at 20, are read in both directions. Forward, a key's state
// holds from its frame upwards, so frames 10 to 19 are on. Backward it holds from its frame
// downwards: 20 down to 11 take the off key, and 10 down to 0 the on key.
TEST_F(TrackerChannelTest, EnableStatesAndSpansFollowTheDirection) {
    struct Case {
        int backward;
        std::vector<int> on, off;  // frames
        int first, last;
        std::vector<int> spans;
    };
    // Rows with empty on and off lists test just the clipping of the spans to first..last. The
    // last row is cut at both ends: backward the tracker is on over 0 to 10, so the window 5 to 8
    // comes back whole.
    const std::vector<Case> cases = {
        {0, {10, 15, 19}, {0, 9, 20, 50}, 0, 100, {10, 19}},
        {1, {0, 5, 10}, {11, 19, 20, 50}, 0, 100, {0, 10}},
        {0, {}, {}, 12, 100, {12, 19}},  // cut at first
        {0, {}, {}, 0, 15, {10, 15}},    // cut at last
        {0, {}, {}, 25, 100, {}},        // wholly before first
        {1, {}, {}, 5, 8, {5, 8}},
    };
    for (const Case& c : cases) {
        TkInt t = app->NewTracker(cam);
        app->SetI(c.backward, kTk, t, kTkBackward);
        // An enable entry packs the state into the top bit and the frame into the bits below it.
        // The entries are written directly, so this test does not depend on SetTrackerEnable.
        uint32_t on10 = 0x80000000u | 10, off20 = 20;
        app->Set(kTypeEnableKey, &on10, 4, kTk, t, kTkEnable, 0);
        app->Set(kTypeEnableKey, &off20, 4, kTk, t, kTkEnable, 1);
        for (int f : c.on) EXPECT_EQ(app->GetTrackerEnable(t, f), 1) << f << " backward " << c.backward;
        for (int f : c.off) EXPECT_EQ(app->GetTrackerEnable(t, f), 0) << f << " backward " << c.backward;
        EXPECT_EQ(Spans(*app, t, c.first, c.last), c.spans) << c.backward << " " << c.first << ".." << c.last;
    }
}

TEST_F(TrackerChannelTest, SpansOfSeveralRuns) {
    TkInt t = app->NewTracker(cam);
    // The on at 40 has no off after it, so the last span runs up to the end of the window asked
    // for, 99. The off keys at 8 and 30 close their spans one frame earlier, at 7 and 29.
    for (auto [f, on] : std::vector<std::pair<int, int>>{{2, 1}, {5, 1}, {8, 0}, {12, 1}, {30, 0}, {40, 1}})
        app->SetTrackerEnable(t, f, on);
    EXPECT_EQ(app->GetTrackerEnableKeyCount(t), 5);  // on at 5 repeats the state at 2
    EXPECT_EQ(Spans(*app, t, 0, 99), (std::vector<int>{2, 7, 12, 29, 40, 99}));
    // Without tracked positions there is no frame to reopen the open end at.
    app->ChangeTrackerDirection(t, 1);
    EXPECT_EQ(Spans(*app, t, 0, 99), (std::vector<int>{2, 7, 12, 29}));
}

// A key is stored where the state changes. On at 7 repeats the state set at 5 and adds nothing;
// turning 5 off again makes its key repeat the off state before it, so the list becomes empty.
TEST_F(TrackerChannelTest, SettingTheStateKeepsTheListMinimal) {
    TkInt t = app->NewTracker(cam);
    app->SetTrackerEnable(t, 5, 1);
    EXPECT_EQ(app->GetTrackerEnableKeyCount(t), 1);
    app->SetTrackerEnable(t, 7, 1);
    EXPECT_EQ(app->GetTrackerEnableKeyCount(t), 1);
    app->SetTrackerEnable(t, 5, 0);
    EXPECT_EQ(app->GetTrackerEnableKeyCount(t), 0);

    // One frame only: off at 12 of a tracker on from 10, then on again.
    app->SetTrackerEnable(t, 10, 1);
    // Changing one frame takes two keys: off at 12 and on again at 13, which restores the earlier
    // state. That is why index 1 is frame 12 and a key exists at 13.
    app->SetTrackerEnable1F(t, 12, 0);
    for (int f = 9; f <= 14; f++) EXPECT_EQ(app->GetTrackerEnable(t, f), f >= 10 && f != 12) << f;
    int on = -1;
    EXPECT_EQ(app->GetTrackerEnableKeyFrameByIndex(t, 1, &on), 12);
    EXPECT_EQ(on, 0);
    // An index past the end of the list gives frame -1.
    EXPECT_EQ(app->GetTrackerEnableKeyFrameByIndex(t, 7, &on), -1);
    EXPECT_EQ(app->HasTrackerEnableKey(t, 13), 1);

    // Backward tracker at frame 0: no frame after it, the state runs on.
    TkInt b = app->NewTracker(cam);
    app->SetI(1, kTk, b, kTkBackward);
    // Backward, the key that restores the state would belong at frame -1, so one key is stored
    // instead of two.
    app->SetTrackerEnable1F(b, 0, 1);
    EXPECT_EQ(app->GetTrackerEnable(b, 0), 1);
    EXPECT_EQ(app->GetTrackerEnableKeyCount(b), 1);
}

// Flags 0 deletes the key exactly at the frame and returns 0 if there is none, as at 21. Flags 4
// deletes from the frame on in the tracking direction: from 25 that is 30 and 40 forward, but 10
// and 20 backward. Flags 8 empties the list whatever the frame.
TEST_F(TrackerChannelTest, DeletingEnableKeysByFlags) {
    struct Case {
        int backward, frame, flags, result;
        std::vector<int> left;
    };
    for (const Case& c : {Case{0, 20, 0, 1, {10, 30, 40}}, Case{0, 21, 0, 0, {10, 20, 30, 40}},
                          Case{0, 25, 4, 1, {10, 20}}, Case{1, 25, 4, 1, {30, 40}}, Case{0, 0, 8, 1, {}}}) {
        TkInt t = app->NewTracker(cam);
        // The states alternate, on at 10 and 30 and off at 20 and 40, because a key repeating its
        // predecessor would not be stored. Deletion does not tidy up in the same way: with 20
        // gone, 30 stays although 10 is on as well.
        for (int f : {10, 20, 30, 40}) app->SetTrackerEnable(t, f, f % 20 == 10);
        // Set after the keys and through the plain field, so the key frames stay as they were
        // written; ChangeTrackerDirection would convert them.
        app->SetI(c.backward, kTk, t, kTkBackward);
        EXPECT_EQ(app->DeleteTrackerEnableKey(t, c.frame, c.flags), c.result);
        std::vector<int> left;
        for (int i = 0; i < app->GetTrackerEnableKeyCount(t); i++)
            left.push_back(app->GetTrackerEnableKeyFrameByIndex(t, i, nullptr));
        EXPECT_EQ(left, c.left) << c.frame << " flags " << c.flags;
    }
}

// Reads and writes with raw 0 speak of the final position, while storage holds the position
// without the offset. With an offset of (2, 3), a key set to (10, 10) is stored as (8, 7), and
// reading adds the offset back.
TEST_F(TrackerChannelTest, OffsetIsAppliedUnlessRaw) {
    TkInt t = TrackedTracker(0, 40);
    app->SetTrackerOffset(t, 30, PoinT(2, 3));
    app->SetTrackerOffsetActive(t, 30, 1);
    app->SetTrackerKey(t, 30, PoinT(10, 10), 0);
    EXPECT_EQ(app->GetTrackerKey(t, 30, 1), PoinT(8, 7));
    EXPECT_EQ(app->GetTrackerKey(t, 30, 0), PoinT(10, 10));
    EXPECT_EQ(app->GetTrackerKeyFromIdx(t, 0, 0), PoinT(10, 10));
    // A frame without a key: the default position, plus the offset unless raw.
    EXPECT_EQ(app->GetTrackerKey(t, 31, 1), PoinT(0, 0));
    EXPECT_EQ(app->GetTrackerKey(t, 31, 0), PoinT(2, 3));
    PoinT p(-1, -1);
    // This overload reports a missing key with -1 and leaves the caller's point untouched, whereas
    // the one returning a point falls back to the default position.
    EXPECT_EQ(app->GetTrackerKey(t, 31, p, 0), -1);
    EXPECT_EQ(p, PoinT(-1, -1));

    // History follows the same rule: (1, 1) written with raw 0 is stored as (-1, -2), and
    // GetTrackerPos with raw 0 gives (1, 1) again.
    app->SetTrackerHistory(t, 35, 7, PoinT(1, 1), 0.5, 0);
    PoinT uv;
    double fom = 0;
    app->GetTrackerHistory(t, 35, uv, fom, 1);
    EXPECT_EQ(uv, PoinT(-1, -2));
    EXPECT_EQ(app->GetTrackerPos(t, 35, 0), PoinT(1, 1));
    EXPECT_EQ(app->TrackerOffsetPresent(t), 1);
    EXPECT_EQ(app->TrackerOffsetActiveKeyIdx(t, 30), 0);
    // Before the offset turns on, positions are as stored.
    EXPECT_EQ(app->GetTrackerPos(t, 20, 0), app->GetTrackerPos(t, 20, 1));
}

// An unlocked tracker's stored status is combined with the enable state on reading. On adds bit 2,
// so 1 reads as 3 and an empty entry past the end as 2. Off turns a valid entry into 0x40 and
// other entries into 0. A locked tracker returns the stored status unchanged.
TEST_F(TrackerChannelTest, HistoryStatusIsFoldedWithTheEnableState) {
    struct Case {
        int on, locked, want;
    };
    for (Case c : {Case{1, 0, 7}, Case{0, 0, 0x40}, Case{1, 1, 7}, Case{0, 1, 7}}) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerEnable(t, 0, c.on);
        app->SetTrackerHistory(t, 4, 7, PoinT(0.1, 0.2), 0.5, 1);
        app->SetTrackerHistory(t, 5, 1, PoinT(0, 0), 0, 1);
        app->SetTrackerDone(t, c.locked);
        EXPECT_EQ(app->GetTrackerOutcome(t, 4), c.want) << c.on << c.locked;
        EXPECT_EQ(app->GetTrackerOutcome(t, 5), c.locked ? 1 : (c.on ? 3 : 0));
        EXPECT_EQ(app->GetTrackerOutcome(t, 50), c.on && !c.locked ? 2 : 0);  // past the end
    }
}

// One reader of many frames (as the prediction keeps) answers as the stored
// entry and the tracker's own channels say, frame by frame: the enable and
// offset states in either direction, a locked tracker, frames before,
// inside and past its history, raw or not.
TEST_F(TrackerChannelTest, HistoryReadsAnswerAsEachRead) {
    // A negative offsetFrom or offFrom leaves that channel as TrackedTracker made it.
    struct Case {
        int backward, locked, offsetFrom, offFrom;
    };
    for (Case c : {Case{0, 0, -1, -1}, Case{0, 0, 12, 30}, Case{1, 0, 12, 30}, Case{0, 1, 12, 30},
                   Case{1, 1, 25, 5}}) {
        SCOPED_TRACE(testing::Message() << c.backward << c.locked << " " << c.offsetFrom << " " << c.offFrom);
        const TkInt t = TrackedTracker(3, 40);
        app->SetTrackerBackward(t, c.backward);
        app->SetTrackerHistory(t, 20, TrackProcessed, PoinT(0.5, 0.5), 0.1, 1);  // processed, not valid
        if (c.offsetFrom >= 0) {
            app->SetTrackerOffset(t, c.offsetFrom, PoinT(0.01, -0.02));
            app->SetTrackerOffset(t, c.offsetFrom + 10, PoinT(0.03, 0.04));
            app->SetTrackerOffsetActive(t, c.offsetFrom, 1);
        }
        if (c.offFrom >= 0) app->SetTrackerEnable(t, c.offFrom, 0);
        app->SetTrackerDone(t, c.locked);
        // Built after the last channel edit; the one reader then serves both raw passes.
        const TrackerHistoryReads reads(*app, t);
        for (int raw : {0, 1})
            for (int f = -2; f <= 45; f++) {
                // The entry as stored (zeros off the list), the offset added
                // where it is on and the entry valid, the status folded with
                // the enable state unless the tracker is locked.
                TrackHist h{};
                // Frames outside the stored list keep the zeroed entry, which is also the answer
                // expected from the reader there.
                if (f >= 0 && f < app->GetCount(kTk, t, kTkHistory))
                    app->Get(kTypeSnsHist, &h, sizeof h, kTk, t, kTkHistory, f);
                PoinT want(h.u, h.v), got;
                const double wantFom = h.fom;
                // Starts at a value that no entry holds, so a read that fails to write the figure
                // is noticed.
                double gotFom = -2;
                const int stored = int(h.status);
                if (!raw && (stored & TrackValid) && app->GetTrackerOffsetActive(t, f))
                    want += app->GetTrackerOffset(t, f);
                // In the first case frame 20 is stored as 1 and the tracker is on, so 3 is wanted.
                // Valid frames that are switched off give TrackValidOff, not 0, so a caller can
                // tell them from frames without a position.
                const int wantStatus = c.locked                      ? stored
                                       : app->GetTrackerEnable(t, f) ? stored | TrackEnabled
                                       : (stored & TrackValid)       ? TrackValidOff
                                                                     : 0;
                EXPECT_EQ(reads.Read(f, got, gotFom, raw), wantStatus) << f << " raw " << raw;
                // Compared exactly, without a tolerance: the reader has to do the same arithmetic
                // on the stored values as the single reads.
                EXPECT_EQ(got.x, want.x) << f;
                EXPECT_EQ(got.y, want.y) << f;
                EXPECT_EQ(gotFom, wantFom) << f;
            }
    }
    // A tracker with no history at all.
    const TkInt bare = app->NewTracker(cam);
    const TrackerHistoryReads reads(*app, bare);
    // Non-zero starting values prove that the read writes zeros when there is no history, instead
    // of leaving its outputs alone.
    PoinT uv(9, 9);
    double fom = 9;
    EXPECT_EQ(reads.Read(4, uv, fom, 0), app->GetTrackerEnable(bare, 4) ? TrackEnabled : 0);
    EXPECT_EQ(uv, PoinT(0, 0));
    EXPECT_EQ(fom, 0);
}

// Frames outside the on span lose the enabled and valid bits, so 7 becomes 1, but keep the
// processed bit and their coordinates. Turning the tracker on again therefore would not make those
// frames valid by itself.
TEST_F(TrackerChannelTest, EnforcingDropsPositionsOutsideTheSpans) {
    TkInt t = TrackedTracker(5, 25);
    // TrackedTracker switches the tracker on at frame 0, which has to be undone here or frames 5
    // to 9 would be kept.
    app->SetTrackerEnable(t, 0, 0);
    app->SetTrackerEnable(t, 10, 1);
    app->SetTrackerEnable(t, 20, 0);
    app->EnforceTrackerEnable(t);
    for (int f = 4; f <= 26; f++) {
        TrackHist h{};
        app->Get(kTypeSnsHist, &h, sizeof h, kTk, t, kTkHistory, f);
        bool kept = f >= 10 && f <= 19;
        EXPECT_EQ(h.status, f < 5 || f > 25 ? 0u : (kept ? 7u : 1u)) << f;
        if (f >= 5 && f <= 25) {
            EXPECT_FLOAT_EQ(h.u, static_cast<float>(f * 0.01)) << f;
        }
    }
    // The range covers valid positions, so it has shrunk from 5..25 to 10..19 although the entries
    // outside still exist.
    auto [first, last] = app->GetTrackerRange(t);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(last, 19);
    TkInt none = app->NewTracker(cam);
    // Without a valid position the range is reversed, first beyond last, so a loop from first to
    // last does nothing.
    EXPECT_EQ(app->GetTrackerRange(none), std::make_pair(100, -1));
}

TEST_F(TrackerChannelTest, KeyLookupsAndRanges) {
    TkInt t = TrackedTracker(0, 60);
    int at = -7;
    EXPECT_EQ(app->TrackerKeyIdx(t, 5, &at), -1);
    EXPECT_EQ(at, -7);  // no keys: the insertion index is not written
    // Added out of order on purpose: the list is kept sorted by frame, which the index lookups
    // rely on.
    for (int f : {40, 10, 25}) app->SetTrackerKey(t, f, PoinT(f, f), 1);
    EXPECT_EQ(app->NTrackerKey(t), 3);
    const std::vector<int> frames = {10, 25, 40};
    for (int i = 0; i < 3; i++) EXPECT_EQ(app->GetTrackerKeyFrame(t, i), frames[i]);
    EXPECT_EQ(app->TrackerKeyIdx(t, 25, &at), 1);
    // A miss returns -1 and writes the index at which the frame would be inserted: 30 belongs
    // between 25 and 40, at 2, and 99 goes at the end, at 3.
    EXPECT_EQ(app->TrackerKeyIdx(t, 30, &at), -1);
    EXPECT_EQ(at, 2);
    EXPECT_EQ(app->TrackerKeyIdx(t, 99, &at), -1);
    EXPECT_EQ(at, 3);
    struct Case {
        int frame, before, after;
    };
    // A frame that has a key is its own neighbour on both sides. Where no key exists on a side,
    // the result is an extreme integer, so comparisons with real frames still work: 5 has nothing
    // before it and 50 nothing after it.
    for (Case c :
         {Case{25, 25, 25}, Case{30, 25, 40}, Case{5, int(0x80000001u), 10}, Case{50, 40, 0x7FFFFFFF}}) {
        int b = 0, a = 0;
        app->GetTrackerKeyRange(t, c.frame, b, a);
        EXPECT_EQ(b, c.before) << c.frame;
        EXPECT_EQ(a, c.after) << c.frame;
    }
    // Seed frames: the key tracking started from (0) or heads for (1).
    EXPECT_EQ(app->TrackerSeedFrame(t, 30, 0), 25);
    EXPECT_EQ(app->TrackerSeedFrame(t, 30, 1), 40);
    EXPECT_EQ(app->TrackerSeedFrame(t, 50, 1), -1);
    // Backward swaps the two roles: at 30 tracking started from 40, and at 5 there is no lower key
    // to head for, which gives -1.
    app->SetI(1, kTk, t, kTkBackward);
    EXPECT_EQ(app->TrackerSeedFrame(t, 30, 0), 40);
    EXPECT_EQ(app->TrackerSeedFrame(t, 5, 1), -1);
    app->SetI(0, kTk, t, kTkBackward);
    // A spot tracker starts from its last good frame.
    app->SetI(1, kTk, t, kTkType);
    // The previous frame, 29, is given even though the key ahead was asked for. A frame with its
    // own key, such as 25, still returns itself.
    EXPECT_EQ(app->TrackerSeedFrame(t, 30, 1), 29);
    EXPECT_EQ(app->TrackerSeedFrame(t, 25, 0), 25);
    EXPECT_EQ(app->HasTrackerKey(t, 25), 1);
    // A key on a disabled frame does not count for HasTrackerKey, yet it remains in the list, as
    // the last check of this test shows.
    app->SetTrackerEnable(t, 25, 0);
    EXPECT_EQ(app->HasTrackerKey(t, 25), 0);
    // The argument is an index, not a frame: this removes the key at 10, and 25 moves down to
    // index 0.
    app->DeleteTrackerKey(t, 0);
    EXPECT_EQ(app->GetTrackerKeyFrame(t, 0), 25);
}

// Both ends of the range are included. With keep the history entries at deleted keys lose just the
// key bit, 15 becoming 7; without it they are cleared to 0, position included. Keys at 5 and 25
// and the plain frames 9 and 21 must come through unchanged.
TEST_F(TrackerChannelTest, DeletingAKeyRange) {
    for (int keep : {0, 1}) {
        TkInt t = TrackedTracker(0, 30);
        for (int f : {5, 10, 15, 20, 25}) {
            app->SetTrackerKey(t, f, PoinT(0.5, 0.5), 1);
            app->SetTrackerHistory(t, f, 15, PoinT(0.5, 0.5), 0, 1);
        }
        app->DeleteTrackerKeyRange(t, 10, 20, keep);
        EXPECT_EQ(app->NTrackerKey(t), 2);
        for (int f : {5, 9, 10, 15, 20, 21, 25}) {
            TrackHist h{};
            app->Get(kTypeSnsHist, &h, sizeof h, kTk, t, kTkHistory, f);
            bool inRange = f == 10 || f == 15 || f == 20;
            uint32_t want = f == 5 || f == 25 ? 15 : (inRange ? (keep ? 7 : 0) : 7);
            EXPECT_EQ(h.status, want) << f << " keep " << keep;
            if (inRange && !keep) {
                EXPECT_EQ(h.u, 0.0f);
            }
        }
    }
}

TEST_F(TrackerChannelTest, PatternSizeAndAspect) {
    app->SetShotAspect(0, 16.0 / 9.0);
    TkInt t = app->NewTracker(cam);
    // A size of zero is raised to a minimum of 1e-6, so that the pattern keeps a usable extent.
    app->SetTrackerSize(t, 3, 0);
    EXPECT_NEAR(app->GetTrackerSize(t, 3), 1e-6, 1e-15);
    // Aspect is measured on the image, not in uv. The shot is 16:9, so a v size 16/9 times the u
    // size looks square and gives 1.
    app->SetTrackerSizeUV(t, 5, PoinT(0.02, 0.02 * 16 / 9));
    EXPECT_NEAR(app->GetTrackerAspect(t, 5), 1.0, 1e-12);
    // Size and aspect can be edited independently: changing the aspect keeps the size at 0.02, and
    // changing the size afterwards keeps the aspect at 4.
    app->SetTrackerAspect(t, 5, 4);
    EXPECT_NEAR(app->GetTrackerAspect(t, 5), 4.0, 1e-12);
    EXPECT_NEAR(app->GetTrackerSize(t, 5), 0.02, 1e-12);
    app->SetTrackerSize(t, 5, 0.05);
    EXPECT_NEAR(app->GetTrackerSize(t, 5), 0.05, 1e-12);
    EXPECT_NEAR(app->GetTrackerAspect(t, 5), 4.0, 1e-12);
    EXPECT_EQ(app->TrackerSizeAnimated(t), 1);
    // With its keys gone the channel falls back to the default size.
    app->DeleteTrackerSizeKey(t, 0, kDeleteAllKeys);
    EXPECT_EQ(app->GetTrackerSizeUV(t, 5), PoinT(0.02, 0.01125));
    app->SetTrackerSizeAspectDefault(t, 0.03, 1);
    EXPECT_NEAR(app->GetTrackerSizeUVDefault(t).y, 0.03 * 16 / 9, 1e-12);
    GenKey k{};
    app->GetDefault(kTypeGenKey, &k, sizeof k, kTk, t, kTkPattern);
    // The default is held as a key of its own, with frame -1 so that it cannot be taken for a key
    // on the timeline.
    EXPECT_EQ(k.frame, -1);
    EXPECT_EQ(k.type, kKeyCorner);
    // Defaults are not in the dump; undo brings them back all the same.
    app->Accept("Before");
    const PoinT before = app->GetTrackerSizeUVDefault(t);
    // The value is compared through the getter because a dump comparison could not see a default
    // that failed to come back.
    app->Begin();
    app->SetTrackerSizeUVDefault(t, PoinT(0.5, 0.25));
    app->Accept("Default");
    app->UndoScene(0);
    EXPECT_EQ(app->GetTrackerSizeUVDefault(t), before);
}

TEST_F(TrackerChannelTest, WeightNeverLosesItsLastKey) {
    TkInt t = app->NewTracker(cam);
    // Deleting from a channel with a single key returns 1 and still leaves one key, of weight 1.0.
    // When another key remains, as further down, the call returns 0.
    EXPECT_EQ(app->DeleteTrackerWeightKey(t, 0, 0), 1);
    ASSERT_EQ(app->GetCount(kTk, t, kTkWeight), 1);
    EXPECT_EQ(app->GetTrackerWeight(t, 0), 1.0);
    EXPECT_EQ(app->IsTrackerWeightAnimated(t), 0);
    app->SetTrackerWeight(t, 10, 0.5);
    EXPECT_EQ(app->IsTrackerWeightAnimated(t), 1);
    EXPECT_DOUBLE_EQ(app->GetTrackerWeight(t, 5), 0.75);  // corner keys: linear
    EXPECT_EQ(app->DeleteTrackerWeightKey(t, 10, 0), 0);
    app->SetTrackerWeight(t, 10, 0.5);
    app->SetTrackerWeight(t, 200, 0.5);  // outside the shot: not chopped
    // Chopping multiplies the keys inside the shot by the factor: 1 becomes 0.5 and 0.5 becomes
    // 0.25, while the key at 200 lies past the shot's last frame, 99.
    app->ChopTrackerWeight(t, 0.5);
    EXPECT_EQ(app->GetTrackerWeight(t, 0), 0.5);
    EXPECT_EQ(app->GetTrackerWeight(t, 10), 0.25);
    EXPECT_EQ(app->GetTrackerWeight(t, 200), 0.5);
}

TEST_F(TrackerChannelTest, IlluminationAndCrosshairs) {
    TkInt t = app->NewTracker(cam);
    EXPECT_EQ(app->GetTrackerIlluminationColor(t, 0), 0xFFFFFF);
    EXPECT_EQ(app->IsTrackerIlluminated(t), 0);
    struct Case {
        Vector gains;
        int colour;
    };
    // The colour is packed with red in the lowest byte and blue in the highest. Gains of (1, 0.5,
    // 0) give 0xFF for red and 0x80 for green, hence 0x0080FF; a negative gain counts as 0.
    for (Case c : {Case{Vector(1, 0.5, 0), 0x0080FF}, Case{Vector(2, 0, 0), 0x0000FE},
                   Case{Vector(-1, 0, 1), 0xFF0000}}) {
        app->SetTrackerIllumination(t, 4, c.gains);
        EXPECT_EQ(app->GetTrackerIlluminationColor(t, 4), c.colour) << c.gains.x;
    }
    EXPECT_EQ(app->GetTrackerIllumination(t, 4), Vector(0, 0, 1));  // clamped at 0
    app->SetTrackerIlluminationColor(t, 6, 0x336699);
    EXPECT_EQ(app->GetTrackerIlluminationColor(t, 6), 0x336699);
    EXPECT_EQ(app->IsTrackerIlluminated(t), 1);
    app->ClearTrackerIllumination(t);
    EXPECT_EQ(app->IsTrackerIlluminated(t), 0);

    // The first argument picks one of two crosshair channels with separate keys and different
    // defaults, so the key set at 8 below shows up in channel 1 alone.
    EXPECT_EQ(app->GetTrackerCrosshair(0, t, 3), PoinT(0.15, 0));
    EXPECT_EQ(app->GetTrackerCrosshair(1, t, 3), PoinT(0, 0.25));
    app->SetTrackerCrosshair(1, t, 8, PoinT(0.1, 0.2));
    EXPECT_EQ(app->IsTrackerCrosshairKeyed(1, t, 8), 1);
    EXPECT_EQ(app->IsTrackerCrosshairKeyed(0, t, 8), 0);
    // One key is enough to count as animated here, unlike weight, where a single key is the
    // resting state.
    EXPECT_EQ(app->IsTrackerCrosshairAnimated(1, t), 1);
    EXPECT_EQ(app->GetTrackerCrosshair(1, t, 50), PoinT(0.1, 0.2));
    app->SetTrackerSearch(t, 9, PoinT(0.1, 0.1));
    EXPECT_EQ(app->TrackerSearchKeyIdx(t, 9), 0);
    // Deleting from frame 0 onwards takes the key at 9 with it, and the search offset returns to
    // its default.
    EXPECT_EQ(app->DeleteTrackerSearchKey(t, 0, kDeleteFromFrame), 0);
    EXPECT_EQ(app->TrackerSearchAnimated(t), 0);
    EXPECT_EQ(app->GetTrackerSearch(t, 9), PoinT(0.015, 0.02));
}

// Backward tracking has to start at the far end, so reversing adds a key at the last tracked
// frame, 40, with the position found there. The enable channel becomes one on key at 40, which
// read downwards covers the same frames 0 to 40.
TEST_F(TrackerChannelTest, ReversingKeysTheRunAndConvertsTheChannels) {
    TkInt t = TrackedTracker(0, 40);
    app->SetTrackerKey(t, 0, PoinT(0, 0), 1);
    EXPECT_EQ(app->GetTrackerEnableKeyCount(t), 1);
    app->ChangeTrackerDirection(t, 1);
    EXPECT_EQ(app->GetTrackerBackward(t), 1);
    EXPECT_GE(app->TrackerKeyIdx(t, 40, nullptr), 0);
    // The float literals matter: the key is copied from a history entry stored in single
    // precision, and the comparison is exact.
    EXPECT_EQ(app->GetTrackerKey(t, 40, 1), PoinT(0.4f, -0.4f));
    EXPECT_EQ(app->NTrackerKey(t), 2);
    ASSERT_EQ(app->GetTrackerEnableKeyCount(t), 1);
    int on = 0;
    EXPECT_EQ(app->GetTrackerEnableKeyFrameByIndex(t, 0, &on), 40);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(Spans(*app, t, 0, 99), (std::vector<int>{0, 40}));
    for (int f : {0, 20, 40}) EXPECT_EQ(app->GetTrackerEnable(t, f), 1) << f;
    EXPECT_EQ(app->GetTrackerEnable(t, 41), 0);
    // Already backward: nothing happens.
    std::string before = Dump();
    app->ChangeTrackerDirection(t, 1);
    // Comparing whole dumps shows that a repeated call adds no key and converts no channel a
    // second time.
    EXPECT_EQ(Dump(), before);
    // And back: on from frame 0 to the end, as it was.
    app->ChangeTrackerDirection(t, 0);
    EXPECT_EQ(app->GetTrackerBackward(t), 0);
    // The span is open again and runs to the end of the window. Frame 0 already had a key, so the
    // key count stays at 2.
    EXPECT_EQ(Spans(*app, t, 0, 99), (std::vector<int>{0, 99}));
    EXPECT_EQ(app->NTrackerKey(t), 2);
}

// The channels converted with the enable track keep their states over the
// tracked frames too when their last run starts past the last position: the
// offset switched off from 30 stays off up to 60, and on from 20 to 29.
TEST_F(TrackerChannelTest, ReversingKeepsTheOffsetActiveStatesOverTheTrackedFrames) {
    TkInt t = TrackedTracker(10, 60);
    app->SetTrackerOffsetActive(t, 20, 1);
    app->SetTrackerOffsetActive(t, 30, 0);
    app->SetTrackerOffsetActive(t, 80, 1);
    std::vector<int> before;
    for (int f = 10; f <= 60; f++) before.push_back(app->GetTrackerOffsetActive(t, f));
    // Makes sure the recorded states really contain both on and off; a constant channel would pass
    // the comparison below without testing the conversion. Index 0 stands for frame 10.
    ASSERT_EQ(before[10], 1);  // frame 20
    ASSERT_EQ(before[40], 0);  // frame 50
    // The second pass turns the already converted channel back, so both directions of the
    // conversion are covered.
    for (int backward : {1, 0}) {
        app->ChangeTrackerDirection(t, backward);
        std::vector<int> now;
        for (int f = 10; f <= 60; f++) now.push_back(app->GetTrackerOffsetActive(t, f));
        EXPECT_EQ(now, before) << "backward " << backward;
    }
}

TEST_F(TrackerChannelTest, ReversingKeysEveryRunAfterAGap) {
    TkInt t = TrackedTracker(0, 10);
    for (int f = 30; f <= 50; f++) app->SetTrackerHistory(t, f, 7, PoinT(0.1, 0.1), 0.9, 1);
    app->SetTrackerHistory(t, 14, 7, PoinT(0.2, 0.2), 0.9, 1);
    // Walking down: 50 starts a run, 14 starts one after a long gap, and 10
    // starts one only 4 frames after the key at 14, so it stays unkeyed.
    app->ChangeTrackerDirection(t, 1);
    std::vector<int> keys;
    for (int i = 0; i < app->NTrackerKey(t); i++) keys.push_back(app->GetTrackerKeyFrame(t, i));
    // The keys are made from 50 downwards but listed in ascending order. Frame 30 gets none, since
    // walking down it ends its run.
    EXPECT_EQ(keys, (std::vector<int>{14, 50}));
}

// Hand animation is on for 10 to 19. The spline's knots are the keys at 12 and 16 plus the tracked
// positions just outside, at 9 and 20, which is why those two are given distinct values.
TEST_F(TrackerChannelTest, HandAnimationFillsTheStretchFromSplines) {
    TkInt t = TrackedTracker(0, 30);
    for (int f = 10; f <= 19; f++) app->SetTrackerHistory(t, f, 0, PoinT(0, 0), 0, 1);
    app->SetTrackerHistory(t, 9, 7, PoinT(0.09, 0.5), 0.9, 1);
    app->SetTrackerHistory(t, 20, 7, PoinT(0.20, -0.5), 0.9, 1);
    app->SetTrackerHandAnim(t, 10, 1);
    app->SetTrackerHandAnim(t, 20, 0);
    // Has to come before the keys, because setting a key refills the stretch at once and must
    // already see frame 18 as off.
    app->SetTrackerEnable1F(t, 18, 0);
    app->SetTrackerKey(t, 12, PoinT(0.3, 0.1), 1);
    app->SetTrackerKey(t, 16, PoinT(0.1, 0.3), 1);
    std::string afterKeys = Dump();
    // Wipes the stretch so that the direct call has to rebuild it; an identical dump then shows
    // that both paths produce the same entries.
    for (int f = 10; f <= 19; f++) app->SetTrackerHistory(t, f, 0, PoinT(0, 0), 0, 1);
    app->TrackerHandInterp(t, 14, 0);
    EXPECT_EQ(Dump(), afterKeys);  // setting a key refills the same way

    std::string script =
        "import sys\nfrom scipy.interpolate import CubicSpline\n"
        "x=[9,12,16,20]\nu=CubicSpline(x,[0.09,0.3,0.1,0.20],bc_type='natural')\n"
        "v=CubicSpline(x,[0.5,0.1,0.3,-0.5],bc_type='natural')\n"
        "for f in range(10,20): print('%.9f %.9f' % (u(f), v(f)))\n";
    std::vector<std::pair<double, double>> want;
    // Without scipy the list stays empty and the positions go unchecked, but the statuses and
    // figures below are still tested.
    if (corvex::test::PythonHas({"scipy"})) {
        std::string out = corvex::test::RunPython(script);
        size_t pos = 0;
        for (int f = 10; f < 20; f++) {
            double u = 0, v = 0;
            int used = 0;
            // The %n count tells how far this pair reached in the text, so the next scan starts
            // after it.
            ASSERT_EQ(std::sscanf(out.c_str() + pos, "%lf %lf%n", &u, &v, &used), 2);
            pos += used;
            want.push_back({u, v});
        }
    }
    for (int f = 10; f <= 19; f++) {
        PoinT uv;
        double fom = -1;
        int status = app->GetTrackerHistory(t, f, uv, fom, 1);
        TrackHist h{};
        app->Get(kTypeSnsHist, &h, sizeof h, kTk, t, kTkHistory, f);
        // Interpolated frames are stored as 7 and key frames as 15. The switched-off frame 18 is
        // merely marked processed, with a zero position, and reads as 0 once combined with its
        // enable state.
        int wantStatus = f == 18 ? 1 : (f == 12 || f == 16 ? 15 : 7);
        EXPECT_EQ(static_cast<int>(h.status), wantStatus) << f;
        EXPECT_EQ(fom, 0.0) << f;
        if (f == 18) {
            EXPECT_EQ(uv, PoinT(0, 0));
            EXPECT_EQ(status, 0);
        } else if (!want.empty()) {
            // The tolerance allows for history being stored in single precision while scipy
            // computes in double.
            EXPECT_NEAR(uv.x, want[f - 10].first, 1e-6) << f;
            EXPECT_NEAR(uv.y, want[f - 10].second, 1e-6) << f;
        }
    }
    // Outside the stretch nothing changed.
    EXPECT_EQ(app->GetTrackerPos(t, 9, 1), PoinT(0.09f, 0.5f));
    EXPECT_EQ(app->GetTrackerPos(t, 20, 1), PoinT(0.2f, -0.5f));
}

// Mode 1 fills just the given frame, mode -1 fills all the stretches whatever the frame, and mode
// 0 fills the stretch at or next to the frame.
TEST_F(TrackerChannelTest, HandAnimationModes) {
    TkInt t = TrackedTracker(0, 60);
    for (auto [f, on] : std::vector<std::pair<int, int>>{{10, 1}, {20, 0}, {40, 1}, {50, 0}})
        app->SetTrackerHandAnim(t, f, on);
    // The result is the number of keys, four here, not a plain 0 or 1.
    EXPECT_EQ(app->IsTrackerHandAnimated(t), 4);
    EXPECT_EQ(app->TrackerHandAnimKeyIdx(t, 40), 2);
    auto statusAt = [&](int f) {
        TrackHist h{};
        app->Get(kTypeSnsHist, &h, sizeof h, kTk, t, kTkHistory, f);
        return static_cast<int>(h.status);
    };
    auto clear = [&] {
        // Valid without processed, 4, is a status that filling does not produce, so a refilled
        // frame, 7, stands out from an untouched one.
        for (int f = 0; f <= 60; f++) app->SetTrackerHistory(t, f, 4, PoinT(0.5, 0.5), 0.9, 1);
    };
    clear();
    app->TrackerHandInterp(t, 15, 1);
    for (int f : {10, 14, 16, 19, 45}) EXPECT_EQ(statusAt(f), 4) << f;
    EXPECT_EQ(statusAt(15), 7);
    clear();
    app->TrackerHandInterp(t, 0, -1);
    for (int f : {10, 19, 40, 49}) EXPECT_EQ(statusAt(f), 7) << f;
    for (int f : {9, 20, 39, 50}) EXPECT_EQ(statusAt(f), 4) << f;
    // Mode 0 next to a stretch refills it.
    clear();
    // Frame 20 is the first one after the stretch 10 to 19, where hand animation is already off. A
    // change to this neighbour moves the spline's end point, so that stretch is refilled, while 40
    // to 49 is left alone.
    app->TrackerHandInterp(t, 20, 0);
    EXPECT_EQ(statusAt(15), 7);
    EXPECT_EQ(statusAt(45), 4);
}

}  // namespace
