#pragma once
// Fixture: the rendered orbit of Frames frames at Width x Height, its truth
// and renderer, built once for the whole suite and served through the
// host's frame callback.

#include <gtest/gtest.h>

#include <string>

#include "engine/api/cvx_scene.h"
#include "engine/platform/parallel_server.h"
#include "testsupport/auto_track.h"
#include "testsupport/host_scene.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"

namespace corvex::test {

template <int Frames, int Width, int Height>
class RenderedOrbitTest : public HostInstanceTest {
protected:
    static void SetUpTestSuite() {
        using namespace corvex::shotkit;
        auto instance = CorvexLib::CorvexInstance::instance();
        ASSERT_TRUE(instance && instance->started());
        truth_ = new ShotTruth;
        {
            CorvexLib::CvxScene scene(instance, {});
            std::string err;
            ASSERT_EQ(BuildSyntheticShot(*scene.cvxi, TrackedOrbitShot(Frames), *truth_, &err), 1) << err;
        }
        FootageOptions fo = TrackedOrbitFootage("");
        fo.width = Width;
        fo.height = Height;
        // Frames are drawn while the engine's workers wait for them: on the
        // engine's own pool that would be a deadlock.
        renderPool_ = new ParallelServer(2);
        fo.pool = renderPool_;
        renderer_ = new FootageRenderer(*truth_, fo);
        ASSERT_EQ(renderer_->Ok(), 1);
    }
    static void TearDownTestSuite() {
        delete renderer_;
        delete renderPool_;
        delete truth_;
        renderer_ = nullptr;
        renderPool_ = nullptr;
        truth_ = nullptr;
    }

    static inline corvex::shotkit::ShotTruth* truth_ = nullptr;
    static inline corvex::shotkit::FootageRenderer* renderer_ = nullptr;
    static inline ParallelServer* renderPool_ = nullptr;
};

}  // namespace corvex::test
