#pragma once
// The script bindings of lights: the list "Lite" and one light with its
// placement, kind, colour and illumination.

#include "engine/bindings/binding_thing.h"
#include "engine/bindings/exposed_attr.h"

extern const ExposedAttrSpec kLightAttrTable[];

class CvxLiteListThing : public CvxEntityListThing {
public:
    CvxLiteListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxLiteListThing(fizlet, line); }
    int Count() override;
    FzlRef* OpNew() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override;
};

class CvxLiteThing : public CvxEntityThing {
public:
    CvxLiteThing(Fizlet* f, int line, int light);
    FzlRef* Clone() override { return new CvxLiteThing(fizlet, line, index); }
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

protected:
    FzlRef* OwnAttr(const char* name, int line) override;
    int OwnSetAttr(const char* name, FzlRef* v, FzlRef* target) override;
};

// The binding of light l carrying line, or null when l is negative.
FzlRef* MakeLiteBinding(Fizlet* f, int l, int line);
