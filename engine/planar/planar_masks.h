#pragma once
// Anti-aliased coverage of closed spline outlines in one-plane planar
// images: every pixel is split into 2^k x 2^k sub-samples, a sub-sample is
// inside when it lies in an inside span of its sub-sample row (both span
// ends inclusive, rounded to whole sub-samples), and each inside sub-sample
// adds polarity / 4^k to its pixel, clamped to 0..1 after every addition.
// Polarity +1 adds, -1 subtracts, 0 clears the image first and then adds.

#include "engine/platform/rect.h"
#include "engine/platform/transform.h"

class Spliney;
class ZPImage;

// The empty box of pixel indices (inclusive on all sides).
constexpr int kZEmptyBox = 1 << 30;
inline RecT ZEmptyBox() { return RecT{kZEmptyBox, kZEmptyBox, -kZEmptyBox, -kZEmptyBox}; }

// Outline of n points in unit coordinates of the image (x 0..1 across its
// width, y 0..1 down its height); corners[i] non-zero makes point i a
// corner, else the outline passes smoothly through it; the aspect keeps the
// curve round on a plane of that width over height. With polarity +1 or 0
// the box grows by the pixels that received coverage (polarity 0 empties it
// first). Null, the image untouched and still the caller's, when memory
// runs out for the outline.
ZPImage* ZMaskGen(int n, const PoinT* points, const char* corners, double aspect, int polarity, int shift,
                  ZPImage* image, RecT& box);
// Outline of n points in the plane's unit coordinates carried through the
// four corner vectors into the frame; the image is the rectangle of the
// frame its origin and source size place.
ZPImage* ZWarpedMaskGen(double aspect, int n, const PoinT* points, const char* corners, int polarity,
                        const Vector* planeCorners, int is3D, int shift, ZPImage* image);
// Removes the coverage of a roto outline (x within +-aspect, y within +-1
// down) from the weights of an image placed in the frame like the above;
// null, the image untouched, for an outline that memory ran out for.
ZPImage* ZGarbage(const Spliney* outline, double aspect, int shift, ZPImage* image);

// Applies a one-plane weight image to an image of the same size, both
// owned: an image of 1 or 3 planes is replaced by a new one with the
// weights as its mask plane, any other has its mask plane multiplied. The
// weights are freed; returns the image to use from now on (null, with the
// image freed, when the new one cannot be allocated; the weights themselves
// when the image is null).
ZPImage* ZApplyWeights(ZPImage* image, ZPImage* weights);
