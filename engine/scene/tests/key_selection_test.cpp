/*
 * Tests the run-length code for selected key frames and the scene's key selection that stores its
 * entries in that form. The first two suites run EncodeKeyEntry and DecodeKeyEntry on plain
 * tables, both ways and on broken input. The fixture suites go through app: they select and
 * deselect frames under an address, then read the entries back by index or by address. Within a
 * test the calls build on one another through the scene in app, so their order matters.
 */
#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "testsupport/bare_scene.h"

namespace {

using corvex::test::BareSceneTest;

// Appends in list order without sorting or dropping repeats, so the code under test gets exactly
// the frames the test wrote.
Tab<int> Frames(std::initializer_list<int> f) {
    Tab<int> t;
    for (int v : f) t.Append(v);
    return t;
}

std::vector<int> Vec(const Tab<int>& t) { return std::vector<int>(t.begin(), t.end()); }

// Earlier path parts outrank later ones and the key comes last in the ordering: (3, 0, 6, 1) sorts
// before (3, 0, 7, 0) although its key is larger.
KeyAddr Addr(int c, int i, int a, int key) {
    KeyAddr k;
    k.path[0] = c;
    k.path[1] = i;
    k.path[2] = a;
    k.key = key;
    return k;
}

// Two or more consecutive frames are coded as the first frame and then minus one past the last, so
// 3, 4, 5 becomes 3, -6. A lone frame stands as itself, and so do frames with gaps, such as 2, 4,
// 6.
TEST(KeyEntryCode, RunLengthForm) {
    struct Case {
        std::vector<int> frames;
        std::vector<int> runs;
    } cases[] = {
        {{3, 4, 5, 9}, {3, -6, 9}},
        {{7, 8}, {7, -9}},
        {{0, 1}, {0, -2}},
        {{5}, {5}},
        {{2, 4, 6}, {2, 4, 6}},
        {{}, {}},
        {{0, 1, 2, 3, 10, 11, 20}, {0, -4, 10, -12, 20}},
        {{4, 4, 5, -1}, {4, -6}},  // repeats and negative frames are left out
        // A run to the int range's last frame ends with the lowest int (its
        // end marker overflowed an int on the way).
        {{INT_MAX - 2, INT_MAX - 1, INT_MAX}, {INT_MAX - 2, INT_MIN}},
        {{INT_MAX - 1, INT_MAX, INT_MAX}, {INT_MAX - 1, INT_MIN}},
        {{INT_MAX}, {INT_MAX}},
    };
    // The address parts all differ, so two swapped words would show in the comparison.
    KeyAddr a = Addr(3, 1, 6, 2);
    for (const Case& c : cases) {
        Tab<int> f;
        for (int v : c.frames) f.Append(v);
        Tab<int32_t> words;
        EncodeKeyEntry(a, f, words);
        // Five address words come before the runs: the three path parts, a -1 that Addr does not
        // set, and the key.
        std::vector<int> want = {3, 1, 6, -1, 2};
        want.insert(want.end(), c.runs.begin(), c.runs.end());
        EXPECT_EQ(Vec(words), want);
        KeyAddr back;
        Tab<int> decoded;
        ASSERT_EQ(DecodeKeyEntry(words.begin(), words.Count(), back, decoded), 1);
        EXPECT_EQ(back.Compare(a), 0);
        // Decoding gives back the cleaned frames, not the raw input. Only frames that are not
        // negative and exceed the last one kept survive: 4, 4, 5, -1 becomes 4, 5.
        std::vector<int> clean;
        for (int v : c.frames)
            if (v >= 0 && (clean.empty() || v > clean.back())) clean.push_back(v);
        EXPECT_EQ(Vec(decoded), clean);
    }
}

// A refused entry returns 0 but leaves the frames read before the bad word in the output. In 3,
// -6, -9 the first two words give 3, 4, 5, and -9 then has no open run to end. In 5, -3 the run
// would end at frame 2, before its start.
TEST(KeyEntryCode, DamagedEntriesAreRefused) {
    struct Case {
        std::vector<int32_t> words;
        std::vector<int> kept;
    } cases[] = {
        {{1, 2}, {}},                                         // shorter than an address
        {{0, 0, 0, 0, 0, -5}, {}},                            // a run end with no start
        {{0, 0, 0, 0, 0, 3, -6, -9}, {3, 4, 5}},              // two run ends in a row
        {{0, 0, 0, 0, 0, 9, 4}, {9}},                         // frames going back
        {{0, 0, 0, 0, 0, 5, -3}, {5}},                        // a run ending before it starts
        {{0, 0, 0, 0, 0, 0, int32_t(-2147483647 - 1)}, {0}},  // a run of two billion frames
    };
    for (const Case& c : cases) {
        KeyAddr a;
        Tab<int> f;
        // The length is passed in words, not bytes.
        EXPECT_EQ(DecodeKeyEntry(c.words.data(), int(c.words.size()), a, f), 0);
        EXPECT_EQ(Vec(f), c.kept);
    }
}

using KeySelectionTest = BareSceneTest;

TEST_F(KeySelectionTest, SelectMergesAndKeepsEntriesInAddressOrder) {
    KeyAddr b = Addr(3, 0, 6, 1), a = Addr(2, 5, 3, 0), c = Addr(3, 0, 7, 0);
    // The last argument picks the operation: 1 adds the frames to the entry, 0 takes them out. The
    // entries go in as b, a, c and must come back as a, b, c.
    app->SelectKeys(b, Frames({10, 11, 12}), 1);
    app->SelectKeys(a, Frames({1}), 1);
    app->SelectKeys(c, Frames({4, 8}), 1);
    ASSERT_EQ(app->NKeyEntries(), 3);
    KeyAddr got;
    Tab<int> f;
    app->GetSelectedKeyEntry(0, got, f);
    EXPECT_EQ(got.Compare(a), 0);
    app->GetSelectedKeyEntry(1, got, f);
    EXPECT_EQ(got.Compare(b), 0);
    EXPECT_EQ(Vec(f), (std::vector<int>{10, 11, 12}));
    app->GetSelectedKeyEntry(2, got, f);
    EXPECT_EQ(got.Compare(c), 0);

    // Stored run-length coded, as a keyselect datum.
    EXPECT_EQ(app->GetType(kClassScene, 34, 1), kTypeKeySelect);
    // Index 1 is b's place in address order. Its entry has five address words plus 10 and -13 for
    // the run 10 to 12, at four bytes each.
    EXPECT_EQ(app->GetLength(kClassScene, 34, 1), 7 * 4);
    int32_t words[7];
    app->Get(kTypeKeySelect, words, sizeof words, kClassScene, 34, 1);
    EXPECT_EQ(words[5], 10);
    EXPECT_EQ(words[6], -13);

    // The new frames interleave with the stored 10, 11, 12. Frame 11 is in both sets and must
    // appear once.
    app->SelectKeys(b, Frames({5, 11, 13}), 1);
    int pos = -1;
    EXPECT_EQ(app->GetSelectedKeys(b, f, &pos), 1);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(Vec(f), (std::vector<int>{5, 10, 11, 12, 13}));
    EXPECT_EQ(app->IsKeySelected(b, 13), 1);
    EXPECT_EQ(app->IsKeySelected(b, 9), 0);
    EXPECT_EQ(app->IsKeySelected(Addr(9, 9, 9, 9), 13), 0);

    // Frame 99 is not selected, so removing it has no effect, while 10 and 11 go.
    app->SelectKeys(b, Frames({10, 11, 99}), 0);
    app->GetSelectedKeys(b, f, nullptr);
    EXPECT_EQ(Vec(f), (std::vector<int>{5, 12, 13}));
    // Deselecting everything removes the entry.
    app->SelectKeys(b, Frames({5, 12, 13}), 0);
    EXPECT_EQ(app->NKeyEntries(), 2);
    EXPECT_EQ(app->GetSelectedKeys(b, f, &pos), 0);
    // On a miss the position tells where the entry would be inserted, here between a and c. The
    // frame table, which still held 5, 12, 13, is emptied.
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(f.Count(), 0);
    // Deselecting an address without an entry changes nothing.
    app->SelectKeys(b, Frames({1}), 0);
    EXPECT_EQ(app->NKeyEntries(), 2);

    app->ClearKeySelection();
    EXPECT_EQ(app->NKeyEntries(), 0);
}

TEST_F(KeySelectionTest, SearchPositions) {
    Tab<int> f;
    int pos = -1;
    EXPECT_EQ(app->GetSelectedKeys(Addr(1, 1, 1, 1), f, &pos), 0);
    // With no entries the insert position is 0, and it is written even though nothing was found.
    EXPECT_EQ(pos, 0);
    // Entries at keys 10, 20, ..., 70 of one list.
    for (int k = 10; k <= 70; k += 10) app->SelectKeys(Addr(2, 0, 3, k), Frames({k}), 1);
    ASSERT_EQ(app->NKeyEntries(), 7);
    // Probes each entry, each gap and both ends. Key 35 lies between 30 at index 2 and 40 at index
    // 3, so it belongs at 3; key 75 gives 7, one past the last entry.
    for (int k = 5; k <= 75; k += 5) {
        int found = app->GetSelectedKeys(Addr(2, 0, 3, k), f, &pos);
        if (k % 10 == 0) {
            EXPECT_EQ(found, 1) << k;
            EXPECT_EQ(pos, k / 10 - 1) << k;
            EXPECT_EQ(Vec(f), std::vector<int>{k});
        } else {
            EXPECT_EQ(found, 0) << k;
            EXPECT_EQ(pos, k / 10) << k;  // where it belongs
        }
    }
}

TEST_F(KeySelectionTest, UndoRestoresTheSelection) {
    KeyAddr a = Addr(2, 1, 3, 0);
    // Each Begin and Accept pair makes one undo step, so the two edits can be taken back
    // separately, latest first.
    app->Begin();
    app->SelectKeys(a, Frames({1, 2, 3}), 1);
    app->Accept("Select keys");
    app->Begin();
    app->SelectKeys(a, Frames({2}), 0);
    app->Accept("Deselect key");
    app->UndoScene(0);
    Tab<int> f;
    app->GetSelectedKeys(a, f, nullptr);
    EXPECT_EQ(Vec(f), (std::vector<int>{1, 2, 3}));
    // The second undo takes back the step that created the entry, so the entry itself must go, not
    // just its frames.
    app->UndoScene(0);
    EXPECT_EQ(app->NKeyEntries(), 0);
}

}  // namespace
