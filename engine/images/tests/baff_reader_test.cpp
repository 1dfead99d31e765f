// The frame disk cache: the file it makes (layout, mode), hits that need no
// source read, a touched source read again, one fill per slot however many
// threads miss it, eviction of this engine's own cache files only, hostile
// cache files refused, and a disk without room for the file.
#include "engine/images/baff_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/images/image_lists.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/platform/files.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/scene.h"
#include "testsupport/bounded_run.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::WriteFile;

namespace {

// A source of frames made in memory whose pixels depend on the frame; counts
// its reads and may take its time over each.
class MemSource : public Reader {
public:
    MemSource(int w, int h, int count, int alpha = 0) : w(w), h(h), count(count), alpha(alpha) {}
    int Open(RString&) override { return 1; }
    int Wid() override { return w; }
    int Hei() override { return h; }
    double Rate() override { return 25; }
    double Aspect() override { return 2.0; }
    int Len() override { return count; }
    int Type() override { return 'i'; }
    int Threadable() override { return 1; }
    int SuggStart() override { return 7; }
    ImgBuffer* GetImage(int frame, ReaderControl& control) override {
        reads++;
        if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ImgBuffer* b = depthFloat ? MakeGenericFloatImgBuffer(w, h, 1.0f, nullptr, 1)
                       : depth16  ? MakeGenericImgBuffer16(w, h, nullptr, 1)
                                  : MakeGenericImgBuffer(w, h, nullptr, 1);
        // As the float readers do: the exposure becomes the buffer's scaling.
        if (depthFloat && control.exposure != 0) b->SetScaling(float(std::pow(2.0, control.exposure / 2)));
        std::vector<unsigned char> row(size_t(3 * w));
        for (int y = 0; y < h; y++) {
            for (int i = 0; i < 3 * w; i++)
                row[size_t(i)] = static_cast<unsigned char>(frame * 31 + y * 7 + i + tint);
            b->SetPix(0, y, w, row.data());
        }
        if (alpha && control.alphaWanted && !(frame == 1 && alphaOnlyFirst)) {
            b->SetAlphaMode(1);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) row[size_t(x)] = static_cast<unsigned char>(200 - x - y);
                b->SetAlpha(0, y, w, row.data());
            }
        }
        return b;
    }
    int w, h, count, alpha;
    int delayMs = 0;
    bool depth16 = false;
    bool depthFloat = false;
    bool alphaOnlyFirst = false;
    int tint = 0;  // another footage of the same size
    std::atomic<int> reads{0};
};

std::vector<unsigned char> Bytes(ImgBuffer* b) {
    std::vector<unsigned char> out;
    std::vector<unsigned char> row(size_t(3 * b->Wid()));
    for (int y = 0; y < b->Hei(); y++) {
        b->GetPix(0, y, b->Wid(), row.data());
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<unsigned char> Expected(MemSource& s, int frame) {
    ReaderControl rc;
    int before = s.reads;
    ImgBuffer* b = s.GetImage(frame, rc);
    s.reads = before;
    auto out = Bytes(b);
    b->OptRelease();
    return out;
}

int32_t At(const std::string& file, int offset) {
    int32_t v;
    std::memcpy(&v, file.data() + offset, 4);
    return v;
}

void TouchLater(const std::string& path, int seconds) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    struct utimbuf t {
        st.st_atime + seconds, st.st_mtime + seconds
    };
    ASSERT_EQ(utime(path.c_str(), &t), 0);
}

// body() run in a child process that alone sees a tmpfs of kib KiB mounted
// at folder; the child's wait status, or -1 when no private mount can be
// made here. body's result is the child's exit code.
int WithSmallFilesystem(const std::string& folder, int kib, const std::function<int()>& body) {
    const pid_t pid = corvex::test::ForkWhenOtherThreadsSleep();
    if (pid < 0) return -1;
    if (pid == 0) {
        const std::string size = "size=" + std::to_string(kib) + "k";
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0)
            _exit(77);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return -1;
    return status;
}

class BAFFTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        cacheDir = dir.file("cache");
        ASSERT_TRUE(CreateDirectory(cacheDir.c_str(), nullptr));
        UndoSuspender quiet(prefs);
        prefs->SetS(cacheDir.c_str(), kPrefFolders, 9);
        SetPrefD(192, 0);  // cache shots of any size
        shotName = dir.file("plate.0001.bmp");
        WriteFile(shotName, "footage");
    }
    // The source's cached reader, or null when it was not cached.
    BAFFReader* Cache(MemSource* src, const std::string& name) {
        Reader* r = AddDiskCache(src, RString(name.c_str()));
        if (r == src) return nullptr;
        EXPECT_EQ(r->Type(), 'b');
        return static_cast<BAFFReader*>(r);
    }
    TempDir dir;
    std::string cacheDir, shotName;
};

// One 64 x 48 frame: header page, validity page, one 12 KiB slot.
TEST_F(BAFFTest, OneFrameShotMakesItsFileAndHitsNeedNoSourceRead) {
    auto* src = new MemSource(64, 48, 1);
    BAFFReader* c = Cache(src, shotName);
    ASSERT_NE(c, nullptr);
    const std::string path = cacheDir + "/plate.0001.baff";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8192 + 12288);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string file = ReadFile(path);
    EXPECT_EQ(file.substr(0, 4), "Baff");
    const int32_t want[][2] = {{4, 0},   {8, 1},      {12, 3},      {16, 64},    {20, 48},     {24, 192},
                               {28, 0},  {32, 0},     {292, 4096},  {296, 8192}, {300, 12288}, {304, 1},
                               {328, 7}, {336, 9216}, {340, 12288}, {344, 0}};
    for (auto& w : want) EXPECT_EQ(At(file, w[0]), w[1]) << "offset " << w[0];
    double rate;
    std::memcpy(&rate, file.data() + 312, 8);
    EXPECT_EQ(rate, 25);
    EXPECT_EQ(std::string(file.data() + 612), shotName);
    EXPECT_EQ(file[4096], 0);

    ReaderControl rc;
    ImgBuffer* b = c->GetImage(0, rc);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Bytes(b), Expected(*src, 0));
    EXPECT_EQ(b->GetNativeDepth(), 0);
    b->OptRelease();
    EXPECT_EQ(src->reads, 2);  // frame 0 to learn the format, then the miss
    EXPECT_EQ(c->IsValid(0), 1);
    RString status;
    c->DCStatus(status, 0, 0);
    EXPECT_STREQ(status, "0.0 GB disk cache, 100.0% loaded");
    delete c;

    // Reopened for the same shot: served from the file.
    MemSource reference(64, 48, 1);
    auto* again = new MemSource(64, 48, 1);
    c = Cache(again, shotName);
    ASSERT_NE(c, nullptr);
    b = c->GetImage(0, rc);
    EXPECT_EQ(Bytes(b), Expected(*again, 0));
    b->OptRelease();
    EXPECT_EQ(again->reads, 1);

    // Frames outside the shot: an empty frame of the cached size, no read.
    for (int f : {-1, 1}) {
        b = c->GetImage(f, rc);
        EXPECT_EQ(b->Wid(), 64);
        EXPECT_NE(dynamic_cast<EmptyImgBuffer*>(b), nullptr);
        b->OptRelease();
    }
    EXPECT_EQ(c->ImagePtr(1), nullptr);
    delete c;

    // The file opened by name: the same frame, without a source.
    RString name(path.c_str());
    Reader* byName = OpenReader(name);
    ASSERT_EQ(byName->Type(), 'b');
    EXPECT_EQ(byName->Len(), 1);
    EXPECT_EQ(byName->Rate(), 25);
    b = byName->GetImage(0, rc);
    EXPECT_EQ(Bytes(b), Expected(reference, 0));
    b->OptRelease();
    ReaderCache::Release(byName);
    FlushReaderCache();
}

TEST_F(BAFFTest, TouchedSourceIsReadAgainAndTheFileKept) {
    auto* src = new MemSource(32, 16, 3);
    BAFFReader* c = Cache(src, shotName);
    ASSERT_NE(c, nullptr);
    ReaderControl rc;
    for (int f = 0; f < 3; f++) c->GetImage(f, rc)->OptRelease();
    delete c;
    const std::string path = cacheDir + "/plate.0001.baff";
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    TouchLater(shotName, 10);
    auto* fresh = new MemSource(32, 16, 3);
    c = Cache(fresh, shotName);
    ASSERT_NE(c, nullptr);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(c->IsValid(1), 0);
    c->GetImage(1, rc)->OptRelease();
    EXPECT_EQ(fresh->reads, 2);
    RString status;
    c->DCStatus(status, 0, 0);
    EXPECT_STREQ(status, "0.0 GB disk cache, 33.3% loaded\r0.0% of the active range");
    // Ends at the edges of the int range: the whole cache, and an empty range.
    c->DCStatus(status, 0, INT_MAX);
    EXPECT_STREQ(status, "0.0 GB disk cache, 33.3% loaded");
    c->DCStatus(status, INT_MAX, INT_MIN);
    EXPECT_STREQ(status, "0.0 GB disk cache, 33.3% loaded\r0.0% of the active range");
    delete c;

    // The refilled frame belongs to the source as it is now.
    auto* later = new MemSource(32, 16, 3);
    c = Cache(later, shotName);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->IsValid(1), 1);
    delete c;

    // Another frame count or format: the file is made anew.
    auto* longer = new MemSource(32, 16, 4);
    c = Cache(longer, shotName);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Len(), 4);
    EXPECT_EQ(c->IsValid(1), 0);
    delete c;
}

// Eight workers miss the same frame at once: the source is read once, the
// slot written once, and every worker gets the stored frame.
TEST_F(BAFFTest, SlotIsFilledOnceWhenManyThreadsMissIt) {
    auto* src = new MemSource(256, 128, 4);
    BAFFReader* c = Cache(src, shotName);
    ASSERT_NE(c, nullptr);
    src->reads = 0;
    src->delayMs = 50;
    const auto want = Expected(*src, 2);
    std::vector<std::vector<unsigned char>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            ReaderControl rc;
            ImgBuffer* b = c->GetImage(2, rc);
            got[size_t(t)] = Bytes(b);
            b->OptRelease();
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(src->reads, 1);
    for (auto& g : got) EXPECT_EQ(g, want);
    delete c;
}

// A float shot read with an exposure: every worker's frame carries the
// exposure's scaling, whether it filled the slot, waited for another worker
// to fill it, or found it filled.
TEST_F(BAFFTest, ExposureScalesEveryWorkersFloatFrame) {
    auto* src = new MemSource(64, 32, 3);
    src->depthFloat = true;
    BAFFReader* c = Cache(src, shotName);
    ASSERT_NE(c, nullptr);
    src->reads = 0;
    src->delayMs = 50;
    std::vector<float> scaling(8, 0.0f);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            ReaderControl rc;
            rc.exposure = 2;
            ImgBuffer* b = c->GetImage(1, rc);
            scaling[size_t(t)] = b ? b->GetScaling() : 0.0f;
            if (b) b->OptRelease();
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(src->reads, 1);
    for (int t = 0; t < 8; t++) EXPECT_FLOAT_EQ(scaling[size_t(t)], 2.0f) << "worker " << t;
    ReaderControl rc;
    rc.exposure = 2;
    ImgBuffer* hit = c->GetImage(1, rc);
    ASSERT_NE(hit, nullptr);
    EXPECT_FLOAT_EQ(hit->GetScaling(), 2.0f);
    hit->OptRelease();
    delete c;
}

// Hands out each frame only once let go, after it was read.
class HeldSource : public MemSource {
public:
    using MemSource::MemSource;
    ImgBuffer* GetImage(int frame, ReaderControl& control) override {
        ImgBuffer* b = MemSource::GetImage(frame, control);
        read = 1;
        while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return b;
    }
    std::atomic<int> read{0};
    std::atomic<bool> go{true};
};

// A flush made while a frame is read from the source (footage replaced
// under a shot whose frames are being fetched, then the disk cache
// flushed) forgets that frame too: the frame read before the flush is
// handed to its reader but not stored, and the next read takes the
// footage as it is now, in this session and the next.
TEST_F(BAFFTest, FlushDuringAFillForgetsThatFrameToo) {
    auto* src = new HeldSource(64, 32, 4);
    BAFFReader* c = Cache(src, shotName);
    ASSERT_NE(c, nullptr);
    const auto before = Expected(*src, 2);
    src->go = false;
    src->read = 0;
    std::vector<unsigned char> first;
    std::thread fetch([&] {
        ReaderControl rc;
        ImgBuffer* b = c->GetImage(2, rc);
        if (b) first = Bytes(b), b->OptRelease();
    });
    while (!src->read.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    src->tint = 9;  // the footage is replaced
    c->FlushDiskCache();
    src->go = true;
    fetch.join();
    EXPECT_EQ(first, before);
    EXPECT_EQ(c->IsValid(2), 0);

    const auto now = Expected(*src, 2);
    ASSERT_NE(now, before);
    src->reads = 0;
    ReaderControl rc;
    ImgBuffer* b = c->GetImage(2, rc);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Bytes(b), now);
    b->OptRelease();
    EXPECT_EQ(src->reads.load(), 1);
    EXPECT_EQ(c->IsValid(2), 1);
    delete c;
}

// A frame handed out over its slot (held by a borrower, a frame cache or a
// kept copy) is never written under it: after a flush, the footage read
// again for that frame is handed on without storing it while the old
// frame is held, and stored once nothing holds the slot.
TEST_F(BAFFTest, RefillAfterAFlushNeverWritesUnderAFrameStillHeld) {
    auto* src = new MemSource(64, 32, 4);
    BAFFReader* c = Cache(src, shotName);
    ASSERT_NE(c, nullptr);
    ReaderControl rc;
    ImgBuffer* held = c->GetImage(2, rc);  // stored now
    ASSERT_NE(held, nullptr);
    // Kept and thin-copied as the fetcher keeps the latest raw frame.
    held->OptAddRef();
    ImgBuffer* thin = MakeThinCopy(held);
    ASSERT_NE(thin, nullptr);
    const auto before = Bytes(held);
    ASSERT_EQ(c->IsValid(2), 1);

    src->tint = 9;  // the footage is replaced
    c->FlushDiskCache();
    const auto now = Expected(*src, 2);
    for (int round = 0; round < 2; round++) {
        ImgBuffer* again = c->GetImage(2, rc);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(Bytes(again), now) << round;
        again->OptRelease();
        EXPECT_EQ(Bytes(held), before) << round;
        EXPECT_EQ(Bytes(thin), before) << round;
        EXPECT_EQ(c->IsValid(2), 0) << round;
    }
    held->OptRelease();
    EXPECT_EQ(Bytes(thin), before);  // the thin copy keeps the slot held
    thin->OptRelease();

    // Nothing holds the slot now: the next read stores the frame.
    src->reads = 0;
    ImgBuffer* stored = c->GetImage(2, rc);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(Bytes(stored), now);
    EXPECT_EQ(c->IsValid(2), 1);
    stored->OptRelease();
    ImgBuffer* hit = c->GetImage(2, rc);
    EXPECT_EQ(Bytes(hit), now);
    hit->OptRelease();
    EXPECT_EQ(src->reads.load(), 1);
    delete c;
}

TEST_F(BAFFTest, AlphaSlotsAndFramesOfAnotherFormatPassThrough) {
    auto* src = new MemSource(40, 10, 2, 1);
    src->alphaOnlyFirst = true;
    BAFFReader* c = Cache(src, shotName);
    ASSERT_NE(c, nullptr);
    ReaderControl rc;
    ImgBuffer* b = c->GetImage(0, rc);
    ASSERT_EQ(b->HasAlpha(), 1);
    unsigned char a[40];
    b->GetAlpha(0, 3, 40, a);
    EXPECT_EQ(a[5], 200 - 5 - 3);
    EXPECT_EQ(c->AlphaPtr(0), c->ImagePtr(0) + 4096);  // 10 rows of 120 bytes, page-rounded
    EXPECT_EQ(c->AlphaPtr(0)[3 * 40 + 5], 200 - 5 - 3);
    b->OptRelease();

    b = c->GetImage(1, rc);  // no alpha: another format, not stored
    EXPECT_EQ(c->IsValid(1), 0);
    EXPECT_EQ(Bytes(b), Expected(*src, 1));
    b->OptRelease();
    delete c;
}

// Shots in folders whose names differ only in case share a cache file name
// but are two footages: the second must not be served the first one's
// frames, even where both files carry the same time (a copy that kept it).
TEST_F(BAFFTest, ShotsDifferingOnlyInCaseKeepTheirOwnFrames) {
    const std::string upper = dir.file("Plates/plate.0001.bmp"), lower = dir.file("plates/plate.0001.bmp");
    for (const std::string& f : {upper, lower}) {
        ASSERT_TRUE(CreateDirectory(f.substr(0, f.rfind('/')).c_str(), nullptr));
        WriteFile(f, "footage");
    }
    struct stat st;
    ASSERT_EQ(stat(upper.c_str(), &st), 0);
    struct utimbuf same {
        st.st_atime, st.st_mtime
    };
    ASSERT_EQ(utime(lower.c_str(), &same), 0);
    ASSERT_EQ(utime(upper.c_str(), &same), 0);

    auto* first = new MemSource(16, 16, 1);
    BAFFReader* c = Cache(first, upper);
    ASSERT_NE(c, nullptr);
    ReaderControl rc;
    ImgBuffer* b = c->GetImage(0, rc);
    ASSERT_NE(b, nullptr);
    b->OptRelease();
    delete c;

    auto* second = new MemSource(16, 16, 1);
    second->tint = 100;
    c = Cache(second, lower);
    ASSERT_NE(c, nullptr);
    b = c->GetImage(0, rc);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Bytes(b), Expected(*second, 0));
    b->OptRelease();
    delete c;
}

TEST_F(BAFFTest, SizeLimitsDecideWhetherAShotIsCached) {
    struct Row {
        double minGB, maxGB, totalGB;
        bool cached;
    } rows[] = {{1.0, 50, 250, false}, {0, 1e-9, 250, false}, {0, 50, 1e-9, false}, {0, 50, 250, true}};
    for (const Row& r : rows) {
        SetPrefD(192, r.minGB);
        SetPrefD(193, r.maxGB);
        SetPrefD(194, r.totalGB);
        auto* src = new MemSource(16, 16, 2);
        Reader* got = AddDiskCache(src, RString(shotName.c_str()));
        EXPECT_EQ(got != src, r.cached) << r.minGB << " " << r.maxGB << " " << r.totalGB;
        delete got;
    }
    UndoSuspender quiet(prefs);
    prefs->SetS("", kPrefFolders, 9);
    auto* src = new MemSource(16, 16, 2);
    EXPECT_EQ(AddDiskCache(src, RString(shotName.c_str())), src);
    delete src;
}

// Eviction deletes the oldest of this engine's own cache files and nothing
// else named "*.baff": not another program's file, not a link's target.
TEST_F(BAFFTest, EvictionDeletesOnlyOwnCacheFilesOldestFirst) {
    const std::string other = dir.file("other.0001.bmp");
    WriteFile(other, "footage");
    BAFFReader* o = Cache(new MemSource(64, 48, 2), other);
    ASSERT_NE(o, nullptr);
    delete o;
    const std::string own = cacheDir + "/other.0001.baff";
    const std::string foreign = cacheDir + "/notes.baff";
    WriteFile(foreign, std::string(100000, 'x'));
    const std::string victim = dir.file("precious.dat");
    WriteFile(victim, std::string(100000, 'y'));
    ASSERT_EQ(symlink(victim.c_str(), (cacheDir + "/link.baff").c_str()), 0);
    TouchLater(own, -100);
    TouchLater(foreign, -1000);  // oldest of all

    // Room for the new shot and half of the old one.
    const double shotGB = (8192.0 + 2 * 12288) / 1073741824.0;
    SetPrefD(194, shotGB * 1.5);
    BAFFReader* c = Cache(new MemSource(64, 48, 2), shotName);
    ASSERT_NE(c, nullptr);
    delete c;
    EXPECT_EQ(GetFileAttributes(own.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadFile(foreign), std::string(100000, 'x'));
    EXPECT_EQ(ReadFile(victim), std::string(100000, 'y'));
}

// Of several cache files, eviction takes them by last-write time, whatever
// order the folder lists them in: with the ages given one way and then the
// other, the newest old file is the one kept.
TEST_F(BAFFTest, EvictionGoesByLastWriteTimeNotListingOrder) {
    const std::string names[] = {"a.0001", "b.0001", "c.0001"};
    const double shotGB = (8192.0 + 2 * 12288) / 1073741824.0;
    for (int newestFirst = 0; newestFirst < 2; newestFirst++) {
        SCOPED_TRACE(newestFirst ? "a newest" : "a oldest");
        SetPrefD(194, 1e9);
        for (int i = 0; i < 3; i++) {
            const std::string footage = dir.file(names[i] + ".bmp");
            WriteFile(footage, "footage");
            BAFFReader* c = Cache(new MemSource(64, 48, 2), footage);
            ASSERT_NE(c, nullptr);
            delete c;
            // Minutes apart: a ranks by its age among the three.
            TouchLater(cacheDir + "/" + names[i] + ".baff", (newestFirst ? 2 - i : i) * 60 - 1000);
        }
        // Room for the new shot and one and a half old ones: the two oldest go.
        SetPrefD(194, shotGB * 2.5);
        BAFFReader* c = Cache(new MemSource(64, 48, 2), shotName);
        ASSERT_NE(c, nullptr);
        delete c;
        for (int i = 0; i < 3; i++) {
            const bool newest = i == (newestFirst ? 0 : 2);
            EXPECT_EQ(
                GetFileAttributes((cacheDir + "/" + names[i] + ".baff").c_str()) != INVALID_FILE_ATTRIBUTES,
                newest)
                << names[i];
        }
        for (const std::string& n : names) DeleteFile((cacheDir + "/" + n + ".baff").c_str());
        DeleteFile((cacheDir + "/plate.0001.baff").c_str());
    }
}

// ---- What a cache file belongs to ----

// A BMP frame of 24 x 16 whose pixels follow salt.
void WriteBMP(const std::string& path, int salt) {
    ImgBuffer* img = MakeGenericImgBuffer(24, 16, nullptr, 1);
    std::vector<unsigned char> row(3 * 24);
    for (int y = 0; y < 16; y++) {
        for (size_t i = 0; i < row.size(); i++)
            row[i] = static_cast<unsigned char>(salt * 13 + y * 3 + int(i));
        img->SetPix(0, y, 24, row.data());
    }
    ASSERT_EQ(WriteStillImage(path.c_str(), img, nullptr, 1.0), 1);
    img->OptRelease();
}

std::vector<unsigned char> FileBytes(const std::string& path) {
    ReaderControl rc;
    ImgBuffer* b = GetStillImage(path.c_str(), rc);
    EXPECT_NE(b, nullptr) << path;
    if (!b) return {};
    auto out = Bytes(b);
    b->OptRelease();
    return out;
}

void KeepTimes(const std::string& path, const struct stat& st) {
    const struct timespec t[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

// A numbered sequence is cached under the name of its first file, but every
// frame comes from its own file: a frame file rewritten, or a file replaced
// by another that kept its modification time, must be read again, never
// served from the cache file; an unchanged sequence keeps its stored frames.
TEST_F(BAFFTest, AnyFrameFileChangedIsReadAgainWhateverItsTime) {
    SetPrefI(60, 0);  // the sequence keeps its numbered name, no list written
    const std::string seq = dir.file("seq");
    ASSERT_TRUE(CreateDirectory(seq.c_str(), nullptr));
    auto frame = [&](int n) { return seq + "/plate.000" + std::to_string(n) + ".bmp"; };
    struct Row {
        const char* what;
        int frame;      // 0: nothing changed
        bool replace;   // another file renamed over it, else rewritten in place
        bool keepTime;  // the file's old modification time put back
        bool keyless;   // the cache file as made before it kept a key
    } rows[] = {
        {"nothing changed", 0, false, false, false},
        {"a later frame rewritten", 2, false, false, false},
        {"a later frame rewritten, its time kept", 3, false, true, false},
        {"the named frame rewritten, its time kept", 1, false, true, false},
        {"a later frame replaced by a file of the same time", 2, true, true, false},
        {"a cache file made before the key", 0, false, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (int n = 1; n <= 3; n++) ASSERT_NO_FATAL_FAILURE(WriteBMP(frame(n), n));
        DeleteFile((cacheDir + "/plate.0001.baff").c_str());
        auto open = [&]() -> BAFFReader* {
            RString name(frame(1).c_str());
            IFLReader* src = NewIFLReader();
            EXPECT_EQ(src->Open(name), 1);
            Reader* c = AddDiskCache(src, name);
            EXPECT_EQ(c->Type(), 'b');
            return c->Type() == 'b' ? static_cast<BAFFReader*>(c) : (delete c, nullptr);
        };
        BAFFReader* c = open();
        ASSERT_NE(c, nullptr);
        ReaderControl rc;
        for (int f = 0; f < 3; f++) c->GetImage(f, rc)->OptRelease();
        delete c;
        if (r.keyless) {
            std::string bytes = ReadFile(cacheDir + "/plate.0001.baff");
            std::memset(&bytes[2656], 0, 8);
            WriteFile(cacheDir + "/plate.0001.baff", bytes);
        }
        if (r.frame) {
            struct stat st;
            ASSERT_EQ(stat(frame(r.frame).c_str(), &st), 0);
            // Past the file clock's tick: a rewrite gets a time of its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const std::string target = frame(r.frame);
            const std::string made = r.replace ? seq + "/other.bmp" : target;
            ASSERT_NO_FATAL_FAILURE(WriteBMP(made, 50 + r.frame));
            if (r.keepTime) ASSERT_NO_FATAL_FAILURE(KeepTimes(made, st));
            if (r.replace) ASSERT_EQ(rename(made.c_str(), target.c_str()), 0);
        }

        c = open();
        ASSERT_NE(c, nullptr);
        for (int f = 0; f < 3; f++)
            EXPECT_EQ(c->IsValid(f), r.frame == 0 && !r.keyless ? 1 : 0) << "frame " << f;
        for (int f = 0; f < 3; f++) {
            ImgBuffer* b = c->GetImage(f, rc);
            ASSERT_NE(b, nullptr);
            EXPECT_TRUE(Bytes(b) == FileBytes(frame(f + 1))) << "frame " << f << " is not its file's";
            b->OptRelease();
        }
        delete c;
        // Refilled, the file answers for the sequence as it is now.
        c = open();
        ASSERT_NE(c, nullptr);
        for (int f = 0; f < 3; f++) EXPECT_EQ(c->IsValid(f), 1) << "frame " << f;
        delete c;
    }
}

// Two shots on one footage, or another process on it, or the cache file
// opened by name: the file has one user at a time. The second shot is read
// uncached, so a refill it makes (the footage replaced meanwhile) never
// lands under the frames the first shot holds.
TEST_F(BAFFTest, ACacheFileInUseIsLeftToItsShot) {
    auto* first = new MemSource(64, 32, 4);
    BAFFReader* c = Cache(first, shotName);
    ASSERT_NE(c, nullptr);
    ReaderControl rc;
    ImgBuffer* held = c->GetImage(2, rc);
    ASSERT_NE(held, nullptr);
    const auto before = Bytes(held);

    TouchLater(shotName, 10);  // the footage replaced
    auto* second = new MemSource(64, 32, 4);
    second->tint = 9;
    Reader* other = AddDiskCache(second, RString(shotName.c_str()));
    EXPECT_EQ(other, second);
    ImgBuffer* now = other->GetImage(2, rc);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(Bytes(now), Expected(*second, 2));
    now->OptRelease();
    EXPECT_EQ(Bytes(held), before);
    if (other != c) delete other;

    const std::string path = cacheDir + "/plate.0001.baff";
    {
        SCOPED_TRACE("another process");
        const pid_t pid = corvex::test::ForkWhenOtherThreadsSleep();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto* src = new MemSource(64, 32, 4);
            Reader* r = AddDiskCache(src, RString(shotName.c_str()));
            _exit(r == src ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    {
        SCOPED_TRACE("opened by name");
        BAFFReader* byName = NewBAFFReader();
        RString name(path.c_str());
        EXPECT_EQ(byName->Open(name), 0);
        delete byName;
    }
    EXPECT_EQ(Bytes(held), before);
    held->OptRelease();
    delete c;

    // Let go, the file serves the next shot, with the footage as it is now.
    auto* third = new MemSource(64, 32, 4);
    third->tint = 9;
    c = Cache(third, shotName);
    ASSERT_NE(c, nullptr);
    ImgBuffer* b = c->GetImage(2, rc);
    EXPECT_EQ(Bytes(b), Expected(*third, 2));
    b->OptRelease();
    // While a reader holds it by name, no shot writes it.
    delete c;
    BAFFReader* byName = NewBAFFReader();
    RString name(path.c_str());
    ASSERT_EQ(byName->Open(name), 1);
    auto* fourth = new MemSource(64, 32, 4);
    Reader* r = AddDiskCache(fourth, RString(shotName.c_str()));
    EXPECT_EQ(r, fourth);
    delete r;
    delete byName;
}

// ---- Hostile files ----

TEST_F(BAFFTest, HostileFilesAreRefusedAndLeftInPlace) {
    BAFFReader* c = Cache(new MemSource(20, 6, 2), shotName);
    ASSERT_NE(c, nullptr);
    delete c;
    const std::string good = ReadFile(cacheDir + "/plate.0001.baff");
    ASSERT_EQ(good.size(), 8192u + 2 * 4096);

    struct Row {
        const char* what;
        int offset;
        int32_t value;
        int cut;  // bytes removed from the end
    } rows[] = {
        {"good", 0, 0, 0},
        {"magic", 0, 0x12345678, 0},
        {"depth", 4, 9, 0},
        {"bytes per channel", 8, 4, 0},
        {"channels", 12, 4, 0},
        {"width", 16, 4000, 0},
        {"negative height", 20, -6, 0},
        {"row bytes short of the buffer's rows", 24, 56, 0},
        {"alpha rows", 32, 20, 0},
        {"validity offset", 292, 1 << 30, 0},
        {"first slot", 296, 0, 0},
        {"slot size", 300, 0x7ffff000, 0},
        {"frame count", 304, 0x7fffffff, 0},
        {"negative frame count", 304, -1, 0},
        {"image bytes", 336, 1 << 30, 0},
        {"alpha offset", 340, -4096, 0},
        {"truncated slot", 0, 0, 1},
        {"header only", 0, 0, int(good.size()) - 2664},
        {"half a header", 0, 0, int(good.size()) - 1000},
    };
    const std::string path = dir.file("hostile.baff");
    for (const Row& r : rows) {
        std::string bytes = good;
        if (std::strcmp(r.what, "good") != 0 && r.cut == 0)
            std::memcpy(&bytes[size_t(r.offset)], &r.value, 4);
        bytes.resize(bytes.size() - size_t(r.cut));
        WriteFile(path, bytes);
        BAFFReader* b = NewBAFFReader();
        RString name(path.c_str());
        const int opened = b->Open(name);
        EXPECT_EQ(opened, std::strcmp(r.what, "good") == 0 ? 1 : 0) << r.what;
        ReaderControl rc;
        for (int f = -1; f <= 2; f++) {
            ImgBuffer* im = b->GetImage(f, rc);
            ASSERT_NE(im, nullptr);
            if (opened) Bytes(im);
            im->OptRelease();
        }
        delete b;
        EXPECT_EQ(ReadFile(path), bytes) << r.what;
    }

    // Opened by name, a refused file gives the reader of nothing.
    WriteFile(path, good.substr(0, 5000));
    RString name(path.c_str());
    Reader* byName = OpenReader(name);
    EXPECT_EQ(byName->Type(), '0');
    ReaderCache::Release(byName);
    FlushReaderCache();

    // A hostile file where the shot's cache belongs is left alone and the
    // shot read uncached.
    std::string bytes = good;
    bytes.resize(5000);
    WriteFile(cacheDir + "/plate.0001.baff", bytes);
    auto* src = new MemSource(20, 6, 2);
    EXPECT_EQ(AddDiskCache(src, RString(shotName.c_str())), src);
    EXPECT_EQ(ReadFile(cacheDir + "/plate.0001.baff"), bytes);
    delete src;
}

// The header's rate and aspect become a shot's rate and aspect: one no shot
// can use counts as absent (the source's answer, else the defaults), never
// passed on as a rate or aspect of no number or of no size.
TEST_F(BAFFTest, UnusableRateOrAspectInTheHeaderCountsAsAbsent) {
    BAFFReader* c = Cache(new MemSource(20, 6, 2), shotName);
    ASSERT_NE(c, nullptr);
    delete c;
    const std::string good = ReadFile(cacheDir + "/plate.0001.baff");
    const double inf = HUGE_VAL, nan = std::nan(""), tiny = 4.9e-324;
    struct Row {
        double rate, aspect;          // stored in the header
        double wantRate, wantAspect;  // answered, opened by name
    } rows[] = {
        {25, 2.0, 25, 2.0},        {30000.0 / 1001, 2.39, 30000.0 / 1001, 2.39},
        {0, 2.0, 0, 2.0},  // a source that does not know its rate
        {nan, nan, 24, 16.0 / 9},  {-nan, -nan, 24, 16.0 / 9},
        {inf, inf, 24, 16.0 / 9},  {-inf, -inf, 24, 16.0 / 9},
        {-25, -2.0, 24, 16.0 / 9}, {tiny, tiny, 24, 16.0 / 9},
        {25, 0, 25, 16.0 / 9},
    };
    const std::string path = dir.file("odd.baff");
    for (const Row& r : rows) {
        std::string bytes = good;
        std::memcpy(&bytes[312], &r.rate, 8);
        std::memcpy(&bytes[320], &r.aspect, 8);
        WriteFile(path, bytes);
        SCOPED_TRACE(::testing::Message() << "rate " << r.rate << " aspect " << r.aspect);
        BAFFReader* b = NewBAFFReader();
        RString name(path.c_str());
        ASSERT_EQ(b->Open(name), 1);
        EXPECT_EQ(b->Rate(), r.wantRate);
        EXPECT_EQ(b->Aspect(), r.wantAspect);
        delete b;
        EXPECT_EQ(ReadFile(path), bytes);  // read, never rewritten

        // Taken over by its shot, the source answers in place of the header.
        WriteFile(cacheDir + "/plate.0001.baff", bytes);
        c = Cache(new MemSource(20, 6, 2), shotName);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->Rate(), r.wantRate == 24 ? 25 : r.wantRate);
        EXPECT_EQ(c->Aspect(), r.wantAspect == 16.0 / 9 ? 2.0 : r.wantAspect);
        delete c;
    }
}

// A disk without room for the file: the shot is read uncached, never a
// mapping written over holes the disk cannot fill (SIGBUS). Both a new
// file and an old sparse one (a header, its slots never written) whose
// blocks the disk can no longer give.
TEST_F(BAFFTest, ADiskWithoutRoomLeavesTheShotUncached) {
    const std::string small = dir.file("small");
    ASSERT_TRUE(CreateDirectory(small.c_str(), nullptr));
    // An unfilled cache file of this shot, as an earlier run left it.
    BAFFReader* made = Cache(new MemSource(256, 256, 4), shotName);
    ASSERT_NE(made, nullptr);
    delete made;
    const std::string header = ReadFile(cacheDir + "/plate.0001.baff").substr(0, 8192);
    const off_t length = off_t(8192 + 4 * 196608);

    for (bool sparseFileThere : {false, true}) {
        SCOPED_TRACE(sparseFileThere ? "an old sparse file" : "a new file");
        const int status = WithSmallFilesystem(small, 256, [&]() {
            const std::string path = small + "/plate.0001.baff";
            if (sparseFileThere) {
                WriteFile(path, header);
                if (truncate(path.c_str(), length) != 0) return 10;
            }
            {
                UndoSuspender quiet(prefs);
                prefs->SetS(small.c_str(), kPrefFolders, 9);
            }
            auto* src = new MemSource(256, 256, 4);
            MemSource reference(256, 256, 4);
            Reader* r = AddDiskCache(src, RString(shotName.c_str()));
            ReaderControl rc;
            for (int f = 0; f < 4; f++) {
                ImgBuffer* b = r->GetImage(f, rc);
                if (!b || Bytes(b) != Expected(reference, f)) return 11;
                b->OptRelease();
            }
            const bool uncached = r == src;
            delete r;
            struct stat st;
            // A file made here is gone; one found here stays as it was.
            if (sparseFileThere ? stat(path.c_str(), &st) != 0 || st.st_size != length
                                : stat(path.c_str(), &st) == 0)
                return 12;
            return uncached ? 0 : 13;
        });
        if (status == -1) GTEST_SKIP() << "no private tmpfs can be mounted here";
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace

// A shot's cache reader kept for reuse is handed out again by the reader
// cache to whoever opens the same name: the shot dialog's look at a frame,
// the view shift's background, the shot's own reopening. The name of a
// sequence (its list) keeps its time when a frame file is rendered again, so
// every one of them must find the frame file changed, not only the shot.
TEST_F(BAFFTest, AKeptCacheReaderHandedOutAgainReadsARewrittenFrame) {
    const std::string seq = dir.file("seq");
    ASSERT_TRUE(CreateDirectory(seq.c_str(), nullptr));
    auto frame = [&](int n) { return seq + "/plate.000" + std::to_string(n) + ".bmp"; };
    for (int n = 1; n <= 3; n++) ASSERT_NO_FATAL_FAILURE(WriteBMP(frame(n), n));
    RString name(frame(1).c_str());
    Reader* src = OpenReader(name);
    ASSERT_NE(src, nullptr);
    Reader* c = AddDiskCache(src, name);
    ASSERT_EQ(c->Type(), 'b');
    ReaderControl rc;
    for (int f = 0; f < 3; f++) c->GetImage(f, rc)->OptRelease();
    ReaderCache::Release(c);
    // Past the file clock's tick: the rewrite gets a time of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_NO_FATAL_FAILURE(WriteBMP(frame(2), 77));

    RString again = name;
    Reader* r = OpenReader(again);
    ASSERT_EQ(r, c) << "the kept reader is handed out again";
    for (int f = 0; f < 3; f++) {
        ImgBuffer* b = r->GetImage(f, rc);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(Bytes(b) == FileBytes(frame(f + 1))) << "frame " << f << " is not its file's";
        b->OptRelease();
    }
    ReaderCache::Release(r);
    FlushReaderCacheOfType('b');
}
