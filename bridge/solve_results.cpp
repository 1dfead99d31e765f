/*
 * Sorts a finished solve into two stores that belong together: SolveData takes points, focal
 * lengths and poses, CorvexData the auto trackers that the trackerIndex values in SolveData point
 * into. Points are dealt out first, an object's positions going to the layers whose allocated ids
 * match and the unclaimed remainder becoming auto points. The camera path then drives the
 * per-frame part, so object poses and zoom focal lengths are copied for the frames that path
 * holds.
 */
#include "bridge/solve_results.h"

#include <array>
#include <cstring>
#include <unordered_set>

#include "bridge/corvex_data.h"
#include "bridge/prematched_points.h"
#include "bridge/solve_data.h"
#include "bridge/solve_parameters.h"

namespace Trivex {

namespace {

static_assert(sizeof(Transform) == 12 * sizeof(double), "a pose crosses as twelve doubles");

// The engine's twelve doubles, which the store reads column by column.
std::array<double, 12> poseDoubles(const Transform& t) {
    std::array<double, 12> d;
    std::memcpy(d.data(), &t, sizeof d);
    return d;
}

Gavot::Vector3 toVector3(const Vector& v) { return Gavot::Vector3(v.x, v.y, v.z); }

}  // namespace

void setSolveDataOutput(const CorvexLib::Solve& solve, const PointIdAllocator& allocator,
                        const SolveParameters& parameters, SolveData& data,
                        CorvexData& trackerData) {
    std::vector<LayerId> layers(data.trackedSurfaceLayers().begin(), data.trackedSurfaceLayers().end());
    layers.insert(layers.end(), data.trackedMeshLayers().begin(), data.trackedMeshLayers().end());
    // Cleared before the test for points, so a solve without any leaves no trackers of an earlier
    // one behind.
    trackerData.trackers.clear();

    if (!solve.points.empty()) {
        std::unordered_map<LayerId, SolveData::SolvedPointsData> layerPoints;
        std::unordered_map<uint32_t, SolveData::AutoPointsData> autoPoints;
        std::vector<CorvexLib::AutoTracker> trackers;
        // Ids that name a layer's point: a layer point whose layer is no
        // longer among the layers (one that left the solve since a stored
        // solve was rebuilt) is dropped, not made an auto point, which would
        // have no auto tracker.
        std::unordered_set<uint32_t> layerPointIds;
        for (const auto& [key, id] : allocator.ids) layerPointIds.insert(id.value);
        for (const auto& [object, P] : solve.points) {
            std::unordered_set<uint64_t> claimed;
            for (const auto& [id, k] : P.indexOfPoint)
                if (k < P.positions.size() && layerPointIds.count(id.value)) claimed.insert(k);
            for (LayerId layer : layers) {
                // Creates the entry even if no point is found, so each layer in the list appears
                // in layerPoints. The entry outlives this object's turn, and a later object
                // appends to it.
                SolveData::SolvedPointsData& lp = layerPoints[layer];
                // The allocator's map is ordered by layer, then by point index.
                const auto begin = allocator.ids.lower_bound({layer, 0});
                for (auto it = begin; it != allocator.ids.end() && it->first.first == layer; ++it) {
                    const auto found = P.indexOfPoint.find(it->second);
                    if (found == P.indexOfPoint.end()) continue;
                    const uint64_t k = found->second;
                    if (k >= P.positions.size()) continue;  // an index the object does not hold
                    const LayerPointId i = it->first.second;
                    claimed.insert(k);
                    // Slots stay -1 for points without a solution, and the table reaches only to
                    // the highest solved index. With points 0 and 2 solved it reads 0, -1, 1, so a
                    // reader must check both the size and the sign.
                    if (lp.positionIndex.size() < size_t(i) + 1) lp.positionIndex.resize(size_t(i) + 1, -1);
                    lp.positionIndex[i] = static_cast<int32_t>(lp.positions.size());
                    lp.positions.push_back(toVector3(P.positions[k]));
                }
            }
            // The set holds an index once, and only indices below the size, so the subtraction
            // cannot go below zero: 10 positions with 3 claimed leave 7 auto points.
            const size_t unclaimed = P.positions.size() - claimed.size();
            if (P.positions.empty() || unclaimed == 0) continue;
            SolveData::AutoPointsData& ap = autoPoints[object];
            ap.positions.resize(unclaimed);
            ap.trackerIndex.resize(unclaimed, -1);
            const auto objectTrackers = solve.autoTrackers.find(object);
            size_t slot = 0;
            for (uint64_t k = 0; k < P.positions.size(); k++) {
                if (claimed.count(k)) continue;
                ap.positions[slot] = toVector3(P.positions[k]);
                if (objectTrackers != solve.autoTrackers.end()) {
                    const auto tracker = objectTrackers->second.find(k);
                    if (tracker != objectTrackers->second.end()) {
                        // One tracker list serves all objects, so the numbering runs on: if the
                        // first object added 5 trackers, the next one starts at 5.
                        ap.trackerIndex[slot] = static_cast<int32_t>(trackers.size());
                        trackers.push_back(tracker->second);
                    }
                }
                // Advances with or without a tracker, which keeps positions and trackerIndex in
                // step.
                slot++;
            }
        }
        data.setRigidPoints(std::move(layerPoints), std::move(autoPoints));
        trackerData.trackers = std::move(trackers);
    }

    // A fixed lens has one focal length for all frames, so the map's first entry is taken; a zoom
    // lens gets its values per frame below.
    if (!parameters.zoomLens && !solve.focalLengthsMM.empty())
        data.setFocalLength(solve.focalLengthsMM.begin()->second);

    for (const auto& [frame, pose] : solve.cameraPath) {
        const Prm::Context c = frameContext(frame);
        data.setCameraTransform(c, poseDoubles(pose).data(), false);
        if (parameters.zoomLens) {
            const auto focal = solve.focalLengthsMM.find(frame);
            if (focal != solve.focalLengthsMM.end()) data.setFocalLength(c, focal->second);
        }
        for (const auto& [object, path] : solve.objectPaths) {
            const auto at = path.find(frame);
            if (at != path.end()) data.setObjectTransform(object, c, poseDoubles(at->second).data(), false);
        }
    }

    trackerData.trackerSize = solve.trackerSize;
    trackerData.trackerAspect = solve.trackerAspect;
}

}  // namespace Trivex
