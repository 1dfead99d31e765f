#pragma once
// Warps between a planar tracker's plane and the image. Corner vectors come
// in the order top left, top right, bottom left, bottom right; with the 3D
// flag they are homogeneous (UV = x/z, y/z), else (u, v, 1). Plane
// coordinates (s, t) run from 0 at the left/top edge to 1 at the right/bottom
// edge; the plane point is the bilinear blend of the corner vectors (a
// homography with the 3D flag). A rectified raster of W x H shows plane point
// (i / (W - 1), j / (H - 1)) at pixel (i, j); a raster one pixel wide (or
// high) shows the middle of the span, 0.5.

#include "engine/platform/rect.h"
#include "engine/platform/transform.h"

class ResampleData;
class ZPImage;

PoinT ZWarpedUV(const PoinT& st, const Vector* corners, int is3D);
// UV of a + t (b - a); (0, 0) for a zero z with the 3D flag.
PoinT ZWarpInterpToUV(double t, const Vector& a, const Vector& b, int is3D);
// Plane coordinates of a UV point (extrapolated outside the rectangle).
PoinT ZUnWarpedUV(const PoinT& uv, const Vector* corners, int is3D);
// (x, y), divided by z with the 3D flag unless z is 0.
PoinT ZWarpToUV(const Vector& v, int is3D);
// Pixel coordinates in a w x h raster (a zero z with the 3D flag maps as UV (0, 0)).
PoinT ZWarpToImg(int w, int h, const Vector& v, int is3D);
// Size of the rectified raster of the corners in a w x h frame of image
// aspect A, made square-pixelled first, scaled by scale; returns 1. A raster
// of more than kZSizerMaxFrames frames' pixels is refused: returns 0 with
// W = H = 0.
constexpr double kZSizerMaxFrames = 16;
int ZSizer(int w, int h, double A, const Vector* corners, int is3D, double scale, int& W, int& H);

// Resamples the source through the corners into rows rect.top .. rect.bottom
// and columns rect.left .. rect.right (inclusive, clamped to the raster) of a
// W x H raster: out, or a new image of 2 planes (sources below 3 channels)
// or 4 when out is null. The 8-float groups holding the first and last
// column are zeroed first. Null only when a new image cannot be allocated.
ZPImage* ZSerWarper(ZPImage* out, const ResampleData* src, const Vector* corners, int is3D, int W, int H,
                    const RecT& rect);
ZPImage* ZParWarper(ZPImage* out, const ResampleData* src, const Vector* corners, int is3D, int W, int H,
                    const RecT& rect);

// Weighted mean absolute difference per value plane between the reference
// and the source warped through the corners, over the rectangle (inclusive);
// weights are the product of the two validity planes. 1000 without weight.
// The serial form warps into row workRow of work; it returns 0 (weight
// untouched) for a rectangle of one column or row.
// refSame 1 says the reference's three value planes hold the same bits
// over rect (ZRefValuesSame): with a grey source one plane's difference then stands
// for all three, the same sums.
double ZSerWarpFOM(const ZPImage* ref, ZPImage* work, const ResampleData* src, const Vector* corners,
                   int is3D, int W, int H, int workRow, const RecT& rect, double* weight, int refSame = 0);
// ZSerWarpFOM through the sampler and the comparison kernels one row at a
// time, never the fused row: the reference the fused form is tested against.
double ZSerWarpFOMPlain(const ZPImage* ref, ZPImage* work, const ResampleData* src, const Vector* corners,
                        int is3D, int W, int H, int workRow, const RecT& rect, double* weight);
// The largest total weight any warp of src can reach against ref over the
// rectangle, in the comparison's own order of sums; -1 when none can be
// given (a source with a validity plane, a reference weight below 0 or NaN).
double ZWarpFOMMaxWeight(const ZPImage* ref, const ResampleData* src, int W, int H, const RecT& rect);
// ZSerWarpFOM that gives up once the rows so far show its value to be above
// bound (given maxWeight from ZWarpFOMMaxWeight, > 0): *pruned is then true
// and the return is not the value. Otherwise the value of ZSerWarpFOM.
double ZSerWarpFOMBounded(const ZPImage* ref, ZPImage* work, const ResampleData* src, const Vector* corners,
                          int is3D, int W, int H, int workRow, const RecT& rect, double bound,
                          double maxWeight, bool* pruned, int refSame = 0);
// The same on the pool; work has a row per thread slot. The sums of each
// row are kept apart and added in row order, so the result is that of the
// serial form whatever the thread count.
double ZParWarpFOM(const ZPImage* ref, ZPImage* work, const ResampleData* src, const Vector* corners,
                   int is3D, int W, int H, const RecT& rect, double* weight, int refSame = 0);
// 1 when ref has four planes and planes 1 .. 3 hold the same bits over the
// rectangle (inside the image; columns out to whole 8-float groups), all a
// figure of merit over it reads.
int ZRefValuesSame(const ZPImage* ref, const RecT& rect);
