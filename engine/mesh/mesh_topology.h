#pragma once
// The derived topology views of a mesh, cached as scratch objects on the list
// node each derives from: never saved, never undone, cloned with the node,
// and dropped with it when the list is replaced. A cached view is returned
// while the counts it was built from still hold and no rebuild is asked for;
// editors that move values without changing counts pass rebuild = 1 or call
// MeshAccess::ClearMeshScratchData.
//
// Also here: the per-call edge builder's records, the small edge accumulator
// of the scripts, and the sort orders the topology code shares.

#include <cstdint>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/tab.h"
#include "engine/scenedb/node.h"

// Four-character keys, the first character in the most significant byte.
constexpr int32_t kScratchMeshRepeat = 0x4D655270;  // "MeRp", on the vertex list (8)
constexpr int32_t kScratchMeshOrig = 0x4D654F72;    // "MeOr", on the original numbers (64)
constexpr int32_t kScratchMeshUnique = 0x4D65556E;  // "MeUn", on the normal list (13)
constexpr int32_t kScratchMeshEdge = 0x4D65456A;    // "MeEj", on the face list (9)
constexpr int32_t kScratchDeDupe = 0x4D444469;      // "MDDi", on the mesh record
constexpr int32_t kScratchImport = 0x4D496D70;      // "MImp", on the mesh record

// Vertices at exactly one position: ring links each to the next of its
// position (-1 when alone), group numbers the positions in ascending (z, y,
// x) order and groupVertex names each group's highest vertex.
class MeshRepeatScratch : public NodeScratch {
public:
    MeshRepeatScratch() : NodeScratch(kScratchMeshRepeat) {}
    NodeScratch* Clone() override;
    int64_t Size() override;

    int nVertex = 0;
    std::vector<int> ring;
    int nGroup = 0;
    std::vector<int> group;
    std::vector<int> groupVertex;
};

// The arrays a MeshOriginalDesc points into.
struct MeshOriginalArrays {
    std::vector<int> vtxToOrig, origToVtx, vtxToNorm, normToVtx, vtxToTex, texToVtx;
    int nVertex = 0, nOrig = 0, nNorm = 0, nTex = 0;
    void Describe(MeshOriginalDesc& d);
    int64_t Bytes() const;
};

// The import-time numbering ("MeOr") or the unique numbering ("MeUn").
class MeshOriginalScratch : public NodeScratch {
public:
    explicit MeshOriginalScratch(int32_t key) : NodeScratch(key) {}
    NodeScratch* Clone() override;
    int64_t Size() override;

    int counts[4] = {0, 0, 0, 0};  // vertex count and the three list counts built for
    MeshOriginalArrays maps;
};

class MeshEdgeScratch : public NodeScratch {
public:
    MeshEdgeScratch() : NodeScratch(kScratchMeshEdge) {}
    NodeScratch* Clone() override;
    int64_t Size() override;

    int counts[5] = {0, 0, 0, 0, 0};  // vertices; lists 8, 13, 14 and 9
    std::vector<MeshEdgeElem> edges;
};

// Edges numbered as they are first added, found again by their (row, other)
// pair; (a, b) and (b, a) are different edges unless the caller orders the
// ends. A row outside 0 .. rows - 1 finds nothing and adds nothing (-1).
class EdgeAccumulator {
public:
    struct RowEntry {
        int other;
        int edge;
    };
    struct EdgeEntry {
        int row;
        int other;
    };

    explicit EdgeAccumulator(int rows);
    int AddEdge(int row, int other);
    int FindEdge(int row, int other) const;
    int NEdge() const { return edges.Count(); }
    const EdgeEntry& Edge(int i) const { return edges[i]; }
    int NRow() const { return nRow; }
    // The entries of one row (0 <= row < NRow()), in increasing order of other.
    int RowCount(int row) const { return rowTabs[size_t(row)].Count(); }
    const RowEntry& RowAt(int row, int k) const { return rowTabs[size_t(row)][k]; }
    void ReserveEdges(int n) { edges.Reserve(n); }

private:
    // Position of other in the row, or -(insertion point) - 1.
    int Search(int row, int other) const;

    std::vector<Tab<RowEntry>> rowTabs;
    Tab<EdgeEntry> edges;
    int nRow;
};

// The shared sort orders (ascending). Ties are broken by the lower index
// first, so every sort here is repeatable; NaN sorts after every number.
// -1, 0 or 1 for two doubles.
int CompareCoord(double a, double b);
// Position order: z, then y, then x.
int ComparePosition(const Vector& a, const Vector& b);
// Texture order: v, then u.
int CompareTexture(const PoinT& a, const PoinT& b);
