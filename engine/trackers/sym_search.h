#pragma once
// The half-turn symmetry search of a grey window (one value a sample), the
// case of grey footage and of every channel copy: the placements a row of
// them at a time, eight to a vector.

#include <cstdint>

#include "engine/platform/transform.h"

// The forms of SymGreySearch: the plain one scores every placement whole.
enum SymGreyForm : int {
    kSymGreyPlain = 0,
    kSymGreyAVX = 1,
    kSymGreyAVX2 = 2,
    // The AVX2 form with four offsets of a row pair to a 512-bit vector
    // (AVX-512 F and BW).
    kSymGreyAVX512 = 3,
};

// The largest Wp * ceil(Hp / 2) the vector forms take: a placement's grey sum
// must fit in 32 bits.
constexpr int64_t kSymGreyMaxCells = 65536;

// The search of TrackerAccess::HighSearchSym on values (ws by hs, rows one
// after the other, at least 16 values readable past the last) for a wp by hp
// pattern: the same code, placement and figure of merit, each score three
// times the grey sum as the search counts red, green and blue. 0 when there
// is no placement, or (vector forms) the pattern has more than
// kSymGreyMaxCells cells to compare.
//
// The vector forms score the placements of a row eight at a time, the row
// pairs in the given order (pairs = (hp + 1) / 2 entries), and drop a group
// of eight once every sum in it, with a lower bound of what its remaining
// row pairs add, exceeds the smallest whole score known: each of those
// scores is larger than the best, so neither the first smallest score nor
// its neighbours' (summed whole afterwards) change.
int SymGreySearch(const uint16_t* values, int ws, int hs, int wp, int hp, const int32_t* order,
                  SymGreyForm form, PoinT& at, double& fom);

// SymGreySearch with the row pairs in order of the middle placement's
// contrast (most first, where a misplaced window differs most from its half
// turn) and the vector form the machine runs.
int SymGreySearchOrdered(const uint16_t* values, int ws, int hs, int wp, int hp, PoinT& at, double& fom);
