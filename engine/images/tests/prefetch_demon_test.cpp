// The views' background prefetcher on a real numbered BMP sequence: what
// keeps a pass from asking for anything, which frames it asks for and how
// (read-ahead or prefetch), and the prefetch commands.
//
// The pipeline runs one worker with reads serialised; while a test holds the
// reader lock the worker stops at its first read, so every request of a pass
// stays in the pipeline's lists where the test can see it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/images/frame_company.h"
#include "engine/images/frame_desc.h"
#include "engine/images/frame_queue.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/ram_manager.h"
#include "engine/images/shot_cache.h"
#include "engine/images/tests/shot_sequence.h"
#include "engine/platform/window.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::FrameName;
using corvex::test::PoolScope;
using corvex::test::TempDir;
using corvex::test::WriteFrame;

namespace {

constexpr int kFrames = 40;
constexpr int kReadAheadFlag = 0x8000;
constexpr int kPrefWriteIFL = 60;
constexpr int kPrefReadOneAtATime = 70;
constexpr int kPrefReadsInFlight = 434;
constexpr int kPrefFramesInFlight = 435;
constexpr int64_t kMiB = 1048576;

// The frames a pass asked for, by kind.
struct Asked {
    std::vector<int> readAheads;  // in the order asked
    std::vector<int> prefetches;
};

class PrefetchDemonTest : public corvex::test::FreshSceneTest {
protected:
    static void SetUpTestSuite() {
        seqDir = new TempDir;
        for (int n = 1; n <= kFrames; n++) WriteFrame(FrameName(seqDir->path(), n), n - 1, 16, 12);
    }
    static void TearDownTestSuite() {
        delete seqDir;
        seqDir = nullptr;
    }
    void SetUp() override {
        FreshSceneTest::SetUp();
        SetPrefI(kPrefFramesInFlight, 1);
        SetPrefI(kPrefReadsInFlight, 0);
        SetPrefI(kPrefReadOneAtATime, 1);
        // The reader then keeps the name of the first image, which the shot
        // goes on naming: the shot has its reader.
        SetPrefI(kPrefWriteIFL, 0);
        ReloadLivePrefs();
        ASSERT_EQ(read1FAtATime, 1);
        hMainWindow = NewMacWindowStruct();
        OpenShot(kFrames, 1);
    }
    void TearDown() override {
        Ungate();
        app->FlushShots();
        if (hMainWindow) DeleteMacWindowStruct(hMainWindow);
        hMainWindow = nullptr;
        FreshSceneTest::TearDown();
        ResetPrefs(0);
    }

    // A new scene whose one shot plays the first frames of the sequence, with
    // the view ready to prefetch: flag on, frame 0, whole shot as play range,
    // forward, stopped.
    void OpenShot(int frames, int fieldsPerFrame) {
        app->NewScene();
        {
            UndoSuspender quiet(app);
            app->SetShotName(0, FrameName(seqDir->path(), 1).c_str());
            app->SetShotIntlc(0, fieldsPerFrame == 2 ? 1 : 0);
            app->SetShotStart(0, 0);
            app->SetShotEnd(0, frames * fieldsPerFrame - 1);
            app->SetShotRate(0, 4.0);
        }
        app->FlushShot(0);
        cache = app->GetShotCache(0);
        ASSERT_NE(cache, nullptr);
        ASSERT_NE(cache->company, nullptr);
        ASSERT_EQ(cache->company->WorkerCount(), 1);
        ASSERT_EQ(app->ShotHasReader(0), 1);
        app->activeShot = 0;
        app->curFrame = 0;
        app->playStart = 0;
        app->playEnd = frames * fieldsPerFrame - 1;
        app->playRate = 1.0;
        app->playState = 0;
        app->SetVF(kReadAheadFlag, 1);
    }
    // Frames made ready before the pass, read through the pipeline.
    void Cache(const std::vector<int>& frames) {
        for (int f : frames) {
            ImgBuffer* img = cache->BorrowImage(f, 0);
            ASSERT_NE(img, nullptr) << f;
            img->OptRelease();
        }
    }
    // Stops the worker at its next read.
    void Gate() {
        if (gated) return;
        myAcquireLock(cache->company->readerLock);
        gated = true;
    }
    void Ungate() {
        if (!gated) return;
        myReleaseLock(cache->company->readerLock);
        gated = false;
    }
    // One pass with the worker stopped, and what it asked for. The worker
    // takes the oldest read-ahead into its active list and stops there.
    Asked Pass() {
        Gate();
        app->PrefetchDemon();
        FrameCompany* co = cache->company;
        Asked out;
        myAcquireLock(co->requestLock);
        for (WorkQueueEl* el : co->activeList) out.readAheads.push_back(el->desc->frame);
        for (WorkQueueEl* el : co->borrowList) out.readAheads.push_back(el->desc->frame);
        for (WorkQueueEl* el : co->prefetchList) out.prefetches.push_back(el->desc->frame);
        myReleaseLock(co->requestLock);
        return out;
    }

    static TempDir* seqDir;
    PoolScope pool{2};
    ShotCache* cache = nullptr;
    bool gated = false;
};
TempDir* PrefetchDemonTest::seqDir = nullptr;

using Frames = std::vector<int>;

TEST_F(PrefetchDemonTest, EachConditionAloneKeepsThePassFromAskingAnything) {
    struct Row {
        const char* name;
        std::function<void()> block;
        std::function<void()> unblock;
    };
    HWND main = hMainWindow;
    const Row rows[] = {
        {"view flag off", [&] { app->SetVF(kReadAheadFlag, 0); }, [&] { app->SetVF(kReadAheadFlag, 1); }},
        {"held", [&] { app->PrefetchCmd(4); }, [&] { app->PrefetchCmd(3); }},
        {"no main window", [&] { hMainWindow = nullptr; }, [&] { hMainWindow = main; }},
        {"main window disabled", [&] { EnableWindow(main, 0); }, [&] { EnableWindow(main, 1); }},
        {"undo step open", [&] { app->Begin(); }, [&] { app->Cancel(); }},
        {"whole-tree step open", [&] { ASSERT_EQ(app->MondoBegin(), 1); }, [&] { app->MondoCancel(); }},
        {"reader stale",
         [&] {
             UndoSuspender quiet(app);
             app->SetShotName(0, FrameName(seqDir->path() + "/gone", 1).c_str());
         },
         [&] {
             UndoSuspender quiet(app);
             app->SetShotName(0, FrameName(seqDir->path(), 1).c_str());
         }},
        {"memory struggling", [&] { ramgr.ReduceMemory(); },
         [&] {
             for (int i = 0; i < 16; i++) ramgr.AdjustHoldback();
         }},
    };
    int news = kFrames - 1;
    for (const Row& r : rows) {
        // A frame cached far from the current one gives the queue news.
        Ungate();
        Cache({news--});
        r.block();
        const Asked a = Pass();
        EXPECT_EQ(a.readAheads, Frames{}) << r.name;
        EXPECT_EQ(a.prefetches, Frames{}) << r.name;
        // The time-bar step did not run either: the news is still unread.
        EXPECT_EQ(app->ShotQueueHasBeenActive(0), 1) << r.name;
        r.unblock();
    }
    EXPECT_EQ(ramgr.Struggle(), 0.0);
    EXPECT_EQ(ramgr.Holdback(), 0);

    // With every condition met the same pass asks, and reads the news.
    Ungate();
    Cache({news});
    const Asked a = Pass();
    EXPECT_EQ(a.readAheads, (Frames{0, 1, 2, 3}));
    EXPECT_EQ(a.prefetches, Frames{});
    EXPECT_EQ(app->ShotQueueHasBeenActive(0), 0);
}

TEST_F(PrefetchDemonTest, WalksFromTheCurrentFrameInPlayDirectionWrappingInThePlayRange) {
    struct Row {
        const char* name;
        int frames;       // shot length
        double rate;      // shot frame rate
        int playing;      // player state
        double playRate;  // sign = direction
        int cur, playStart, playEnd;
        Frames cached;
        Frames readAheads, prefetches;
    } rows[] = {
        // r = 4: four read-aheads stopped, eight playing, a budget of four.
        {"stopped", 40, 4, 0, 1, 10, 0, 39, {}, {10, 11, 12, 13}, {}},
        {"cached frames skipped, stopped", 40, 4, 0, 1, 10, 0, 39, {11, 12, 13, 14, 15}, {10}, {16, 17, 18}},
        {"cached frames skipped, playing", 40, 4, 1, 1, 10, 0, 39, {11, 12, 13, 14, 15}, {10, 16, 17}, {18}},
        {"backward wraps to the end", 40, 4, 0, -0.5, 1, 0, 39, {}, {1, 0, 39, 38}, {}},
        {"forward wraps inside the play range", 40, 4, 0, 1, 13, 5, 14, {}, {13, 14, 5, 6}, {}},
        {"backward inside the play range", 40, 4, 0, -1, 6, 5, 14, {5}, {6, 14, 13}, {12}},
        {"outside the play range: the whole shot", 40, 4, 0, 1, 20, 5, 14, {}, {20, 21, 22, 23}, {}},
        // Rates are rounded and kept within 4 .. 60.
        {"slow rate counts as 4", 40, 2.4, 0, 1, 0, 0, 39, {}, {0, 1, 2, 3}, {}},
        {"rate 5.5 rounds to 6", 40, 5.5, 0, 1, 0, 0, 39, {}, {0, 1, 2, 3, 4, 5}, {}},
        // r = 60: read-aheads capped at half the shot, then prefetches until
        // every frame of the shot was visited once.
        {"fast rate: half read ahead, the rest prefetched",
         10,
         100,
         0,
         1,
         7,
         0,
         9,
         {},
         {7, 8, 9, 0, 1},
         {2, 3, 4, 5, 6}},
        {"read-ahead count: 2r but at most half the shot", 10, 4, 1, 1, 0, 0, 9, {0, 1, 2}, {3, 4}, {5, 6}},
    };
    for (const Row& r : rows) {
        Ungate();
        OpenShot(r.frames, 1);
        {
            UndoSuspender quiet(app);
            app->SetShotRate(0, r.rate);
        }
        Cache(r.cached);
        app->playState = r.playing;
        app->playRate = r.playRate;
        app->curFrame = r.cur;
        app->playStart = r.playStart;
        app->playEnd = r.playEnd;
        const Asked a = Pass();
        EXPECT_EQ(a.readAheads, r.readAheads) << r.name;
        EXPECT_EQ(a.prefetches, r.prefetches) << r.name;
        // Requests still waiting use up the budget again: a second pass adds nothing.
        const Asked again = Pass();
        EXPECT_EQ(again.readAheads, r.readAheads) << r.name;
        EXPECT_EQ(again.prefetches, r.prefetches) << r.name;
    }
}

TEST_F(PrefetchDemonTest, TwoFieldShotsAskOncePerSourceFrame) {
    Ungate();
    OpenShot(kFrames, 2);
    ASSERT_EQ(app->GetDoubleLength(0), 2);
    app->curFrame = 21;  // source frame 10
    app->playEnd = 2 * kFrames - 1;
    const Asked a = Pass();
    EXPECT_EQ(a.readAheads, (Frames{10, 11, 12, 13}));
    EXPECT_EQ(a.prefetches, Frames{});
}

TEST_F(PrefetchDemonTest, NearlyFullBudgetAsksNothingButStillFollowsTheQueue) {
    const int64_t oldMax = ramgr.MaximumSize();
    ramgr.SetMaximumSize(RAManager::kFloor);
    // Three frames of another queue fill the budget past 95 percent; memory
    // pressure never takes frames from a queue that small.
    FrameQueue other;
    const int64_t each = 41 * kMiB;
    const int w = 4096;
    for (int i = 0; i < 3; i++) {
        ImgBuffer* big = MakeGenericImgBuffer(w, int(each / (3 * w)), nullptr, 1);
        ASSERT_NE(big->PixelBytes(), 0);
        other.Insert(FrameDesc(*app, 0, i, kFrameDescRaw), big);
    }
    ASSERT_EQ(ramgr.NearlyFull(), 1);

    const Asked a = Pass();
    EXPECT_EQ(a.readAheads, Frames{});
    EXPECT_EQ(a.prefetches, Frames{});
    EXPECT_EQ(app->ShotQueueHasBeenActive(0), 0);  // read by the pass

    other.Flush();
    ramgr.SetMaximumSize(oldMax);
    ASSERT_EQ(ramgr.NearlyFull(), 0);
    EXPECT_EQ(Pass().readAheads, (Frames{0, 1, 2, 3}));
}

TEST_F(PrefetchDemonTest, CommandsStartAndStopTheTimerAndCountHolds) {
    HWND main = hMainWindow;
    // Commands 1 to 4 answer 0; 5 answers whether nothing holds.
    EXPECT_EQ(app->PrefetchCmd(5), 1);
    EXPECT_EQ(app->PrefetchCmd(4), 0);
    EXPECT_EQ(app->PrefetchCmd(4), 0);
    EXPECT_EQ(app->prefetchHold, 2);
    EXPECT_EQ(app->PrefetchCmd(5), 0);
    EXPECT_EQ(app->PrefetchCmd(3), 0);
    EXPECT_EQ(app->PrefetchCmd(5), 0);
    EXPECT_EQ(app->PrefetchCmd(3), 0);
    EXPECT_EQ(app->PrefetchCmd(5), 1);
    for (int other : {0, 6, 7, -1, 100}) {
        EXPECT_EQ(app->PrefetchCmd(other), 0) << other;
        EXPECT_EQ(app->prefetchHold, 0) << other;
    }

    // The layer's SetTimer starts nothing in this build; a host records its
    // timers on the window, and stopping removes timer 6 only.
    EXPECT_EQ(app->PrefetchCmd(1), 0);
    MacAddTimer(main, 5);
    MacAddTimer(main, 6);
    EXPECT_EQ(app->PrefetchCmd(2), 0);
    EXPECT_FALSE(KillTimer(main, 6));
    EXPECT_TRUE(KillTimer(main, 5));

    // Without a main window both are harmless.
    hMainWindow = nullptr;
    EXPECT_EQ(app->PrefetchCmd(1), 0);
    EXPECT_EQ(app->PrefetchCmd(2), 0);
    hMainWindow = main;
}

}  // namespace
