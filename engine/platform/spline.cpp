#include "engine/platform/spline.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Work arrays of doubles, freed on scope exit; null when memory is short.
// Short pieces (the common case: a roto outline fits one between each pair
// of corners) use the inline block, so a flattening does not allocate per piece.
class Work {
public:
    explicit Work(long n)
        : p_(n <= 0         ? nullptr
             : n <= kInline ? inline_
                            : static_cast<double*>(std::malloc(sizeof(double) * size_t(n)))) {}
    ~Work() {
        if (p_ != inline_) std::free(p_);
    }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    double* get() const { return p_; }

private:
    static constexpr long kInline = 64;
    double inline_[kInline];
    double* p_;
};

// Interval [x[lo], x[hi]] holding t, by bisection over lo..hi; a knot value
// lands in the interval that starts at it.
inline void Bracket(const double* x, int& lo, int& hi, double t) {
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (t < x[mid])
            hi = mid;
        else
            lo = mid;
    }
}

inline double Cubic(double xlo, double xhi, double ylo, double yhi, double y2lo, double y2hi, double t) {
    double h = xhi - xlo;
    double A = (xhi - t) / h;
    double B = (t - xlo) / h;
    return A * ylo + B * yhi + ((A * A * A - A) * y2lo + (B * B * B - B) * y2hi) * (h * h) / 6.0;
}

}  // namespace

void spline(const double* x, const double* y, int n, double* y2) {
    if (n <= 0) return;
    if (n < 3) {
        for (int i = 0; i < n; ++i) y2[i] = 0.0;
        return;
    }
    Work work(n);
    double* u = work.get();
    if (!u) {
        // Out of memory: fall back to straight segments rather than garbage.
        for (int i = 0; i < n; ++i) y2[i] = 0.0;
        return;
    }
    y2[0] = u[0] = 0.0;
    for (int i = 1; i < n - 1; ++i) {
        double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        double p = sig * y2[i - 1] + 2.0;
        y2[i] = (sig - 1.0) / p;
        u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6.0 * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    y2[n - 1] = 0.0;
    for (int k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

double splint(const double* x, const double* y, const double* y2, int n, double t) {
    if (n <= 0) return 0.0;
    if (n == 1 || t <= x[0]) return y[0];
    if (t >= x[n - 1]) return y[n - 1];
    int lo = 0, hi = n - 1;
    Bracket(x, lo, hi, t);
    return Cubic(x[lo], x[hi], y[lo], y[hi], y2[lo], y2[hi], t);
}

int splinder(const double* x, const double* y, const double* y2, int n, double t, double* value,
             double* slope) {
    if (n <= 0) return -1;
    double v, s;
    int code;
    if (n == 1) {
        v = y[0];
        s = 0.0;
        code = 0;
    } else if (t <= x[0]) {
        double h = x[1] - x[0];
        s = (6.0 * (y[1] - y[0]) - (2.0 * y2[0] + y2[1]) * h * h) / (6.0 * h);
        v = y[0] + (t - x[0]) * s;
        code = 2;
    } else if (t >= x[n - 1]) {
        double h = x[n - 1] - x[n - 2];
        s = ((2.0 * y2[n - 1] + y2[n - 2]) * h * h + 6.0 * (y[n - 1] - y[n - 2])) / (6.0 * h);
        v = y[n - 1] + (t - x[n - 1]) * s;
        code = 3;
    } else {
        int lo = 0, hi = n - 1;
        Bracket(x, lo, hi, t);
        double h = x[hi] - x[lo];
        double d = t - x[lo];
        v = Cubic(x[lo], x[hi], y[lo], y[hi], y2[lo], y2[hi], t);
        s = ((-2.0 * h * h + 6.0 * h * d - 3.0 * d * d) * y2[lo] + 6.0 * (y[hi] - y[lo]) +
             (3.0 * d * d - h * h) * y2[hi]) /
            (6.0 * h);
        code = 1;
    }
    if (value) *value = v;
    if (slope) *slope = s;
    return code;
}

PoinT splintPoint(const double* x, const PoinT* y, const PoinT* y2, int n, double t) {
    if (n <= 0) return PoinT();
    if (n == 1 || t <= x[0]) return y[0];
    if (t >= x[n - 1]) return y[n - 1];
    int lo = 0, hi = n - 1;
    Bracket(x, lo, hi, t);
    return {Cubic(x[lo], x[hi], y[lo].x, y[hi].x, y2[lo].x, y2[hi].x, t),
            Cubic(x[lo], x[hi], y[lo].y, y[hi].y, y2[lo].y, y2[hi].y, t)};
}

Vector splintVec(const double* x, const Vector* y, const Vector* y2, int n, double t) {
    if (n <= 0) return Vector();
    if (n == 1 || t <= x[0]) return y[0];
    if (t >= x[n - 1]) return y[n - 1];
    int lo = 0, hi = n - 1;
    Bracket(x, lo, hi, t);
    return {Cubic(x[lo], x[hi], y[lo].x, y[hi].x, y2[lo].x, y2[hi].x, t),
            Cubic(x[lo], x[hi], y[lo].y, y[hi].y, y2[lo].y, y2[hi].y, t),
            Cubic(x[lo], x[hi], y[lo].z, y[hi].z, y2[lo].z, y2[hi].z, t)};
}

void cyclic_spline(const double* x, const double* y, int n, double* y2) {
    if (n <= 0) return;
    if (n == 1) {
        y2[0] = 0.0;
        return;
    }
    Work work(4L * n);
    double* a = work.get();
    if (!a) {
        for (int i = 0; i < n; ++i) y2[i] = 0.0;
        return;
    }
    double* b = a + n;
    double* c = b + n;
    double* r = c + n;
    // Interval i runs from x[i] to x[i+1]; interval n-1 closes the curve back to y[0].
    double hClose = x[n] - x[n - 1];
    double slopeClose = (y[0] - y[n - 1]) / hClose;
    double prevSlope = slopeClose;
    for (int i = 0; i < n; ++i) {
        double h = x[i + 1] - x[i];
        double hPrev = i == 0 ? hClose : x[i] - x[i - 1];
        double slope = i == n - 1 ? slopeClose : (y[i + 1] - y[i]) / h;
        a[i] = hPrev / 6.0;
        b[i] = (hPrev + h) / 3.0;
        c[i] = h / 6.0;
        r[i] = slope - prevSlope;
        prevSlope = slope;
    }
    // A singular system (for example a zero-length interval) leaves y2 as solved so far.
    cyclicdag(a, b, c, r, y2, n);
}

double cyclic_splint(const double* x, const double* y, const double* y2, int n, double t) {
    if (n <= 0) return 0.0;
    double period = x[n] - x[0];
    if (n == 1 || period == 0.0) return y[0];
    // Whole periods removed in one step: a far-away t costs no more than a near one.
    if (t < x[0] || t >= x[n]) t -= period * std::floor((t - x[0]) / period);
    int lo = 0, hi = n;
    Bracket(x, lo, hi, t);
    double yhi = hi == n ? y[0] : y[hi];
    double y2hi = hi == n ? y2[0] : y2[hi];
    return Cubic(x[lo], x[hi], y[lo], yhi, y2[lo], y2hi, t);
}

double linerp(const double* x, const double* y, int n, double t) {
    if (n <= 0) return 0.0;
    if (n == 1 || t <= x[0]) return y[0];
    if (t >= x[n - 1]) return y[n - 1];
    int lo = 0, hi = n - 1;
    Bracket(x, lo, hi, t);
    return y[lo] + (t - x[lo]) / (x[hi] - x[lo]) * (y[hi] - y[lo]);
}

void splineMixed(const double* x, const double* y, int n, double* y2) {
    if (n < 3) {
        spline(x, y, n, y2);
        return;
    }
    // The first pair counts too: two leading points on one x would divide by
    // zero inside a run and make the whole curve non-finite.
    int start = 0;
    for (int i = 1; i < n; ++i) {
        if (x[i - 1] == x[i]) {
            spline(x + start, y + start, i - start, y2 + start);
            start = i;
        }
    }
    spline(x + start, y + start, n - start, y2 + start);
}

int tridag(const double* a, const double* b, const double* c, const double* r, double* u, int n) {
    if (n < 1) return 0;
    double bet = b[0];
    if (bet == 0.0) return 0;
    Work work(n);
    double* gam = work.get();
    if (!gam) return 0;
    u[0] = r[0] / bet;
    for (int j = 1; j < n; ++j) {
        gam[j] = c[j - 1] / bet;
        bet = b[j] - a[j] * gam[j];
        if (bet == 0.0) return 0;
        u[j] = (r[j] - a[j] * u[j - 1]) / bet;
    }
    for (int j = n - 2; j >= 0; --j) u[j] -= gam[j + 1] * u[j + 1];
    return 1;
}

int cyclicdag(const double* a, const double* b, const double* c, const double* r, double* x, int n) {
    if (n < 1 || b[0] == 0.0) return 0;
    if (n == 1) {
        // One unknown: the corners fall on the diagonal itself.
        double p = b[0] + a[0] + c[0];
        if (p == 0.0) return 0;
        x[0] = r[0] / p;
        return 1;
    }
    double alpha = c[n - 1];
    double beta = a[0];
    double gamma = -b[0];
    Work work(3L * n);
    double* bb = work.get();
    if (!bb) return 0;
    double* u = bb + n;
    double* z = u + n;
    std::memcpy(bb, b, sizeof(double) * n);
    bb[0] = b[0] - gamma;
    bb[n - 1] = b[n - 1] - alpha * beta / gamma;
    if (!tridag(a, bb, c, r, x, n)) return 0;
    for (int i = 0; i < n; ++i) u[i] = 0.0;
    u[0] = gamma;
    u[n - 1] = alpha;
    if (!tridag(a, bb, c, u, z, n)) return 0;
    double den = 1.0 + z[0] + beta * z[n - 1] / gamma;
    if (den == 0.0) return 0;
    double fact = (x[0] + beta * x[n - 1] / gamma) / den;
    for (int i = 0; i < n; ++i) x[i] -= fact * z[i];
    return 1;
}
