// On/off channels: reading in both directions, minimal edits, deletes and
// the direction change, checked frame by frame against a plain model.

#include "engine/scene/bin_accessor.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "engine/scenedb/scene.h"
#include "testsupport/testsupport.h"

namespace {

using Keys = std::vector<std::pair<int, int>>;  // (frame, on)

class OnOff : public ::testing::Test {
protected:
    void SetUp() override {
        UndoSuspender q(&s);
        s.Sprout(2);
        s.Sprout(2, 0);
        s.SetList(kTypeEnableKey, nullptr, 4, 2, 0, 6);
    }
    void Put(const Keys& keys) {
        UndoSuspender q(&s);
        s.Delete(1000, 2, 0, 6, 0);
        for (size_t k = 0; k < keys.size(); k++) {
            uint32_t w = BinKeyWord(keys[k].first, keys[k].second);
            s.Set(kTypeEnableKey, &w, 4, 2, 0, 6, int(k));
        }
    }
    Keys Read() {
        BinAccessor b(&s, 2, 0, 6);
        Keys keys;
        for (int k = 0; k < b.NKey(); k++) keys.emplace_back(b.GetKeyTime(k), b.GetKeyPolarity(k));
        return keys;
    }
    std::string States(int backward, int last = 30) {
        BinAccessor b(&s, 2, 0, 6);
        std::string out;
        for (int f = 0; f <= last; f++) out += b.GetBin(f, backward) ? '1' : '0';
        return out;
    }
    Scene s;
};

TEST_F(OnOff, ReadingForwardAndBackward) {
    Put({{10, 1}, {20, 0}});
    BinAccessor b(&s, 2, 0, 6);
    EXPECT_EQ(b.NKey(), 2);
    EXPECT_EQ(b.GetKeyTime(1), 20);
    EXPECT_EQ(b.GetKeyTime(2), -1);
    EXPECT_EQ(b.GetKeyPolarity(-1), 0);
    EXPECT_EQ(States(0), std::string(10, '0') + std::string(10, '1') + std::string(11, '0'));
    EXPECT_EQ(States(1), std::string(11, '1') + std::string(20, '0'));
    int at = -5;
    EXPECT_EQ(b.KeyIdx(15, &at), -1);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(b.KeyIdx(20), 1);
    EXPECT_EQ(b.PrIdx(9), -1);
    EXPECT_EQ(b.PrIdx(19), 0);
    EXPECT_EQ(b.NxIdx(21), 2);
    EXPECT_EQ(b.NxIdx(11), 1);
}

TEST_F(OnOff, SetBinKeepsTheListMinimal) {
    const struct {
        Keys start;
        int frame, state, backward;
        Keys want;
    } cases[] = {
        {{{10, 1}, {20, 0}}, 15, 1, 0, {{10, 1}, {20, 0}}},  // already on
        {{{10, 1}, {20, 0}}, 20, 1, 0, {{10, 1}}},           // the key before gives on
        {{}, 5, 1, 0, {{5, 1}}},
        {{}, 5, 0, 0, {}},
        {{{10, 1}, {20, 0}}, 25, 1, 0, {{10, 1}, {20, 0}, {25, 1}}},
        {{{10, 1}, {20, 0}}, 10, 0, 0, {{20, 0}}},                    // nothing before: off anyway
        {{{10, 0}, {20, 1}}, 10, 1, 0, {{10, 1}, {20, 1}}},           // rewritten in place
        {{{10, 1}, {20, 0}}, 5, 1, 0, {{5, 1}, {10, 1}, {20, 0}}},    // no governing key: inserted first
        {{{10, 1}, {20, 0}}, 15, 0, 1, {{10, 1}, {20, 0}}},           // backward: already off
        {{{10, 1}, {20, 0}}, 15, 1, 1, {{10, 1}, {15, 1}, {20, 0}}},  // backward: inserted before g
        {{{10, 1}, {20, 0}}, 25, 1, 1, {{10, 1}, {20, 0}, {25, 1}}},  // backward, after the last key
        {{{10, 1}, {20, 0}}, 10, 0, 1, {{20, 0}}},                    // backward: the key after gives off
        {{{10, 1}, {20, 0}}, 25, 0, 1, {{10, 1}, {20, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame << " " << c.state << " " << c.backward);
        Put(c.start);
        std::string before = States(c.backward);
        BinAccessor b(&s, 2, 0, 6);
        b.SetBin(c.frame, c.state, c.backward);
        EXPECT_EQ(Read(), c.want);
        EXPECT_EQ(b.NKey(), int(c.want.size()));
        EXPECT_EQ(b.GetBin(c.frame, c.backward), c.state);
        // Only the frame asked for changes its state.
        std::string after = States(c.backward);
        for (int f = 0; f <= 30; f++) {
            if (f != c.frame && !(c.backward ? f < c.frame : f > c.frame)) {
                EXPECT_EQ(after[f], before[f]) << f;
            }
        }
    }
}

// A key word has no room for a negative frame (a script's frame before the
// shot): it went in as a frame near 2^31 at the front of the list, which then
// read off where it was on and took later keys out of order.
TEST_F(OnOff, NegativeFramesChangeNothing) {
    for (int backward : {0, 1}) {
        for (int state : {0, 1}) {
            for (const Keys& start : {Keys{}, Keys{{10, 0}, {20, 1}}, Keys{{0, 1}, {10, 0}}}) {
                SCOPED_TRACE(testing::Message() << backward << " " << state << " " << start.size());
                Put(start);
                const std::string before = States(backward);
                BinAccessor b(&s, 2, 0, 6);
                for (int frame : {-1, -5, INT_MIN}) b.SetBin(frame, state, backward);
                EXPECT_EQ(Read(), start);
                EXPECT_EQ(States(backward), before);
                // The channel still takes edits in order.
                b.SetBin(15, 1, backward);
                EXPECT_EQ(b.GetBin(15, backward), 1);
                for (int k = 1; k < b.NKey(); k++) EXPECT_LT(b.GetKeyTime(k - 1), b.GetKeyTime(k));
            }
        }
    }
}

TEST_F(OnOff, EditsAreUndoable) {
    Put({{10, 1}, {20, 0}});
    BinAccessor b(&s, 2, 0, 6);
    s.Begin();
    b.SetBin(30, 1, 0);
    b.SetBin(20, 1, 0);
    s.Accept("Enable");
    EXPECT_EQ(Read(), (Keys{{10, 1}, {30, 1}}));
    s.UndoScene(0);
    EXPECT_EQ(Read(), (Keys{{10, 1}, {20, 0}}));
}

TEST_F(OnOff, DeleteKey) {
    Put({{10, 1}, {20, 0}});
    BinAccessor b(&s, 2, 0, 6);
    EXPECT_EQ(b.DeleteKey(15, 0, 0), 0);
    EXPECT_EQ(Read(), (Keys{{10, 1}, {20, 0}}));
    EXPECT_EQ(b.DeleteKey(20, 0, 0), 1);
    EXPECT_EQ(Read(), (Keys{{10, 1}}));
    Put({{10, 1}, {20, 0}, {30, 1}});
    b.Build();
    EXPECT_EQ(b.DeleteKey(15, 4, 0), 1);  // forward: from the first key at or after 15
    EXPECT_EQ(Read(), (Keys{{10, 1}}));
    Put({{10, 1}, {20, 0}, {30, 1}});
    b.Build();
    EXPECT_EQ(b.DeleteKey(25, 4, 1), 1);  // backward: up to the last key at or before 25
    EXPECT_EQ(Read(), (Keys{{30, 1}}));
    EXPECT_EQ(b.DeleteKey(0, 8, 0), 1);
    EXPECT_EQ(Read(), Keys{});
    EXPECT_EQ(b.NKey(), 0);
}

TEST_F(OnOff, ChangeDirKeepsEveryState) {
    Put({{10, 1}, {20, 0}});
    BinAccessor b(&s, 2, 0, 6);
    std::string forward = States(0, 40);
    b.ChangeDir(1, -1, 99);
    EXPECT_EQ(Read(), (Keys{{9, 0}, {19, 1}}));
    EXPECT_EQ(States(1, 40), forward);
    b.ChangeDir(0, -1, 99);
    EXPECT_EQ(Read(), (Keys{{10, 1}, {20, 0}}));
    EXPECT_EQ(States(0, 40), forward);
    // With the edge at the first key, that key goes first.
    b.ChangeDir(1, -1, 10);
    EXPECT_EQ(Read(), (Keys{{19, 1}}));
    // An open-ended on state is re-established at the given frame.
    Put({{12, 1}});
    b.Build();
    std::string openEnded = States(0, 40);
    b.ChangeDir(1, 40, 99);
    EXPECT_EQ(States(1, 40), openEnded);
    // An empty channel stays empty.
    Put({});
    b.Build();
    b.ChangeDir(1, 3, 99);
    EXPECT_EQ(Read(), Keys{});
}

// The end key's open run is re-established at the frame only when it reaches
// that frame: one that ends short of it lies outside the range, and setting
// the frame on turned frames inside the range on (a tracker's offset left
// active over its tracked frames, a hierarchy object's affects-parent run lengthened).
TEST_F(OnOff, ChangeDirKeepsTheRangeWhenTheEndRunEndsShortOfTheFrame) {
    struct Case {
        Keys keys;
        int toBackward, frame, edge;
    };
    const Case cases[] = {
        // forward on 0-49 and from 80, tracked 10..60, becoming backward
        {{{0, 1}, {50, 0}, {80, 1}}, 1, 60, 10},
        // backward on up to 0 and 53-59, solved 9..59, becoming forward
        {{{0, 1}, {52, 0}, {59, 1}}, 0, 9, 59},
        // the run reaches the frame: kept as before
        {{{0, 1}, {50, 0}, {55, 1}}, 1, 60, 10},
        {{{9, 1}, {52, 0}, {70, 1}}, 0, 9, 59},
    };
    for (const Case& c : cases) {
        Put(c.keys);
        BinAccessor b(&s, 2, 0, 6);
        const std::string before = States(!c.toBackward, 90);
        b.ChangeDir(c.toBackward, c.frame, c.edge);
        const std::string after = States(c.toBackward, 90);
        const int lo = std::min(c.frame, c.edge), hi = std::max(c.frame, c.edge);
        EXPECT_EQ(after.substr(size_t(lo), size_t(hi - lo + 1)), before.substr(size_t(lo), size_t(hi - lo + 1)))
            << c.toBackward << " " << c.frame;
    }
}

TEST_F(OnOff, MissingListReadsOffAndIgnoresEdits) {
    BinAccessor b(&s, 2, 0, 9);
    EXPECT_EQ(b.NKey(), 0);
    EXPECT_EQ(b.GetBin(5, 0), 0);
    b.SetBin(5, 1, 0);
    EXPECT_EQ(b.NKey(), 0);
    EXPECT_EQ(s.GetType(2, 0, 9), 0);
}

// A damaged scene whose path meets a list before its end names one of its
// elements: no keys there, whatever that list's count (its elements typed
// with the code that reads as a list node once made the count and the
// element pointer come from different places).
TEST_F(OnOff, PathThroughAListHasNoKeys) {
    constexpr int kListClass = 3, kTypeReadAsList = kNodeList;
    {
        UndoSuspender q(&s);
        ASSERT_TRUE(s.SetList(kTypeReadAsList, nullptr, 4, kListClass));
        for (int e = 0; e < 10; e++) {
            const uint32_t w = BinKeyWord(e, 1);
            ASSERT_TRUE(s.Set(kTypeReadAsList, &w, 4, kListClass, e));
        }
    }
    BinAccessor b(&s, kListClass, 7, 6);
    EXPECT_EQ(b.NKey(), 0);
    EXPECT_EQ(b.GetBin(9, 0), 0);
    EXPECT_EQ(b.GetBin(9, 1), 0);
}

}  // namespace
