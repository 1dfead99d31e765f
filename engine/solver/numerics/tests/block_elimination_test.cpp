// Frame-block elimination (serial, pooled and tiled) against a dense Schur
// complement of the same random system, and back-substitution against the
// full system.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/numerics/cholesky.h"
#include "engine/solver/numerics/tests/bundle_fixture.h"
#include "engine/solver/numerics/tests/numerics_fixtures.h"

using namespace bundle_test;
using namespace corvex::shotkit;
using numerics_test::PoolScope;

namespace {

enum class Form { Serial, Pooled, Tiled };

// Two cameras (one zooming, one with a shot-wide field of view and a
// distortion term) and a moving object solved relative to the first camera.
ShotKitOptions Scene() {
    ShotKitOptions o = OneCamera(17, 30);
    o.cameras.push_back(o.cameras[0]);
    o.cameras[1].path.startDeg = -60;
    o.cameras[1].last = 13;
    o.objects.push_back(MovingObject());
    o.objects[0].points = 8;
    return o;
}

void Shape(Crank& c) {
    c.lens[0]->lens_mode = 2;
    c.lens[0]->faNum = 1;
    c.lens[1]->lens_mode = 1;
    c.lens[1]->find_quadratic = 1;
}

// Runs one form; 1 on success.
int Eliminate(Crank& c, Form f) {
    switch (f) {
        case Form::Serial:
            return c.SerialStepCore();
        case Form::Pooled:
            return c.ParallelStepCore();
        case Form::Tiled:
            c.reduce_block = 12;
            c.BuildTiles();
            return c.BundleReduce();
    }
    return 0;
}

// Largest difference of the stored parts (point lower triangle, L rows, rhs).
double StoredDiff(const Crank& c, const Matrix& S, const Matrix& r) {
    double d = 0;
    for (int i = 0; i < c.tBcol; i++) {
        const int last = i < c.colL ? i : c.tBcol - 1;
        for (int j = 0; j <= last; j++) d = std::max(d, std::fabs(c.reducedMatrix(i, j) - S(i, j)));
        d = std::max(d, std::fabs(c.reducedRhs.data[i] - r.data[i]));
    }
    return d;
}

// Solves the reduced system (stored parts, mirrored) into reducedDelta.
void SolveReduced(Crank& c) {
    const int n = c.tBcol;
    Matrix S(n, n), y(n, 1);
    for (int i = 0; i < n; i++)
        for (int j = 0; j <= i; j++) S(i, j) = S(j, i) = c.reducedMatrix(i, j);
    std::vector<double> work(n), yy(n);
    std::vector<int> perm(n);
    ASSERT_EQ(Cholesky(S.data, n, n, work.data(), perm.data()), n);
    CholesSubst(S.data, n, n, perm.data(), c.reducedDelta.data, c.reducedRhs.data, yy.data());
}

class EliminationTest : public BundleTest {};

TEST_F(EliminationTest, FormsAndPoolSizesMatchDenseSchurAndSolveTheSystem) {
    Crank& c = Make(Scene());
    Shape(c);
    Matrix S, r, first, firstRhs;
    bool haveFirst = false;
    for (int pool : {0, 1, 4, 16}) {
        PoolScope scope(pool);
        c.ReleaseBundle();
        c.SetupBundle();
        ASSERT_GT(c.tLcol, 0);
        ASSERT_EQ(c.nblk, 32);  // the zooming lens holds its object in its own blocks
        ASSERT_NE((static_cast<int64_t>(c.tBcol) * c.tBcol) % 512, 0);  // a short last chunk
        for (Form f : {Form::Serial, Form::Pooled, Form::Tiled}) {
            SCOPED_TRACE(testing::Message() << "pool " << pool << " form " << static_cast<int>(f));
            DenseSystem s = FillRandom(c, 77);
            if (!haveFirst) DenseSchur(s, S, r);
            ASSERT_EQ(Eliminate(c, f), 1);
            double scale = 1;
            for (int64_t i = 0; i < S.count; i++) scale = std::max(scale, std::fabs(S.data[i]));
            EXPECT_LT(StoredDiff(c, S, r), 1e-9 * scale);
            if (!haveFirst) {
                first.Dim(c.tBcol, c.tBcol);
                first = c.reducedMatrix;
                firstRhs.Dim(c.tBcol, 1);
                firstRhs = c.reducedRhs;
                haveFirst = true;
            } else {
                EXPECT_LT(StoredDiff(c, first, firstRhs), 1e-12 * scale);
            }

            // x_B from the reduced solution satisfies every row of A x = rhs.
            SolveReduced(c);
            if (f == Form::Serial)
                c.SerBackSubst();
            else
                c.ParBackSubst();
            Matrix x(s.A.rows, 1);
            for (int b = 0; b < c.nblk; b++)
                for (int i = 0; i < c.blockSizes[b]; i++) x.data[s.blkFirst[b] + i] = c.blockDelta[b].data[i];
            for (int i = 0; i < c.tBcol; i++) x.data[s.nb + i] = c.reducedDelta.data[i];
            double worst = 0, big = 0;
            for (int64_t i = 0; i < s.A.rows; i++) {
                double v = -s.rhs.data[i];
                for (int64_t j = 0; j < s.A.cols; j++) v += s.A(i, j) * x.data[j];
                worst = std::max(worst, std::fabs(v));
                big = std::max(big, std::fabs(s.rhs.data[i]));
            }
            EXPECT_LT(worst, 1e-9 * big);
        }
    }
}

// Every form gives the same bits on no pool, on 1, 3 and 8 workers and from
// one 8-worker run to the next: the serial and pooled forms alike, the tiled
// form likewise, and the tiled form marks the same empty tiles.
TEST_F(EliminationTest, EveryPoolGivesTheSameBits) {
    Crank& c = Make(Scene());
    Shape(c);
    struct Result {
        std::vector<double> S, r, x;
        std::vector<uint8_t> states;
    };
    Result ref[2];
    bool have[2] = {false, false};
    for (int pool : {0, 1, 3, 8, 8, 8}) {
        PoolScope scope(pool);
        c.ReleaseBundle();
        c.SetupBundle();
        for (Form f : {Form::Serial, Form::Pooled, Form::Tiled}) {
            SCOPED_TRACE(testing::Message() << "pool " << pool << " form " << static_cast<int>(f));
            if (f != Form::Tiled) {
                c.reduce_block = 0;
                c.BuildTiles();
            }
            FillRandom(c, 31);
            std::fill(c.tileState.begin(), c.tileState.end(), 128);
            ASSERT_EQ(Eliminate(c, f), 1);
            SolveReduced(c);
            if (f == Form::Serial)
                c.SerBackSubst();
            else
                c.ParBackSubst();
            Result got;
            got.S.assign(c.reducedMatrix.data, c.reducedMatrix.data + c.reducedMatrix.count);
            got.r.assign(c.reducedRhs.data, c.reducedRhs.data + c.tBcol);
            for (int b = 0; b < c.nblk; b++)
                got.x.insert(got.x.end(), c.blockDelta[b].data, c.blockDelta[b].data + c.blockSizes[b]);
            got.states = c.tileState;
            const int k = f == Form::Tiled ? 1 : 0;
            if (!have[k]) {
                ref[k] = got;
                have[k] = true;
                continue;
            }
            EXPECT_TRUE(got.S == ref[k].S);
            EXPECT_TRUE(got.r == ref[k].r);
            EXPECT_TRUE(got.x == ref[k].x);
            EXPECT_EQ(got.states, ref[k].states);
        }
    }
    // The tiled form left some tile empty, so marking was exercised.
    EXPECT_NE(std::count(ref[1].states.begin(), ref[1].states.end(), 0), 0);
}

// A block whose diagonal part cannot be decomposed fails the step in every
// form; the identity is never used as its inverse.
TEST_F(EliminationTest, UndecomposableBlockFailsTheStep) {
    Crank& c = Make(OneCamera(11, 20));
    for (int pool : {0, 4}) {
        PoolScope scope(pool);
        c.ReleaseBundle();
        c.SetupBundle();
        for (Form f : {Form::Serial, Form::Pooled, Form::Tiled}) {
            SCOPED_TRACE(static_cast<int>(f));
            FillRandom(c, 5);
            c.blockDiag[3].data[7] = std::numeric_limits<double>::quiet_NaN();
            c.blockDiag[3].data[12] = c.blockDiag[3].data[7];
            EXPECT_EQ(Eliminate(c, f), 0);
        }
    }
}

TEST_F(EliminationTest, ZeroBundleClearsTheEquations) {
    Crank& c = Make(OneCamera(9, 20));
    for (int pool : {0, 4}) {
        PoolScope scope(pool);
        c.ReleaseBundle();
        c.SetupBundle();
        FillRandom(c, 9);
        c.ZeroBundle();
        EXPECT_EQ(c.reducedMatrix.MaxAbs(nullptr), 0);
        EXPECT_EQ(c.reducedRhs.MaxAbs(nullptr), 0);
        // Without workers the blocks are cleared too; with them the partial
        // stage clears the blocks it fills.
        EXPECT_EQ(c.blockDiag[0].MaxAbs(nullptr) == 0, pool == 0);
        EXPECT_EQ(c.blockPtCoupling[2].MaxAbs(nullptr) == 0, pool == 0);
    }
}

// The tiled elimination for every tile edge (tiles of one column, edges that
// cut a point's three columns, one tile for everything) and on thin layouts
// (one frame; one tracker; trackers seen on one frame only): the stored parts
// equal the dense Schur complement, a tile it leaves empty is empty there,
// and the tiled factorisation over those tile states solves the reduced
// system as a dense Cholesky does.
TEST_F(EliminationTest, EveryTileEdgeAndThinLayoutMatchesDenseSchur) {
    struct Layout {
        const char* name;
        ShotKitOptions scene;
        int oneFrameEvery;  // every n-th tracker keeps one weighted frame (0: none)
    };
    const Layout layouts[] = {{"two cameras and an object", Scene(), 0},
                              {"one frame", OneCamera(0, 20), 0},
                              {"one tracker", OneCamera(1, 1), 0},
                              {"every other tracker on one frame", OneCamera(23, 40), 2}};
    for (const Layout& l : layouts) {
        Crank& c = Make(l.scene);
        if (l.scene.cameras.size() > 1) Shape(c);
        for (int j = 0; l.oneFrameEvery && j < c.object[0]->np; j += l.oneFrameEvery) {
            PtTrace* t = c.object[0]->pt[j];
            bool kept = false;
            for (int f = j % c.object[0]->nframe; f < t->nframe; f++) {
                if (t->samples[f].weight == 0) continue;
                if (kept) t->samples[f].weight = 0;
                kept = true;
            }
            for (int f = 0; f < j % c.object[0]->nframe && f < t->nframe; f++) t->samples[f].weight = 0;
        }
        for (int pool : {0, 4}) {
            PoolScope scope(pool);
            c.ReleaseBundle();
            c.SetupBundle();
            for (int b = 0; b < c.nblk; b++) ASSERT_GE(c.blockPtStart[b], 0) << l.name;
            for (int rb : {1, 2, 4, 5, 7, 11, 12, 13, 47, 1000}) {
                SCOPED_TRACE(testing::Message() << l.name << ", pool " << pool << ", tiles of " << rb);
                DenseSystem s = FillRandom(c, 77 + rb);
                Matrix S, r;
                DenseSchur(s, S, r);
                c.reduce_block = rb;
                c.BuildTiles();
                // The random system couples each reduced column to the one
                // three further on, as a constraint would: marked so.
                for (int i = 0; i < c.tBcol; i++) {
                    const int j = (i + 3) % c.tBcol;
                    if (i < c.colL && j < c.colL) c.MarkDDirty(i, j, 1, 1);
                }
                ASSERT_EQ(c.BundleReduce(), 1);
                double scale = 1;
                for (int64_t i = 0; i < S.count; i++) scale = std::max(scale, std::fabs(S.data[i]));
                EXPECT_LT(StoredDiff(c, S, r), 1e-9 * scale);
                for (int I = 0; I < c.choNBlk; I++)
                    for (int J = 0; J <= I; J++) {
                        if (c.tileState[static_cast<size_t>(I) * c.choNBlk + J] != 0) continue;
                        double most = 0;
                        for (int i = c.tileBounds[I]; i < c.tileBounds[I + 1]; i++)
                            for (int j = c.tileBounds[J]; j < c.tileBounds[J + 1]; j++)
                                most = std::max(most, std::fabs(S(i, j)));
                        EXPECT_EQ(most, 0) << "tile " << I << ", " << J;
                    }

                const int n = c.tBcol;
                Matrix full(n, n);
                for (int i = 0; i < n; i++)
                    for (int j = 0; j <= i; j++) full(i, j) = full(j, i) = S(i, j);
                std::vector<double> work(n), y(n), want(n);
                std::vector<int> perm(n);
                ASSERT_EQ(Cholesky(full.data, n, n, work.data(), perm.data()), n);
                CholesSubst(full.data, n, n, perm.data(), want.data(), r.data, y.data());
                Matrix scratch;
                EXPECT_EQ(
                    c.reducedMatrix.FastCholAxb(c.reducedDelta, c.reducedRhs, c.choNBlk, c.tileBounds.data(),
                                                c.tileState.data(), -1e-12, &scratch, &c.cholCache, nullptr),
                    -1);
                double big = 1;
                for (double v : want) big = std::max(big, std::fabs(v));
                EXPECT_LT(numerics_test::MaxDiff(c.reducedDelta.data, want.data(), n), 1e-8 * big);
            }
        }
    }
}

}  // namespace
