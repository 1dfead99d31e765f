// A double taken to float and back is rounded, however the compiler packs the
// statements into vectors. gcc 12.2 folds a vector's double -> float -> double
// pair into nothing; the build turns its basic-block vectorizer off where the
// compiler does that, and these forms would come back unrounded otherwise.

#include <gtest/gtest.h>

#include <vector>

#include "engine/platform/transform.h"

namespace {

__attribute__((noinline)) void TwoLocals(const double* u, double* o) {
    const float a = float(u[0]), b = float(u[1]);
    o[0] = a;
    o[1] = b;
}

__attribute__((noinline)) void Products(const double* u, double s, double* o) {
    o[0] = float(-u[0] * s);
    o[1] = float(-u[1] * s);
}

// The float vector and its widening, as the display caches hold positions.
__attribute__((noinline)) void ThroughFVector(const double* u, double* o) {
    const Vector v{FVectoR(float(u[0]), float(u[1]), float(u[2]))};
    o[0] = v.x;
    o[1] = v.y;
    o[2] = v.z;
}

__attribute__((noinline, target("avx2"))) void FourLocalsAvx(const double* u, double* o) {
    const float a = float(u[0]), b = float(u[1]), c = float(u[2]), d = float(u[3]);
    o[0] = a;
    o[1] = b;
    o[2] = c;
    o[3] = d;
}

double Rounded(double x) {
    volatile float f = float(x);
    return f;
}

TEST(FloatRounding, RoundTripsThroughFloatRound) {
    const std::vector<double> u = {0.1, -0.2, 0.48901800423714809, 1e-3 / 3, 1e30 / 7, -7.0 / 9};
    struct Form {
        const char* name;
        int lanes;
        bool avx2;
        void (*run)(const double*, double*);
        double (*want)(double);
    } forms[] = {
        {"two locals", 2, false, TwoLocals, Rounded},
        {"products", 2, false, [](const double* in, double* out) { Products(in, 3.25, out); },
         [](double x) { return Rounded(-x * 3.25); }},
        {"through a float vector", 3, false, ThroughFVector, Rounded},
        {"four locals, AVX2", 4, true, FourLocalsAvx, Rounded},
    };
    for (const Form& f : forms) {
        if (f.avx2 && !__builtin_cpu_supports("avx2")) continue;
        for (size_t at = 0; at + size_t(f.lanes) <= u.size(); at++) {
            double out[4];
            f.run(&u[at], out);
            for (int k = 0; k < f.lanes; k++) {
                const double x = u[at + size_t(k)];
                EXPECT_EQ(out[k], f.want(x)) << f.name << " lane " << k << " of " << x;
            }
        }
    }
}

}  // namespace
