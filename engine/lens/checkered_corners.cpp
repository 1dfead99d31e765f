// The corner image of the lens grid analysis: every pixel's response to a
// saddle-point kernel pair (cos 2θ and sin 2θ weighted by r exp(-r²)), whose
// energy is the same for both polarities of a checkerboard corner, mapped to
// 1 (no corner) .. 0 (strong corner) so that corners are dark spots for the
// blip detector.

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/lens/lens_grid.h"
#include "engine/platform/float_kernels.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/parallel_server.h"

namespace {

// Pixels per GetPix / SetMonoPix run.
constexpr int kChunk = 128;

// Rows of the corner image, run row-parallel; each worker has its own three
// scratch rows and its own maximum.
class LGCheckerTask : public ParallelTask {
public:
    LGCheckerTask(ImgBuffer* image, double scale, double aspect);
    ~LGCheckerTask() override;
    LGCheckerTask(const LGCheckerTask&) = delete;
    LGCheckerTask& operator=(const LGCheckerTask&) = delete;

    void SetMean();
    void BuildCoefs();
    void Run(int first, int count, int slot) override;
    void DoLine(int row, float* line, float* cosAcc, float* sinAcc, int slot);
    void GetLine(int row, float* out, float offset);
    void FinalScale(int row, float factor, float* line);
    // The fast form: every row's luminance read once (FillLuminance), then
    // each output row from those rows with its accumulators in registers
    // (DoLineBlocked). The same products and sums in the same order for
    // every pixel as DoLine, so the same bits.
    void FillLuminance(int first, int count);
    void DoLineBlocked(int row, float* cosAcc, float* sinAcc, int slot);

    ImgBuffer* source;
    int width, height;
    ImgBuffer* output = nullptr;
    float offset = 0, halfContrast = 0;
    float* cosKernel = nullptr;
    float* sinKernel = nullptr;
    int hx = 1, hy = 1;
    float sx = 1, sy = 1;
    float* scratch = nullptr;
    int stride = 0;
    float* maxima = nullptr;
    int threads = 1;
    // Fast form: luminance rows (lumStride floats each, zero padded past the
    // width for the vector reads) and which stage Run does.
    float* lum = nullptr;
    int lumStride = 0;
    enum Stage { kReference, kLuminance, kOffset, kBlocked, kScale } stage = kReference;
    float scaleFactor = 0;
};

// Output columns per register block of DoLineBlocked.
constexpr int kBlock = 32;

LGCheckerTask::LGCheckerTask(ImgBuffer* image, double scale, double aspect)
    : source(image), width(image->Wid()), height(image->Hei()) {
    output = MakeMonoFloatImgBuffer(width, height, 1.0f, nullptr, 1);
    const double q = aspect * height / width;
    hx = std::max(1, static_cast<int>(std::lround(2.8 * scale)));
    hy = std::max(1, static_cast<int>(std::lround(2.8 * scale / q)));
    sx = static_cast<float>(1 / scale);
    sy = static_cast<float>(q / scale);
    threads = PoolSlots();
    // Room for the last register block of the fast form past the width.
    stride = (width + kBlock + 15) / 16 * 16;
    const size_t rows = 3 * static_cast<size_t>(threads);
    scratch = static_cast<float*>(_aligned_malloc(rows * stride * sizeof(float), 64));
    const size_t maxBytes = (static_cast<size_t>(threads) * sizeof(float) + 63) / 64 * 64;
    maxima = static_cast<float*>(_aligned_malloc(maxBytes, 64));
    // CheckeredCorners gives up on any of the three missing.
    if (!output || !scratch || !maxima) return;
    std::memset(maxima, 0, maxBytes);
    std::memset(scratch, 0, stride * sizeof(float));
    std::vector<float> zeros(static_cast<size_t>(width), 0.0f);
    for (int y = 0; y < std::min(hy, height); y++) output->SetMonoPix(0, y, width, zeros.data());
    for (int y = std::max(0, height - hy); y < height; y++) output->SetMonoPix(0, y, width, zeros.data());
}

LGCheckerTask::~LGCheckerTask() {
    delete[] cosKernel;
    delete[] sinKernel;
    _aligned_free(scratch);
    _aligned_free(maxima);
    _aligned_free(lum);
}

void LGCheckerTask::GetLine(int row, float* out, float off) {
    FPixel pix[kChunk];
    for (int x = 0; x < width; x += kChunk) {
        const int n = std::min(kChunk, width - x);
        source->GetPix(x, row, n, pix);
        for (int i = 0; i < n; i++) out[x + i] = 0.25f * (pix[i].r + pix[i].b) + 0.5f * pix[i].g - off;
    }
}

void LGCheckerTask::SetMean() {
    const int x0 = (3 * width) >> 3, x1 = (5 * width) >> 3;
    const int y0 = (3 * height) >> 3, y1 = (5 * height) >> 3;
    // The rows read once already (the fast form's luminance, offset 0) or
    // read here.
    auto row = [&](int y) {
        if (lum) return static_cast<const float*>(lum + static_cast<size_t>(y) * lumStride);
        GetLine(y, scratch, 0);
        return static_cast<const float*>(scratch);
    };
    double sum = 0;
    long count = 0;
    for (int y = y0; y <= y1; y += 3) {
        const float* line = row(y);
        for (int x = x0; x <= x1; x++) sum += line[x];
        count += x1 - x0 + 1;
    }
    const double m = count ? sum / count : 0;
    double dark = 0, bright = 0;
    long nDark = 0, nBright = 0;
    for (int y = y0; y <= y1; y++) {
        const float* line = row(y);
        for (int x = x0; x <= x1; x++) {
            if (line[x] >= m) {
                bright += line[x];
                nBright++;
            } else {
                dark += line[x];
                nDark++;
            }
        }
    }
    // One level all over the centre: no contrast (CheckeredCorners then
    // makes no corners).
    if (!nDark || !nBright) {
        offset = static_cast<float>(m);
        halfContrast = 0;
        return;
    }
    const double darkMean = dark / nDark, brightMean = bright / nBright;
    offset = static_cast<float>((darkMean + brightMean) / 2);
    halfContrast = static_cast<float>((brightMean - darkMean) / 2);
}

void LGCheckerTask::BuildCoefs() {
    const int n = (2 * hx + 1) * (2 * hy + 1);
    cosKernel = new float[n];
    sinKernel = new float[n];
    double cosSum = 0, sinSum = 0;
    int k = 0;
    for (int dy = -hy; dy <= hy; dy++)
        for (int dx = -hx; dx <= hx; dx++, k++) {
            const double x = static_cast<float>(dx * sx), y = static_cast<float>(dy * sy);
            const double theta = std::atan2(y, x);
            const double r2 = x * x + y * y;
            const double w = std::sqrt(r2) * std::exp(-r2);
            cosKernel[k] = static_cast<float>(w * std::cos(2 * theta));
            sinKernel[k] = static_cast<float>(w * std::sin(2 * theta));
            cosSum += std::fabs(cosKernel[k]);
            sinSum += std::fabs(sinKernel[k]);
        }
    const float cf = static_cast<float>(1 / (halfContrast * cosSum));
    const float sf = static_cast<float>(1 / (halfContrast * sinSum));
    for (int i = 0; i < n; i++) {
        cosKernel[i] *= cf;
        sinKernel[i] *= sf;
    }
}

void LGCheckerTask::DoLine(int row, float* line, float* cosAcc, float* sinAcc, int slot) {
    std::memset(cosAcc, 0, width * sizeof(float));
    std::memset(sinAcc, 0, width * sizeof(float));
    const int n = width - 2 * hx;
    int k = 0;
    for (int dy = -hy; dy <= hy; dy++) {
        GetLine(row + dy, line, offset);
        for (int dx = -hx; dx <= hx; dx++, k++) {
            floatscladd(cosAcc + hx, cosKernel[k], line + hx + dx, n);
            floatscladd(sinAcc + hx, sinKernel[k], line + hx + dx, n);
        }
    }
    float best = maxima[slot];
    float out[kChunk];
    for (int x = 0; x < width; x += kChunk) {
        const int m = std::min(kChunk, width - x);
        for (int i = 0; i < m; i++) {
            const float p = cosAcc[x + i], q = sinAcc[x + i];
            const float v = std::max(p * p + q * q, 0.0f);
            out[i] = v;
            best = std::max(best, v);
        }
        output->SetMonoPix(x, row, m, out);
    }
    maxima[slot] = best;
}

void LGCheckerTask::Run(int first, int count, int slot) {
    float* base = scratch + 3 * static_cast<size_t>(slot) * stride;
    switch (stage) {
    case kLuminance: FillLuminance(first, count); break;
    case kOffset:
        // The luminance less the offset, as GetLine gives it with the offset:
        // the same float subtraction after the same sums.
        for (int row = first; row < first + count; row++) {
            float* line = lum + static_cast<size_t>(row) * lumStride;
            for (int x = 0; x < width; x++) line[x] = line[x] - offset;
        }
        break;
    case kScale:
        for (int row = first; row < first + count; row++) FinalScale(row, scaleFactor, base);
        break;
    case kBlocked:
        for (int row = first; row < first + count; row++)
            DoLineBlocked(row, base + stride, base + 2 * stride, slot);
        break;
    default:
        for (int row = first; row < first + count; row++)
            DoLine(row, base, base + stride, base + 2 * stride, slot);
    }
}

void LGCheckerTask::FillLuminance(int first, int count) {
    for (int row = first; row < first + count; row++) {
        float* line = lum + static_cast<size_t>(row) * lumStride;
        GetLine(row, line, 0);
        // The last register block reads past the width into zeros.
        std::memset(line + width, 0, (lumStride - width) * sizeof(float));
    }
}

void LGCheckerTask::DoLineBlocked(int row, float* cosAcc, float* sinAcc, int slot) {
    // DoLine adds c * line[x + dx] (product, then sum) for every kernel cell
    // in kernel order onto accumulators starting at 0, for x in hx ..
    // width - hx - 1: here the same for kBlock columns at a time, the last
    // block reading into the rows' zero padding and its surplus dropped.
    const int end = width - hx;
    for (int x0 = hx; x0 < end; x0 += kBlock) {
        __m256 p0 = _mm256_setzero_ps(), p1 = p0, p2 = p0, p3 = p0;
        __m256 q0 = p0, q1 = p0, q2 = p0, q3 = p0;
        int k = 0;
        for (int dy = -hy; dy <= hy; dy++) {
            const float* L = lum + static_cast<size_t>(row + dy) * lumStride + x0;
            for (int dx = -hx; dx <= hx; dx++, k++) {
                const __m256 c = _mm256_set1_ps(cosKernel[k]), s = _mm256_set1_ps(sinKernel[k]);
                const __m256 l0 = _mm256_loadu_ps(L + dx), l1 = _mm256_loadu_ps(L + dx + 8);
                const __m256 l2 = _mm256_loadu_ps(L + dx + 16), l3 = _mm256_loadu_ps(L + dx + 24);
                p0 = _mm256_add_ps(_mm256_mul_ps(c, l0), p0);
                p1 = _mm256_add_ps(_mm256_mul_ps(c, l1), p1);
                p2 = _mm256_add_ps(_mm256_mul_ps(c, l2), p2);
                p3 = _mm256_add_ps(_mm256_mul_ps(c, l3), p3);
                q0 = _mm256_add_ps(_mm256_mul_ps(s, l0), q0);
                q1 = _mm256_add_ps(_mm256_mul_ps(s, l1), q1);
                q2 = _mm256_add_ps(_mm256_mul_ps(s, l2), q2);
                q3 = _mm256_add_ps(_mm256_mul_ps(s, l3), q3);
            }
        }
        _mm256_storeu_ps(cosAcc + x0, p0);
        _mm256_storeu_ps(cosAcc + x0 + 8, p1);
        _mm256_storeu_ps(cosAcc + x0 + 16, p2);
        _mm256_storeu_ps(cosAcc + x0 + 24, p3);
        _mm256_storeu_ps(sinAcc + x0, q0);
        _mm256_storeu_ps(sinAcc + x0 + 8, q1);
        _mm256_storeu_ps(sinAcc + x0 + 16, q2);
        _mm256_storeu_ps(sinAcc + x0 + 24, q3);
    }
    // Columns within hx of either side stay 0, as DoLine leaves them.
    for (int x = 0; x < hx; x++) cosAcc[x] = sinAcc[x] = 0;
    for (int x = end; x < width; x++) cosAcc[x] = sinAcc[x] = 0;
    float best = maxima[slot];
    float out[kChunk];
    for (int x = 0; x < width; x += kChunk) {
        const int m = std::min(kChunk, width - x);
        for (int i = 0; i < m; i++) {
            const float p = cosAcc[x + i], q = sinAcc[x + i];
            const float v = std::max(p * p + q * q, 0.0f);
            out[i] = v;
            best = std::max(best, v);
        }
        output->SetMonoPix(x, row, m, out);
    }
    maxima[slot] = best;
}

void LGCheckerTask::FinalScale(int row, float factor, float* line) {
    output->GetMonoPix(0, row, width, line);
    for (int x = 0; x < width; x++) line[x] = std::max(1.0f - factor * line[x], 0.0f);
    output->SetMonoPix(0, row, width, line);
}

}  // namespace

namespace {

ImgBuffer* CornerImage(ImgBuffer* image, double scale, double aspect, bool reference) {
    if (!image || image->Wid() <= 0 || image->Hei() <= 0 || !(scale > 0) || !(aspect > 0)) return nullptr;
    LGCheckerTask task(image, scale, aspect);
    if (!task.output || !task.scratch || !task.maxima) {
        if (task.output) delete task.output;
        return nullptr;
    }
    const int rows = task.height - 2 * task.hy;
    // A frame no wider or taller than the kernel, or whose centre has no
    // contrast to scale the kernels by, has no corners: all 1.
    const bool fits = rows > 0 && task.width > 2 * task.hx;
    auto run = [&](LGCheckerTask::Stage stage, int first, int count, int chunk) {
        task.stage = stage;
        if (task_server)
            task_server->Run(&task, first, count, chunk);
        else
            task.Run(first, count, 0);
    };
    if (fits && !reference) {
        task.lumStride = (task.width + 2 * kBlock + 15) / 16 * 16;
        const size_t bytes = static_cast<size_t>(task.lumStride) * task.height * sizeof(float);
        task.lum = static_cast<float*>(_aligned_malloc(bytes, 64));
        // Every row's luminance once, on the pool; SetMean reads its rows
        // from there.
        if (task.lum) run(LGCheckerTask::kLuminance, 0, task.height, 8);
    }
    if (fits) task.SetMean();
    if (fits && task.halfContrast > 0) {
        task.BuildCoefs();
        // Without room for the luminance rows the reference form runs.
        if (task.lum) run(LGCheckerTask::kOffset, 0, task.height, 8);
        task.stage = task.lum ? LGCheckerTask::kBlocked : LGCheckerTask::kReference;
        if (task_server)
            task_server->Run(&task, task.hy, rows, 1);
        else
            task.Run(task.hy, rows, 0);
    } else {
        std::vector<float> zeros(static_cast<size_t>(task.width), 0.0f);
        for (int y = 0; y < task.height; y++) task.output->SetMonoPix(0, y, task.width, zeros.data());
    }
    float m = 0;
    for (int i = 0; i < task.threads; i++) m = std::max(m, task.maxima[i]);
    // No response anywhere (a flat frame): no corners, every pixel 1.
    const float factor = m > 0 ? static_cast<float>(1.2 / m) : 0.0f;
    // Rows are independent: each worker scales its own with its own scratch row.
    task.stage = LGCheckerTask::kScale;
    task.scaleFactor = factor;
    if (task_server)
        task_server->Run(&task, 0, task.height, 8);
    else
        task.Run(0, task.height, 0);
    return task.output;
}

}  // namespace

ImgBuffer* CheckeredCorners(ImgBuffer* image, double scale, double aspect) {
    return CornerImage(image, scale, aspect, false);
}

ImgBuffer* CheckeredCornersReference(ImgBuffer* image, double scale, double aspect) {
    return CornerImage(image, scale, aspect, true);
}
