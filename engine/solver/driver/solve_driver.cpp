// The solve driver: one whole solve of a Crank (checks, incoming paths,
// stages, write-back, automatic coordinate system, post-solve work), the
// solve core every stage runs, and the seed of each object by its mode.
//
// The engine shows no message boxes: every prompt counts as not answered OK,
// and its text also goes to the solver log, which is all a host sees.

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/lens/adv_lens_parms.h"
#include "engine/phases/phase.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/flex_curves.h"
#include "engine/scene/autoplace.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/individualize.h"
#include "engine/solver/driver/suffice.h"

namespace {

constexpr UINT kExclamationOk = 0x30;
constexpr int kIdOk = 1;
constexpr int kPrefSelectAfterSolve = 379;
constexpr int kObjJiggle = 130;
constexpr int kDisplayRefreshControl = 1513;
constexpr UINT kDisplayRefresh = 0x402;

bool TripodMode(int mode) { return mode == 2 || mode == 3; }

// The objects this solve set aside as Disabled: those without usable
// trackers, and hierarchy-tracking ones, whose path is the hierarchy
// tracker's. The scene still holds their own modes, by which the clear before
// the write-back would erase what they hold, and nothing writes it again:
// they are cleared as the Disabled objects they are here.
std::vector<Pint> SetAsideObjects(ObjTrace* const* objects, int n) {
    std::vector<Pint> aside;
    for (int k = 0; k < n; k++)
        if (objects[k] && (objects[k]->starved || objects[k]->original_seed_mode == kSolverArbo))
            aside.push_back(objects[k]->obj);
    return aside;
}

// The narrowest flat lens the engine models anywhere (the lens calibration's
// bound). A solved field of view below it is no lens at all: the solve has
// slid towards the orthographic limit, where a receding camera trades depth
// for focal length, and its path and points mean nothing.
constexpr double kNarrowestFovDeg = 0.5;
constexpr double kDegPerRad = 57.29577951308232;
// Trackers missed by more than this many times their own noise: the solve
// has not reached them (a success is never claimed); by more than the
// second, it is no solution of the shot at all.
constexpr double kLooseFactor = 2;
constexpr double kWreckFactor = 5;
// A run again replaces a first solve that held only when it misses the
// trackers by at most this share of the first solve's error.
constexpr double kClearlyBetter = 0.8;
// A solve that passes while its trackers miss it by more than their steady
// jitter (times this) may sit in a false minimum, and is run again: a sound
// solve of white noise meets them below their jitter. Sub-clips of the
// dotted-cube clip at double size settled on paths turning a third of the
// camera's turn at 1.2 to 2.0 times it (the true cameras fit the same
// trackers at 0.64 to 0.88 of the solve's error), handed over as successes.
constexpr double kAboveJitterFactor = 1.0;
// A run again finding the distortion replaces a first solve that held when
// it misses the trackers by at most this share of the first's error. One
// term soaks up far less noise than this over thousands of observations;
// asked to gain a fifth, the kit's orbit through a distortion of -0.05 and
// 0.05 threw away runs again 17 and 15 % better and handed over lenses 13
// and 8 % off (told to 3.2 and 2.0 %), a rendered street crane through
// OpenCV's k1 0.05 one 13 % better and 744 px for 800.
constexpr double kDistortionClearlyBetter = 0.95;
// A run again finding the distortion after a first solve that passed above
// its trackers' jitter must take at least this share of the miss beyond the
// jitter (sqrt(m * m - 1), m the miss over the jitter): a lens's real
// distortion is what held the solve above it. The rendered castle's files
// 1-15, its lens of no distortion given, refined from the trackers the
// clean-up kept at 1.29 times their jitter, found a distortion of 0.040
// that met them 5.5 % better at 1.22 times (15 % of the excess) and was
// kept, turning the path 1.10 degrees off the truth where the refine
// without it lands within 0.22; the kit's orbit through a distortion of
// 0.05 refined at 2.18 times its jitter found 0.056 at 1.32 (56 %).
constexpr double kDistortionExcessShare = 0.3;
// Only a first solve within this many times its trackers' jitter is held to
// that share: one farther off may stand on a false path, which the run again
// eases without leaving (the kit's orbit through -0.03 before its far
// field, its lens given, at 6.5 times, met them 20 % better at 5.2 and gave
// the road the run it solves again from barrels), where right solves of the
// real castle clips and the cube stand at 1.1-1.9.
constexpr double kFalsePathJitterTimes = 3;

// The miss beyond the trackers' jitter of a solve missing them by m times it.
double ExcessOverJitter(double m) { return m > 1 ? std::sqrt(m * m - 1) : 0; }

// The widest field of view the automatic start tries for a lens it knows
// nothing of. A lens found wider was climbed to by the bundle from there,
// and a very wide one can stop short in a false minimum: a 151.6-degree lens
// (250 px at 1920) came back at 132.6 degrees, missing its trackers by 1.98
// px where the true lens meets them by 0.41, and 10 degrees off its turns;
// the run again from the found 136 settled at 130 too, from 145 to 170
// degrees at the truth. The run again then starts first from halfway
// between the found field of view and a half turn, on the far side of where
// the climb stopped; where that is not kept, as the first solve started.
constexpr double kWidestStartFovDeg = 80;
// A run again finding the distortion that keeps a lens at least this much
// longer than the first solve's has traded field of view for the
// distortion, and the truth may lie wider than either: a walk sideways over
// 12 and 16 trackers through 1000 to 1600 px (1920 wide) climbed from its start to
// 51-75 degrees and stopped short; the run again found a distortion and a
// lens 1.45 to 1.71 times longer, handed over 1.8-2.1 times the true focal
// length (0.6-2.9 degrees off its turns) at 0.36-0.45 px, where the true
// lens meets the trackers by 0.34. The road's suites' kept runs again
// change the focal length by 1.15 times at most.
constexpr double kTradedFocalRatio = 1.25;
// Within this of a half turn there is no wider start worth a run: the
// lens has collapsed (the dotted cube's frames 150-209, lens found, came
// back at 0.35 px, 179.96 degrees, and are refused for it).
constexpr double kNoWiderFovDeg = 170;
// A lens found from scratch whose solve passed above its trackers' jitter
// can sit in a false minimum wider than the truth, where a wider lens and
// a smaller turn fit a pan with travel: panning 20 degrees while travelling
// 30 units through 0.1 px of noise, 20 and 45-degree lenses settled at 37
// and 76 degrees (1.8 times), turning 9.5 degrees off, at 0.54-0.66 hpix
// for the truth's 0.14; solves from the found lens or wider went back to
// it (or, finding a distortion, wider still), while every start from 10
// degrees to 1.1 times the truth landed on it. That run again starts from
// this share of the found field of view.
constexpr double kNarrowerStartShare = 0.5;

}  // namespace

int Crank::DoCrank() {
    uTimer elapsed;
    elapsed.Start();
    CvxI* app = Engine();

    CrankPhase("Checking constraints");
    for (int i = 0; i < nobject; i++) {
        ObjTrace* o = object[i];
        if (!o || !TripodMode(o->seed_mode)) continue;
        // A refine keeps the trackers its solve was given.
        if (o->seed_mode == 2) SetAsideMovers(i);
        MakeAllFar(i);
        if (o->otherEye >= 0 && o->otherEye < nobject) MakeAllFar(o->otherEye);
        PatchGaps(i);
    }

    if (app) {
        app->solveHeld = 0;
        if (!solvingAgain) app->startLittlePerspective = 0;
        if (!solvingAgain) app->solveAboveJitter = 0;
        if (!solvingAgain) app->solveMissOverJitter = 0;
        if (!solvingAgain) app->solvePathUntold = 0;
        if (!solvingAgain) app->solveOtherPathDeg = 0;
    }
    // A solve run again that stops before its stages leaves the first one standing.
    if (!SanityCheck()) return solvingAgain ? -1 : 0;

    // With every object the solve was to work on disabled for want of
    // trackers, nothing is solved: that is no finished solve.
    {
        int starved = 0, left = 0;
        for (int i = 0; i < nobject; i++) {
            ObjTrace* o = object[i];
            if (!o) continue;
            if (o->starved) starved++;
            if (!o->ignore && o->seed_mode != 7) left++;
        }
        if (starved > 0 && left == 0) {
            CrankMessage("*** No camera or object has usable trackers: nothing was solved.");
            if (app) app->FlushMessages();
            if (cancel) cancel->store(0, std::memory_order_relaxed);
            return solvingAgain ? -1 : 0;
        }
    }

    for (int i = 0; i < nobject; i++) {
        ObjTrace* o = object[i];
        if (!o || o->is_object) continue;
        if (o->seed_mode == 7)
            UseExistingPath(i, 2);
        else if (o->NeedsIncomingPath())
            UseExistingPath(i, o->seed_mode == 5 ? 1 : 2);
    }

    // A failure that leaves the cancel flag clear must still fail the solve:
    // the flag alone would report it as finished.
    int ok = 1;
    for (int i = 0; i < nobject; i++) {
        ObjTrace* o = object[i];
        if (!o || !o->is_object || o->already_seeded || !o->NeedsIncomingPath()) continue;
        ObjTrace* cam = o->lens ? o->lens->camera : nullptr;
        if (cam && cam->HasIncomingPath() && !PerformSeed(i)) ok = 0;
    }

    Tab<SolverStage*> stages;
    int partial = 0;
    if (!FindStages(stages)) {
        CrankMessage("*** There's a loop in the Indirectly objects, must stop.");
        ok = 0;
    } else {
        if (!RunStages(stages)) ok = 0;
        if (PleaseCancel() == 2) CrankMessage("*** Solving has been stopped early per your request.");
        // Every adjustment may have ended under its error limit and still
        // left a lens no camera has, points behind the cameras or a camera
        // that flips between frames: that solve has failed as well.
        // A solve that holds but stopped well above its trackers' noise is
        // no success either; what builds on a solve may still use it.
        if (app) app->solveHeld = 0;
        int retry = 0;
        // Passed, but above its trackers' jitter from third differences.
        bool aboveJitter = false;
        // An adjustment that gave up (or stopped at the error limit) raises
        // the flag and leaves the stage to end as if it had run through:
        // that solve has failed, and may owe it to trackers that follow
        // nothing. A stop the host asked for is no failure of the solve.
        int stoppedItself = 0;
        if (ok && PleaseCancel() == 1 && !(app && app->progressStop)) {
            CrankMessage("*** The solve stopped before it was done: it has failed.");
            ok = 0;
            stoppedItself = 1;
            if (cancel) cancel->store(0, std::memory_order_relaxed);
        }
        const int judged = ok && PleaseCancel() == 0;
        if (judged) {
            UnsolveFadedEnds();
            const int broken = CollapsedLenses() + PointsBehind() + FlippedPaths() + FarFieldLenses() +
                               UntoldLenses() + UnturnedLenses() + UntoldPaths() + ThinFrames() +
                               TargetMisses() + UntoldStereoScales() + MissedHardAngleLocks() +
                               MissedHardDistanceLocks() + MissedHardPositionLocks() + FarTwinsOverMotion();
            const int wreckedFit = broken > 0 ? 0 : LooseFits(kWreckFactor, 0);
            const int wrecked = broken > 0 || wreckedFit > 0;
            const int loose = LooseFits(kLooseFactor, 1);
            if (loose > 0 || wrecked) ok = 0;
            // Only a lens the far field or the trackers' misses call wrong
            // is worth solving again; every other failure stands.
            const int farField = static_cast<int>(farFieldFound.size());
            retry = broken == farField && (farField > 0 || wreckedFit > 0 || loose > 0);
            // A solve that passes at a real tracker's error but stays above
            // its trackers' own jitter may still be a lens solved without
            // its distortion, or a false minimum: it is tried again too, and
            // kept only where the run again meets the trackers better. The
            // jitter is taken from third differences here: a turning,
            // travelling camera's image motion inflates the second ones, and
            // a wrong minimum hid under them (the rendered castle clip at
            // 1280 x 960 kept 30 degrees off at 0.95 hpix, its jitter 0.27).
            aboveJitter = ok && broken == 0 && AboveNoise(kAboveJitterFactor, true) > 0;
            if (aboveJitter) retry = 1;
            // The last adjustment stopped by its cap was still moving.
            if (bundleEnd == kBundleIterationCap) {
                CrankMessage(
                    "*** The last optimization stopped at its cap of %d iterations: the solve has not "
                    "converged.",
                    maxIterations);
                ok = 0;
            }
            if (app && !wrecked) app->solveHeld = 1;
        }

        // A solve the judgement failed may owe it to a few trackers that
        // follow nothing: it runs again without them before any verdict
        // (not inside a run again for the distortion, which has its own).
        // One that passed while such trackers hold it off its typical
        // tracker's noise runs again too, kept only when clearly better; so
        // does a 360-degree solve held far off that noise by trackers that
        // miss it (it has no distortion to find that would let them be), and
        // one that passed above its steady jitter with golden tracks that
        // miss it far beyond the typical tracker (the clean-up leaves those
        // alone), once: on a thousand host tracks each run again found more
        // and ran again in turn. That last is kept only when it meets the
        // trackers left clearly better than the first solve meets them:
        // dropping the worst trackers lowers any solve's error, and on the
        // dotted cube's frames 40-79 a run again that fitted the rest no
        // better (0.642 hpix against 0.646) was kept 10 degrees off.
        std::vector<TkInt> pulling;
        bool golden = false;
        const bool runsAgain = !(app && app->solveRunsNoneAgain);
        const bool pulled =
            runsAgain && (judged || stoppedItself) && (!solvingAgain || setAsideRound > 0) &&
            PleaseCancel() == 0 &&
            (!ok || PulledByWreckers(pulling) > 0 || VRHeldOffByMisses(pulling) > 0 ||
             (golden = aboveJitter && setAsideRound == 0 && GoldenMissingFarOut(pulling) > 0));
        if (pulled) {
            const int again = SolveAgainWithoutWreckers(ok, ok ? &pulling : nullptr, golden);
            if (again >= 0) {
                for (SolverStage* s : stages) delete s;
                stages.ZeroCount();
                return again;
            }
        }

        // A run again is kept only whole: every check passed and every frame
        // solved, or, where the first solve did not hold, every frame solved
        // and the run held; otherwise nothing of it is written back.
        // One free of the trackers' locks ran free of the path locks as well:
        // moved onto them, it must meet the hard ones the first solve held.
        const bool better =
            JudgedErrorHpix() < errorToBeat &&
            (lockMissToBeat < 0 || (!(LockMiss() > lockMissToBeat) && !MissedHardPathLocks())) &&
            (objectToBeat < 0 || ObjectErrorHpix(objectToBeat) < objectErrorToBeat) &&
            (excessOverJitterToBeat < 0 || ExcessOverJitter(MissOverSteadyNoise()) <= excessOverJitterToBeat);
        const bool heldAgain = solvingAgain && keepHeldAgain && app && app->solveHeld && better;
        passedAgain = solvingAgain && ok && PleaseCancel() == 0 && UnsolvedObjects() == 0;
        if (solvingAgain &&
            (PleaseCancel() != 0 || UnsolvedObjects() > 0 || (!ok && !heldAgain) || (ok && !better))) {
            for (int k = 0; k < nobject && (ok || heldAgain); k++) {
                const ObjTrace* o = object[k];
                if (!o || o->ignore || o->nframe <= 0 || o->anyCamValid >= o->nframe) continue;
                CrankMessage("%s: solved again, %d of %d frames are left without a pose.",
                             static_cast<const char*>(o->name), o->nframe - o->anyCamValid, o->nframe);
            }
            for (SolverStage* s : stages) delete s;
            stages.ZeroCount();
            return -1;
        }
        if (setAsideRound > 0)
            ReportSetAside(
                setAside,
                "%s: the solve again without %d of %d trackers passes: it replaces the first solve. "
                "Set aside, left unsolved: %s.");
        // A lens solved without its distortion can make up for it with a
        // wrong field of view, which a far field or misses far beyond the
        // trackers' noise give away: before anything is written back, the
        // whole solve runs again finding the distortion too.
        int untold = 0;
        if (runsAgain && retry && !solvingAgain && PleaseCancel() == 0) {
            int again = ok && aboveJitter ? SolveAgainFreeOfLocks(ok) : -1;
            if (again >= 0) {
                for (SolverStage* s : stages) delete s;
                stages.ZeroCount();
                return again;
            }
            again = SolveAgainFindingDistortion(ok, aboveJitter);
            if (again < 0 && PleaseCancel() == 0) again = SolveAgainFromEveryFov(ok, &untold);
            if (again >= 0) {
                for (SolverStage* s : stages) delete s;
                stages.ZeroCount();
                return again;
            }
            if (untold) ok = 0;
        }
        // A small moving object can stand on its start's other depth branch
        // while it meets its trackers at their noise (the branch turned
        // inside out fits a few percent worse, or as well): no miss gives
        // it away, so every one started automatically is tried from there.
        if (runsAgain && judged && !untold && !solvingAgain && PleaseCancel() == 0) {
            const int again = SolveAgainFromMirroredStart(ok, &untold);
            if (again >= 0) {
                for (SolverStage* s : stages) delete s;
                stages.ZeroCount();
                return again;
            }
            if (untold) ok = 0;
        }
        // Far out through a long lens another lens, relief and turns can meet
        // the trackers alike; a kept run again is tried too, since the runs
        // again for the distortion land on such a lens as readily.
        if (runsAgain && judged && !untold && ok && PleaseCancel() == 0) {
            const int again = SolveAgainFromAffineStart(ok, &untold);
            if (again >= 0) {
                for (SolverStage* s : stages) delete s;
                stages.ZeroCount();
                return again;
            }
            if (untold) ok = 0;
        }
        // A run again that replaced the solve returned above: this is still
        // the first solve, or a run again that is kept. The miss is the one
        // of the solve handed back, a kept run again's too: one finding the
        // distortion from a false path can meet the trackers better and stay
        // on it (the kit's orbit through a barrel of -0.03, its lens given,
        // 73 degrees off at 3.5 times the jitter; the dotted cube at 1.75
        // times its size through its lens, 14 degrees off at 0.70 hpix).
        if (app && PleaseCancel() == 0) {
            if (ok && aboveJitter) {
                app->solveAboveJitter = 1;
                app->solveMissOverJitter = MissOverSteadyNoise();
            } else if (solvingAgain) {
                // A kept run again at its trackers' jitter can replace one
                // kept above it (the narrower start after a run again
                // finding the distortion): the marks are not the replaced
                // one's.
                app->solveAboveJitter = 0;
                app->solveMissOverJitter = 0;
            }
        }
        // A tripod solve handed back as passed whose trackers stand well
        // above their noise is no clean success, nor one held to angle locks
        // there: the user is told why.
        if (ok && judged && PleaseCancel() == 0) {
            TravellingTripods();
            BentByAngleLocks();
        }

        CrankPhase("Reloading scene with solution.");
        phase->ClearAllSolved(2, SetAsideObjects(object, nobject));
        BackLoad();
        partial = ReportUnsolvedFrames();

        // A failure that left the flag clear raises it, as a failed check
        // does: the coordinate system and the post-solve work below poll the
        // flag and must not run on what a failed run left behind.
        if (!ok) {
            if (cancel) cancel->store(1, std::memory_order_relaxed);
            LocksInAFreeWorld();
            CrankMessage("*** The solve failed: no coordinate system or post-solve work was done.");
        }

        if (ok && phase->TestSF(6) && PleaseCancel() == 0) {
            for (int i = 0; i < nobject; i++) {
                ObjTrace* o = object[i];
                if (!o || o->is_object || o->ignore || TripodMode(o->seed_mode) || o->stereo == 2) continue;
                CrankMessage("%s: auto-assigning a coordinate system.", static_cast<const char*>(o->name));
                Autoplace place(phase);
                Pint cam = o->obj;
                place.Place(cam, nullptr, 0);
            }
        }

        if (ok) {
            PostSolveTrackers();
            PostSolve();
        }
        PostSelect();

        // The title is all a window shows; a host without one reads the log.
        RString time;
        if (ok) {
            CrankPhase("Done solving.");
            CrankMessage("Done solving.");
            CrankMessage("Finished solving, %s.", elapsed.MinSec(time));
        } else {
            CrankPhase("Solving failed.");
            CrankMessage("Solving failed after %s.", elapsed.MinSec(time));
        }
        for (int i = 0; i < nobject; i++) {
            ObjTrace* o = object[i];
            if (!o || o->original_seed_mode == 7) continue;
            CrankMessage("%s: %.4lf hpix", static_cast<const char*>(o->name),
                         phase->GetSolverSceneError(o->obj));
        }
    }
    for (SolverStage* s : stages) delete s;
    stages.ZeroCount();

    if (app) {
        app->FlushMessages();
        if (app->solverWnd)
            SendMessage(GetDlgItem(app->solverWnd, kDisplayRefreshControl), kDisplayRefresh, 0, 0);
    }
    int r = 0;
    if (PleaseCancel() == 0 && ok) r = partial ? kRunPartial : 1;
    if (cancel) cancel->store(0, std::memory_order_relaxed);
    return r;
}

int Crank::UnsolvedObjects() const {
    int unsolved = 0;
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!o || o->ignore || o->nframe <= 0) continue;
        for (int i = 0; i < o->nframe; i++)
            if (!o->camValid[i]) {
                unsolved++;
                break;
            }
    }
    return unsolved;
}

int Crank::SolveAgainFindingDistortion(int firstPassed, bool firstAboveJitter) {
    // Lenses with no distortion term found, their field of view found from
    // scratch or given: a host gives a focal length, never a distortion, and
    // the kit's orbit through a distortion of -0.05 and 0.05 with its focal
    // length given was handed over turning 2.1 and 2.5 degrees off, a
    // rendered street truck through OpenCV's k1 -0.2 9.3 degrees off. A
    // camera that moves, started automatically or refined: a first solve
    // held off the right lens by trackers that follow nothing (the kit's
    // orbit through a distortion of -0.02 before a textured far field,
    // where the run again finding it met them no better) leaves the
    // distortion to the refine from the trackers the clean-up keeps, which
    // found 1035 px for 1029 where it was held without one at 2827.
    std::vector<std::pair<int, double>> lenses, beyond, beyondAfter, narrower;
    for (int k = 0; k < nlens; k++) {
        const LensTrace* L = lens[k];
        if (!L || !L->camera || L->lens_mode == 2 || L->advLensType != 1 || L->isVR || L->isSurvey ||
            L->hasAnimatedDistortion || L->stereoLens != 0 || !L->lensLock.empty())
            continue;
        if (L->find_quadratic || L->find_cubic || L->find_quartic || L->find_center || L->find_eccentricity ||
            L->find_squashslope || L->find_squashfov)
            continue;
        const ObjTrace* cam = L->camera;
        if (cam->ignore || cam->tripod || (cam->original_seed_mode != 0 && cam->original_seed_mode != 1) ||
            !cam->anyCamValid)
            continue;
        double fov = 0;
        for (const auto& [lensIndex, found] : farFieldFound)
            if (lensIndex == k) fov = found;
        lenses.emplace_back(k, fov);
        if (fov == 0 && L->lens_mode == 1 && L->gscl > 0) {
            const double found = 2 * std::atan(1 / L->gscl) * kDegPerRad;
            if (found > kWidestStartFovDeg && found < kNoWiderFovDeg)
                beyond.emplace_back(k, (found + 180) / 2);
            else if (found < kNoWiderFovDeg)
                beyondAfter.emplace_back(k, (found + 180) / 2);
            if (found <= kWidestStartFovDeg && kNarrowerStartShare * found >= kNarrowestFovDeg)
                narrower.emplace_back(k, kNarrowerStartShare * found);
        }
    }
    if (lenses.empty()) return -1;

    CvxI* app = Engine();
    const int held = app ? app->solveHeld : 0;
    const double firstError = JudgedErrorHpix();
    const double firstMiss = firstAboveJitter ? MissOverSteadyNoise() : 0;
    const double firstExcess = firstMiss < kFalsePathJitterTimes ? ExcessOverJitter(firstMiss) : 0;
    // The lenses found wider than the start tries start beyond them first;
    // where that run is not kept, the run again starts as the first did.
    const std::vector<std::pair<int, double>> asFirst = lenses;
    int kept = -1;  // what the run again as the first started gave, where it was kept
    int standingHeld = held;
    double standingError = firstError;
    // The narrower start follows a solve that passed above its trackers'
    // jitter and still stands: the first, or a kept run again that is.
    auto narrowerNext = [&](bool standingPassed, bool standingAboveJitter) {
        return !narrower.empty() && standingPassed && standingAboveJitter && PleaseCancel() == 0;
    };
    for (int attempt = beyond.empty() ? 1 : 0; attempt < 4; attempt++) {
        if (attempt > 0 && PleaseCancel() != 0) break;
        lenses = asFirst;
        if (attempt == 0)
            for (auto& [k, fov] : lenses)
                for (const auto& [wide, start] : beyond)
                    if (wide == k) fov = start;
        if (attempt == 2) {
            // Only after a kept run again that traded field of view for the
            // distortion: the lens is then told by neither start.
            bool any = false;
            for (auto& [k, fov] : lenses)
                for (const auto& [traded, start] : beyondAfter)
                    if (traded == k) fov = start, any = true;
            if (!any) break;
        }
        if (attempt == 3)
            for (auto& [k, fov] : lenses)
                for (const auto& [narrow, start] : narrower)
                    if (narrow == k) fov = start;
        Crank again(phase, cancel);
        again.solvingAgain = 1;
        // A first solve that held but missed its trackers still gives way to a
        // run again that holds and meets them better; one that passed gives way
        // only to a run again that passes and meets them better.
        // A kept run again has passed (one that only held ends the loop).
        again.keepHeldAgain = kept >= 0 || firstPassed ? 0 : 1;
        // Meeting them better means clearly better: a distortion term always
        // soaks up a little noise, and two starts that meet the trackers
        // alike do not tell which lens they hold. A narrower start lands in
        // another minimum, not the same one with a term more, and must beat
        // the standing solve as any run again from elsewhere does.
        again.errorToBeat = kept >= 0 ? kDistortionClearlyBetter * standingError
                                      : (held == 0 ? HUGE_VAL : kDistortionClearlyBetter * firstError);
        if (attempt == 3) again.errorToBeat = kClearlyBetter * standingError;
        again.firstErrorHpix = firstError;
        // Against a first solve that passed above its trackers' jitter, a
        // distortion must explain a clear share of what stands above it.
        if (kept < 0 && attempt != 3 && firstPassed && firstAboveJitter && firstExcess > 0)
            again.excessOverJitterToBeat = (1 - kDistortionExcessShare) * firstExcess;
        for (const auto& [k, fov] : lenses) {
            if (k >= again.nlens || !again.lens[k]) return kept;
            LensTrace* L = again.lens[k];
            L->seedFovDeg = fov;
            L->find_quadratic = 1;
            const char* name = lens[k]->camera->name;
            if (fov > 0)
                CrankMessage(
                    "%s: solving again from a field of view of %.1lf degrees, its distortion found as well.",
                    name, fov);
            else
                CrankMessage("%s: solving again, its distortion found as well.", name);
        }
        const int r = RunAgain(again);
        // Only against the first solve: after a kept run again only a pass is kept.
        if (r == 0) {
            for (const auto& [k, fov] : lenses) {
                if (held)
                    CrankMessage(
                        "%s: the solve again with its distortion found holds and meets its trackers better "
                        "than the first solve, though it misses them: it replaces the first solve.",
                        static_cast<const char*>(lens[k]->camera->name));
                else
                    CrankMessage(
                        "%s: the solve again with its distortion found holds where the first solve did not, "
                        "though it misses its trackers: it replaces the first solve.",
                        static_cast<const char*>(lens[k]->camera->name));
            }
        }
        if (r >= 0 && attempt >= 2)
            for (const auto& [k, fov] : lenses)
                CrankMessage(
                    "%s: the solve again from a field of view of %.1lf degrees meets its trackers by "
                    "%.2lf hpix against %.2lf: it replaces the %s.",
                    static_cast<const char*>(lens[k]->camera->name), fov, again.JudgedErrorHpix(),
                    standingError, kept >= 0 ? "solve again" : "first solve");
        if (r >= 0 && attempt != 1) return r;
        if (r >= 0) {
            // Kept and passed: a lens it found a quarter longer or more than
            // the first solve's is tried once more from beyond the first's.
            // Not after a run again that only held: trackers that follow
            // nothing hold it off, and a wide start can meet them better on
            // a wrong lens (an orbit at 45 degrees, one tracker changing
            // feature half way, was solved again from 120 and passed at 109).
            if (r == 0) return r;
            std::vector<std::pair<int, double>> traded;
            for (const auto& [k, start] : beyondAfter)
                if (k < again.nlens && again.lens[k] &&
                    again.lens[k]->gscl >= kTradedFocalRatio * lens[k]->gscl)
                    traded.emplace_back(k, start);
            kept = r;
            standingHeld = app ? app->solveHeld : 0;
            standingError = again.JudgedErrorHpix();
            if (!traded.empty()) {
                beyondAfter = traded;
                continue;
            }
            // Kept, yet still above its trackers' jitter: it may only have
            // found a distortion that eases the false minimum it stayed in.
            if (!narrowerNext(true, app && app->solveAboveJitter)) return r;
            attempt = 2;
            continue;
        }
        ForgetRunAgain(standingHeld);
        const bool narrowerAfter = attempt == 1 && kept < 0 && narrowerNext(firstPassed, firstAboveJitter);
        const bool last = attempt >= 2 || (attempt == 1 && kept < 0 && !narrowerAfter);
        for (const auto& [k, fov] : lenses)
            CrankMessage("%s: the solve again with its distortion found is not kept%s",
                         static_cast<const char*>(lens[k]->camera->name),
                         !last       ? "."
                         : kept >= 0 ? ": the solve again stands."
                                     : ": the first solve stands.");
        if (attempt == 2) break;
        if (attempt == 1) {
            if (!narrowerAfter) break;
            attempt = 2;
        }
    }
    return kept;
}

double Crank::LockMiss() const {
    double sum = 0;
    long n = 0;
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!o || o->ignore || !o->anyCamValid) continue;
        for (const PtTrace* t : o->pt) {
            if (!t->valid || t->link) continue;
            for (int a = 0; a < 3; a++) {
                if (!(t->consMask & (1 << a))) continue;
                const double d = t->cons.data[a] - t->pos.data[a];
                sum += d * d;
                n++;
            }
        }
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : -1;
}

int Crank::SolveAgainFreeOfLocks(int firstPassed) {
    if (!want_constraints || !enable_constraints || !phase->TestSF(9)) return -1;
    std::vector<const ObjTrace*> locked;
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!o || o->ignore || !o->anyCamValid || o->original_seed_mode != 0 || o->stereo != 0) continue;
        for (const PtTrace* t : o->pt)
            if (t->valid && !t->link && (t->consMask & 7)) {
                locked.push_back(o);
                break;
            }
    }
    const double miss = LockMiss();
    if (locked.empty() || miss < 0) return -1;

    CvxI* app = Engine();
    const int held = app ? app->solveHeld : 0;
    const double error = JudgedErrorHpix();
    Crank again(phase, cancel);
    again.solvingAgain = 1;
    again.want_constraints = again.enable_constraints = 0;
    again.keepHeldAgain = 0;
    again.errorToBeat = firstPassed ? kClearlyBetter * error : HUGE_VAL;
    again.lockMissToBeat = miss;
    for (const ObjTrace* o : locked)
        CrankMessage("%s: solving again free of its trackers' locks, then moved onto them.",
                     static_cast<const char*>(o->name));
    const int r = RunAgain(again);
    for (const ObjTrace* o : locked) {
        if (r >= 0)
            CrankMessage(
                "%s: the solve again free of the locks meets its trackers by %.2lf hpix against %.2lf, "
                "and its locks as well: it replaces the first solve.",
                static_cast<const char*>(o->name), again.JudgedErrorHpix(), error);
        else
            CrankMessage("%s: the solve again free of the locks is not kept.",
                         static_cast<const char*>(o->name));
    }
    if (r < 0) ForgetRunAgain(held);
    return r;
}

RunAgainTold::RunAgainTold(CvxI* app) {
    if (const SolveLogCallback* c = app ? app->messageCallback.target<SolveLogCallback>() : nullptr)
        log_ = c->log;
    if (log_) log_->RunAgainBegins();
}

RunAgainTold::~RunAgainTold() {
    if (log_) log_->RunAgainEnds(kept_);
}

int Crank::RunAgain(Crank& again) {
    RunAgainTold told(Engine());
    const int r = again.DoCrank();
    if (r >= 0) told.Kept();
    return r;
}

void Crank::ForgetRunAgain(int held) {
    // The marks of the run thrown away are not this run's; a stop the host
    // or the user asked for stays.
    CvxI* app = Engine();
    if (app) app->solveHeld = held;
    if (cancel && cancel->load(std::memory_order_relaxed) == 1 && !(app && app->progressStop))
        cancel->store(0, std::memory_order_relaxed);
}

namespace {

// Two solves from different starts that meet the trackers alike land within
// their noise of each other, a small fraction of a degree: a path that turns
// this much otherwise is a second answer the trackers allow.
constexpr double kOtherPathDeg = 2;

// The most two solves' paths of one object turn apart: on each frame both
// solved, the angle between their turns from the first frame both solved.
double PathsApartDeg(const ObjTrace* a, const ObjTrace* b) {
    if (!a || !b || a->nframe != b->nframe) return 0;
    int first = -1;
    double most = 0;
    for (int f = 0; f < a->nframe; f++) {
        if (!a->camValid[f] || !b->camValid[f]) continue;
        if (first < 0) {
            first = f;
            continue;
        }
        most = std::fmax(most,
                         TurnsApartDeg(a->Rc[f].data, a->Rc[first].data, b->Rc[f].data, b->Rc[first].data));
    }
    return most;
}

}  // namespace

int Crank::SolveAgainFromEveryFov(int firstPassed, int* untold) {
    std::vector<int> lenses;
    for (int k = 0; k < nlens; k++) {
        const LensTrace* L = lens[k];
        if (!L || !L->camera || L->lens_mode != 0 || L->advLensType != 1 || L->isVR || L->isSurvey ||
            L->stereoLens != 0 || !L->lensLock.empty())
            continue;
        const ObjTrace* cam = L->camera;
        if (cam->ignore || cam->tripod || cam->original_seed_mode != 0 || !cam->anyCamValid) continue;
        lenses.push_back(k);
    }
    if (lenses.empty()) return -1;

    CvxI* app = Engine();
    const int held = app ? app->solveHeld : 0;
    const double error = JudgedErrorHpix();
    Crank again(phase, cancel);
    again.solvingAgain = 1;
    again.keepHeldAgain = firstPassed ? 0 : 1;
    again.errorToBeat = held == 0 ? HUGE_VAL : kClearlyBetter * error;
    for (int k : lenses) {
        if (k >= again.nlens || !again.lens[k]) return -1;
        again.lens[k]->startEveryFov = 1;
        const LensTrace* L = lens[k];
        size_t at = 0;
        while (at + 1 < L->lensValid.size() && !L->lensValid[at]) at++;
        const double focal = L->gscl * (at < L->sclrat.size() ? L->sclrat[at] : 1.0);
        CrankMessage(
            "%s: solving again from a start that searches every field of view, the lens held at its known "
            "%.1lf degrees.",
            static_cast<const char*>(L->camera->name), 2 * std::atan(1 / focal) * kDegPerRad);
    }
    const int r = RunAgain(again);
    if (r >= 0) {
        for (int k : lenses)
            CrankMessage(
                "%s: the solve again from every field of view meets its trackers by %.2lf hpix against the "
                "first solve's %.2lf%s: it replaces the first solve.",
                static_cast<const char*>(lens[k]->camera->name), again.JudgedErrorHpix(), error,
                r == 0 ? ", though it misses them" : "");
        return r;
    }
    ForgetRunAgain(held);
    const double againError = again.JudgedErrorHpix();
    for (int k : lenses) {
        const char* name = lens[k]->camera->name;
        double apart = 0;
        for (int i = 0; i < nobject && i < again.nobject; i++)
            if (object[i] && !object[i]->ignore && object[i]->lens == lens[k])
                apart = std::fmax(apart, PathsApartDeg(object[i], again.object[i]));
        if (untold && firstPassed && again.passedAgain && againError <= error && apart > kOtherPathDeg) {
            *untold = 1;
            // No held solve either: what builds on one would build on a path
            // the trackers do not fix.
            if (app) {
                app->solveHeld = 0;
                app->solveOtherPathDeg = std::fmax(app->solveOtherPathDeg, apart);
                app->solveOtherPathHpix[0] = againError;
                app->solveOtherPathHpix[1] = error;
            }
            CrankMessage(
                "%s: *** The solve again from every field of view meets its trackers as well (%.2lf hpix "
                "against %.2lf) on a path that turns up to %.1lf degrees otherwise: the trackers do not "
                "fix the camera's path, and the solve has failed.",
                name, againError, error, apart);
        } else {
            CrankMessage("%s: the solve again from every field of view is not kept: the first solve stands.",
                         name);
        }
    }
    return -1;
}

namespace {

// A run again from an object's other depth branch replaces the first solve
// when it misses that object's trackers by at most this share of the first
// solve's miss; within it either way, the two shapes fit alike and the
// trackers do not tell them. Two shapes are not one moved by noise: a
// 20-unit object 200 away fit its inside-out branch at 0.51 and 0.65 hpix
// for the truth's 0.40, a 12-unit one at 0.44 for 0.40, while 4 to 12-unit
// objects whose branches the trackers cannot tell fit both within 3 %.
constexpr double kBranchClearlyBetter = 0.95;

}  // namespace

int Crank::SolveAgainFromMirroredStart(int firstPassed, int* untold) {
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!o || !o->is_object || o->ignore || o->original_seed_mode != 0 || o->stereo != 0 ||
            !o->anyCamValid || !o->lens || o->lens->isVR)
            continue;
        const double error = ObjectErrorHpix(k);
        if (!(error > 0)) continue;

        CvxI* app = Engine();
        const int held = app ? app->solveHeld : 0;
        const char* name = o->name;
        Crank again(phase, cancel);
        if (k >= again.nobject || !again.object[k]) return -1;
        again.solvingAgain = 1;
        again.keepHeldAgain = firstPassed ? 0 : 1;
        again.objectToBeat = k;
        again.objectErrorToBeat = held == 0 ? HUGE_VAL : kBranchClearlyBetter * error;
        again.object[k]->startMirrored = 1;
        CrankMessage("%s: solving again from its start's other depth branch.", name);
        const int r = RunAgain(again);
        if (r >= 0) {
            CrankMessage(
                "%s: the solve again from the other depth branch meets its trackers by %.2lf hpix against "
                "the first solve's %.2lf%s: it replaces the first solve.",
                name, again.ObjectErrorHpix(k), error, r == 0 ? ", though it misses them" : "");
            return r;
        }
        ForgetRunAgain(held);
        if (PleaseCancel() != 0) return -1;
        const double againError = again.ObjectErrorHpix(k);
        const double apart = PathsApartDeg(o, again.object[k]);
        if (untold && firstPassed && again.passedAgain && againError > 0 &&
            againError * kBranchClearlyBetter <= error && apart > kOtherPathDeg) {
            *untold = 1;
            if (app) app->solveHeld = 0;
            CrankMessage(
                "%s: *** The solve again from its start's other depth branch meets its trackers about as "
                "well (%.2lf hpix against %.2lf) on a path that turns up to %.1lf degrees otherwise: the "
                "trackers do not fix the object's shape, and the solve has failed.",
                name, againError, error, apart);
            return -1;
        }
        CrankMessage("%s: the solve again from the other depth branch is not kept: the first solve stands.",
                     name);
    }
    return -1;
}

namespace {

// A camera whose lens was solved narrower than this (degrees) may see its
// scene nearly orthographically: far out through a long lens a shallow
// relief shows next to no perspective, and a lens many times as long, the
// relief and turns found with it, meets the trackers alike.
constexpr double kLongLensFovDeg = 20;
// The near-orthographic start's lens, this many times as long as the
// solve's.
constexpr double kAffineStartFactor = 10;
// Run agains nested inside the one from that start run none of their own.
thread_local int fromAffineStart = 0;
// A run again from that start that ends within this share of the first
// solve's lens, on a path within kOtherPathDeg of its, has found the same
// solve from far off: the trackers tell that lens, and meeting them as well
// says nothing against it (through 10 and 18 degrees over a box as deep as
// wide it came back 0.02 % off the first lens, and the dotted cube's
// half-width crop on its KLT tracks to 17.970 degrees for 17.970, each 0.0
// degrees off its path, and each was refused as telling neither). The
// orbits seen nearly orthographically land about 10 times as long.
constexpr double kSameLensShare = 0.02;

// A lens's focal length (units of the half image width) on its first solved
// frame.
double FirstSolvedFocal(const LensTrace* L) {
    size_t at = 0;
    while (at + 1 < L->lensValid.size() && !L->lensValid[at]) at++;
    return L->gscl * (at < L->sclrat.size() ? L->sclrat[at] : 1.0);
}

}  // namespace

int Crank::SolveAgainFromAffineStart(int firstPassed, int* untold) {
    if (fromAffineStart > 0) return -1;
    int camera = -1;
    double focal = 0;
    for (int k = 0; k < nobject && camera < 0; k++) {
        const ObjTrace* o = object[k];
        if (!o || o->is_object || o->ignore || o->tripod || o->original_seed_mode != 0 || o->stereo != 0 ||
            !o->anyCamValid || !o->lens || o->lens->isVR || o->lens->lens_mode == 0 || o->lens->camera != o)
            continue;
        focal = FirstSolvedFocal(o->lens);
        if (focal > 0 && 2 * std::atan(1 / focal) * kDegPerRad < kLongLensFovDeg) camera = k;
    }
    if (camera < 0) return -1;
    const ObjTrace* o = object[camera];
    const char* name = o->name;
    const double error = ObjectErrorHpix(camera);
    if (!(error > 0)) return -1;
    CvxI* app = Engine();
    const int held = app ? app->solveHeld : 0;
    Crank again(phase, cancel);
    if (camera >= again.nobject || !again.object[camera] || !again.object[camera]->lens) return -1;
    again.solvingAgain = 1;
    again.keepHeldAgain = 0;
    again.objectToBeat = camera;
    again.objectErrorToBeat = kClearlyBetter * error;
    const double fov = 2 * std::atan(1 / focal) * kDegPerRad;
    const double start = 2 * std::atan(1 / (focal * kAffineStartFactor)) * kDegPerRad;
    again.object[camera]->lens->seedFovDeg = start;
    CrankMessage(
        "%s: solving again from a field of view of %.3lf degrees, a lens %.0lf times as long as the solve's "
        "%.3lf.",
        name, start, kAffineStartFactor, fov);
    // Its own checks' verdicts are no verdict on the shot (a lens that long
    // is often refused as collapsed): they are logged unmarked, so that
    // what a host reads as the reason is this run's own.
    const std::function<void(const char*)> hook = app ? app->messageCallback : nullptr;
    struct Unmarked {
        CvxI* app;
        const std::function<void(const char*)>& hook;
        Unmarked(CvxI* a, const std::function<void(const char*)>& h) : app(a), hook(h) {
            fromAffineStart++;
            if (!hook) return;
            app->messageCallback = [this](const char* line) {
                std::string text = line ? line : "";
                for (size_t at = text.find("*** "); at != std::string::npos; at = text.find("*** ", at))
                    text.replace(at, 4, "(solving again) ");
                hook(text.c_str());
            };
        }
        ~Unmarked() {
            fromAffineStart--;
            if (hook) app->messageCallback = hook;
        }
    };
    int r = -1;
    {
        // Told before the lines are unmarked: a callback wrapped hears no run again.
        RunAgainTold told(app);
        const Unmarked unmarked(app, hook);
        r = again.DoCrank();
        if (r >= 0) told.Kept();
    }
    if (r >= 0) {
        CrankMessage(
            "%s: the solve again from the longer lens meets its trackers by %.2lf hpix against the first "
            "solve's %.2lf%s: it replaces the first solve.",
            name, again.ObjectErrorHpix(camera), error, r == 0 ? ", though it misses them" : "");
        return r;
    }
    ForgetRunAgain(held);
    if (PleaseCancel() != 0) return -1;
    const ObjTrace* other = again.object[camera];
    const double againError = again.ObjectErrorHpix(camera);
    const double againFocal = other->lens ? FirstSolvedFocal(other->lens) : 0;
    // Its own checks may refuse a lens that long; every frame solved and
    // meeting the trackers as well through another lens or on another path
    // is what tells nothing apart.
    const double apart = PathsApartDeg(o, other);
    const bool elsewhere =
        againFocal > 0 &&
        (std::fabs(std::log(againFocal / focal)) > std::log1p(kSameLensShare) || apart > kOtherPathDeg);
    if (untold && firstPassed && other->anyCamValid >= o->anyCamValid && againError > 0 &&
        againError * kBranchClearlyBetter <= error && elsewhere) {
        *untold = 1;
        if (app) app->solveHeld = 0;
        CrankMessage(
            "%s: *** The solve again from a lens %.0lf times as long meets its trackers as well (%.2lf hpix "
            "against %.2lf) through a field of view of %.3lf degrees for the solve's %.3lf, on a path that "
            "turns up to %.1lf degrees otherwise: seen nearly orthographically, this shot hardly tells its "
            "relief, nor its field of view, and the solve has failed. Give the lens, or solve with a known "
            "field of view.",
            name, kAffineStartFactor, againError, error, 2 * std::atan(1 / againFocal) * kDegPerRad, fov,
            apart);
        return -1;
    }
    CrankMessage("%s: the solve again from the longer lens is not kept: the first solve stands.", name);
    return -1;
}

int Crank::CollapsedLenses() {
    int collapsed = 0;
    for (int k = 0; k < nlens; k++) {
        LensTrace* l = lens[k];
        if (!l || l->lens_mode == 0 || l->isVR || AdvLensIsFisheye(l->advLensType)) continue;
        // A lens none of whose objects is solved was made Known.
        if (!l->camera) continue;
        // A focal value that is not a number fails the test as well.
        int below = -1;
        double narrowest = 0;
        for (int i = 0; i < l->nframe; i++) {
            if (!l->lensValid[i]) continue;
            const double fov = 2 * std::atan(1 / (l->gscl * l->sclrat[i])) * kDegPerRad;
            if (fov >= kNarrowestFovDeg || (below >= 0 && !(fov < narrowest))) continue;
            below = i;
            narrowest = fov;
        }
        if (below < 0) continue;
        collapsed++;
        CrankMessage(
            "%s: *** The field of view was solved to %.3lf degrees, below the narrowest lens of %.1lf "
            "degrees: the solve has collapsed.",
            static_cast<const char*>(l->camera->name), narrowest, kNarrowestFovDeg);
    }
    return collapsed;
}

RString Crank::FrameRuns(const ObjTrace* o, const std::function<bool(int)>& in, int shown, int& count) {
    RString list;
    int runs = 0;
    count = 0;
    for (int i = 0; i < o->nframe;) {
        if (!in(i)) {
            i++;
            continue;
        }
        int j = i;
        while (j + 1 < o->nframe && in(j + 1)) j++;
        count += j - i + 1;
        if (runs++ < shown) {
            RString run;
            if (j > i)
                run.SPrintf("%s%d-%d", runs > 1 ? ", " : "", o->realFrame[i], o->realFrame[j]);
            else
                run.SPrintf("%s%d", runs > 1 ? ", " : "", o->realFrame[i]);
            list += run;
        }
        i = j + 1;
    }
    if (runs > shown) {
        RString more;
        more.SPrintf(" and %d more", runs - shown);
        list += more;
    }
    return list;
}

int Crank::ReportUnsolvedFrames() {
    constexpr int kShownRuns = 8;
    int partial = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->ignore || o->nframe <= 0) continue;
        int missing = 0;
        const RString list = FrameRuns(
            o, [&](int f) { return !o->camValid[f]; }, kShownRuns, missing);
        if (missing == 0) continue;
        partial++;
        CrankMessage("%s: *** %d of %d frames not solved: %s", static_cast<const char*>(o->name), missing,
                     o->nframe, static_cast<const char*>(list));
    }
    return partial;
}

namespace {

// A solve held to its angle locks that misses its trackers this many times
// as much as free of them, with a hard lock this far (degrees) off the turned
// free solve, is bent by the locks.
constexpr double kLocksBendFactor = 2;
constexpr double kLocksBendDeg = 0.5;
// For position locks: a hard lock this share of the locked path's size off
// the moved free solve.
constexpr double kLocksBendShare = 0.005;

// A camera locked on its positions on some frames and on no angle anywhere
// (a survey of its path: motion control, GPS).
bool PositionsAlone(const ObjTrace* o) {
    if (o->is_object || o->pathLock.empty()) return false;
    bool placed = false;
    for (uint8_t bits : o->pathIsLocked) {
        if (bits & 0x38) return false;
        if (bits & 7) placed = true;
    }
    return placed;
}

// The farthest a camera posed on a frame stands off its hard position lock
// there (soft too, where told), as a share of the size (the box's diagonal)
// of its locked positions.
double WorstPositionOff(const ObjTrace* o, bool soft = false) {
    double worst = 0, lo[3], hi[3];
    bool any = false;
    const std::vector<uint8_t>& held = soft ? o->pathIsLocked : o->pathZap;
    for (int f = 0; f < o->nframe; f++) {
        if (o->camValid[f]) {
            double off = 0;
            for (int a = 0; a < 3; a++)
                if (held[f] & (1 << a)) off += std::pow(o->Pc[f].data[a] - o->pathLock[f].data[a], 2);
            worst = std::fmax(worst, std::sqrt(off));
        }
        if ((o->pathIsLocked[f] & 7) != 7) continue;
        for (int a = 0; a < 3; a++) {
            const double v = o->pathLock[f].data[a];
            lo[a] = any ? std::fmin(lo[a], v) : v;
            hi[a] = any ? std::fmax(hi[a], v) : v;
        }
        any = true;
    }
    double size = 0;
    for (int a = 0; a < 3 && any; a++) size += (hi[a] - lo[a]) * (hi[a] - lo[a]);
    size = std::sqrt(size);
    return size > 0 ? worst / size : 0;
}

// Whether a moving object is refined together with its camera, which the
// refine leaves standing where the object's own placement is fitted.
bool RefinedWithItsCamera(const ObjTrace* o) {
    const ObjTrace* cam = o->is_object && o->lens ? o->lens->camera : nullptr;
    return o->seed_mode == 1 && cam && cam != o && !cam->ignore && cam->seed_mode == 1;
}

// Whether an object's automatic start of its own can be set aside from its
// path locks. A tripod's start and a stereo pair's (its dominant eye, the
// other turned with it) too, from their angle locks: held through the
// start's one frame they were refused or missed alike. A refined camera's
// too, from its angle locks: held on a path turned off them, the refine
// passed bent by them; and a moving object's refined with its camera, held
// from paths in another world (its shape 0.19-0.28 of its size off).
bool MaySetLocksAside(const ObjTrace* o) {
    const bool automatic = o->tripod        ? o->seed_mode == 2
                           : o->stereo != 0 ? o->seed_mode == 8
                                            : o->seed_mode == 0 || (o->seed_mode == 1 && !o->is_object) ||
                                                  RefinedWithItsCamera(o);
    return !o->ignore && (o->stereo == 0 || o->IsDominant() == 1) && automatic && !o->pathIsLocked.empty() &&
           o->valueDistance.empty();
}

}  // namespace

int Crank::PositionsOnALine() {
    if (!want_constraints || !enable_constraints) return 0;
    for (int i = 0; i < nobject; i++) {
        ObjTrace* o = object[i];
        if (!o || o->tripod || o->stereo != 0 || o->seed_mode == 1 || !MaySetLocksAside(o) ||
            !PositionsAlone(o))
            continue;
        // Two or more places apart that leave the turn open lie on one line:
        // no turn of the solve about it meets them better than another, and
        // the solve would be handed over turned anyhow.
        const Matrix* first = nullptr;
        bool apart = false;
        for (int f = 0; f < o->nframe && !apart; f++) {
            if ((o->pathIsLocked[f] & 7) != 7) continue;
            if (!first)
                first = &o->pathLock[f];
            else
                for (int a = 0; a < 3; a++) apart = apart || o->pathLock[f].data[a] != first->data[a];
        }
        if (!apart || !(MustNail(i, -1, -1, nullptr) & 2)) continue;
        CrankMessage(
            "%s: *** its locked positions lie on one line, which leaves the turn about that line open: "
            "lock a tracker off the line, or the camera's angles, to close it.",
            static_cast<const char*>(o->name));
        if (cancel) cancel->store(1, std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

std::vector<int> Crank::SetAngleLocksAside() {
    std::vector<int> aside;
    if (!want_constraints || !enable_constraints) return aside;
    // An object posed in the world would stay behind when the camera's
    // solve is turned onto its locks.
    bool worldObjects = false;
    for (int i = 0; i < nobject; i++)
        if (object[i] && !object[i]->ignore && object[i]->is_object == 2) worldObjects = true;
    for (int i = 0; i < nobject; i++) {
        ObjTrace* o = object[i];
        if (!o || !MaySetLocksAside(o)) continue;
        // A refined camera carries them with it (they need a camera refined
        // or disabled to be locked at all).
        const bool refined = o->seed_mode == 1;
        if (!o->is_object && worldObjects && !refined) continue;
        // Positions alone: the start poses one frame (or two), which the
        // locks do not place, and the frames posed from it had the world's
        // lock values forced onto them in the start's coordinates (the first
        // bundle started hundreds of pixels off). Solved free of them, the
        // whole solve is moved, turned and sized onto them at once.
        const bool positions = PositionsAlone(o);
        // Only an adjustment after the growth brings them back onto them.
        if (positions && (!phase->TestSF(8) || o->tripod || o->stereo != 0 || refined)) continue;
        if (!positions) {
            if (o->rotateLock.empty()) continue;
            // A moving object is turned within its own axes, seen from a
            // camera that stands on its path through this stage (disabled,
            // or solved in an earlier stage): a camera solved with it would
            // be turned apart from it.
            // Refined with it, the camera stands where the free refine
            // leaves it.
            if (o->is_object && !RefinedWithItsCamera(o)) {
                const ObjTrace* cam = o->lens ? o->lens->camera : nullptr;
                if (!cam || cam == o || cam->seed_mode != 7) continue;
            }
            bool some = false, placed = false;
            for (uint8_t bits : o->pathIsLocked) {
                if ((bits & 0x38) && (bits & 0x38) != 0x38) some = true;
                if (bits & 7) placed = true;
            }
            // Positions locked too are set aside with the angles and fitted
            // with them by the move and turn: held through the start, a
            // moving object's start posed in its camera's world stood bent by
            // them, and a camera's grown frames had them forced on in the
            // start's coordinates (locked on its positions and pan, the first
            // adjustment started 570 hpix off and stopped at 18).
            if (!some ||
                (placed && !o->is_object && (!phase->TestSF(8) || o->tripod || o->stereo != 0 || refined)))
                continue;
        }
        // The start poses one frame: locks on one or two angles of it leave
        // its turn open where the whole shot's locks close it (the growth
        // then waits for good), or hold a single angle there in a start not
        // turned onto it, which turns the cameras away from their points.
        // Solved free of them, every frame is posed when they are put back.
        // Positions are set aside where they close what the rest leaves
        // open (a tracker locked may place the world, not turn it); angles
        // where the rest leaves the turn open (a tracker locked places the
        // world and leaves the turn to the angles: held through the start, a
        // tilt lock was missed by 11 degrees). Positions locked on some axes
        // alone (a camera's z) close part of the freedoms without closing
        // any whole: they are told by the partial freedoms, or by the rigid
        // motions they hold beyond the rest's. Beside a tracker locked on z
        // (the same partial freedoms), a camera's z held through the start,
        // whose two frames' heights leave a mix of tilt and size free, had
        // its grown frames forced onto their heights in the start's
        // coordinates: the first adjustment started 2204 hpix off.
        int heldPartial = 0, freePartial = 0, heldMotions = -1;
        int held = 0;
        if (positions) {
            Suffice s(this, i, -1, -1);
            held = s.MustNail(&heldPartial);
            heldMotions = s.heldMotions;
        }
        o->asideIsLocked.swap(o->pathIsLocked);
        o->asideZap.swap(o->pathZap);
        Suffice s(this, i, -1, -1);
        const int free = s.MustNail(&freePartial);
        if (positions ? free == held && heldPartial == freePartial && s.heldMotions == heldMotions
                      : !(free & 2)) {
            o->asideIsLocked.swap(o->pathIsLocked);
            o->asideZap.swap(o->pathZap);
            continue;
        }
        aside.push_back(i);
    }
    return aside;
}

void Crank::PutAngleLocksBack(const std::vector<int>& objs) {
    for (int i : objs) {
        ObjTrace* o = object[i];
        if (o->asideIsLocked.empty()) continue;
        o->pathIsLocked.swap(o->asideIsLocked);
        o->pathZap.swap(o->asideZap);
        o->asideIsLocked.clear();
        o->asideZap.clear();
    }
}

int Crank::HoldAngleLocksSetAside(const std::vector<int>& objs) {
    PutAngleLocksBack(objs);
    if (PleaseCancel()) return 0;
    const double freeError = JudgedErrorHpix();
    // Object, worst hard position lock off the moved solve (a share of the
    // locked path's size) and worst hard angle lock off it (degrees).
    struct Off {
        int i;
        double pos, deg;
    };
    std::vector<Off> worstOff;
    Matrix ang(3, 1);
    for (int i : objs) {
        ObjTrace* o = object[i];
        if (!o->anyCamValid) continue;
        const bool positions = PositionsAlone(o);
        bool placed = false;
        for (int f = 0; f < o->nframe && !o->pathLock.empty(); f++)
            placed = placed || (o->pathIsLocked[f] & 7);
        o->ResetAllHardwired();
        ToEstimateFormat(i, -1);
        // A refined camera's world objects are turned with it, in its view.
        std::vector<int> carried;
        for (int j = 0; j < nobject && !o->is_object; j++)
            if (j != i && object[j] && !object[j]->ignore && object[j]->is_object == 2 && object[j]->lens &&
                object[j]->lens->camera == o)
                carried.push_back(j);
        for (int j : carried) ToEstimateFormat(j, -1);
        turnOntoSomeAngles = 1;
        const int aligned = PreAlign(i, 0);
        turnOntoSomeAngles = 0;
        ToSolvingFormat(i, -1);
        for (int j : carried) ToSolvingFormat(j, -1);
        // Carried with its camera, a world object's locks are put back on
        // it: the hard ones' columns are held still in the adjustment.
        for (int j : carried) object[j]->EnforceObjLocks(-1);
        // A stereo pair's other eye is turned with it.
        if (o->stereo != 0 && o->otherEye >= 0 && o->otherEye < nobject && object[o->otherEye])
            ToSolvingFormat(o->otherEye, -1);
        if (!aligned) return 0;
        CheckWorldScale(i);
        // Refined with its camera, an object whose own turn, size and origin
        // cannot meet its locks, soft ones too, where the camera stands has
        // them in another world than the camera's: held there, they passed
        // bending its shape 0.19-0.28 of its size off (the soft ones with no
        // word). Where nothing fixes the camera's world, that is why.
        const bool refinedObject = RefinedWithItsCamera(o);
        const double posWorst = placed && !o->is_object ? WorstPositionOff(o) : 0;
        double worst = 0, worstSoftToo = 0;
        for (int f = 0; f < o->nframe && !positions; f++) {
            if (!o->camValid[f]) continue;
            TPRfromR(ang, o->Rc[f], o->is_object);
            for (int a = 0; a < 3; a++) {
                const double off =
                    std::fabs(std::remainder(ang.data[a] - o->rotateLock[f].data[a], 2 * M_PI)) * kDegPerRad;
                if (o->pathZap[f] & (8 << a)) worst = std::fmax(worst, off);
                if (o->pathIsLocked[f] & (8 << a)) worstSoftToo = std::fmax(worstSoftToo, off);
            }
        }
        const int cam = refinedObject ? LockCamera(i) : -1;
        const int camOpen = cam >= 0 ? MustNail(cam, -1, -1, nullptr) : 0;
        if (cam >= 0 && ((worstSoftToo > kLocksBendDeg && (camOpen & 2)) ||
                         (placed && WorstPositionOff(o, true) > kLocksBendShare && camOpen))) {
            TellLocksInAFreeWorld(i, cam, false);
            if (cancel) cancel->store(1, std::memory_order_relaxed);
            return 0;
        }
        CrankMessage(
            positions ? "%s: solved free of its position locks, moved, turned and sized onto them "
                        "and adjusted with them held."
            : placed  ? "%s: solved free of its position and angle locks, moved, turned and sized onto "
                        "them and adjusted with them held."
                      : "%s: solved free of its angle locks, turned onto them and adjusted with them held.",
            static_cast<const char*>(o->name));
        worstOff.push_back({i, posWorst, worst});
        // Moved onto its locked positions, the camera stands on them.
        // Turned onto the locks, the angles read as the locks do: the lock
        // goes into the angles the adjustment moves, not only the rotation,
        // as it is keyed (a reading a whole turn off would be a soft lock
        // missed by a whole turn).
        for (int f = 0; f < o->nframe; f++) {
            if (!o->camValid[f]) continue;
            if (!o->pathLock.empty())
                for (int a = 0; a < 3; a++)
                    if (o->pathIsLocked[f] & (1 << a)) o->Pc[f].data[a] = o->pathLock[f].data[a];
            const int bits = o->pathIsLocked[f] & 0x38;
            if (!bits) continue;
            TPRfromR(ang, o->Rc[f], o->is_object);
            for (int a = 0; a < 3; a++)
                if (bits & (8 << a)) ang.data[a] = o->rotateLock[f].data[a];
            RfromTPR(o->Rc[f], ang, o->is_object);
            if (f < static_cast<int>(o->Rca.size())) o->Rca[f] = ang;
        }
        o->nail_effective = MustNail(i, -1, -1, nullptr);
        o->AdjustHardwiredConstraints(0);
    }
    // The held adjustment is a stage of its own: its clock starts now, as
    // growth's does. Left running through the growth and the turn's grid
    // search (12 s in the sanitizer build under load), a first step not
    // crisp stopped the solve where a quicker run went on safely.
    timer.Start();
    if (!Bundle() || PleaseCancel()) return 0;
    // Locks the turn of the whole solve cannot meet are held by bending it:
    // what then misses the trackers is the locks, and the log says so first.
    const double heldError = JudgedErrorHpix();
    if (heldError > kLocksBendFactor * freeError) {
        for (const Off& w : worstOff) {
            if (w.pos > kLocksBendShare) {
                CrankMessage(
                    "%s: *** its position locks cannot all be held: the solve free of them, moved onto "
                    "them, stays %.2lf %% of its path's size off one, and held to them it misses its "
                    "trackers by %.2lf hpix against %.2lf.",
                    static_cast<const char*>(object[w.i]->name), 100 * w.pos, heldError, freeError);
            } else if (w.deg > kLocksBendDeg) {
                CrankMessage(
                    "%s: *** its angle locks cannot all be held: the solve free of them, turned onto them, "
                    "stays %.2lf degrees off one, and held to them it misses its trackers by %.2lf hpix "
                    "against %.2lf.",
                    static_cast<const char*>(object[w.i]->name), w.deg, heldError, freeError);
            }
        }
    }
    return 1;
}

int Crank::CrankShaft() {
    CrankPhase("Creating Initial Solution");
    if (PositionsOnALine()) return 0;
    const std::vector<int> anglesAside = SetAngleLocksAside();
    // A start or growth that fails still hands its locks back with it.
    struct LocksBack {
        Crank* crank;
        const std::vector<int>& objs;
        ~LocksBack() { crank->PutAngleLocksBack(objs); }
    } locksBack{this, anglesAside};
    // Cameras first, then moving objects; an object whose trackers link to
    // another object is seeded after the others of its kind.
    for (int movers = 0; movers < 2; movers++) {
        Tab<int32_t> deferred;
        auto seed = [&](int i) {
            if (!PerformFullSeed(i)) return false;
            return PleaseCancel() == 0;
        };
        for (int i = 0; i < nobject; i++) {
            ObjTrace* o = object[i];
            if (!o || o->ignore || (o->is_object != 0) != (movers != 0)) continue;
            if (LinkMaster(i) != -1) {
                deferred.Append(i);
                continue;
            }
            if (!seed(i)) return 0;
        }
        for (int i : deferred)
            if (!seed(i)) return 0;
    }

    if (want_constraints) {
        CrankPhase("Constraints post-seed check");
        for (int i = 0; i < nobject; i++) {
            ObjTrace* o = object[i];
            if (!o || o->ignore) continue;
            if (MustNail(i, -1, -1, nullptr) == MustNail(i, -2, -1, nullptr)) continue;
            const char* name = o->name;
            CrankMessage("%s: *** The initial seeding does not activate all of the constrained trackers.",
                         name);
            CrankMessage("%s: For automatic-mode solves, be sure the constrained trackers", name);
            CrankMessage("%s: are valid on the begin and end frames.", name);
            if (cancel) cancel->store(1, std::memory_order_relaxed);
            return 0;
        }
    }
    if (PleaseCancel()) return 0;

    if (phase->TestSF(8)) {
        CrankPhase("Optimizing");
        Grow();
    }
    if (!anglesAside.empty() && phase->TestSF(8) && !HoldAngleLocksSetAside(anglesAside)) return 0;
    if (want_constraints || !phase->TestSF(9)) return 1;

    // Post-alignment: the solution is moved onto whatever constraints exist.
    const int savedEnable = enable_constraints;
    enable_constraints = 1;
    for (int i = 0; i < nobject; i++)
        if (object[i] && !object[i]->ignore) object[i]->ResetAllHardwired();
    for (int i = 0; i < nobject; i++)
        if (object[i]) CheckWorldScale(i);
    for (int i = 0; i < nobject; i++) {
        ObjTrace* o = object[i];
        if (!o || o->ignore || (o->stereo != 0 && IsDominant(i) != 1) || o->seed_mode > 8) continue;
        if (o->seed_mode == 6 || o->seed_mode == 7) continue;
        const int kind = TripodMode(o->seed_mode) ? 1 : (o->seed_mode == 4 ? 2 : 0);
        ToEstimateFormat(-1, -1);
        PreAlign(i, kind);
        ToSolvingFormat(-1, -1);
    }
    for (int i = 0; i < nobject; i++)
        if (object[i]) CheckWorldScale(i);
    enable_constraints = savedEnable;
    return 1;
}

int Crank::PerformSeed(int obj) {
    ObjTrace* o = (obj >= 0 && obj < nobject) ? object[obj] : nullptr;
    if (!o) return 0;
    if (o->already_seeded) return 1;
    o->already_seeded = 1;
    CvxI* app = Engine();
    const char* name = o->name;
    ObjTrace* partner = (o->otherEye >= 0 && o->otherEye < nobject) ? object[o->otherEye] : nullptr;
    auto fail = [&]() {
        if (cancel) cancel->store(1, std::memory_order_relaxed);
        return 0;
    };
    // The box shows nothing in the engine; its text goes to the log as well.
    auto prompt = [&](const char* text) {
        int answer = MessageBox(app ? app->solverWnd : nullptr, text, name, kExclamationOk);
        CrankMessage("%s: %s", name, text);
        return answer;
    };
    // Estimate form around the alignment, solving form after it.
    auto align = [&](int kind, ObjTrace* also) {
        ToEstimateFormat(obj, -1);
        if (also) ToEstimateFormat(o->otherEye, -1);
        int r = PreAlign(obj, kind);
        ToSolvingFormat(obj, -1);
        if (also) ToSolvingFormat(o->otherEye, -1);
        return r;
    };

    switch (o->seed_mode) {
        case 0: {
            if (!AutoStart(obj)) return 0;
            if (enable_constraints) {
                PoseOtherStartFrame(obj);
                if (!PreAlign(obj, 0)) return 0;
                // The alignment took the start to the constraints' units; the
                // jiggle and the first bundle work in the world size.
                CheckWorldScale(obj);
            } else if (!o->NormalizeObjectScale()) {
                return 0;
            }
            o->JigglePoints(app ? app->GetD(kClassObject, o->obj, kObjJiggle) : 0.0);
            ToSolvingFormat(obj, -1);
            return 1;
        }
        case 1:
            if (o->stereo == 1) {
                UsePresolved(obj);
                if (partner) UsePresolved(o->otherEye);
                if (enable_constraints && !align(0, partner)) return 0;
                if (partner) partner->already_seeded = 1;
            } else if (o->stereo == 0) {
                UsePresolved(obj);
                if (enable_constraints && !align(0, nullptr)) return 0;
            }
            return 1;
        case 2:
            if (o->is_object) {
                prompt("There's no tripod mode for objects, please change the solver mode.");
                return fail();
            }
            // A tripod start that found nothing leaves no seed to grow from.
            if (!TripodStart(obj)) return 0;
            if (enable_constraints && !PreAlign(obj, 1)) return 0;
            ToSolvingFormat(obj, -1);
            return 1;
        case 3: {
            if (o->is_object) {
                prompt("There's no tripod mode for objects, please change the solver mode.");
                return fail();
            }
            int solved = 0;
            for (PtTrace* t : o->pt)
                if (phase->GetTrackerIsSolved(t->tk)) solved++;
            if (solved <= 1 && prompt("Refine Tripod, but scene has not been solved in tripod yet.") != kIdOk)
                return fail();
            UsePresolved(obj);
            if (enable_constraints && !align(1, nullptr)) return 0;
            return 1;
        }
        case 4: {
            int n = UseSeedPoints(obj);
            if (n > 3) {
                // Enough points were placed; what failed is the seed frame's
                // pose from them, and "too few points" would send the user
                // off to add points that are not missing.
                CrankMessage(
                    "%s: *** no camera found for the seed frame from its %d seed points; for seed points "
                    "mode, need 4+ very consistent or 6+ OK seed points.",
                    name, n);
                return fail();
            }
            if (n >= 0) {
                CrankMessage(
                    "%s: *** too few points(%d) for seed points mode, need 4+ very consistent or 6+ OK seed "
                    "points.",
                    name, n);
                return fail();
            }
            // The seed points are in the user's units, whatever the world size.
            CheckWorldScale(obj);
            if (enable_constraints && !align(2, nullptr)) return 0;
            return 1;
        }
        case 5:
            // A seed path that poses no frame gives nothing to grow from.
            if (!UseSeedPath(obj) || o->anyCamValid == 0) {
                CrankMessage("%s: *** Need a valid path with non-zero length for seed-path mode.", name);
                return 0;
            }
            return 1;
        case 8: {
            if (o->stereo != 1) return 1;
            if (!DualStart(obj)) return 0;
            if (enable_constraints) {
                if (!PreAlign(obj, 0)) return 0;
                // As for an automatic start: the pair is now in the constraints' units.
                CheckWorldScale(obj);
            } else if (!o->is_object && partner) {
                ObjTrace* dominant = IsDominant(obj) == 1 ? o : partner;
                if (!dominant->NormalizeObjectScale()) return 0;
            }
            ToSolvingFormat(obj, -1);
            if (partner) ToSolvingFormat(o->otherEye, -1);
            return 1;
        }
        default:
            return 1;
    }
}

// The automatic start poses its first frame alone, the other start frame
// being left to growth's first step. A camera or moving object whose path
// locks close a freedom only across frames (its positions fix its size only
// on two frames apart) has that freedom open after the start, and neither
// the post-seed check nor growth, which wait for the solved frames to close
// what the whole shot closes, would let it go on: the other start frame is
// posed from the start's points here, so that the alignment takes both
// frames' locks.
void Crank::PoseOtherStartFrame(int obj) {
    ObjTrace* o = object[obj];
    if (!o || o->pathIsLocked.empty() || o->use_seedf == 0) return;
    if (MustNail(obj, -2, -1, nullptr) == MustNail(obj, -1, -1, nullptr)) return;
    int first = -1;
    for (int f = 0; f < o->nframe && first < 0; f++)
        if (o->camValid[f]) first = f;
    if (first < 0) return;
    const int other = o->use_seedf > 0 ? first + o->use_seedf - 1 : first + o->use_seedf + 1;
    if (other < 0 || other >= o->nframe || o->camValid[other]) return;
    // Posed in the start's coordinates, as the start's first frame is: the
    // locks are the world's, which the alignment brings the start to, and
    // forced on this frame here they put it thousands of pixels off its
    // points for the first adjustment to climb back from.
    ToSolvingFormat(obj, -1);
    polishingStart = 1;
    EstimObj(obj, other, -1, 1);
    polishingStart = 0;
    ToEstimateFormat(obj, -1);
}

int Crank::PerformFullSeed(int obj) {
    if (!PerformSeed(obj)) return 0;
    ObjTrace* o = object[obj];
    if (o->lens && (o->lens->lens_mode == 1 || o->lens->lens_mode == 3)) ClampLens(o->lens);
    if (!o->pathIsLocked.empty() && enable_constraints)
        o->EnforceObjLocks(-1);
    else if (o->rollIsLocked)
        o->EnforceRollLock(-1);
    return 1;
}

int Crank::PostSolveTrackers() {
    if (PleaseCancel() == 0 && phase->TestSF(1)) {
        Tab<int32_t> zwt;
        for (int t = 0; t < phase->TNTracker(); t++)
            if (phase->IsZWT(t)) zwt.Append(t);
        if (zwt.Count()) {
            CrankPhase("Solving zero-weighted trackers.");
            double sum = 0;
            for (int t : zwt) {
                phase->RunZWT(t);
                const double e = phase->GetTrackerError(t) * 0.5 *
                                 phase->GetWidth(phase->GetObjShot(phase->GetTrackerObject(t)));
                sum += e * e;
            }
            CrankMessage("Updated %d zero-weighted trackers, canary error %.3lf hpix.", zwt.Count(),
                         std::sqrt(sum / zwt.Count()));
        }
    }

    int individual = 0;
    for (int i = 0; i < nobject; i++)
        if (object[i] && object[i]->seed_mode == 9) individual++;
    if (individual && phase->TestSF(2) && PleaseCancel() == 0) {
        CrankPhase("Solving individual trackers.");
        CrankMessage("Solving %d objects with individual trackers\n", individual);
        Individualize indy(phase);
        const double err = indy.Run(cancel);
        CrankMessage("RMS error of %.3lf hpix on individual trackers\n", err);
    }
    return 1;
}

int Crank::PostSolve() {
    CvxI* app = Engine();
    if (!app) return 1;

    if (phase->TestSF(3) && PleaseCancel() == 0) {
        Tab<int32_t> locked;
        for (int i = 0; i < app->NLight(); i++)
            if (app->GetLightTimeMode(i) == 2) locked.Append(i);
        if (locked.Count()) {
            CrankPhase("Solving locked lights.");
            CrankMessage("Updating %d locked lights.", locked.Count());
            for (int i : locked) {
                Vector p;
                if (app->CalculateLight(i, -1, p)) app->SetLightPos(i, 0, p);
            }
        }
    }

    const int nflex = NFlex(*app);
    if (nflex > 0 && phase->TestSF(4) && PleaseCancel() == 0) {
        CrankPhase("Solving flexes.");
        CrankMessage("Solving %d flexes.", nflex);
        Tab<int32_t> outcome;
        app->SolveFlex(-1, &outcome);
        // Only a solve that saw its curves has an error to report.
        for (int i = 0; i < nflex && i < outcome.Count() && PleaseCancel() == 0; i++) {
            RString name;
            app->GetFlexName(i, name);
            if (outcome[i] == kFlexSolved)
                CrankMessage("%s: RMS error of %.3lf hpix\n", static_cast<const char*>(name),
                             app->GetFlexHPixError(i));
            else if (outcome[i] == kFlexUnseen)
                CrankMessage("%s: not seen by its curves on any solved frame.\n",
                             static_cast<const char*>(name));
            else
                CrankMessage("%s: not solved.\n", static_cast<const char*>(name));
        }
    }

    if (phase->TestSF(5) && PleaseCancel() == 0) {
        CrankPhase("Recomputing textures.");
        CrankMessage("Recomputing textures...");
        app->FlushMessages();
        std::atomic<double> progress{0};
        if (app->ComputeTextures(-1, cancel, &progress))
            CrankMessage("Texture recomputation completed.");
        else
            CrankMessage("Texture recomputation cancelled.");
    }
    return 1;
}

void Crank::PostSelect() {
    CvxI* app = Engine();
    if (!app || !PrefI(kPrefSelectAfterSolve)) return;
    const Pint active = app->activeObj;

    if (PleaseCancel()) {
        int total = 0;
        for (int i = 0; i < nobject; i++) {
            ObjTrace* o = object[i];
            if (!o || o->ignore || o->obj != active || o->justAddedPt.Count() == 0) continue;
            phase->ClearSelection();
            for (PtTrace* t : o->justAddedPt) phase->SetSelected(t->tk, 1);
            total += o->justAddedPt.Count();
        }
        if (total) CrankMessage("Selected %d recently-added trackers.", total);
        return;
    }

    Tab<int32_t> chosen;
    int counts[3] = {0, 0, 0};
    const Tab<int32_t>* lists[3] = {&far_converts, &madezwt, &unsolved};
    for (int k = 0; k < 3; k++)
        for (int t : *lists[k])
            if (phase->GetTrackerObject(t) == active) {
                counts[k]++;
                chosen.Append(t);
            }
    if (chosen.Count() == 0) return;
    phase->ClearSelection();
    for (int t : chosen) phase->SetSelected(t, 1);
    CrankMessage("Selected %d made-Far, %d made-ZWT, and %d unsolved trackers.", counts[0], counts[1],
                 counts[2]);
}
