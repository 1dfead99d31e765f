#pragma once
// Stereo rigs for the shot kit: the left eye follows a camera path, the
// right eye is held at six stereo values (distance, direction, elevation,
// vergence, tilt, roll) from it on every frame. Both eyes see the same world
// points; each right-eye tracker is linked to its left-eye twin, the pair is
// marked as a stereo shot pair and the left eye is set to the Stereo solving
// mode. Links the engine only, like the rest of the kit.

#include <string>
#include <vector>

#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

namespace corvex::shotkit {

struct StereoRigOptions {
    // cameras[0] is the left eye (path, lens, frames); a right eye is added.
    ShotKitOptions shot;
    double stereo[6] = {0.065, 0, 0, 0, 0, 0};  // world units and radians
    int dominance = 0;                          // 0 or 2: the left eye dominates
    // The distance channel Known at stereo[0] (it fixes the scene scale); else As-Is.
    bool knownDistance = true;
    double identicalFovWeight = 0;
};

// A rig over a small set: the left eye orbits 45 degrees at 4 units around
// a 2 x 2 x 1 box of `pairs` points, 60-degree lens of unknown field of view,
// 1 degree of vergence.
StereoRigOptions StereoRigShot(int frames, int pairs, double noisePixels, uint64_t seed = 5);

// Builds the rig into app (as BuildSyntheticShot); truth.cameras[0] is the
// left eye, [1] the right eye. Returns 1, or 0 with error set.
int BuildStereoRig(CvxI& app, const StereoRigOptions& rig, ShotTruth& truth, std::string* error = nullptr);

struct StereoRigCheck {
    int frames = 0;          // frames on which both eyes were solved
    double sceneSize = 0;    // diagonal of the true camera centres and points
    double scale = 1;        // of the one similarity mapping the solve onto the truth
    double maxCentre = 0;    // largest camera-centre error of either eye, after it
    double maxAngleDeg = 0;  // largest orientation error of either eye
    double maxFovDeg[2] = {};
    // By frame compared (both eyes solved): the real frame, and the larger
    // of the two eyes' centre error (after the mapping) and angle error.
    std::vector<int> frameList;
    std::vector<double> centreErr, angleErrDeg;
};

// Both eyes' solves under one similarity fitted to all their centres; 0 when
// fewer than three frames were solved for both.
int CheckStereoRigSolve(CvxI& app, const ShotTruth& truth, StereoRigCheck& out);

}  // namespace corvex::shotkit
