/*
 * Puts tests on the host's side of the engine. SetUp takes the shared instance and, for scene
 * tests, builds a scene on it; TearDown undoes this in reverse order. Readers made here use the
 * process-wide cache, so TearDown flushes the host-fed ones before the next test.
 */
#include "testsupport/host_scene.h"

#include <utility>

#include "engine/images/reader.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/view_layout.h"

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

void HostInstanceTest::SetUp() {
    instance = CorvexLib::CorvexInstance::instance();
    ASSERT_TRUE(instance && instance->started());
}

void HostInstanceTest::TearDown() {
    FlushReaderCacheOfType(kReaderTypeHostFed);
    instance.reset();
    FreeLayouts();
}

void HostSceneTest::SetUp() {
    HostInstanceTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone; without this check a
    // scene would be built on a missing or unstarted instance.
    if (HasFatalFailure()) return;
    scene = std::make_unique<CorvexLib::CvxScene>(instance, CorvexLib::ErrorCallback{});
    ASSERT_NE(scene->cvxi, nullptr);
}

void HostSceneTest::TearDown() {
    scene.reset();
    HostInstanceTest::TearDown();
}

std::vector<std::string> UndoNames(CvxI& app) {
    std::vector<std::string> out;
    for (int i = 0;; i++) {
        RString n;
        // The first index UndoType rejects ends the list, so an empty history gives an empty
        // vector.
        if (!app.UndoType(n, i)) break;
        out.push_back(std::string(static_cast<const char*>(n)));
    }
    return out;
}

}  // namespace corvex::test
