#pragma once
// The rotation R (row-major, b = R a for column vectors) that best carries
// the unit rays a onto the unit rays b, in the least-squares sense: the
// unit quaternion of the largest eigenvalue of Horn's symmetric 4 x 4
// matrix, by cyclic Jacobi sweeps. False (R the identity) where the
// eigenvector found is no quaternion at all.

#include <array>
#include <vector>

bool BestTurnOfRays(const std::vector<std::array<double, 3>>& a, const std::vector<std::array<double, 3>>& b,
                    double R[9]);
