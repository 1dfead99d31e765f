#pragma once
// Solver settings of objects: the per-frame axis-lock words, the soft-lock
// weight slots and the solver mode names.

#include <cstdint>

// Axis-lock word (object attribute 41, one per frame): bits 0-11 lock flags,
// bits 12-23 key flags for the same bits.
enum : int {
    kLockPosX = 0x01,
    kLockPosY = 0x02,
    kLockPosZ = 0x04,
    kLockRot0 = 0x08,
    kLockRot1 = 0x10,
    kLockRot2 = 0x20,
    kLockFOV = 0x40,       // of a moving object, read from its camera
    kLockDistance = 0x80,  // with soft-lock slot 7 and the distance constraint
    kLockHold = 0x100,     // the frame lies in a hold region
    kLockBits = 0xFFF,
};

constexpr int kSoftLockSlots = 8;
// Object attribute of each soft-lock weight slot.
extern const int lock_scene_map[kSoftLockSlots];

// Solver modes (object attribute 15).
enum SolverMode : int {
    kSolverAutomatic = 0,
    kSolverRefine = 1,
    kSolverTripod = 2,
    kSolverRefineTripod = 3,
    kSolverFromSeedPoints = 4,
    kSolverFromPath = 5,
    kSolverIndirectly = 6,
    kSolverDisabled = 7,
    kSolverStereo = 8,
    kSolverMocap = 9,
    kSolverArbo = 10,  // hierarchy tracking
};

// The list exported for scripting: values and names in menu order
// ("Disabled" first); short names indexed by value.
extern const int solver_mode_count;
extern const int solver_mode_val[];
extern const char* const solver_mode_name[];
extern const char* const short_solver_mode_name[];
