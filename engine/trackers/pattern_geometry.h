#pragma once
// Window geometry shared by the 8-bit and float low stages and by the 16-bit
// and float high stages.
//
// The fine grid of factor r puts fine sample r x on frame pixel x (the
// resampled windows are built that way), so a fine position X is the frame
// position X / r and converts to normalised coordinates through the frame's
// own size. Fine lengths are frame lengths times r.

#include <cmath>

#include "engine/platform/rect.h"
#include "engine/scene/handles.h"
#include "engine/trackers/pattern_search.h"

class CvxI;
class SubImage;

inline double Rint(double v) { return std::nearbyint(v); }
inline double PixelFromU(double u, int size) { return (1 + u) * size / 2 - 0.5; }
inline double UFromPixel(double x, int size) { return 2 * (x + 0.5) / size - 1; }
inline double FineFromU(double u, int size, int r) { return PixelFromU(u, size) * r; }
inline double UFromFine(double X, int size, int r) { return UFromPixel(X / r, size); }

// The frame-pixel windows of a low stage.
struct LowWindow {
    RecT search;   // right and bottom exclusive
    RecT pattern;  // at the reference frame
    double rx = 0, ry = 0;  // reference position, pixels
};
// 0 when the search window is smaller than the pattern after clipping or
// the pattern reaches outside the reference frame.
int LowWindowOf(const TrackerImpArgs& args, LowWindow& w);

// The fine-grid windows of a high stage; shrink scales the pattern (0.6 for
// spot trackers).
struct FineWindow {
    RecT search;
    RecT pattern;
    double rx = 0, ry = 0;  // reference position, fine samples
    int fx = 0, fy = 0;     // pattern half size, whole samples
};
int FineWindowOf(const TrackerImpArgs& args, double shrink, FineWindow& w);

// The fine-grid factor the search works at for a shot's hi-rez setting: the
// resampled windows exist at 4 and 8 only, so any other setting searches the
// frame's own grid (its positions would otherwise be read on a grid the
// window was not cut on).
inline int ServedHiRez(int factor) { return factor == 4 || factor == 8 ? factor : 1; }

// A resampled window of the shot by its own filter and factor. reuse is
// refilled or freed on every path.
SubImage* FetchRezImage(CvxI& app, ShInt shot, int frame, const RecT& rect, int W, int H, SubImage* reuse);
