#pragma once
// Which layers take part in a camera solve and in which role, and the
// object ids of the moving ones: one object per parent group or ungrouped
// moving layer, numbered 1, 2, ... (0 is the camera's own frame).

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QString>
#include <boost/shared_ptr.hpp>

#include "applib/gavot_math.h"
#include "bridge/layer_points.h"

class FLNT_Layer;
class FLNT_ProjectManager;

namespace Trivex {

// The combined matte keeps an object id in 8 bits, with 0 for masked and 255
// for uncovered pixels: ids 1 .. 254 are all it can tell apart.
constexpr uint32_t kMaxMovingObjects = 254;

using ObjectNames = std::unordered_map<uint32_t, QString>;
using LayerObjectIds = std::unordered_map<LayerId, uint32_t>;

// The camera-solve roles from the layer stack, top first. A masking layer is
// never also moving; a tracking layer may be either.
void collectCamLayers(const FLNT_ProjectManager& project,
                      std::vector<boost::shared_ptr<FLNT_Layer>>& trackingLayers,
                      std::vector<boost::shared_ptr<const FLNT_Layer>>& maskingLayers,
                      std::vector<boost::shared_ptr<FLNT_Layer>>& movingLayers);

// Throws FLNT_OperationFailed when the layers form more objects than the
// matte can tell apart.
void assignObjectIDsToMovingLayers(const std::vector<boost::shared_ptr<const FLNT_Layer>>& layers,
                                   ObjectNames& objectNames, LayerObjectIds& layerObjectIds);
void assignObjectIDsToMovingLayers(const std::vector<boost::shared_ptr<FLNT_Layer>>& layers,
                                   ObjectNames& objectNames, LayerObjectIds& layerObjectIds);

// Throws FLNT_OperationFailed, naming the layer, when a moving layer's object
// has nothing in the project to carry its path: the group that names the
// object is not in the project, or the ungrouped layer itself has left it.
void requireObjectCarriers(const FLNT_ProjectManager& project, const ObjectNames& objectNames,
                           const LayerObjectIds& layerObjectIds);

class MovingObjects {
public:
    explicit MovingObjects(const std::vector<boost::shared_ptr<const FLNT_Layer>>& movingLayers);

    std::optional<uint32_t> objectIDOfParentLayer(const QString& objectName) const;
    std::optional<QString> layerOfObject(uint32_t objectId) const;
    std::optional<uint32_t> objectIDofLayer(uint32_t layerId) const;
    // Throws std::out_of_range for an object without a scale.
    const Gavot::Vector3& scaleOfObject(uint32_t objectId) const {
        return hashAt(objectScales, objectId);
    }

    ObjectNames objectNames;
    std::unordered_map<QString, uint32_t> objectIds;
    LayerObjectIds layerObjectIds;
    std::unordered_map<uint32_t, Gavot::Vector3> objectScales;  // filled by the request's builder
};

}  // namespace Trivex
