// The shot cache and its frame pipeline on real numbered BMP sequences:
// merged borrows, the memory budget's drop policy, pauses, unreadable frames,
// the frame disk cache, and the conversions into tracker images and bitmaps.
#include "engine/images/shot_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/images/frame_company.h"
#include "engine/images/frame_desc.h"
#include "engine/images/frame_queue.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/img_views.h"
#include "engine/images/ram_manager.h"
#include "engine/images/reader.h"
#include "engine/images/spare_block.h"
#include "engine/images/still_images.h"
#include "engine/images/sub_images.h"
#include "engine/images/tests/shot_sequence.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/text_utils.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "testsupport/bounded_run.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::Blue;
using corvex::test::FrameName;
using corvex::test::Green;
using corvex::test::PoolScope;
using corvex::test::RecordingLog;
using corvex::test::Red;
using corvex::test::TempDir;
using corvex::test::WriteFile;
using corvex::test::WriteFrame;

#include "testsupport/sanitizer.h"

namespace {

constexpr int kW = 64, kH = 48, kFrames = 200;
constexpr int kPrefReadsInFlight = 434;
constexpr int kPrefFramesInFlight = 435;

std::vector<unsigned char> Bytes(ImgBuffer* b) {
    std::vector<unsigned char> out(size_t(3 * b->Wid() * b->Hei()));
    for (int y = 0; y < b->Hei(); y++) b->GetPix(0, y, b->Wid(), out.data() + size_t(3 * b->Wid() * y));
    return out;
}

// One 200-frame 64 x 48 sequence for the whole suite (written once).
class ShotCacheTest : public corvex::test::FreshSceneTest {
protected:
    static void SetUpTestSuite() {
        seqDir = new TempDir;
        for (int n = 1; n <= kFrames; n++) WriteFrame(FrameName(seqDir->path(), n), n - 1, kW, kH);
    }
    static void TearDownTestSuite() {
        delete seqDir;
        seqDir = nullptr;
    }
    void SetUp() override {
        FreshSceneTest::SetUp();
        SetPrefI(kPrefFramesInFlight, 8);
        SetPrefI(kPrefReadsInFlight, 0);
        ReloadLivePrefs();
    }
    void TearDown() override {
        app->FlushShots();
        FreshSceneTest::TearDown();
        ResetPrefs(0);
    }
    // The disk cache on, in folder (made here), for shots of any size.
    void CacheEveryShotIn(const std::string& folder) {
        ASSERT_TRUE(CreateDirectory(folder.c_str(), nullptr));
        {
            UndoSuspender quiet(prefs);
            prefs->SetS(folder.c_str(), kPrefFolders, 9);
        }
        SetPrefD(192, 0);
    }
    // A new scene whose one shot, with every default setting, plays the files.
    ShotCache* OpenShot(const std::string& first, int frames) {
        app->NewScene();
        shot = 0;
        {
            UndoSuspender quiet(app);
            app->SetShotName(shot, first.c_str());
            app->SetShotStart(shot, 0);
            app->SetShotEnd(shot, frames - 1);
        }
        app->FlushShot(shot);
        return app->GetShotCache(shot);
    }
    static TempDir* seqDir;
    PoolScope pool{2};
    ShInt shot = 0;
};
TempDir* ShotCacheTest::seqDir = nullptr;

TEST_F(ShotCacheTest, ConcurrentBorrowersOfAFrameShareOneReadAndOneImage) {
    ShotCache* cache = OpenShot(FrameName(seqDir->path(), 1), kFrames);
    ASSERT_NE(cache, nullptr);
    ASSERT_NE(cache->company, nullptr);
    EXPECT_EQ(cache->GetReaderType(), 'i');
    EXPECT_EQ(cache->company->WorkerCount(), 8);
    EXPECT_EQ(cache->company->ReadLimit(), 8);

    // Pairs of threads ask for the same frame at once, for 40 frames.
    constexpr int kAsked = 40;
    std::vector<ImgBuffer*> got(2 * kAsked, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++)
        threads.emplace_back([&, t] {
            ready++;
            while (ready.load() < 2) {
            }
            for (int f = 0; f < kAsked; f++) got[size_t(2 * f + t)] = cache->BorrowImage(f * 5, 0);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(cache->company->ReadCount(), kAsked);
    for (int f = 0; f < kAsked; f++) {
        ImgBuffer* a = got[size_t(2 * f)];
        ImgBuffer* b = got[size_t(2 * f + 1)];
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a, b) << "frame " << f * 5;
        unsigned char px[3];
        a->GetPix(7, 9, 1, px);
        EXPECT_EQ(px[0], Blue(f * 5, 7, 9));
        EXPECT_EQ(px[1], Green(f * 5, 7, 9));
        EXPECT_EQ(px[2], Red(f * 5, 7, 9));
        EXPECT_EQ(a->GetFrame(), f * 5);
        a->OptRelease();
        b->OptRelease();
    }
    // Cached frames are served without another read.
    ImgBuffer* again = cache->BorrowImage(5, 0);
    ASSERT_NE(again, nullptr);
    again->OptRelease();
    EXPECT_EQ(cache->company->ReadCount(), kAsked);
    EXPECT_EQ(cache->IsCached(5), 1);
    EXPECT_EQ(cache->IsCached(6), 0);
}

// The counts are stored as given (a script or a host may set any number) and
// held to their range, 0 to 200, where the company reads them: unheld, 1000
// frames in flight started 1000 threads and 100000 reads in flight posted the
// read slots 100000 times (the largest int, some two thousand million).
TEST_F(ShotCacheTest, FramesAndReadsInFlightAreHeldToTheirRange) {
    const struct {
        int frames, reads, workers, readLimit;
    } cases[] = {{1000, 100000, 200, 200}, {-5, -5, 2, 2}, {3, INT_MIN, 3, 3}, {INT_MIN, 7, 2, 7}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.frames << " " << k.reads);
        SetPrefI(kPrefFramesInFlight, k.frames);
        SetPrefI(kPrefReadsInFlight, k.reads);
        ShotCache* cache = OpenShot(FrameName(seqDir->path(), 1), kFrames);
        ASSERT_NE(cache, nullptr);
        ASSERT_NE(cache->company, nullptr);
        EXPECT_EQ(cache->company->WorkerCount(), k.workers);
        EXPECT_EQ(cache->company->ReadLimit(), k.readLimit);
        ImgBuffer* img = cache->BorrowImage(3, 0);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->GetFrame(), 3);
        img->OptRelease();
    }
}

TEST_F(ShotCacheTest, EveryFrameIsTheSameOnOneAndOnEightWorkers) {
    std::vector<std::vector<unsigned char>> runs[2];
    for (int r = 0; r < 2; r++) {
        SetPrefI(kPrefFramesInFlight, r == 0 ? 1 : 8);
        ShotCache* cache = OpenShot(FrameName(seqDir->path(), 1), kFrames);
        ASSERT_EQ(cache->company->WorkerCount(), r == 0 ? 1 : 8);
        for (int f = 0; f < kFrames; f++) cache->ReadAhead(f);
        for (int f = 0; f < kFrames; f++) {
            ImgBuffer* img = cache->BorrowImage(f, 0);
            ASSERT_NE(img, nullptr) << f;
            runs[r].push_back(Bytes(img));
            img->OptRelease();
        }
        EXPECT_EQ(cache->company->ReadCount(), kFrames);
    }
    EXPECT_TRUE(runs[0] == runs[1]);
    EXPECT_EQ(runs[0][0][size_t(3 * (kW * 10 + 20))], Blue(0, 20, 10));
    EXPECT_EQ(runs[0][size_t(199)][0], 199);  // blue of frame 199's first pixel
}

TEST_F(ShotCacheTest, SmallBudgetDropsFurthestFramesOfTheBusyQueueOnly) {
    const int64_t oldMax = ramgr.MaximumSize();
    ramgr.SetMaximumSize(1);  // the floor: 128 MiB
    ASSERT_EQ(ramgr.MaximumSize(), RAManager::kFloor);
    ShotCache* cache = OpenShot(FrameName(seqDir->path(), 1), kFrames);

    // Another queue takes nearly the whole budget with three big frames, which
    // memory pressure never takes from a queue that small.
    const int64_t before = ramgr.Used();
    const int64_t room = 40 * int64_t(kW * kH * 3);
    const int64_t each = (RAManager::kFloor - before - room) / 3;
    const int fillW = 4000;
    const int fillH = int(each / (3 * fillW));
    FrameQueue other;
    for (int i = 0; i < 3; i++) {
        FrameDesc d(*app, shot, i, kFrameDescRaw);
        ImgBuffer* big = MakeGenericImgBuffer(fillW, fillH, nullptr, 1);
        ASSERT_NE(big->PixelBytes(), 0);
        other.Insert(d, big);  // the queue's now
    }
    ASSERT_EQ(other.GetFrameCount(), 3);

    for (int f = 0; f < kFrames; f++) {
        ImgBuffer* img = cache->BorrowImage(f, 0);
        ASSERT_NE(img, nullptr);
        img->OptRelease();
    }
    EXPECT_EQ(other.GetFrameCount(), 3);
    Tab<char> flags;
    cache->GetShotCached(flags);
    const int kept = cache->company->GetFrameCount();
    EXPECT_GE(kept, 4);
    EXPECT_LT(kept, 60);
    // The frames furthest from the last one used went first: what is left is
    // the run ending at the last frame borrowed.
    for (int f = 0; f < kFrames; f++) EXPECT_EQ(flags[f], f >= kFrames - kept ? 1 : 0) << f;
    EXPECT_LE(ramgr.Used(), RAManager::kFloor);
    other.Flush();
    ramgr.SetMaximumSize(oldMax);
}

TEST_F(ShotCacheTest, StartPauseDrainsBorrowsDropsPendingWorkAndHoldsNewRequests) {
    ShotCache* cache = OpenShot(FrameName(seqDir->path(), 1), kFrames);
    FrameCompany* co = cache->company;
    for (int f = 0; f < 150; f++) cache->ReadAhead(f);
    for (int f = 150; f < 170; f++) cache->Prefetch(f);
    std::vector<ImgBuffer*> borrowed(4, nullptr);
    std::vector<std::thread> borrowers;
    for (int i = 0; i < 4; i++)
        borrowers.emplace_back([&, i] { borrowed[size_t(i)] = cache->BorrowImage(180 + i, 0); });

    co->StartPause();
    myAcquireLock(co->requestLock);
    EXPECT_EQ(co->borrowList.Count(), 0);
    EXPECT_EQ(co->activeList.Count(), 0);
    EXPECT_EQ(co->prefetchList.Count(), 0);
    myReleaseLock(co->requestLock);

    // A request made during the pause waits for its end.
    std::atomic<int> late{0};
    ImgBuffer* lateImage = nullptr;
    std::thread waiter([&] {
        lateImage = cache->BorrowImage(199, 0);
        late = 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(late.load(), 0);
    co->DonePause();
    waiter.join();
    for (auto& t : borrowers) t.join();
    ASSERT_NE(lateImage, nullptr);
    lateImage->OptRelease();
    for (int i = 0; i < 4; i++) {
        ASSERT_NE(borrowed[size_t(i)], nullptr);
        EXPECT_EQ(borrowed[size_t(i)]->GetFrame(), 180 + i);
        borrowed[size_t(i)]->OptRelease();
    }
    cache->CeaseFire();  // nothing pending: returns at once
}

// Holds every read until the gate opens, so that a frame stays in flight.
class GateReader : public Reader {
public:
    int Open(RString&) override { return 1; }
    int Wid() override { return kW; }
    int Hei() override { return kH; }
    double Rate() override { return 24; }
    double Aspect() override { return double(kW) / kH; }
    int Len() override { return 10; }
    int Type() override { return 'x'; }
    ImgBuffer* GetImage(int frame, ReaderControl&) override {
        entered++;
        {
            std::unique_lock<std::mutex> hold(lock);
            opened.wait(hold, [this] { return open; });
        }
        ImgBuffer* b = MakeGenericImgBuffer(kW, kH, nullptr, 1);
        std::vector<unsigned char> row(size_t(3 * kW), static_cast<unsigned char>(frame + 1));
        for (int y = 0; y < kH; y++) b->SetPix(0, y, kW, row.data());
        return b;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> hold(lock);
            open = true;
        }
        opened.notify_all();
    }
    std::atomic<int> entered{0};
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
};

// Two threads that stop the fetcher at once (a cancelled save and a cancelled
// blip search on one shot, or a check of the shot's frames beside either)
// both wait for the frame in flight; each must return once it is done.
TEST_F(ShotCacheTest, TwoPausesAtOnceBothReturnWhenTheFrameInFlightIsDone) {
    OpenShot(FrameName(seqDir->path(), 1), kFrames);
    GateReader reader;
    FrameCompany company(&reader, 10, RString("gate"), SeparateAlpha());
    ImgBuffer* got = nullptr;
    std::thread borrower([&] { got = company.BorrowImage(FrameDesc(*app, shot, 2, kFrameDescFull)); });
    while (reader.entered.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::atomic<int> done{0};
    std::vector<std::thread> pausers;
    for (int i = 0; i < 2; i++)
        pausers.emplace_back([&] {
            company.CeaseFire();
            done++;
        });
    // Both are waiting for the frame now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(done.load(), 0);
    reader.Open();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (done.load() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(done.load(), 2) << "a pause never returned";
    // Let a stuck one go, so that the test ends either way.
    while (done.load() < 2) {
        ReleaseSemaphore(company.drainedSem, 1, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto& t : pausers) t.join();
    borrower.join();
    ASSERT_NE(got, nullptr);
    unsigned char px[3];
    got->GetPix(3, 3, 1, px);
    EXPECT_EQ(px[0], 3);
    got->OptRelease();
    // The fetcher goes on serving after both pauses.
    ImgBuffer* next = company.BorrowImage(FrameDesc(*app, shot, 5, kFrameDescFull));
    ASSERT_NE(next, nullptr);
    next->GetPix(3, 3, 1, px);
    EXPECT_EQ(px[0], 6);
    next->OptRelease();
}

// Borrowers on four threads while read-aheads and prefetches pour in and
// another thread pauses, flushes pending work, forgets frames, checks the
// shot, keeps the latest raw frame or not and flushes the disk cache, all over a queue held to eight frames
// so that frames keep leaving and coming back through the disk cache: every borrower gets the frame it asked
// for, its pixels and its number.
TEST_F(ShotCacheTest, BorrowersGetTheirOwnFrameWhileTheFetcherIsStirred) {
    TempDir dir;
    const std::string cacheDir = dir.file("cache");
    ASSERT_NO_FATAL_FAILURE(CacheEveryShotIn(cacheDir));
    ShotCache* cache = OpenShot(FrameName(seqDir->path(), 1), kFrames);
    ASSERT_EQ(cache->GetReaderType(), 'b');
    cache->SetFrameLimit(8);

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, missing{0}, borrows{0};
    auto check = [&](int f) {
        ImgBuffer* img = cache->BorrowImage(f, 0);
        borrows++;
        if (!img) {
            missing++;
            return;
        }
        unsigned char px[3];
        const int x = f % kW, y = (f * 7) % kH;
        img->GetPix(x, y, 1, px);
        if (img->GetFrame() != f || px[0] != Blue(f, x, y) || px[1] != Green(f, x, y) ||
            px[2] != Red(f, x, y))
            wrong++;
        img->OptRelease();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            unsigned seed = 17u + unsigned(t);
            for (int i = 0; i < 300; i++) {
                seed = seed * 1103515245u + 12345u;
                check(int((seed >> 8) % kFrames));
            }
        });
    threads.emplace_back([&] {
        unsigned seed = 5;
        while (!stop.load()) {
            seed = seed * 1103515245u + 12345u;
            const int f = int((seed >> 8) % kFrames);
            if (seed & 0x10000)
                cache->ReadAhead(f);
            else
                cache->Prefetch(f);
        }
    });
    threads.emplace_back([&] {
        unsigned seed = 9;
        while (!stop.load()) {
            seed = seed * 1103515245u + 12345u;
            switch ((seed >> 12) % 6) {
                case 5:
                    cache->SetKeepLatest(int(seed >> 20) & 1);
                    break;
                case 0:
                    cache->CeaseFire();
                    break;
                case 1:
                    cache->FlushPrefetch();
                    break;
                case 2:
                    cache->Forget(int((seed >> 8) % kFrames));
                    break;
                case 3:
                    cache->Validate(1);
                    break;
                default:
                    cache->FlushDiskCache();
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int t = 0; t < 4; t++) threads[size_t(t)].join();
    stop = true;
    for (size_t t = 4; t < threads.size(); t++) threads[t].join();
    EXPECT_EQ(borrows.load(), 1200);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(cache->company->GetFrameCount(), 8);
    app->FlushShots();
}

// A script or a stored scene may end the shot at INT_MAX: the fetcher opened
// for frames 0 to INT_MAX (one more than an int counts) and the check of
// frames up to the last one stay in range.
TEST_F(ShotCacheTest, ShotEndingAtTheLastIntOpensAndValidates) {
    ShotCache* cache = OpenShot(FrameName(seqDir->path(), 1), kFrames);
    {
        UndoSuspender quiet(app);
        app->SetShotEnd(shot, INT_MAX);
    }
    app->FlushShot(shot);
    cache = app->GetShotCache(shot);
    ASSERT_NE(cache, nullptr);
    ASSERT_NE(cache->company, nullptr);
    {
        UndoSuspender quiet(app);
        app->SetShotStart(shot, INT_MAX - 2);
    }
    for (int pause : {0, 1}) EXPECT_GE(cache->Validate(pause), 0) << pause;
}

TEST_F(ShotCacheTest, UnreadableFrameIsMarkedFailedLoggedAndNeverStandsInAsFootage) {
    TempDir dir;
    for (int n = 1; n <= 6; n++) WriteFrame(FrameName(dir.path(), n), n - 1, kW, kH);
    ShotCache* cache = OpenShot(FrameName(dir.path(), 1), 6);
    const std::string bad = FrameName(dir.path(), 4);
    WriteFile(bad, "BM truncated");
    RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;

    // Two borrowers of the broken frame both learn that it failed.
    ImgBuffer* got[2] = {nullptr, nullptr};
    std::thread t0([&] { got[0] = cache->BorrowImage(3, 0); });
    std::thread t1([&] { got[1] = cache->BorrowImage(3, 0); });
    t0.join();
    t1.join();
    EXPECT_EQ(got[0], nullptr);
    EXPECT_EQ(got[1], nullptr);
    EXPECT_EQ(cache->FrameFailed(3), 1);
    EXPECT_EQ(app->ShotFrameFailed(shot, 3), 1);
    EXPECT_EQ(cache->IsCached(3), 0);
    loggia = before;
    ASSERT_FALSE(log.shown.empty());
    EXPECT_NE(log.shown[0].find(bad), std::string::npos) << log.shown[0];

    // Nothing is made from it: no window, no grey image, no bitmap.
    EXPECT_EQ(cache->GetSubImage(3), nullptr);
    EXPECT_EQ(cache->GetBWImage(3), nullptr);
    EXPECT_EQ(cache->GetLowImage(3), nullptr);
    BITMAPINFOHEADER hdr;
    void* bits = reinterpret_cast<void*>(0x1);
    void* reuse = std::malloc(16);
    cache->GetDIB(3, hdr, &bits, reuse, 0);
    EXPECT_EQ(hdr.biWidth, 0);
    EXPECT_EQ(bits, reuse);  // the caller's block comes back
    std::free(bits);

    // Its neighbours are fine, and a repaired file is read on the next try.
    ImgBuffer* ok = cache->BorrowImage(4, 0);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->Wid(), kW);
    ok->OptRelease();
    WriteFrame(bad, 3, kW, kH);
    ImgBuffer* fixed = cache->BorrowImage(3, 0);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(cache->FrameFailed(3), 0);
    fixed->OptRelease();
}

// A deleted file ends the sequence while the shot keeps its frame range:
// every frame from there on is a frame that cannot be read, whether one file
// is left before the hole (the list of one name a still would be) or more.
// None is handed out with another frame's pixels or as a blank stand-in
// (which a lens correction turns into plain grey pixels).
TEST_F(ShotCacheTest, FramesPastADeletedFileAreFailedNotAnotherFrame) {
    struct Case {
        int files, deleted;
    } cases[] = {{3, 1}, {2, 1}, {5, 1}, {5, 3}, {5, 4}};
    for (const Case& c : cases)
        for (double distort : {0.0, 0.02}) {
            TempDir dir;
            for (int n = 1; n <= c.files; n++) WriteFrame(FrameName(dir.path(), n), n - 1, kW, kH);
            ASSERT_EQ(std::remove(FrameName(dir.path(), c.deleted + 1).c_str()), 0);
            ShotCache* cache = OpenShot(FrameName(dir.path(), 1), c.files);
            ASSERT_NE(cache, nullptr);
            {
                UndoSuspender quiet(app);
                app->SetShotPreDistort(shot, 0, distort);
            }
            for (int f = 0; f < c.files; f++) {
                const std::string at = std::to_string(c.files) + " files, " + std::to_string(c.deleted) +
                                       " deleted, distortion " + std::to_string(distort) + ", frame " +
                                       std::to_string(f);
                ImgBuffer* img = cache->BorrowImage(f, 0);
                if (f < c.deleted) {
                    ASSERT_NE(img, nullptr) << at;
                    unsigned char px[3];
                    img->GetPix(kW / 2, kH / 2, 1, px);
                    if (distort == 0) {
                        EXPECT_EQ(px[0], Blue(f, kW / 2, kH / 2)) << at;
                    }
                    EXPECT_EQ(cache->FrameFailed(f), 0) << at;
                    img->OptRelease();
                    continue;
                }
                if (img) {
                    unsigned char px[3];
                    img->GetPix(5, 7, 1, px);
                    ADD_FAILURE() << at << ": handed out a " << img->Wid() << " x " << img->Hei()
                                  << " image whose blue is " << int(px[0])
                                  << (dynamic_cast<EmptyImgBuffer*>(img) ? " (a stand-in)" : "");
                    img->OptRelease();
                }
                EXPECT_EQ(cache->FrameFailed(f), 1) << at;
                BWImage* grey = cache->GetBWImage(f);
                EXPECT_EQ(grey, nullptr) << at;
                if (grey) {
                    std::free(grey->pixels);
                    delete grey;
                }
            }
        }
}

// Scanning a numbered sequence with a hole in its numbers (as choosing its
// first file again does) with "Write .IFL files" on: the list a scene holds
// for the whole footage is not cut down to the names before the hole, and
// the name handed back does not stand for a still. Opened later through
// either with the shot's old range, no frame past the first is frame 0's
// picture: each is its own or a frame that cannot be read.
TEST_F(ShotCacheTest, ASequenceScannedWithAHoleKeepsItsFramesApart) {
    for (const bool sceneHoldsList : {true, false}) {
        SCOPED_TRACE(sceneHoldsList ? "the scene holds the list" : "the shot takes the name handed back");
        TempDir dir;
        for (int n = 1; n <= 4; n++) WriteFrame(FrameName(dir.path(), n), n - 1, kW, kH);
        const std::string list = dir.file("seq.0001.ifl");
        std::string whole;
        if (sceneHoldsList) {
            RString name(FrameName(dir.path(), 1).c_str());
            Reader* r = OpenReader(name);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(std::string(name), list);
            ReaderCache::Release(r);
            whole = corvex::test::ReadFile(list);
        }
        ASSERT_EQ(std::remove(FrameName(dir.path(), 2).c_str()), 0);
        RString name(FrameName(dir.path(), 1).c_str());
        Reader* r = OpenReader(name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Len(), 1);
        ReaderCache::Release(r);
        if (sceneHoldsList) EXPECT_EQ(corvex::test::ReadFile(list), whole);
        // The scene opened again later: nothing is left of this session's readers.
        FlushReaderCache();
        ShotCache* cache = OpenShot(sceneHoldsList ? list : std::string(name), 4);
        ASSERT_NE(cache, nullptr);
        for (int f = 0; f < 4; f++) {
            ImgBuffer* img = cache->BorrowImage(f, 0);
            if (f == 0) ASSERT_NE(img, nullptr);
            if (!img) {
                EXPECT_EQ(cache->FrameFailed(f), 1) << f;
                continue;
            }
            unsigned char px[3];
            img->GetPix(kW / 2, kH / 2, 1, px);
            EXPECT_EQ(px[0], Blue(f, kW / 2, kH / 2))
                << "frame " << f << " is frame " << int(px[0]) << "'s picture";
            img->OptRelease();
        }
        app->FlushShots();
        FlushReaderCache();
    }
}

// The blank stand-in of a shot whose footage cannot be found, or of a frame
// past the end of an image list, is how the callers tell that there is no
// picture: a lens correction or subsampling of it still gives a stand-in,
// not plain grey pixels that would be taken for footage.
TEST_F(ShotCacheTest, StandInsStayStandInsThroughPreparation) {
    TempDir dir;
    for (int n = 1; n <= 2; n++) WriteFrame(FrameName(dir.path(), n), n - 1, kW, kH);
    WriteFile(dir.file("two.ifl"), FrameName(dir.path(), 1) + "\n" + FrameName(dir.path(), 2) + "\n");
    struct Source {
        std::string what, name;
        int frame;
    } sources[] = {{"missing footage", dir.file("gone.0001.bmp"), 3},
                   {"past the list", dir.file("two.ifl"), 3}};
    struct Prep {
        const char* what;
        double distort;
        int subsample;
    } preps[] = {{"none", 0, 1}, {"distortion", 0.02, 1}, {"subsampled", 0, 2}};
    // Prepared by the fetcher, or (raw caching) by the borrow itself.
    struct RawCachingOff {
        ~RawCachingOff() {
            SetPrefI(381, 0);
            ReloadLivePrefs();
        }
    } restore;
    for (int rawCaching : {0, 1})
        for (const Source& s : sources)
            for (const Prep& p : preps) {
                SCOPED_TRACE(s.what + ", " + p.what + ", raw caching " + std::to_string(rawCaching));
                SetPrefI(381, rawCaching);
                ReloadLivePrefs();
                ShotCache* cache = OpenShot(s.name, 4);
                {
                    UndoSuspender quiet(app);
                    app->SetShotPreDistort(shot, 0, p.distort);
                    app->SetShotPreSubsample(shot, p.subsample);
                }
                ImgBuffer* img = cache->BorrowImage(s.frame, 0);
                ASSERT_NE(img, nullptr);
                EXPECT_NE(dynamic_cast<EmptyImgBuffer*>(img), nullptr) << img->Wid() << " x " << img->Hei();
                img->OptRelease();
                if (s.what == "past the list") {
                    // The list's own frames are pictures.
                    ImgBuffer* real = cache->BorrowImage(1, 0);
                    ASSERT_NE(real, nullptr);
                    EXPECT_EQ(dynamic_cast<EmptyImgBuffer*>(real), nullptr);
                    real->OptRelease();
                }
            }
}

// Every classic lens form has a distortion map: each prepares real pixels,
// none comes back black or fails its frame.
TEST_F(ShotCacheTest, EveryClassicLensFormPreparesRealPixels) {
    struct Case {
        const char* what;
        double k2, k3, k4, vs, ecc;
    } cases[] = {
        {"cubic", 0, 0.02, 0, 1, 1},
        {"quartic with quadratic", 0.01, 0, 0.01, 1, 1},
        {"quartic with cubic", 0.01, 0.01, 0.01, 1, 1},
        {"vertical scale with distortion", 0.02, 0, 0, 1.1, 1},
        {"eccentricity with distortion", 0.02, 0, 0, 1, 0.9},
        {"negative eccentricity with distortion", 0.02, 0, 0, 1, -0.5},
        {"quadratic only", 0.02, 0, 0, 1, 1},
        {"vertical scale only", 0, 0, 0, 1.1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShotCache* cache = OpenShot(FrameName(seqDir->path(), 1), 10);
        {
            UndoSuspender quiet(app);
            app->SetShotPreDistort(shot, 0, c.k2);
            app->SetShotPreCubic(shot, 0, c.k3);
            app->SetShotPreQuartic(shot, 0, c.k4);
            app->SetShotPreVerticalScale(shot, 0, c.vs);
            app->SetShotPreEccentricity(shot, 0, c.ecc);
        }
        RecordingLog log;
        Loggia* before = loggia;
        loggia = &log;
        ImgBuffer* img = cache->BorrowImage(2, 0);
        loggia = before;
        ASSERT_NE(img, nullptr);
        const std::vector<unsigned char> px = Bytes(img);
        EXPECT_GT(std::count_if(px.begin(), px.end(), [](unsigned char v) { return v != 0; }), long(px.size() / 2));
        EXPECT_EQ(cache->FrameFailed(2), 0);
        EXPECT_TRUE(log.shown.empty());
        // The queue's reference and ours, nothing more: a warped frame
        // once kept one too many and outlived its cache.
        EXPECT_EQ(img->RefCount(), 2);
        img->OptRelease();
    }
}

// A shot reader whose first read fails in a chosen way; later reads give a
// real kW x kH frame.
class FailingReader : public Reader {
public:
    enum Mode { kBadFile, kShortOfMemory, kStandInForWantOfMemory };
    explicit FailingReader(Mode m) : mode(m) {}
    int Open(RString&) override { return 1; }
    int Wid() override { return kW; }
    int Hei() override { return kH; }
    double Rate() override { return 24; }
    double Aspect() override { return double(kW) / kH; }
    int Len() override { return 10; }
    int Type() override { return 'x'; }
    ImgBuffer* GetImage(int frame, ReaderControl&) override {
        const int n = calls++;
        if (mode == kBadFile) return nullptr;
        if (n == 0 && mode == kShortOfMemory) {
            NoteOutOfMemory();  // as an allocation that asked the caches and still failed
            return nullptr;
        }
        // What the kinds hand back when a frame's pixels cannot be had.
        if (n == 0) {
            LogImageFallback("8-bit", kW, kH);
            return MakeEmptyImgBuffer(kW, kH);
        }
        ImgBuffer* b = MakeGenericImgBuffer(kW, kH, nullptr, 1);
        std::vector<unsigned char> row(size_t(3 * kW), static_cast<unsigned char>(frame + 1));
        for (int y = 0; y < kH; y++) b->SetPix(0, y, kW, row.data());
        return b;
    }
    Mode mode;
    std::atomic<int> calls{0};
};

// Cached frames are given up, and the memory pressure raised, only when a
// read failed for want of memory (and then the read is tried again); a file
// that cannot be read costs no good frame however often it is asked for.
TEST_F(ShotCacheTest, OnlyAReadShortOfMemoryGivesUpCachedFrames) {
    struct Case {
        const char* what;
        FailingReader::Mode mode;
        int borrows, reads, othersKept;
        bool image, pressure;
    } cases[] = {
        {"bad file", FailingReader::kBadFile, 16, 16, 10, false, false},
        {"short of memory", FailingReader::kShortOfMemory, 1, 2, 3, true, true},
        {"stand-in for want of memory", FailingReader::kStandInForWantOfMemory, 1, 2, 3, true, true},
    };
    OpenShot(FrameName(seqDir->path(), 1), kFrames);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Another shot's ten cached frames, its queue the least recently used.
        FrameQueue other;
        for (int f = 0; f < 10; f++) {
            other.Insert(FrameDesc(*app, shot, f, kFrameDescRaw), MakeGenericImgBuffer(kW, kH, nullptr, 1));
        }
        const double struggle = ramgr.Struggle();
        FailingReader reader(c.mode);
        RecordingLog log;
        Loggia* before = loggia;
        loggia = &log;
        {
            FrameCompany company(&reader, 10, RString("standin"), SeparateAlpha());
            for (int i = 0; i < c.borrows; i++) {
                ImgBuffer* img = company.BorrowImage(FrameDesc(*app, shot, 2, kFrameDescFull));
                EXPECT_EQ(img != nullptr, c.image);
                if (img) {
                    unsigned char px[3];
                    img->GetPix(5, 5, 1, px);
                    EXPECT_EQ(px[0], 3);
                    img->OptRelease();
                }
                EXPECT_EQ(company.Failed(2), c.image ? 0 : 1);
            }
        }
        loggia = before;
        EXPECT_EQ(reader.calls.load(), c.reads);
        EXPECT_EQ(other.GetFrameCount(), c.othersKept);
        if (c.pressure) {
            EXPECT_GT(ramgr.Struggle(), struggle);
        } else {
            EXPECT_LE(ramgr.Struggle(), struggle);
            ASSERT_FALSE(log.shown.empty());
            EXPECT_EQ(log.shown[0].find("out of memory"), std::string::npos) << log.shown[0];
        }
        other.Flush();
    }
}

// Frames of three kinds: plain pixels, a smaller frame padded into the
// shot's size (as a sequence of mixed sizes gives it), and the empty
// placeholder of footage that is missing. Each is frame + 1 in every byte.
class KindReader : public Reader {
public:
    enum Kind { kPlain, kPadded, kPlaceholder };
    explicit KindReader(Kind k) : kind(k) {}
    int Open(RString&) override { return 1; }
    int Wid() override { return kW; }
    int Hei() override { return kH; }
    double Rate() override { return 24; }
    double Aspect() override { return double(kW) / kH; }
    int Len() override { return 10; }
    int Type() override { return 'x'; }
    ImgBuffer* GetImage(int frame, ReaderControl&) override {
        reads++;
        if (kind == kPlaceholder) return MakeEmptyImgBuffer(kW, kH);
        const int w = kind == kPadded ? kW - 8 : kW, h = kind == kPadded ? kH - 8 : kH;
        ImgBuffer* b = MakeGenericImgBuffer(w, h, nullptr, 1);
        std::vector<unsigned char> row(size_t(3 * w), static_cast<unsigned char>(frame + 1));
        for (int y = 0; y < h; y++) b->SetPix(0, y, w, row.data());
        return kind == kPadded ? EncapsulateImgBuffer(b, kW, kH, 4, 4) : b;
    }
    Kind kind;
    std::atomic<int> reads{0};
};

// While the latest raw frame is kept (the preprocessor dialog is open), a
// frame reads as it does otherwise, whatever its kind: a padded frame or a
// placeholder, which cannot be shared with the kept frame, is handed on as
// read instead of failing as unreadable; a plain one is read once and
// serves every setting tried on it, never carrying one setting into the next.
TEST_F(ShotCacheTest, KeptLatestFrameReadsAsAnyOtherWhateverItsKind) {
    OpenShot(FrameName(seqDir->path(), 1), kFrames);
    const struct {
        KindReader::Kind kind;
        const char* what;
        bool pixels;  // the frame has pixels (a placeholder only looks empty)
        int readsKept;
    } cases[] = {
        {KindReader::kPlain, "plain", true, 1},
        {KindReader::kPadded, "padded", true, 3},
        {KindReader::kPlaceholder, "placeholder", false, 3},
    };
    for (const auto& c : cases) {
        // The frame's centre under three settings in turn (plain, inverted,
        // levels), each a new preparation of the same raw frame.
        std::vector<int> seen[2];
        for (int keep : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.what << " keep " << keep);
            KindReader reader(c.kind);
            FrameCompany company(&reader, 10, RString("kinds"), SeparateAlpha());
            company.SetKeepLatest(keep);
            FrameDesc plain(*app, shot, 2, kFrameDescFull);
            FrameDesc inverted(plain);
            inverted.invert = 1;
            FrameDesc levels(plain);
            levels.levelHigh = 0.5;
            for (const FrameDesc* d : {&plain, &inverted, &levels}) {
                ImgBuffer* img = company.BorrowImage(*d);
                EXPECT_EQ(company.Failed(2), img ? 0 : 1);
                unsigned char px[3] = {0, 0, 0};
                if (img) img->GetPix(kW / 2, kH / 2, 1, px);
                seen[keep].push_back(img ? px[1] : -1);
                if (img) img->OptRelease();
            }
            EXPECT_EQ(reader.reads.load(), keep ? c.readsKept : 3);
        }
        SCOPED_TRACE(c.what);
        ASSERT_EQ(seen[0].size(), 3u);
        EXPECT_NE(seen[0][0], -1);
        if (c.pixels) {
            EXPECT_EQ(seen[0][0], 3);
            EXPECT_EQ(seen[0][1], 255 - 3);
        }
        EXPECT_EQ(seen[1], seen[0]);
    }
}

// A failed read is remembered for its frame whatever the frame's number: a
// reader that gives nothing past its clip, asked for a frame near the int
// range's end (a shot that ends there, a host's or a script's frame), marks
// that frame alone, without a table as long as the frame number (two
// thousand million bytes for frame 2e9) and without a count that overflows
// at INT_MAX.
TEST_F(ShotCacheTest, FailedFarFramesAreMarkedWithoutATableAsLongAsTheirNumber) {
#if CORVEX_UNDER_TSAN
    GTEST_SKIP() << "the fetcher's threads cannot start in a forked child under the thread sanitizer";
#endif
    OpenShot(FrameName(seqDir->path(), 1), kFrames);
    for (const int far : {INT_MAX, 2000000000, 1 << 30}) {
        SCOPED_TRACE(far);
        const FrameDesc farDesc(*app, shot, far, kFrameDescFull);
        const FrameDesc nearDesc(*app, shot, 3, kFrameDescFull);
        ASSERT_EQ(farDesc.frame, far);
        const auto run = corvex::test::RunBounded(
            [&] {
                FailingReader reader(FailingReader::kBadFile);
                FrameCompany company(&reader, 10, RString("far"), SeparateAlpha());
                if (company.BorrowImage(farDesc)) std::_Exit(2);
                if (company.Failed(far) != 1 || company.Failed(far - 1) != 0) std::_Exit(3);
                if (company.BorrowImage(nearDesc)) std::_Exit(4);
                if (company.Failed(3) != 1 || company.Failed(2) != 0 || company.Failed(far) != 1)
                    std::_Exit(5);
            },
            20, size_t(768) << 20);
        EXPECT_TRUE(run.ended) << run.why;
    }
}

// Hands out one frame 4 million pixels wide and one high, made before the
// test caps the address space (a read under the cap would find no room).
class WideReader : public Reader {
public:
    static constexpr int kWide = 4 << 20;
    WideReader() : frame(MakeGenericImgBuffer(kWide, 1, nullptr, 1)) {}
    int Open(RString&) override { return 1; }
    int Wid() override { return kWide; }
    int Hei() override { return 1; }
    double Rate() override { return 24; }
    double Aspect() override { return double(kWide); }
    int Len() override { return 10; }
    int Type() override { return 'x'; }
    ImgBuffer* GetImage(int, ReaderControl&) override { return std::exchange(frame, nullptr); }
    ImgBuffer* frame;
};

// A frame whose preparation runs out of memory on a frame thread (the
// inverted frame's row is past the cap) is a frame that could not be had:
// the borrower gets nothing, the frame is marked failed and logged, and the
// process goes on. Exits 0 when so.
TEST_F(ShotCacheTest, APreparationThatRunsOutOfMemoryFailsItsFrameOnly) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "the address-space cap stops the sanitizer's own allocator";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OpenShot(FrameName(seqDir->path(), 1), kFrames);
    EXPECT_EXIT(
        {
            alarm(20);
            // Large blocks always get their own mapping, so that the cap
            // decides, not what a worker's arena happens to hold free.
            mallopt(M_MMAP_THRESHOLD, 1 << 20);
            // Nothing maps or unmaps much around the cap: no thread starts
            // an arena of its own (a 64 MB reservation, counted or not as
            // the cap is read), and the shot's own reads are done and freed
            // (one freed after the cap once let a whole 64 MB heap go).
            mallopt(M_ARENA_MAX, 1);
            app->FlushShots();
            WideReader reader;
            if (!reader.frame) std::_Exit(4);
            RecordingLog log;
            loggia = &log;
            int code = 0;
            {
                FrameCompany company(&reader, 10, RString("wide"), SeparateAlpha());
                FrameDesc desc(*app, shot, 2, kFrameDescFull);
                desc.invert = 1;
                if (!corvex::test::CapAddressSpaceAbove(size_t(6) << 20)) std::_Exit(5);
                ImgBuffer* img = company.BorrowImage(desc);
                if (img)
                    code = 1;
                else if (company.Failed(2) != 1)
                    code = 2;
                else if (!log.Shows("frame 2"))
                    code = 3;
            }
            loggia = nullptr;
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ShotCacheTest, OneFrameShotGetsItsDiskCacheFileAndAChangedSourceIsReadAgain) {
    TempDir dir;
    const std::string cacheDir = dir.file("cache");
    ASSERT_NO_FATAL_FAILURE(CacheEveryShotIn(cacheDir));
    SetPrefI(60, 0);   // no image list written beside the still: the cache's source is the file itself
    const std::string still = dir.file("plate.bmp");
    WriteFrame(still, 0, kW, kH);
    ShotCache* cache = OpenShot(still, 1);
    ASSERT_EQ(cache->GetReaderType(), 'b');
    EXPECT_TRUE(FileExists(dir.file("cache/plate.baff").c_str()));
    ImgBuffer* first = cache->BorrowImage(0, 0);
    ASSERT_NE(first, nullptr);
    unsigned char px[3];
    first->GetPix(1, 1, 1, px);
    EXPECT_EQ(px[0], Blue(0, 1, 1));
    first->OptRelease();
    RString status;
    EXPECT_EQ(cache->DiskCacheStatus(status), 1);
    EXPECT_NE(std::string(status).find("100.0% loaded"), std::string::npos) << status;
    // The source's time as the cache file recorded it.
    struct stat st0;
    ASSERT_EQ(stat(still.c_str(), &st0), 0);

    // Reopened, the shot takes its disk cache back as it was kept for reuse
    // (by the source name's time) or from the file anew: either way new
    // pixels are read again, even under the old time.
    auto reopen = [&](bool kept) {
        if (kept) {
            app->FlushShot(shot);
        } else {
            app->FlushShots();
            FlushReaderCache();
            app->ReloadShots();
        }
        return app->GetShotCache(shot);
    };
    struct Change {
        const char* what;
        bool sameTime, kept;
        int salt;
    } changes[] = {
        {"unchanged, kept", true, true, 0},
        {"new pixels under the old time, kept", true, true, 40},
        {"new pixels under the old time, from the file", true, false, 60},
        {"new pixels, a new time, kept", false, true, 80},
        {"unchanged, from the file", true, false, 80},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        struct stat before;
        ASSERT_EQ(stat(still.c_str(), &before), 0);
        if (c.salt != 0 && (c.salt != 80 || !c.sameTime)) {
            // Past the file clock's tick: the rewrite gets a change time of its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            WriteFrame(still, 0, kW, kH, c.salt);
            if (c.sameTime) {
                const struct timespec same[2] = {before.st_atim, before.st_mtim};
                ASSERT_EQ(utimensat(AT_FDCWD, still.c_str(), same, 0), 0);
            } else {
                struct utimbuf later {
                    before.st_atime + 20, before.st_mtime + 20
                };
                ASSERT_EQ(utime(still.c_str(), &later), 0);
            }
        }
        cache = reopen(c.kept);
        ASSERT_EQ(cache->GetReaderType(), 'b');
        // The stored frame is kept only while the file is what it was.
        RString stored;
        EXPECT_EQ(cache->DiskCacheStatus(stored), 1);
        const bool unchanged = std::strncmp(c.what, "unchanged", 9) == 0;
        EXPECT_NE(std::string(stored).find(unchanged ? "100.0% loaded" : " 0.0% loaded"), std::string::npos)
            << stored;
        ImgBuffer* img = cache->BorrowImage(0, 0);
        ASSERT_NE(img, nullptr);
        img->GetPix(1, 1, 1, px);
        EXPECT_EQ(px[0], Blue(0, 1, 1) + c.salt);
        img->OptRelease();
    }
    app->FlushShots();
}

// A disk-cached sequence finds its matte sequence the same way on every
// opening: the reader kept for the shot between openings is the disk cache,
// whose own type letter is not the sequence's, and the matte's naming is the
// sequence's (its image list's), not a movie's.
TEST_F(ShotCacheTest, DiskCachedSequenceKeepsItsMatteWhenReopened) {
    TempDir dir;
    const std::string cacheDir = dir.file("cache");
    ASSERT_NO_FATAL_FAILURE(CacheEveryShotIn(cacheDir));
    SetPrefI(60, 0);   // no image list written beside the frames
    SetPrefS(234, "_alpha.bmp");
    for (int n = 1; n <= 3; n++) {
        WriteFrame(dir.file("plate.000" + std::to_string(n) + ".bmp"), n - 1, kW, kH);
        WriteFrame(dir.file("plate_alpha.000" + std::to_string(n) + ".bmp"), 40 * n, kW, kH);
    }
    ShotCache* cache = OpenShot(dir.file("plate.0001.bmp"), 3);
    for (int opening = 0; opening < 2; opening++) {
        SCOPED_TRACE(opening);
        ASSERT_NE(cache, nullptr);
        ASSERT_EQ(cache->GetReaderType(), 'b');
        EXPECT_EQ(cache->alpha.kind, 1);
        for (int f = 0; f < 3; f++) {
            char* alphaName = cache->GetAlphaImageName(f);
            ASSERT_NE(alphaName, nullptr) << f;
            EXPECT_EQ(std::string(alphaName), dir.file("plate_alpha.000" + std::to_string(f + 1) + ".bmp"));
            std::free(alphaName);
            ImgBuffer* img = cache->GetRawImage(f, 1);
            ASSERT_NE(img, nullptr);
            EXPECT_EQ(img->HasAlpha(), 1) << f;
            img->OptRelease();
        }
        app->FlushShot(shot);
        cache = app->GetShotCache(shot);
    }
    app->FlushShots();
}

// A sequence opened by its first file is read through the image list written
// for it, and its disk cache is kept for reuse under the list's name: the
// shot reopened by its first file again still gets its disk cache, the kept
// one letting the file go.
TEST_F(ShotCacheTest, SequenceReopenedByItsFirstFileKeepsItsDiskCache) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(CacheEveryShotIn(dir.file("cache")));
    for (int n = 1; n <= 3; n++)
        WriteFrame(dir.file("plate.000" + std::to_string(n) + ".bmp"), n - 1, kW, kH);
    ShotCache* cache = OpenShot(dir.file("plate.0001.bmp"), 3);
    for (int opening = 0; opening < 3; opening++) {
        SCOPED_TRACE(opening);
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->GetReaderType(), 'b');
        ImgBuffer* img = cache->BorrowImage(2, 0);
        ASSERT_NE(img, nullptr);
        unsigned char px[3];
        img->GetPix(1, 1, 1, px);
        EXPECT_EQ(px[0], Blue(2, 1, 1));
        img->OptRelease();
        app->FlushShot(shot);
        cache = app->GetShotCache(shot);
    }
    app->FlushShots();
}

// A frame borrowed from a disk-cached shot and still held (by a script's
// image, a tracker's kept frame) outlives the shot's reader when the shot is
// read again from a changed file: its pixels must stay readable and stay
// what they were, and the shot reads the new footage.
TEST_F(ShotCacheTest, AFrameHeldPastItsDiskCacheReaderKeepsItsPixels) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(CacheEveryShotIn(dir.file("cache")));
    SetPrefI(60, 0);  // the still itself is the cache's source
    const std::string still = dir.file("plate.bmp");
    WriteFrame(still, 0, kW, kH);
    ShotCache* cache = OpenShot(still, 1);
    ASSERT_EQ(cache->GetReaderType(), 'b');
    ImgBuffer* held = cache->BorrowImage(0, 0);
    ASSERT_NE(held, nullptr);
    const auto before = Bytes(held);

    // Rendered again: the shot's mark no longer holds and a reload reopens it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    WriteFrame(still, 0, kW, kH, 50);
    struct stat st;
    ASSERT_EQ(stat(still.c_str(), &st), 0);
    struct utimbuf later {
        st.st_atime + 20, st.st_mtime + 20
    };
    ASSERT_EQ(utime(still.c_str(), &later), 0);
    app->ReloadShots();
    FlushReaderCache();
    cache = app->GetShotCache(shot);
    ImgBuffer* now = cache->BorrowImage(0, 0);
    ASSERT_NE(now, nullptr);
    unsigned char px[3];
    now->GetPix(1, 1, 1, px);
    EXPECT_EQ(px[0], Blue(0, 1, 1) + 50);
    now->OptRelease();

    EXPECT_TRUE(Bytes(held) == before);
    held->OptRelease();
    // Let go, the file serves the shot again, as the footage is now.
    app->FlushShots();
    FlushReaderCache();
    app->ReloadShots();
    cache = app->GetShotCache(shot);
    ASSERT_EQ(cache->GetReaderType(), 'b');
    now = cache->BorrowImage(0, 0);
    ASSERT_NE(now, nullptr);
    now->GetPix(1, 1, 1, px);
    EXPECT_EQ(px[0], Blue(0, 1, 1) + 50);
    now->OptRelease();
    app->FlushShots();
}

// The per-frame metadata of a sequence's side file reaches the shot's frames
// whether the shot is read uncached, through a new disk cache (frames stored
// as they are read) or from a filled one (every frame a hit).
TEST_F(ShotCacheTest, SideFileMetadataSurvivesTheDiskCache) {
    TempDir dir;
    const std::string cacheDir = dir.file("cache");
    SetPrefI(60, 0);  // the sequence keeps its numbered name, so its side file is plate.0001_meta.txt
    for (int n = 1; n <= 3; n++)
        WriteFrame(dir.file("plate.000" + std::to_string(n) + ".bmp"), n - 1, kW, kH);
    WriteFile(dir.file("plate.0001_meta.txt"), "Camera\tLens\t\nA\t35\n\t50\nB\t85\n");
    const char* const lens[] = {"35", "50", "85"};
    const char* const camera[] = {"A", "A", "B"};
    for (const char* how : {"uncached", "stored as read", "from the filled file"}) {
        SCOPED_TRACE(how);
        if (std::strcmp(how, "stored as read") == 0) ASSERT_NO_FATAL_FAILURE(CacheEveryShotIn(cacheDir));
        // The filled file, reopened: no reader kept, every frame a hit.
        app->FlushShots();
        FlushReaderCache();
        ShotCache* cache = OpenShot(dir.file("plate.0001.bmp"), 3);
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->GetReaderType(), std::strcmp(how, "uncached") == 0 ? 'i' : 'b');
        if (std::strcmp(how, "from the filled file") == 0) {
            RString status;
            EXPECT_EQ(cache->DiskCacheStatus(status), 1);
            EXPECT_NE(std::string(status).find("100.0% loaded"), std::string::npos) << status;
        }
        for (int f = 0; f < 3; f++) {
            RString value;
            app->MetaValue(shot, f, "Lens", value);
            EXPECT_STREQ(value, lens[f]) << "frame " << f;
            app->MetaValue(shot, f, "Camera", value);
            EXPECT_STREQ(value, camera[f]) << "frame " << f;
        }
    }
    app->FlushShots();
}

// Rows of the prepared frame and their floor means, as the conversions must give them.
struct FieldCase {
    int interlace;
    int frame;
};

TEST_F(ShotCacheTest, ConversionsCopyKeptRowsAndRebuildTheOtherField) {
    const FieldCase cases[] = {{0, 7}, {1, 7}, {2, 6}, {4, 3}};
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.interlace);
        ShotCache* cache = OpenShot(FrameName(seqDir->path(), 1), 20);
        app->SetShotIntlc(shot, c.interlace);
        app->FlushShot(shot);
        cache = app->GetShotCache(shot);
        ImgBuffer* img = cache->BorrowImage(c.frame, 0);
        ASSERT_NE(img, nullptr);
        const int w = img->Wid(), h = img->Hei();
        int parity = -1;
        if (c.interlace) {
            parity = app->GetStartParity(shot);
            if (app->GetDoubleLength(shot) == 2) parity ^= c.frame & 1;
        }
        std::vector<Pixel> rows(size_t(w * h));
        for (int y = 0; y < h; y++) img->GetPix(0, y, w, rows.data() + size_t(w * y));
        auto at = [&](int x, int y) { return rows[size_t(w * y + x)]; };

        RecT rect{3, 0, 45, 11};
        SubImage* sub = cache->GetSubImage(c.frame, &rect);
        BWImage* bw = cache->GetBWImage(c.frame);
        LowImage* low = cache->GetLowImage(c.frame, &rect);
        ASSERT_NE(sub, nullptr);
        ASSERT_NE(bw, nullptr);
        ASSERT_NE(low, nullptr);
        EXPECT_EQ(sub->stride, 44);
        EXPECT_EQ(sub->capacity, 44 * 11);
        EXPECT_EQ(bw->stride, 64);
        EXPECT_EQ(low->stride, 44);
        for (int y = 0; y < 11; y++) {
            const bool copy = parity < 0 || (y & 1) == parity;
            const int a = copy ? y : (y > 0 ? y - 1 : 0);
            const int b = copy ? y : (y + 1 < h ? y + 1 : h - 1);
            for (int x = 3; x < 45; x++) {
                const Pixel pa = at(x, a), pb = at(x, b);
                const Pixel& s = sub->pixels[size_t(y * sub->stride + x - 3)];
                EXPECT_EQ(s.g, copy ? pa.g : (pa.g >> 1) + (pb.g >> 1) + (pa.g & pb.g & 1)) << x << "," << y;
                EXPECT_EQ(s.r, copy ? pa.r : (pa.r >> 1) + (pb.r >> 1) + (pa.r & pb.r & 1));
                const unsigned grey = copy ? (pa.r + 2u * pa.g + pa.b) / 4
                                           : (pa.r + pb.r + 2u * (pa.g + pb.g) + pa.b + pb.b) / 8;
                EXPECT_EQ(bw->pixels[size_t(y * bw->stride + x)], grey);
            }
        }
        // 8-bit rows: the frame's own byte rows, or their floor means.
        std::vector<unsigned char> ra(3 * 42), rb(3 * 42);
        for (int y = 0; y < 11; y++) {
            const bool copy = parity < 0 || (y & 1) == parity;
            img->GetPix(3, copy ? y : (y > 0 ? y - 1 : 0), 42, ra.data());
            img->GetPix(3, copy ? y : y + 1, 42, rb.data());
            for (int i = 0; i < 3 * 42; i++)
                EXPECT_EQ(
                    low->pixels[size_t(3 * low->stride * y + i)],
                    copy ? ra[size_t(i)]
                         : (ra[size_t(i)] >> 1) + (rb[size_t(i)] >> 1) + (ra[size_t(i)] & rb[size_t(i)] & 1));
        }
        // A grey image handed back is refilled in place.
        uint16_t* block = bw->pixels;
        EXPECT_EQ(cache->GetBWImage(c.frame, bw), bw);
        EXPECT_EQ(bw->pixels, block);

        // Display rows: bottom-up, each pair of rows showing the kept line.
        BITMAPINFOHEADER hdr;
        void* bits = nullptr;
        cache->GetDIB(c.frame, hdr, &bits, nullptr, 1);
        ASSERT_NE(bits, nullptr);
        EXPECT_EQ(hdr.biWidth, w);
        EXPECT_EQ(hdr.biHeight, h);
        EasyDIB dib(hdr, bits);
        for (int y : {0, 1, 2, 5, h - 1}) {
            const int src = parity < 0 ? y : std::min((y & ~1) | parity, h - 1);
            std::vector<unsigned char> want(size_t(3 * w));
            img->GetPix(0, src, w, want.data());
            swapRB24(want.data(), w);
            EXPECT_EQ(std::memcmp(dib.Row(y), want.data(), want.size()), 0) << y;
        }
        std::free(sub->pixels);
        delete sub;
        std::free(bw->pixels);
        delete bw;
        std::free(low->pixels);
        delete low;
        img->OptRelease();
    }
}

// The matte a roto or mask test reads must be the one the view shows: on an
// interlaced shot each pair of rows shows the kept field's line, and the
// columns are never touched. The frames carry no alpha plane, so the matte is
// their non-black pixels: opaque up to an edge column on rows 0, 3, 4, 7, 8,
// ..., so that a row of either field read in place of the kept one shows.
TEST_F(ShotCacheTest, AlphaOfAFieldIsReadFromTheKeptLineAtTheSameColumn) {
    constexpr int kEdge = 20;  // last opaque column
    auto opaque = [](int x, int y) { return (y + 1) % 4 < 2 && x <= kEdge; };
    TempDir dir;
    for (int n = 1; n <= 10; n++) {
        ImgBuffer* img = MakeGenericImgBuffer(kW, kH, nullptr, 1);
        std::vector<unsigned char> row(static_cast<size_t>(3 * kW));
        for (int y = 0; y < kH; y++) {
            for (int x = 0; x < kW; x++) std::memset(&row[size_t(3 * x)], opaque(x, y) ? 200 : 0, 3);
            img->SetPix(0, y, kW, row.data());
        }
        ASSERT_EQ(WriteStillImage(FrameName(dir.path(), n).c_str(), img, nullptr, 1.0), 1);
        img->OptRelease();
    }
    const FieldCase cases[] = {{0, 7}, {1, 7}, {1, 6}, {2, 6}, {2, 7}, {3, 5}, {4, 3}};
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.interlace);
        SCOPED_TRACE(c.frame);
        OpenShot(FrameName(dir.path(), 1), 10);
        app->SetShotIntlc(shot, c.interlace);
        app->FlushShot(shot);
        ShotCache* cache = app->GetShotCache(shot);
        const int parity = cache->KeptParity(c.frame);
        for (int y : {0, 1, 2, 7, kH - 2, kH - 1}) {
            for (int x : {0, 1, kEdge - 1, kEdge, kEdge + 1, kEdge + 2, kW - 1}) {
                const PoinT uv(2 * (x + 0.5) / kW - 1, 2 * (y + 0.5) / kH - 1);
                const int line = parity < 0 ? y : std::min((y & ~1) | parity, kH - 1);
                EXPECT_EQ(cache->FetchAlpha(c.frame, uv), opaque(x, line) ? 1.0 : 0.0) << x << "," << y;
            }
        }
    }
}

// Footage with an alpha plane keeps it through the preprocessor's field
// split and rejoin: every interlace mode's prepared frame carries the
// file's alpha rows, in their own places.
TEST_F(ShotCacheTest, FieldsKeepTheAlphaOfTheirFrame) {
    constexpr int w = 24, h = 16;
    auto alphaOf = [](int x, int y) { return static_cast<unsigned char>((y * 13 + x * 3) % 256); };
    TempDir dir;
    for (int n = 1; n <= 2; n++) {
        ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
        img->SetAlphaMode(1);
        std::vector<unsigned char> rgb(static_cast<size_t>(3 * w), 90), a(static_cast<size_t>(w));
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) a[size_t(x)] = alphaOf(x, y);
            img->SetPix(0, y, w, rgb.data());
            img->SetAlpha(0, y, w, a.data());
        }
        char name[32];
        std::snprintf(name, sizeof name, "/plate.%04d.tga", n);
        ASSERT_EQ(WriteStillImage((dir.path() + name).c_str(), img, nullptr, 1.0), 1);
        img->OptRelease();
    }
    for (int interlace : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(interlace);
        OpenShot(dir.path() + "/plate.0001.tga", 2);
        app->SetShotKeepAlpha(shot, 1);
        app->SetShotIntlc(shot, interlace);
        app->FlushShot(shot);
        ShotCache* cache = app->GetShotCache(shot);
        for (int frame : {0, 1}) {
            ImgBuffer* img = cache->BorrowImage(frame, 0);
            ASSERT_NE(img, nullptr);
            EXPECT_EQ(img->HasAlpha(), 1) << frame;
            const int parity = cache->KeptParity(frame);
            std::vector<unsigned char> a(static_cast<size_t>(w));
            for (int y = 0; y < h; y++) {
                // A field's own lines hold the file's rows; a single-field
                // frame shows each of its lines on two rows.
                const bool own = parity < 0 || (y & 1) == parity || interlace == 1 || interlace == 2;
                if (!own) continue;
                img->GetAlpha(0, y, w, a.data());
                for (int x = 0; x < w; x++)
                    EXPECT_EQ(a[size_t(x)], alphaOf(x, y)) << frame << ": " << x << "," << y;
            }
            img->OptRelease();
        }
    }
}

TEST_F(ShotCacheTest, StridesBitmapsAndROIOfAProgressiveFrame) {
    TempDir dir;
    WriteFrame(dir.file("wide.bmp"), 0, 641, 3);
    ShotCache* cache = OpenShot(dir.file("wide.bmp"), 1);
    BWImage* bw = cache->GetBWImage(0);
    SubImage* sub = cache->GetSubImage(0);
    ASSERT_NE(bw, nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(bw->stride, 648);
    EXPECT_EQ(sub->stride, 644);
    EXPECT_EQ(sub->width, 641);
    EXPECT_EQ(sub->srcWidth, 641);
    std::free(bw->pixels);
    delete bw;
    std::free(sub->pixels);
    delete sub;

    DRect roi;
    cache->GetShotROI(0, roi);
    EXPECT_DOUBLE_EQ(roi.left, -1 + 1.0 / 641);
    EXPECT_DOUBLE_EQ(roi.bottom, 1 - 1.0 / 3);

    // 32-bit rows in both colour orders.
    BITMAPINFOHEADER hdr;
    void* bits = nullptr;
    ImgBuffer* img = cache->BorrowImage(0, 0);
    std::vector<unsigned char> row(3 * 641);
    img->GetPix(0, 1, 641, row.data());
    for (int flags : {0, 1}) {
        cache->GetDIB32(0, hdr, &bits, bits, flags);
        EasyDIB32 dib(hdr, bits);
        const unsigned char* p = dib.Row(1) + 4 * 5;
        const unsigned char* s = row.data() + 3 * 5;
        if (flags)
            EXPECT_TRUE(p[0] == s[0] && p[1] == s[1] && p[2] == s[2]);
        else
            EXPECT_TRUE(p[0] == s[2] && p[1] == s[1] && p[2] == s[0]);
        dib.bits = nullptr;
    }
    std::free(bits);
    img->OptRelease();

    // The shot's forwarders: without a finer grid the window is the plain
    // one and the record handed in is freed.
    RecT rect{10, 0, 20, 2};
    SubImage* plain = app->GetSubImage(shot, 0, &rect);
    ASSERT_NE(plain, nullptr);
    SubImage* old = new SubImage;
    old->pixels = static_cast<Pixel*>(std::malloc(8 * sizeof(Pixel)));
    app->SetShotSupvFilterType(shot, 0);
    app->SetShotHiRez(shot, 1);
    SubImage* rez = app->GetRezImage(shot, 0, rect, 0, 0, old);
    ASSERT_NE(rez, nullptr);
    EXPECT_EQ(rez->width, 10);
    EXPECT_EQ(std::memcmp(rez->pixels, plain->pixels, sizeof(Pixel) * 10), 0);
    for (SubImage* p : {plain, rez}) {
        std::free(p->pixels);
        delete p;
    }
    EXPECT_EQ(app->GetAlphaDIB(shot, 0, hdr, &bits), 1);
    EXPECT_EQ(hdr.biWidth, 641);
    std::free(bits);

    // With a 4x grid the shot hands out the resampled window: the same
    // block as the kernel called on the cache directly.
    TempDir dir2;
    WriteFrame(dir2.file("grid.bmp"), 0, 40, 30);
    ShotCache* grid = OpenShot(dir2.file("grid.bmp"), 1);
    app->SetShotHiRez(shot, 4);
    RecT fine{8, 8, 17, 13}, same = fine;
    SubImage* viaShot = app->GetRezImage(shot, 0, fine, 0, 0, nullptr);
    SubImage* direct = GetRezImage4(*grid, 0, same, 4, 0, 0, nullptr);
    ASSERT_NE(viaShot, nullptr);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(viaShot->stride, 12);
    EXPECT_EQ(viaShot->srcWidth, 9);
    EXPECT_EQ(viaShot->srcHeight, 5);
    // Row by row over the window: the padding past each row is never written.
    ASSERT_EQ(viaShot->height, direct->height);
    ASSERT_EQ(viaShot->width, direct->width);
    for (int y = 0; y < direct->height; y++)
        EXPECT_EQ(
            std::memcmp(viaShot->pixels + viaShot->first + y * viaShot->stride,
                        direct->pixels + direct->first + y * direct->stride, sizeof(Pixel) * direct->width),
            0)
            << "row " << y;
    FreeSubImage(viaShot);
    FreeSubImage(direct);

    // swapRB24 exchanges the outer bytes of each pixel and nothing for a count of 0.
    unsigned char px[6] = {1, 2, 3, 4, 5, 6};
    swapRB24(px, 0);
    EXPECT_EQ(px[0], 1);
    swapRB24(px, 2);
    const unsigned char want[6] = {3, 2, 1, 6, 5, 4};
    EXPECT_EQ(std::memcmp(px, want, 6), 0);
}

}  // namespace
