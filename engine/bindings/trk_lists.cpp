// The tracker lists: "Trk", every tracker of the scene in index order, and
// the trackers of one camera or moving object in the object's list order.

#include "engine/bindings/binding_support.h"
#include "engine/bindings/trk_bindings.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/trackers/tracker_record.h"

// Takes the facade's answer as it comes: a negative index from a link, opposite or new-tracker
// call becomes a null script value. Nothing checks the upper end here, so a binding can hold an
// index past the last tracker; FunEval tests the range on use.
FzlRef* MakeTrkBinding(Fizlet* f, TkInt t, int line) {
    return t >= 0 ? new CvxTrkThing(f, line, t) : nullptr;
}

// The index is returned unchecked and may belong to a tracker deleted since, so callers compare it
// with the current count before they use it.
TkInt BoundTracker(FzlRef* v) {
    auto* b = dynamic_cast<CvxTrkThing*>(BindingValue(v));
    return b ? b->index : -1;
}

// ---- "Trk" ----

CvxTrkListThing::CvxTrkListThing(Fizlet* f, int at)
    : CvxEntityListThing(f, at, kBindTrkList, -1, kClassTracker, kTkUserAttrs) {}

int CvxTrkListThing::Count() { return fizlet && fizlet->cvx ? fizlet->cvx->TNTracker() : 0; }
FzlRef* CvxTrkListThing::MakeElem(int i, int at) { return new CvxTrkThing(fizlet, at, i); }
void CvxTrkListThing::EntityName(int i, RString& out) { fizlet->cvx->GetTrackerName(i, out); }

// ---- One object's trackers ----

CvxObjTrkListThing::CvxObjTrkListThing(Fizlet* f, int at, int object)
    : CvxEntityListThing(f, at, kBindObjTrkList, object) {}

bool CvxObjTrkListThing::ObjectExists() const {
    return fizlet && fizlet->cvx && idx[0] >= 0 && idx[0] < fizlet->cvx->NObj();
}

// An object that no longer exists reads as an empty list, while OpNew reports an error for it.
int CvxObjTrkListThing::Count() { return ObjectExists() ? fizlet->cvx->NTracker(idx[0]) : 0; }

// Here i is a position in the object's own list, which the facade turns into the scene-wide
// tracker index that the binding keeps.
FzlRef* CvxObjTrkListThing::MakeElem(int i, int at) {
    return MakeTrkBinding(fizlet, fizlet->cvx->Tracker(idx[0], i), at);
}

void CvxObjTrkListThing::EntityName(int i, RString& out) {
    fizlet->cvx->GetTrackerName(fizlet->cvx->Tracker(idx[0], i), out);
}

FzlRef* CvxObjTrkListThing::OpNew() {
    if (!ObjectExists()) {
        if (fizlet) fizlet->ExecError("object index out of range", line);
        return nullptr;
    }
    return MakeTrkBinding(fizlet, fizlet->cvx->NewTracker(idx[0]), line);
}
