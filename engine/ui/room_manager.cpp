/*
 * Edits the list of rooms held by the engine object and applies one of them to the interface when
 * it is entered. The list owns its records: rooms go in as heap copies made here, and the delete
 * methods free them. The preferences and the scene hold rooms as text, so loading empties the list
 * and decodes entry by entry, and saving encodes them in the same order. The editor works in two
 * steps: EditInit fills the controls and EditClose reads them back, so editIndex and adding must
 * stay unchanged between the two.
 */
#include "engine/ui/room_manager.h"

#include <new>
#include <utility>

#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/handles.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/rooms.h"
#include "engine/ui/view_layout.h"

namespace {

RoomSpec* Copy(const RoomSpec& r) { return new (std::nothrow) RoomSpec(r); }

// When memory runs out or the list refuses the record, the copy is freed and the room is left out
// without a report.
void Append(CvxI* app, const RoomSpec& r) {
    RoomSpec* c = Copy(r);
    if (c && app->rooms.Append(c) < 0) delete c;
}

void CurrentLayoutName(CvxI* app, RString& out) { app->GetLayoutName(app->currentLayout, out); }

}  // namespace

int RoomManager::NRoom() const { return app_->rooms.Count(); }

void RoomManager::GetRoom(int i, RoomSpec& out) const {
    out = i >= 0 && i < NRoom() ? *app_->rooms[i] : RoomSpec();
}

void RoomManager::SetRoom(int i, const RoomSpec& room) {
    // A negative index names no room and is refused.
    if (i < 0) return;
    if (i < NRoom()) {
        *app_->rooms[i] = room;
        return;
    }
    // An index past the end is not kept as a position: with 3 rooms, index 10 creates room 3.
    Append(app_, room);
}

// Frees the records but leaves activeRoom alone, so a caller that refills the list must settle the
// index itself, as LoadRoomsFromScene does at its end.
void RoomManager::DeleteAllRooms() {
    for (RoomSpec* r : app_->rooms) delete r;
    app_->rooms.ZeroCount();
}

int RoomManager::AddRoom(int position) {
    RoomSpec* r = new (std::nothrow) RoomSpec;
    if (!r) return -1;
    r->name = "Unnamed";
    CurrentLayoutName(app_, r->view);
    r->panel = app_->curPanel;
    r->secondary = -2;
    // Position -1 or the room count itself falls through to the append below. After an insert at
    // 1, an active index of 3 becomes 4, while -1 stays -1.
    if (position >= 0 && position < NRoom()) {
        if (app_->rooms.Insert(position, 1, &r) < 0) {
            delete r;
            return -1;
        }
        // The active index follows its room.
        if (app_->activeRoom >= position) app_->activeRoom++;
        return position;
    }
    const int at = app_->rooms.Append(r);
    if (at < 0) delete r;
    return at;
}

// The record is freed before its slot is removed, since the list holds bare pointers. Deleting
// room 2 while room 4 is active makes the active index 3.
void RoomManager::DeleteRoom(int i) {
    if (i < 0 || i >= NRoom() || app_->rooms[i]->IsBuiltin()) return;
    delete app_->rooms[i];
    app_->rooms.Delete(i, 1);
    // The active index follows its room; with the room gone none is active,
    // so a layout change rewrites no other room's view.
    if (app_->activeRoom == i)
        app_->activeRoom = -1;
    else if (app_->activeRoom > i)
        app_->activeRoom--;
}

// Only the sign of direction counts: the room trades places with one neighbour, and a move past
// either end does nothing.
void RoomManager::MoveRoom(int i, int direction) {
    const int n = NRoom();
    if (direction < 0 && i > 0 && i < n)
        std::swap(app_->rooms[i], app_->rooms[i - 1]);
    else if (direction > 0 && i >= 0 && i < n - 1)
        std::swap(app_->rooms[i], app_->rooms[i + 1]);
}

bool RoomManager::IsBuiltin(int i) const { return i >= 0 && i < NRoom() && app_->rooms[i]->IsBuiltin(); }

int RoomManager::FindRoom(const char* name) const {
    if (!name) return -1;
    for (int i = 0; i < NRoom(); i++)
        if (app_->rooms[i]->name.Cmp(name) == 0) return i;
    return -1;
}

int RoomManager::FindRoomByPanel(int panel) const {
    // Negative values mean "leave the panel" or "close it", so they must not match a room that
    // stores one of them.
    if (panel < 0) return -1;
    for (int i = 0; i < NRoom(); i++)
        if (app_->rooms[i]->panel == panel) return i;
    return -1;
}

void RoomManager::ActiveRoom(RString& out) const {
    // The index is checked here because LoadRoomsFromScene takes it from the scene without a range
    // test.
    const int a = app_->activeRoom;
    if (a >= 0 && a < NRoom())
        out = app_->rooms[a]->name;
    else
        out.Clear();
}

int RoomManager::RestoreActiveRoom(const RString& name) {
    int a = FindRoom(name);
    if (a < 0) a = FindRoomByPanel(app_->curPanel);
    app_->activeRoom = a;
    return a;
}

// Applies the room in order: active index, panel, layout, time bar, redraw, dialog. With
// keepLayout it stops after the panel and a redraw.
void RoomManager::EnterRoom(int i, int keepLayout) {
    if (i < 0 || i >= NRoom()) return;
    app_->activeRoom = i;
    // This refers to the record in the list and is read until the end, so nothing called below may
    // delete the room.
    const RoomSpec& r = *app_->rooms[i];
    if (r.panel >= 0)
        app_->SetPanel(r.panel);
    else if (r.panel == -2)
        app_->NoPanel();
    if (keepLayout) {
        app_->RedrAll(0);
        return;
    }
    // An empty view keeps the present layout; a name that matches no layout keeps it too, but the
    // toolbar is still reloaded.
    if (r.view.Len() > 0) {
        const int l = app_->FindLayout(static_cast<const char*>(r.view));
        if (l >= 0) app_->SetView(l, 1);
        app_->ReloadToolbar(1);
    }
    const int wantShown = (r.flags & 1) ? 0 : 1;
    if (app_->timeBarShown != wantShown) {
        app_->ShowTimeBar(wantShown);
        app_->timeBarShown = wantShown;
    }
    app_->RedrAll(0);
    if (r.dialog.Len() > 0)
        for (const RoomCommand& c : roomCommands)
            if (r.dialog.ICmp(c.text) == 0) {
                // Posted rather than sent, so the command is handled from the message loop and not
                // inside this call. A dialog text that matches no table row launches nothing.
                PostMessage(hMainWindow, WM_COMMAND, static_cast<WPARAM>(c.command), 0);
                break;
            }
}

void RoomManager::EnterRoomByPanel(int panel, int keepLayout) {
    // When no room has the panel, the index is -1 and EnterRoom ignores it.
    EnterRoom(FindRoomByPanel(panel), keepLayout);
}

void CvxI::EnterRoomByPanel(int panel, int keepLayout) {
    RoomManager(this).EnterRoomByPanel(panel, keepLayout);
}

void RoomManager::ReloadRoomsFromFactory() {
    DeleteAllRooms();
    for (const StaticRoomSpec& s : factoryRooms) {
        RoomSpec r;
        r.SetFrom(s);
        Append(app_, r);
    }
}

void RoomManager::ReloadRoomsFromPrefs() {
    DeleteAllRooms();
    for (int i = 0, n = PrefCount(kPrefRooms); i < n; i++) {
        // A fresh record for each entry keeps a short text from inheriting fields of the room
        // before it.
        RoomSpec r;
        r.DecodeFrom(PrefListS(kPrefRooms, i));
        Append(app_, r);
    }
}

void RoomManager::SaveRoomsAsPrefs() {
    if (!prefs) return;
    UndoSuspender quiet(prefs);
    const int n = prefs->GetCount(kPrefRooms);
    // The old entries go first, or a list that shrank from 15 rooms to 13 would keep two stale
    // ones at its end.
    if (n > 0) prefs->Delete(n, kPrefRooms, 0);
    if (prefs->GetType(kPrefRooms) != 1) prefs->Sprout(kPrefRooms);
    for (int i = 0; i < NRoom(); i++) {
        RString text;
        app_->rooms[i]->EncodeTo(text);
        prefs->SetS(text, kPrefRooms, i);
    }
}

int RoomManager::NRoomScene() const { return app_->GetSafeCount(kClassScene, kScnRooms); }

void RoomManager::GetRoomScene(int i, RoomSpec& out) const {
    // Reset first, because DecodeFrom leaves fields that the text lacks as they were.
    out = RoomSpec();
    if (i < 0 || i >= NRoomScene()) return;
    RString text;
    app_->GetRS(text, kClassScene, kScnRooms, i);
    out.DecodeFrom(text);
}

void RoomManager::SetRoomScene(int i, const RoomSpec& room) {
    if (i < 0) return;
    RString text;
    room.EncodeTo(text);
    app_->SetS(text, kClassScene, kScnRooms, i);
}

void RoomManager::LoadRoomsFromScene() {
    DeleteAllRooms();
    for (int i = 0, n = NRoomScene(); i < n; i++) {
        RoomSpec r;
        GetRoomScene(i, r);
        Append(app_, r);
    }
    app_->activeRoom = app_->GetI(kClassScene, kScnActiveRoom);
}

void RoomManager::SaveRoomsToScene() {
    app_->Sprout(kClassScene, kScnRooms);
    for (int i = 0, n = NRoom(); i < n; i++) SetRoomScene(i, *app_->rooms[i]);
    // Saved as a plain position, which is valid on loading because the rooms are written in list
    // order.
    app_->SetI(app_->activeRoom, kClassScene, kScnActiveRoom);
}

// ---- The room editor ----

namespace {

constexpr UINT kListReset = 331;
constexpr UINT kListSelect = 334;

// Entry 0 is the "no choice" line, so table rows start at 1, or at 2 in the panel list with its
// extra line. EditClose undoes these offsets.
void FillChoice(HWND dialog, int id, const char* first) {
    HWND list = GetDlgItem(dialog, id);
    SendMessage(list, kListReset, 0, 0);
    AddComboboxRString(list, -1, first);
}

int ChoiceOf(HWND dialog, int id) {
    // Without a selection the result is -1, which is why EditClose treats negative values like
    // entry 0.
    return static_cast<int>(SendDlgItemMessage(dialog, id, CB_GETCURSEL, 0, 0));
}

}  // namespace

void RoomManager::EditInit(HWND dialog) {
    RoomSpec r;
    if (adding) {
        r.name = "Unnamed";
        CurrentLayoutName(app_, r.view);
        r.panel = app_->curPanel;
    } else {
        GetRoom(editIndex, r);
    }
    SetWindowRString(dialog, kRoomName, r.name);
    SetWindowRString(dialog, kRoomHelp, r.help);

    FillChoice(dialog, kRoomPanel, "Do not change panel");
    AddComboboxRString(GetDlgItem(dialog, kRoomPanel), -1, "No panel shown");
    int panelAt = r.panel == -2 ? 1 : 0;
    FillChoice(dialog, kRoomSecondary, "No secondary");
    int secondaryAt = 0;
    for (int i = 0; i < kRoomPanels; i++) {
        AddComboboxRString(GetDlgItem(dialog, kRoomPanel), -1, roomPanels[i].name);
        AddComboboxRString(GetDlgItem(dialog, kRoomSecondary), -1, roomPanels[i].name);
        // Panel 7 is row 2 of the table, so entry 4 is selected; EditClose takes 2 off again to
        // find the row.
        if (roomPanels[i].panel == r.panel && panelAt < 2) panelAt = i + 2;
        if (roomPanels[i].panel == r.secondary && secondaryAt == 0) secondaryAt = i + 1;
    }
    SendDlgItemMessage(dialog, kRoomPanel, kListSelect, static_cast<WPARAM>(panelAt), 0);
    SendDlgItemMessage(dialog, kRoomSecondary, kListSelect, static_cast<WPARAM>(secondaryAt), 0);

    FillChoice(dialog, kRoomView, "Do not change view");
    int viewAt = 0;
    for (int i = 0; i < layouts.Count(); i++) {
        AddComboboxRString(GetDlgItem(dialog, kRoomView), -1, layouts[i]->name);
        if (viewAt == 0 && layouts[i]->name.ICmp(r.view) == 0) viewAt = i + 1;
    }
    SendDlgItemMessage(dialog, kRoomView, kListSelect, static_cast<WPARAM>(viewAt), 0);

    FillChoice(dialog, kRoomDialog, "Do not launch a dialog");
    int dialogAt = 0;
    for (int i = 0; i < kRoomCommands; i++) {
        AddComboboxRString(GetDlgItem(dialog, kRoomDialog), -1, roomCommands[i].text);
        if (dialogAt == 0 && r.dialog.ICmp(roomCommands[i].text) == 0) dialogAt = i + 1;
    }
    SendDlgItemMessage(dialog, kRoomDialog, kListSelect, static_cast<WPARAM>(dialogAt), 0);

    CheckDlgButton(dialog, kRoomShowTimeBar, (r.flags & 1) ? 0 : 1);
    // A factory room keeps its panel and dialog: the controls are disabled here, and EditClose
    // does not read them.
    if (!adding && r.IsBuiltin()) {
        EnableWindow(GetDlgItem(dialog, kRoomPanel), 0);
        EnableWindow(GetDlgItem(dialog, kRoomDialog), 0);
    }
    ShowWindow(dialog, SW_SHOWNORMAL);
}

void RoomManager::EditClose(HWND dialog) {
    RoomSpec r;
    // Starting from the stored room preserves what has no control, such as factoryId and the icon.
    if (!adding) GetRoom(editIndex, r);
    const bool own = adding || !r.IsBuiltin();
    GetWindowRString(dialog, kRoomName, r.name);
    if (own) {
        const int c = ChoiceOf(dialog, kRoomPanel);
        r.panel = c <= 0 ? -1 : (c == 1 ? -2 : (c - 2 < kRoomPanels ? roomPanels[c - 2].panel : -1));
    }
    const int s = ChoiceOf(dialog, kRoomSecondary);
    r.secondary = s <= 0 || s - 1 >= kRoomPanels ? -2 : roomPanels[s - 1].panel;
    const int v = ChoiceOf(dialog, kRoomView);
    if (v <= 0 || v - 1 >= layouts.Count())
        r.view.Clear();
    else
        r.view = layouts[v - 1]->name;
    if (own) {
        const int d = ChoiceOf(dialog, kRoomDialog);
        if (d < 1 || d - 1 >= kRoomCommands)
            r.dialog.Clear();
        else
            r.dialog = roomCommands[d - 1].text;
    }
    GetWindowRString(dialog, kRoomHelp, r.help);
    // The box says "shown" while bit 0 says "hidden", hence the inversion; the other flag bits are
    // kept.
    if (IsDlgButtonChecked(dialog, kRoomShowTimeBar) == 1)
        r.flags &= ~1u;
    else
        r.flags |= 1u;
    if (r.icon < 0 && (r.panel == 10 || r.panel == 15)) r.icon = r.panel;
    if (adding) {
        // AddRoom makes a placeholder and shifts the active index, then SetRoom overwrites it. If
        // AddRoom fails, editIndex is -1 and SetRoom refuses it.
        editIndex = AddRoom(editIndex);
        SetRoom(editIndex, r);
    } else {
        SetRoom(editIndex, r);
    }
    app_->UpdatePanels();
}
