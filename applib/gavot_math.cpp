/*
 * Computes products, transposes, determinants and inverses of 3x3 matrices of doubles, and wraps
 * them in a value class. The C functions do the arithmetic and write through an output pointer;
 * the class's operators pass their own records and return a fresh result, leaving the operands
 * unchanged. Matrix results are finished in a local before being written out, so the output may be
 * one of the inputs. Pointers and indices are not checked.
 */
#include "applib/gavot_math.h"

extern "C" {

void crn_mat33_identity(Crn_Matrix33* out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out->m[r][c] = r == c ? 1.0 : 0.0;
}

// Entry r, c is row r of a times column c of b. Without t, a call with out equal to a would
// overwrite entries that later columns of the same row still need.
void crn_mat33_mult(const Crn_Matrix33* a, const Crn_Matrix33* b, Crn_Matrix33* out) {
    Crn_Matrix33 t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            t.m[r][c] = a->m[r][0] * b->m[0][c] + a->m[r][1] * b->m[1][c] + a->m[r][2] * b->m[2][c];
    *out = t;
}

// Transposing in place without t would overwrite m[0][1] before m[1][0] had received it.
void crn_mat33_transpose(const Crn_Matrix33* a, Crn_Matrix33* out) {
    Crn_Matrix33 t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t.m[r][c] = a->m[c][r];
    *out = t;
}

// Expands along the first row. The diagonal matrix 2, 3, 4 gives 2 * (3 * 4 - 0) = 24.
double crn_mat33_det(const Crn_Matrix33* a) {
    const auto& m = a->m;
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

int crn_mat33_inverse(const Crn_Matrix33* a, Crn_Matrix33* out) {
    const double det = crn_mat33_det(a);
    // Only an exact zero counts as singular, so a nearly singular matrix passes and can give very
    // large entries. The finite check also turns away a determinant that overflowed or is NaN.
    if (det == 0.0 || !std::isfinite(det)) return 0;
    const auto& m = a->m;
    Crn_Matrix33 t;
    // Each entry is a cofactor with row and column exchanged, divided by det. For the diagonal
    // matrix 2, 4, 5, det is 40 and this entry is 4 * 5 / 40 = 0.5.
    t.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    t.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    t.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    t.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    t.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    t.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    t.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    t.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    t.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    *out = t;
    return 1;
}

void crn_mat33_mult_vec(const Crn_Matrix33* a, const Crn_Vector3* v, Crn_Vector3* out) {
    // The copy lets out be the same vector as v, since x is overwritten before y and z are
    // computed from it.
    const Crn_Vector3 in = *v;
    out->x = a->m[0][0] * in.x + a->m[0][1] * in.y + a->m[0][2] * in.z;
    out->y = a->m[1][0] * in.x + a->m[1][1] * in.y + a->m[1][2] * in.z;
    out->z = a->m[2][0] * in.x + a->m[2][1] * in.y + a->m[2][2] * in.z;
}

}  // extern "C"

namespace Gavot {

Matrix33::Matrix33(double a00, double a01, double a02, double a10, double a11, double a12, double a20,
                   double a21, double a22) {
    m_.m[0][0] = a00, m_.m[0][1] = a01, m_.m[0][2] = a02;
    m_.m[1][0] = a10, m_.m[1][1] = a11, m_.m[1][2] = a12;
    m_.m[2][0] = a20, m_.m[2][1] = a21, m_.m[2][2] = a22;
}

Matrix33 Matrix33::identity() {
    Matrix33 m;
    crn_mat33_identity(&m.m_);
    return m;
}

// The right operand acts first on a vector: (A * B) * v equals A * (B * v), up to rounding.
Matrix33 Matrix33::operator*(const Matrix33& o) const {
    Matrix33 r;
    crn_mat33_mult(&m_, &o.m_, &r.m_);
    return r;
}

Vector3 Matrix33::operator*(const Vector3& v) const {
    Vector3 r;
    crn_mat33_mult_vec(&m_, &v, &r);
    return r;
}

Matrix33 Matrix33::transposed() const {
    Matrix33 r;
    crn_mat33_transpose(&m_, &r.m_);
    return r;
}

double Matrix33::determinant() const { return crn_mat33_det(&m_); }

// r starts as zero and the C function does not touch it on failure, which is how a singular matrix
// comes back as zero. A caller that passes no ok has only that to go by.
Matrix33 Matrix33::inverse(bool* ok) const {
    Matrix33 r;
    const bool good = crn_mat33_inverse(&m_, &r.m_) != 0;
    if (ok) *ok = good;
    return r;
}

// c must be 0, 1 or 2.
void Matrix33::setColumn(int c, const Vector3& v) {
    m_.m[0][c] = v.x;
    m_.m[1][c] = v.y;
    m_.m[2][c] = v.z;
}

// Compares exactly, without a tolerance, so a matrix times its inverse may differ from identity()
// by rounding. A matrix holding a NaN does not equal even itself.
bool operator==(const Matrix33& a, const Matrix33& b) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (a.m_.m[r][c] != b.m_.m[r][c]) return false;
    return true;
}

}  // namespace Gavot
