#pragma once
// Shapes of curves (2-D, one frame) and flexes (3-D): interpolating natural
// cubic splines over a chord-length parameter running from 0 at the first
// point to 1 at the last. Fill pts, then Build.
//
// Consecutive coincident points would give two equal knots, for which the
// spline's equations divide by zero: the fit runs over the points with each
// such repeat dropped, while s keeps one parameter per input point so that
// FindIdx still counts input points.

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"

class FlexAccess;
class Flex3DSpline;

template <class P>
class FlexSplineT {
public:
    int n = 0;
    Tab<P> pts;
    Tab<double> s;
    // Second derivatives with respect to s, one per input point (a dropped
    // repeat carries its kept twin's).
    Tab<P> d2;

    void Build();
    P Pt(double u) const;

protected:
    // The fit: distinct consecutive knots, their points and derivatives.
    Tab<double> knots;
    Tab<P> values, curv;
};

class Flex2DSpline : public FlexSplineT<PoinT> {
public:
    // 0 for an empty spline, 1 for one point, else the first i from 1 with
    // u <= s[i], n past the last.
    int FindIdx(double u) const;
    // The curve point nearest q, by coarse-to-fine sampling (n * density
    // samples, then density per narrowed window until it is at most
    // tolerance wide, or no narrower than the last). 1 with out (and *u) set;
    // 0 when the nearest point lies within tolerance of an end (or tolerance
    // is 1 or more); -1 when empty.
    int Nearest(const PoinT& q, int density, double tolerance, PoinT& out, double* u) const;
};

class Flex3DSpline : public FlexSplineT<Vector> {
public:
    // 1 when n is below 2, else the first i from 1 with u <= s[i], n past the last.
    int FindIdx(double u) const;
};

// A flex's shape measured by arc length: tables of the spline parameter at
// evenly spaced parameters, and a natural spline of parameter against the
// normalised arc length.
class EquiSpaced {
public:
    EquiSpaced(const FlexAccess* app, int flex);
    ~EquiSpaced();
    EquiSpaced(const EquiSpaced&) = delete;
    EquiSpaced& operator=(const EquiSpaced&) = delete;

    // Total arc length; 0 (and no spline) with fewer than two points.
    double Build();
    // Spline parameter at arc fraction f (0 .. 1).
    double ParamAt(double f) const;

    const FlexAccess* app;
    int flex;
    Flex3DSpline* spline = nullptr;
    double length = 0;
    Tab<double> arc, param, param2;
};
