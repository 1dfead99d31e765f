/*
 * Holds the built-in tables of rooms, panels and dialog commands, and converts a room to and from
 * its text form. EncodeTo and DecodeFrom must agree on the field order, since stored rooms depend
 * on it. Resetting the preferences runs each factory row through SetFrom and EncodeTo, so factory
 * rooms are stored in the same form as the user's own.
 */
#include "engine/ui/rooms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/prefs/prefs.h"
#include "engine/scenedb/scene.h"

// Rows end with id, panel, secondary, icon, flags, whereas the text form puts flags before
// secondary and icon last. DecodeFrom also searches these rows for an icon by id and panel.
const StaticRoomSpec factoryRooms[kFactoryRooms] = {
    {"Summary", "Camera", "Summary Control Room : Autotracking and overall control.", "", 1094, 9, -2, 9, 0},
    {"Roto Masking", "Camera", "Roto Room: Mask out garbage or object areas for autotracking", "", 1092, 8,
     -2, 8, 0},
    {"Features", "Camera", "Feature Panel: Detailed control of the auto-tracker.", "", 1090, 7, -2, 7, 0},
    {"Trackers", "Camera", "Tracker Control Room: Supervised tracking and edit automatic trackers.", "", 1085,
     0, 2, 0, 0},
    {"Planar", "Camera", "Planar Tracking Room: create and operate planar trackers.", "", 2147, 12, 13, 12,
     0},
    {"ArboTrack", "Perspective",
     "Geometric Tracking Room: create and track hierarchies of deformable meshes.", "", 2196, 14, 15, 14, 0},
    {"Graphs", "Graph Editor", "Graph Editor: examine trackers, camera/object paths, etc.", "", 1087, -2, -2,
     1, 1},
    {"Lens", "Camera",
     "Lens Room: Set up the type of lens, plus single frame alignment controls. Also in the Solver room, if "
     "it "
     "fits.",
     "", 1095, 3, -2, 3, 0},
    {"Solver", "Solver Output", "Solver Room: Configure and run the solver.", "", 1068, 4, 3, 4, 0},
    {"Phases", "Phase Editor", "Phase editor: Create sophisticated multi-step solve procedures.", "", 2115,
     11, -2, 11, 0},
    {"Coordinates", "Constrained Pts",
     "Coordinate System Room: control placement and alignment of the scene in 3-D space. Also in the Tracker "
     "room, "
     "if it fits.",
     "", 1088, 2, -2, 2, 0},
    {"3-D", "Quad", "3-D Room: Controls for meshes, texturing, opacity, etc.", "", 1097, 5, -2, 5, 0},
    {"Lights", "Quad", "Light Room: Determine light orientation or placement.", "", 1099, 6, -2, 6, 0},
};

// Row order is the order in the editor's lists. Rooms store the panel number and not the row, so
// rows can be reordered without changing saved rooms.
const RoomPanel roomPanels[kRoomPanels] = {
    {"3-D Object", 5},      {"Coordinates", 2}, {"Features", 7}, {"Flex", 10},   {"ArboTrack", 14},
    {"Hierarchy", 15},      {"Lens", 3},        {"Lights", 6},   {"Phase", 11},  {"Planar", 12},
    {"Planar Options", 13}, {"Solver", 4},      {"Roto", 8},     {"Summary", 9}, {"Tracker", 0},
};

// Rooms store the text, and EnterRoom looks the command up by it, so renaming a row cuts off saved
// rooms unless DecodeFrom translates the former text.
const RoomCommand roomCommands[kRoomCommands] = {
    {"Add many trackers", 40220},  {"Clean up trackers", 40321},    {"Coalesce nearby trackers", 40232},
    {"Fine-tune trackers", 40308}, {"Floating Camera", 40231},      {"Floating Graph Editor", 40268},
    {"Floating Hierarchy", 40585}, {"Floating Perspective", 40376}, {"Floating VeduzAdodi", 40396},
    {"Hold Region Prep", 40248},   {"Image Preprocessor", 40147},   {"Notes Editor", 40543},
    {"Path Filtering", 40431},     {"Solver Locking", 40243},       {"Stereo Geometry", 40335},
    {"Texture Panel", 40348},
};

namespace {

void AddField(RString& out, const char* text) {
    RString f = text;
    // A tab inside a text would be read back as the end of the field and shift all later ones.
    f.Replace('\t', ' ');
    out += f;
    out.AddChar('\t');
}

void AddNumber(RString& out, int v) {
    out += v;
    out.AddChar('\t');
}

// The field from *at up to the next tab; false (nothing read) when no tab follows.
bool NextField(const char*& at, RString& out) {
    const char* tab = std::strchr(at, '\t');
    if (!tab) return false;
    out.Substr(at, 0, static_cast<int>(tab - at));
    // Moves past the tab, so two tabs in a row count as an empty field and not as the end of the
    // text.
    at = tab + 1;
    return true;
}

// Text without a leading number gives 0. Values beyond 32 bits are held at the limit, so
// 3000000000 becomes 2147483647.
int32_t Number(const RString& text) {
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

void RoomSpec::EncodeTo(RString& out) const {
    out.Clear();
    AddField(out, name);
    AddField(out, view);
    AddField(out, help);
    AddField(out, dialog);
    AddNumber(out, factoryId);
    AddNumber(out, panel);
    // Written as signed: with all bits set it reads -1, and DecodeFrom's cast restores the same
    // bits.
    AddNumber(out, static_cast<int>(flags));
    AddNumber(out, secondary);
    AddNumber(out, icon);
}

void RoomSpec::DecodeFrom(const char* text) {
    // Unlike the other fields, these two return to their defaults even when text is null or ends
    // early.
    secondary = -2;
    icon = -1;
    if (!text) return;
    const char* at = text;
    RString f;
    RString* texts[4] = {&name, &view, &help, &dialog};
    for (RString* t : texts) {
        // Fields are stored as they are read, so a text that breaks off leaves the earlier ones
        // already replaced.
        if (!NextField(at, f)) return;
        *t = f;
    }
    // Only the second name is in roomCommands; without this the room's dialog would not be found.
    if (dialog.Cmp("Image Preparation") == 0) dialog = "Image Preprocessor";
    // The null entry marks the place of flags, which is unsigned and needs its own cast.
    int32_t* numbers[4] = {&factoryId, &panel, nullptr, &secondary};
    for (int i = 0; i < 4; i++) {
        if (!NextField(at, f)) return;
        if (numbers[i])
            *numbers[i] = Number(f);
        else
            flags = static_cast<uint32_t>(Number(f));
    }
    // Finds an icon for a text that stops after secondary: id 1068 with panel 4 gives icon 4.
    // Graphs closes the panel, so it is recognised by name instead. An icon field in the text
    // overrides both.
    if (panel >= 0) {
        for (const StaticRoomSpec& s : factoryRooms)
            if (s.factoryId == factoryId && s.panel == panel) {
                icon = s.icon;
                break;
            }
    } else if (name.Cmp("Graphs") == 0) {
        icon = 1;
    }
    if (NextField(at, f)) icon = Number(f);
}

void RoomSpec::SetFrom(const StaticRoomSpec& s) {
    name = s.name;
    view = s.view;
    help = s.help;
    dialog = s.dialog;
    factoryId = s.factoryId;
    panel = s.panel;
    secondary = s.secondary;
    icon = s.icon;
    flags = static_cast<uint32_t>(s.flags);
}

void ResetRoomPrefsFromFactory(Scene* s) {
    if (!s) return;
    UndoSuspender quiet(s);
    const int n = s->GetCount(kPrefRooms);
    // Clears the list first, so that entries beyond the factory rooms do not survive the reset.
    if (n > 0) s->Delete(n, kPrefRooms, 0);
    if (s->GetType(kPrefRooms) != 1) s->Sprout(kPrefRooms);
    for (int i = 0; i < kFactoryRooms; i++) {
        RoomSpec r;
        r.SetFrom(factoryRooms[i]);
        RString text;
        r.EncodeTo(text);
        s->SetS(text, kPrefRooms, i);
    }
}
