#include "testsupport/host_scene.h"

#include <utility>

#include "engine/images/reader.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::test {

CorvexLib::VideoProperties HostClip(int width, int height, int frames, int hasAlpha, int pixelType) {
    CorvexLib::VideoProperties v;
    v.width = width;
    v.height = height;
    v.frameCount = frames;
    v.hasAlpha = hasAlpha;
    v.pixelType = pixelType;
    return v;
}

SolverFrameReader* NewHostReader(const CorvexLib::VideoProperties& video, CorvexLib::FrameCallback callback,
                                 const std::string& name, bool parallelReads) {
    auto* r = new SolverFrameReader(std::move(callback), video, false, parallelReads);
    r->SetMark(RString(name.c_str()));
    r->SetCache(&reader_cache);
    return r;
}

void HostSceneTest::SetUp() {
    instance = CorvexLib::CorvexInstance::instance();
    ASSERT_TRUE(instance && instance->started());
    scene = std::make_unique<CorvexLib::CvxScene>(instance, CorvexLib::ErrorCallback{});
    ASSERT_NE(scene->cvxi, nullptr);
}

void HostSceneTest::TearDown() {
    scene.reset();
    FlushReaderCacheOfType(kReaderTypeHostFed);
    instance.reset();
}

}  // namespace corvex::test
