// Winding number of a point around a polygon: each edge that crosses the
// horizontal through the point upwards with the point on its left adds one,
// each that crosses downwards with the point on its right takes one away.

#include "engine/roto/pnpoly.h"

int wn_PnPoly(PoinT p, const PoinT* polygon, int n) {
    if (!polygon || n < 1) return 0;
    int wn = 0;
    for (int i = 0; i < n; i++) {
        const PoinT& a = polygon[i];
        const PoinT& b = polygon[i + 1];
        if (a.y <= p.y) {
            if (b.y > p.y && PolyIsLeft(a, b, p) > 0) wn++;
        } else if (b.y <= p.y && PolyIsLeft(a, b, p) < 0) {
            wn--;
        }
    }
    return wn;
}
