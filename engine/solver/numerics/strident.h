#pragma once
// Strident: a non-owning view of row-major doubles with any distance between
// row starts: element (i, j) is data[i * stride + j]. The solver addresses
// blocks of its large normal-equation matrices, of a Matrix or of small local
// arrays through it without copying, and runs its dense kernels on it.
//
// Kernels run over this view's rows x cols unless said otherwise; operands
// must be at least that large. Element-wise kernels may take this view as an
// operand; products must not. A view with no rows or columns is a no-op.

#include <cstdint>

class Matrix;

class Strident {
public:
    Strident() = default;
    Strident(const Matrix& m);  // NOLINT: a whole matrix converts to its view
    Strident(const Strident& s) = default;
    Strident(const Strident& s, int r0, int c0, long nr, long nc)
        : data(s.data + r0 * s.stride + c0), rows(nr), cols(nc), stride(s.stride) {}
    Strident(const Matrix& m, int r0, int c0, long nr, long nc);
    Strident(double* p, long nr, long nc, long st) : data(p), rows(nr), cols(nc), stride(st) {}

    double& operator()(int64_t i, int64_t j) const { return data[i * stride + j]; }

    // Re-pointing (no element is copied).
    void Clone(const Strident& s) {
        data = s.data;
        rows = s.rows;
        cols = s.cols;
        stride = s.stride;
    }
    void Clone(const Matrix& m);
    Strident& SubMatrix(const Strident& s, int r0, int c0, long nr, long nc) {
        Clone(Strident(s, r0, c0, nr, nc));
        return *this;
    }
    Strident& SubMatrix(const Matrix& m, int r0, int c0, long nr, long nc);
    // Element (r0, c0) of this view becomes element (0, 0) of m: a block
    // stored on its own, addressed with the numbers of the large matrix.
    // Only elements at or beyond (r0, c0) may be touched.
    Strident& Phantom(Matrix& m, int r0, int c0, long nr, long nc);

    // Element kernels.
    Strident& operator=(const Strident& a);  // copies elements, row by row
    void Zero();
    // First min(rows, cols) rows: the row cleared, then its diagonal set to 1.
    void Identity();
    void Trans(const Strident& a);
    void Add(const Strident& a, const Strident& b);
    void Sub(const Strident& a, const Strident& b);
    Strident& operator+=(const Strident& a);
    Strident& operator-=(const Strident& a);
    void AccScaled(const Strident& a, double x);
    void DecScaled(const Strident& a, double x);
    // Sign bit flipped, so zeros become negative zeros.
    void Neg(const Strident& a);
    Strident& operator*=(double x);
    // this(i, j) = s(i) a(i, j), s a column vector.
    void ScaleRows(const Strident& a, const Strident& s);
    void Scale2RowsInPlace(double x0, double x1);
    // This (2 rows) = m (2 x 2) times this.
    void LMul2x2InPlace(const Strident& m);
    // Upper triangle from the lower (square views).
    void MirrorB2T();
    // Largest |value| of the first column; at receives its row (the first of
    // equal maxima), -1 when the column is empty or all zero.
    double MaxAbs(int* at) const;
    // Fraction of elements that are not 0 (NaN counts as not 0); with lower,
    // over the lower triangle with diagonal of the leading square block.
    double FillRatio(bool lower) const;
    void Print(char*, double) const {}

    // Products (k: the inner length, taken from the operand named).
    void Mul(const Strident& a, const Strident& b);     // this = a b, k = a.cols
    void MulAcc(const Strident& a, const Strident& b);  // this += a b
    void MulDec(const Strident& a, const Strident& b);  // this -= a b
    // this = a b for a short a and a wide b, 128 columns at a time (k = b.rows).
    void MulSmallWide(const Strident& a, const Strident& b);
    // this = a u, u upper triangular of order a.cols (only its upper triangle is read).
    void MulUT(const Strident& a, const Strident& u);
    void MulTDec(const Strident& a, const Strident& b);       // this -= a b'
    void MulTDecSymLT(const Strident& a, const Strident& b);  // the same on and below the diagonal
    void TMul(const Strident& a, const Strident& b);          // this = a' b, k = a.rows
    void TMulAcc(const Strident& a, const Strident& b);       // this += a' b
    // this += a' b for two-row a and b; the column counts of b in the names
    // are unrolled forms.
    void TMulAcc2Dot(const Strident& a, const Strident& b);
    void TMulAcc2Dot1Col(const Strident& a, const Strident& b);
    void TMulAcc2Dot3Col(const Strident& a, const Strident& b);
    void TMulAcc2Dot6Col(const Strident& a, const Strident& b);
    void TMulDec(const Strident& a, const Strident& b);     // this -= a' b
    void TMulDecCol(const Strident& a, const Strident& b);  // column this -= a' b (b a column)
    void TMulDecSym(const Strident& a, const Strident& b);  // lower triangle of this -= a' b
    // The same by square blocks of 96 rows.
    void TMulDecSymBlk(const Strident& a, const Strident& b);

    // Small inverses.
    // Nine consecutive elements (stride 3) each; a zero determinant gives zeros.
    void Inv3x3(const Strident& a);
    // Upper triangle with diagonal of this = transpose of the inverse of the
    // lower-triangular l of order cols; the strictly lower part is not written.
    void InvLT2UT(const Strident& l);

    double* data = nullptr;
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t stride = 0;
};

double Dot(const Strident& a, const Strident& b);
double Length(const Strident& a);

// A view whose shape is fixed by its type (the 2 x 2 and 2 x 1 Jacobians of
// the lens model).
template <int R, int C>
class MStrident : public Strident {
public:
    MStrident() {
        rows = R;
        cols = C;
    }
    MStrident(double* p, long st) : Strident(p, R, C, st) {}
    double& operator()(int i, int j) const { return data[i * stride + j]; }
    MStrident& operator=(const Strident& a) {
        Strident::operator=(a);
        return *this;
    }
};
