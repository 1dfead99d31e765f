// Hold adjustment phase kind: adds, clears or restores the hold bit of one
// camera's solver lock word over a frame range.

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr const char* kHoldGroup = "Hold Adjustment Phase";
// Used both as the array size and as the count GetUISpec returns, so the two cannot drift apart.
constexpr int kHoldAdjRows = 6;

constexpr int kParMode = 0;
constexpr int kParStart = 1;
constexpr int kParStop = 2;

// These three values follow the order of the choices in the mode row, "0=Clear|Add|Restore", so
// reordering either one changes what stored modes mean.
constexpr int kHoldClear = 0;
constexpr int kHoldAdd = 1;
constexpr int kHoldRestore = 2;

// Lies apart from the three low position bits that the Flatten Path kind sets in the same word.
constexpr int kHoldBit = 0x100;

GUITxSpec hold_adj_phase_spec[kHoldAdjRows] = {
    {0, kGUIObject, {14, -2, 9, -1}, "camera", "Camera", "cam", "0", "Change the hold channel of this camera",
     kHoldGroup},
    {0, kGUIChoice, {14, -2, 256 + kParMode, -1}, "mode", "Mode", "0=Clear|Add|Restore", "1",
     "Add to, or clear, holds over the specified frames. Restore sets the hold channel to the main scene's "
     "version.",
     kHoldGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "getf0", "Set 'in' frame", "0", "",
     "Store the current frame# as the starting frame", kHoldGroup},
    {0, kGUIFrame, {14, -2, 256 + kParStart, -1}, "start", "Start Frame", "0 2000000000", "0",
     "Starting frame of the region to be set or added", kHoldGroup},
    {0, kGUIFrame, {14, -2, 256 + kParStop, -1}, "stop", "End Frame", "0 2000000000", "0",
     "Ending frame of the region to be set or added", kHoldGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "getf1", "Set 'out' frame", "1", "",
     "Store the current frame# as the ending frame", kHoldGroup},
};

}  // namespace

HoldAdjPhase* NewHoldAdjPhase(CvxI* engine, int index) { return new HoldAdjPhase(engine, index); }

void HoldAdjPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    // The active object is replaced by its effective camera, because the hold is changed on a
    // camera; an active moving object therefore selects the camera it belongs to.
    SetMainObj(engine->GetObjEffCamera(ActiveObject(engine)));
    SetParI(kParMode, kHoldAdd);
    SetParI(kParStart, engine->GetShotStart(engine->activeShot));
    SetParI(kParStop, engine->GetShotEnd(engine->activeShot));
}

void HoldAdjPhase::GetKindName(RString& out) {
    if (index < 0) {
        out = "Add/Clear hold";
        return;
    }
    switch (GetParI(kParMode)) {
        case kHoldClear:
            out = "Clear hold";
            break;
        case kHoldAdd:
            out = "Add hold";
            break;
        case kHoldRestore:
            out = "Restore Hold";
            break;
        // For a mode outside the three choices, the caller's string is left as it was.
        default:
            break;
    }
}

int HoldAdjPhase::GetUISpec(GUITxSpec*& table, int) {
    table = hold_adj_phase_spec;
    return kHoldAdjRows;
}

void HoldAdjPhase::Clicked(int button) { StoreCurrentFrame(this, button == 0 ? kParStart : kParStop); }

// Changes the hold bit of the lock word as it is asked for, without storing anything.
int HoldAdjPhase::GetSolverAxisLock(Pint o, int frame) {
    const int w = BasePhase::GetSolverAxisLock(o, frame);
    const Pint m = MainObj();
    // Both end frames belong to the range. If start is later than stop, no frame passes, and the
    // incoming word is returned throughout.
    if (m < 0 || o != m || frame < GetParI(kParStart) || frame > GetParI(kParStop)) return w;
    const int mode = GetParI(kParMode);
    switch (mode) {
        case kHoldClear:
            // Just the hold bit goes: 0x107 becomes 0x007, and the position locks stay.
            return w & ~kHoldBit;
        case kHoldAdd:
            return w | kHoldBit;
        case kHoldRestore:
            // Merges two words: the hold bit comes from the engine's own scene and all other bits
            // from the input. An incoming 0x107 with a scene word of 0x002 gives 0x007, so the
            // scene's other locks do not leak in.
            return (w & ~kHoldBit) | (engine->GetSolverAxisLock(o, frame) & kHoldBit);
        default:
            // A mode no choice stores (a script's) would otherwise take every
            // lock of the range away.
            ReportUnknownMode(this, unknownModeSaid_, mode);
            return w;
    }
}

int HoldAdjPhase::GetSolverAxisLockStatus(Pint o) {
    const Pint m = MainObj();
    // The main camera's words may differ from the incoming ones, so its status has to be
    // regenerated to match them.
    if (m >= 0 && o == m) return RegenerateSolverAxisLockStatus(o);
    return BasePhase::GetSolverAxisLockStatus(o);
}
