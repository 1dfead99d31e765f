#pragma once
// Interpolating cubic splines over caller-owned arrays of doubles.
// Fitting writes the second derivatives at the knots into y2 (n entries);
// evaluation takes the knots, the values and those second derivatives.
// Knot abscissae must be ascending.

#include "engine/platform/transform.h"

// Natural spline (zero second derivative at both ends). n = 1 or 2 gives all
// zeros (a straight line through two points); n <= 0 writes nothing.
void spline(const double* x, const double* y, int n, double* y2);

// Value at t. No extrapolation: outside the knots the end value holds.
// n = 0 gives 0.
double splint(const double* x, const double* y, const double* y2, int n, double t);

// Value and slope at t (either output may be null). Outside the knots the
// spline continues along its end tangent. Returns -1 for n = 0 (nothing
// written), 0 for n = 1, 1 inside, 2 before the first knot, 3 at or after the last.
int splinder(const double* x, const double* y, const double* y2, int n, double t, double* value,
             double* slope);

// splint per component; the caller fits y2 per component.
PoinT splintPoint(const double* x, const PoinT* y, const PoinT* y2, int n, double t);
Vector splintVec(const double* x, const Vector* y, const Vector* y2, int n, double t);

// Closed spline through n points: x holds n + 1 entries, x[n] being the end of
// the period, where the curve returns to y[0]. n = 1 gives y2[0] = 0.
void cyclic_spline(const double* x, const double* y, int n, double* y2);
// Value at t, wrapped into the period [x[0], x[n]).
double cyclic_splint(const double* x, const double* y, const double* y2, int n, double t);

// Piecewise-linear interpolation, holding the end values outside the knots.
double linerp(const double* x, const double* y, int n, double t);

// Natural splines fitted separately on the runs between repeated abscissae, so
// that a repeated abscissa makes a step or a corner.
void splineMixed(const double* x, const double* y, int n, double* y2);

// Tridiagonal solve: sub-diagonal a (a[0] unused), diagonal b, super-diagonal c
// (c[n-1] unused), right side r, solution u. Returns 1, or 0 on an exactly zero
// pivot (u then partly written) or n < 1.
int tridag(const double* a, const double* b, const double* c, const double* r, double* u, int n);

// Cyclic tridiagonal solve; the corners are c[n-1] (bottom left) and a[0]
// (top right). Returns 1, or 0 on an exactly zero pivot or n < 1.
int cyclicdag(const double* a, const double* b, const double* c, const double* r, double* x, int n);
