#pragma once
// VtxFinder welds vertices: the number of an exactly equal vertex stored
// earlier, or the next number for a new one (0, 1, 2, ... in order of first
// appearance). A height-balanced search tree over (position, then normal,
// then texture coordinate) with every entry in fixed blocks of 16384, so
// stored entries never move.
//
// Normals (texture coordinates) take part in the order once any entry gave
// one; entries stored before read as zero there. A probe without a normal
// (coordinate) matches on the rest alone, so one caller style (positions
// only, or always all three) is what gives well-defined numbers.

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"

class VtxFinder {
public:
    static constexpr int kBlockShift = 14;
    static constexpr int kBlock = 1 << kBlockShift;

    struct Node {
        int left = -1, right = -1;
        int size = 1;    // entries in the subtree, itself included
        int height = 1;  // 1 for a leaf
    };

    VtxFinder() = default;
    ~VtxFinder();
    VtxFinder(const VtxFinder&) = delete;
    VtxFinder& operator=(const VtxFinder&) = delete;

    // The entry number of the vertex; -1 only when memory ran out.
    int Locate(const Vector* pos, const Vector* normal, const PoinT* uv);
    Vector GetVtx(int n) const;
    Vector GetNorm(int n) const;
    PoinT GetUV(int n) const;
    int Count() const { return count; }
    int Root() const { return root; }
    int PositionBlocks() const { return posBlocks.Count(); }
    Node& FNode(int n) { return nodeBlocks[n >> kBlockShift][n & (kBlock - 1)]; }
    const Node& FNode(int n) const { return nodeBlocks[n >> kBlockShift][n & (kBlock - 1)]; }
    int FindRow(int node, const Vector* pos, const Vector* normal, const PoinT* uv) const;
    // -1, 0 or 1: the probe against entry n.
    int Compare(const Vector* pos, const Vector* normal, const PoinT* uv, int n) const;
    int Compare(int a, int b) const;
    int Insert(int node, int entry);
    int Rebalance(int node);
    void UpdateStats(int node);

private:
    int Height(int n) const { return n < 0 ? 0 : FNode(n).height; }
    int Size(int n) const { return n < 0 ? 0 : FNode(n).size; }
    // Blocks of tab until block b exists; 0 when out of memory.
    template <class T>
    static int Grow(Tab<T*>& tab, int b, bool zero);

    int count = 0;
    int root = -1;
    Tab<Vector*> posBlocks;
    Tab<Vector*> normBlocks;
    Tab<PoinT*> uvBlocks;
    Tab<Node*> nodeBlocks;
};
