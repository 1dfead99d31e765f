#pragma once
// AffyPredict: fits a projective map of the plane (a homography with its last
// coefficient fixed to 1) to pairs of points and predicts where a point lands.
// Fewer than four pairs restrict the fit so that it stays determined: one pair
// gives a pure shift, two a linear map without perspective whose shift is the
// mean displacement, three a full affine map.

#include "engine/platform/transform.h"

class AffyPredict {
public:
    // Fits the map taking src[i] to dst[i], least squares over the linear
    // system (not over image distances) when there are more than four pairs.
    // n <= 0 clears the map; a solve that fails leaves valid at 0.
    void Solve(const PoinT* src, const PoinT* dst, int n);
    // ((h0 x + h1 y + h2) / w, (h3 x + h4 y + h5) / w), w = h6 x + h7 y + 1.
    PoinT Map(const PoinT& p) const;

    double h[8] = {};
    // 1.0 after a fit with at least one pair, else 0.0.
    double valid = 0.0;
};
