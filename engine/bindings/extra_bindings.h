#pragma once
// The script bindings of extra points: the list "Extra" and one point with
// its position and its projections into an object's camera image.

#include "engine/bindings/binding_thing.h"
#include "engine/bindings/exposed_attr.h"

extern const ExposedAttrSpec kExtraAttrTable[];

class CvxExtraPtListThing : public CvxEntityListThing {
public:
    CvxExtraPtListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxExtraPtListThing(fizlet, line); }
    int Count() override;
    FzlRef* OpNew() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override;
};

class CvxExtraPtThing : public CvxEntityThing {
public:
    CvxExtraPtThing(Fizlet* f, int line, int point);
    FzlRef* Clone() override { return new CvxExtraPtThing(fizlet, line, index); }
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

protected:
    FzlRef* OwnAttr(const char* name, int line) override;
    int OwnSetAttr(const char* name, FzlRef* v, FzlRef* target) override;

private:
    // The projection name's value for the view of object q; null when name
    // is not one of them.
    FzlRef* Projection(const char* name, int q);
};

// The binding of extra point p carrying line, or null when p is negative.
FzlRef* MakeExtraBinding(Fizlet* f, int p, int line);
