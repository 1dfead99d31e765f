/*
 * Computes where the corners of a flat grid land in the image under a fixed family of camera
 * poses. Each entry of order picks a pose whose tilt, turn and offset follow from the view number
 * by formula; Rodrigues makes the rotation, and each corner is then moved, divided by depth,
 * distorted and rescaled. ShuffledBoardViews supplies an order that visits every pose once.
 */
#include "testsupport/board_views.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace corvex::test {

namespace {

// Rotation matrix (row-major, acting on column vectors) of the rotation
// vector r: its direction the axis, its length the angle.
void Rodrigues(const double r[3], double R[9]) {
    const double theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    // The axis is r divided by its length, so a zero vector needs the identity instead; i % 4 == 0
    // picks the diagonal entries 0, 4 and 8. View 0 takes this branch.
    if (theta < 1e-15) {
        for (int i = 0; i < 9; i++) R[i] = i % 4 == 0 ? 1 : 0;
        return;
    }
    const double k[3] = {r[0] / theta, r[1] / theta, r[2] / theta};
    const double c = std::cos(theta), s = std::sin(theta), v = 1 - c;
    R[0] = c + k[0] * k[0] * v, R[1] = k[0] * k[1] * v - k[2] * s, R[2] = k[0] * k[2] * v + k[1] * s;
    R[3] = k[1] * k[0] * v + k[2] * s, R[4] = c + k[1] * k[1] * v, R[5] = k[1] * k[2] * v - k[0] * s;
    R[6] = k[2] * k[0] * v - k[1] * s, R[7] = k[2] * k[1] * v + k[0] * s, R[8] = c + k[2] * k[2] * v;
}

}  // namespace

BoardTracks ProjectBoardViews(const std::vector<int>& order, const BoardViewLens& lens) {
    BoardTracks out;
    for (size_t frame = 0; frame < order.size(); frame++) {
        const int i = order[frame];
        // A skipped entry still uses up its frame number, so later frames keep their place.
        if (i < 0 || i >= kBoardViews) continue;
        const double tilt = 40.0 * i / (kBoardViews - 1) * M_PI / 180;
        const double rv[3] = {std::cos(1.1 * i) * tilt, std::sin(1.1 * i) * tilt, 0.3 * std::sin(0.7 * i)};
        const double t[3] = {0.8 * std::sin(1.3 * i), 0.6 * std::cos(0.9 * i), 11 + 2 * std::sin(0.5 * i)};
        double R[9];
        Rodrigues(rv, R);
        for (int row = -2; row <= 3; row++)
            for (int col = -4; col <= 4; col++) {
                const double P[3] = {static_cast<double>(col), static_cast<double>(row), 0};
                double X[3];
                for (int a = 0; a < 3; a++)
                    X[a] = R[3 * a] * P[0] + R[3 * a + 1] * P[1] + R[3 * a + 2] * P[2] + t[a];
                // The depth stays positive: the farthest corner is 5 squares from the centre (4
                // across, 3 down), and the centre is at least 9 away.
                const double x = X[0] / X[2], y = X[1] / X[2], r2 = x * x + y * y;
                const double d = 1 + lens.k1 * r2 + lens.k2 * r2 * r2;
                const double px = lens.focal * x * d + lens.cx(), py = lens.focal * y * d + lens.cy();
                // Pixel centres lie on whole numbers, hence the half: at width 800, px 399.5
                // becomes 0 and px -0.5 becomes -1.
                out[{col, row}][static_cast<int>(frame)] =
                    PoinT(2 * (px + 0.5) / lens.width - 1, 2 * (py + 0.5) / lens.height - 1);
            }
    }
    return out;
}

std::vector<int> ShuffledBoardViews(uint64_t seed) {
    std::vector<int> order(kBoardViews);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937_64 rng(seed);
    // Fisher-Yates by hand: std::shuffle's draws differ between libraries.
    for (int i = kBoardViews - 1; i > 0; i--) {
        const int j = static_cast<int>(rng() % static_cast<uint64_t>(i + 1));
        std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)]);
    }
    return order;
}

}  // namespace corvex::test
