/*
 * Sums the products of paired rays into S and arranges them as the symmetric matrix N. Jacobi
 * rotations then drive N towards diagonal form while V gathers the same rotations. The column of V
 * under the largest diagonal entry is the quaternion written out as R.
 */
#include "engine/platform/best_turn.h"

#include <cmath>

bool BestTurnOfRays(const std::vector<std::array<double, 3>>& a, const std::vector<std::array<double, 3>>& b,
                    double R[9]) {
    // b needs at least as many rays as a. With no rays N stays zero and the result is the
    // identity, returned as true.
    double S[3][3] = {};
    for (size_t n = 0; n < a.size(); n++)
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) S[i][j] += a[n][i] * b[n][j];
    double N[4][4] = {
        {S[0][0] + S[1][1] + S[2][2], S[1][2] - S[2][1], S[2][0] - S[0][2], S[0][1] - S[1][0]},
        {S[1][2] - S[2][1], S[0][0] - S[1][1] - S[2][2], S[0][1] + S[1][0], S[2][0] + S[0][2]},
        {S[2][0] - S[0][2], S[0][1] + S[1][0], -S[0][0] + S[1][1] - S[2][2], S[1][2] + S[2][1]},
        {S[0][1] - S[1][0], S[2][0] + S[0][2], S[1][2] + S[2][1], -S[0][0] - S[1][1] + S[2][2]}};
    double V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int sweep = 0; sweep < 30; sweep++) {
        double off = 0;
        for (int p = 0; p < 4; p++)
            for (int q = p + 1; q < 4; q++) off += N[p][q] * N[p][q];
        // Negated so that a NaN sum also ends the sweeps.
        if (!(off > 1e-30)) break;
        for (int p = 0; p < 4; p++)
            for (int q = p + 1; q < 4; q++) {
                if (N[p][q] == 0) continue;
                const double theta = (N[q][q] - N[p][p]) / (2 * N[p][q]);
                // The smaller root of t * t + 2 * theta * t = 1, which zeroes N[p][q] with a turn
                // of at most 45 degrees; theta 0 gives t = 1.
                const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
                for (int k = 0; k < 4; k++) {
                    const double x = N[k][p], y = N[k][q];
                    N[k][p] = c * x - sn * y;
                    N[k][q] = sn * x + c * y;
                }
                for (int k = 0; k < 4; k++) {
                    const double x = N[p][k], y = N[q][k];
                    N[p][k] = c * x - sn * y;
                    N[q][k] = sn * x + c * y;
                }
                // V takes the column step only, so its column k stays paired with N[k][k].
                for (int k = 0; k < 4; k++) {
                    const double x = V[k][p], y = V[k][q];
                    V[k][p] = c * x - sn * y;
                    V[k][q] = sn * x + c * y;
                }
            }
    }
    int best = 0;
    for (int k = 1; k < 4; k++)
        if (N[k][k] > N[best][best]) best = k;
    const double w = V[0][best], x = V[1][best], y = V[2][best], z = V[3][best];
    const double n2 = w * w + x * x + y * y + z * z;
    // Dividing by n2 lets the quaternion have any length: w = z = 1 gives k2 = 1, R[0] = 0 and
    // R[3] = 1, a quarter turn from x to y.
    const double k2 = n2 > 0 ? 2 / n2 : 0;
    R[0] = 1 - k2 * (y * y + z * z), R[1] = k2 * (x * y - w * z), R[2] = k2 * (x * z + w * y);
    R[3] = k2 * (x * y + w * z), R[4] = 1 - k2 * (x * x + z * z), R[5] = k2 * (y * z - w * x);
    R[6] = k2 * (x * z - w * y), R[7] = k2 * (y * z + w * x), R[8] = 1 - k2 * (x * x + y * y);
    return n2 > 0;
}
