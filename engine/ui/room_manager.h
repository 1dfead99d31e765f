#pragma once
// RoomManager: a data-less manager over the rooms (named workspaces) of one
// engine object (CvxI::rooms and CvxI::activeRoom). In the preferences the
// rooms are list preference 85, in a scene scene attribute 69 (one encoded
// text per room) with the active index in scene attribute 70.
//
// LATER: the room texts are encoded by the UI's room table (name, panels and
// window arrangement). Until it exists the texts are carried unread: the
// factory list is empty, ActiveRoom knows no name and RestoreActiveRoom finds
// no room by name, so it answers -1.

#include "engine/platform/rstring.h"

class CvxI;

class RoomManager {
public:
    explicit RoomManager(CvxI* app) : app_(app) {}

    int NRoom() const;
    // Replaces the rooms by the built-in room table.
    void ReloadRoomsFromFactory();
    // Replaces the rooms by the texts of list preference 85.
    void ReloadRoomsFromPrefs();
    // Rewrites scene attribute 69 (one text per room) and 70 (the active index).
    void SaveRoomsToScene();
    // The active room's name; empty when the active index is not a room.
    void ActiveRoom(RString& out) const;
    // The active index becomes the room named name, else the room of the
    // current panel, else -1; returns it.
    int RestoreActiveRoom(const RString& name);

private:
    CvxI* app_;
};
