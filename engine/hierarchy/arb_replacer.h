#pragma once
// Swapping a hierarchy's mesh for another: every object's weights and
// don't-track marks are carried from the old vertices to the new ones, by
// exact position where a vertex coincides, else by the closest old face.

#include <vector>

#include "engine/mesh/mesh_queries.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

class CvxI;

class ArbReplacer {
public:
    // How a new vertex found its source.
    enum MatchKind { kNoMatchYet = 0, kExact = 1, kFace = 2, kOutOfReach = 3 };
    struct Match {
        ClosestInfo info;
        int kind = kNoMatchYet;
        int oldVertex = -1;  // exact matches
    };

    explicit ArbReplacer(CvxI* app) : app_(app) {}
    ArbReplacer(const ArbReplacer&) = delete;
    ArbReplacer& operator=(const ArbReplacer&) = delete;

    // 1 when replaced; 0, nothing changed, when a mesh is invalid or locked.
    int Replace(Mint oldMesh, Mint newMesh, double limit);
    void FindVertex(int i);
    const Match& MatchOf(int i) const { return match_[size_t(i)]; }

private:
    double PickDMax();
    void DirectFind();
    void ProjectVerts();
    void Offspring(Pint o);
    void Update(Pint o);
    void UpdateDontTrack(Pint o);

    CvxI* app_;
    Mint old_ = -1;
    int nOld_ = 0;
    Mint new_ = -1;
    int m_ = 0;
    double limit_ = 0;
    std::vector<Match> match_;
    std::vector<char> member_;
    std::vector<float> weight_;
    Tab<int> sorted_;
    std::vector<Vector> oldPos_, newPos_;
    std::vector<char> visited_;  // per object, during Offspring
};

class ReplaceSameVertexTask : public ParallelTask {
public:
    explicit ReplaceSameVertexTask(ArbReplacer* r) : r_(r) {}
    ~ReplaceSameVertexTask() override {}
    void Run(int start, int count, int) override {
        for (int i = start; i < start + count; i++) r_->FindVertex(i);
    }

private:
    ArbReplacer* r_;
};
