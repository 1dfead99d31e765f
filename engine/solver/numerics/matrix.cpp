/*
 * Sizes, fills, combines and reduces row-major matrices of doubles, and manages the storage behind
 * large ones. Most operations first test shapes or counts through Fits, and on a mismatch they
 * report it and return before writing, so results must be sized beforehand. Loops then walk the
 * raw array with each matrix's own cols as the row step, or run over count elements where the
 * shape does not matter. AlMatrix and PoolMatrix replace the malloc-owned storage of the base
 * class with an aligned block and with slices of a MatrixPool, so each clears data before the base
 * destructor frees it. Pool slices stay usable until the pool is emptied or destroyed, which
 * therefore has to happen after the last use of the matrices on it.
 */
#include "engine/solver/numerics/matrix.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/platform/double_kernels.h"
#include "engine/platform/loggia.h"
#include "engine/solver/numerics/operand_check.h"
#include "engine/solver/numerics/strident.h"

namespace {

// The shape is addressable inside the storage.
bool ShapeOk(const Matrix& m) { return m.rows >= 0 && m.cols >= 0 && m.rows * m.cols <= m.count; }

// Asks for a number of elements and not for a shape, so element-wise operations accept operands
// whose rows and cols differ from the result's.
bool CountOk(const Matrix& m, int64_t n) { return Holds(m, n); }

// A size fault is the caller's: it is logged and the operation does nothing.
bool Fits(bool ok, const char* op) { return OperandsFit(ok, op); }

// Storage for the bundle's large matrices (pool blocks, the reduced system),
// freed with std::free. From a megabyte on it is whole 2 MiB pages on 2 MiB
// boundaries with transparent huge pages asked for: the first touch of fresh
// memory then costs one page fault per 2 MiB instead of 512, which is most
// of a solve's set-up where faults are dear (virtual machines).
constexpr size_t kHugePage = size_t(2) << 20;

// The bound on bytes keeps the rounding below from wrapping past SIZE_MAX. Rounding up to whole
// pages is also what aligned_alloc expects, a size that is a multiple of the alignment: a request
// of 3 MiB becomes 4 MiB. The result of madvise is ignored because it is only a hint, and the
// memory is usable without it.
void* LargeAlloc(size_t bytes) {
    if (bytes < kHugePage / 2) return std::malloc(bytes);
    if (bytes > SIZE_MAX - kHugePage) return nullptr;
    const size_t size = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, size);
    if (p) madvise(p, size, MADV_HUGEPAGE);
    return p;
}

}  // namespace

// Hands ok back unchanged, so a caller can test and report in one condition. The logger may be
// null, in which case the mismatch goes unreported but the operation is still skipped.
bool OperandsFit(bool ok, const char* op) {
    if (!ok && loggia) {
        char text[128];
        std::snprintf(text, sizeof text, "Matrix::%s: operand sizes do not agree", op);
        loggia->ReportUnforwarded(text);
    }
    return ok;
}

Matrix::Matrix(int64_t r, int64_t c) { Dim(r, c); }

// Tests count after Dim, because a failed allocation leaves it at 0 and there is then nowhere to
// copy to.
Matrix::Matrix(const Matrix& o) {
    Dim(o.rows, o.cols);
    if (count && o.data) std::memcpy(data, o.data, sizeof(double) * count);
}

Matrix::Matrix(const Vector& v) {
    Dim(3, 1);
    *this = v;
}

// Rotation indices are swapped while the offset goes into column 3, so element (0, 1) comes from
// t.r[1][0] and element (1, 3) from t.t[1]. Transform(const Matrix&) undoes exactly this layout,
// and the two must change together.
Matrix::Matrix(const Transform& t) {
    Dim(3, 4);
    if (!data) return;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) data[i * 4 + j] = t.r[j][i];
        data[i * 4 + 3] = t.t[i];
    }
}

Matrix::~Matrix() { std::free(data); }

// An empty shape releases the storage but keeps the non-negative dimension, so Dim(0, 5) leaves a
// 0 x 5 matrix with no data. Otherwise realloc also serves the first allocation, since data is
// then null. Pointers and views taken earlier may dangle afterwards.
void Matrix::Dim(int64_t r, int64_t c) {
    rows = r;
    cols = c;
    count = r * c;
    if (r <= 0 || c <= 0) {
        std::free(data);
        data = nullptr;
        rows = r < 0 ? 0 : r;
        cols = c < 0 ? 0 : c;
        count = 0;
        return;
    }
    void* p = std::realloc(data, sizeof(double) * count);
    if (!p) {
        // Out of memory: an empty matrix rather than one that lies about its size.
        std::free(data);
        data = nullptr;
        rows = cols = count = 0;
        return;
    }
    data = static_cast<double*>(p);
}

// Judges by the real size of the allocation and not by count, which may have been lowered since. A
// 10 x 10 matrix set to 2 x 2 and then to 8 x 8 keeps the same storage throughout. An empty shape
// also keeps the storage and only sets count to 0.
void Matrix::DimAtLeast(int64_t r, int64_t c) {
    int64_t n = r * c;
    if (r > 0 && c > 0 && (!data || malloc_usable_size(data) < sizeof(double) * n)) {
        Dim(r, c);
        return;
    }
    rows = r;
    cols = c;
    count = n > 0 ? n : 0;
}

void Matrix::DimDown(int64_t r, int64_t c) {
    if (!data) {
        Dim(r, c);
        return;
    }
    rows = r;
    cols = c;
    count = r * c;
}

void Matrix::Replace(double* p) {
    std::free(data);
    data = p;
}

// The view points at this matrix's own elements with a stride of cols, so it holds only until the
// storage is reallocated or freed.
Matrix::operator Strident() const { return Strident(data, rows, cols, cols); }

// The length comes from the destination, so a 2 x 2 matrix assigned from a 3 x 3 one receives its
// first four stored elements, not its top-left block. SubMatrix is the call for a block. An empty
// destination stays empty and nothing is logged.
Matrix& Matrix::operator=(const Matrix& o) {
    if (this == &o || count <= 0) return *this;
    if (!Fits(CountOk(o, count), "operator=")) return *this;
    std::memmove(data, o.data, sizeof(double) * count);
    return *this;
}

Matrix& Matrix::operator=(const Vector& v) {
    if (!Fits(CountOk(*this, 3), "operator=(Vector)")) return *this;
    data[0] = v.x;
    data[1] = v.y;
    data[2] = v.z;
    return *this;
}

// Steps through the source by its stride and through this matrix by cols, so a window into a wider
// matrix ends up packed. The rows are copied with memcpy, so the view must not overlap this
// matrix.
Matrix& Matrix::operator=(const Strident& s) {
    if (!Fits(ShapeOk(*this) && s.rows >= rows && s.cols >= cols, "operator=(Strident)")) return *this;
    for (int64_t i = 0; i < rows; i++)
        std::memcpy(data + i * cols, s.data + i * s.stride, sizeof(double) * cols);
    return *this;
}

void Matrix::Zero() {
    if (count > 0 && data) std::memset(data, 0, sizeof(double) * count);
}

void Matrix::Identity() {
    Zero();
    if (!ShapeOk(*this)) return;
    int64_t n = rows < cols ? rows : cols;
    for (int64_t i = 0; i < n; i++) data[i * cols + i] = 1;
}

// A must not be this matrix, even when square: element (0, 1) would be overwritten before it is
// read for element (1, 0).
void Matrix::Trans(const Matrix& A) {
    if (!Fits(ShapeOk(*this) && ShapeOk(A) && rows <= A.cols && cols <= A.rows, "Trans")) return;
    for (int64_t i = 0; i < rows; i++)
        for (int64_t j = 0; j < cols; j++) data[i * cols + j] = A.data[j * A.cols + i];
}

// Source rows lie A.cols apart and destination rows cols apart. With a 2 x 2 result and r = 1, c =
// 2 on a 4 x 5 matrix, the copies start at elements 7 and 12 of A.
void Matrix::SubMatrix(const Matrix& A, int r, int c) {
    if (!Fits(ShapeOk(*this) && ShapeOk(A) && r >= 0 && c >= 0 && r + rows <= A.rows && c + cols <= A.cols,
              "SubMatrix"))
        return;
    for (int64_t i = 0; i < rows; i++)
        std::memcpy(data + i * cols, A.data + (r + i) * A.cols + c, sizeof(double) * cols);
}

void Matrix::Insert(int r, int c, const Matrix& A) {
    if (!Fits(ShapeOk(*this) && ShapeOk(A) && r >= 0 && c >= 0 && r + A.rows <= rows && c + A.cols <= cols,
              "Insert"))
        return;
    for (int64_t i = 0; i < A.rows; i++)
        std::memcpy(data + (r + i) * cols + c, A.data + i * A.cols, sizeof(double) * A.cols);
}

// Unlike Insert, this adds to what the block already holds, so the target needs to be initialised
// before the first contribution.
void Matrix::SubAccum(int r, int c, const Matrix& A) {
    if (!Fits(ShapeOk(*this) && ShapeOk(A) && r >= 0 && c >= 0 && r + A.rows <= rows && c + A.cols <= cols,
              "SubAccum"))
        return;
    for (int64_t i = 0; i < A.rows; i++) vecadd(data + (r + i) * cols + c, A.data + i * A.cols, A.cols);
}

// The length is A.rows and the elements are read consecutively, so A is meant to be a single
// column. RetrieveVecFromRow is the reverse, with the length taken from the result's rows.
void Matrix::InsertVecToRow(int r, int c, const Matrix& A) {
    if (!Fits(ShapeOk(*this) && CountOk(A, A.rows) && r >= 0 && c >= 0 && r < rows && c + A.rows <= cols,
              "InsertVecToRow"))
        return;
    for (int64_t i = 0; i < A.rows; i++) data[r * cols + c + i] = A.data[i];
}

void Matrix::RetrieveVecFromRow(const Matrix& A, int r, int c) {
    if (!Fits(CountOk(*this, rows) && ShapeOk(A) && r >= 0 && c >= 0 && r < A.rows && c + rows <= A.cols,
              "RetrieveVecFromRow"))
        return;
    for (int64_t i = 0; i < rows; i++) data[i] = A.data[r * A.cols + c + i];
}

// --- Transforms ---------------------------------------------------------------

namespace {
bool Is3x3(const Matrix& m) { return ShapeOk(m) && m.rows >= 3 && m.cols >= 3; }
}  // namespace

// Writes with a step of cols, so the target may be larger than 3 x 3 and only its top-left block
// changes. SaveRotation reads the same transposed layout back; TRotationOf pairs with
// SaveTRotation in the same way, and mixing the pairs yields the inverse rotation.
void Matrix::RotationOf(const Transform& T) {
    if (!Fits(Is3x3(*this), "RotationOf")) return;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) data[i * cols + j] = T.r[j][i];
}

void Matrix::TRotationOf(const Transform& T) {
    if (!Fits(Is3x3(*this), "TRotationOf")) return;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) data[i * cols + j] = T.r[i][j];
}

// Also clears the offset, so a translation already in T is lost and has to be set after this call.
void Matrix::SaveRotation(Transform& T) const {
    if (!Fits(Is3x3(*this), "SaveRotation")) return;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) T.r[j][i] = data[i * cols + j];
        T.t[i] = 0;
    }
}

void Matrix::SaveTRotation(Transform& T) const {
    if (!Fits(Is3x3(*this), "SaveTRotation")) return;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) T.r[i][j] = data[i * cols + j];
        T.t[i] = 0;
    }
}

void Matrix::OffsetOf(const Transform& T) {
    if (!Fits(CountOk(*this, 3), "OffsetOf")) return;
    for (int i = 0; i < 3; i++) data[i] = T.t[i];
}

// --- Element-wise ---------------------------------------------------------------

void Matrix::Add(const Matrix& A, const Matrix& B) {
    if (!Fits(CountOk(A, count) && CountOk(B, count), "Add")) return;
    for (int64_t i = 0; i < count; i++) data[i] = A.data[i] + B.data[i];
}

void Matrix::Sub(const Matrix& A, const Matrix& B) {
    if (!Fits(CountOk(A, count) && CountOk(B, count), "Sub")) return;
    for (int64_t i = 0; i < count; i++) data[i] = A.data[i] - B.data[i];
}

void Matrix::AddScaled(const Matrix& A, const Matrix& B, double s) {
    if (!Fits(CountOk(A, count) && CountOk(B, count), "AddScaled")) return;
    for (int64_t i = 0; i < count; i++) data[i] = s * (A.data[i] + B.data[i]);
}

void Matrix::SubScaled(const Matrix& A, const Matrix& B, double s) {
    if (!Fits(CountOk(A, count) && CountOk(B, count), "SubScaled")) return;
    for (int64_t i = 0; i < count; i++) data[i] = s * (A.data[i] - B.data[i]);
}

Matrix& Matrix::operator+=(const Matrix& A) {
    if (Fits(CountOk(A, count), "operator+=")) vecadd(data, A.data, count);
    return *this;
}

Matrix& Matrix::operator-=(const Matrix& A) {
    if (Fits(CountOk(A, count), "operator-=")) vecsub(data, A.data, count);
    return *this;
}

void Matrix::Scale(const Matrix& A, double s) {
    if (Fits(CountOk(A, count), "Scale")) vecsclcpy(data, s, A.data, count);
}

void Matrix::AccScaled(const Matrix& A, double s) {
    if (Fits(CountOk(A, count), "AccScaled")) vecscladd(data, s, A.data, count);
}

void Matrix::DecScaled(const Matrix& A, double s) {
    if (!Fits(CountOk(A, count), "DecScaled")) return;
    for (int64_t i = 0; i < count; i++) data[i] -= s * A.data[i];
}

void Matrix::Neg(const Matrix& A) {
    if (!Fits(CountOk(A, count), "Neg")) return;
    for (int64_t i = 0; i < count; i++) data[i] = -A.data[i];
}

Matrix& Matrix::operator*=(double s) {
    if (count > 0 && data) vecscl(data, s, count);
    return *this;
}

// --- Products -----------------------------------------------------------------------
// Row-oriented: each output row is built from whole rows of the right operand
// with the axpy kernel, so every element still sums in increasing inner index.

namespace {
// The result may be smaller than the full product, in which case only the leading rows and columns
// are computed. Rows of B beyond A.cols are ignored. The other two tests follow the same pattern
// with the transposed operand's sides exchanged.
bool MulFits(const Matrix& M, const Matrix& A, const Matrix& B) {
    return ShapeOk(M) && ShapeOk(A) && ShapeOk(B) && M.rows <= A.rows && A.cols <= B.rows && M.cols <= B.cols;
}
bool MulTFits(const Matrix& M, const Matrix& A, const Matrix& B) {
    return ShapeOk(M) && ShapeOk(A) && ShapeOk(B) && M.rows <= A.rows && M.cols <= B.rows && A.cols <= B.cols;
}
bool TMulFits(const Matrix& M, const Matrix& A, const Matrix& B) {
    return ShapeOk(M) && ShapeOk(A) && ShapeOk(B) && M.rows <= A.cols && M.cols <= B.cols && A.rows <= B.rows;
}
}  // namespace

// Each output row is cleared and then gathers the rows of B weighted by row i of A. Because of the
// clearing, an operand that shares storage with the result would be destroyed before it is read.
void Matrix::Mul(const Matrix& A, const Matrix& B) {
    if (!Fits(MulFits(*this, A, B), "Mul")) return;
    for (int64_t i = 0; i < rows; i++) {
        double* row = data + i * cols;
        veczero(row, cols);
        for (int64_t k = 0; k < A.cols; k++)
            vecscladd(row, A.data[i * A.cols + k], B.data + k * B.cols, cols);
    }
}

void Matrix::MulAcc(const Matrix& A, const Matrix& B) {
    if (!Fits(MulFits(*this, A, B), "MulAcc")) return;
    for (int64_t i = 0; i < rows; i++)
        for (int64_t k = 0; k < A.cols; k++)
            vecscladd(data + i * cols, A.data[i * A.cols + k], B.data + k * B.cols, cols);
}

// Negates the coefficient and not the kernel, so subtraction runs through the same routine as
// MulAcc.
void Matrix::MulDec(const Matrix& A, const Matrix& B) {
    if (!Fits(MulFits(*this, A, B), "MulDec")) return;
    for (int64_t i = 0; i < rows; i++)
        for (int64_t k = 0; k < A.cols; k++)
            vecscladd(data + i * cols, -A.data[i * A.cols + k], B.data + k * B.cols, cols);
}

// Element (i, j) is the dot product of row i of A and row j of B. Both rows are contiguous in
// storage, so no transposed copy is needed.
void Matrix::MulT(const Matrix& A, const Matrix& B) {
    if (!Fits(MulTFits(*this, A, B), "MulT")) return;
    for (int64_t i = 0; i < rows; i++)
        for (int64_t j = 0; j < cols; j++) {
            double s = 0;
            for (int64_t k = 0; k < A.cols; k++) s += A.data[i * A.cols + k] * B.data[j * B.cols + k];
            data[i * cols + j] = s;
        }
}

// Sums one outer product per row g of A and B, which reads both operands row by row although A is
// used transposed. All output rows have to be cleared before the first g, since every g adds to
// each of them.
void Matrix::TMul(const Matrix& A, const Matrix& B) {
    if (!Fits(TMulFits(*this, A, B), "TMul")) return;
    for (int64_t i = 0; i < rows; i++) veczero(data + i * cols, cols);
    for (int64_t g = 0; g < A.rows; g++)
        for (int64_t i = 0; i < rows; i++)
            vecscladd(data + i * cols, A.data[g * A.cols + i], B.data + g * B.cols, cols);
}

void Matrix::TMulAcc(const Matrix& A, const Matrix& B) {
    if (!Fits(TMulFits(*this, A, B), "TMulAcc")) return;
    for (int64_t g = 0; g < A.rows; g++)
        for (int64_t i = 0; i < rows; i++)
            vecscladd(data + i * cols, A.data[g * A.cols + i], B.data + g * B.cols, cols);
}

void Matrix::TMulDec(const Matrix& A, const Matrix& B) {
    if (!Fits(TMulFits(*this, A, B), "TMulDec")) return;
    for (int64_t g = 0; g < A.rows; g++)
        for (int64_t i = 0; i < rows; i++)
            vecscladd(data + i * cols, -A.data[g * A.cols + i], B.data + g * B.cols, cols);
}

// Reads just the first two rows of each operand. The extra test covers A, and B then has two rows
// as well because TMulFits requires A.rows <= B.rows.
void Matrix::TMulAcc2Dot(const Matrix& A, const Matrix& B) {
    if (!Fits(TMulFits(*this, A, B) && A.rows >= 2, "TMulAcc2Dot")) return;
    const double *a0 = A.data, *a1 = A.data + A.cols, *b0 = B.data, *b1 = B.data + B.cols;
    for (int64_t i = 0; i < rows; i++)
        for (int64_t j = 0; j < cols; j++) data[i * cols + j] += a0[i] * b0[j] + a1[i] * b1[j];
}

void Matrix::ScaleRows(const Matrix& A, const Matrix& v) {
    if (!Fits(ShapeOk(*this) && ShapeOk(A) && A.rows >= rows && A.cols >= cols && CountOk(v, rows),
              "ScaleRows"))
        return;
    for (int64_t i = 0; i < rows; i++)
        for (int64_t j = 0; j < cols; j++) data[i * cols + j] = v.data[i] * A.data[i * A.cols + j];
}

// Stops at the shorter side when the matrix is not square.
void Matrix::AddDiag(double s) {
    if (!ShapeOk(*this)) return;
    for (int64_t i = 0; i < rows && i < cols; i++) data[i * cols + i] += s;
}

void Matrix::ScaleDiag(double s) {
    if (!ShapeOk(*this)) return;
    for (int64_t i = 0; i < rows && i < cols; i++) data[i * cols + i] *= s;
}

// --- Reductions -----------------------------------------------------------------------

double Dot(const Matrix& A, const Matrix& B) {
    if (!Fits(CountOk(A, A.rows) && CountOk(B, A.rows), "Dot")) return 0;
    double s = 0;
    for (int64_t i = 0; i < A.rows; i++) s += A.data[i] * B.data[i];
    return s;
}

double Dist(const Matrix& A, const Matrix& B) {
    if (!Fits(CountOk(B, A.count), "Dist")) return 0;
    double s = 0;
    for (int64_t i = 0; i < A.count; i++) {
        double d = A.data[i] - B.data[i];
        s += d * d;
    }
    return std::sqrt(s);
}

double Length(const Matrix& A) {
    double s = 0;
    for (int64_t i = 0; i < A.count; i++) s += A.data[i] * A.data[i];
    return std::sqrt(s);
}

// Only a length of exactly 0 is left alone, which avoids dividing by zero; a tiny length still
// scales the matrix up to unit length.
void Matrix::Norm() {
    double len = Length(*this);
    if (len == 0) return;
    for (int64_t i = 0; i < count; i++) data[i] /= len;
}

// The strict comparison keeps the first of equal values, so {1, -3, 3} gives 3 at index 1. A NaN
// never compares greater and is passed over, so IsFinite is the test for those.
double Matrix::MaxAbs(int* index) const {
    double best = 0;
    int at = -1;
    for (int64_t i = 0; i < count; i++) {
        double a = std::fabs(data[i]);
        if (a > best) {
            best = a;
            at = static_cast<int>(i);
        }
    }
    if (index) *index = at;
    return best;
}

int Matrix::IsFinite() const {
    // The comparison is negated on purpose: a NaN makes it false just as an infinity does, so one
    // test rejects both.
    for (int64_t i = 0; i < count; i++)
        if (!(std::fabs(data[i]) <= std::numeric_limits<double>::max())) return 0;
    return 1;
}

// --- Small closed forms -------------------------------------------------------------

void Matrix::Skew(const Matrix& v) {
    if (!Fits(Is3x3(*this) && CountOk(v, 3), "Skew")) return;
    // Copies the components before writing, so v may share storage with the result. For w = (1, 0,
    // 0) the product picks the first column, (0, -z, y), which is w x v.
    const double x = v.data[0], y = v.data[1], z = v.data[2];
    double* r0 = data;
    double* r1 = data + cols;
    double* r2 = data + 2 * cols;
    r0[0] = 0, r0[1] = z, r0[2] = -y;
    r1[0] = -z, r1[1] = 0, r1[2] = x;
    r2[0] = y, r2[1] = -x, r2[2] = 0;
}

// The result acts on column vectors. Angles (0, 0, pi/2) give the rows (0, -1, 0), (1, 0, 0) and
// (0, 0, 1) up to rounding, which turns the x axis onto the y axis.
void Matrix::FromXYZ(const Matrix& a) {
    if (!Fits(Is3x3(*this) && CountOk(a, 3), "FromXYZ")) return;
    const double cx = std::cos(a.data[0]), sx = std::sin(a.data[0]);
    const double cy = std::cos(a.data[1]), sy = std::sin(a.data[1]);
    const double cz = std::cos(a.data[2]), sz = std::sin(a.data[2]);
    // Rx Ry Rz written out.
    double* r0 = data;
    double* r1 = data + cols;
    double* r2 = data + 2 * cols;
    r0[0] = cy * cz, r0[1] = -cy * sz, r0[2] = sy;
    r1[0] = cx * sz + sx * sy * cz, r1[1] = cx * cz - sx * sy * sz, r1[2] = -sx * cy;
    r2[0] = sx * sz - cx * sy * cz, r2[1] = sx * cz + cx * sy * sz, r2[2] = cx * cy;
}

void Matrix::ToXYZ(const Matrix& R) {
    if (!Fits(CountOk(*this, 3) && Is3x3(R), "ToXYZ")) return;
    auto r = [&](int i, int j) { return R.data[i * R.cols + j]; };
    // Elements (1, 2) and (2, 2) are -sin(ax) cos(ay) and cos(ax) cos(ay), so atan2 cancels the
    // common cos(ay) as long as it is positive. The square root below recovers that same cosine
    // from row 0. Close to 90 degrees both arguments approach 0, and ax and az are no longer well
    // determined.
    double ax = std::atan2(-r(1, 2), r(2, 2));
    double ay = std::atan2(r(0, 2), std::sqrt(r(0, 0) * r(0, 0) + r(0, 1) * r(0, 1)));
    double az = std::atan2(-r(0, 1), r(0, 0));
    data[0] = ax;
    data[1] = ay;
    data[2] = az;
}

// Treats both operands as nine packed elements with a stride of 3, whatever their cols say, so a 3
// x 3 block inside a wider matrix has to be extracted first.
void Matrix::Inv3x3(const Matrix& A) {
    if (!Fits(CountOk(*this, 9) && CountOk(A, 9), "Inv3x3")) return;
    Strident(data, 3, 3, 3).Inv3x3(Strident(A.data, 3, 3, 3));
}

void Matrix::Inv2x2(const Matrix& A) {
    if (!Fits(CountOk(*this, 4) && CountOk(A, 4), "Inv2x2")) return;
    const double* a = A.data;
    double det = a[0] * a[3] - a[1] * a[2];
    if (det == 0) {
        for (int i = 0; i < 4; i++) data[i] = 0;
        return;
    }
    // Builds the result aside so that A may be this matrix. For {4, 2, 1, 1} the determinant is 2
    // and the inverse is {0.5, -1, -0.5, 2}.
    double r[4] = {a[3] / det, -a[1] / det, -a[2] / det, a[0] / det};
    for (int i = 0; i < 4; i++) data[i] = r[i];
}

// --- Whole-array kernels --------------------------------------------------------------

void Matrix::BigZero() {
    if (count > 0 && data) veczero(data, count);
}

// Tests count first, so an empty matrix is skipped without a log entry whatever b is.
void Matrix::BigAcc(const Matrix& b) {
    if (count > 0 && Fits(CountOk(b, count), "BigAcc")) vecadd(data, b.data, count);
}

void Matrix::BigDec(const Matrix& b) {
    if (count > 0 && Fits(CountOk(b, count), "BigDec")) vecsub(data, b.data, count);
}

// --- AlMatrix ---------------------------------------------------------------------------

AlMatrix::~AlMatrix() {
    std::free(block);
    block = nullptr;
    data = nullptr;
}

// Compares element counts and not shapes, so going from 4 x 6 to 6 x 4 only changes rows and cols.
// On failure the matrix ends up empty with no block.
void AlMatrix::Dim(int64_t r, int64_t c) {
    rows = r;
    cols = c;
    int64_t n = r * c;
    if (n == count && (block || n == 0)) return;
    n = n > 0 ? n : 0;
    // Moving data up to a 4096-byte boundary skips at most 4095 bytes, and the 4112 extra bytes
    // cover that for every address malloc may return.
    const size_t bytes = static_cast<size_t>(n) * 8 + 4112;
    void* p = nullptr;
    if (bytes < kHugePage / 2) {
        p = std::realloc(block, bytes);
    } else {
        // Contents are not kept: free first, so that peak use stays one block.
        std::free(block);
        block = nullptr;
        p = LargeAlloc(bytes);
    }
    if (!p) {
        std::free(block);
        block = nullptr;
        data = nullptr;
        rows = cols = count = 0;
        return;
    }
    block = p;
    count = n;
    // Rounds up to the next boundary: a block at 0x1010 gives data at 0x2000. It has to be
    // recomputed after each reallocation, since the block may have moved.
    data = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(p) + 4095) & ~uintptr_t{4095});
}

void AlMatrix::AlZero() {
    if (count > 0 && data) veczeroAl(data, count);
}

void AlMatrix::AlAccum(const AlMatrix& b) {
    if (count > 0 && Fits(CountOk(b, count), "AlAccum")) vecaddAl(data, b.data, count);
}

// --- PoolMatrix and MatrixPool -------------------------------------------------------

void PoolMatrix::Dim(int r, int c, MatrixPool& pool) {
    int64_t n = static_cast<int64_t>(r) * c;
    double* p = n >= 0 && n <= std::numeric_limits<int>::max() ? pool.Alloc(static_cast<int>(n)) : nullptr;
    if (!p) {
        data = nullptr;
        rows = cols = count = 0;
        return;
    }
    data = p;
    rows = r;
    cols = c;
    count = n;
}

namespace {
// Grows a (pointer, count, capacity) list by (capacity * 3 + 32) / 8 entries when full.
template <class T>
bool Append(T*& list, int32_t& n, int32_t& capacity, T value) {
    if (n == capacity) {
        // Starting from nothing the capacity goes 4, 9, 16; the constant 32 is what makes an empty
        // list grow at all. A failed realloc leaves list, count and capacity as they were.
        int32_t grown = capacity + (capacity * 3 + 32) / 8;
        void* p = std::realloc(list, sizeof(T) * grown);
        if (!p) return false;
        list = static_cast<T*>(p);
        capacity = grown;
    }
    list[n++] = value;
    return true;
}
}  // namespace

MatrixPool::~MatrixPool() {
    for (int32_t i = 0; i < blocksCount; i++) std::free(blocks[i]);
    std::free(blocks);
    std::free(blockSizes);
}

// Advances one double at a time, at most seven steps to reach a 64-byte boundary, and takes the
// skipped elements off remaining so that the end of the block stays correct.
void MatrixPool::Align() {
    while (current && (reinterpret_cast<uintptr_t>(current) & 63) && remaining > 0) {
        current++;
        remaining--;
    }
}

double* MatrixPool::Alloc(int n) {
    // The margin of 14 leaves room for rounding n up to a multiple of 8 and for the 7 alignment
    // doubles added below, so neither sum overflows 32 bits.
    if (n < 0 || n > std::numeric_limits<int32_t>::max() - 14) {
        if (loggia) loggia->ReportUnforwarded("MatrixPool::Alloc: invalid array length");
        return nullptr;
    }
    // Whole groups of 8 doubles are 64 bytes, so the following slice starts aligned without
    // another call to Align. A request for 9 doubles takes 16.
    const int32_t m = (n + 7) & ~7;
    if (remaining < m) {
        // Moves on to the next block, preferring one kept from before Empty. What is left of the
        // block just passed stays unused until the pool is emptied.
        if (currentBlock < blockCount) currentBlock++;
        if (currentBlock < blockCount) {
            current = blocks[currentBlock];
            remaining = blockSizes[currentBlock];
        } else {
            // A default block is 262100 * 8 = 2096800 bytes, which LargeAlloc rounds up to a
            // single 2 MiB page. Larger requests get a block of their own, with 7 spare doubles
            // for alignment.
            int32_t size = m + 7 > kBlockDoubles ? m + 7 : kBlockDoubles;
            double* b = static_cast<double*>(LargeAlloc(sizeof(double) * size));
            if (!b) return nullptr;
            if (!Append(blocks, blocksCount, blocksCapacity, b) ||
                !Append(blockSizes, sizesCount, sizesCapacity, size)) {
                // When only the second list failed to grow, the pointer is already in blocks.
                // Taking it out again keeps the destructor from freeing b a second time.
                if (blocksCount > sizesCount) blocksCount--;
                std::free(b);
                return nullptr;
            }
            currentBlock = blockCount++;
            current = b;
            remaining = size;
        }
        Align();
        if (remaining < m) {
            // A reused block too small for this request: replace it by one that fits.
            int32_t size = m + 7;
            // No slice of the old block is in use, because blocks ahead of the current one have
            // not been handed out since the last Empty. The new block is obtained before the old
            // one is freed, so a failure leaves both lists valid.
            double* b = static_cast<double*>(LargeAlloc(sizeof(double) * size));
            if (!b) return nullptr;
            std::free(blocks[currentBlock]);
            blocks[currentBlock] = b;
            blockSizes[currentBlock] = size;
            current = b;
            remaining = size;
            Align();
        }
    }
    double* out = current;
    current += m;
    remaining -= m;
    return out;
}

// Rewinds to the first block and frees nothing. Slices handed out earlier will be overwritten by
// later requests, so every PoolMatrix on this pool has to be dimensioned again before use.
void MatrixPool::Empty() {
    currentBlock = 0;
    if (blockCount > 0) {
        current = blocks[0];
        remaining = blockSizes[0];
        Align();
    } else {
        current = nullptr;
        remaining = 0;
    }
}

// --- MatrixSizes ----------------------------------------------------------------------------

MatrixSizes::~MatrixSizes() { std::free(entries); }

// Finds the shape by a linear search, which suits a modest number of distinct shapes. The list
// grows by 16 entries, or by three eighths once that is more: 48 entries grow to 66. If memory
// runs out, a new shape is left uncounted.
void MatrixSizes::Count(int ar, int ac, int br, int bc) {
    for (int32_t i = 0; i < count; i++) {
        Entry& e = entries[i];
        if (e.arows == ar && e.acols == ac && e.brows == br && e.bcols == bc) {
            e.count++;
            return;
        }
    }
    if (count == capacity) {
        int32_t grow = count * 3 / 8 > 16 ? count * 3 / 8 : 16;
        void* p = std::realloc(entries, sizeof(Entry) * (capacity + grow));
        if (!p) return;
        entries = static_cast<Entry*>(p);
        capacity += grow;
    }
    entries[count++] = Entry{ar, ac, br, bc, 1};
}

void MatrixSizes::Report(const char* title) const {
    std::printf("Matrix size report on %s:\n", title);
    if (count == 0) return;
    // Estimates the multiplications of one product from the shapes alone. Equal row counts are
    // read as A' B, otherwise matching inner sizes as A B: a 2 x 6 A with a 2 x 3 B costs 6 * 2 *
    // 3 = 36. When both conditions hold the two formulas agree, so the order of the tests does not
    // matter.
    auto cost = [](const Entry& e) -> int64_t {
        if (e.arows == e.brows) return e.acols * e.brows * e.bcols;
        if (e.brows == e.acols) return e.arows * e.acols * e.bcols;
        return 0;
    };
    int64_t total = 0;
    for (int32_t i = 0; i < count; i++) total += cost(entries[i]) * entries[i].count;
    for (int32_t i = 0; i < count; i++) {
        const Entry& e = entries[i];
        double c = static_cast<double>(cost(e));
        std::printf("A %lldx%lld B %lldx%lld count: %d per %.0lf total %.0lf net %.1lf%%\n",
                    static_cast<long long>(e.arows), static_cast<long long>(e.acols),
                    static_cast<long long>(e.brows), static_cast<long long>(e.bcols), e.count, c, c * e.count,
                    c * e.count * 100 / static_cast<double>(total));
    }
}

// --- Conversions declared with the platform types ------------------------------------------

Vector::Vector(const Matrix& m) : x(m.data[0]), y(m.data[1]), z(m.data[2]) {}

// Makes no size check: m must have at least 3 rows and 4 columns, with the offset in column 3.
Transform::Transform(const Matrix& m) {
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) r[i][j] = m.data[j * m.cols + i];
        t[i] = m.data[i * m.cols + 3];
    }
}
