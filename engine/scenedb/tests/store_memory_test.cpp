// Running out of memory inside the store: before a change gives up, the
// engine's out-of-memory policy gets its turn (the image cache, then the
// current document's undo history, then the message).

#include <gtest/gtest.h>

#include "engine/platform/memhooks.h"
#include "engine/scenedb/scene.h"

#if defined(__SANITIZE_ADDRESS__)
// A request beyond what the machine has comes back null, as it does without
// the sanitizer, so that the policy can be seen at work.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

int gCacheCalls = 0;
int gNotices = 0;
int CountingCache() {
    gCacheCalls++;
    return 0;
}
void CountingNotice(const char*, const char*, unsigned) { gNotices++; }

class StoreMemory : public ::testing::Test {
protected:
    void SetUp() override {
        gCacheCalls = gNotices = 0;
        SetCacheReducer(CountingCache);
        SetOutOfMemoryNotice(CountingNotice);
        Scene::SetCurrent(&s);
    }
    void TearDown() override {
        Scene::SetCurrent(nullptr);
        SetCacheReducer(nullptr);
        SetOutOfMemoryNotice(nullptr);
    }
    Scene s;
};

TEST_F(StoreMemory, ExhaustionTrimsCacheAndUndoBeforeAChangeFails) {
    {
        UndoSuspender quiet(&s);
        s.Sprout(0);
        // Elements of 1 GiB: a few hundred thousand of them are more than any
        // address space holds.
        ASSERT_EQ(s.SetList(kTypeChar, nullptr, 1 << 30, 0, 0), 1);
    }
    for (int i = 0; i < 3; i++) {
        s.Begin();
        s.SetI(i, 0, 1);
        s.Accept("Step");
    }
    ASSERT_EQ(s.UndoCount(), 3);

    s.Begin();
    EXPECT_EQ(s.Insert(200000, 0, 0, 0), 0);
    s.Accept("Too big");
    EXPECT_EQ(s.GetCount(0, 0), 0);
    // Each retry first asked the cache, then dropped the oldest undo step;
    // with nothing left the user was told once.
    EXPECT_EQ(s.UndoCount(), 0);
    EXPECT_EQ(gCacheCalls, 4);
    EXPECT_EQ(gNotices, 1);
    // The store still works.
    s.Begin();
    s.SetI(7, 0, 1);
    s.Accept("After");
    EXPECT_EQ(s.GetI(0, 1), 7);
    EXPECT_EQ(s.UndoCount(), 1);
}

}  // namespace
