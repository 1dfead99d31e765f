// The anamorphic-distance compensator handed to scripts: the tool is built
// once for its object, mesh, placement and frame and owned by the value.

#include <cstdio>
#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/tool_bindings.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/values.h"

// Takes over a tool that is already built; the other values are plain copies kept beside it, and
// of these only object and frame are read again here, by Name and Compare.
CvxADCompensatorThing::CvxADCompensatorThing(int o, int m, int fl, const Transform& t, int f,
                                             std::unique_ptr<AnamorphicDistanceCompensator> c)
    : object(o), mesh(m), flag(fl), xf(t), frame(f), comp(std::move(c)) {}

CvxADCompensatorThing* CvxADCompensatorThing::Construct(Fizlet* fz, int o, int m, int fl, const Transform& t,
                                                        int f, int at) {
    CvxI* app = fz->cvx;
    // A negative mesh selects the constructor without mesh, which also leaves out the flag;
    // otherwise the placement goes in by address.
    auto c = m < 0 ? std::make_unique<AnamorphicDistanceCompensator>(app, o, t, f)
                   : std::make_unique<AnamorphicDistanceCompensator>(app, o, m, &t, f, fl);
    auto* b = new CvxADCompensatorThing(o, m, fl, t, f, std::move(c));
    b->fizlet = fz;
    b->line = at;
    return b;
}

void CvxADCompensatorThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "CvxADCompensator %d f%d", object, frame);
}

double CvxADCompensatorThing::Compare(FzlRef* other) {
    auto* o = dynamic_cast<CvxADCompensatorThing*>(other);
    if (!o) return 1;
    // Object decides before frame, while mesh, flag and placement take no part: objects 5 and 3
    // give 2, and the same object at frames 10 and 12 gives -2.
    return object != o->object ? object - o->object : frame - o->frame;
}

FzlRef* CvxADCompensatorThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    const bool comp1 = std::strcmp(name, "Compensate") == 0, decomp = std::strcmp(name, "Decompensate") == 0;
    // Stays null unless there is exactly one argument, so a wrong count or a non-vector falls
    // through to the base class even for the two known names.
    FzlRef* v = args.Count() == 1 ? BindingValue(args[0]) : nullptr;
    if ((comp1 || decomp) && v && v->Kind() == kFzlVector) {
        double c[3];
        v->Components(c);
        const Vector p(c[0], c[1], c[2]);
        return NewFzlVector(fizlet, comp1 ? comp->Compensate(p) : comp->Decompensate(p), at);
    }
    return FzlRef::FunEval(name, args, at);
}
