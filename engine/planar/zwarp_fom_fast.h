#pragma once
// The warp figure of merit of raster rows without a work image (AVX2):
// positions, bilinear samples and the comparison sums in short passes over a
// row's groups, with the plain form's arithmetic step by step, so the sums
// have the bits of warping each row into a work row and comparing it
// (ZFOM2Guts / ZFOM4Guts).

#include "engine/planar/zsample_filters.h"

class ZPImage;

// The corner data of a warp in float and the raster's steps (as the warpers
// prepare them).
struct WarpRowGeometry {
    int is3D = 0;
    float v0[3], e[3], l[3], tw[3];
    float stepX, stepY, startX, startY;
    float hw, hh, hw5, hh5;
    // Optional: the row-invariant terms of the groups from column colStart
    // on (ZWarpFOMColumns); null makes each row compute its own.
    const float* cols = nullptr;
    long colStart = 0;
    // 1 when the reference's three value planes hold the same bits over the
    // compared groups (ZRefValuesSame): with a grey source, one plane's
    // difference then stands for all three.
    int refSame = 0;
};

// True when the fused row can stand in for sampler + comparison: the machine
// has AVX2, the sampler is the source's bilinear one, and the reference has
// the planes the sampler writes (2 below 3 source channels, else 4).
bool ZWarpFOMFastUsable(const ResampleData* src, ZSampler sampler, const ZPImage* ref);

// Floats ZWarpFOMColumns writes for columns start .. end - 1 (whole groups of 8).
inline long ZWarpFOMColumnFloats(long start, long end) { return (end - start) / 8 * 48; }
// The warper's per-column steps (S, then v0 + S e and l + S tw for X, Y and
// Z), which every row shares.
void ZWarpFOMColumns(const WarpRowGeometry& g, long start, long end, float* out);

// Adds the sums of raster rows j0 .. j1 (columns x0 .. x1 and the rest of
// their 8-float groups, which count as zeroed), row by row, to four
// difference and four weight lanes: the r-th row's to err + r * stride and
// wsum + r * stride (stride 0 sums every row into the same lanes). With
// per > 0 (and stride 0) it stops after the first row that leaves
// ((err[0] + err[1]) + (err[2] + err[3])) / per above bound, and returns true.
bool ZWarpFOMFastRows(const ResampleData* src, const WarpRowGeometry& g, const ZPImage* ref, int j0, int j1,
                      int x0, int x1, double* err, double* wsum, long stride, double per = 0,
                      double bound = 0);
