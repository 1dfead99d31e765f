/*
 * Builds and tears down the working model of one solve. The constructor runs in dependency order:
 * settings, lenses, camera traces, moving-object traces, then the relations between them (links,
 * stereo pairs, inherited tripod state), and last the per-thread scratch. Objects without a usable
 * camera keep a null entry, so code that walks the object array must test for it. Save and Restore
 * pass the call on to each lens.
 */
#include "engine/solver/driver/crank.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"

namespace {

enum : int {
    kSetIterations = 102,
    kSetStopOnIterations = 103,
    kSetStopOnHPix = 104,
    kSetTroubleMode = 105,
    kSetFixedWorldScale = 109,
};

}  // namespace

Crank::Crank(Phase* ph, std::atomic<int>* cancelFlag) : phase(ph), cancel(cancelFlag) {
    BuildWorldScales();
    want_constraints = enable_constraints = phase->GetWantConstraints();
    CvxI* app = phase->engine;
    maxIterations = app->GetI(kClassScene, kSetIterations);
    fixedWorldScale = static_cast<uint32_t>(app->GetI(kClassScene, kSetFixedWorldScale));
    stopOnIterations = app->GetI(kClassScene, kSetStopOnIterations);
    stopOnHPix = app->GetD(kClassScene, kSetStopOnHPix);
    troubleMode = app->GetI(kClassScene, kSetTroubleMode);

    nraw = phase->TNTracker();
    // The entries start null, and the link pass below reads a null entry as a tracker without a
    // trace. The size is at least 1 even for an empty scene.
    raw = new PtTrace*[nraw > 0 ? nraw : 1]();

    nobject = phase->NObj();
    // Maps an object index to its lens index, -1 for anything but a camera. Camera, moving object,
    // camera gives 0, -1, 1 and nlens = 2.
    std::vector<int> lensOf(nobject > 0 ? nobject : 1, -1);
    for (int k = 0; k < nobject; k++)
        if (phase->GetObjIsCamera(k)) lensOf[k] = nlens++;
    lens = new LensTrace*[nlens > 0 ? nlens : 1]();
    for (int k = 0; k < nobject; k++)
        if (lensOf[k] >= 0) lens[lensOf[k]] = new LensTrace(phase, this, k);

    // Cameras first: a camera's trace registers itself on its lens, which the
    // moving objects' traces then read.
    object = new ObjTrace*[nobject > 0 ? nobject : 1]();
    for (int pass = 0; pass < 2; pass++) {
        for (int k = 0; k < nobject; k++) {
            if ((lensOf[k] >= 0) != (pass == 0)) continue;
            Pint parent = phase->GetObjParent(k);
            // The parent is used when it is a camera; otherwise the object's effective camera is
            // tried.
            if (parent < 0 || parent >= nobject || lensOf[parent] < 0) parent = phase->GetObjEffCamera(k);
            if (parent < 0 || parent >= nobject || lensOf[parent] < 0) continue;  // no camera: not solvable
            int n = lensOf[parent];
            object[k] = new ObjTrace(phase, k, n, lens[n]);
        }
    }
    // A separate loop, so that each lens lists its objects in index order and not in the
    // cameras-first order of construction.
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (o) lens[o->camno]->objs.push_back(o);
    }
    for (int n = 0; n < nlens; n++) lens[n]->nsubobj = static_cast<int32_t>(lens[n]->objs.size());

    SetupWeightMultipliers();

    for (int n = 0; n < nlens; n++) {
        LensTrace* L = lens[n];
        // A lens on which every object is ignored is not solved: its field of view is read from
        // the scene frame by frame and all its find flags are cleared. A lens without objects
        // counts as ignored too.
        bool allIgnored = true;
        for (ObjTrace* o : L->objs) allIgnored &= o->ignore != 0;
        if (!allIgnored) continue;
        L->lens_mode = 0;
        L->gscl = 1;
        for (int i = 0; i < L->nframe; i++) {
            double fov = 0;
            phase->GetObjFOV(L->cam, L->realFrame[i], fov);
            // The focal factor comes from the full angle in radians: a quarter turn (pi / 2) gives
            // 1.
            L->sclrat[i] = 1.0 / std::tan(fov * 0.5);
        }
        L->find_quadratic = L->find_cubic = L->find_quartic = L->find_center = 0;
        L->find_eccentricity = L->find_squashslope = L->find_squashfov = L->find_rolling = 0;
    }

    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || !o->stereo) continue;
        o->lens->stereoLens = o->stereo;
        if (o->otherEye >= 0 && o->otherEye < nobject && object[o->otherEye])
            o->lens->otherLens = object[o->otherEye]->camno;
    }

    // Links are resolved only now because the target may belong to an object built later than the
    // tracker's own. A tracker linked to itself counts as unlinked.
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o) continue;
        for (PtTrace* t : o->pt) {
            TkInt l = phase->GetTrackerLink(t->tk);
            if (l < 0 || l == t->tk) continue;
            t->link = l < nraw ? raw[l] : nullptr;
            if (!t->link) {
                t->link_o = -1;
                continue;
            }
            // A target on the same object may carry a distance; a target on another object is
            // instead counted in its isXTarget.
            t->link_o = t->link->tkhosto;
            if (t->link_o == t->tkhosto) {
                t->link_d = phase->GetTrackerDist(t->tk);
                // A distance that is not a number holds nothing (an infinite
                // one made every alignment candidate fail).
                if (!std::isfinite(t->link_d)) {
                    CrankMessage("%s: *** The distance constraint is not a finite number; it holds nothing.",
                                 static_cast<const char*>(t->name));
                    t->link_d = 0;
                }
            } else
                t->link->isXTarget++;
        }
    }

    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->seed_mode != 6) continue;
        // An object in this mode takes over the tripod state of its link master, when that has a
        // trace.
        int m = LinkMaster(k);
        if (m >= 0 && object[m]) o->tripod = object[m]->tripod;
    }

    // Must follow the loop that sets stereoLens and otherLens.
    for (int n = 0; n < nlens; n++)
        if (lens[n]->stereoLens == 1) lens[n]->ConfigureStereo(phase);

    int threads = ParallelServer::numThreads();
    // With no threads the pointers stay null and nscratch 0; with 4 threads there are 24, 12 and
    // 32 entries.
    if (threads > 0) {
        nscratch = threads;
        scratch6 = new Matrix[6 * threads];
        scratch3 = new double[3 * threads]();
        scratch8 = new Matrix[8 * threads];
    }
    InitializeCriticalSection(&critA);
    InitializeCriticalSection(&critB);
    ReadCutset();
}

Crank::~Crank() {
    // Runs while matrixPool, which the block matrices come from, still exists: members are
    // destroyed only after this body.
    ReleaseBundle();
    delete[] scratch6;
    delete[] scratch3;
    delete[] scratch8;
    // Only the array is freed here, since raw does not own the tracker traces.
    delete[] raw;
    // Objects go before the lenses they point to. Null entries are harmless to delete.
    for (int k = 0; k < nobject; k++) delete object[k];
    delete[] object;
    for (int n = 0; n < nlens; n++) delete lens[n];
    delete[] lens;
    DeleteCriticalSection(&critA);
    DeleteCriticalSection(&critB);
    if (timingFile) std::fclose(timingFile);
}

void Crank::Save() {
    for (int n = 0; n < nlens; n++) lens[n]->Save();
}

void Crank::Restore() {
    for (int n = 0; n < nlens; n++) lens[n]->Restore();
}
