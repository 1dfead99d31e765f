/*
 * Opens a reader and a frame pipeline for one shot, then serves frames from them as prepared
 * images, tracker images or display bitmaps. Open must run before real frames come; until then
 * size and length queries answer with fixed defaults. The conversions share one path: BorrowImage
 * yields a counted reference, rows are copied or rebuilt according to KeptParity, and the
 * reference is released on success and failure alike. Shot frames and reader images are numbered
 * differently: the shot's double length says how many frames share one image. Large bitmaps are
 * filled in row chunks, on worker threads when a task server exists.
 */
#include "engine/images/shot_cache.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/images/baff_reader.h"
#include "engine/images/frame_company.h"
#include "engine/images/frame_desc.h"
#include "engine/images/img_kinds.h"
#include "engine/images/reader.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/platform/text_utils.h"
#include "engine/prefs/prefs.h"
#include "engine/prep/prepare_impl.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
constexpr int kDefaultLength = 10;
// A fetcher reports this size while its queue holds no image.
constexpr int kEmptyQueueSize = 4;
constexpr int kPrefKeepMissingResolution = 485;

// A reader that belongs to a cache may have other users, so it is released there; one without a
// cache has this object as its sole owner and is deleted. Null is accepted, which lets Open run on
// a fresh object.
void GiveBack(Reader* r) {
    if (!r) return;
    if (r->GetCache())
        ReaderCache::Release(r);
    else
        delete r;
}

}  // namespace

// A null owner is tolerated here and gives shot id 0, but Open and most queries dereference app
// without a test.
ShotCache::ShotCache(CvxI* app, ShInt shot) : app(app), shot(shot), shotId(app ? app->GetShotID(shot) : 0) {}

ShotCache::~ShotCache() {
    // The fetcher was built on the reader pointer, so it has to go first; the reverse order would
    // leave it holding a reader already given back.
    delete company;
    company = nullptr;
    GiveBack(reader);
    reader = nullptr;
}

void ShotCache::Open(RString& name, RString& alpha) {
    imageName = name;
    alphaName = alpha;
    // The reader opening takes its name by non-const reference, so it works on a copy and
    // imageName keeps the name exactly as passed. What comes back in the copy is what the matte
    // lookup, the disk cache and the fetcher use.
    RString opened = name;
    Reader* fresh = app->GetShotNewEffReader(shot, opened);
    // The new reader is already open at this point, while the old one is still held. Teardown then
    // follows the destructor's order, fetcher before reader.
    delete company;
    company = nullptr;
    GiveBack(reader);
    reader = fresh;
    const int type = reader ? reader->Type() : 0;
    // The disk cache kept for the shot between openings comes back as its
    // reader: the frames are named as its source names them.
    int naming = type;
    // (The reader cache found any frame file rewritten since it was kept.)
    if (type == 'b')
        if (Reader* source = static_cast<BAFFReader*>(reader)->source) naming = source->Type();
    // Starting from a fresh SeparateAlpha drops whatever an earlier Open left in it. The naming
    // code is 1 for source type 'i', 2 for 'n' and 3 for the rest, including no reader at all.
    this->alpha = SeparateAlpha();
    this->alpha.InitSeparateAlpha(opened, naming == 'i' ? 1 : naming == 'n' ? 2 : 3, alphaName);
    // A reader of type 'b' is already the disk cache, and wrapping it again would stack one cache
    // on another. From here on reader may be the wrapper, so its Type can differ from the local
    // type.
    if (reader && type != 'b') reader = AddDiskCache(reader, opened);
    // L is the number of shot frames per image. Both ends are divided before subtracting, so
    // partly covered images count: frames 3 to 8 with L = 2 touch images 1 to 4, and 8/2 - 3/2 + 1
    // gives 4.
    int L = app->GetDoubleLength(shot);
    // In 64 bits: a shot from 0 to INT_MAX has one frame more than an int
    // counts; the fetcher's range is a bound on what it keeps, so it saturates.
    const int64_t length = int64_t(app->GetShotEnd(shot) / L) - app->GetShotStart(shot) / L + 1;
    // If this allocation fails company stays null, which the other methods treat as having no
    // pipeline. The fetcher only gets the reader pointer; ownership stays with this object.
    company =
        new (std::nothrow) FrameCompany(reader, int(std::min<int64_t>(length, INT_MAX)), opened, this->alpha);
}

int ShotCache::HasReader() {
    if (!reader) return 0;
    // The name is asked afresh instead of taken from imageName, so a shot renamed since Open
    // answers 0 until it is reopened.
    RString current;
    app->GetShotName(shot, current);
    return reader->SameFile(current) && reader->VerifyMark() ? 1 : 0;
}

ImgBuffer* ShotCache::BorrowImage(int frame, int parallel) {
    if (!company) return MakeEmptyImgBuffer(kDefaultWidth, kDefaultHeight);
    FrameDesc desc(*app, shot, frame, kFrameDescRaw);
    // Without raw_caching the queue's image is what the caller gets, its reference passing
    // straight through. A null result is passed on too, and FrameFailed can then tell why.
    ImgBuffer* img = company->BorrowImage(desc);
    if (!img || !raw_caching) return img;
    // The queue holds raw frames: prepare this one here.
    FrameDesc prepDesc(*app, shot, frame, kFrameDescPrepare);
    PrepareImpl prep(prepDesc);
    ImgBuffer* out = prep.ShotPrepare(parallel, img, 1, 0);
    if (out != img && dynamic_cast<EmptyImgBuffer*>(img)) out = StandInOf(out);
    if (out) {
        // The frame number and the source's native depth are stamped on the result, since a newly
        // made image would not otherwise carry those of the one it came from.
        out->SetFrame(frame);
        out->SetNativeDepth(img->GetNativeDepth());
    }
    // Exactly one reference leaves this method. When out is img, the borrowed reference becomes
    // the caller's; otherwise, also when preparation gave null, it must be dropped here or the
    // queue's image would stay held.
    if (out != img) img->OptRelease();
    return out;
}

int ShotCache::FrameFailed(int frame) {
    // Failures are recorded per image, not per shot frame: with a double length of 2, frames 10
    // and 11 both ask about image 5.
    return company ? company->Failed(frame / app->GetDoubleLength(shot)) : 0;
}

ImgBuffer* ShotCache::GetRawImage(int frame, int alphaWanted) {
    if (!reader) return nullptr;
    ReaderControl rc;
    rc.alphaWanted = alphaWanted;
    rc.depthCode = app->Get16BitSrcShot(shot);
    rc.exposure = app->GetShotRangeAdjust(shot);
    // The frame number goes to the reader undivided, so it counts the reader's images, unlike the
    // shot frames BorrowImage takes.
    ImgBuffer* img = reader->GetImage(frame, rc);
    // A separate matte is merged only when alpha is wanted and a matte source is set up. An
    // explicitly named matte overrides alpha in the image itself; one that was not named only
    // fills in when the image has none of its own.
    if (img && alpha.kind && alphaWanted && (alpha.named || img->HasAlpha() != 1)) {
        RString alphaFile;
        if (alpha.CheckSeparateAlpha(frame, FrameImageName(frame), alphaFile))
            alpha.AddAlphaToImage(alphaFile, img);
    }
    return img;
}

RString ShotCache::FrameImageName(int frame) {
    RString name;
    // The reader's name is a malloc'ed string that may be null or empty. It is copied into name
    // before the free below, and freeing null is harmless.
    char* own = reader ? reader->ImageName(frame) : nullptr;
    if (own && *own)
        name = own;
    else
        name = imageName;
    std::free(own);
    return name;
}

int ShotCache::GetRawWidth() { return reader ? reader->Wid() : kDefaultWidth; }
int ShotCache::GetRawHeight() { return reader ? reader->Hei() : kDefaultHeight; }
int ShotCache::GetRawLength() { return reader ? reader->Len() : kDefaultLength; }
int ShotCache::GetRawSuggBias() { return reader ? reader->SuggStart() : 0; }
// Without a reader this is the character '0', not the number 0, so it compares like the other type
// letters.
int ShotCache::GetReaderType() { return reader ? reader->Type() : '0'; }

char* ShotCache::GetImageName(int imageFrame) {
    if (!reader || imageFrame < 0 || imageFrame >= reader->Len()) return nullptr;
    return reader->ImageName(imageFrame);
}

char* ShotCache::GetAlphaImageName(int frame) {
    if (!reader || frame < 0 || frame >= reader->Len()) return nullptr;
    RString alphaFile;
    // The matte is looked up by the frame's colour file name. The returned string is a fresh copy
    // the caller must free; null also means that no matte file was found for the frame.
    if (!alpha.CheckSeparateAlpha(frame, FrameImageName(frame), alphaFile)) return nullptr;
    return strdup(alphaFile);
}

int ShotCache::GetLength() {
    if (!reader) return kDefaultLength;
    // Counts shot frames, not images: a reader of 50 images with a double length of 2 gives 100.
    return reader->Len() * app->GetDoubleLength(shot);
}

namespace {

// The first image frame of the shot.
int FirstImageFrame(CvxI* app, ShInt shot) { return app->GetShotStart(shot) / app->GetDoubleLength(shot); }

}  // namespace

int ShotCache::GetWidth() {
    if (!company) return kDefaultWidth;
    int w = company->GetWidth();
    // Sizes up to kEmptyQueueSize mean the queue has no image to measure yet, so one is borrowed
    // and measured instead. That makes this query able to read a frame from disk.
    if (w > kEmptyQueueSize) return w;
    ImgBuffer* img = BorrowImage(FirstImageFrame(app, shot), 0);
    if (!img) return kDefaultWidth;
    w = img->Wid();
    img->OptRelease();
    return w;
}

int ShotCache::GetHeight() {
    if (!company) return kDefaultHeight;
    int h = company->GetHeight();
    if (h > kEmptyQueueSize) return h;
    ImgBuffer* img = BorrowImage(FirstImageFrame(app, shot), 0);
    if (!img) return kDefaultHeight;
    h = img->Hei();
    img->OptRelease();
    return h;
}

void ShotCache::GetDim(int& width, int& height) {
    // The defaults go in first: without a fetcher the width stays 1920, passes the test below and
    // returns at once. Only the width is tested, as both sizes come from the same call.
    width = kDefaultWidth;
    height = kDefaultHeight;
    if (company) company->GetDim(width, height);
    if (width > kEmptyQueueSize) return;
    ImgBuffer* img = BorrowImage(FirstImageFrame(app, shot), 0);
    if (img) {
        width = img->Wid();
        height = img->Hei();
        img->OptRelease();
    } else {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
}

double ShotCache::FetchAlpha(int frame, const PoinT& uv) {
    ImgBuffer* img = BorrowImage(frame, 0);
    if (!img) return 0.0;
    // Maps -1..1 to pixel coordinates with pixel centres on whole numbers. For a width of 1920,
    // uv.x = -1 gives -0.5, 0 gives 959.5 and 1 gives 1919.5. The row is then moved to the kept
    // field before sampling.
    const double x = (1 + uv.x) * 0.5 * img->Wid() - 0.5;
    const double y = KeptAlphaRow(frame, (1 + uv.y) * 0.5 * img->Hei() - 0.5, img->Hei());
    double a = img->GetAlpha(PoinT(x, y));
    img->OptRelease();
    return a;
}

double ShotCache::KeptAlphaRow(int frame, double y, int height) {
    // The field the frame shows: its rows are the ones of the start parity,
    // alternating per image when each frame holds two.
    const int p = KeptParity(frame);
    // The nearest row picks the pair; the fraction is added back afterwards. With parity 1, y =
    // 10.25 rounds to 10, moves to row 11 and returns 11.25. In an image of 5 rows, row 4 would
    // move to 5 and is held at 4.
    const double r = std::nearbyint(y);
    // A row outside the image reads as transparent whatever its field.
    if (p < 0 || !(r >= 0 && r < height)) return y;
    return double(std::min((int(r) & ~1) | p, height - 1)) + (y - r);
}

void ShotCache::GetShotROI(int frame, DRect& out) {
    ImgBuffer* img = BorrowImage(frame, 0);
    if (!img) return;
    double W = img->Wid(), H = img->Hei();
    int l, t, r, b;
    img->GetRect(l, t, r, b);
    if (W > 0 && H > 0) {
        // The inverse of the mapping in FetchAlpha, applied to pixel centres. r and b are taken as
        // one past the last pixel, hence the - 1: a full 1920-wide rectangle gives about -0.9995
        // to 0.9995. Without an image or with a zero size, out is left untouched.
        out.left = 2 * (l + 0.5) / W - 1;
        out.top = 2 * (t + 0.5) / H - 1;
        out.right = 2 * (r - 1 + 0.5) / W - 1;
        out.bottom = 2 * (b - 1 + 0.5) / H - 1;
    }
    img->OptRelease();
}

int ShotCache::IsCached(int frame) {
    // Asks with the same raw descriptor BorrowImage uses, as the two queue calls below do, so all
    // of them refer to the same queue entries.
    return company ? company->IsCached(FrameDesc(*app, shot, frame, kFrameDescRaw)) : 0;
}
int ShotCache::Prefetch(int frame) {
    return company ? company->Prefetch(FrameDesc(*app, shot, frame, kFrameDescRaw)) : 0;
}
int ShotCache::ReadAhead(int frame) {
    return company ? company->ReadAhead(FrameDesc(*app, shot, frame, kFrameDescRaw)) : 0;
}
void ShotCache::Forget(int frame) {
    // Drops the image, so every shot frame that shares it is forgotten along with this one.
    if (company) company->Forget(frame / app->GetDoubleLength(shot));
}
int ShotCache::Validate(int pause) { return company ? company->Validate(*app, shot, pause) : 0; }
void ShotCache::CeaseFire() {
    if (company) company->CeaseFire();
}
void ShotCache::FlushPrefetch() {
    if (company) company->FlushPrefetch();
}
int ShotCache::QueueHasBeenActive() { return company ? company->QueueHasBeenActive() : 0; }
int ShotCache::KeepLatest() { return company ? company->KeepLatest() : 0; }
int ShotCache::SetKeepLatest(int keep) {
    if (!company) return 0;
    company->SetKeepLatest(keep);
    return 1;
}
int ShotCache::GetFrameLimit() { return company ? company->GetFrameLimit() : 0; }
void ShotCache::SetFrameLimit(int limit) {
    if (company) company->SetFrameLimit(limit);
}
void ShotCache::Flush() {
    if (company) company->Flush();
}
int ShotCache::GetShotCached(Tab<char>& flags) { return company ? company->GetCached(flags) : 0; }

void ShotCache::FlushDiskCache() {
    // The type letter is what makes this cast valid; BAFFReader's own methods must not be reached
    // through a reader of another type.
    if (reader && reader->Type() == 'b') static_cast<BAFFReader*>(reader)->FlushDiskCache();
}

int ShotCache::DiskCacheStatus(RString& out) {
    if (!reader || reader->Type() != 'b') return 0;
    static_cast<BAFFReader*>(reader)->DCStatus(out, app->GetShotStart(shot), app->GetShotEnd(shot));
    return 1;
}

// ---- Conversions ----

void swapRB24(unsigned char* pixels, int count) {
    for (int i = 0; i < count; i++, pixels += 3) {
        unsigned char t = pixels[0];
        pixels[0] = pixels[2];
        pixels[2] = t;
    }
}

int ShotCache::KeptParity(int frame) {
    // With two frames per image the field alternates: start parity 1 gives 1 on frame 6 and 0 on
    // frame 7. Otherwise each frame keeps the start parity.
    if (app->GetShotIntlc(shot) == 0) return -1;
    int p = app->GetStartParity(shot);
    if (app->GetDoubleLength(shot) == 2) p ^= frame & 1;
    return p;
}

namespace {

// Expects v not negative and m positive: RoundUp(1921, 4) is 1924, and 1920 stays as it is.
int RoundUp(int v, int m) { return (v + m - 1) / m * m; }

// Rows an interlaced frame rebuilds: the neighbours of row y, clamped.
void Neighbours(int y, int h, int& above, int& below) {
    // At the top or bottom edge the missing neighbour becomes row y itself: with h = 5, row 4 gets
    // 3 and 4.
    above = y > 0 ? y - 1 : 0;
    below = y + 1 < h ? y + 1 : h - 1;
}

// Reads n pixels of row y from column x of img into dst; the part of the run
// that lies outside the image is zero.
template <typename T>
void ReadRun(ImgBuffer* img, int x, int y, int n, T* dst, int perPixel) {
    const int W = img->Wid(), H = img->Hei();
    // Clips the run to the columns the image has. With x = -2, n = 5 and a wide image, x0 = 0 and
    // x1 = 3: two pixels are zeroed and three are read into dst from the third pixel on. perPixel
    // counts the T elements in a pixel, 1 for Pixel and 3 for bytes.
    const int x0 = x < 0 ? 0 : x;
    const int x1 = x + n > W ? W : x + n;
    if (y < 0 || y >= H || x1 <= x0) {
        std::memset(dst, 0, sizeof(T) * size_t(n) * size_t(perPixel));
        return;
    }
    if constexpr (sizeof(T) == 1) {
        // Every kind writes all three bytes of each byte pixel: only the part
        // outside the image is cleared.
        std::memset(dst, 0, size_t(x0 - x) * size_t(perPixel));
        std::memset(dst + size_t(x1 - x) * size_t(perPixel), 0, size_t(x + n - x1) * size_t(perPixel));
    } else {
        // Kinds leave a Pixel's alpha as it was.
        std::memset(dst, 0, sizeof(T) * size_t(n) * size_t(perPixel));
    }
    img->GetPix(x0, y, x1 - x0, dst + size_t(x0 - x) * size_t(perPixel));
}

// Halving before adding keeps the sum inside the type. The last term restores the unit lost when
// both are odd: 5 and 7 give 2 + 3 + 1 = 6, while 5 and 6 give 5.
inline uint16_t FloorMean(uint16_t a, uint16_t b) { return uint16_t((a >> 1) + (b >> 1) + (a & b & 1)); }
inline uint8_t FloorMean(uint8_t a, uint8_t b) { return uint8_t((a >> 1) + (b >> 1) + (a & b & 1)); }

// Chunk of display rows per claim: at least 32, about sixteen claims a thread.
int DisplayChunk(int h, int threads) {
    // For 2160 rows on 2 threads this is 2191 / 32 = 68 rows a claim; 1080 rows on 4 threads would
    // give 17 and are raised to 32.
    const int per = threads > 0 ? (h + 16 * threads - 1) / (16 * threads) : h;
    return per > 32 ? per : 32;
}

void RunRows(ParallelTask* task, int h) {
    // With no server or no threads the whole range runs on the calling thread as slot 0, so a task
    // needs scratch for at least that slot.
    const int threads = task_server ? task_server->Threads() : 0;
    if (threads <= 0)
        task->Run(0, h, 0);
    else
        task_server->Run(task, 0, h, DisplayChunk(h, threads));
}

// Source row of display row y: an interlaced shot repeats its kept field's
// line in each pair of rows.
inline int DisplaySourceRow(int y, int h, int parity) {
    if (parity < 0) return y;
    int src = (y & ~1) | parity;
    return src < h ? src : h - 1;
}

// Bit 0 of the row flags carries the parity itself and means something only when kRowInterlaced is
// set, so the swap flag sits above both.
constexpr int kRowSwap = 4;
constexpr int kRowInterlaced = 2;

// Fills a 24-bit bitmap stored bottom row first, which is why row y lands at lastRow - y. Each row
// is written by one claim only, so workers share the block without locking.
class GetDIBTask : public ParallelTask {
public:
    GetDIBTask(ImgBuffer* img, unsigned char* bits, int w, int lastRow, int rowBytes, int flags)
        : img(img), bits(bits), w(w), lastRow(lastRow), rowBytes(rowBytes), flags(flags) {}
    void Run(int first, int count, int) override {
        const int parity = flags & kRowInterlaced ? flags & 1 : -1;
        for (int y = first; y < first + count; y++) {
            unsigned char* dst = bits + size_t(lastRow - y) * size_t(rowBytes);
            img->GetPix(0, DisplaySourceRow(y, lastRow + 1, parity), w, dst);
            if (flags & kRowSwap) swapRB24(dst, w);
        }
    }

private:
    ImgBuffer* img;
    unsigned char* bits;
    int w, lastRow, rowBytes, flags;
};

class GetDIB32Task : public ParallelTask {
public:
    GetDIB32Task(ImgBuffer* img, EasyDIB32* dib, unsigned char* colour, unsigned char* alpha, int w,
                 int flags)
        : img(img), dib(dib), colour(colour), alpha(alpha), w(w), flags(flags) {}
    void Run(int first, int count, int slot) override {
        const int parity = flags & kRowInterlaced ? flags & 1 : -1;
        // Each slot has its own stretch of the scratch blocks, so two workers running at once
        // never share a row buffer. The blocks must hold as many slots as the server can hand out.
        unsigned char* row = colour + size_t(slot) * 4 * size_t(w);
        unsigned char* arow = alpha ? alpha + size_t(slot) * size_t(w) : nullptr;
        for (int y = first; y < first + count; y++) {
            const int src = DisplaySourceRow(y, dib->height, parity);
            img->GetPix(0, src, w, row);
            if (flags & kRowSwap)
                dib->SetLine24Swapped(y, row);
            else
                dib->SetLine24(y, row);
            if (arow) {
                // The buffer is reused from row to row; clearing it means bytes GetAlpha does not
                // write come out as 0 and not as the previous row's alpha.
                std::memset(arow, 0, size_t(w));
                img->GetAlpha(0, src, w, arow);
                dib->SetAlphaRow(y, arow);
            }
        }
    }

private:
    ImgBuffer* img;
    EasyDIB32* dib;
    unsigned char* colour;
    unsigned char* alpha;
    int w, flags;
};

// The window asked for, or the whole frame when none is given.
RecT WindowOf(const RecT* rect, int W, int H) {
    if (rect) return *rect;
    RecT r;
    r.right = W;
    r.bottom = H;
    return r;
}

// Header and block of a failed bitmap: the caller's block goes back to it.
void NoBitmap(BITMAPINFOHEADER& header, void** bits, void* reuse) {
    std::memset(&header, 0, sizeof header);
    *bits = reuse;
}

}  // namespace

SubImage* ShotCache::GetSubImage(int frame, const RecT* rect) {
    ImgBuffer* img = BorrowImage(frame, 0);
    if (!img) return nullptr;
    SubImage* out = CutSubImage(img, KeptParity(frame), rect);
    img->OptRelease();
    return out;
}

SubImage* ShotCache::CutSubImage(ImgBuffer* img, int parity, const RecT* rect) {
    const int W = img->Wid(), H = img->Hei();
    const RecT r = WindowOf(rect, W, H);
    // An empty or inverted window gives size 0 and still returns a valid, empty image; the two
    // spare pixels in the allocation below keep its block non-empty.
    const int w = r.right > r.left ? r.right - r.left : 0;
    const int h = r.bottom > r.top ? r.bottom - r.top : 0;
    SubImage* out = new (std::nothrow) SubImage;
    Pixel* below = w ? static_cast<Pixel*>(std::malloc(sizeof(Pixel) * size_t(w))) : nullptr;
    if (out) {
        out->stride = RoundUp(w, 4);
        out->capacity = out->stride * h;
        out->pixels = static_cast<Pixel*>(std::calloc(size_t(out->capacity) + 2, sizeof(Pixel)));
    }
    if (!out || !out->pixels || (w && !below)) {
        if (out) std::free(out->pixels);
        delete out;
        std::free(below);
        return nullptr;
    }
    out->width = w;
    out->height = h;
    out->first = 0;
    // The window is stored as asked, not clipped to the image; the parts outside it are zero
    // pixels.
    out->left = r.left;
    out->top = r.top;
    out->right = r.right;
    out->bottom = r.bottom;
    out->srcWidth = W;
    out->srcHeight = H;
    for (int y = 0; y < h && w; y++) {
        const int sy = r.top + y;
        Pixel* dst = out->pixels + size_t(y) * size_t(out->stride);
        // Parity is tested on the image row, not the window row, so a window may start on either
        // field. With parity 1 and top 5, row 5 is copied and row 6 becomes the mean of rows 5 and
        // 7.
        if (parity < 0 || (sy & 1) == parity) {
            ReadRun(img, r.left, sy, w, dst, 1);
            continue;
        }
        int a, b;
        Neighbours(sy, H, a, b);
        ReadRun(img, r.left, a, w, dst, 1);
        ReadRun(img, r.left, b, w, below, 1);
        for (int x = 0; x < w; x++) {
            dst[x].r = FloorMean(dst[x].r, below[x].r);
            dst[x].g = FloorMean(dst[x].g, below[x].g);
            dst[x].b = FloorMean(dst[x].b, below[x].b);
        }
    }
    std::free(below);
    return out;
}

BWImage* ShotCache::GetBWImage(int frame, BWImage* given) {
    ImgBuffer* img = BorrowImage(frame, 0);
    if (!img) return nullptr;
    const int w = img->Wid(), h = img->Hei();
    BWImage* out = given;
    if (!out) {
        out = new (std::nothrow) BWImage;
        if (out) {
            out->stride = RoundUp(w, 8);
            out->pixels =
                static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * (size_t(out->stride) * h + 8)));
        }
    }
    const bool mono = img->IsMono() != 0;
    const int parity = KeptParity(frame);
    // Scratch rows only where a row needs them: a frame of whole rows whose
    // kind gives grey runs directly takes none (a frame read per worker must
    // not contend for the heap).
    uint16_t probe = 0;
    // A request for zero pixels only asks whether this kind of image can deliver grey runs. It is
    // not made for interlaced frames, whose rebuilt rows need a second row to average.
    const bool direct = !mono && parity < 0 && img->GetGreyPix(0, 0, 0, &probe);
    const bool needRows = !mono && !direct, needBelow = mono && parity >= 0;
    Pixel* rows =
        needRows ? static_cast<Pixel*>(std::malloc(sizeof(Pixel) * 2 * size_t(w > 0 ? w : 1))) : nullptr;
    uint16_t* greyBelow =
        needBelow ? static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * size_t(w > 0 ? w : 1))) : nullptr;
    // A given image too narrow for the frame's rows is refused rather than overrun.
    if (!out || !out->pixels || out->stride < w || (needRows && !rows) || (needBelow && !greyBelow)) {
        // Only an image allocated here is freed. A given one stays the caller's, and as its width
        // and height are set after this check, a refusal leaves it unchanged.
        if (out && !given) {
            std::free(out->pixels);
            delete out;
        }
        std::free(rows);
        std::free(greyBelow);
        img->OptRelease();
        return nullptr;
    }
    out->width = w;
    out->height = h;
    for (int y = 0; y < h; y++) {
        uint16_t* dst = out->pixels + size_t(y) * size_t(out->stride);
        const bool copy = parity < 0 || (y & 1) == parity;
        // For a copied row a and b both stay y; for a rebuilt one they become the rows above and
        // below, which belong to the kept field except at the clamped edges.
        int a = y, b = y;
        if (!copy) Neighbours(y, h, a, b);
        if (mono) {
            img->GetMonoPix(0, a, w, dst);
            if (copy) continue;
            img->GetMonoPix(0, b, w, greyBelow);
            for (int x = 0; x < w; x++) dst[x] = FloorMean(dst[x], greyBelow[x]);
        } else if (direct) {
            img->GetGreyPix(0, y, w, dst);
        } else if (copy) {
            img->GetPix(0, y, w, rows);
            MakeGray(rows, dst, w);
        } else {
            Pixel* pa = rows;
            Pixel* pb = rows + w;
            img->GetPix(0, a, w, pa);
            img->GetPix(0, b, w, pb);
            // Weights r, g and b as 1, 2, 1 over both rows and divides once, so rounding down
            // happens a single time. Pixels (100, 200, 100) and (100, 204, 100) give (200 + 808 +
            // 200) / 8 = 151.
            for (int x = 0; x < w; x++)
                dst[x] = uint16_t(
                    (unsigned(pa[x].r) + pb[x].r + 2 * (unsigned(pa[x].g) + pb[x].g) + pa[x].b + pb[x].b) /
                    8);
        }
    }
    std::free(rows);
    std::free(greyBelow);
    img->OptRelease();
    return out;
}

LowImage* ShotCache::GetLowImage(int frame, const RecT* rect, LowImage* given) {
    ImgBuffer* img = BorrowImage(frame, 0);
    if (!img) return nullptr;
    const int W = img->Wid(), H = img->Hei();
    const RecT r = WindowOf(rect, W, H);
    const int w = r.right > r.left ? r.right - r.left : 0;
    const int h = r.bottom > r.top ? r.bottom - r.top : 0;
    LowImage* out = given;
    if (!out) {
        out = new (std::nothrow) LowImage;
        if (out) {
            // The stride counts pixels, three bytes each. For a given image only the stride is
            // checked against the width, so the caller must make sure it has enough rows for the
            // window.
            out->stride = RoundUp(w, 4);
            out->pixels = static_cast<uint8_t*>(std::malloc(size_t(out->stride) * h * 3 + 1));
        }
    }
    // A scratch row only for the rows an interlaced frame rebuilds.
    const int parity = KeptParity(frame);
    uint8_t* below = parity >= 0 ? static_cast<uint8_t*>(std::malloc(3 * size_t(w > 0 ? w : 1))) : nullptr;
    if (!out || !out->pixels || out->stride < w || (parity >= 0 && !below)) {
        if (out && !given) {
            std::free(out->pixels);
            delete out;
        }
        std::free(below);
        img->OptRelease();
        return nullptr;
    }
    out->width = w;
    out->height = h;
    out->left = r.left;
    out->top = r.top;
    out->right = r.right;
    out->bottom = r.bottom;
    for (int y = 0; y < h && w; y++) {
        const int sy = r.top + y;
        uint8_t* dst = out->pixels + size_t(y) * size_t(out->stride) * 3;
        if (parity < 0 || (sy & 1) == parity) {
            ReadRun(img, r.left, sy, w, dst, 3);
            continue;
        }
        int a, b;
        Neighbours(sy, H, a, b);
        ReadRun(img, r.left, a, w, dst, 3);
        ReadRun(img, r.left, b, w, below, 3);
        // Averages byte by byte, which treats each of the three channels separately because both
        // rows have the same layout.
        for (int i = 0; i < 3 * w; i++) dst[i] = FloorMean(dst[i], below[i]);
    }
    std::free(below);
    img->OptRelease();
    return out;
}

void ShotCache::GetDIB(int frame, BITMAPINFOHEADER& header, void** bits, void* reuse, int swap) {
    ImgBuffer* img = BorrowImage(frame, 0);
    if (!img) return NoBitmap(header, bits, reuse);
    const int w = img->Wid(), h = img->Hei();
    EasyDIB dib(w, h, reuse);
    header = dib.header;
    *bits = dib.bits;
    if (dib.bits && h > 0) {
        const int parity = KeptParity(frame);
        int flags = swap ? kRowSwap : 0;
        // The parity is merged only when it is 0 or 1; OR-ing in -1 would set every flag. Swap
        // with parity 1 gives 4 | 2 | 1 = 7.
        if (parity >= 0) flags |= kRowInterlaced | parity;
        GetDIBTask task(img, dib.bits, w, dib.lastRow, dib.rowBytes, flags);
        RunRows(&task, h);
    }
    dib.bits = nullptr;  // the caller's now
    img->OptRelease();
}

ImgBuffer* ShotCache::GetQuickDIB(int frame, BITMAPINFOHEADER& header, void** bits, void* reuse, int swap) {
    // Swapped or field-doubled rows differ from the ones the image holds, so these cases need a
    // block of their own.
    if (swap || app->GetShotIntlc(shot) != 0) {
        GetDIB(frame, header, bits, reuse, swap);
        return nullptr;
    }
    ImgBuffer* img = BorrowImage(frame, 0);
    if (img && img->GetDIBBits()) {
        std::memset(&header, 0, sizeof header);
        // Describes the image's own rows as a plain 24-bit bitmap; 40 is the byte size of this
        // header. The bits point into the image, so they last only while the returned reference is
        // held, and reuse is left alone with the caller.
        header.biSize = 40;
        header.biWidth = img->Wid();
        header.biHeight = img->Hei();
        header.biPlanes = 1;
        header.biBitCount = 24;
        *bits = img->GetDIBBits();
        return img;
    }
    // GetDIB borrows the frame for itself, so the reference taken here is still this method's to
    // release.
    GetDIB(frame, header, bits, reuse, 0);
    if (img) img->OptRelease();
    return nullptr;
}

void ShotCache::GetDIB32(int frame, BITMAPINFOHEADER& header, void** bits, void* reuse, int flags) {
    ImgBuffer* img = BorrowImage(frame, 0);
    if (!img) return NoBitmap(header, bits, reuse);
    const int w = img->Wid(), h = img->Hei();
    EasyDIB32 dib(w, h, reuse);
    header = dib.header;
    *bits = dib.bits;
    // One scratch row per slot a pooled run may hand out.
    int threads = task_server ? task_server->Threads() : 1;
    // The larger of the two thread counts is used, with a minimum of 1, so that the slot index in
    // the task stays inside the scratch blocks.
    if (threads < ParallelServer::numThreads()) threads = ParallelServer::numThreads();
    if (threads < 1) threads = 1;
    unsigned char* colour =
        static_cast<unsigned char*>(std::malloc(size_t(threads) * 4 * size_t(w > 0 ? w : 1)));
    unsigned char* alphaRows =
        flags & 2 ? static_cast<unsigned char*>(std::malloc(size_t(threads) * size_t(w > 0 ? w : 1)))
                  : nullptr;
    if (dib.bits && h > 0 && colour && (!(flags & 2) || alphaRows)) {
        const int parity = KeptParity(frame);
        int rowFlags = flags & 1 ? kRowSwap : 0;
        if (parity >= 0) rowFlags |= kRowInterlaced | parity;
        GetDIB32Task task(img, &dib, colour, alphaRows, w, rowFlags);
        RunRows(&task, h);
    }
    std::free(colour);
    std::free(alphaRows);
    // Detaches the block before dib is destroyed, since the caller already has the pointer.
    dib.bits = nullptr;
    img->OptRelease();
}

int ShotCache::GetAlphaDIB(int frame, BITMAPINFOHEADER& header, void** bits) {
    ImgBuffer* img = BorrowImage(frame, 0);
    if (!img) {
        NoBitmap(header, bits, nullptr);
        return 0;
    }
    int ok = img->GetAlphaDIB(header, bits);
    img->OptRelease();
    return ok;
}

// ---- The reader a shot opens ----

Reader* ShotAccess::GetShotNewEffReader(ShInt s, RString& name) {
    if (!name.Len()) return NewNullReader();
    // A missing file gets an empty shot of the saved size only when the preference is on, the shot
    // number is valid and both saved sizes are positive. The size, aspect, length and rate are
    // written into the name: 1280 x 720, aspect 1, 100 frames at 24 gives
    // empty_shot_1280_720_1_100_24. The caller's name is not changed on this path.
    if (!FileExists(name) && !IsEmptyShotName(name) && s >= 0 && PrefI(kPrefKeepMissingResolution) &&
        GetShotSavedWidth(s) > 0 && GetShotSavedHeight(s) > 0) {
        RString placeholder;
        placeholder.SPrintf("empty_shot_%d_%d_%lg_%d_%lg", GetShotSavedWidth(s), GetShotSavedHeight(s),
                            GetShotRefAspect(s), GetShotLength(s), GetShotRate(s));
        return OpenReader(placeholder);
    }
    return OpenReader(name);
}
