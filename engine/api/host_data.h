#pragma once
// Turning host records into engine scene content inside a private scene that
// the scene set-up has already given a shot, a camera and the configured
// moving objects: host object ids to engine objects, the host's 2-D point
// tracks to trackers, a finished Solve back into the scene, and saving it.
// Within one request the order is set-up, point tracks, then the solve.

#include <string>

#include "engine/api/corvexlib_records.h"
#include "engine/api/scene_setup.h"
#include "engine/api/solver_impl.h"
#include "engine/scene/handles.h"

class CvxI;

namespace CorvexLib {

class CvxScene;

// The engine object of host object id: the mapped one, else camera for 0 or
// a new moving object (alpha value id / 255) under the current camera; a new
// one is added to objects.
Pint objectForHostId(unsigned id, Pint camera, CvxI& engine, ObjectMap& objects);

// One tracker per host point (keys in pixels become normalised positions,
// negative weights become defaultWeight), each remembered in trackerPoints.
// 0 done, 1 the scene holds no engine object, 2 cancelled (what was built
// stays). One undo step "Add Trackers From Point Tracks" in every case but 1.
int addPointTracksToScene(const PointTracks& tracks, ObjectMap& objects, CvxScene& scene, HostIdMap& trackerPoints,
                          double defaultWeight);

// Writes the solve into the scene: field of view, camera and moving-object
// paths, solved tracker positions and the solve's own trackers. False when
// the scene holds no engine object, the current shot's camera is not the
// scene camera (nothing changed), or the scene was cancelled. A solve holding
// a value that is not finite (checkSolveFinite) is refused whole: nothing is
// written and error (when set) gets GeneralError with the frame and field.
// Throws std::out_of_range for a point index past its object's positions.
bool applySolveToScene(const Solve& solve, const HostIdMap& trackerPoints, ObjectMap& objects,
                       CvxScene& scene, const ErrorCallback& error = {});

// Saves the scene at path; on failure error (when set) gets ProjectFileError
// and "Failed to save Corvex project file to " followed by path.
bool saveSceneFile(const std::string& path, CvxScene& scene, const ErrorCallback& error);

// The name a host-fed shot gets when the host's clip has no file name.
extern const char* const kHostDummyFileName;

// The set-up of a request rebuilt from host records: a host-fed reader on the
// parameters' clip with no frame source, marked with the clip's file name (or
// the dummy name), then the scene set-up, which fills objects. The opened
// shot owns the reader; a failed opening has disposed of it. Parameters whose
// clip description or range is unusable are refused before anything is made
// (error, when set, gets GeneralError and why); the shot spans the frames up
// to the range's end or lastKeyed, whichever is later, whatever larger count
// the clip declares.
bool setupRebuiltScene(const Solve::InputParameters& parameters, ObjectMap& objects, CvxScene& scene,
                       const ErrorCallback& error = {}, int lastKeyed = -1);

}  // namespace CorvexLib
