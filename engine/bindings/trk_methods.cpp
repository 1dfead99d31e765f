// The methods of a tracker binding: thin calls into the tracker facade and
// the planar geometry, matched by exact name and argument shape; anything
// else ends in the base error.


#include "engine/bindings/binding_support.h"
#include "engine/bindings/trk_bindings.h"
#include "engine/planar/zpose_fits.h"
#include "engine/planar/zwarper.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

using namespace BindingArgs;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Call this only after Shape has confirmed a Point at position i, because the argument is
// dereferenced without a null test.
PoinT PointArg(Tab<FzlRef*>& args, int i) {
    double c[2] = {0, 0};
    Arg(args, i)->Components(c);
    return PoinT(c[0], c[1]);
}

}  // namespace

// The handled flag keeps two null results apart: a method that ran and has no value to give, and a
// name that matched nothing. Only the second, or an index out of range, goes on to the base class.
FzlRef* CvxTrkThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    int handled = 0;
    FzlRef* out = nullptr;
    if (fizlet && name && BindingIndexInRange(*fizlet, kClassTracker, index, at))
        out = MethodCall(name, args, at, handled);
    return handled ? out : FzlRef::FunEval(name, args, at);
}

FzlRef* CvxTrkThing::MethodCall(const char* name, Tab<FzlRef*>& args, int at, int& handled) {
    // Set at the start so that each early return below counts as handled; only falling off the end
    // resets it. A new method must therefore return from its own branch.
    handled = 1;
    CvxI* app = fizlet->cvx;
    const TkInt t = index;
    const int f = fizlet->Frame();
    const int n = args.Count();

    if (n == 0) {
        if (Is(name, "Run")) return NewFzlDbl(fizlet, app->RunTracker(t, f, nullptr, nullptr, 0), at);
        if (Is(name, "RunZWT")) return RunZWTNow(), nullptr;
        if (Is(name, "MClear")) return app->ClearTrackerIndividualPath(t), nullptr;
        if (Is(name, "MCalc")) return app->CalcTrackerIndividualPath(t), nullptr;
        if (Is(name, "BakeOutOffset")) return app->BakeOutOffset(t), nullptr;
        if (Is(name, "Clone")) return MakeTrkBinding(fizlet, app->CloneTracker(t, "Clone", 1), at);
        if (Is(name, "AvgImgColor") || Is(name, "AvgImgColor3D")) {
            Vector rgb;
            // A failed average returns null with handled still 1, so the script gets no value
            // instead of the base error.
            if (!app->ComputeAverageColor(t, f, rgb, Is(name, "AvgImgColor3D") ? 1 : 0)) return nullptr;
            return NewFzlVector(fizlet, rgb, at);
        }
        if (Is(name, "CalculatePlanarGridCounts")) return app->CalculatePlanarGridCounts(t, f), nullptr;
        // The three spins share one call and differ only in the last argument: 0, 1 or 2.
        if (Is(name, "SpinPlanarCCW")) return app->SpinPlanar(t, 0), nullptr;
        if (Is(name, "SpinPlanarCW")) return app->SpinPlanar(t, 1), nullptr;
        if (Is(name, "SpinPlanarRev")) return app->SpinPlanar(t, 2), nullptr;
    }
    // This test stands outside the block for empty argument lists, so the name matches whatever
    // arguments come with it.
    if (Is(name, "ClearIllumination")) return app->ClearTrackerIllumination(t), nullptr;
    if (Shape(args, {kFzlPoint})) {
        if (Is(name, "SetPlanarKey")) return app->SetPlanarKey(t, f, PointArg(args, 0), 0), nullptr;
        if (Is(name, "SetPlanarSearch")) return app->SetPlanarKey(t, f, PointArg(args, 0), 1), nullptr;
        // The corners are fetched for the current frame on each call, together with the flag that
        // tells ZWarpedUV how to treat them.
        if (Is(name, "PlanarInterpolate")) {
            Vector corners[4];
            int is3D = 0;
            app->GetPlanarCorners(t, f, corners, &is3D, nullptr);
            return NewFzlPoint(fizlet, ZWarpedUV(PointArg(args, 0), corners, is3D), line);
        }
    }
    if (Is(name, "HandInterpolate") && Shape(args, {kFzlNumber}))
        return app->TrackerHandInterp(t, f, ScriptInt(Arg(args, 0)->Dbl())), nullptr;
    if (Is(name, "CombineFrom") && n == 1) {
        // A binding left behind by deletions names no tracker to merge.
        const TkInt from = BoundTracker(Arg(args, 0));
        if (from >= 0 && from < app->TNTracker()) return app->CombineInto(from, t), nullptr;
    }
    // The first argument is tested for null before its class name is read. The three numbers are
    // the field of view in degrees, the plane's aspect and the image's aspect.
    if (Is(name, "ConstrainCorners") && n == 4 && Arg(args, 0) && Is(Arg(args, 0)->ClassName(), "List") &&
        IsKind(args, 1, kFzlNumber) && IsKind(args, 2, kFzlNumber) && IsKind(args, 3, kFzlNumber))
        return ConstrainCorners(args, at);
    handled = 0;
    return nullptr;
}

FzlRef* CvxTrkThing::ConstrainCorners(Tab<FzlRef*>& args, int at) {
    FzlRef* list = Arg(args, 0);
    if (list->Count() != 4) {
        fizlet->ExecError("First arg must have 4 corners", at);
        return nullptr;
    }
    PoinT corners[4];
    for (int i = 0; i < 4; ++i) {
        // List elements are numbered from 1, hence i + 1. The hold keeps the element for the
        // length of one pass, long enough to copy its coordinates.
        FzlHold e(list->Elem(i + 1, at));
        FzlRef* p = BindingValue(e.get());
        double c[2] = {0, 0};
        if (!p || p->Kind() != kFzlPoint || p->Components(c) != 2) {
            fizlet->ExecError("Corner(1st) arg must contain 4 Points", at);
            return nullptr;
        }
        corners[i] = PoinT(c[0], c[1]);
    }
    // Scripts give degrees and the solver takes radians: 90 becomes about 1.5708.
    const double fov = Arg(args, 1)->Dbl() * kPi / 180;
    const double planeAspect = Arg(args, 2)->Dbl(), imageAspect = Arg(args, 3)->Dbl();
    // The list is made before the solve, so a failed solve returns an empty list, not null. On
    // success it holds the four corners as they stand in the array after the call, in the order
    // they were given.
    ListThing* out = NewListThing(fizlet, at);
    if (ZSetPlanarFOVAsp(fov, planeAspect, corners, imageAspect))
        for (const PoinT& c : corners) out->Append(nullptr, NewFzlPoint(fizlet, c, at));
    return out;
}
