/*
 * Turns Euler angles into a rotation matrix and back with one set of formulas for every axis
 * order. decode splits the order code into axes and flags, and both directions use them to index
 * the matrix and to adjust the angles before or after the shared trigonometry. The order code
 * travels unchanged in w, and the matrix functions work in radians, so degrees pass through
 * eul_to_radians first.
 */
#include "applib/sfm_euler_angles.h"

#include <cfloat>
#include <cmath>
#include <numbers>
#include <utility>

namespace SFMEulerAngles {
namespace {

// The axes of an order code: i the first axis, j and k the others in the
// order the parity gives; n odd parity, s repeated first axis, f rotating frame.
struct Order {
    int i, j, k, n, s, f;
};

Order decode(int code) {
    // The two axis bits can hold 3, which is no axis; safe maps it to 0. next has a fourth entry
    // because i + 1 reaches 3 when i is 2.
    static constexpr int safe[4] = {0, 1, 2, 0};
    static constexpr int next[4] = {1, 2, 0, 1};
    unsigned o = static_cast<unsigned>(code) & 31u;
    Order r{};
    r.f = o & 1u;
    o >>= 1;
    r.s = o & 1u;
    o >>= 1;
    r.n = o & 1u;
    o >>= 1;
    r.i = safe[o & 3u];
    // Code 0 gives i, j, k = 0, 1, 2; code 4 sets only the parity bit and gives 0, 2, 1.
    r.j = next[r.i + r.n];
    r.k = next[r.i + 1 - r.n];
    return r;
}

}  // namespace

Gavot::Vector4 eul_to_radians(const Gavot::Vector4& d) {
    constexpr double k = std::numbers::pi / 180.0;
    return {d.x * k, d.y * k, d.z * k, d.w};
}

Gavot::Vector4 eul_to_degrees(const Gavot::Vector4& r) {
    constexpr double k = 180.0 / std::numbers::pi;
    return {r.x * k, r.y * k, r.z * k, r.w};
}

Gavot::Matrix33 eul_to_matrix(const Gavot::Vector4& eul) {
    const Order o = decode(static_cast<int>(eul.w));
    double a = eul.x, b = eul.y, c = eul.z;
    // Turns about rotating axes equal the same turns about static axes in reverse order, so one
    // static formula serves both.
    if (o.f) std::swap(a, c);
    if (o.n) a = -a, b = -b, c = -c;
    const double ci = std::cos(a), cj = std::cos(b), ch = std::cos(c);
    const double si = std::sin(a), sj = std::sin(b), sh = std::sin(c);
    const double cc = ci * ch, cs = ci * sh, sc = si * ch, ss = si * sh;
    Gavot::Matrix33 m = Gavot::Matrix33::identity();
    const int i = o.i, j = o.j, k = o.k;
    if (o.s) {
        m(i, i) = cj, m(i, j) = sj * si, m(i, k) = sj * ci;
        m(j, i) = sj * sh, m(j, j) = -cj * ss + cc, m(j, k) = -cj * cs - sc;
        m(k, i) = -sj * ch, m(k, j) = cj * sc + cs, m(k, k) = cj * cc - ss;
    } else {
        m(i, i) = cj * ch, m(i, j) = sj * sc - cs, m(i, k) = sj * cc + ss;
        m(j, i) = cj * sh, m(j, j) = sj * ss + cc, m(j, k) = sj * cs - sc;
        m(k, i) = -sj, m(k, j) = cj * si, m(k, k) = cj * ci;
    }
    return m;
}

Gavot::Vector4 eul_from_matrix(const Gavot::Matrix33& m, int order) {
    const Order o = decode(order);
    const int i = o.i, j = o.j, k = o.k;
    double a, b, c;
    // Below this the middle angle is at its pole and the first and last
    // angles share one axis: the last is taken as 0.
    constexpr double kPole = 16 * FLT_EPSILON;
    if (o.s) {
        const double sy = std::sqrt(m(i, j) * m(i, j) + m(i, k) * m(i, k));
        if (sy > kPole) {
            a = std::atan2(m(i, j), m(i, k));
            b = std::atan2(sy, m(i, i));
            c = std::atan2(m(j, i), -m(k, i));
        } else {
            a = std::atan2(-m(j, k), m(j, j));
            b = std::atan2(sy, m(i, i));
            c = 0;
        }
    } else {
        // This is the size of the middle angle's cosine; being a root it is never negative, which
        // keeps b within -pi/2..pi/2.
        const double cy = std::sqrt(m(i, i) * m(i, i) + m(j, i) * m(j, i));
        if (cy > kPole) {
            a = std::atan2(m(k, j), m(k, k));
            b = std::atan2(-m(k, i), cy);
            c = std::atan2(m(j, i), m(i, i));
        } else {
            // With c = 0 these two elements reduce to sin a and cos a.
            a = std::atan2(-m(j, k), m(j, j));
            b = std::atan2(-m(k, i), cy);
            c = 0;
        }
    }
    // Undoes the sign change and the swap of eul_to_matrix. For a rotating order the swap moves a
    // pole's zero into x.
    if (o.n) a = -a, b = -b, c = -c;
    if (o.f) std::swap(a, c);
    return {a, b, c, static_cast<double>(order)};
}

}  // namespace SFMEulerAngles
