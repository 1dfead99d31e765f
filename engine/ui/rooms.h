#pragma once
// Rooms: named workspaces of the engine's user interface. Entering one shows
// a side panel (with an optional second one), switches the viewports to a
// named layout, shows or hides the time bar and may launch one tool dialog.
// A room's text form is one line of tab-separated fields, each followed by a
// tab: name, view, help, dialog, factory id, panel, flags, secondary, icon.

#include <cstdint>

#include "engine/platform/rstring.h"

class Scene;

struct StaticRoomSpec {
    const char* name;
    const char* view;
    const char* help;
    const char* dialog;
    int32_t factoryId, panel, secondary, icon, flags;
};

class RoomSpec {
public:
    RString name, view, help, dialog;
    int32_t factoryId = 0;   // above 0 for a factory room
    int32_t panel = -1;      // -1 leaves the panel, -2 closes it
    int32_t secondary = -2;  // -2 none
    int32_t icon = -1;
    uint32_t flags = 0;  // bit 0: the time bar is hidden

    void EncodeTo(RString& out) const;
    // Fields missing from text keep the values they had.
    void DecodeFrom(const char* text);
    bool IsBuiltin() const { return factoryId > 0; }
    void SetFrom(const StaticRoomSpec& s);
};

struct RoomPanel {
    const char* name;
    int32_t panel;
};
struct RoomCommand {
    const char* text;
    int32_t command;
};

constexpr int kFactoryRooms = 13;
constexpr int kRoomPanels = 15;
constexpr int kRoomCommands = 16;
extern const StaticRoomSpec factoryRooms[kFactoryRooms];
extern const RoomPanel roomPanels[kRoomPanels];
extern const RoomCommand roomCommands[kRoomCommands];

// Writes the factory rooms into the room-list preference of s.
void ResetRoomPrefsFromFactory(Scene* s);
