#pragma once
// The frame most binding tests share: preferences reset, an engine whose scene
// a test builds (one empty scene unless it says otherwise), an interpreter on
// it with the wrappers installed, and a check at the end that no script object
// outlived the test.

#include <gtest/gtest.h>

#include <string>

#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "testsupport/script_runner.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/test_windows.h"

namespace corvex::test {

class ScriptSceneTest : public ::testing::Test {
protected:
    // What the engine holds before the interpreter starts.
    virtual void BuildScene() { app->NewScene(); }

    void SetUp() override {
        ResetPrefs(0);
        app = new CvxI(1);
        BuildScene();
        if (HasFatalFailure()) return;
        liveBefore = FzlRef_count;
        fz = new Fizlet(app, 1);
        fz->InstallWrappers(0);
    }
    void TearDown() override {
        delete fz;
        fz = nullptr;
        EXPECT_EQ(FzlRef_count, liveBefore) << "script objects left alive";
        delete app;
        app = nullptr;
    }

    // A scene holding a synthetic shot made to o; what it was made from goes to truth.
    void BuildShot(const shotkit::ShotKitOptions& o) {
        app->NewScene();
        std::string err;
        ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
    }
    // The camera's shot over frames 0..last with count points.
    static shotkit::ShotKitOptions ShotOf(int last, int count) {
        shotkit::ShotKitOptions o;
        o.cameras[0].last = last;
        o.points.count = count;
        return o;
    }

    // Each run counts its own errors: a counted error stops every later run.
    ScriptRun Run(const std::string& text) {
        fz->errorCount = 0;
        return RunScript(fz, text);
    }
    void RunClean(const std::string& text) {
        const ScriptRun r = Run(text);
        ASSERT_TRUE(r.parsed) << text;
        ASSERT_EQ(r.errorCount, 0) << (r.messages.empty() ? text : r.messages.front());
    }
    double Num(const char* name) { return GlobalNumber(fz, name); }
    std::string Str(const char* name) { return GlobalText(fz, name); }
    bool Empty(const char* name) { return fz->Find(name)->Eval() == nullptr; }

    TestWindows windows;
    shotkit::ShotTruth truth;
    CvxI* app = nullptr;
    Fizlet* fz = nullptr;
    int liveBefore = 0;
};

}  // namespace corvex::test
