/*
 * Evaluates the classic lens distortion together with its analytic derivatives. MakePartiaLens
 * picks one of three evaluators from the lens values and the solved columns. Each Eval writes out
 * first and stops there for pointOnly; otherwise it goes on to d, the solved columns of lensRow
 * and the zoom's fovRow. Both focal derivatives come from one vector, F times d out / dF, divided
 * by gscl or by sclrat[frame], so neither factor may be zero.
 */
#include "engine/lens/partia_lens.h"

#include <cmath>

namespace {

// Overwrites both rows of one column and leaves the other columns as they were.
void Column(Strident& row, int col, double a, double b) {
    row(0, col) = a;
    row(1, col) = b;
}

void Column(Strident& row, int col, PoinT v) { Column(row, col, v.x, v.y); }

}  // namespace

void NullPartiaLens::Eval(int frame, PoinT p, PoinT& out, MStrident<2, 2>& d, Strident& lensRow,
                          MStrident<2, 1>& fovRow, int pointOnly) const {
    out = p;
    if (pointOnly) return;
    d(0, 0) = d(1, 1) = 1;
    d(0, 1) = d(1, 0) = 0;
    // At a fixed camera point p is proportional to gscl, so the derivative is p / gscl: p.x = 0.6
    // with gscl = 2 gives 0.3.
    if (lens.gsCol >= 0) Column(lensRow, lens.gsCol, p / *lens.gscl);
    if (ZoomAt(frame)) {
        PoinT f = p / lens.sclrat[frame];
        fovRow(0, 0) = f.x;
        fovRow(1, 0) = f.y;
    }
}

void QuadPartiaLens::Eval(int frame, PoinT p, PoinT& out, MStrident<2, 2>& d, Strident& lensRow,
                          MStrident<2, 1>& fovRow, int pointOnly) const {
    const double x = p.x, y = p.y, k2 = model.distort;
    const double gscl = *lens.gscl, sclrat = lens.sclrat[frame], F = gscl * sclrat;
    // A radius relative to the focal value: r2 and its slopes carry 1 / F^2.
    const double inv = model.zoomDistort ? 1 / (F * F) : 1;
    // aspect2 brings x to the scale of y. With aspect2 = 4, inv = 1, p = (0.5, 0) and k2 = 0.1, r2
    // is 1 and out.x is 0.55 plus the centre.
    const double r2 = (aspect2 * x * x + y * y) * inv;
    const double m = 1 + k2 * r2;
    out = PoinT(m * x + model.center.x, m * y + model.center.y);
    if (pointOnly) return;
    const double a = 2 * k2 * inv;
    d(0, 0) = m + a * aspect2 * x * x;
    d(0, 1) = a * x * y;
    d(1, 0) = a * aspect2 * x * y;
    d(1, 1) = m + a * y * y;
    // F times d out / dF: through p, and through r2 when the radius is relative.
    PoinT byF(d(0, 0) * x + d(0, 1) * y, d(1, 0) * x + d(1, 1) * y);
    // The product of d and p counts r2 as growing with F. A relative r2 stays constant for a fixed
    // camera point, so that share comes off again and m * p is left.
    if (model.zoomDistort) byF -= p * (2 * k2 * r2);
    if (lens.gsCol >= 0) Column(lensRow, lens.gsCol, byF / gscl);
    if (ZoomAt(frame)) {
        fovRow(0, 0) = byF.x / sclrat;
        fovRow(1, 0) = byF.y / sclrat;
    }
    if (lens.quadCol >= 0) Column(lensRow, lens.quadCol, p * r2);
    if (lens.ctrCol >= 0) {
        Column(lensRow, lens.ctrCol, 1, 0);
        Column(lensRow, lens.ctrCol + 1, 0, 1);
    }
}

void MaxiPartiaLens::Eval(int frame, PoinT p, PoinT& out, MStrident<2, 2>& d, Strident& lensRow,
                          MStrident<2, 1>& fovRow, int pointOnly) const {
    const double x = p.x, y = p.y;
    const double k2 = model.distort, k4 = model.quartic, e = model.eccSq;
    const double sq = model.squashFocal, sf = model.squashSlope;
    const double gscl = *lens.gscl, sclrat = lens.sclrat[frame], F = gscl * sclrat;
    // The squash scales y by sq / K.
    const double K = (sq - F) * sf + F;
    // At sf = 1, K equals sq and the ratio would be 1 anyway; the test keeps sq = 0 from giving 0
    // / 0. For sq = 2, F = 1 and sf = 0.5, K is 1.5 and hy is 4/3.
    const double hy = sf != 1 ? sq / K : 1;
    const double h = hy * y;
    const double inv = model.zoomDistort ? 1 / (F * F) : 1;
    const double r2 = (aspect2 * x * x + e * h * h) * inv;
    // A negative eccentricity can make r2 negative; the lens model drops the
    // cubic term then, and so do its derivatives.
    const double k3 = e < 0 ? 0 : model.cubic;
    double r = 0, r3 = 0;
    // A cubic that is zero but solved needs the root too, since its column is r3 times the point.
    if (k3 != 0 || (lens.cubeCol >= 0 && e >= 0)) {
        r = std::sqrt(r2);
        r3 = r2 * r;
    }
    const double B = 1 + k2 * r2 + k3 * r3 + k4 * r2 * r2;
    out = PoinT(B * x + model.center.x, B * h + model.center.y);
    if (pointOnly) return;

    // A = 2 dB/dr2; the derivatives by (x, h) first.
    const double A = 2 * k2 + 3 * k3 * r + 4 * k4 * r2;
    const double a = A * inv;
    const double dxx = B + a * aspect2 * x * x, dxh = a * e * h * x;
    const double dhx = a * aspect2 * x * h, dhh = B + a * e * h * h;
    d(0, 0) = dxx;
    d(0, 1) = dxh * hy;
    d(1, 0) = dhx;
    d(1, 1) = dhh * hy;

    // F times d out / dF: through p, through the squash and through a relative r2.
    PoinT byF(dxx * x + dxh * h, dhx * x + dhh * h);
    const double L = K != 0 ? 1 / (K * K) : 0;
    const PoinT uv(dxh * y, dhh * y);  // d out / dh times y
    // hy = sq / K changes with F by (sf - 1) * sq / K^2; uv carries that change on to out.
    if (sf != 1) byF += uv * ((sf - 1) * sq * L * F);
    if (model.zoomDistort) byF -= PoinT(x, h) * (A * r2);
    if (lens.gsCol >= 0) Column(lensRow, lens.gsCol, byF / gscl);
    if (ZoomAt(frame)) {
        fovRow(0, 0) = byF.x / sclrat;
        fovRow(1, 0) = byF.y / sclrat;
    }
    if (lens.quadCol >= 0) Column(lensRow, lens.quadCol, PoinT(x, h) * r2);
    if (lens.cubeCol >= 0) Column(lensRow, lens.cubeCol, PoinT(x, h) * r3);
    if (lens.quartCol >= 0) Column(lensRow, lens.quartCol, PoinT(x, h) * (r2 * r2));
    if (lens.ctrCol >= 0) {
        Column(lensRow, lens.ctrCol, 1, 0);
        Column(lensRow, lens.ctrCol + 1, 0, 1);
    }
    // r2 changes with the eccentricity by h * h * inv, and 0.5 * A is dB/dr2.
    if (lens.eccCol >= 0) Column(lensRow, lens.eccCol, PoinT(x, h) * (0.5 * A * h * h * inv));
    if (lens.sqslpCol >= 0) Column(lensRow, lens.sqslpCol, uv * ((F - sq) * sq * L));
    if (lens.sqfovCol >= 0) Column(lensRow, lens.sqfovCol, uv * ((1 - sf) * F * L));
}

std::unique_ptr<PartiaLens> MakePartiaLens(const PartiaLensInputs& in) {
    if (in.isVR || in.advLensType != 1) return nullptr;
    const SolverLensModel& m = in.model;
    // A solved column counts as much as a nonzero value: distort = 0 with quadCol = 5 still gets
    // QuadPartiaLens, because NullPartiaLens would leave that column unwritten. squashFocal needs
    // no test, as squashSlope = 1 cancels it.
    const bool noHigherTerms = in.sqslpCol < 0 && in.sqfovCol < 0 && m.squashSlope == 1 && m.eccSq == 1 &&
                               in.eccCol < 0 && m.quartic == 0 && in.quartCol < 0 && m.cubic == 0 &&
                               in.cubeCol < 0;
    if (!noHigherTerms) return std::make_unique<MaxiPartiaLens>(in);
    if (m.distort == 0 && in.quadCol < 0 && m.center.x == 0 && m.center.y == 0 && in.ctrCol < 0)
        return std::make_unique<NullPartiaLens>(in);
    return std::make_unique<QuadPartiaLens>(in);
}
