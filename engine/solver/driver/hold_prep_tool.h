#pragma once
// HoldPrepTool: prepares a camera for solving across its hold regions (frame
// spans, marked by the hold bit of its per-frame solver axis lock, where it
// only pans and tilts), tracker by tracker: at each transition between free
// motion and hold a tracker is cut off inside the hold, turned into a far
// tracker, or given a far twin that covers the hold. One per use (or per
// panel); the caller holds the undo transaction.

#include <cstdint>
#include <vector>

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"

class CvxI;

// Hold bit of a camera's per-frame solver axis-lock word.
constexpr int kHoldAxisLock = 0x100;

// Panel dialog items.
enum HoldPanelItem {
    kHoldModeCutOff = 1743,  // radio buttons 1743 .. 1746: modes 0 .. 3
    kHoldModeRandom = 1746,
    kHoldSelected = 1747,
    kHoldAll = 1748,
    kHoldFractionSpin = 1750,
    kHoldMinLengthSpin = 1752,
    kHoldNearest = 1753,
    kHoldEvery = 1754,
    kHoldOverlapSpin = 1756,
    kHoldCombineFar = 1757,
    kHoldViewCacheId = 40248,
};

class HoldPrepTool {
public:
    // One side of a hold region: frame is the last free frame next to it,
    // dir +1 when the hold follows it and -1 when it precedes it, beyond the
    // first free frame on the far side (shotStart - 1 or shotEnd + 1 when
    // the region reaches the shot's end).
    struct Edge {
        int32_t frame, dir, beyond;
    };

    // Stores the engine and copies its settings; no camera yet.
    explicit HoldPrepTool(CvxI* engine);
    // Copies the scene's seven hold-tool settings into the tool.
    void Fetch();
    // Switches t off over [min(first, last), max(first, last)] within
    // [shotStart, shotEnd] and keys the frames just outside it, so the track
    // resumes after the span in t's direction and keeps its end before it.
    // Nothing happens when (last - first) * dir < 0.
    void Clobber(TkInt t, int first, int dir, int last);
    // 1 when the camera was treated, 0 when there was no transition to treat
    // (or no usable camera or shot). window may be null.
    int Prepare(HWND window, Pint camera, int frame);
    // Treats one tracker at one edge; 1.
    int WorkOn(TkInt t, int frame, int dir, int beyond);

    // ---- The hold panel's handlers (a host window layer routes to them) ----
    void InitHoldPanel(HWND window);
    void HoldChanged(HWND window, int ignored);
    // notification: the spinner id in the low 16 bits, its event above.
    void HoldSpinner(HWND window, unsigned long notification, WORD ignored);
    void HoldPanelCommand(HWND window, int command, int ignored);

    // What the panel's controls hold: the window layer writes a spinner's
    // value here before it notifies, and the handlers write what they show.
    struct PanelControls {
        int32_t modeRadio = 0;        // checked mode button, 0 none
        int32_t affectRadio = 0;      // kHoldSelected or kHoldAll
        int32_t transitionRadio = 0;  // kHoldNearest or kHoldEvery
        int32_t combineChecked = 0, combineEnabled = 0;
        double fraction = 0, minLength = 0, overlap = 0;  // spinner values (fraction in percent)
        int32_t fractionEnabled = 0;
        int32_t shown = 0, closed = 0;
    } controls;

    CvxI* engine = nullptr;
    int32_t mode = 0, allTrackers = 0, allTransitions = 0, minLength = 0, farOverlap = 0, combineFar = 0;
    double fraction = 0;
    HWND panel = nullptr;
    int32_t camera = -1;
    int32_t shotStart = 0, shotEnd = -1;
    int32_t transition = 0;
    // One per frame of the shot, by frame - shotStart: 1 in a hold region.
    std::vector<uint8_t> holdFlags;
    std::vector<Edge> edges;
    std::vector<int32_t> workList;
    std::vector<int32_t> farTwinOf;
    int32_t lastFarSpan[2] = {-1, -1};
    // The text of the last message box shown, for the views and tests.
    RString lastMessage;

private:
    void Say(const char* text, unsigned flags);
    // Unlock, far, no axis locks or distance, unsolved, switched off outside
    // [near edge .. a] and [b .. far edge], lock.
    void MakeFar(TkInt t, int dir, int a, int b);
    int NearEdge(int dir) const { return dir > 0 ? shotStart : shotEnd; }
    int FarEdge(int dir) const { return dir > 0 ? shotEnd : shotStart; }
};
