#pragma once
// The round weight window of the hierarchy tracker's figure of merit: 16 x 16
// weights that fall from 1 at the centre to 0 at the corner distance, and the
// reciprocal of their sum, so that weighted sums over a window average out.

class ArbCircularMasker {
public:
    static constexpr int kSize = 16;

    ArbCircularMasker();
    ArbCircularMasker(const ArbCircularMasker&) = delete;
    ArbCircularMasker& operator=(const ArbCircularMasker&) = delete;

    float Weight(int column, int row) const { return weights_[row][column]; }
    // 1 / (sum of the 256 stored float weights).
    double Normaliser() const { return normaliser_; }

private:
    // LATER: the window is a one-channel float image of planar tracking
    // (ZPImage); until that image type exists its pixels are kept here.
    float weights_[kSize][kSize];
    double normaliser_;
};

// Built at load; read by the figure-of-merit tasks.
extern ArbCircularMasker myMask;
