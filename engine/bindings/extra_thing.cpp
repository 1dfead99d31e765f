// The extra-point list and one point's binding. Positions are stored in the
// engine's axes and shown in the script's axis mode; projections give the
// normalised image coordinates of the point in an object's camera image.


#include "engine/bindings/binding_support.h"
#include "engine/bindings/extra_bindings.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/handles.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

// Both the list's and the point's constructor hand this to their base class, so the two cannot
// disagree about it.
constexpr int kExtraUserAttrs = 3;

using BindingArgs::Is;

// SelectedThing hands over an object that is deleted here, and it may be null when nothing is
// selected. The kind is compared as well as the index, because a thing of another kind can carry
// the same index. The answer is worked out before the delete, since it reads the object.
bool SelectedIsExtra(CvxI* app, int p) {
    Thing* t = app->SelectedThing();
    const bool mine = t && t->Kind() == kThingExtra && t->Index() == p;
    delete t;
    return mine;
}

}  // namespace

// The row with the null name ends the table. Names missing here, such as "isSelected",
// "willDelete" and the projections, are answered by OwnAttr and OwnSetAttr instead.
const ExposedAttrSpec kExtraAttrTable[] = {
    {"nm", 0, 0, -1, 0},    {"uniqueID", kAttrReadOnly, 2, -1, 0},
    {"color", 0, 4, -1, 0}, {"show", 0, 5, -1, 0},
    {"lock", 0, 6, -1, 0},  {"isExported", 0, 7, -1, 0},
    {nullptr, 0, 0, 0, 0},
};

// Only the sign is tested, so an index past the last point still gets a binding; FunEval checks
// the range at each call.
FzlRef* MakeExtraBinding(Fizlet* f, int p, int at) {
    return p >= 0 ? new CvxExtraPtThing(f, at, p) : nullptr;
}

// ---- "Extra" ----

CvxExtraPtListThing::CvxExtraPtListThing(Fizlet* f, int at)
    : CvxEntityListThing(f, at, kBindExtraPtList, -1, kClassExtra, kExtraUserAttrs) {}

int CvxExtraPtListThing::Count() { return fizlet && fizlet->cvx ? fizlet->cvx->NExtra() : 0; }
FzlRef* CvxExtraPtListThing::MakeElem(int i, int at) { return new CvxExtraPtThing(fizlet, at, i); }
void CvxExtraPtListThing::EntityName(int i, RString& out) { fizlet->cvx->GetExtraName(i, out); }

// AddExtra returns the index of the point it made, and the new binding holds just that index.
FzlRef* CvxExtraPtListThing::OpNew() {
    if (!fizlet || !fizlet->cvx) return nullptr;
    return new CvxExtraPtThing(fizlet, line, fizlet->cvx->AddExtra());
}

// ---- One point ----

CvxExtraPtThing::CvxExtraPtThing(Fizlet* f, int at, int point)
    : CvxEntityThing(f, at, kBindExtraPt, kClassExtra, point, kExtraUserAttrs, kExtraAttrTable,
                     &Fizlet::pendExtras) {}

// The name is tested before any projecting, so callers can offer any name and go on to their next
// case on null. Spellings with a leading p give the same values: "pu" and "u" both return p.x.
FzlRef* CvxExtraPtThing::Projection(const char* name, int q) {
    const bool front = Is(name, "inFront"), u = Is(name, "u") || Is(name, "pu"),
               v = Is(name, "v") || Is(name, "pv"), uv = Is(name, "uv") || Is(name, "puv");
    if (!front && !u && !v && !uv) return nullptr;
    CvxI* app = fizlet->cvx;
    const int f = fizlet->Frame();
    Map3DUV map(app);
    map.SetOverall(Transform(1.0), f, q);
    PoinT p(0, 0);
    // One call yields both answers: the return value serves "inFront", and p receives the image
    // coordinates for the other names.
    const int inFront = map.ToUV(app->GetExtraPos(index, f), &p);
    if (front) return NewFzlDbl(fizlet, inFront, 0);
    if (u) return NewFzlDbl(fizlet, p.x, 0);
    if (v) return NewFzlDbl(fizlet, p.y, 0);
    return NewFzlPoint(fizlet, p, 0);
}

FzlRef* CvxExtraPtThing::OwnAttr(const char* name, int) {
    CvxI* app = fizlet->cvx;
    const int f = fizlet->Frame();
    // With no valid frame the position reads as the zero vector, and the store is not asked.
    const Vector pos = f >= 0 ? app->GetExtraPos(index, f) : Vector(0, 0, 0);
    if (FzlRef* v = fizlet->OfferVector(pos, name, kFzlToScript, "")) return v;
    if (Is(name, "isSelected")) return NewFzlDbl(fizlet, SelectedIsExtra(app, index) ? 1 : 0, 0);
    // Read as a plain attribute, a projection uses the active object; FunEval takes the object as
    // an argument instead.
    if (FzlRef* v = Projection(name, app->activeObj)) return v;
    if (Is(name, "willDelete")) return NewFzlDbl(fizlet, fizlet->TestPending(fizlet->pendExtras, index), 0);
    return nullptr;
}

int CvxExtraPtThing::SetAttr(const char* name, FzlRef* value, FzlRef* target) {
    // A locked point keeps its position and the engine says why; the write
    // is reported as not done rather than handled.
    FzlRef* v = BindingValue(value);
    // OwnSetAttr writes the position without looking at the lock, so the lock has to be tested
    // before the write is passed on. The range test stands before GetExtraLock because that call
    // uses the index. Other names, and values that are not vectors, pass through even when the
    // point is locked.
    if (fizlet && fizlet->cvx && name && Is(name, "vec") && v && v->Kind() == kFzlVector &&
        BindingIndexInRange(*fizlet, kClassExtra, index, line) && fizlet->cvx->GetExtraLock(index)) {
        fizlet->cvx->ReportLocked();
        return 0;
    }
    return CvxEntityThing::SetAttr(name, value, target);
}

int CvxExtraPtThing::OwnSetAttr(const char* name, FzlRef* value, FzlRef*) {
    CvxI* app = fizlet->cvx;
    FzlRef* v = BindingValue(value);
    const int kind = v ? v->Kind() : 0;
    if (Is(name, "willDelete")) {
        // A missing value clears the mark.
        fizlet->SetPending(fizlet->pendExtras, index, kind == kFzlNumber ? ScriptInt(v->Dbl()) : 0);
        return 1;
    }
    if (Is(name, "isSelected") && kind == kFzlNumber) {
        const double d = v->Dbl();
        // The number is not cut to an integer, so 0.5 selects the point, and so does NaN.
        if (d != 0 || d != d) {
            ExtraThing t(app, index);
            app->SelectThing(&t);
        } else if (SelectedIsExtra(app, index)) {
            // Writing zero clears the selection only when this point holds it, so deselecting one
            // point leaves another selected thing alone.
            app->SelectThing(nullptr);
        }
        return 1;
    }
    if (Is(name, "vec") && kind == kFzlVector) {
        double c[3];
        v->Components(c);
        Vector p(c[0], c[1], c[2]);
        // The script's components are turned into the engine's axes before they are stored for the
        // current frame.
        fizlet->Demangle(p, 0);
        app->SetExtraPos(index, fizlet->Frame(), p);
        return 1;
    }
    return 0;
}

FzlRef* CvxExtraPtThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (fizlet && fizlet->cvx && name && BindingIndexInRange(*fizlet, kClassExtra, index, at)) {
        if (args.Count() == 1) {
            auto* q = dynamic_cast<CvxBindingThing*>(BindingValue(args[0]));
            // The class name is checked before idx[0] is taken as an object index, since other
            // bindings keep other indices there. A name that is no projection falls through to the
            // base class.
            if (q && Is(q->ClassName(), "CvxObj") && q->idx[0] >= 0 && q->idx[0] < fizlet->cvx->NObj())
                if (FzlRef* r = Projection(name, q->idx[0])) return r;
        } else if (args.Count() == 0 && Is(name, "Clone")) {
            // The script's Clone adds a new point to the scene, whereas the C++ Clone method only
            // makes a second binding of the same point.
            return new CvxExtraPtThing(fizlet, at, fizlet->cvx->CloneExtra(index));
        }
    }
    return FzlRef::FunEval(name, args, at);
}
