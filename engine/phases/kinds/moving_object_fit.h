#pragma once
// The one-variable searches of the moving-object scale kinds: the scale s of
// a moving object (its trackers and its distance from the camera) that best
// fits what is known of its motion or position. Scaling in camera
// coordinates keeps every tracker on its line of sight, so the images stay
// the same for any s.

#include <vector>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/solver/driver/var_met.h"

class ObjMotAnlVarMet : public VarMet {
public:
    explicit ObjMotAnlVarMet(ObjMotAnlPhase* phase);

    double MinV(int) override { return 0.1; }
    double MaxV(int) override { return 10.0; }
    int DerivKind(int) override { return 2; }
    double FOM() override;
    int MaxIter() override { return 120; }
    int MaxRestarts() override { return 5; }
    double DeltaStep() override { return 5e-6; }

    // World position of tracker position i on valid frame k with the object
    // scaled by the current variable: (s (pos Rel)) Cam.
    Vector Mapped(int tracker, int frame) const;

    std::vector<Vector> trackerPositions;    // solved, in the object's coordinates
    std::vector<Transform> cameraTransforms;    // per valid frame, camera to world
    std::vector<Transform> relativeTransforms;  // per valid frame, object to camera
    int motion = 0;                              // 0 stationary, else linear
    Pint object = -1;
    Pint camera = -1;
    int trackerCount = 0;
    int frameCount = 0;
    int severalObjects = 0;

protected:
    ObjMotAnlVarMet() = default;
    // The stored trackers and the frames first..last on which both the object
    // and its camera have a transform, as the phase sees them.
    void Gather(Phase* phase, int first, int last);
};

class MObjMatchVarMet : public ObjMotAnlVarMet {
public:
    explicit MObjMatchVarMet(MObjMatchPhase* phase);
    double FOM() override;

    Vector target;
    int axes = 0;  // bits 1 X, 2 Y, 4 Z, in the scene's axes
    int targetUnsolved = 0;
};

// The search from s = 1: 1 with s when the minimiser converged to a finite
// value within its bounds, else 0.
int FitObjectScale(ObjMotAnlVarMet& fit, double& s);
