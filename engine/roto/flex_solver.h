#pragma once
// The flex solver: bends a flex (n samples starting on a spline through its
// seeds) by damped Gauss-Newton steps until each sample, seen from every
// camera and frame where one of the flex's 2-D curves is enabled, lies on that
// curve, while bending, stretch and end terms keep the row of samples smooth.
// Works in scaled units (world lengths over S, the geometric mean of the
// curves' cameras' world sizes) and, for a flex on a moving object, in that
// object's coordinates. All three classes live inside one SolveFlex call.

#include <cstdint>
#include <vector>

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;
class Flex2DSpline;
class SolverLensEngine;

// 3x3 and 3x1 blocks of the normal equations, row-major, with their storage.
struct Matrix3x3 {
    double m[9] = {};
    void Zero();
    // The inverse by the adjugate; all zeros for a zero determinant.
    void Inv3x3(const Matrix3x3& a);
};

struct Matrix3x1 {
    double m[3] = {};
    void Zero() { m[0] = m[1] = m[2] = 0; }
    Vector V() const { return {m[0], m[1], m[2]}; }
};

// Solves the symmetric block five-diagonal system of n block rows in place:
// row i holds L2[i] (block column i-2), L1[i] (i-1), D[i], U1[i] (i+1) and
// U2[i] (i+2), and rhs[i]; on return rhs holds the solution. Blocks outside
// the matrix are ignored; everything but L2 is overwritten. Elimination
// without pivoting, a singular diagonal block inverting to zero.
void SolveFiveDiagonal(int n, Matrix3x3* L2, Matrix3x3* L1, Matrix3x3* D, Matrix3x3* U1, Matrix3x3* U2,
                       Matrix3x1* rhs);

// What a nearest-point search remembers for the next one from the same sample.
struct BSGuess {
    int index = -1;  // -1: no guess
    PoinT q;         // the query that produced it
};

// One frame's curve sampled about once a pixel in isotropic image units
// (x, y / A), lens distortion removed.
class BabySteps {
public:
    BabySteps(const Flex2DSpline* shape, int W, double A, const SolverLensEngine& lens, double f);
    // 1 with out the point of the curve nearest q, 0 when that lies beyond an
    // end of the curve (or the curve has fewer than two samples).
    int Nearest(const PoinT& q, BSGuess* guess, PoinT& out) const;
    // Distance from q to its foot on segment ab; 100 for a zero-length
    // segment or a foot outside it (foot then untouched).
    static double NearSeg(const PoinT& q, const PoinT& a, const PoinT& b, PoinT& foot);

    std::vector<PoinT> pts;
    std::vector<float> seg;
    int K = 0;
};

class FlexSolver;

// One attached curve: its camera on every frame of the camera's shot, and a
// searchable copy of the curve on each frame that counts.
class SolverCurve {
public:
    SolverCurve(CvxI* app, FlexSolver* solver);
    ~SolverCurve();
    SolverCurve(const SolverCurve&) = delete;
    SolverCurve& operator=(const SolverCurve&) = delete;

    void SetCurve(int curve, int n);

    struct Frame {
        uint8_t used = 0;
        double f = 1;
        Transform camera;      // camera to flex coordinates (scaled)
        Transform projection;  // flex coordinates to (f x, -f A y, -z) of the camera
        BabySteps* steps = nullptr;
    };

    CvxI* app;
    FlexSolver* solver;
    Pint object = -1, camera = -1;
    int attached = 0;
    ShInt shot = -1;
    int first = 0, last = -1, F = 0;
    double A = 1, invA = 1, S = 1;
    int W = 0;
    std::vector<Frame> frames;
    // guesses[sample * F + frame]
    std::vector<BSGuess> guesses;
};

class FlexSolver {
public:
    explicit FlexSolver(CvxI* app);
    ~FlexSolver();
    FlexSolver(const FlexSolver&) = delete;
    FlexSolver& operator=(const FlexSolver&) = delete;

    void Drop();
    void Setup();
    // Everything for one solve of the flex; afterwards curves.size() says
    // whether there is anything to solve.
    void SetFlex(int flex);
    // Whether the state reached is finite (Finite); the pixel error is
    // written only then.
    bool Run();
    // Whether every sample and the image error of the last accepted state are
    // finite numbers: seeds, ends or weights that are not (or overflow the
    // arithmetic) give a shape that must not be saved.
    bool Finite() const;
    int Step();
    int StepIn(double s);
    void Accum(int i);
    void ReSpline();
    void ReSample();
    void Save();

    static void CrossAcc(Matrix3x3& M, double w, const Vector& g);
    static void CrossAcc(Matrix3x1& M, double w, const Vector& g);
    // The end of the frame's curve that the flex's first (or last) sample
    // belongs to, in isotropic image units; 0 when it is not in view.
    int CurveEndFor(const SolverCurve& sc, const SolverCurve::Frame& fr, bool first, PoinT& tip) const;

    struct SampleStats {
        double residuals = 0;
        int residualCount = 0;
        double image = 0;
        int imageCount = 0;
    };

    CvxI* app;
    int flex = -1;
    double S = 1, invS = 1;
    int n = 0;
    std::vector<Vector> P;
    std::vector<SolverCurve*> curves;  // owned
    std::vector<double> t;
    std::vector<Vector> y2;
    std::vector<double> rowA, rowB;
    std::vector<Vector> saved, delta;
    double s = 0;
    int run = 0;
    double best = 1e10;
    int residualCount = 0;
    double imageRMS = 0;
    int imageCount = 0;
    std::vector<SampleStats> stats;
    int iterations = 0;
    std::vector<Matrix3x3> L2, L1, D, U1, U2;
    std::vector<Matrix3x1> rhs;
    Vector start, end;
    int startMode = 1, endMode = 1;
    bool startPresent = false, endPresent = false;
    double ws = 0, wb = 0, we = 0;
};
