#include "engine/images/img_kinds.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/images/checked_size.h"
#include "engine/images/half_buffers.h"
#include "engine/images/spare_block.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/color_prefs.h"

namespace {

// Conversion factors of one call, from the buffer's scaling s.
struct Factors {
    // A stored float times the scaling is 1.0 at full level. With s = 0.5 a stored 2.0 becomes 2.0
    // * 127.5 = 255, and byte 255 comes back as 255 / 127.5 = 2.0. The reciprocals are worked out
    // once a call so that the loops only multiply; s must not be 0, which would make them
    // infinite.
    explicit Factors(float s)
        : k8(255.0f * s), k16(65535.0f * s), r8(1.0f / (255.0f * s)), r16(1.0f / (65535.0f * s)) {}
    float k8, k16, r8, r16;
};

// Clamp before rounding so out-of-range floats never wrap; NaN gives 0.
inline float ClampRound(float t, float top) {
    // The way the test is written matters: NaN fails t > 0 and takes the 0 branch, while a test
    // for t < 0 would let it through.
    t = t > 0.0f ? t : 0.0f;
    t = t < top ? t : top;
    return std::nearbyint(t);
}

// Sample to and from the three outside forms: bytes, 16-bit values, floats.
inline uint8_t To8(uint8_t v, const Factors&) { return v; }
// The high byte undoes the widening by 257 exactly: 200 * 257 = 51400, and 51400 >> 8 = 200.
// Values in between are cut down, not rounded.
inline uint8_t To8(uint16_t v, const Factors&) { return uint8_t(v >> 8); }
inline uint8_t To8(float v, const Factors& f) { return uint8_t(ClampRound(v * f.k8, 255.0f)); }
// Multiplying by 257 repeats the byte in both halves, so 0 stays 0 and 255 becomes 65535, the full
// level of both depths.
inline uint16_t To16(uint8_t v, const Factors&) { return uint16_t(v * 257); }
inline uint16_t To16(uint16_t v, const Factors&) { return v; }
inline uint16_t To16(float v, const Factors& f) { return uint16_t(ClampRound(v * f.k16, 65535.0f)); }
inline float ToF(uint8_t v, const Factors& f) { return float(v) * f.r8; }
inline float ToF(uint16_t v, const Factors& f) { return float(v) * f.r16; }
// Floats pass through without the scaling: outside floats are in the units of the buffer that
// holds them.
inline float ToF(float v, const Factors&) { return v; }

// T appears only in the result, so callers must name it. Each sample type has its own
// specialisation below; a new one needs one in each of the three From families.
template <class T>
T From8(uint8_t v, const Factors& f);
template <>
uint8_t From8(uint8_t v, const Factors&) {
    return v;
}
template <>
uint16_t From8(uint8_t v, const Factors&) {
    return uint16_t(v * 257);
}
template <>
float From8(uint8_t v, const Factors& f) {
    return float(v) * f.r8;
}

template <class T>
T From16(uint16_t v, const Factors& f);
template <>
uint8_t From16(uint16_t v, const Factors&) {
    return uint8_t(v >> 8);
}
template <>
uint16_t From16(uint16_t v, const Factors&) {
    return v;
}
template <>
float From16(uint16_t v, const Factors& f) {
    return float(v) * f.r16;
}

template <class T>
T FromF(float v, const Factors& f);
template <>
uint8_t FromF(float v, const Factors& f) {
    return uint8_t(ClampRound(v * f.k8, 255.0f));
}
template <>
uint16_t FromF(float v, const Factors& f) {
    return uint16_t(ClampRound(v * f.k16, 65535.0f));
}
template <>
float FromF(float v, const Factors&) {
    return v;
}

template <class T>
constexpr int DepthCode() {
    // The sample size alone picks the code, so a two-byte T always means 16-bit integers here.
    // Half images are made by other kinds.
    return sizeof(T) == 1 ? kDepth8 : sizeof(T) == 2 ? kDepth16 : kDepthFloat;
}

// (R + 2G + B) / 4 in float units of the kind.
inline float Grey(uint8_t r, uint8_t g, uint8_t b, float s) {
    // 1020 is 4 * 255, so one multiplication covers both the quarter weight and the step to float
    // units. MonoBytesRun is given the same factor, since GetMonoPix uses both within one run and
    // their results must agree.
    return float(r + 2 * g + b) * (1.0f / (1020.0f * s));
}
// 262140 is 4 * 65535, the largest sum, which fits easily in the int the samples are promoted to.
inline float Grey(uint16_t r, uint16_t g, uint16_t b, float s) {
    return float(r + 2 * g + b) * (1.0f / (262140.0f * s));
}
// Stored floats are already in the kind's units, so the scaling is left unused.
inline float Grey(float r, float g, float b, float) { return 0.25f * r + 0.5f * g + 0.25f * b; }

// rowBytes is in bytes, whereas the stores keep their stride in samples and multiply before
// calling. Alpha rows follow each other without padding, hence w bytes each.
void FillFormat(BAFFmt* fmt, int depth, int bpc, int channels, int w, int h, int rowBytes,
                const unsigned char* alpha) {
    std::memset(fmt, 0, sizeof *fmt);
    fmt->depthCode = depth;
    fmt->bytesPerChannel = bpc;
    fmt->channels = channels;
    fmt->width = w;
    fmt->height = h;
    fmt->rowBytes = rowBytes;
    fmt->hasAlpha = alpha ? 1 : 0;
    fmt->alphaRowBytes = alpha ? w : 0;
}

// A kind made without a block (too large for one, or out of memory) gives
// way to an empty frame.
template <class K>
ImgBuffer* KeepOrEmpty(K* b, int w, int h, const char* what) {
    // Tells the two failures apart by the stride: negative means the sizes were refused, anything
    // else that memory ran out, in which case b itself may be null. The failed store has no
    // holders yet and is deleted directly. The result can still be null when there is no memory
    // for the empty frame either.
    if (b && b->HasBlock()) return b;
    if (b && b->RowStride() < 0)
        LogOversizeImage(what, w, h);
    else
        LogImageFallback(what, w, h);
    delete b;
    return MakeEmptyImgBuffer(w, h);
}

}  // namespace

// ---- colour kinds ----

template <class T, bool BGR, bool BottomUp>
ColourStore<T, BGR, BottomUp>::ColourStore(int w, int h, float s, void* block, int owned)
    : ImgBuffer(w, h),
      rowStride(checked_size::PaddedStride(width, height, 3, int(sizeof(T)))),
      scaling(sizeof(T) == 4 ? s : 1.0f) {
    // The base constructor has already turned negative sizes into 0, which is why the stride is
    // worked out from the members and not from w and h. Integer kinds ignore the scaling passed in
    // and keep 1.0.
    if (rowStride < 0) {
        // Too large for one block: even a given block cannot be addressed
        // with these sizes. One handed over is freed, as its owner would.
        if (block && owned) std::free(block);
    } else if (block) {
        // With owned 0 the block stays the lender's: it must live until this buffer is destroyed
        // or EnsureOwned has copied it.
        pixels = static_cast<T*>(block);
        ownsPixels = owned;
    } else {
        pixels = static_cast<T*>(AllocPixelBlock(StoreSpare(), size_t(rowStride) * height * sizeof(T)));
    }
}

template <class T, bool BGR, bool BottomUp>
ColourStore<T, BGR, BottomUp>::~ColourStore() {
    // Borrowed pixels are left alone. The base destructor runs after this one and releases the
    // real owner that may have lent them. The byte count repeats the constructor's expression, and
    // the two must stay alike.
    if (pixels && ownsPixels) ReleasePixelBlock(StoreSpare(), pixels, size_t(rowStride) * height * sizeof(T));
}

template <class T, bool BGR, bool BottomUp>
int ColourStore<T, BGR, BottomUp>::BAFFInfo(BAFFmt* fmt, void** px, void** alpha) {
    // Each of the three outputs may be null. The pointers go out without a reference, so the
    // caller has to keep this buffer alive while using them, as MakeThinCopy does through
    // SetRealOwner.
    if (fmt)
        FillFormat(fmt, DepthCode<T>(), sizeof(T), 3, width, height, rowStride * int(sizeof(T)), alphaPlane);
    if (px) *px = pixels;
    if (alpha) *alpha = alphaPlane;
    return 1;
}

template <class T, bool BGR, bool BottomUp>
void ColourStore<T, BGR, BottomUp>::EnsureOwned() {
    // Copies the whole block, row padding included, so the stride stays valid for the copy. pixels
    // is switched only once the copy is complete; until then, and after a failed malloc, the
    // borrowed block remains in use.
    if (!ownsPixels && pixels) {
        size_t bytes = size_t(rowStride) * height * sizeof(T);
        T* copy = static_cast<T*>(std::malloc(bytes ? bytes : 1));
        if (!copy) return;  // stays a borrower; Clone turns that into an empty frame
        std::memcpy(copy, pixels, bytes);
        pixels = copy;
        ownsPixels = 1;
        // The alpha plane may belong to the real owner: copy it before letting go.
        EnsureAlphaOwned();
        SetRealOwner(nullptr);
    }
    // Owners of their pixels need this too, since the alpha plane can be borrowed on its own.
    EnsureAlphaOwned();
}

template <class T, bool BGR, bool BottomUp>
ImgBuffer* ColourStore<T, BGR, BottomUp>::Clone() {
    // The clone starts as a borrower of this buffer's pixels and alpha, and EnsureOwned then makes
    // the real copies. No reference is taken on this buffer, so a clone that still borrows
    // afterwards must not be handed out: it is deleted and an empty frame returned.
    auto* c = new (std::nothrow) ColourStore(width, height, scaling, pixels, 0);
    if (!c) return nullptr;
    // When there is no plane, this sets the clone's alpha mode to -1, even if the mode here is
    // still 0.
    c->SetAlphaData(alphaPlane, 0);
    c->EnsureOwned();
    if (!c->ownsPixels) {
        delete c;
        LogImageFallback("copied", width, height);
        return MakeEmptyImgBuffer(width, height);
    }
    c->CopyCloneState(this);
    return c;
}

namespace {
// Place of red in a stored triplet; kB is the mirror image, and green sits at 1 in both orders.
template <bool BGR>
constexpr int kR = BGR ? 2 : 0;
template <bool BGR>
constexpr int kB = BGR ? 0 : 2;
}  // namespace

template <class T, bool BGR, bool BottomUp>
void ColourStore<T, BGR, BottomUp>::GetPix(int x, int y, int n, unsigned char* dst) {
    // A negative n must not reach memcpy, where the conversion to size_t would turn it into an
    // enormous length.
    if (n <= 0) return;
    const T* s = Row(y) + 3 * x;
    // Only 8-bit samples in B, G, R order match the outside byte form, so only they can be copied
    // as a block.
    if constexpr (sizeof(T) == 1 && BGR) {
        std::memcpy(dst, s, size_t(3) * n);
    } else {
        Factors f(scaling);
        for (int i = 0; i < n; i++, s += 3, dst += 3) {
            dst[0] = To8(s[kB<BGR>], f);
            dst[1] = To8(s[1], f);
            dst[2] = To8(s[kR<BGR>], f);
        }
    }
}

// Writes go straight into the block. On a borrower they change the lender's pixels too, so call
// EnsureOwned first when the copy is to differ.
template <class T, bool BGR, bool BottomUp>
void ColourStore<T, BGR, BottomUp>::SetPix(int x, int y, int n, unsigned char* src) {
    if (n <= 0) return;
    T* d = Row(y) + 3 * x;
    if constexpr (sizeof(T) == 1 && BGR) {
        std::memcpy(d, src, size_t(3) * n);
    } else {
        Factors f(scaling);
        for (int i = 0; i < n; i++, d += 3, src += 3) {
            d[kB<BGR>] = From8<T>(src[0], f);
            d[1] = From8<T>(src[1], f);
            d[kR<BGR>] = From8<T>(src[2], f);
        }
    }
}

template <class T, bool BGR, bool BottomUp>
void ColourStore<T, BGR, BottomUp>::GetPix(int x, int y, int n, Pixel* dst) {
    const T* s = Row(y) + 3 * x;
    Factors f(scaling);
    for (int i = 0; i < n; i++, s += 3) {
        dst[i].r = To16(s[kR<BGR>], f);
        dst[i].g = To16(s[1], f);
        dst[i].b = To16(s[kB<BGR>], f);
    }
}

// Precision falls to that of the store: an 8-bit kind given 0x12FF keeps 0x12 and reads back as
// 0x1212.
template <class T, bool BGR, bool BottomUp>
void ColourStore<T, BGR, BottomUp>::SetPix(int x, int y, int n, Pixel* src) {
    T* d = Row(y) + 3 * x;
    Factors f(scaling);
    for (int i = 0; i < n; i++, d += 3) {
        d[kR<BGR>] = From16<T>(src[i].r, f);
        d[1] = From16<T>(src[i].g, f);
        d[kB<BGR>] = From16<T>(src[i].b, f);
    }
}

template <class T, bool BGR, bool BottomUp>
void ColourStore<T, BGR, BottomUp>::GetPix(int x, int y, int n, FPixel* dst) {
    if (n <= 0) return;
    const T* s = Row(y) + 3 * x;
    if constexpr (sizeof(T) == 4) {
        // The float kind stores R, G, B as FPixel does, so values move unchanged, including those
        // below 0 or above full level.
        std::memcpy(dst, s, sizeof(FPixel) * n);
    } else {
        Factors f(scaling);
        for (int i = 0; i < n; i++, s += 3) {
            dst[i].r = ToF(s[kR<BGR>], f);
            dst[i].g = ToF(s[1], f);
            dst[i].b = ToF(s[kB<BGR>], f);
        }
    }
}

template <class T, bool BGR, bool BottomUp>
void ColourStore<T, BGR, BottomUp>::SetPix(int x, int y, int n, FPixel* src) {
    if (n <= 0) return;
    T* d = Row(y) + 3 * x;
    if constexpr (sizeof(T) == 4) {
        std::memcpy(d, src, sizeof(FPixel) * n);
    } else {
        Factors f(scaling);
        for (int i = 0; i < n; i++, d += 3) {
            // Integer kinds round and clamp: for an 8-bit store 0.5 becomes 127.5 and rounds to
            // the even 128 in the default rounding mode, and 1.2 ends at 255.
            d[kR<BGR>] = FromF<T>(src[i].r, f);
            d[1] = FromF<T>(src[i].g, f);
            d[kB<BGR>] = FromF<T>(src[i].b, f);
        }
    }
}

template <class T, bool BGR, bool BottomUp>
void ColourStore<T, BGR, BottomUp>::GetPix(int x, int y, int n, unsigned short* dst) {
    // Six bytes a pixel, in the stored B, G, R order. Other depths leave dst untouched and report
    // nothing, so the caller must know the depth beforehand.
    if constexpr (sizeof(T) == 2) {
        if (n > 0) std::memcpy(dst, Row(y) + 3 * x, size_t(6) * n);
    } else {
        (void)x, (void)y, (void)n, (void)dst;
    }
}

template <class T, bool BGR, bool BottomUp>
void ColourStore<T, BGR, BottomUp>::SetPix(int x, int y, int n, unsigned short* src) {
    if constexpr (sizeof(T) == 2) {
        if (n > 0) std::memcpy(Row(y) + 3 * x, src, size_t(6) * n);
    } else {
        (void)x, (void)y, (void)n, (void)src;
    }
}

template <class T, bool BGR, bool BottomUp>
void ColourStore<T, BGR, BottomUp>::SetScaling(float s) {
    // Changes only how the stored floats are read as integers and back; the samples themselves are
    // not rescaled.
    if constexpr (sizeof(T) == 4) scaling = s;
}

template <class T, bool BGR, bool BottomUp>
void* ColourStore<T, BGR, BottomUp>::GetDIBBits() {
    // The 8-bit instantiation is the one laid out as a bottom-up B, G, R bitmap, so the others
    // give null.
    return sizeof(T) == 1 ? pixels : nullptr;
}

template <class T, bool BGR, bool BottomUp>
int ColourStore<T, BGR, BottomUp>::PixelBytes() {
    // Counts the visible pixels only; row padding is left out.
    return width * height * 3 * int(sizeof(T));
}

template <class T, bool BGR, bool BottomUp>
int ColourStore<T, BGR, BottomUp>::FloatKind() {
    return sizeof(T) == 4 ? 2 : 0;
}

namespace {

// Grey of 8-bit pixels as their 16-bit samples (v * 257) give it:
// (257 r + 514 g + 257 b) >> 2 is 64 s + (s >> 2) exactly, s = r + 2g + b.
// Red and blue weigh alike, so the byte order does not matter.
inline uint16_t Grey8(unsigned r, unsigned g, unsigned b) {
    // The result just fits 16 bits: s is at most 1020, which gives 65280 + 255 = 65535. The pixel
    // (10, 20, 30) has s = 80 and gives 5120 + 20 = 5140, the same as 20 * 257.
    const unsigned s = r + 2 * g + b;
    return uint16_t((s << 6) + (s >> 2));
}

// The byte picks of each channel: lane k takes byte 3k + c of the step, from
// the first 16 bytes or from the last 16 (which start 8 bytes on).
struct Grey8Picks {
    __m128i first[3], last[3];
    Grey8Picks() {
        for (int c = 0; c < 3; c++) {
            alignas(16) int8_t a[16], b[16];
            // A pick of -1 makes the shuffle write 0. This leaves the upper byte of each 16-bit
            // lane at 0, widening the sample, and lets the two partial results be joined with OR.
            for (int k = 0; k < 16; k++) a[k] = b[k] = -1;
            for (int k = 0; k < 8; k++) {
                // For c = 1, lane 5 needs byte 16, which the first load does not hold, and finds
                // it as byte 8 of the last.
                const int at = 3 * k + c;
                if (at < 16)
                    a[2 * k] = int8_t(at);
                else
                    b[2 * k] = int8_t(at - 8);
            }
            first[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(a));
            last[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
        }
    }
};

// Eight pixels a step, no byte read past the run.
void Grey8Run(const uint8_t* s, int n, uint16_t* dst) {
    int i = 0;
    if (n >= 8) {
        // Built once, on the first run of 8 pixels or more, with the language guarding the
        // initialisation against concurrent callers; after that it is only read.
        static const Grey8Picks picks;
        const __m128i* lo = picks.first;
        const __m128i* hi = picks.last;
        for (; i + 8 <= n; i += 8) {
            // Eight pixels fill 24 bytes. The two loads overlap in bytes 8 to 15, because a second
            // load starting at 16 would read 8 bytes beyond the step.
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i));
            const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i + 8));
            __m128i ch[3];
            for (int c = 0; c < 3; c++)
                ch[c] = _mm_or_si128(_mm_shuffle_epi8(first, lo[c]), _mm_shuffle_epi8(last, hi[c]));
            // No lane overflows: the sum is at most 1020, and shifted left by 6 it is 65280.
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(ch[0], ch[2]), _mm_slli_epi16(ch[1], 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                             _mm_add_epi16(_mm_slli_epi16(sum, 6), _mm_srli_epi16(sum, 2)));
        }
    }
    for (; i < n; i++) dst[i] = Grey8(s[3 * i], s[3 * i + 1], s[3 * i + 2]);
}

// Positions p of the three 16-byte parts of sixteen pixels whose byte 16 k + p
// is a pixel's first or second (compared with the next): -1 where tested.
alignas(16) constexpr int8_t kGreyNeed[3][16] = {{-1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0, -1},
                                                 {-1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1},
                                                 {0, -1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0}};
// The middle byte 3 j + 1 of pixel j: parts 0 (j 0-4), 1 (j 5-9), 2 (j 10-15).
alignas(16) constexpr int8_t kGreyPick[3][16] = {
    {1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14}};

inline __m128i GreyMask(const int8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

// Sixteen pixels a step: each pixel's first byte against its second and its
// second against its third, through the 48 bytes shifted by one; the middle
// bytes picked out. No byte is read past the run.
bool GreyBytesRun(const uint8_t* s, int n, uint8_t* dst) {
    int i = 0;
    if (n >= 16) {
        const __m128i need0 = GreyMask(kGreyNeed[0]), need1 = GreyMask(kGreyNeed[1]),
                      need2 = GreyMask(kGreyNeed[2]);
        const __m128i pick0 = GreyMask(kGreyPick[0]), pick1 = GreyMask(kGreyPick[1]),
                      pick2 = GreyMask(kGreyPick[2]);
        for (; i + 16 <= n; i += 16) {
            const uint8_t* p = s + 3 * i;
            const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
            // Taking the next part's first byte in at the end lets a pixel that lies across two
            // parts be compared: pixel 5 occupies bytes 15, 16 and 17.
            const __m128i e0 = _mm_cmpeq_epi8(v0, _mm_alignr_epi8(v1, v0, 1));
            const __m128i e1 = _mm_cmpeq_epi8(v1, _mm_alignr_epi8(v2, v1, 1));
            // The zero shifted in is set against byte 47, the third byte of the last pixel, which
            // the mask leaves untested.
            const __m128i e2 = _mm_cmpeq_epi8(v2, _mm_srli_si128(v2, 1));
            // A byte is set here where the mask asks for equality and the comparison failed; one
            // such byte is enough to refuse the run.
            const __m128i odd =
                _mm_or_si128(_mm_or_si128(_mm_andnot_si128(e0, need0), _mm_andnot_si128(e1, need1)),
                             _mm_andnot_si128(e2, need2));
            if (_mm_movemask_epi8(odd)) return false;
            // Each pick puts its pixels in their final places and 0 elsewhere, so OR assembles the
            // sixteen bytes. Pixel 10, for example, has its middle byte at 31, which is position
            // 15 of the second part.
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(dst + i),
                _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, pick0), _mm_shuffle_epi8(v1, pick1)),
                             _mm_shuffle_epi8(v2, pick2)));
        }
    }
    for (; i < n; i++) {
        const uint8_t* p = s + 3 * i;
        if (p[0] != p[1] || p[1] != p[2]) return false;
        dst[i] = p[1];
    }
    return true;
}

// GreyBytesRun on thirty-two pixels a step: each 128-bit lane takes sixteen
// of them, its three parts gathered from the step's three 32-byte loads, and
// runs the same tests and picks; the rest of the run goes the 16-pixel way.
// Each step asks for the lines of ahead (when given) at the same offset.
__attribute__((target("avx2"))) bool GreyBytesRun_AVX2(const uint8_t* s, int n, uint8_t* dst,
                                                       const char* ahead) {
    // The attribute enables AVX2 for this function alone, so it may be called only where
    // KernelsUseAVX2() is true.
    int i = 0;
    if (n >= 32) {
        __m256i need[3], pick[3];
        for (int k = 0; k < 3; k++) {
            // The 256-bit shuffles and byte shifts work inside each 128-bit lane, so both lanes
            // take the same 16-byte table.
            need[k] = _mm256_broadcastsi128_si256(GreyMask(kGreyNeed[k]));
            pick[k] = _mm256_broadcastsi128_si256(GreyMask(kGreyPick[k]));
        }
        for (; i + 32 <= n; i += 32) {
            const uint8_t* p = s + 3 * i;
            if (ahead) {
                // A step covers 96 bytes, one and a half cache lines of 64, hence two requests.
                _mm_prefetch(ahead + 3 * i, _MM_HINT_T0);
                _mm_prefetch(ahead + 3 * i + 64, _MM_HINT_T0);
            }
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
            // Lane 0 holds bytes 0-47 of the step, lane 1 bytes 48-95.
            const __m256i v0 = _mm256_permute2x128_si256(a, b, 0x30);
            // Lane 0 gets the upper half of a (bytes 16-31) and lane 1 the lower half of c (bytes
            // 64-79): the middle part of each group of sixteen pixels.
            const __m256i v1 = _mm256_permute2x128_si256(a, c, 0x21);
            const __m256i v2 = _mm256_permute2x128_si256(b, c, 0x30);
            const __m256i e0 = _mm256_cmpeq_epi8(v0, _mm256_alignr_epi8(v1, v0, 1));
            const __m256i e1 = _mm256_cmpeq_epi8(v1, _mm256_alignr_epi8(v2, v1, 1));
            const __m256i e2 = _mm256_cmpeq_epi8(v2, _mm256_srli_si256(v2, 1));
            const __m256i odd = _mm256_or_si256(
                _mm256_or_si256(_mm256_andnot_si256(e0, need[0]), _mm256_andnot_si256(e1, need[1])),
                _mm256_andnot_si256(e2, need[2]));
            if (!_mm256_testz_si256(odd, odd)) return false;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v0, pick[0]),
                                                                _mm256_shuffle_epi8(v1, pick[1])),
                                                _mm256_shuffle_epi8(v2, pick[2])));
        }
    }
    // For the remainder, or a whole run shorter than 32 pixels, only the lines of its first and
    // last bytes are requested.
    if (ahead && i < n) {
        _mm_prefetch(ahead + 3 * i, _MM_HINT_T0);
        _mm_prefetch(ahead + 3 * n - 1, _MM_HINT_T0);
    }
    return GreyBytesRun(s + 3 * i, n - i, dst + i);
}

}  // namespace

namespace {

// Grey's value of four 8-bit pixels a step, (r + 2 g + b) times scale in
// single precision as Grey computes it (the sum is the same either way round
// the colours, and exact as a float), for the pixels from 0 while a step's
// 16-byte load stays inside the run; the count done.
int MonoBytesRun(const uint8_t* s, int n, float* dst, float scale) {
    // Each pick spreads one channel of four pixels over four 32-bit lanes, with zeros above the
    // byte, ready for integer addition and conversion to float.
    const __m128i pickR = _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m128i pickG = _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    const __m128i pickB = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m128 k = _mm_set1_ps(scale);
    int i = 0;
    // A step uses 12 of the 16 bytes it loads, so it must stop early: six pixels (18 bytes) allow
    // one step, five (15 bytes) none. The caller finishes from the returned index.
    for (; 3 * i + 16 <= 3 * n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i));
        const __m128i g = _mm_shuffle_epi8(v, pickG);
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_shuffle_epi8(v, pickR), _mm_add_epi32(g, g)),
                                          _mm_shuffle_epi8(v, pickB));
        _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(sum), k));
    }
    return i;
}

}  // namespace

template <class T, bool BGR, bool BottomUp>
int ColourStore<T, BGR, BottomUp>::GreyRun(int x, int y, int n, unsigned char* dst, int ahead) {
    if constexpr (sizeof(T) == 1) {
        // An empty run reads nothing and answers 1, which tells the caller that this depth has the
        // step.
        if (n <= 0) return 1;
        const uint8_t* run = Row(y) + 3 * x;
        // Near the edge of the image, ahead falls outside the rows. It is then dropped here, so
        // callers need not limit it.
        const bool inside = y >= 0 && y < height && ahead >= 0 && ahead < height;
        if (KernelsUseAVX2()) {
            // A line or two a step alongside this row's (asked for all at
            // once, the requests wait on each other: a fifth slower).
            const char* next = inside ? reinterpret_cast<const char*>(Row(ahead) + 3 * x) : nullptr;
            return GreyBytesRun_AVX2(run, n, dst, next) ? 1 : 0;
        }
        if (inside) {
            const char* next = reinterpret_cast<const char*>(Row(ahead) + 3 * x);
            for (int o = 0; o < 3 * n; o += 64) _mm_prefetch(next + o, _MM_HINT_T0);
        }
        return GreyBytesRun(run, n, dst) ? 1 : 0;
    } else {
        (void)x, (void)y, (void)n, (void)dst, (void)ahead;
        return 0;
    }
}

// Callers walk the rows in order, which a bottom-up block lays out
// backwards: the hardware's stream prefetch does not follow a cold frame
// from row to row, so the run two rows on is asked for here (in the plain
// form the next row's).
template <class T, bool BGR, bool BottomUp>
int ColourStore<T, BGR, BottomUp>::GetGreyBytes(int x, int y, int n, unsigned char* dst) {
    return GreyRun(x, y, n, dst, KernelsUseAVX2() ? y + 2 : y + 1);
}

// A bottom-up block's rows from the last, so that the frame is read upward
// through memory as the stream prefetch follows it, the row two on asked for
// beside each: the grey bytes of 1920 x 1080 frames held in memory took about
// 0.7 of the time of the walk from row 0 (an automatic track's samples).
template <class T, bool BGR, bool BottomUp>
int ColourStore<T, BGR, BottomUp>::GetGreyFrame(unsigned char* dst, size_t stride) {
    if constexpr (sizeof(T) != 1) {
        // The base walk calls GetGreyBytes, which answers 0 for these depths, so it stops at the
        // first row.
        return ImgBuffer::GetGreyFrame(dst, stride);
    } else {
        for (int i = 0; i < height; i++) {
            // The order of the walk affects memory access only, as each row still lands at its own
            // y * stride. A bottom-up image of height 4 with AVX2 visits rows 3, 2, 1, 0 and asks
            // ahead for 1, 0, -1, -2; GreyRun ignores the negative ones.
            const int y = BottomUp ? height - 1 - i : i;
            const int ahead = KernelsUseAVX2() ? (BottomUp ? y - 2 : y + 2) : (BottomUp ? y - 1 : y + 1);
            if (!GreyRun(0, y, width, dst + size_t(y) * stride, ahead)) return 0;
        }
        return 1;
    }
}

template <class T, bool BGR, bool BottomUp>
int ColourStore<T, BGR, BottomUp>::GetGreyPix(int x, int y, int n, unsigned short* dst) {
    if constexpr (sizeof(T) == 1) {
        // The samples arrive in stored order, with blue first, which is harmless because red and
        // blue have the same weight.
        if (n > 0) Grey8Run(Row(y) + 3 * x, n, dst);
        return 1;
    } else {
        (void)x, (void)y, (void)n, (void)dst;
        return 0;
    }
}

template <class T, bool BGR, bool BottomUp>
int ColourStore<T, BGR, BottomUp>::GetMonoPix(int x, int y, int n, float* dst) {
    const T* s = Row(y) + 3 * x;
    // dst may alias the scaling member for all the compiler knows: read once.
    const float k = scaling;
    int i = 0;
    if constexpr (sizeof(T) == 1) i = MonoBytesRun(s, n, dst, 1.0f / (1020.0f * k));
    // Goes on where the vector steps stopped: up to five pixels for bytes, and the whole run for
    // the other depths, where i is still 0.
    for (s += 3 * i; i < n; i++, s += 3) dst[i] = Grey(s[kR<BGR>], s[1], s[kB<BGR>], k);
    return 1;
}

template <class T, bool BGR, bool BottomUp>
void ColourStore<T, BGR, BottomUp>::PrefetchRuns(int x, int y0, int y1, int n) {
    // A run that leaves the columns is refused whole, while the rows are clipped to the image, so
    // y0 and y1 may overshoot.
    if (!pixels || n <= 0 || x < 0 || x + n > width) return;
    y0 = std::max(y0, 0);
    y1 = std::min(y1, height);
    const size_t bytes = sizeof(T) * 3 * size_t(n);
    for (int y = y0; y < y1; y++) {
        const char* run = reinterpret_cast<const char*>(Row(y) + 3 * x);
        // Every line the run touches: its first and last byte included.
        for (size_t o = 0; o < bytes; o += 64) _mm_prefetch(run + o, _MM_HINT_T0);
        _mm_prefetch(run + bytes - 1, _MM_HINT_T0);
    }
}

// The member definitions are in this file, so each combination used elsewhere has to be
// instantiated here: 8-bit B, G, R bottom-up, 16-bit B, G, R top-down and float R, G, B top-down.
template class ColourStore<uint8_t, true, true>;
template class ColourStore<uint16_t, true, false>;
template class ColourStore<float, false, false>;

// ---- mono kinds ----

template <class T>
MonoStore<T>::MonoStore(int w, int h, float s, void* block, int owned)
    : ImgBuffer(w, h),
      rowStride(checked_size::PaddedStride(width, height, 1, int(sizeof(T)))),
      scaling(sizeof(T) == 4 ? s : 1.0f) {
    // Sizes, scaling and ownership follow the rules of ColourStore, with one sample a pixel in the
    // stride.
    if (rowStride < 0) {
        // Too large for one block: even a given block cannot be addressed
        // with these sizes. One handed over is freed, as its owner would.
        if (block && owned) std::free(block);
    } else if (block) {
        pixels = static_cast<T*>(block);
        ownsPixels = owned;
    } else {
        pixels = static_cast<T*>(AllocPixelBlock(StoreSpare(), size_t(rowStride) * height * sizeof(T)));
    }
}

template <class T>
MonoStore<T>::~MonoStore() {
    if (pixels && ownsPixels) ReleasePixelBlock(StoreSpare(), pixels, size_t(rowStride) * height * sizeof(T));
}

template <class T>
int MonoStore<T>::BAFFInfo(BAFFmt* fmt, void** px, void** alpha) {
    if (fmt)
        FillFormat(fmt, DepthCode<T>(), sizeof(T), 1, width, height, rowStride * int(sizeof(T)), alphaPlane);
    if (px) *px = pixels;
    if (alpha) *alpha = alphaPlane;
    return 1;
}

template <class T>
void MonoStore<T>::EnsureOwned() {
    if (!ownsPixels && pixels) {
        size_t bytes = size_t(rowStride) * height * sizeof(T);
        T* copy = static_cast<T*>(std::malloc(bytes ? bytes : 1));
        if (!copy) return;
        std::memcpy(copy, pixels, bytes);
        pixels = copy;
        ownsPixels = 1;
        // Must come before SetRealOwner(nullptr): dropping the reference may delete the buffer
        // whose alpha plane is still in use here.
        EnsureAlphaOwned();
        SetRealOwner(nullptr);
    }
    EnsureAlphaOwned();
}

template <class T>
ImgBuffer* MonoStore<T>::Clone() {
    auto* c = new (std::nothrow) MonoStore(width, height, scaling, pixels, 0);
    if (!c) return nullptr;
    c->SetAlphaData(alphaPlane, 0);
    c->EnsureOwned();
    // Still borrowing means that the copy failed. The clone holds no reference on this buffer, so
    // it could be left with a dangling block and is replaced by an empty frame.
    if (!c->ownsPixels) {
        delete c;
        LogImageFallback("copied", width, height);
        return MakeEmptyImgBuffer(width, height);
    }
    c->CopyCloneState(this);
    return c;
}

template <class T>
void MonoStore<T>::GetPix(int x, int y, int n, unsigned char* dst) {
    const T* s = Row(y) + x;
    Factors f(scaling);
    // Repeating the sample in all three channels makes the run read as grey.
    for (int i = 0; i < n; i++, dst += 3) dst[0] = dst[1] = dst[2] = To8(s[i], f);
}

template <class T>
void MonoStore<T>::SetPix(int x, int y, int n, unsigned char* src) {
    T* d = Row(y) + x;
    Factors f(scaling);
    // Colour written to a mono store keeps only its green, here the middle byte; no average is
    // taken. Grey pixels therefore lose nothing beyond the depth, but pure red or blue becomes 0.
    for (int i = 0; i < n; i++) d[i] = From8<T>(src[3 * i + 1], f);
}

template <class T>
void MonoStore<T>::GetPix(int x, int y, int n, Pixel* dst) {
    const T* s = Row(y) + x;
    Factors f(scaling);
    for (int i = 0; i < n; i++) dst[i].r = dst[i].g = dst[i].b = To16(s[i], f);
}

template <class T>
void MonoStore<T>::SetPix(int x, int y, int n, Pixel* src) {
    T* d = Row(y) + x;
    Factors f(scaling);
    for (int i = 0; i < n; i++) d[i] = From16<T>(src[i].g, f);
}

template <class T>
void MonoStore<T>::GetPix(int x, int y, int n, FPixel* dst) {
    const T* s = Row(y) + x;
    Factors f(scaling);
    for (int i = 0; i < n; i++) dst[i].r = dst[i].g = dst[i].b = ToF(s[i], f);
}

template <class T>
void MonoStore<T>::SetPix(int x, int y, int n, FPixel* src) {
    T* d = Row(y) + x;
    Factors f(scaling);
    // Green alone again. The value is in the store's own float units for the float kind, and is
    // clamped to 0 .. 1 for the integer ones.
    for (int i = 0; i < n; i++) d[i] = FromF<T>(src[i].g, f);
}

template <class T>
void MonoStore<T>::SetScaling(float s) {
    if constexpr (sizeof(T) == 4) scaling = s;
}

template <class T>
int MonoStore<T>::PixelBytes() {
    // Unlike the colour kind, this counts whole rows with their padding.
    return rowStride * height * int(sizeof(T));
}

template <class T>
int MonoStore<T>::FloatKind() {
    return sizeof(T) == 4 ? 2 : 0;
}

template <class T>
int MonoStore<T>::GetMonoPix(int x, int y, int n, unsigned char* dst) {
    const T* s = Row(y) + x;
    Factors f(scaling);
    // Float samples are scaled, rounded and clamped on the way out, so a byte run read from a
    // float store and written back may change it.
    for (int i = 0; i < n; i++) dst[i] = To8(s[i], f);
    return 1;
}

template <class T>
int MonoStore<T>::SetMonoPix(int x, int y, int n, unsigned char* src) {
    T* d = Row(y) + x;
    Factors f(scaling);
    for (int i = 0; i < n; i++) d[i] = From8<T>(src[i], f);
    return 1;
}

template <class T>
int MonoStore<T>::GetMonoPix(int x, int y, int n, unsigned short* dst) {
    const T* s = Row(y) + x;
    Factors f(scaling);
    for (int i = 0; i < n; i++) dst[i] = To16(s[i], f);
    return 1;
}

template <class T>
int MonoStore<T>::SetMonoPix(int x, int y, int n, unsigned short* src) {
    T* d = Row(y) + x;
    Factors f(scaling);
    for (int i = 0; i < n; i++) d[i] = From16<T>(src[i], f);
    return 1;
}

template <class T>
int MonoStore<T>::GetMonoPix(int x, int y, int n, float* dst) {
    const T* s = Row(y) + x;
    Factors f(scaling);
    // Integer samples become 0 .. 1, while float samples come out exactly as stored, whatever the
    // scaling.
    for (int i = 0; i < n; i++) dst[i] = ToF(s[i], f);
    return 1;
}

template <class T>
int MonoStore<T>::SetMonoPix(int x, int y, int n, float* src) {
    T* d = Row(y) + x;
    Factors f(scaling);
    for (int i = 0; i < n; i++) d[i] = FromF<T>(src[i], f);
    return 1;
}

// Mono needs no channel order, so one instantiation for each sample type is enough.
template class MonoStore<uint8_t>;
template class MonoStore<uint16_t>;
template class MonoStore<float>;

// ---- constant kinds ----

EmptyImgBuffer::EmptyImgBuffer(int w, int h) : ImgBuffer(w, h) {
    // The preference packs red in the lowest byte, then green, then blue: 0x0080FF gives red 255,
    // green 128, blue 0. It is read once here, so later changes do not reach an existing buffer.
    int c = ColorPref(403);
    red = c & 0xff;
    green = (c >> 8) & 0xff;
    blue = (c >> 16) & 0xff;
}

ImgBuffer* EmptyImgBuffer::Clone() {
    // The constructor reads the preference afresh, so a clone shows the colour current at that
    // moment rather than this buffer's. Depth, frame number and metadata are carried over.
    auto* c = new (std::nothrow) EmptyImgBuffer(width, height);
    if (c) c->CopyCloneState(this);
    return c;
}

void EmptyImgBuffer::GetPix(int, int, int n, unsigned char* dst) {
    for (int i = 0; i < n; i++, dst += 3) {
        dst[0] = uint8_t(blue);
        dst[1] = uint8_t(green);
        dst[2] = uint8_t(red);
    }
}

void EmptyImgBuffer::GetPix(int, int, int n, Pixel* dst) {
    for (int i = 0; i < n; i++) {
        dst[i].r = uint16_t(red * 257);
        dst[i].g = uint16_t(green * 257);
        dst[i].b = uint16_t(blue * 257);
    }
}

void EmptyImgBuffer::GetPix(int, int, int n, FPixel* dst) {
    const float r = 1.0f / 255.0f;
    // Plain division by 255 with no scaling: full level is 1.0 here.
    for (int i = 0; i < n; i++) dst[i] = {float(red) * r, float(green) * r, float(blue) * r};
}

int EmptyImgBuffer::GetMonoPix(int, int, int n, float* dst) {
    // Green stands for the grey level, as it does when colour is written to a mono store.
    for (int i = 0; i < n; i++) dst[i] = float(green) / 255.0f;
    return 1;
}

ImgBuffer* BlackImgBuffer::Clone() {
    auto* c = new (std::nothrow) BlackImgBuffer(width, height);
    if (c) c->CopyCloneState(this);
    return c;
}

void BlackImgBuffer::GetPix(int, int, int n, unsigned char* dst) {
    if (n > 0) std::memset(dst, 0, size_t(3) * n);
}

void BlackImgBuffer::GetPix(int, int, int n, Pixel* dst) {
    if (n > 0) std::memset(dst, 0, sizeof(Pixel) * n);
}

void BlackImgBuffer::GetPix(int, int, int n, FPixel* dst) {
    if (n > 0) std::memset(dst, 0, sizeof(FPixel) * n);
}

void BlackImgBuffer::GetAlpha(int, int, int n, unsigned char* dst) {
    // Alpha is 0 everywhere without looking at any plane, the value the base class would derive
    // from black pixels.
    if (n > 0) std::memset(dst, 0, size_t(n));
}

int BlackImgBuffer::GetMonoPix(int, int, int n, float* dst) {
    if (n > 0) std::memset(dst, 0, sizeof(float) * n);
    return 1;
}

// ---- factories ----

ImgBuffer* MakeGenericImgBuffer(int w, int h, void* pixels, int owned) {
    // An owned block passes to the buffer, which also frees it when the sizes are refused; a null
    // block makes the store allocate its own. The text at the end is used only in the log. The
    // other factories follow the same pattern.
    return KeepOrEmpty(new (std::nothrow) Generic24(w, h, pixels, owned), w, h, "8-bit");
}

ImgBuffer* MakeGenericImgBuffer16(int w, int h, void* pixels, int owned) {
    return KeepOrEmpty(new (std::nothrow) Generic48(w, h, pixels, owned), w, h, "16-bit");
}

ImgBuffer* MakeGenericFloatImgBuffer(int w, int h, float scaling, void* pixels, int owned) {
    return KeepOrEmpty(new (std::nothrow) GenericFloat(w, h, scaling, pixels, owned), w, h, "float");
}

ImgBuffer* MakeMonoImgBuffer(int w, int h, void* pixels, int owned) {
    return KeepOrEmpty(new (std::nothrow) Mono24(w, h, pixels, owned), w, h, "8-bit mono");
}

ImgBuffer* MakeMonoImgBuffer16(int w, int h, void* pixels, int owned) {
    return KeepOrEmpty(new (std::nothrow) Mono48(w, h, pixels, owned), w, h, "16-bit mono");
}

ImgBuffer* MakeMonoFloatImgBuffer(int w, int h, float scaling, void* pixels, int owned) {
    return KeepOrEmpty(new (std::nothrow) MonoFloat(w, h, scaling, pixels, owned), w, h, "float mono");
}

void LogOversizeImage(const char* kind, int w, int h) {
    // Images can be made while there is no log, in which case the fallback goes unreported.
    if (!loggia) return;
    char msg[160];
    std::snprintf(msg, sizeof msg,
                  "A %d x %d %s image is too large for one pixel block: an empty frame stands in for it", w,
                  h, kind);
    loggia->ReportLogged(msg);
}

ImgBuffer* MakeEmptyImgBuffer(int w, int h) { return new (std::nothrow) EmptyImgBuffer(w, h); }

ImgBuffer* MakeBlackImgBuffer(int w, int h) { return new (std::nothrow) BlackImgBuffer(w, h); }

ImgBuffer* StandInOf(ImgBuffer* prepared) {
    // Null and frames that are already empty come back as they are, with their reference
    // untouched.
    if (!prepared || dynamic_cast<EmptyImgBuffer*>(prepared)) return prepared;
    // The size has to be read before the release, which may delete prepared. The caller's
    // reference is used up, and the blank starts with a count of 0.
    ImgBuffer* blank = MakeEmptyImgBuffer(prepared->Wid(), prepared->Hei());
    prepared->OptRelease();
    return blank;
}

ImgBuffer* MakeRequestedBuffer(int w, int h, int requested, int native) {
    // With requested -1 the native depth decides. If that is -1 too, none of the tests below match
    // and the buffer is 8-bit.
    int code = requested == -1 ? native : requested;
    ImgBuffer* b;
    if (code == kDepth16)
        b = MakeGenericImgBuffer16(w, h, nullptr, 1);
    else if (code == kDepthHalf || code == 100)
        b = MakeGenericHalfImgBuffer(w, h, 1.0f, nullptr, 1);
    else if (code == kDepthFloat)
        b = MakeGenericFloatImgBuffer(w, h, 1.0f, nullptr, 1);
    else
        b = MakeGenericImgBuffer(w, h, nullptr, 1);
    // Records the depth given as native, not the one just made: requested 0 with native 1 gives an
    // 8-bit buffer whose native depth is 16-bit.
    if (b) b->SetNativeDepth(native);
    return b;
}

ImgBuffer* FrameOrNull(ImgBuffer* b) {
    if (b && dynamic_cast<EmptyImgBuffer*>(b)) {
        b->OptRelease();
        return nullptr;
    }
    return b;
}

ImgBuffer* MakeMatchingBuffer(int w, int h, ImgBuffer* like) {
    int mono = like->IsMono();
    ImgBuffer* b;
    // FloatKind is asked first and settles the float and half kinds; only integer kinds need
    // Is16Bit to choose between the two remaining depths.
    switch (like->FloatKind()) {
        case 2:
            b = mono ? MakeMonoFloatImgBuffer(w, h, like->GetScaling(), nullptr, 1)
                     : MakeGenericFloatImgBuffer(w, h, like->GetScaling(), nullptr, 1);
            break;
        case 1:
            b = mono ? MakeMonoHalfImgBuffer(w, h, like->GetScaling(), nullptr, 1)
                     : MakeGenericHalfImgBuffer(w, h, like->GetScaling(), nullptr, 1);
            break;
        default:
            if (like->Is16Bit())
                b = mono ? MakeMonoImgBuffer16(w, h, nullptr, 1) : MakeGenericImgBuffer16(w, h, nullptr, 1);
            else
                b = mono ? MakeMonoImgBuffer(w, h, nullptr, 1) : MakeGenericImgBuffer(w, h, nullptr, 1);
    }
    // Besides kind and scaling, only the metadata is taken over. Pixels and alpha are not copied,
    // so the caller has to fill them.
    if (b) b->MetaImport(like);
    return b;
}

ImgBuffer* MakeThinCopy(ImgBuffer* source) {
    if (!source) return nullptr;
    BAFFmt fmt;
    void* px = nullptr;
    void* alpha = nullptr;
    // A kind without a plain memory layout answers 0 and cannot be shared this way.
    if (!source->BAFFInfo(&fmt, &px, &alpha)) return nullptr;
    int w = fmt.width, h = fmt.height;
    ImgBuffer* c = nullptr;
    if (fmt.channels == 3) {
        switch (fmt.depthCode) {
            case kDepth8:
                c = MakeGenericImgBuffer(w, h, px, 0);
                break;
            case kDepth16:
                c = MakeGenericImgBuffer16(w, h, px, 0);
                break;
            case kDepthHalf:
                c = MakeGenericHalfImgBuffer(w, h, 1.0f, px, 0);
                break;
            case kDepthFloat:
                c = MakeGenericFloatImgBuffer(w, h, 1.0f, px, 0);
                break;
            default:
                return nullptr;
        }
    } else if (fmt.channels == 1) {
        switch (fmt.depthCode) {
            case kDepth8:
                c = MakeMonoImgBuffer(w, h, px, 0);
                break;
            case kDepth16:
                c = MakeMonoImgBuffer16(w, h, px, 0);
                break;
            case kDepthHalf:
                c = MakeMonoHalfImgBuffer(w, h, 1.0f, px, 0);
                break;
            case kDepthFloat:
                c = MakeMonoFloatImgBuffer(w, h, 1.0f, px, 0);
                break;
            default:
                return nullptr;
        }
    } else {
        return nullptr;
    }
    if (!c) return nullptr;
    c->SetNativeDepth(fmt.depthCode);
    c->MetaImport(source);
    // The reference keeps the borrowed pixels and alpha alive. It is dropped when the copy is
    // destroyed or EnsureOwned has copied the pixels; a source that nobody else holds is deleted
    // at that point.
    c->SetRealOwner(source);
    // Passed as borrowed, so the copy never frees the source's plane. A null plane marks the copy
    // as known to have no alpha.
    c->SetAlphaData(static_cast<unsigned char*>(alpha), 0);
    return c;
}
