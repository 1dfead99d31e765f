#pragma once
// The point-by-point part of the tiled frame-block elimination: one item per
// pair of point tiles (row tile i, column tile j <= i) of the lower triangle.

#include <cstdint>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/solver/numerics/schur_update.h"

class Crank;

class DPortionTask : public ParallelTask {
public:
    struct TilePair {
        int i, j;
    };
    // The pair list from the crank's current tile table.
    explicit DPortionTask(Crank* c);
    // The pair list over allTiles tiles of the given bounds (the last is the
    // L tile when the crank has L columns); states null marks nothing.
    DPortionTask(Crank* c, const int32_t* bounds, int allTiles, uint8_t* states);
    void Run(int start, int count, int thread) override;
    // Pairs of the list whose tile state is 0 (reached by no frame block).
    int ZeroItems() const;
    // Subtracts every block's terms on the tile pair; a pair no block reaches
    // and no constraint marked is set to state 0.
    void DoItem(int item, int thread);

    Crank* crank;
    int nblk;
    int tiles = 0;  // point tiles (the L tile, when there is one, is not paired)
    const int32_t* bounds;
    uint8_t* states = nullptr;
    int rowLength = 0;
    std::vector<TilePair> pairs;
    std::vector<std::vector<SchurTerm>> terms;  // per worker: the blocks of its tile
};
