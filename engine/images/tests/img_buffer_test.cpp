// Reference counts, real owners, thin copies, clones, the alpha plane, the
// metadata dictionary, the factories and their fallback.
#include "engine/images/img_buffer.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/images/half_buffers.h"
#include "engine/images/img_kinds.h"
#include "engine/images/ram_manager.h"
#include "engine/images/spare_block.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "testsupport/recording_log.h"

using corvex::test::RecordingLog;

// Huge blocks must come back as null rather than abort the sanitizer run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// A buffer that tells when it is deleted.
class Watched : public Generic24 {
public:
    Watched(int w, int h, int* deaths) : Generic24(w, h, nullptr, 1), deaths(deaths) {}
    ~Watched() override { ++*deaths; }
    int* deaths;
};

TEST(ImgBufferRefs, CountsDecideDeletion) {
    int deaths = 0;
    (new Watched(2, 2, &deaths))->OptRelease();
    EXPECT_EQ(deaths, 1);
    auto* b = new Watched(2, 2, &deaths);
    b->OptAddRef();
    b->OptAddRef();
    EXPECT_EQ(b->OptRelease(), 1);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(b->OptRelease(), 0);
    EXPECT_EQ(deaths, 2);
}

TEST(ImgBufferRefs, RealOwnerHeldOnceAndReleasedOnce) {
    int deaths = 0;
    auto* owner = new Watched(2, 2, &deaths);
    owner->OptAddRef();
    ImgBuffer* b = MakeGenericImgBuffer(2, 2, nullptr, 1);
    b->SetRealOwner(owner);
    b->SetRealOwner(owner);
    EXPECT_EQ(owner->RefCount(), 2);
    b->OptRelease();
    EXPECT_EQ(owner->RefCount(), 1);
    EXPECT_EQ(deaths, 0);
    owner->OptRelease();
    EXPECT_EQ(deaths, 1);
}

TEST(ImgBufferRefs, ThinCopyBorrowsUntilEnsureOwned) {
    int deaths = 0;
    auto* src = new Watched(3, 2, &deaths);
    unsigned char row[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    src->SetPix(0, 1, 3, row);
    src->SetAlphaMode(1);
    unsigned char a[3] = {10, 20, 30};
    src->SetAlpha(0, 1, 3, a);
    src->MetaAdd("Camera", "A");
    ImgBuffer* thin = MakeThinCopy(src);
    ASSERT_NE(thin, nullptr);
    EXPECT_EQ(src->RefCount(), 1);
    EXPECT_EQ(thin->GetDIBBits(), src->GetDIBBits());
    EXPECT_EQ(thin->GetAlphaData(), src->GetAlphaData());
    EXPECT_STREQ(thin->MetaValue("Camera"), "A");
    EXPECT_EQ(thin->GetNativeDepth(), 0);
    // Writes go through to the source while borrowing.
    unsigned char w[3] = {99, 98, 97};
    thin->SetPix(2, 0, 1, w);
    unsigned char back[3];
    src->GetPix(2, 0, 1, back);
    EXPECT_EQ(back[0], 99);
    // Owning drops the source, which goes with its last reference; the copy
    // keeps its pixels and its alpha.
    thin->EnsureOwned();
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(thin->GetRealOwner(), nullptr);
    unsigned char got[9];
    thin->GetPix(0, 1, 3, got);
    EXPECT_EQ(std::memcmp(got, row, 9), 0);
    unsigned char ga[3];
    thin->GetAlpha(0, 1, 3, ga);
    EXPECT_EQ(std::memcmp(ga, a, 3), 0);
    thin->OptRelease();
}

TEST(ImgBufferRefs, ThinCopyOfFloatTakesScalingOneAndConstantsGiveNull) {
    ImgBuffer* f = MakeGenericFloatImgBuffer(2, 2, 0.5f, nullptr, 1);
    f->OptAddRef();
    ImgBuffer* t = MakeThinCopy(f);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetScaling(), 1.0f);
    EXPECT_EQ(t->FloatKind(), 2);
    EXPECT_EQ(f->RefCount(), 2);
    EXPECT_EQ(t->HasAlpha(), -1);
    t->OptRelease();
    EXPECT_EQ(f->RefCount(), 1);
    f->OptRelease();
    EXPECT_EQ(MakeThinCopy(nullptr), nullptr);
    ImgBuffer* e = MakeEmptyImgBuffer(2, 2);
    EXPECT_EQ(MakeThinCopy(e), nullptr);
    e->OptRelease();
}

TEST(ImgBufferRefs, CloneOfThinCopyOwnsItsBlock) {
    ImgBuffer* src = MakeMonoImgBuffer16(5, 3, nullptr, 1);
    unsigned short v[5] = {1, 2, 3, 4, 5};
    src->SetMonoPix(0, 2, 5, v);
    src->SetFrame(42);
    src->SetNativeDepth(1);
    ImgBuffer* thin = MakeThinCopy(src);
    ImgBuffer* c = thin->Clone();
    EXPECT_EQ(c->GetRealOwner(), nullptr);
    BAFFmt fs, fc;
    void *ps, *pc;
    thin->BAFFInfo(&fs, &ps, nullptr);
    c->BAFFInfo(&fc, &pc, nullptr);
    EXPECT_NE(ps, pc);
    EXPECT_EQ(std::memcmp(&fs, &fc, sizeof fs), 0);
    unsigned short got[5];
    c->GetMonoPix(0, 2, 5, got);
    EXPECT_EQ(std::memcmp(got, v, sizeof v), 0);
    thin->OptRelease();  // releases src as well
    c->OptRelease();
}

// Eight threads share one buffer and its borrowers; the last release of any
// of them frees everything once.
TEST(ImgBufferRefs, EightThreadsShareOneBuffer) {
    for (int round = 0; round < 20; round++) {
        int deaths = 0;
        auto* src = new Watched(64, 8, &deaths);
        std::vector<unsigned char> row(3 * 64, 7);
        for (int y = 0; y < 8; y++) src->SetPix(0, y, 64, row.data());
        src->OptAddRef();
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++) {
            src->OptAddRef();
            threads.emplace_back([src, t] {
                for (int i = 0; i < 200; i++) {
                    ImgBuffer* thin = MakeThinCopy(src);
                    unsigned char px[3];
                    thin->GetPix(i % 64, t, 1, px);
                    if (px[0] != 7) std::abort();
                    if (i % 3 == 0) thin->EnsureOwned();
                    src->OptAddRef();
                    thin->OptRelease();
                    src->OptRelease();
                }
                src->OptRelease();
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(src->RefCount(), 1);
        src->OptRelease();
        EXPECT_EQ(deaths, 1);
    }
}

TEST(ImgBufferAlpha, PlaneModesAndPoints) {
    ImgBuffer* b = MakeGenericImgBuffer(4, 3, nullptr, 1);
    unsigned char black[12] = {};
    for (int y = 0; y < 3; y++) b->SetPix(0, y, 4, black);
    unsigned char red[3] = {0, 0, 200};
    b->SetPix(1, 1, 1, red);
    EXPECT_EQ(b->HasAlpha(), 0);
    EXPECT_EQ(b->GetAlpha(PoinT(1, 1)), 1.0);
    EXPECT_EQ(b->GetAlpha(PoinT(0, 1)), 0.0);
    unsigned char run[4];
    b->GetAlpha(0, 1, 4, run);
    EXPECT_EQ(run[0], 0);
    EXPECT_EQ(run[1], 255);
    b->SetAlphaData(nullptr, 1);
    EXPECT_EQ(b->HasAlpha(), -1);
    EXPECT_EQ(b->AlphaBytes(), 0);
    b->SetAlphaMode(1);
    EXPECT_EQ(b->AlphaBytes(), 12);
    unsigned char a[4] = {0, 51, 102, 255};
    b->SetAlpha(0, 0, 4, a);
    EXPECT_DOUBLE_EQ(b->GetAlpha(PoinT(-0.4, 0)), 0.0);
    EXPECT_DOUBLE_EQ(b->GetAlpha(PoinT(0.6, 0)), 0.2);
    EXPECT_EQ(b->GetAlpha(PoinT(-0.6, 0)), 0.0);
    EXPECT_EQ(b->GetAlpha(PoinT(3.4, 0)), 1.0);
    EXPECT_EQ(b->GetAlpha(PoinT(3.6, 0)), 0.0);
    EXPECT_EQ(b->GetAlpha(PoinT(0, 2.6)), 0.0);
    unsigned char sparse[16] = {0, 0, 0, 11, 0, 0, 0, 22, 0, 0, 0, 33, 0, 0, 0, 44};
    b->SetAlphaFromSparse(0, 2, 4, sparse + 3);
    b->GetAlpha(0, 2, 4, run);
    EXPECT_EQ(run[0], 11);
    EXPECT_EQ(run[3], 44);
    b->SetAlphaMode(0);
    EXPECT_EQ(b->HasAlpha(), 0);
    EXPECT_EQ(b->GetAlphaData(), nullptr);
    // A borrowed plane stays the lender's until EnsureAlphaOwned copies it.
    unsigned char lent[12] = {1, 2, 3};
    b->SetAlphaData(lent, 0);
    b->EnsureOwned();
    EXPECT_NE(b->GetAlphaData(), lent);
    EXPECT_EQ(b->GetAlphaData()[2], 3);
    b->OptRelease();
}

TEST(ImgBufferMeta, SortedUniqueNames) {
    ImgBuffer* b = MakeMonoImgBuffer(1, 1, nullptr, 1);
    EXPECT_EQ(b->NMeta(), 0);
    EXPECT_STREQ(b->MetaValue("x"), "");
    b->MetaAdd("b", "1");
    b->MetaAdd("a", "2");
    b->MetaAdd("b", "3");
    EXPECT_EQ(b->NMeta(), 2);
    EXPECT_STREQ(b->MetaName(0), "a");
    EXPECT_STREQ(b->MetaValue("b"), "3");
    EXPECT_EQ(b->MetaPresent("a"), 1);
    EXPECT_EQ(b->MetaPresent("c"), 0);
    b->MetaImport(b);
    EXPECT_EQ(b->NMeta(), 2);
    MetaDict d;
    for (const char* n : {"m", "c", "z", "k"}) d.Add(n, n);
    d.Drop("z");
    d.Drop("nothing");
    ASSERT_EQ(d.NElement(), 3);
    EXPECT_STREQ(d.Name(0), "c");
    EXPECT_STREQ(d.Name(2), "m");
    EXPECT_EQ(d.Index("k"), 1);
    b->MetaImport(&d);
    EXPECT_EQ(b->NMeta(), 5);
    ImgBuffer* m = MakeMatchingBuffer(3, 3, b);
    EXPECT_EQ(m->NMeta(), 5);
    m->OptRelease();
    b->OptRelease();
}

TEST(ImgFactories, StridesLayoutAndRequestedDepths) {
    struct Case {
        ImgBuffer* b;
        int rowBytes, pixelBytes, depth, channels;
    };
    Case cases[] = {
        {MakeGenericImgBuffer(5, 2, nullptr, 1), 16, 30, 0, 3},
        {MakeGenericImgBuffer(1, 2, nullptr, 1), 4, 6, 0, 3},
        {MakeGenericImgBuffer16(1, 2, nullptr, 1), 8, 12, 1, 3},
        {MakeGenericFloatImgBuffer(5, 2, 1, nullptr, 1), 64, 120, 3, 3},
        {MakeMonoImgBuffer(5, 2, nullptr, 1), 8, 16, 0, 1},
        {MakeMonoImgBuffer(1, 2, nullptr, 1), 4, 8, 0, 1},
        {MakeMonoImgBuffer16(5, 2, nullptr, 1), 16, 32, 1, 1},
        {MakeMonoFloatImgBuffer(5, 2, 1, nullptr, 1), 32, 64, 3, 1},
        {MakeGenericHalfImgBuffer(5, 5, 1, nullptr, 1), 32, 150, 2, 3},
        {MakeMonoHalfImgBuffer(5, 2, 1, nullptr, 1), 16, 32, 2, 1},
    };
    for (Case& c : cases) {
        BAFFmt f;
        void* px = nullptr;
        ASSERT_EQ(c.b->BAFFInfo(&f, &px, nullptr), 1);
        EXPECT_EQ(f.rowBytes, c.rowBytes);
        EXPECT_EQ(c.b->PixelBytes(), c.pixelBytes);
        EXPECT_EQ(f.depthCode, c.depth);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.hasAlpha, 0);
        c.b->OptRelease();
    }
    // Generic24 keeps pixel (0, 0) in the last block row; the others in the first.
    ImgBuffer* g = MakeGenericImgBuffer(2, 3, nullptr, 1);
    unsigned char p[3] = {1, 2, 3};
    g->SetPix(0, 0, 1, p);
    EXPECT_EQ(static_cast<unsigned char*>(g->GetDIBBits())[2 * 8 + 2], 3);
    g->OptRelease();

    ImgBuffer* r = MakeRequestedBuffer(4, 4, -1, 1);
    EXPECT_EQ(r->Is16Bit(), 1);
    EXPECT_EQ(r->GetNativeDepth(), 1);
    r->OptRelease();
    r = MakeRequestedBuffer(4, 4, 0, 3);
    EXPECT_EQ(r->FloatKind(), 0);
    EXPECT_EQ(r->Is16Bit(), 0);
    EXPECT_EQ(r->GetNativeDepth(), 3);
    r->OptRelease();
    r = MakeRequestedBuffer(4, 4, 100, -1);
    EXPECT_EQ(r->FloatKind(), 1);
    r->OptRelease();
    ImgBuffer* mf = MakeMonoFloatImgBuffer(2, 2, 2.0f, nullptr, 1);
    mf->MetaAdd("k", "v");
    mf->SetNativeDepth(3);
    ImgBuffer* m = MakeMatchingBuffer(3, 3, mf);
    EXPECT_EQ(m->IsMono(), 1);
    EXPECT_EQ(m->FloatKind(), 2);
    EXPECT_EQ(m->GetScaling(), 2.0f);
    EXPECT_EQ(m->GetNativeDepth(), -1);
    EXPECT_STREQ(m->MetaValue("k"), "v");
    m->OptRelease();
    mf->OptRelease();
}

// A frame that could not be allocated becomes the empty frame, and says so.
TEST(ImgFactories, FailedAllocationLogsAndGivesEmptyFrame) {
    ResetPrefsWithScreen(0);
    RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    const int huge = 1 << 20;
    ImgBuffer* made[] = {
        MakeGenericFloatImgBuffer(huge, huge, 1, nullptr, 1),
        MakeMonoFloatImgBuffer(huge, huge, 1, nullptr, 1),
        MakeGenericImgBuffer16(huge, huge, nullptr, 1),
        MakeRequestedBuffer(huge, huge, 3, 3),
    };
    loggia = before;
    for (ImgBuffer* b : made) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Wid(), huge);
        EXPECT_EQ(b->Hei(), huge);
        EXPECT_EQ(b->HasAlpha(), -1);
        EXPECT_EQ(b->BAFFInfo(nullptr, nullptr, nullptr), 0);
        unsigned char px[3];
        b->GetPix(5, 5, 1, px);
        EXPECT_EQ(px[1], 31);
        b->OptRelease();
    }
    ASSERT_EQ(log.shown.size(), 4u);
    EXPECT_NE(log.shown[0].find("1048576 x 1048576"), std::string::npos) << log.shown[0];
}

// Sizes whose row stride or block bytes do not fit an int: once they wrapped
// (1431655766 × 3 + 3 wraps to a 4-byte row, a block far too small).
TEST(ImgFactories, SizesPastOneBlockGiveEmptyFramesWithoutAllocating) {
    ResetPrefsWithScreen(0);
    struct Case {
        const char* what;
        ImgBuffer* (*make)(int, int);
        int w, h;
    } cases[] = {
        {"8-bit row wraps small", [](int w, int h) { return MakeGenericImgBuffer(w, h, nullptr, 1); },
         1431655766, 1},
        {"16-bit row bytes", [](int w, int h) { return MakeGenericImgBuffer16(w, h, nullptr, 1); }, 357913942,
         1},
        {"half row wraps small", [](int w, int h) { return MakeGenericHalfImgBuffer(w, h, 1, nullptr, 1); },
         1431655766, 1},
        {"mono row padding", [](int w, int h) { return MakeMonoFloatImgBuffer(w, h, 1, nullptr, 1); },
         INT_MAX, 1},
        {"mono block bytes", [](int w, int h) { return MakeMonoImgBuffer(w, h, nullptr, 1); }, 65536, 32769},
        {"mono half block", [](int w, int h) { return MakeMonoHalfImgBuffer(w, h, 1, nullptr, 1); }, 46341,
         23171},
        {"requested float", [](int w, int h) { return MakeRequestedBuffer(w, h, 3, 3); }, 13378, 13378},
        // A block handed over cannot be addressed with such sizes either; it
        // is freed (the leak check sees it otherwise).
        {"handed-over block", [](int w, int h) { return MakeGenericImgBuffer(w, h, std::malloc(16), 1); },
         1431655766, 1},
        {"handed-over half block",
         [](int w, int h) { return MakeMonoHalfImgBuffer(w, h, 1, std::malloc(16), 1); }, INT_MAX, 1},
    };
    for (const Case& c : cases) {
        RecordingLog log;
        Loggia* before = loggia;
        loggia = &log;
        ImgBuffer* b = c.make(c.w, c.h);
        loggia = before;
        ASSERT_NE(b, nullptr) << c.what;
        EXPECT_EQ(b->BAFFInfo(nullptr, nullptr, nullptr), 0) << c.what << ": not the empty frame";
        EXPECT_EQ(b->Wid(), c.w) << c.what;
        EXPECT_EQ(b->Hei(), c.h) << c.what;
        ASSERT_EQ(log.shown.size(), 1u) << c.what;
        EXPECT_NE(log.shown[0].find("too large for one pixel block"), std::string::npos) << log.shown[0];
        b->OptRelease();
    }
}

TEST(ImgFactories, SpareBlockTakenOnlyOnExactUsableSize) {
    StoreSpare().Drop();
    ImgBuffer* a = MakeGenericImgBuffer(100, 10, nullptr, 1);
    void* block = a->GetDIBBits();
    size_t usable = malloc_usable_size(block);
    a->OptRelease();
    // 100 x 10 needs 3000 bytes: reused only when the allocator gave exactly that.
    ImgBuffer* b = MakeGenericImgBuffer(100, 10, nullptr, 1);
    EXPECT_EQ(b->GetDIBBits() == block, usable == 3000);
    b->OptRelease();
    // A block of exactly the usable size is taken by the next buffer that needs it.
    ImgBuffer* c = MakeMonoImgBuffer(int(usable), 1, nullptr, 1);
    void* cb = nullptr;
    c->BAFFInfo(nullptr, &cb, nullptr);
    size_t cu = malloc_usable_size(cb);
    c->OptRelease();
    ImgBuffer* d = MakeMonoImgBuffer(int(cu), 1, nullptr, 1);
    void* db = nullptr;
    d->BAFFInfo(nullptr, &db, nullptr);
    EXPECT_EQ(db, cb);
    d->OptRelease();
    StoreSpare().Drop();
}

// Frame-sized blocks go back to a pool and come out again for the next
// buffer of exactly their size; other sizes get blocks of their own, pooled
// blocks are never shared by two live buffers, and dropping the pool empties it.
TEST(ImgFactories, FrameBlocksRecycledBySize) {
    DropPixelPool();
    constexpr int w = 1920, h = 1080;
    ImgBuffer* a = MakeGenericImgBuffer(w, h, nullptr, 1);
    ImgBuffer* b = MakeGenericImgBuffer(w, h, nullptr, 1);
    void* blockA = a->GetDIBBits();
    ASSERT_NE(blockA, nullptr);
    EXPECT_NE(b->GetDIBBits(), blockA);
    a->OptRelease();
    ImgBuffer* other = MakeGenericImgBuffer(w, h + 1, nullptr, 1);
    EXPECT_NE(other->GetDIBBits(), blockA);
    ImgBuffer* again = MakeGenericImgBuffer(w, h, nullptr, 1);
    EXPECT_EQ(again->GetDIBBits(), blockA);
    // The whole block is the new buffer's to write.
    std::vector<unsigned char> row(size_t(3) * w, 200);
    for (int y = 0; y < h; y++) again->SetPix(0, y, w, row.data());
    unsigned char px[3];
    again->GetPix(w - 1, h - 1, 1, px);
    EXPECT_EQ(px[2], 200);
    again->OptRelease();
    DropPixelPool();
    ImgBuffer* fresh = MakeGenericImgBuffer(w, h, nullptr, 1);
    EXPECT_NE(fresh->GetDIBBits(), nullptr);
    fresh->OptRelease();
    other->OptRelease();
    b->OptRelease();
    DropPixelPool();
}

// A flushed shot's frames (more than the pool's fixed 128 MiB) come back as
// the blocks of the frames read next while the budget has room for them;
// under a budget with no room the pool keeps only its fixed cap, and a frame
// of another size takes the surplus back.
TEST(ImgFactories, FlushedFrameBlocksServeTheNextFramesWithinTheBudget) {
    DropPixelPool();
    constexpr int w = 1920, h = 1080, n = 30;  // 30 x 6.2 MB
    const size_t frameBytes = size_t(3) * w * h;
    auto make = [&](std::vector<ImgBuffer*>& v) {
        v.clear();
        for (int i = 0; i < n; i++) {
            v.push_back(MakeGenericImgBuffer(w, h, nullptr, 1));
            ASSERT_NE(v.back()->GetDIBBits(), nullptr);
        }
    };
    auto release = [](std::vector<ImgBuffer*>& v) {
        for (ImgBuffer* b : v) b->OptRelease();
    };
    auto blocks = [](const std::vector<ImgBuffer*>& v) {
        std::vector<void*> out;
        for (ImgBuffer* b : v) out.push_back(b->GetDIBBits());
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<ImgBuffer*> first, second;
    make(first);
    const std::vector<void*> firstBlocks = blocks(first);
    release(first);
    EXPECT_EQ(PixelPoolBytes(), n * frameBytes);
    make(second);
    EXPECT_EQ(blocks(second), firstBlocks);
    EXPECT_EQ(PixelPoolBytes(), 0u);
    // The reused blocks are whole and the new buffers' own.
    std::vector<unsigned char> row(size_t(3) * w);
    for (int i = 0; i < n; i++) {
        std::fill(row.begin(), row.end(), static_cast<unsigned char>(i + 1));
        second[size_t(i)]->SetPix(0, h - 1, w, row.data());
    }
    for (int i = 0; i < n; i++) {
        unsigned char px[3];
        second[size_t(i)]->GetPix(w - 1, h - 1, 1, px);
        EXPECT_EQ(px[0], i + 1);
    }
    release(second);
    // A frame of another size: the pool keeps its fixed cap only.
    ImgBuffer* other = MakeGenericImgBuffer(w, h + 1, nullptr, 1);
    EXPECT_LE(PixelPoolBytes(), size_t(128) << 20);
    EXPECT_GT(PixelPoolBytes(), 0u);
    other->OptRelease();
    DropPixelPool();

    // No room in the budget: only the fixed cap is kept.
    const int64_t budget = ramgr.MaximumSize();
    ramgr.SetMaximumSize(RAManager::kFloor);
    make(first);
    ramgr.SetMaximumSize(RAManager::kFloor);
    release(first);
    EXPECT_LE(PixelPoolBytes(), size_t(128) << 20);
    ramgr.SetMaximumSize(budget);
    DropPixelPool();
}

}  // namespace
