#pragma once
// LensGrid: the lens grid analysis. Trackers placed on the points of a flat
// calibration grid (checkerboard corners or dark dots, CvxI::LensGridFind)
// are named by their grid cell, the frames where most of the grid is tracked
// are loaded, each frame gets a first estimate of the lens, and a model of a
// flat grid of rectangular cells, slightly rotated, seen in perspective and
// bent by the lens is fitted in stages that share more and more parameters
// between frames. The shared lens is then applied to the shot.
//
// Positions: a tracker's normalised image position with x multiplied by the
// aspect A, so both axes are in half image heights. Grid coordinates t: a
// column or row index divided by the half side, sqrt(named trackers)/2.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/platform/rect.h"
#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;
class ImgBuffer;
class ParallelTask;

// What the caller of the analysis fills.
struct LensGridArgs {
    Pint object = -1;     // the camera or moving object whose trackers form the grid
    int passMode = 1;     // 2: the two-pass application of the result
    int quartic = 0;      // nonzero: fourth-order terms and the extra stage
    int writePreset = 0;  // nonzero: write a preset file instead of keying the shot
    int fixedCentre = 0;  // nonzero: the lens centre stays at the image centre
    int refFrame = 0;     // the frame whose trackers are named
    RString presetTitle;
    RString presetPath;
};

// One usable frame's lens and grid pose, carried through the whole analysis.
// After the run record 0 holds the lens shared by all frames.
struct LensGridFrame {
    int index = 0;  // position in the frame records
    int frame = 0;
    int iterations = 0, restarts = 0;   // optimisers' counts; diagnostic only
    double errorBefore = 0, error = 0;  // RMS fit error before / after the last optimisation
    double n2 = 0, n3 = 0, n4 = 0, n5 = 0;
    double d2 = 0, d3 = 0, d4 = 0, d5 = 0, d6 = 0;
    double centreX = 0, centreY = 0;    // lens centre, position units
    double spacingX = 0, spacingY = 0;  // one grid cell at the centre, position units
    double logPerspective = 0;
    double scaleTerm = 0;
    double centreColumn = 0, centreRow = 0;  // grid coordinates on the lens centre
    double angle[3] = {0, 0, 0};             // grid plane rotation (radians); the third is the roll
};

// One line fit of the first estimate.
struct Lens1Axis {
    double c4 = 0, c3 = 0, c2 = 0, c1 = 0, c0 = 0;  // p(t)
    double fitError = 0;
    double crossingIndex = 0;  // t0 times the half side
    double position = 0;       // p(t0)
    double spacing = 0;        // p'(t0) / half side
    double acrossSlope = 0, acrossOffset = 0;
};

// What the analysis hands back.
struct LensGridResult {
    double centreU = 0, centreV = 0;  // final lens centre, normalised image coordinates
    double error = 0;                 // final RMS error, pixels
    int width = 0, height = 0;        // the shot's image size after the result was applied
};

// One entry of the tracker table.
struct LensGridTracker {
    double weight = 1.0;
    TkInt tracker = -1;
    int column = -1000, row = -1000;  // -1000: not named yet
};

// The lens calibration tool's grid naming: the naming of LensGrid on a table
// without weights, which also reads pre-named "Grid%dx%d" trackers.
struct LensNamerTracker {
    TkInt tracker = -1;
    int column = -1000, row = -1000;
};

class LensNamer {
public:
    LensNamer(CvxI* app, Pint object, int frame, double aspect)
        : app(app), object(object), frame(frame), aspect(aspect) {}

    void AssignTrackerNames();
    void SetName(TkInt t, int column, int row);
    int Find(int column, int row, int frame, PoinT& pos) const;
    PoinT TkPos(TkInt t, int frame) const;
    int TkValid(TkInt t, int frame) const;

    CvxI* app = nullptr;
    Pint object = -1;
    int frame = 0;
    double aspect = 1;
    int namedCount = 0;
    std::vector<LensNamerTracker> trackers;
    int minColumn = 1 << 30, minRow = 1 << 30, maxColumn = -(1 << 30), maxRow = -(1 << 30);
    RString message;
};

class LensGrid {
public:
    LensGrid(CvxI* app, LensGridArgs& args);
    ~LensGrid();
    LensGrid(const LensGrid&) = delete;
    LensGrid& operator=(const LensGrid&) = delete;

    // --- naming ---
    void AssignTrackerNames();
    void SetName(TkInt t, int column, int row);
    int Find(int column, int row, int frame, PoinT& pos) const;
    PoinT TkPos(TkInt t, int frame) const;
    int TkValid(TkInt t, int frame) const;
    // Steps of the naming walk; all at the reference frame.
    TkInt Found(TkInt from, PoinT& dir, double& step);
    void DoColumn(TkInt t, int column, double& spacing);
    void TryDir(const LensGridTracker& entry, int dx, int dy, double& smallest);
    struct Proposal {
        double bestError = 1e30;
        TkInt tracker = -1;
        int column = -1000, row = -1000;
    };
    void TestDir(const LensGridTracker& entry, int dx, int dy, double largest,
                 std::vector<Proposal>& proposals);
    void Ooze();

    // --- frames, tables and the first estimate ---
    void GetUsableFrames();
    void AssignWeights(int mode);
    void FetchTrackerData();
    int Fit(int axis, int frame, Lens1Axis& out);
    static double Det22(const double* m);
    static double Det33(const double* m);
    static double Det44(const double* m);
    static double Det55(const double* m);
    int Curve(const int cell[2], const int lineStep[2], int frame, double& deviation);
    int HuntSignChange(int cell[2], const int lineStep[2], const int searchStep[2], int frame);
    int DoubleCurve(const int cell1[2], const int cell2[2], const int lineStep[2], PoinT& centre,
                    double centreCell[2], int frame);
    int EstimateCenter(LensGridFrame& rec, int frame);
    void OverallDistortion(LensGridFrame& rec);
    int Run1Estim(LensGridFrame& rec);
    // Run1Estim on every frame record (EveryRecord).
    void Run1EstimAll();
    static double EvalAdj(const LensGridFrame& rec, double r, double r2);

    // --- optimisers ---
    int MultiOptimizePoly(int mask, LensGridFrame* rec);
    int OptimizeOneFramePoly(LensGridFrame* rec);
    int GlobalOptimizePoly(LensGridFrame* rec);
    int Run1PreOpt(LensGridFrame& rec);
    // Run1PreOpt on every frame record (EveryRecord).
    void Run1PreOptAll();
    // The task on every frame record: on the pool with the frame-task chunk,
    // or inline in record order, checking the cancel flag, when it is 0.
    void EveryRecord(ParallelTask& task);
    int Run1Frame(LensGridFrame& rec, int mask);
    void Stage(int mask);
    void ReSolveFrames(int flag);
    void SetGlobals(const LensGridFrame& source, int mask);
    void AverageGlobals(int mask);
    double MasterFOM(const LensGridFrame& tmpl, int unused = 0);
    void MetaOpt();
    // 1 when the final error is finite and every record lies within the
    // optimisers' bounds; otherwise 0 with the message saying what left them.
    int WithinModel();
    // Before fitting: 1 when the named points can determine the model (a
    // grid of 3 rows and 3 columns on a frame, more equations than
    // unknowns); otherwise 0 with the message saying what is missing.
    int Determined();
    // After fitting: 1 when the cells span a pixel, WithinModel holds and the
    // final error is at most kMaxFitError; otherwise 0 with the message.
    int FitHolds();
    // Boards tilted past the staged fit's reach: every frame's pose from its
    // own homography, the focal length from all of them, then all poses and
    // the shared lens refined together. 1 with the records, final error and
    // result's error and centre filled; 0 when the homographies give no
    // pose or no focal length (records then partly written), with why.
    int TiltedFit(LensGridResult& result, RString& why);
    // After TiltedFit: 1 when its lens stands (finite, the cells over a
    // pixel, the error within kMaxFitError, the lens within the model's
    // ranges; the poses may turn any way and lie at any distance in front);
    // otherwise 0 with why in why.
    int TiltedFitHolds(RString& why);
    // The largest final RMS error, pixels, of a fit that is applied.
    static constexpr double kMaxFitError = 1.0;
    // The run's frame records, one per usable frame, and their task chunk.
    void MakeRecords();
    // The run's estimates, stages and final optimisation on the records, in
    // their order, with the progress steps; 0 when cancelled.
    int FitRecords();

    // --- applying the result ---
    int ApplyToScene();
    int WriteLNI(const char* path, const char* title);
    void OnePass();
    int TwoPass();  // 0 when the second preset write failed
    DRect FilledRect(ShInt shot, int frame, int which);
    int BiggestBox(RecT& box);
    void CkLin(int column1, int row1, int column2, int row2, int frame);

    // --- the run ---
    int Run(LensGridResult& result);

    // Settings
    CvxI* app = nullptr;
    Pint object = -1;
    int passMode = 1, quartic = 0, fixedCentre = 0;
    int quarticFlag = 0, writePresetFlag = 0;
    RString presetTitle, presetPath;
    ShInt shot = -1;
    int width = 0, height = 0;
    double aspect = 1;                                      // A
    double g1 = 0, g2 = 0, g3 = 0, g4 = 0, g5 = 0, g6 = 0;  // (A^2 + 1)^(-k/2)
    int refFrame = 0, firstFrame = 0, lastFrame = 0;

    // Tracker table; after naming only the named entries remain.
    std::vector<LensGridTracker> trackers;
    int namedCount = 0;
    // Per usable frame i and named tracker j: entry i*namedCount + j.
    std::vector<uint8_t> validity;
    std::vector<PoinT> positions;
    double halfSide = 0;
    int minColumn = 1 << 30, minRow = 1 << 30, maxColumn = -(1 << 30), maxRow = -(1 << 30);

    int frameChunk = 0;  // 0: frame operations run inline, in record order
    std::vector<int> usableFrames;
    int usableCount = 0;
    std::vector<LensGridFrame> records;
    RString message;  // empty, or why naming found nothing

    std::atomic<int> cancel{0};
    std::atomic<double> progress{0};  // percent
    double finalError = 0;
};

// The corner image of a colour frame: 0 at strong checkerboard corners
// (luminance saddle points), 1 where there is none. scale sets the kernel
// size in pixels; aspect is the picture's width over height. The caller owns
// the result.
ImgBuffer* CheckeredCorners(ImgBuffer* image, double scale, double aspect);
// The same image by the plain row-by-row kernel sums, for the tests to hold
// the fast form to.
ImgBuffer* CheckeredCornersReference(ImgBuffer* image, double scale, double aspect);
// The fast form writing its rows through the output's calls, as it does for
// an output that is not the engine's own mono float store, for the tests.
ImgBuffer* CheckeredCornersByCalls(ImgBuffer* image, double scale, double aspect);
// The kernel pair's responses before the final scale (the fast form, or
// plain), for the tests: there a window of one level responds next to 0
// and reads 1 whatever its sums.
ImgBuffer* CheckeredResponses(ImgBuffer* image, double scale, double aspect, bool plain);
