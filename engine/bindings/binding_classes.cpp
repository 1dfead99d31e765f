/*
 * Holds the table that describes each binding class and the behaviour the bindings share:
 * printing, comparing, attribute access, deletion marks and list lookup. A binding carries a class
 * id and up to four indices, and Name and Compare take their rules from the table row at that id.
 * Entity bindings check their index against the scene on each attribute access, then try several
 * sources in a fixed order until one answers. List bindings turn a script's number or name into a
 * 0-based index and leave building the element to MakeElem of the derived class. Derived classes
 * add their own names and methods through the Own hooks, which by default decline everything.
 */
#include <cstdio>
#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/binding_thing.h"
#include "engine/bindings/exposed_attr.h"
#include "engine/script/fizlet.h"

// Spec() indexes this table directly with the class id, so the rows must stand in the order of
// BindingClassId; a class added to one needs its place in the other. nameArgs lets the printed
// order differ from the held order: a CvxMeshQuad holding 7, 1, 2, 3 prints "CvxMeshQuad 1 2 3 7".
// nameAdd shifts only the printed number: a CvxKurve holding 2 and 0 prints "CvxKurve 2.1", while
// Compare still uses 2 and 0.
const BindingClassSpec kBindingClasses[kBindingClassCount] = {
    {"CvxObjList", 4, "CvxObjList", 0, {-1, -1, -1, -1}, {0, 0, 0, 0}, kCompareNever},  // CvxObjListThing
    {"CvxCamList", 4, "CvxCamList", 0, {-1, -1, -1, -1}, {0, 0, 0, 0}, kCompareNever},  // CvxCamListThing
    {"CvxShotObjList",
     4,
     "CvxShotObjList %d",
     1,
     {0, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},                                                              // CvxShotObjListThing
    {"CvxObj", 3, "CvxObj %d", 1, {0, -1, -1, -1}, {0, 0, 0, 0}, kCompareIndices},  // CvxObjThing
    {"CvxChecklineList",
     4,
     "CvxChecklineList %d",
     1,
     {0, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},  // CvxChecklineListThing
    {"CvxCheckline",
     3,
     "CvxCheckline %d.%d",
     2,
     {0, 1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},                                                                  // CvxChecklineThing
    {"CvxTrkList", 4, "CvxTrkList", 0, {-1, -1, -1, -1}, {0, 0, 0, 0}, kCompareNever},  // CvxTrkListThing
    {"CvxObjTrkList",
     4,
     "CvxObjTrkList %d",
     1,
     {0, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},                                                              // CvxObjTrkListThing
    {"CvxTrk", 3, "CvxTrk %d", 1, {0, -1, -1, -1}, {0, 0, 0, 0}, kCompareIndices},  // CvxTrkThing
    {"CvxMeshList", 4, "CvxMeshList", 0, {-1, -1, -1, -1}, {0, 0, 0, 0}, kCompareNever},  // CvxMeshListThing
    {"CvxMesh", 3, "CvxMesh %d", 1, {0, -1, -1, -1}, {0, 0, 0, 0}, kCompareIndices},      // CvxMeshThing
    {"CvxMeshVtxList",
     4,
     "CvxMeshVtxList",
     1,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxMeshVtxListThing
    {"CvxMeshVtxColorList",
     4,
     "CvxMeshVtxColorList",
     1,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxMeshVtxColorListThing
    {"CvxMeshNormList",
     4,
     "CvxMeshNormList",
     1,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxMeshNormListThing
    {"CvxMeshTexCoList",
     4,
     "CvxMeshTexCoList",
     1,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxMeshTexCoListThing
    {"CvxMeshFaceList",
     4,
     "CvxMeshFaceList",
     1,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxMeshFaceListThing
    {"CvxMeshFace",
     3,
     "CvxMeshFace %d %d",
     2,
     {0, 1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},  // CvxMeshFaceThing
    {"CvxMeshQuadList",
     4,
     "CvxMeshQuadList",
     0,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxMeshQuadListThing
    {"CvxMeshQuad",
     3,
     "CvxMeshQuad %d %d %d %d",
     4,
     {1, 2, 3, 0},
     {0, 0, 0, 0},
     kCompareAllEqual},                                                                   // CvxMeshQuadThing
    {"CvxLiteList", 4, "CvxLiteList", 0, {-1, -1, -1, -1}, {0, 0, 0, 0}, kCompareNever},  // CvxLiteListThing
    {"CvxLite", 3, "CvxLite %d", 1, {0, -1, -1, -1}, {0, 0, 0, 0}, kCompareIndices},      // CvxLiteThing
    {"CvxShotList", 4, "CvxShotList", 0, {-1, -1, -1, -1}, {0, 0, 0, 0}, kCompareNever},  // CvxShotListThing
    {"CvxShot", 3, "CvxShot %d", 1, {0, -1, -1, -1}, {0, 0, 0, 0}, kCompareIndices},      // CvxShotThing
    {"CvxStereoShot",
     3,
     "CvxStereoShot %d",
     1,
     {0, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},  // CvxStereoShotThing
    {"CvxShotPrepList",
     4,
     "CvxShotPrepList %d",
     1,
     {0, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},  // CvxShotPrepListThing
    {"CvxPrepSet",
     3,
     "CvxPrepSet %d/%d",
     2,
     {0, 1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},                                                                    // CvxPrepSetThing
    {"CvxScene", 3, "CvxScene", 0, {-1, -1, -1, -1}, {0, 0, 0, 0}, kCompareNever},        // CvxSceneThing
    {"CvxARGVList", 4, "CvxARGVList", 0, {-1, -1, -1, -1}, {0, 0, 0, 0}, kCompareNever},  // CvxARGVListThing
    {"CvxExtraPtList",
     4,
     "CvxExtraPtList",
     0,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxExtraPtListThing
    {"CvxExtraPt", 3, "CvxExtraPt %d", 1, {0, -1, -1, -1}, {0, 0, 0, 0}, kCompareIndices},  // CvxExtraPtThing
    {"CvxFlexList", 4, "CvxFlexList", 0, {-1, -1, -1, -1}, {0, 0, 0, 0}, kCompareNever},  // CvxFlexListThing
    {"CvxFlex", 3, "CvxFlex %d", 1, {0, -1, -1, -1}, {0, 0, 0, 0}, kCompareIndices},      // CvxFlexThing
    {"CvxFlexSeedList",
     4,
     "CvxFlexSeedList",
     1,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxFlexSeedListThing
    {"CvxFlexWayList",
     4,
     "CvxFlexWayList",
     1,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxFlexWayListThing
    {"CvxCurveList",
     4,
     "CvxCurveList",
     0,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxCurveListThing
    {"CvxFlexCurveList",
     4,
     "CvxFlexCurveList",
     1,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},  // CvxFlexCurveListThing
    {"CvxCurve", 3, "CvxCurve %d", 1, {0, -1, -1, -1}, {0, 0, 0, 0}, kCompareIndices},  // CvxCurveThing
    {"CvxCurveCPList",
     4,
     "CvxCurveCPList",
     1,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxCurveCPListThing
    {"CvxCurveCP",
     3,
     "CvxCurveCP %d.%d",
     2,
     {0, 1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},                                                                 // CvxCurveCPThing
    {"CvxGlobal", 3, "CvxGlobal", 0, {-1, -1, -1, -1}, {0, 0, 0, 0}, kCompareAlways},  // CvxGlobalThing
    {"CvxColorMapList",
     4,
     "CvxColorMapList",
     0,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxColorMapListThing
    {"CvxLensPresetList",
     4,
     "CvxLensPresetList",
     0,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxLensPresetListThing
    {"CvxShotSplineList",
     4,
     "CvxShotSplineList %d",
     1,
     {0, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},  // CvxShotSplineListThing
    {"CvxSpline", 3, "CvxSpline %d", 1, {0, -1, -1, -1}, {0, 0, 0, 0}, kCompareIndices},  // CvxSplineThing
    {"CvxSplineVtxList",
     4,
     "CvxSplineVtxList %d",
     1,
     {0, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},  // CvxSplineVtxListThing
    {"CvxSplineVtx",
     3,
     "CvxSplineVtx %d.%d",
     2,
     {0, 1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},  // CvxSplineVtxThing
    {"CvxPhaseList",
     4,
     "CvxPhaseList",
     0,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},                                                                      // CvxPhaseListThing
    {"CvxPhase", 3, "CvxPhase %d", 1, {0, -1, -1, -1}, {0, 0, 0, 0}, kCompareIndices},    // CvxPhaseThing
    {"CvxPrefList", 4, "CvxPrefList", 0, {-1, -1, -1, -1}, {0, 0, 0, 0}, kCompareNever},  // CvxPrefListThing
    {"CvxPref", 3, "CvxPref %d", 1, {0, -1, -1, -1}, {0, 0, 0, 0}, kCompareIndices},      // CvxPrefThing
    {"CvxColorPrefList",
     4,
     "CvxColorPrefList",
     0,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxColorPrefListThing
    {"CvxColorPref",
     3,
     "CvxColorPref %d",
     1,
     {0, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},  // CvxColorPrefThing
    {"CvxFolderPrefList",
     4,
     "CvxFolderPrefList",
     0,
     {-1, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareNever},  // CvxFolderPrefListThing
    {"CvxFolderPref",
     3,
     "CvxFolderPref %d",
     1,
     {0, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},  // CvxFolderPrefThing
    {"CvxNoteList", 4, "CvxNoteList", 0, {-1, -1, -1, -1}, {0, 0, 0, 0}, kCompareNever},  // CvxNoteListThing
    {"CvxNote", 3, "CvxNote %d", 1, {0, -1, -1, -1}, {0, 0, 0, 0}, kCompareIndices},      // CvxNoteThing
    {"CvxBlipList",
     4,
     "CvxBlipList %d",
     1,
     {0, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},                                                                // CvxBlipListThing
    {"CvxBlip", 3, "CvxBlip %d", 3, {0, -1, -1, -1}, {0, 0, 0, 0}, kCompareIndices},  // CvxBlipThing
    {"CvxArboChildrenList",
     4,
     "CvxArboChildrenList %d",
     1,
     {0, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},  // CvxArboChildrenListThing
    {"CvxMEdge", 3, "CvxMEdge %d,%d", 0, {0, 1, -1, -1}, {0, 0, 0, 0}, kCompareIdentity},  // CvxMEdgeThing
    {"CvxKurveList",
     4,
     "CvxKurveList %d",
     1,
     {0, -1, -1, -1},
     {0, 0, 0, 0},
     kCompareIndices},                                                                    // CvxKurveListThing
    {"CvxKurve", 3, "CvxKurve %d.%d", 2, {0, 1, -1, -1}, {0, 1, 0, 0}, kCompareIndices},  // CvxKurveThing
};

// Indices the caller does not give arrive as -1 from the defaults in the declaration. fizlet and
// line belong to the base class, so they are assigned in the body and not in the initializer list.
CvxBindingThing::CvxBindingThing(Fizlet* f, int at, BindingClassId id, int i0, int i1, int i2, int i3)
    : classId(id), idx{i0, i1, i2, i3} {
    fizlet = f;
    line = at;
}

void CvxBindingThing::Name(char* buf, int size) {
    if (!buf || size <= 0) return;
    const BindingClassSpec& s = Spec();
    // Slots without a printed index stay 0, so each argument handed to the format below has a
    // defined value.
    int a[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k)
        if (s.nameArgs[k] >= 0) a[k] = idx[s.nameArgs[k]] + s.nameAdd[k];
    // All four numbers are passed whatever the class; printf formatting ignores arguments beyond
    // those the format uses. A longer name is cut to fit and still ends in a terminator.
    std::snprintf(buf, size, s.printed, a[0], a[1], a[2], a[3]);
}

// The result is a signed difference, not a truth value: 0 means equal. The class's row picks the
// rule, and only its first held indices are looked at, so an index that is stored but not counted
// in held has no influence.
double CvxBindingThing::Compare(FzlRef* other) {
    CvxBindingThing* o = dynamic_cast<CvxBindingThing*>(other);
    // Indices of different classes are unrelated numbers, so the class ids must match before any
    // of them are compared.
    if (!o || o->classId != classId) return 1;
    const BindingClassSpec& s = Spec();
    switch (s.compare) {
        case kCompareNever:
            return 1;
        case kCompareAlways:
            return 0;
        case kCompareIndices:
            // Earlier indices outrank later ones: 2.5 against 2.3 gives 2, and 1.9 against 2.0
            // gives -1. One side becomes a double before the subtraction, so distant ints cannot
            // overflow.
            for (int k = 0; k < s.held; ++k)
                if (idx[k] != o->idx[k]) return static_cast<double>(idx[k]) - o->idx[k];
            return 0;
        case kCompareAllEqual:
            for (int k = 0; k < s.held; ++k)
                if (idx[k] != o->idx[k]) return 1;
            return 0;
        case kCompareIdentity:
            // The order comes from the objects' addresses, so two separate bindings differ here
            // even when their indices agree.
            return this == o ? 0 : (this < o ? -1 : 1);
    }
    // Reached only when a row carries a value outside the enum; such bindings count as unequal.
    return 1;
}

// The entity's index is stored twice, as idx[0] in the base and as index here. Name and Compare
// read the first, attribute access and deletion the second, so code that changes one must change
// the other. The optional i1 lands in idx[1].
CvxEntityThing::CvxEntityThing(Fizlet* f, int at, BindingClassId id, int cls, int i, int uattr,
                               const ExposedAttrSpec* attrs, Tab<int> Fizlet::*pend, int i1)
    : CvxBindingThing(f, at, id, i, i1),
      nodeClass(cls),
      index(i),
      userAttr(uattr),
      table(attrs),
      pending(pend) {}

// The defaults claim no name, which sends Attr and SetAttr on to the user attributes and then the
// table.
FzlRef* CvxEntityThing::OwnAttr(const char*, int) { return nullptr; }
int CvxEntityThing::OwnSetAttr(const char*, FzlRef*, FzlRef*) { return 0; }

FzlRef* CvxEntityThing::Attr(const char* name, int at) {
    // The interpreter is tested first because the range check dereferences it. An index of -1
    // passes that check, so the later steps can be reached with -1.
    if (!fizlet || !name || !BindingIndexInRange(*fizlet, nodeClass, index, at)) return nullptr;
    // The class's own names win over a user attribute or table entry of the same name. A null
    // result counts as "not mine", so the search goes on after it.
    if (FzlRef* v = OwnAttr(name, at)) return v;
    FzlRef* v = nullptr;
    // A true result from GetUAttr ends the search with v as it stands, even if v is null.
    if (userAttr >= 0 && fizlet->GetUAttr(name, nodeClass, index, userAttr, v)) return v;
    return table ? fizlet->SharedGet(name, table, at, nodeClass, index, -1) : nullptr;
}

// Follows the same order of sources as Attr, so a name is written where it would be read. No line
// is passed in, so errors are reported at the line stored in the binding.
int CvxEntityThing::SetAttr(const char* name, FzlRef* v, FzlRef* target) {
    if (!fizlet || !name || !BindingIndexInRange(*fizlet, nodeClass, index, line)) return 0;
    // Any nonzero result ends the search and is returned unchanged; 0 passes the name on.
    if (int done = OwnSetAttr(name, v, target)) return done;
    if (userAttr >= 0 && fizlet->SetUAttr(name, v, nodeClass, index, userAttr)) return 1;
    return table ? fizlet->SharedSet(v, target, name, table, line, nodeClass, index, -1) : 0;
}

// Only marks the index in the pending list of its kind; the store is not touched here. The list is
// a pointer to member, so it is applied to this binding's own interpreter. Returns 0 when the kind
// has no such list.
int CvxEntityThing::OpDelete() {
    if (!fizlet || !pending) return 0;
    fizlet->SetPending(fizlet->*pending, index, 1);
    return 1;
}

// Asks the same list that OpDelete marks, by index, so the answer does not depend on which binding
// of the entity asked for the deletion.
int CvxEntityThing::WillDelete() {
    return fizlet && pending ? fizlet->TestPending(fizlet->*pending, index) : 0;
}

// Hands on only the first index; the other three stay -1.
CvxEntityListThing::CvxEntityListThing(Fizlet* f, int at, BindingClassId id, int i0, int uclass, int uattr)
    : CvxBindingThing(f, at, id, i0), userClass(uclass), userAttr(uattr) {}

// A derived list that returns true here must also override EntityName, or each entity would be
// compared under an empty name.
bool CvxEntityListThing::Named() { return false; }
void CvxEntityListThing::EntityName(int, RString& out) { out = ""; }

// Clears handled so that the caller can tell "no such method" from a method whose result is null.
FzlRef* CvxEntityListThing::OwnFunEval(const char*, Tab<FzlRef*>&, int, int& handled) {
    handled = 0;
    return nullptr;
}

// With three entities, 1 to 3 are accepted and 3 becomes MakeElem(2), while 0 and 4 report an
// error. Count is asked on each call, so the limit follows the list as it is now.
FzlRef* CvxEntityListThing::Elem(int i, int at) {
    if (i < 1 || i > Count()) {
        if (fizlet) fizlet->ExecError("object index out of range", at);
        return nullptr;
    }
    return MakeElem(i - 1, at);
}

// Compares names one by one from the start, so the lowest index wins when two entities share a
// name.
FzlRef* CvxEntityListThing::Assoc(FzlRef* key, int at) {
    if (!Named()) return FzlRef::Assoc(key, at);
    // The key may be a variable, so its held value is taken before the kind is tested.
    FzlRef* k = BindingValue(key);
    if (!k || k->Kind() != kFzlString) {
        if (fizlet) fizlet->ExecError("bad associative key", at);
        return nullptr;
    }
    RString want;
    k->Str(want);
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        RString name;
        EntityName(i, name);
        if (name.Cmp(want) == 0) return MakeElem(i, at);
    }
    // An unknown name gives null without reporting an error, unlike a key that is not a string.
    return nullptr;
}

// User-attribute methods come first, then the class's own, then the base class, so a name claimed
// early hides the same name further on. Lists built without a user class skip the first step.
FzlRef* CvxEntityListThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (fizlet && userClass >= 0) {
        FzlRef* out = nullptr;
        if (fizlet->FunUAttr(name, userClass, userAttr, args, out)) return out;
    }
    int handled = 0;
    FzlRef* out = OwnFunEval(name, args, at, handled);
    // The flag decides, not the pointer: a method of the class may return null, and that must not
    // send its name on to the base class.
    if (handled) return out;
    return FzlRef::FunEval(name, args, at);
}
