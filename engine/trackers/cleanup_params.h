#pragma once
// CleanupParams: the tracker clean-up settings, kept in three places with the
// same meaning: this record, preferences 277-283 (the user's defaults) and
// scene attributes 86-92 (93 set to 1 once the scene holds them).

#include <cstdint>

class CvxI;

// Bits of CleanupParams::fixes.
enum CleanupFix : int32_t {
    kFixBadFrames = 0x1,
    kFixFarish = 0x2,
    kFixFarishMakeFar = 0x4,  // clear: far-ish trackers are deleted
    kFixShort = 0x8,
    kFixHighError = 0x10,
    kFixPercentage = 0x20,  // threshold is a percentage of bad frames
    kFixSelectedOnly = 0x40,
    kFixUnsolvedBehind = 0x80,
    kFixByDisabling = 0x100,  // clear: bad frames lose their tracked position
    kFixClearBlips = 0x200,
    kFixAutoOnly = 0x400,  // only trackers that are not golden
};

// Bits of CleanupParams::showing (the panel's displays).
enum CleanupShow : int32_t {
    kShowPreview = 0x1,
    kShowBadFrameTrackers = 0x2,
    kShowFarish = 0x4,
    kShowShort = 0x8,
    kShowHighError = 0x10,
    kShowUnsolvedBehind = 0x20,
};

struct CleanupParams {
    double threshold = 2.0;    // hpix, or with kFixPercentage the percentage of bad frames
    double badFraction = 0.3;  // share of bad frames that makes a tracker high-error
    double errorLimit = 2.0;   // total solve error (hpix) that makes a tracker high-error
    int32_t minFrames = 6;     // fewer good frames: short-lived
    double farShift = 5.0;     // perspective shift (hpix) below which a tracker is far-ish
    int32_t fixes = -326;      // every bit but 0x1, 0x4, 0x40 and 0x100
    int32_t showing = 0;

    // The factory values.
    void Reset();
    // Preferences 277-283, in field order.
    void SaveToPrefs() const;
    void LoadFromPrefs();
    // Scene attributes 86-92, in field order; saving then sets 93 to 1. Each
    // write is an undo step of the open transaction.
    void SaveToScene(CvxI* app) const;
    void LoadFromScene(CvxI* app);
};
