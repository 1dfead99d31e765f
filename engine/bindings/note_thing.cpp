// The note list and one note's binding. A note's colour is 0x00BBGGRR; the
// channel names read and write one byte of it as a fraction of 255.

#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/note_bindings.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

constexpr int kNoteUserAttrs = 52;

// 0 for "red", 1 "green", 2 "blue", -1 otherwise.
int ChannelOf(const char* name) {
    if (std::strcmp(name, "red") == 0) return 0;
    if (std::strcmp(name, "green") == 0) return 1;
    if (std::strcmp(name, "blue") == 0) return 2;
    return -1;
}

}  // namespace

// The row with the null name ends the table and must stay last, because the table carries no count
// of its own.
const ExposedAttrSpec kNoteAttrTable[] = {
    {"color", 0, 8, -1, 0},      {"endFrame", 0, 7, -1, 0},
    {"location", 0, 3, -1, 0},   {"number", 0, 1, -1, 0},
    {"shotID", 0, 5, -1, 0},     {"show", 0, 4, -1, 0},
    {"startFrame", 0, 6, -1, 0}, {"stationary", 0, 53, -1, 0},
    {"text", 0, 2, -1, 0},       {"uniqueID", kAttrReadOnly, 0, -1, 0},
    {nullptr, 0, 0, 0, 0},
};

CvxNoteListThing::CvxNoteListThing(Fizlet* f, int at)
    : CvxEntityListThing(f, at, kBindNoteList, -1, kClassNote, kNoteUserAttrs) {}

int CvxNoteListThing::Count() { return fizlet && fizlet->cvx ? fizlet->cvx->NNotes() : 0; }
FzlRef* CvxNoteListThing::MakeElem(int i, int at) { return new CvxNoteThing(fizlet, at, i); }
void CvxNoteListThing::EntityName(int i, RString& out) { fizlet->cvx->GetNoteName(i, out); }

FzlRef* CvxNoteListThing::OpNew() {
    if (!fizlet || !fizlet->cvx) return nullptr;
    return new CvxNoteThing(fizlet, line, fizlet->cvx->NewNote());
}

CvxNoteThing::CvxNoteThing(Fizlet* f, int at, int note)
    : CvxEntityThing(f, at, kBindNote, kClassNote, note, kNoteUserAttrs, kNoteAttrTable, &Fizlet::pendNotes) {
}

// Answers the names that need code of their own. Null means the name is not one of them. Needs a
// fizlet with a scene.
FzlRef* CvxNoteThing::OwnAttr(const char* name, int) {
    CvxI* app = fizlet->cvx;
    if (std::strcmp(name, "willDelete") == 0)
        return NewFzlDbl(fizlet, fizlet->TestPending(fizlet->pendNotes, index), 0);
    if (std::strcmp(name, "nm") == 0) {
        RString s;
        app->GetNoteName(index, s);
        return NewFzlStr(fizlet, s, 0);
    }
    // Channel number times 8 is the shift: for colour 0x00ff8000, green is channel 1, the byte is
    // 0x80 and the answer is 128 / 255, about 0.502.
    if (const int ch = ChannelOf(name); ch >= 0)
        return NewFzlDbl(fizlet, ((app->GetNoteColor(index) >> (8 * ch)) & 0xff) / 255.0, 0);
    return nullptr;
}

// Writes the three colour channels only; willDelete and nm, which OwnAttr reads, get 0 here like
// any other name.
int CvxNoteThing::OwnSetAttr(const char* name, FzlRef* value, FzlRef*) {
    const int ch = ChannelOf(name);
    if (ch < 0) return 0;
    FzlRef* v = BindingValue(value);
    // A missing value clears the channel.
    int t = ScriptInt((v ? v->Dbl() : 0.0) * 255.0);
    // The clamp must come before the shift, or a value above 255 would spill into the next
    // channel.
    t = t < 0 ? 0 : t > 255 ? 255 : t;
    CvxI* app = fizlet->cvx;
    // Setting green to 1 in 0x00112233 clears the second byte, leaving 0x00110033, and puts 255
    // there, giving 0x0011ff33.
    app->SetNoteColor(index, (app->GetNoteColor(index) & ~(0xff << (8 * ch))) | (t << (8 * ch)));
    return 1;
}
