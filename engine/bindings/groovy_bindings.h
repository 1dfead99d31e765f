#pragma once
// Script values of an object's lens-calibration tools: the grid analysis
// (lens and rolling-shutter calibration from a tracked grid), the 2-D
// alignment chain and the straight-line measurement. Bindings share their
// tool by its reference count: a clone is a second binding of the same tool,
// which is freed with its last binding. Names a value does not handle itself
// go to the tool's own attribute and function tables.

#include "engine/script/fizlet.h"
#include "engine/script/fzlref.h"

class Groovy;
class KvLensSolver;
class Strait;
class Veltrar;

class CvxLensToolThing : public FzlRef {
public:
    ~CvxLensToolThing() override;

    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlObject; }
    const char* ClassName() override { return className; }
    // "<class name> <the tool's address>".
    void Name(char* buf, int size) override;
    // By the identity of the shared tool.
    double Compare(FzlRef* other) override;
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

protected:
    // Takes one reference on tool.
    CvxLensToolThing(Fizlet* f, int object, KvLensSolver* tool, int line, const char* className);

    int object;
    KvLensSolver* tool;
    const char* className;
};

class CvxGroovyThing : public CvxLensToolThing {
public:
    // A binding of analysis g, or of a new analysis of object o when g is null.
    CvxGroovyThing(Fizlet* f, int object, Groovy* g, int line);

    FzlRef* Clone() override { return new CvxGroovyThing(fizlet, object, groovy, line); }
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

    Groovy* Analysis() const { return groovy; }

private:
    Groovy* groovy;
};

class CvxVeltrarThing : public CvxLensToolThing {
public:
    // A binding of chain v, or of a new chain of object o when v is null.
    CvxVeltrarThing(Fizlet* f, int object, Veltrar* v, int line);
    FzlRef* Clone() override { return new CvxVeltrarThing(fizlet, object, veltrar, line); }
    Veltrar* Chain() const { return veltrar; }

private:
    Veltrar* veltrar;
};

class CvxStraitThing : public CvxLensToolThing {
public:
    // A binding of measurement s, or of a new one of object o when s is null.
    CvxStraitThing(Fizlet* f, int object, Strait* s, int line);
    FzlRef* Clone() override { return new CvxStraitThing(fizlet, object, strait, line); }
    Strait* Measure() const { return strait; }

private:
    Strait* strait;
};
