// The rows of the polyphase resampling: the plain form and the AVX form.
// Each output sample is the sum, in single precision and starting from 0, of
// weight x source for the taps (k, l) in row-major order, zero weights and
// taps past the source left out, every product rounded before it is added.

#include "engine/trackers/mf_resample.h"

#include <immintrin.h>

#include <algorithm>
#include <vector>

#include "engine/platform/float_kernels.h"
#include "engine/trackers/mf_image.h"

namespace {

// Output columns of phase j in a row: n f + j for n below this.
inline int PhaseColumns(const MFImageSRTask& t, int j) {
    return std::min(j == 0 ? t.srcCols : t.srcCols - 1, (t.dstWidth - j + t.factor - 1) / t.factor);
}

}  // namespace

void MFResampleRows_Scalar(const MFImageSRTask& t, int first, int count) {
    thread_local std::vector<float> accumulator;
    accumulator.resize(static_cast<size_t>(std::max(1, t.chunk)));
    float* acc = accumulator.data();
    const int f = t.factor;
    for (int Y = first; Y < first + count; Y++) {
        const int ry = Y >> t.shift;
        // Entries of one row phase are 64 x-phases apart in the table.
        const float* rowPhase = t.table + static_cast<size_t>(Y & (f - 1)) * t.phaseStep * 64;
        float* out = t.dst + static_cast<size_t>(Y) * t.dstStride;
        for (int j = 0; j < f; j++) {
            const float* w = rowPhase + static_cast<size_t>(j) * t.phaseStep;
            const int cols = PhaseColumns(t, j);
            for (int c0 = 0; c0 < cols; c0 += t.chunk) {
                const int len = std::min(t.chunk, cols - c0);
                std::fill(acc, acc + len, 0.0f);
                for (int k = 0; k < t.taps; k++) {
                    if (ry + k >= t.srcHeight) break;
                    const float* srow = t.src + static_cast<size_t>(ry + k) * t.srcStride + c0;
                    for (int l = 0; l < t.taps; l++) {
                        const float wt = w[k * t.taps + l];
                        // The farthest tap is 0 at phase 0, so the last row and
                        // column never need a sample past the source.
                        if (wt == 0) continue;
                        const int n = std::min(len, t.srcWidth - c0 - l);
                        if (n > 0) floatscladd(acc, wt, srow + l, n);
                    }
                }
                for (int n = 0; n < len; n++) out[(c0 + n) * f + j] = acc[n];
            }
        }
    }
}

namespace {

// Lanes below k (any k) set.
inline __m256i LanesBelow(int k) {
    return _mm256_castps_si256(
        _mm256_cmp_ps(_mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_ps(float(k)), _CMP_LT_OQ));
}

// Eight output columns n0 .. n0 + 7 of every phase at once, the rows of one
// row phase after another. A weight of 0 is left out by masking its product
// to +0: an accumulator that starts at +0 is never -0, so adding +0 leaves
// it as it was. A tap past the source reads 0, which its mask or its weight
// then leaves out the same way.
struct Tap {
    __m256 weight, keep;
};

// One output row: tap rows k0 .. k0 + Rows - 1 of every block of eight
// output columns of every phase.
template <int T, int F, int Rows>
inline void RowBlocks(const MFImageSRTask& t, const Tap* taps, const int* cols, int widest, int ry, int k0,
                      float* out) {
    if (Rows > T) return;
    const int srcWidth = t.srcWidth;
    for (int n0 = 0; n0 < widest; n0 += 8) {
        __m256 acc[F];
#pragma GCC unroll 8
        for (int j = 0; j < F; j++) acc[j] = _mm256_setzero_ps();
#pragma GCC unroll 8
        for (int i = 0; i < Rows; i++) {
            const int k = k0 + i;
            const float* srow = t.src + static_cast<size_t>(ry + k) * t.srcStride + n0;
            __m256 v[T];
#pragma GCC unroll 8
            for (int l = 0; l < T; l++) {
                const int inside = srcWidth - n0 - l;
                v[l] = inside >= 8 ? _mm256_loadu_ps(srow + l)
                                   : _mm256_maskload_ps(srow + l, LanesBelow(inside));
            }
#pragma GCC unroll 8
            for (int j = 0; j < F; j++)
#pragma GCC unroll 8
                for (int l = 0; l < T; l++) {
                    const Tap& q = taps[(j * T + k) * T + l];
                    acc[j] = _mm256_add_ps(_mm256_and_ps(_mm256_mul_ps(q.weight, v[l]), q.keep), acc[j]);
                }
        }
        if (F == 4 && cols[0] - n0 >= 8 && cols[1] - n0 >= 8 && cols[2] - n0 >= 8 && cols[3] - n0 >= 8) {
            // The four phases' eight columns interleaved into 32 outputs in
            // a row: the values moved, none changed.
            const __m256 t0 = _mm256_unpacklo_ps(acc[0], acc[1 % F]),
                         t1 = _mm256_unpackhi_ps(acc[0], acc[1 % F]);
            const __m256 t2 = _mm256_unpacklo_ps(acc[2 % F], acc[3 % F]),
                         t3 = _mm256_unpackhi_ps(acc[2 % F], acc[3 % F]);
            const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
            const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
            float* o = out + n0 * F;
            _mm256_storeu_ps(o, _mm256_permute2f128_ps(u0, u1, 0x20));
            _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
            _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
            _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
            continue;
        }
#pragma GCC unroll 8
        for (int j = 0; j < F; j++) {
            const int n = std::min(8, cols[j] - n0);
            if (n <= 0) continue;
            alignas(32) float lane[8];
            _mm256_store_ps(lane, acc[j]);
#pragma GCC unroll 8
            for (int i = 0; i < n; i++) out[(n0 + i) * F + j] = lane[i];
        }
    }
}

template <int T, int F>
void ResampleRows(const MFImageSRTask& t, int first, int count) {
    alignas(32) Tap taps[F * T * T];
    int cols[F];
    int widest = 0;
    for (int j = 0; j < F; j++) {
        cols[j] = PhaseColumns(t, j);
        widest = std::max(widest, cols[j]);
    }
    for (int py = 0; py < F; py++) {
        int Y = first + ((py - first) % F + F) % F;
        if (Y >= first + count) continue;
        const float* rowPhase = t.table + static_cast<size_t>(py) * t.phaseStep * 64;
        // The rows of taps before the first and after the last with a weight
        // that is not 0 in some column phase are skipped (most of them at row
        // phase 0 of an interpolating kernel).
        int k0 = T, k1 = 0;
        for (int j = 0; j < F; j++)
            for (int k = 0; k < T * T; k++) {
                const float w = rowPhase[static_cast<size_t>(j) * t.phaseStep + k];
                taps[j * T * T + k] =
                    Tap{_mm256_set1_ps(w), _mm256_castsi256_ps(_mm256_set1_epi32(w != 0 ? -1 : 0))};
                if (w != 0) k0 = std::min(k0, k / T), k1 = std::max(k1, k / T + 1);
            }
        for (; Y < first + count; Y += F) {
            const int ry = Y >> t.shift;
            // The last rows, short of taps, go to the plain form.
            if (t.srcHeight - ry < T) {
                MFResampleRows_Scalar(t, Y, 1);
                continue;
            }
            float* out = t.dst + static_cast<size_t>(Y) * t.dstStride;
            switch (k1 - k0) {
                case 1:
                    RowBlocks<T, F, 1>(t, taps, cols, widest, ry, k0, out);
                    break;
                case 2:
                    RowBlocks<T, F, 2>(t, taps, cols, widest, ry, k0, out);
                    break;
                case 3:
                    RowBlocks<T, F, 3>(t, taps, cols, widest, ry, k0, out);
                    break;
                case 4:
                    RowBlocks<T, F, 4>(t, taps, cols, widest, ry, k0, out);
                    break;
                case 5:
                    RowBlocks<T, F, 5>(t, taps, cols, widest, ry, k0, out);
                    break;
                case 6:
                    RowBlocks<T, F, 6>(t, taps, cols, widest, ry, k0, out);
                    break;
                default:
                    break;
            }
        }
    }
}

template <int T>
bool ResampleTaps(const MFImageSRTask& t, int first, int count) {
    switch (t.factor) {
        case 1:
            ResampleRows<T, 1>(t, first, count);
            return true;
        case 2:
            ResampleRows<T, 2>(t, first, count);
            return true;
        case 4:
            ResampleRows<T, 4>(t, first, count);
            return true;
        case 8:
            ResampleRows<T, 8>(t, first, count);
            return true;
        default:
            return false;
    }
}

}  // namespace

void MFResampleRows_AVX(const MFImageSRTask& t, int first, int count) {
    bool done = false;
    switch (t.taps) {
        case 2:
            done = ResampleTaps<2>(t, first, count);
            break;
        case 4:
            done = ResampleTaps<4>(t, first, count);
            break;
        case 6:
            done = ResampleTaps<6>(t, first, count);
            break;
        default:
            break;
    }
    if (!done) MFResampleRows_Scalar(t, first, count);
}
