#pragma once
// The script value of an object's grid analysis (lens and rolling-shutter
// calibration from a tracked grid). Bindings share the analysis by its
// reference count: a clone is a second binding of the same analysis, which
// is freed with its last binding.

#include "engine/script/fizlet.h"
#include "engine/script/fzlref.h"

class Groovy;

class CvxGroovyThing : public FzlRef {
public:
    // A binding of analysis g, or of a new analysis of object o when g is null.
    CvxGroovyThing(Fizlet* f, int object, Groovy* g, int line);
    ~CvxGroovyThing() override;

    FzlRef* Clone() override { return new CvxGroovyThing(fizlet, object, groovy, line); }
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlObject; }
    const char* ClassName() override { return "CvxGroovy"; }
    void Name(char* buf, int size) override;
    double Compare(FzlRef* other) override;
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

    Groovy* Analysis() const { return groovy; }

private:
    int object;
    Groovy* groovy;
};
