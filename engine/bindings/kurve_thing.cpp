// The colour-curve bindings: a shot's five curves as a list, and one
// curve's control points at the script's frame. Channel numbers outside 0-4
// and control-point numbers outside the curve are errors that change nothing.

#include <cstdio>
#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/xml_kurve_bindings.h"
#include "engine/scene/color_curves.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

// Lets scripts edit a shot's colour curves. The list holds the shot in idx[0] and hands out one
// binding per channel, which keeps shot and channel in idx[0] and idx[1]. A curve binding stores
// no curve data: FunEval checks the shot, reads the frame and the point count, and then tries name
// and argument count one after another until a call matches. The lambdas at its top turn script
// numbers into indices and report bad ones, so the branches only have to look for -1.
CvxKurveListThing::CvxKurveListThing(Fizlet* f, int at, int shot)
    : CvxEntityListThing(f, at, kBindKurveList, shot) {}

FzlRef* CvxKurveListThing::Elem(int i, int at) {
    // Scripts count list elements from 1 while channels are stored from 0, so element 1 is channel
    // 0 and element 0 is an error.
    if (i < 1 || i > kKurveChannels) {
        if (fizlet) fizlet->ExecError("kurve index out of range", at);
        return nullptr;
    }
    return MakeElem(i - 1, at);
}

FzlRef* CvxKurveListThing::MakeElem(int i, int at) { return new CvxKurveThing(fizlet, at, idx[0], i); }

CvxKurveThing::CvxKurveThing(Fizlet* f, int at, int shot, int channel)
    : CvxBindingThing(f, at, kBindKurve, shot, channel) {}

FzlRef* CvxKurveThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    CvxI* app = fizlet ? fizlet->cvx : nullptr;
    if (!app || !name) return nullptr;
    const ShInt shot = idx[0];
    const int c = idx[1];
    // Checked on each call because a binding can outlive its shot: the index was stored when the
    // binding was made and the shot count may have shrunk since.
    if (shot < 0 || shot >= app->GetSafeCount(kClassShot)) {
        fizlet->ExecError("object index out of range", at);
        return nullptr;
    }
    ColorCurveAccess& curves = *app;
    const int frame = fizlet->Frame();
    const int n = args.Count();
    auto is = [&](const char* method, int count) { return std::strcmp(name, method) == 0 && n == count; };
    // Guards the lambdas below: point and channel read the argument without a null test, so a
    // branch must have called number for that position first.
    auto number = [&](int i) {
        FzlRef* a = BindingValue(args[i]);
        return a && a->Kind() == kFzlNumber;
    };
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, 0); };
    auto fail = [&](const char* what, int value) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "kurve %s %d out of range", what, value);
        fizlet->ExecError(msg, at);
        return nullptr;
    };
    // Read once before the branches. That is enough, as a call runs at most one edit and does its
    // range check before it.
    const int ncp = curves.GetShotPreKurveNCP(shot, c);
    // Control point n (1-based, rounded) of this curve, 0-based; -1 after the
    // error when it is not one (insert: one past the end is allowed too).
    auto point = [&](int i, bool insert = false) {
        // With four points, 2.6 rounds to 3 and gives index 2, while 5 is an error unless
        // inserting, where it gives index 4 and so appends.
        const int p = FzlRound(BindingValue(args[i])->Dbl());
        if (p >= 1 && p <= ncp + (insert ? 1 : 0)) return p - 1;
        fail("control point", p);
        return -1;
    };
    auto channel = [&](int i) {
        // Channels are given from 0 here and truncated, unlike list elements and control points,
        // which count from 1. The curve fetched as element 3 is therefore channel 2 when named in
        // CopyTo.
        const int to = FzlTrunc(BindingValue(args[i])->Dbl());
        if (to >= 0 && to < kKurveChannels) return to;
        fail("channel", to);
        return -1;
    };

    if (is("Reset", 0)) {
        curves.ResetKurveChan(shot, c);
        return nullptr;
    }
    if ((is("CopyTo", 1) || is("CopyFrom", 1)) && number(0)) {
        const int other = channel(0);
        // Copying a curve onto itself is skipped without an error; -1 means the bad channel has
        // already been reported.
        if (other >= 0 && other != c) {
            // The fifth letter tells the two names apart: T in CopyTo, F in CopyFrom. It decides
            // which channel is the source.
            if (name[4] == 'T')
                curves.CopyKurveFromTo(shot, c, other);
            else
                curves.CopyKurveFromTo(shot, other, c);
        }
        return nullptr;
    }
    if (is("isAtDefaults", 0)) return num(curves.GetShotPreKurveCPatDefaults(shot, c) ? 1 : 0);
    if (is("isKeyed", 0) || is("NCP", 0)) return num(ncp);
    if (is("InsertCP", 1) && number(0)) {
        if (int p = point(0, true); p >= 0) curves.InsertShotPreKurveCP(shot, c, p);
        return nullptr;
    }
    if (is("DeleteCP", 1) && number(0)) {
        if (int p = point(0); p >= 0) curves.DeleteShotPreKurveCP(shot, c, p);
        return nullptr;
    }
    if (is("CP", 1) && number(0)) {
        const int p = point(0);
        return p < 0 ? nullptr : NewFzlPoint(fizlet, curves.GetShotPreKurveCP(shot, c, p, frame), at);
    }
    if (is("SetCP", 2) && number(0)) {
        FzlRef* v = BindingValue(args[1]);
        // A value that is no point ends the call quietly, before the control-point number is
        // checked, so a bad number is not reported in that case.
        if (!v || v->Kind() != kFzlPoint) return nullptr;
        double uv[2];
        v->Components(uv);
        if (int p = point(0); p >= 0) curves.SetShotPreKurveCP(shot, c, p, frame, uv[0], uv[1]);
        return nullptr;
    }
    if (is("DeleteCPKey", 2) && number(0) && number(1)) {
        if (int p = point(0); p >= 0)
            curves.DeleteShotPreKurveCPKey(shot, c, p, frame, FzlRound(BindingValue(args[1])->Dbl()));
        return nullptr;
    }
    if (is("isCPKeyed", 1) && number(0)) {
        const int p = point(0);
        // The lookup gives a key index, where 0 is a valid key, so the test is for 0 or more and
        // not for non-zero.
        return p < 0 ? nullptr : num(curves.ShotPreKurveCPKeyIdx(shot, c, p, frame) >= 0 ? 1 : 0);
    }
    if (is("CornerType", 1) && number(0)) {
        const int p = point(0);
        return p < 0 ? nullptr : num(curves.GetShotPreKurveCPCornerType(shot, c, p));
    }
    if (is("SetCornerType", 2) && number(0) && number(1)) {
        // The setter wants the type first and the point last, the reverse of the script's order.
        // Corner types belong to the point as a whole, while key types below are also tied to the
        // frame.
        if (int p = point(0); p >= 0)
            curves.SetShotPreKurveCPCornerType(FzlRound(BindingValue(args[1])->Dbl()), shot, c, p);
        return nullptr;
    }
    if (is("KeyType", 1) && number(0)) {
        const int p = point(0);
        return p < 0 ? nullptr : num(curves.GetShotPreKurveCPKeyType(shot, c, p, frame));
    }
    if (is("SetKeyType", 2) && number(0) && number(1)) {
        if (int p = point(0); p >= 0)
            curves.SetShotPreKurveCPKeyType(FzlRound(BindingValue(args[1])->Dbl()), shot, c, p, frame);
        return nullptr;
    }
    // Unknown names, wrong argument counts and non-numeric arguments end here with null and no
    // error, since the base class is not consulted.
    return nullptr;
}
