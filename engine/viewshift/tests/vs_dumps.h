/*
 * Writes the quadtrees of three view-shift caches, holding face boxes, edge points and segments,
 * to text files that can be read by eye. The Dump overloads share one path: open the file, hand
 * DumpQuadNode a callback that prints an item against the node it is given, then append the totals
 * from Summary. BoxVerdict words how well an item fits that node, and Overlap gives the share of a
 * box's length inside it.
 */
#pragma once
// Debug dumps of the view-shift quadtrees, written where a test says (they
// are built into the tests only): the tree node by node, then its
// statistics.

#include <cstdio>
#include <string>

#include "engine/viewshift/matte_adj.h"
#include "engine/viewshift/outline_trace.h"
#include "engine/viewshift/view_cache.h"

namespace vstest {

// The overlap of [b0, b1] with [n0, n1] over the box's own length.
inline double Overlap(double n0, double n1, double b0, double b1) {
    // 1 for a box wholly inside, a fraction for one that sticks out, negative for one that lies
    // apart. Node 0..4 with box 3..5 gives (4 - 3) / 2 = 0.5.
    return ((n1 < b1 ? n1 : b1) - (n0 > b0 ? n0 : b0)) / (b1 - b0);
}

// "(contained)", "overlapping" or " NON-OVERLAPPING! (error)", and
// " IN 1 QUADRANT" for a box that would have fitted one quadrant.
inline void BoxVerdict(const QuadNode* n, const QuadBox& b, const char** fit, const char** one) {
    const bool inside = b.x0 >= n->x0 && b.x1 <= n->x1 && b.y0 >= n->y0 && b.y1 <= n->y1;
    // Closed comparisons, so a box that only touches the node's edge still counts as overlapping.
    const bool meets = b.x0 <= n->x1 && b.x1 >= n->x0 && b.y0 <= n->y1 && b.y1 >= n->y0;
    *fit = inside ? "(contained)" : meets ? "overlapping" : " NON-OVERLAPPING! (error)";
    // Both axes must clear the midline strictly. In a node spanning 0..8 the midline is 4, so 1..3
    // qualifies on that axis and 1..4 does not.
    const double mx = (n->x0 + n->x1) / 2, my = (n->y0 + n->y1) / 2;
    *one = (b.x1 < mx || b.x0 > mx) && (b.y1 < my || b.y0 > my) ? " IN 1 QUADRANT" : "";
}

// A null root prints zeros for the tree's figures, while the store's own counters print as they
// stand. The first line sets the items found in the tree beside count, the number the cache holds.
inline void Summary(FILE* f, const QuadNode* root, const QuadStore& store, int count, const char* what,
                    const char* totalWhat, const char* blocks) {
    std::fprintf(f, "Counted %d %s instances of %d\n", root ? root->TotalItems() : 0, what, count);
    std::fprintf(f, "Average depth %g\n", root ? root->AvgDepth() : 0.0);
    std::fprintf(f, "Average tests %g\n", root ? root->AvgTests() : 0.0);
    std::fprintf(f, "Total quads %d\n", store.nodeCount);
    std::fprintf(f, "Total %s %d\n", totalWhat, root ? root->TotalItems() : 0);
    std::fprintf(f, "Total %s blocks %d\n", blocks, store.blocksInUse);
    std::fprintf(f, "Empty %s blocks %d\n", blocks, root ? root->EmptyBlocks() : 0);
}

// Returns false when the file cannot be opened or closed. Closing flushes buffered text, so a full
// disk may show up only there.
inline bool Dump(const LinearViewShiftCache& c, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    if (c.root)
        DumpQuadNode(f, c.root, 0, [&](FILE* out, const QuadNode* n, int k, int indent) {
            const QuadBox& b = c.boxes[k];
            const char *fit, *one;
            BoxVerdict(n, b, &fit, &one);
            std::fprintf(out, "%*s    face %d box X: %g..%g Y:% g..%g utX %g utY %g    %s%s\n", indent, "", k,
                         b.x0, b.x1, b.y0, b.y1, Overlap(n->x0, n->x1, b.x0, b.x1),
                         Overlap(n->y0, n->y1, b.y0, b.y1), fit, one);
        });
    Summary(f, c.root, c.store, c.FacetCount(), "face", "faces", "face");
    return std::fclose(f) == 0;
}

inline bool Dump(const VEdgeCache& c, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    if (c.root)
        DumpQuadNode(f, c.root, 0, [&](FILE* out, const QuadNode* n, int k, int indent) {
            const PoinT& p = c.points[k];
            // A point becomes a box of no size so that BoxVerdict can serve here too. Overlap is
            // left out because it divides by the box's length.
            const QuadBox b{p.x, p.y, p.x, p.y};
            const char *fit, *one;
            BoxVerdict(n, b, &fit, &one);
            // Only the error wording starts with a space, so this prints the error and drops
            // "(contained)". Keep that leading space in BoxVerdict, or the error vanishes from
            // edge dumps.
            std::fprintf(out, "%*s    edge %d at %g,%g    %s%s\n", indent, "", k, p.x, p.y,
                         fit[0] == ' ' ? fit : "", one);
        });
    Summary(f, c.root, c.store, c.pointCount, "edge", "edgept", "edge");
    return std::fclose(f) == 0;
}

inline bool Dump(const VSegmentCache& c, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    if (c.root)
        DumpQuadNode(f, c.root, 0, [&](FILE* out, const QuadNode* n, int k, int indent) {
            const QuadBox b = c.SegBox(k);
            const char *fit, *one;
            BoxVerdict(n, b, &fit, &one);
            std::fprintf(out, "%*s    seg %d from %g,%g to % g,%g utX %g utY %g    %s%s\n", indent, "", k,
                         c.starts[k].x, c.starts[k].y, c.ends[k].x, c.ends[k].y,
                         Overlap(n->x0, n->x1, b.x0, b.x1), Overlap(n->y0, n->y1, b.y0, b.y1), fit, one);
        });
    Summary(f, c.root, c.store, c.starts.Count(), "seg", "segs", "seg");
    return std::fclose(f) == 0;
}

}  // namespace vstest
