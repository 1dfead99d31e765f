#pragma once
// The script bindings of flexes (3-D curves), their way and seed points and
// curves; of 2-D curves and their control points; and of a shot's roto
// splines and their vertices. Bindings hold indices only and read the store
// on every access.

#include "engine/bindings/binding_thing.h"
#include "engine/bindings/exposed_attr.h"

extern const ExposedAttrSpec kSplineAttrTable[];

// The flex solver follows at most this many way points; an even spacing
// asking for more is refused rather than filling the store.
constexpr int kFlexScriptMaxWays = 1 << 16;

// ---- Flexes ----

class CvxFlexListThing : public CvxEntityListThing {
public:
    CvxFlexListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxFlexListThing(fizlet, line); }
    int Count() override;
    FzlRef* OpNew() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override;
};

class CvxFlexThing : public CvxEntityThing {
public:
    CvxFlexThing(Fizlet* f, int line, int flex);
    FzlRef* Clone() override { return new CvxFlexThing(fizlet, line, index); }
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

protected:
    FzlRef* OwnAttr(const char* name, int line) override;
    int OwnSetAttr(const char* name, FzlRef* v, FzlRef* target) override;
};

// The way points (seed false) or seed points of one flex, as vectors in the
// script's axis mode; element Count + 1 may be assigned to append.
class CvxFlexPointListThing : public CvxBindingThing {
public:
    CvxFlexPointListThing(Fizlet* f, int line, int flex, bool seed);
    FzlRef* Clone() override { return new CvxFlexPointListThing(fizlet, line, idx[0], seed); }
    int Count() override;
    FzlRef* Elem(int i, int line) override;
    int SetElem(int i, FzlRef* v, FzlRef* target) override;
    FzlRef* OpNew() override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

    bool seed;

private:
    bool FlexValid(int line);
};

// ---- 2-D curves ----

// Every curve (flex -1) or the curves of one flex.
class CvxCurveListThing : public CvxEntityListThing {
public:
    CvxCurveListThing(Fizlet* f, int line, int flex);
    FzlRef* Clone() override { return new CvxCurveListThing(fizlet, line, flex); }
    int Count() override;
    FzlRef* OpNew() override;

    int flex;

protected:
    FzlRef* MakeElem(int i, int line) override;
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override;

private:
    int CurveAt(int i);
};

class CvxCurveThing : public CvxEntityThing {
public:
    CvxCurveThing(Fizlet* f, int line, int curve);
    FzlRef* Clone() override { return new CvxCurveThing(fizlet, line, index); }
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

protected:
    FzlRef* OwnAttr(const char* name, int line) override;
    int OwnSetAttr(const char* name, FzlRef* v, FzlRef* target) override;
};

class CvxCurveCPListThing : public CvxBindingThing {
public:
    CvxCurveCPListThing(Fizlet* f, int line, int curve);
    FzlRef* Clone() override { return new CvxCurveCPListThing(fizlet, line, idx[0]); }
    int Count() override;
    FzlRef* Elem(int i, int line) override;
    FzlRef* OpNew() override;
};

class CvxCurveCPThing : public CvxBindingThing {
public:
    CvxCurveCPThing(Fizlet* f, int line, int curve, int pt);
    FzlRef* Clone() override { return new CvxCurveCPThing(fizlet, line, idx[0], idx[1]); }
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;

private:
    bool Valid(int line);
};

// ---- Roto splines ----

class CvxShotSplineListThing : public CvxBindingThing {
public:
    CvxShotSplineListThing(Fizlet* f, int line, int shot);
    FzlRef* Clone() override { return new CvxShotSplineListThing(fizlet, line, idx[0]); }
    int Count() override;
    FzlRef* Elem(int i, int line) override;
    FzlRef* OpNew() override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
};

class CvxSplineThing : public CvxEntityThing {
public:
    CvxSplineThing(Fizlet* f, int line, int spline);
    FzlRef* Clone() override { return new CvxSplineThing(fizlet, line, index); }
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

protected:
    FzlRef* OwnAttr(const char* name, int line) override;
    int OwnSetAttr(const char* name, FzlRef* v, FzlRef* target) override;
};

class CvxSplineVtxListThing : public CvxBindingThing {
public:
    CvxSplineVtxListThing(Fizlet* f, int line, int spline);
    FzlRef* Clone() override { return new CvxSplineVtxListThing(fizlet, line, idx[0]); }
    int Count() override;
    FzlRef* Elem(int i, int line) override;
    FzlRef* OpNew() override;
};

class CvxSplineVtxThing : public CvxBindingThing {
public:
    CvxSplineVtxThing(Fizlet* f, int line, int spline, int pt);
    FzlRef* Clone() override { return new CvxSplineVtxThing(fizlet, line, idx[0], idx[1]); }
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    int OpDelete() override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

private:
    bool Valid(int line);
};

// Bindings of flex, curve and spline i carrying line; null when i is negative.
FzlRef* MakeFlexBinding(Fizlet* f, int i, int line);
FzlRef* MakeCurveBinding(Fizlet* f, int i, int line);
FzlRef* MakeSplineBinding(Fizlet* f, int i, int line);
