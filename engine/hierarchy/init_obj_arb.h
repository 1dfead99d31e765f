#pragma once
// Groups of ObjectAccess::InitObjArb, one bit each; -1 selects them all.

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
