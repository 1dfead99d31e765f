#pragma once
// Crank: one solve run. Built from a phase (the solver's only view of the
// scene) and the engine's cancel flag, it copies what the solve needs into
// its working model of object, tracker, hold and lens traces, is worked on by
// the driver, and writes back through the same phase. Nothing of it outlives
// the run. Used by one thread; pool threads only read it.

#include <atomic>
#include <cstdint>

#include "engine/platform/rrand48.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"
#include "engine/platform/timers.h"
#include "engine/scene/handles.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/numerics/polish_cache.h"

class CvxI;
struct EstimPntCache;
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

    // ---- Point and frame pose estimates ----
    // Tracker index tk is into the object's tracker traces. 1 when the
    // estimate was written, 0 when the tracker is left as it was.
    int EstimPnt(int obj, int tk, EstimPntCache* cache);
    // The frame's general 3 x 4 projection (undistorted image coordinates at
    // focal factor 1) from the estimated trackers; 1 with out assigned.
    int EstimGenCam(int obj, int frame, Matrix& out);
    // Rotation and camera centre (estimation form) of a general projection;
    // returns its focal factor, or refFocal when it has none.
    double Orthogonalize(const Matrix& P, int obj, int frame, double refFocal, Matrix& R, Matrix& S);
    // Single-frame pose from solved trackers alone, stored in solving form.
    int EstimChurch(int obj, int frame, int solveFov);
    // source >= 0 starts from that frame's pose instead of a closed form.
    int EstimObj(int obj, int frame, int source, int keepFocal);
    int Polish(int obj, int frame, int solveFocal);
    // 1 applied and converged, 0 applied (or nothing solvable), -1 too few rows.
    int PolishStep(double step, int obj, int frame, int solveFocal, PolishCache* cache, int reuse);
    double RMSErr(int obj, int frame, int mode);
    int AntiPolish(int obj, int frame);
    // LATER: the tripod, 360-degree and 360-degree polish estimators belong to
    // the stereo and 360-degree solving work; until then each fails (0, or -1
    // for a step: nothing solvable) and an error of 0 means nothing measured.
    int EstimTrip(int obj, int frame, int solveFocal);
    int VREstimTrip(int obj, int frame);
    int VREstimChurch(int obj, int frame);
    int PolishVRStep(double step, int obj, int frame, PolishCache* cache, int reuse);
    double RMSVRErr(int obj, int frame, int mode);
    // ---- end of point and frame pose estimates ----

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
    // ---- Frame pose polish ----
    // Work storage of every polish, overwritten by each.
    PolishCache polishCache;
    // ---- end of frame pose polish ----
};
