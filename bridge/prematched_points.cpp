#include "bridge/prematched_points.h"

#include "applib/flnt_layer.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace Trivex {

CorvexLib::PointId PointIdAllocator::allocate(LayerId layer, LayerPointId point) {
    const auto [it, inserted] = ids.try_emplace({layer, point}, CorvexLib::PointId(nextId));
    if (inserted) nextId++;
    return it->second;
}

namespace {

// Corners 0-3 (bottom left, bottom right, top left, top right), centre 4,
// mid bottom, mid right, mid top, mid left 5-8.
const std::vector<std::unordered_set<uint64_t>>& surfaceNeighbours() {
    static const std::vector<std::unordered_set<uint64_t>> table = {
        {1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}, {0, 1, 2, 3}, {0, 1}, {1, 3}, {2, 3}, {0, 2},
    };
    return table;
}

bool inside(const Gavot::Vector2& p, float width, float height) {
    const float x = static_cast<float>(p.x), y = static_cast<float>(p.y);
    return 0 < x && x < width && 0 < y && y < height;
}

}  // namespace

const std::unordered_set<uint64_t>& layerPointNeighbours(const LayerPointNeighboursMap& neighbours,
                                                          LayerId layer, uint64_t index) {
    const auto it = neighbours.find(layer);
    if (it != neighbours.end()) {
        if (index >= it->second.size()) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "vector::_M_range_check: __n (which is %zu) >= this->size() (which is %zu)",
                          static_cast<size_t>(index), it->second.size());
            throw std::out_of_range(text);
        }
        return it->second[index];
    }
    // Layers without their own sets carry exactly the nine surface points; a
    // point past them has no neighbours, so it is dropped once outside.
    static const std::unordered_set<uint64_t> none;
    return index < surfaceNeighbours().size() ? surfaceNeighbours()[index] : none;
}

CorvexLib::PointTracks prematchedPoints(int width, int height, const Prm::Context& first,
                                        const Prm::Context& last, const TrackedLayerPoints& points,
                                        const LayerPointNamesMap& names,
                                        const LayerPointNeighboursMap& neighbours,
                                        PointIdAllocator& allocator,
                                        const std::function<uint32_t(LayerId)>& objectId,
                                        const std::function<bool(LayerId, LayerPointId)>& accept) {
    const double maxDistance = std::min(width, height) * 0.5;
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    CorvexLib::PointTracks result;
    // Per layer and point: taken or not, decided where the point is first met
    // (-1: not yet). A point first met after the first frame is asked for
    // too: a read-only allocator's stored solve knows nothing of a layer
    // tracked from a later frame, and tracks with ids of no solved point
    // would come back from the engine as points of no layer.
    std::unordered_map<LayerId, std::vector<signed char>> taken;
    const double firstTime = first.time.toDouble(), lastTime = last.time.toDouble();
    if (lastTime < firstTime) return result;

    for (double t = firstTime; t <= lastTime; t += 1.0) {
        const auto frameIt = points.find(Prm::Context(Prm::Time::fromDouble(t), first.view, first.kind));
        if (frameIt == points.end()) continue;
        const int frame = static_cast<int>(t);
        for (const auto& [layer, P] : frameIt->second) {
            const uint32_t object = objectId(layer);
            std::vector<signed char>& take = taken[layer];
            if (take.size() < P.size()) take.resize(P.size(), -1);
            // The names are given at the first frame only.
            if (t == firstTime) {
                const auto namesIt = names.find(layer);
                for (size_t i = 0; i < P.size(); i++) {
                    const auto index = static_cast<LayerPointId>(i);
                    take[i] = accept(layer, index) ? 1 : 0;
                    if (!take[i] || namesIt == names.end()) continue;
                    const auto name = namesIt->second.find(i);
                    if (name == namesIt->second.end()) continue;
                    result[object][allocator.allocate(layer, index)].first = name->second;
                }
            }
            for (size_t i = 0; i < P.size(); i++) {
                if (take[i] < 0) take[i] = accept(layer, static_cast<LayerPointId>(i)) ? 1 : 0;
                if (!take[i]) continue;
                const double x = P[i].x, y = P[i].y;
                double weight = 1.0;
                if (!inside(P[i], fw, fh)) {
                    // Fade out by the distance to the nearest neighbour still in the frame.
                    int k = 0;
                    double nearest = std::numeric_limits<double>::infinity();
                    for (uint64_t j : layerPointNeighbours(neighbours, layer, i)) {
                        if (j >= P.size() || !inside(P[j], fw, fh)) continue;
                        k++;
                        const double dx = P[j].x - x, dy = P[j].y - y;
                        nearest = std::min(nearest, dx * dx + dy * dy);
                    }
                    if (k == 0) continue;
                    const double d = std::sqrt(nearest);
                    if (d >= k * maxDistance) continue;
                    weight = 1.0 - d / (k * maxDistance);
                }
                const CorvexLib::PointId id = allocator.allocate(layer, static_cast<LayerPointId>(i));
                result[object][id].second[frame] = {
                    {static_cast<float>(x), static_cast<float>(height - y)}, weight};
            }
        }
    }
    return result;
}

CorvexLib::PointTracks prematchedPoints(int width, int height, const Prm::Context& first,
                                        const Prm::Context& last, const TrackedLayerPoints& points,
                                        const LayerPointNamesMap& names,
                                        const LayerPointNeighboursMap& neighbours,
                                        const PointIdAllocator& allocator,
                                        const std::function<uint32_t(LayerId)>& objectId) {
    PointIdAllocator copy = allocator;
    return prematchedPoints(width, height, first, last, points, names, neighbours, copy, objectId,
                            [&allocator](LayerId layer, LayerPointId point) {
                                return allocator.ids.count({layer, point}) != 0;
                            });
}

Prm::ContextRange collectLayersTrackedPoints(const QList<boost::shared_ptr<const FLNT_Layer>>& layers,
                                             int width, int height, TrackedLayerPoints& points,
                                             LayerPointNamesMap& names, LayerPointNeighboursMap& neighbours,
                                             int64_t frameCount) {
    const Prm::View view = Prm::View::defaultViewId();
    const Prm::Context none(Prm::Time::INVALID_TIME_VALUE, view, 3);
    Prm::ContextRange overall{none, none};
    const KQ::NormalizedSpace space(width, height);
    for (const auto& layer : layers) {
        Prm::ContextRange r = layerFrameRange(*layer, view);
        if (!rangeIsUsable(r)) continue;
        // A key past the clip's frames would be walked to frame by frame
        // (memory without bound for a stray key far out), and its tracks
        // would reach the engine on frames that have no camera.
        if (frameCount >= 0) {
            const Prm::Context end(Prm::Time::fromDouble(double(frameCount - 1)), view, 3);
            if (end.time < r.second.time) r.second = end;
            // So is one far before frame 0 that the frame test takes for a
            // frame (a time below -2^31 wraps to one): the clip starts at 0.
            if (r.first.time < Prm::Time::fromDouble(0))
                r.first = Prm::Context(Prm::Time::fromDouble(0), view, 3);
            if (r.second.time < r.first.time) continue;
        }
        if (!rangeIsUsable(overall)) {
            overall = r;
        } else {
            if (contextEarlier(r.first, overall.first)) overall.first = {r.first.time, view, r.first.kind};
            if (overall.second.time < r.second.time) overall.second = {r.second.time, view, r.second.kind};
        }
        const LayerId id(*layer);
        LayerPointNames& layerNames = names[id];
        if (layer->trackMesh())
            getTrackedMeshPoints(*layer, r.first, r.second, layer->trackMesh(), points, space,
                                 neighbours[id], &layerNames);
        else
            getTrackedSurfacePoints(*layer, r.first, r.second, points, &layerNames);
    }
    return overall;
}

CorvexLib::PointTracks prematchedPoints(const QList<boost::shared_ptr<const FLNT_Layer>>& layers,
                                        int width, int height) {
    TrackedLayerPoints points;
    LayerPointNeighboursMap neighbours;
    LayerPointNamesMap names;
    const Prm::ContextRange overall =
        collectLayersTrackedPoints(layers, width, height, points, names, neighbours);
    PointIdAllocator allocator;
    return prematchedPoints(width, height, overall.first, overall.second, points, names, neighbours,
                            allocator, [](LayerId) { return 0u; },
                            [](LayerId, LayerPointId) { return true; });
}

}  // namespace Trivex
