#pragma once
// All eigenvalues and eigenvectors of a small real symmetric matrix by cyclic
// Jacobi rotations with a threshold (rotation and principal-axis fits).

// a: n x n, row-major with a row stride of `stride` doubles. Only the diagonal
// and the part above it are read; the part above the diagonal is driven to zero
// (overwritten), the rest is left alone.
// d: n eigenvalues, in no particular order.
// v: n x n row-major (stride n); column k is the unit eigenvector of d[k].
// Returns 1 when the off-diagonal part reached exactly zero, 0 when 50 sweeps
// did not get there (d and v then hold the last state) or when an element read
// is not finite (d then holds the diagonal, v the identity). n <= 0 returns 1.
int JacobiEigen(double* a, int n, long stride, double* d, double* v);

class Matrix;
// The same on a square Matrix (row stride = its columns); d is resized to
// n x 1 and V to n x n. A non-square A returns 0 and changes nothing.
int JacobiEigen(Matrix& A, Matrix& d, Matrix& V);
