#pragma once
// The three window sums of the light-invariant fit (sum of the window, of
// its squares and of its products with the pattern), kept in eight lanes:
// column c of a row goes to lane c & 7, rows in increasing order. Every form
// adds the same values in the same order, so a placement's sums are the same
// to the bit in each, and rows can be added a few at a time (a placement
// dropped early never pays for the rest). Products of two floats are exact
// in double, so a fused multiply-add rounds as a multiply then an add.

#include <cstddef>

struct LISums {
    static constexpr int kLanes = 8;
    double s[kLanes] = {}, s2[kLanes] = {}, st[kLanes] = {};
    int rows = 0;  // rows added so far

    // The lanes combined, in the one fixed order.
    static double Combine(const double* v) {
        return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
    }
    double Sum() const { return Combine(s); }
    double SumSq() const { return Combine(s2); }
    double SumST() const { return Combine(st); }
};

// Adds rows sums[j].rows .. r1 - 1 of the n (1 to 4) neighbouring placements
// whose windows start at search + j (rows searchStride apart) under the
// pattern (Wp wide, rows patternStride apart); every placement must have
// the same rows added. Reads no sample past column Wp - 1 of a row.
using LIAddRowsFn = void (*)(const float* search, ptrdiff_t searchStride, const float* pattern,
                             ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n);

void LIAddRows_Scalar(const float* search, ptrdiff_t searchStride, const float* pattern,
                      ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n);
void LIAddRows_AVX(const float* search, ptrdiff_t searchStride, const float* pattern, ptrdiff_t patternStride,
                   int Wp, int r1, LISums* sums, int n);
void LIAddRows_AVX2(const float* search, ptrdiff_t searchStride, const float* pattern,
                    ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n);

// A placement's eight lanes in one 512-bit register each.
void LIAddRows_AVX512(const float* search, ptrdiff_t searchStride, const float* pattern,
                      ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n);

// The AVX-512 or AVX2 form when the processor has it and FMA, else the AVX form.
LIAddRowsFn LIAddRows();

// LIAddRows for n placements anywhere in the search (1 to 4, or to
// kLIAddRowsAtWide in the AVX-512 form): placement j's window starts at
// search + at[j]. Each placement's sums are those LIAddRows
// gives it, to the bit; placements apart from each other share the pattern's
// loads and keep more sums going at once than one at a time.
using LIAddRowsAtFn = void (*)(const float* search, const ptrdiff_t* at, ptrdiff_t searchStride,
                               const float* pattern, ptrdiff_t patternStride, int Wp, int r1, LISums* sums,
                               int n);
void LIAddRowsAt_Scalar(const float* search, const ptrdiff_t* at, ptrdiff_t searchStride,
                        const float* pattern, ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n);
void LIAddRowsAt_AVX(const float* search, const ptrdiff_t* at, ptrdiff_t searchStride, const float* pattern,
                     ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n);
void LIAddRowsAt_AVX2(const float* search, const ptrdiff_t* at, ptrdiff_t searchStride, const float* pattern,
                      ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n);
// The AVX-512 form for up to kLIAddRowsAtWide placements: the same bits.
constexpr int kLIAddRowsAtWide = 6;
void LIAddRowsAt_AVX512(const float* search, const ptrdiff_t* at, ptrdiff_t searchStride,
                        const float* pattern, ptrdiff_t patternStride, int Wp, int r1, LISums* sums, int n);
LIAddRowsAtFn LIAddRowsAt();
// The most placements the form LIAddRowsAt gives takes at once: 4, or
// kLIAddRowsAtWide for the AVX-512 form.
int LIAddRowsAtMost();

// Estimates of every placement's sum of products with a pattern, for
// bounding residuals: est[y nx + x], for the placement rows of blocks b0 ..
// b1 - 1 of the LICorrelateBlocks(ny) nearly equal blocks of at most four
// rows, and x below nx, is the sum in double over the pattern rows r of that
// row's single-precision sum over c of t[r][c] s[y + r][x + c] (t: Wp by Hp,
// rows ts apart; s: rows ss apart). Each row's sum is within (Wp + 1) 2^-24
// of the sum of its products' magnitudes, in every form; the forms round
// differently. t must hold three rows of 0 before and after its own; s must
// be readable for ny + Hp - 1 rows of RoundUp(nx, 8) + Wp - 1 samples; a
// sample that is not finite can make the estimates of nearby placements NaN.
inline int LICorrelateBlocks(int ny) { return (ny + 3) / 4; }
using LICorrelateFn = void (*)(const float* s, ptrdiff_t ss, const float* t, ptrdiff_t ts, int Wp, int Hp,
                               int nx, int ny, int b0, int b1, double* est);

void LICorrelate_AVX(const float* s, ptrdiff_t ss, const float* t, ptrdiff_t ts, int Wp, int Hp, int nx,
                     int ny, int b0, int b1, double* est);
void LICorrelate_AVX2(const float* s, ptrdiff_t ss, const float* t, ptrdiff_t ts, int Wp, int Hp, int nx,
                      int ny, int b0, int b1, double* est);
// The AVX2 form with sixteen placements to a 512-bit register: the same bits.
void LICorrelate_AVX512(const float* s, ptrdiff_t ss, const float* t, ptrdiff_t ts, int Wp, int Hp, int nx,
                        int ny, int b0, int b1, double* est);

// The AVX-512 or AVX2 form (fused multiply-adds) when the processor has it and FMA, else the AVX form.
LICorrelateFn LICorrelate();

// The sum of products of a kernel (rows float vectors of eight wide, vecs
// to a row, rows ks floats apart) with the samples under it
// (rows ss apart): each lane summed down the rows in single precision, the
// lanes then added in double. Within (rows + 1) 2^-24 + (8 vecs + 2) 2^-53
// of the sum of the products' magnitudes, in every form.
using LIKernelDotFn = double (*)(const float* k, ptrdiff_t ks, const float* s, ptrdiff_t ss, int rows,
                                 int vecs);
double LIKernelDot_AVX(const float* k, ptrdiff_t ks, const float* s, ptrdiff_t ss, int rows, int vecs);
double LIKernelDot_AVX2(const float* k, ptrdiff_t ks, const float* s, ptrdiff_t ss, int rows, int vecs);
LIKernelDotFn LIKernelDot();

// LIKernelDot for n (1 to 4) windows of one kernel, window j starting at
// s + j: out[j], each summed as LIKernelDot sums it.
using LIKernelDotsFn = void (*)(const float* k, ptrdiff_t ks, const float* s, ptrdiff_t ss, int rows,
                                int vecs, int n, double* out);
void LIKernelDots_AVX(const float* k, ptrdiff_t ks, const float* s, ptrdiff_t ss, int rows, int vecs, int n,
                      double* out);
void LIKernelDots_AVX2(const float* k, ptrdiff_t ks, const float* s, ptrdiff_t ss, int rows, int vecs, int n,
                       double* out);
// The AVX2 form with a row's first two vectors in one 512-bit register
// (kernels two or three vectors wide; the AVX2 form for the others).
void LIKernelDots_AVX512(const float* k, ptrdiff_t ks, const float* s, ptrdiff_t ss, int rows, int vecs,
                         int n, double* out);
LIKernelDotsFn LIKernelDots();

// Every placement's window sum and sum of squares (nx by ny placements of a
// Wp by Hp window on s, rows ss apart; sum[y nx + x]): column sums over the
// window's rows, moved down a row at a time, then slid along the row, in
// double. The plain form goes one placement row at a time; the vector form
// gives the same bits with the column sums kept for every row and four
// placement rows' window sums in the lanes of one register.
void LIWindowSums_Plain(const float* s, ptrdiff_t ss, int Wp, int Hp, int nx, int ny, double* sum,
                        double* sum2);
void LIWindowSums(const float* s, ptrdiff_t ss, int Wp, int Hp, int nx, int ny, double* sum, double* sum2);
