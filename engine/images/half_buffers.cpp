/*
 * GenericHalf keeps a frame as R, G, B halves and MonoHalf as one half per pixel; rows are
 * converted to and from the callers' formats on each access. Byte reads look the pattern up in a
 * table built for the current scaling, while the other scaled transfers pass through a small stack
 * array of floats. Byte and 16-bit values are multiplied by the scaling when read and divided by
 * it when written; floats and halves pass unscaled. The pixel block is owned or borrowed, and
 * EnsureOwned replaces a borrowed one by a copy. The factories hand out an empty buffer when the
 * block or the table is lacking.
 */
#include "engine/images/half_buffers.h"

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/images/checked_size.h"
#include "engine/images/img_kinds.h"
#include "engine/images/spare_block.h"

namespace {

// Pixels converted per staging pass: the float copy lives on the stack.
constexpr int kChunk = 64;

// Fast is fixed at compile time, so the processor is tested once per row, not once per chunk. Fast
// = true may only run where the instructions exist.
template <bool Fast>
void H2F(const half* s, float* d, int n) {
    if constexpr (Fast)
        FastConvertHalfToFloat(s, d, n);
    else
        SoftConvertHalfToFloat(s, d, n);
}

template <bool Fast>
void F2H(const float* s, half* d, int n) {
    if constexpr (Fast)
        FastConvertFloatToHalf(s, d, n);
    else
        SoftConvertFloatToHalf(s, d, n);
}

// NaN fails the first comparison and becomes 0, and the cast only sees values in 0..65535. A t of
// 32767.5 rounds to the even 32768.
inline uint16_t Clamp16(float t) {
    t = t > 0.0f ? t : 0.0f;
    t = t < 65535.0f ? t : 65535.0f;
    return uint16_t(std::nearbyint(t));
}

// The shared identity table for scaling 1.0, else a table of the buffer's own.
unsigned char* TableFor(float s) {
    if (s == 1.0f) {
        BuildHalfIdentity();
        return halfByteIdentity;
    }
    return BuildHalfByteTable(s);
}

// The shared table serves other buffers too and must not be freed; a null table is harmless here.
void FreeOwnTable(unsigned char* t) {
    if (t != halfByteIdentity) std::free(t);
}

void FillHalfFormat(BAFFmt* fmt, int channels, int w, int h, int rowStride, const unsigned char* alpha) {
    std::memset(fmt, 0, sizeof *fmt);
    fmt->depthCode = kDepthHalf;
    fmt->bytesPerChannel = 2;
    fmt->channels = channels;
    fmt->width = w;
    fmt->height = h;
    // rowStride counts halves, padding included, so this is the step between rows and can exceed
    // the bytes the pixels fill.
    fmt->rowBytes = 2 * rowStride;
    fmt->hasAlpha = alpha ? 1 : 0;
    // The alpha plane has one byte per pixel and no row padding.
    fmt->alphaRowBytes = alpha ? w : 0;
}

half* OwnCopy(const half* block, int rowStride, int height) {
    size_t bytes = size_t(2) * rowStride * height;
    // malloc(0) may return null, which would look like a failed copy, so an empty block still asks
    // for one byte.
    half* c = static_cast<half*>(std::malloc(bytes ? bytes : 1));
    if (c) std::memcpy(c, block, bytes);
    return c;
}

// A given block (owned or borrowed), else one from the half spare or the heap.
half* AdoptHalfBlock(void* block, int owned, int rowStride, int height, unsigned* owns) {
    if (rowStride < 0) {
        // Too large for one block; one handed over is freed, as its owner would.
        if (block && owned) std::free(block);
        *owns = 0;
        return nullptr;
    }
    // The size is not checked: the block must hold rowStride * height halves. A borrowed one must
    // stay valid for as long as the buffer uses it.
    if (block) {
        *owns = owned ? 1 : 0;
        return static_cast<half*>(block);
    }
    *owns = 1;
    return static_cast<half*>(AllocPixelBlock(HalfSpare(), size_t(2) * size_t(rowStride) * size_t(height)));
}

void ReleaseHalfBlock(half* pixels, unsigned owns, int rowStride, int height, unsigned char* table) {
    // The byte count repeats the product used at allocation, as the two must agree. An oversize
    // buffer has owns = 0, so its negative rowStride never reaches the casts.
    if (owns && pixels)
        ReleasePixelBlock(HalfSpare(), pixels, size_t(2) * size_t(rowStride) * size_t(height));
    FreeOwnTable(table);
}

// Copies a borrowed block. A real owner is kept until the buffer goes: it is
// harmless once the pixels are copied, and the alpha plane may still be the owner's.
void OwnHalfBlock(half*& pixels, unsigned& owns, int rowStride, int height) {
    if (owns || !pixels) return;
    // pixels and owns change only once the copy exists. On failure the buffer goes on borrowing,
    // which FinishHalfClone detects through Owns().
    if (half* c = OwnCopy(pixels, rowStride, height)) {
        pixels = c;
        owns = 1;
    }
}

// The end of a clone: it owns its copy, or an empty frame stands in.
template <class K>
ImgBuffer* FinishHalfClone(K* c, ImgBuffer* from, int w, int h) {
    if (!c) return nullptr;
    // The alpha plane is attached first, marked as not owned, so that EnsureOwned deals with
    // pixels and alpha together.
    c->SetAlphaData(from->GetAlphaData(), 0);
    c->EnsureOwned();
    // A clone still borrowing would depend on the source's block, so it is not returned. Deleting
    // it leaves that block alone, because owns is still 0.
    if (!c->Owns() || !c->ByteTable()) {
        delete c;
        LogImageFallback("copied half", w, h);
        return MakeEmptyImgBuffer(w, h);
    }
    c->SetNativeDepth(from->GetNativeDepth());
    c->SetFrame(from->GetFrame());
    c->MetaImport(from);
    return c;
}

}  // namespace

// ---- GenericHalf ----

GenericHalf::GenericHalf(int w, int h, float s, void* block, int owned)
    : ImgBuffer(w, h), rowStride(checked_size::PaddedStride(width, height, 3, 2)), byteTable(TableFor(1.0f)) {
    // byteTable already points at the shared table, so SetScaling's FreeOwnTable has nothing to
    // release; without that it would free an unset pointer.
    SetScaling(s);
    pixels = AdoptHalfBlock(block, owned, rowStride, height, &ownsPixels);
}

GenericHalf::~GenericHalf() { ReleaseHalfBlock(pixels, ownsPixels, rowStride, height, byteTable); }

// Stored halves are not changed, only how they map to bytes and 16-bit values: a half of 1.0 reads
// as byte 255 at scaling 1.0 and as 128 at 0.5.
void GenericHalf::SetScaling(float s) {
    scaling = s;
    FreeOwnTable(byteTable);
    byteTable = TableFor(s);
}

int GenericHalf::BAFFInfo(BAFFmt* fmt, void** px, void** alpha) {
    if (fmt) FillHalfFormat(fmt, 3, width, height, rowStride, alphaPlane);
    if (px) *px = pixels;
    if (alpha) *alpha = alphaPlane;
    return 1;
}

void GenericHalf::EnsureOwned() {
    OwnHalfBlock(pixels, ownsPixels, rowStride, height);
    EnsureAlphaOwned();
}

ImgBuffer* GenericHalf::Clone() {
    return FinishHalfClone(new (std::nothrow) GenericHalf(Wid(), Hei(), scaling, pixels, 0), this, width,
                           height);
}

// Halves lie as R, G, B and bytes leave as B, G, R, hence s[2] first. Scaling, clamping and
// rounding are already in the table.
void GenericHalf::GetPix(int x, int y, int n, unsigned char* dst) {
    const half* s = Row(y) + 3 * x;
    const unsigned char* t = byteTable;
    for (int i = 0; i < n; i++, s += 3, dst += 3) {
        dst[0] = t[s[2].bits];
        dst[1] = t[s[1].bits];
        dst[2] = t[s[0].bits];
    }
}

// Undoes what the byte table applies: byte 255 is stored as 1.0 at scaling 1.0 and as about 2.0 at
// 0.5.
template <bool Fast>
void GenericHalf::SetBytes(int x, int y, int n, const unsigned char* src) {
    float f[3 * kChunk];
    float r = 1.0f / (255.0f * scaling);
    half* d = Row(y) + 3 * x;
    // Long rows go in pieces that fit the stack array: n = 150 gives 64, 64 and 22. A zero or
    // negative n does nothing.
    for (int done = 0; done < n; done += kChunk) {
        int m = n - done < kChunk ? n - done : kChunk;
        const unsigned char* s = src + 3 * done;
        for (int i = 0; i < m; i++) {
            f[3 * i] = float(s[3 * i + 2]) * r;
            f[3 * i + 1] = float(s[3 * i + 1]) * r;
            f[3 * i + 2] = float(s[3 * i]) * r;
        }
        F2H<Fast>(f, d + 3 * done, 3 * m);
    }
}

template <bool Fast>
void GenericHalf::SetPixels(int x, int y, int n, const Pixel* src) {
    float f[3 * kChunk];
    float r = 1.0f / (65535.0f * scaling);
    half* d = Row(y) + 3 * x;
    for (int done = 0; done < n; done += kChunk) {
        int m = n - done < kChunk ? n - done : kChunk;
        for (int i = 0; i < m; i++) {
            f[3 * i] = float(src[done + i].r) * r;
            f[3 * i + 1] = float(src[done + i].g) * r;
            f[3 * i + 2] = float(src[done + i].b) * r;
        }
        F2H<Fast>(f, d + 3 * done, 3 * m);
    }
}

// Scaling happens in float and Clamp16 limits the result: at scaling 1.0 a half of 2.0 gives
// 131070, stored as 65535. Only r, g and b of dst are written.
template <bool Fast>
void GenericHalf::GetPixels(int x, int y, int n, Pixel* dst) {
    float f[3 * kChunk];
    float k = 65535.0f * scaling;
    const half* s = Row(y) + 3 * x;
    for (int done = 0; done < n; done += kChunk) {
        int m = n - done < kChunk ? n - done : kChunk;
        H2F<Fast>(s + 3 * done, f, 3 * m);
        for (int i = 0; i < m; i++) {
            dst[done + i].r = Clamp16(k * f[3 * i]);
            dst[done + i].g = Clamp16(k * f[3 * i + 1]);
            dst[done + i].b = Clamp16(k * f[3 * i + 2]);
        }
    }
}

// Grey is (R + 2G + B) / 4 of the stored values, neither scaled nor clamped: a green of 1.0 alone
// gives 0.5.
template <bool Fast>
void GenericHalf::GetGrey(int x, int y, int n, float* dst) {
    float f[3 * kChunk];
    const half* s = Row(y) + 3 * x;
    for (int done = 0; done < n; done += kChunk) {
        int m = n - done < kChunk ? n - done : kChunk;
        H2F<Fast>(s + 3 * done, f, 3 * m);
        for (int i = 0; i < m; i++) dst[done + i] = (2.0f * f[3 * i + 1] + f[3 * i] + f[3 * i + 2]) * 0.25f;
    }
}

void GenericHalf::SetPix(int x, int y, int n, unsigned char* src) {
    if (HasHalfInstructions()) return FastSetPix(x, y, n, src);
    SetBytes<false>(x, y, n, src);
}
void GenericHalf::FastSetPix(int x, int y, int n, unsigned char* src) { SetBytes<true>(x, y, n, src); }

void GenericHalf::GetPix(int x, int y, int n, Pixel* dst) {
    if (HasHalfInstructions()) return FastGetPix(x, y, n, dst);
    GetPixels<false>(x, y, n, dst);
}
void GenericHalf::FastGetPix(int x, int y, int n, Pixel* dst) { GetPixels<true>(x, y, n, dst); }

void GenericHalf::SetPix(int x, int y, int n, Pixel* src) {
    if (HasHalfInstructions()) return FastSetPix(x, y, n, src);
    SetPixels<false>(x, y, n, src);
}
void GenericHalf::FastSetPix(int x, int y, int n, Pixel* src) { SetPixels<true>(x, y, n, src); }

void GenericHalf::GetPix(int x, int y, int n, FPixel* dst) {
    // Treats the pixels as one run of 3 * n floats, which relies on FPixel being r, g, b without
    // padding.
    if (n > 0) ConvertHalfToFloat(Row(y) + 3 * x, &dst->r, 3 * n);
}

void GenericHalf::SetPix(int x, int y, int n, FPixel* src) {
    if (n > 0) ConvertFloatToHalf(&src->r, Row(y) + 3 * x, 3 * n);
}

void GenericHalf::GetPix(int x, int y, int n, half* dst) {
    // Six bytes per pixel, copied bit for bit. The test on n also keeps a negative count from
    // turning into a huge size_t.
    if (n > 0) std::memcpy(dst, Row(y) + 3 * x, size_t(6) * n);
}

void GenericHalf::SetPix(int x, int y, int n, half* src) {
    if (n > 0) std::memcpy(Row(y) + 3 * x, src, size_t(6) * n);
}

int GenericHalf::GetMonoPix(int x, int y, int n, float* dst) {
    if (HasHalfInstructions()) {
        FastGetMonoPix(x, y, n, dst);
        return 1;
    }
    GetGrey<false>(x, y, n, dst);
    return 1;
}
void GenericHalf::FastGetMonoPix(int x, int y, int n, float* dst) { GetGrey<true>(x, y, n, dst); }

// ---- MonoHalf ----

MonoHalf::MonoHalf(int w, int h, float s, void* block, int owned)
    : ImgBuffer(w, h), rowStride(checked_size::PaddedStride(width, height, 1, 2)), byteTable(TableFor(1.0f)) {
    // As in GenericHalf, byteTable must hold a valid pointer before this call.
    SetScaling(s);
    pixels = AdoptHalfBlock(block, owned, rowStride, height, &ownsPixels);
}

MonoHalf::~MonoHalf() { ReleaseHalfBlock(pixels, ownsPixels, rowStride, height, byteTable); }

void MonoHalf::SetScaling(float s) {
    scaling = s;
    FreeOwnTable(byteTable);
    byteTable = TableFor(s);
}

int MonoHalf::BAFFInfo(BAFFmt* fmt, void** px, void** alpha) {
    if (fmt) FillHalfFormat(fmt, 1, width, height, rowStride, alphaPlane);
    if (px) *px = pixels;
    if (alpha) *alpha = alphaPlane;
    return 1;
}

void MonoHalf::EnsureOwned() {
    OwnHalfBlock(pixels, ownsPixels, rowStride, height);
    EnsureAlphaOwned();
}

ImgBuffer* MonoHalf::Clone() {
    return FinishHalfClone(new (std::nothrow) MonoHalf(Wid(), Hei(), scaling, pixels, 0), this, width,
                           height);
}

// V is the outside value type: bytes and 16-bit values are scaled, floats not.
template <bool Fast, class V>
void MonoHalf::Store(int x, int y, int n, const V* src, int step) {
    float f[kChunk];
    // Full scale is 255 for bytes and 65535 for 16-bit values; at scaling 2.0 a 16-bit 65535 is
    // stored as about 0.5.
    float r = sizeof(V) == 1   ? 1.0f / (255.0f * scaling)
              : sizeof(V) == 2 ? 1.0f / (65535.0f * scaling)
                               : 1.0f;
    half* d = Row(y) + x;
    for (int done = 0; done < n; done += kChunk) {
        int m = n - done < kChunk ? n - done : kChunk;
        if constexpr (sizeof(V) == 4) {
            // step counts values of V, not bytes, so a caller picks one component of a larger
            // pixel by offsetting src.
            for (int i = 0; i < m; i++) f[i] = float(src[size_t(done + i) * step]);
        } else {
            for (int i = 0; i < m; i++) f[i] = float(src[size_t(done + i) * step]) * r;
        }
        F2H<Fast>(f, d + done, m);
    }
}

// V must be a 16-bit type or float, since anything else would take the unscaled branch; byte reads
// use byteTable instead.
template <bool Fast, class V>
void MonoHalf::Load(int x, int y, int n, V* dst, int step) {
    float f[kChunk];
    float k = 65535.0f * scaling;
    const half* s = Row(y) + x;
    for (int done = 0; done < n; done += kChunk) {
        int m = n - done < kChunk ? n - done : kChunk;
        H2F<Fast>(s + done, f, m);
        for (int i = 0; i < m; i++) {
            if constexpr (sizeof(V) == 2)
                dst[size_t(done + i) * step] = Clamp16(k * f[i]);
            else
                dst[size_t(done + i) * step] = f[i];
        }
    }
}

void MonoHalf::GetPix(int x, int y, int n, unsigned char* dst) {
    const half* s = Row(y) + x;
    for (int i = 0; i < n; i++, dst += 3) dst[0] = dst[1] = dst[2] = byteTable[s[i].bits];
}

void MonoHalf::GetPix(int x, int y, int n, Pixel* dst) {
    if (HasHalfInstructions()) return FastGetPix(x, y, n, dst);
    // Step 4 fills the g of each Pixel, which is then copied to r and b; the fourth component is
    // left as it was.
    Load<false>(x, y, n, &dst->g, 4);
    for (int i = 0; i < n; i++) dst[i].r = dst[i].b = dst[i].g;
}
void MonoHalf::FastGetPix(int x, int y, int n, Pixel* dst) {
    Load<true>(x, y, n, &dst->g, 4);
    for (int i = 0; i < n; i++) dst[i].r = dst[i].b = dst[i].g;
}

void MonoHalf::GetPix(int x, int y, int n, FPixel* dst) {
    if (HasHalfInstructions()) return FastGetPix(x, y, n, dst);
    Load<false>(x, y, n, &dst->g, 3);
    for (int i = 0; i < n; i++) dst[i].r = dst[i].b = dst[i].g;
}
void MonoHalf::FastGetPix(int x, int y, int n, FPixel* dst) {
    Load<true>(x, y, n, &dst->g, 3);
    for (int i = 0; i < n; i++) dst[i].r = dst[i].b = dst[i].g;
}

void MonoHalf::SetPix(int x, int y, int n, unsigned char* src) {
    if (HasHalfInstructions()) return FastSetPix(x, y, n, src);
    // src + 1 with step 3 takes the middle, green, byte of each triple: (10, 20, 30) stores 20 and
    // drops the rest.
    Store<false>(x, y, n, src + 1, 3);
}
void MonoHalf::FastSetPix(int x, int y, int n, unsigned char* src) { Store<true>(x, y, n, src + 1, 3); }

void MonoHalf::SetPix(int x, int y, int n, Pixel* src) {
    if (HasHalfInstructions()) return FastSetPix(x, y, n, src);
    // Only green is kept here too; r and b are ignored, not averaged in.
    Store<false>(x, y, n, &src->g, 4);
}
void MonoHalf::FastSetPix(int x, int y, int n, Pixel* src) { Store<true>(x, y, n, &src->g, 4); }

void MonoHalf::SetPix(int x, int y, int n, FPixel* src) {
    if (HasHalfInstructions()) return FastSetPix(x, y, n, src);
    Store<false>(x, y, n, &src->g, 3);
}
void MonoHalf::FastSetPix(int x, int y, int n, FPixel* src) { Store<true>(x, y, n, &src->g, 3); }

int MonoHalf::GetMonoPix(int x, int y, int n, unsigned char* dst) {
    const half* s = Row(y) + x;
    for (int i = 0; i < n; i++) dst[i] = byteTable[s[i].bits];
    return 1;
}

int MonoHalf::SetMonoPix(int x, int y, int n, unsigned char* src) {
    if (HasHalfInstructions()) return FastSetMonoPix(x, y, n, src);
    Store<false>(x, y, n, src, 1);
    return 1;
}
int MonoHalf::FastSetMonoPix(int x, int y, int n, unsigned char* src) {
    Store<true>(x, y, n, src, 1);
    return 1;
}

int MonoHalf::GetMonoPix(int x, int y, int n, unsigned short* dst) {
    if (HasHalfInstructions()) return FastGetMonoPix(x, y, n, dst);
    Load<false>(x, y, n, dst, 1);
    return 1;
}
int MonoHalf::FastGetMonoPix(int x, int y, int n, unsigned short* dst) {
    Load<true>(x, y, n, dst, 1);
    return 1;
}

int MonoHalf::SetMonoPix(int x, int y, int n, unsigned short* src) {
    if (HasHalfInstructions()) return FastSetMonoPix(x, y, n, src);
    Store<false>(x, y, n, src, 1);
    return 1;
}
int MonoHalf::FastSetMonoPix(int x, int y, int n, unsigned short* src) {
    Store<true>(x, y, n, src, 1);
    return 1;
}

// Floats come back as stored, so scaling has no effect and values below 0 or above 1.0 survive.
int MonoHalf::GetMonoPix(int x, int y, int n, float* dst) {
    if (HasHalfInstructions()) return FastGetMonoPix(x, y, n, dst);
    Load<false>(x, y, n, dst, 1);
    return 1;
}
int MonoHalf::FastGetMonoPix(int x, int y, int n, float* dst) {
    Load<true>(x, y, n, dst, 1);
    return 1;
}

// Stored without scaling; a value beyond the half range, such as 70000, becomes infinity.
int MonoHalf::SetMonoPix(int x, int y, int n, float* src) {
    if (HasHalfInstructions()) return FastSetMonoPix(x, y, n, src);
    Store<false>(x, y, n, src, 1);
    return 1;
}
int MonoHalf::FastSetMonoPix(int x, int y, int n, float* src) {
    Store<true>(x, y, n, src, 1);
    return 1;
}

// ---- factories ----

ImgBuffer* MakeGenericHalfImgBuffer(int w, int h, float scaling, void* pixels, int owned) {
    auto* b = new (std::nothrow) GenericHalf(w, h, scaling, pixels, owned);
    // Both parts are required, because byte reads index the table and rows address the block
    // without testing either.
    if (b && b->HasBlock() && b->ByteTable()) return b;
    // A negative stride marks a size too large for one block. It must be read before b is deleted.
    if (b && b->RowStride() < 0)
        LogOversizeImage("half", w, h);
    else
        LogImageFallback("half", w, h);
    delete b;
    return MakeEmptyImgBuffer(w, h);
}

ImgBuffer* MakeMonoHalfImgBuffer(int w, int h, float scaling, void* pixels, int owned) {
    auto* b = new (std::nothrow) MonoHalf(w, h, scaling, pixels, owned);
    if (b && b->HasBlock() && b->ByteTable()) return b;
    if (b && b->RowStride() < 0)
        LogOversizeImage("half mono", w, h);
    else
        LogImageFallback("half mono", w, h);
    // Does nothing for a null b; otherwise the destructor releases whichever parts were obtained.
    delete b;
    return MakeEmptyImgBuffer(w, h);
}
