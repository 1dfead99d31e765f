#pragma once
// A solve already stored in the project, rebuilt in the engine's form: the
// solve record as the engine would have returned it (paths, focal lengths,
// points and the persisted auto trackers), the layers' point tracks, the
// moving objects and the allocator that ties engine point ids to layer points.

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "applib/gavot_math.h"
#include "bridge/moving_objects.h"
#include "bridge/prematched_points.h"
#include "engine/api/corvexlib_records.h"

class FLNT_Layer;
class FLNT_ProjectManager;
namespace KQ {
class Features3DParameterSet;
}
namespace Foliant::CameraSolve {
class ExporterHelper;
}

namespace Trivex {

struct CorvexData;

struct SolveInfo {
    CorvexLib::Solve solve;
    CorvexLib::PointTracks pointTracks;
    MovingObjects movingObjects{std::vector<boost::shared_ptr<const FLNT_Layer>>()};
    PointIdAllocator pointIds;
};

// One object's solved points: layer points first (with their engine ids), then
// the feature set's points (with their auto trackers).
struct objectPointData {
    CorvexLib::PointsData points;
    std::unordered_map<uint64_t, CorvexLib::AutoTracker> autoTrackers;
};

// Throws std::runtime_error "No auto tracker for feature point." for a feature
// point whose tracker index is outside the tracker data, std::out_of_range for
// a feature point past its mesh's vertices.
objectPointData collectObjectPoints(const std::vector<boost::shared_ptr<const FLNT_Layer>>& layers,
                                    const boost::shared_ptr<const KQ::Features3DParameterSet>& features,
                                    const Gavot::Vector3& scale, const FLNT_ProjectManager& project,
                                    const CorvexData& trackerData, PointIdAllocator& pointIds,
                                    Foliant::CameraSolve::ExporterHelper& exporter);

// The pieces of solve's camera path that its trackers tie: frames that
// share a tracker of the static scene (one of solve's auto trackers of
// object 0 the run did not set aside, or a track of object 0 in tracks
// whose point solve placed) are
// of one piece, unless a cut of the auto trackers lies between them (two
// frames each well tracked that hardly a tracker runs on between),
// numbered from 0 in the order of the pieces' first frames; a frame no
// tracker is keyed on has no piece. A host track that bridges a cut by one
// turn of the camera (HostTracksBridgingTheCut, its frame the size of
// solve's input video, judged on frames where given, as the engine judges
// it when it solves) ties the frames across it. Empty when every tracked
// frame is of one piece.
std::map<int, int32_t> cameraPiecesOfTrackers(const CorvexLib::Solve& solve,
                                              const CorvexLib::PointTracks& tracks,
                                              const CorvexLib::GreyFrames& frames = {});

// The exporter must have been initialised for the project. Needs a solved
// camera 0 with at least one frame of animation (std::runtime_error else).
// The project keeps no pieces of a camera solved in pieces: they are found
// again from the stored trackers (cameraPiecesOfTrackers).
SolveInfo createSolveInfo(const FLNT_ProjectManager& project, bool withAutoFeatures,
                          Foliant::CameraSolve::ExporterHelper& exporter);

}  // namespace Trivex
