#pragma once
// A host's point tracks checked against the frames they were tracked on. A
// tracker that follows a feature frame to frame (KLT's) carries each key's
// small error into the next: on a corner that an edge uncovers, or along an
// edge, the keys slide off the feature by pixels over the track's life while
// every step looks sound. The pattern at a track's first key is found again
// near each later key (a shift of the window, its grey levels' bias and gain
// taken out); where it lies a pixel or more from the key, the track no longer
// follows the feature it started on and ends there. The track is checked,
// not tracked again: no key is moved.

#include <cstdint>
#include <functional>

#include "engine/api/corvexlib_records.h"

namespace CorvexLib {

// A key whose first key's pattern lies this far from it (pixels) has slid.
constexpr double kSlidPixels = 1.0;
// The pattern: a window of 2 x kKeyWindowHalf + 1 pixels a side (the window
// a host's KLT takes).
constexpr int kKeyWindowHalf = 10;

struct HostKeyCheck {
    int tracks = 0;   // tracks whose first key's pattern could be taken
    int cut = 0;      // ... ending where they slid
    int keys = 0;     // keys of all the tracks
    int keysCut = 0;  // keys from where the tracks slid, dropped
};

// Ends each track of tracks at its first key from which its first key's
// pattern lies kSlidPixels or more away (or is not found near it), dropping
// that key and every later one. Keys of weight 0 observe nothing: they are
// neither the first key nor checked. Keys are pixels of a hostWidth x hostHeight
// frame from its top-left corner (pixel centres at whole numbers plus one
// half); the frames may be of another size, which the keys are scaled to;
// beyond a frame's edge its samples are mirrored. A track whose first key
// lies off its frame or whose pattern holds no texture is left as it is, and
// so is a key off its frame. Frames are
// asked for once each, in increasing order; stop is polled between them
// (when set and true, the tracks are left as checked so far).
HostKeyCheck CutWhereHostTracksSlide(PointTracks& tracks, int hostWidth, int hostHeight,
                                     const GreyFrames& frames, const std::function<bool()>& stop = {});

}  // namespace CorvexLib
