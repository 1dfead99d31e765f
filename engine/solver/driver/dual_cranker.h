#pragma once
// The stereo start of a camera pair (or a moving-object pair): from the
// linked trackers of the two eyes at a start frame it searches a grid of
// relative poses (the six stereo values) and fields of view, refines each
// candidate with the variable-metric optimiser, keeps the one whose
// triangulated points reproject best and seeds the pair with it. All its
// geometry is in the dominant camera's frame: the dominant camera at the
// origin looking down -z, the other one at StereoToTransform of the values.

#include <cstdint>
#include <vector>

#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"
#include "engine/solver/driver/var_met.h"

class Crank;
class ObjTrace;
class Phase;
class PtTrace;

// One candidate configuration; smaller fom is better.
struct DualConfig {
    double fom = 1e30;
    double stereo[6] = {};
    double focal = 1;  // of the eye the field-of-view candidate belongs to
    double ratio = 1;  // the other eye's focal over focal
};

struct DualObsPair {
    double lu, lv, ru, rv;
    int32_t far;
};

struct DualPoint {
    double lu, lv, ru, rv;
    PtTrace* left;
    PtTrace* right;
    int32_t far;
};

class DualCranker {
public:
    int Build(Crank* crank, int obj);
    int BuildLens();
    int BuildPnts();
    void BuildChoices();
    // Best configuration into best; its fom, or -1 when the solve was cancelled.
    double DualSearch(DualConfig& best);
    void EvalChoice(int first, int count, DualConfig* best, int* bestIndex);
    void OptimTL(DualConfig* config);
    void Optim(DualConfig* config);
    // RMS reprojection error over the observation pairs; asFar scores every
    // pair as a direction.
    double Eval(const DualConfig* config, int asFar) const;
    double Eval1(const Vector& point, double focal, const Transform* rotation, double u, double v) const;
    double GetPoints(const DualConfig* config);
    void StorePoints(const DualConfig& config);
    void StoreLens(const DualConfig& config);
    void StorePath(const DualConfig& config);

    Phase* phase = nullptr;
    Crank* crank = nullptr;
    int32_t leftObj = -1, rightObj = -1;
    int32_t identicalFOV = 0;
    ObjTrace* leftTrace = nullptr;
    ObjTrace* rightTrace = nullptr;
    RString name;
    int32_t effort = 0;
    double aspect = 1, invAspect = 1;
    double worldScale = 1;
    int32_t startFrame = 0, endFrame = 0;
    int32_t lockedAxes = 0;
    double dirRange[3] = {}, elevRange[3] = {};  // start, end, step in degrees
    std::vector<double> fovList;                 // degrees
    double fovRatio = 1;
    int32_t otherFovFree = 0;
    int32_t fovIsRight = 0;
    int32_t dominance = 0;
    std::vector<DualObsPair> obsPairs;
    std::vector<DualPoint> points;
    std::vector<Vector> pointPos;
    std::vector<double> pointMiss;  // per point, its pair's RMS miss there, as GetPoints's result
    std::vector<DualConfig> choices;

private:
    // The point of one observation pair in the dominant frame, and its
    // squared errors in both cameras.
    double Triangulate(const DualConfig* config, const Transform& T, double fD, double fS, double lu,
                       double lv, double ru, double rv, bool far, Vector& p) const;
};

// The free stereo values (and the focal ratio) of one candidate.
class DualVarMet : public VarMet {
public:
    explicit DualVarMet(DualCranker* c) : cranker(c) {}
    double MinV(int i) override { return minV[i]; }
    double MaxV(int i) override { return maxV[i]; }
    double FOM() override;
    int PleaseCancel() override;
    // Refines config in place: the stereo values without their heldMask bit
    // and, with ratioFree, the ratio; the result of Optimize.
    int Optim(DualConfig* config, int ratioFree, int heldMask, const double* lo, const double* hi);

    DualCranker* cranker;
    DualConfig config;
    double minV[7] = {}, maxV[7] = {}, startV[7] = {};
    int32_t slot[7] = {};
    int32_t ratioVar = -1;
};

// Orders far-point records (a distance first) by distance, largest first.
int DFarnessItemCmp(const void* a, const void* b);
