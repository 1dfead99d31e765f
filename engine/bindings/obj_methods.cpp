// The methods of an object binding: thin calls into the engine, matched by
// exact name and argument shape; anything else ends in the base error.

#include <cmath>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/groovy_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/tool_bindings.h"
#include "engine/hierarchy/arb_attrs.h"
#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/phases/regular_phases.h"
#include "engine/scene/autoplace.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "engine/trackers/erratic.h"

using namespace BindingArgs;

namespace {

// Does not check the argument itself: the caller must already know from Shape, IsKind or a null
// test that argument i exists.
double D(Tab<FzlRef*>& args, int i) { return Arg(args, i)->Dbl(); }

// Reads a list's two points into the box; false with the error reported.
bool BoxOf(Fizlet* fz, FzlRef* list, DRect& box, int line) {
    if (!list || !Is(list->ClassName(), "List")) {
        fz->ExecError("bboxIn must be a list of points", line);
        return false;
    }
    FzlRef* p[2] = {nullptr, nullptr};
    // The loop stops at the first entry that is missing or not a point, so both pointers are valid
    // once ok has survived it.
    bool ok = list->Count() == 2;
    for (int i = 0; ok && i < 2; ++i) {
        p[i] = BindingValue(list->children.Count() > i ? list->children[i] : nullptr);
        ok = p[i] && Is(p[i]->ClassName(), "Point");
    }
    if (!ok) {
        fz->ExecError("bboxIn must be a list of two points", line);
        return false;
    }
    double a[2], b[2];
    p[0]->Components(a);
    p[1]->Components(b);
    // The first point gives left and top, the second right and bottom. They are taken in the order
    // given, not sorted, and box is written only on success.
    box = DRect{a[0], a[1], b[0], b[1]};
    return true;
}

}  // namespace

// Checks the index before each call, because a binding can outlive its object. A call that
// MethodCall does not take, or that never reaches it, goes on to the base FunEval.
FzlRef* CvxObjThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    int handled = 0;
    FzlRef* out = nullptr;
    if (fizlet && name && BindingIndexInRange(*fizlet, kClassObject, index, at))
        out = MethodCall(name, args, at, handled);
    return handled ? out : FzlRef::FunEval(name, args, at);
}

// handled starts as 1, so a return from any branch counts as a finished call, including the many
// that answer null. Only a branch that sets it back to 0, or the end of the method, passes the
// call on. A name whose arguments do not fit simply runs on through the later tests.
FzlRef* CvxObjThing::MethodCall(const char* name, Tab<FzlRef*>& args, int at, int& handled) {
    handled = 1;
    CvxI* app = fizlet->cvx;
    const int o = index;
    const int f = fizlet->Frame();
    const int n = args.Count();
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, at); };

    // ---- Paths and field of view ----
    if (n == 0) {
        // The comma form runs a call for its effect and returns null as the script's answer. With
        // arguments, these names match nothing here and end as not handled.
        if (Is(name, "ClearSeedTrans")) return app->ClearObjSeed(o, -1, -1), nullptr;
        if (Is(name, "ClearSolveTrans")) return app->DeleteObjHistory(o), nullptr;
        if (Is(name, "ClearSeedFOV")) return app->ClearObjFOVSeed(o, -1, -1), nullptr;
        if (Is(name, "ClearSolveFOV")) return app->DeleteObjFOVHistory(o), nullptr;
        if (Is(name, "RecalcSolvePath")) return app->CalcPathSpline(o, 0, 1), nullptr;
        if (Is(name, "RecalcSeedPath")) return app->CalcPathSpline(o, 1, 1), nullptr;
        if (Is(name, "RecalcSolveFOV")) return app->CalcFOVSpline(o, 0, 1), nullptr;
        if (Is(name, "RecalcSeedFOV")) return app->CalcFOVSpline(o, 1, 1), nullptr;
    }
    // Each row pairs a script name with a seed flag and a member of ObjectAccess, which is why app
    // is cast to that base for the call.
    static const struct {
        const char* name;
        int seed;
        void (ObjectAccess::*filter)(Pint, int, int, int);
    } kFilters[] = {
        {"FilterSolvePath", 0, &ObjectAccess::FilterPathTrack},
        {"FilterSeedPath", 1, &ObjectAccess::FilterPathTrack},
        {"FilterSolveDistance", 0, &ObjectAccess::FilterDistanceTrack},
        {"FilterSeedDistance", 1, &ObjectAccess::FilterDistanceTrack},
        {"FilterSolveFOV", 0, &ObjectAccess::FilterFOVTrack},
        {"FilterSeedFOV", 1, &ObjectAccess::FilterFOVTrack},
    };
    // Takes no arguments or two numbers. FilterSeedFOV(3, 2) becomes FilterFOVTrack(o, 1, 3, 2);
    // without arguments both numbers are passed as -1.
    for (const auto& flt : kFilters)
        if (Is(name, flt.name) && (n == 0 || Shape(args, {kFzlNumber, kFzlNumber}))) {
            (static_cast<ObjectAccess&>(*app).*flt.filter)(o, flt.seed, n ? R(args, 0) : -1,
                                                           n ? R(args, 1) : -1);
            return nullptr;
        }
    if (Is(name, "SoftSetWithKey") && Shape(args, {kFzlNumber, kFzlNumber}))
        return app->SetSolverAxisLock(o, f, R(args, 0), R(args, 1)), nullptr;
    if (Is(name, "SoftTruncate") && Shape(args, {kFzlNumber}))
        return app->TruncateSolverAxisLock(o, f, R(args, 0)), nullptr;
    if (Is(name, "ApplyTransform") && Shape(args, {kFzlNumber, kFzlTransform, kFzlNumber, kFzlNumber})) {
        Transform t;
        double c[12];
        Arg(args, 1)->Components(c);
        // Same layout as for a mesh: nine rotation numbers row by row, then the translation.
        // Demangle must follow before the engine gets the transform, since it comes from the
        // script.
        for (int i = 0; i < 9; ++i) t.r[i / 3][i % 3] = c[i];
        for (int i = 0; i < 3; ++i) t.t[i] = c[9 + i];
        fizlet->Demangle(t, 0);
        app->ApplyTransform(o, f, D(args, 0), t, R(args, 3), R(args, 2));
        return nullptr;
    }
    if (Is(name, "AutoPlace") && Shape(args, {kFzlNumber})) {
        PassThruPhase* phase = NewPassThru(app);
        if (phase) {
            Autoplace placer(phase);
            Pint target = o;
            placer.Place(target, nullptr, R(args, 0));
            delete phase;
        }
        return nullptr;
    }
    if (Is(name, "UpdateZWT") && n == 0) {
        // Raised and lowered as a count rather than set and cleared, so a count that was already
        // above zero is the same after the call.
        app->enableZwtCalc++;
        app->UpdateZWT(o);
        app->enableZwtCalc--;
        return nullptr;
    }
    if (Is(name, "ClearSelect") && n == 0) return app->ClearSelection(), nullptr;
    if (Is(name, "insideSplines") && n == 1 && IsKind(args, 0, kFzlPoint)) {
        double p[2];
        Arg(args, 0)->Components(p);
        return num(app->IsInsideActiveRegion(o, f, PoinT(p[0], p[1])) ? 1 : 0);
    }

    // ---- Copies, reports and tools ----
    const bool camera = app->GetObjEffCamera(o) == o;
    // Here a camera is an object that is its own effective camera. For one, both names run on to
    // the end and are reported as not handled.
    if ((Is(name, "Clone") || Is(name, "CloneAlone")) && !camera) {
        const Pint copy = app->CloneObj(o, Is(name, "CloneAlone") ? 1 : 0);
        return MakeObjBinding(fizlet, copy, line);
    }
    if (Is(name, "TrackerCleanup")) {
        RString report;
        app->CleanupWithoutUI(o, report);
        return NewFzlStr(fizlet, report, at);
    }
    if (Is(name, "FindErratic") && n == 1 && Arg(args, 0)) {
        RString settings;
        Arg(args, 0)->Str(settings);
        Erratic finder(app, o);
        finder.SetParams(settings);
        Tab<TkInt> found;
        RString report;
        finder.Driver(found, report);
        // The old selection stays until the search has finished; then it is replaced by the
        // trackers found.
        app->ClearSelection();
        for (int i = 0; i < found.Count(); ++i) app->SetSelected(found[i], 1);
        return NewFzlStr(fizlet, report, 0);
    }
    if (Is(name, "Unsolve") && n == 5) {
        // All five arguments are read as numbers below, so one missing value makes the whole call
        // unhandled before anything is unsolved.
        for (int i = 0; i < 5; ++i)
            if (!Arg(args, i)) return handled = 0, nullptr;
        RString report;
        app->Unsolve(o, R(args, 0), R(args, 1), R(args, 2), R(args, 3), R(args, 4), report);
        return NewFzlStr(fizlet, report, 0);
    }
    if (Is(name, "Groovy")) return new CvxGroovyThing(fizlet, o, nullptr, at);
    if (Is(name, "Veltrar")) return new CvxVeltrarThing(fizlet, o, nullptr, at);
    if (Is(name, "Strait")) return new CvxStraitThing(fizlet, o, nullptr, at);

    // ---- Hierarchy tracking ----
    if (Is(name, "ArboTrack")) return num(app->ArbSolve(o, f, -99, fizlet->recalcSplines));
    if (Is(name, "ArbUpdateTotalError")) return app->UpdateObjArbTotalError(o), nullptr;
    if (Is(name, "ArbMakeRoot")) return num(app->ArbReRoot(o));
    if (Is(name, "ArbUpdatedVertices")) {
        const Mint stamp = app->GetObjArbMeshStamp(o);
        // A negative stamp means there is nothing to update, and the call still counts as handled.
        if (stamp >= 0) app->UpdateObjArbVFData(o, stamp, nullptr, nullptr);
        return nullptr;
    }
    if (Is(name, "ArbClearVertices")) {
        app->ClearObjArbVertData(o);
        app->ClearObjArbFaceData(o);
        return nullptr;
    }
    if (Is(name, "ArbReadVertexWeights") && n == 0) {
        const char* msg = app->ReadObjArbVtxWeights(o);
        return NewFzlStr(fizlet, msg ? msg : "", at);
    }
    if (Is(name, "ArbExpandWeights") && Shape(args, {kFzlNumber}))
        return app->ExpandArbVertexWeight(o, D(args, 0)), nullptr;
    if (Is(name, "ArbAutoWeight") && n == 1 && Arg(args, 0)) {
        const Mint base = app->GetObjArbBaseMesh(o);
        if (base >= 0) app->AutoGenerateArbWeights(base, R(args, 0));
        return nullptr;
    }
    if (Is(name, "Unwrap") && Shape(args, {kFzlString, kFzlNumber, kFzlNumber})) {
        RString file;
        Arg(args, 0)->Str(file);
        return num(app->MeshUnwrap(app->GetObjArbBaseMesh(o), file, R(args, 1), R(args, 2)));
    }
    if (Is(name, "ArbVertexWeight") && Shape(args, {kFzlNumber})) {
        const int v = ZeroBased(R(args, 0));
        const int i = app->FindObjArbVert(o, v);
        // A vertex that is not listed weighs 0. A listed one has its own weight only when there
        // are as many weights as vertices; otherwise it counts as fully weighted and answers 1.
        if (i < 0) return num(0);
        if (app->NObjArbWeights(o) == app->NObjArbVertIdxs(o)) return num(app->GetObjArbVertWei(o, i));
        return num(1);
    }
    if (Is(name, "ArbSetVertexWeight") && n >= 2 && IsKind(args, 0, kFzlNumber) &&
        IsKind(args, 1, kFzlNumber)) {
        const int v = ZeroBased(R(args, 0));
        double w = D(args, 1);
        if (w > 1) w = 1;
        // Every object record holds the weight list, empty until weights are
        // given: an empty one counts as absent.
        const bool weighted = app->NObjArbWeights(o) > 0;
        // p receives the place where a missing vertex belongs. The vertex list and the weight list
        // run in parallel, so an insertion or deletion in one is repeated at the same place in the
        // other when weights exist.
        int p = 0;
        const int i = app->FindObjArbVert(o, v, &p);
        // Zero or less removes the vertex instead of storing a weight of 0; a vertex that was not
        // listed is left alone.
        if (w <= 0) {
            if (i >= 0) {
                app->Delete(1, kClassObject, o, kArbVertIdxs, i);
                if (weighted) app->Delete(1, kClassObject, o, kArbWeights, i);
            }
            return nullptr;
        }
        if (i < 0) {
            app->Insert(1, kClassObject, o, kArbVertIdxs, p);
            if (weighted) app->Insert(1, kClassObject, o, kArbWeights, p);
        } else {
            p = i;
        }
        app->SetObjArbVertIdx(o, p, v);
        // Without stored weights the number is dropped and the vertex reads back as 1. The
        // exception is an entry at place 0 with a third argument given, whose weight is written
        // even though the list was empty.
        if (weighted || (p == 0 && n >= 3)) app->SetObjArbVertWei(o, p, static_cast<float>(w));
        return nullptr;
    }

    // ---- Advanced lens parameters ----
    const int type = app->GetObjAdvLensType(o);
    const int count = app->GetObjNumAdvLensParm(o);
    if (Is(name, "LensNParam") && n == 0) return num(count);
    static const char* const kParamMethods[] = {
        "LensParam",        "LensSetParam", "LensParamMode", "LensSetParamMode", "LensParamIsAnimated",
        "LensParamIsKeyed", "LensSetKeyed", "LensParamName", "LensParamDefault", "LensParamRescaleFactor"};
    // Finds the name first and checks the arguments once for the whole group. A wrong shape leaves
    // the loop with break, so the call runs on to the end and is reported as not handled.
    for (const char* m : kParamMethods) {
        if (!Is(name, m)) continue;
        const bool two = Is(m, "LensSetParam") || Is(m, "LensSetParamMode") || Is(m, "LensSetKeyed") ||
                         Is(m, "LensParamRescaleFactor");
        if (!(two ? Shape(args, {kFzlNumber, kFzlNumber}) : Shape(args, {kFzlNumber}))) break;
        const int p = ZeroBased(R(args, 0));
        // Every branch below relies on p lying in 0 to count - 1. The error is given here and
        // handled stays 1, so the base adds none.
        if (p < 0 || p >= count) {
            fizlet->ExecError("Bad parameter number", at);
            return nullptr;
        }
        if (Is(m, "LensParam")) return num(app->GetObjAdvLensParm(p, o, f));
        if (Is(m, "LensSetParam")) return app->SetObjAdvLensParm(p, o, f, D(args, 1)), nullptr;
        if (Is(m, "LensParamMode")) return num(app->GetObjAdvLensParmMode(p, o));
        if (Is(m, "LensSetParamMode")) return app->SetObjAdvLensParmMode(p, o, R(args, 1)), nullptr;
        if (Is(m, "LensParamIsAnimated")) return num(app->ObjAdvLensParmIsAnimated(p, o));
        if (Is(m, "LensParamIsKeyed")) return num(app->ObjAdvLensParmKeyIdx(p, o, f) >= 0 ? 1 : 0);
        if (Is(m, "LensSetKeyed")) {
            // Below 1 the key at this frame is deleted, with a different last argument for
            // negative numbers. From 1 up, the parameter's present value is written back at this
            // frame, so the value itself stays the same.
            const int s = R(args, 1);
            if (s < 1)
                app->DeleteObjAdvLensParmKey(p, o, f, s < 0 ? 4 : 0);
            else
                app->SetObjAdvLensParm(p, o, f, app->GetObjAdvLensParm(p, o, f));
            return nullptr;
        }
        if (Is(m, "LensParamName")) {
            const char* label = AdvLensParmName(type, p);
            return NewFzlStr(fizlet, label ? label : "", at);
        }
        if (Is(m, "LensParamDefault")) return num(NominalAdvLensParmValue(type, p));
        // Reached by LensParamRescaleFactor simply because it is the one name left. A name added
        // to kParamMethods without its own branch above would end up here and read a second
        // argument it may not have.
        return num(AdvLensParmRescaleFactor(type, p, D(args, 1)));
    }
    if (Is(name, "LensRescale") && n == 1 && Arg(args, 0))
        return app->ObjRescaleAdvLensDistortion(o, D(args, 0)), nullptr;
    // With no argument, or a null one, the number passed on is 1.
    if (Is(name, "LensResetParams") && n <= 1)
        return app->ResetObjAdvLensParms(o, n && Arg(args, 0) ? R(args, 0) : 1), nullptr;
    if (Is(name, "LensResetPreservingKeys") && n == 0) return app->ObjAdvLensResetPreservingKeys(o), nullptr;
    if (Is(name, "LensCopyShotDistortion") && n == 1 && Arg(args, 0)) {
        // The shot comes from a shot binding directly or from an object binding through its shot.
        // Anything else, or an object without a shot, leaves a negative index and gives the error.
        ShInt shot = -1;
        if (auto* b = dynamic_cast<CvxBindingThing*>(Arg(args, 0))) {
            if (Is(b->ClassName(), "CvxShot")) shot = b->idx[0];
            if (Is(b->ClassName(), "CvxObj")) shot = app->GetObjShot(b->idx[0]);
        }
        if (shot < 0) {
            fizlet->ExecError("Bad parameter type", at);
            return nullptr;
        }
        if (type != app->GetShotPreLensType(shot)) {
            fizlet->ExecError("Camera and shot must have same lens type!", at);
            return nullptr;
        }
        app->ObjCopyShotAdvLensDistortion(o, shot);
        return nullptr;
    }

    // ---- Lens mapping and compensation ----
    if ((Is(name, "LensApply") || Is(name, "LensRemove")) && n == 1 && IsClass(args, 0, "Point")) {
        SolverLensModel model;
        app->GetObjLensModel(o, f, model);
        SolverLensEngine lens(model, app->GetShotAspect(app->GetObjShot(o)));
        double fov = 0;
        app->GetObjFOV(o, f, fov);
        double p[2];
        Arg(args, 0)->Components(p);
        int ok = 1;
        // c is the cotangent of half the field of view, which is in radians: a fov of pi / 3 gives
        // 1 / tan(pi / 6), about 1.732. The lens may clear ok, and the script then gets null, not
        // a point.
        const double c = 1 / std::tan(fov / 2);
        const PoinT q = Is(name, "LensApply") ? lens.LensApply(PoinT(p[0], p[1]), c, &ok)
                                              : lens.LensRemove(PoinT(p[0], p[1]), c, &ok);
        return ok ? NewFzlPoint(fizlet, q, at) : nullptr;
    }
    if ((Is(name, "LensImageDomain") || Is(name, "LensImageRange")) && n <= 2) {
        // Without a second argument the box runs from -1 to 1 both ways. A bad second argument
        // ends the call, with the error already given by BoxOf.
        DRect box{-1, -1, 1, 1};
        if (n == 2 && !BoxOf(fizlet, Arg(args, 1), box, at)) return nullptr;
        Tab<int> held;
        if (n >= 1) {
            FzlRef* list = Arg(args, 0);
            if (!list || !Is(list->ClassName(), "List")) {
                fizlet->ExecError("arg must be a list of numbers", at);
                return nullptr;
            }
            for (int i = 0; i < list->children.Count(); ++i) {
                FzlRef* e = BindingValue(list->children[i]);
                // Empty entries are skipped, and so are numbers that come out negative after
                // ZeroBased; neither is an error.
                if (!e) continue;
                const int k = ZeroBased(ScriptInt(e->Dbl()));
                if (k >= 0) held.Append(k);
            }
        }
        const DRect r = Is(name, "LensImageDomain") ? app->GetObjSolverDomain(o, f, held, &box)
                                                    : app->GetObjSolverRange(o, f, held, &box);
        FzlRef* out = NewListThing(fizlet, at);
        AddToList(out, nullptr, NewFzlPoint(fizlet, PoinT(r.left, r.top), at));
        AddToList(out, nullptr, NewFzlPoint(fizlet, PoinT(r.right, r.bottom), at));
        return out;
    }
    if ((Is(name, "ADCompensate") || Is(name, "ADDecompensate")) && n == 1 && IsKind(args, 0, kFzlVector)) {
        double c[3];
        Arg(args, 0)->Components(c);
        Transform toEngine(1.0), toScript(1.0);
        app->GetAxes(&toEngine, &toScript, ScriptInt(fizlet->axisModeCell ? fizlet->axisModeCell->Dbl() : 0));
        // The engine works in its own axes, so the vector is turned into them first and the result
        // turned back on return. Without an axis mode cell, mode 0 is used for both matrices.
        const Vector v = Vector(c[0], c[1], c[2]) * toEngine;
        const Vector w = Is(name, "ADCompensate") ? app->ObjAnamorphDistanceCompensate(o, f, v)
                                                  : app->ObjAnamorphDistanceDecompensate(o, f, v);
        return NewFzlVector(fizlet, w * toScript, at);
    }
    if (Is(name, "ADFrameCompensator") && n <= 2) {
        Transform toEngine(1.0), toScript(1.0);
        app->GetAxes(&toEngine, &toScript, ScriptInt(fizlet->axisModeCell ? fizlet->axisModeCell->Dbl() : 0));
        // A moving object places the compensator by its transform at f.
        auto placed = [&](Pint p) {
            // A camera keeps the starting transform, so only the axis change remains. In the
            // product the axis change stands first because vectors multiply from the left, as in v
            // * toEngine: a script position reaches engine axes before the object moves it.
            Transform t(1.0);
            if (app->GetObjEffCamera(p) != p) app->GetObjTrans(p, f, t);
            return toEngine * t;
        };
        // Three forms are accepted: no argument, a mesh with an optional mode number that defaults
        // to 1, or a single object. Only the first passes the effective camera instead of o
        // itself. Any other combination reaches the error below and still counts as handled.
        auto* b = n >= 1 ? dynamic_cast<CvxBindingThing*>(Arg(args, 0)) : nullptr;
        if (n == 0)
            return CvxADCompensatorThing::Construct(fizlet, app->GetObjEffCamera(o), -1, 0, placed(o), f, at);
        if (b && Is(b->ClassName(), "CvxMesh") && (n == 1 || IsKind(args, 1, kFzlNumber))) {
            const int mode = n == 2 ? ScriptInt(Arg(args, 1)->Dbl()) : 1;
            return CvxADCompensatorThing::Construct(fizlet, o, b->idx[0], mode, toEngine, f, at);
        }
        if (b && n == 1 && Is(b->ClassName(), "CvxObj"))
            return CvxADCompensatorThing::Construct(fizlet, o, -1, 0, placed(b->idx[0]), f, at);
        fizlet->ExecError("optional arg must be a mesh or moving object", at);
        return nullptr;
    }
    // No name and argument shape matched, so FunEval hands the call to the base.
    handled = 0;
    return nullptr;
}
