// The methods of a shot binding: thin calls into the engine, matched by
// exact name and argument shape; anything else ends in the base error.

#include "engine/bindings/binding_support.h"
#include "engine/bindings/image_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/lens/rectify.h"
#include "engine/platform/window_dialog.h"
#include "engine/roto/spliney.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/cancellable_thing.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

using namespace BindingArgs;

namespace {

// The argument's value (cells looked through), null when missing or absent.
bool Present(Tab<FzlRef*>& args, int from, int to) {
    // Checks the half-open range from..to: Present(args, 1, 5) looks at arguments 1 to 4. It asks
    // only that they exist, not what kind they are.
    for (int i = from; i < to; ++i)
        if (!Arg(args, i)) return false;
    return true;
}
// Dereferences the argument without a test, so callers must have passed it through IsKind or
// Present first.
RString Text(Tab<FzlRef*>& args, int i) {
    RString s;
    Arg(args, i)->Str(s);
    return s;
}

}  // namespace

// Checks the shot index once for all the helpers, which then use it as it is. handled is kept
// apart from the result because null is a proper result of many methods; only an unhandled name
// goes on to the base class.
FzlRef* CvxShotThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    int handled = 0;
    FzlRef* out = nullptr;
    if (fizlet && name && BindingIndexInRange(*fizlet, kClassShot, index, at))
        out = MethodCall(name, args, at, handled);
    return handled ? out : FzlRef::FunEval(name, args, at);
}

// Starts out assuming a match and clears handled only at the very end, so each early return counts
// as handled, including those that report an error and give null.
FzlRef* CvxShotThing::MethodCall(const char* name, Tab<FzlRef*>& args, int at, int& handled) {
    handled = 1;
    CvxI* app = fizlet->cvx;
    const int s = index;
    const int f = fizlet->Frame();
    const int n = args.Count();
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, at); };
    auto str = [&](const char* t) { return NewFzlStr(fizlet, t ? t : "", at); };

    if (n == 0) {
        // The comma runs the engine call and then yields null, as the method has no value to give.
        // These names match only without arguments; with some, they fall through to the base
        // error.
        if (Is(name, "Flush")) return app->FlushShot(s), nullptr;
        if (Is(name, "ResetPreset")) return app->ResetImgPrep(s), nullptr;
        if (Is(name, "ResetStabilizer")) return app->GyroReset(s, 0), nullptr;
        if (Is(name, "RegenAspect")) return app->RegenAspect(s, 0), nullptr;
        if (Is(name, "Validate")) {
            app->ValidateShot(s, 1);
            app->FlushDLists();
            return nullptr;
        }
        if (Is(name, "FlushDiskCache")) return app->FlushDiskCache(s), nullptr;
        if (Is(name, "Render")) return num(app->SaveGyroSequence(s));
        // NewArb's result goes straight in as the index of the object to bind.
        if (Is(name, "NewArbo")) return MakeObjBinding(fizlet, app->NewArb(s, f, -1, -1, 0), at);
        if (Is(name, "MetaCount")) return num(app->MetaCount(s, f));
    }
    if (Is(name, "insideSpline") && n == 2 && IsKind(args, 0, kFzlString) && IsKind(args, 1, kFzlPoint)) {
        const RString want = Text(args, 0);
        const int count = app->TNSpline();
        // Walks the splines in index order, so of several with the same name the lowest index is
        // tested.
        for (Spline sp = 0; sp < count; ++sp) {
            RString have;
            app->GetSplineName(sp, have);
            if (have.Cmp(want) != 0) continue;
            double p[2];
            Arg(args, 1)->Components(p);
            Spliney outline(app, sp, f, 0.001);
            // Must be tested before Inside, which needs a finished outline.
            if (outline.Failed()) {
                fizlet->ExecError("out of memory for the spline's outline", line);
                return nullptr;
            }
            // Only x is scaled by the shot's aspect, to match the outline's coordinates: with an
            // aspect of 1.5 the point (0.5, 0.2) is tested as (0.75, 0.2).
            return num(outline.Inside(PoinT(p[0] * app->GetShotAspect(s), p[1])) ? 1 : 0);
        }
        // handled is still 1 here, so the script sees this message and not the base error for an
        // unknown method.
        fizlet->ExecError("spline name not found", line);
        return nullptr;
    }
    if (Is(name, "AdjustTrackers") && n == 1 && IsKind(args, 0, kFzlNumber))
        return app->ApplyGyroToScene(s, R(args, 0)), nullptr;
    // The condition is handled, not v, since a matched call may give null. A miss leaves handled
    // at 0, so it is set again for the tests that follow.
    if (FzlRef* v = LensMapCall(name, args, at, handled); handled) return v;
    handled = 1;
    if (n == 1 && IsKind(args, 0, kFzlString)) {
        const RString key = Text(args, 0);
        if (Is(name, "MetaValue")) {
            RString v;
            app->MetaValue(s, f, key, v);
            return str(v);
        }
        if (Is(name, "MetaPresent")) return num(app->MetaPresent(s, f, key) ? 1 : 0);
    }
    if (n == 1 && IsKind(args, 0, kFzlNumber)) {
        // Both look up by position; ZeroBased turns the script's index into the engine's.
        // MetaValue is overloaded and takes a key or an index.
        if (Is(name, "MetaNameByIndex") || Is(name, "MetaValueByIndex")) {
            RString v;
            if (Is(name, "MetaNameByIndex"))
                app->MetaName(s, f, ZeroBased(R(args, 0)), v);
            else
                app->MetaValue(s, f, ZeroBased(R(args, 0)), v);
            return str(v);
        }
        if (Is(name, "TimeShift")) {
            // The shot's length is its length after the shift, so no sequence
            // puts more frames in front than it holds: a script's larger count
            // (10^9, say) would only grow every per-frame list past memory.
            if (R(args, 0) > app->GetShotLength(s)) {
                fizlet->ExecError("frame count out of range", at);
                return nullptr;
            }
            app->TimeShift(s, R(args, 0));
            // Has to follow the shift, so that the objects are recomputed from the moved frames.
            RecalcObjects(false, true);
            return nullptr;
        }
    }
    // The frame the shot's cache holds, shared and so read-only; the binding
    // keeps the borrow's reference.
    if (Is(name, "Image")) return MakeImageBinding(fizlet, app->BorrowImage(s, f, 0), at, 1);
    if (Is(name, "ImagePosition") && n == 1 && IsKind(args, 0, kFzlVector)) {
        const Pint cam = app->GetShotCamera(s);
        // Without a camera there is nothing to project through, so the result is null with no
        // error raised.
        if (cam < 0) return nullptr;
        double c[3];
        Arg(args, 0)->Components(c);
        Vector p(c[0], c[1], c[2]);
        // The script's point is in script axes and the view works in the engine's, so it is
        // converted before projecting.
        fizlet->Demangle(p, 0);
        Map3DShotView view(app, cam, 1);
        // Sets the view to the current frame with an identity overall transform; ToUV below relies
        // on it. When ToUV fails, the script gets null.
        view.SetOverall(Transform(1.0), f, cam);
        PoinT uv;
        return view.ToUV(p, &uv) ? NewFzlPoint(fizlet, uv, at) : nullptr;
    }
    if (Is(name, "WriteCubeMap") && n == 2 && IsKind(args, 0, kFzlString) && IsKind(args, 1, kFzlNumber))
        return num(app->WriteCubeMap(s, f, R(args, 1), Text(args, 0)));
    if (Is(name, "Rectify")) {
        // Like LensMapCall, RectifyCall clears handled when the arguments don't fit, so it is
        // restored for the last tests.
        FzlRef* v = RectifyCall(args, at, handled);
        if (handled) return v;
        handled = 1;
    }
    if (n == 2 && IsKind(args, 0, kFzlNumber) && IsKind(args, 1, kFzlString)) {
        if (Is(name, "LoadPrepSetsFromFile"))
            return num(app->LoadPrepSetsFromFile(s, R(args, 0), Text(args, 1)));
        if (Is(name, "SavePrepSetsToFile")) return num(app->SavePrepSetsToFile(s, R(args, 0), Text(args, 1)));
    }
    // Reached by unknown names and also by known ones whose arguments have the wrong count or
    // kind.
    handled = 0;
    return nullptr;
}

// Covers three pairs of methods that differ only in direction, passed to the engine as 0 for
// undistort and 1 for redistort.
FzlRef* CvxShotThing::LensMapCall(const char* name, Tab<FzlRef*>& args, int at, int& handled) {
    handled = 1;
    CvxI* app = fizlet->cvx;
    const int s = index;
    const int f = fizlet->Frame();
    const int n = args.Count();
    const bool undistort = Is(name, "WriteUndistortImage");
    if (undistort || Is(name, "WriteRedistortImage")) {
        // Only a surplus argument or an absent second one gets its own message. A missing first
        // argument, or one that is no string, falls through to the base error.
        if (n > 2 || (n == 2 && !Arg(args, 1))) {
            fizlet->ExecError(undistort ? "bad undistortion args" : "bad redistortion args", line);
            return nullptr;
        }
        if (n >= 1 && IsKind(args, 0, kFzlString)) {
            // The option is 1 when the script leaves it out.
            const int option = n == 2 ? R(args, 1) : 1;
            return NewFzlDbl(fizlet, app->WriteUVMap(s, f, Text(args, 0), undistort ? 0 : 1, option), at);
        }
    }
    const bool undistortSeq = Is(name, "WriteUndistortSequence");
    if ((undistortSeq || Is(name, "WriteRedistortSequence")) && n == 5 && IsKind(args, 0, kFzlString) &&
        Present(args, 1, 5)) {
        // Any kind of value is accepted for the settings and turned into text; only the first
        // argument has to be a string.
        const RString settings = Text(args, 1);
        return NewFzlDbl(fizlet,
                         app->WriteUVMapSeq(LiveWindow(), s, Text(args, 0), settings, undistortSeq ? 0 : 1,
                                            R(args, 2), R(args, 3), R(args, 4)),
                         at);
    }
    if ((Is(name, "UndistortImageMap") || Is(name, "RedistortImageMap")) && n == 2 && Present(args, 0, 2)) {
        const int direction = Is(name, "UndistortImageMap") ? 0 : 1;
        // The script's two numbers go to the engine in reverse order. The closing 0, where Image
        // passes 1, marks a generated picture that isn't shared with the shot's cache.
        return MakeImageBinding(fizlet, app->GenUVMapFloat(s, f, direction, R(args, 1), R(args, 0), nullptr),
                                at, 0);
    }
    handled = 0;
    return nullptr;
}

// handled stays 0 until the arguments have passed every test, so any mismatch ends in the base
// error and no work is started.
FzlRef* CvxShotThing::RectifyCall(Tab<FzlRef*>& args, int at, int& handled) {
    handled = 0;
    const int n = args.Count();
    if (n < 3 || n > 4) return nullptr;
    for (int i = 0; i < 3; ++i)
        if (!IsKind(args, i, kFzlString)) return nullptr;
    CvxCancellableThing* handle = nullptr;
    // The fourth argument is optional: when it is left out or has no value, the run simply gets a
    // null handle. Anything else there must be a cancellable object.
    if (n == 4 && Arg(args, 3)) {
        FzlRef* h = Arg(args, 3);
        if (!Is(h->ClassName(), "CvxCancellable")) return nullptr;
        handle = dynamic_cast<CvxCancellableThing*>(h);
        if (!handle) return nullptr;
    }
    handled = 1;
    Rectify run(fizlet->cvx, index, handle);
    ListThing* out = NewListThing(fizlet, at);
    POINT pixel{0, 0};
    double plate = 0;
    RString message;
    // A script tells success by the presence of "point" and "plateWidth", which are added only
    // then. "message" is appended either way.
    if (run.Run(fizlet->Frame(), Text(args, 0), Text(args, 1), Text(args, 2), pixel, plate, message)) {
        out->Append("point", NewFzlPoint(fizlet, PoinT(pixel.x, pixel.y), 0));
        out->Append("plateWidth", NewFzlDbl(fizlet, plate, 0));
    }
    out->Append("message", NewFzlStr(fizlet, message, 0));
    return out;
}
