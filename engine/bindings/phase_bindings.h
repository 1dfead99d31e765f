#pragma once
// The script bindings of the solve pipeline's phases: the list "Phase" and
// one phase, whose parameters are reached by their script names through a
// transient phase object made for each access.

#include "engine/bindings/binding_thing.h"
#include "engine/bindings/exposed_attr.h"

// The phases table, ended by a row with a null name.
extern const ExposedAttrSpec kPhaseAttrTable[];

class CvxPhaseListThing : public CvxEntityListThing {
public:
    CvxPhaseListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxPhaseListThing(fizlet, line); }
    int Count() override;
    FzlRef* Elem(int i, int line) override;

protected:
    FzlRef* MakeElem(int i, int line) override;
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override;
};

class CvxPhaseThing : public CvxEntityThing {
public:
    CvxPhaseThing(Fizlet* f, int line, int phase);
    FzlRef* Clone() override { return new CvxPhaseThing(fizlet, line, index); }
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

private:
    FzlRef* OwnAttr(const char* name, int line) override;
    int OwnSetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    // A parameter by script name: handled is false when no parameter has
    // the name (the caller goes on to the table).
    FzlRef* ParamGet(const char* name, int line, bool& handled);
    int ParamSet(const char* name, FzlRef* v, bool& handled);
    FzlRef* Method(const char* name, Tab<FzlRef*>& args, int line, bool& handled);
};

// The binding of phase p carrying line, or null when p is negative.
FzlRef* MakePhaseBinding(Fizlet* f, int p, int line);
