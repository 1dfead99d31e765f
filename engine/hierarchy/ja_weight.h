#pragma once
// Automatic bone weights: a skeleton from the hierarchy's pivots, the closest
// bone of every vertex, and each vertex's influence spread over edge rings
// with a linear falloff.

#include <cstdint>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

// One bone, in the frame of the mesh's object.
struct JAWBone {
    int slot;   // the moved object's index in the object list
    int depth;  // below the mesh's object (0 for it)
    Vector start, end;
    double length;
    Vector direction;  // unit, zero for a zero-length segment
    bool point;
};

// One candidate of the closest-bone search.
struct JAWClose {
    double distance;
    int bone;
    uint8_t endClamped;  // the projection fell outside the segment
    uint8_t point;
    uint8_t interior;  // the projection fell strictly inside
};

// Breadth-first ring expansion over unique positions. Clearing costs what
// was touched, not the mesh, so one store serves every vertex of a run.
class RelaxStepStore {
public:
    RelaxStepStore() = default;
    ~RelaxStepStore();
    RelaxStepStore(const RelaxStepStore&) = delete;
    RelaxStepStore& operator=(const RelaxStepStore&) = delete;

    // 0 when out of memory.
    int Allocate(int positions);
    int Count() const { return count_; }
    int Vertex(int i) const { return list_[i]; }
    int WasTouched(int p) const { return (bits_[p >> 5] >> (p & 31)) & 1u; }
    void Touch(int p);
    void Unwind();
    // Every position within rings edge hops of the seed, with its hop count,
    // in breadth-first order.
    void Expand(int seed, int rings, const int* firstEdge, const MeshEdgeHunter* edges, int edgeCount,
                UTab<int>& positions, UTab<int>& ringOf);

private:
    uint32_t* bits_ = nullptr;
    int positions_ = 0;
    int* list_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

class JAWeight {
public:
    JAWeight(CvxI* app, Mint mesh, int rings);
    ~JAWeight();
    JAWeight(const JAWeight&) = delete;
    JAWeight& operator=(const JAWeight&) = delete;

    void Run();

    void SetupMesh();
    void MakeSkeleton(Pint o, int depth, const Transform& accum);
    void GenClosest();
    void ClosestBone(int v, int slot);
    void NearBy(int v, Tab<JAWClose>& scratch, int unused);
    int Compare(const JAWClose& a, const JAWClose& b) const;
    void GenWeights();
    void GenVtxWeight(int v, int slot);
    void Store();

    // Read by tests and the tasks.
    int NBone() const { return nBone_; }
    const JAWBone& Bone(int i) const { return bones_[i]; }
    int NObject() const { return nObj_; }
    Pint Object(int i) const { return objs_[i]; }
    int Closest(int v) const { return closest_ ? closest_[v] : -1; }

private:
    int Chunk() const;
    void RunTask(ParallelTask& task);

    CvxI* app_;
    int steps_;
    Mint mesh_;
    int n_ = 0;
    Vector* positions_ = nullptr;
    int nUnique_ = 0;
    int* vtxToUnique_ = nullptr;  // owned by the mesh's repeat-map cache
    int* uniqueToVtx_ = nullptr;  // likewise
    UTab<int> firstEdge_;
    UTab<MeshEdgeHunter> edges_;
    int nEdge_ = 0;
    Tab<Pint> objs_;
    int nObj_ = 0;
    Tab<JAWBone> bones_;
    int nBone_ = 0;
    int* closest_ = nullptr;
    Tab<float> falloff_;
    int nSlot_;
    RelaxStepStore* stores_ = nullptr;
    UTab<int>* found_ = nullptr;
    UTab<int>* rings_ = nullptr;
    Tab<JAWClose>* close_ = nullptr;
    char* flags_ = nullptr;
    float* weights_ = nullptr;
};

class JAClosestBoneTask : public ParallelTask {
public:
    explicit JAClosestBoneTask(JAWeight* w) : w_(w) {}
    void Run(int first, int count, int slot) override {
        for (int i = first; i < first + count; i++) w_->ClosestBone(i, slot);
    }

private:
    JAWeight* w_;
};

class JAWeightVtxTask : public ParallelTask {
public:
    explicit JAWeightVtxTask(JAWeight* w) : w_(w) {}
    void Run(int first, int count, int slot) override {
        for (int i = first; i < first + count; i++) w_->GenVtxWeight(i, slot);
    }

private:
    JAWeight* w_;
};
