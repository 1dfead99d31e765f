// Planning of the rectified output: which part of the grid it shows, its
// size, where the grid lands in it (the live area) and the linear maps
// between output pixels and grid coordinates.
#include <cmath>

#include "engine/lens/rectify.h"

namespace {

int Nearest(double v) { return static_cast<int>(std::lround(v)); }
// Plain division would turn -3 / 2 into -1; this gives -2. Callers put Half(f) on one side and f -
// Half(f) on the other, so the two parts add up to f for odd and negative f too.
int Half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }  // floor(v / 2)

// Option strings are outside text: a padding or a base size past this many
// pixels a side could not be held as an image, and the plan's int sums
// would overflow on it.
constexpr double kMaxOutputSide = 1 << 20;
// A NaN fails the comparison and so counts as out of range.
bool WithinSide(double v) { return std::fabs(v) <= kMaxOutputSide; }
constexpr const char* kSizeOutOfRange = "The output size is out of range.";

}  // namespace

// Fixes the grid extent first, then the output size and live area, and last the linear maps, each
// step reading the one before. Returns 0 with the plan incomplete, so the maps may only be used
// after a 1.
int Rectify::PlanDimensions(RString& text) {
    const RecT& b = gridBounds;
    // At least two columns and two rows are needed.
    if (!(b.left < b.right && b.top < b.bottom)) {
        text = "No grid of trackers?";
        return 0;
    }
    RString line;
    line.SPrintf("Source image %dx%d, aspect %.3f, pixel aspect %.3f\n", sourceWidth, sourceHeight, aspect,
                 pixAspect);
    report += line;
    line.SPrintf("Grid ranges X %d..%d, Y %d..%d (all inclusive)\n", b.left, b.right, b.top, b.bottom);
    report += line;
    // One cell of margin is added on each side of the trackers.
    gridExtent = {b.left - 1.0, b.top - 1.0, b.right + 1.0, b.bottom + 1.0};
    KeepCentered();
    const double w = gridExtent.right - gridExtent.left, h = gridExtent.bottom - gridExtent.top;
    // A single-pass plan ignores the padding, so it is not checked there.
    if ((!onePass && !WithinSide(padding)) || !WithinSide(fixedWidth) || !WithinSide(fixedHeight)) {
        text = kSizeOutOfRange;
        return 0;
    }
    if (onePass) {
        if (!PickSinglePass(text)) return 0;
        const double ew = gridExtent.right - gridExtent.left, eh = gridExtent.bottom - gridExtent.top;
        line.SPrintf("Using Grid: %g x %g, aspect %g\n", ew, eh, ew / eh);
        report += line;
    } else if (fixedWidth && fixedHeight) {
        PickFixedSize(w, h);
    } else if (!PickVaryingSize(w, h)) {
        text = kSizeOutOfRange;
        return 0;
    }
    // Padding as wide as a fixed output leaves no live area: the maps would
    // divide by its zero size.
    if (liveArea.right <= liveArea.left || liveArea.bottom <= liveArea.top) {
        text = "The padding leaves no room for the grid in the output.";
        return 0;
    }
    const double a = squarePixels ? 1 : pixAspect;
    outAspect = outWidth * a / outHeight;
    outPixAspect = a;
    line.SPrintf("Output: %dx%d, live X [%d,%d) Y [%d,%d) aspect %.3f pixel aspect %.3f\n", outWidth,
                 outHeight, liveArea.left, liveArea.right, liveArea.top, liveArea.bottom, outAspect, a);
    report += line;

    // Output pixels per grid cell. With a live area of 100 to 1100 and an extent of -5 to 5, rx is
    // 100 and the offset 100 - 100 * -5 = 600, so grid 0 lands on pixel 600. The inverse has scale
    // 0.01 and offset -6. The extent is read afresh because a single-pass plan replaces it.
    const double rx = (liveArea.right - liveArea.left) / (gridExtent.right - gridExtent.left);
    const double ry = (liveArea.bottom - liveArea.top) / (gridExtent.bottom - gridExtent.top);
    gridToOut[0] = rx;
    gridToOut[1] = ry;
    gridToOut[2] = liveArea.left - rx * gridExtent.left;
    gridToOut[3] = liveArea.top - ry * gridExtent.top;
    outToGrid[0] = 1 / rx;
    outToGrid[1] = 1 / ry;
    outToGrid[2] = -gridToOut[2] / rx;
    outToGrid[3] = -gridToOut[3] / ry;
    return 1;
}

void Rectify::KeepCentered() {
    RectifyMapWork work;
    PoinT c;
    RString line;
    // Finds the grid position seen at the centre of the distorted image. A result of -1, beyond
    // the trackers, is accepted as well.
    if (DisUVToGrid(PoinT(0, 0), PoinT(0, 0), work, c, nullptr)) {
        // The larger half-width is used on both sides, so the extent can grow but not lose cells:
        // -5 to 7 around 0.5 becomes -6 to 7. If the centre cannot be found, the extent stays as
        // it was and planning goes on.
        const double hx = std::max(gridExtent.right - c.x, c.x - gridExtent.left);
        const double hy = std::max(gridExtent.bottom - c.y, c.y - gridExtent.top);
        gridExtent = {c.x - hx, c.y - hy, c.x + hx, c.y + hy};
        line.SPrintf("Re-centering grid to X=%g..%g, Y=%g..%g\n", c.x - hx, c.x + hx, c.y - hy, c.y + hy);
    } else {
        line = "Couldn't convert distorted image center to grid coords?\n";
    }
    report += line;
}

void Rectify::PickFixedSize(double w, double h) {
    const int p = padding, Wf = fixedWidth, Hf = fixedHeight;
    outWidth = Wf;
    outHeight = Hf;
    liveArea = {p, p, Wf - p, Hf - p};
    // The width-to-height ratio, in output pixels, that keeps grid cells square. Non-square pixels
    // bring in the pixel aspect.
    const double t = w / (squarePixels ? h : h * pixAspect);
    const int lw = Wf - 2 * p, lh = Hf - 2 * p;
    if (t >= double(lw) / lh) {
        // The grid is wider than the room, so it fills the width and the spare rows are shared out
        // above and below. In 1920x1080 without padding, t = 2 needs 960 rows; f is 120 and the
        // live area runs from 60 to 1020.
        const int f = lh - Nearest(lw / t);
        liveArea.top = p + Half(f);
        liveArea.bottom = Hf - p - (f - Half(f));
    } else {
        const int f = lw - Nearest(lh * t);
        liveArea.left = p + Half(f);
        liveArea.right = Wf - p - (f - Half(f));
    }
}

// Works in square pixels until the pixel aspect is applied near the end: base size, trim to the
// grid's shape, padding, source aspect, pixel aspect, multiple of 16. Later steps move the live
// area along with the size, so their order matters.
int Rectify::PickVaryingSize(double w, double h) {
    const double b = border, e = pixAspect;
    const int p = padding, W = sourceWidth, H = sourceHeight;
    double bc = 0, bd = 0;
    if (keepSharp) {
        // Spacing is in units where the image height is 2, hence the half: 1080 rows and a spacing
        // of 0.1 give 54 pixels per cell.
        double k = H * AverageSpacing() * 0.5;
        if (e < 1) k /= e;
        if (!WithinSide(k)) return 0;
        const int cell = Nearest(k);  // source pixels per grid cell
        bc = w * cell * (1 + b);
        bd = h * cell * (1 + b);
    } else if (e >= 1) {
        // The axis with the coarser pixels is stretched, so neither side has fewer pixels than the
        // source before the border is applied: 720x480 with e = 2 starts as 1440x480.
        bc = e * W * (1 + b);
        bd = H * (1 + b);
    } else {
        bc = W * (1 + b);
        bd = H / e * (1 + b);
    }
    if (!WithinSide(bc) || !WithinSide(bd)) return 0;  // also refuses NaN
    int c = Nearest(bc), d = Nearest(bd);
    if (!keepSharp) {
        // Cuts the side that is too long for the grid: 1920x1080 with w / h = 1.5 becomes
        // 1620x1080. The keepSharp sizes already have this shape, being w and h times one cell
        // size.
        if (double(c) / d >= w / h)
            c = Nearest(d * w / h);
        else
            d = Nearest(c * h / w);
    }
    outWidth = c + 2 * p;
    outHeight = d + 2 * p;
    liveArea = {p, p, c + p, d + p};
    if (sameAspect) {
        // Only empty space is added to reach the source aspect; the live area moves but keeps its
        // size. A 1620x1080 output at 16:9 gains 300 columns and the live area shifts by 150.
        const double r = double(outWidth) / outHeight;
        if (aspect > r) {
            const int extra = Nearest(outHeight * aspect - outWidth);
            outWidth += extra;
            liveArea.left += Half(extra);
            liveArea.right += Half(extra);
        } else {
            const int extra = Nearest(outWidth / aspect - outHeight);
            outHeight += extra;
            liveArea.top += Half(extra);
            liveArea.bottom += Half(extra);
        }
    }
    if (!squarePixels && std::fabs(e - 1) > 1e-6) {
        if (e >= 1) {
            liveArea.left = Nearest(liveArea.left / e);
            // The live width is rounded once from c rather than taken from two rounded edges,
            // which could make it a pixel off.
            liveArea.right = liveArea.left + Nearest(c / e);
            outWidth = Nearest(outWidth / e);
        } else {
            liveArea.top = Nearest(liveArea.top * e);
            liveArea.bottom = liveArea.top + Nearest(d * e);
            outHeight = Nearest(outHeight * e);
        }
    }
    if (multipleOf16) {
        // The outer modulo turns 16 into 0 for a width that already fits.
        const int extra = (16 - outWidth % 16) % 16;
        liveArea.left += Half(extra);
        liveArea.right += Half(extra);
        // Height grows in proportion, using outWidth before extra is added below. 1910x1080 gets
        // 10 columns and 6 rows, giving 1920x1086; only the width is made a multiple of 16.
        const int rows = Nearest(double(extra) * outHeight / outWidth);
        outHeight += rows;
        liveArea.top += Half(rows);
        liveArea.bottom += Half(rows);
        outWidth += extra;
    }
    return 1;
}

int Rectify::PickSinglePass(RString& text) {
    if (!(fixedWidth && fixedHeight)) {
        text = "You must set a Fixed Size Override for this option.";
        return 0;
    }
    outWidth = fixedWidth;
    outHeight = fixedHeight;
    liveArea = {0, 0, outWidth, outHeight};
    const double a = squarePixels ? 1 : pixAspect;
    // PlanDimensions computes the same aspect later, but BestRect needs it now as the shape of the
    // rectangle it looks for.
    outAspect = outWidth * a / outHeight;
    outPixAspect = a;
    std::vector<int> first, last;
    FindHRuns(first, last);
    gridExtent = BestRect(outAspect, first, last);
    // An inverted rectangle is BestRect's sign that not even its smallest candidate was covered.
    return gridExtent.left > gridExtent.right || gridExtent.top > gridExtent.bottom ? 0 : 1;
}

// For each row, finds the columns from its first tracker on that are covered without a break.
// Holes are allowed: a column counts at row y if it has trackers both at or above and at or below
// y. Rows without trackers keep first greater than last.
void Rectify::FindHRuns(std::vector<int>& first, std::vector<int>& last) const {
    const RecT& b = gridBounds;
    first.clear();
    last.clear();
    if (b.right < b.left || b.bottom < b.top) return;
    const size_t rows = size_t(b.bottom - b.top + 1), columns = size_t(b.right - b.left + 1);
    first.assign(rows, b.right + 1);
    last.assign(rows, b.left - 1);
    std::vector<int> top(columns, b.bottom + 1), bottom(columns, b.top - 1);
    for (int y = b.top; y <= b.bottom; ++y) {
        for (int x = b.left; x <= b.right; ++x) {
            if (!occupancy.IsSet(x, y)) continue;
            const size_t r = size_t(y - b.top), c = size_t(x - b.left);
            first[r] = std::min(first[r], x);
            last[r] = std::max(last[r], x);
            top[c] = std::min(top[c], y);
            bottom[c] = std::max(bottom[c], y);
        }
    }
    // A row's run ends before the first column that does not reach it.
    for (int y = b.top; y <= b.bottom; ++y) {
        const size_t r = size_t(y - b.top);
        for (int x = first[r]; x <= last[r]; ++x) {
            const size_t c = size_t(x - b.left);
            if (!(top[c] <= y && y <= bottom[c])) {
                // If a row has trackers in columns 0 to 5 but column 3 does not reach it, the run
                // becomes 0 to 2. The first column holds a tracker in this row, so a run cannot
                // shrink to nothing.
                last[r] = x - 1;
                break;
            }
        }
    }
}

int Rectify::VerifyCovered(const RecT& rect, const std::vector<int>& first,
                           const std::vector<int>& last) const {
    const RecT& b = gridBounds;
    if (rect.left > rect.right || rect.top > rect.bottom) return 0;
    // Must precede the loop, whose row index is relative to b.top and would be negative above it.
    if (rect.left < b.left || rect.right > b.right || rect.top < b.top || rect.bottom > b.bottom) return 0;
    for (int y = rect.top; y <= rect.bottom; ++y) {
        const size_t r = size_t(y - b.top);
        if (r >= first.size() || first[r] > rect.left || last[r] < rect.right) return 0;
    }
    return 1;
}

DRect Rectify::BestRect(double t, const std::vector<int>& first, const std::vector<int>& last) const {
    DRect result{1e30, 1e30, -1e30, -1e30};
    if (first.empty()) return result;
    const double cx = (gridExtent.left + gridExtent.right) / 2, cy = (gridExtent.top + gridExtent.bottom) / 2;
    const double rows = double(first.size());
    RecT tested{0, 0, -1, -1};
    int anyTested = 0;
    // Tries centred rectangles of aspect t, with the half-height growing by 0.01 cell, and stops
    // at the first whose cells are not all covered. The row count bounds the search.
    for (int k = 1; k * 0.01 < rows; ++k) {
        const double m = k * 0.01;
        const DRect cand{cx - m * t, cy - m, cx + m * t, cy + m};
        // Rounded outwards to whole cells: around (0,0) with t = 1.5 and m = 1.2, the candidate
        // spans 1.8 by 1.2 each way and needs cells -2 to 2 on both axes.
        const RecT cover{static_cast<int>(std::floor(cand.left)), static_cast<int>(std::floor(cand.top)),
                         static_cast<int>(std::ceil(cand.right)), static_cast<int>(std::ceil(cand.bottom))};
        if (anyTested && cover == tested) continue;
        if (!VerifyCovered(cover, first, last)) return result;
        result = cand;
        tested = cover;
        anyTested = 1;
    }
    return result;
}

// The inverse of GridToUnImage; both need the coefficients from a successful PlanDimensions.
PoinT Rectify::UnImageToGrid(const PoinT& p) const {
    return {p.x * outToGrid[0] + outToGrid[2], p.y * outToGrid[1] + outToGrid[3]};
}

PoinT Rectify::GridToUnImage(const PoinT& g) const {
    return {g.x * gridToOut[0] + gridToOut[2], g.y * gridToOut[1] + gridToOut[3]};
}

void Rectify::ComputeBackPlate() {
    const double P = backPlateWidth, W = sourceWidth;
    // A width that cannot be measured (no row 0 of two points or more, or an
    // end of the middle row off the grid) is reported as 999.
    outPlateWidth = 999;
    if (onePass) {
        RectifyMapWork work;
        const double ym = outHeight * 0.5;
        PoinT left, right;
        if (!GridToDisImage(UnImageToGrid(PoinT(0, ym)), work, &left, nullptr, nullptr) ||
            !GridToDisImage(UnImageToGrid(PoinT(outWidth, ym)), work, &right, nullptr, nullptr))
            return;
        // The plate scales with the part of the source width that the output's middle row spans,
        // measured between its two edges.
        outPlateWidth = P * (right.x - left.x) / W;
    } else {
        const RectifySpline* row = LookupSpline(rowCurves, 0);
        if (!row || row->NCP() < 2) return;
        const double c1 = row->t.front(), c2 = row->t.back();
        // Row 0 may have several trackers in one column only; their output distance would be zero,
        // and it is a divisor below.
        if (c1 == c2) return;
        const double o1 = GridToUnImage(PoinT(c1, 0)).x, o2 = GridToUnImage(PoinT(c2, 0)).x;
        const double s1 = (row->x.front() * invAspect + 1) / 2 * W - 0.5;
        const double s2 = (row->x.back() * invAspect + 1) / 2 * W - 0.5;
        // Millimetres per source pixel, times source pixels per output pixel, times the output
        // width. With P = 24, W = 1920, an output width of 2000 and equal distances in both
        // images, the result is 25 mm.
        outPlateWidth = outWidth * P / W * (s2 - s1) / (o2 - o1);
    }
    RString line;
    line.SPrintf("Plate width changes from %.3lf mm to %.3lf mm (%.2lf%%)\n", P, outPlateWidth,
                 outPlateWidth * 100 / P);
    report += line;
}
