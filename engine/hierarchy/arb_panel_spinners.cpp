/*
 * Turns spinner notifications into undoable edits of the selected moving object. Both handlers
 * find the object, open a transaction on the begin bit, write the value and re-solve the current
 * frame on the change bit, and accept on the end bit. The transaction can stay open from one call
 * to the next, so a begin has to be followed by an end or an abandon.
 */
#include "engine/hierarchy/arb_panel_spinners.h"

#include <cmath>
#include <memory>

#include "engine/platform/loggia.h"
#include "engine/platform/window_misc.h"
#include "engine/prefs/remembered_settings.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/spinner.h"

const ArbChannelSpinner kArbChannelSpinners[7] = {
    {kArbSpinX, "Set key on arbo X", 0, 0},
    {kArbSpinY, "Set key on arbo Y", 1, 2},
    {kArbSpinZ, "Set key on arbo Z", 2, 1},
    {kArbSpinPan, "Set key on arbo pan", 5, 5},
    {kArbSpinTilt, "Set key on arbo tilt", 3, 3},
    {kArbSpinRoll, "Set key on arbo roll", 4, 4},
    {kArbSpinDistance, "Set key on arbo distance", 6, 6},
};

SHORT (*arb_panel_key_state)(int key) = GetKeyState;

namespace {

constexpr int kKeyShift = 0x10, kKeyControl = 0x11;
// Channel data kinds whose keys a delete request removes: effective and lock.
constexpr int kKindEffective = 0, kKindLock = 3;

Pint SelectedObject(CvxI& app) {
    // The returned thing is owned here and freed on leaving; a selection of another kind gives -1,
    // the same as none.
    std::unique_ptr<Thing> t(app.SelectedThing());
    return t && t->Kind() == kThingMovingObject ? t->Oidx() : -1;
}

// GetKeyState reports a held key in the high bit; the low bit is just the toggle state.
bool KeyDown(int key) { return (arb_panel_key_state(key) & 0x8000) != 0; }

}  // namespace

const ArbChannelSpinner* FindArbChannelSpinner(int id) {
    for (const ArbChannelSpinner& s : kArbChannelSpinners)
        if (s.id == id) return &s;
    return nullptr;
}

void CvxI::ArbTrackPanelGenSpinner(HWND, int id, int bits, HWND spinner) {
    const Pint o = SelectedObject(*this);
    // Only the key-every spinner is the handler's: for another id a begun
    // transaction would never be accepted.
    if (o < 0 || id != kArbSpinKeyEvery) return;
    // Abandon is compared as a whole value, whereas the others are bits that may arrive together.
    // Their order below keeps the change inside the transaction.
    if (bits == kSpinAbandon) {
        Cancel();
    } else {
        if (bits & kSpinBegin) Begin();
        if (bits & kSpinChange) {
            if (const Spinner* s = GetSpinner(spinner, -1))
                SetObjArbKeyEvery(o, int(std::lround(s->value)), 1);
            ArbSolve(o, curFrame, -99, 1);
        }
        if (bits & kSpinEnd) Accept("Set Arbo Key Every");
    }
    RedrAll(0);
}

void CvxI::ArbTrackPanelSpinner(HWND, int id, int bits, HWND spinner) {
    const Pint o = SelectedObject(*this);
    const ArbChannelSpinner* row = FindArbChannelSpinner(id);
    if (o < 0 || !row) return;
    // The table holds both numberings, so the axis setting is read on each call and a change of it
    // takes effect at once.
    const int c = GetAxes(nullptr, nullptr, -1) ? row->altChannel : row->channel;
    const int k = allglobal.arbshow;
    const bool deletable = k == kKindEffective || k == kKindLock;
    // A delete request for another kind does nothing at all, not even a redraw.
    if (bits == kSpinDeleteKeys && !deletable) return;
    if (bits == kSpinAbandon) {
        Cancel();
    } else {
        if (bits & kSpinBegin) Begin();
        if (bits & kSpinChange) {
            if (const Spinner* s = GetSpinner(spinner, -1)) {
                // A refused write is reported, yet the solve below still runs and the transaction
                // stays open.
                if (!SetArbChannelData(k, c, o, curFrame, mainView.lockChildren, s->value)) {
                    RString line;
                    line.MultiCat("Could NOT ", row->undoText);
                    if (loggia) loggia->ReportInfo(line);
                }
            }
            ArbSolve(o, curFrame, -99, 1);
        }
        if (bits & kSpinEnd) Accept(row->undoText);
        // Deleting keys opens and accepts a transaction of its own, so it comes after the end bit
        // has closed any earlier one.
        if ((bits & kSpinDeleteKeys) && deletable) {
            // Shift and Ctrl are read at this moment and combine: both held gives 12.
            int flags = 0;
            if (KeyDown(kKeyShift)) flags |= 4;
            if (KeyDown(kKeyControl)) flags |= 8;
            Begin();
            DeleteObjArbLockKey(c, o, curFrame, flags);
            ArbSolve(o, curFrame, -99, 1);
            Accept("Delete lock key(s)");
        }
    }
    FlushDLists();
    RedrAll(0);
}
