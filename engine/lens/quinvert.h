#pragma once
// Quinvert: the radial polynomial lens R(r) = r (1 + a r^2 + b r^3 + c r^4).
// Applies its factor fast, finds the largest radius up to which R keeps
// increasing (beyond it the lens folds back), and inverts R through a spline
// table of r over R, optionally polished by Newton steps.

#include <cmath>
#include <cstdint>
#include <vector>

// A polynomial of degree at most 5: c0 + c1 x + ... + c5 x^5.
struct QuinticPoly {
    double c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0;

    QuinticPoly() = default;
    QuinticPoly(double a0, double a1, double a2, double a3, double a4, double a5)
        : c0(a0), c1(a1), c2(a2), c3(a3), c4(a4), c5(a5) {}

    void DerivOf(const QuinticPoly& p);
    double Eval(double x) const { return c0 + x * (c1 + x * (c2 + x * (c3 + x * (c4 + x * c5)))); }
    double Eval4(double x) const { return c0 + x * (c1 + x * (c2 + x * (c3 + x * c4))); }
    double Eval3(double x) const { return c0 + x * (c1 + x * (c2 + x * c3)); }
    double Eval2(double x) const { return c0 + x * (c1 + x * c2); }
    // Makes this x -> p(x + h).
    void OffsetBy(const QuinticPoly& p, double h);
    // Bounds of the polynomial on [-h, h].
    void MaxRange(double h, double& lo, double& hi) const;
    // Descartes' sign-change counts.
    int NumPosRoots() const;
    int NumNegRoots() const;
    // Multiplicity of the root 0 (0 when every coefficient is 0).
    int NumZeroRoots() const;
    // Index of the highest non-zero coefficient among c1..c5; 0 when none.
    int Order() const;
    int NumComplexRange(int& pos, int& zero, int& neg, int& minComplex, int& maxComplex) const;
};

class Quinvert {
public:
    Quinvert() = default;
    Quinvert(const Quinvert&) = delete;
    Quinvert& operator=(const Quinvert&) = delete;

    // mode 0: 50-entry table with Newton polishing; otherwise 2000 entries, no polishing.
    void Setup(double a, double b, double c, double rNeeded, int mode);

    double RadialApply(double r, int* ok) const {
        if (ok) *ok = r > applyLimit ? 0 : 1;
        return RadialApply(r);
    }
    double RadialApply(double r) const { return 1 + (quadCoef + cubeCoef * r + quartCoef * r * r) * r * r; }
    double RadSqrApply(double s, int* ok) const {
        if (ok) *ok = s > applyLimitSq ? 0 : 1;
        return RadSqrApply(s);
    }
    double RadSqrApply(double s) const {
        if (cubeCoef == 0) return 1 + (quadCoef + quartCoef * s) * s;
        return 1 + (quadCoef + cubeCoef * std::sqrt(s) + quartCoef * s) * s;
    }
    // Without the cubic term: for negative squared radii.
    double RadSqrApplyNC(double s, int* ok) const {
        if (ok) *ok = s > applyLimitSq ? 0 : 1;
        return RadSqrApplyNC(s);
    }
    double RadSqrApplyNC(double s) const { return 1 + (quadCoef + quartCoef * s) * s; }
    double RPrime(double r) const { return r * RadialApply(r); }
    double RDeriv(double r) const {
        return 1 + (3 * quadCoef + 4 * cubeCoef * r + 5 * quartCoef * r * r) * r * r;
    }
    // r / R into factor; 0 (factor endRatio) beyond the usable range.
    int RadialRemove(double R, double* factor) const;

    void SetRuMax(double r, int noLimit);
    void FindQuadraticMaxes();
    void FindMaxes(double rNeeded);
    int RootsInInterval(double lo, double hi, const QuinticPoly& q) const;
    int BracketSmallestRoot(double lo, double hi, const QuinticPoly& q, double* bracket) const;
    void Newton(const QuinticPoly& q, double lo, double hi);
    void BuildRemove(int mode);

    double quadCoef = 0, cubeCoef = 0, quartCoef = 0;
    double ruMax = 0;
    double applyLimit = 0;
    double applyLimitSq = 0;
    double rdMax = 0;
    double endRatio = 0;
    int32_t limited = 0;
    int32_t tableSize = 0;
    std::vector<double> rdTable, ruTable, splineY2;
    int32_t polish = 0;
};
