#pragma once
// The phase scene with a stereo pair (the scene's camera on shot 0, left, and
// cam2 on shot 1, right), a third camera on a shot of its own, and an input
// double whose answers a test sets, for the tests of the setting kinds.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/base_phase.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::test {

// An input without a record: each hook that is set answers its question,
// every other question goes to the regular scene.
class KindInput : public BasePhase {
public:
    explicit KindInput(CvxI* engine) : BasePhase(engine, -1) {}
    std::function<int(Pint)> solverMode, lensMode;
    std::function<int(ShInt)> shotStart, shotEnd, enableRolling;
    std::function<double(ShInt)> rollingShutter;
    std::function<int(Pint, int)> axisLock;
    std::function<double(int, Pint, int)> softLock;
    std::function<double(Pint, int)> seedFov, solveFov;

    int GetSolverMode(Pint o) override { return solverMode ? solverMode(o) : BasePhase::GetSolverMode(o); }
    int GetObjLensMode(Pint o) override { return lensMode ? lensMode(o) : BasePhase::GetObjLensMode(o); }
    int GetShotStart(ShInt s) override { return shotStart ? shotStart(s) : BasePhase::GetShotStart(s); }
    int GetShotEnd(ShInt s) override { return shotEnd ? shotEnd(s) : BasePhase::GetShotEnd(s); }
    int GetShotEnableRolling(ShInt s) override {
        return enableRolling ? enableRolling(s) : BasePhase::GetShotEnableRolling(s);
    }
    double GetShotRollingShutter(ShInt s) override {
        return rollingShutter ? rollingShutter(s) : BasePhase::GetShotRollingShutter(s);
    }
    int GetSolverAxisLock(Pint o, int f) override {
        return axisLock ? axisLock(o, f) : BasePhase::GetSolverAxisLock(o, f);
    }
    double GetSoftLockWeight(int axis, Pint o, int f) override {
        return softLock ? softLock(axis, o, f) : BasePhase::GetSoftLockWeight(axis, o, f);
    }
    int GetObjSeedFOV(Pint o, int f, double& fov) override {
        if (!seedFov) return BasePhase::GetObjSeedFOV(o, f, fov);
        fov = seedFov(o, f);
        return 2;
    }
    int GetObjSolveFOV(Pint o, int f, double& fov) override {
        if (!solveFov) return BasePhase::GetObjSolveFOV(o, f, fov);
        fov = solveFov(o, f);
        return 2;
    }
};

class KindSceneTest : public PhaseSceneTest {
protected:
    void SetUp() override;

    // A phase object of kind K on record, its input replaced by a KindInput
    // (returned in in, owned by the phase).
    template <class K>
    std::unique_ptr<K> WithInput(int record, KindInput*& in) {
        std::unique_ptr<K> p(new K(app, record));
        delete p->input0;
        in = new KindInput(app);
        p->input0 = in;
        return p;
    }
    // The solver log from here on.
    void Listen() {
        log.clear();
        app->messageCallback = [this](const char* t) { log.emplace_back(t); };
    }
    void TearDown() override {
        if (app) app->messageCallback = nullptr;
        PhaseSceneTest::TearDown();
    }

    Pint cam2 = -1, cam3 = -1;
    ShInt shot3 = -1;  // cam3's shot, frames 0 .. 39
    std::vector<std::string> log;
};

}  // namespace corvex::test
