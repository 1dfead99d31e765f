/*
 * Wraps one image in another's coordinate system, so that callers can read and write it without
 * knowing where it really lies. ImgCapsule places its source at an offset inside a frame of a
 * different size: run accesses go through Clip, which cuts the run to the source's rectangle, and
 * are then shifted by left and top. FieldBuffer treats its source as every second line of a taller
 * frame, starting at line parity. Both own the source and delete it, unless DetachSource has
 * handed it back first.
 */
#include "engine/images/img_views.h"

#include <cmath>
#include <cstring>
#include <new>

// ---- ImgCapsule ----

ImgCapsule::ImgCapsule(ImgBuffer* src, int w, int h, int l, int t) : ImgBuffer(w, h), source(src) {
    if (!source) return;
    MetaImport(source);
    left = l;
    top = t;
    // The rectangle is half-open and takes its size from the source, not from w and h, so the
    // source may be smaller than the capsule or stick out of it.
    right = l + source->Wid();
    bottom = t + source->Hei();
}

ImgCapsule::~ImgCapsule() { delete source; }

// Returns how many pixels of the run fall on the source and sets *skip to the number before the
// first of them. With left 10 and right 15, a run at x 8 of 10 pixels gives skip 2 and count 8,
// which the right edge then cuts to 15 - 10 = 5. On a miss *skip is not written, hence the
// callers' initial 0. The capsule's own width and height are not checked.
int ImgCapsule::Clip(int x, int y, int n, int* skip) {
    if (!source || y < top || y >= bottom || x >= right || x + n <= left) return 0;
    *skip = 0;
    int count = n, start = x;
    if (x < left) {
        *skip = left - x;
        count = n - *skip;
        start = left;
    }
    if (right < x + n) count = right - start;
    return count;
}

void ImgCapsule::EnsureOwned() {
    if (source) source->EnsureOwned();
}

ImgBuffer* ImgCapsule::Clone() {
    ImgBuffer* c = source ? source->Clone() : nullptr;
    auto* v = new (std::nothrow) ImgCapsule(c, width, height, left, top);
    if (!v) {
        // The constructor never ran, so nothing owns the cloned source yet.
        delete c;
        return nullptr;
    }
    v->CopyCloneState(this);
    return v;
}

template <class V>
void ImgCapsule::GetClipped(int x, int y, int n, V* dst) {
    int skip = 0;
    int count = Clip(x, y, n, &skip);
    // Clearing the whole run first makes pixels beside the source, or without a source, read as
    // zero; the overlap is then written over it.
    if (count < n && n > 0) std::memset(static_cast<void*>(dst), 0, sizeof(V) * n);
    if (count > 0) source->GetPix(x + skip - left, y - top, count, dst + skip);
}

template <class V>
void ImgCapsule::SetClipped(int x, int y, int n, V* src) {
    int skip = 0;
    int count = Clip(x, y, n, &skip);
    if (count > 0) source->SetPix(x + skip - left, y - top, count, src + skip);
}

// Bytes come three to a pixel, so GetClipped, which steps one element a pixel, cannot serve here.
void ImgCapsule::GetPix(int x, int y, int n, unsigned char* dst) {
    int skip = 0;
    int count = Clip(x, y, n, &skip);
    if (count < n && n > 0) std::memset(dst, 0, size_t(3) * n);
    if (count > 0) source->GetPix(x + skip - left, y - top, count, dst + 3 * skip);
}

void ImgCapsule::SetPix(int x, int y, int n, unsigned char* src) {
    int skip = 0;
    int count = Clip(x, y, n, &skip);
    if (count > 0) source->SetPix(x + skip - left, y - top, count, src + 3 * skip);
}

void ImgCapsule::GetPix(int x, int y, int n, Pixel* dst) { GetClipped(x, y, n, dst); }
void ImgCapsule::SetPix(int x, int y, int n, Pixel* src) { SetClipped(x, y, n, src); }
void ImgCapsule::GetPix(int x, int y, int n, FPixel* dst) { GetClipped(x, y, n, dst); }
void ImgCapsule::SetPix(int x, int y, int n, FPixel* src) { SetClipped(x, y, n, src); }

void ImgCapsule::SetScaling(float s) {
    if (source) source->SetScaling(s);
}

void ImgCapsule::SetAlphaMode(int mode) {
    if (source) source->SetAlphaMode(mode);
}

void ImgCapsule::GetAlpha(int x, int y, int n, unsigned char* dst) {
    int skip = 0;
    int count = Clip(x, y, n, &skip);
    // Unlike the pixel reads, this leaves entries of dst outside the overlap as the caller had
    // them.
    if (count > 0) source->GetAlpha(x + skip - left, y - top, count, dst + skip);
}

double ImgCapsule::GetAlpha(const PoinT& p) {
    return source ? source->GetAlpha(PoinT(p.x - left, p.y - top)) : 0.0;
}

void ImgCapsule::SetAlphaFromSparse(int x, int y, int n, unsigned char* src) {
    int skip = 0;
    int count = Clip(x, y, n, &skip);
    // The sparse run advances four bytes a pixel, while x advances one.
    if (count > 0) source->SetAlphaFromSparse(x + skip - left, y - top, count, src + 4 * skip);
}

void ImgCapsule::SetAlpha(int x, int y, int n, unsigned char* src) {
    int skip = 0;
    int count = Clip(x, y, n, &skip);
    if (count > 0) source->SetAlpha(x + skip - left, y - top, count, src + skip);
}

int ImgCapsule::GetAlphaDIB(BITMAPINFOHEADER& header, void** bits) {
    return AlphaDIBFromRows(header, bits, true);
}

void ImgCapsule::GetRect(int& l, int& t, int& r, int& b) {
    l = left;
    t = top;
    r = right;
    b = bottom;
}

// The caller takes over the source. Afterwards Clip finds no overlap, so pixel reads give zeros
// and writes do nothing, while GetRect still reports the old rectangle.
ImgBuffer* ImgCapsule::DetachSource() {
    ImgBuffer* s = source;
    source = nullptr;
    return s;
}

template <class V>
int ImgCapsule::GetMonoClipped(int x, int y, int n, V* dst) {
    int skip = 0;
    int count = Clip(x, y, n, &skip);
    // A run that misses the source returns 0, yet dst is still zeroed.
    if (count <= 0) {
        if (n > 0) std::memset(dst, 0, sizeof(V) * n);
        return 0;
    }
    if (count < n) std::memset(dst, 0, sizeof(V) * n);
    source->GetMonoPix(x + skip - left, y - top, count, dst + skip);
    return 1;
}

template <class V>
int ImgCapsule::SetMonoClipped(int x, int y, int n, V* src) {
    int skip = 0;
    int count = Clip(x, y, n, &skip);
    if (count <= 0) return 0;
    source->SetMonoPix(x + skip - left, y - top, count, src + skip);
    return 1;
}

int ImgCapsule::GetMonoPix(int x, int y, int n, unsigned char* d) { return GetMonoClipped(x, y, n, d); }
int ImgCapsule::SetMonoPix(int x, int y, int n, unsigned char* s) { return SetMonoClipped(x, y, n, s); }
int ImgCapsule::GetMonoPix(int x, int y, int n, unsigned short* d) { return GetMonoClipped(x, y, n, d); }
int ImgCapsule::SetMonoPix(int x, int y, int n, unsigned short* s) { return SetMonoClipped(x, y, n, s); }
int ImgCapsule::GetMonoPix(int x, int y, int n, float* d) { return GetMonoClipped(x, y, n, d); }
int ImgCapsule::SetMonoPix(int x, int y, int n, float* s) { return SetMonoClipped(x, y, n, s); }

// ---- FieldBuffer ----

FieldBuffer::FieldBuffer(ImgBuffer* src, int par, int w, int h) : ImgBuffer(w, h), source(src), parity(par) {
    if (!source) return;
    int l, t, r, b;
    source->GetRect(l, t, r, b);
    left = l;
    right = r;
    top = parity + 2 * t;
    bottom = parity + 2 * b - 1;
    MetaImport(source);
}

FieldBuffer::~FieldBuffer() { delete source; }

void FieldBuffer::EnsureOwned() {
    if (source) source->EnsureOwned();
}

ImgBuffer* FieldBuffer::Clone() {
    ImgBuffer* c = source ? source->Clone() : nullptr;
    auto* v = new (std::nothrow) FieldBuffer(c, parity, width, height);
    if (!v) {
        delete c;
        return nullptr;
    }
    // The constructor derives the rectangle and metadata from the cloned source; these two values
    // are carried over from this wrapper itself.
    v->SetNativeDepth(GetNativeDepth());
    v->SetFrame(GetFrame());
    return v;
}

void FieldBuffer::SetScaling(float s) {
    if (source) source->SetScaling(s);
}

void FieldBuffer::SetAlphaMode(int mode) {
    if (source) source->SetAlphaMode(mode);
}

double FieldBuffer::GetAlpha(const PoinT& p) {
    if (!source) return 0.0;
    int r = (int(std::nearbyint(p.y)) - parity) >> 1;
    return source->GetAlpha(PoinT(p.x, r > 0 ? r : 0));
}

void FieldBuffer::SetAlphaFromSparse(int x, int y, int n, unsigned char* src) {
    source->SetAlphaFromSparse(x, FieldRow(y), n, src);
}

int FieldBuffer::GetAlphaDIB(BITMAPINFOHEADER& header, void** bits) {
    return AlphaDIBFromRows(header, bits, false);
}

void FieldBuffer::GetRect(int& l, int& t, int& r, int& b) {
    l = left;
    t = top;
    r = right;
    b = bottom;
}

ImgBuffer* FieldBuffer::DetachSource() {
    ImgBuffer* s = source;
    source = nullptr;
    return s;
}

ImgBuffer* EncapsulateImgBuffer(ImgBuffer* source, int width, int height, int left, int top) {
    // When the allocation fails the result is null and the source still belongs to the caller;
    // otherwise the wrapper owns it.
    return new (std::nothrow) ImgCapsule(source, width, height, left, top);
}

ImgBuffer* EncapsulateFieldBuffer(ImgBuffer* source, int parity, int width, int height) {
    return new (std::nothrow) FieldBuffer(source, parity, width, height);
}
