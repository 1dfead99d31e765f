// The walk over a layer's tracked frames that the stored solve makes for a
// clean-up or refine: the first byte is the clip's frame count, then up to
// 16 eight-byte times at which the layer's surface is keyed (any double: a
// damaged project's far times, no number, infinities). Whatever the times,
// the walk covers the clip's frames only and every track key lands on one.

#include <QList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "applib/flnt_project_manager.h"
#include "bridge/prematched_points.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string Times(uint8_t frames, std::initializer_list<double> times) {
    std::string s(1, char(frames));
    for (double t : times) s.append(reinterpret_cast<const char*>(&t), sizeof t);
    return s;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("frames.bin", Times(8, {0, 1, 2, 3, 4, 5}));
    seeds.Add("far_before.bin", Times(4, {-3.0e9, 0, 1, 2, 3}));
    seeds.Add("far_after.bin", Times(4, {0, 3, 4294967301.0}));
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int64_t frames = data[0];
    FLNT_ProjectManager project;
    auto layer = boost::make_shared<FLNT_Layer>(1, QStringLiteral("S"));
    project.selectionManager().layerRoot().addLayer(layer);
    for (size_t at = 1, k = 0; at + 8 <= size && k < 16; at += 8, ++k) {
        double t;
        std::memcpy(&t, data + at, 8);
        const double x = 100.0 + double(k);
        layer->surface().setCorners(t, {x, 200}, {x + 200, 200}, {x, 50}, {x + 200, 50});
    }
    const QList<boost::shared_ptr<const FLNT_Layer>> layers = {layer};
    Trivex::TrackedLayerPoints points;
    Trivex::LayerPointNamesMap names;
    Trivex::LayerPointNeighboursMap neighbours;
    const Prm::ContextRange overall =
        Trivex::collectLayersTrackedPoints(layers, 640, 480, points, names, neighbours, frames);
    for (const auto& entry : points) {
        const double t = entry.first.time.toDouble();
        if (!(t >= 0 && t < double(frames))) abort();
    }
    Trivex::PointIdAllocator allocator;
    const CorvexLib::PointTracks tracks = Trivex::prematchedPoints(
        640, 480, overall.first, overall.second, points, names, neighbours, allocator,
        [](Trivex::LayerId) { return 0u; }, [](Trivex::LayerId, Trivex::LayerPointId) { return true; });
    for (const auto& [object, byId] : tracks)
        for (const auto& [id, track] : byId)
            for (const auto& [frame, key] : track.second)
                if (frame < 0 || frame >= frames) abort();
    return 0;
}
