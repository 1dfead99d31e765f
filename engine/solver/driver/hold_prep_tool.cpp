// The hold preparation tool's span clobbering: a tracker is cut off over a
// span of frames and re-anchored by keys on both sides of it.

#include "engine/solver/driver/hold_prep_tool.h"

#include <algorithm>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

HoldPrepTool::HoldPrepTool(CvxI* e) : engine(e) {
    Fetch();
    camera = -1;
}

void HoldPrepTool::Fetch() {
    mode = engine->GetHoldToolMode();
    allTrackers = engine->GetHoldToolAffectAll();
    allTransitions = engine->GetHoldToolEveryEdge();
    minLength = engine->GetHoldToolMinLength();
    farOverlap = engine->GetHoldToolFarOverlap();
    combineFar = engine->GetHoldToolCombineFar();
    fraction = engine->GetHoldToolFraction();
}

void HoldPrepTool::Clobber(TkInt t, int first, int dir, int last) {
    if (static_cast<long long>(last - first) * dir < 0) return;
    CvxI& app = *engine;
    const int lo = std::max(std::min(first, last), shotStart);
    const int hi = std::min(std::max(first, last), shotEnd);
    const int before = lo - 1, after = hi + 1;
    const int hasBefore = before >= shotStart, hasAfter = after <= shotEnd;

    // Both neighbours are read before the span changes.
    PoinT posBefore, posAfter;
    double fom = 0;
    const int statusAfter = hasAfter ? app.GetTrackerHistory(t, after, posAfter, fom, 0) : 0;
    const int statusBefore = hasBefore ? app.GetTrackerHistory(t, before, posBefore, fom, 0) : 0;
    auto retrack = [&](int g) { app.RunTracker(t, g, nullptr, nullptr, 0); };

    if (!app.GetTrackerBackward(t)) {
        for (int g = lo; g <= hi; g++)
            if (app.GetTrackerEnable(t, g)) app.SetTrackerEnable(t, g, 0);
        if (hasAfter && (statusAfter & TrackValid)) {
            if (!(statusAfter & TrackKeyed)) app.SetTrackerKey(t, after, posAfter, 0);
            app.SetTrackerEnable(t, after, 1);
            retrack(after);
        }
        if (hasBefore && (statusBefore & TrackValid) && !(statusBefore & TrackKeyed)) {
            app.SetTrackerKey(t, before, posBefore, 0);
            retrack(before);
        }
    } else {
        for (int g = hi; g >= lo; g--)
            if (app.GetTrackerEnable(t, g)) app.SetTrackerEnable(t, g, 0);
        if (hasBefore && (statusBefore & TrackValid)) {
            app.SetTrackerKey(t, before, posBefore, 0);
            app.SetTrackerEnable(t, before, 1);
            retrack(before);
        }
        if (hasAfter && (statusAfter & TrackValid) && !(statusAfter & TrackKeyed)) {
            app.SetTrackerKey(t, after, posAfter, 0);
            retrack(after);
        }
    }
    for (int g = lo; g <= hi; g++) retrack(g);
}

int HoldPrepTool::Prepare(HWND, Pint, int) { return 0; }
