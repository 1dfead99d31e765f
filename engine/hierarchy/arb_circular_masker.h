#pragma once
// The round weight window of the hierarchy tracker's figure of merit: 16 x 16
// weights that fall from 1 at the centre to 0 at the corner distance, and the
// reciprocal of their sum, so that weighted sums over a window average out.

#include "engine/planar/zp_image.h"

class ArbCircularMasker {
public:
    static constexpr int kSize = 16;

    ArbCircularMasker();
    ArbCircularMasker(const ArbCircularMasker&) = delete;
    ArbCircularMasker& operator=(const ArbCircularMasker&) = delete;

    float Weight(int column, int row) const { return window_.At(column, row, 0); }
    // The weights as a one-channel 16 x 16 image, for the masked difference.
    const ZPImage* Window() const { return &window_; }
    // 1 / (sum of the 256 stored float weights).
    double Normaliser() const { return normaliser_; }

private:
    ZPImage window_{kSize, kSize, 1};
    double normaliser_;
};

// Built at load; read by the figure-of-merit tasks.
extern ArbCircularMasker myMask;
