/*
 * Inverts the radial distortion r + a r^3 + b r^4 + c r^5. Setup stores the coefficients, finds
 * the radius up to which the curve may be used, and only then samples the curve that far and fits
 * a spline from distorted to undistorted radius. RadialRemove reads that spline, so Setup must
 * come first. The QuinticPoly helpers serve the limit search: they shift, bound and count roots of
 * the curve's derivative.
 */
#include "engine/lens/quinvert.h"

#include <cmath>

#include "engine/platform/spline.h"

// Also works in place, since each coefficient is read from the next higher one before that is
// overwritten.
void QuinticPoly::DerivOf(const QuinticPoly& p) {
    c0 = p.c1;
    c1 = 2 * p.c2;
    c2 = 3 * p.c3;
    c3 = 4 * p.c4;
    c4 = 5 * p.c5;
    c5 = 0;
}

void QuinticPoly::OffsetBy(const QuinticPoly& p, double h) {
    // Taylor shift: coefficient k of p(x + h) is sum_j C(j, k) p_j h^(j - k).
    double a[6] = {p.c0, p.c1, p.c2, p.c3, p.c4, p.c5};
    // Repeated synthetic division: x^2 shifted by 3 turns 0, 0, 1 into 9, 6, 1, that is 9 + 6x +
    // x^2.
    for (int i = 0; i < 5; i++)
        for (int j = 4; j >= i; j--) a[j] += h * a[j + 1];
    c0 = a[0], c1 = a[1], c2 = a[2], c3 = a[3], c4 = a[4], c5 = a[5];
}

// Bounds the polynomial for x from -h to h. Terms are bounded one by one, so the range may be
// wider than the true one but not narrower. For 1 - 2x + 3x^2 and h = 0.5, the odd term gives 1
// either way and the even one adds up to 0.75: 0 to 2.75.
void QuinticPoly::MaxRange(double h, double& lo, double& hi) const {
    lo = hi = c0;
    double c[6] = {c0, c1, c2, c3, c4, c5};
    double hk = 1;
    for (int k = 1; k < 6; k++) {
        hk *= h;
        double t = c[k] * hk;
        if (k & 1) {
            lo -= std::fabs(t);
            hi += std::fabs(t);
        } else if (c[k] >= 0) {
            hi += t;
        } else {
            lo += t;
        }
    }
}

namespace {

// Descartes' rule of signs: the positive roots, counted with multiplicity, number this many or
// fewer by an even number. Only 0 and 1 are therefore exact. Zero coefficients are skipped: 1, 0,
// -3, 2 has two changes.
int SignChanges(const double* c) {
    int n = 0, prev = 0;
    for (int k = 0; k < 6; k++) {
        if (c[k] == 0) continue;
        int s = c[k] > 0 ? 1 : -1;
        if (prev && s != prev) n++;
        prev = s;
    }
    return n;
}

}  // namespace

int QuinticPoly::NumPosRoots() const {
    double c[6] = {c0, c1, c2, c3, c4, c5};
    return SignChanges(c);
}

// Negating the odd coefficients mirrors x, so negative roots are counted as positive ones.
int QuinticPoly::NumNegRoots() const {
    double c[6] = {c0, -c1, c2, -c3, c4, -c5};
    return SignChanges(c);
}

// The lowest nonzero coefficient's index is the multiplicity of the root at zero; a polynomial of
// zeros gives 0.
int QuinticPoly::NumZeroRoots() const {
    double c[6] = {c0, c1, c2, c3, c4, c5};
    for (int k = 0; k < 6; k++)
        if (c[k] != 0) return k;
    return 0;
}

int QuinticPoly::Order() const {
    double c[6] = {c0, c1, c2, c3, c4, c5};
    for (int k = 5; k >= 1; k--)
        if (c[k] != 0) return k;
    return 0;
}

int QuinticPoly::NumComplexRange(int& pos, int& zero, int& neg, int& minComplex, int& maxComplex) const {
    int n = Order();
    pos = NumPosRoots();
    zero = NumZeroRoots();
    neg = NumNegRoots();
    minComplex = n - pos - neg - zero;
    // Real roots can be missing from either count only in pairs, each then a complex pair: order 4
    // with pos = 3 and neg = 1 gives 0 to 2 complex roots.
    maxComplex = minComplex + (pos - (pos & 1)) + (neg - (neg & 1));
    return n;
}

void Quinvert::Setup(double a, double b, double c, double rNeeded, int mode) {
    quadCoef = a;
    cubeCoef = b;
    quartCoef = c;
    FindMaxes(rNeeded);
    // Mode 0 pairs a table of 50 entries with Newton polishing in RadialRemove; other modes rely
    // on 2000 entries alone.
    polish = mode == 0 ? 1 : 0;
    BuildRemove(mode);
}

// ruMax also sets how far the table is sampled, so it is stored even when noLimit lifts the
// applied limit.
void Quinvert::SetRuMax(double r, int noLimit) {
    ruMax = r;
    if (noLimit) {
        applyLimit = applyLimitSq = 1e10;
        limited = 0;
    } else {
        applyLimit = r;
        applyLimitSq = r * r;
        limited = 1;
    }
    rdMax = RPrime(r);
}

// The derivative 1 + 3 a r^2 vanishes here: a = -0.12 gives a radius of about 1.667. It needs a
// negative quadCoef, which FindMaxes checks by elimination.
void Quinvert::FindQuadraticMaxes() { SetRuMax(1 / std::sqrt(-3 * quadCoef), 0); }

void Quinvert::FindMaxes(double rNeeded) {
    double need = rNeeded == 0 ? 10 : 1.05 * rNeeded;
    // An infinite or NaN radius is never reached by the march below.
    if (!std::isfinite(need)) need = 10;
    double a = quadCoef, b = cubeCoef, c = quartCoef;
    // With no negative coefficient the curve cannot turn at a positive radius, so the needed
    // radius only sizes the table.
    if (a >= 0 && b >= 0 && c >= 0) {
        SetRuMax(need, 1);
        return;
    }
    if (b == 0 && c == 0) {
        FindQuadraticMaxes();
        return;
    }
    double pos = 0.1, step = 0.1, prev = 0;
    for (;;) {
        double x = pos + step, v = RPrime(x);
        // A value that is not a number turns the curve as well: otherwise
        // the march never stops.
        if (!(prev <= v) || !(RDeriv(x) >= 0)) {
            // pos is the last accepted radius, so ending on a tiny step leaves it just short of
            // the turn.
            if (step < 5e-5) break;
            step /= 2;
            continue;
        }
        pos = x;
        if (x >= need && v >= need) break;
        prev = v;
    }
    QuinticPoly q;
    q.DerivOf(QuinticPoly(0, 1, 0, a, b, c));
    // The march can step over a short dip, so the derivative is searched for a root before pos.
    // One sign change proves a single root; more give only an upper bound and need bracketing.
    int k = RootsInInterval(0, pos, q);
    if (k == 1) {
        Newton(q, 0, pos);
    } else if (k >= 2) {
        double bracket[2];
        if (BracketSmallestRoot(0, pos, q, bracket))
            Newton(q, bracket[0], bracket[1]);
        else
            SetRuMax(pos, 0);
    } else {
        SetRuMax(pos, 0);
    }
}

// The substitution maps t from 0 to infinity onto lo to hi, so roots inside the interval become
// positive roots in t. An order below 3 is not examined and gives 0.
int Quinvert::RootsInInterval(double lo, double hi, const QuinticPoly& q) const {
    int n = q.c4 != 0 ? 4 : q.c3 != 0 ? 3 : 0;
    if (n == 0) return 0;
    // (1 + t)^n q((lo + hi t) / (1 + t)) = sum_k q_k (lo + hi t)^k (1 + t)^(n - k).
    double qc[5] = {q.c0, q.c1, q.c2, q.c3, q.c4};
    double out[6] = {0, 0, 0, 0, 0, 0};
    for (int k = 0; k <= n; k++) {
        if (qc[k] == 0) continue;
        double term[6] = {qc[k], 0, 0, 0, 0, 0};
        int deg = 0;
        auto mul = [&](double u, double v) {  // term *= (u + v t)
            // Running from the top down uses term[i - 1] before it is changed.
            for (int i = deg + 1; i >= 1; i--) term[i] = term[i] * u + term[i - 1] * v;
            term[0] *= u;
            deg++;
        };
        for (int i = 0; i < k; i++) mul(lo, hi);
        for (int i = k; i < n; i++) mul(1, 1);
        for (int i = 0; i <= n; i++) out[i] += term[i];
    }
    return QuinticPoly(out[0], out[1], out[2], out[3], out[4], out[5]).NumPosRoots();
}

// Halves the interval and searches the lower half first, so the root found is the smallest.
// Returns 0 with bracket unset when neither half yields one.
int Quinvert::BracketSmallestRoot(double lo, double hi, const QuinticPoly& q, double* bracket) const {
    double w = hi - lo, mid = (lo + hi) / 2;
    if (w < 1) {
        QuinticPoly p;
        p.OffsetBy(q, mid);
        double l, h;
        p.MaxRange(w / 2, l, h);
        // A range that excludes zero rules the interval out even where the sign count allows
        // roots.
        if (l > 0 || h < 0) return 0;
        // A double root would keep the count at two however small the interval; these tolerances
        // end the recursion.
        if (std::fabs(p.c0) < 1e-6 || w < 1e-4) {
            bracket[0] = lo;
            bracket[1] = hi;
            return 1;
        }
    }
    int k = RootsInInterval(lo, mid, q);
    if (k == 1) {
        bracket[0] = lo;
        bracket[1] = mid;
        return 1;
    }
    if (k > 1 && BracketSmallestRoot(lo, mid, q, bracket)) return 1;
    k = RootsInInterval(mid, hi, q);
    if (k == 1) {
        bracket[0] = mid;
        bracket[1] = hi;
        return 1;
    }
    if (k <= 0) return 0;
    return BracketSmallestRoot(mid, hi, q, bracket);
}

void Quinvert::Newton(const QuinticPoly& q, double lo, double hi) {
    double x = (lo + hi) / 2;
    QuinticPoly d;
    d.DerivOf(q);
    for (int it = 0; it < 20; it++) {
        double v = q.Eval4(x);
        if (std::fabs(v) < 1e-6) break;
        double step = v / d.Eval3(x);
        // Where R'' vanishes the step is infinite and halving it never ends:
        // move half way towards the root instead (q > 0 before it).
        if (!std::isfinite(step)) {
            x = v > 0 ? (x + hi) / 2 : (lo + x) / 2;
            continue;
        }
        // A step leaving the bracket is halved until it fits; once it is negligible, x is accepted
        // as the limit.
        while (x - step > hi || x - step < lo) {
            step /= 2;
            if (std::fabs(step) < 1e-6) {
                SetRuMax(x, 0);
                return;
            }
        }
        x -= step;
    }
    SetRuMax(x, 0);
}

void Quinvert::BuildRemove(int mode) {
    tableSize = mode != 0 ? 2000 : 50;
    rdTable.assign(tableSize, 0);
    ruTable.assign(tableSize, 0);
    splineY2.assign(tableSize, 0);
    int n = tableSize;
    for (int i = 1; i < n; i++) {
        double r = ruMax * i / (n - 1);
        ruTable[i] = r;
        rdTable[i] = RPrime(r);
        // The spline needs strictly rising distorted radii, so the table ends before the first
        // sample that fails to rise.
        if (rdTable[i - 1] >= rdTable[i]) {
            tableSize = i;
            break;
        }
    }
    int last = tableSize - 1;
    endRatio = last > 0 ? ruTable[last] / rdTable[last] : 1;
    spline(rdTable.data(), ruTable.data(), tableSize, splineY2.data());
}

// factor times R is the undistorted radius. A return of 0 marks an R beyond the table, which gets
// the last entry's ratio.
int Quinvert::RadialRemove(double R, double* factor) const {
    if (R <= 0) {
        *factor = 1;
        return 1;
    }
    if (tableSize > 1 && R > rdTable[tableSize - 1]) {
        *factor = endRatio;
        return 0;
    }
    if (tableSize < 2) {  // never set up
        *factor = 1;
        return 0;
    }
    double r = splint(rdTable.data(), ruTable.data(), splineY2.data(), tableSize, R);
    if (polish) {
        for (int it = 0; it < 20; it++) {
            double p = RPrime(r), d = RDeriv(r);
            if (std::fabs(R - p) < 1e-10) break;
            r += (R - p) / d;
            // Polishing that runs past the last tabulated radius is treated like an R beyond the
            // table.
            if (r > ruTable[tableSize - 1]) {
                *factor = endRatio;
                return 0;
            }
        }
    }
    *factor = r / R;
    return 1;
}
