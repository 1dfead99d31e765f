#pragma once
// The grid rectifier: from trackers on the crossings of a photographed planar
// grid (named "Grid<column>x<row>") it builds a network of cubic curves, one
// per grid column and per grid row, plans a rectified output image in which
// the grid's cells are square and straight, and writes two distortion maps:
// the undistort map (output size; each pixel holds the source position of
// that rectified pixel) and the redistort map (source size; each pixel holds
// the rectified position). Optional stages replace the measured points by a
// fitted rational polynomial and correct the perspective of a tilted grid.
//
// Coordinates:
// - grid (gx, gy): column and row; integers at measured points;
// - image (x, y): x = u * aspect, y = v, with (u, v) the engine's normalised
//   image point (v = -1 on the top row);
// - source pixels: px = (x / aspect + 1) / 2 * width, py = (y + 1) / 2 *
//   height, without a half-pixel shift;
// - output pixels count from the output's left and top edges.
//
// One Rectify serves one run. After FinalizeTrackers the curves and maps are
// read-only, so any number of threads may map points, each with its own
// RectifyMapWork.

#include <cstdint>
#include <deque>
#include <unordered_set>
#include <vector>

#include "engine/images/pixel_types.h"
#include "engine/platform/rect.h"
#include "engine/platform/rstring.h"
#include "engine/platform/threads.h"
#include "engine/platform/timers.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"
#include "engine/solver/driver/var_met.h"
#include "engine/solver/numerics/matrix.h"

class CvxI;
class CvxCancellableThing;

// Grid points and image points are kept as pairs of 32-bit floats.
struct RectifyFPoint {
    float x = 0, y = 0;
};

// An integer rectangle laid out as RecT; the grid bounds use it inclusive
// (x0 <= gx <= x1), the live area exclusive on the right and bottom.
inline RecT RectifyEmptyBounds() { return RecT{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)}; }

// Cells the occupancy map and point index may span (and so points a fitted
// grid may generate): names of far-apart trackers, or a fit covering a wide
// grid range, must not make a run allocate without bound.
constexpr int64_t kRectifyMaxCells = int64_t(1) << 24;

// Rows of the regular grid a data-file fit lays over the image (option
// "g"): cells of four pixels on a 1080-line frame, far finer than any
// photographed grid. The generated points grow with the square of the rows.
constexpr int kRectifyMaxGridRows = 256;
// Point pairs a data file may hold (a grid of 64 x 64 crossings, or several
// frames of a usual one); the fit costs 130 doubles and a share of each of
// up to 50 passes per pair.
constexpr int kRectifyMaxPairs = 4096;
// Bytes a data file may hold: every pair on a full line, and as much again
// of comments.
constexpr long kRectifyMaxDataBytes = 2L * kRectifyMaxPairs * 256;

class RectifyCPMap;

// One grid line as two natural cubic splines x(t), y(t) over the grid
// coordinate t along the line.
class RectifySpline {
public:
    RectifySpline() = default;
    explicit RectifySpline(double id) : gridId(id) {}

    double GId() const { return gridId; }
    int NCP() const { return static_cast<int>(t.size()); }
    // The integer nearest to t of point i.
    int GridCoo(int i) const;
    PoinT CPpos(int i) const { return {x[size_t(i)], y[size_t(i)]}; }
    double GridLow() const { return t.front(); }
    double GridHigh() const { return t.back(); }
    void Reset();
    // Inserted before the first point of greater t: equal t keep arrival order.
    void AddPt(double at, const PoinT& p);
    // 0 with no points, else GridLow - margin <= at <= GridHigh + margin.
    int WithinCPs(double at, double margin) const;
    // 0 with fewer than 2 distinct t; else fits the second derivatives, 1.
    int Finalize();
    // Position at t; beyond the end points the curve continues along its end
    // tangent. derivative (optional) receives d(x, y)/dt.
    PoinT Interp(double at, PoinT* derivative) const;
    // Builds this curve across a family at the family coordinate a: across
    // non-zero takes column curves at row a, 0 row curves at column a; a
    // member counts when it is usable at a and occupied next to a. Returns
    // the number of points.
    int Interpolate(int across, const std::vector<RectifySpline*>& family, const RectifyCPMap& occupancy,
                    double a, double margin);

    double gridId = -1;
    std::vector<double> t;
    std::vector<double> x, y;
    // What Interp evaluates, made by Finalize: the control points with those
    // of equal t merged into their mean, and the second derivatives.
    std::vector<double> ft, fx, fy;
    std::vector<double> x2, y2;
};

// Occupancy bitmap over an inclusive rectangle of grid cells.
class RectifyCPMap {
public:
    void SetDim(const RecT& r);
    void SetBit(int cx, int cy) { SetBit(cx, cy, 1); }
    void SetBit(int cx, int cy, int on);
    // 0 outside the bounds.
    int IsSet(int cx, int cy) const;
    const RecT& GetDim() const { return bounds; }

    std::vector<uint8_t> bits;
    RecT bounds = RectifyEmptyBounds();
    int rowBytes = 0;  // (x1 - x0 + 8) / 8
};

// Point index per grid cell over an inclusive rectangle; -1 where none.
class RectifyCPIndex {
public:
    void SetDim(const RecT& r);
    void SetIndex(int cx, int cy, int i);
    // -1 outside the bounds.
    int Index(int cx, int cy) const;
    const RecT& GetDim() const { return bounds; }

    std::vector<int> index;
    RecT bounds = RectifyEmptyBounds();
    int rowCount = 0;  // x1 - x0 + 1
};

// Scratch of one mapping thread: the map generators' row buffers (empty
// elsewhere) and the two cross curves built for the current query. The
// curves belong to Rectify::GridToDisImage, which rebuilds one only when its
// coordinate or the grid model changed (along an output row the row curve
// stays the same).
struct RectifyMapWork {
    std::vector<FPixel> pixels;
    std::vector<uint8_t> alpha;
    RectifySpline rowCurve;
    RectifySpline columnCurve;
    uint64_t rowModel = 0, columnModel = 0;  // Rectify::generation built for; 0 none
    double rowAt = 0, columnAt = 0;
    int rowPoints = 0, columnPoints = 0;
};

// One mirrored pair for the tilt correction (image coordinates).
struct RectiMirr {
    double x1 = 0, y1 = 0;
    double x2 = 0, y2 = 0;
    int kind = 0;  // 0: one grid row, across the centre column; 1: one grid column, across the centre row
};

class Rectify;

// Tilt-correction options mask bits.
enum : int {
    kRectiTiltVaryX = 1,
    kRectiTiltVaryY = 2,
    kRectiTiltVaryZ = 4,
    kRectiTiltRows = 256,
    kRectiTiltColumns = 512,
    kRectiTiltOpposite = 4096,
    kRectiTiltDefault = 775,
};

// Finds the grid plane's rotations (about x, y, z, radians) that make the
// mirrored pairs symmetric again.
class RectiTiltFinder : public VarMet {
public:
    RectiTiltFinder(Rectify* owner, const RectiMirr* pairs, int count, double spacing, double distance,
                    const DRect& clear);

    double MinV(int i) override;
    double MaxV(int i) override;
    int DerivKind(int i) override;
    double FOM() override;
    int MaxIter() override { return 100; }
    double DeltaStep() override { return 8.726646259971648e-6; }

    // angles in and out: rotations about x, y, z.
    void Run(Vector& angles, int mask);
    // The image point as a face-on grid would show it under rotation R.
    PoinT Map(const Transform& R, const PoinT& p) const;

    Rectify* owner;
    std::vector<RectiMirr> pairs;
    double S, D;
    int nPairs;
    DRect clear;
    int options = kRectiTiltDefault;
};

class Rectify {
public:
    Rectify(CvxI* engine, ShInt shot, CvxCancellableThing* canceller);
    ~Rectify();
    Rectify(const Rectify&) = delete;
    Rectify& operator=(const Rectify&) = delete;

    // ---- Grid model ----
    // Collects the grid trackers of the camera at the frame; the point count.
    int GetTrackers();
    // Builds curves, occupancy and index from the point arrays.
    void FinalizeTrackers();
    // The curve of grid id id, inserted in ascending place when missing.
    static RectifySpline* FindSpline(std::vector<RectifySpline*>& curves, int id);
    // The curve of grid id id, or null; creates nothing.
    static RectifySpline* LookupSpline(const std::vector<RectifySpline*>& curves, int id);
    void ClearTrackers();
    // Grid coordinates to the distorted image point; 0 when a cross curve has
    // fewer than 2 points. pixel: source pixels; detail (3 points): image
    // point, d/dgx, d/dgy; within: both parameters inside their curves'
    // control points widened by the margin.
    int GridToDisImage(const PoinT& g, RectifyMapWork& work, PoinT* pixel, PoinT* detail, int* within) const;
    // Newton inverse from start: 0 when a mapping failed, 1 when the final
    // point is within, -1 when not; grid is written in both non-zero cases.
    int DisUVToGrid(const PoinT& image, const PoinT& start, RectifyMapWork& work, PoinT& grid,
                    int* within) const;
    // Grid coordinates of the point whose image point is nearest; points must exist.
    PoinT ClosestGridToUV(double ux, double uy) const;
    double AverageSpacing() const;

    // ---- Rational polynomial fit ----
    int ReadRFdata();
    int RectiFit();
    void RFInit();
    void RFGenAB();
    double RFWeight(double X, double Y) const;
    PoinT RFgridmap(const PoinT& g) const;
    void WeightAndSolve();
    double RFrms(int kind);
    void RFMakeTrackers();
    int RFMakeTracker(int i, int j);
    int RFExamine(std::unordered_set<int32_t>& visited, std::deque<int32_t>& queue);
    void ShowUtoP(RString& text);

    // ---- Output planning ----
    int PlanDimensions(RString& text);
    void KeepCentered();
    int PickSinglePass(RString& text);
    void PickFixedSize(double w, double h);
    int PickVaryingSize(double w, double h);  // 0: a size past what an image holds
    // Per grid row y0..y1: the first and last column of its covered run.
    void FindHRuns(std::vector<int>& first, std::vector<int>& last) const;
    int VerifyCovered(const RecT& rect, const std::vector<int>& first, const std::vector<int>& last) const;
    DRect BestRect(double aspect, const std::vector<int>& first, const std::vector<int>& last) const;
    PoinT UnImageToGrid(const PoinT& p) const;
    PoinT GridToUnImage(const PoinT& g) const;
    void ComputeBackPlate();

    // ---- Map generation ----
    // Fill and write one map each. 1 when written; 0 (with a report line and
    // a log line) when the path is refused or the write failed, and 0 without
    // either when cancelled. Nothing is reported as written that was not.
    int GenerateUndistort(const char* path);
    int GenerateRedistort(const char* path);
    // One unit of progress: kind 1 undistort rows, 2 redistort tiles.
    void Completed(int kind);
    // Resets the generators' progress to total units before a map starts.
    void StartProgress(int total);
    // 1 when a canceller was given and asks to cancel.
    int Cancelling() const;

    // ---- Tilt correction ----
    int CorrectTilt();
    int FindMirrored(std::vector<RectiMirr>& pairs, int cx, int cy, const PoinT& offset);
    void FindCLSize(const PoinT& centre, DRect& clear);
    PoinT RotoEdge(const PoinT& start, const PoinT& direction);
    void ApplyTilt(const Vector& angles);

    // ---- The run ----
    int ParseArgs(const char* options, RString& text);
    int Run(int frame, const char* undistortPath, const char* redistortPath, const char* options, POINT& size,
            double& plate, RString& text);
    void Summarize(RString& text);

    // ---- Fields ----
    CvxI* engine;
    CvxCancellableThing* canceller;
    Pint camera = 0;
    ShInt shot;
    int frame = 0;
    int sourceWidth = 0, sourceHeight = 0;
    double aspect = 1;
    double invAspect = 1;
    double pixAspect = 1;
    double backPlateWidth = 0;                 // mm
    double margin = 1.25;                      // grid cells a curve may be used beyond its ends
    RecT gridBounds = RectifyEmptyBounds();    // inclusive
    std::vector<RectifySpline*> columnCurves;  // owned, ascending by column
    std::vector<RectifySpline*> rowCurves;     // owned, ascending by row
    std::vector<RectifyFPoint> gridPoints;
    std::vector<RectifyFPoint> imagePoints;  // parallel to gridPoints
    RectifyCPMap occupancy;
    RectifyCPIndex pointIndex;
    // Changes (unique over all rectifiers) whenever the curves are cleared or rebuilt.
    uint64_t generation = 0;

    // Options.
    int onePass = 0;                      // "o"
    int keepSharp = 0;                    // "s"
    int multipleOf16 = 0;                 // "m"
    double border = 0.1;                  // "b", a fraction
    int padding = 4;                      // "p"
    int squarePixels = 0;                 // "q"
    int sameAspect = 0;                   // "a"
    int writeAlpha = 0;                   // "A"
    int clamp = 0;                        // "c"
    RString compression;                  // "C"
    int fixedWidth = 0, fixedHeight = 0;  // "x"

    // Plan.
    int outWidth = 0, outHeight = 0;
    double outAspect = 1, outPixAspect = 1;
    DRect gridExtent;           // grid coordinates shown by the output
    RecT liveArea{0, 0, 0, 0};  // output pixels, x0 <= px < x1
    double outPlateWidth = 0;

    // Fit.
    int fitFlags = 0;                             // "f"
    RecT fitGridRange{-1000, -1000, 1000, 1000};  // "G", inclusive
    RString fitDataFile;                          // "F"
    int fitFirstFrame = 0, fitLastFrame = -1;     // "r"
    int fileGridRows = 18;                        // "g"
    int weightMode = 0;                           // "w"
    double weightConstant = 1.0;                  // "W"
    int tiltCount = 0;                            // "T"
    double gridSpacing = 1.0;                     // "S"
    double cameraDistance = 100.0;                // "D"
    Matrix design, solution, rhs, baseWeights, curWeights;
    double fitCentre[2] = {0, 0};
    double fitScale[2] = {1, 1};
    double fitRms = 0, fitMaxErr = 0, fitPercent = 0, fitPercentErr = 0;

    RString report;

    // Output pixels to grid and back: scale x, scale y, offset x, offset y.
    double outToGrid[4] = {1, 1, 0, 0};
    double gridToOut[4] = {1, 1, 0, 0};

    // Progress of the map generators.
    MyCSLock progressLock;
    uTimer stopwatch;
    int nextProgress = 0;
    int unitsDone = 0;
    int unitsTotal = 0;
};

// ---- Script paths and the script entry (rectify_fit.cpp, rectify_run.cpp) ----

// Input paths that scripts hand the rectifier (the fit data file): refused
// when empty, too long or holding a ".." component.
int RectifyCheckInputPath(const char* path, RString& why);

// What the shot binding's "Rectify" returns to the script: "point" and
// "plateWidth" when the run succeeded, "message" always.
struct RectifyReply {
    int ok = 0;
    POINT point{0, 0};
    double plateWidth = 0;
    RString message;
};

// The shot binding's "Rectify": builds a Rectify for the shot and runs it at
// frame (the script's current frame). Returns reply.ok.
int ShotRectify(CvxI* engine, ShInt shot, int frame, const char* undistortPath, const char* redistortPath,
                const char* options, CvxCancellableThing* canceller, RectifyReply& reply);
