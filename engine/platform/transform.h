#pragma once
// The engine's small geometric value types: 3-D vectors of doubles and floats,
// 2-D points of doubles and ints, and the 3x4 transform.
//
// Points are row vectors: p' = p.x * row0 + p.y * row1 + p.z * row2 + offset,
// so row i of the rotation part is the image of the unit vector along axis i,
// and A * B applies A first, then B. Angles are radians.

#include <cmath>
#include <cstdint>

class Matrix;
class Transform;

// Three floats: mesh vertices and normals.
struct FVectoR {
    float x = 0, y = 0, z = 0;

    FVectoR() = default;
    FVectoR(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    // Maps the point through t in double precision; each component rounded to float.
    FVectoR operator*(const Transform& t) const;

    FVectoR operator+(const FVectoR& o) const { return {x + o.x, y + o.y, z + o.z}; }
    FVectoR operator-(const FVectoR& o) const { return {x - o.x, y - o.y, z - o.z}; }
    FVectoR operator-() const { return {-x, -y, -z}; }
    FVectoR operator*(float s) const { return {x * s, y * s, z * s}; }
    FVectoR& operator+=(const FVectoR& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    FVectoR& operator-=(const FVectoR& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    FVectoR& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    bool operator==(const FVectoR& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const FVectoR& o) const { return !(*this == o); }
};

// Three doubles: a point or a direction in 3-D.
struct Vector {
    double x = 0, y = 0, z = 0;

    Vector() = default;
    Vector(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
    Vector(const FVectoR& f) : x(f.x), y(f.y), z(f.z) {}  // widening, deliberately implicit
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
    // The first three elements of a 3x1 column matrix.
    // Defined with Matrix in the solver numerics.
    explicit Vector(const Matrix& m);

    // Maps the point through t: p R + t.
    Vector operator*(const Transform& t) const;

    Vector operator+(const Vector& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector operator-(const Vector& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector operator-() const { return {-x, -y, -z}; }
    Vector operator*(double s) const { return {x * s, y * s, z * s}; }
    Vector operator/(double s) const { return {x / s, y / s, z / s}; }
    Vector& operator+=(const Vector& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Vector& operator-=(const Vector& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    Vector& operator*=(double s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    Vector& operator/=(double s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
    bool operator==(const Vector& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Vector& o) const { return !(*this == o); }

    double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
};

inline Vector operator*(double s, const Vector& v) { return v * s; }
inline double Dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double Length(const Vector& v) { return std::sqrt(Dot(v, v)); }
// Unit vector along v; a zero vector stays zero.
inline Vector Normalized(const Vector& v) {
    double l = Length(v);
    return l > 0 ? v / l : v;
}

inline float Dot(const FVectoR& a, const FVectoR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Right-handed cross product a x b, in the operands' precision.
inline Vector Cross(const Vector& a, const Vector& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline FVectoR Cross(const FVectoR& a, const FVectoR& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Two doubles: a point in an image plane (normalised units or pixels by context).
struct PoinT {
    double x = 0, y = 0;

    PoinT() = default;
    PoinT(double ax, double ay) : x(ax), y(ay) {}

    PoinT operator+(const PoinT& o) const { return {x + o.x, y + o.y}; }
    PoinT operator-(const PoinT& o) const { return {x - o.x, y - o.y}; }
    PoinT operator-() const { return {-x, -y}; }
    PoinT operator*(double s) const { return {x * s, y * s}; }
    PoinT operator/(double s) const { return {x / s, y / s}; }
    PoinT& operator+=(const PoinT& o) {
        x += o.x;
        y += o.y;
        return *this;
    }
    PoinT& operator-=(const PoinT& o) {
        x -= o.x;
        y -= o.y;
        return *this;
    }
    PoinT& operator*=(double s) {
        x *= s;
        y *= s;
        return *this;
    }
    bool operator==(const PoinT& o) const { return x == o.x && y == o.y; }
    bool operator!=(const PoinT& o) const { return !(*this == o); }
};

inline PoinT operator*(double s, const PoinT& p) { return p * s; }

// Two 32-bit ints: a pixel position in a view.
struct IPoint {
    int32_t x = 0, y = 0;

    IPoint() = default;
    IPoint(int32_t ax, int32_t ay) : x(ax), y(ay) {}
    bool operator==(const IPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const IPoint& o) const { return !(*this == o); }
};

// 3x4 transform: the rotation (or rotation-and-scale) part by rows, then the
// offset; twelve doubles in that order, nothing else (stored verbatim).
class Transform {
public:
    double r[3][3] = {};
    double t[3] = {};

    // Zero-filled; callers treat it as an output to be written.
    Transform() = default;
    // Diagonal d on the rotation part, everything else 0; 1 is the identity.
    explicit Transform(double d);
    // From the 3x4 column-vector form [R' | t] of a Matrix (row-major): the
    // exact inverse of Matrix's constructor from a transform.
    // Defined with Matrix in the solver numerics: r[i][j] = M(j, i), t[j] = M(j, 3).
    explicit Transform(const Matrix& m);

    Vector Row(int i) const { return {r[i][0], r[i][1], r[i][2]}; }
    void SetRow(int i, const Vector& v) {
        r[i][0] = v.x;
        r[i][1] = v.y;
        r[i][2] = v.z;
    }
    Vector Offset() const { return {t[0], t[1], t[2]}; }
    void SetOffset(const Vector& v) {
        t[0] = v.x;
        t[1] = v.y;
        t[2] = v.z;
    }

    void SetIdentity();
    // All zero, then the diagonal set to v.
    void SetDiag(const Vector& v);
    void AddDiag(const Vector& v);
    // Scales rotation row i by v[i]; the offset is kept.
    void ScaleRows(const Vector& v);
    // Scales column j and offset j by v[j]: the transform followed by a diagonal scale.
    void ScaleCols(const Vector& v);
    void NoTrans() { t[0] = t[1] = t[2] = 0; }
    void NoRot();

    // Only the diagonal and offset are examined: a cheap test for "nothing to do".
    bool IsIdentity() const;
    // Every element a finite number.
    bool IsFinite() const;
    bool HasRotation() const;
    bool HasOffset() const;

    bool operator==(const Transform& o) const;
    bool operator!=(const Transform& o) const { return !(*this == o); }

    // Applies this transform first, then b: p (A B) = (p A) B.
    Transform operator*(const Transform& b) const;

    // Determinant of the rotation part.
    double Det() const;
    // Inverse; a singular rotation part (determinant exactly 0) gives all zeros.
    Transform Inv() const;
    // Rotation part transposed, offset unchanged (the inverse of a pure rotation).
    Transform Flip() const;

    // Elementary right-handed rotations; each overwrites everything, offset 0.
    void XRot(double a);
    void YRot(double a);
    void ZRot(double a);

    // Euler angles (x, y, z about the axes, radians). The order names the order
    // in which the elementary rotations apply to a point, first letter first.
    void FromXYZ(const Vector& v);
    void FromZYX(const Vector& v);
    void FromZXY(const Vector& v);
    void FromYXZ(const Vector& v);
    // Extract the angles from the rotation part; the middle angle lies in
    // [-90, 90] degrees, and at gimbal lock the first-applied angle is 0.
    // ToXYZ also returns the z angle (the heading of that order).
    double ToXYZ(Vector& out) const;
    void ToZYX(Vector& out) const;
    void ToZXY(Vector& out) const;
    void ToYXZ(Vector& out) const;

    // Removes roll: keeps the direction of row 2, makes row 0 horizontal
    // (world up is +Z), and leaves an orthonormal right-handed rotation.
    void DeRoll();
};

// Maps a direction: d R, the offset ignored.
Vector MapNoTrans(const Vector& d, const Transform& t);

// Closest points of the lines o1 + s d1 and o2 + u d2 (unit directions).
// Writes the point on each line when its pointer is not null; returns 1, or 0
// (writing nothing) when the lines are parallel.
int IntersectRays(const Vector& o1, const Vector& d1, const Vector& o2, const Vector& d2, Vector* p1,
                  Vector* p2);

// Degrees between two paths' turns, from a0 to a and from b0 to b: each a
// 3x3 rotation by rows (nine doubles), the angle of (a a0^T)(b b0^T)^T. A
// rotation of either path's world changes nothing.
double TurnsApartDeg(const double* a, const double* a0, const double* b, const double* b0);
