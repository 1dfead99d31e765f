/*
 * Copies the frame into padded float rows, iterates over them and writes the result back at the
 * end, so the image keeps its pixels until the loop is done. The input samples stay in reference
 * for every iteration. The pooled path builds a DenoiseTask per iteration that reads one full
 * buffer and writes another; the serial path updates a single buffer with the help of two spare
 * rows. Both leave the newest rows in cur, which the final copy reads.
 */
#include "engine/prep/denoise.h"

#include <climits>
#include <cstring>
#include <vector>

#include "engine/images/img_kinds.h"
#include "engine/platform/float_kernels.h"
#include "engine/platform/memhooks.h"
#include "engine/prep/prep_result.h"

namespace {

// Floats into a row slot where the padded working rows start: the kernel
// reads the 3 floats before the row as the left neighbours of its first pixel.
constexpr int kRowOffset = 8;
constexpr int kSlotDoubles = 64 / sizeof(double);

// Writes the first pixel into the 3 floats before the row and the last pixel
// into the 3 after it.
void PadRow(float* row, int n) {
    // Needs n >= 3. With a single pixel, n = 3, both pads get that pixel.
    for (int c = 0; c < 3; c++) {
        row[c - 3] = row[c];
        row[n + c] = row[n - 3 + c];
    }
}

class Block {
public:
    // p stays null when the allocation fails, so it has to be tested before use.
    explicit Block(size_t floats) : p(static_cast<float*>(_aligned_malloc(floats * sizeof(float), 64))) {
        if (p) std::memset(p, 0, floats * sizeof(float));
    }
    ~Block() { _aligned_free(p); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    float* p;
};

}  // namespace

DenoiseLimits DenoiseLimitsFor(ImgBuffer* image) {
    // The thresholds are 2^-13, 2^-12 and 2^-11: each coarser kind stops at twice the change and
    // gets 50 fewer iterations.
    if (image->FloatKind()) return {200, 0.0001220703125f};
    if (image->Is16Bit()) return {150, 0.000244140625f};
    return {100, 0.00048828125f};
}

DenoiseTask::DenoiseTask(const float* ref, const float* cur, float* nxt, int strd, int len, int h, double s,
                         double c)
    : reference(ref), current(cur), next(nxt), stride(strd), rowLength(len), height(h), strength(s), rate(c) {
    nSlots = PoolSlots();
    slots = static_cast<double*>(_aligned_malloc(static_cast<size_t>(nSlots) * 64, 64));
    if (slots)
        for (int i = 0; i < nSlots; i++) slots[i * kSlotDoubles] = 0;
}

DenoiseTask::~DenoiseTask() { _aligned_free(slots); }

void DenoiseTask::Run(int first, int count, int slot) {
    // A slot may be given several row ranges in one iteration, so the maximum goes on from the
    // stored value; starting at zero would lose the earlier ranges.
    double best = slots[slot * kSlotDoubles];
    for (int y = first; y < first + count; y++) {
        const float* row = current + size_t(y) * stride + kRowOffset;
        // At the top and bottom edge the row stands in for its missing neighbour.
        const float* up = y > 0 ? row - stride : row;
        const float* down = y + 1 < height ? row + stride : row;
        float* out = next + size_t(y) * stride + kRowOffset;
        float d = DeNoizeLine(up, row, down, rowLength, reference + size_t(y) * stride, strength, rate, out);
        if (d > best) best = d;
    }
    slots[slot * kSlotDoubles] = best;
}

float DenoiseTask::MaxChange() const {
    double best = 0;
    for (int i = 0; i < nSlots; i++)
        if (slots[i * kSlotDoubles] > best) best = slots[i * kSlotDoubles];
    return float(best);
}

ImgBuffer* DeNoise(ImgBuffer* image, double strength, int inPlace, int parallel) {
    const int W = image->Wid(), H = image->Hei();
    // The width limit keeps 3 * W + 34 within int.
    if (W <= 0 || H <= 0 || W > (INT_MAX - 64) / 3) return nullptr;
    const int n = 3 * W;
    // A multiple of 16 floats and at least n + 19, while offset, row and right pad need n + 11. W
    // = 100 gives n = 300 and a stride of 320.
    const int stride = (n + 34) & ~15;
    const bool pooled = prep::UsePool(parallel);
    Block reference(static_cast<size_t>(stride) * H);
    Block current(static_cast<size_t>(stride) * H);
    Block next(static_cast<size_t>(stride) * (pooled ? H : 2));
    if (!reference.p || !current.p || !next.p) return nullptr;

    for (int y = 0; y < H; y++) {
        float* ref = reference.p + size_t(y) * stride;
        image->GetPix(0, y, W, reinterpret_cast<FPixel*>(ref));
        float* cur = current.p + size_t(y) * stride + kRowOffset;
        std::memcpy(cur, ref, sizeof(float) * n);
        PadRow(cur, n);
    }

    const DenoiseLimits lim = DenoiseLimitsFor(image);
    double rate = double(0.6f);
    float* cur = current.p;
    float* nxt = next.p;
    for (int done = 0;;) {
        float change = 0;
        if (pooled) {
            DenoiseTask task(reference.p, cur, nxt, stride, n, H, strength, rate);
            if (!task.Ok()) return nullptr;
            int threads = ParallelServer::numThreads();
            // Rounds up to about four chunks per thread: 1080 rows on 8 threads give 1111 / 32 =
            // 34 rows.
            int chunk = (H + 4 * threads - 1) / (4 * threads);
            task_server->Run(&task, 0, H, chunk < 1 ? 1 : chunk);
            change = task.MaxChange();
            // Swapped before the stop tests, so that cur is the newest image on either exit. Only
            // the pointers change; the Blocks still free their own memory.
            std::swap(cur, nxt);
        } else {
            // In place, top to bottom; the old values of each row are kept in
            // one of two spare rows so that every update sees the previous
            // iteration only, as the pooled form does.
            float* spare[2] = {nxt + kRowOffset, nxt + stride + kRowOffset};
            for (int y = 0; y < H; y++) {
                float* row = cur + size_t(y) * stride + kRowOffset;
                float* keep = spare[y & 1];
                // Must come before the kernel overwrites row. The copy includes both pads, because
                // the kernel reads keep as its centre row.
                std::memcpy(keep - 3, row - 3, sizeof(float) * (n + 6));
                // Row y - 1 is already overwritten, so its old values come from the other spare
                // row; the row below is still old and is read in place.
                const float* up = y > 0 ? spare[(y - 1) & 1] : keep;
                const float* down = y + 1 < H ? row + stride : keep;
                float d =
                    DeNoizeLine(up, keep, down, n, reference.p + size_t(y) * stride, strength, rate, row);
                if (d > change) change = d;
            }
        }
        if (change < lim.threshold) break;
        if (++done >= lim.maxIterations) break;
        // Iterations 1 to 6 run at 0.6, later ones at 0.8.
        if (done >= 6) rate = double(0.8f);
    }

    ImgBuffer* out;
    if (inPlace) {
        image->EnsureOwned();
        out = image;
    } else {
        out = MakeMatchingBuffer(W, H, image);
        out->MetaImport(image);
        if (image->HasAlpha() == 1) {
            out->SetAlphaMode(1);
            std::vector<unsigned char> a(static_cast<size_t>(W));
            for (int y = 0; y < H; y++) {
                image->GetAlpha(0, y, W, a.data());
                out->SetAlpha(0, y, W, a.data());
            }
        }
    }
    for (int y = 0; y < H; y++)
        out->SetPix(0, y, W, reinterpret_cast<FPixel*>(cur + size_t(y) * stride + kRowOffset));
    return out;
}
