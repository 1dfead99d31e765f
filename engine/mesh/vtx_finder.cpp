/*
 * Gives equal vertices one shared number by searching a balanced tree and adding an entry when
 * nothing matches. Locate drives it: FindRow descends by Compare, and on a miss the new entry is
 * written to the blocks and Insert links it in, with Rebalance restoring the heights on the way
 * back up. An entry's number is also its node's number and its place in each block table, so links
 * are plain ints and -1 means no child.
 */
#include "engine/mesh/vtx_finder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A total order: no number sorts after every number and equals only no
// number; compared as neither less nor greater it would equal anything, weld
// onto whatever it met and leave the tree out of order.
int Cmp(double a, double b) {
    if (a < b) return -1;
    if (b < a) return 1;
    // Reached when the numbers are equal or one is not a number. 0.0 and -0.0 compare equal here
    // and so weld together.
    const bool na = std::isnan(a), nb = std::isnan(b);
    return na == nb ? 0 : na ? 1 : -1;
}

int CmpVec(const Vector& a, const Vector& b) {
    if (int c = Cmp(a.x, b.x)) return c;
    if (int c = Cmp(a.y, b.y)) return c;
    return Cmp(a.z, b.z);
}

int CmpUV(const PoinT& a, const PoinT& b) {
    if (int c = Cmp(a.x, b.x)) return c;
    return Cmp(a.y, b.y);
}

}  // namespace

VtxFinder::~VtxFinder() {
    for (Vector* b : posBlocks) std::free(b);
    for (Vector* b : normBlocks) std::free(b);
    for (PoinT* b : uvBlocks) std::free(b);
    for (Node* b : nodeBlocks) std::free(b);
}

template <class T>
int VtxFinder::Grow(Tab<T*>& tab, int b, bool zero) {
    while (tab.Count() <= b) {
        if (tab.Count() == tab.Capacity()) {
            // The pointer table grows by three eighths, or by 1024 entries if that is more. The
            // blocks themselves stay where they are.
            const int more = tab.Capacity() * 3 / 8;
            if (!tab.Reserve(tab.Capacity() + (more > 1024 ? more : 1024))) return 0;
        }
        void* block = zero ? std::calloc(kBlock, sizeof(T)) : std::malloc(sizeof(T) * kBlock);
        if (!block) return 0;
        tab.Append(static_cast<T*>(block));
    }
    return 1;
}

Vector VtxFinder::GetVtx(int n) const {
    if (n < 0 || n >= count) return Vector(0, 0, 0);
    return posBlocks[n >> kBlockShift][n & (kBlock - 1)];
}

Vector VtxFinder::GetNorm(int n) const {
    if (n < 0 || n >= count || (n >> kBlockShift) >= normBlocks.Count()) return Vector(0, 0, 0);
    return normBlocks[n >> kBlockShift][n & (kBlock - 1)];
}

PoinT VtxFinder::GetUV(int n) const {
    if (n < 0 || n >= count || (n >> kBlockShift) >= uvBlocks.Count()) return PoinT(0, 0);
    return uvBlocks[n >> kBlockShift][n & (kBlock - 1)];
}

int VtxFinder::Compare(const Vector* pos, const Vector* normal, const PoinT* uv, int n) const {
    if (int c = CmpVec(*pos, GetVtx(n))) return c;
    if (normal && normBlocks.Count() > 0)
        if (int c = CmpVec(*normal, GetNorm(n))) return c;
    if (uv && uvBlocks.Count() > 0) return CmpUV(*uv, GetUV(n));
    return 0;
}

int VtxFinder::Compare(int a, int b) const {
    if (int c = CmpVec(GetVtx(a), GetVtx(b))) return c;
    if (normBlocks.Count() > 0)
        if (int c = CmpVec(GetNorm(a), GetNorm(b))) return c;
    if (uvBlocks.Count() > 0) return CmpUV(GetUV(a), GetUV(b));
    return 0;
}

int VtxFinder::FindRow(int node, const Vector* pos, const Vector* normal, const PoinT* uv) const {
    while (node >= 0) {
        const int c = Compare(pos, normal, uv, node);
        if (c == 0) return node;
        // Left holds the smaller entries, the same convention Insert uses.
        node = c < 0 ? FNode(node).left : FNode(node).right;
    }
    return -1;
}

int VtxFinder::Locate(const Vector* pos, const Vector* normal, const PoinT* uv) {
    if (!pos) return -1;
    const int found = FindRow(root, pos, normal, uv);
    if (found >= 0) return found;
    // Entry 16385 goes to block 1, slot 1.
    const int n = count, b = n >> kBlockShift, slot = n & (kBlock - 1);
    // All blocks are obtained before anything is stored, so running out of memory leaves count and
    // the tree as they were.
    if (!Grow(posBlocks, b, false) || !Grow(nodeBlocks, b, false)) return -1;
    // The first normal creates zeroed blocks from block 0 on, which is why older entries read as
    // zero.
    if ((normal || normBlocks.Count() > 0) && !Grow(normBlocks, b, true)) return -1;
    if ((uv || uvBlocks.Count() > 0) && !Grow(uvBlocks, b, true)) return -1;
    posBlocks[b][slot] = *pos;
    if (normBlocks.Count() > 0) normBlocks[b][slot] = normal ? *normal : Vector(0, 0, 0);
    if (uvBlocks.Count() > 0) uvBlocks[b][slot] = uv ? *uv : PoinT(0, 0);
    nodeBlocks[b][slot] = Node{};
    // Raised before Insert, whose Compare reads the new entry through GetVtx; that returns zeros
    // for any number not below count.
    count = n + 1;
    root = Insert(root, n);
    return n;
}

// Returns the subtree's root, which a rotation may have changed, so the caller must store the
// result in its link.
int VtxFinder::Insert(int node, int entry) {
    if (node < 0) return entry;
    const int c = Compare(entry, node);
    if (c < 0)
        FNode(node).left = Insert(FNode(node).left, entry);
    else if (c > 0)
        FNode(node).right = Insert(FNode(node).right, entry);
    else
        return node;
    return Rebalance(node);
}

void VtxFinder::UpdateStats(int node) {
    Node& x = FNode(node);
    x.size = 1 + Size(x.left) + Size(x.right);
    const int hl = Height(x.left), hr = Height(x.right);
    x.height = 1 + (hl > hr ? hl : hr);
}

int VtxFinder::Rebalance(int node) {
    Node& x = FNode(node);
    if (x.left < 0 && x.right < 0) {
        x.size = 1;
        x.height = 1;
        return node;
    }
    UpdateStats(node);
    const int balance = Height(x.left) - Height(x.right);
    if (balance >= -1 && balance <= 1) return node;
    int top;
    if (balance > 1) {
        const int L = x.left;
        Node& l = FNode(L);
        // The left child's outer side is the taller, so one rotation lifts L above node. Otherwise
        // its inner child M rises above both, taking L and node as children and handing them its
        // own two subtrees.
        if (Height(l.right) < Height(l.left)) {
            x.left = l.right;
            l.right = node;
            top = L;
        } else {
            const int M = l.right;
            Node& mid = FNode(M);
            l.right = mid.left;
            x.left = mid.right;
            mid.left = L;
            mid.right = node;
            UpdateStats(L);
            top = M;
        }
    } else {
        const int R = x.right;
        Node& r = FNode(R);
        if (Height(r.left) < Height(r.right)) {
            x.right = r.left;
            r.left = node;
            top = R;
        } else {
            const int M = r.left;
            Node& mid = FNode(M);
            x.right = mid.left;
            r.left = mid.right;
            mid.left = node;
            mid.right = R;
            UpdateStats(R);
            top = M;
        }
    }
    // Lower nodes first: the size and height of top are computed from those of node.
    UpdateStats(node);
    UpdateStats(top);
    return top;
}
