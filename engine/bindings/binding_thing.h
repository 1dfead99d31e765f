#pragma once
// The common form of every script binding: a small FzlRef value that names
// one scene entity (or one list of entities) by index and reads or writes
// the scene store on every access; it keeps no scene data, and holding one
// neither locks nor keeps its entity.
//
// BindingClassSpec rows give each binding class its script class name, kind,
// printed name and comparison; CvxEntityThing adds the attribute search of an
// entity (the class's own names, then user attributes, then its attribute
// table) and CvxEntityListThing the 1-based list scheme with name lookup and
// the user-attribute methods.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/script/fizlet.h"
#include "engine/script/fzlref.h"

struct ExposedAttrSpec;

// How two bindings of one class compare.
enum BindingCompareRule : int {
    kCompareNever,     // 1: never equal
    kCompareAlways,    // 0: always equal
    kCompareIndices,   // the first unequal held index decides: this minus the other
    kCompareAllEqual,  // 0 when every held index is equal, else 1
    kCompareIdentity,  // -1, 0 or 1 by object identity
};

struct BindingClassSpec {
    const char* className;
    int kind;             // kFzlObject or kFzlList
    const char* printed;  // printf format of the printed name, one %d per printed index
    int held;             // indices the binding holds (up to 4)
    int8_t nameArgs[4];   // which held index each %d prints (-1: none)
    int8_t nameAdd[4];    // added to the printed index
    BindingCompareRule compare;
};

enum BindingClassId : int {
    kBindObjList,
    kBindCamList,
    kBindShotObjList,
    kBindObj,
    kBindChecklineList,
    kBindCheckline,
    kBindTrkList,
    kBindObjTrkList,
    kBindTrk,
    kBindMeshList,
    kBindMesh,
    kBindMeshVtxList,
    kBindMeshVtxColorList,
    kBindMeshNormList,
    kBindMeshTexCoList,
    kBindMeshFaceList,
    kBindMeshFace,
    kBindMeshQuadList,
    kBindMeshQuad,
    kBindLiteList,
    kBindLite,
    kBindShotList,
    kBindShot,
    kBindStereoShot,
    kBindShotPrepList,
    kBindPrepSet,
    kBindScene,
    kBindARGVList,
    kBindExtraPtList,
    kBindExtraPt,
    kBindFlexList,
    kBindFlex,
    kBindFlexSeedList,
    kBindFlexWayList,
    kBindCurveList,
    kBindFlexCurveList,
    kBindCurve,
    kBindCurveCPList,
    kBindCurveCP,
    kBindGlobal,
    kBindColorMapList,
    kBindLensPresetList,
    kBindShotSplineList,
    kBindSpline,
    kBindSplineVtxList,
    kBindSplineVtx,
    kBindPhaseList,
    kBindPhase,
    kBindPrefList,
    kBindPref,
    kBindColorPrefList,
    kBindColorPref,
    kBindFolderPrefList,
    kBindFolderPref,
    kBindNoteList,
    kBindNote,
    kBindBlipList,
    kBindBlip,
    kBindArboChildrenList,
    kBindMEdge,
    kBindKurveList,
    kBindKurve,
    kBindingClassCount,
};

extern const BindingClassSpec kBindingClasses[kBindingClassCount];

class CvxBindingThing : public FzlRef {
public:
    // Up to four held indices, in the order the class holds them.
    CvxBindingThing(Fizlet* f, int line, BindingClassId id, int i0 = -1, int i1 = -1, int i2 = -1,
                    int i3 = -1);

    FzlRef* Eval() override { return this; }
    int Kind() override { return Spec().kind; }
    const char* ClassName() override { return Spec().className; }
    void Name(char* buf, int size) override;
    // Called by the comparison operators only between values of one class
    // name; anything that is not a binding of this class is unequal (1).
    double Compare(FzlRef* other) override;

    const BindingClassSpec& Spec() const { return kBindingClasses[classId]; }

    BindingClassId classId;
    int idx[4];
};

// The binding of one entity of a node class. Attr and SetAttr first check
// that the index still names an entity: a binding left behind by deletions
// reads and writes nothing and reports "object index out of range".
class CvxEntityThing : public CvxBindingThing {
public:
    // userAttr: the attribute number of the entity's user-attribute list (-1:
    // none); table: the attribute table (null: none); pending: the
    // interpreter's pending-delete list of the kind (null: not deletable).
    CvxEntityThing(Fizlet* f, int line, BindingClassId id, int nodeClass, int index, int userAttr,
                   const ExposedAttrSpec* table, Tab<int> Fizlet::*pending, int i1 = -1);

    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    int OpDelete() override;
    int WillDelete() override;

    int nodeClass;
    int index;  // in the store
    int userAttr;
    const ExposedAttrSpec* table;
    Tab<int> Fizlet::*pending;

protected:
    // The class's own names, tried first; null or 0 when not one of them.
    virtual FzlRef* OwnAttr(const char* name, int line);
    virtual int OwnSetAttr(const char* name, FzlRef* v, FzlRef* target);
};

// A list binding: elements from 1 to Count, and by exact name.
class CvxEntityListThing : public CvxBindingThing {
public:
    // userClass, userAttr: the node class and per-entity attribute number
    // whose user-attribute methods the list answers (-1: none).
    CvxEntityListThing(Fizlet* f, int line, BindingClassId id, int i0 = -1, int userClass = -1,
                       int userAttr = -1);

    int Count() override = 0;
    FzlRef* Elem(int i, int line) override;
    FzlRef* Assoc(FzlRef* key, int line) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

    int userClass;
    int userAttr;

protected:
    // The binding of entity i (0-based, below Count) carrying line.
    virtual FzlRef* MakeElem(int i, int line) = 0;
    // True when the list's entities are found by name (else Assoc is the
    // standard error), and the name of entity i.
    virtual bool Named();
    virtual void EntityName(int i, RString& out);
    // The class's own methods; handled set to 1 when name was one of them.
    virtual FzlRef* OwnFunEval(const char* name, Tab<FzlRef*>& args, int line, int& handled);
};
