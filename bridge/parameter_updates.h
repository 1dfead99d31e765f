#pragma once
// A finished solve into the project, only as undoable edits collected in a
// composite command: the scene's reference frame and scale, the camera's
// pose, focal length and lens settings per frame, the moving objects' poses
// on their layers, the solve's errors, and the solved points on layers and
// in feature point sets.

#include <cstdint>
#include <unordered_map>

#include <QString>
#include <boost/shared_ptr.hpp>

#include "applib/gavot_math.h"
#include "applib/prm_context.h"
#include "bridge/layer_points.h"
#include "bridge/solve_data.h"
#include "engine/api/corvexlib_records.h"

class FLNT_ProjectManager;
namespace KQ {
class Scene3DParameterSet;
class Camera3DParameterSet;
}  // namespace KQ
namespace Nubo {
class CompositeCommand;
}

namespace Trivex {

struct SolveParameters;
struct PointIdAllocator;

struct SolverToParameterInfo {
    const std::unordered_map<LayerId, uint32_t>* layerObjectIds = nullptr;
    const std::unordered_map<uint32_t, QString>* objectNames = nullptr;
    Prm::Context referenceContext;
    Gavot::Matrix33 worldBasis = Gavot::Matrix33::identity();  // applied to engine world coordinates
    Gavot::Matrix33 cameraBasis = Gavot::Matrix33::identity();  // on the right of the camera's rotation
    double scale = 1.0;  // multiplied into every engine length written
};

// A pose in the project's terms: position, Euler angles in degrees (order code 0).
struct ConvertedPose {
    Gavot::Vector3 position;
    Gavot::Vector3 rotation;
};
// position = s (A t), rotation from A R B. Given the angles of the frame
// before, the rotation is the triple of the same orientation nearest them
// (other solution, whole turns, the free angle at a pole), so that a host
// blending between keys turns the short way.
ConvertedPose convertPose(const Pose& pose, const Gavot::Matrix33& left, const Gavot::Matrix33& right,
                          double scale, const Gavot::Vector3* previous = nullptr);

void addParameterUpdates(const SolveData& data, const SolveParameters& parameters,
                         const SolverToParameterInfo& info, FLNT_ProjectManager& project,
                         KQ::Scene3DParameterSet& scene, KQ::Camera3DParameterSet& camera,
                         Nubo::CompositeCommand& command);

// The solve's per-frame and overall errors. Throws std::invalid_argument for
// a null command: every change goes through it.
void addSolveParameterUpdates(const CorvexLib::Solve& solve, KQ::Scene3DParameterSet& scene,
                              KQ::Camera3DParameterSet& camera,
                              boost::shared_ptr<Nubo::CompositeCommand> command);

// The whole change set of a solve (a new camera included) for the cleaner's
// and the refiner's results. Throws FLNT_OperationFailed when the solve's clip
// is not in the project.
boost::shared_ptr<Nubo::CompositeCommand> createSolveParameterChanges(
    const CorvexLib::Solve& solve, const PointIdAllocator& allocator, FLNT_ProjectManager& project);

// The scale that brings the solved points to a size near 1; 1 without points
// or when every coordinate is 0.
double calculateNormalisation(const SolveData& data, const Prm::Context& context,
                              const std::unordered_map<LayerId, unsigned>& layerObjectIds);

}  // namespace Trivex
