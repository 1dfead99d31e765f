#pragma once
// Spliney: a roto spline at one frame flattened into a closed polygon, fine
// enough that no chord strays further than the tolerance from the smooth
// curve, with point containment, row crossings for filling and positions
// along the outline. Built for one spline and frame, queried, dropped.
//
// The outline runs through the control points (the spline's points 2 on,
// absolute, consecutive duplicates dropped) over their cumulative chord
// length: with corners, as natural cubic pieces from corner to corner (a
// piece of two knots is a straight edge); without, as one closed cubic.
// Coordinates are those of the spline's shot (x within +-aspect, y within
// +-1, y down).

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

class Spliney {
public:
    // The outline of a roto spline at a frame; all roto callers pass the
    // tolerance 0.001 (a thousandth of the half image height). Without
    // build only the control points are read, and Build, which reads
    // nothing of the scene, makes the outline later (on any thread).
    Spliney(CvxI* app, Spline sp, int frame, double tolerance, bool build = true);
    // The outline of n bare points with their corner flags: not inverted,
    // both scales 1.
    Spliney(int n, const PoinT* points, const char* corners, double tolerance);
    Spliney(const Spliney&) = delete;
    Spliney& operator=(const Spliney&) = delete;

    // Lengths, samples and bounding box from the control points.
    void Build();
    // Whether memory ran out while the outline was made: it then has no
    // control point and no sample, as a spline without outline points.
    bool Failed() const { return failed; }
    // The current piece's curve at parameter t.
    PoinT SegPt(double t) const;
    // The same through splint and cyclic_splint, one coordinate at a time.
    PoinT SegPtReference(double t) const;
    // Whether SegPt evaluates through SegPtReference (and each chord is
    // judged by hypot alone): Build then flattens with the plain form, which
    // tests compare the fast one against.
    void SetReferenceCurve(bool on) { referenceCurve = on; }
    // SegPt(t) for t within knot interval i, without searching for it.
    PoinT SegPtIn(int i, double t) const;
    // Adaptive flattening of the interval (t0, t1) of the current piece.
    void Examine(double t0, double t1);
    void Examine(double t0, PoinT a, double t1, PoinT b);
    // Flattens every knot interval of the current piece.
    void BurpSeg();

    // 1 when p (x scaled by the aspect) lies in the spline's region, the
    // inverted flag applied: the bounding box first, then the winding number.
    int Inside(PoinT p) const;
    // Inside of the n points (px[i], py) into out[i] as 0 or 1, exactly as
    // Inside decides each; px must not descend. work holds n + 1 ints.
    // [*first, *last) (when given) receives the points within the bounding
    // box's columns: every other point gets the inverted flag.
    void InsideRow(double py, const double* px, int n, unsigned char* out, int* work, int* first = nullptr,
                   int* last = nullptr) const;
    // The same decisions as column spans: the points i with from <= i < to of
    // each pair (from, to) in spans, in column order, lie in the region, no
    // others. Returns the number of spans; spans holds 2 (n + 1) ints, work
    // n + 1. columns, when given, holds BoxColumns of the same points.
    int InsideSpans(double py, const double* px, int n, int* spans, int* work,
                    const int* columns = nullptr) const;
    // The points of an ascending row within the box's x range: [c0, c1).
    void BoxColumns(const double* px, int n, int& c0, int& c1) const;

    // The outline point at a control fraction: whole part a source number,
    // fraction the way to the next control point.
    PoinT CumPt(double frac) const;
    // The control fraction at a distance along the control polygon.
    double Perim2CtlFrac(double d) const;
    // The source number of the control interval that holds sample interval
    // k, or -1.
    int PtIdxToBase(int k) const;
    // Twice the signed area of the samples.
    double Area() const;
    // Per-row crossings of the outline with the pixel rows of a width x height
    // mask (image edges on the outer pixel centres), each row's list sorted
    // ascending: an edge counts its starting row and not its ending row. The
    // inverted flag is not applied. The caller deletes the array (delete[]);
    // null when height is not positive or memory runs out.
    Tab<double>* Crossing(int width, int height, double aspect) const;

    // The control polygon's length.
    double Perimeter() const { return total; }
    int Inverted() const { return inverted; }
    const Tab<PoinT>& Samples() const { return samples; }
    const Tab<double>& SampleParams() const { return sampleT; }
    const Tab<PoinT>& Controls() const { return controls; }
    const Tab<double>& Lengths() const { return lengths; }
    const Tab<char>& CornerFlags() const { return corners; }
    const Tab<int>& Sources() const { return sources; }
    int NCorners() const { return cornerCount; }
    // min x, min y, max x, max y of the samples.
    const double* BoundingBox() const { return box; }

private:
    // Appends a control point unless it repeats the last one taken.
    void Take(const PoinT& p, int corner, int source);
    // The row's points as runs of one inside value (0 or 1), in column
    // order, covering 0 .. n - 1: emit(from, to, value). [*first, *last)
    // receives the columns within the bounding box.
    template <class Emit>
    void RowRuns(double py, const double* px, int n, const int* columns, int* work, int* first, int* last,
                 Emit emit) const;
    // Drops a last control point equal to the first, rotates the lists to
    // start at the first corner, closes them and builds when asked.
    void Finish(bool build);
    // Out of memory: marks the outline failed and empties every list, so
    // that no query reads past the end of one that fell short.
    void Fail();

    // Whether the chord at (dx, dy) from the curve is beyond the tolerance:
    // hypot(dx, dy) > tolerance, mostly decided without hypot.
    bool Deviates(double dx, double dy) const;
    void Examine(int knot, double t0, PoinT a, double t1, PoinT b);
    void SetTolerance(double t);

    bool failed = false;
    double tolerance = 0.001;
    bool screenTolerance = false;
    double toleranceLow = 0, toleranceHigh = 0;
    int inverted = 0;
    double xScale = 1.0, yScale = 1.0;
    Tab<PoinT> controls;
    Tab<double> lengths;
    Tab<char> corners;
    Tab<int> sources;
    int cornerCount = 0;
    double total = 0;
    // The piece being flattened: knots (cumulative lengths), coordinates and
    // second derivatives; cyclic when the outline has no corner.
    Tab<double> knotT, knotX, knotY, x2, y2;
    bool cyclic = false;
    bool referenceCurve = false;
    Tab<double> sampleT;
    Tab<PoinT> samples;
    double box[4] = {1e30, 1e30, -1e30, -1e30};
    // The sample edges by horizontal band of the box, so that a row meets
    // only the edges of its band: band b lists bandEdges[bandStart[b] ..
    // bandStart[b + 1]).
    int Band(double y) const;
    static constexpr int kMinBands = 64, kMaxBands = 16384;
    int bands = kMinBands;
    double bandScale = 0;
    Tab<int> bandStart, bandEdges;
    Tab<double> edgeSlope;  // dx/dy of each sample edge, 0 for a level one
};
