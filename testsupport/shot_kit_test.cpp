/*
 * Solves a synthetic shot inside a test scene and measures the result against the truth that Build
 * stored, so Build comes before Solve and the measurements. Solve refills lines, which Log joins
 * for the failure messages. The engine's workers are reached through the global task_server, which
 * Pool points at the fixture's own pool until TearDown.
 */
#include "testsupport/shot_kit_test.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/scene/key_accessor.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::test {

void ShotKitSceneTest::TearDown() {
    if (app) app->messageCallback = nullptr;
    // The fixture's pool is destroyed only after TearDown, so the global must let go of it here or
    // it would dangle.
    task_server = saved;
    FreshSceneTest::TearDown();
}

void ShotKitSceneTest::Build(const shotkit::ShotKitOptions& o) {
    std::string err;
    // ASSERT_EQ leaves only Build on failure; the test body goes on unless it checks for the fatal
    // failure itself.
    ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
}

void ShotKitSceneTest::Pool(int threads) {
    pool.reset(threads > 0 ? new ParallelServer(threads) : nullptr);
    task_server = pool.get();
}

int ShotKitSceneTest::Solve() {
    lines.clear();
    app->messageCallback = [this](const char* t) { lines.push_back(t); };
    app->solveCancel = 0;
    app->solvePhase = -1;
    app->phaseRerun = 2;
    const int r = app->SolveScene();
    app->messageCallback = nullptr;
    return r;
}

bool ShotKitSceneTest::SolveOntoTheTruth(shotkit::SolveCheck& sc) {
    if (Solve() != 1) {
        ADD_FAILURE() << "not solved\n" << Log();
        return false;
    }
    if (CheckCameraSolve(*app, truth, 0, sc) != 1) {
        ADD_FAILURE() << "no solved camera to judge\n" << Log();
        return false;
    }
    EXPECT_EQ(sc.missing, 0);
    EXPECT_LT(sc.rmsHpix, 0.6) << Log();
    EXPECT_LT(sc.maxAngleDeg, 0.2) << Log();
    return true;
}

std::string ShotKitSceneTest::Log() const {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

double ShotKitSceneTest::NoiseFloor(int camera) const {
    const shotkit::CameraTruth& ct = truth.cameras[std::size_t(camera)];
    // Positions span 2 units across the width, so px is one pixel. With width 1920 and aspect
    // 16/9, py is 2 x 1.7778 / 1920, the same as 2 / 1080.
    const double px = 2.0 / ct.width, py = 2.0 * ct.aspect / ct.width;
    double sum = 0;
    long n = 0;
    for (const shotkit::TrackerTruth& tt : truth.trackers) {
        if (tt.camera != camera || tt.owner >= 0) continue;
        for (std::size_t f = 0; f < tt.stored.size(); f++)
            if (tt.stored[f]) {
                const double dx = (tt.observed[f].x - tt.exact[f].x) / px;
                const double dy = (tt.observed[f].y - tt.exact[f].y) / py;
                sum += dx * dx + dy * dy;
                n++;
            }
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

ShotKitSceneTest::LockMiss ShotKitSceneTest::LockMisses(Pint obj, int last) const {
    LockMiss m;
    for (int f = 0; f <= last; f++) {
        HexKey solved{}, seed{};
        if (app->GetObjHex(obj, f, solved, kPathSolved) != kKeySet) continue;
        m.solved++;
        app->GetObjHex(obj, f, seed, kPathSeed);
        const int bits = app->GetSolverAxisLock(obj, f);
        for (int a = 0; a < 6; a++) {
            if (!(bits & (1 << a))) continue;
            if (a < 3)
                m.pos = std::fmax(m.pos, std::fabs(solved.v[a] - seed.v[a]));
            else
                m.deg = std::fmax(
                    m.deg, std::fabs(std::remainder(solved.v[a] - seed.v[a], 2 * M_PI)) * 57.29577951308232);
        }
    }
    return m;
}

void ShotKitSceneTest::LockAnglesOnEveryFrame(Pint obj, int angles, double db) {
    UndoSuspender quiet(app);
    app->SetSolverAxisLock(obj, 0, angles, 0x3F);
    // The weight goes to all three angle slots, whichever of them angles locks.
    for (int slot = 3; slot < 6; slot++) app->SetSoftLockWeight(slot, obj, 0, db);
    app->SetWantConstraints(1);
}

}  // namespace corvex::test
