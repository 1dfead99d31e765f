/*
 * Holds one solve's input and output, with per-frame values in ordered maps keyed by context.
 * Poses are converted to row-major as they are stored, so readers need not know which layout they
 * came in. Tracked input and solved output are cleared separately, so one can be rebuilt while the
 * other stays.
 */
#include "bridge/solve_data.h"

#include <algorithm>

namespace Trivex {

// The invalid time serves as an ordinary map key: the focal length overloads without a context
// store and read under it.
Prm::Context staticContext() {
    return Prm::Context(Prm::Time::INVALID_TIME_VALUE, Prm::View::defaultViewId(), 3);
}

Prm::Context frameContext(int frame) {
    return Prm::Context(Prm::Time::fromDouble(frame), Prm::View::defaultViewId(), 3);
}

namespace {

Pose toRowMajor(const double* pose, bool rowMajor) {
    Pose out;
    if (rowMajor) {
        std::copy(pose, pose + 12, out.begin());
    } else {
        // Column-major input: the y translation (r = 1, c = 3) is read from pose[10] and lands in
        // out[7].
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++) out[4 * r + c] = pose[3 * c + r];
    }
    return out;
}

}  // namespace

// A part that is not needed counts as present. Points are checked for the whole solve, only the
// camera for this context.
bool SolveData::hasResults(const Prm::Context& ctx, bool needCamera, bool needPoints) const {
    const bool points = !needPoints || !rigidLayerPoints3D_.empty() || !rigidAutoPoints3D_.empty();
    const bool camera = !needCamera || cameraTransforms_.count(ctx) != 0;
    return points && camera;
}

// Throws std::out_of_range for a context without a camera pose; hasResults with needCamera tests
// for one.
const Pose& SolveData::cameraTransform(const Prm::Context& ctx) const {
    return cameraTransforms_.at(ctx);
}

std::unordered_map<uint32_t, Pose> SolveData::objectTransforms(const Prm::Context& ctx) const {
    const auto it = objectTransforms_.find(ctx);
    return it != objectTransforms_.end() ? it->second : std::unordered_map<uint32_t, Pose>();
}

// Object 0 sits at the origin and needs no stored pose; for another id, a context without object
// poses throws.
Gavot::Vector3 SolveData::objectPosition(const Prm::Context& ctx, uint32_t objectId) const {
    if (objectId == 0) return Gavot::Vector3(0, 0, 0);
    const Pose& p = hashAt(objectTransforms_.at(ctx), objectId);
    return Gavot::Vector3(p[3], p[7], p[11]);
}

// Looks up this exact context, with no fallback to the static value; -1 means none stored.
double SolveData::focalLength(const Prm::Context& ctx) const {
    const auto it = focalLengths_.find(ctx);
    return it != focalLengths_.end() ? it->second : -1.0;
}

std::vector<Prm::Context> SolveData::cameraFrames() const {
    std::vector<Prm::Context> frames;
    frames.reserve(cameraTransforms_.size());
    for (const auto& entry : cameraTransforms_) frames.push_back(entry.first);
    return frames;
}

void SolveData::setCameraTransform(const Prm::Context& ctx, const double* pose, bool rowMajor) {
    cameraTransforms_[ctx] = toRowMajor(pose, rowMajor);
}

void SolveData::setObjectTransform(uint32_t objectId, const Prm::Context& ctx, const double* pose,
                                   bool rowMajor) {
    objectTransforms_[ctx][objectId] = toRowMajor(pose, rowMajor);
}

void SolveData::setHasTrackedSurfacePoints(LayerId layer, bool has) {
    if (has)
        trackedSurfaceLayers_.insert(layer);
    else
        trackedSurfaceLayers_.erase(layer);
}

void SolveData::setHasTrackedMeshPoints(LayerId layer, bool has) {
    if (has)
        trackedMeshLayers_.insert(layer);
    else
        trackedMeshLayers_.erase(layer);
}

// The layer flags go with the points, or hasTrackedMeshPoints would still report a layer whose
// points are gone.
void SolveData::clearTrackedPoints() {
    trackedLayerPointsByFrame_.clear();
    layerPointNeighbours_.clear();
    trackedSurfaceLayers_.clear();
    trackedMeshLayers_.clear();
}

void SolveData::clearOutput() {
    rigidLayerPoints3D_.clear();
    rigidAutoPoints3D_.clear();
    objectTransforms_.clear();
    cameraTransforms_.clear();
    focalLengths_.clear();
}

void SolveData::setRigidPoints(std::unordered_map<LayerId, SolvedPointsData> layerPoints,
                               std::unordered_map<uint32_t, AutoPointsData> autoPoints) {
    rigidLayerPoints3D_ = std::move(layerPoints);
    rigidAutoPoints3D_ = std::move(autoPoints);
}

}  // namespace Trivex
