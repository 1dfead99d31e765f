#pragma once
// The script's handle on the scene as a whole ("Scene"), the program's
// argument list ("ARGV") and the process-wide store of named values
// ("Global"), which outlives every run and every interpreter.

#include "engine/bindings/binding_thing.h"
#include "engine/bindings/exposed_attr.h"

extern const ExposedAttrSpec kSceneAttrTable[];

class CvxSceneThing : public CvxBindingThing {
public:
    CvxSceneThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxSceneThing(fizlet, line); }
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
};

class CvxARGVListThing : public CvxEntityListThing {
public:
    CvxARGVListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxARGVListThing(fizlet, line); }
    int Count() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
};

class CvxGlobalThing : public CvxBindingThing {
public:
    CvxGlobalThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxGlobalThing(fizlet, line); }
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    int Count() override;
    FzlRef* Elem(int i, int line) override;
    FzlRef* Assoc(FzlRef* key, int line) override;
    int SetAssoc(FzlRef* key, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
};

// The store behind "Global": names in ascending byte order, no duplicates,
// each with one referenced value (null allowed).
namespace CvxGlobalStore {
int Count();
// The index of name, else -1 and (when asked) where it would go.
int FindIndex(const char* name, int* insertAt = nullptr);
const char* Name(int i);
FzlRef* Value(int i);
// Replaces the value of an existing name, or inserts the name in order.
void Put(const char* name, FzlRef* v);
void Remove(int i);
}  // namespace CvxGlobalStore

// A scene member function: the name, the argument count (at least it when
// orMore), the kinds of the arguments it checks (0 not checked) and the call.
struct SceneFunction {
    const char* name;
    int count;
    bool orMore;
    int kinds[4];
    FzlRef* (*call)(Fizlet& fz, Tab<FzlRef*>& args, int line);
};
// True when the call's arguments meet the entry's count and kinds.
bool SceneFunctionMatches(const SceneFunction& e, const char* name, Tab<FzlRef*>& args);
