#pragma once
// Whole-scene transforms: moving, rotating or scaling a solved scene so that
// every stored pose and position stays consistent (CvxI::ApplyTransform,
// CvxI::ReScale, CvxI::IndirectFrom are declared with CvxI).
//
// The rules, for a scale s and an effective transform M (M_R: M without its
// offset): a pose X becomes rotation X_R M_R with offset (s X_t) M; a point p
// becomes (s p) M; a direction d becomes d M_R; a mesh scale is multiplied by
// s. When M has a rotation, a rewritten path key no longer carries its
// does-not-constrain bits.

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

// Mode word of CvxI::ApplyTransform: the low bits select the mode (0 the
// transform acts on a moving object's pose at the frame, 1 on the object's
// local frame, 2 paths untouched); the flags are removed before.
enum : int {
    kXfNoStereo = 0x1000,   // not passed on to the stereo partner
    kXfDependent = 0x2000,  // made for a dependent camera
};

// The pose rule of a whole-scene transform.
Transform ScenePose(const Transform& X, double s, const Transform& M);

// t without its offset.
Transform NoOffset(const Transform& t);

// Marks object o as being transformed by owner (an engine object or a phase)
// for the guard's life, so that cameras solved indirectly from each other do
// not pass a transform back and forth for ever. Per thread.
class TransformGuard {
public:
    TransformGuard(const void* owner, Pint o);
    ~TransformGuard();
    TransformGuard(const TransformGuard&) = delete;
    TransformGuard& operator=(const TransformGuard&) = delete;
    static bool Busy(const void* owner, Pint o);
};
