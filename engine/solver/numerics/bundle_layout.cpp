// The bundle's layout: which solve values are variables of the sparse normal
// equations, their columns, the frame blocks that gather each frame's pose
// (and per-frame lens) variables, and the arrays holding the equations.
//
// Point columns come first (0 .. colL - 1, three per tracker), then the
// shared L columns (lenses, holds, stereo). Frame blocks are eliminated
// before the reduced system over those columns is factored, so a block's
// point band should stay narrow: lenses with several co-solved objects and
// stereo pairs sort their trackers by the middle of their weighted range.

#include <algorithm>

#include "engine/platform/parallel_server.h"
#include "engine/solver/driver/crank.h"

namespace {

// Position columns start at frameCol + 3 in a block, so a tripod object, with no position to
// solve, keeps just the first three columns.
int PoseSize(const ObjTrace* o) { return o->tripod ? 3 : 6; }

// Takes a null lens as inactive because a stereo pair may have no second lens. Frames past the
// lens's own end are inactive too, since the caller counts frames by the other lens.
bool LensActiveOn(const LensTrace* L, int i) { return L && i >= 0 && i < L->nframe && L->lensValid[i]; }

// The range check matters because blocks are walked by the lens's frame count, which need not
// match the object's.
bool ObjActiveOn(const ObjTrace* o, int i) { return i >= 0 && i < o->nframe && o->camValid[i]; }

// A tracker linked to an active tracker of another object: in a stereo pair
// it shares that tracker's point.
bool SharesPartner(const PtTrace* t) { return t->link && t->link_o != t->tkhosto && t->link->valid; }

// Runs before columns are handed out, so a key that is no longer solved can't keep a column from
// an earlier layout.
void ClearParmCols(ParmTrace* p) {
    if (!p) return;
    for (ParmKey& k : p->key) k.pgcol = -1;
}

}  // namespace

// Appends without clearing, so that the trackers of several objects can be gathered into one list.
// The caller empties the list before each lens.
void ObjTrace::GetAssignedPoints(Tab<PtTrace*>& list) {
    for (PtTrace* t : pt)
        if (t->pCol >= 0) list.Append(t);
}

// 0 tells the callers to take their serial path.
int Crank::PoolThreads() { return task_server ? task_server->Threads() : 0; }

// Takes the next free columns from tBcol, three per tracker in tracker order, and returns how many
// it took. With tBcol at 12, three usable trackers get 12, 15 and 18, tBcol becomes 21 and the
// result is 9. A pCol of -1 marks a tracker whose point is not a variable.
int Crank::SetupPoints(ObjTrace* o, int shared) {
    if (!o->active) {
        for (PtTrace* t : o->pt) t->pCol = -1;
        return 0;
    }
    int n = 0;
    for (PtTrace* t : o->pt) {
        // In a stereo pair a sharing tracker takes no columns here, or the same point would be
        // solved twice. SetupShared gives it the partner's column later.
        if (!t->valid || (shared && SharesPartner(t))) {
            t->pCol = -1;
            continue;
        }
        t->pCol = tBcol;
        tBcol += 3;
        n += 3;
    }
    return n;
}

// Permutes columns already taken and leaves tBcol alone. The list must therefore hold exactly the
// trackers that were given columns from first onward: a gap would leave columns without an owner.
// Sorting keeps trackers that are seen together close in column number, which narrows the blocks'
// bands.
void Crank::ReassignPoints(int first, Tab<PtTrace*>& list) {
    // Stable, so trackers that compare equal keep their gathered order and the same scene gives
    // the same columns.
    std::stable_sort(list.begin(), list.end(),
                     [](const PtTrace* a, const PtTrace* b) { return PtTraceCompare(a, b) < 0; });
    for (PtTrace* t : list) {
        t->pCol = first;
        first += 3;
    }
}

// Must follow ReassignPoints, because it copies the partner's column as it stands and a later sort
// would leave the copy pointing at another point.
void Crank::SetupShared(ObjTrace* o) {
    for (PtTrace* t : o->pt)
        if (t->valid && SharesPartner(t)) t->pCol = t->link->pCol;
}

// The size, the band and the member list grow together, and a block's number is its index in all
// of them. A caller that doesn't yet know the size passes 0 and settles it with FinishBlock. A
// band start of -1 means that no point has been seen yet.
int Crank::AddBlock(int size) {
    blockSizes.Append(size);
    blockPtStart.Append(-1);
    blockPtEnd.Append(-1);
    blockMembers.emplace_back();
    return nblk++;
}

// Settles the block added last, and no other. A size of 0 means that no pose joined, so no
// frameBlk entry names the block and its number can go to the next one.
void Crank::FinishBlock(int size) {
    if (nblk <= 0) return;
    if (size > 0) {
        blockSizes[nblk - 1] = size;
        return;
    }
    nblk--;
    blockSizes.Delete(nblk, 1);
    blockPtStart.Delete(nblk, 1);
    blockPtEnd.Delete(nblk, 1);
    blockMembers.pop_back();
}

// Widens the block's half-open point band to cover the trackers this object sees on the frame.
// Trackers at columns 6 and 21 give [6, 24), so the 12 unused columns between them are stored as
// well. Columns must be final before this runs, since the band is not recomputed after a sort.
void Crank::UpdateBRange(int blk, ObjTrace* o, int frame) {
    int32_t& s = blockPtStart[blk];
    int32_t& e = blockPtEnd[blk];
    for (const PtTrace* t : o->pt) {
        if (t->pCol < 0 || frame < 0 || frame >= t->nframe || t->samples[frame].weight == 0) continue;
        if (s < 0 || t->pCol < s) s = t->pCol;
        if (t->pCol + 3 > e) e = t->pCol + 3;
    }
}

// Columns inside a lens are numbered from 0, and gdCol holds where the lens starts in the reduced
// system. With gdCol 300, a gsCol of 0 and a quadCol of 1 stand for columns 300 and 301.
void Crank::SetupLenses() {
    for (int n = 0; n < nlens; n++) {
        LensTrace* L = lens[n];
        // Reset ahead of the activity test, so a lens that drops out of the solve doesn't keep old
        // columns.
        L->gsCol = L->quadCol = L->cubeCol = L->quartCol = L->ctrCol = L->eccCol = -1;
        L->sqslpCol = L->sqfovCol = L->shutCol = -1;
        L->gdCol = -1;
        L->gdNum = 0;
        ClearParmCols(L->anaDist);
        ClearParmCols(L->driver);
        for (ParmTrace* p : L->params) ClearParmCols(p);
        if (!L->lensActive) continue;

        int d = 0;
        if (L->lens_mode == 1 || L->lens_mode == 3) L->gsCol = d++;
        if (L->anaDist) d = L->anaDist->AssignCols(d);
        if (L->driver) d = L->driver->AssignCols(d);
        if (L->find_rolling) L->shutCol = d++;
        if (L->advLensType == 1) {
            if (L->find_quadratic) L->quadCol = d++;
            if (L->find_cubic) L->cubeCol = d++;
            if (L->find_quartic) L->quartCol = d++;
            if (L->find_center) {
                L->ctrCol = d;
                d += 2;
            }
            if (L->find_eccentricity) L->eccCol = d++;
            if (L->find_squashslope) L->sqslpCol = d++;
            if (L->find_squashfov) L->sqfovCol = d++;
        } else {
            for (ParmTrace* p : L->params) d = p->AssignCols(d);
        }
        // A lens with nothing to solve keeps gdCol at -1 and takes no room.
        if (d > 0) {
            L->gdCol = tBcol;
            L->gdNum = d;
            tBcol += d;
        }
    }
}

// Unlike lens columns, hCol is an absolute column, three for each active hold. holdCol repeats it
// per frame, so a frame finds its hold without a search.
void Crank::SetupHolds() {
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o) continue;
        std::fill(o->holdCol.begin(), o->holdCol.end(), -1);
        for (HoldTrace* h : o->hold) {
            if (!h->active) {
                h->hCol = -1;
                continue;
            }
            h->hCol = tBcol;
            tBcol += 3;
            // The hold covers f0 up to but not including f1, clipped to the frames that exist.
            // Where two active holds overlap, the later one in the list owns the frame.
            for (int f = std::max(0, h->f0); f < h->f1 && f < static_cast<int>(o->holdCol.size()); f++)
                o->holdCol[f] = h->hCol;
        }
    }
}

// Columns belong to the pair's primary lens, one absolute column per value. Everything is reset
// first, so a pair that is switched off leaves no column behind.
void Crank::SetupStereo() {
    for (int n = 0; n < nlens; n++) {
        LensTrace* L = lens[n];
        for (int ch = 0; ch < 6; ch++) L->chanCol[ch] = -1;
        for (StereoChanTrace* s : L->iodHold) s->col = -1;
        for (StereoChanTrace* s : L->vergHold) s->col = -1;
        if (L->stereoLens != 1 || !L->camera || !L->camera->stereoActive) continue;
        for (int ch = 0; ch < 6; ch++)
            if (L->chanMode[ch] == 2) L->chanCol[ch] = tBcol++;
        for (StereoChanTrace* s : L->iodHold)
            if (s->count > 0) s->col = tBcol++;
        for (StereoChanTrace* s : L->vergHold)
            if (s->count > 0) s->col = tBcol++;
    }
}

// A tracker answers for its three columns: pCol 12 matches 12, 13 and 14. Stereo partners share a
// column, so the first in object order is returned. An L column belongs to no tracker and gives
// null.
PtTrace* Crank::FindTrackerByColumn(int col) {
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o) continue;
        for (PtTrace* t : o->pt)
            if (t->valid && t->pCol >= 0 && col >= t->pCol && col < t->pCol + 3) return t;
    }
    return nullptr;
}

void Crank::SetupArrays() {
    // Every worker slot of the pool (slot 0 for inline runs) needs its scratch.
    const int workers = std::max(1, PoolThreads());
    // Scratch only grows, and ReleaseBundle leaves it in place, so later layouts reuse it. Its
    // contents are not carried over when it grows.
    if (workers > nscratch) {
        delete[] scratch6;
        delete[] scratch3;
        delete[] scratch8;
        nscratch = workers;
        scratch6 = new Matrix[6 * workers];
        scratch3 = new double[3 * workers]();
        scratch8 = new Matrix[8 * workers];
    }

    // A layout built again without a release in between replaces the arrays.
    delete[] blockDiag;
    delete[] blockDiagInv;
    delete[] blockPtCoupling;
    delete[] blockPtCouplingScaled;
    delete[] blockLCoupling;
    delete[] blockRhs;
    delete[] blockDelta;

    // Remembers how many blocks the arrays hold, which is the count ZeroBundle clears in its
    // serial form.
    nblkArrays = nblk;
    // With no blocks, one empty element is still allocated, so the pointers are never null after a
    // layout.
    const int n = std::max(1, nblk);
    blockDiag = new PoolMatrix[n];
    blockDiagInv = new PoolMatrix[n];
    blockPtCoupling = new PoolMatrix[n];
    blockPtCouplingScaled = new PoolMatrix[n];
    blockLCoupling = new PoolMatrix[n];
    blockRhs = new PoolMatrix[n];
    blockDelta = new PoolMatrix[n];
    for (int b = 0; b < nblk; b++) {
        const int size = blockSizes[b];
        // Only the band is stored: a block with band [6, 24) gets 18 point columns, and its column
        // 0 is column 6 of the reduced system. A block that sees no points gets none.
        const int m = blockPtStart[b] >= 0 ? blockPtEnd[b] - blockPtStart[b] : 0;
        blockDiag[b].Dim(size, size, matrixPool);
        blockDiagInv[b].Dim(size, size, matrixPool);
        blockPtCoupling[b].Dim(size, m, matrixPool);
        blockPtCouplingScaled[b].Dim(size, m, matrixPool);
        // The L part has no band, so each block carries the full width.
        blockLCoupling[b].Dim(size, tLcol, matrixPool);
        blockRhs[b].Dim(size, 1, matrixPool);
        blockDelta[b].Dim(size, 1, matrixPool);
    }

    reducedMatrix.Dim(tBcol, tBcol);
    reducedRhs.Dim(tBcol, 1);
    reducedDelta.Dim(tBcol, 1);
}

// The steps depend on each other: object counts decide which lenses are active, stereo activity
// decides how a lens is laid out, and the point columns must all be taken before the L columns
// follow them.
void Crank::SetupBundle() {
    // 1. Objects: bundle counts and whether each takes part.
    int totalFrames = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o) continue;
        o->aframe = o->anyCamValid;
        int live = 0;
        if (!o->ignore)
            for (const PtTrace* t : o->pt) live += t->valid ? 1 : 0;
        o->apoint = live;
        o->active = (!o->ignore && o->np > 0 && o->aframe > 0 && live > 0) ? 1 : 0;
        for (HoldTrace* h : o->hold) h->CheckActive();
        totalFrames += o->aframe;
    }
    blockSizes.ZeroCount();
    blockPtStart.ZeroCount();
    blockPtEnd.ZeroCount();
    blockMembers.clear();
    blockSizes.Reserve(totalFrames);
    blockPtStart.Reserve(totalFrames);
    blockPtEnd.Reserve(totalFrames);
    blockMembers.reserve(totalFrames);

    // 2. Lenses.
    for (int n = 0; n < nlens; n++) {
        LensTrace* L = lens[n];
        L->aframe = L->anyLensValid;
        L->asubobj = L->apoint = 0;
        for (const ObjTrace* o : L->objs) {
            if (!o->aframe) continue;
            L->asubobj++;
            L->apoint += o->apoint;
        }
        L->lensActive = (L->aframe > 0 && L->asubobj > 0) ? 1 : 0;
        L->isZoom = L->lens_mode == 2 ? 1 : 0;
    }

    // 3. Block information and stereo activity.
    for (int n = 0; n < nlens; n++) lens[n]->ClearBlockInfo();
    for (int k = 0; k < nobject; k++) {
        if (!object[k]) continue;
        object[k]->ClearBlockInfo();
        for (PtTrace* t : object[k]->pt) t->pCol = -1;
    }
    // The counts are cleared for all lenses before the next loop adds to them, since that loop
    // goes by object and not by lens.
    for (int n = 0; n < nlens; n++) {
        LensTrace* L = lens[n];
        L->anyStereoActive = 0;
        if (L->otherLens >= 0 && L->otherLens < nlens) L->CheckIdentiFOV(lens[L->otherLens]);
    }
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || !o->stereo || o->otherEye < 0 || o->otherEye >= nobject || !object[o->otherEye]) continue;
        ObjTrace* partner = object[o->otherEye];
        int on = o->is_object ? o->CheckStereoObj(partner) : o->lens->CheckStereoCam(partner);
        if (on) o->lens->anyStereoActive++;
    }

    // 4 - 6. Frame blocks and point columns, lens by lens.
    nblk = 0;
    tBcol = 0;
    std::vector<uint8_t> laidOut(std::max(1, nlens), 0);
    Tab<PtTrace*> gathered;
    // Packs the poses of one frame side by side and advances off past them. Two free objects and a
    // tripod start at 0, 6 and 12 and leave off at 15. An object without a pose on this frame
    // takes no room, so offsets can differ from frame to frame.
    auto addPoses = [&](int blk, int i, ObjTrace* o, int& off) {
        if (!o->active || !ObjActiveOn(o, i)) return;
        o->frameBlk[i] = blk;
        o->frameCol[i] = off;
        blockMembers[blk].push_back(BlockMember{o->obj, i});
        UpdateBRange(blk, o, i);
        off += PoseSize(o);
    };
    for (int n = 0; nlens > 0 && nobject > 0 && n < nlens; n++) {
        LensTrace* L = lens[n];
        if (!L->lensActive || laidOut[n]) continue;
        // First point column of this lens, from which a later sort hands the columns out again.
        const int P = tBcol;
        gathered.ZeroCount();
        LensTrace* other =
            (L->otherLens >= 0 && L->otherLens < nlens && L->otherLens != n) ? lens[L->otherLens] : nullptr;

        if (L->anyStereoActive) {
            // a. A stereo pair is laid out as one: shared points solved once.
            LensTrace* pair[2] = {L, other && !laidOut[L->otherLens] ? other : nullptr};
            for (LensTrace* X : pair) {
                if (!X) continue;
                for (ObjTrace* o : X->objs) {
                    SetupPoints(o, 1);
                    o->GetAssignedPoints(gathered);
                }
            }
            // Both eyes' trackers are sorted as one list, and only then do the sharing trackers
            // copy their columns. The blocks come last because their bands read those columns.
            ReassignPoints(P, gathered);
            for (LensTrace* X : pair)
                if (X)
                    for (ObjTrace* o : X->objs) SetupShared(o);
            for (int i = 0; i < L->nframe; i++) {
                // One active eye is enough for a block; addPoses leaves out the objects without a
                // pose there.
                if (!LensActiveOn(L, i) && !LensActiveOn(pair[1], i)) continue;
                int blk = AddBlock(0), off = 0;
                for (LensTrace* X : pair)
                    if (X)
                        for (ObjTrace* o : X->objs) addPoses(blk, i, o, off);
                if (off > 0)
                    for (LensTrace* X : pair) {
                        // Each zooming eye adds its field of view and then its frame-animated
                        // values after all the poses. With 12 pose columns and no animated values,
                        // the first eye's field of view sits at 12 and the second's at 13.
                        if (!X || !X->isZoom || !LensActiveOn(X, i)) continue;
                        X->lensFrameBlk[i] = blk;
                        X->fovCol[i] = off;
                        off = X->AssignFAParamQColumns(i, blk, off + 1);
                    }
                FinishBlock(off);
            }
            laidOut[n] = 1;
            if (pair[1]) laidOut[L->otherLens] = 1;
        } else if (L->stereoLens == 2 && other && other->anyStereoActive) {
            // b. Laid out with its primary.
            continue;
        } else if (L->lens_mode == 2) {
            // c. Zooming: the field of view and frame-animated values join each block.
            for (ObjTrace* o : L->objs) SetupPoints(o, 0);
            // A single object keeps its tracker order as it is; sorting is for objects that share
            // blocks.
            if (L->objs.size() > 1) {
                for (ObjTrace* o : L->objs) o->GetAssignedPoints(gathered);
                ReassignPoints(P, gathered);
            }
            for (int f = 0; f < L->nframe; f++) {
                if (!LensActiveOn(L, f)) continue;
                int blk = AddBlock(0), off = 0;
                for (ObjTrace* o : L->objs) addPoses(blk, f, o, off);
                int size = off;
                // Lens values join only a block that holds a pose. Otherwise the block is dropped,
                // and lensFrameBlk must not name it.
                if (off > 0) {
                    L->lensFrameBlk[f] = blk;
                    L->fovCol[f] = off;
                    size = L->AssignFAParamQColumns(f, blk, off + 1);
                }
                FinishBlock(size);
            }
            laidOut[n] = 1;
        } else {
            // d. Other lenses: objects solved relative to their camera come last.
            std::vector<ObjTrace*> shared, relative;
            for (ObjTrace* o : L->objs) (o->is_object == 1 ? relative : shared).push_back(o);
            // These take their columns before the relative objects do, so the sort from P covers
            // one unbroken run.
            for (ObjTrace* o : shared) SetupPoints(o, 0);
            if (shared.size() > 1) {
                for (ObjTrace* o : shared) o->GetAssignedPoints(gathered);
                ReassignPoints(P, gathered);
            }
            for (int f = 0; f < L->nframe; f++) {
                if (!LensActiveOn(L, f)) continue;
                int blk = AddBlock(0), off = 0;
                for (ObjTrace* o : shared) addPoses(blk, f, o, off);
                // No field of view column here, so the frame-animated values start right after the
                // poses.
                int size = off > 0 ? L->AssignFAParamQColumns(f, blk, off) : 0;
                FinishBlock(size);
            }
            // e. Blocks of their own, whether or not the object is in the bundle.
            for (ObjTrace* o : relative) {
                SetupPoints(o, 0);
                for (int f = 0; f < o->nframe; f++) {
                    // Written out instead of using addPoses, which skips an inactive object. Such
                    // an object has no point columns, so its blocks get an empty band.
                    if (!ObjActiveOn(o, f)) continue;
                    int blk = AddBlock(PoseSize(o));
                    o->frameBlk[f] = blk;
                    o->frameCol[f] = 0;
                    blockMembers[blk].push_back(BlockMember{o->obj, f});
                    UpdateBRange(blk, o, f);
                }
            }
            laidOut[n] = 1;
        }
    }
    gathered.Free();
    // From here on tBcol counts L columns. With colL at 300, three lens columns and one hold bring
    // tBcol to 306 and tLcol to 6.
    colL = tBcol;

    // 7 - 8. L columns.
    SetupLenses();
    SetupHolds();
    SetupStereo();
    tLcol = tBcol - colL;

    // 9 - 10. Arrays.
    SetupArrays();

    // 11. Objects' error weights.
    max_img_width = 1;
    for (int n = 0; n < nlens; n++)
        if (lens[n]->lensActive) max_img_width = std::max(max_img_width, lens[n]->img_width);
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o) continue;
        // Weighs an object by its image width against the widest active lens, spread over its
        // frames. At 100 frames, widths of 1920 and 3840 give 0.005 and 0.01.
        o->partialMultiplier =
            o->nframe > 0 ? static_cast<double>(o->lens->img_width) / (max_img_width * o->nframe) : 0;
    }

    // 12. Reduction block size and tiles.
    SetBlocksize();
    BuildTiles();
}

// Drops the blocks and the tile table but keeps the worker scratch and the reduced system's
// matrices.
void Crank::ReleaseBundle() {
    delete[] blockDiag;
    delete[] blockDiagInv;
    delete[] blockPtCoupling;
    delete[] blockPtCouplingScaled;
    delete[] blockLCoupling;
    delete[] blockRhs;
    delete[] blockDelta;
    // Null pointers let a second release, or the deletes in SetupArrays, pass without effect.
    blockDiag = blockDiagInv = blockPtCoupling = blockPtCouplingScaled = nullptr;
    blockLCoupling = blockRhs = blockDelta = nullptr;
    nblkArrays = 0;
    blockSizes.Free();
    blockPtStart.Free();
    blockPtEnd.Free();
    blockMembers.clear();
    blockMembers.shrink_to_fit();
    nblk = 0;
    tileBounds.clear();
    tileState.clear();
    // With no tile count, Eliminate falls back to bounds of its own.
    choNBlk = 0;
    // Comes after the block arrays are deleted, since their matrices were dimensioned from this
    // pool.
    matrixPool.Empty();
}
