#pragma once
// The script bindings of objects and cameras (both object records; a camera
// is its own parent): the lists "Obj" and "Cam", the objects of one shot, one
// object with its hand-written names, its attribute table and its methods,
// and the check lines an object holds.

#include "engine/bindings/binding_thing.h"
#include "engine/bindings/exposed_attr.h"
#include "engine/scene/object_access.h"

// The objects table, ended by a row with a null name.
extern const ExposedAttrSpec kObjectAttrTable[];

class CvxObjListThing : public CvxEntityListThing {
public:
    CvxObjListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxObjListThing(fizlet, line); }
    int Count() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override;
};

class CvxCamListThing : public CvxEntityListThing {
public:
    CvxCamListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxCamListThing(fizlet, line); }
    int Count() override;
    FzlRef* Assoc(FzlRef* key, int line) override;
    FzlRef* OpNew() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
};

class CvxShotObjListThing : public CvxEntityListThing {
public:
    CvxShotObjListThing(Fizlet* f, int line, int shot);
    FzlRef* Clone() override { return new CvxShotObjListThing(fizlet, line, idx[0]); }
    int Count() override;
    FzlRef* OpNew() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
};

class CvxObjThing : public CvxEntityThing {
public:
    CvxObjThing(Fizlet* f, int line, int object);
    FzlRef* Clone() override { return new CvxObjThing(fizlet, line, index); }
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

protected:
    FzlRef* OwnAttr(const char* name, int line) override;
    int OwnSetAttr(const char* name, FzlRef* v, FzlRef* target) override;

private:
    FzlRef* PoseAttr(const char* name, int frame, int line);
    FzlRef* ChannelAttr(const char* name, int frame, int line, bool& handled);
    FzlRef* LensAttr(const char* name, int frame, int line);
    int PoseSet(const char* name, FzlRef* v, int frame);
    int ChannelSet(const char* name, FzlRef* v, int frame, bool& handled);
    int LensSet(const char* name, FzlRef* v, int frame);
    // The spline recalculations after a write: what 'e' effective, 's'
    // seed, 'v' solved path, 'f' FOV, 'g' seed FOV, 'h' solved FOV.
    void Refresh(char what, bool always = false);
    FzlRef* MethodCall(const char* name, Tab<FzlRef*>& args, int line, int& handled);
};

class CvxChecklineListThing : public CvxEntityListThing {
public:
    CvxChecklineListThing(Fizlet* f, int line, int object);
    FzlRef* Clone() override { return new CvxChecklineListThing(fizlet, line, idx[0]); }
    int Count() override;
    FzlRef* OpNew() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
};

class CvxChecklineThing : public CvxBindingThing {
public:
    CvxChecklineThing(Fizlet* f, int line, int object, int check);
    FzlRef* Clone() override { return new CvxChecklineThing(fizlet, line, idx[0], idx[1]); }
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    int OpDelete() override;

private:
    bool InRange(int line);
};

// The binding of object o carrying line, or null when o is negative.
FzlRef* MakeObjBinding(Fizlet* f, int o, int line);
