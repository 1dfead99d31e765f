#pragma once
// An application project on a rendered orbit, for the bridge's end-to-end
// tests and its demo: the shot kit's orbit (no lens distortion, so that the
// project's pinhole camera can be judged by reprojection) rendered into a
// memory clip, and one track-mesh layer whose vertices follow the exact
// image positions of some of the orbit's points.

#include <memory>
#include <string>
#include <vector>

#include "applib/flnt_project_manager.h"
#include "bridge/solve_manager.h"
#include "testsupport/synthetic_shot.h"

namespace trivexdemo {

struct OrbitOptions {
    int width = 641;  // odd: engine rows are padded, the clip's are not
    int height = 361;
    int frames = 60;
    int layerPoints = 8;  // mesh vertices on points seen on every frame
    int failFrame = -1;   // a frame the clip cannot read (-1: none)
    // A whip pan: from frame whipFrom on the camera is turned by whipDeg
    // about its own vertical axis, all at once between whipFrom - 1 and
    // whipFrom (-1: none).
    int whipFrom = -1;
    double whipDeg = 0;
};

struct OrbitProject {
    std::unique_ptr<FLNT_ProjectManager> project;
    boost::shared_ptr<FLNT_MemoryClip> clip;
    FLNT_Layer::shared_ptr layer;
    corvex::shotkit::ShotTruth truth;
    OrbitOptions options;
    // Per vertex, per frame: the tracked point in the layer's pixels (y up).
    std::vector<std::vector<Gavot::Vector2>> tracked;
};

// Needs the engine started (Trivex::SolveManager::init). False with error set.
bool buildOrbitProject(const OrbitOptions& options, OrbitProject& out, std::string* error);

// The solve request of the project: its camera-solve layers and current settings.
std::shared_ptr<Trivex::SolveManager::ThreadedWorker::Materials> orbitMaterials(
    OrbitProject& orbit, Nubo::CompositeCommandMPtr commands);

// The largest distance in pixels between a layer vertex's tracked point and
// its solved 3-D placement projected through the project's camera (position,
// rotation, focal length and sensor width as written); -1 when the project
// has no camera or the vertices were not placed.
double layerReprojectionError(const OrbitProject& orbit);

// The project camera's centres mapped onto the truth by the best similarity:
// the largest distance as a share of the scene's size (1e9 without a camera).
double cameraCentreError(const OrbitProject& orbit);

}  // namespace trivexdemo
