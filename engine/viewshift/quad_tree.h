#pragma once
// The screen quadtree shared by the view caches, the edge cache and the
// segment cache. Every item (facet, edge point, segment) has a box; an item
// is filed in each quadrant its box reaches, down to nodes it fits, or in the
// own list of the first node where it straddles both middles or covers at
// least half of the node across the middle it straddles. A leaf holds six
// items and splits at the seventh; there is no depth limit (the boxes are
// finite, and a node too small to halve keeps what it is given).
// Nodes and blocks come from chunks of 1000 so that building allocates per
// thousand items, not per item; after building the tree is read-only.

#include <cstdint>
#include <cstdio>

struct QuadBox {
    double x0, y0, x1, y1;
    bool Contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

struct QuadBlock {
    static constexpr int kSlots = 6;
    int32_t slot[kSlots];  // -1 free; the first -1 ends the block's list
    QuadBlock* next;
};

struct QuadNode {
    double x0, y0, x1, y1;
    QuadNode* child[4];  // bit 0: right half, bit 1: upper half
    QuadBlock* items;
    int32_t split;

    double AvgDepth() const;
    double AvgTests() const;
    int TotalItems() const;
    int EmptyBlocks() const;
};

// Chunks of 1000 nodes and of 1000 blocks, each chunk linked to the one
// before; freed blocks go on a free list that is used first.
class QuadStore {
public:
    QuadStore() = default;
    ~QuadStore() { FreeAll(); }
    QuadStore(const QuadStore&) = delete;
    QuadStore& operator=(const QuadStore&) = delete;

    QuadNode* NewNode();
    QuadBlock* NewBlock();
    void FreeBlock(QuadBlock* b);
    void FreeNodes();
    void FreeBlocks();
    void FreeAll() {
        FreeNodes();
        FreeBlocks();
    }
    // Takes over another store's chunks and free blocks, the nodes and
    // blocks in them staying where they are; the other is left empty.
    void Adopt(QuadStore& other);

    int nodeCount = 0, blocksInUse = 0;

private:
    static constexpr int kChunk = 1000;
    struct NodeChunk {
        NodeChunk* prev;
        QuadNode nodes[kChunk];
    };
    struct BlockChunk {
        BlockChunk* prev;
        QuadBlock blocks[kChunk];
    };
    NodeChunk* nodeChunks_ = nullptr;
    int nodesLeft_ = 0;
    BlockChunk* blockChunks_ = nullptr;
    int blocksLeft_ = 0;
    QuadBlock* freeBlocks_ = nullptr;
};

// Insert, AddToQuad and AddToList over one store; BoxOf(item) gives the box
// by which an item is filed.
template <class BoxOf>
class QuadFiler {
public:
    // searchAll: a node's own list reuses a free slot in any block of its
    // chain (once items have been dropped), not only in the head block.
    QuadFiler(QuadStore& store, BoxOf boxOf, bool searchAll = false)
        : store_(store), boxOf_(boxOf), searchAll_(searchAll) {}

    QuadNode* Root(const QuadBox& r) {
        QuadNode* n = store_.NewNode();
        n->x0 = r.x0;
        n->y0 = r.y0;
        n->x1 = r.x1;
        n->y1 = r.y1;
        return n;
    }

    void Insert(int item, QuadNode* node) {
        if (!node->split) {
            if (!node->items) node->items = store_.NewBlock();
            QuadBlock* b = node->items;
            for (int k = 0; k < QuadBlock::kSlots; k++)
                if (b->slot[k] < 0) {
                    b->slot[k] = item;
                    return;
                }
            // The seventh item: the six go again through the split node.
            node->items = nullptr;
            node->split = 1;
            for (int k = 0; k < QuadBlock::kSlots; k++) Insert(b->slot[k], node);
            store_.FreeBlock(b);
        }
        int q[2];
        const int k = Route(boxOf_(item), node, q);
        if (k == 0) AddToList(item, node);
        for (int i = 0; i < k; i++) AddToQuad(item, node, q[i]);
    }

    // Where a split node files an item of box bx: its own list (0), or the
    // one or two quadrants returned in q, in that order.
    static int Route(const QuadBox& bx, const QuadNode* node, int q[2]) {
        const double mx = (node->x0 + node->x1) / 2, my = (node->y0 + node->y1) / 2;
        // A node whose middle is one of its edges (two neighbouring doubles
        // apart, or of no size) cannot be halved: a quadrant would be the
        // node again, and seven items of one point box (collapsed facets,
        // zero-length segments) would recurse without end.
        if (!(node->x0 < mx && mx < node->x1) || !(node->y0 < my && my < node->y1)) return 0;
        // Whether the overlap along one axis covers at least half of the
        // node; a zero-size node (no number) keeps the item too.
        auto covers = [](double lo, double hi, double blo, double bhi) {
            const double r = ((hi < bhi ? hi : bhi) - (lo > blo ? lo : blo)) / (hi - lo);
            return !(r < 0.5);
        };
        const bool below = bx.y1<my, above = bx.y0> my;
        if (bx.x1 < mx || bx.x0 > mx) {
            const int side = bx.x1 < mx ? 0 : 1;
            if (below || above) {
                q[0] = below ? side : side + 2;
                return 1;
            }
            if (covers(node->y0, node->y1, bx.y0, bx.y1)) return 0;
            q[0] = side;
            q[1] = side + 2;
            return 2;
        }
        if (below || above) {
            const int row = below ? 0 : 2;
            if (covers(node->x0, node->x1, bx.x0, bx.x1)) return 0;
            q[0] = row;
            q[1] = row + 1;
            return 2;
        }
        return 0;
    }

    // Quadrant q of a node, made empty (the node must have none there).
    QuadNode* NewChild(QuadNode* node, int q) {
        const double mx = (node->x0 + node->x1) / 2, my = (node->y0 + node->y1) / 2;
        QuadNode* c = store_.NewNode();
        c->x0 = q & 1 ? mx : node->x0;
        c->x1 = q & 1 ? node->x1 : mx;
        c->y0 = q & 2 ? my : node->y0;
        c->y1 = q & 2 ? node->y1 : my;
        node->child[q] = c;
        return c;
    }

    void AddToQuad(int item, QuadNode* node, int q) {
        if (node->child[q]) {
            Insert(item, node->child[q]);
            return;
        }
        QuadNode* c = NewChild(node, q);
        c->items = store_.NewBlock();
        c->items->slot[0] = item;
    }

    void AddToList(int item, QuadNode* node) {
        for (QuadBlock* b = node->items; b; b = searchAll_ ? b->next : nullptr) {
            for (int k = 0; k < QuadBlock::kSlots; k++)
                if (b->slot[k] < 0) {
                    b->slot[k] = item;
                    return;
                }
        }
        QuadBlock* b = store_.NewBlock();
        b->slot[0] = item;
        b->next = node->items;
        node->items = b;
    }

private:
    QuadStore& store_;
    BoxOf boxOf_;
    bool searchAll_;
};

// The child of a node that holds the position (x, y) on a root-to-leaf walk.
inline QuadNode* QuadChildAt(const QuadNode* n, double x, double y) {
    const double mx = (n->x0 + n->x1) / 2, my = (n->y0 + n->y1) / 2;
    return n->child[(x >= mx ? 1 : 0) + (y >= my ? 2 : 0)];
}

// Writes the node lines of a debug dump; item(f, slot value, indent) writes
// one listed item. Test builds only call it.
template <class ItemLine>
void DumpQuadNode(FILE* f, const QuadNode* n, int indent, ItemLine item) {
    std::fprintf(f, "%*sNode %llx Center %g,%g size %g,%g\n", indent, "",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(n)), (n->x0 + n->x1) / 2,
                 (n->y0 + n->y1) / 2, n->x1 - n->x0, n->y1 - n->y0);
    std::fprintf(f, "%*s    Range X: %g..%g Y: %g..%g  On-level:\n", indent, "", n->x0, n->x1, n->y0, n->y1);
    for (const QuadBlock* b = n->items; b; b = b->next)
        for (int k = 0; k < QuadBlock::kSlots && b->slot[k] >= 0; k++) item(f, n, b->slot[k], indent);
    for (const QuadNode* c : n->child)
        if (c) DumpQuadNode(f, c, indent + 2, item);
}
