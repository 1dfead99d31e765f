#pragma once
// Smoothing of a hierarchy's per-vertex weights over selected vertices of its
// mesh: each moves toward the falloff-weighted average of its edge-ring
// neighbourhood, then is snapped and renormalised across the objects.

#include "engine/hierarchy/ja_weight.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

class CvxI;

class ArbWBlur {
public:
    // The selection, amounts, repeat maps and edge table are borrowed; the
    // tables are those the weight generator builds for the mesh.
    ArbWBlur(CvxI* app, Mint mesh, const char* selected, const float* amount, double strength, int nUnique,
             int* vtxToUnique, int* uniqueToVtx, int rings, int* firstEdge, MeshEdgeHunter* edges,
             int edgeCount);
    ~ArbWBlur();
    ArbWBlur(const ArbWBlur&) = delete;
    ArbWBlur& operator=(const ArbWBlur&) = delete;

    void Run();
    void GenVertex(int k, int slot);

private:
    void MakeObList(Pint o);
    void SetupWeights();
    void GenOutput();
    void Store();

    CvxI* app_;
    Mint mesh_;
    int n_ = 0;
    Tab<Pint> objs_;
    int nObj_ = 0;
    const char* selected_;
    const float* amount_;
    float strength_;
    int rings_;
    int nUnique_;
    int* vtxToUnique_;
    int* uniqueToVtx_;
    int* firstEdge_;
    MeshEdgeHunter* edges_;
    int edgeCount_;
    Tab<int> sel_;
    int m_ = 0;
    char* member_ = nullptr;
    float* weight_ = nullptr;
    Tab<float> falloff_;
    int nSlot_ = 1;
    RelaxStepStore* stores_ = nullptr;
    Tab<float>* acc_ = nullptr;
    UTab<int>* found_ = nullptr;
    UTab<int>* ringOf_ = nullptr;
    float* out_ = nullptr;
};

class ArbWBlurVtxTask : public ParallelTask {
public:
    explicit ArbWBlurVtxTask(ArbWBlur* b) : b_(b) {}
    void Run(int start, int count, int slot) override {
        for (int k = start; k < start + count; k++) b_->GenVertex(k, slot);
    }

private:
    ArbWBlur* b_;
};
