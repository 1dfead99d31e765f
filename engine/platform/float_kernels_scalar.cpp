// Element-by-element forms of the float array and image kernels, compiled
// without loop vectorisation (see CMakeLists.txt).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/platform/float_kernels.h"

namespace {

// Tests lo first, so an index below the row gives lo.
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
// The vector max and min: the first operand when it wins the ordered
// comparison, else the second (so a NaN anywhere gives the second).
inline float Max(float a, float b) { return a > b ? a : b; }
inline float Min(float a, float b) { return a < b ? a : b; }
inline float Abs(float v) { return std::fabs(v); }

}  // namespace

namespace scalar {

void floatfill(float* d, float v, int n) {
    for (int i = 0; i < n; i++) d[i] = v;
}

void floatscl(float* d, float s, const float* src, int n) {
    for (int i = 0; i < n; i++) d[i] = s * src[i];
}

void floatscladd(float* d, float s, const float* src, int n) {
    for (int i = 0; i < n; i++) d[i] = s * src[i] + d[i];
}

void floatscladd(FPixel* d, float s, const FPixel* src, int n, int e) {
    for (int i = 0; i < n; i++) {
        // With n = 10 and e = -3, pixel 7 asks for 10 and gets 9; with e = 2, pixels 0 and 1 ask
        // for -2 and -1 and get 0.
        const FPixel& v = src[Clamp(i - e, 0, n - 1)];
        d[i].r = s * v.r + d[i].r;
        d[i].g = s * v.g + d[i].g;
        d[i].b = s * v.b + d[i].b;
    }
}

void floatrescale(float* d, float s, float t, int n) {
    for (int i = 0; i < n; i++) d[i] = s * d[i] + t;
}

void floatbiasdiff(float* d, const float* a, int n) {
    // The subtraction comes first, so equal finite inputs give exactly 0.5.
    for (int i = 0; i < n; i++) d[i] = (d[i] - a[i]) + 0.5f;
}

void floataddscl(float* d, float s, const float* a, const float* b, int n) {
    for (int i = 0; i < n; i++) d[i] = (a[i] + b[i]) * s;
}

void floataddscladd(float* d, float s, const float* a, const float* b, int n) {
    for (int i = 0; i < n; i++) d[i] = (a[i] + b[i]) * s + d[i];
}

void floatmax(float* d, float s, const float* src, int n) {
    // s must be the first argument: swapped, a NaN in src would be replaced by s.
    for (int i = 0; i < n; i++) d[i] = Max(s, src[i]);
}

void vecoffsclip01(float* d, int n, float s) {
    // A NaN sum loses the comparison in Max and becomes 0, which Min then leaves alone.
    for (int i = 0; i < n; i++) d[i] = Min(Max(d[i] + s, 0.0f), 1.0f);
}

void vintadd(int* d, const int* a, int n) {
    for (int i = 0; i < n; i++)
        d[i] = static_cast<int>(static_cast<uint32_t>(d[i]) + static_cast<uint32_t>(a[i]));
}

int bincmpeq(const void* a, const void* b, long n) {
    const uint8_t* p = static_cast<const uint8_t*>(a);
    const uint8_t* q = static_cast<const uint8_t*>(b);
    // Stops at the first differing byte; the loop is skipped for n <= 0, so the answer is then 1.
    for (long i = 0; i < n; i++)
        if (p[i] != q[i]) return 0;
    return 1;
}

void EagleIChecker(int c1, int c2, float* p0, float* p1, float* p2, int n) {
    float* planes[3] = {p0, p1, p2};
    for (int j = 0; j < 3; j++) {
        // The mask keeps one byte, so each value runs from 0 to about 1 even for a negative
        // colour.
        const float v1 = static_cast<float>((c1 >> (8 * j)) & 255) * 0.003921569f;
        const float v2 = static_cast<float>((c2 >> (8 * j)) & 255) * 0.003921569f;
        for (int k = 0; k < n; k++)
            for (int i = 0; i < 16; i++) planes[j][16 * k + i] = i < 8 ? v1 : v2;
    }
}

float DeNoizeLine(const float* up, const float* row, const float* down, int n, const float* orig,
                  double lambda, double step, float* out) {
    // Returning here also keeps the range copied below, n + 6 floats long, from running backwards
    // for a very negative n.
    if (n <= 0) return 0.0f;
    const float k = static_cast<float>(step / (4.0 * lambda + 1.0));
    const float l = static_cast<float>(lambda);
    // out may be row: work from a copy of the old row and its borders.
    std::vector<float> old(row - 3, row + n + 3);
    // Shifts the index so that r[-3] is the first copied border float and r[n + 2] the last.
    const float* r = old.data() + 3;
    float best = 0.0f;
    for (int i = 0; i < n; i++) {
        const float m = r[i];
        const float nb = (down[i] + up[i]) + (r[i - 3] + r[i + 3]);
        // With lambda = 1 and step = 1, k is 0.2. For m = 2, four neighbours of 1 and an original
        // of 1, change is 0.2 * (1 * (8 - 4) + (2 - 1)) = 1, so out becomes 1.
        const float change = k * (l * (4.0f * m - nb) + (m - orig[i]));
        out[i] = m - change;
        best = Max(best, Abs(change));
    }
    // With n = 6, out[0..2] is copied to out[-3..-1] and out[3..5] to out[6..8]. n must be at
    // least 3, one whole pixel.
    for (int c = 0; c < 3; c++) {
        out[c - 3] = out[c];
        out[n + c] = out[n - 3 + c];
    }
    return best;
}

namespace {

// Replays the lane structure of the vector form: element i of the span lives
// in float lane (i - start) % 8 and in the low or high double sum.
template <int Planes>
void ZFOM(long y, const float* a, const float* b, long bofs, long cs, long rs, long start, long end,
          double* err, double* wsum) {
    const float* A = a + y * rs;
    const float* B = bofs < 0 ? b + y * rs : b + bofs;
    // Float addition depends on its order, so one running total would round differently from eight
    // separate lanes.
    float ws[8] = {};
    double es[8] = {};
    for (long i = start; i < end; i++) {
        // Lanes count from start, not from the row's beginning: with start = 3, element 13 falls
        // in lane 2.
        const int lane = static_cast<int>((i - start) % 8);
        const float w = B[i] * A[i];
        float e;
        if (Planes == 2) {
            e = Abs((A[i + cs] - B[i + cs]) * w);
        } else {
            e = (Abs((A[i + 2 * cs] - B[i + 2 * cs]) * w) + Abs((A[i + cs] - B[i + cs]) * w)) +
                Abs((A[i + 3 * cs] - B[i + 3 * cs]) * w);
        }
        // The weight is added in float and the error in double; changing either type would alter
        // the rounding and break the match with the vector form.
        ws[lane] += w;
        es[lane] += static_cast<double>(e);
    }
    // Lanes k and k + 4 are joined before the caller's old value is added, the same order as in
    // the vector form. err and wsum need four doubles each, already set.
    for (int k = 0; k < 4; k++) {
        err[k] = (es[k] + es[k + 4]) + err[k];
        wsum[k] = (static_cast<double>(ws[k]) + static_cast<double>(ws[k + 4])) + wsum[k];
    }
}

}  // namespace

void ZFOM2Guts(long y, const float* a, const float* b, long bofs, long cs, long rs, long start, long end,
               double* err, double* wsum) {
    ZFOM<2>(y, a, b, bofs, cs, rs, start, end, err, wsum);
}

void ZFOM4Guts(long y, const float* a, const float* b, long bofs, long cs, long rs, long start, long end,
               double* err, double* wsum) {
    ZFOM<4>(y, a, b, bofs, cs, rs, start, end, err, wsum);
}

void SwapFloatInPlace(float& first, int n) {
    uint8_t* p = reinterpret_cast<uint8_t*>(&first);
    for (int i = 0; i < n; i++, p += 4) {
        // Saves the first two bytes because they are overwritten before their values reach p[2]
        // and p[3].
        uint8_t t0 = p[0], t1 = p[1];
        p[0] = p[3];
        p[1] = p[2];
        p[2] = t1;
        p[3] = t0;
    }
}

void SwapDoubleInPlace(double& first, int n) {
    uint8_t* p = reinterpret_cast<uint8_t*>(&first);
    for (int i = 0; i < n; i++, p += 8)
        for (int k = 0; k < 4; k++) {
            uint8_t t = p[k];
            p[k] = p[7 - k];
            p[7 - k] = t;
        }
}

}  // namespace scalar
