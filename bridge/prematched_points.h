#pragma once
// The layers' tracked points as the engine's point tracks: one track per
// layer point, grouped by object id, y flipped into the engine's direction,
// weighted down as a point leaves the frame.

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <QList>
#include <boost/shared_ptr.hpp>

#include "engine/api/corvexlib_records.h"
#include "bridge/layer_points.h"

class FLNT_Layer;

namespace Trivex {

// Stable engine point ids for layer points, dense from the starting nextId.
struct PointIdAllocator {
    uint32_t nextId = 0;
    std::map<std::pair<LayerId, LayerPointId>, CorvexLib::PointId> ids;

    CorvexLib::PointId allocate(LayerId layer, LayerPointId point);
};

using LayerPointNeighboursMap = std::unordered_map<LayerId, PointNeighbours>;
using LayerPointNamesMap = std::map<LayerId, LayerPointNames>;

// The layer's own neighbour sets when it has them, else the surface defaults.
const std::unordered_set<uint64_t>& layerPointNeighbours(const LayerPointNeighboursMap& neighbours,
                                                          LayerId layer, uint64_t index);

CorvexLib::PointTracks prematchedPoints(int width, int height, const Prm::Context& first,
                                        const Prm::Context& last, const TrackedLayerPoints& points,
                                        const LayerPointNamesMap& names,
                                        const LayerPointNeighboursMap& neighbours,
                                        PointIdAllocator& allocator,
                                        const std::function<uint32_t(LayerId)>& objectId,
                                        const std::function<bool(LayerId, LayerPointId)>& accept);

// Only the points the allocator knows are taken; it is left unchanged.
CorvexLib::PointTracks prematchedPoints(int width, int height, const Prm::Context& first,
                                        const Prm::Context& last, const TrackedLayerPoints& points,
                                        const LayerPointNamesMap& names,
                                        const LayerPointNeighboursMap& neighbours,
                                        const PointIdAllocator& allocator,
                                        const std::function<uint32_t(LayerId)>& objectId);

// The layers' own tracked points over their tracked frames, with names and
// mesh neighbours (mesh layers in a normalised space of width x height); the
// union of their ranges is returned (both ends invalid when none is usable).
// With frameCount not negative, only frames 0 .. frameCount - 1 (the clip's).
Prm::ContextRange collectLayersTrackedPoints(const QList<boost::shared_ptr<const FLNT_Layer>>& layers,
                                             int width, int height, TrackedLayerPoints& points,
                                             LayerPointNamesMap& names, LayerPointNeighboursMap& neighbours,
                                             int64_t frameCount = -1);

// The layers' own tracked points over their tracked frames, all under object 0.
CorvexLib::PointTracks prematchedPoints(const QList<boost::shared_ptr<const FLNT_Layer>>& layers,
                                        int width, int height);

}  // namespace Trivex
