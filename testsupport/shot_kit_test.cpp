#include "testsupport/shot_kit_test.h"

#include "engine/scenedb/cvxi.h"

namespace corvex::test {

void ShotKitSceneTest::TearDown() {
    if (app) app->messageCallback = nullptr;
    task_server = saved;
    FreshSceneTest::TearDown();
}

void ShotKitSceneTest::Build(const shotkit::ShotKitOptions& o) {
    std::string err;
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

std::string ShotKitSceneTest::Log() const {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

}  // namespace corvex::test
