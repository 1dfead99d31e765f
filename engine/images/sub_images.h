#pragma once
// Tracker windows (SubImage) of a prepared frame resampled onto a grid 4 or 8
// times finer than the frame, by bilinear pairs or by the Lanczos-2,
// Mitchell-2 and Lanczos-3 tables of the preprocessor's warp.
//
// Fine coordinates: with factor f, fine position u is frame position u / f,
// frame pixel centres at integers; fine position f x is frame pixel x. A
// request is a fine rectangle (right and bottom exclusive). The fine pixel
// (x, y) of a result R is R->pixels[R->first + (y - R->top) * R->stride +
// (x - R->left)].
//
// The GetRezImage* templates take the shot's cache (anything with
// GetDim(int&, int&) and GetSubImage(int frame, const RecT*) giving a new
// SubImage of that frame window, or null) so that the shot cache's members
// of the same names forward here with *this.

#include <cstdint>

#include "engine/images/pixel_types.h"
#include "engine/images/tracker_images.h"
#include "engine/platform/rect.h"

// Frees a SubImage's block (free) and the record (delete); nothing for null.
void FreeSubImage(SubImage* image);

// The resampling kinds: factor-4 and factor-8 bilinear pairs and the
// tables of the preprocessor's warp.
enum RezKind : int {
    kRezLinear4 = 0,
    kRezLinear8 = 1,
    kRezLanczos2 = 2,
    kRezMitchell2 = 3,
    kRezLanczos3 = 4,
};

// The multiply kernel a filtered fill runs. The table handed to it must be
// in that kernel's weight order (scalar: natural order; see LancSwizzle_AVX).
enum RezKernel : int {
    kRezKernelTables = -1,  // the one the process's tables were built for
    kRezKernelScalar = 0,
    kRezKernelAVX = 1,
    kRezKernelAVX2 = 2,
};

// 1 when kind can produce fine rectangle rect of a W x H frame at factor:
// non-empty, inside the frame's fine extent (bilinear: 0 .. f (W - 1); the
// filtered kinds: 0 .. f W - 1), and factor 4 or 8 for the filtered kinds.
int RezRequestValid(RezKind kind, const RecT& rect, int factor, int W, int H);

// The frame window (right and bottom exclusive) a valid request needs.
RecT RezWindow(RezKind kind, const RecT& rect, int factor, int W, int H);

// Fills reuse (or a new record when null) with the fine pixels of rect from
// window, the frame pixels fetched for RezWindow, and frees window. Null (reuse
// left untouched and still the caller's) when window is null, the request is
// not valid or window is not the window asked for. table and kernel are for
// tests of the filtered kinds: null and kRezKernelTables use the process's
// tables (BuildAllFilters must have run).
SubImage* RezFill(RezKind kind, SubImage* window, const RecT& rect, int factor, int W, int H, SubImage* reuse,
                  const short* table = nullptr, RezKernel kernel = kRezKernelTables);

// The red values of RezFill's bilinear fine pixels of rect (factor 4 or 8)
// from window (not freed), row after row, rect's width a row, into out: the
// whole fill's bits for a grey window at a quarter of the work. 1 when the
// window is the one the request needs and every pixel of it is grey (red,
// green and blue equal, as every fine pixel then is); else 0, out undefined.
int RezFillGreyBilinear(const SubImage* window, const RecT& rect, int factor, int W, int H, uint16_t* out);

// Fetch, fill and free, for any shot cache.
template <class Cache>
SubImage* RezImage(Cache& cache, RezKind kind, int frame, const RecT& rect, int factor, int frameWidth,
                   int frameHeight, SubImage* reuse) {
    int W = frameWidth, H = frameHeight;
    if (frameWidth <= 0) cache.GetDim(W, H);
    if (!RezRequestValid(kind, rect, factor, W, H)) return nullptr;
    RecT window = RezWindow(kind, rect, factor, W, H);
    return RezFill(kind, cache.GetSubImage(frame, &window), rect, factor, W, H, reuse);
}

// Bilinear, factor 4 (the factor argument is not read).
template <class Cache>
SubImage* GetRezImage4(Cache& cache, int frame, RecT& rect, int factor, int frameWidth, int frameHeight,
                       SubImage* reuse) {
    (void)factor;
    return RezImage(cache, kRezLinear4, frame, rect, 4, frameWidth, frameHeight, reuse);
}

// Bilinear, factor 8 (the factor argument is not read).
template <class Cache>
SubImage* GetRezImage8(Cache& cache, int frame, RecT& rect, int factor, int frameWidth, int frameHeight,
                       SubImage* reuse) {
    (void)factor;
    return RezImage(cache, kRezLinear8, frame, rect, 8, frameWidth, frameHeight, reuse);
}

// Lanczos-2 over 4 x 4 frame pixels, factor 4 or 8.
template <class Cache>
SubImage* GetRezImageL2(Cache& cache, int frame, RecT& rect, int factor, int frameWidth, int frameHeight,
                        SubImage* reuse) {
    return RezImage(cache, kRezLanczos2, frame, rect, factor, frameWidth, frameHeight, reuse);
}

// Mitchell-Netravali over 4 x 4 frame pixels, factor 4 or 8.
template <class Cache>
SubImage* GetRezImageM2(Cache& cache, int frame, RecT& rect, int factor, int frameWidth, int frameHeight,
                        SubImage* reuse) {
    return RezImage(cache, kRezMitchell2, frame, rect, factor, frameWidth, frameHeight, reuse);
}

// Lanczos-3 over 6 x 6 frame pixels, factor 4 or 8.
template <class Cache>
SubImage* GetRezImageL3(Cache& cache, int frame, RecT& rect, int factor, int frameWidth, int frameHeight,
                        SubImage* reuse) {
    return RezImage(cache, kRezLanczos3, frame, rect, factor, frameWidth, frameHeight, reuse);
}

// The choice of the tracker's high-resolution search: filter type 2
// Lanczos-3, 3 Mitchell-2, 1 Lanczos-2; otherwise bilinear by factor 8 or 4.
// Any other factor gives the plain window of the rectangle (taken as frame
// pixels) and frees reuse.
template <class Cache>
SubImage* PickRezImage(Cache& cache, int filterType, int frame, RecT& rect, int factor, int frameWidth,
                       int frameHeight, SubImage* reuse) {
    if (filterType == 2) return GetRezImageL3(cache, frame, rect, factor, frameWidth, frameHeight, reuse);
    if (filterType == 3) return GetRezImageM2(cache, frame, rect, factor, frameWidth, frameHeight, reuse);
    if (filterType == 1) return GetRezImageL2(cache, frame, rect, factor, frameWidth, frameHeight, reuse);
    if (factor == 8) return GetRezImage8(cache, frame, rect, factor, frameWidth, frameHeight, reuse);
    if (factor == 4) return GetRezImage4(cache, frame, rect, factor, frameWidth, frameHeight, reuse);
    FreeSubImage(reuse);
    return cache.GetSubImage(frame, &rect);
}

// Sample k (0 <= k < f) of the pair interpolation of a and b at factor f (4
// or 8, shift s): ((f - k) a + k b) / f rounded down, every component.
inline Pixel RezPair(const Pixel& a, const Pixel& b, int k, int f, int s) {
    return Pixel{static_cast<uint16_t>(((f - k) * a.r + k * b.r) >> s),
                 static_cast<uint16_t>(((f - k) * a.g + k * b.g) >> s),
                 static_cast<uint16_t>(((f - k) * a.b + k * b.b) >> s),
                 static_cast<uint16_t>(((f - k) * a.a + k * b.a) >> s)};
}
