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

// No brightness offset is ever found: 0.0 for every input.
double ZFindBestOffset(int plane, const ZPImage* a, const ZPImage* b, float threshold);
// One plane: a0 b0 where the value difference (less the offsets o[1..3])
// reaches the threshold (3 times it summed over three value planes), else
// 0. Null unless the two images have the same shape.
ZPImage* ZThresDifference(const ZPImage* a, const ZPImage* b, float threshold, const double* offsets);
// Plane 0 becomes 1 where it is below (Under) or at least (Over) the
// threshold, else 0 (NaN gives 0).
void ZThresholdUnder(ZPImage* image, float threshold);
void ZThresholdOver(ZPImage* image, float threshold);
