#pragma once
// Random matrices for the numerics tests and a batch exchange with numpy.

#include <memory>
#include <string>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/solver/numerics/matrix.h"
#include "testsupport/pool_scope.h"

namespace numerics_test {

using corvex::test::PoolScope;

// rows x cols uniform in [-1, 1); with rank < min(rows, cols), the product of
// two random factors of that inner size (so exactly rank-deficient).
Matrix RandomMatrix(int rows, int cols, int rank = -1);
// A random symmetric positive-definite n x n matrix (B B' + n I).
Matrix RandomSpd(int n);
// A column of n uniform values.
Matrix RandomColumn(int n);

// "rows cols e0 e1 ..." on one line.
std::string MatrixLine(const Matrix& m);

// Runs a numpy script that reads matrices line by line from standard input
// and prints one line of numbers per case; returns those lines parsed.
std::vector<std::vector<double>> NumpyLines(const std::string& script, const std::string& input);

// Largest |a - b| over n elements.
double MaxDiff(const double* a, const double* b, long n);

}  // namespace numerics_test
