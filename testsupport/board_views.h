#pragma once
// Twelve views of the nine-by-six inner-corner chessboard projected through
// a known lens by the kit itself (a pinhole of one focal length with a
// centre off the image centre, and the two radial terms k1, k2 applied to
// the normalised radius as calibration tools count them): tilted 0 to 40
// degrees about axes turning from view to view, turned in the image plane
// up to 17 degrees, at distances of 9 to 13 squares. The corners are exact.

#include <cstdint>
#include <vector>

#include "testsupport/board_photos.h"

namespace corvex::test {

struct BoardViewLens {
    int width = 800, height = 600;
    double focal = 620, k1 = -0.24, k2 = 0.07;  // pixels; radial terms of the normalised radius
    double cx() const { return (width - 1) / 2.0 + 3.5; }
    double cy() const { return (height - 1) / 2.0 - 2.0; }
};

constexpr int kBoardViews = 12;

// The views in the given order (frame v shows view order[v]; views 0 ..
// kBoardViews - 1, tilted 40 * view / 11 degrees) as tracks in image
// coordinates (-1 to 1 across the image); cell (0, 0) is the board's centre
// corner, columns to the right, rows down. An order naming a view outside
// the twelve yields no tracks for that frame.
BoardTracks ProjectBoardViews(const std::vector<int>& order, const BoardViewLens& lens = {});

// A permutation of the twelve views drawn from seed (the same on every run).
std::vector<int> ShuffledBoardViews(uint64_t seed);

}  // namespace corvex::test
