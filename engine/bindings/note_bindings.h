/*
 * Lets scripts count, name, create and edit notes: the list hands out a binding per note, and that
 * binding answers some names itself beside the attribute table.
 */
#pragma once
// The script bindings of viewport notes: the list "Note" and one note.

#include "engine/bindings/binding_thing.h"
#include "engine/bindings/exposed_attr.h"

extern const ExposedAttrSpec kNoteAttrTable[];

class CvxNoteListThing : public CvxEntityListThing {
public:
    CvxNoteListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxNoteListThing(fizlet, line); }
    int Count() override;
    FzlRef* OpNew() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override;
};

class CvxNoteThing : public CvxEntityThing {
public:
    CvxNoteThing(Fizlet* f, int line, int note);
    // Copies the index, not the note, so both bindings name the same record.
    FzlRef* Clone() override { return new CvxNoteThing(fizlet, line, index); }

protected:
    FzlRef* OwnAttr(const char* name, int line) override;
    int OwnSetAttr(const char* name, FzlRef* v, FzlRef* target) override;
};
