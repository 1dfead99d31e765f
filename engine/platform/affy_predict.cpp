/*
 * Solve clears the old map, turns each pair into two linear equations in the eight coefficients,
 * pads short systems with pinned values and stores the solution Map evaluates.
 */
#include "engine/platform/affy_predict.h"

#include "engine/solver/numerics/matrix.h"

void AffyPredict::Solve(const PoinT* src, const PoinT* dst, int n) {
    for (double& v : h) v = 0.0;
    valid = 0.0;
    if (n <= 0) return;

    // Room for the pins: one pair gives 2 equations and 6 pins, two give 4 and 4, three give 6 and
    // 2.
    const int rows = 2 * n > 8 ? 2 * n : 8;
    Matrix a(rows, 8), b(rows, 1), x(8, 1);
    if (!a.data || !b.data || !x.data) return;
    a.Zero();
    b.Zero();
    for (int i = 0; i < n; i++) {
        const double px = src[i].x, py = src[i].y, u = dst[i].x, v = dst[i].y;
        // u = (h0 x + h1 y + h2) / w, multiplied out by w so that it is linear in h.
        const double ru[8] = {px, py, 1, 0, 0, 0, -px * u, -py * u};
        const double rv[8] = {0, 0, 0, px, py, 1, -px * v, -py * v};
        for (int k = 0; k < 8; k++) {
            a(2 * i, k) = ru[k];
            a(2 * i + 1, k) = rv[k];
        }
        b(2 * i, 0) = u;
        b(2 * i + 1, 0) = v;
    }
    // With fewer than four pairs the spare rows pin coefficients, one each.
    int row = 2 * n;
    auto pin = [&](int k, double value) {
        a(row, k) = 1.0;
        b(row, 0) = value;
        row++;
    };
    if (n == 1) {
        pin(1, 0);
        pin(3, 0);
        pin(6, 0);
        pin(7, 0);
        pin(0, 1);
        pin(4, 1);
    } else if (n == 2) {
        // Shifts of 1 and 3 in x pin h[2] to 2.
        pin(2, 0.5 * ((dst[0].x - src[0].x) + (dst[1].x - src[1].x)));
        pin(5, 0.5 * ((dst[0].y - src[0].y) + (dst[1].y - src[1].y)));
        pin(6, 0);
        pin(7, 0);
    } else if (n == 3) {
        pin(6, 0);
        pin(7, 0);
    }
    // A failed decomposition (non-finite input) is no fit at all.
    if (a.Axb(x, b, -1e-6, nullptr) < 0) return;
    for (int k = 0; k < 8; k++) h[k] = x.data[k];
    valid = 1.0;
}

PoinT AffyPredict::Map(const PoinT& p) const {
    // After a failed Solve h is all zeros, so w is 1 and finite points land on (0, 0).
    const double w = h[6] * p.x + h[7] * p.y + 1.0;
    return PoinT((h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w);
}
