#pragma once
// Bone weights shared by several objects at one vertex.

#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

class CvxI;

// Snaps weights near 0 and 1, then makes the count weights (stride apart)
// sum to one; the first, the mesh's own object, absorbs corrections first.
// 1 when the sum was corrected.
int NormalizeBoneWeights(float* p, int count, int stride);

// Repairs one mesh's weights over its object and the object's mesh-less
// descendants; with conversion on, older-mode weights (nested ones, or rigid
// parts applied in turn) become own shares and every object goes to mode 2.
class ArbChecker {
public:
    ArbChecker(CvxI* app, Mint mesh, int convert);
    ~ArbChecker();
    ArbChecker(const ArbChecker&) = delete;
    ArbChecker& operator=(const ArbChecker&) = delete;

    int ObjIdx(Pint o) const;
    void Explore(Pint o);
    void SubtractOut(Pint o);
    void ApplyInTurn();
    void NormVtx(int v);
    // Corrected vertices, or -1 when there is nothing to balance.
    int Go();

private:
    CvxI* app_;
    Mint mesh_;
    Pint root_ = -1;
    int convert_;
    int nObj_ = 0;
    int n_ = 0;
    Tab<Pint> objs_;
    char* member_ = nullptr;
    float* weight_ = nullptr;
    int corrected_ = 0;
};
