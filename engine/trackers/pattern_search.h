#pragma once
// The argument record of one pattern search and the helpers the search
// stages share. The stages themselves are members of TrackerAccess.
//
// Positions in a TrackerImpArgs are normalised image coordinates of the frame
// (u = 2 (x + 0.5) / W - 1), offset-free. On the fine grid of factor r the
// frame has Wr = r (W - 1) + 1 by Hr = r (H - 1) + 1 samples and the same
// formula holds with Wr, Hr in place of W, H.

#include <cstdint>

#include "engine/platform/rect.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class BulkTrackCache;
struct LowImage;
class SubImage;

struct TrackerImpArgs {
    TkInt tracker = -1;
    int32_t type = 0;
    int32_t lightInvariant = 0;
    int32_t filter = 0;  // 0 linear, 1 Lanczos-2, 2 Lanczos-3, 3 Mitchell-2
    int32_t hiRez = 1;
    int32_t frame = 0;
    ShInt shot = 0;
    int32_t width = 0, height = 0;
    int32_t refFrame = 0;
    PoinT refPos;      // stored position at refFrame
    PoinT predPos;     // centre of the search window
    PoinT halfSize;    // pattern half extents at the frame
    PoinT halfSearch;  // how far the pattern may move each way
    int32_t pass = 0;  // TrackerCache slot holding this search's patterns
    int32_t channel = 0;
    BulkTrackCache* bulk = nullptr;  // the worker's scratch, or null
};

// Code 2 of a search: the best placement lies on the border of the grid.
constexpr int kSearchBorder = 2;

// Fine-grid size of a frame dimension at factor r.
inline int FineGridSize(int frameSize, int r) { return r * (frameSize - 1) + 1; }

// Frees the block (free) and the record (delete); nothing for null.
void FreeLowImage(LowImage* image);

// The vertex of the parabola through three scores, 0 when they are collinear.
double ParabolaVertex(double a, double b, double c);

// Best placement of an nx by ny score grid (row-major): the first in row
// order strictly below every earlier one, or the given index (row * nx +
// column) when it is not negative.
// Writes the sub-sample placement and returns 1 inside the grid, 2 on its
// border; 0 (nothing written) when the grid is empty.
int FitScoreGrid(const double* scores, int nx, int ny, PoinT& at, double& best, int bestIndex = -1);

// 1 when a pattern of half extents size at normalised position p comes
// within 1.5 pixels of the valid region roi (pixel centres, normalised) of a
// W x H frame.
int PatternNearEdge(const PoinT& p, const PoinT& size, const DRect& roi, int W, int H);
