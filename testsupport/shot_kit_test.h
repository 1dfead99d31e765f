#pragma once
// Fixture: a fresh scene that a shot-kit shot is built into and solved the
// way the host asks for a solve, on an engine pool the test chooses (the
// process's own pool back afterwards), with the solver's log collected.

#include <memory>
#include <string>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {

class ShotKitSceneTest : public FreshSceneTest {
protected:
    void TearDown() override;
    // The shot into the scene, its truth into truth (fails the test if not).
    void Build(const shotkit::ShotKitOptions& o);
    // The engine pool for what follows: n workers, 0 none (inline).
    void Pool(int threads);
    // The host's solve request: a whole-scene solve on the current pool, the
    // log into lines. Returns SolveScene's answer.
    int Solve();
    std::string Log() const;
    // Solve(), then the first camera judged against the truth into sc: every
    // frame keyed, within 0.6 hpix and 0.2 degrees (test failures, the log
    // shown, where not); false, the test failed, when it was not solved.
    bool SolveOntoTheTruth(shotkit::SolveCheck& sc);
    // The RMS distance in pixels of a camera's stored world-tracker positions
    // from their exact projections: the error of the true solution.
    double NoiseFloor(int camera) const;
    // How far object obj's solved path over frames 0..last stands off its
    // locks (its keyed seed path, on the axes locked on each frame): the
    // worst position in units and angle in degrees (a whole turn counting as
    // none), and the frames it solved.
    struct LockMiss {
        double pos = 0, deg = 0;
        int solved = 0;
    };
    LockMiss LockMisses(Pint obj, int last) const;
    // Locks on some of object obj's angles (rotation lock bits) from its
    // first frame on, at its keyed seed path, hard (db 0) or soft at db.
    void LockAnglesOnEveryFrame(Pint obj, int angles, double db);
    // The some-angle locks a camera's solve is checked on: where whole, they
    // hold the whole turn.
    struct SomeAngles {
        const char* what;
        int angles;
        double db;
        bool whole;
    };
    static constexpr SomeAngles kSomeAngles[] = {
        {"tilt", 0x08, 0, false},          {"pan", 0x10, 0, false},         {"tilt and pan", 0x18, 0, true},
        {"tilt and roll", 0x28, 0, false}, {"tilt, soft", 0x08, 60, false},
    };

    shotkit::ShotTruth truth;
    std::vector<std::string> lines;
    std::unique_ptr<ParallelServer> pool;
    ParallelServer* saved = task_server;
};

}  // namespace corvex::test
