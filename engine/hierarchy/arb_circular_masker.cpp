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
            weights_[i][j] = static_cast<float>(std::cos(d * kFall));
            sum += weights_[i][j];
        }
    normaliser_ = 1.0 / sum;
}
