#pragma once
// The tracked points of a layer as the solve sees them: per context, one
// vector of image points whose index is the layer point index (0-8 the
// surface points, then the mesh vertices), with names and mesh neighbours.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "applib/gavot_math.h"
#include "applib/prm_context.h"

class FLNT_Layer;
namespace KQ {
struct NormalizedSpace;
namespace MeshTracking {
class ParameterSet;
}
}  // namespace KQ

namespace Trivex {

// A layer by its numeric id (the number user messages show).
struct LayerId {
    uint32_t value = 0;

    LayerId() = default;
    explicit LayerId(uint32_t id) : value(id) {}
    explicit LayerId(const FLNT_Layer& layer);

    friend bool operator==(LayerId a, LayerId b) { return a.value == b.value; }
    friend auto operator<=>(LayerId a, LayerId b) { return a.value <=> b.value; }
};

using LayerPointId = uint32_t;

}  // namespace Trivex

template <>
struct std::hash<Trivex::LayerId> {
    std::size_t operator()(Trivex::LayerId id) const noexcept { return id.value; }
};

namespace Trivex {

using LayerPoints = std::vector<Gavot::Vector2>;  // image pixels
using TrackedLayerPoints = std::map<Prm::Context, std::unordered_map<LayerId, LayerPoints>>;
using LayerPointNames = std::map<uint64_t, std::string>;  // UTF-8
using PointNeighbours = std::vector<std::unordered_set<uint64_t>>;

// m.at(key) of a hash map, failing with the text the bridge has always reported.
template <class Map>
auto& hashAt(Map& map, const typename Map::key_type& key) {
    const auto it = map.find(key);
    if (it == map.end()) throw std::out_of_range("_Map_base::at");
    return it->second;
}

// Valid: the time names a frame (the static context's time does not).
bool contextIsValid(const Prm::Context& context);
// Both ends valid and the second not before the first.
bool rangeIsUsable(const Prm::ContextRange& range);
// A range that starts before frame 0 and ends on a frame starts at frame 0
// instead: keys before the clip's start are no frames, the later ones are.
// Any other range is returned as it is.
Prm::ContextRange fromFrameZero(const Prm::ContextRange& range);
// Earlier time, or the same time and a smaller third member.
bool contextEarlier(const Prm::Context& a, const Prm::Context& b);

// The union of the layer's surface range and mesh range in the view.
Prm::ContextRange layerFrameRange(const FLNT_Layer& layer, const Prm::View& view);

// Nine points per context from first to last (inclusive): the four surface
// corners, their centre and the four edge midpoints.
void getTrackedSurfacePoints(const FLNT_Layer& layer, const Prm::Context& first,
                             const Prm::Context& last, TrackedLayerPoints& points,
                             LayerPointNames* names);
// The mesh's vertices in pixels, appended after what the layer's vector held
// at first; the mesh's edges go into neighbours.
void getTrackedMeshPoints(const FLNT_Layer& layer, const Prm::Context& first,
                          const Prm::Context& last, const KQ::MeshTracking::ParameterSet* mesh,
                          TrackedLayerPoints& points, const KQ::NormalizedSpace& space,
                          PointNeighbours& neighbours, LayerPointNames* names);

}  // namespace Trivex
