// Vector kernels against their plain scalar forms (compiled without
// vectorisation) at working sizes: the rows of a 1920 x 1080 image and
// vectors of a million elements. Each kernel runs as scalar, AVX and, where it
// has one, AVX2; the ratio of the times is the figure to read.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/platform/dgulp.h"
#include "engine/platform/fgulp.h"
#include "engine/platform/float_kernels.h"
#include "engine/platform/geometry_kernels.h"
#include "engine/platform/pixel_kernels.h"

namespace {

// Times one kernel per function by building the input buffers first and then handing Loop a lambda
// that makes one full pass over them. A Form value chosen at registration selects the scalar, AVX
// or AVX2 call inside that lambda, so the runs of a kernel share the same data and row walk. FORMS
// registers three runs of a function and SINGLE two. Functions under FORMS must call Skip before
// anything else, because their third run needs AVX2. Kernels that return a value have it summed
// and passed to DoNotOptimize, while results written to buffers rely on the memory clobber in
// Loop.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kMillion = 1000000;

// The scalar forms live in namespace scalar. In functions registered with SINGLE, whatever is not
// kScalar means the vector form, which has no suffix in its name.
enum Form { kScalar, kAVX, kAVX2 };

// A 64-byte aligned array of random bytes, freed at exit of the benchmark.
template <class T>
struct Buf {
    // The fixed seed gives a repeatable fill, so two buffers of the same byte size hold the same
    // bytes and all forms of a kernel start from the same input. The fill works on raw bytes, so T
    // has to be a type for which any bit pattern will do, or be overwritten afterwards, as Floats
    // does.
    explicit Buf(size_t n) : n(n) {
        // aligned_alloc wants a size that is a multiple of the alignment. Adding 127 before
        // masking rounds up and also leaves 64 to 127 spare bytes past the last element: a million
        // floats take 4,000,000 bytes and get 4,000,064. The spare bytes are not filled.
        p = static_cast<T*>(std::aligned_alloc(64, (n * sizeof(T) + 127) & ~size_t(63)));
        std::mt19937 rng(7);
        auto* b = reinterpret_cast<uint8_t*>(p);
        for (size_t i = 0; i < n * sizeof(T); i++) b[i] = static_cast<uint8_t>(rng());
    }
    ~Buf() { std::free(p); }
    // The struct owns p, so a copy would free the same block twice.
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;
    T* p;
    size_t n;
};

// Replaces the raw bytes from Buf, which read as floats would include NaNs, infinities and
// denormals, with ordinary values between lo and hi. The seed is fixed here too, so two arrays
// filled with the same count and range come out equal.
void Floats(float* p, size_t n, float lo, float hi) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(lo, hi);
    for (size_t i = 0; i < n; i++) p[i] = d(rng);
}

// Returns true when the run cannot go ahead, and the caller must then return at once, before it
// reaches an AVX2 instruction. Only kAVX2 is tested; the scalar and AVX runs go on without a
// check.
bool Skip(benchmark::State& st, Form f) {
    if (f == kAVX2 && !__builtin_cpu_supports("avx2")) {
        st.SkipWithError("no AVX2 on this processor");
        return true;
    }
    return false;
}

// The items argument is the work of one call of f, in whatever unit the caller counts (pixels,
// elements, vertices or facets), and turns into a rate per second. Setup belongs outside f, since
// all that f does is timed.
template <class F>
void Loop(benchmark::State& st, int64_t items, F f) {
    for (auto _ : st) {
        f();
        // Makes the compiler assume that memory has been read, so the stores of a pass cannot be
        // dropped as dead even though no code here looks at the buffers.
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * items);
}

// The second argument of BENCHMARK_CAPTURE becomes the suffix of the run's name, as in
// Pix_hexascladd/avx2. The last line of the macro has no semicolon because the place of use
// supplies it.
#define FORMS(fn)                           \
    BENCHMARK_CAPTURE(fn, scalar, kScalar); \
    BENCHMARK_CAPTURE(fn, avx, kAVX);       \
    BENCHMARK_CAPTURE(fn, avx2, kAVX2)
// There is no avx2 run here, so functions registered this way have no need to call Skip.
#define SINGLE(fn)                          \
    BENCHMARK_CAPTURE(fn, scalar, kScalar); \
    BENCHMARK_CAPTURE(fn, avx, kAVX)

// 16-bit pixel kernels, row by row over a 1920 x 1080 grey plane ---------------

void Pix_hexascladd(benchmark::State& st, Form f) {
    if (Skip(st, f)) return;
    // A row of 1920 16-bit values is 3840 bytes, or 60 times 64, so each row starts on a 64-byte
    // boundary like the buffer itself.
    Buf<unsigned short> d(kWidth * kHeight), s(kWidth * kHeight);
    Loop(st, int64_t(kWidth) * kHeight, [&] {
        // The destination is not refilled between passes, so each pass works on what the one
        // before left in d.
        for (int y = 0; y < kHeight; y++) {
            unsigned short* dr = d.p + y * kWidth;
            const unsigned short* sr = s.p + y * kWidth;
            if (f == kScalar) scalar::hexascladd(dr, 12345, sr, kWidth);
            if (f == kAVX) hexascladd_AVX(dr, 12345, sr, kWidth);
            if (f == kAVX2) hexascladd_AVX2(dr, 12345, sr, kWidth);
        }
    });
}
FORMS(Pix_hexascladd);

void Pix_hexascladd_PixelEdge(benchmark::State& st, Form f) {
    if (Skip(st, f)) return;
    Buf<Pixel> d(kWidth * kHeight), s(kWidth * kHeight);
    Loop(st, int64_t(kWidth) * kHeight, [&] {
        for (int y = 0; y < kHeight; y++) {
            Pixel* dr = d.p + y * kWidth;
            const Pixel* sr = s.p + y * kWidth;
            if (f == kScalar) scalar::hexascladd(dr, 12345, sr, kWidth, 3);
            if (f == kAVX) hexascladd_AVX(dr, 12345, sr, kWidth, 3);
            if (f == kAVX2) hexascladd_AVX2(dr, 12345, sr, kWidth, 3);
        }
    });
}
FORMS(Pix_hexascladd_PixelEdge);

void Pix_hexadiffu(benchmark::State& st, Form f) {
    if (Skip(st, f)) return;
    Buf<unsigned short> d(kWidth * kHeight), s(kWidth * kHeight);
    Loop(st, int64_t(kWidth) * kHeight, [&] {
        for (int y = 0; y < kHeight; y++) {
            if (f == kScalar) scalar::hexadiffu(d.p + y * kWidth, s.p + y * kWidth, kWidth);
            if (f == kAVX) hexadiffu_AVX(d.p + y * kWidth, s.p + y * kWidth, kWidth);
            if (f == kAVX2) hexadiffu_AVX2(d.p + y * kWidth, s.p + y * kWidth, kWidth);
        }
    });
}
FORMS(Pix_hexadiffu);

void Pix_LoPixSAD(benchmark::State& st, Form f) {
    if (Skip(st, f)) return;
    // Both buffers come from the same seed and size, so the two images hold equal pixels.
    Buf<LoPix> a(kWidth * kHeight), b(kWidth * kHeight);
    Loop(st, int64_t(kWidth) * kHeight, [&] {
        int sum = 0;
        for (int y = 0; y < kHeight; y++) {
            if (f == kScalar) sum += scalar::LoPixSAD(a.p + y * kWidth, b.p + y * kWidth, kWidth);
            if (f == kAVX) sum += LoPixSAD_AVX(a.p + y * kWidth, b.p + y * kWidth, kWidth);
            if (f == kAVX2) sum += LoPixSAD_AVX2(a.p + y * kWidth, b.p + y * kWidth, kWidth);
        }
        benchmark::DoNotOptimize(sum);
    });
}
FORMS(Pix_LoPixSAD);

// One output pixel per 16-tap window: a row of Lanczos fetches.
void Pix_LancMult(benchmark::State& st, Form f) {
    if (Skip(st, f)) return;
    // The last window starts at x = 1919 and reaches pixel 1934, so the 32 extra pixels keep the
    // 16-tap reads inside the buffer with room to spare.
    Buf<Pixel> p(kWidth + 32);
    std::vector<short> w(16, 1024);
    // The AVX form takes weights that LancSwizzle_AVX has prepared in place, while the scalar and
    // AVX2 forms take them as filled. It is done once, before the loop, so its cost is not in the
    // time.
    if (f == kAVX) LancSwizzle_AVX(w.data(), 16);
    Loop(st, kWidth, [&] {
        uint64_t acc = 0;
        for (int x = 0; x < kWidth; x++) {
            Pixel r = f == kScalar ? scalar::LancMult(p.p + x, w.data(), 16)
                                   : (f == kAVX ? LancMult_AVX(p.p + x, w.data(), 16)
                                                : LancMult_AVX2(p.p + x, w.data(), 16));
            // Adding up part of each returned pixel makes all 1920 results count towards acc, so
            // no call can be left out as unused.
            acc += r.r + r.a;
        }
        benchmark::DoNotOptimize(acc);
    });
}
FORMS(Pix_LancMult);

void Pix_Accum16f8(benchmark::State& st, Form f) {
    if (Skip(st, f)) return;
    Buf<unsigned short> acc(kWidth * kHeight);
    Buf<unsigned char> s(kWidth * kHeight);
    Loop(st, int64_t(kWidth) * kHeight, [&] {
        for (int y = 0; y < kHeight; y++) {
            if (f == kScalar) scalar::Accum16f8(acc.p + y * kWidth, s.p + y * kWidth, kWidth);
            if (f == kAVX) Accum16f8_AVX(acc.p + y * kWidth, s.p + y * kWidth, kWidth);
            if (f == kAVX2) Accum16f8_AVX2(acc.p + y * kWidth, s.p + y * kWidth, kWidth);
        }
    });
}
FORMS(Pix_Accum16f8);

void Pix_DivideDown(benchmark::State& st, Form f) {
    if (Skip(st, f)) return;
    Buf<unsigned char> d(kWidth * kHeight);
    Buf<unsigned short> s(kWidth * kHeight);
    Loop(st, int64_t(kWidth) * kHeight, [&] {
        // Source and destination rows differ in size, 3840 bytes against 1920, but both are
        // multiples of 64, so the same element offset keeps both pointers aligned.
        for (int y = 0; y < kHeight; y++) {
            if (f == kScalar) scalar::DivideDown(d.p + y * kWidth, s.p + y * kWidth, 255, kWidth);
            if (f == kAVX) DivideDown_AVX(d.p + y * kWidth, s.p + y * kWidth, 255, kWidth);
            if (f == kAVX2) DivideDown_AVX2(d.p + y * kWidth, s.p + y * kWidth, 255, kWidth);
        }
    });
}
FORMS(Pix_DivideDown);

void Pix_ARGBbe_to_RGBAle(benchmark::State& st, Form f) {
    if (Skip(st, f)) return;
    // One buffer serves as input and output, so from the second pass on the kernel converts its
    // own earlier result.
    Buf<Pixel> p(kWidth * kHeight);
    Loop(st, int64_t(kWidth) * kHeight, [&] {
        for (int y = 0; y < kHeight; y++) {
            if (f == kScalar) scalar::ARGBbe_to_RGBAle(p.p + y * kWidth, kWidth);
            if (f == kAVX) ARGBbe_to_RGBAle_AVX(p.p + y * kWidth, kWidth);
            if (f == kAVX2) ARGBbe_to_RGBAle_AVX2(p.p + y * kWidth, kWidth);
        }
    });
}
FORMS(Pix_ARGBbe_to_RGBAle);

void Pix_MakeGray(benchmark::State& st, Form f) {
    Buf<Pixel> p(kWidth * kHeight);
    Buf<unsigned short> g(kWidth * kHeight);
    Loop(st, int64_t(kWidth) * kHeight, [&] {
        for (int y = 0; y < kHeight; y++)
            f == kScalar ? scalar::MakeGray(p.p + y * kWidth, g.p + y * kWidth, kWidth)
                         : MakeGray(p.p + y * kWidth, g.p + y * kWidth, kWidth);
    });
}
SINGLE(Pix_MakeGray);

void Pix_SadPix(benchmark::State& st, Form f) {
    Buf<Pixel> a(kWidth * kHeight), b(kWidth * kHeight);
    Loop(st, int64_t(kWidth) * kHeight, [&] {
        int sum = 0;
        for (int y = 0; y < kHeight; y++)
            sum += f == kScalar ? scalar::SadPix(a.p + y * kWidth, b.p + y * kWidth, kWidth)
                                : SadPix(a.p + y * kWidth, b.p + y * kWidth, kWidth);
        benchmark::DoNotOptimize(sum);
    });
}
SINGLE(Pix_SadPix);

void Pix_hexaAmp(benchmark::State& st, Form f) {
    Buf<short> gx(kWidth * kHeight), gy(kWidth * kHeight);
    Buf<float> out(kWidth * kHeight);
    Loop(st, int64_t(kWidth) * kHeight, [&] {
        float m = 0;
        for (int y = 0; y < kHeight; y++) {
            const int o = y * kWidth;
            // A float row is 7680 bytes and a short row 3840, both multiples of 64, so one offset
            // o keeps all three pointers aligned.
            m += f == kScalar ? scalar::hexaAmp(out.p + o, gx.p + o, gy.p + o, kWidth)
                              : hexaAmp(out.p + o, gx.p + o, gy.p + o, kWidth);
        }
        benchmark::DoNotOptimize(m);
    });
}
SINGLE(Pix_hexaAmp);

// Float arrays of a million elements and float image rows ----------------------

void Flt_floatscladd(benchmark::State& st, Form f) {
    Buf<float> d(kMillion), s(kMillion);
    Floats(d.p, kMillion, -1, 1);
    Floats(s.p, kMillion, -1, 1);
    Loop(st, kMillion, [&] {
        f == kScalar ? scalar::floatscladd(d.p, 0.999f, s.p, kMillion)
                     : floatscladd(d.p, 0.999f, s.p, kMillion);
    });
}
SINGLE(Flt_floatscladd);

void Flt_floataddscladd(benchmark::State& st, Form f) {
    Buf<float> d(kMillion), a(kMillion), b(kMillion);
    Floats(d.p, kMillion, -1, 1);
    Floats(a.p, kMillion, -1, 1);
    Floats(b.p, kMillion, -1, 1);
    Loop(st, kMillion, [&] {
        f == kScalar ? scalar::floataddscladd(d.p, 0.25f, a.p, b.p, kMillion)
                     : floataddscladd(d.p, 0.25f, a.p, b.p, kMillion);
    });
}
SINGLE(Flt_floataddscladd);

void Flt_vecoffsclip01(benchmark::State& st, Form f) {
    Buf<float> d(kMillion);
    Floats(d.p, kMillion, 0, 1);
    Loop(st, kMillion, [&] {
        f == kScalar ? scalar::vecoffsclip01(d.p, kMillion, 0.0f) : vecoffsclip01(d.p, kMillion, 0.0f);
    });
}
SINGLE(Flt_vecoffsclip01);

void Flt_vintadd(benchmark::State& st, Form f) {
    if (Skip(st, f)) return;
    Buf<int> d(kMillion), a(kMillion);
    Loop(st, kMillion, [&] {
        if (f == kScalar) scalar::vintadd(d.p, a.p, kMillion);
        if (f == kAVX) vintadd_AVX(d.p, a.p, kMillion);
        if (f == kAVX2) vintadd_AVX2(d.p, a.p, kMillion);
    });
}
FORMS(Flt_vintadd);

void Flt_bincmpeq(benchmark::State& st, Form f) {
    if (Skip(st, f)) return;
    Buf<unsigned char> a(kMillion), b(kMillion);
    // Equal contents leave the comparison no mismatch to stop at, so the full million bytes have
    // to be examined.
    std::memcpy(b.p, a.p, kMillion);
    Loop(st, kMillion, [&] {
        int r = 0;
        if (f == kScalar) r = scalar::bincmpeq(a.p, b.p, kMillion);
        // The AVX form of this kernel is the name without a suffix.
        if (f == kAVX) r = bincmpeq(a.p, b.p, kMillion);
        if (f == kAVX2) r = bincmpeq_AVX2(a.p, b.p, kMillion);
        benchmark::DoNotOptimize(r);
    });
}
FORMS(Flt_bincmpeq);

// One denoiser pass over an RGB float image, row by row.
void Flt_DeNoizeLine(benchmark::State& st, Form f) {
    // A row is 5760 floats of RGB and the stride is 5776, which leaves 8 spare floats on either
    // side (8 + 5760 + 8). A kernel can thus look at neighbours beyond both ends of a row without
    // leaving the buffer.
    const int n = 3 * kWidth, stride = n + 16;
    // Two rows more than the image give the first and last lines a neighbour: y = 1 reads row 0
    // above it, and y = 1080 reads row 1081, the last of the 1082. The loop must therefore stay
    // within 1 to kHeight.
    Buf<float> in(size_t(stride) * (kHeight + 2)), out(size_t(stride) * (kHeight + 2)),
        orig(size_t(stride) * (kHeight + 2));
    Floats(in.p, in.n, 0, 1);
    Floats(orig.p, orig.n, 0, 1);
    Loop(st, int64_t(kWidth) * kHeight, [&] {
        float m = 0;
        for (int y = 1; y <= kHeight; y++) {
            // The stride is 23,104 bytes, or 361 times 64, and the offset of 8 floats adds 32, so
            // each row starts on a 32-byte boundary, the width of an AVX register.
            const float* row = in.p + y * stride + 8;
            float* o = out.p + y * stride + 8;
            m += f == kScalar
                     ? scalar::DeNoizeLine(row - stride, row, row + stride, n, orig.p + y * stride + 8, 0.2,
                                           0.1, o)
                     : DeNoizeLine(row - stride, row, row + stride, n, orig.p + y * stride + 8, 0.2, 0.1, o);
        }
        benchmark::DoNotOptimize(m);
    });
}
SINGLE(Flt_DeNoizeLine);

void Flt_ZFOM4Guts(benchmark::State& st, Form f) {
    // The row step is four times the channel step, so a row of 7680 floats has room for four runs
    // of 1920.
    const long cs = kWidth, rs = 4 * kWidth;
    Buf<float> a(size_t(rs) * 64 + 64), b(size_t(rs) * 64 + 64);
    Floats(a.p, a.n, 0, 1);
    Floats(b.p, b.n, 0, 1);
    Loop(st, int64_t(kWidth) * 64, [&] {
        // The totals are declared inside the pass so that they start from zero each time and do
        // not grow with the number of iterations. Four doubles fill one 32-byte AVX register,
        // hence the alignment.
        alignas(32) double err[4] = {}, wsum[4] = {};
        for (long y = 0; y < 64; y++)
            f == kScalar ? scalar::ZFOM4Guts(y, a.p, b.p, -1, cs, rs, 0, kWidth, err, wsum)
                         : ZFOM4Guts(y, a.p, b.p, -1, cs, rs, 0, kWidth, err, wsum);
        benchmark::DoNotOptimize(err[0] + wsum[0]);
    });
}
SINGLE(Flt_ZFOM4Guts);

void Flt_SwapFloatInPlace(benchmark::State& st, Form f) {
    // Left as random bytes on purpose of the data type alone: the values take part in no
    // arithmetic here, and the kernel gets a reference to the first element with the count.
    Buf<float> d(kMillion);
    Loop(st, kMillion,
         [&] { f == kScalar ? scalar::SwapFloatInPlace(*d.p, kMillion) : SwapFloatInPlace(*d.p, kMillion); });
}
SINGLE(Flt_SwapFloatInPlace);

// Gulps: the mesh vertex projection of a million double vertices, as gulp
// operations against the same arithmetic in a plain loop ---------------------

__attribute__((optimize("no-tree-vectorize"))) void ProjectScalar(const double* xyz, int n, const double* m,
                                                                  float* out) {
    // The matrix is stored by columns: m[0..2] multiply x, m[3..5] y, m[6..8] z, and m[9..11] are
    // added. Sums are made in double and then narrowed to float. With the matrix of
    // Gulp_Projection the vertex (0, 0, 0) gives px = 0.5, py = -0.2 and pz = 30, so about 0.0167
    // and -0.0067 are stored.
    for (int i = 0; i < n; i++) {
        const double x = xyz[3 * i], y = xyz[3 * i + 1], z = xyz[3 * i + 2];
        const float px = static_cast<float>((m[0] * x + m[3] * y) + (m[6] * z + m[9]));
        const float py = static_cast<float>((m[1] * x + m[4] * y) + (m[7] * z + m[10]));
        const float pz = static_cast<float>((m[2] * x + m[5] * y) + (m[8] * z + m[11]));
        // A depth of zero uses a factor of 1, which stores px and py undivided instead of
        // infinities.
        const float r = pz == 0 ? 1.0f : 1.0f / pz;
        out[2 * i] = px * r;
        out[2 * i + 1] = py * r;
    }
}

// Handles 64 vertices per step with the terms of ProjectScalar: three sums of products, a
// reciprocal, two multiplications. The gulps are declared once outside the loop and reused.
void ProjectGulps(const double* xyz, int n, const double* m, float* out) {
    DGulpVec v;
    FGulp px, py, pz, r;
    FGulpPt pt;
    for (int first = 0; first < n; first += 64) {
        // The lengths are set from the total and the position before Load fills the gulps. A
        // million is exactly 15,625 gulps of 64, so this benchmark has no partial gulp at the end.
        v.x.SetLen(n, first);
        v.y.SetLen(n, first);
        v.z.SetLen(n, first);
        // Input is packed three doubles to a vertex and output two floats, hence the offsets 3 *
        // first here and 2 * first in Store.
        v.Load(xyz + 3 * first);
        px.trimuladd(m[0], v.x, m[3], v.y, m[6], v.z, m[9]);
        py.trimuladd(m[1], v.x, m[4], v.y, m[7], v.z, m[10]);
        pz.trimuladd(m[2], v.x, m[5], v.y, m[8], v.z, m[11]);
        // Stands where the scalar loop tests pz for zero before dividing.
        r.recipCHKZ(pz);
        pt.x.mul(px, r);
        pt.y.mul(py, r);
        pt.Store(out + 2 * first);
    }
}

void Gulp_Projection(benchmark::State& st, Form f) {
    const int n = kMillion;
    Buf<double> xyz(3 * size_t(n) + 16);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-10, 10);
    for (size_t i = 0; i < xyz.n; i++) xyz.p[i] = d(rng);
    Buf<float> out(2 * size_t(n) + 64);
    // With coordinates between -10 and 10 the depth stays between 19.3 and 40.7 (30 plus or minus
    // 10, 0.5 and 0.2), so the zero-depth case does not arise in this data.
    const double m[12] = {0.9, 0.1, 0.05, -0.1, 0.95, 0.02, 0.03, -0.04, 1.0, 0.5, -0.2, 30.0};
    Loop(st, n, [&] { f == kScalar ? ProjectScalar(xyz.p, n, m, out.p) : ProjectGulps(xyz.p, n, m, out.p); });
}
SINGLE(Gulp_Projection);

// The lookups alone: the index gulps are made before the clock starts.
__attribute__((optimize("no-tree-vectorize"))) void GatherScalar(const float* table, const float* idx,
                                                                 float* out) {
    for (int i = 0; i < 64; i++) out[i] = table[static_cast<int>(idx[i])];
}

void Gulp_gatherLUT(benchmark::State& st, Form f) {
    if (Skip(st, f)) return;
    // Rounds down to whole gulps, since the loops below work in blocks of 64 and the index buffer
    // has no partial block. For a million nothing is lost.
    const int n = kMillion / 64 * 64;
    Buf<float> table(4096), idx(n);
    Floats(table.p, 4096, -1, 1);
    // Truncating values up to 4095.9 gives indices 0 to 4095, exactly the table's range. The bound
    // must stay below 4096, or a lookup could read past the end.
    Floats(idx.p, n, 0, 4095.9f);
    std::vector<FGulp> gulps(n / 64);
    for (int k = 0; k < n / 64; k++) gulps[k].LoadScaled(idx.p + 64 * k, 1.0f);
    Loop(st, n, [&] {
        FGulp r;
        float sum = 0;
        for (int k = 0; k < n / 64; k++) {
            if (f == kScalar) GatherScalar(table.p, idx.p + 64 * k, r.p());
            if (f == kAVX) r.gatherLUT_AVX(table.p, gulps[k]);
            if (f == kAVX2) r.gatherLUT_AVX2(table.p, gulps[k]);
            // One element per gulp is enough to make the result used, at little cost to the
            // timing. The mask keeps the position in 0 to 63, so gulp 65 gives element 1.
            sum += r[k & 63];
        }
        benchmark::DoNotOptimize(sum);
    });
}
FORMS(Gulp_gatherLUT);

__attribute__((optimize("no-tree-vectorize"))) void IndexScalar(const float* x, const float* y, int n,
                                                                int* out) {
    // Each coordinate is rounded before it is scaled, so the result falls on a whole row and a
    // whole pixel. For x = 10.6 and y = 2.3 it is 2 * 7680 + 11 * 4 = 15,404. The step 7680 is
    // 1920 times 4.
    for (int i = 0; i < n; i++)
        out[i] = static_cast<int>(__builtin_rintf(y[i])) * 7680 + static_cast<int>(__builtin_rintf(x[i])) * 4;
}

void Gulp_IndexCalcR(benchmark::State& st, Form f) {
    if (Skip(st, f)) return;
    const int n = kMillion;
    Buf<float> x(n), y(n);
    Buf<int> out(n + 64);
    // The bounds 1919 and 1079 are the last column and row, so even after rounding up the largest
    // index is 1079 * 7680 + 1919 * 4 = 8,294,396, four below the 8,294,400 of a full image.
    Floats(x.p, n, 0, 1919);
    Floats(y.p, n, 0, 1079);
    Loop(st, n, [&] {
        // The scalar form does the whole array in one call and ends the pass here; the code below
        // is for the two gulp forms.
        if (f == kScalar) return IndexScalar(x.p, y.p, n, out.p);
        FGulpPt p;
        for (int first = 0; first < n; first += 64) {
            p.x.SetLen(n, first);
            p.y.SetLen(n, first);
            // Loading the coordinates is part of the timed pass here, unlike in Gulp_gatherLUT, as
            // the scalar form also reads them from the arrays. The scale of 1 leaves them
            // unchanged.
            p.x.LoadScaled(x.p + first, 1.0f);
            p.y.LoadScaled(y.p + first, 1.0f);
            f == kAVX ? IndexCalcR_AVX(p, 7680, 4, out.p + first)
                      : IndexCalcR_AVX2(p, 7680, 4, out.p + first);
        }
    });
}
FORMS(Gulp_IndexCalcR);

// Geometry: bounding boxes of a million points, shading of facets ------------

void Geo_VectorBBox(benchmark::State& st, Form f) {
    std::vector<Vector> p(kMillion);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-100, 100);
    for (Vector& v : p) v = Vector(d(rng), d(rng), d(rng));
    Loop(st, kMillion, [&] {
        // A new box for each pass keeps the result of one pass from being the starting point of
        // the next.
        BBox b;
        f == kScalar ? scalar::VectorBBox(p.data(), kMillion, b) : VectorBBox(p.data(), kMillion, b);
        benchmark::DoNotOptimize(b);
    });
}
SINGLE(Geo_VectorBBox);

void Geo_FVectorBBox(benchmark::State& st, Form f) {
    std::vector<FVectoR> p(kMillion);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-100, 100);
    for (FVectoR& v : p) v = FVectoR(d(rng), d(rng), d(rng));
    Loop(st, kMillion, [&] {
        BBox b;
        f == kScalar ? scalar::FVectorBBox(p.data(), kMillion, b) : FVectorBBox(p.data(), kMillion, b);
        benchmark::DoNotOptimize(b);
    });
}
SINGLE(Geo_FVectorBBox);

void Geo_VisibleFacet(benchmark::State& st, Form f) {
    const int n = 100000;
    Buf<float> pts(12 * size_t(n));
    Floats(pts.p, pts.n, -5, 5);
    Loop(st, n, [&] {
        float s = 0;
        alignas(16) float c[4], nrm[4];
        for (int i = 0; i < n; i++) {
            // A facet is 12 floats, three vertices of four floats each. Twelve floats are 48
            // bytes, so all three pointers are 16-byte aligned in the 64-byte aligned buffer.
            const float* q = pts.p + 12 * i;
            s += f == kScalar ? scalar::VisibleFacet(q, q + 4, q + 8, 0, c, nrm)
                              : VisibleFacet(q, q + 4, q + 8, 0, c, nrm);
        }
        benchmark::DoNotOptimize(s);
    });
}
SINGLE(Geo_VisibleFacet);

void Geo_CalcFaceColor(benchmark::State& st, Form f) {
    const int n = 100000;
    Buf<float> geo(8 * size_t(n)), out(4 * size_t(n));
    Floats(geo.p, geo.n, -5, 5);
    // Two lights of four floats each, matched by the two entries of directional and the count of 2
    // in the calls. These have to change together.
    alignas(16) const float colour[4] = {0.8f, 0.6f, 0.4f, 1}, lights[8] = {1, 2, 3, 0, 0, 0, 1, 0};
    const char directional[2] = {0, 1};
    std::vector<int> packed(n);
    Loop(st, n, [&] {
        for (int i = 0; i < n; i++) {
            const float* g = geo.p + 8 * i;
            // _mm_load_ps faults on an address that is not 16-byte aligned; g advances by 32 bytes
            // from an aligned start, so g and g + 4 both qualify. The outputs are passed whole
            // along with i, with room for four floats and one int per facet.
            f == kScalar ? scalar::CalcFaceColor(i, _mm_load_ps(g), _mm_load_ps(g + 4), colour, 2, lights,
                                                 directional, 0, out.p, packed.data())
                         : CalcFaceColor(i, _mm_load_ps(g), _mm_load_ps(g + 4), colour, 2, lights,
                                         directional, 0, out.p, packed.data());
        }
    });
}
SINGLE(Geo_CalcFaceColor);

}  // namespace
