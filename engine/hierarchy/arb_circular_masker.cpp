#include "engine/hierarchy/arb_circular_masker.h"

#include <cmath>

ArbCircularMasker::ArbCircularMasker() {
    // pi / (2 x 7.5 x sqrt 2): a quarter cosine from the centre to the corners.
    constexpr double kFall = 0.1480960979386122;
    constexpr double kCentre = 7.5;
    double sum = 0;
    for (int i = 0; i < kSize; i++)
        for (int j = 0; j < kSize; j++) {
            const double d = std::hypot(j - kCentre, i - kCentre);
            window_.At(j, i, 0) = static_cast<float>(std::cos(d * kFall));
            sum += window_.At(j, i, 0);
        }
    normaliser_ = 1.0 / sum;
}
