#pragma once
// Projecting 3-D points into a camera image for the host interface, in the
// engine's camera convention: a pose maps camera space to world space
// (p R + t), the camera looks along its -z axis with +y up, normalised image
// coordinates run from -1 to 1 across the image with v growing downwards,
// and pixel x = (u + 1) width / 2, y = (v + 1) height / 2.

#include <array>
#include <utility>

#include "engine/api/host_records.h"
#include "engine/scene/handles.h"

class CvxI;

namespace CorvexLib {

// Normalised image position of a world point; true when it lies in front of
// the camera. fov is horizontal, in radians; aspect is width / height.
bool project_1(const Vector& point, PoinT* out, Transform pose, double aspect, double fov);
// Pixel position of a world point (also for one behind the camera).
std::pair<double, double> projectPointCorvex(std::array<double, 3> point, CorvexCamera camera);
// The same for a camera in the host's convention, through its matrix and
// focal lengths; (0, 0) for a point in the camera's plane.
std::pair<double, double> projectPointVeltra(std::array<double, 3> point, const VeltraCamera& camera);
// Where the tracker's solved point lands at the frame, seen from object 0;
// false, out untouched, without an engine or a solved position.
bool GetPointPredUV(CvxI* engine, TkInt tracker, int frame, PoinT& out);

}  // namespace CorvexLib
