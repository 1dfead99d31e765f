/*
 * Measures quadtree nodes and manages the memory they are made of. QuadStore carves nodes and
 * blocks from the head chunk of two lists, counting down what is left in it; blocks can be
 * recycled singly, nodes are only freed all together. Adopt merges two stores without moving
 * anything, so pointers into either stay valid.
 */
#include "engine/viewshift/quad_tree.h"

#include <cstdlib>
#include <cstring>
#include <new>

// The mean number of nodes on a walk to a uniformly random position; a missing child adds 0. A
// leaf gives 1, a node with a single leaf child 1.25.
double QuadNode::AvgDepth() const {
    double sum = 0;
    for (const QuadNode* c : child)
        if (c) sum += c->AvgDepth();
    return 1 + 0.25 * sum;
}

double QuadNode::AvgTests() const {
    double own = 0;
    for (const QuadBlock* b = items; b; b = b->next)
        for (int k = 0; k < QuadBlock::kSlots && b->slot[k] >= 0; k++) own += 1;
    double sum = 0;
    for (const QuadNode* c : child)
        if (c) sum += c->AvgTests();
    return own + 0.25 * sum;
}

// Counts filings, so an item filed in two quadrants counts twice.
int QuadNode::TotalItems() const {
    int n = 0;
    for (const QuadBlock* b = items; b; b = b->next)
        for (int k = 0; k < QuadBlock::kSlots && b->slot[k] >= 0; k++) n++;
    for (const QuadNode* c : child)
        if (c) n += c->TotalItems();
    return n;
}

int QuadNode::EmptyBlocks() const {
    int n = 0;
    for (const QuadBlock* b = items; b; b = b->next) {
        bool empty = true;
        for (int k = 0; k < QuadBlock::kSlots; k++) empty = empty && b->slot[k] < 0;
        n += empty;
    }
    for (const QuadNode* c : child)
        if (c) n += c->EmptyBlocks();
    return n;
}

QuadNode* QuadStore::NewNode() {
    if (nodesLeft_ == 0) {
        auto* c = static_cast<NodeChunk*>(std::malloc(sizeof(NodeChunk)));
        // Thrown before anything is changed, so the store stays consistent for a caller that
        // catches it.
        if (!c) throw std::bad_alloc();
        c->prev = nodeChunks_;
        nodeChunks_ = c;
        nodesLeft_ = kChunk;
    }
    QuadNode* n = &nodeChunks_->nodes[--nodesLeft_];
    // All zero means no children, no items and not split, the state of an empty leaf.
    std::memset(static_cast<void*>(n), 0, sizeof(QuadNode));
    nodeCount++;
    return n;
}

QuadBlock* QuadStore::NewBlock() {
    QuadBlock* b = freeBlocks_;
    if (b) {
        freeBlocks_ = b->next;
    } else {
        if (blocksLeft_ == 0) {
            auto* c = static_cast<BlockChunk*>(std::malloc(sizeof(BlockChunk)));
            if (!c) throw std::bad_alloc();
            c->prev = blockChunks_;
            blockChunks_ = c;
            blocksLeft_ = kChunk;
        }
        b = &blockChunks_->blocks[--blocksLeft_];
    }
    // Fresh memory is uninitialised and a recycled block keeps old slots and its free-list link,
    // so both fields are reset.
    for (int32_t& s : b->slot) s = -1;
    b->next = nullptr;
    blocksInUse++;
    return b;
}

// The block must already be out of its node's chain, as next is overwritten here.
void QuadStore::FreeBlock(QuadBlock* b) {
    b->next = freeBlocks_;
    freeBlocks_ = b;
    blocksInUse--;
}

void QuadStore::FreeNodes() {
    while (nodeChunks_) {
        NodeChunk* p = nodeChunks_->prev;
        std::free(nodeChunks_);
        nodeChunks_ = p;
    }
    nodesLeft_ = 0;
    nodeCount = 0;
}

void QuadStore::FreeBlocks() {
    while (blockChunks_) {
        BlockChunk* p = blockChunks_->prev;
        std::free(blockChunks_);
        blockChunks_ = p;
    }
    blocksLeft_ = 0;
    // The free list points into the chunks just released.
    freeBlocks_ = nullptr;
    blocksInUse = 0;
}

namespace {

// Puts the list from `from` (linked by prev) behind the head of `to`, so
// that the head, from which new items are carved, stays the same.
template <class Chunk>
void Splice(Chunk*& to, Chunk*& from) {
    if (!from) return;
    if (!to) {
        to = from;
    } else {
        Chunk* tail = from;
        while (tail->prev) tail = tail->prev;
        tail->prev = to->prev;
        to->prev = from;
    }
    from = nullptr;
}

}  // namespace

void QuadStore::Adopt(QuadStore& other) {
    if (&other == this) return;
    // Must precede the splice, while an empty list can still be told. The count belongs to the
    // head chunk, so it is taken over only when the other's head becomes this one's.
    if (!nodeChunks_) nodesLeft_ = other.nodesLeft_;
    if (!blockChunks_) blocksLeft_ = other.blocksLeft_;
    Splice(nodeChunks_, other.nodeChunks_);
    Splice(blockChunks_, other.blockChunks_);
    if (QuadBlock* b = other.freeBlocks_) {
        while (b->next) b = b->next;
        b->next = freeBlocks_;
        freeBlocks_ = other.freeBlocks_;
    }
    nodeCount += other.nodeCount;
    blocksInUse += other.blocksInUse;
    other.freeBlocks_ = nullptr;
    other.nodesLeft_ = other.blocksLeft_ = 0;
    other.nodeCount = other.blocksInUse = 0;
}
