/*
 * Implements what the image kinds share: reference counting, an 8-bit alpha plane, metadata sorted
 * by name, and fallbacks for pixel access that a kind need not supply itself. The FPixel fallbacks
 * go through the kind's own 16-bit Pixel runs, and alpha reads without a plane go through its byte
 * pixels. A buffer may borrow its alpha plane from another one; realOwner then holds a counted
 * reference that keeps the lender alive until the borrower is destroyed or SetRealOwner replaces
 * it.
 */
#include "engine/images/img_buffer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/platform/threads.h"

namespace {

// A null string is copied as an empty one, so a null result means only that malloc failed. The
// copy is released with std::free.
char* CopyText(const char* s) {
    if (!s) s = "";
    size_t n = std::strlen(s) + 1;
    char* c = static_cast<char*>(std::malloc(n));
    if (c) std::memcpy(c, s, n);
    return c;
}

}  // namespace

// ---- MetaDict ----

MetaElement::MetaElement(const char* n, const char* v) : name(CopyText(n)), value(CopyText(v)) {}

MetaElement::~MetaElement() {
    std::free(name);
    std::free(value);
}

MetaDict::~MetaDict() {
    for (MetaElement* e : items) delete e;
    items.Free();
}

// lo and hi both lie outside the range still to be searched, so an empty table ends at once with
// hi = 0. With names a, c, e and the search for d: mid 1 (c) sets lo = 1, mid 2 (e) sets hi = 2,
// and 2 is where d belongs.
int MetaDict::Search(const char* name, int* hiOut) const {
    int lo = -1, hi = items.Count();
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        int c = std::strcmp(items[mid]->name, name);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid;
        else
            hi = mid;
    }
    if (hiOut) *hiOut = hi;
    return -1;
}

int MetaDict::Index(const char* name) const { return name ? Search(name, nullptr) : -1; }

const char* MetaDict::Value(const char* name) const {
    int i = Index(name);
    return i >= 0 ? items[i]->value : "";
}

void MetaDict::Add(const char* name, const char* value) {
    if (!name) return;
    int hi = 0;
    int i = Search(name, &hi);
    if (i >= 0) {
        // The new value is copied before the old one is freed: a failed copy keeps the old value,
        // and value may even point at the string being replaced.
        char* v = CopyText(value);
        if (!v) return;
        std::free(items[i]->value);
        items[i]->value = v;
        return;
    }
    MetaElement* e = new (std::nothrow) MetaElement(name, value);
    if (!e) return;
    // An entry whose strings could not be copied is dropped here, so Search never hands a null
    // name to strcmp.
    if (!e->name || !e->value || items.Insert(hi, 1, &e) < 0) delete e;
}

void MetaDict::Drop(const char* name) {
    int i = Index(name);
    if (i < 0) return;
    delete items[i];
    items.Delete(i, 1);
}

// Names present on both sides take the other dictionary's value; names found only here stay.
void MetaDict::Import(const MetaDict& other) {
    if (&other == this) return;
    for (int i = 0; i < other.NElement(); i++) Add(other.Name(i), other.Value(i));
}

// ---- ImgBuffer ----

ImgBuffer::ImgBuffer(int w, int h) : width(w > 0 ? w : 0), height(h > 0 ? h : 0) {}

ImgBuffer::~ImgBuffer() {
    if (alphaOwned) std::free(alphaPlane);
    if (realOwner) realOwner->OptRelease();
    delete meta;
}

int ImgBuffer::OptAddRef() { return _InterlockedIncrement(&refCount); }

// A buffer that was never held goes from 0 to -1 and is deleted too. The count is returned from
// the local n because the object may be gone by then.
int ImgBuffer::OptRelease() {
    int n = _InterlockedDecrement(&refCount);
    if (n <= 0) delete this;
    return n;
}

int ImgBuffer::BAFFInfo(BAFFmt*, void**, void**) { return 0; }

int ImgBuffer::GetGreyFrame(unsigned char* dst, size_t stride) {
    for (int y = 0; y < height; y++)
        if (!GetGreyBytes(0, y, width, dst + size_t(y) * stride)) return 0;
    return 1;
}

void ImgBuffer::EnsureAlphaOwned() {
    if (alphaOwned || !alphaPlane) return;
    size_t n = size_t(width) * size_t(height);
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(n ? n : 1));
    // Without memory the plane stays borrowed; its owner keeps it alive.
    if (!copy) return;
    std::memcpy(copy, alphaPlane, n);
    alphaPlane = copy;
    alphaOwned = 1;
}

void ImgBuffer::SetRealOwner(ImgBuffer* owner) {
    // Adding before releasing makes setting the same owner again harmless.
    if (owner) owner->OptAddRef();
    if (realOwner) realOwner->OptRelease();
    realOwner = owner;
}

// Converts in chunks of at most 16 pixels through a stack array: n = 20 makes one chunk of 16 and
// one of 4. Kinds that store floats gain by overriding this, as the values here have only 16-bit
// steps.
void ImgBuffer::GetPix(int x, int y, int n, FPixel* dst) {
    Pixel run[16];
    float r = 1.0f / (65535.0f * GetScaling());
    for (int done = 0; done < n; done += 16) {
        int k = n - done < 16 ? n - done : 16;
        GetPix(x + done, y, k, run);
        for (int i = 0; i < k; i++) {
            dst[done + i].r = run[i].r * r;
            dst[done + i].g = run[i].g * r;
            dst[done + i].b = run[i].b * r;
        }
    }
}

namespace {

// The comparisons send NaN to 0 and keep the conversion to uint16_t in range.
uint16_t Quant16(float f, float k) {
    float t = f * k;
    t = t > 0.0f ? t : 0.0f;
    t = t < 65535.0f ? t : 65535.0f;
    return uint16_t(std::nearbyint(t));
}

}  // namespace

void ImgBuffer::SetPix(int x, int y, int n, FPixel* src) {
    Pixel run[16] = {};
    float k = 65535.0f * GetScaling();
    for (int done = 0; done < n; done += 16) {
        int m = n - done < 16 ? n - done : 16;
        for (int i = 0; i < m; i++) {
            run[i].r = Quant16(src[done + i].r, k);
            run[i].g = Quant16(src[done + i].g, k);
            run[i].b = Quant16(src[done + i].b, k);
        }
        SetPix(x + done, y, m, run);
    }
}

int ImgBuffer::AlphaBytes() { return alphaMode == 1 ? width * height : 0; }

// Frees an owned plane before taking the new one. With owned set, the plane is later released by
// std::free, so it must come from malloc; otherwise it must outlive its use here.
void ImgBuffer::SetAlphaData(unsigned char* plane, int owned) {
    if (alphaOwned) std::free(alphaPlane);
    if (plane) {
        alphaPlane = plane;
        alphaOwned = owned;
        alphaMode = 1;
    } else {
        alphaPlane = nullptr;
        alphaOwned = 1;
        alphaMode = -1;
    }
}

void ImgBuffer::SetAlphaMode(int mode) {
    if (alphaOwned) std::free(alphaPlane);
    alphaPlane = nullptr;
    alphaOwned = 1;
    alphaMode = mode;
    if (mode == 1) {
        size_t n = size_t(width) * size_t(height);
        // The new plane is not cleared: its bytes are undefined until SetAlpha or another write
        // fills them.
        alphaPlane = static_cast<unsigned char*>(std::malloc(n ? n : 1));
    }
}

void ImgBuffer::GetAlpha(int x, int y, int n, unsigned char* dst) {
    if (alphaPlane) {
        if (n > 0) std::memcpy(dst, alphaPlane + size_t(y) * width + x, size_t(n));
        return;
    }
    unsigned char p[3];
    // Without a plane, alpha is a key on black: a pixel with any non-zero byte counts as opaque.
    for (int i = 0; i < n; i++) {
        GetPix(x + i, y, 1, p);
        dst[i] = (p[0] | p[1] | p[2]) ? 255 : 0;
    }
}

double ImgBuffer::GetAlpha(const PoinT& p) {
    double rx = std::nearbyint(p.x), ry = std::nearbyint(p.y);
    // The range is checked on the doubles, before the conversion to int, so huge coordinates never
    // reach the cast. Written with negation, the first two tests also reject NaN.
    if (!(rx >= 0) || !(ry >= 0) || rx >= width || ry >= height) return 0.0;
    int x = int(rx), y = int(ry);
    if (alphaPlane) return alphaPlane[size_t(y) * width + x] / 255.0;
    unsigned char px[3];
    GetPix(x, y, 1, px);
    return (px[0] | px[1] | px[2]) ? 1.0 : 0.0;
}

void ImgBuffer::SetAlphaFromSparse(int x, int y, int n, unsigned char* src) {
    if (!alphaPlane) return;
    unsigned char* d = alphaPlane + size_t(y) * width + x;
    // src must point at the first pixel's alpha byte, not at its red: the bytes read are 0, 4, 8
    // and so on.
    for (int i = 0; i < n; i++) d[i] = src[4 * i];
}

void ImgBuffer::SetAlpha(int x, int y, int n, unsigned char* src) {
    if (alphaPlane && n > 0) std::memcpy(alphaPlane + size_t(y) * width + x, src, size_t(n));
}

int ImgBuffer::GetAlphaDIB(BITMAPINFOHEADER& header, void** bits) {
    return AlphaDIBFromRows(header, bits, false);
}

int ImgBuffer::AlphaDIBFromRows(BITMAPINFOHEADER& header, void** bits, bool clear) {
    int w = Wid(), h = Hei();
    EasyDIB dib(w, h, nullptr);
    header = dib.header;
    unsigned char* block = dib.bits;
    // The block is taken out of dib because it outlives it: the caller receives it through bits.
    dib.bits = nullptr;
    unsigned char* row = static_cast<unsigned char*>(std::malloc(w > 0 ? size_t(w) : 1));
    // A failure hands nothing over: callers take 0 for no bitmap and keep no block.
    if (!block || !row) {
        std::free(block);
        std::free(row);
        *bits = nullptr;
        return 0;
    }
    *bits = block;
    if (clear) std::memset(block, 0, size_t(dib.rowBytes) * h);
    for (int y = 0; y < h; y++) {
        // Columns a view's row read leaves alone show 0.
        std::memset(row, 0, size_t(w));
        GetAlpha(0, y, w, row);
        unsigned char* d = block + size_t(h - 1 - y) * dib.rowBytes;
        for (int x = 0; x < w; x++) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = row[x];
    }
    std::free(row);
    return 1;
}

void ImgBuffer::GetRect(int& left, int& top, int& right, int& bottom) {
    left = 0;
    top = 0;
    right = width;
    bottom = height;
}

int ImgBuffer::NMeta() const { return meta ? meta->NElement() : 0; }
const char* ImgBuffer::MetaName(int i) const { return meta ? meta->Name(i) : ""; }
const char* ImgBuffer::MetaValue(int i) const { return meta ? meta->Value(i) : ""; }
const char* ImgBuffer::MetaValue(const char* name) const { return meta ? meta->Value(name) : ""; }
int ImgBuffer::MetaPresent(const char* name) const { return meta ? meta->Present(name) : 0; }

void ImgBuffer::MetaAdd(const char* name, const char* value) {
    // The dictionary is made on the first entry, so images without metadata carry only a null
    // pointer.
    if (!meta) meta = new (std::nothrow) MetaDict;
    if (meta) meta->Add(name, value);
}

void ImgBuffer::MetaImport(const ImgBuffer* other) {
    if (!other || other == this || !other->meta) return;
    MetaImport(other->meta);
}

void ImgBuffer::MetaImport(const MetaDict* dict) {
    if (!meta) meta = new (std::nothrow) MetaDict;
    if (meta && dict) meta->Import(*dict);
}

void ImgBuffer::CopyCloneState(ImgBuffer* from) {
    SetNativeDepth(from->GetNativeDepth());
    frame = from->frame;
    MetaImport(from);
}
