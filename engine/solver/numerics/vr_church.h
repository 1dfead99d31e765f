#pragma once
// The single-frame pose of a 360-degree camera from the rays of trackers
// that already have positions: the position is searched by a bounded
// quasi-Newton optimiser from 343 starts over a cube around the trackers, in
// parallel; at every candidate position the rotation is the orthogonal map
// nearest the least-squares map from the directions to the trackers onto
// their rays.

#include <cstdint>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/platform/transform.h"
#include "engine/solver/driver/var_met.h"
#include "engine/solver/numerics/matrix.h"

class ObjTrace;

class VRChurchOpt : public VarMet {
public:
    VRChurchOpt(ObjTrace* obj, int frame);

    double MinV(int) override { return -1; }
    double MaxV(int) override { return 1; }
    int DerivKind(int) override { return 2; }
    // RMS distance of the rays from the fitted rotation's images of the
    // directions (times sqrt 3), plus 2 for a reflection; 4 when the
    // directions do not fix a map, 2 when its decomposition fails. Leaves
    // camRot and camPos for the current variables.
    double FOM() override;

    // pos: a start (normalised) in, the position (world units) out; 1 with
    // rot, pos and fom set, 0 with nothing changed.
    int Solve(Matrix& rot, Matrix& pos, double* fom);

    int32_t nUsed = 0;
    std::vector<Vector> rays;
    std::vector<Vector> points;  // centred on centroid, over normScale; far: as given
    std::vector<uint8_t> farFlag;
    int32_t nFar = 0;
    double centroid[3] = {0, 0, 0};
    double normScale = 0;
    Matrix camRot{3, 3}, camPos{3, 1};
    Matrix dirMat, rayVec, rotFit, pinvDir;
    Matrix svdU{3, 3}, svdV{3, 3}, svdW{3, 1};
};

struct VRChurchSlot {
    VRChurchOpt* opt = nullptr;  // owned
    Matrix rotation{3, 3};
    Matrix position{3, 1};
    double bestFom = 2;
    int32_t bestStart = -1;
};

class VRChurchTask : public ParallelTask {
public:
    VRChurchTask(std::vector<VRChurchSlot>& s, const std::vector<double>& st) : slots(s), starts(st) {}
    ~VRChurchTask() override;
    void Run(int first, int count, int thread) override;

    std::vector<VRChurchSlot>& slots;
    const std::vector<double>& starts;  // three per start, not owned
};
