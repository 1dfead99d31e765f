#include "engine/scene/ruid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bare_scene.h"
#include "testsupport/bounded_run.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::BareSceneTest;
using corvex::test::MakeBareScene;

int64_t gFakeNow = 0;
int64_t FakeClock() { return gFakeNow; }

// Puts the id clock under the test's control for the life of the object.
class FakeClockScope {
public:
    explicit FakeClockScope(int64_t start) {
        gFakeNow = start;
        old_ = SetRUIDClock(FakeClock);
    }
    ~FakeClockScope() { SetRUIDClock(old_); }

private:
    RUIDClock old_;
};

TEST(CreateNewRUID, RisesStrictlyWhateverTheClockDoes) {
    // Start past every id the process has made so far.
    int64_t t = std::max<int64_t>(RUID_high_water, ReadRUIDClock()) + 1000;
    FakeClockScope clock(t);
    EXPECT_EQ(CreateNewRUID(), t);
    EXPECT_EQ(CreateNewRUID(), t + 1);  // same tick
    gFakeNow = t - 5000;                // clock set back
    EXPECT_EQ(CreateNewRUID(), t + 2);
    EXPECT_EQ(CreateNewRUID(), t + 3);
    gFakeNow = t + 10;  // ahead again: the clock wins
    EXPECT_EQ(CreateNewRUID(), t + 10);
    EXPECT_EQ(RUID_high_water, t + 10);
}

// A camera-raw helper started by a frame-reading thread names its shared
// area with a new id while the document's thread makes ids of its own. With
// the clock standing still every id is the mark plus one, so a mark that one
// thread writes back over the other's gives the same id twice.
TEST(CreateNewRUID, IdsMadeOnTwoThreadsAtOnceAreAllDistinct) {
    FakeClockScope clock(std::max<int64_t>(RUID_high_water, ReadRUIDClock()) + 1000);
    constexpr int kEach = 200000;
    std::vector<RUID> made[2];
    std::atomic<int> ready{0};
    auto make = [&](std::vector<RUID>& out) {
        out.reserve(kEach);
        ready++;
        while (ready.load() < 2) {
        }
        for (int i = 0; i < kEach; i++) out.push_back(CreateNewRUID());
    };
    std::thread other(make, std::ref(made[1]));
    make(made[0]);
    other.join();
    for (const std::vector<RUID>& ids : made) EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    std::vector<RUID> all = made[0];
    all.insert(all.end(), made[1].begin(), made[1].end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an id was handed out twice";
    EXPECT_EQ(RUID_high_water, all.back());
}

TEST(CreateNewRUID, SystemClockIdsAreFileTimes) {
    RUID a = CreateNewRUID();
    RUID b = CreateNewRUID();
    EXPECT_GT(b, a);
    // 100 ns ticks since 1601: today is well past 2020-01-01 (132223104000000000).
    EXPECT_GT(a, 132223104000000000LL);
}

TEST(RUIDAttrOfClass, IdAttributes) {
    const int expected[kClassCount] = {-1, 105, 16, 58, 53, 2, 8, -1, 7, -1, 3, 16, 16, -1, 2, 0};
    for (int c = 0; c < kClassCount; c++) EXPECT_EQ(RUIDAttrOfClass(c), expected[c]) << "class " << c;
}

TEST(ClockGapMessage, LargestUnitThatFits) {
    struct Case {
        double seconds;
        const char* tail;
    } cases[] = {
        {7200, "2.0 hours"},       {90, "1.5 minutes"},
        {3600, "60.0 minutes"},    {2 * 86400 + 43200, "2.5 days"},
        {3 * 604800, "3.0 weeks"}, {86400, "24.0 hours"},
    };
    for (const Case& c : cases) {
        RString m;
        ClockGapMessage(c.seconds, m);
        std::string want =
            std::string("Unsynchronized clocks, can not open this file successfully for another ") + c.tail +
            ". Corvex must quit.";
        EXPECT_EQ(std::string(m), want);
    }
}

class IdOrderTest : public BareSceneTest {
protected:
    // Extra points with the given ids (attribute 2) and names "P<i>".
    void MakePoints(const std::vector<RUID>& ids) {
        UndoSuspender quiet(app);
        for (size_t i = 0; i < ids.size(); i++) {
            app->Sprout(kClassExtra, int(i));
            app->SetRUID(ids[i], kClassExtra, int(i), 2);
            app->SetS(("P" + std::to_string(i)).c_str(), kClassExtra, int(i), 0);
            // A parallel class moved in step (stands for spline point keys).
            app->Sprout(kClassSplineKey, int(i));
            app->SetI(int(i), kClassSplineKey, int(i), 0);
        }
    }
    std::vector<RUID> Ids() {
        std::vector<RUID> v;
        for (int i = 0; i < app->GetCount(kClassExtra); i++) v.push_back(app->GetRUID(kClassExtra, i, 2));
        return v;
    }
};

TEST_F(IdOrderTest, FindIndexByRUIDOverSortedTables) {
    EXPECT_EQ(app->FindIndexByRUID(5, kClassExtra, 2), -1);  // empty class
    for (int n = 1; n <= 9; n++) {
        MakeBareScene(*app);
        std::vector<RUID> ids;
        for (int i = 0; i < n; i++) ids.push_back(100 + 10 * i);
        MakePoints(ids);
        for (int i = 0; i < n; i++) EXPECT_EQ(app->FindIndexByRUID(ids[i], kClassExtra, 2), i) << n;
        // Ids between, below and above the stored ones are absent.
        for (int i = 0; i <= n; i++) EXPECT_EQ(app->FindIndexByRUID(95 + 10 * i, kClassExtra, 2), -1) << n;
    }
}

TEST_F(IdOrderTest, SortSlotByRUIDSortsAndMovesThePairedClass) {
    MakePoints({50, 20, 40, 10, 30});
    int pending = app->PendingCount();
    // Four inversions of 50, three of 40 among the rest ... adjacent swaps = inversions.
    EXPECT_EQ(app->SortSlotByRUID(kClassExtra, 2, kClassSplineKey), 7);
    EXPECT_EQ(Ids(), (std::vector<RUID>{10, 20, 30, 40, 50}));
    // Names and the paired tables travelled with their items.
    RString name;
    app->GetRS(name, kClassExtra, 0, 0);
    EXPECT_STREQ(name, "P3");
    EXPECT_EQ(app->GetI(kClassSplineKey, 0, 0), 3);
    EXPECT_EQ(app->GetI(kClassSplineKey, 4, 0), 0);
    EXPECT_GT(app->PendingCount(), pending);
    // The swaps are ordinary edits: cancelling restores the order.
    app->Cancel();
    EXPECT_EQ(Ids(), (std::vector<RUID>{50, 20, 40, 10, 30}));
}

TEST_F(IdOrderTest, SortSlotByRUIDLeavesSortedAndEqualIdsAlone) {
    MakePoints({1, 2, 2, 3});
    app->SetS("second", kClassExtra, 2, 0);
    app->FlushUndo();
    int pending = app->PendingCount();
    EXPECT_EQ(app->SortSlotByRUID(kClassExtra, 2, -1), 0);
    EXPECT_EQ(app->PendingCount(), pending);
    RString name;
    app->GetRS(name, kClassExtra, 2, 0);
    EXPECT_STREQ(name, "second");
    MakeBareScene(*app);
    MakePoints({7});
    EXPECT_EQ(app->SortSlotByRUID(kClassExtra, 2, -1), 0);
}

TEST_F(IdOrderTest, CheckHighWater) {
    int64_t now = std::max<int64_t>(RUID_high_water, ReadRUIDClock()) + 1000000;
    FakeClockScope clock(now);
    // Mark behind the clock: fine at once.
    app->SetRUID(now - 1000, kClassScene, 72);
    EXPECT_TRUE(app->CheckHighWater());
    // Mark 0.3 s ahead: waited out (0.3 + 0.5 s), then fine.
    gFakeNow = RUID_high_water + 1;
    app->SetRUID(gFakeNow + 3000000, kClassScene, 72);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(app->CheckHighWater());
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 0.75);
    EXPECT_LT(waited, 5.0);
    // Mark two hours ahead: refused.
    gFakeNow = RUID_high_water + 1;
    app->SetRUID(gFakeNow + int64_t(7200) * 10000000, kClassScene, 72);
    EXPECT_FALSE(app->CheckHighWater());
}

class NamesTest : public BareSceneTest {
protected:
    void SetNames(const std::vector<std::string>& names) {
        MakeBareScene(*app);
        UndoSuspender quiet(app);
        for (size_t i = 0; i < names.size(); i++) {
            app->Sprout(kClassExtra, int(i));
            app->SetS(names[i].c_str(), kClassExtra, int(i), 0);
        }
    }
    std::vector<std::string> Names() {
        std::vector<std::string> v;
        RString n;
        for (int i = 0; i < app->GetCount(kClassExtra); i++) {
            app->GetRS(n, kClassExtra, i, 0);
            v.push_back(std::string(n));
        }
        return v;
    }
};

TEST_F(NamesTest, CreateUniqueNameFollowsTheLastMatchingItem) {
    struct Case {
        std::vector<std::string> names;
        const char* want;
    } cases[] = {
        {{"Tracker3", "Tracker7", "Tracker5"}, "Tracker6"},
        {{}, "Tracker1"},
        {{"Other9", "Tracker"}, "Tracker1"},     // the bare prefix is not longer than it
        {{"Tracker4", "tracker9"}, "Tracker5"},  // case matters
        {{"Tracker8", "TrackerX"}, "Tracker1"},  // no digits read as 0
        {{"Tracker12abc"}, "Tracker13"},
        // Numbers past the range of a long still get one more, not a wrap.
        {{"Tracker9223372036854775806"}, "Tracker9223372036854775807"},
        {{"Tracker9223372036854775807"}, "Tracker9223372036854775808"},
        {{"Tracker99999999999999999999x"}, "Tracker100000000000000000000"},
        {{"Tracker+0009223372036854775809"}, "Tracker9223372036854775810"},
    };
    for (const Case& c : cases) {
        SetNames(c.names);
        RString out;
        app->CreateUniqueName(kClassExtra, 0, "Tracker", out);
        EXPECT_STREQ(out, c.want);
    }
    // A number longer than any scratch buffer.
    SetNames({"Tracker" + std::string(600, '9')});
    RString out;
    app->CreateUniqueName(kClassExtra, 0, "Tracker", out);
    EXPECT_EQ(std::string(out), "Tracker1" + std::string(600, '0'));
}

TEST_F(NamesTest, MakeNamesUnique) {
    struct Case {
        std::vector<std::string> names;
        int first;
        std::vector<std::string> want;
    } cases[] = {
        {{"A", "a", "A"}, 1, {"A", "a1", "A2"}},
        {{"Cam", "Cam"}, 1, {"Cam", "Cam1"}},
        {{"Cam9", "Cam9"}, 1, {"Cam9", "Cam10"}},
        {{"Cam09", "Cam09"}, 1, {"Cam09", "Cam10"}},
        {{"Cam19", "Cam19"}, 0, {"Cam19", "Cam20"}},
        {{"X1", "X", "X"}, 2, {"X1", "X", "X2"}},  // renamed again until it matches no earlier item
        {{"X", "X", "X"}, 2, {"X", "X", "X1"}},    // earlier repeats among themselves stay
        {{"", ""}, 1, {"", ""}},                   // empty names are left alone
        {{"B", "C", "b"}, 1, {"B", "C", "b1"}},
        {{"9", "9"}, 1, {"9", "10"}},
    };
    for (const Case& c : cases) {
        SetNames(c.names);
        app->MakeNamesUnique(kClassExtra, c.first, 0);
        EXPECT_EQ(Names(), c.want);
    }
}

// The renaming rule step by step, on names shorter than the name buffer:
// raise the trailing number, walk on past the items that follow the first
// match while they equal it, and start again until no earlier item matches.
std::string RaiseNumber(std::string n) {
    int i = int(n.size()) - 1;
    while (i >= 0 && n[size_t(i)] == '9') n[size_t(i--)] = '0';
    if (i >= 0 && n[size_t(i)] >= '0' && n[size_t(i)] <= '8')
        n[size_t(i)]++;
    else
        n.insert(size_t(i + 1), 1, '1');
    return n;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

std::vector<std::string> UniqueByTheRule(std::vector<std::string> n, int first) {
    for (size_t i = size_t(first); i < n.size(); i++) {
        for (;;) {
            if (n[i].empty()) break;
            size_t j = 0;
            while (j < i && !SameName(n[i], n[j])) j++;
            if (j == i) break;
            n[i] = RaiseNumber(n[i]);
            for (size_t k = j + 1; k < i && SameName(n[i], n[k]); k++) n[i] = RaiseNumber(n[i]);
        }
    }
    return n;
}

TEST_F(NamesTest, MakeNamesUniqueFollowsTheRuleOnRandomTables) {
    const char* pool[] = {"A", "a", "A1", "a1", "A2", "a9", "A10", "b", "B1", "9", "10", "", "Cam09", "cam9"};
    std::uniform_int_distribution<size_t> pick(0, std::size(pool) - 1);
    for (int round = 0; round < 300; round++) {
        std::vector<std::string> names(size_t(1 + round % 40));
        for (std::string& n : names) n = pool[pick(corvex::test::Rng())];
        const int first = int(std::uniform_int_distribution<size_t>(0, names.size())(corvex::test::Rng()));
        SetNames(names);
        app->MakeNamesUnique(kClassExtra, first, 0);
        ASSERT_EQ(Names(), UniqueByTheRule(names, first)) << "round " << round << ", first " << first;
    }
}

// Two scenes with the same thousand names, merged: the second thousand
// continue the numbering.
TEST_F(NamesTest, MakeNamesUniqueOnAMergeOfEqualNames) {
    std::vector<std::string> names;
    for (int copy = 0; copy < 2; copy++)
        for (int k = 1; k <= 1000; k++) names.push_back("Tracker" + std::to_string(k));
    SetNames(names);
    app->MakeNamesUnique(kClassExtra, 1000, 0);
    std::vector<std::string> got = Names();
    ASSERT_EQ(got.size(), 2000u);
    for (int k = 0; k < 1000; k++) EXPECT_EQ(got[size_t(1000 + k)], "Tracker" + std::to_string(1001 + k));
}

// An item that is a list of 4-byte values where a record belongs: its
// "name" is its first value and cannot take a longer one. The renaming
// leaves it, says so, and goes on with the items after it.
TEST_F(NamesTest, MakeNamesUniqueEndsWhereANameCannotChange) {
    OpenLoggia();
    SetNames({"abc", "", "abc", "ABC"});
    {
        UndoSuspender quiet(app);
        app->SetTree(nullptr, kClassExtra, 1);
        const char text[4] = {'a', 'b', 'c', 0};
        ASSERT_TRUE(app->SetList(kTypeInt, text, 4, kClassExtra, 1));
        ASSERT_TRUE(app->Set(kTypeInt, text, 4, kClassExtra, 1, 0));
    }
    char stuck[8];
    app->GetS(stuck, sizeof stuck, kClassExtra, 1, 0);
    ASSERT_STREQ(stuck, "abc");
    // First where an endless renaming fails cleanly instead of eating memory.
    const corvex::test::BoundedRun bounded = corvex::test::RunBounded(
        [&] {
            app->Begin();
            app->MakeNamesUnique(kClassExtra, 1, 0);
            app->Cancel();
        },
        60, size_t(2) << 30);
    ASSERT_TRUE(bounded.ended) << bounded.why;
    app->Begin();
    app->MakeNamesUnique(kClassExtra, 1, 0);
    EXPECT_LE(app->PendingCount(), 4);
    app->Accept("names");
    std::vector<std::string> names = Names();
    app->GetS(stuck, sizeof stuck, kClassExtra, 1, 0);
    EXPECT_STREQ(stuck, "abc");
    EXPECT_EQ(names[2], "abc1");
    EXPECT_EQ(names[3], "ABC2");
    loggia->Flush();
    EXPECT_NE(corvex::test::ReadFile(loggia->Path()).find("could not be made unique"), std::string::npos);
}

TEST_F(NamesTest, MakeNamesUniqueKeepsLongNamesInTheBuffer) {
    std::string longName(250, 'n');
    longName += "99999";  // 255 characters: the carry would need a 256th
    SetNames({longName, longName, longName});
    app->MakeNamesUnique(kClassExtra, 1, 0);
    std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), 3u);
    for (const std::string& n : names) EXPECT_LE(n.size(), 255u);
    EXPECT_NE(names[1], names[0]);
    EXPECT_NE(names[2], names[0]);
    EXPECT_NE(names[2], names[1]);
}

// Names stored longer than the renaming's buffer (an imported mesh's, a
// merged scene's) are compared and kept whole: two that part only past
// byte 255 are two names, and a repeat is numbered on its whole text rather
// than cut there (through a UTF-8 character, for the second case).
TEST_F(NamesTest, MakeNamesUniqueKeepsNamesPastTheBufferWhole) {
    const std::string l(300, 'n');
    const std::string e = std::string(254, 'a') + "\xC3\xA9" + std::string(40, 'b');
    struct Case {
        const char* label;
        std::vector<std::string> names;
        std::vector<std::string> want;
    } cases[] = {
        {"differing past the buffer", {l + "x", l + "y"}, {l + "x", l + "y"}},
        {"a repeat", {l, l}, {l, l + "1"}},
        {"a repeat cut in a character", {e, e, e}, {e, e + "1", e + "2"}},
        {"one differing in case", {l + "Q", l + "q"}, {l + "Q", l + "q1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetNames(c.names);
        app->MakeNamesUnique(kClassExtra, 1, 0);
        EXPECT_EQ(Names(), c.want);
    }
}

}  // namespace
