// The bundle adjustment driver: damped steps under a step-scale schedule
// judged by the net error, worse steps undone, runaway trackers caught, and
// the start, iteration and end messages of an adjustment.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

constexpr int kProgressControl = 1513;  // the solver window's progress bar, 0 to 100
constexpr UINT kSetProgress = 0x402;

void Blank(Crank& c) { c.CrankMessage("%s", ""); }

// The larger error, NaN winning: a solve whose error is NaN must not show
// the error of another object, or 0.
double LargerError(double a, double b) { return std::isnan(a) || b <= a ? a : b; }

// Whether a frame block of the layout has no active weighted tracker left,
// as caught runaways can leave it: its poses are then held by nothing, and
// the net error no longer measures them (with every tracker caught it is 0).
bool SomeBlockLostItsTrackers(const Crank& c) {
    // A block counts as held once one of its frames has a qualifying tracker, since several frames
    // may share a block. With no blocks the search at the end finds nothing and the answer is
    // false.
    std::vector<char> held(std::max(0, c.nblk), 0);
    for (int k = 0; k < c.nobject; k++) {
        const ObjTrace* o = c.object[k];
        if (!o || !o->active) continue;
        for (int i = 0; i < o->nframe && i < static_cast<int>(o->frameBlk.size()); i++) {
            const int b = o->frameBlk[i];
            if (b < 0 || b >= c.nblk || held[b]) continue;
            for (const PtTrace* t : o->pt)
                if (t->valid && t->pCol >= 0 && i < t->nframe && t->samples[i].weight != 0) {
                    held[b] = 1;
                    break;
                }
        }
    }
    return std::find(held.begin(), held.end(), 0) != held.end();
}

void NoTrackersMessages(Crank& c) {
    c.CrankMessage("%s", "*** CRUCIAL: Some active frames no longer have any trackers, abort. ****");
    c.CrankMessage("%s", "Use 'Unsolve frames' on Advanced Solver Settings to fix this.");
}

}  // namespace

// Reports how much of the solve the coming adjustment covers and moves the progress bar. Frames
// make up 66 of the 100 points and trackers 34: with 30 of 100 frames and 20 of 40 points active,
// x is 19.8 + 17 = 36.8, so solveProgress becomes 0.368 and the bar shows 37.
void Crank::BundleStartMessage() {
    int inBundle = 0, others = 0, af = 0, rf = 0, ap = 0, rp = 0;
    // Frames and trackers not in the bundle yet are the work that remains.
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->ignore) continue;
        if (o->active)
            inBundle++;
        else
            others++;
        af += o->aframe;
        rf += std::max(0, o->nframe - o->aframe);
        ap += o->apoint;
        rp += std::max(0, o->np - o->apoint);
    }
    CrankMessage("Beginning optimization: %d/%d objs, %d/%d frms, %d/%d pts active/remaining.", inBundle,
                 others, af, rf, ap, rp);
    // With nothing counted on a side, that side counts as complete.
    const double x =
        (af + rf > 0 ? 66.0 * af / (af + rf) : 66.0) + (ap + rp > 0 ? 34.0 * ap / (ap + rp) : 34.0);
    // Stored before the window is looked up, so progress is kept even when there is no solver
    // window to show it.
    solveProgress = x / 100.0;
    CvxI* app = Engine();
    if (app && app->solverWnd)
        SendMessage(GetDlgItem(app->solverWnd, kProgressControl), kSetProgress,
                    static_cast<WPARAM>(std::lround(x)), 0);
}

// The error argument is ignored: the printed figure is the largest neterr among the active
// objects, with NaN taking precedence. Mode 0 begins a line, while modes 1 and 2 start with a
// carriage return to redraw it, mode 2 with the closing wording.
void Crank::IterMessage(int i, double, int mode) {
    LensTrace* best = nullptr;
    // The field of view shown comes from the active lens with the most active frames; on a tie the
    // earlier lens stays. Without an active lens nothing is printed.
    for (int n = 0; n < nlens; n++)
        if (lens[n]->lensActive && (!best || lens[n]->aframe > best->aframe)) best = lens[n];
    if (!best) return;
    double shown = 0;
    for (int k = 0; k < nobject; k++)
        if (object[k] && object[k]->active) shown = LargerError(shown, object[k]->neterr);
    char prefix[64];
    if (mode == 0)
        std::snprintf(prefix, sizeof prefix, "%d Iterations, ", i);
    else if (mode == 1)
        std::snprintf(prefix, sizeof prefix, "\r%d Iterations, ", i);
    else
        std::snprintf(prefix, sizeof prefix, "\rOptimization complete, %d iterations, ", i);
    if (best->isVR) {
        CrankMessage("%sRMS error %.2lf hpix (360VR)", prefix, shown);
        return;
    }
    // The last valid lens frame supplies the zoom. The search stops above frame 0, which is
    // therefore the fallback when no later frame is valid.
    int last = 0;
    for (int f = best->nframe - 1; f > 0; f--)
        if (!best->lensValid.empty() && best->lensValid[f]) {
            last = f;
            break;
        }
    // The same relation as in the write-back of lenses: a factor of 2 gives 2 * atan(1/2), about
    // 53.1 degrees. A lens without frames has no sclrat entry to read, so gscl alone is used.
    const double factor = best->nframe > 0 ? best->sclrat[last] * best->gscl : best->gscl;
    const double fov = 2 * std::atan(1.0 / factor) * 57.29577951308232;
    CrankMessage("%sRMS error %.2lf hpix (FOV %.1lf deg)", prefix, shown, fov);
}

// Runs two tests on each valid tracker that is not already far: whether it lies behind the camera
// on its anchor frame, and whether it lies too far from the camera path for its depth to mean
// anything. Returns the number of trackers changed, so that the caller knows its saved state and
// error are out of date.
int Crank::CatchRunaways() {
    int caught = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->lens->isVR || o->ignore || !o->active) continue;
        LensTrace* L = o->lens;
        // The box starts inside out, so lo[0] > hi[0] after the loop means that no frame had a
        // valid pose.
        double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
        double fsum = 0;
        int fcount = 0;
        for (int f = 0; f < o->nframe; f++) {
            if (o->camValid[f])
                for (int i = 0; i < 3; i++) {
                    lo[i] = std::min(lo[i], o->Pc[f].data[i]);
                    hi[i] = std::max(hi[i], o->Pc[f].data[i]);
                }
            if (!L->lensValid.empty() && f < L->nframe) {
                fsum += L->sclrat[f] * L->gscl;
                fcount++;
            }
        }
        if (lo[0] > hi[0] || fcount == 0) continue;
        const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        // A path that never moves would make R zero, and every tracker would then count as too
        // distant.
        if (extent == 0) continue;
        const double fmean = fsum / fcount;
        // R is the distance at which the longest side of the path's box spans only the mean field
        // of view divided by img_width. With img_width 1920, an extent of 10 and fmean 2, the view
        // is 0.927 radians and R is about 20700.
        const double R = L->img_width * extent / (2 * std::atan(1.0 / fmean));
        const double centre[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
        const uint32_t farMode = o->no_far_convert;

        for (int j = 0; j < o->np; j++) {
            PtTrace* t = o->pt[j];
            if (!t->valid || t->isFar) continue;
            const double* P = t->pos.data;
            // The anchor is the tracker's first weighted frame.
            const int a = t->fFirst;
            // Without a valid pose on the anchor frame the depth test is skipped, but the distance
            // test below still applies.
            if (a >= 0 && a < o->nframe && o->camValid[a]) {
                // Rotations are stored row by row, so offset 6 is the third row, the one that
                // yields depth.
                const double* r3 = o->Rc[a].data + 6;
                const double* Q = o->Pc[a].data;
                double D;
                if (o->is_object == 0) {
                    // For a camera Pc is its position, so it is subtracted before the rotation.
                    D = r3[0] * (P[0] - Q[0]) + r3[1] * (P[1] - Q[1]) + r3[2] * (P[2] - Q[2]);
                } else if (o->is_object == 1 || !L->camera) {
                    // Here the pose takes object points straight into camera space, so the
                    // translation is added after the rotation and only the third component is
                    // needed.
                    D = r3[0] * P[0] + r3[1] * P[1] + r3[2] * P[2] + Q[2];
                } else {
                    const double* Rm = o->Rc[a].data;
                    const double* r3c = L->camera->Rc[a].data + 6;
                    const double* Qc = L->camera->Pc[a].data;
                    // A world-locked object's point goes to the world first, then relative to its
                    // camera's position, and is finally projected on the camera's third row. Both
                    // traces are read at index a, so their frames must correspond.
                    D = 0;
                    for (int i = 0; i < 3; i++) {
                        const double v =
                            Rm[3 * i] * P[0] + Rm[3 * i + 1] * P[1] + Rm[3 * i + 2] * P[2] + Q[i] - Qc[i];
                        D += r3c[i] * v;
                    }
                }
                // The camera looks along -r3: a positive depth is behind it.
                // Caught (disable) keeps it from being estimated again.
                if (D > 0) {
                    t->valid = 0;
                    t->disable = 1;
                    o->ModifyHardwired(j);
                    caught++;
                    continue;
                }
            }
            const double dx = P[0] - centre[0], dy = P[1] - centre[1], dz = P[2] - centre[2];
            const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
            // Trackers with a locked coordinate, linked stereo trackers and golden ones keep their
            // position however distant they are. Moving objects are exempt as well: their points
            // are in object space, where a distance from the centre of the path says nothing.
            if (dist <= R || (t->consMask & 7) || (o->stereo && t->link) || o->is_object != 0 || t->golden)
                continue;
            if (farMode == 0) {
                // A far tracker keeps only its direction from the path's centre, scaled to the
                // world size: an offset of (30000, 0, 40000) with wld_scale 100 becomes (60, 0,
                // 80). As far trackers are skipped above, a second call does not quarter the
                // weights again.
                t->pos.data[0] = dx / dist * o->wld_scale;
                t->pos.data[1] = dy / dist * o->wld_scale;
                t->pos.data[2] = dz / dist * o->wld_scale;
                t->isFar = 1;
                for (PtSample& s : t->samples) s.weight *= 0.25f;
            } else if (farMode == 2 || farMode == 3) {
                // Inactive and caught; the write-back makes it zero-weighted
                // in mode 2 and lists it unsolved in mode 3.
                t->valid = 0;
                t->disable = 1;
            } else {
                continue;
            }
            o->ModifyHardwired(j);
            caught++;
        }
    }
    return caught;
}

int Crank::Bundle() {
    // A camera whose origin and size are chosen for its distance locks is
    // first adjusted without them: chosen on a path not yet adjusted, the
    // origin stood off where the trackers put it, and the locks then bent
    // the path to meet them.
    bool aside = false;
    for (int k = 0; k < nobject; k++) {
        // Only the yes or no answer matters here; the two flags the call fills in are not used.
        bool scaleFree, originFree;
        if (ChoosesDistanceGauge(k, scaleFree, originFree)) object[k]->distanceLocksAside = 1, aside = true;
    }
    if (aside) {
        const int r = BundleRun();
        // The locks come back before the result is looked at, so a failed first run cannot leave
        // them switched off.
        for (int k = 0; k < nobject; k++)
            if (object[k]) object[k]->distanceLocksAside = 0;
        if (!r) return 0;
        if (!MeetDistanceLocks()) {
            // The first run left its own successful ending in bundleEnd, which has to be replaced.
            bundleEnd = kBundleFailed;
            return 0;
        }
    }
    return BundleRun();
}

// One complete adjustment. Returns 1 when the solve may continue and 0 when it must stop, with
// bundleEnd giving the reason in both cases.
int Crank::BundleRun() {
    for (int k = 0; k < nobject; k++)
        if (object[k]) object[k]->AdjustHardwiredConstraints(0);
    bundleEnd = kBundleNone;
    stepEnd = kStepNone;
    // A reused layout is neither rebuilt nor checked again for blocks without trackers.
    if (!reuse_bundle) {
        ReleaseBundle();
        SetupBundle();
        for (int b = 0; b < nblk; b++)
            if (blockPtStart[b] < 0) {
                NoTrackersMessages(*this);
                bundleEnd = kBundleNoTrackers;
                if (cancel) cancel->store(1);
                return 0;
            }
    }
    BundleStartMessage();

    // The starting error and state are the baseline: if the very first step is worse, Restore has
    // something to return to.
    double rms0 = NetRMS(1);
    Save();
    diagAdder = 0;
    double s = 0.3;
    latch_SVD = troubleMode == 3 ? 1 : 0;
    uTimer wall;
    wall.Start();
    IterMessage(0, rms0, 0);

    int stall = 0, i = 0;
    bool cancelled = false;
    for (; i < maxIterations; i++) {
        if (PleaseCancel()) {
            cancelled = true;
            break;
        }
        const int r = BundleStep(s);
        // A negative result is a failure and takes the same way out as a cancel; a positive one
        // ends the loop normally. Zero means a step was taken and must now be judged by its error.
        if (r < 0) {
            bundleEnd = kBundleFailed;
            cancelled = true;
            break;
        }
        if (r > 0) {
            bundleEnd = stepEnd == kStepConverged ? kBundleConverged : kBundleStepStopped;
            break;
        }
        const double rms = NetRMS(1);
        // The relative change is negative for an improvement. A rise from 2.0 to 3.2 gives 0.6 and
        // quarters the scale, while a rise to 2.5 gives 0.25 and halves it. A baseline of zero is
        // kept out of the division.
        const double rel = rms0 != 0 ? (rms - rms0) / rms0 : 0.0;
        if (rms > rms0) {
            s *= rel > 0.5 ? 0.25 : 0.5;
            // Undone before the scale is tested, so that giving up also leaves the best state in
            // place. From 0.3, it takes 22 halvings in a row to fall below 1e-7.
            Restore();
            if (s < 1e-7) {
                bundleEnd = kBundleScaleExhausted;
                break;
            }
            stall = 0;
        } else {
            // A step of scale s is expected to remove about that share of the error. At s = 0.3,
            // going from 10 to 7 beats 0.27 and raises s to 0.9; going from 10 to 8 does not, and
            // the sixth such step without a rejection between doubles s, up to 1.
            if (-rel > 0.9 * s) {
                s = 0.9;
                stall = 0;
            } else if (++stall == 6) {
                s = std::min(1.0, 2 * s);
                stall = 0;
            }
            rms0 = rms;
            Save();
            const int caught = CatchRunaways() + VRCatchRunaways();
            if (caught > 0) {
                CrankMessage("Caught %d runaway trackers", caught);
                Blank(*this);
                if (SomeBlockLostItsTrackers(*this)) {
                    NoTrackersMessages(*this);
                    bundle_iterations = i;
                    bundleEnd = kBundleNoTrackers;
                    if (cancel) cancel->store(1);
                    return 0;
                }
                // The catch changed the trackers, so the state is saved again and the error
                // measured anew; otherwise the next step would be compared with the error of a
                // different set.
                Save();
                rms0 = NetRMS(1);
            }
            // An improvement below one part in a million ends the run. This uses the change
            // measured before the catch, and also ends a run whose error was already zero.
            if (rel > -1e-6) {
                bundleEnd = kBundleStalled;
                break;
            }
        }
        IterMessage(i, rms, 1);
        // The time limit only raises the cancel flag, and the step just judged stands. A limit of
        // 0 means none.
        if (max_bundle_time != 0 && wall.Read() >= max_bundle_time && cancel) cancel->store(1);
    }

    if (!cancelled) {
        IterMessage(i, NetRMS(0), 2);
        bundle_iterations = i;
        // Every break on this route has set a reason, so an unset one means the loop ran out of
        // iterations.
        if (bundleEnd == kBundleNone) bundleEnd = kBundleIterationCap;
        bool failed = false;
        if (stopOnHPix != 0) {
            for (int k = 0; k < nobject; k++) {
                ObjTrace* o = object[k];
                // Each object over the limit gets its own message. An error equal to the limit
                // stops the solve, and so does NaN, because it never compares as less.
                if (!o || o->ignore || !o->anyCamValid || o->neterr < stopOnHPix) continue;
                CrankMessage(
                    "%s: Error of %.1lf exceeds %.1lf hpix error limit, stopping solve for artist "
                    "intervention.",
                    static_cast<const char*>(o->name), o->neterr, stopOnHPix);
                failed = true;
            }
        }
        if (i >= maxIterations && stopOnIterations) {
            if (!failed)
                CrankMessage("%s", "Reached the maximum iteration count, stopping for artist intervention.");
            failed = true;
        }
        if (failed) {
            bundleEnd = kBundleFailed;
            if (cancel) cancel->store(1);
            return 0;
        }
        // Catches a cancel that arrived after the last test in the loop, so a finished adjustment
        // is not reported as a success.
        if (PleaseCancel()) {
            bundleEnd = kBundleCancelled;
            return 0;
        }
        return 1;
    }

    IterMessage(i, NetRMS(0), 2);
    bundle_iterations = i;
    if (bundleEnd == kBundleNone) bundleEnd = kBundleCancelled;
    // A step the adjustment gave up on stops the solve with no check to
    // speak for it: the log (and a host) must hear why.
    if (bundleEnd == kBundleFailed) {
        double worst = 0;
        for (int k = 0; k < nobject; k++)
            if (object[k] && object[k]->active) worst = LargerError(worst, object[k]->neterr);
        CrankMessage(
            "*** The optimization could not go on from an RMS error of %.2lf hpix: the trackers fit no one "
            "solution (look for trackers on moving things or mistracked ones)",
            worst);
    }
    // Raised after a failed step too, so that whatever else watches the flag stops as it would for
    // a cancel.
    if (cancel) cancel->store(1);
    return 0;
}
