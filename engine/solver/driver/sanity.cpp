// Pre-solve checks: set-ups that cannot solve or would solve wrongly stop the
// solve before any seeding. Every failure is logged with its reason, also
// those first told in a message box: the engine shows no boxes, and a host
// only sees the log.

#include <cmath>

#include "engine/lens/adv_lens_parms.h"
#include "engine/phases/phase.h"
#include "engine/platform/window_dialog.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"

namespace {

constexpr UINT kExclamationOk = 0x30;
constexpr UINT kQuestionOkCancel = 0x21;
constexpr int kIdOk = 1;

// The first seed field of view the lens's mode takes that is no angle
// between 0 and 180 degrees: the focal value 1/tan(fov/2) of one past a
// whole turn wraps to a plausible lens (7 radians reads as 41 degrees) and
// would be solved through as given. Returns the real frame, or -1.
int BadSeedFov(Phase* phase, const LensTrace& ln, double& fov) {
    // A result of -1 means nothing to object to; fov is written only when a bad frame is returned,
    // so the caller may read it only then.
    if (ln.isVR || ln.nframe <= 0) return -1;
    // Bit 0x40 is the field-of-view lock. In zoom mode (2) the seed value matters only where that
    // lock is set, so unlocked frames are skipped in the loop below.
    const bool lockedZoom = ln.lens_mode == 2 && (phase->GetSolverAxisLockStatus(ln.cam) & 0x40);
    if (ln.lens_mode != 0 && ln.lens_mode != 3 && !lockedZoom) return -1;
    // Mode 3 is judged by its first frame alone; mode 0 and a locked zoom are walked over all
    // frames.
    const int frames = ln.lens_mode == 3 ? 1 : ln.nframe;
    for (int i = 0; i < frames; i++) {
        const int f = ln.realFrame[i];
        if (lockedZoom && !(phase->GetSolverAxisLock(ln.cam, f) & 0x40)) continue;
        double v = 0;
        if (!phase->GetObjSeedFOV(ln.cam, f, v)) continue;
        // Written as a negated range test so that NaN, which fails every comparison, counts as bad
        // too. Both ends are excluded because 1/tan(fov/2) has no finite value at 0 and drops to
        // about zero at pi.
        if (!(v > 0 && v < M_PI)) {
            fov = v;
            return f;
        }
    }
    return -1;
}

}  // namespace

// Checks one eye of a stereo pair; SanityCheckObject calls it once per eye. Problems that clear ok
// stop the solve, the other messages are only warnings. The checks mostly run on after a failure,
// so one attempt logs several problems together.
int Crank::CheckStereoSanity(int obj) {
    ObjTrace* o = object[obj];
    const char* name = o->name;
    // With no usable partner p is null and mp is -1, which matches no mode, so each "both cameras"
    // test below then fails for this eye.
    ObjTrace* p = (o->otherEye >= 0 && o->otherEye < nobject) ? object[o->otherEye] : nullptr;
    int m = o->seed_mode, mp = p ? p->seed_mode : -1;
    int crosslinks = 0, held = 0, far = 0, nearby = 0;
    for (PtTrace* t : o->pt) {
        // The link_o >= 0 test keeps an unlinked tracker from counting as a crosslink when
        // otherEye is itself negative.
        if (t->link_o >= 0 && t->link_o == o->otherEye) crosslinks++;
        if (t->valid && t->consMask == 7) held++;
        if (t->isFar)
            far++;
        else
            nearby++;
    }
    int ok = 1;
    if (m == 1 && mp != 1) CrankMessage("%s: both cameras should be in refine mode, problems likely", name);
    if (m == 3 && mp != 3)
        CrankMessage("%s: both cameras should be in refine tripod mode, problems likely", name);
    // A disabled eye (7) or one in mode 10 needs none of the tracker and dominance checks; the
    // refine warnings above do not change the result.
    if (m == 7 || m == 10) return 1;
    if (m == 8 && mp != 8) {
        CrankMessage("%s: both cameras must be in stereo mode, or none", name);
        ok = 0;
    }
    if (m == 9 && mp != 9) {
        CrankMessage("%s: both cameras must be in INDIVIDUAL mode, or none", name);
        ok = 0;
    }
    // Three cases: no trackers, at least one near, all far. All-far needs tripod and tripod needs
    // all-far, so five far trackers and one near one fail on a tripod, and six far ones fail
    // without it. An empty list fails only on a tripod.
    if (far + nearby == 0) {
        if (o->tripod) {
            CrankMessage("%s: Add FAR trackers for all-far stereo tripod mode (none present)", name);
            ok = 0;
        }
    } else if (nearby) {
        if (o->tripod) {
            CrankMessage("%s: Change all trackers to FAR for all-far stereo tripod mode", name);
            ok = 0;
        }
    } else if (!o->tripod) {
        CrankMessage("%s: camera should be in a tripod or tripod-refine mode", name);
        ok = 0;
    }
    ObjTrace* cam = o->lens ? o->lens->camera : nullptr;
    // Warning only. RunStage gives a moving object's lens its mode back when the camera is
    // disabled, so the object's solve may then change a field of view that the camera's existing
    // path was solved with.
    if (o->is_object && m != 7 && cam && cam->seed_mode == 7 && o->lens->lens_mode != 0) {
        CrankMessage("%s: Warning--- %s is disabled and its lens mode is not Known... ", name,
                     static_cast<const char*>(cam->name));
        CrankMessage("%s: ... This may cause the field of view to no longer match its original camera solve.",
                     name);
    }
    // Dominance is read from the lens of the eye whose stereo is 1, whichever eye is being
    // checked, so both calls judge the pair by the same setting.
    ObjTrace* left = o->stereo == 1 ? o : p;
    int d = (left && left->lens) ? left->lens->sterDominance : -1;
    // Dominance 1 or 3 makes the stereo == 1 eye secondary, any other value makes its partner
    // secondary. With d = 1 the first eye compares true == true and is secondary, the other
    // compares true == false and is dominant; with d = 0 the roles swap.
    bool secondary = (d == 1 || d == 3) == (o->stereo == 1);
    if (secondary) {
        if (m == 0 || m == 2 || m == 4 || m == 5) {
            CrankMessage("%s: secondary camera/object should be in an Indirect mode", name);
            ok = 0;
        }
        if (m == 9) return ok;
        // Crosslinks and fully held trackers count together towards the minimum: one of each is
        // enough on a tripod, but one short otherwise.
        if (crosslinks + held < (o->tripod ? 2 : 3)) {
            CrankMessage("%s: must add crosslinks to trackers on the dominant camera!", name);
            ok = 0;
        }
    } else if (m == 6) {
        CrankMessage("%s: dominant camera/object should NOT be in Indirect mode", name);
        ok = 0;
        if (crosslinks) {
            CrankMessage("%s: remove the crosslinks on dominant-camera trackers", name);
            // A dominant eye that is Indirect and crosslinked, with a partner that is not
            // Indirect, looks like a pair whose roles are reversed, hence the hint.
            if (mp != 6) CrankMessage("%s: should you change the dominance setting?", name);
        }
    } else if (crosslinks) {
        CrankMessage("%s: remove the crosslinks on dominant-camera trackers", name);
        ok = 0;
    }
    return ok;
}

// One object's checks; 0 stops the solve.
int Crank::SanityCheckObject(int obj) {
    ObjTrace* o = object[obj];
    const char* name = o->name;
    CvxI* app = Engine();
    int noPrompt = app ? app->noPrompt : 0;
    if (o->stereo == 1) {
        // Both eyes are checked before either result is tested, so a failure on the first does not
        // hide the messages of the second. Only the stereo == 1 eye starts this, which keeps the
        // pair from being checked twice.
        int left = CheckStereoSanity(obj);
        int right = (o->otherEye >= 0 && o->otherEye < nobject && object[o->otherEye])
                        ? CheckStereoSanity(o->otherEye)
                        : 1;
        if (!left || !right) return 0;
    }

    int partial = 0;
    // Constraints are switched on just for the MustNail query and put back right after, so the
    // user's setting still holds for the solve.
    int saved = enable_constraints;
    enable_constraints = 1;
    // Set bits name what is still unconstrained: 4 position, 2 orientation, 1 size. A result of 5
    // therefore asks below for an origin and a size constraint. partial uses 4 and 2 for groups
    // with only some axes constrained.
    const int nail = MustNail(obj, -1, -1, &partial);
    enable_constraints = saved;
    // The write-back maps what the constraints leave free onto the start pose.
    o->nail_fully = nail;

    if (nail) {
        RString text;
        if (o->seed_mode == 6 && !o->tripod) {
            text.SPrintf(
                "%s is not fully constrained, but is solved Indirectly. Add more tracker-to-tracker links.",
                name);
            if (!noPrompt) MessageBox(app ? app->solverWnd : nullptr, text, "Corvex", kExclamationOk);
            // Logged and refused whether or not the box was shown; noPrompt suppresses only the
            // box.
            CrankMessage("%s", static_cast<const char*>(text));
            return 0;
        }
        // Unlike the Indirect case this is the user's choice: any answer but OK stops the solve,
        // and with noPrompt set it goes ahead unasked.
        if (o->seed_mode == 4 && !noPrompt) {
            text.SPrintf(
                "%s is in Seed Point mode, but not fully constrained. Turn on Constrain, or add separate "
                "constraints. Hit OK to plough ahead, or CANCEL to add constraints manually.",
                name);
            if (MessageBox(app ? app->solverWnd : nullptr, text, "Corvex", kQuestionOkCancel) != kIdOk) {
                CrankMessage("%s", static_cast<const char*>(text));
                return 0;
            }
        }
    }

    // Only -2 and -3 are treated as errors here; any other result passes.
    int master = LinkMaster(obj);
    if (master == -2) {
        CrankMessage("%s: *** All tracker target links on an object must all go to only one other object.",
                     name);
        return 0;
    }
    if (master == -3) {
        CrankMessage(
            "%s: *** Tracker target links on one object must go to an object that does not itself link "
            "to yet a third object.",
            name);
        return 0;
    }

    // These notes, and those for partly constrained axes, do not stop the solve. A tripod is not
    // asked for an origin.
    if ((nail & 4) && !o->tripod) CrankMessage("%s: Please set up a position (origin) constraint. ", name);
    if (nail & 2) CrankMessage("%s: Please set up an orientation constraint. ", name);
    if (nail & 1) CrankMessage("%s: Please set up a size (scale) constraint. ", name);
    if (partial & 4)
        CrankMessage("%s: *** some, but not all, of the translation axes are constrained, error likely.",
                     name);
    if (partial & 2)
        CrankMessage("%s: *** some, but not all, of the rotation axes are constrained, error likely.", name);

    if (NetSoftLock(obj) && !want_constraints) {
        CrankMessage("%s: Soft locks present, but constraints are off,", name);
        CrankMessage("%s: Soft locks will be treated as hard", name);
    }

    LensTrace* ln = o->lens;
    int l = phase->GetSolverAxisLockStatus(o->obj);
    if ((l & 0x40) && ln && ln->lens_mode != 2)
        CrankMessage("%s: FOV/FL locks are ignored---camera does not zoom", name);

    ObjTrace* cam = ln ? ln->camera : nullptr;
    // The low six bits are the object's own path locks. They are accepted if its camera is
    // disabled, or if the object is in mode 1 and the camera in 1 or 3; an object in mode 1 under
    // a camera in mode 0 is refused.
    if ((l & 0x3f) && cam && cam != o && cam->seed_mode != 7 && !o->isIndependent) {
        if (o->seed_mode != 1 || (cam->seed_mode != 1 && cam->seed_mode != 3)) {
            CrankMessage("%s: If an object has locks, its camera (%s) must have (1)", name,
                         static_cast<const char*>(cam->name));
            CrankMessage("%s:   an existing preset or solved path, and be disabled, (2)", name);
            CrankMessage("%s:   or both must be in refine mode. (3)", name);
            return 0;
        }
    } else if (o->seed_mode == 2 || o->seed_mode == 3) {
        // Counts unlinked trackers locked on all three axes to exactly (0, 0, 0). One is accepted,
        // two or more stop the solve.
        int origin = 0;
        for (PtTrace* t : o->pt)
            if ((t->consMask & 7) == 7 && t->link_o < 0 && t->cons.data[0] == 0 && t->cons.data[1] == 0 &&
                t->cons.data[2] == 0)
                origin++;
        if (origin > 1) {
            CrankMessage("%s: There are %d origin locks on a tripod solve, which makes no sense.", name,
                         origin);
            CrankMessage("%s: You probably need to *remove* all of those constraints!", name);
            return 0;
        }
    }

    // The world size is the unit of far trackers, constraints and the
    // write-back's runaway test: at zero, below it or not a number every
    // tracker counts as runaway, and a failed refine wrote them all unsolved.
    if (!(o->wld_scale > 0) || !std::isfinite(o->wld_scale)) {
        CrankMessage("%s: *** The world size (%g) must be a positive number.", name, o->wld_scale);
        return 0;
    }

    // The remaining checks all read the lens, so an object without one passes here.
    if (!ln) return 1;
    // A negative aspect mirrors the image's vertical axis: the solve fits a
    // mirror world to it as well as the true one, and reports it solved.
    if (!(ln->aspect > 0) || !std::isfinite(ln->aspect)) {
        CrankMessage("%s: *** The shot's aspect ratio (%g) must be a positive number.", name, ln->aspect);
        return 0;
    }
    double fov = 0;
    const int bad = BadSeedFov(phase, *ln, fov);
    if (bad >= 0) {
        CrankMessage("%s: *** The field of view on frame %d (%g radians) must be between 0 and 180 degrees.",
                     name, bad, fov);
        return 0;
    }
    if (ln->advLensType == 1) {
        // A value still to be solved counts like a bad one, since it may end up there: a fixed
        // cubic term with eccSq at 0.2 passes while eccentricity is known, but not once it is
        // solved for.
        if ((ln->find_cubic || ln->model.cubic != 0) && (ln->find_eccentricity || ln->model.eccSq < 0)) {
            CrankMessage("%s: Can't have cubic distortion with negative, or possibly negative, eccentricity!",
                         name);
            CrankMessage("%s: Don't calculate cubic, and clear its value.", name);
            return 0;
        }
    } else if (AdvLensIsFisheye(ln->advLensType)) {
        if (ln->lens_mode != 0) {
            CrankMessage(
                "%s: fisheye lenses must have a KNOWN lens field of view, ie the largest field of view "
                "desired.",
                name);
            return 0;
        }
        if ((ln->advLensType == 10 || ln->advLensType == 12) && ln->params.Count() > 5 &&
            ln->params[5]->advmode != 0) {
            CrankMessage("%s: Set the angle factor solving mode to known, it is unused for this lens type.",
                         name);
            return 0;
        }
    }
    // A negative channel skips this check. Otherwise horizontal scale and field of view may not
    // both be solved; one of them has to be known.
    int h = AdvLensParmHScaleChannel(ln->advLensType);
    if (h >= 0 && h < ln->params.Count() && ln->params[h]->advmode != 0 && ln->lens_mode != 0) {
        CrankMessage(
            "%s: Only solve for horizontal scale after the field of view is known, they are redundant.",
            name);
        return 0;
    }
    return 1;
}

// Gate before the solve: ignored objects are skipped, and the first failing object ends the check,
// so later objects are not reported until it is put right. A failure also raises the cancel flag,
// if there is one.
int Crank::SanityCheck() {
    for (int i = 0; i < nobject; i++) {
        ObjTrace* o = object[i];
        if (!o || o->ignore) continue;
        if (!SanityCheckObject(i)) {
            // Relaxed order is enough for the flag's own value; it makes no other data visible to
            // a thread that reads it.
            if (cancel) cancel->store(1, std::memory_order_relaxed);
            return 0;
        }
    }
    // Locks on many frames in the world of a camera this solve places afresh
    // cannot all be met: held soft, they passed bending the object (its tilt
    // on every frame, its shape 2-5 % of its size off).
    if (LocksInAFreeWorld()) {
        if (cancel) cancel->store(1, std::memory_order_relaxed);
        return 0;
    }
    return 1;
}
