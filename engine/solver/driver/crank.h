#pragma once
// Crank: one solve run. Built from a phase (the solver's only view of the
// scene) and the engine's cancel flag, it copies what the solve needs into
// its working model of object, tracker, hold and lens traces, is worked on by
// the driver, and writes back through the same phase. Nothing of it outlives
// the run. Used by one thread; pool threads only read it.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/platform/rrand48.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"
#include "engine/platform/timers.h"
#include "engine/scene/handles.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/numerics/partial_cache.h"

class SolverLensEngine;
class Strident;

class CvxI;
class Phase;

class Crank {
public:
    // cancel is the engine's flag (CvxI::solveCancel): 0 carry on, else stop
    // at the next poll; the solve writes 1 itself on failure.
    Crank(Phase* phase, std::atomic<int>* cancel);
    ~Crank();
    Crank(const Crank&) = delete;
    Crank& operator=(const Crank&) = delete;

    // ---- Messages and cancellation ----
    // printf-style line to the engine's message path, cut to 4095 bytes.
    // Names and report text go in as "%s" arguments, never as the format.
    void CrankMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void CrankPhase(const char* text);
    int PleaseCancel() const { return cancel ? cancel->load(std::memory_order_relaxed) : 0; }
    CvxI* Engine() const;

    // ---- Snapshots ----
    void Save();
    void Restore();

    // ---- Pose forms: object < 0 every object, frame < 0 every valid frame ----
    void ToSolvingFormat(int object, int frame);
    void ToEstimateFormat(int object, int frame);

    // ---- Locks, weights and relations ----
    int NetSoftLock(int obj);
    void SetupWeightMultipliers();
    int LinkMaster(int obj);
    int IsDominant(int obj);
    // Must-hold mask (4 position, 2 orientation, 1 scale open) of an object
    // over frame -1 (whole shot), -2 (solved so far) or the pair frame, offset.
    int MustNail(int obj, int frame, int offset, int* partial);

    // ---- World size ----
    void BuildWorldScales();
    void CheckWorldScale(int obj);
    // The series value for a box diagonal h.
    double SnapWorldScale(double h) const;
    int CheckStereoActivation(int camera);
    int CheckStereoObjActivation(int object);

    // ---- Services of the bundle adjustment ----
    // LATER: the bundle frees its normal equations, block records and pools
    // here; the model builds none yet, so there is nothing to free.
    void ReleaseBundle();
    // LATER: the bundle reads its block size and reduction switch from the
    // preferences; until it exists both stay 0 (no block layout chosen).
    void ReadCutset();

    // ---- Observation partials and the normal equations ----
    // One tracker observation of object at frame: false when it adds nothing.
    // engine holds the frame's lens model when the lens has no PartiaLens;
    // cache gives the scratch rows and, unless scratchOnly, takes the point
    // and global sums.
    bool Partials(int object, int frame, int tracker, SolverLensEngine* engine, PartialCache* cache);
    // Adds one observation's two-row blocks: frame views at columns of frame
    // block blk, the point at pCol, global views at absolute columns.
    void JtJAccum(int blk, Strident* frameViews, int* frameCols, int nFrame, Strident& pt, int pCol,
                  Strident* globViews, int* globCols, int nGlob, Strident& resid, PartialCache* cache);
    void PartialsBlock(int first, int count, int thread);
    void ParallelPartials();
    void AccumPartials();
    // Global x point half of the reduced matrix from the point x global half.
    void MirrorPointGlobal();

    // ---- Soft locks and distance terms: sumW null adds to the equations,
    // else adds the squared errors and weights to the two sums ----
    void ApplySoftLocks(double* sumSq, double* sumW);
    void ApplyObjectDistanceConstraints(double* sumSq, double* sumW);
    void FixZeroVars();

    // ---- Coordinate constraints ----
    void InsertConstraint(int col1, Matrix& g1, int col2, Matrix& g2, double r);
    // obj < 0: every object, inserted; else that object's error only.
    double InsertConstraints(int obj, double* sumSq, double* count);

    Phase* phase;
    std::atomic<int>* cancel;
    uTimer timer;
    // This solve's own random generator, seeded at construction, so that a
    // solve repeats whatever ran before or beside it.
    RRand48 rng{RRand48::kDefaultSeed};
    Tab<double> worldScaleList;
    int32_t want_constraints = 0, enable_constraints = 0;
    int32_t maxIterations = 0;
    uint32_t fixedWorldScale = 0;
    int32_t stopOnIterations = 0;
    double stopOnHPix = 0;
    int32_t troubleMode = 0;
    int32_t nobject = 0;
    ObjTrace** object = nullptr;  // owned
    int32_t nlens = 0;
    LensTrace** lens = nullptr;  // owned
    int32_t max_img_width = 0;
    int32_t nraw = 0;
    PtTrace** raw = nullptr;  // not owning
    Tab<int32_t> far_converts, madezwt, unsolved;
    int32_t tBcol = 0, tLcol = 0;
    int32_t nblk = 0, colL = 0;
    // Per pool thread scratch: six matrices, three doubles, eight matrices.
    int32_t nscratch = 0;
    Matrix* scratch6 = nullptr;
    double* scratch3 = nullptr;
    Matrix* scratch8 = nullptr;
    CRITICAL_SECTION critA{nullptr}, critB{nullptr};
    int32_t latch_SVD = 0;
    double diagAdder = 0;
    double max_bundle_time = 0;
    int32_t reuse_bundle = 0;
    int32_t bundle_iterations = 0;
    double prealign_fom = 0;
    int32_t nominal_blocksize = 0, reduce_block = 0;
    int32_t choNBlk = 0;
    int32_t want_timing = 0;
    void* timing_file = nullptr;
    int32_t prior_timing_cols = -1;
    // One per pool thread, and the serial path's scratch rows.
    std::vector<PartialCache> partialCaches;
    PartialCache serialCache;
};
