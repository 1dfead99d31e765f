#pragma once
// A solve's working model over a synthetic shot, with chosen parts of the
// truth (frame poses, fields of view, tracker positions) put into its traces,
// for the point and pose estimators.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/solver/driver/crank.h"
#include "testsupport/shot_model.h"
#include "testsupport/synthetic_shot.h"

namespace pose_test {

using corvex::shotkit::ShotKitOptions;
using corvex::shotkit::ShotTruth;
using corvex::shotkit::TrackerTruth;

class PoseTest : public corvex::test::ShotModelTest {
protected:
    // Builds the shot and a solve model on it; the camera's lens gets the
    // true focal values on every frame (scale 1).
    void Build(const ShotKitOptions& o);
    ObjTrace* Cam() const { return crank->object[camObj]; }
    // The truth of a tracker trace.
    const TrackerTruth& Truth(const PtTrace* t) const { return truth.trackers.at(byTracker.at(t->tk)); }
    // Writes the true pose of solve frame i into the camera trace; valid
    // marks it solved.
    void SetTruePose(int i, bool valid = true);
    // Every non-far tracker seen on solve frame i gets its true position and
    // is marked estimated; the others are left unestimated.
    int SetTruePoints(int i);
    // Largest distance of the trace's frame-i centre from the true one, and
    // largest rotation element difference.
    double CentreError(int i) const;
    double RotationError(int i) const;
    double TrueFocal(int i) const;
    // A moving object's true pose at solve frame i in the solving form of an
    // object held relative to its camera: camera space = R p + T.
    void TrueObjectPose(int i, Matrix& R, Matrix& T) const;
    // Distance from the true camera centre at frame i to the scene centre.
    double SceneDistance(int i) const;
    // From now until tear-down the solver's lines go to messages; name is
    // the camera's name as they give it.
    void CollectMessages();

    std::map<TkInt, size_t> byTracker;
    int camObj = 0;
    std::vector<std::string> messages;
    std::string name;
};

// Orbit40 with one moving object of 40 points.
ShotKitOptions WithObject(uint64_t seed = 6);

// A camera orbiting 40 points (no far points, no lens distortion), the
// field of view known.
ShotKitOptions Orbit40(uint64_t seed = 5);

}  // namespace pose_test
