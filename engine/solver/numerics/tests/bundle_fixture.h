#pragma once
// A solve model on a shot-kit scene with every frame and tracker active, for
// the tests of the bundle's layout and elimination; and a random symmetric
// positive-definite system over that layout, kept beside it densely.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/solver/driver/crank.h"
#include "testsupport/shot_model.h"
#include "testsupport/synthetic_shot.h"

namespace bundle_test {

class BundleTest : public corvex::test::ShotModelTest {
protected:
    // A model of the scene of o with every frame valid and every tracker
    // that has a weighted frame active. The layout is not built.
    Crank& Make(const corvex::shotkit::ShotKitOptions& o);
};

// One camera orbiting 60 points over frames 0 .. last.
corvex::shotkit::ShotKitOptions OneCamera(int last = 29, int points = 60);

// The normal equations of a random least-squares problem whose Jacobian has
// the layout's sparsity (a frame block couples to the points of its band and
// to the L columns only), ordered dense as [all blocks | points | L].
struct DenseSystem {
    int nb = 0;                 // frame-block variables in all
    std::vector<int> blkFirst;  // first dense row of each block
    Matrix A, rhs;              // (nb + tBcol) square, and a column
};
// Fills the block arrays, reducedMatrix (in full) and reducedRhs of c and
// returns the same system densely. The layout must be set up.
DenseSystem FillRandom(Crank& c, uint64_t seed);

// The reduced system of the dense one: A_rr - A_rb A_bb^-1 A_br and
// r_r - A_rb A_bb^-1 r_b, through a dense Cholesky of A_bb.
void DenseSchur(const DenseSystem& s, Matrix& S, Matrix& r);

}  // namespace bundle_test
