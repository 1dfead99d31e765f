// Float images of frame rectangles and their polyphase resampling onto the
// fine grid, for the light-invariant search.

#include "engine/trackers/mf_image.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/images/easy_dib.h"
#include "engine/images/img_buffer.h"
#include "engine/prep/resample_filters.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/li_match.h"
#include "engine/trackers/mf_resample.h"

namespace {

// Pixels converted per call of the image's row readers.
constexpr int kRun = 64;
// Rows of a window asked for before the first is read, and how far ahead
// of its read each later row is asked for. With a frame's rows coming from
// memory, four rows ahead left the first row reader waiting on most of its
// loads (about 6 % of a supervised run's samples, 200 trackers on cached
// 1920x1080 frames); sixteen cut that wait by about two fifths.
constexpr int kAheadRows = 16;
// Source columns per pass of the resampler: one accumulator's worth.
constexpr int kChunk = 64;

void RunOnPool(ParallelTask& task, int count) {
    if (count <= 0) return;
    ParallelServer* pool = task_server;
    if (!pool || pool->Threads() <= 0 || pool->Busy()) {
        task.Run(0, count, 0);
        return;
    }
    const int workers = pool->Threads();
    const int chunk = (count + 2 * workers - 1) / (2 * workers);
    pool->Run(&task, 0, count, chunk);
}

// How MakeToFill prepares its samples (SetMFFillMode).
std::atomic<int> fillMode{int(MFFillMode::Fast)};

// Sample blocks this thread freed, kept for its next images of the same
// size: a tracker's stages ask for blocks of the same few sizes every frame,
// and the heap's aligned allocations and its merging of the freed blocks
// took about 2 % of supervised tracking. Plain data, so that an image freed
// after the thread's closer has run (by a static's destructor) still finds
// it, closed.
struct SpareBlocks {
    static constexpr int kKept = 4;
    static constexpr size_t kLargest = size_t(1) << 20;
    void* block[kKept];
    size_t bytes[kKept];
    int count;
    bool closed;
};
thread_local SpareBlocks spares;

struct SparesCloser {
    ~SparesCloser() {
        for (int i = 0; i < spares.count; i++) std::free(spares.block[i]);
        spares.count = 0;
        spares.closed = true;
    }
};
thread_local SparesCloser closer;

void* TakeBlock(size_t bytes) {
    SpareBlocks& s = spares;
    for (int i = 0; i < s.count; i++)
        if (s.bytes[i] == bytes) {
            void* p = s.block[i];
            s.count--;
            s.block[i] = s.block[s.count];
            s.bytes[i] = s.bytes[s.count];
            return p;
        }
    return std::aligned_alloc(64, bytes);
}

void GiveBlock(void* p, size_t bytes) {
    SpareBlocks& s = spares;
    if (!p) return;
    if (s.closed || bytes > SpareBlocks::kLargest) {
        std::free(p);
        return;
    }
    (void)&closer;  // constructed with the thread's first kept block, to free them at its end
    if (s.count == SpareBlocks::kKept) {
        // The oldest goes.
        std::free(s.block[0]);
        for (int i = 1; i < s.count; i++) {
            s.block[i - 1] = s.block[i];
            s.bytes[i - 1] = s.bytes[i];
        }
        s.count--;
    }
    s.block[s.count] = p;
    s.bytes[s.count] = bytes;
    s.count++;
}

}  // namespace

void SetMFFillMode(MFFillMode mode) { fillMode.store(int(mode), std::memory_order_relaxed); }

MFImage* MFImage::Make(const RecT& stored, int gridWidth, int gridHeight) {
    return Allocate(stored, gridWidth, gridHeight, false);
}

MFImage* MFImage::MakeToFill(const RecT& stored, int gridWidth, int gridHeight) {
    return Allocate(stored, gridWidth, gridHeight, true);
}

MFImage* MFImage::Allocate(const RecT& stored, int gridWidth, int gridHeight, bool toFill) {
    const int w = stored.Width(), h = stored.Height();
    if (w <= 0 || h <= 0) return nullptr;
    const int stride = (w + 16) & ~15;
    size_t bytes = static_cast<size_t>(stride) * h * sizeof(float);
    bytes = (bytes + 63) & ~static_cast<size_t>(63);
    float* samples = static_cast<float*>(TakeBlock(bytes));
    if (!samples) return nullptr;
    const MFFillMode mode = MFFillMode(fillMode.load(std::memory_order_relaxed));
    if (!toFill || mode == MFFillMode::Plain) {
        std::memset(samples, 0, bytes);
    } else {
        // The caller writes every sample of the width: only the padding the
        // vector kernels read past it is zeroed, as a row's last 16 floats
        // (1 to 16 of them padding; stride is a multiple of 16 above w) in
        // two stores rather than a call a row.
        const size_t total = bytes / sizeof(float), body = static_cast<size_t>(stride) * h;
        const __m256 zero = _mm256_setzero_ps();
        for (int y = 0; y < h; y++) {
            float* row = samples + static_cast<size_t>(y) * stride;
            _mm256_store_ps(row + stride - 16, zero);
            _mm256_store_ps(row + stride - 8, zero);
            if (mode == MFFillMode::Poisoned)
                std::fill(row, row + w, std::numeric_limits<float>::quiet_NaN());
        }
        std::memset(samples + body, 0, sizeof(float) * (total - body));
    }
    MFImage* img = new MFImage;
    img->samples = samples;
    img->blockBytes = bytes;
    img->width = w;
    img->height = h;
    img->stride = stride;
    img->rect = img->stored = stored;
    img->gridWidth = gridWidth;
    img->gridHeight = gridHeight;
    img->first = 0;
    return img;
}

MFImage::~MFImage() {
    delete liPattern;
    GiveBlock(samples, blockBytes);
}

void FreeMFImage(MFImage* image) { delete image; }

void MFImage::Describe(const RecT& r) {
    delete liPattern;
    liPattern = nullptr;
    rect = r;
    width = r.Width();
    height = r.Height();
    first = (r.top - stored.top) * stride + (r.left - stored.left);
}

int MFImage::Save(const char* path) const {
    if (width <= 0 || height <= 0) return 0;
    EasyDIB dib(width, height, nullptr);
    for (int y = 0; y < height; y++) {
        const float* row = Row(y);
        for (int x = 0; x < width; x++) {
            const int v = static_cast<int>(std::clamp(std::nearbyint(255.0 * row[x]), 0.0, 255.0));
            dib.SetPix(x, y, v | (v << 8) | (v << 16));
        }
    }
    return dib.Save(path);
}

int SubsampleFilterMargin(int filter) {
    switch (filter) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
            return 1;
        default:
            return 0;
    }
}

int SubsampleFilterTaps(int filter) { return 2 * SubsampleFilterMargin(filter) + 2; }

int HiRezShift(int r) {
    switch (r) {
        case 2:
            return 1;
        case 4:
            return 2;
        case 8:
            return 3;
        default:
            return 0;
    }
}

float* SubsampleFilterTable(int filter, int* perEntry) {
    switch (filter) {
        case 1:
            *perEntry = 16;
            return flanc2_filter;
        case 2:
            *perEntry = 40;
            return flanc3_filter;
        case 3:
            *perEntry = 16;
            return fmitch2_filter;
        default:
            *perEntry = 4;
            return flinear_filter;
    }
}

MFImage* TrackerAccess::GetMFImage(ShInt s, int W, int H, int frame, const RecT& rect, int channel) {
    ImgBuffer* buf = App().BorrowImage(s, frame, 0);
    if (!buf) return nullptr;
    MFImage* img = CutMFImage(buf, W, H, rect, channel);
    buf->OptRelease();
    return img;
}

MFImage* CutMFImage(ImgBuffer* buf, int W, int H, const RecT& rect, int channel) {
    if (!buf) return nullptr;
    MFImage* img = nullptr;
    if (rect.left >= 0 && rect.top >= 0 && rect.right <= buf->Wid() && rect.bottom <= buf->Hei())
        img = MFImage::MakeToFill(rect, W, H);
    if (img) {
        // A window of a frame just read is in no cache yet: its first rows
        // are asked for at once, each later one a few rows ahead of its read
        // (all at once, the requests wait on each other).
        buf->PrefetchRuns(rect.left, rect.top, std::min(rect.bottom, rect.top + kAheadRows), img->width);
        FPixel colour[kRun];
        unsigned char alpha[kRun];
        for (int y = 0; y < img->height; y++) {
            if (rect.top + y + kAheadRows < rect.bottom)
                buf->PrefetchRuns(rect.left, rect.top + y + kAheadRows, rect.top + y + kAheadRows + 1,
                                  img->width);
            float* d = img->Row(y);
            for (int x0 = 0; x0 < img->width; x0 += kRun) {
                const int n = std::min(kRun, img->width - x0);
                const int sx = rect.left + x0, sy = rect.top + y;
                if (channel == 5) {
                    buf->GetAlpha(sx, sy, n, alpha);
                    for (int i = 0; i < n; i++) d[x0 + i] = alpha[i] * 0.003921569f;
                } else if (channel >= 1 && channel <= 3) {
                    buf->GetPix(sx, sy, n, colour);
                    for (int i = 0; i < n; i++)
                        d[x0 + i] = channel == 1 ? colour[i].r : channel == 2 ? colour[i].g : colour[i].b;
                } else {
                    buf->GetMonoPix(sx, sy, n, d + x0);
                }
            }
        }
    }
    return img;
}

MFImageSRTask::MFImageSRTask(int shift_, int srcCols_, int srcWidth_, int srcHeight_, int chunk_,
                             int phaseStep_, int taps_, float* table_, float* src_, float* dst_,
                             int srcStride_, int dstWidth_, int dstStride_)
    : shift(shift_),
      srcCols(srcCols_),
      srcWidth(srcWidth_),
      srcHeight(srcHeight_),
      chunk(chunk_),
      phaseStep(phaseStep_),
      taps(taps_),
      table(table_),
      src(src_),
      dst(dst_),
      srcStride(srcStride_),
      dstWidth(dstWidth_),
      dstStride(dstStride_),
      factor(1 << shift_) {}

void MFImageSRTask::Run(int first, int count, int) { MFResampleRows_AVX(*this, first, count); }

namespace {

// rows null: the vector form over the pool.
MFImage* MakeSubImage(MFResampleRowsFn rows, MFImage* img, int r, int filter, const RecT& R) {
    if (!img) return nullptr;
    BuildAllFilters();
    const int s = HiRezShift(r), f = 1 << s;
    const int m = SubsampleFilterMargin(filter), T = SubsampleFilterTaps(filter);
    const RecT& a = img->stored;
    const int x0 = std::max((R.left >> s) - m, a.left);
    const int x1 = std::min(m + ((r + R.right - 2) >> s) + 1, a.right) - m;
    const int y0 = std::max((R.top >> s) - m, a.top);
    const int y1 = std::min(m + ((r + R.bottom - 2) >> s) + 1, a.bottom) - m;
    const int srcCols = x1 - m - x0, srcRows = y1 - m - y0;
    if (srcCols < 1 || srcRows < 1) return nullptr;

    const RecT stored{(m + x0) * f, (m + y0) * f, (x1 - 1) * f + 1, (y1 - 1) * f + 1};
    const RecT described{std::max(stored.left, R.left), std::max(stored.top, R.top),
                         std::min(stored.right, R.right), std::min(stored.bottom, R.bottom)};
    if (described.Width() <= 0 || described.Height() <= 0) return nullptr;
    MFImage* out =
        MFImage::MakeToFill(stored, ((img->gridWidth - 1) << s) + 1, ((img->gridHeight - 1) << s) + 1);
    if (!out) return nullptr;

    int perEntry = 4;
    float* table = SubsampleFilterTable(filter, &perEntry);
    float* src = img->samples + static_cast<size_t>(y0 - a.top) * img->stride + (x0 - a.left);
    MFImageSRTask task(s, srcCols, a.Width() - (x0 - a.left), a.Height() - (y0 - a.top), kChunk,
                       perEntry * 64 / f, T, table, src, out->samples, img->stride, out->width, out->stride);
    if (rows)
        rows(task, 0, out->height);
    else
        RunOnPool(task, out->height);
    out->Describe(described);
    return out;
}

}  // namespace

MFImage* GetMFSubImage(MFImage* img, int r, int filter, const RecT& R) {
    return MakeSubImage(nullptr, img, r, filter, R);
}

MFImage* GetMFSubImageUsing(MFResampleRowsFn rows, MFImage* img, int r, int filter, const RecT& R) {
    return MakeSubImage(rows ? rows : MFResampleRows_Scalar, img, r, filter, R);
}
