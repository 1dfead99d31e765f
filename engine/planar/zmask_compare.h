#pragma once
// Comparison of masked planar images (2 or 4 planes: a weight plane, then
// the values): a pixel counts with the product of the two weights.
// Rectangles are inclusive on all sides and widen to whole groups of 8
// columns.

#include "engine/platform/rect.h"

class ZPImage;

// Shifts the image's value planes so their weighted means over the
// rectangle equal the reference's; the two images have the same shape.
// Nothing moves without weight or for an empty rectangle.
void ZMatchUniform(ZPImage* image, const ZPImage* ref, const RecT& rect, int parallel);
// Mean absolute difference per value plane per unit weight; 0 for an empty
// rectangle (weight untouched), 1000 when no pixel has weight.
double ZMaskFOM(const ZPImage* ref, const ZPImage* image, const RecT& rect, double* weight);
// The same with rows on the pool; the row sums are added in row order, so
// the value does not depend on the thread count.
double ZParMaskFOM(const ZPImage* ref, const ZPImage* image, const RecT& rect, double* weight);
