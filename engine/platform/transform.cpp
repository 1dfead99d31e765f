#include "engine/platform/transform.h"

#include <cfloat>
#include <cmath>

namespace {

// Diagonal entries at least this close to 1 count as "no rotation".
constexpr double kUnitDiag = 0.999999999;
constexpr double kZeroOffset = 1e-9;
// |f^2 - 1| of two parallel unit directions rounded each on its own stays
// below 5 DBL_EPSILON; the bound leaves room for directions turned through a
// rotation.
constexpr double kParallelDen = 64 * DBL_EPSILON;

}  // namespace

FVectoR FVectoR::operator*(const Transform& m) const {
    // Read the input into doubles first so that v = v * T is safe.
    const double px = x, py = y, pz = z;
    return FVectoR(static_cast<float>(px * m.r[0][0] + py * m.r[1][0] + pz * m.r[2][0] + m.t[0]),
                   static_cast<float>(px * m.r[0][1] + py * m.r[1][1] + pz * m.r[2][1] + m.t[1]),
                   static_cast<float>(px * m.r[0][2] + py * m.r[1][2] + pz * m.r[2][2] + m.t[2]));
}

Vector Vector::operator*(const Transform& m) const {
    return {x * m.r[0][0] + y * m.r[1][0] + z * m.r[2][0] + m.t[0],
            x * m.r[0][1] + y * m.r[1][1] + z * m.r[2][1] + m.t[1],
            x * m.r[0][2] + y * m.r[1][2] + z * m.r[2][2] + m.t[2]};
}

Vector MapNoTrans(const Vector& d, const Transform& m) {
    return {d.x * m.r[0][0] + d.y * m.r[1][0] + d.z * m.r[2][0],
            d.x * m.r[0][1] + d.y * m.r[1][1] + d.z * m.r[2][1],
            d.x * m.r[0][2] + d.y * m.r[1][2] + d.z * m.r[2][2]};
}

Transform::Transform(double d) { r[0][0] = r[1][1] = r[2][2] = d; }

void Transform::SetIdentity() { *this = Transform(1.0); }

void Transform::SetDiag(const Vector& v) {
    *this = Transform();
    r[0][0] = v.x;
    r[1][1] = v.y;
    r[2][2] = v.z;
}

void Transform::AddDiag(const Vector& v) {
    r[0][0] += v.x;
    r[1][1] += v.y;
    r[2][2] += v.z;
}

void Transform::ScaleRows(const Vector& v) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r[i][j] *= v[i];
    }
}

void Transform::ScaleCols(const Vector& v) {
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) r[i][j] *= v[j];
        t[j] *= v[j];
    }
}

void Transform::NoRot() {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r[i][j] = i == j ? 1.0 : 0.0;
    }
}

bool Transform::IsIdentity() const { return !HasRotation() && !HasOffset(); }

bool Transform::IsFinite() const {
    for (int i = 0; i < 3; i++) {
        if (!std::isfinite(t[i])) return false;
        for (int k = 0; k < 3; k++)
            if (!std::isfinite(r[i][k])) return false;
    }
    return true;
}

bool Transform::HasRotation() const {
    return !(r[0][0] >= kUnitDiag && r[1][1] >= kUnitDiag && r[2][2] >= kUnitDiag);
}

bool Transform::HasOffset() const {
    return std::fabs(t[0]) >= kZeroOffset || std::fabs(t[1]) >= kZeroOffset || std::fabs(t[2]) >= kZeroOffset;
}

bool Transform::operator==(const Transform& o) const {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (r[i][j] != o.r[i][j]) return false;
        }
    }
    return t[0] == o.t[0] && t[1] == o.t[1] && t[2] == o.t[2];
}

Transform Transform::operator*(const Transform& b) const {
    Transform out;
    for (int i = 0; i < 3; ++i) out.SetRow(i, MapNoTrans(Row(i), b));
    out.SetOffset(Offset() * b);
    return out;
}

double Transform::Det() const {
    return r[2][2] * (r[0][0] * r[1][1] - r[0][1] * r[1][0]) +
           r[2][1] * (r[1][0] * r[0][2] - r[0][0] * r[1][2]) +
           r[2][0] * (r[0][1] * r[1][2] - r[1][1] * r[0][2]);
}

Transform Transform::Inv() const {
    double det = Det();
    // A singular part leaves the scale at 0: the result is all zeros.
    double s = det != 0.0 ? 1.0 / det : 0.0;
    Transform out;
    out.r[0][0] = (r[1][1] * r[2][2] - r[1][2] * r[2][1]) * s;
    out.r[0][1] = (r[0][2] * r[2][1] - r[0][1] * r[2][2]) * s;
    out.r[0][2] = (r[0][1] * r[1][2] - r[0][2] * r[1][1]) * s;
    out.r[1][0] = (r[1][2] * r[2][0] - r[1][0] * r[2][2]) * s;
    out.r[1][1] = (r[0][0] * r[2][2] - r[0][2] * r[2][0]) * s;
    out.r[1][2] = (r[0][2] * r[1][0] - r[0][0] * r[1][2]) * s;
    out.r[2][0] = (r[1][0] * r[2][1] - r[1][1] * r[2][0]) * s;
    out.r[2][1] = (r[0][1] * r[2][0] - r[0][0] * r[2][1]) * s;
    out.r[2][2] = (r[0][0] * r[1][1] - r[0][1] * r[1][0]) * s;
    out.SetOffset(-MapNoTrans(Offset(), out));
    return out;
}

Transform Transform::Flip() const {
    Transform out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out.r[i][j] = r[j][i];
        out.t[i] = t[i];
    }
    return out;
}

void Transform::XRot(double a) {
    double c = std::cos(a), s = std::sin(a);
    *this = Transform(1.0);
    r[1][1] = c;
    r[1][2] = s;
    r[2][1] = -s;
    r[2][2] = c;
}

void Transform::YRot(double a) {
    double c = std::cos(a), s = std::sin(a);
    *this = Transform(1.0);
    r[0][0] = c;
    r[0][2] = -s;
    r[2][0] = s;
    r[2][2] = c;
}

void Transform::ZRot(double a) {
    double c = std::cos(a), s = std::sin(a);
    *this = Transform(1.0);
    r[0][0] = c;
    r[0][1] = s;
    r[1][0] = -s;
    r[1][1] = c;
}

void Transform::DeRoll() {
    Vector z = Normalized(Row(2));
    Vector h = Cross(Vector(0, 0, 1), z);
    double hl = Length(h);
    Vector x;
    if (hl >= 0.001) {
        x = h / hl;
    } else {
        // Looking (nearly) straight up or down: keep the old heading of row 0.
        x = Normalized(Vector(r[0][0], r[0][1], 0));
        z = Normalized(z - x * Dot(z, x));
    }
    Vector y = Normalized(Cross(z, x));
    SetRow(0, x);
    SetRow(1, y);
    SetRow(2, z);
}

int IntersectRays(const Vector& o1, const Vector& d1, const Vector& o2, const Vector& d2, Vector* p1,
                  Vector* p2) {
    double f = Dot(d1, d2);
    double den = f * f - 1.0;
    // Parallel unit directions rarely give a dot product of exactly 1: each is
    // unit only to its rounding, which leaves den a few units in the last
    // place off 0, and dividing by that makes arbitrary points of a parallel
    // pair. Within that rounding (an angle below about 1e-7 radians, far
    // beneath any image measurement) the lines count as parallel.
    if (std::fabs(den) <= kParallelDen) return 0;
    double g = 1.0 / den;
    Vector w = o2 - o1;
    double a = Dot(d1, w);
    double b = Dot(d2, w);
    if (p1) *p1 = o1 + d1 * ((b * f - a) * g);
    if (p2) *p2 = o2 + d2 * ((b - a * f) * g);
    return 1;
}

double TurnsApartDeg(const double* a, const double* a0, const double* b, const double* b0) {
    double trace = 0;
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) {
            double ta = 0, tb = 0;
            for (int j = 0; j < 3; j++) {
                ta += a[3 * i + j] * a0[3 * k + j];
                tb += b[3 * i + j] * b0[3 * k + j];
            }
            trace += ta * tb;
        }
    const double c = (trace - 1) / 2;
    return std::acos(c < -1 ? -1 : c > 1 ? 1 : c) * (180 / M_PI);
}
