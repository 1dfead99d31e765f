#pragma once
// Finalizing trackers: each selected tracker's tracked 2-D path is smoothed
// by a Blackman window over its runs of consecutive frames, short gaps are
// bridged by a quadratic fitted to the samples around them, the result is
// written back as the tracked history and the tracker is locked. The
// interactive form is the modal Finalize Trackers dialog (CvxI::LaunchFinal),
// whose previews and result form one undo step; the direct form
// (CvxI::FinalizeTrackers) does the same work with given settings.

#include <cstdint>

#include "engine/platform/window_types.h"

// One sample of a tracker path: frame and normalised image position.
struct TrackerKey {
    int32_t frame;
    float u, v;
};

// The dialog's values. The first four are the active object's finalize
// settings (object attributes 31-34); the frame range is not stored.
struct FinalizeSettings {
    int halfWidth = 7;    // filter half-width, frames on each side
    int largestGap = 4;   // largest gap to fill, frames
    int fitWindow = 4;    // fit window, frames on each side of a gap
    double strength = 1;  // filter strength, 0 (none) to 1
    int first = 0, last = -1;
};

// Mirrors the dialog's live check box between dialogs; while set, every
// change of a setting recomputes the selected trackers at once.
extern int finalize_live_preview;

// Template and control ids of the Finalize Trackers dialog.
constexpr int kFinalizeTemplate = 233;
enum FinalizeControl {
    kFinalizeOk = 1,
    kFinalizeCancel = 2,
    kFinalizeCount = 2331,  // "%d affected trackers"
    kFinalizeLive = 2332,
    kFinalizeShotRange = 2333,
    kFinalizePlayRange = 2334,
    kFinalizeHalfWidth = 2335,
    kFinalizeGap = 2336,
    kFinalizeWindow = 2337,
    kFinalizeStrength = 2338,
    kFinalizeFirst = 2339,
    kFinalizeLast = 2340,
};

INT_PTR FinalizeDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
