#pragma once
// PartialCache: one chunk of frame blocks' private share of the normal
// equations while the observation partials are summed. Frame blocks are
// written only by the chunk that owns them; everything shared by all frames
// (points and globals) goes here and is merged in chunk order afterwards, so
// the accumulation takes no lock and its sums do not depend on which thread
// ran which chunk. The storage is the chunk's six matrices of the Crank.

#include <cstdint>

#include "engine/solver/numerics/matrix.h"

struct PartialCache {
    // Six consecutive matrices: glob (tLcol x tLcol, element (0, 0) is global
    // column colL), rhs (tBcol x 1), ptDiag (3 x colL: the 3 x 3 block of the
    // point at column p lies at columns p .. p + 2), ptGlob (colL x tLcol),
    // lensRow (2 x gdNum of the lens in hand), faRow (2 x faNum of it).
    Matrix* m = nullptr;
    int32_t inUse = 0;  // zeroed and filled in the current step
    // Set on the serial path's cache: only its scratch rows are used and the
    // sums go straight into the normal equations.
    int32_t scratchOnly = 0;

    Matrix& glob() const { return m[0]; }
    Matrix& rhs() const { return m[1]; }
    Matrix& ptDiag() const { return m[2]; }
    Matrix& ptGlob() const { return m[3]; }
    Matrix& lensRow() const { return m[4]; }
    Matrix& faRow() const { return m[5]; }
};
