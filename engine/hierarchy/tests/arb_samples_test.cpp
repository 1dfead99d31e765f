/*
 * Tests the path from 3D samples to image match scores. Samples are placed in an element,
 * MapSamples turns them into pixel positions and flags the unusable ones, GetRefPats cuts 16 x 16
 * reference patches, and ArbComputeFOMTask compares those with patches from another image and
 * writes a sum and a count per sample. The order matters, since cutting and scoring both use the
 * mapped positions, which must be mapped again after the pose changes. Patch cutting, the mask
 * score, the tracker-based score and the position derivatives are also tested on their own, mostly
 * on inputs whose result can be worked out by hand.
 */
#include "engine/hierarchy/arb_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/hierarchy/arb_circular_masker.h"
#include "engine/hierarchy/arb_element.h"
#include "engine/hierarchy/arb_fom.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/planar/zp_image.h"
#include "engine/platform/parallel_server.h"

namespace {

// A 100 x 80 view: identity pose and camera, a projection that leaves u = x/z.
void View(ArbElement& e, double nearLimit = 0.01) {
    // Pixels come out as 49.5 + 50 u across and 39.5 + 40 v down, so u = 0 falls midway between
    // columns 49 and 50.
    e.width = 100;
    e.height = 80;
    e.aspect = 1;
    e.pixelMap[0] = 50;
    e.pixelMap[1] = 40;
    e.pixelMap[2] = 49.5;
    e.pixelMap[3] = 39.5;
    e.nearLimit = nearLimit;
}

void Put(ArbElement& e, const std::vector<Vector>& pts) {
    // The count and the arrays' size must agree. Coordinates are kept in separate x, y and z
    // arrays, not as vectors.
    e.sampleCount = int(pts.size());
    e.samples.SetCount(e.sampleCount);
    for (int i = 0; i < e.sampleCount; i++) {
        e.samples.x()[i] = pts[size_t(i)].x;
        e.samples.y()[i] = pts[size_t(i)].y;
        e.samples.z()[i] = pts[size_t(i)].z;
    }
}

// Comparing bit patterns is stricter than ==: it tells 0 from -0, and it lets two identical NaNs
// count as equal.
uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

TEST(ArbMapSamples, BlockPathEqualsSinglePath) {
    SolverLensModel quad;
    // One lens has the quadratic term alone and the other adds a cubic one. The asserts below make
    // sure that the two really select different lens branches; the null entry adds the case
    // without a lens.
    quad.distort = -0.4;
    SolverLensModel general = quad;
    general.cubic = 0.05;
    SolverLensEngine quadLens(quad, 1.25), generalLens(general, 1.25);
    ASSERT_TRUE(quadLens.plainQuad);
    ASSERT_FALSE(generalLens.plainQuad || generalLens.undistorted);
    const SolverLensEngine* lenses[] = {nullptr, &quadLens, &generalLens};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> uni(-1.2, 1.2), depth(-0.5, 3);
    // Measured in groups of 64, the counts give one short of a group, exactly one, two with 2 left
    // over and four with 1 left over, so whole groups and remainders both occur.
    for (int count : {63, 64, 130, 257})
        for (const SolverLensEngine* lens : lenses) {
            ArbElement e(nullptr, 0, nullptr), ref(nullptr, 0, nullptr);
            for (ArbElement* x : {&e, &ref}) {
                View(*x);
                x->aspect = 1.25;
                x->lensEngine = lens;
                x->fovScale = 1.3;
                x->W = Transform(1.0);
                // None of the transforms is left as the identity, so a factor that one path
                // dropped or applied in another order would show up in the result.
                x->W.SetOffset(Vector(0.05, -0.02, 0.3));
                x->worldToCamera.ZRot(0.1);
                x->lensTransform.SetDiag(Vector(1.1, 1.1, 1));
            }
            std::vector<Vector> pts;
            for (int i = 0; i < count; i++) pts.push_back(Vector(uni(rng), uni(rng), depth(rng)));
            Put(e, pts);
            Put(ref, pts);
            e.MapSamples();
            // MapSingleSamples is called directly here and writes into arrays that must already
            // have their size, a step MapSamples does for itself.
            ref.mapped.SetCount(count);
            ref.MapSingleSamples(0, count);
            int usable = 0;
            // The box starts inside out, so the first usable sample sets all four sides.
            double box[4] = {1e30, 1e30, -1e30, -1e30};
            for (int i = 0; i < count; i++) {
                const bool u = ArbUsable(ref.mapped.z()[i]);
                // The depth entry carries the usable flag and has to agree for rejected samples as
                // well. x and y are compared for usable samples only.
                ASSERT_EQ(Bits(e.mapped.z()[i]), Bits(ref.mapped.z()[i])) << count << " " << i;
                if (!u) continue;
                usable++;
                EXPECT_EQ(Bits(e.mapped.x()[i]), Bits(ref.mapped.x()[i])) << count << " " << i;
                EXPECT_EQ(Bits(e.mapped.y()[i]), Bits(ref.mapped.y()[i])) << count << " " << i;
                box[0] = std::min(box[0], ref.mapped.x()[i]);
                box[1] = std::min(box[1], ref.mapped.y()[i]);
                box[2] = std::max(box[2], ref.mapped.x()[i]);
                box[3] = std::max(box[3], ref.mapped.y()[i]);
            }
            // Guards against an empty test: for 64 samples more than 8 must be usable and at least
            // one rejected.
            EXPECT_GT(usable, count / 8) << count;
            EXPECT_LT(usable, count) << count;
            for (int k = 0; k < 4; k++) EXPECT_EQ(e.bbox[k], box[k]) << count << " " << k;
        }
}

TEST(ArbMapSamples, MarginDepthAndLensEdges) {
    // With g = 1 + k r², the distorted radius r * g stops growing where g = 2/3 for negative k. At
    // (0.8, 0.2) r² = 0.68 and g = 0.66, past the fold; at (0.78, 0.2) r² = 0.6484 and g = 0.6758,
    // just before it. The folded point would land at x = 49.5 + 50 * 0.8 * 0.66 = 75.9, well
    // inside the margin, so the fold alone rejects it.
    SolverLensModel neg;
    neg.distort = -0.5;
    SolverLensModel pos;
    pos.distort = 0.5;
    SolverLensEngine negLens(neg, 1), posLens(pos, 1);
    // The margin is inclusive: u = -0.75 gives 49.5 - 37.5 = 12 and u = 0.75 gives 87, which is 12
    // short of the last column, 99. A shift of 1e-12 in u, far below a pixel, is already outside.
    struct Case {
        const char* name;
        Vector p;
        // Depth must be strictly greater than the limit, so depth 0 fails at limit 0 and passes at
        // -1. At depth 0 there is no division and x is used as it stands: 49.5 + 50 * 0.1 = 54.5.
        double nearLimit;
        const SolverLensEngine* lens;
        bool usable;
        double px;
    } cases[] = {
        {"at left margin", {-0.75, 0, 1}, 0.01, nullptr, true, 12},
        {"at right margin", {0.75, 0, 1}, 0.01, nullptr, true, 87},
        {"a hair left", {-0.75 - 1e-12, 0, 1}, 0.01, nullptr, false, 0},
        {"a hair right", {0.75 + 1e-12, 0, 1}, 0.01, nullptr, false, 0},
        {"depth 0, near limit below", {0.1, 0.1, 0}, -1, nullptr, true, 54.5},
        {"depth 0, near limit 0", {0.1, 0.1, 0}, 0, nullptr, false, 0},
        {"behind", {0.1, 0.1, -1}, 0.01, nullptr, false, 0},
        {"negative k folds", {0.8, 0.2, 1}, 0.01, &negLens, false, 0},  // g = 0.66
        {"negative k holds", {0.78, 0.2, 1}, 0.01, &negLens, true, 49.5 + 50 * 0.78 * 0.6758},
        {"positive k", {0.5, 0.2, 1}, 0.01, &posLens, true, 49.5 + 50 * 0.5 * 1.145},
    };
    // Each case runs as a lone sample and as 64 copies, so that the edge rules hold for small and
    // large counts alike.
    for (const Case& c : cases)
        for (int copies : {1, 64}) {
            ArbElement e(nullptr, 0, nullptr);
            View(e, c.nearLimit);
            e.lensEngine = c.lens;
            Put(e, std::vector<Vector>(size_t(copies), c.p));
            e.MapSamples();
            for (int i = 0; i < copies; i++) {
                ASSERT_EQ(ArbUsable(e.mapped.z()[i]), c.usable) << c.name << " " << copies;
                if (c.usable) {
                    EXPECT_NEAR(e.mapped.x()[i], c.px, 1e-9) << c.name;
                }
            }
            if (!c.usable) {
                // With no usable sample the box keeps its starting value.
                EXPECT_EQ(e.bbox[0], 1e30) << c.name;
            }
        }
}

// One-plane float image with I(X, Y) = 2X + 3Y.
std::unique_ptr<ZPImage> Ramp(int w, int h, int ox = 0, int oy = 0) {
    // Bilinear sampling reproduces a linear ramp exactly, so the tests can compute the expected
    // value at any position. The ramp is written in absolute coordinates: with origin (5, 3) the
    // first pixel holds 2 * 5 + 3 * 3 = 19.
    auto img = std::make_unique<ZPImage>(w, h, 1);
    img->originX = ox;
    img->originY = oy;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) img->At(x, y, 0) = float(2 * (x + ox) + 3 * (y + oy));
        img->ZeroPadding(y);
    }
    return img;
}

TEST(ArbPatches, AxisAlignedAndTurnedAreBilinear) {
    auto img = Ramp(60, 50, 5, 3);
    ZPImage patch(16, 16, 1);
    // The patch is centred between its pixels 7 and 8, hence the 7.5. Its first pixel lies at
    // (22.75, 13.1) and should read 45.5 + 39.3 = 84.8.
    ASSERT_EQ(ArbSampleNR(30.25, 20.6, img.get(), &patch), 0);
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++)
            EXPECT_NEAR(patch.At(c, r, 0), 2 * (30.25 - 7.5 + c) + 3 * (20.6 - 7.5 + r), 2e-4)
                << c << "," << r;
    const double th = 0.5;
    ASSERT_EQ(ArbSampleRot(30.25, 20.6, std::cos(th), std::sin(th), img.get(), &patch), 0);
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) {
            // Turned grid in image-local coordinates, then back to absolute.
            const double u = 30.25 + (c - 7.5) * std::cos(th) - (r - 7.5) * std::sin(th);
            // Column and row offsets from the centre are turned by th, so a patch pixel steps
            // along (cos, sin) across and (-sin, cos) down. A wrong sign in the sampler would
            // change the values, because the ramp has different slopes in X and Y.
            const double v = 20.6 + (c - 7.5) * std::sin(th) + (r - 7.5) * std::cos(th);
            EXPECT_NEAR(patch.At(c, r, 0), 2 * u + 3 * v, 2e-4) << c << "," << r;
        }
}

TEST(ArbPatches, EdgeRules) {
    auto img = Ramp(40, 40, 10, 20);
    ZPImage patch(16, 16, 1);
    // The patch starts at x0 = x - 7.5, rounded down, and needs 17 columns: 16 pixels plus one
    // neighbour for interpolation. In the 40-wide image with origin 10, x = 40.5 gives 33 - 10 +
    // 17 = 40, which just fits, and x = 41.5 gives 41, which does not.
    struct Case {
        double x, y;
        int nr;
    } nr[] = {
        {17.5, 27.5, 0},            // origin exactly at the region's corner
        {17.49, 27.5, 1},           // x0 one column left of it
        {17.5 + 23, 27.5 + 23, 0},  // x0 - ox + 17 = 40
        {17.5 + 24, 27.5, 1},
    };
    for (const Case& c : nr) EXPECT_EQ(ArbSampleNR(c.x, c.y, img.get(), &patch), c.nr) << c.x << " " << c.y;
    // For a turned patch the limit applies to the rounded centre, whatever the angle. A corner
    // lies 7.5 * sqrt(2), about 10.6 pixels, from the centre, which the 12 pixels on the low side
    // and 13 on the high side cover.
    struct Rot {
        double x, y;
        int rc;
    } rot[] = {
        {22, 32, 0},            // centre 12 from left and top
        {21.49, 32, 1},         // rounds to 11
        {10 + 27, 20 + 27, 0},  // 27 + 13 = 40
        {10 + 27.6, 32, 1},     // rounds to 28
    };
    for (const Rot& c : rot) EXPECT_EQ(ArbSampleRot(c.x, c.y, 0.8, 0.6, img.get(), &patch), c.rc) << c.x;
    // Huge and NaN centres must be refused before they become pixel indices, since converting such
    // a value to int is undefined in C++.
    EXPECT_EQ(ArbSampleNR(1e300, 30, img.get(), &patch), 1);
    EXPECT_EQ(ArbSampleRot(NAN, 30, 1, 0, img.get(), &patch), 1);
}

TEST(ArbMaskFOM, FlatAndUnitDifferences) {
    ZPImage a(16, 16, 1), b(16, 16, 1), two(16, 16, 2);
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) {
            a.At(c, r, 0) = 0.3f;
            b.At(c, r, 0) = 0.3f;
            two.At(c, r, 0) = two.At(c, r, 1) = 0;
        }
    EXPECT_EQ(ArbMaskFOM(&a, &b, myMask.Window()), 0);
    EXPECT_EQ(ArbMaskFOM(&two, &two, myMask.Window()), 0);
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) b.At(c, r, 0) = 1.3f;
    // The normaliser scales the windowed sum so that a difference of 1 at all pixels of one plane
    // scores 1.
    EXPECT_NEAR(ArbMaskFOM(&a, &b, myMask.Window()) * myMask.Normaliser(), 1.0, 1e-5);

    ZPImage c3(16, 16, 3), d3(16, 16, 3);
    for (int p = 0; p < 3; p++)
        for (int r = 0; r < 16; r++)
            for (int c = 0; c < 16; c++) {
                c3.At(c, r, p) = 0;
                d3.At(c, r, p) = float(p + 1);
            }
    // Differences of 1, 2 and 3 in the three planes give 6, so absolute differences are added over
    // the planes without averaging; squares would give 14.
    EXPECT_NEAR(ArbMaskFOM(&c3, &d3, myMask.Window()) * myMask.Normaliser(), 6.0, 1e-5);
}

TEST(ArbComputeFOM, ReferenceAgainstImageAndLostSamples) {
    // Samples: 0 well inside, 1 inside the margin rule but its reference cannot
    // be cut, 2 unusable.
    ArbElement e(nullptr, 0, nullptr);
    View(e);
    // Sample 1 maps to x = 49.5 - 49 = 0.5, which the usual margin would reject. With the margin
    // at 0 it stays usable, but a 16-pixel patch around it would begin left of the image, so it
    // gets no reference.
    e.totalMargin = 0;
    Put(e, {{-0.1, 0.05, 1}, {-0.98, 0, 1}, {0, 0, -1}});
    e.MapSamples();
    ASSERT_TRUE(ArbUsable(e.mapped.z()[1]));
    ZPImage ones(100, 80, 1), zeros(100, 80, 1);
    for (int y = 0; y < 80; y++) {
        for (int x = 0; x < 100; x++) {
            ones.At(x, y, 0) = 1;
            zeros.At(x, y, 0) = 0;
        }
        ones.ZeroPadding(y);
        zeros.ZeroPadding(y);
    }
    e.GetRefPats(&ones);
    ASSERT_NE(e.refPats[0], nullptr);
    EXPECT_EQ(e.refPats[1], nullptr);
    EXPECT_EQ(e.refPats[2], nullptr);

    ArbFOMElement out(3);
    ArbComputeFOMTask task(1);
    task.Setup(&e, &out, &zeros);
    task.Run(0, 3, 0);
    // Samples without a reference are skipped with count 0 and are not counted as lost. Lost is
    // for samples that have a reference but whose patch cannot be cut from the current frame.
    EXPECT_EQ(task.lost, 0);
    EXPECT_NEAR(out.Sample(0).sum, 1.0, 1e-6);
    EXPECT_EQ(out.Sample(0).count, 1.0);
    EXPECT_EQ(out.Sample(1).count, 0.0);
    EXPECT_EQ(out.Sample(2).count, 0.0);

    task.Setup(&e, &out, &ones);
    task.Run(0, 1, 0);
    EXPECT_EQ(out.Sample(0).sum, 0);

    // The frame's sampled region is smaller than the reference frame's: the
    // patch of sample 0 cannot be cut and counts as lost.
    ZPImage small(20, 20, 1);
    task.Setup(&e, &out, &small);
    task.Run(0, 1, 0);
    EXPECT_EQ(task.lost, 1);
    EXPECT_EQ(out.Sample(0).count, 0.0);

    // Pushed patterns come back; the current set is empty meanwhile.
    ZPImage* first = e.refPats[0];
    // Pushing sets the current patterns aside and popping brings them back in place of those cut
    // in between. The check compares pointers, so the very same patch must return, not an equal
    // copy.
    e.PushRefs();
    EXPECT_EQ(e.refPats, nullptr);
    e.GetRefPats(&zeros);
    e.PopRefs();
    EXPECT_EQ(e.refPats[0], first);
    EXPECT_EQ(e.pushedRefs, nullptr);
}

TEST(ArbComputeFOM, SameOnOneAndEightThreads) {
    ArbElement e(nullptr, 0, nullptr);
    View(e);
    e.spinny = 1;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-0.9, 0.9);
    std::vector<Vector> pts;
    for (int i = 0; i < 300; i++) {
        // The draws in a fixed order (y first, the order the pool test was set on):
        // a call's arguments are evaluated in none.
        const double y = u(rng);
        pts.push_back(Vector(u(rng), y, 1));
    }
    Put(e, pts);
    e.MapSamples();
    ZPImage a(100, 80, 1), b(100, 80, 1);
    for (int y = 0; y < 80; y++) {
        for (int x = 0; x < 100; x++) {
            a.At(x, y, 0) = float(std::sin(x * 0.3) * std::cos(y * 0.2));
            b.At(x, y, 0) = float(std::sin(x * 0.31 + 0.1) * std::cos(y * 0.2));
        }
        a.ZeroPadding(y);
        b.ZeroPadding(y);
    }
    e.GetRefPats(&a);
    {
        // The patterns cut on a pool equal the serial ones.
        ParallelServer pool(8);
        // The server pointer is global, so it is swapped for the local pool and put back before
        // the block ends; otherwise it would point to a destroyed pool.
        ParallelServer* saved = task_server;
        task_server = &pool;
        ArbElement p(nullptr, 0, nullptr);
        View(p);
        Put(p, pts);
        p.MapSamples();
        p.GetRefPats(&a);
        task_server = saved;
        int cut = 0;
        for (int i = 0; i < 300; i++) {
            ASSERT_EQ(p.refPats[i] != nullptr, e.refPats[i] != nullptr) << i;
            if (!p.refPats[i]) continue;
            cut++;
            for (int r = 0; r < 16; r++)
                for (int c = 0; c < 16; c++) ASSERT_EQ(p.refPats[i]->At(c, r, 0), e.refPats[i]->At(c, r, 0));
        }
        // Without this the comparison could pass on two sets of null patterns. The number cut
        // depends on the drawn points, hence on the fixed order of the draws.
        EXPECT_GT(cut, 200);
    }
    // Taken before W turns, so that it records the pose the references were cut in. The samples
    // are then mapped again, while the reference patches stay as they were.
    e.SetRefCam2Obj();
    e.W.FromYXZ(Vector(0, 0, 0.2));  // turned in the image since the reference
    e.MapSamples();
    std::vector<ArbSumCount> want;
    // One thread comes first because its results are the reference for the run with eight.
    for (int threads : {1, 8}) {
        ParallelServer pool(threads);
        ArbComputeFOMTask task(1);
        ArbFOMElement out(300);
        task.Setup(&e, &out, &b);
        pool.Run(&task, 0, 300, 16);
        if (threads == 1) {
            for (int i = 0; i < 300; i++) want.push_back(out.Sample(i));
            EXPECT_GT(out.Sample(0).sum + out.Sample(1).sum + out.Sample(2).sum, 0);
            continue;
        }
        for (int i = 0; i < 300; i++) {
            // Equality is exact: a sample's score must not depend on which thread works on it or
            // on how the range is split.
            EXPECT_EQ(out.Sample(i).sum, want[size_t(i)].sum) << i;
            EXPECT_EQ(out.Sample(i).count, want[size_t(i)].count) << i;
        }
    }
}

TEST(ArbSamples, HybridValues) {
    ArbElement e(nullptr, 0, nullptr);
    View(e);
    e.aspect = 2;
    e.worldSize = 4;
    e.invSqWidth = 1.0 / (100 * 100);
    e.W.SetOffset(Vector(1, 0, 0));
    Put(e, {{0, 0, 1}, {0.1, 0.2, 1}});
    e.MapSamples();  // sample 1 at local (0.1, 0.2, 1): u = 1.1
    ArbTrackerRec r3, r2;
    r3.is3D = 1;
    r3.weight = 0.5;
    r3.worldX = 1;
    r3.worldY = 2;
    r3.worldZ = 1;  // 2 from the sample's world position (1, 0, 1)
    r2.weight = 2;
    // The tracker is 30 pixels away across and 8 down. The vertical distance is divided by the
    // aspect of 2, so the squared distance is 900 + 16, not 900 + 64; scaled by 1 / width² and the
    // weight 2 this gives 0.1832.
    r2.imageX = e.mapped.x()[1] - 30;
    r2.imageY = e.mapped.y()[1] + 8;
    e.trackers = {r3, r2};
    ArbFOMElement out(2);
    e.ComputeFOMhybrid(&out);
    // The squared world distance 4 is divided by worldSize² = 16 and multiplied by the weight 0.5,
    // giving 0.125. The count carries the weight, so a later division yields a weighted mean.
    EXPECT_DOUBLE_EQ(out.Sample(0).sum, 0.5 * 4 / 16);
    EXPECT_EQ(out.Sample(0).count, 0.5);
    EXPECT_NEAR(out.Sample(1).sum, 2 * (900 + 16) / 10000.0, 1e-12);
    EXPECT_EQ(out.Sample(1).count, 2);
}

TEST(ArbSamples, PartialDerivsMatchDifferences) {
    ArbElement e(nullptr, 0, nullptr);
    View(e);
    e.W.FromYXZ(Vector(0.2, -0.3, 0.1));
    e.W.SetOffset(Vector(0.1, 0.2, 4));
    e.lensTransform.SetDiag(Vector(1.7, 1.7, 1));
    const Vector p(0.3, -0.2, 0.5);
    Vector dx, dy;
    e.PartialDerivs(p, dx, dy);
    // An independent projection to compare with. The pixel centres 49.5 and 39.5 are left out
    // because they cancel in a difference.
    auto pix = [&](const Vector& q) {
        const Vector m = q * (e.W * e.worldToCamera * e.lensTransform);
        return PoinT(m.x / m.z * 50, m.y / m.z * 40);
    };
    // Central differences have an error of order h², so with h = 1e-6 it is mostly rounding that
    // the tolerance of 1e-5 has to cover. The offset of 4 in z keeps the depth well away from 0.
    const double h = 1e-6;
    const Vector axes[3] = {{h, 0, 0}, {0, h, 0}, {0, 0, h}};
    const double gx[3] = {dx.x, dx.y, dx.z}, gy[3] = {dy.x, dy.y, dy.z};
    for (int k = 0; k < 3; k++) {
        const PoinT a = pix(p + axes[k]), b = pix(p - axes[k]);
        EXPECT_NEAR(gx[k], (a.x - b.x) / (2 * h), 1e-5) << k;
        EXPECT_NEAR(gy[k], (a.y - b.y) / (2 * h), 1e-5) << k;
    }
}

}  // namespace
