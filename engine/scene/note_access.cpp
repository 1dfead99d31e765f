/*
 * Reads and writes the attributes of note nodes in the scene database. The accessors turn a note
 * index into App() calls addressed by class, index and attribute, so no note state is held here.
 * NewNote gives a fresh node its defaults, and the other methods expect the index of an existing
 * note. The shot link is stored as an id and looked up again on every read.
 */
#include "engine/scene/note_access.h"

#include "engine/platform/sat_int.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

// These values address attributes inside a stored note node, so renumbering one would make
// existing nodes read the wrong data.
enum : int {
    kId = 0,
    kNumber = 1,
    kText = 2,
    kLocation = 3,
    kShow = 4,
    kShot = 5,
    kStart = 6,
    kEnd = 7,
    kColour = 8,
    kUserAttrs = 52,
    kStationary = 53,
};

constexpr int kShotIdAttr = 105;
constexpr int kDefaultColour = 0x818283;
constexpr int kPrefNoteStationary = 317;

}  // namespace

int NoteAccess::NNotes() const { return App().GetCount(kClassNote); }

void NoteAccess::KillNote(int n) { App().Delete(1, kClassNote, n); }

int NoteAccess::NewNote() {
    CvxI& app = App();
    // The current count is also the first free index, so the new node goes at the end and existing
    // notes keep their indices.
    int n = NNotes();
    int k = app.GetNextNoteNumber();
    // The counter moves on before Sprout is tried, so a failed creation uses up its number.
    app.SetNextNoteNumber(SaturatingAdd(k, 1));
    if (!app.Sprout(kClassNote, n)) return -1;
    app.SetRUID(CreateNewRUID(), kClassNote, n, kId);
    // Id 0 marks a note without a shot; GetNoteShot turns it into -1.
    app.SetRUID(0, kClassNote, n, kShot);
    app.SetI(k, kClassNote, n, kNumber);
    app.SetI(1, kClassNote, n, kShow);
    app.SetS("Double-click to enter text", kClassNote, n, kText);
    app.SetI(0, kClassNote, n, kStart);
    app.SetI(0, kClassNote, n, kEnd);
    app.SetP(PoinT(-0.95, -0.95), kClassNote, n, kLocation);
    app.SetI(kDefaultColour, kClassNote, n, kColour);
    app.Sprout(kClassNote, n, kUserAttrs);
    app.SetI(PrefI(kPrefNoteStationary), kClassNote, n, kStationary);
    return n;
}

RUID NoteAccess::GetNoteID(int n) const { return App().GetRUID(kClassNote, n, kId); }
int NoteAccess::GetNoteNumber(int n) const { return App().GetI(kClassNote, n, kNumber); }
void NoteAccess::SetNoteNumber(int n, int number) { App().SetI(number, kClassNote, n, kNumber); }

void NoteAccess::GetNoteName(int n, RString& out) const { out.SPrintf("Note%d", GetNoteNumber(n)); }

void NoteAccess::GetNoteText(int n, RString& out) const { App().GetRS(out, kClassNote, n, kText); }
void NoteAccess::SetNoteText(int n, const char* text) { App().SetS(text ? text : "", kClassNote, n, kText); }

PoinT NoteAccess::GetNoteLocation(int n) const {
    PoinT p;
    App().GetP(p, kClassNote, n, kLocation);
    return p;
}
void NoteAccess::SetNoteLocation(int n, const PoinT& p) { App().SetP(p, kClassNote, n, kLocation); }

int NoteAccess::GetNoteShow(int n) const { return App().GetI(kClassNote, n, kShow); }
void NoteAccess::SetNoteShow(int n, int show) { App().SetI(show, kClassNote, n, kShow); }

ShInt NoteAccess::GetNoteShot(int n) const {
    const CvxI& app = App();
    RUID id = app.GetRUID(kClassNote, n, kShot);
    return id ? app.FindIndexByRUID(id, kClassShot, kShotIdAttr) : -1;
}

// Storing the shot's id rather than its index keeps the link on the same shot when shot indices
// shift.
void NoteAccess::SetNoteShot(int n, ShInt s) {
    CvxI& app = App();
    app.SetRUID(s < 0 ? 0 : app.GetShotID(s), kClassNote, n, kShot);
}

int NoteAccess::GetNoteStartFrame(int n) const { return App().GetI(kClassNote, n, kStart); }
void NoteAccess::SetNoteStartFrame(int n, int frame) { App().SetI(frame, kClassNote, n, kStart); }
int NoteAccess::GetNoteEndFrame(int n) const { return App().GetI(kClassNote, n, kEnd); }
void NoteAccess::SetNoteEndFrame(int n, int frame) { App().SetI(frame, kClassNote, n, kEnd); }
int NoteAccess::GetNoteColor(int n) const { return App().GetI(kClassNote, n, kColour); }
void NoteAccess::SetNoteColor(int n, int colour) { App().SetI(colour, kClassNote, n, kColour); }
int NoteAccess::GetNoteStationary(int n) const { return App().GetI(kClassNote, n, kStationary); }
void NoteAccess::SetNoteStationary(int n, int v) { App().SetI(v, kClassNote, n, kStationary); }
