#pragma once
// Matrix: the engine's dense matrix of doubles, row-major (element (r, c) at
// r * cols + c). A vector is an n x 1 column. No operation checks that the
// sizes of its operands agree, and only the constructors and the explicit
// resizing calls allocate: callers size every result first.
//
// Only the part the scene accessors use is here: storage, filling, the
// conversions to and from Vector and Transform, and the two SVD-based solves
// (least squares and null vector).

#include <cstdint>

#include "engine/platform/transform.h"

class Matrix {
public:
    Matrix() = default;
    // rows x cols elements, not initialised.
    Matrix(int64_t rows, int64_t cols);
    Matrix(const Matrix& o);
    // A 3 x 1 column.
    explicit Matrix(const Vector& v);
    // 3 x 4 column-vector form [R' | t]: element (i, j) is rotation element
    // (j, i) for j < 3 and offset component i for j = 3, so M (p, 1)' is p t.
    explicit Matrix(const Transform& t);
    ~Matrix();

    // Copies count elements of o into this matrix; never resizes.
    Matrix& operator=(const Matrix& o);

    // Sets the shape and reallocates to exactly rows x cols elements (the
    // leading elements keep their values in storage order).
    void Dim(int64_t rows, int64_t cols);
    // Sets the shape; allocates only when there is no storage at all (the
    // caller guarantees the present storage is large enough).
    void DimDown(int64_t rows, int64_t cols);

    void Zero();
    // All 0, then 1 on the first min(rows, cols) diagonal elements.
    void Identity();
    Matrix& operator*=(double s);

    double& operator()(int64_t r, int64_t c) { return data[r * cols + c]; }
    double operator()(int64_t r, int64_t c) const { return data[r * cols + c]; }

    // Least-squares solution of A x = b for this m x n matrix A through its
    // singular value decomposition. Singular values at or below tol are taken
    // as zero; a negative tol means |tol| times the largest singular value. x
    // must already hold n elements (it is not resized). w, when given, is
    // resized to n x 1 and receives the singular values. Returns the number of
    // values taken as zero, or -1 when the decomposition fails (x then all 0).
    int Axb(Matrix& x, Matrix& b, double tol, Matrix* w) const;
    // out (resized to cols x 1) receives the right singular vector of the
    // smallest singular value; returns that value, -1 when the decomposition
    // fails (out unchanged). The first of equal smallest values wins.
    double NullVec(Matrix& out) const;

    double* data = nullptr;
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t count = 0;
};

// Singular value decomposition A = U diag(w) V' of an m x n matrix a
// (row-major), by one-sided Jacobi rotations. u receives m x n, w n and v
// n x n (row-major, columns are the right singular vectors); the values are in
// no particular order. 1 on success, 0 when the sweeps do not converge or a
// value is not finite.
int SVDecompose(const double* a, int64_t m, int64_t n, double* u, double* w, double* v);
