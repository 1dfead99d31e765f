#pragma once
// The pose fit of a mesh to its pins: a few mesh points pinned to image
// positions on one frame, and the mesh (or its object, or the camera) moved
// until they project there. Pinata chooses what to fit from the pin count
// and the pin flags, so that the variables never outnumber the two
// measurements of each pin.

#include <vector>

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/solver/driver/var_met.h"

// Pin flags (mesh attribute 58).
enum : int {
    kPinSpin = 0x1,
    kPinTilt = 0x2,
    kPinFOV = 0x8,
    kPinScaleX = 0x10,
    kPinScaleY = 0x20,
    kPinScaleZ = 0x40,
    kPinScaleAll = 0x70,
    kPinMoveParent = 0x1000,
    kPinMoveCamera = 0x2000,
};

class Pinata : public VarMet {
public:
    double MinV(int i) override { return lower[i]; }
    double MaxV(int i) override { return upper[i]; }
    int DerivKind(int) override { return 2; }
    double FOM() override;
    double DeltaStep() override { return 1e-5; }

    // Chooses the variables, runs the optimiser and returns its result; the
    // fitted pose and projection then hold the final values.
    int Pin();
    // The aspect-weighted horizontal and vertical error of each pin (2n
    // values) at the current vars; FOM is their sum of squares.
    void Residuals(double* out);

    int flags = 3;
    double aspect = 1;
    int pinCount = 0;
    Tab<Vector> pinPoints;  // pin points times the mesh scale
    Tab<PoinT> pinPositions;
    Transform startPose{1.0};  // mesh to camera at the pin frame
    Transform fittedPose{1.0};
    double startDistance = 0;
    Tab<double> lower, upper;
    int variableCount = 0;
    Tab<double*> addresses;
    int fovFitted = 0;
    int scaleFitted = 0;
    double fov = 0;  // radians
    double projection[3] = {1, -1, -1};
    double axisScale[3] = {1, 1, 1};
    double overallScale = 1;
    // The origin's camera-space position over |z|; the third stays +-1.
    double direction[3] = {0, 0, -1};
    double distanceFactor = 1;
    double angles[3] = {0, 0, 0};  // about the camera's X, Y, Z

private:
    void Add(double* value, double lo, double hi);
    std::vector<double> errors;  // FOM's scratch, sized once
    void Polish();
};
