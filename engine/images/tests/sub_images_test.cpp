// Resampled tracker windows: the block layout of the bilinear kinds, pair
// interpolation, the bilinear and filtered pixels against per-pixel
// computations of their own (the filtered ones both exactly through the
// preprocessor's 16-bit tables and within a tolerance through the kernels'
// formulas), clamping, record reuse, refused requests and the three kernel
// forms byte for byte.
#include "engine/images/sub_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/platform/pixel_kernels.h"
#include "engine/platform/tests/kernel_test_util.h"
#include "engine/prep/resample_filters.h"
#include "testsupport/testsupport.h"

namespace {

// A frame of W x H pixels handing out windows the way the shot cache does,
// but with a stride and first offset of its own and junk around the window,
// so that a fill that ignores them reads the junk.
class FrameSource {
public:
    FrameSource(int w, int h) : W(w), H(h), px(size_t(w) * h) {}
    void GetDim(int& w, int& h) const {
        w = W;
        h = H;
    }
    SubImage* GetSubImage(int frame, RecT* r) {
        // Counted before the failure check below, so a fetch that returns null counts as well; the
        // refused-request test compares this count to show that no fetch was tried at all.
        fetches++;
        lastFrame = frame;
        lastWindow = *r;
        if (failNext) return nullptr;
        auto* s = new SubImage;
        s->left = r->left;
        s->top = r->top;
        s->right = r->right;
        s->bottom = r->bottom;
        s->width = r->right - r->left;
        s->height = r->bottom - r->top;
        // Two junk rows lie above the window and three junk pixels left of each row. A window 3
        // wide gets stride 8 and first 2 * 8 + 3 = 19, so its top row is at 19 to 21, and 22 and
        // 23 are junk again before the next row begins.
        s->stride = s->width + 5;
        s->first = 2 * s->stride + 3;
        s->capacity = s->first + (s->height + 2) * s->stride;
        s->srcWidth = W;
        s->srcHeight = H;
        // Two pixels more than the capacity are allocated and filled; the kernel test gives its
        // own blocks the same 16 bytes of excess.
        s->pixels = static_cast<Pixel*>(std::malloc(sizeof(Pixel) * (size_t(s->capacity) + 2)));
        for (int i = 0; i < s->capacity + 2; i++) s->pixels[i] = Pixel{65535, 0, 65535, 0};
        for (int y = 0; y < s->height; y++)
            for (int x = 0; x < s->width; x++)
                s->pixels[s->first + y * s->stride + x] = at(r->left + x, r->top + y);
        return s;
    }
    // No range check: x must lie in 0 .. W - 1 and y in 0 .. H - 1, so code that looks past the
    // frame clamps its coordinates first.
    Pixel& at(int x, int y) { return px[size_t(y) * W + x]; }
    void Random() {
        auto& rng = corvex::test::Rng();
        for (Pixel& p : px) p = Pixel{uint16_t(rng()), uint16_t(rng()), uint16_t(rng()), uint16_t(rng())};
    }
    // Low-frequency content, where the tables' rounding stays small.
    void Smooth() {
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // The value stays within 0.1 and 0.9, which keeps the colours off both ends of the
                // 16-bit range. The four components are then made different from each other, so
                // that a mix-up of components shows.
                const double v =
                    0.5 + 0.2 * std::sin(0.31 * x + 0.17 * y) + 0.2 * std::cos(0.23 * y - 0.11 * x);
                const uint16_t c = uint16_t(std::lround(v * 65535));
                at(x, y) = Pixel{c, uint16_t(65535 - c), uint16_t(c / 2), uint16_t(c / 3)};
            }
    }

    int W, H;
    std::vector<Pixel> px;
    int fetches = 0;
    int lastFrame = -1;
    RecT lastWindow;
    bool failNext = false;
};

// Lets a unique_ptr hold a returned record, so that a failed ASSERT, which leaves the test at
// once, still releases it with its block.
struct Freed {
    void operator()(SubImage* s) const { FreeSubImage(s); }
};

// Takes coordinates on the whole fine grid, not relative to the rectangle, and they must lie
// inside the record's rectangle. With left 9, top 10, stride 8 and first 17, pixel (10, 11) is at
// 17 + 8 + 1 = 26.
Pixel FineAt(const SubImage* r, int x, int y) {
    return r->pixels[r->first + (y - r->top) * r->stride + (x - r->left)];
}

uint16_t Comp(const Pixel& p, int k) { return k == 0 ? p.r : k == 1 ? p.g : k == 2 ? p.b : p.a; }

class SubImagesTest : public ::testing::Test {
protected:
    // The filter tables must exist before a test reads them through kFilters or asks for a
    // filtered window.
    void SetUp() override { BuildAllFilters(); }
};

// ---- Bilinear ----

TEST_F(SubImagesTest, BilinearBlockLayout) {
    struct Case {
        int factor;
        RecT rect;
        RecT window;
        int stride, first, srcW, srcH;
    };
    // The block starts on a whole source pixel and ends on one. For {9, 10, 12, 12} at factor 4
    // the window begins at 9 / 4 = 2 and must reach source pixel 3 to interpolate up to fine pixel
    // 11, giving 2 .. 4 exclusive. Two source pixels span 4 + 1 = 5 fine ones, and the stride
    // rounds 5 up to 8. The rectangle's corner is two rows down and one pixel in from fine (8, 8),
    // hence first 2 * 8 + 1.
    const Case cases[] = {
        {4, {8, 8, 17, 13}, {2, 2, 5, 4}, 12, 0, 9, 5},
        {4, {9, 10, 12, 12}, {2, 2, 4, 4}, 8, 2 * 8 + 1, 5, 5},
        {8, {8, 16, 9, 17}, {1, 2, 2, 3}, 4, 0, 1, 1},
        {8, {13, 21, 30, 40}, {1, 2, 5, 6}, 28, 5 * 28 + 5, 25, 25},
    };
    FrameSource src(40, 30);
    src.Random();
    for (const Case& c : cases) {
        RecT rect = c.rect;
        std::unique_ptr<SubImage, Freed> r(c.factor == 4 ? GetRezImage4(src, 7, rect, 4, 0, 0, nullptr)
                                                         : GetRezImage8(src, 7, rect, 8, 0, 0, nullptr));
        ASSERT_TRUE(r);
        EXPECT_EQ(src.lastFrame, 7);
        EXPECT_EQ(src.lastWindow, c.window) << c.rect.left;
        EXPECT_EQ(r->stride, c.stride);
        EXPECT_EQ(r->first, c.first);
        EXPECT_EQ(r->width, c.rect.Width());
        EXPECT_EQ(r->height, c.rect.Height());
        EXPECT_EQ(r->srcWidth, c.srcW);
        EXPECT_EQ(r->srcHeight, c.srcH);
        // The capacity covers the whole block with its stride padding, not only the requested
        // rectangle.
        EXPECT_EQ(r->capacity, c.stride * c.srcH);
        EXPECT_EQ((RecT{r->left, r->top, r->right, r->bottom}), c.rect);
    }
}

TEST_F(SubImagesTest, PairInterpolationTruncates) {
    const Pixel a{100, 100, 100, 100}, b{201, 201, 201, 201};
    const int four[] = {100, 125, 150, 175};
    // Step 3 of 8 is (5 * 100 + 3 * 201) / 8 = 1103 / 8 = 137.875, stored as 137; rounding to
    // nearest would give 138 and fail here.
    const int eight[] = {100, 112, 125, 137, 150, 163, 175, 188};
    for (int k = 0; k < 4; k++) EXPECT_EQ(RezPair(a, b, k, 4, 2).r, four[k]);
    for (int k = 0; k < 8; k++) EXPECT_EQ(RezPair(a, b, k, 8, 3).g, eight[k]);
    // The same through a whole fill of a two-pixel frame.
    FrameSource src(2, 1);
    src.at(0, 0) = a;
    src.at(1, 0) = b;
    // Nine wide is the most a two-pixel frame allows at factor 8: eight steps from the first
    // pixel, then the second pixel itself.
    RecT rect{0, 0, 9, 1};
    std::unique_ptr<SubImage, Freed> r(GetRezImage8(src, 0, rect, 8, 0, 0, nullptr));
    ASSERT_TRUE(r);
    for (int k = 0; k < 8; k++) EXPECT_EQ(FineAt(r.get(), k, 0).b, eight[k]);
    EXPECT_EQ(FineAt(r.get(), 8, 0).b, 201);
}

// Every fine pixel against a per-pixel two-pass computation and against
// single-pass bilinear, which it may undershoot by one.
TEST_F(SubImagesTest, BilinearMatchesPerPixelComputation) {
    FrameSource src(37, 23);
    src.Random();
    auto& rng = corvex::test::Rng();
    for (int f : {4, 8}) {
        const int s = f == 8 ? 3 : 2;
        // Counts the components where truncating twice ends one below truncating once, so that the
        // test can tell the two methods apart.
        int lower = 0;
        // One record goes through all the trials of a factor, so fills of many sizes follow each
        // other in it; it is freed once after the loop.
        SubImage* keep = nullptr;
        for (int trial = 0; trial < 60; trial++) {
            // The last valid fine coordinate lies on the last source pixel, 4 * 36 = 144 for 37
            // columns at factor 4. The edges drawn below keep L < R <= xe + 1 and T < B <= ye + 1,
            // so no request is empty or refused.
            const int xe = f * (src.W - 1), ye = f * (src.H - 1);
            int L = int(rng() % (xe + 1)), T = int(rng() % (ye + 1));
            int R = L + 1 + int(rng() % (xe + 1 - L)), B = T + 1 + int(rng() % (ye + 1 - T));
            if (trial == 0) L = T = 0, R = xe + 1, B = ye + 1;  // the whole extent
            RecT rect{L, T, R, B};
            keep = f == 4 ? GetRezImage4(src, 0, rect, 4, src.W, src.H, keep)
                          : GetRezImage8(src, 0, rect, 8, src.W, src.H, keep);
            ASSERT_TRUE(keep);
            for (int y = T; y < B; y++)
                for (int x = L; x < R; x++) {
                    // Splits a fine coordinate into source pixel and phase: at factor 4, x = 11 is
                    // source pixel 2 with phase 3.
                    const int X = x >> s, Y = y >> s, tx = x & (f - 1), ty = y & (f - 1);
                    const Pixel got = FineAt(keep, x, y);
                    // Alpha is left out of the interpolation check and is compared further down,
                    // only where both phases are zero.
                    for (int k = 0; k < 3; k++) {
                        // On the last column or row the neighbour lies outside the frame. The
                        // phase is zero there, so the repeated edge pixel has no weight; the clamp
                        // only keeps the read within the frame.
                        auto P = [&](int dx, int dy) {
                            return int(
                                Comp(src.at(std::min(X + dx, src.W - 1), std::min(Y + dy, src.H - 1)), k));
                        };
                        // The order matters for the last bit: down the columns first, then across,
                        // truncating each time. With P(0,0) = 1, P(0,1) = 4, P(1,0) = 2, P(1,1) =
                        // 5 at factor 4 and both phases 1, left is 7 / 4 = 1, right is 11 / 4 = 2
                        // and the result is 5 / 4 = 1, while the exact value is 32 / 16 = 2.
                        const int left = ((f - ty) * P(0, 0) + ty * P(0, 1)) / f;
                        const int right = ((f - ty) * P(1, 0) + ty * P(1, 1)) / f;
                        const int want = ((f - tx) * left + tx * right) / f;
                        ASSERT_EQ(Comp(got, k), want) << "f=" << f << " x=" << x << " y=" << y;
                        const double exact = ((f - tx) * ((f - ty) * P(0, 0) + ty * P(0, 1)) +
                                              tx * ((f - ty) * P(1, 0) + ty * P(1, 1))) /
                                             double(f * f);
                        const int single = int(std::floor(exact));
                        // Left and right each lose less than one, so their weighted mean does too,
                        // and the last truncation can end at most one level below the single-pass
                        // result.
                        ASSERT_TRUE(want == single || want == single - 1);
                        lower += want == single - 1;
                    }
                    if (tx == 0 && ty == 0) {
                        EXPECT_EQ(got.a, src.at(X, Y).a);
                    }
                }
        }
        FreeSubImage(keep);
        EXPECT_GT(lower, 0) << "the two truncations never showed";
    }
}

// ---- Filtered ----

struct FilterCase {
    const char* name;
    RezKind kind;
    // The neighbourhood is n by n taps and starts a pixels left of and above the source pixel. A
    // table entry takes slot shorts: 16 for the 4 by 4 taps, and 40 for the 36 taps of a 6 by 6,
    // which keeps entries a multiple of eight long.
    int n, a, slot;
    // The address of the table pointer rather than the pointer itself, so that it is followed when
    // a test runs, after SetUp has built the tables, and not when kFilters is initialised.
    short** table;
    double (*kernel)(double);
};

// At zero the quotient would be 0 / 0, so the limit 1 is given directly.
double Sinc(double x) { return x == 0 ? 1 : std::sin(M_PI * x) / (M_PI * x); }
double TestLanczos2(double x) { return std::fabs(x) < 2 ? Sinc(x) * Sinc(x / 2) : 0; }
double TestLanczos3(double x) { return std::fabs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0; }
double TestMitchell(double x) {
    // Mitchell-Netravali with B = C = 1/3.
    const double B = 1.0 / 3, C = 1.0 / 3;
    // The two pieces meet at x = 1, where both give 1 / 18; the peak at 0 is 8 / 9 and the weight
    // is zero from 2 on.
    x = std::fabs(x);
    if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x +
                (8 * B + 24 * C)) /
               6;
    return 0;
}

const FilterCase kFilters[] = {
    {"Lanczos2", kRezLanczos2, 4, 1, 16, &lanc2_filter, TestLanczos2},
    {"Mitchell2", kRezMitchell2, 4, 1, 16, &mitch2_filter, TestMitchell},
    {"Lanczos3", kRezLanczos3, 6, 2, 40, &lanc3_filter, TestLanczos3},
};

// A table in natural tap order (the process's tables are in the order of the
// kernel form they were built for).
std::vector<short> NaturalTable(const FilterCase& c) {
    // Works on a copy of the 64 by 64 phase entries, so the table the kernels use keeps its order.
    std::vector<short> t(*c.table, *c.table + 64 * 64 * c.slot);
    if (!filters_avx2_order) {
        // Position k of a stored group of eight holds natural tap stored[k]: position 1 holds tap
        // 2 and position 4 holds tap 1. Since 16 and 40 are multiples of eight, no group reaches
        // from one entry into the next.
        static const int stored[8] = {0, 2, 4, 6, 1, 3, 5, 7};
        for (size_t g = 0; g < t.size(); g += 8) {
            short nat[8];
            for (int k = 0; k < 8; k++) nat[stored[k]] = t[g + k];
            std::memcpy(&t[g], nat, sizeof nat);
        }
    }
    return t;
}

// The weighted sum of component k over fine pixel (x, y)'s neighbourhood
// (frame edges repeated) with natural-order table entry, before the division.
int64_t RawSum(FrameSource& src, const FilterCase& c, const std::vector<short>& table, int f, int x, int y,
               int k) {
    const int s = f == 8 ? 3 : 2, p = 64 / f;
    const int X = x >> s, Y = y >> s;
    // Entries are ordered by vertical phase, then horizontal, in 64ths of a source pixel. At
    // factor 4 a phase step is 16 entries, so x & 3 = 1 with y & 3 = 2 is entry 64 * 32 + 16 =
    // 2064, which begins at short 33024 when the slot is 16.
    const short* w = &table[size_t(64 * (y & (f - 1)) * p + (x & (f - 1)) * p) * c.slot];
    int64_t sum = 0;
    for (int rr = 0; rr < c.n; rr++)
        for (int cc = 0; cc < c.n; cc++) {
            // Repeats the edge pixels: for a six-tap filter at X = 0 the columns -2 and -1 both
            // read column 0.
            const int fx = std::clamp(X - c.a + cc, 0, src.W - 1),
                      fy = std::clamp(Y - c.a + rr, 0, src.H - 1);
            // Summed in 64 bits, since a full component times a large weight already comes close
            // to the limit of a 32-bit int and up to 36 products are added.
            sum += int64_t(Comp(src.at(fx, fy), k)) * w[c.n * rr + cc];
        }
    return sum;
}

// Rounds towards minus infinity, where plain division rounds towards zero: -1 gives -1 and not 0.
// The edge test needs this to recognise a slightly negative sum as one below the range.
int64_t FloorDiv16384(int64_t v) { return v >= 0 ? v / 16384 : -((-v + 16383) / 16384); }

// Takes only the three filtered kinds; whatever is neither Lanczos2 nor Mitchell2 goes to
// Lanczos3.
SubImage* Filter(FrameSource& src, RezKind kind, RecT rect, int f, SubImage* reuse = nullptr) {
    if (kind == kRezLanczos2) return GetRezImageL2(src, 0, rect, f, 0, 0, reuse);
    if (kind == kRezMitchell2) return GetRezImageM2(src, 0, rect, f, 0, 0, reuse);
    return GetRezImageL3(src, 0, rect, f, 0, 0, reuse);
}

// Each fine pixel is the integer weighted sum of the frame's neighbourhood
// (edge pixels repeated) with the table entry of its phases, and within a
// few levels of the same sum taken with the kernel's formula in doubles.
TEST_F(SubImagesTest, FilteredMatchesTablesAndKernels) {
    FrameSource src(29, 21);
    auto& rng = corvex::test::Rng();
    for (const FilterCase& c : kFilters) {
        const std::vector<short> table = NaturalTable(c);
        for (int f : {4, 8}) {
            const int s = f == 8 ? 3 : 2, p = 64 / f;
            (void)s;
            for (int smooth : {0, 1}) {
                // Random frames exercise the full range of values and the clamping; smooth ones
                // allow the much tighter tolerance against the formulas.
                smooth ? src.Smooth() : src.Random();
                for (int trial = 0; trial < 12; trial++) {
                    // The limit is f * W - 1 and not f * (W - 1) as for the bilinear kinds,
                    // because the filters repeat edge pixels and so also fill the phases after the
                    // last source pixel: up to 115 rather than 112 for 29 columns at factor 4.
                    const int xe = f * src.W - 1, ye = f * src.H - 1;
                    int L = int(rng() % (xe + 1)), T = int(rng() % (ye + 1));
                    int R = std::min(xe + 1, L + 1 + int(rng() % 40)),
                        B = std::min(ye + 1, T + 1 + int(rng() % 40));
                    // R and B were drawn from the earlier L and T and are at least 1, so moving
                    // the corner to the origin cannot empty the rectangle.
                    if (trial == 0) L = T = 0;               // left and top edges
                    if (trial == 1) R = xe + 1, B = ye + 1;  // right and bottom edges
                    std::unique_ptr<SubImage, Freed> r(Filter(src, c.kind, RecT{L, T, R, B}, f));
                    ASSERT_TRUE(r) << c.name;
                    EXPECT_EQ(r->first, 0);
                    // The block holds just the rectangle, each row padded to a multiple of four
                    // pixels, so a width of 37 gets stride 40.
                    EXPECT_EQ(r->stride, ((R - L) + 3) / 4 * 4);
                    EXPECT_EQ(r->srcWidth, R - L);
                    for (int y = T; y < B; y++)
                        for (int x = L; x < R; x++) {
                            const int X = x >> s, Y = y >> s;
                            // The phase as a fraction of a source pixel: phase 3 at factor 8 is 3
                            // * 8 / 64 = 0.375.
                            const double tx = ((x & (f - 1)) * p) / 64.0, ty = ((y & (f - 1)) * p) / 64.0;
                            const Pixel got = FineAt(r.get(), x, y);
                            for (int k = 0; k < 4; k++) {
                                const int want = int(std::clamp<int64_t>(
                                    FloorDiv16384(RawSum(src, c, table, f, x, y, k)), 0, 65535));
                                ASSERT_EQ(Comp(got, k), want)
                                    << c.name << " f=" << f << " x=" << x << " y=" << y;
                                double exact = 0, norm = 0;
                                for (int rr = 0; rr < c.n; rr++)
                                    for (int cc = 0; cc < c.n; cc++) {
                                        const int fx = std::clamp(X - c.a + cc, 0, src.W - 1);
                                        const int fy = std::clamp(Y - c.a + rr, 0, src.H - 1);
                                        // Tap cc lies at cc - a relative to the source pixel and
                                        // the sample at tx, so the kernel is taken at their
                                        // distance; the two-dimensional weight is the product of
                                        // both directions.
                                        const double kw = c.kernel(cc - c.a - tx) * c.kernel(rr - c.a - ty);
                                        exact += kw * Comp(src.at(fx, fy), k);
                                        norm += kw;
                                    }
                                // The kernel sampled at a few taps does not sum exactly to one, so
                                // the sum is divided by the total weight before it is compared.
                                const double e = std::clamp(exact / norm, 0.0, 65535.0);
                                ASSERT_NEAR(Comp(got, k), e, smooth ? 6.0 : 40.0)
                                    << c.name << " f=" << f << " x=" << x << " y=" << y;
                            }
                        }
                }
            }
        }
    }
}

TEST_F(SubImagesTest, FilteredConstantStaysAndEdgesClamp) {
    for (const FilterCase& c : kFilters) {
        FrameSource flat(12, 10);
        // A constant survives only if the weights of an entry sum to exactly 16384: with a sum of
        // 16383 the value 1234 would come out as 1233. The request covers the whole extent, 12 * 4
        // by 10 * 4, so the repeated edges are included.
        for (Pixel& q : flat.px) q = Pixel{1234, 40000, 65535, 7};
        std::unique_ptr<SubImage, Freed> r(Filter(flat, c.kind, RecT{0, 0, 48, 40}, 4));
        ASSERT_TRUE(r);
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 48; x++) {
                const Pixel q = FineAt(r.get(), x, y);
                ASSERT_TRUE(q.r == 1234 && q.g == 40000 && q.b == 65535 && q.a == 7) << c.name;
            }
        if (c.kind == kRezMitchell2) continue;  // no negative lobes to overshoot
        // A black-to-white step: the lobes ring past both ends, and the
        // sums beyond 0 .. 65535 clamp instead of wrapping.
        FrameSource step(12, 4);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 12; x++)
                step.at(x, y) = x < 6 ? Pixel{0, 0, 0, 0} : Pixel{65535, 65535, 65535, 65535};
        std::unique_ptr<SubImage, Freed> e(Filter(step, c.kind, RecT{0, 0, 96, 8}, 8));
        ASSERT_TRUE(e);
        const std::vector<short> table = NaturalTable(c);
        // Count the fine pixels whose unclamped sum leaves the range on either side; if there were
        // none, the clamping checks in the loop would never have run.
        int below = 0, above = 0;
        for (int x = 0; x < 96; x++) {
            const int64_t q = FloorDiv16384(RawSum(step, c, table, 8, x, 4, 0));
            const uint16_t got = FineAt(e.get(), x, 4).r;
            if (q < 0) {
                below++;
                EXPECT_EQ(got, 0) << c.name << " x=" << x;
            }
            if (q > 65535) {
                above++;
                EXPECT_EQ(got, 65535) << c.name << " x=" << x;
            }
        }
        EXPECT_GT(below, 0) << c.name;
        EXPECT_GT(above, 0) << c.name;
    }
}

// The scalar, AVX and AVX2 kernels, each with the table in its own order,
// leave the same bytes in the whole block, padding and guard included: on
// colour pixels and on grey ones (red = green = blue), each with alpha
// varying and alpha the same everywhere (the AVX2 form's shortcuts).
TEST_F(SubImagesTest, KernelFormsAgreeByteForByte) {
    // Bit 0 of look makes the frame grey and bit 1 makes its alpha constant, so the four passes
    // cover each combination.
    for (int look = 0; look < 4; look++) {
        SCOPED_TRACE(look);
        FrameSource src(23, 17);
        src.Random();
        for (int y = 0; y < 17; y++)
            for (int x = 0; x < 23; x++) {
                Pixel& p = src.at(x, y);
                if (look & 1) p.g = p.b = p.r;
                if (look & 2) p.a = 54321;
            }
        // For a 23 by 17 frame at factor 4 the extent is 92 by 68, so these touch the top left
        // corner, lie inside, touch the bottom right corner, and ask for the very last fine pixel
        // alone. Factor 8 doubles them to match its extent.
        const RecT rects[] = {{0, 0, 37, 29}, {5, 3, 70, 50}, {80, 60, 92, 68}, {91, 67, 92, 68}};
        for (const FilterCase& c : kFilters) {
            const std::vector<short> natural = NaturalTable(c);
            std::vector<short> avx = natural;
            // Reorders each entry by itself, starting from the natural order.
            for (size_t e = 0; e < avx.size(); e += c.slot) LancSwizzle_AVX(&avx[e], c.slot);
            for (int f : {4, 8}) {
                for (const RecT& rect0 : rects) {
                    const RecT rect = f == 8 ? RecT{rect0.left * 2, rect0.top * 2, rect0.right * 2,
                                                    rect0.bottom * 2}
                                             : rect0;
                    std::vector<std::vector<unsigned char>> blocks;
                    for (RezKernel k : {kRezKernelScalar, kRezKernelAVX, kRezKernelAVX2}) {
                        if (k == kRezKernelAVX2 && !kerneltest::MachineHasAVX2()) continue;
                        // A record whose block is big enough and full of a pattern.
                        auto* reuse = new SubImage;
                        // Enough for the largest rectangle used, 130 by 94 at factor 8, which
                        // takes 132 * 94 = 12408 pixels. The fill therefore has no need of a new
                        // block, and the check that the pointer stayed the same can hold.
                        reuse->capacity = 16384;
                        const size_t bytes = size_t(reuse->capacity) * 8 + 16;
                        reuse->pixels = static_cast<Pixel*>(std::malloc(bytes));
                        // Bytes that a kernel leaves alone keep this pattern, so a form that
                        // writes more or fewer padding bytes than another differs in the
                        // comparison.
                        std::memset(reuse->pixels, 0xA5, bytes);
                        Pixel* block = reuse->pixels;
                        // Scalar and AVX2 read the natural order and AVX its own; a table in the
                        // wrong order would pair weights with the wrong pixels.
                        const short* t = k == kRezKernelAVX ? avx.data() : natural.data();
                        RecT window = RezWindow(c.kind, rect, f, src.W, src.H);
                        SubImage* r =
                            RezFill(c.kind, src.GetSubImage(0, &window), rect, f, src.W, src.H, reuse, t, k);
                        ASSERT_EQ(r, reuse);
                        ASSERT_EQ(r->pixels, block);
                        const auto* b = reinterpret_cast<const unsigned char*>(block);
                        // Copied out before the record, and the block with it, is freed.
                        blocks.emplace_back(b, b + bytes);
                        FreeSubImage(r);
                    }
                    // The scalar result comes first and is the reference; without AVX2 on the
                    // machine only the AVX form is compared with it.
                    for (size_t i = 1; i < blocks.size(); i++)
                        EXPECT_EQ(blocks[i], blocks[0])
                            << c.name << " f=" << f << " form " << i << " rect " << rect.left;
                }
            }
        }
    }
}

// ---- Records and requests ----

TEST_F(SubImagesTest, RefillKeepsABlockThatIsBigEnough) {
    FrameSource src(30, 20);
    src.Random();
    // At factor 4, big needs a block of 64 * 41 = 2624 pixels and bigger one of 104 * 73 = 7592,
    // so the last fill must grow the block while small fits easily.
    RecT big{0, 0, 60, 40}, small{9, 10, 12, 12}, bigger{0, 0, 100, 70};
    SubImage* r = GetRezImage4(src, 0, big, 4, 0, 0, nullptr);
    ASSERT_TRUE(r);
    Pixel* block = r->pixels;
    const int capacity = r->capacity;
    // Each call may return a different record from the one passed in, so r is always taken from
    // the result.
    r = GetRezImageL2(src, 0, small, 4, 0, 0, r);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pixels, block);
    EXPECT_EQ(r->capacity, capacity);
    EXPECT_EQ((RecT{r->left, r->top, r->right, r->bottom}), small);
    r = GetRezImage8(src, 0, small, 8, 0, 0, r);
    EXPECT_EQ((RecT{r->left, r->top, r->right, r->bottom}), small);
    r = GetRezImage4(src, 0, bigger, 4, 0, 0, r);
    ASSERT_TRUE(r);
    EXPECT_GT(r->capacity, capacity);
    EXPECT_EQ(r->capacity, r->stride * r->srcHeight);
    FreeSubImage(r);
}

TEST_F(SubImagesTest, RefusedRequestsFetchNothingAndKeepTheRecord) {
    FrameSource src(10, 8);
    src.Random();
    struct Case {
        RezKind kind;
        int factor;
        RecT rect;
    };
    // On the 10 by 8 frame, factor 4 allows a right edge of 4 * 9 + 1 = 37 for the bilinear kind
    // and 40 for the filters. The entries that are too large go over by exactly one, such as 38
    // and 41.
    const Case refused[] = {
        {kRezLinear4, 4, {0, 0, 0, 5}},                                       // empty
        {kRezLinear4, 4, {-1, 0, 3, 5}},                                      // left of the frame
        {kRezLinear4, 4, {0, 0, 38, 5}},                                      // past f (W - 1)
        {kRezLinear8, 8, {0, 0, 8, 58}},                                      // past f (H - 1)
        {kRezLanczos2, 4, {0, 0, 41, 4}},                                     // past f W - 1
        {kRezLanczos3, 8, {0, 60, 8, 65}}, {kRezMitchell2, 2, {0, 0, 4, 4}},  // no such factor
    };
    RecT first{0, 0, 8, 8};
    SubImage* mine = GetRezImage4(src, 0, first, 4, 0, 0, nullptr);
    ASSERT_TRUE(mine);
    // Copies the fields, including the block's address, for comparison only; the block still
    // belongs to mine and is freed through it.
    const SubImage before = *mine;
    for (const Case& c : refused) {
        const int fetches = src.fetches;
        EXPECT_EQ(RezImage(src, c.kind, 0, c.rect, c.factor, 0, 0, mine), nullptr) << c.rect.right;
        EXPECT_EQ(src.fetches, fetches);
    }
    // Largest valid requests still work.
    std::unique_ptr<SubImage, Freed> edge(
        RezImage(src, kRezLinear4, 0, RecT{0, 0, 37, 29}, 4, 0, 0, nullptr));
    EXPECT_TRUE(edge);
    std::unique_ptr<SubImage, Freed> fedge(
        RezImage(src, kRezLanczos3, 0, RecT{0, 0, 80, 64}, 8, 0, 0, nullptr));
    EXPECT_TRUE(fedge);
    // A frame that cannot be fetched.
    src.failNext = true;
    // Passing mine again shows that a failed fetch leaves the caller's record with the caller, who
    // still frees it at the end.
    EXPECT_EQ(RezImage(src, kRezLanczos2, 0, RecT{0, 0, 8, 8}, 4, 0, 0, mine), nullptr);
    EXPECT_EQ(RezImage(src, kRezLinear4, 0, RecT{0, 0, 8, 8}, 4, 0, 0, mine), nullptr);
    src.failNext = false;
    // A window that is not the one asked for.
    RecT small{0, 0, 3, 3};
    // Twenty fine pixels at factor 4 need source pixels 0 to 5, but this window holds only 0 to 2,
    // so the fill must refuse it rather than read beyond it.
    SubImage* odd = src.GetSubImage(0, &small);
    EXPECT_EQ(RezFill(kRezLinear4, odd, RecT{0, 0, 20, 20}, 4, 10, 8, mine), nullptr);
    EXPECT_EQ(mine->pixels, before.pixels);
    EXPECT_EQ(mine->right, before.right);
    FreeSubImage(mine);
}

TEST_F(SubImagesTest, PickFollowsFilterTypeThenFactor) {
    FrameSource src(16, 12);
    src.Random();
    RecT rect{4, 4, 20, 18};
    struct Case {
        int filterType, factor;
        RezKind kind;
    };
    // Types 1, 2 and 3 name a filter; 0 and the unlisted 5 both fall to the bilinear kind, which
    // the factor then selects.
    const Case cases[] = {{2, 4, kRezLanczos3}, {3, 8, kRezMitchell2}, {1, 4, kRezLanczos2},
                          {0, 8, kRezLinear8},  {0, 4, kRezLinear4},   {5, 4, kRezLinear4}};
    for (const Case& c : cases) {
        std::unique_ptr<SubImage, Freed> a(PickRezImage(src, c.filterType, 0, rect, c.factor, 0, 0, nullptr));
        std::unique_ptr<SubImage, Freed> b(RezImage(src, c.kind, 0, rect, c.factor, 0, 0, nullptr));
        ASSERT_TRUE(a && b);
        // Compared pixel by pixel inside the rectangle only, as padding is no part of the result.
        for (int y = rect.top; y < rect.bottom; y++)
            for (int x = rect.left; x < rect.right; x++)
                for (int k = 0; k < 4; k++)
                    ASSERT_EQ(Comp(FineAt(a.get(), x, y), k), Comp(FineAt(b.get(), x, y), k)) << c.filterType;
    }
    // Factor 1: the plain window of the frame.
    RecT frameRect{2, 2, 10, 9};
    // With factor 1 there is no resampling, so the source must be asked for the very rectangle
    // that was passed in, with no neighbours added.
    std::unique_ptr<SubImage, Freed> plain(PickRezImage(src, 0, 0, frameRect, 1, 0, 0, new SubImage));
    ASSERT_TRUE(plain);
    EXPECT_EQ(src.lastWindow, frameRect);
}

}  // namespace
