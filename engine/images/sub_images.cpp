#include "engine/images/sub_images.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/platform/pixel_kernels.h"
#include "engine/prep/resample_filters.h"

void FreeSubImage(SubImage* image) {
    if (!image) return;
    std::free(image->pixels);
    delete image;
}

namespace {

bool Filtered(RezKind kind) { return kind == kRezLanczos2 || kind == kRezMitchell2 || kind == kRezLanczos3; }

// Bilinear factor and shift, or the filtered kinds' factor shift.
int FactorOf(RezKind kind, int factor) {
    if (kind == kRezLinear4) return 4;
    if (kind == kRezLinear8) return 8;
    return factor;
}
int ShiftOf(int f) { return f == 8 ? 3 : 2; }

// Neighbourhood size n and the taps before the centre a of a filtered kind.
void Reach(RezKind kind, int& n, int& a) {
    n = kind == kRezLanczos3 ? 6 : 4;
    a = kind == kRezLanczos3 ? 2 : 1;
}

// Sets up the record for a block of bw x bh pixels of row stride st; only a
// growing capacity reallocates. Null when the block cannot be had (a new
// record is then freed; a reused one keeps its old block).
SubImage* SetUp(SubImage* reuse, int bw, int bh, int st) {
    const int64_t needed = int64_t(bh) * st;
    if (needed > INT32_MAX / 8) return nullptr;
    SubImage* r = reuse;
    if (!r) {
        r = new (std::nothrow) SubImage;
        if (!r) return nullptr;
    }
    if (!r->pixels || r->capacity < needed) {
        Pixel* block = static_cast<Pixel*>(std::malloc(size_t(needed) * sizeof(Pixel) + 2 * sizeof(Pixel)));
        if (!block) {
            if (!reuse) delete r;
            return nullptr;
        }
        std::free(r->pixels);
        r->pixels = block;
        r->capacity = static_cast<int32_t>(needed);
    }
    r->stride = st;
    r->width = bw;
    r->height = bh;
    r->first = 0;
    r->srcWidth = bw;
    r->srcHeight = bh;
    return r;
}

const Pixel* WindowRow(const SubImage* w, int row) { return w->pixels + w->first + int64_t(row) * w->stride; }

void FillBilinear(const SubImage* S, SubImage* out, int f, int s) {
    const int cw = S->width, ch = S->height, st = out->stride;
    Pixel* block = out->pixels;
    for (int r = 0; r < ch; r++) {
        const Pixel* A = WindowRow(S, r);
        const int rows = r < ch - 1 ? f : 1;
        // Vertical pass: each window column's samples land on its own block
        // column, where the horizontal pass reads them back.
        if (r < ch - 1) {
            const Pixel* B = WindowRow(S, r + 1);
            for (int c = 0; c < cw; c++)
                for (int t = 0; t < f; t++)
                    block[int64_t(f * r + t) * st + f * c] = RezPair(A[c], B[c], t, f, s);
        } else {
            for (int c = 0; c < cw; c++) block[int64_t(f * r) * st + f * c] = A[c];
        }
        for (int t = 0; t < rows; t++) {
            Pixel* row = block + int64_t(f * r + t) * st;
            for (int c = 0; c < cw - 1; c++) {
                const Pixel a = row[f * c], b = row[f * c + f];
                for (int k = 1; k < f; k++) row[f * c + k] = RezPair(a, b, k, f, s);
            }
        }
    }
}

using BlockFn = void (*)(const Pixel*, int, const short*, ptrdiff_t, ptrdiff_t, int, int, Pixel*, ptrdiff_t);

void ScalarLancMultBlock(const Pixel* p, int n, const short* w, ptrdiff_t wColStep, ptrdiff_t wRowStep, int cols,
                         int rows, Pixel* out, ptrdiff_t outStride) {
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++) out[y * outStride + x] = scalar::LancMult(p, w + y * wRowStep + x * wColStep, n);
}

// The weight set of phase (row py, column px) in a table of factor f and
// slot weights a tap.
const short* PhaseWeights(const short* table, int f, int slot, int py, int px) {
    const int p = 64 / f;
    return table + int64_t(py * p) * 64 * slot + px * p * slot;
}

// The f x f phase weight sets of a table spread for LancMultBlockSpread_AVX2,
// phase (row py, column px) at (py * f + px) * LancSpreadSize(slot): a few
// KiB, made once per window instead of rearranging every set at every output.
const short* SpreadPhases(const short* table, int f, int slot) {
    thread_local std::vector<short> spread;
    const int size = LancSpreadSize(slot);
    spread.resize(size_t(f) * f * size);
    for (int py = 0; py < f; py++)
        for (int px = 0; px < f; px++)
            LancSpread_AVX2(PhaseWeights(table, f, slot, py, px), slot, spread.data() + (py * f + px) * size);
    return spread.data();
}

// The 16 phases of a 4 x 4-tap table at factor 4 laid out for LancFill4x4_AVX2.
struct Arranged4x4 {
    alignas(32) short weights[256];
    alignas(32) int32_t sums[16];
};
const Arranged4x4* ArrangePhases4x4(const short* table) {
    thread_local Arranged4x4 arranged;
    const short* phases[16];
    for (int py = 0; py < 4; py++)
        for (int px = 0; px < 4; px++)
            phases[4 * py + px] = PhaseWeights(table, 4, 16, py, px);
    LancArrange4x4_AVX2(phases, arranged.weights, arranged.sums);
    return &arranged;
}

// spread: the table's phases from SpreadPhases, for the spread kernel; null
// runs block on the table itself. whole: the phases laid out for the
// one-pass kernel of a whole 4 x 4 block, or null.
void FillFiltered(const SubImage* S, SubImage* out, const RecT& rect, int f, int n, int a, int W, int H,
                  const short* table, int slot, BlockFn block, const short* spread,
                  const Arranged4x4* whole) {
    const int s = ShiftOf(f), p = 64 / f;
    const int L = rect.left, T = rect.top, R = rect.right, B = rect.bottom;
    const int wl = S->left, wt = S->top, ww = S->width, wh = S->height;
    alignas(64) Pixel nb[40] = {};
    const int y0 = T >> s < 0 ? 0 : T >> s, y1 = ((B - 1) >> s) + 1 < H ? ((B - 1) >> s) + 1 : H;
    const int x0 = L >> s < 0 ? 0 : L >> s, x1 = ((R - 1) >> s) + 1 < W ? ((R - 1) >> s) + 1 : W;
    for (int Y = y0; Y < y1; Y++) {
        const int top = Y - a - wt;  // window row of the neighbourhood's first row
        for (int X = x0; X < x1; X++) {
            const int lft = X - a - wl;
            const bool inside = top >= 0 && top + n <= wh && lft >= 0 && lft + n <= ww;
            // A whole block of fine samples (every phase) inside the window
            // goes to the one-pass kernel, straight from the window's rows.
            if (whole && inside && (Y << s) >= T && ((Y + 1) << s) <= B && (X << s) >= L &&
                ((X + 1) << s) <= R) {
                const Pixel* rows[4];
                for (int i = 0; i < 4; i++) rows[i] = WindowRow(S, top + i) + lft;
                Pixel* to = out->pixels + int64_t((Y << s) - T) * out->stride + ((X << s) - L);
                LancFill4x4_AVX2(rows, whole->weights, whole->sums, to, out->stride);
                continue;
            }
            if (inside) {
                for (int i = 0; i < n; i++) {
                    const Pixel* src = WindowRow(S, top + i) + lft;
                    for (int j = 0; j < n; j++) nb[n * i + j] = src[j];
                }
            } else {
                // Edge pixels of the window stand in for rows and columns beyond it.
                for (int i = 0; i < n; i++) {
                    int wr = top + i;
                    wr = wr < 0 ? 0 : (wr >= wh ? wh - 1 : wr);
                    const Pixel* src = WindowRow(S, wr);
                    for (int j = 0; j < n; j++) {
                        int wc = lft + j;
                        wc = wc < 0 ? 0 : (wc >= ww ? ww - 1 : wc);
                        nb[n * i + j] = src[wc];
                    }
                }
            }
            const int fy0 = (Y << s) > T ? (Y << s) : T, fy1 = ((Y + 1) << s) < B ? ((Y + 1) << s) : B;
            const int fx0 = (X << s) > L ? (X << s) : L, fx1 = ((X + 1) << s) < R ? ((X + 1) << s) : R;
            // A part of a block (at the rectangle's edges) or a block whose
            // neighbourhood reaches past the window: the one-pass kernel on
            // the neighbourhood gathered above, the part wanted copied out.
            if (whole && fy1 > fy0 && fx1 > fx0) {
                alignas(32) Pixel all[16];
                const Pixel* rows[4] = {nb, nb + 4, nb + 8, nb + 12};
                LancFill4x4_AVX2(rows, whole->weights, whole->sums, all, 4);
                for (int y = fy0; y < fy1; y++)
                    for (int x = fx0; x < fx1; x++)
                        out->pixels[int64_t(y - T) * out->stride + (x - L)] = all[4 * (y & 3) + (x & 3)];
                continue;
            }
            // The fine samples of one frame pixel run through its phases in
            // order: row phase y & (f - 1) and column phase x & (f - 1).
            if (fy1 > fy0 && fx1 > fx0 && spread) {
                const int size = LancSpreadSize(slot);
                const short* w = spread + ((fy0 & (f - 1)) * f + (fx0 & (f - 1))) * size;
                Pixel* to = out->pixels + int64_t(fy0 - T) * out->stride + (fx0 - L);
                LancMultBlockSpread_AVX2(nb, slot, w, size, int64_t(f) * size, fx1 - fx0, fy1 - fy0,
                                         to, out->stride);
            } else if (fy1 > fy0 && fx1 > fx0)
                block(nb, slot, PhaseWeights(table, f, slot, fy0 & (f - 1), fx0 & (f - 1)), p * slot,
                      int64_t(p) * 64 * slot, fx1 - fx0, fy1 - fy0,
                      out->pixels + int64_t(fy0 - T) * out->stride + (fx0 - L), out->stride);
        }
    }
}

}  // namespace

int RezRequestValid(RezKind kind, const RecT& rect, int factor, int W, int H) {
    const int f = FactorOf(kind, factor);
    if (f != 4 && f != 8) return 0;
    if (W <= 0 || H <= 0 || rect.left < 0 || rect.top < 0 || rect.right <= rect.left ||
        rect.bottom <= rect.top)
        return 0;
    const int64_t xEnd = Filtered(kind) ? int64_t(f) * W - 1 : int64_t(f) * (W - 1);
    const int64_t yEnd = Filtered(kind) ? int64_t(f) * H - 1 : int64_t(f) * (H - 1);
    return rect.right - 1 <= xEnd && rect.bottom - 1 <= yEnd ? 1 : 0;
}

RecT RezWindow(RezKind kind, const RecT& rect, int factor, int W, int H) {
    const int f = FactorOf(kind, factor), s = ShiftOf(f);
    const int L = rect.left, T = rect.top, R = rect.right, B = rect.bottom;
    RecT w;
    if (!Filtered(kind)) {
        w.left = L >> s < 0 ? 0 : L >> s;
        w.top = T >> s < 0 ? 0 : T >> s;
        const int cr = (R + f - 2) >> s, cb = (B + f - 2) >> s;
        w.right = (cr < W - 1 ? cr : W - 1) + 1;
        w.bottom = (cb < H - 1 ? cb : H - 1) + 1;
        return w;
    }
    int n, a;
    Reach(kind, n, a);
    w.left = (L >> s) - a < 0 ? 0 : (L >> s) - a;
    w.top = (T >> s) - a < 0 ? 0 : (T >> s) - a;
    w.right = ((R - 1) >> s) + n - a < W ? ((R - 1) >> s) + n - a : W;
    w.bottom = ((B - 1) >> s) + n - a < H ? ((B - 1) >> s) + n - a : H;
    return w;
}

SubImage* RezFill(RezKind kind, SubImage* window, const RecT& rect, int factor, int W, int H, SubImage* reuse,
                  const short* table, RezKernel kernel) {
    if (!window) return nullptr;
    SubImage* out = nullptr;
    const RecT want = RezWindow(kind, rect, factor, W, H);
    // The window must be the one asked for, so that no index below leaves it.
    const bool fits = RezRequestValid(kind, rect, factor, W, H) && window->pixels &&
                      window->left == want.left && window->top == want.top &&
                      window->width == want.right - want.left && window->height == want.bottom - want.top &&
                      window->first >= 0 && window->stride >= window->width &&
                      int64_t(window->first) + int64_t(window->height - 1) * window->stride + window->width <=
                          window->capacity;
    const int f = FactorOf(kind, factor), s = ShiftOf(f);
    if (fits && !Filtered(kind)) {
        const int cl = want.left, ct = want.top;
        const int bw = f * (window->width - 1) + 1, bh = f * (window->height - 1) + 1;
        out = SetUp(reuse, bw, bh, bw + 3);
        if (out) {
            FillBilinear(window, out, f, s);
            out->width = rect.right - rect.left;
            out->height = rect.bottom - rect.top;
            out->first = (rect.top - f * ct) * out->stride + (rect.left - f * cl);
            out->left = rect.left;
            out->top = rect.top;
            out->right = rect.right;
            out->bottom = rect.bottom;
        }
    } else if (fits) {
        int n, a;
        Reach(kind, n, a);
        const int slot = kind == kRezLanczos3 ? 40 : 16;
        if (!table)
            table = kind == kRezLanczos2    ? lanc2_filter
                    : kind == kRezMitchell2 ? mitch2_filter
                                            : lanc3_filter;
        // The 16-bit tables are stored in the order of the kernel form chosen
        // when they were built, so that form is the one to run on them.
        if (kernel == kRezKernelTables) kernel = filters_avx2_order ? kRezKernelAVX2 : kRezKernelAVX;
        const BlockFn mult = kernel == kRezKernelAVX2  ? LancMultBlock_AVX2
                             : kernel == kRezKernelAVX ? LancMultBlock_AVX
                                                       : ScalarLancMultBlock;
        const int bw = rect.right - rect.left, bh = rect.bottom - rect.top;
        if (table) out = SetUp(reuse, bw, bh, (bw + 3) & ~3);
        if (out) {
            out->left = rect.left;
            out->top = rect.top;
            out->right = rect.right;
            out->bottom = rect.bottom;
            // The one-pass kernel handles every block, so the spread sets are
            // made only for the other kernels.
            const bool oneGo = kernel == kRezKernelAVX2 && f == 4 && n == 4 && slot == 16;
            const Arranged4x4* whole = oneGo ? ArrangePhases4x4(table) : nullptr;
            const short* spread = kernel == kRezKernelAVX2 && !oneGo ? SpreadPhases(table, f, slot) : nullptr;
            FillFiltered(window, out, rect, f, n, a, W, H, table, slot, mult, spread, whole);
        }
    }
    FreeSubImage(window);
    return out;
}

namespace {

// Samples bx0 .. bx0 + n - 1 of a block row across, from its samples on
// every F-th place (down): FillBilinear's horizontal pass, one value a sample.
template <int F, int S>
void AcrossRow(const int* down, int bx0, int n, uint16_t* row) {
    int c = bx0 >> S, k = bx0 & (F - 1), x = 0;
    for (; k != 0 && x < n; k = (k + 1) & (F - 1), x++) {
        row[x] = static_cast<uint16_t>(((F - k) * down[c] + k * down[c + 1]) >> S);
        if (k == F - 1) c++;
    }
    for (; x + F <= n; x += F, c++) {
        const int a = down[c], b = down[c + 1];
        row[x] = static_cast<uint16_t>(a);
        for (int j = 1; j < F; j++) row[x + j] = static_cast<uint16_t>(((F - j) * a + j * b) >> S);
    }
    for (int j = 0; x < n; x++, j++)
        row[x] = static_cast<uint16_t>(j == 0 ? down[c] : ((F - j) * down[c] + j * down[c + 1]) >> S);
}

}  // namespace

int RezFillGreyBilinear(const SubImage* window, const RecT& rect, int factor, int W, int H, uint16_t* out) {
    if (!window || !out || (factor != 4 && factor != 8)) return 0;
    const RezKind kind = factor == 8 ? kRezLinear8 : kRezLinear4;
    if (!RezRequestValid(kind, rect, factor, W, H)) return 0;
    const RecT want = RezWindow(kind, rect, factor, W, H);
    const int cw = window->width, ch = window->height;
    // RezFill's test of the window.
    if (!window->pixels || window->left != want.left || window->top != want.top ||
        cw != want.right - want.left || ch != want.bottom - want.top || window->first < 0 ||
        window->stride < cw || int64_t(window->first) + int64_t(ch - 1) * window->stride + cw > window->capacity)
        return 0;
    for (int r = 0; r < ch; r++) {
        const Pixel* p = WindowRow(window, r);
        for (int c = 0; c < cw; c++)
            if (p[c].r != p[c].g || p[c].r != p[c].b) return 0;
    }
    // FillBilinear's block has f (ch - 1) + 1 rows of f (cw - 1) + 1: the
    // window's pixels on every f-th sample, columns filled down first, then
    // rows across; rect starts at (bx0, by0) of it.
    const int f = factor, s = ShiftOf(f);
    const int bx0 = rect.left - f * want.left, by0 = rect.top - f * want.top;
    const int bw = rect.right - rect.left, bh = rect.bottom - rect.top;
    const int c0 = bx0 >> s, c1 = std::min(cw - 1, ((bx0 + bw - 1) >> s) + 1);
    thread_local std::vector<int> down;
    down.resize(size_t(cw));
    for (int y = 0; y < bh; y++) {
        const int by = by0 + y, r = by >> s, t = by & (f - 1);
        const Pixel* A = WindowRow(window, r);
        const Pixel* B = r < ch - 1 ? WindowRow(window, r + 1) : A;
        for (int c = c0; c <= c1; c++) down[size_t(c)] = ((f - t) * A[c].r + t * B[c].r) >> s;
        uint16_t* row = out + size_t(y) * size_t(bw);
        if (f == 4)
            AcrossRow<4, 2>(down.data(), bx0, bw, row);
        else
            AcrossRow<8, 3>(down.data(), bx0, bw, row);
    }
    return 1;
}
