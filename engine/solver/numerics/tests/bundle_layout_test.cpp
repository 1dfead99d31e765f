// The bundle's layout on shot-kit scenes: frame blocks, point and L columns,
// bands and the arrays sized from them.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/solver/numerics/tests/bundle_fixture.h"

using namespace bundle_test;
using namespace corvex::shotkit;

namespace {

// Every tracker with a column, in object and tracker order.
std::vector<PtTrace*> Columned(Crank& c) {
    // Linked trackers are listed as well as the tracker whose column they share, so one column can
    // occur more than once.
    std::vector<PtTrace*> v;
    for (int k = 0; k < c.nobject; k++)
        if (c.object[k])
            for (PtTrace* t : c.object[k]->pt)
                if (t->pCol >= 0) v.push_back(t);
    return v;
}

// Invariants of every layout: threes, bands that cover exactly the weighted
// trackers of the members, sized arrays.
void CheckLayout(Crank& c) {
    // The reduced system is the point columns, three to a point, followed directly by the L
    // columns.
    EXPECT_EQ(c.tBcol, c.colL + c.tLcol);
    EXPECT_EQ(c.colL % 3, 0);
    // These two stop the check before the loops below index by nblk into arrays of another length.
    ASSERT_EQ(c.blockSizes.Count(), c.nblk);
    ASSERT_EQ(static_cast<int>(c.blockMembers.size()), c.nblk);
    for (PtTrace* t : Columned(c)) {
        EXPECT_EQ(t->pCol % 3, 0);
        EXPECT_LT(t->pCol, c.colL);
        // Asks for the last of the three columns, so the lookup has to find the owner from inside
        // its triple. For a tracker linked to one on another host the answer is the link's target,
        // since the two share the column.
        EXPECT_EQ(c.FindTrackerByColumn(t->pCol + 2), t->link && t->link_o != t->tkhosto ? t->link : t);
    }
    for (int b = 0; b < c.nblk; b++) {
        SCOPED_TRACE(b);
        const int n = c.blockSizes[b];
        EXPECT_GT(n, 0);
        // Recomputes the band from the samples, independently of the layout code. Trackers at
        // columns 3 and 9 give s = 3 and e = 12, a width of 9; the band may also span points that
        // no member sees. Without a weighted tracker both stay -1.
        int s = -1, e = -1;
        for (const BlockMember& m : c.blockMembers[b]) {
            ObjTrace* o = c.object[m.obj];
            EXPECT_EQ(o->frameBlk[m.frame], b);
            for (PtTrace* t : o->pt) {
                // Weight counts on the member's own frame only, so a tracker widens just the bands
                // of the frames where it is weighted.
                if (t->pCol < 0 || t->samples[m.frame].weight == 0) continue;
                if (s < 0 || t->pCol < s) s = t->pCol;
                e = std::max(e, t->pCol + 3);
            }
        }
        EXPECT_EQ(c.blockPtStart[b], s);
        EXPECT_EQ(c.blockPtEnd[b], e);
        EXPECT_EQ(c.blockDiag[b].rows, n);
        EXPECT_EQ(c.blockDiagInv[b].cols, n);
        EXPECT_EQ(c.blockPtCoupling[b].cols, s >= 0 ? e - s : 0);
        EXPECT_EQ(c.blockPtCouplingScaled[b].rows, n);
        EXPECT_EQ(c.blockLCoupling[b].cols, c.tLcol);
        EXPECT_EQ(c.blockRhs[b].rows, n);
        EXPECT_EQ(c.blockDelta[b].rows, n);
    }
    EXPECT_EQ(c.reducedMatrix.rows, c.tBcol);
    EXPECT_EQ(c.reducedMatrix.cols, c.tBcol);
    EXPECT_EQ(c.reducedRhs.rows, c.tBcol);
    EXPECT_EQ(c.reducedDelta.rows, c.tBcol);
    // The first column past the points belongs to no tracker, whether or not L columns follow.
    EXPECT_EQ(c.FindTrackerByColumn(c.colL), nullptr);
}

// The plain case: 30 valid frames give 30 blocks of six pose values, with block index equal to
// frame index and the camera at offset 0 in its block.
TEST_F(BundleTest, OneCameraHasBlocksOfSixAndTrackerOrder) {
    Crank& c = Make(OneCamera(29, 60));
    c.SetupBundle();
    CheckLayout(c);
    ObjTrace* cam = c.object[0];
    EXPECT_EQ(cam->active, 1u);
    EXPECT_EQ(cam->aframe, 30);
    EXPECT_EQ(c.nblk, 30);
    for (int b = 0; b < c.nblk; b++) {
        EXPECT_EQ(c.blockSizes[b], 6);
        ASSERT_EQ(c.blockMembers[b].size(), 1u);
        EXPECT_EQ(c.blockMembers[b][0].frame, b);
        EXPECT_EQ(cam->frameCol[b], 0);
    }
    // With a single camera, columns follow tracker order without gaps: an invalid tracker takes
    // none, and the next valid one moves up.
    int next = 0;
    for (PtTrace* t : cam->pt) {
        if (!t->valid) continue;
        EXPECT_EQ(t->pCol, next);
        next += 3;
    }
    EXPECT_EQ(c.colL, next);
    EXPECT_EQ(c.tLcol, 0);  // a known lens solves nothing shared
    EXPECT_EQ(c.lens[0]->gdCol, -1);
    EXPECT_EQ(c.max_img_width, 1920);
    // One over the number of active frames, here 30.
    EXPECT_DOUBLE_EQ(cam->errWeight, 1.0 / 30);

    // A second layout starts from scratch; release empties everything.
    c.ReleaseBundle();
    EXPECT_EQ(c.nblk, 0);
    EXPECT_EQ(c.blockSizes.Count(), 0);
    c.SetupBundle();
    CheckLayout(c);
    EXPECT_EQ(c.nblk, 30);
    // Built again without a release: the same layout, nothing lost.
    c.SetupBundle();
    CheckLayout(c);
    EXPECT_EQ(c.nblk, 30);
    EXPECT_EQ(c.colL, next);
}

TEST_F(BundleTest, TripodCameraHasBlocksOfThree) {
    Crank& c = Make(OneCamera(19, 30));
    // Set before the layout is built, since it decides the block size: a tripod camera keeps three
    // of the six pose values.
    c.object[0]->tripod = 1;
    c.SetupBundle();
    CheckLayout(c);
    ASSERT_EQ(c.nblk, 20);
    for (int b = 0; b < c.nblk; b++) EXPECT_EQ(c.blockSizes[b], 3);
}

// Zooming: 6 pose values, the field of view, then the frame-animated values.
TEST_F(BundleTest, ZoomingLensAddsFieldOfViewAndAnimatedValues) {
    struct Case {
        // Size is pose values + 1 for the field of view + faNum: 6 + 1 + 0 = 7, 6 + 1 + 2 = 9, 3 +
        // 1 + 3 = 7. The first and last agree in size but not in offsets, which the loop below
        // tells apart.
        int faNum, tripod, size;
    } cases[] = {{0, 0, 7}, {2, 0, 9}, {3, 1, 7}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.faNum);
        // Each case starts from a newly made model, so no lens or tripod setting carries over.
        Crank& c = Make(OneCamera(14, 30));
        LensTrace* L = c.lens[0];
        L->lens_mode = 2;
        L->faNum = k.faNum;
        L->find_quadratic = 1;
        c.object[0]->tripod = k.tripod;
        c.SetupBundle();
        CheckLayout(c);
        EXPECT_EQ(L->isZoom, 1);
        ASSERT_EQ(c.nblk, 15);
        const int pose = k.tripod ? 3 : 6;
        for (int b = 0; b < c.nblk; b++) {
            EXPECT_EQ(c.blockSizes[b], k.size);
            EXPECT_EQ(L->lensFrameBlk[b], b);
            EXPECT_EQ(L->fovCol[b], pose);
            // The animated values directly follow the field of view; with none to solve the column
            // is -1.
            EXPECT_EQ(L->faCol[b], k.faNum ? pose + 1 : -1);
        }
        // No shot-wide field of view for a zoom; the quadratic term is local 0.
        EXPECT_EQ(L->gsCol, -1);
        EXPECT_EQ(L->quadCol, 0);
        EXPECT_EQ(L->gdCol, c.colL);
        // The quadratic term is the one L column here; the field of view and animated values live
        // in the frame blocks.
        EXPECT_EQ(L->gdNum, 1);
        EXPECT_EQ(c.tLcol, 1);
    }
}

TEST_F(BundleTest, ClassicLensColumnsInFlagOrder) {
    Crank& c = Make(OneCamera(9, 20));
    LensTrace* L = c.lens[0];
    // In this mode the field of view is a single value for the whole shot, so it takes an L column
    // and the frame blocks stay at the six pose values.
    L->lens_mode = 1;
    L->find_rolling = 1;
    L->find_quadratic = L->find_center = L->find_squashfov = 1;
    c.SetupBundle();
    CheckLayout(c);
    // Offsets are local to the lens and packed in a fixed order: 0, 1, 2, then 3 and 4 for the
    // center, then 5. A term that is not solved, such as cubeCol, gets -1 and leaves no gap.
    EXPECT_EQ(L->gsCol, 0);
    EXPECT_EQ(L->shutCol, 1);
    EXPECT_EQ(L->quadCol, 2);
    EXPECT_EQ(L->ctrCol, 3);  // two columns
    EXPECT_EQ(L->cubeCol, -1);
    EXPECT_EQ(L->sqfovCol, 5);
    EXPECT_EQ(L->gdNum, 6);
    EXPECT_EQ(c.tLcol, 6);
    for (int b = 0; b < c.nblk; b++) EXPECT_EQ(c.blockSizes[b], 6);
}

TEST_F(BundleTest, ObjectRelativeToCameraHasOwnBlocksAfterCamera) {
    ShotKitOptions o = OneCamera(19, 40);
    o.objects.push_back(MovingObject());
    o.objects[0].points = 12;
    Crank& c = Make(o);
    // The truth records say which object slot each camera and moving object was given, so the test
    // assumes no slot order.
    ObjTrace* cam = c.object[truth.cameras[0].object];
    ObjTrace* obj = c.object[truth.objects[0].object];
    ASSERT_EQ(obj->is_object, 1);
    c.SetupBundle();
    CheckLayout(c);
    ASSERT_EQ(c.nblk, 40);
    for (int f = 0; f < 20; f++) {
        EXPECT_EQ(cam->frameBlk[f], f);
        // Camera and object share the same 20 frames but no block: blocks 0 to 19 are the
        // camera's, 20 to 39 the object's.
        EXPECT_EQ(obj->frameBlk[f], 20 + f);
        EXPECT_EQ(obj->frameCol[f], 0);
        EXPECT_EQ(c.blockSizes[20 + f], 6);
    }
    int camMax = -1, next = -1;
    for (PtTrace* t : cam->pt) camMax = std::max(camMax, t->pCol);
    for (PtTrace* t : obj->pt) {
        if (t->pCol < 0) continue;
        // The object's points start right after the camera's last triple: if that begins at column
        // 117, the first object tracker is expected at 120.
        if (next < 0) next = camMax + 3;
        EXPECT_EQ(t->pCol, next);  // unsorted: tracker order
        next += 3;
    }

    // Without a tracker in the bundle the object keeps its blocks, bands empty.
    for (PtTrace* t : obj->pt) t->valid = 0;
    c.ReleaseBundle();
    c.SetupBundle();
    CheckLayout(c);
    EXPECT_EQ(obj->active, 0u);
    ASSERT_EQ(c.nblk, 40);
    for (int f = 0; f < 20; f++) EXPECT_EQ(c.blockPtStart[20 + f], -1);
}

TEST_F(BundleTest, FrameWithoutObjectInBundleHasNoBlock) {
    Crank& c = Make(OneCamera(9, 20));
    // The camera alone decides here: without it frame 4 gets no block, and later frames close the
    // gap, so frame 5 owns block 4.
    c.object[0]->SetCamValid(4, 0);  // the lens stays valid on frame 4
    c.SetupBundle();
    CheckLayout(c);
    EXPECT_EQ(c.nblk, 9);
    EXPECT_EQ(c.object[0]->frameBlk[4], -1);
    EXPECT_EQ(c.object[0]->frameBlk[5], 4);
}

TEST_F(BundleTest, StereoPairSharesLinkedPoints) {
    ShotKitOptions o = OneCamera(11, 24);
    // The second camera copies the first, so both cover the same frames and points; only the start
    // of its path differs.
    o.cameras.push_back(o.cameras[0]);
    o.cameras[1].path.startDeg = -85;
    Crank& c = Make(o);
    ASSERT_EQ(c.nlens, 2);
    ObjTrace* left = c.object[truth.cameras[0].object];
    ObjTrace* right = c.object[truth.cameras[1].object];
    // The pairing is entered on both objects and both lenses, each side naming the other.
    left->stereo = 1, right->stereo = 2;
    left->otherEye = right->obj, right->otherEye = left->obj;
    left->lens->stereoLens = 1, right->lens->stereoLens = 2;
    left->lens->otherLens = right->camno, right->lens->otherLens = left->camno;
    // The right eye's trackers of the first dozen points follow the left's.
    int linked = 0;
    for (size_t a = 0; a < truth.trackers.size(); a++) {
        const TrackerTruth& ta = truth.trackers[a];
        if (ta.camera != 1) continue;
        for (const TrackerTruth& tb : truth.trackers) {
            // Both cameras' records of a point are matched by exactly equal coordinates, without a
            // tolerance.
            if (tb.camera != 0 || tb.pos.x != ta.pos.x || tb.pos.y != ta.pos.y) continue;
            PtTrace* r = c.raw[ta.tracker];
            PtTrace* l = c.raw[tb.tracker];
            // Leaves the inner loop only. Once 12 pairs are linked, each further match ends here,
            // so the remaining right-eye trackers keep their own columns.
            if (!r || !l || !r->valid || !l->valid || linked >= 12) break;
            // The link's host is stored with it; CheckLayout compares it with the tracker's own
            // host to know which tracker a column lookup returns.
            r->link = l, r->link_o = l->tkhosto;
            linked++;
        }
    }
    ASSERT_EQ(linked, 12);
    c.SetupBundle();
    CheckLayout(c);
    EXPECT_EQ(left->stereoActive, 1);
    ASSERT_EQ(c.nblk, 12);
    for (int b = 0; b < c.nblk; b++) {
        // Both eyes of a frame share one block: six values for the left at offset 0 and six for
        // the right at offset 6.
        EXPECT_EQ(c.blockSizes[b], 12);
        ASSERT_EQ(c.blockMembers[b].size(), 2u);
        EXPECT_EQ(right->frameCol[b], 6);
    }
    int own = 0;
    for (ObjTrace* ob : {left, right})
        for (PtTrace* t : ob->pt) {
            if (!t->valid) continue;
            // A linked right-eye tracker reuses the left one's column and so is not counted as an
            // owner.
            if (ob == right && t->link) {
                EXPECT_EQ(t->pCol, t->link->pCol);
            } else {
                own++;
            }
        }
    EXPECT_EQ(c.colL, 3 * own);  // each shared point once
    // Sorted by the middle of the weighted range.
    std::vector<PtTrace*> byCol = Columned(c);
    std::sort(byCol.begin(), byCol.end(), [](PtTrace* a, PtTrace* b) { return a->pCol < b->pCol; });
    for (size_t i = 1; i < byCol.size(); i++) {
        // Neighbours with the same column are a linked pair, whose order after the sort is
        // arbitrary, so only distinct points are compared. Ties are allowed.
        if (byCol[i]->pCol != byCol[i - 1]->pCol) {
            EXPECT_LE(PtTraceCompare(byCol[i - 1], byCol[i]), 0);
        }
    }
}

TEST_F(BundleTest, InactiveLensAndHoldGetNoColumns) {
    ShotKitOptions o = OneCamera(19, 30);
    o.cameras.push_back(o.cameras[0]);
    Crank& c = Make(o);
    ObjTrace* cam = c.object[truth.cameras[0].object];
    ObjTrace* off = c.object[truth.cameras[1].object];
    // Switches the second camera and its lens off on every frame. Its lens flags are still set
    // below, to show that an inactive lens gets no columns whatever it asks for.
    for (int i = 0; i < off->nframe; i++) {
        off->SetCamValid(i, 0);
        off->lens->SetLensValid(i, 0);
    }
    off->lens->lens_mode = 1;
    off->lens->find_quadratic = 1;
    cam->lens->lens_mode = 1;
    // Holds on frames 3 .. 7 (valid) and 12 .. 15 (made invalid).
    cam->holdCol.assign(cam->nframe, -1);
    cam->holdIdx.assign(cam->nframe, -1);
    // The end frame is exclusive: 3, 8 covers frames 3 to 7.
    cam->hold.push_back(new HoldTrace(cam, 3, 8));
    cam->hold.push_back(new HoldTrace(cam, 12, 16));
    cam->nhold = 2;
    // With the lens invalid on its whole range, the second hold has no frame left to solve and
    // must get no column.
    for (int f = 12; f < 16; f++) cam->lens->SetLensValid(f, 0);
    c.SetupBundle();
    CheckLayout(c);
    EXPECT_EQ(off->lens->lensActive, 0);
    EXPECT_EQ(off->lens->gdCol, -1);
    EXPECT_EQ(off->lens->gdNum, 0);
    EXPECT_EQ(off->lens->quadCol, -1);
    EXPECT_EQ(cam->lens->gdCol, c.colL);
    EXPECT_EQ(cam->hold[0]->hCol, c.colL + 1);
    EXPECT_EQ(cam->hold[1]->hCol, -1);
    // One column for the field of view, then three for the first hold, which starts at colL + 1.
    EXPECT_EQ(c.tLcol, 4);
    for (int f = 0; f < cam->nframe; f++) EXPECT_EQ(cam->holdCol[f], f >= 3 && f < 8 ? c.colL + 1 : -1) << f;
    // Make marked these trackers valid, but with their camera off on every frame none enters the
    // bundle.
    for (PtTrace* t : off->pt) EXPECT_EQ(t->pCol, -1);
}

// Tiles over the points, then one L tile when there are L columns.
TEST_F(BundleTest, TileBoundsWithAndWithoutLColumns) {
    // Mode 0 solves no shared lens value, mode 1 solves one, so the two runs differ by a single L
    // column.
    for (int lensMode : {0, 1}) {
        SCOPED_TRACE(lensMode);
        Crank& c = Make(OneCamera(9, 60));
        c.lens[0]->lens_mode = lensMode;
        c.nominal_blocksize = 48;
        // With the table empty, the tile size is expected to be the nominal one.
        c.cutTable.clear();
        c.SetupBundle();
        CheckLayout(c);
        // Stops here on another size, because the expected bounds below step by 48. That is a
        // multiple of three, so no point is split between tiles.
        ASSERT_EQ(c.reduce_block, 48);
        std::vector<int32_t> want;
        // If all 60 points have columns, colL is 180 and the starts are 0, 48, 96, 144, the last
        // tile being 36 wide. Mode 0 then ends at 180 with 4 tiles; mode 1 adds a tile from 180 to
        // 181, making 5.
        for (int s = 0; s < c.colL; s += 48) want.push_back(s);
        if (c.tLcol > 0) want.push_back(c.colL);
        want.push_back(c.tBcol);
        EXPECT_EQ(c.tileBounds, want);
        EXPECT_EQ(c.choNBlk, static_cast<int>(want.size()) - 1);
        EXPECT_EQ(c.tLcol, lensMode == 1 ? 1 : 0);
        // One state for each pair of tiles, so 4 tiles need 16 entries and 5 need 25.
        EXPECT_EQ(c.tileState.size(), static_cast<size_t>(c.choNBlk * c.choNBlk));
    }
}

}  // namespace
