#pragma once
// Display axis conventions. Internally the world is right-handed with Z up;
// the scene's coordinate-axis setting (scene attribute 4) chooses what is
// shown and typed: mode 0 the internal convention, mode 1 a Y-up rotation
// (display (x, y, z) is internal (x, -z, y)), mode 2 Y and Z exchanged. A
// camera's display angles are ZXY angles from a rest pose looking along the
// display's -Z; a moving object's are YXZ angles with the second and third
// exchanged. Only positions go through the axis mapping; rotations are kept.

#include "engine/platform/transform.h"

class CvxI;

// Converter built per call.
struct UIFixer {
    // mode -1 takes the scene's setting; kind non-zero for a camera.
    UIFixer(CvxI* app, int kind, int mode);

    // Sets t's rotation from the display angles and its offset from the
    // display position; either pointer may be null.
    void FromUIForm(Transform& t, const Vector* position, const Vector* angles) const;
    void ToUIForm(const Transform& t, Vector* position, Vector* angles) const;

    int usedMode;
    int kind;
    int mode;
    Transform F;  // display to internal
    Transform G;  // internal to display
    Transform Q;  // camera to display correction
    Transform P;  // camera from display correction (Q inverse)
};

// The display angles (degrees) of the same rotation as deg nearest ref, in the
// Euler order the kind is shown in; non-zero kind for a camera.
Vector ConformUIDegrees(int kind, const Vector& deg, const Vector& ref);

// The axis matrices of a mode (0-2); 0 for other modes (nothing written).
int AxisTransforms(int mode, Transform* F, Transform* G);
