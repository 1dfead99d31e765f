/*
 * Makes random matrices and carries them to and from a Python script as text. RandomSpd and
 * RandomColumn both draw through RandomMatrix. A matrix leaves as one line of sizes and elements,
 * and each line the script prints comes back as one vector, ready to be compared element by
 * element.
 */
#include "numerics_fixtures.h"

#include <cmath>
#include <sstream>

#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"

namespace numerics_test {

using corvex::test::Uniform;

Matrix RandomMatrix(int rows, int cols, int rank) {
    Matrix m(rows, cols);
    // The default of -1, and a rank that is already full, draw every element directly. A 10 x 7
    // matrix of rank 2 is instead a 10 x 2 times a 2 x 7.
    if (rank < 0 || rank >= std::min(rows, cols)) {
        for (int64_t i = 0; i < m.count; i++) m.data[i] = Uniform(-1, 1);
        return m;
    }
    Matrix a(rows, rank), b(rank, cols);
    for (int64_t i = 0; i < a.count; i++) a.data[i] = Uniform(-1, 1);
    for (int64_t i = 0; i < b.count; i++) b.data[i] = Uniform(-1, 1);
    m.Mul(a, b);
    return m;
}

Matrix RandomSpd(int n) {
    Matrix b = RandomMatrix(n, n), s(n, n);
    s.MulT(b, b);
    // B B' alone has no negative eigenvalue but may have one near zero; adding n lifts them all to
    // about n or more.
    s.AddDiag(n);
    return s;
}

Matrix RandomColumn(int n) { return RandomMatrix(n, 1); }

std::string MatrixLine(const Matrix& m) {
    std::vector<double> v(m.data, m.data + m.count);
    std::string s = std::to_string(m.rows) + " " + std::to_string(m.cols) + " ";
    return s + corvex::test::NumbersLine(v);
}

std::vector<std::vector<double>> NumpyLines(const std::string& script, const std::string& input) {
    std::string out = corvex::test::RunPython(script, {}, input);
    std::vector<std::vector<double>> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) lines.push_back(corvex::test::ParseNumbers(line));
    return lines;
}

double MaxDiff(const double* a, const double* b, long n) {
    double d = 0;
    for (long i = 0; i < n; i++) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

}  // namespace numerics_test
