#pragma once
// The hierarchy-tracking block of an object record (attributes 64-114 and
// 137) at its defaults.
//
// LATER: this becomes ObjectAccess::InitObjArb when hierarchy tracking builds
// its accessors; until then new objects and the record upgrades call it here.

#include "engine/scene/handles.h"

class CvxI;

// Initialiser groups, one bit each; -1 selects them all.
enum ArbInitGroup : int {
    kArbInitLinks = 0x1,        // 64-102: done, parent, pivot, limits, locks, mesh information
    kArbInitFrameError = 0x2,   // 103
    kArbInitKeyFrames = 0x4,    // 104
    kArbInitIdLists = 0x8,      // 105, 106
    kArbInitFine = 0x10,        // 107
    kArbInitKeyEvery = 0x20,    // 108
    kArbInitSearch = 0x40,      // 109-112
    kArbInitSpinny = 0x80,      // 113
    kArbInitBones = 0x100,      // 114
    kArbInitDontTrack = 0x200,  // 137
};

// Writes the defaults of the selected groups (preferences 291 and 292 give
// the overscan and the careful-mode filter width).
void InitObjArb(CvxI& app, Pint o, int flags);
