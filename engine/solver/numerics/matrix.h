#pragma once
// Matrix: the engine's dense matrix of doubles, row-major (element (r, c) at
// r * cols + c). A vector is an n x 1 column. Only the constructors and the
// explicit resizing calls allocate: callers size every result first.
//
// Operations take their lengths from the matrix they are called on (M). An
// operand too small for what the operation reads, or a result too small for
// what it writes, is a caller's fault: the operation then logs it, leaves M
// as it was and touches nothing outside either matrix.

#include <atomic>
#include <cstdint>

#include "engine/platform/transform.h"

class MatrixPool;
class Strident;
class CholCache;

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

    // --- Shape and storage ---------------------------------------------
    // Sets the shape and reallocates to exactly rows x cols elements (the
    // leading elements keep their values in storage order).
    void Dim(int64_t rows, int64_t cols);
    // Sets the shape; reallocates only when the present allocation is too small.
    void DimAtLeast(int64_t rows, int64_t cols);
    // Sets the shape; allocates only when there is no storage at all (the
    // caller guarantees the present storage is large enough).
    void DimDown(int64_t rows, int64_t cols);
    // Changes rows and cols only; count and data stay.
    void Reshape(int64_t r, int64_t c) {
        rows = r;
        cols = c;
    }
    // Frees data and adopts p (from malloc); the shape stays.
    void Replace(double* p);
    operator Strident() const;

    double& operator()(int64_t r, int64_t c) { return data[r * cols + c]; }
    double operator()(int64_t r, int64_t c) const { return data[r * cols + c]; }

    // --- Copying and filling (lengths from this matrix) -----------------
    // Copies count elements of o into this matrix; never resizes.
    Matrix& operator=(const Matrix& o);
    // The same copy for an operand of equal count and another shape.
    void Reshaped(const Matrix& o) { *this = o; }
    Matrix& operator=(const Vector& v);
    // rows x cols elements from the view, row by row.
    Matrix& operator=(const Strident& s);
    operator Vector() const { return Vector(data[0], data[1], data[2]); }
    operator PoinT() const { return PoinT(data[0], data[1]); }
    // Row i of an n x 3 matrix as a Vector (elements 3i to 3i + 2).
    Vector& RowVec(int i) { return *reinterpret_cast<Vector*>(data + 3 * static_cast<int64_t>(i)); }
    void Zero();
    // All 0, then 1 on the first min(rows, cols) diagonal elements.
    void Identity();
    // This = transpose of A (this must be A.cols x A.rows).
    void Trans(const Matrix& A);
    // This = the block of A whose top-left element is (r, c), of this size.
    void SubMatrix(const Matrix& A, int r, int c);
    // The block of this at (r, c) = A / += A.
    void Insert(int r, int c, const Matrix& A);
    void SubAccum(int r, int c, const Matrix& A);
    // A.rows elements of A into row r from column c.
    void InsertVecToRow(int r, int c, const Matrix& A);
    // This (rows elements) = row r of A from column c.
    void RetrieveVecFromRow(const Matrix& A, int r, int c);

    // --- Transforms -----------------------------------------------------
    void RotationOf(const Transform& T);   // M[i][j] = R[j][i]
    void TRotationOf(const Transform& T);  // M = R
    void SaveRotation(Transform& T) const;
    void SaveTRotation(Transform& T) const;
    void OffsetOf(const Transform& T);

    // --- Element-wise over count elements ------------------------------
    void Add(const Matrix& A, const Matrix& B);
    void Sub(const Matrix& A, const Matrix& B);
    // s (A + B) and s (A - B): the scale applies to the sum.
    void AddScaled(const Matrix& A, const Matrix& B, double s);
    void SubScaled(const Matrix& A, const Matrix& B, double s);
    Matrix& operator+=(const Matrix& A);
    Matrix& operator-=(const Matrix& A);
    void Scale(const Matrix& A, double s);
    void AccScaled(const Matrix& A, double s);
    void DecScaled(const Matrix& A, double s);
    // Sign bit flipped, so zeros become negative zeros.
    void Neg(const Matrix& A);
    Matrix& operator*=(double s);

    // --- Products (this matrix's rows and cols give the output size) ---
    // Must not be called with this matrix as an operand.
    void Mul(const Matrix& A, const Matrix& B);
    void MulAcc(const Matrix& A, const Matrix& B);
    void MulDec(const Matrix& A, const Matrix& B);
    void MulT(const Matrix& A, const Matrix& B);  // A B'
    void TMul(const Matrix& A, const Matrix& B);  // A' B
    void TMulAcc(const Matrix& A, const Matrix& B);
    void TMulDec(const Matrix& A, const Matrix& B);
    // += A' B for two-row A and B (the Jacobian of one 2-D observation).
    void TMulAcc2Dot(const Matrix& A, const Matrix& B);
    // M[i][j] = v[i] A[i][j].
    void ScaleRows(const Matrix& A, const Matrix& v);
    void AddDiag(double s);
    void ScaleDiag(double s);

    // --- Reductions -----------------------------------------------------
    // Divides by the length; a matrix of length exactly 0 stays as it is.
    void Norm();
    // Largest absolute element (0 when empty or all zero); index, when given,
    // receives the first position attaining it, -1 when no element is non-zero.
    double MaxAbs(int* index) const;
    // 1 when every element is finite.
    int IsFinite() const;

    // --- Small closed forms --------------------------------------------
    // 3 x 3 with M w = w x v.
    void Skew(const Matrix& v);
    // Rx(ax) Ry(ay) Rz(az) from three angles in radians.
    void FromXYZ(const Matrix& a);
    // Angles of R, the inverse of FromXYZ for |ay| < 90 degrees.
    void ToXYZ(const Matrix& R);
    // Inverse by the adjugate; all zeros for a zero determinant.
    void Inv3x3(const Matrix& A);
    void Inv2x2(const Matrix& A);
    void Print(const char*, double) const {}
    void Hash(const char*) const {}

    // --- Whole-array kernels -------------------------------------------
    void BigZero();
    // this += b / this -= b over this matrix's count (b at least as large).
    void BigAcc(const Matrix& b);
    void BigDec(const Matrix& b);

    // --- Solves through the singular value decomposition ---------------
    // Threshold rule on this vector of singular values: t >= 0 is absolute,
    // t < 0 means |t| times the largest value. Values above it become their
    // reciprocals, the others 0; returns how many were dropped.
    int WEdit(double t);
    // Columns minus dropped values; 0 when the decomposition fails. sv, when
    // given, is resized to n x 1 and receives the singular values.
    int Rank(double t, Matrix* sv = nullptr) const;
    // Least-squares solution of this x = b (x n x 1, b m x 1, sized by the
    // caller). Returns the number of values dropped, or -1 when the
    // decomposition fails (x then all 0). sv as for Rank.
    int Axb(Matrix& x, const Matrix& b, double t, Matrix* sv) const;
    int AxbSilent(Matrix& x, const Matrix& b, double t, Matrix* sv) const { return Axb(x, b, t, sv); }
    // The same for a square matrix through the column-by-column decomposition,
    // which polls cancel; -1 with x = 0 also when cancelled.
    int AxbFlip(Matrix& x, const Matrix& b, double t, Matrix* sv, const std::atomic<int>* cancel) const;
    // x (n x 1) = the right singular vector of the smallest singular value
    // (the first of equal ones); returns that value, -1 on failure (x kept).
    double NullVec(Matrix& x) const;
    // this = U diag(W) V' (U m x n, W n x 1, V n x n sized by the caller).
    int SVD(Matrix& U, Matrix& W, Matrix& V) const;
    // this = inverse of the square A; -1 on failure with this unchanged.
    int MInv(const Matrix& A, double t);
    // P (n x m) = pseudo-inverse of this; -1 on failure with P unchanged.
    int PseudoInv(Matrix& P, double t) const;
    // As MInv with the caller's work matrices (no allocation once they are
    // large enough); on failure this becomes the identity.
    int MInvDecomp(const Matrix& A, Matrix& U, Matrix& V, Matrix& W, Matrix& W2, double t);
    // As MInvDecomp on the symmetric A equilibrated to a unit diagonal
    // (S A S, S = diag(1 / sqrt(A_ii)), rows with A_ii <= 0 left unscaled),
    // then scaled back: the drop rule t judges each direction against the
    // scale of its own unknowns, not against one very stiff row.
    int MInvDecompScaled(const Matrix& A, Matrix& U, Matrix& V, Matrix& W, Matrix& W2, double t);

    // --- Cholesky solves -------------------------------------------------
    // Dense SPD solve: 0 on success, else n minus how far the factorisation
    // got (serial), n on failure / n + 1 when cancelled (pooled). x unchanged
    // on failure. diag, when given, receives L's diagonal (pivoted order).
    int CholAxb(Matrix& x, const Matrix& b, double unused, Matrix* diag, CholCache* cache,
                const std::atomic<int>* cancel) const;
    // Block-sparse SPD solve in place (this becomes L): -1 on success, 999999
    // when cancelled, else the failing row; 0 for an empty matrix.
    int FastCholAxb(Matrix& x, const Matrix& b, int nblocks, const int* starts, unsigned char* pattern,
                    double unused, Matrix* diag, CholCache* cache, const std::atomic<int>* cancel);

    double* data = nullptr;
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t count = 0;
};

// Sum of products over the first A.rows elements.
double Dot(const Matrix& A, const Matrix& B);
double Dist(const Matrix& A, const Matrix& B);
double Length(const Matrix& A);

// A Matrix whose elements start on a 4096-byte boundary inside its own block.
class AlMatrix : public Matrix {
public:
    AlMatrix() = default;
    AlMatrix(const AlMatrix&) = delete;
    AlMatrix& operator=(const AlMatrix&) = delete;
    ~AlMatrix();
    // Reallocates only when rows x cols differs from count; contents are not kept.
    void Dim(int64_t rows, int64_t cols);
    void AlZero();
    void AlAccum(const AlMatrix& b);

    void* block = nullptr;
};

// A Matrix whose storage is carved from a MatrixPool and never freed by it.
class PoolMatrix : public Matrix {
public:
    PoolMatrix() = default;
    PoolMatrix(const PoolMatrix&) = delete;
    PoolMatrix& operator=(const PoolMatrix&) = delete;
    ~PoolMatrix() { data = nullptr; }
    void Dim(int rows, int cols, MatrixPool& pool);
};

// Slices of large blocks of doubles, 64-byte aligned, reused after Empty.
class MatrixPool {
public:
    static constexpr int kBlockDoubles = 262100;
    MatrixPool() = default;
    MatrixPool(const MatrixPool&) = delete;
    MatrixPool& operator=(const MatrixPool&) = delete;
    ~MatrixPool();
    // Storage for n doubles, valid until Empty or destruction; null when n is
    // negative or too large for a block.
    double* Alloc(int n);
    void Empty();
    void Align();

    double** blocks = nullptr;
    int32_t blocksCount = 0, blocksCapacity = 0;
    int32_t* blockSizes = nullptr;
    int32_t sizesCount = 0, sizesCapacity = 0;
    double* current = nullptr;
    int32_t remaining = 0;
    int32_t currentBlock = 0;
    int32_t blockCount = 0;
};

// Diagnostic counter of product shapes.
class MatrixSizes {
public:
    struct Entry {
        int64_t arows, acols, brows, bcols;
        int32_t count;
    };
    MatrixSizes() = default;
    MatrixSizes(const MatrixSizes&) = delete;
    MatrixSizes& operator=(const MatrixSizes&) = delete;
    ~MatrixSizes();
    void Count(int arows, int acols, int brows, int bcols);
    // Prints the statistics to standard output.
    void Report(const char* title) const;

    Entry* entries = nullptr;
    int32_t count = 0, capacity = 0;
};
