#pragma once
// The pose of a 3D planar tracker: a rectangle seen in perspective. Poses
// live in camera units (UV with v divided by the image aspect A); the camera
// looks along +Z and a camera-space point (X, Y, Z) shows at UV
// (X / (rscale Z), A Y / (rscale Z)). Corners are always in the order top
// left, top right, bottom left, bottom right; a corner vector is
// (X, A Y, rscale Z) of the corner's camera-space point.

#include <cstdio>

#include "engine/platform/transform.h"

class CvxI;

struct ZPlanarPose {
    // Projection of the rectangle's centre (its UV is (px, A py)).
    double px = 0, py = 0;
    // Radians about X, Y and Z, applied in that order.
    double pitch = 0, yaw = 0, roll = 0;
    // Height in camera space; width = height aspect.
    double height = 0;
    double aspect = 1;
    // tan of half the horizontal field of view; the centre sits at depth 1 / rscale.
    double rscale = 1;
};

// 1 a perspective pose, -1 no measurable perspective (the pose then has
// rscale 1), 0 failure: the pose is left alone, or holds a flat estimate
// when the edges cannot be perpendicular in 3D.
int ZDeterminePose(const PoinT* uv, double A, ZPlanarPose& pose);
// Corner vectors and, when uv is given, their UV points (a corner at or
// behind the camera gives (x, y) undivided).
void ZDecodePose(const ZPlanarPose& pose, double A, Vector* corners, PoinT* uv = nullptr);
void ZPoseToTransform(const ZPlanarPose& pose, Transform& T);
PoinT ZPoseCenter(const ZPlanarPose& pose, double A);
// UV of the apex (0.35 sqrt(height width) in front of the centre); centre
// gets the centre's UV when given.
PoinT ZPoseToApex(const ZPlanarPose& pose, double A, PoinT* centre = nullptr);
// 1 when the corners with corner k moved by shift give a pose whose four
// corners all lie in front of the camera.
int Checkup(int k, const PoinT& shift, const PoinT* corners, double A);
// Moves corner k by the smallest shift (up to 0.2 camera units) that makes
// Checkup hold; 1 done or already valid, 0 (corners unchanged) when none.
int ZCleanup3DPose(PoinT* corners, int k, double A);
void ZShowPose(FILE* f, const char* label, const ZPlanarPose& pose, double A);
// The run's milestone print: nothing.
inline void ZShowPose(const char*, const ZPlanarPose&, double) {}
// Determines and decodes the pose of tracker t's key corners at the frame and
// reports nothing: a check that the keyed corners make a pose.
void ZVerifyPosing(CvxI* app, int t, int frame);
