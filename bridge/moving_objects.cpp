/*
 * Sorts a project's layers into the tracking, masking and moving lists of a camera solve, and
 * numbers the moving objects the solve has to tell apart. Layers with the same parent group share
 * one object id, while a layer without a group is an object of its own. The numbering fills two
 * maps, object id to name and layer to object id, and requireObjectCarriers checks from them that
 * each object's name still leads to a layer of the project. MovingObjects builds the same maps
 * once, adds the way back from name to id, and answers lookups from them. Too many objects or a
 * missing carrier ends in FLNT_OperationFailed.
 */
#include "bridge/moving_objects.h"

#include <QCoreApplication>

#include "applib/flnt_exception.h"
#include "applib/flnt_project_manager.h"

namespace Trivex {

namespace {

constexpr int kCameraSolveModule = 17;

[[noreturn]] void tooManyObjects() {
    Foliant::throwException<FLNT_OperationFailed>(
        "MovingObjects", 61, QCoreApplication::translate("3DCameraSolver", "Too many moving objects."),
        QCoreApplication::translate("3DCameraSolver",
                                    "A camera solve can tell at most %1 moving objects apart. Put "
                                    "layers that move together into one group, or mark fewer "
                                    "layers as moving.")
            .arg(kMaxMovingObjects));
}

}  // namespace

void collectCamLayers(const FLNT_ProjectManager& project,
                      std::vector<boost::shared_ptr<FLNT_Layer>>& trackingLayers,
                      std::vector<boost::shared_ptr<const FLNT_Layer>>& maskingLayers,
                      std::vector<boost::shared_ptr<FLNT_Layer>>& movingLayers) {
    // Walks the stack from the top down, so the lists keep that order, and ids assigned from them
    // follow it.
    for (boost::shared_ptr<FLNT_Layer> layer = project.selectionManager().layerRoot().topLayer(); layer;
         layer = layer->layerBelow()) {
        if (layer->trackingInModule(kCameraSolveModule, true)) trackingLayers.push_back(layer);
        // Masking wins over moving: a layer that does both lands only in maskingLayers. Tracking
        // is tested separately, so a tracking layer can be in a second list as well.
        if (layer->maskingInModule(kCameraSolveModule, true))
            maskingLayers.push_back(layer);
        else if (layer->movingInModule(kCameraSolveModule, true))
            movingLayers.push_back(layer);
    }
}

// The maps are added to, not cleared, and numbering restarts at 1 on each call, so they should
// come in empty. Layers in groups A, none, A, none get the ids 1, 2, 1, 3.
void assignObjectIDsToMovingLayers(const std::vector<boost::shared_ptr<const FLNT_Layer>>& layers,
                                   ObjectNames& objectNames, LayerObjectIds& layerObjectIds) {
    std::unordered_map<QString, uint32_t> groups;
    // Id 0 stands for the static scene, so objects start at 1.
    uint32_t next = 1;
    for (const auto& layer : layers) {
        const QString& group = layer->parentGroupID();
        uint32_t id;
        // An empty group is never looked up; otherwise all ungrouped layers would merge into one
        // object.
        const auto known = group.isEmpty() ? groups.end() : groups.find(group);
        if (known != groups.end()) {
            id = known->second;
        } else {
            // Tested only when a new id is needed: once the limit is reached, further layers may
            // still join a known group.
            if (next > kMaxMovingObjects) tooManyObjects();
            id = next++;
            if (group.isEmpty()) {
                objectNames[id] = layer->idText();
            } else {
                groups[group] = id;
                objectNames[id] = group;
            }
        }
        layerObjectIds[LayerId(*layer)] = id;
    }
}

void requireObjectCarriers(const FLNT_ProjectManager& project, const ObjectNames& objectNames,
                           const LayerObjectIds& layerObjectIds) {
    const FLNT_SelectionManager& selection = project.selectionManager();
    // The lowest such layer id, so that the message does not depend on hash order.
    std::optional<LayerId> first;
    for (const auto& [layer, object] : layerObjectIds) {
        const auto name = objectNames.find(object);
        // The name is a group id or an ungrouped layer's id text, and either has to resolve to a
        // layer that can carry the motion. An object id without a name counts as missing too.
        if (name != objectNames.end() && selection.layerFromID(name->second)) continue;
        if (!first || layer < *first) first = layer;
    }
    if (!first) return;
    // Tells the two cases apart: a layer that is still there with a group has lost its group,
    // anything else is reported as a layer gone from the project.
    const FLNT_Layer::shared_ptr layer = selection.findLayer(first->value, false);
    const QString title = QCoreApplication::translate("3DCameraSolver", "Moving object without a layer.");
    if (layer && !layer->parentGroupID().isEmpty())
        Foliant::throwException<FLNT_OperationFailed>(
            "MovingObjects", 95, title,
            QCoreApplication::translate("3DCameraSolver",
                                        "Moving layer %1 (%2) is in group %3, which is not in the project: "
                                        "the group's motion would be written nowhere. Take the layer out "
                                        "of the group or restore the group, then solve again.")
                .arg(first->value)
                .arg(layer->name(), layer->parentGroupID()));
    Foliant::throwException<FLNT_OperationFailed>(
        "MovingObjects", 104, title,
        QCoreApplication::translate("3DCameraSolver",
                                    "Moving layer %1 is no longer in the project: its motion would be "
                                    "written nowhere. Solve again.")
            .arg(first->value));
}

void assignObjectIDsToMovingLayers(const std::vector<boost::shared_ptr<FLNT_Layer>>& layers,
                                   ObjectNames& objectNames, LayerObjectIds& layerObjectIds) {
    // A vector of pointers to mutable layers does not convert to one of pointers to const, so the
    // pointers are copied; the layers themselves are shared.
    const std::vector<boost::shared_ptr<const FLNT_Layer>> readOnly(layers.begin(), layers.end());
    assignObjectIDsToMovingLayers(readOnly, objectNames, layerObjectIds);
}

MovingObjects::MovingObjects(const std::vector<boost::shared_ptr<const FLNT_Layer>>& movingLayers) {
    assignObjectIDsToMovingLayers(movingLayers, objectNames, layerObjectIds);
    // objectNames has one entry per object, so a group is entered once however many layers it
    // holds.
    for (const auto& [id, name] : objectNames) objectIds[name] = id;
}

// Expects the name stored at assignment: the group id, or the id text of an ungrouped layer. The
// id text of a layer inside a group is not entered for it.
std::optional<uint32_t> MovingObjects::objectIDOfParentLayer(const QString& objectName) const {
    const auto it = objectIds.find(objectName);
    return it != objectIds.end() ? std::optional<uint32_t>(it->second) : std::nullopt;
}

std::optional<QString> MovingObjects::layerOfObject(uint32_t objectId) const {
    const auto it = objectNames.find(objectId);
    return it != objectNames.end() ? std::optional<QString>(it->second) : std::nullopt;
}

// Layers of one group give the same id. A layer that was not in the moving list gives nullopt, not
// 0.
std::optional<uint32_t> MovingObjects::objectIDofLayer(uint32_t layerId) const {
    const auto it = layerObjectIds.find(LayerId(layerId));
    return it != layerObjectIds.end() ? std::optional<uint32_t>(it->second) : std::nullopt;
}

}  // namespace Trivex
