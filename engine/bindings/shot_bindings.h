#pragma once
// The script bindings of shots: the list "Shot", one shot with its
// hand-written names, its attribute table and its methods, the channels of
// a stereo pair, one frame's image metadata by name, and the prep sets that
// belong to a shot.

#include "engine/bindings/binding_thing.h"
#include "engine/bindings/exposed_attr.h"

// The shots table and the stereo table, each ended by a row with a null name.
extern const ExposedAttrSpec kShotAttrTable[];
extern const ExposedAttrSpec kStereoAttrTable[];

class CvxShotListThing : public CvxEntityListThing {
public:
    CvxShotListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxShotListThing(fizlet, line); }
    int Count() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
};

class CvxShotThing : public CvxEntityThing {
public:
    CvxShotThing(Fizlet* f, int line, int shot);
    FzlRef* Clone() override { return new CvxShotThing(fizlet, line, index); }
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;

protected:
    FzlRef* OwnAttr(const char* name, int line) override;
    int OwnSetAttr(const char* name, FzlRef* v, FzlRef* target) override;

private:
    static bool HandWritten(const char* name);
    FzlRef* MethodCall(const char* name, Tab<FzlRef*>& args, int line, int& handled);
    FzlRef* LensMapCall(const char* name, Tab<FzlRef*>& args, int line, int& handled);
    FzlRef* RectifyCall(Tab<FzlRef*>& args, int line, int& handled);
    // Every object of the shot gets its seed path (and, for solved paths,
    // camera field of view as given) recomputed.
    void RecalcObjects(bool solvedToo, bool cameraFOVOnly);
};

class CvxStereoShotThing : public CvxBindingThing {
public:
    // shot: the pair's left shot.
    CvxStereoShotThing(Fizlet* f, int line, int shot);
    FzlRef* Clone() override { return new CvxStereoShotThing(fizlet, line, idx[0]); }
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
};

// Not one of the framework's classes: it holds a mode beside its shot and
// prints both.
class CvxShotMetaThing : public FzlRef {
public:
    // mode 0: values as strings ("metastr"); 1: as numbers ("metanum").
    CvxShotMetaThing(Fizlet* f, int line, int shot, int mode);
    FzlRef* Clone() override { return new CvxShotMetaThing(fizlet, line, shot, mode); }
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlObject; }
    const char* ClassName() override { return "CvxShotMeta"; }
    void Name(char* buf, int size) override;
    double Compare(FzlRef* other) override;
    FzlRef* Attr(const char* name, int line) override;

    int shot;
    int mode;
};

class CvxShotPrepListThing : public CvxEntityListThing {
public:
    CvxShotPrepListThing(Fizlet* f, int line, int shot);
    FzlRef* Clone() override { return new CvxShotPrepListThing(fizlet, line, idx[0]); }
    int Count() override;
    FzlRef* Assoc(FzlRef* key, int line) override;
    FzlRef* OpNew() override;

    // The name a prep set made by OpNew starts with.
    static constexpr const char* kNewPrepSetName = "ChangeMyName!";

protected:
    FzlRef* MakeElem(int i, int line) override;

private:
    // The store index of the i-th (0-based) prep set of the shot, -1 when none.
    int NthPrepSet(int i);
};

// The binding of shot s carrying line, or null when s names no shot.
FzlRef* MakeShotBinding(Fizlet* f, int s, int line);
