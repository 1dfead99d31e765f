#pragma once
// AutoCranker: the relative pose of two start frames from the undistorted
// positions of the trackers seen in both, with no prior knowledge. A grid
// over the direction of travel and the field of view is refined point by
// point (rotation first, then direction too when the rotation alone comes
// close) on the engine's pool; the figure of merit is the RMS image error of
// the trackers triangulated between the two cameras.
//
// Camera A sits at the origin looking down -Z; camera B at the unit travel
// direction T, its camera space (P - T) M with M from ZXY angles.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/lens/solver_lens_model.h"
#include "engine/platform/threads.h"
#include "engine/platform/transform.h"
#include "engine/solver/driver/var_met.h"

class Crank;
class ObjTrace;
class Phase;
class SolverLensEngine;

// Figure of merit; travel azimuth and elevation; camera B's ZXY angles
// (radians); focal factor f of frame A; focal ratio r of frame B to A.
struct AutoConfig {
    double fom = 0;
    double az = 0;
    double el = 0;
    double ang[3] = {0, 0, 0};
    double f = 1;
    double r = 1;
};

// The two cameras of a start configuration as projections: A with focal
// factor f looking down -z, B turned by the configuration's angles with
// focal factor f * r; turnInv takes B's directions into A's frame.
struct StartCameras {
    StartCameras(const AutoConfig& c, double aspect);
    Transform camA, camB, turnInv;
};

// Squared image error of X seen through cam against obs, the vertical part
// scaled by invAspect.
double StartResidual(const Vector& X, const Transform& cam, const PoinT& obs, double invAspect);

constexpr double kAuto80 = 1.3962634015954636;  // 80 degrees, the metrics' rotation bound

class AutoCranker {
public:
    AutoCranker(Phase* phase, Crank* crank, int obj, int frameA, int frameB, const SolverLensModel& lens,
                double aspect);
    ~AutoCranker();
    // A copy for one worker: every field and array, not the lens engine.
    AutoCranker(const AutoCranker& o);
    AutoCranker& operator=(const AutoCranker&) = delete;

    // The travel direction of az, el (radians) under the direction flag.
    Vector Travel(double az, double el) const;
    // Triangulates every point into work and returns the configuration's
    // figure of merit; allFar treats every tracker as far.
    double Eval(AutoConfig* c, int allFar);
    double Eval1(const Vector& X, const Transform& cam, const PoinT& obs) const;
    // Through a 360-degree lens: samples are directions, A at the origin.
    double VREval(AutoConfig* c, int allFar);
    // Squared sine of the angle between p and the ray m, 1 when p is not in
    // front of it.
    static double VREval1(const Vector& p, const Vector& m);
    void Optim(AutoConfig* c);
    // Refines candidates first .. first + count - 1 and merges its best into
    // best (and its index into bestIndex) under cs; an equal figure goes to
    // the earlier candidate, as in the serial search.
    void EvalChoice(int first, int count, int thread, CRITICAL_SECTION* cs, AutoConfig* best, int* bestIndex);
    // The winner in c, its points in work; its figure, or -1 when cancelled.
    double AutoSearch(AutoConfig& c);
    void StorePoints(ObjTrace* o, int frameA, const Vector& T);
    void FarSeed(AutoConfig* c);
    void PreDump(const char*) {}
    // The lens engine for undistorting the points while they are filled in.
    SolverLensEngine& Lens();
    // The solve's cancel flag; 0 without a solve.
    int PleaseCancel() const;

    Phase* phase;
    Crank* crank;
    int32_t obj;
    int32_t frameA, frameB;
    double azMin = 0, azMax = 0, azStep = 1;  // degrees
    double elMin = 0, elMax = 0, elStep = 1;  // degrees
    const double* fovs = nullptr;             // degrees
    int32_t nfov = 0;
    int32_t dirFlag = 0;
    int32_t ratioFree = 0;
    double aspect, iaspect;
    SolverLensModel lensModel;
    double farDist = 0;
    int32_t width = 0, height = 0;
    int32_t isVR = 0;
    // The grid's figure cannot rank its fields of view (TellFov): set when
    // the field of view is searched for a lens nothing is known of.
    int32_t refineFov = 0;
    std::vector<PoinT> ptA, ptB;
    std::vector<Vector> work;
    std::vector<uint8_t> isFar;
    std::vector<int32_t> tracker;  // index into the object's tracker traces
    // Eval's points four at a time (the bits of the point-by-point loop,
    // which runs alone when this is off: the reference of the tests).
    bool vectorEval = true;
    std::vector<AutoConfig> cands;
    // Each candidate as Optim left it, for TellFov; the workers' clones
    // write into the master's through outcomeOut, each its own candidates.
    std::vector<AutoConfig> outcome;
    AutoConfig* outcomeOut = nullptr;

private:
    // After the grid, with c its winner: c becomes a refined start where the
    // two views tell the field of view. 0 when cancelled.
    int TellFov(AutoConfig& c);
    // Damped least squares on Eval's image residuals from c, the focal
    // factor free within the candidates' span (and the ratio when free); c
    // takes the result where it meets the points better.
    void RefineFov(AutoConfig* c);
    // The image residuals whose squares Eval sums, in its order.
    void Residuals(const AutoConfig& c, std::vector<double>& out);
    // Point i between the two cameras as Eval places it (far: on its rays).
    Vector Place(size_t i, const Vector& T, double f, double fr, const Transform& turnInv, bool far) const;

    std::unique_ptr<SolverLensEngine> lensEngine;
};

// Rotation angles, then the focal ratio when it is free; the direction fixed.
class AutoRotMet : public VarMet {
public:
    explicit AutoRotMet(AutoCranker* a, int allFar = 0) : ac(a), far(allFar) {}
    double MinV(int i) override { return i < 3 ? -kAuto80 : 0.5; }
    double MaxV(int i) override { return i < 3 ? kAuto80 : 2.0; }
    double FOM() override {
        for (int k = 0; k < 3; k++) cfg.ang[k] = vars[k];
        if (free) cfg.r = vars[3];
        return ac->Eval(&cfg, far);
    }
    int PleaseCancel() override { return ac->PleaseCancel(); }
    void Optim(AutoConfig* c, int ratioFree) {
        cfg = *c;
        if (far) cfg.az = cfg.el = 0;
        free = ratioFree;
        Setup(3 + free);
        for (int k = 0; k < 3; k++) vars[k] = cfg.ang[k];
        if (free) vars[3] = cfg.r;
        Optimize();
        for (int k = 0; k < 3; k++) c->ang[k] = vars[k];
        if (free) c->r = vars[3];
        c->fom = fom;
    }

private:
    AutoCranker* ac;
    int far;
    int free = 0;
    AutoConfig cfg;
};

// Direction, rotation angles, then the focal ratio when it is free.
class AutoVarMet : public VarMet {
public:
    explicit AutoVarMet(AutoCranker* a) : ac(a) {}
    double MinV(int i) override {
        return i == 0 ? az0 - kAuto80 : i == 1 ? el0 - kAuto80 : i < 5 ? -kAuto80 : 0.5;
    }
    double MaxV(int i) override {
        return i == 0 ? az0 + kAuto80 : i == 1 ? el0 + kAuto80 : i < 5 ? kAuto80 : 2.0;
    }
    double FOM() override {
        cfg.az = vars[0];
        cfg.el = vars[1];
        for (int k = 0; k < 3; k++) cfg.ang[k] = vars[2 + k];
        if (free) cfg.r = vars[5];
        return ac->Eval(&cfg, 0);
    }
    int PleaseCancel() override { return ac->PleaseCancel(); }
    void Optim(AutoConfig* c, int ratioFree) {
        cfg = *c;
        az0 = c->az;
        el0 = c->el;
        free = ratioFree;
        Setup(5 + free);
        vars[0] = cfg.az;
        vars[1] = cfg.el;
        for (int k = 0; k < 3; k++) vars[2 + k] = cfg.ang[k];
        if (free) vars[5] = cfg.r;
        Optimize();
        c->az = vars[0];
        c->el = vars[1];
        for (int k = 0; k < 3; k++) c->ang[k] = vars[2 + k];
        if (free) c->r = vars[5];
        c->fom = fom;
    }

private:
    AutoCranker* ac;
    double az0 = 0, el0 = 0;
    int free = 0;
    AutoConfig cfg;
};

// Every tracker far: the rotation (and ratio) alone, the direction 0.
class AutoFarMet : public AutoRotMet {
public:
    explicit AutoFarMet(AutoCranker* a) : AutoRotMet(a, 1) {}
};

// Withdrawal order of StorePoints: a larger key sorts earlier.
struct AFarnessItem {
    int32_t point;
    double key;
};
int AFarnessItemCmp(const void* a, const void* b);
