#pragma once
// Erratic: finds the trackers of one object whose 2-D motion disagrees with
// the motion of the others, without a solve. For pairs of sampled frames it
// fits the epipolar relation (a fundamental matrix) to many small subsets
// ("kernels") of the trackers the two frames share and counts, for each
// tracker under test, how many good fits it violates. A tracker that enough
// kernels reject in at least one frame pair is erratic. Each tracker is
// tested across the longest span over which enough trackers stay in common,
// where a wrong track stands out most. A 360-degree shot is tested in six
// perspective views.
//
// The generator is drawn only on the calling thread while jobs are made, and
// the kernels of a batch only read the sample matrices and raise integer
// counters atomically, so a run gives the same result on any thread count.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/platform/rrand48.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/solver/numerics/matrix.h"

class CvxI;
class Erratic;

// B(n, k) as a running product in doubles, to the nearest integer: 0 when
// n < k (or k < 0), 1 when k is 0 or n; values past the int range saturate
// at its largest value.
int Combinations(int n, int k);
// The chance that b uniform draws out of a values are all different:
// the product over j < b of (a - j) / a.
double NonRepeatOdds(int a, int b);
// The combination of the given index in the combinatorial number system:
// values[0] < ... < values[k - 1], index = sum of B(values[i], i + 1).
// Index 0 is 0 .. k - 1; indices run in colexicographic order.
void NtoKCombination(int index, int k, int* values);

// One tracker of the object, with its place in the bracketing.
struct ErratiTrk {
    // Samples the track into the finder's matrices.
    ErratiTrk(Erratic* e, int index, TkInt t);

    TkInt tracker = -1;
    int index = 0;             // in the object's tracker list
    int furthestPartner = -1;  // latest sample the partner start reached with it
    int partnerStart = -1;     // the start sample that set furthestPartner
    int badCount = 0;          // frame pairs in which it was rejected
};

// One tracker under test in one group; shared by the group's K kernels.
struct ErraCum {
    int tracker = 0;  // index in the object's tracker list
    int start = 0, end = 0;
    std::atomic<int> votes{0};
};

// One kernel fit.
struct ErraJob {
    int start = 0, end = 0;
    Tab<int> kernel;  // tracker indices
    Tab<ErraCum*> tests;
};

class Erratic {
public:
    // Reads the object's shot and sets the defaults.
    Erratic(CvxI* app, Pint obj);
    ~Erratic();
    Erratic(const Erratic&) = delete;
    Erratic& operator=(const Erratic&) = delete;

    // The compact settings text: "$value;" followed by the letters that take
    // it, e.g. "$30;0$130;1$10;s" examines frames 30 to 130 every 10 frames.
    void SetParams(const char* text);
    // Runs the test; appends the erratic trackers in tracker order and
    // returns the list's new count; the report replaces the string's text.
    // Settings that leave nothing to examine are refused: 0, no tracker
    // appended, the reason in the report and the log.
    int Driver(Tab<TkInt>& erratic, RString& report);

    // ---- Settings (the letters of SetParams) ----
    int first = 0;                 // 0
    int last = 0;                  // 1
    int step = 5;                  // s
    int trim = 3;                  // d
    int kernelSize = 12;           // k
    int kernels = 20;              // K
    double badShare = 0.5;         // b, given in percent
    double accuracy = 1.0;         // r, pixels
    double hitPixels = 8.0;        // h, pixels
    double repeatOdds = 0.02;      // o
    double vrFovDeg = 100;         // v
    double queuePerThread = 24.0;  // S
    int showRandom = 0;            // D

    // ---- Derived by Driver ----
    int poolMin = 0;    // P
    int required = 0;   // R
    int safeCount = 0;  // Q
    int threshold = 0;  // T
    int batchSize = 0;
    double viewTan = 0;  // tan of half the view's field of view
    int nSample = 0;     // F

    // ---- Shot values ----
    int width = 0, height = 0;
    int isVR = 0;
    double aspect = 1;

    // ---- Counters of the last run ----
    std::vector<int> histogram;  // K + 1 entries
    int64_t bracketSum = 0;  // sample steps
    int64_t bracketCount = 0;
    int64_t kernelsRun = 0;
    std::atomic<int64_t> badKernels{0};
    int viewsRun = 0;

    // ---- Stages ----
    // Step 1 of Driver: checks the settings (0 with the reason in the report
    // and the log when they leave nothing to examine), derives the values
    // below, clears the counters and samples every tracker.
    int Setup(RString& report);
    int FindSafeCount();
    void SaveVRValid();
    void VRView(int view);
    void Bracket(int start);
    void Examine(int start, int end, const int* common, int count);
    void Partition(int start, int end, const int* common, int count);
    void MakeJobs(int start, int end, const Tab<int>& pool, const Tab<int>& tests, Tab<int>& scratch);
    void MakeSystematic(int start, int end, const Tab<int>& pool, const Tab<ErraCum*>& tests);
    void MakeEnumeratedKernel(int start, int end, int combination, const Tab<int>& pool,
                              const Tab<ErraCum*>& tests, Tab<int>& scratch);
    void MakeRandomKernel(int start, int end, const Tab<int>& pool, const Tab<ErraCum*>& tests,
                          Tab<int>& scratch);
    void DoJobs();
    // slot picks the worker's scratch matrices.
    void RunJob(ErraJob& job, int slot);
    // 1 when the kernel's fit is good, with its nine coefficients in coef.
    int SolveCoef(int start, int end, const Tab<int>& kernel, double* coef, int slot);
    void Predict(int start, int end, const Tab<ErraCum*>& tests, const double* coef);

    // ---- Sample matrices: row = sample, column = tracker index ----
    int nTracker = 0;
    uint8_t& Present(int sample, int t) { return presence[static_cast<int64_t>(sample) * nTracker + t]; }
    PoinT& Pos(int sample, int t) { return positions[static_cast<int64_t>(sample) * nTracker + t]; }
    Vector& Dir(int sample, int t) { return directions[static_cast<int64_t>(sample) * nTracker + t]; }

    // The jobs made since the last batch.
    const Tab<ErraJob*>& Pending() const { return pending; }

    CvxI* app;
    Pint obj;
    ShInt shot = -1;

private:
    friend struct ErratiTrk;
    struct Scratch {
        Matrix row{1, 9};
        Matrix normal{9, 9};
        Matrix null{9, 1};
    };

    // The report of a refused run; always 0.
    int Refuse(RString& report, const char* why);
    // Trackers present at both samples into out; their number.
    int Common(int a, int b, Tab<int>& out);
    ErraJob* NewJob(int start, int end, const Tab<ErraCum*>& tests);
    static void KernelRow(const PoinT& p1, const PoinT& p2, double* row);
    void FreeAll();

    std::vector<uint8_t> presence;
    std::vector<PoinT> positions;
    std::vector<Vector> directions;
    std::vector<uint8_t> savedPresence;
    std::vector<ErratiTrk> trks;
    std::vector<int> sampleCounts;
    std::vector<Scratch*> scratch;

    Tab<ErraJob*> pending;
    Tab<ErraJob*> freeJobs;
    Tab<ErraCum*> batchCums;  // made since the previous batch
    Tab<ErraCum*> freeCums;
    // Bracketing and grouping scratch, reused from group to group.
    Tab<int> common, pool, tests, chunkPool, chunkTests, kernelScratch;
    Tab<int> drawn;

    RRand48 rng;
};
