#include "engine/platform/euler.h"

#include <cmath>

namespace {

// Below this the middle rotation is at +-90 degrees and the outer two share an axis.
constexpr double kGimbal = 1e-8;

// Whole turns taken to the nearest, ties to even.
double Turns(double a) { return std::nearbyint(a / 360.0); }
double Wrap(double a) { return a - 360.0 * Turns(a); }

// Angle indices (0 x, 1 y, 2 z) of one order.
struct OrderAxes {
    int first, middle, last;
    // Outer angles in axis order, for the other-solution test.
    int lo, hi;
};

// Gimbal fix-up: first' = ref.first; last' = last + sign * (first - ref.first),
// where sign depends on the order and on which pole the middle angle sits.
Vector Conform(const Vector& v, const Vector& ref, const OrderAxes& ax, double signAtPlus90) {
    Vector out = v;
    double mid = v[ax.middle];
    bool plus = std::fabs(mid - 90.0) < kGimbal;
    bool minus = std::fabs(mid + 90.0) < kGimbal;
    if (plus || minus) {
        double sign = plus ? signAtPlus90 : -signAtPlus90;
        out[ax.last] = v[ax.last] + sign * (v[ax.first] - ref[ax.first]);
        out[ax.first] = ref[ax.first];
    } else {
        double d1 = v[ax.lo] - ref[ax.lo];
        double d2 = v[ax.hi] - ref[ax.hi];
        double here = std::fabs(Wrap(d1)) + std::fabs(Wrap(d2));
        double other = std::fabs(Wrap(d1 + 180.0)) + std::fabs(Wrap(d2 + 180.0));
        if (here > other) {
            out[ax.middle] = mid >= 0 ? 180.0 - mid : -180.0 - mid;
            out[ax.first] += 180.0;
            out[ax.last] += 180.0;
        }
    }
    for (int i = 0; i < 3; ++i) out[i] += 360.0 * Turns(ref[i] - out[i]);
    return out;
}

}  // namespace

// At middle = +90 the rotation depends on last - first (XYZ, ZXY) or on
// last + first (ZYX, YXZ); the sign below keeps that combination fixed.
Vector ConformXYZ(const Vector& v, const Vector& ref) { return Conform(v, ref, {0, 1, 2, 0, 2}, -1.0); }

Vector ConformZYX(const Vector& v, const Vector& ref) { return Conform(v, ref, {2, 1, 0, 0, 2}, 1.0); }

Vector ConformZXY(const Vector& v, const Vector& ref) { return Conform(v, ref, {2, 0, 1, 1, 2}, -1.0); }

Vector ConformYXZ(const Vector& v, const Vector& ref) { return Conform(v, ref, {1, 0, 2, 1, 2}, 1.0); }

Vector ConformDegrees(int order, const Vector& v, const Vector& ref) {
    switch (order) {
        case kEulerXYZ:
            return ConformXYZ(v, ref);
        case kEulerZYX:
            return ConformZYX(v, ref);
        case kEulerYXZ:
            return ConformYXZ(v, ref);
        default:
            return ConformZXY(v, ref);
    }
}

void Transform::FromXYZ(const Vector& v) {
    Transform a, b, c;
    a.XRot(v.x);
    b.YRot(v.y);
    c.ZRot(v.z);
    *this = a * b * c;
}

void Transform::FromZYX(const Vector& v) {
    Transform a, b, c;
    a.ZRot(v.z);
    b.YRot(v.y);
    c.XRot(v.x);
    *this = a * b * c;
}

void Transform::FromZXY(const Vector& v) {
    Transform a, b, c;
    a.ZRot(v.z);
    b.XRot(v.x);
    c.YRot(v.y);
    *this = a * b * c;
}

void Transform::FromYXZ(const Vector& v) {
    Transform a, b, c;
    a.YRot(v.y);
    b.XRot(v.x);
    c.ZRot(v.z);
    *this = a * b * c;
}

double Transform::ToXYZ(Vector& out) const {
    double c = std::sqrt(r[0][0] * r[0][0] + r[0][1] * r[0][1]);
    if (c < kGimbal) {
        out = {0.0, std::atan2(-r[0][2], 0.0), std::atan2(-r[1][0], r[1][1])};
    } else {
        out = {std::atan2(r[1][2], r[2][2]), std::atan2(-r[0][2], c), std::atan2(r[0][1], r[0][0])};
    }
    return out.z;
}

void Transform::ToZYX(Vector& out) const {
    double c = std::sqrt(r[0][0] * r[0][0] + r[1][0] * r[1][0]);
    if (c < kGimbal) {
        out = {std::atan2(r[1][2], r[1][1]), std::atan2(r[2][0], 0.0), 0.0};
    } else {
        out = {std::atan2(-r[2][1], r[2][2]), std::atan2(r[2][0], c), std::atan2(-r[1][0], r[0][0])};
    }
}

void Transform::ToZXY(Vector& out) const { ToZXYParts(*this, 7, out); }

void Transform::ToYXZ(Vector& out) const { ToYXZParts(*this, 7, out); }

void ToZXYParts(const Transform& t, unsigned parts, Vector& out) {
    const auto& r = t.r;
    auto angle = [parts](unsigned part, double y, double x) { return parts & part ? std::atan2(y, x) : 0.0; };
    double c = std::sqrt(r[0][1] * r[0][1] + r[1][1] * r[1][1]);
    if (c < kGimbal) {
        out = {angle(1, -r[2][1], 0.0), angle(2, -r[0][2], r[0][0]), 0.0};
    } else {
        out = {angle(1, -r[2][1], c), angle(2, r[2][0], r[2][2]), angle(4, r[0][1], r[1][1])};
    }
}

void ToYXZParts(const Transform& t, unsigned parts, Vector& out) {
    const auto& r = t.r;
    auto angle = [parts](unsigned part, double y, double x) { return parts & part ? std::atan2(y, x) : 0.0; };
    double c = std::sqrt(r[1][0] * r[1][0] + r[1][1] * r[1][1]);
    if (c < kGimbal) {
        out = {angle(1, r[1][2], 0.0), 0.0, angle(4, r[0][1], r[0][0])};
    } else {
        out = {angle(1, r[1][2], c), angle(2, -r[0][2], r[2][2]), angle(4, -r[1][0], r[1][1])};
    }
}
