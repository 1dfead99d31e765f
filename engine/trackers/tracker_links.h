#pragma once
// Hand-made 3-D constraints of trackers: links (CvxI::SetLink), seeds moved
// along the camera ray (TrackerAccess::NudgeSelectedTrackers) and seeds
// dropped onto shown meshes (TrackerAccess::DropOntoMesh). The members are
// declared with their classes; this header holds the camera-ray helpers
// they share.
//
// None of them opens an undo transaction: callers bracket them.

#include <functional>

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

// The world direction (unit length) of the ray of camera c at frame through
// the tracked image position uv. vr non-zero takes the equirectangular
// mapping of a 360-degree shot; otherwise the lens is removed and the field
// of view applied. 0 (d untouched) when c has no usable field of view.
int CameraRayDirection(CvxI& app, Pint c, int frame, const PoinT& uv, int vr, Vector& d);

// The nearest hit among meshes 0 .. n - 1 that are shown: a hit counts when
// its distance is above 0 and below the best so far (which starts at 1e10);
// ties keep the earlier mesh. The mesh, or -1 (best untouched) when none.
int NearestMeshHit(int n, const std::function<int(int)>& shown, const std::function<double(int)>& distance,
                   double& best);
