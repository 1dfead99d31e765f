#pragma once
// The script bindings of trackers: the list "Trk" of every tracker, the
// trackers of one camera or moving object, and one tracker with its
// hand-written names, its attribute table and its methods. Every access goes
// through the engine's tracker facade; a binding keeps only the index.

#include "engine/bindings/binding_thing.h"
#include "engine/bindings/exposed_attr.h"
#include "engine/scene/handles.h"

// The trackers table, ended by a row with a null name.
extern const ExposedAttrSpec kTrackerAttrTable[];

class CvxTrkListThing : public CvxEntityListThing {
public:
    CvxTrkListThing(Fizlet* f, int line);
    FzlRef* Clone() override { return new CvxTrkListThing(fizlet, line); }
    int Count() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override;
};

class CvxObjTrkListThing : public CvxEntityListThing {
public:
    CvxObjTrkListThing(Fizlet* f, int line, int object);
    FzlRef* Clone() override { return new CvxObjTrkListThing(fizlet, line, idx[0]); }
    int Count() override;
    FzlRef* OpNew() override;

protected:
    FzlRef* MakeElem(int i, int line) override;
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override;

private:
    bool ObjectExists() const;
};

class CvxTrkThing : public CvxEntityThing {
public:
    CvxTrkThing(Fizlet* f, int line, TkInt tracker);
    FzlRef* Clone() override { return new CvxTrkThing(fizlet, line, index); }
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

protected:
    FzlRef* OwnAttr(const char* name, int line) override;
    int OwnSetAttr(const char* name, FzlRef* v, FzlRef* target) override;

private:
    FzlRef* PositionAttr(const char* name, int frame, int line);
    FzlRef* PlanarAttr(const char* name, int frame, int line);
    int HistorySet(const char* name, FzlRef* v, int frame);
    FzlRef* MethodCall(const char* name, Tab<FzlRef*>& args, int line, int& handled);
    FzlRef* ConstrainCorners(Tab<FzlRef*>& args, int line);
    // The zero-weighted recomputation with the facade's permission raised.
    void RunZWTNow();
};

// The binding of tracker t carrying line, or null when t is negative.
FzlRef* MakeTrkBinding(Fizlet* f, TkInt t, int line);

// The tracker a value names (a tracker binding, cells looked through), -1
// for anything else.
TkInt BoundTracker(FzlRef* v);
