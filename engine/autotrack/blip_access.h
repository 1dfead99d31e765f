#pragma once
// BlipAccess: the typed facade over the detected feature points of each shot
// (node class 7) and the detection settings. A data-less facet of CvxI.
//
// LATER: the blip accessors and the detection-settings resets belong to
// automatic tracking and are not built yet.

#include <cstdint>

#include "engine/scene/handles.h"

// Detection image filters (blip_filters.h).
struct BITMAPINFOHEADER;
struct BWImage;
struct FPImage;
class GaussFilterCache;
class SubImage;

class BlipAccess {
public:
    // The learned detector's range scan; not in the library build (-99).
    int NNFindBlipsInRange(ShInt shot, int first, int last);

    // ---- Detection image filters (blip_filters.cpp) ----
    // Gaussian taps for a nominal size (wide: prepared images deeper than 8
    // bits): a 64-byte aligned array, zero padded, that the caller frees with
    // _aligned_free; size becomes the tap count. Null for a size below 1 or
    // above 2^20 (tap counts past int).
    static uint16_t* GaussCoef(int& size, int wide);
    // Separable Gaussian of nominal sizes hsize across and vsize down. The
    // result has in's size with a zero frame of half a kernel; it is the
    // cache's output image, or without a cache a new one (FreeBWImage).
    // Null when in does not fit the cache's frame size or cannot be filtered.
    static BWImage* GaussFilter(BWImage* in, int hsize, int vsize, int wide, GaussFilterCache* cache);
    // Ring-shaped weights of width x height with their scale (FreeBWImage).
    static BWImage* MakeRingKernel(int width, int height);
    // Kernel-weighted mean grey of image around (x, y); 0 (and a log line)
    // when the kernel would reach outside the image.
    static int FlashFilter(BWImage* image, BWImage* kernel, int x, int y);
    // 1 when value differs from the ring mean around (x, y) by more than 256;
    // amplitude gets the difference (0 when the ring leaves the image).
    static int CheckBlip(int value, BWImage* image, int x, int y, BWImage* kernel, int* amplitude);
    // 24-bit bottom-up display bitmaps; the caller frees *bits (null on failure).
    static void BWImage2DIB(BWImage* image, BITMAPINFOHEADER& header, void** bits);
    static void FPImage2DIB(FPImage* image, float scale, BITMAPINFOHEADER& header, void** bits);
    // The frame's prepared image as 16-bit grey, into `into` (of the shot's
    // size) or a new image; null when the frame cannot be had.
    BWImage* GetSerBWImage(ShInt shot, int frame, BWImage* into);
    // The whole frame as a new 16-bit sub-image (the caller frees its pixels
    // and the record); null when the frame cannot be had.
    SubImage* GetSerSubImage(ShInt shot, int frame);
};
