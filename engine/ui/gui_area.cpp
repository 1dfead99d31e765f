/*
 * Connects rows of dialog controls to values in a Scene and carries edits back. AddParam turns a
 * static table into entries, and an entry's position links its control id, its store address and
 * its notifications. Reload moves values from the store to the controls; Command, SpinnerChanged
 * and REditChange move them the other way, writing between MayBegin and DoAccept so that an edit
 * forms one undo step. Address must succeed before a store access, as it resolves the indirect
 * components through the extra map. The object belongs to its panel window, created on WM_CREATE
 * and deleted on WM_DESTROY.
 */
#include "engine/ui/gui_area.h"

#include <cstdlib>
#include <cstring>

#include "engine/platform/files.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_geometry.h"
#include "engine/platform/window_misc.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/ui/spinner.h"

namespace {

constexpr UINT kComboAdd = 323, kComboCurrent = 327, kComboReset = 331, kComboSelect = 334;
constexpr int kSelChange = 1, kDropDown = 7;
constexpr int kRowDialogUnits = 17;
constexpr int kVkShift = 16, kVkControl = 17;

// The position of the last entry of list equal to v, -1 when none.
template <typename T>
int LastIndexOf(const Tab<T>& list, T v) {
    int at = -1;
    for (int k = 0; k < list.Count(); k++)
        if (list[k] == v) at = k;
    return at;
}

// Reads the selection first, so a reload that changes nothing sends no select message.
void SelectIfChanged(HWND combo, int selection) {
    if (static_cast<int>(SendMessage(combo, kComboCurrent, 0, 0)) != selection)
        SendMessage(combo, kComboSelect, static_cast<WPARAM>(selection), 0);
}

}  // namespace

// Messages that arrive before WM_CREATE, or after WM_DESTROY has cleared the user data, find no
// GUIArea and get the default handling.
LRESULT GUIAreaWindowProc(HWND hwnd, UINT message, WPARAM p1, LPARAM p2) {
    if (message == WM_CREATE) {
        GUIArea* area = new GUIArea(hwnd);
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(area));
        // Only the panel is disabled; the entries' controls are children of the parent dialog and
        // still take input.
        EnableWindow(hwnd, 0);
        return DefWindowProc(hwnd, message, p1, p2);
    }
    auto* area = reinterpret_cast<GUIArea*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (!area) return DefWindowProc(hwnd, message, p1, p2);
    return area->Proc(hwnd, message, p1, p2);
}

// The user data is cast without a check of the window's class, so the handle must name a panel.
GUIArea* GetGUIArea(HWND hwnd, int id) {
    HWND w = id > 0 ? GetDlgItem(hwnd, id) : hwnd;
    if (!IsWindow(w)) return nullptr;
    return reinterpret_cast<GUIArea*>(GetWindowLongPtr(w, GWLP_USERDATA));
}

GUIArea::GUIArea(HWND panel) : panelWindow(panel), parentWindow(GetParent(panel)) {}

GUIArea::~GUIArea() {
    Clear();
    entries.Free();
}

LRESULT GUIArea::Proc(HWND hwnd, UINT message, WPARAM p1, LPARAM p2) {
    switch (message) {
        case WM_DESTROY:
            // Cleared before anything is torn down, so a message sent during DestroyWindow or
            // after the delete cannot reach this object.
            SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
            if (auxWindow) DestroyWindow(auxWindow);
            auxWindow = nullptr;
            delete this;
            return 0;
        case WM_PAINT:
            Paint();
            return 0;
        default:
            return DefWindowProc(hwnd, message, p1, p2);
    }
}

void GUIArea::Paint() {
    // Nothing is drawn, but the BeginPaint and EndPaint pair marks the area as painted; without it
    // Windows would keep sending WM_PAINT.
    PAINTSTRUCT ps;
    BeginPaint(panelWindow, &ps);
    EndPaint(panelWindow, &ps);
}

void GUIArea::Redraw() { RedrawWindow(panelWindow, nullptr, nullptr, 257); }

// Appends to the entries already there, so new rows get ids after the old ones. A failed Append
// drops that entry and ends the loop, keeping the earlier ones.
void GUIArea::AddParam(GUITxSpec* table, int count) {
    for (int k = 0; k < count; k++) {
        auto* spec = new GUISpec;
        spec->LoadFrom(table[k], table);
        if (entries.Append(spec) < 0) {
            delete spec;
            return;
        }
    }
}

void GUIArea::ClearParam() {
    // The entry list is emptied before windows are destroyed: a notification sent during
    // DestroyWindow then finds no entry in EntryOfId instead of one being deleted.
    Tab<GUISpec*> old;
    for (GUISpec* s : entries) old.Append(s);
    entries.ZeroCount();
    for (GUISpec* s : old) {
        if (!s->keepWindows) {
            if (s->labelWindow) DestroyWindow(s->labelWindow);
            if (s->controlWindow) DestroyWindow(s->controlWindow);
        }
        delete s;
    }
}

void GUIArea::Flush() {
    if (auxWindow) DestroyWindow(auxWindow);
    auxWindow = nullptr;
    for (GUISpec* s : entries) {
        if (s->keepWindows) continue;
        if (s->labelWindow) DestroyWindow(s->labelWindow);
        if (s->controlWindow) DestroyWindow(s->controlWindow);
        // With null handles, Reload and SetEnable pass over the entry until it gets new controls.
        s->labelWindow = s->controlWindow = nullptr;
    }
}

void GUIArea::Clear() {
    for (GUISpec* s : entries) delete s;
    entries.ZeroCount();
    delete[] extra;
    extra = nullptr;
    nExtra = 0;
}

// Copies the values, so the caller keeps its array. A negative count, or a null array with a
// positive count, empties the map.
void GUIArea::SetExtra(const int* values, int count) {
    if (count < 0 || (count > 0 && !values)) count = 0;
    if (count != nExtra) {
        delete[] extra;
        extra = count > 0 ? new int[count] : nullptr;
        nExtra = count;
    }
    if (count > 0) std::memcpy(extra, values, sizeof(int) * static_cast<size_t>(count));
}

// With extra = {7, 9}, -2 gives 7, -3 gives 9 and -4 gives kGUINoSlot; -1 and up pass through. A
// value taken from the map is not mapped again.
int GUIArea::XtraMap(int v) const {
    if (v >= -1) return v;
    // -v - 2 in 64 bits: INT_MIN must not overflow.
    const int64_t slot = -static_cast<int64_t>(v) - 2;
    return slot < nExtra ? extra[slot] : kGUINoSlot;
}

// An entry {-2, 4, 1, -1} with extra = {7} becomes {7, 4, 1, -1}. On false, out may be partly
// filled and must not be used. A null target fails too, so callers need no further check of it.
bool GUIArea::Address(int i, int out[4]) const {
    const GUISpec* s = Entry(i);
    if (!s || !target) return false;
    const int in[4] = {s->node, s->index, s->attribute, s->subIndex};
    for (int k = 0; k < 4; k++) {
        out[k] = XtraMap(in[k]);
        if (out[k] == kGUINoSlot) return false;
    }
    return true;
}

int GUIArea::EntryOfId(int id) const {
    // Taken in 64 bits so that no base id can overflow it. With base id 10000, id 10003 is entry 3
    // and id 9999 is none.
    const int64_t i = static_cast<int64_t>(id) - baseId;
    return i >= 0 && i < entries.Count() ? static_cast<int>(i) : -1;
}

// A target that is not a CvxI, or none at all, counts as being at frame 0.
int GUIArea::Frame() const {
    auto* app = dynamic_cast<CvxI*>(target);
    return app ? app->curFrame : 0;
}

int GUIArea::StoredInt(int i) const {
    int a[4];
    return Address(i, a) ? target->GetI(a[0], a[1], a[2], a[3]) : 0;
}

void GUIArea::StoredString(int i, RString& out) const {
    int a[4];
    if (Address(i, a))
        target->GetRS(out, a[0], a[1], a[2], a[3]);
    else
        out.Clear();
}

// Fills the list without selecting; Reload does that. The order matters, because Command uses the
// list position as an index into choiceValues.
void GUIArea::LoadCombo(int i) {
    GUISpec* s = Entry(i);
    if (!s) return;
    SendMessage(s->controlWindow, kComboReset, 0, 0);
    for (char* label : s->choiceLabels)
        SendMessage(s->controlWindow, kComboAdd, 0, reinterpret_cast<LPARAM>(label));
}

// Rebuilds the list from the family named in range. trk, atrk and msh must match in case, while
// both, cam and obj need not. An unknown family, or a target that is not a CvxI, leaves the list
// empty.
void GUIArea::LoadObjects(int i) {
    GUISpec* s = Entry(i);
    if (!s) return;
    s->ClearChoices();
    SendMessage(s->controlWindow, kComboReset, 0, 0);
    auto* app = dynamic_cast<CvxI*>(target);
    if (!app) return;
    RString name;
    // Labels, ids and combo items are added together, so one position means the same item in each;
    // Command depends on that to turn a selection into an id.
    auto add = [&](int64_t id) {
        s->AddChoice(s->choiceLabels.Count(), name);
        s->choiceIds.Append(id);
        SendMessage(s->controlWindow, kComboAdd, 0, reinterpret_cast<LPARAM>(static_cast<const char*>(name)));
    };
    const char* family = s->range;
    if (std::strcmp(family, "trk") == 0) {
        for (TkInt t = 0; t < app->TNTracker(); t++) {
            app->GetTrackerName(t, name);
            add(app->GetTrackerID(t));
        }
    } else if (std::strcmp(family, "atrk") == 0) {
        const Pint o = app->activeObj;
        for (int k = 0; k < app->NTracker(o); k++) {
            const TkInt t = app->Tracker(o, k);
            app->GetTrackerName(t, name);
            add(app->GetTrackerID(t));
        }
    } else if (std::strcmp(family, "msh") == 0) {
        for (Mint m = 0; m < app->NMesh(); m++) {
            app->GetMeshName(m, name);
            add(app->GetMeshID(m));
        }
    } else {
        const bool both = _stricmp(family, "both") == 0, cams = _stricmp(family, "cam") == 0,
                   objs = _stricmp(family, "obj") == 0;
        if (!both && !cams && !objs) return;
        for (Pint o = 0; o < app->NObj(); o++) {
            const bool camera = app->GetObjIsCamera(o) != 0;
            // cams is false for obj, so one comparison serves both: cam skips non-cameras and obj
            // skips cameras.
            if (!both && camera != cams) continue;
            app->GetObjName(o, name);
            add(app->GetObjID(o));
        }
    }
}

void GUIArea::LoadNeural(int i) {
    GUISpec* s = Entry(i);
    if (!s) return;
    nnmanager.LoadList(s->controlWindow, static_cast<int>(std::strtol(s->range, nullptr, 10)));
}

void GUIArea::Reload(int i) {
    if (!parentWindow) return;
    int from = i, to = i;
    if (i < 0) {
        from = 0;
        to = entries.Count() - 1;
    } else if (!Entry(i)) {
        return;
    }
    RString text;
    for (int k = from; k <= to; k++) {
        GUISpec* s = entries[k];
        HWND c = s->controlWindow;
        if (!c || s->kind > kGUICompression || s->kind < 0) continue;
        switch (s->kind) {
            case kGUIText:
            case kGUIHeader:
            case kGUIShow:
                StoredString(k, text);
                SetWindowText(c, text);
                break;
            case kGUIInt:
            case kGUIFrame:
                if (Spinner* sp = GetSpinner(c, -1)) sp->Set(StoredInt(k));
                break;
            case kGUINumber:
            case kGUIDistance:
            case kGUIAngle:
                if (Spinner* sp = GetSpinner(c, -1)) {
                    // The control shows the stored value times scale and SpinnerChanged divides by
                    // it again: with scale 100, 0.25 shows as 25 and an entered 30 is stored as
                    // 0.3.
                    sp->Set(GetDblValue(k) * s->scale);
                    if (IsAnimated(k)) sp->SetKey(IsKeyed(k));
                }
                break;
            case kGUICheck:
                SendMessage(c, BM_SETCHECK, StoredInt(k) != 0 ? 1 : 0, 0);
                break;
            case kGUIRadio:
            case kGUIRadioJoin:
                SendMessage(c, BM_SETCHECK, StoredInt(k) == static_cast<int>(s->value) ? 1 : 0, 0);
                break;
            case kGUIChoice:
                // With duplicate values the last matching item is selected; no match gives -1.
                SelectIfChanged(c, LastIndexOf(s->choiceValues, static_cast<int32_t>(StoredInt(k))));
                break;
            case kGUIObject: {
                // Objects may have changed since the last fill, so the ids are rebuilt before the
                // stored one is looked up.
                LoadObjects(k);
                int a[4];
                const int64_t id = Address(k, a) ? target->GetRUID(a[0], a[1], a[2], a[3]) : 0;
                SelectIfChanged(c, LastIndexOf(s->choiceIds, id));
                break;
            }
            case kGUIModel: {
                StoredString(k, text);
                const int family = static_cast<int>(std::strtol(s->range, nullptr, 10));
                // Position 0 is kept for an empty folder name, so model n sits at position n + 1;
                // Command subtracts the one again.
                SelectIfChanged(c, text.Len() == 0 ? 0 : 1 + nnmanager.GetFromFolderName(text, family));
                break;
            }
            case kGUIFileName: {
                StoredString(k, text);
                RString drive, folder, name, ext, file;
                text.SplitPath(&drive, &folder, &name, &ext);
                file.MakePath(nullptr, nullptr, &name, &ext);
                // The drive and folder are dropped and no separator is added: label "Image: " and
                // C:\shots\a.png give "Image: a.png".
                RString shown(s->label);
                shown += file;
                SetWindowText(c, shown);
                break;
            }
            case kGUICompression:
                StoredString(k, text);
                // Here the stored text goes to the label window, not to the control.
                SetWindowText(s->labelWindow, text);
                break;
            default:
                break;
        }
    }
}

void GUIArea::SetEnable(int enable) {
    for (GUISpec* s : entries)
        if (s->controlWindow) EnableWindow(s->controlWindow, enable);
}

// A kNodeList value is a keyed channel and is read at the current frame. A value that is neither
// that nor a double, an int for instance, reads as 0.
double GUIArea::GetDblValue(int i) {
    int a[4];
    if (!Address(i, a)) return 0;
    const int type = target->GetSafeType(a[0], a[1], a[2], a[3], -1);
    if (type == kNodeList) {
        KeyAccessor k(1, target, a[0], a[1], a[2]);
        return k.GetDbl(Frame());
    }
    return type == kTypeDouble ? target->GetD(a[0], a[1], a[2], a[3]) : 0;
}

// On a keyed channel this sets a key at the current frame. Otherwise it writes only where the type
// is double or 0; other types stay as they are.
void GUIArea::SetDblValue(int i, double v) {
    int a[4];
    if (!Address(i, a)) return;
    const int type = target->GetSafeType(a[0], a[1], a[2], a[3], -1);
    if (type == kNodeList) {
        KeyAccessor k(1, target, a[0], a[1], a[2]);
        k.SetKeyDbl(Frame(), v);
    } else if (type == kTypeDouble || type == 0) {
        target->SetD(v, a[0], a[1], a[2], a[3]);
    }
}

int GUIArea::IsAnimated(int i) {
    int a[4];
    return Address(i, a) && target->GetSafeType(a[0], a[1], a[2], a[3], -1) == kNodeList ? 1 : 0;
}

int GUIArea::IsKeyed(int i) {
    if (!IsAnimated(i)) return 0;
    int a[4];
    // IsAnimated has already proved that the address resolves, so the result is not tested again.
    Address(i, a);
    KeyAccessor k(1, target, a[0], a[1], a[2]);
    return k.KeyIdx(Frame()) >= 0 ? 1 : 0;
}

void GUIArea::DeleteKeys(int i, int flags) {
    if (!IsAnimated(i)) return;
    int a[4];
    Address(i, a);
    KeyAccessor k(1, target, a[0], a[1], a[2]);
    k.DeleteKeys(Frame(), flags, 1);
}

void GUIArea::MayBegin() {
    if (target) target->Begin();
}

void GUIArea::MayCancel() {
    if (target) target->Cancel();
}

// The parent is told while the undo step is still open, so what it writes to the target in answer
// falls inside the same step. The tickle follows once the step is closed.
void GUIArea::DoAccept(int i) {
    SendMessage(parentWindow, kGUIAreaChanged, 0, reinterpret_cast<LPARAM>(panelWindow));
    if (target) {
        GUISpec* s = Entry(i);
        target->Accept(s ? static_cast<const char*>(s->label) : "");
    }
    Tickle(i);
}

void GUIArea::Tickle(int i) {
    SendMessage(parentWindow, kGUIAreaTickle, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(panelWindow));
}

// Returns 1 for notifications consumed here, and 0 for ids outside the entries and for action and
// compression buttons, whose command goes on to the parent.
int GUIArea::Command(WPARAM p1, LPARAM) {
    const int i = EntryOfId(LOWORD(p1));
    if (i < 0) return 0;
    const int code = HIWORD(p1);
    GUISpec* s = entries[i];
    HWND c = s->controlWindow;
    if (!c) return s->kind == kGUIAction || s->kind == kGUICompression ? 0 : 1;
    int a[4];
    const bool addressed = Address(i, a);
    switch (s->kind) {
        case kGUICheck:
            MayBegin();
            if (addressed)
                target->SetI(SendMessage(c, BM_GETCHECK, 0, 0) == 1 ? 1 : 0, a[0], a[1], a[2], a[3]);
            DoAccept(i);
            return 1;
        case kGUIRadio:
        case kGUIRadioJoin: {
            MayBegin();
            if (addressed) target->SetI(static_cast<int>(s->value), a[0], a[1], a[2], a[3]);
            DoAccept(i);
            int first, last;
            RadioRange(i, first, last);
            CheckRadioButton(parentWindow, baseId + first, baseId + last, baseId + i);
            // A click on a joined button also clears the group's head.
            if (first > 0 && entries[first - 1]->kind == kGUIRadio && first - 1 != i &&
                entries[first - 1]->controlWindow)
                SendMessage(entries[first - 1]->controlWindow, BM_SETCHECK, 0, 0);
            // DoAccept's tickle came before the buttons were updated; this one lets the parent see
            // their final state.
            Tickle(i);
            return 1;
        }
        case kGUIAction:
        case kGUICompression: {
            const int command = static_cast<int>(std::strtol(s->range, nullptr, 10));
            SendMessage(parentWindow, code == 1 ? kGUIAreaAction1 : kGUIAreaAction,
                        static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(panelWindow));
            return 0;
        }
        case kGUIChoice: {
            if (code != kSelChange) return 1;
            const int sel = static_cast<int>(SendMessage(c, kComboCurrent, 0, 0));
            // An empty selection (-1) must neither index choiceValues nor open an undo step.
            if (sel >= 0 && sel < s->choiceValues.Count()) {
                MayBegin();
                if (addressed) target->SetI(s->choiceValues[sel], a[0], a[1], a[2], a[3]);
                DoAccept(i);
            } else {
                Tickle(i);
            }
            return 1;
        }
        case kGUIObject: {
            if (code == kSelChange) {
                const int sel = static_cast<int>(SendMessage(c, kComboCurrent, 0, 0));
                if (sel >= 0 && sel < s->choiceIds.Count()) {
                    MayBegin();
                    if (addressed) target->SetRUID(s->choiceIds[sel], a[0], a[1], a[2], a[3]);
                    DoAccept(i);
                } else {
                    Tickle(i);
                }
            } else if (code == kDropDown) {
                // Refreshes the list as it drops down; the stored id is then selected again
                // because the reset loses the selection.
                LoadObjects(i);
                const int64_t id = addressed ? target->GetRUID(a[0], a[1], a[2], a[3]) : 0;
                SelectIfChanged(c, LastIndexOf(s->choiceIds, id));
            }
            return 1;
        }
        case kGUIModel: {
            if (code != kSelChange) return 1;
            const int family = static_cast<int>(std::strtol(s->range, nullptr, 10));
            const int sel = static_cast<int>(SendMessage(c, kComboCurrent, 0, 0));
            // Count + 1 positions are valid because of the extra one at 0: with 3 models, position
            // 3 reads folder 2.
            if (sel >= 0 && sel <= nnmanager.Count(family)) {
                MayBegin();
                const char* folder = sel == 0 ? "" : nnmanager.GetFolderName(sel - 1, family);
                if (addressed) target->SetS(folder ? folder : "", a[0], a[1], a[2], a[3]);
                SendMessage(parentWindow, kGUIAreaChanged, 2, reinterpret_cast<LPARAM>(panelWindow));
                DoAccept(i);
            } else {
                Tickle(i);
            }
            return 1;
        }
        default:
            Tickle(i);
            return 1;
    }
}

// One wParam can carry several event bits, handled in the order begin, change, end, abandon,
// delete keys. With 0x60000 above the id, the value is written and then accepted.
int GUIArea::SpinnerChanged(WPARAM p1, LPARAM) {
    const int i = EntryOfId(LOWORD(p1));
    if (i < 0) return 0;
    GUISpec* s = entries[i];
    if (!s->controlWindow) return 1;
    const uint32_t events = static_cast<uint32_t>(p1) & 0xFFFF0000u;
    if (events & kGUISpinBegin) MayBegin();
    if (events & kGUISpinChange) {
        // Drops what the previous change of this drag wrote and opens the step again, so only the
        // latest value remains in it.
        MayCancel();
        MayBegin();
        const Spinner* sp = GetSpinner(s->controlWindow, -1);
        const double shown = sp ? sp->value : 0;
        int a[4];
        if (s->kind == kGUIInt || s->kind == kGUIFrame) {
            // The cast cuts toward zero: 2.9 is stored as 2.
            if (Address(i, a)) target->SetI(static_cast<int>(shown), a[0], a[1], a[2], a[3]);
        } else {
            SetDblValue(i, s->scale == 1.0 ? shown : shown / s->scale);
        }
        // A last change is not reported as dragging: the end bit reports it as accepted, and the
        // abandon bit takes it back.
        if (!(events & (kGUISpinEnd | kGUISpinAbandon)))
            SendMessage(parentWindow, kGUIAreaChanged, 1, reinterpret_cast<LPARAM>(panelWindow));
    }
    if (events & kGUISpinEnd) DoAccept(i);
    if (events & kGUISpinAbandon) {
        // Cancelled first, so that Reload shows the value from before the drag.
        MayCancel();
        Reload(i);
    }
    if ((events & kGUISpinDeleteKeys) && IsAnimated(i)) {
        int flags = 0;
        // GetKeyState is negative while the key is down; Shift and Control together pass both
        // flags.
        if (GetKeyState(kVkShift) < 0) flags |= kDeleteFromFrame;
        if (GetKeyState(kVkControl) < 0) flags |= kDeleteAllKeys;
        MayBegin();
        DeleteKeys(i, flags);
        DoAccept(i);
    }
    Tickle(i);
    return 1;
}

int GUIArea::REditChange(WPARAM p1, LPARAM) {
    const int i = EntryOfId(LOWORD(p1));
    if (i < 0) return 0;
    GUISpec* s = entries[i];
    RString text;
    GetWindowRString(s->controlWindow, -1, text);
    MayBegin();
    int a[4];
    if (Address(i, a)) target->SetS(text, a[0], a[1], a[2], a[3]);
    DoAccept(i);
    return 1;
}

void GUIArea::GetGroupName(int i, RString& out) const {
    if (const GUISpec* s = Entry(i))
        out = s->group;
    else
        out.Clear();
}

int GUIArea::FindByGroupName(const RString& name) const {
    for (int k = 0; k < entries.Count(); k++)
        if (std::strcmp(entries[k]->group, name) == 0) return k;
    return -1;
}

// A group is a run of neighbouring entries with one name, so a name that returns later starts a
// new run. For names A A B B A, entry 0 leads to 2, entry 3 to 4 and entry 4 to -1.
int GUIArea::FindNextGroup(int i) const {
    const GUISpec* s = Entry(i);
    const char* group = s ? static_cast<const char*>(s->group) : "";
    for (int k = (i < 0 ? 0 : i + 1); k < entries.Count(); k++)
        if (std::strcmp(entries[k]->group, group) != 0) return k;
    return -1;
}

// For A A B B A, runs 1 and 2 begin at entries 2 and 4; run 3 gives -1, which also ends the loop.
int GUIArea::FindByGroupIndex(int g) const {
    if (g < 0) return -1;
    int at = 0;
    for (int k = 0; k < g && at >= 0; k++) at = FindNextGroup(at);
    return at;
}

// Counts the name changes up to entry i, the reverse of FindByGroupIndex: for A A B B A, entry 3
// is in run 1 and entry 4 in run 2.
int GUIArea::FindGroupIndex(int i) const {
    if (!Entry(i)) return -1;
    int run = 0;
    for (int k = 1; k <= i; k++)
        if (std::strcmp(entries[k]->group, entries[k - 1]->group) != 0) run++;
    return run;
}

// Begins next to from and visits from itself last, so a repeated search moves on to another match
// when there is one.
int GUIArea::SearchFor(const char* text, int from, int direction) const {
    const int n = entries.Count();
    if (!text || n == 0) return -1;
    const int step = direction >= 0 ? 1 : -1;
    for (int k = 1; k <= n; k++) {
        // A remainder can be negative in C++, hence the added n: with n = 5, from = 1 and step =
        // -1, k = 2 gives -1, which becomes 4.
        const int at = static_cast<int>(((static_cast<int64_t>(from) + step * k) % n + n) % n);
        const GUISpec* s = entries[at];
        if (s->label.Stripos(text) >= 0 || s->help.Stripos(text) >= 0) return at;
    }
    return -1;
}

void GUIArea::RadioRange(int i, int& first, int& last) const {
    // With kGUIRadio at 5 and kGUIRadioJoin at 6 and 7, i = 7 gives 6 to 7, without the head.
    first = last = i;
    if (!Entry(i)) return;
    while (first > 0 && entries[first - 1]->kind == kGUIRadioJoin) first--;
    while (last + 1 < entries.Count() && entries[last + 1]->kind == kGUIRadioJoin) last++;
}

int GUIArea::NumPerPage() const {
    RECT r{};
    if (!GetWindowRect(panelWindow, &r)) return 0;
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    MapWindowPoints(nullptr, parentWindow, corners, 2);
    const int64_t height = static_cast<int64_t>(corners[1].y) - corners[0].y;
    int n = 0;
    while (n < 1000) {
        // All n + 1 rows are converted at once, so the rounding of a single row is not multiplied.
        // With a dialog base height of 16 pixels a row takes 34; a panel 100 high holds 2, as 3
        // need 102.
        RECT rows{0, 0, 0, kRowDialogUnits * (n + 1)};
        MapDialogRect(parentWindow, &rows);
        if (rows.bottom > height) break;
        n++;
    }
    // A panel that holds every row says so with one more.
    return n == 1000 ? 1001 : n;
}
