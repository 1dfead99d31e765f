// The lens-calibration tools handed to scripts. The grid analysis handles
// its own numbers and calls here; every other name goes to the tool, whose
// values are converted to and from script values.

#include <cstdio>
#include <vector>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/binding_thing.h"
#include "engine/bindings/groovy_bindings.h"
#include "engine/bindings/mesh_bindings.h"
#include "engine/autotrack/veltrar.h"
#include "engine/lens/groovy.h"
#include "engine/lens/strait.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/values.h"

namespace {

using BindingArgs::Is;

// Wraps lens tools as script objects and moves values between the two sides. ToKv turns a script
// value into the tool's KvValue and FromKv turns a KvValue back, so the generic Attr, SetAttr and
// FunEval can pass names straight to the tool. The bindings share ownership of a tool through its
// refCount, which the base constructor raises and the destructor lowers. The grid binding answers
// a few names itself and hands the rest to the base; the other two add just a typed pointer to the
// same tool.
KvValue ToKv(FzlRef* value) {
    FzlRef* v = BindingValue(value);
    KvValue k;
    if (!v) return k;
    switch (v->Kind()) {
        case kFzlNumber:
            return KvValue::Number(v->Dbl());
        case kFzlString: {
            RString s;
            v->Str(s);
            return KvValue::Text(s);
        }
        case kFzlPoint: {
            double c[2] = {0, 0};
            v->Components(c);
            return KvValue::Point(PoinT(c[0], c[1]));
        }
        default:
            break;
    }
    auto* b = dynamic_cast<CvxBindingThing*>(v);
    if (b && Is(b->ClassName(), "CvxMesh")) {
        k.kind = KvValue::kMesh;
        k.mesh = b->idx[0];
    }
    return k;
}

// Counterpart of ToKv: number, text, point and mesh come back as new script values carrying the
// call's line. Another kind, including that of a result the tool left unset, gives null.
FzlRef* FromKv(Fizlet* f, const KvValue& k, int at) {
    switch (k.kind) {
        case KvValue::kNumber:
            return NewFzlDbl(f, k.num, at);
        case KvValue::kString:
            return NewFzlStr(f, k.str, at);
        case KvValue::kPoint:
            return NewFzlPoint(f, k.pt, at);
        case KvValue::kMesh:
            return MakeMeshBinding(f, k.mesh, at);
        default:
            return nullptr;
    }
}

// The tool's reason when it gave one, else the fallback.
const char* Reason(const KvLensSolver* g, const char* fallback) {
    const char* m = g->LastMessage();
    return m && *m ? m : fallback;
}

}  // namespace

// Takes a share in the tool, which must not be null: the count is raised here without a check. The
// derived constructors meet this by creating a tool when they are handed none.
CvxLensToolThing::CvxLensToolThing(Fizlet* f, int o, KvLensSolver* t, int at, const char* cls)
    : object(o), tool(t), className(cls) {
    fizlet = f;
    line = at;
    ++tool->refCount;
}

CvxLensToolThing::~CvxLensToolThing() {
    // The last binding to let go deletes the tool, so a pointer kept elsewhere without a count of
    // its own dangles from here on.
    if (--tool->refCount <= 0) delete tool;
}

void CvxLensToolThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "%s %p", className, static_cast<void*>(tool));
}

// Two bindings are equal when they wrap the same tool, even if they are separate script objects;
// something that is no lens tool compares as 1.
double CvxLensToolThing::Compare(FzlRef* other) {
    auto* o = dynamic_cast<CvxLensToolThing*>(other);
    if (!o) return 1;
    return tool == o->tool ? 0 : (tool < o->tool ? -1 : 1);
}

FzlRef* CvxLensToolThing::Attr(const char* name, int at) {
    if (!name) return nullptr;
    KvValue out;
    if (tool->Attr(name, out)) return FromKv(fizlet, out, at);
    fizlet->ExecError("No such attribute", at);
    return nullptr;
}

int CvxLensToolThing::SetAttr(const char* name, FzlRef* value, FzlRef*) {
    if (!name) return 0;
    FzlRef* v = BindingValue(value);
    const KvValue k = ToKv(v);
    // A missing value reaches the tool as a null pointer, which keeps it distinct from a value of
    // a kind ToKv cannot carry: that one arrives as a default KvValue.
    if (tool->SetAttr(name, v ? &k : nullptr)) return 1;
    fizlet->ExecError(Reason(tool, "No such attribute"), line);
    return 0;
}

FzlRef* CvxLensToolThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (!name) return FzlRef::FunEval(name, args, at);
    const int n = args.Count();
    std::vector<KvValue> kv;
    kv.reserve(n);
    for (int i = 0; i < n; ++i) kv.push_back(ToKv(args[i]));
    KvValue result;
    // Three outcomes: done converts the result, refused raises the tool's own reason at the call's
    // line, and an unknown name falls through to the base class with the original script
    // arguments.
    switch (tool->FunEval(name, kv, result)) {
        case kKvDone:
            return FromKv(fizlet, result, at);
        case kKvRefused:
            fizlet->ExecError(Reason(tool, "refused"), at);
            return nullptr;
        default:
            return FzlRef::FunEval(name, args, at);
    }
}

CvxGroovyThing::CvxGroovyThing(Fizlet* f, int o, Groovy* g, int at)
    : CvxLensToolThing(f, o, g ? g : new Groovy(f->cvx, o), at, "CvxGroovy"),
      groovy(static_cast<Groovy*>(tool)) {}

FzlRef* CvxGroovyThing::Attr(const char* name, int at) {
    // Answered from the grid analysis before the tool is asked, so these two names hide attributes
    // of the same name in the tool.
    if (name && Is(name, "gridaspadj")) return NewFzlDbl(fizlet, groovy->gridAspAdj, at);
    if (name && Is(name, "mintrackers")) return NewFzlDbl(fizlet, groovy->minTrackers, at);
    return CvxLensToolThing::Attr(name, at);
}

int CvxGroovyThing::SetAttr(const char* name, FzlRef* value, FzlRef* target) {
    FzlRef* v = BindingValue(value);
    // Just a real number is stored directly. Another kind or a missing value for these names goes
    // on to the tool's SetAttr, which decides whether to report it.
    const bool number = name && v && v->Kind() == kFzlNumber;
    if (number && Is(name, "gridaspadj")) {
        groovy->gridAspAdj = v->Dbl();
        return 1;
    }
    if (number && Is(name, "mintrackers")) {
        groovy->minTrackers = ScriptInt(v->Dbl());
        return 1;
    }
    return CvxLensToolThing::SetAttr(name, value, target);
}

FzlRef* CvxGroovyThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (!name) return FzlRef::FunEval(name, args, at);
    const int n = args.Count();
    // Stays null unless there is exactly one argument, so RemoveRolling with another count, or
    // with a value that is no number, is passed on to the tool.
    FzlRef* a = n == 1 ? BindingValue(args[0]) : nullptr;
    if (Is(name, "RemoveRolling") && a && a->Kind() == kFzlNumber) {
        groovy->RemoveRolling(a->Dbl());
        return nullptr;
    }
    if (n == 0) {
        // The comma runs the call first and then yields null, as these calls have no result for
        // the script.
        if (Is(name, "SavePath")) return groovy->SavePath(), nullptr;
        if (Is(name, "GetTrackers")) return groovy->GetTrackers(), nullptr;
        if (Is(name, "SaveTrk")) return groovy->SaveTrk(), nullptr;
    }
    // "SetErrors" and "FrameErr" go through the tool, which refuses them
    // without a lens model and keeps the frame inside the analysis: the grid
    // fit itself reads the tracks at any frame it is given.
    return CvxLensToolThing::FunEval(name, args, at);
}

CvxVeltrarThing::CvxVeltrarThing(Fizlet* f, int o, Veltrar* v, int at)
    : CvxLensToolThing(f, o, v ? v : new Veltrar(f->cvx, o), at, "CvxVeltrar"),
      veltrar(static_cast<Veltrar*>(tool)) {}

CvxStraitThing::CvxStraitThing(Fizlet* f, int o, Strait* s, int at)
    : CvxLensToolThing(f, o, s ? s : new Strait(f->cvx, o), at, "CvxStrait"),
      strait(static_cast<Strait*>(tool)) {}
