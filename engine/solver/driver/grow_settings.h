#pragma once
// Thresholds and per-object settings of the growth loop, shared by its frame
// and tracker halves.

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"

namespace grow {

// Indexed by pass 0 (strictest) .. 2.
// Solved near trackers a frame needs before it is posed (also the object gate).
constexpr int kFrameTrackers[3] = {8, 6, 4};
// The same for tripod objects and inside hold regions.
constexpr int kFrameTrackersTripod[3] = {4, 3, 2};
// Posed frames a near tracker must be seen on before it is placed.
constexpr int kPointFramesNear[3] = {12, 6, 2};
// The same for far trackers; also the shortest shot that grows trackers.
constexpr int kPointFramesFar[3] = {5, 3, 1};

// Object attributes.
enum : int {
    kMaxPointsPerPass = 128,  // 0: no limit
    kMaxFramesPerPass = 129,
    kFirstPathFuzz = 131,  // path fuzz of the first frames, in world sizes
    kRestPathFuzz = 132,
    kPointPathFuzz = 133,
    kRefineFuzz = 134,
    kTripodFirstFuzz = 136,  // rotation fuzz of a tripod object's first frames
};

inline int ObjSettingI(Crank& c, const ObjTrace* o, int attr) {
    return c.Engine()->GetI(kClassObject, o->obj, attr);
}
inline double ObjSettingD(Crank& c, const ObjTrace* o, int attr) {
    return c.Engine()->GetD(kClassObject, o->obj, attr);
}

// Hold mark of frame f, 0 when the object consults none (a tripod object, or
// one without hold regions).
inline int HoldMark(const ObjTrace* o, int f) {
    if (o->tripod || o->at_hold.empty() || f < 0 || f >= static_cast<int>(o->at_hold.size())) return 0;
    return o->at_hold[f];
}
inline bool HasHoldMarks(const ObjTrace* o) { return !o->tripod && !o->at_hold.empty(); }

// 1 when t has a weighted sample on frame f.
inline bool Observed(const PtTrace* t, int f) {
    return f >= 0 && f < static_cast<int>(t->samples.size()) && t->samples[f].weight != 0;
}
inline bool Frozen(const ObjTrace* o, int f) {
    return f >= 0 && f < static_cast<int>(o->freeze.size()) && o->freeze[f];
}

}  // namespace grow
