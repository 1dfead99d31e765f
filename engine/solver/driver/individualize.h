#pragma once
// Individualize: after a solve, gives every tracker of the Individual Mocap
// objects its own 3-D path from the solved cameras that see it, solving the
// cameras' time offsets (and rates) as their shots' synchronisation asks.
//
// Time model: frame i of a camera's shot (counted from the shot start) is at
// time bias + i / rate; at time t the camera is at fractional frame
// (t - bias) x rate. Every evaluation walks the frames of the reference
// camera (the first in the list, whose timing is fixed).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/solver/driver/var_met.h"

class Phase;
class IndyCam;

// One tracker seen by one camera.
class IndyObs {
public:
    IndyObs(Phase* phase, TkInt t, IndyCam* cam);
    // The sample at time t: 1 with sample written, 0 when there is none.
    int InterFetch(double t, IndyCam* ref, PoinT& sample);
    // The world ray of the sample at time t through the camera's cached pose.
    int InterRay(double t, IndyCam* ref, Vector& origin, Vector& dir, PoinT& sample);
    // Weighted squared image error of point against sample, accumulated here
    // and into *weightSum; 0 when the point cannot be projected.
    double Eval(const Vector& point, const PoinT& sample, double* weightSum);
    void Backload(Phase* phase);
    void ClearErr() { errSum = weightSum = 0; }

    TkInt tracker;
    IndyCam* cam;
    TkInt linkTracker = -1;
    std::vector<PoinT> samples;
    std::vector<uint8_t> sampleValid;
    std::vector<FVectoR> path;
    std::vector<uint8_t> pathValid;
    double errSum = 0, weightSum = 0;
};

// One camera object: its solved path, its shot's timing and its observations.
class IndyCam {
public:
    IndyCam(Phase* phase, Pint cam);
    IndyCam(const IndyCam&) = delete;
    IndyCam& operator=(const IndyCam&) = delete;
    // Pose, field of view and anamorphic distance at time t (see the .cpp).
    void BuildCache(double t, IndyCam* ref);
    void Backload(Phase* phase);
    // Exactly the reference's timing: frames line up one to one.
    bool InStepWith(const IndyCam* ref) const { return rate == ref->rate && bias == ref->bias; }

    Pint cam;
    ShInt shot;
    double aspect = 1, invAspect = 1;
    std::unique_ptr<SolverLensEngine> lensEngine;
    int32_t shotStart = 0, nFrames = 0;
    std::vector<Transform> poses;
    std::vector<double> fovs, anamorph;
    // 1 where the solve keyed the camera with finite values; the pose of any
    // other frame is the seed path's or a fill across a gap, no camera to
    // cast a ray from.
    std::vector<uint8_t> solved;
    std::vector<std::unique_ptr<IndyObs>> observations;
    double frameTime = 1;
    double rate = 1, bias = 0;
    int32_t syncMode = 0;
    double weight = 1;
    int32_t cacheValid = 0;
    double cacheTime = 0;
    int32_t cacheFrame = -1;
    Transform cachePose{1.0};
    double cacheFov = 0, cacheFocal = 1, cacheAnamorph = 0;
    Transform cacheProjection{1.0};
};

// One physical point: the observations linked to one key tracker.
class IndyGroup {
public:
    // Triangulates the point at time t and returns its error sum.
    double Eval(double t, IndyCam* ref, double* weightSum);
    void Backload(Phase* phase);
    void ClearErr();

    TkInt key = -1;
    std::vector<IndyObs*> members;
};

class Individualize {
public:
    explicit Individualize(Phase* phase);
    ~Individualize();
    // The overall RMS error in hpix, or -1 when there was nothing to do. The
    // cancel flag is not consulted: the work is short.
    double Run(std::atomic<int>* cancel);
    // Puts the first camera with fixed timing first; without one the first
    // camera becomes fixed at bias 0.
    void CheckSync();
    // Builds the groups of linked observations; single members are dropped.
    void Regroup();
    TkInt GroupKey(const IndyObs& obs) const;
    // Error sum over every frame of camera refCam; weights into *weightSum.
    double Eval(int refCam, double* weightSum);
    void Backload();
    void ClearErr();

    Phase* phase;
    std::vector<std::unique_ptr<IndyGroup>> groups;
    std::vector<std::unique_ptr<IndyCam>> cams;
};

// The timing search: each camera in sync mode 1 contributes its bias, in
// mode 2 its rate and then its bias.
class IndyVarMet : public VarMet {
public:
    explicit IndyVarMet(Individualize* indy) : individualize(indy) {}
    double MinV(int i) override { return minList[i]; }
    double MaxV(int i) override { return maxList[i]; }
    double FOM() override;
    int Optim();

    Individualize* individualize;
    std::vector<double> minList, maxList;
    double lastSum = 0, lastWeight = 0;
    // Squared half width of the reference shot: the figure is in hpix squared.
    double hpixSquared = 1;
};
