#pragma once
// One solve's data in the bridge's form, keyed by the project's time
// contexts: the tracked points of the layers going in, and the camera, object
// poses, focal lengths and solved points coming back.

#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "applib/gavot_math.h"
#include "applib/prm_context.h"
#include "bridge/layer_points.h"

class FLNT_Layer;
class FLNT_ProjectManager;
namespace Nubo {
class CompositeCommand;
}

namespace Trivex {

// Twelve doubles, row-major 3x4: rotation rows with the translation last in each.
using Pose = std::array<double, 12>;

// The context of values that do not change over time.
Prm::Context staticContext();
// The context of engine frame f.
Prm::Context frameContext(int frame);

class SolveData {
public:
    // One layer's solved points (engine coordinates; relative to its object when it moves).
    struct SolvedPointsData {
        std::vector<Gavot::Vector3> positions;
        // By layer point index: index into positions, -1 when not solved.
        std::vector<int32_t> positionIndex;
    };
    // One object's solved points that no layer claims.
    struct AutoPointsData {
        std::vector<Gavot::Vector3> positions;
        // Same length: index into the persisted tracker list, -1 when none.
        std::vector<int32_t> trackerIndex;
    };

    bool hasResults(const Prm::Context& ctx, bool needCamera, bool needPoints) const;
    const Pose& cameraTransform(const Prm::Context& ctx) const;
    bool hasTrackedLayerPoints(const Prm::Context& ctx) const {
        return trackedLayerPointsByFrame_.count(ctx) != 0;
    }
    const TrackedLayerPoints& trackedLayerPointsByFrame() const { return trackedLayerPointsByFrame_; }
    TrackedLayerPoints& trackedLayerPointsByFrame() { return trackedLayerPointsByFrame_; }
    const std::unordered_map<LayerId, LayerPoints>& trackedLayerPoints(const Prm::Context& ctx) const {
        return trackedLayerPointsByFrame_.at(ctx);
    }
    bool hasTrackedSurfacePoints(LayerId layer) const { return trackedSurfaceLayers_.count(layer) != 0; }
    bool hasTrackedMeshPoints(LayerId layer) const { return trackedMeshLayers_.count(layer) != 0; }
    const std::unordered_set<LayerId>& trackedSurfaceLayers() const { return trackedSurfaceLayers_; }
    const std::unordered_set<LayerId>& trackedMeshLayers() const { return trackedMeshLayers_; }
    const AutoPointsData& rigidAutoPoints3D(uint32_t objectId) const {
        return hashAt(rigidAutoPoints3D_, objectId);
    }
    const std::unordered_map<uint32_t, AutoPointsData>& rigidAutoPoints3D() const {
        return rigidAutoPoints3D_;
    }
    const std::unordered_map<LayerId, SolvedPointsData>& rigidLayerPoints3D() const {
        return rigidLayerPoints3D_;
    }
    std::unordered_map<uint32_t, Pose> objectTransforms(const Prm::Context& ctx) const;
    Gavot::Vector3 objectPosition(const Prm::Context& ctx, uint32_t objectId) const;
    double focalLength(const Prm::Context& ctx) const;
    double focalLength() const { return focalLength(staticContext()); }
    std::vector<Prm::Context> cameraFrames() const;
    const std::unordered_map<LayerId, PointNeighbours>& layerPointNeighbours() const {
        return layerPointNeighbours_;
    }

    // rowMajor false: the input is four columns of three (element 3c + r is row r, column c).
    void setCameraTransform(const Prm::Context& ctx, const double* pose, bool rowMajor);
    void setObjectTransform(uint32_t objectId, const Prm::Context& ctx, const double* pose,
                            bool rowMajor);
    void setFocalLength(double mm) { setFocalLength(staticContext(), mm); }
    void setFocalLength(const Prm::Context& ctx, double mm) { focalLengths_[ctx] = mm; }
    LayerPoints& trackedLayerPoints(const Prm::Context& ctx, LayerId layer) {
        return trackedLayerPointsByFrame_[ctx][layer];
    }
    PointNeighbours& layerPointNeighbours(LayerId layer) { return layerPointNeighbours_[layer]; }
    SolvedPointsData& rigidLayerPoints3D(LayerId layer) { return rigidLayerPoints3D_[layer]; }
    void setHasTrackedSurfacePoints(LayerId layer, bool has);
    void setHasTrackedMeshPoints(LayerId layer, bool has);
    void clearTrackedPoints();
    void clearOutput();
    // Replace the solved points as a whole (the results of one solve).
    void setRigidPoints(std::unordered_map<LayerId, SolvedPointsData> layerPoints,
                        std::unordered_map<uint32_t, AutoPointsData> autoPoints);

    // Collects the layer's tracked points within solveRange (mesh points win
    // over surface points). The layer's new surface hash and the reset of its
    // 3-D placement (and of its group's) are appended to command, so they
    // reach the project only as an undoable step.
    void processLayer(bool reportMissing, const Prm::ContextRange& solveRange,
                      const FLNT_ProjectManager& project, const KQ::NormalizedSpace& space,
                      FLNT_Layer& layer, Nubo::CompositeCommand& command);

private:
    TrackedLayerPoints trackedLayerPointsByFrame_;
    std::unordered_map<LayerId, PointNeighbours> layerPointNeighbours_;
    std::unordered_map<LayerId, SolvedPointsData> rigidLayerPoints3D_;
    std::unordered_map<uint32_t, AutoPointsData> rigidAutoPoints3D_;
    std::map<Prm::Context, std::unordered_map<uint32_t, Pose>> objectTransforms_;
    std::map<Prm::Context, Pose> cameraTransforms_;
    std::map<Prm::Context, double> focalLengths_;
    std::unordered_set<LayerId> trackedSurfaceLayers_;
    std::unordered_set<LayerId> trackedMeshLayers_;
};

}  // namespace Trivex
