#include "engine/lens/lens_bounds.h"

#include <cmath>

namespace {

int EdgeSamples(double aspect, PoinT p0, PoinT p1) {
    bool horizontal = std::fabs(p1.x - p0.x) > 0.5;
    if (horizontal && aspect >= 1) return static_cast<int>(std::lround(100 * aspect));
    if (!horizontal && aspect > 0 && aspect < 1) return static_cast<int>(std::lround(100 / aspect));
    return 100;
}

void GrowEdge(const SolverLensEngine& e, DRect& box, PoinT p0, PoinT p1, double c, int remove) {
    int n = EdgeSamples(e.aspect, p0, p1);
    for (int i = 0; i < n; i++) {
        PoinT p = p0 + (p1 - p0) * (static_cast<double>(i) / n);
        int ok = 0;
        PoinT q = remove ? e.LensRemove(p, c, &ok) : e.LensApply(p, c, &ok);
        if (!ok) continue;
        box.left = std::fmin(box.left, q.x);
        box.top = std::fmin(box.top, q.y);
        box.right = std::fmax(box.right, q.x);
        box.bottom = std::fmax(box.bottom, q.y);
    }
}

}  // namespace

DRect EmptyLensBox() { return DRect{1e30, 1e30, -1e30, -1e30}; }

void GrowRectByRemovedEdge(const SolverLensEngine& e, DRect& box, PoinT p0, PoinT p1, double c) {
    GrowEdge(e, box, p0, p1, c, 1);
}

void GrowRectByAppliedEdge(const SolverLensEngine& e, DRect& box, PoinT p0, PoinT p1, double c) {
    GrowEdge(e, box, p0, p1, c, 0);
}

DRect LensBorderBox(const SolverLensEngine& e, double c, const DRect* rect, int remove) {
    DRect r = rect ? *rect : DRect{-1, -1, 1, 1};
    PoinT corner[4] = {PoinT(r.left, r.top), PoinT(r.right, r.top), PoinT(r.right, r.bottom),
                       PoinT(r.left, r.bottom)};
    DRect box = EmptyLensBox();
    for (int i = 0; i < 4; i++) GrowEdge(e, box, corner[i], corner[(i + 1) % 4], c, remove);
    return box;
}
