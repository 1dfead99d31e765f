#pragma once
// The six stereo values of a camera pair (distance, direction, elevation,
// vergence, tilt, roll; world units and radians, in that order) and the
// relative transform of the secondary camera they stand for:
// Tsec = Trel Tdom. The dominance code d (0 .. 3) says which eye dominates
// (bit 0) and whether the direction is measured from the bisector of the two
// viewing directions (2 and 3).

#include "engine/platform/transform.h"

// +1 when the left eye dominates (d 0 or 2), else -1: mirrors the horizontal
// axis and the vergence so that one set of values means one arrangement.
inline int StereoMirror(int d) { return (d & ~2) == 0 ? 1 : -1; }
// 1 when the direction is measured from the viewing bisector (d 2 or 3).
inline int StereoBisector(int d) { return d == 2 || d == 3 ? 1 : 0; }

void StereoToTransform(int d, const double s[6], Transform& out);
// The exact inverse of StereoToTransform away from tilt +-90 degrees.
void TransformToStereo(int d, const Transform& rel, double out[6]);
// Signed distance to where the two viewing lines come closest (negative
// behind the dominant camera); 0 for parallel views.
double StereoVergenceDistance(int d, const double s[6]);
