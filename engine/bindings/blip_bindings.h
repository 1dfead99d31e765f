#pragma once
// The script bindings of a shot's blips at the interpreter's frame, one blip
// record, and the hierarchy children of an object.

#include "engine/bindings/binding_thing.h"

class CvxBlipListThing : public CvxBindingThing {
public:
    CvxBlipListThing(Fizlet* f, int line, int shot);
    FzlRef* Clone() override { return new CvxBlipListThing(fizlet, line, idx[0]); }
    int Count() override;
    FzlRef* Elem(int i, int line) override;
    FzlRef* OpNew() override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
};

// One record of the blip list of (shot, frame); the frame is the one the
// element was taken at, whatever the interpreter's frame is later.
class CvxBlipThing : public CvxBindingThing {
public:
    CvxBlipThing(Fizlet* f, int line, int shot, int frame, int blip);
    FzlRef* Clone() override { return new CvxBlipThing(fizlet, line, idx[0], idx[1], idx[2]); }
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
};

class CvxArboChildrenListThing : public CvxBindingThing {
public:
    CvxArboChildrenListThing(Fizlet* f, int line, int object);
    FzlRef* Clone() override { return new CvxArboChildrenListThing(fizlet, line, idx[0]); }
    int Count() override;
    FzlRef* Elem(int i, int line) override;
};
