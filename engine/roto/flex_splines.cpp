/*
 * Builds cubic splines through curve points, seeds or way points and answers questions about them:
 * a position, an index, the nearest parameter, or evenly spaced way points. FlexSplineT::Build
 * turns pts into knots and second derivatives, and Pt evaluates those, so Build must follow a
 * change to pts. EquiSpaced adds a table from arc length to parameter, which the FlexEqui methods
 * use to lay way points. The FlexAccess methods build a fresh shape from the stored data on each
 * call, and whoever receives a shape deletes it.
 */
#include "engine/roto/flex_splines.h"

#include <algorithm>
#include <cmath>

#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"
#include "engine/platform/spline.h"
#include "engine/roto/flex_access.h"
#include "engine/roto/flex_records.h"
#include "engine/scenedb/cvxi.h"

namespace {

double Dist(const PoinT& a, const PoinT& b) { return std::hypot(a.x - b.x, a.y - b.y); }
double Dist(const Vector& a, const Vector& b) { return Length(a - b); }

// Overloading on a pointer type lets Build learn the number of coordinates without making a point.
constexpr int Dims(const PoinT*) { return 2; }
constexpr int Dims(const Vector*) { return 3; }
double& Comp(PoinT& p, int c) { return c == 0 ? p.x : p.y; }
double& Comp(Vector& p, int c) { return c == 0 ? p.x : (c == 1 ? p.y : p.z); }

PoinT Splint(const double* x, const PoinT* y, const PoinT* y2, int n, double t) {
    return splintPoint(x, y, y2, n, t);
}
Vector Splint(const double* x, const Vector* y, const Vector* y2, int n, double t) {
    return splintVec(x, y, y2, n, t);
}

// Samples per equal-spacing table step.
constexpr int kChords = 24;

}  // namespace

// Places the points by chord length and fits one spline per coordinate. Points 0, 3 and 4 on a
// line get s = 0, 0.75 and 1.
template <class P>
void FlexSplineT<P>::Build() {
    n = pts.Count();
    s.SetCount(n);
    d2.SetCount(n);
    knots.ZeroCount();
    values.ZeroCount();
    curv.ZeroCount();
    if (n == 0) return;
    s[0] = 0;
    for (int i = 1; i < n; i++) s[i] = s[i - 1] + Dist(pts[i], pts[i - 1]);
    const double len = s[n - 1];
    if (len != 0)
        for (int i = 1; i < n; i++) s[i] /= len;
    for (int i = 0; i < n; i++) {
        // A repeated point would make a knot interval of zero length, which a cubic spline divides
        // by, so only the first of a run becomes a knot. If all points coincide, one knot is left.
        if (i > 0 && s[i] == s[i - 1]) continue;
        knots.Append(s[i]);
        values.Append(pts[i]);
    }
    const int m = knots.Count();
    curv.SetCount(m);
    Tab<double> y, y2;
    y.SetCount(m);
    y2.SetCount(m);
    for (int c = 0; c < Dims(static_cast<P*>(nullptr)); c++) {
        for (int i = 0; i < m; i++) y[i] = Comp(values[i], c);
        spline(knots.Addr(0), y.Addr(0), m, y2.Addr(0));
        for (int i = 0; i < m; i++) Comp(curv[i], c) = y2[i];
    }
    // Hands the knots' second derivatives back to the original points; repeats share one. For s =
    // 0, 0.5, 0.5, 1 the knot indices are 0, 1, 1, 2.
    for (int i = 0, k = -1; i < n; i++) {
        if (i == 0 || s[i] != s[i - 1]) k++;
        d2[i] = curv[k];
    }
}

template <class P>
P FlexSplineT<P>::Pt(double u) const {
    // An empty shape has no knots to evaluate, so it yields a default point.
    if (n == 0) return P();
    return Splint(knots.Addr(0), values.Addr(0), curv.Addr(0), knots.Count(), u);
}

template class FlexSplineT<PoinT>;
template class FlexSplineT<Vector>;

int Flex2DSpline::FindIdx(double u) const {
    if (n == 0) return 0;
    if (n == 1) return 1;
    for (int i = 1; i < n; i++)
        if (u <= s[i]) return i;
    return n;
}

int Flex3DSpline::FindIdx(double u) const {
    // Differs from the 2-D version for an empty shape, where it returns 1 and not 0.
    if (n < 2) return 1;
    int i = 1;
    while (i < n && !(u <= s[i])) i++;
    return i;
}

int Flex2DSpline::Nearest(const PoinT& q, int density, double tolerance, PoinT& out, double* u) const {
    if (tolerance >= 1) return 0;
    double a = 0, w = 1, kept = -1;
    // The first pass spreads n * density samples over the whole curve; later passes put density
    // samples into a window one step to each side of the best. With n = 4 and density 10 the first
    // window is 2 / 39 wide.
    int m = n * density;
    for (;;) {
        if (m < 1) return -1;
        const double step = m > 1 ? w / (m - 1) : 0;
        double best = 1e10;
        int bi = -1;
        for (int i = 0; i < m; i++) {
            const double d = Dist(Pt(a + i * step), q);
            if (d < best) {
                best = d;
                bi = i;
            }
        }
        // No distance came out below 1e10, which a NaN position also causes; -1 sets this apart
        // from the 0 for no usable hit.
        if (bi < 0) return -1;
        kept = a + bi * step;
        const double lo = std::max(a + (bi - 1) * step, 0.0);
        const double hi = std::min(a + (bi + 1) * step, 1.0);
        a = lo;
        // Two or three samples a window, a tolerance of 0 or below, or none
        // at all never bring the window within the tolerance: the search
        // ends where the window stops narrowing.
        const double was = w;
        w = hi - lo;
        m = density;
        if (w <= tolerance || !(w < was)) break;
    }
    // A parameter within the tolerance of either end counts as lying off the curve, and out and u
    // are left alone.
    if (kept >= tolerance && kept < 1 - tolerance) {
        out = Pt(kept);
        if (u) *u = kept;
        return 1;
    }
    return 0;
}

// ---- Equal spacing ----

EquiSpaced::EquiSpaced(const FlexAccess* a, int f) : app(a), flex(f) {}
EquiSpaced::~EquiSpaced() { delete spline; }

double EquiSpaced::Build() {
    // Dropping the old shape first allows a second call. With fewer than two points spline stays
    // null, which the callers test before they use it.
    delete spline;
    spline = nullptr;
    length = 0;
    Flex3DSpline* shape = app->GetFlexNet3DLocal(flex);
    if (shape->pts.Count() < 2) {
        delete shape;
        return 0;
    }
    spline = shape;
    // At least 1000 table steps, and more for long shapes: 50 points give 24 * 50 = 1200.
    const int N = std::max(1000, kChords * shape->pts.Count());
    arc.SetCount(N + 1);
    param.SetCount(N + 1);
    param2.SetCount(N + 1);
    arc[0] = param[0] = 0;
    for (int i = 1; i <= N; i++) {
        param[i] = double(i) / N;
        const double p0 = param[i - 1], dp = (param[i] - p0) / kChords;
        double sum = 0;
        Vector prev = spline->Pt(p0);
        for (int j = 1; j <= kChords; j++) {
            const Vector next = spline->Pt(p0 + j * dp);
            sum += Length(next - prev);
            prev = next;
        }
        arc[i] = arc[i - 1] + sum;
    }
    length = arc[N];
    // A shape of coinciding points has no length to divide by: its parameter
    // is then taken as the arc fraction itself.
    if (length > 0) {
        // Turns lengths into fractions of the whole, then splines the parameter over them, which
        // is the inverse of the measured relation. The global spline function needs its :: because
        // the member of that name hides it.
        for (int i = 1; i <= N; i++) arc[i] /= length;
        ::spline(arc.Addr(0), param.Addr(0), N + 1, param2.Addr(0));
    }
    return length;
}

double EquiSpaced::ParamAt(double f) const {
    if (!(length > 0)) return f;
    return splint(arc.Addr(0), param.Addr(0), param2.Addr(0), arc.Count(), f);
}

// ---- FlexAccess shapes ----

Flex2DSpline* FlexAccess::GetCurveNet2D(int curve, int frame) const {
    // A bad index still gives a shape, only an empty one, so callers need no null test.
    auto* shape = new Flex2DSpline;
    if (CheckCurve(curve, "GetCurveNet2D"))
        for (int pt = 0, n = NCurvePt(curve); pt < n; pt++)
            shape->pts.Append(GetCurvePtPos(curve, pt, frame));
    shape->Build();
    return shape;
}

PoinT FlexAccess::GetCurveInterp(int curve, int frame, double u) const {
    // The whole spline is built for one position; for many positions on a frame, fetch the shape
    // once and call Pt.
    Flex2DSpline* shape = GetCurveNet2D(curve, frame);
    const PoinT p = shape->Pt(u);
    delete shape;
    return p;
}

int FlexAccess::FindCurveIdx(int curve, int frame, double u) const {
    Flex2DSpline* shape = GetCurveNet2D(curve, frame);
    const int i = shape->FindIdx(u);
    delete shape;
    return i;
}

Flex3DSpline* FlexAccess::GetFlexNet3DLocal(int flex) const {
    auto* shape = new Flex3DSpline;
    if (CheckFlex(flex, "GetFlexNet3DLocal")) {
        const CvxI& app = static_cast<const CvxI&>(*this);
        // Way points take precedence, and the seeds shape the flex only while there are none.
        const int attr = GetFlexNWay(flex) ? kFlexWays : kFlexSeeds;
        for (int i = 0, n = app.GetCount(kClassFlex, flex, attr); i < n; i++) {
            Vector p;
            app.GetV(p, kClassFlex, flex, attr, i);
            shape->pts.Append(p);
        }
    }
    shape->Build();
    return shape;
}

Flex3DSpline* FlexAccess::GetFlexNet3DWorld(int flex, int frame) {
    Flex3DSpline* shape = GetFlexNet3DLocal(flex);
    if (GetFlexObject(flex) < 0) return shape;
    const Transform toWorld = GetFlexToWorld(flex, frame);
    for (int i = 0; i < shape->pts.Count(); i++) shape->pts[i] = shape->pts[i] * toWorld;
    // Pt reads the knots and not pts, so the moved points take effect only after this second
    // Build.
    shape->Build();
    return shape;
}

Vector FlexAccess::GetFlexInterpLocal(int flex, double u) const {
    Flex3DSpline* shape = GetFlexNet3DLocal(flex);
    const Vector p = shape->Pt(u);
    delete shape;
    return p;
}

Vector FlexAccess::GetFlexInterpWorld(int flex, int frame, double u) {
    Flex3DSpline* shape = GetFlexNet3DWorld(flex, frame);
    const Vector p = shape->Pt(u);
    delete shape;
    return p;
}

double FlexAccess::FlexEquiLength(int flex) const {
    if (!CheckFlex(flex, "FlexEquiLength")) return 0;
    EquiSpaced eq(this, flex);
    return eq.Build();
}

void FlexAccess::FlexEquiSpace(int flex, int n) {
    if (!CheckFlex(flex, "FlexEquiSpace") || n < 2) return;
    EquiSpaced eq(this, flex);
    eq.Build();
    if (!eq.spline) return;
    // The old way points can go now, because the spline holds its own copy of the shape they
    // described.
    ClearFlexWay(flex);
    for (int i = 0; i < n; i++) SetFlexWay(flex, i, eq.spline->Pt(eq.ParamAt(double(i) / (n - 1))));
}

void FlexAccess::FlexEquiStep(int flex, double step) {
    if (!CheckFlex(flex, "FlexEquiStep") || !(step > 0)) return;
    EquiSpaced eq(this, flex);
    const double L = eq.Build();
    if (!eq.spline) return;
    // A step far below the flex's length would lay more way points than the
    // solver takes (and fill the store for hours); it is refused before
    // anything is cleared.
    const double steps = L > 0 ? std::floor(L / step) : 0;
    // Counts the way points before any are written. With L = 10 and step 3 there are 3 whole steps
    // and a rest of 1, giving 0, 3, 6, 9 and the end: 5. A rest under a hundredth of a step adds
    // no point.
    const double ways = L - steps * step < 0.01 * step ? steps + 1 : steps + 2;
    if (!(ways <= kMaxFlexWays)) {
        if (loggia) {
            RString text;
            text.SPrintf("FlexEquiStep: a step of %g gives too many way points (more than %d)", step,
                         kMaxFlexWays);
            loggia->ReportLogged(text);
        }
        return;
    }
    // The limit above also bounds steps, so the cast fits an int.
    const int m = static_cast<int>(steps);
    ClearFlexWay(flex);
    for (int i = 0; i <= m; i++) SetFlexWay(flex, i, eq.spline->Pt(eq.ParamAt(L > 0 ? i * step / L : 0)));
    const Vector end = eq.spline->Pt(eq.ParamAt(1));
    // With a negligible rest the exact end replaces the last whole step, otherwise it follows as
    // one more way point.
    SetFlexWay(flex, L - m * step < 0.01 * step ? m : m + 1, end);
}
