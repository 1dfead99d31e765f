#pragma once
// RoomManager: a light handle on one engine object that performs every room
// operation on its rooms (CvxI::rooms, in room-bar order) and its active room
// index. In the preferences the rooms are list preference 85, in a scene
// scene attribute 69 (one text per room) with the active index in scene
// attribute 70.

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"

class CvxI;
class RoomSpec;

class RoomManager {
public:
    explicit RoomManager(CvxI* app) : app_(app) {}

    int NRoom() const;
    // A copy of room i; a new room when i is out of range.
    void GetRoom(int i, RoomSpec& out) const;
    // Overwrites room i (0 <= i < count) with a copy; past the end appends
    // one; a negative i is refused.
    void SetRoom(int i, const RoomSpec& room);
    void DeleteAllRooms();
    // An "Unnamed" room of the current layout and panel at position (or at
    // the end); its index. The active index keeps naming the same room.
    int AddRoom(int position);
    // Factory rooms stay. The active index keeps naming the same room, -1
    // when that room is the one deleted.
    void DeleteRoom(int i);
    void MoveRoom(int i, int direction);
    bool IsBuiltin(int i) const;
    int FindRoom(const char* name) const;
    int FindRoomByPanel(int panel) const;
    // The active room's name; empty when the active index is not a room.
    void ActiveRoom(RString& out) const;
    // The active index becomes the room named name, else the room of the
    // current panel, else -1; returns it.
    int RestoreActiveRoom(const RString& name);
    void EnterRoom(int i, int keepLayout);
    void EnterRoomByPanel(int panel, int keepLayout);

    void ReloadRoomsFromFactory();
    void ReloadRoomsFromPrefs();
    void SaveRoomsAsPrefs();
    int NRoomScene() const;
    void GetRoomScene(int i, RoomSpec& out) const;
    void SetRoomScene(int i, const RoomSpec& room);
    void LoadRoomsFromScene();
    // Rewrites scene attribute 69 (one text per room) and 70 (the active index).
    void SaveRoomsToScene();

    // The room editor's dialog: its controls from the edited room, and back.
    void EditInit(HWND dialog);
    void EditClose(HWND dialog);

    int editIndex = 0;
    int adding = 0;

private:
    CvxI* app_;
};

// The rooms' dialog control ids.
enum RoomEditorIds {
    kRoomName = 2100,
    kRoomPanel = 2101,
    kRoomView = 2102,
    kRoomDialog = 2103,
    kRoomHelp = 2104,
    kRoomShowTimeBar = 2105,
    kRoomSecondary = 2120,
};
