#include "engine/autotrack/areal_map.h"

#include <cmath>

namespace {

// Nearest grid index of a fractional one, clamped to 0 .. n - 1 (NaN gives 0).
int NearestIndex(float t, int n) {
    if (!(t > 0.0f)) return 0;
    if (t >= float(n - 1)) return n - 1;
    return int(std::lrintf(t));
}

}  // namespace

int ArealMap::PointAt(FPoint p) const {
    if (nx < 1 || ny < 1 || int64_t(nx) * ny > kArealMaxPoints) return -1;
    return NearestIndex((p.x - x0) * rwx, nx) + NearestIndex((p.y - y0) * rwy, ny) * nx;
}

FPoint ArealMap::Predict(FPoint p) const {
    const int g = PointAt(p);
    if (g < 0) return p;
    const FPoint& d = disp[g];
    return FPoint{p.x + d.x, p.y + d.y};
}
