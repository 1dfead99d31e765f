#pragma once
// The outlier table of the whole scene solve: the shot kit's orbit (200
// frames, 80 trackers, 0.5 px noise, field of view unknown) with a share of
// whole trackers made outliers (at 40 px unless asked otherwise), solved the way the host asks for a
// first solve, with the scene's first-solve clean-up on or off. Each run is
// judged against the truth: what the solve answered beside what it reached.
// The tests run a few rows, the benchmark the whole table. Links the engine
// only, like the rest of the kit.

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

namespace corvex::shotkit {

struct OutlierRun {
    uint64_t seed = 1;
    double share = 0.05;  // of the trackers made outliers
    double pixels = 40;   // how far each outlier's positions jump off the truth
    bool cleanup = false;
    int frames = 200, trackers = 80;
};

struct OutlierOutcome {
    int answer = 0;    // SolveScene's
    int checked = 0;   // CheckCameraSolve's: 0 when nothing was solved
    SolveCheck check;  // against the truth, over the trackers kept
    int good = 0;      // good (not outlier) trackers built
    int goodKept = 0;  // of them still in the scene after the solve
    int outliersKept = 0;
    std::vector<std::string> log;

    // The camera turned against the truth (after the free similarity).
    bool Turned() const { return checked && check.maxAngleDeg > 5; }
    // An answer of 1 that the truth contradicts: nothing solved, the camera
    // turned, the field of view more than 2 degrees off, frames missing.
    bool Dishonest() const {
        return answer == 1 && (!checked || Turned() || check.maxFovDeg > 2 || check.missing > 0);
    }
};

ShotKitOptions OutlierOrbit(const OutlierRun& run);

// Builds the run's scene into app (preferences loaded, a scene open), solves
// it on the current engine pool and fills out. Returns 0 when the scene
// could not be built.
int RunOutlierSolve(CvxI& app, const OutlierRun& run, OutlierOutcome& out);

}  // namespace corvex::shotkit
