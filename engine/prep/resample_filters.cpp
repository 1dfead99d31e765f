/*
 * Tabulates two-dimensional interpolation weights for a 64 x 64 grid of subpixel positions, and
 * sums pixel taps with such weights. BuildAllFilters runs once, fixing the tap order before it
 * fills the shared global tables. An entry is found at (64 * vertical phase + horizontal phase)
 * times the entry size. The square filters come as a pair: 16-bit weights with a total of 16384,
 * and float weights normalised to 1. LancMultF takes its weights from the caller and does not look
 * at the tables.
 */
#include "engine/prep/resample_filters.h"

#include <cmath>
#include <mutex>

#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/pixel_kernels.h"

// A table stays null until its builder succeeds, and the two tables of a square filter are set
// together or not at all.
float* flinear_filter = nullptr;
short* lanc2_filter = nullptr;
float* flanc2_filter = nullptr;
short* lanc3_filter = nullptr;
float* flanc3_filter = nullptr;
short* mitch2_filter = nullptr;
float* fmitch2_filter = nullptr;
// BuildSquare reads this while filling, so a change afterwards would leave the finished 16-bit
// tables in the old order.
int filters_avx2_order = 0;

namespace {

constexpr double kPi = 3.14159265358979323846;

template <class T>
T* AllocTable(int elements) {
    // Memory from here has to go back through _aligned_free.
    return static_cast<T*>(_aligned_malloc(sizeof(T) * size_t(elements), 64));
}

// Fills one n x n table pair (slot entries a phase pair, slot >= n * n).
void BuildSquare(int n, int slot, double (*kernel)(double), short*& fixed, float*& flt) {
    const int elements = 64 * 64 * slot;
    short* q = AllocTable<short>(elements);
    float* f = AllocTable<float>(elements);
    if (!q || !f) {
        _aligned_free(q);
        _aligned_free(f);
        return;
    }
    // Taps before the sample's own pixel: 1 for n = 4, giving offsets -1 to 2, and 2 for n = 6,
    // giving -2 to 3.
    const int half = n / 2 - 1;
    // The central taps, examined in this order for the rounding correction.
    const int centre[4] = {half * n + half, half * n + half + 1, (half + 1) * n + half,
                           (half + 1) * n + half + 1};
    const bool avx2 = filters_avx2_order != 0;
    for (int i = 0; i < 64; i++) {
        for (int j = 0; j < 64; j++) {
            const double fx = j / 64.0, fy = i / 64.0;
            double raw[36];
            double sum = 0;
            for (int r = 0; r < n; r++)
                for (int c = 0; c < n; c++) {
                    double w = kernel(std::fabs(c - half - fx)) * kernel(std::fabs(r - half - fy));
                    raw[n * r + c] = w;
                    sum += w;
                }
            // The raw weights need not sum to 1: Lanczos 2 at phase (32, 32) gives about 1.038,
            // which would brighten a flat area.
            const double inv = 1 / sum, scale16 = 16384 / sum;
            short* qs = q + (64 * i + j) * slot;
            float* fs = f + (64 * i + j) * slot;
            int total = 0;
            for (int k = 0; k < n * n; k++) {
                fs[k] = static_cast<float>(raw[k] * inv);
                qs[k] = static_cast<short>(std::nearbyint(raw[k] * scale16));
                total += qs[k];
            }
            // With n = 6, 36 taps sit in a slot of 40, so the last 4 are zeroed.
            for (int k = n * n; k < slot; k++) {
                fs[k] = 0;
                qs[k] = 0;
            }
            // Rounding can leave the total off 16384. The largest central tap absorbs the
            // difference, where it matters least in proportion; a tie keeps the earlier tap. The
            // indices assume row order, so this has to precede the swizzle, which only the 16-bit
            // entry goes through.
            int big = centre[0];
            for (int k = 1; k < 4; k++)
                if (qs[centre[k]] > qs[big]) big = centre[k];
            qs[big] = static_cast<short>(qs[big] + 16384 - total);
            if (avx2)
                LancSwizzle_AVX2(qs, slot);
            else
                LancSwizzle_AVX(qs, slot);
        }
    }
    fixed = q;
    flt = f;
}

}  // namespace

double Lanczos2Kernel(double a) {
    a = std::fabs(a);
    // The formula below would be 0 / 0 here; its limit is 1.
    if (a == 0) return 1;
    if (a >= 2) return 0;
    return 2 * std::sin(kPi * a) * std::sin(kPi * a / 2) / (kPi * kPi * a * a);
}

double Lanczos3Kernel(double a) {
    a = std::fabs(a);
    if (a == 0) return 1;
    if (a >= 3) return 0;
    return 3 * std::sin(kPi * a) * std::sin(kPi * a / 3) / (kPi * kPi * a * a);
}

// The pieces meet at a = 1 with 1/18 and reach 0 at a = 2. The centre is 8/9, so even phase 0
// blends in neighbours.
double Mitchell2Kernel(double a) {
    a = std::fabs(a);
    if (a < 1) return ((7 * a - 12) * a * a + 16.0 / 3) / 6;
    if (a < 2) return (((-7.0 / 3 * a + 12) * a - 20) * a + 32.0 / 3) / 6;
    return 0;
}

void BuildLinearFilter() {
    float* t = AllocTable<float>(64 * 64 * 4);
    if (!t) return;
    for (int i = 0; i < 64; i++)
        for (int j = 0; j < 64; j++) {
            // The products sum to 1 without normalising: fx = 0.5, fy = 0.25 gives 0.375, 0.375,
            // 0.125, 0.125.
            const double fx = j / 64.0, fy = i / 64.0;
            float* w = t + (64 * i + j) * 4;
            w[0] = static_cast<float>((1 - fx) * (1 - fy));
            w[1] = static_cast<float>(fx * (1 - fy));
            w[2] = static_cast<float>((1 - fx) * fy);
            w[3] = static_cast<float>(fx * fy);
        }
    flinear_filter = t;
}

void BuildLanc2Filter() { BuildSquare(4, 16, Lanczos2Kernel, lanc2_filter, flanc2_filter); }
void BuildLanc3Filter() { BuildSquare(6, 40, Lanczos3Kernel, lanc3_filter, flanc3_filter); }
void BuildMitch2Filter() { BuildSquare(4, 16, Mitchell2Kernel, mitch2_filter, fmitch2_filter); }

void BuildAllFilters() {
    static std::once_flag once;
    // A failed allocation is not retried, since the flag counts the call as done.
    std::call_once(once, [] {
        filters_avx2_order = KernelsUseAVX2() ? 1 : 0;
        BuildLinearFilter();
        BuildLanc2Filter();
        BuildLanc3Filter();
        BuildMitch2Filter();
    });
}

namespace {

template <class AlphaOut>
FPixel WeightedSum(const FPixel* taps, const unsigned char* alphaTaps, AlphaOut* alphaOut,
                   const float* weights, int count) {
    double r = 0, g = 0, b = 0, a = 0;
    for (int k = 0; k < count; k++) {
        const double w = weights[k];
        r += taps[k].r * w;
        g += taps[k].g * w;
        b += taps[k].b * w;
        a += alphaTaps[k] * w;
    }
    // Negative filter lobes can push sums out of range. Alpha is held to 0..255, and a byte output
    // drops the fraction (254.6 gives 254); colour is cut at 0 only, so overshoot above remains.
    a = a < 0 ? 0 : (a > 255 ? 255 : a);
    *alphaOut = static_cast<AlphaOut>(a);
    return {static_cast<float>(r < 0 ? 0 : r), static_cast<float>(g < 0 ? 0 : g),
            static_cast<float>(b < 0 ? 0 : b)};
}

}  // namespace

FPixel LancMultF(const FPixel* taps, const unsigned char* alphaTaps, unsigned char* alphaOut,
                 const float* weights, int count) {
    return WeightedSum(taps, alphaTaps, alphaOut, weights, count);
}

FPixel LancMultF(const FPixel* taps, const unsigned char* alphaTaps, float* alphaOut, const float* weights,
                 int count) {
    return WeightedSum(taps, alphaTaps, alphaOut, weights, count);
}
