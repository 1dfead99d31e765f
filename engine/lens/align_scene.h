#pragma once
// Align Scene: places a camera, or a moving object, from alignment check
// lines drawn on one frame. Each line is the image of a scene line parallel
// to the X, Y or Z axis; an on-axis line lies on its axis itself and pins the
// origin. A grid of starting orientations is each refined by a small bounded
// search (the camera on a unit sphere about the origin, looking roughly at
// it); the good candidates are sorted by error and the best one is applied,
// scaled by a length line or by the object's world size, as one undo step.
//
// Image points are normalised (x -1 .. 1 left to right, y -1 .. 1 top to
// bottom); the check lines' ends are stored distorted and are undistorted
// when the LineupSpec is read. Errors are in "hpix": the normalised error times
// the image width in pixels.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"
#include "engine/solver/driver/var_met.h"

class CvxI;

// Check-line type bits.
enum : int {
    kLineupAxisMask = 3,  // 1 X, 2 Y, 3 Z; 0 not an alignment line
    kLineupOnAxis = 256,  // lies on its axis, through the origin
    kLineupLength = 512,  // its ends are the object's check-line length apart
};

// One alignment line as the search uses it.
struct LineupLine {
    PoinT a, b;  // ends, lens distortion removed
    int32_t type = 0;
    int32_t index = 0;  // the check line's index in the object
};
static_assert(sizeof(LineupLine) == 40, "alignment line records are 40 bytes");

struct LineupSpec {
    std::vector<LineupLine> lines;
    double aspect = 1;
    double fov = 0;  // radians, horizontal; read by Lineup::Analyze when fixed
    int32_t solveFov = 0;
    double length = 0;
    int32_t lengthLine = -1;  // index into lines, -1 when none
};

// One candidate orientation: its own copy of the lines and its result.
class LineupTask {
public:
    // start: azimuth, elevation, roll (radians).
    LineupTask(const LineupSpec& spec, const Vector& start);

    void Perform();
    // 1 when every on-axis line runs the same way as its axis.
    int Consistency() const;

    std::vector<LineupLine> lines;
    double aspect = 1;
    double fov = 0;
    int32_t solveFov = 0;
    double length = 0;
    int32_t lengthLine = -1;
    Vector start;
    Transform cam{1.0};  // camera to world
    double resultFov = 0.7853981633974483;
    double error = -1;  // -1: failed
};

// One bounded optimisation of one task. Variables: orbit Z, orbit Y, turn Z,
// turn Y, turn X (radians) and, when the field of view is solved, the focal
// factor.
class LineupVarMet : public VarMet {
public:
    LineupVarMet(LineupTask* task, const Vector& start, double aspect);

    double MinV(int i) override;
    double MaxV(int i) override;
    double FOM() override;
    int MaxIter() override { return 50; }
    int MaxRestarts() override { return 6; }

    // 1 for an accepted optimum (Cam built from it).
    int Go();
    // 0 when an angle ended within half a degree of its bound, or the focal
    // factor outside its range: the search stopped against a wall.
    int AcceptOptimum();
    void BuildCam();
    // The image point of a world point; (0, 0) at projected depth exactly 0.
    PoinT ToUV(const Vector& p) const;
    // Squared distance of p from the line through a and b (of p from a when
    // a = b), with y divided by the aspect.
    double NearDistSq(const PoinT& p, const PoinT& a, const PoinT& b) const;

    LineupTask* task;
    double startAz, startEl, startRoll;
    double aspect, invAspect;
    int32_t solve;
    Transform p0, t0, base;
    double f = 1;
    Transform cam{1.0}, camInv{1.0}, proj{1.0};
};

class Lineup;

class LineupTaskWorker : public ParallelTask {
public:
    explicit LineupTaskWorker(Lineup* l) : lineup(l) {}
    void Run(int first, int count, int slot) override;
    Lineup* lineup;
};

// Comparison of two task pointers by error, ascending.
int LineupSort(const void* a, const void* b);

// The Align Scene command for one camera or moving object.
class Lineup {
public:
    static constexpr const char* kUndoName = "Align Scene";

    Lineup(CvxI* engine, Pint object);
    virtual ~Lineup() = default;
    Lineup(const Lineup&) = delete;
    Lineup& operator=(const Lineup&) = delete;

    // 1 when an alignment was applied and kept, 0 when nothing changed.
    // keepPromotion non-zero answers Yes, without asking, to the question
    // whether lines promoted to on-axis stay so, when not interactive.
    int Go(HWND window, int interactive, int keepPromotion = 0);
    // A denser candidate grid when called before Go.
    void TryHarder();

    void GetSpec();
    void MakeTasks();
    // azimuth, elevation in degrees; adds one task per roll step.
    void MakeTask(int azimuth, int elevation);
    void RunTasks();

    int Analyze();
    int Promote(int axis);
    int SelectWinner();
    void ApplyScaling();
    void ApplyToScene();

    // The message boxes of the command: text, title "Corvex", style 16 (error)
    // or 35 (Yes, No, Cancel); the button pressed, 0 when none can be shown.
    virtual int Ask(const char* text, int style);
    // The question whether a candidate is the desired one.
    virtual int AskCandidate(const char* text);

    CvxI* app;
    HWND window = nullptr;
    Pint object;
    Pint camera;
    ShInt shot;
    int checkFrame;
    LineupSpec spec;
    int nLines[3] = {0, 0, 0};
    int nOnAxis[3] = {0, 0, 0};
    int elevationStep = 16, azimuthStep = 15, rollStep = 20;
    std::vector<std::unique_ptr<LineupTask>> tasks;
    Transform camTrans{1.0};
    double fov = 0.7853981633974483;
    double error = 0;
    int candidate = 0, candidates = 0;
    int interactiveRun = 0, keepPromotionAnswer = 0;
};
