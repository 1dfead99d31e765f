#pragma once
// Host-interface fixtures: an engine scene on the process-wide instance, and
// host-fed readers whose frames come from a test's callback.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/api/corvexlib_instance.h"
#include "engine/api/corvexlib_records.h"
#include "engine/api/cvx_scene.h"
#include "engine/api/solver_frame_reader.h"

namespace corvex::test {

// A clip of width x height and frames frames, 8-bit RGB unless told otherwise.
CorvexLib::VideoProperties HostClip(int width, int height, int frames, int hasAlpha = 0, int pixelType = 0);

// A new host-fed reader marked with name (which must not be empty) and given
// to the process-wide reader cache, as the host operations make it.
// The names of the engine's undo steps, newest first.
std::vector<std::string> UndoNames(CvxI& app);

SolverFrameReader* NewHostReader(const CorvexLib::VideoProperties& video, CorvexLib::FrameCallback callback,
                                 const std::string& name = "host_clip", bool parallelReads = true);

// Fixture: the process-wide instance, started; the process-wide state that
// new scenes make (the viewport layout list) is freed after each test.
class HostInstanceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<CorvexLib::CorvexInstance> instance;
};

// Fixture: one engine scene on the instance, destroyed before the next test
// so that each test starts with the engine object back in the instance.
class HostSceneTest : public HostInstanceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<CorvexLib::CvxScene> scene;
};

}  // namespace corvex::test
