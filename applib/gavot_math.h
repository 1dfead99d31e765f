#pragma once
// Small vectors and 3x3 matrices of the application's math library, and the
// C-style crn_ records and crn_mat33_ functions they sit on. Matrices are
// stored row by row and act on column vectors (p' = M p).

#include <array>
#include <cmath>

struct Crn_Vector2 {
    double x = 0.0;
    double y = 0.0;
};

struct Crn_Vector2_f {
    float x = 0.0f;
    float y = 0.0f;
};

struct Crn_Vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct Crn_Matrix33 {
    double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
};

extern "C" {
void crn_mat33_identity(Crn_Matrix33* out);
// out = a * b; out may alias a or b.
void crn_mat33_mult(const Crn_Matrix33* a, const Crn_Matrix33* b, Crn_Matrix33* out);
void crn_mat33_transpose(const Crn_Matrix33* a, Crn_Matrix33* out);
double crn_mat33_det(const Crn_Matrix33* a);
// Returns 0 (and leaves out unchanged) for a singular matrix, 1 otherwise.
int crn_mat33_inverse(const Crn_Matrix33* a, Crn_Matrix33* out);
void crn_mat33_mult_vec(const Crn_Matrix33* a, const Crn_Vector3* v, Crn_Vector3* out);
}

namespace Gavot {

// Two components over one of the crn_ records (doubles or floats).
template <class Base>
struct Vector2Adapter : Base {
    using Scalar = decltype(Base::x);
    constexpr Vector2Adapter() = default;
    constexpr Vector2Adapter(Scalar x_, Scalar y_) : Base{x_, y_} {}
    constexpr Vector2Adapter(const Base& b) : Base(b) {}

    Vector2Adapter operator+(const Vector2Adapter& o) const { return {this->x + o.x, this->y + o.y}; }
    Vector2Adapter operator-(const Vector2Adapter& o) const { return {this->x - o.x, this->y - o.y}; }
    Vector2Adapter operator*(Scalar s) const { return {this->x * s, this->y * s}; }
    friend bool operator==(const Vector2Adapter& a, const Vector2Adapter& b) {
        return a.x == b.x && a.y == b.y;
    }
};

using Vector2 = Vector2Adapter<Crn_Vector2>;
using Vector2f = Vector2Adapter<Crn_Vector2_f>;

struct Vector3 : Crn_Vector3 {
    constexpr Vector3() = default;
    constexpr Vector3(double x_, double y_, double z_) : Crn_Vector3{x_, y_, z_} {}

    double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator*(double s) const { return {x * s, y * s, z * s}; }
    Vector3& operator+=(const Vector3& o) { return *this = *this + o; }
    double length() const { return std::sqrt(x * x + y * y + z * z); }
    friend bool operator==(const Vector3& a, const Vector3& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
};

struct Vector4 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;
    friend bool operator==(const Vector4&, const Vector4&) = default;
};

class Matrix33 {
public:
    Matrix33() = default;  // zero
    explicit Matrix33(const Crn_Matrix33& m) : m_(m) {}
    // Nine values, row by row.
    Matrix33(double a00, double a01, double a02, double a10, double a11, double a12, double a20, double a21,
             double a22);
    static Matrix33 identity();

    double operator()(int r, int c) const { return m_.m[r][c]; }
    double& operator()(int r, int c) { return m_.m[r][c]; }
    const Crn_Matrix33& crn() const { return m_; }
    Crn_Matrix33& crn() { return m_; }

    Matrix33 operator*(const Matrix33& o) const;
    Vector3 operator*(const Vector3& v) const;
    Matrix33 transposed() const;
    double determinant() const;
    // The inverse; a singular matrix gives the zero matrix and ok false.
    Matrix33 inverse(bool* ok = nullptr) const;
    Vector3 column(int c) const { return {m_.m[0][c], m_.m[1][c], m_.m[2][c]}; }
    void setColumn(int c, const Vector3& v);

    friend bool operator==(const Matrix33& a, const Matrix33& b);

private:
    Crn_Matrix33 m_;
};

}  // namespace Gavot
