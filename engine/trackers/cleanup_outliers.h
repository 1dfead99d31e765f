#pragma once
// Keys that stand out against the solve: a tracker's frames whose miss of
// its solved point lies far out in the spread of every key's miss. The
// factory clean-up lists bad frames by a share (the worst 2 % of keys) and
// fixes none; a share of a clean clip's keys is only its noise tail, but a
// corner sliding along an edge that passes behind another surface, or a key
// that jumped, misses by many times what the rest do and pulls the refine.
#include "engine/platform/rstring.h"
#include "engine/scene/handles.h"

class CvxI;

struct OutlyingFrames {
    double median = 0;     // hpix, the median key miss of the trackers in scope
    double threshold = 0;  // hpix, the larger of the settings' own and kOutlierFactor medians
    int fixed = 0;         // frames fixed
    int together = 0;      // bad frames left alone: on frames where many keys miss together
    // The settings' own threshold lay beyond kOutlierFactor medians: the keys
    // between the two stayed (a share of a long tail is only its far end).
    bool shareCapped = false;
};

// A key misses by more than this many medians: for misses spread as image
// noise (a circular normal) one key in 60,000 goes beyond.
constexpr double kOutlierFactor = 4.0;
// Bad keys on one frame at least this many and over this share of its keys
// miss together: the frame's camera is off, and its keys stay.
constexpr int kTogetherCount = 3;
constexpr double kTogetherShare = 0.1;

// With the scene's clean-up settings fixing no bad frames (bit 0x1 clear),
// fixes the bad frames of object o that lie beyond both the settings' own
// bad-frame threshold and kOutlierFactor times the median miss, in the
// settings' scope and by their way of fixing, but for frames on which keys
// miss together (kTogetherCount, kTogetherShare); trackers left with fewer good
// frames than the settings' minimum go when the settings delete short-lived
// ones. Appends a report line when any frame was fixed. goldenToo: golden
// trackers are in scope even where the settings take automatic ones only.
// Runs inside the caller's transaction; the settings stored in the scene are
// left as they are. mediansAlone: the settings' own threshold is not
// consulted, every key beyond kOutlierFactor medians goes.
OutlyingFrames FixOutlyingFrames(CvxI& app, Pint o, RString& report, bool goldenToo = false,
                                 bool mediansAlone = false);
