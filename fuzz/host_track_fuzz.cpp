// Host point tracks becoming trackers: a description, the half image size and
// any run of points (frames, positions and weights as the host sends them).
// Besides crashes it checks that a refused track leaves no tracker behind.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_from_track.h"
#include "fuzz/fuzz_support.h"

namespace {

// Input: int32 type, then doubles default weight, half width, half height;
// then points of int32 frame, float x, float y and double weight.
constexpr size_t kHeader = 4 + 3 * 8, kPoint = 4 + 4 + 4 + 8;

template <class T>
T Take(const uint8_t*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

std::string Input(int32_t type, double defaultWeight, double halfW, double halfH,
                  std::initializer_list<std::pair<int32_t, double>> points) {
    std::string s(reinterpret_cast<const char*>(&type), 4);
    for (double d : {defaultWeight, halfW, halfH}) s.append(reinterpret_cast<const char*>(&d), 8);
    for (const auto& [frame, w] : points) {
        const float x = 100.5f + frame, y = 40.25f;
        s.append(reinterpret_cast<const char*>(&frame), 4);
        s.append(reinterpret_cast<const char*>(&x), 4);
        s.append(reinterpret_cast<const char*>(&y), 4);
        s.append(reinterpret_cast<const char*>(&w), 8);
    }
    return s;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("track.bin", Input(1, 0.5, 960, 540, {{0, 1.0}, {3, -1.0}, {9, 2.0}}));
    seeds.Add("pattern.bin", Input(0, 1, 320, 240, {{5, 1.0}}));
    seeds.Add("off_shot.bin", Input(1, 1, 960, 540, {{2, 1.0}, {2000000000, 1.0}}));
    seeds.Add("empty.bin", Input(1, 1, 960, 540, {}));
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CvxI* app = corvex::fuzz::ProcessApp(false);
    if (size < kHeader) return 0;
    const Pint cam = app->NewScene();
    const uint8_t* p = data;
    CorvexLib::TrackDescription d;
    d.name = "Fuzz";
    d.type = Take<int32_t>(p);
    d.defaultWeight = Take<double>(p);
    const double halfW = Take<double>(p), halfH = Take<double>(p);
    const uint8_t* end = data + size;
    auto next = [&](CorvexLib::TrackPoint& pt, double& w) {
        if (static_cast<size_t>(end - p) < kPoint) return false;
        pt.frame = Take<int32_t>(p);
        pt.x = Take<float>(p);
        pt.y = Take<float>(p);
        w = Take<double>(p);
        return true;
    };
    const int before = app->TNTracker();
    const TkInt t = CorvexLib::createTrackerFromTrack(app, cam, d, next, halfW, halfH);
    if (t < 0 ? app->TNTracker() != before : t != before || app->GetTrackerDone(t) != 1) std::abort();
    return 0;
}
