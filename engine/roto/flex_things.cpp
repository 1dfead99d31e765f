/*
 * Turns a selected flex or curve handle into calls on CvxI, which holds the names, colours, flags
 * and positions; these methods keep no state beyond the packed index. They unpack it and branch on
 * the sub-index, so one class serves both a whole shape and its parts. Once a flex has way points,
 * its numbered handles read those and no longer move or delete seeds.
 */
#include "engine/roto/flex_things.h"

#include "engine/prefs/color_prefs.h"
#include "engine/roto/flex_records.h"
#include "engine/scenedb/cvxi.h"

namespace {
constexpr int kFlexColorPref = 107;
}

Pint FlexThing::Pidx() const { return app->GetFlexObject(Fidx()); }

void FlexThing::GetName(RString& out) const {
    app->GetFlexName(Fidx(), out);
    const int sub = Ridx();
    if (sub >= 0) {
        out += ".Key";
        out += sub + 1;
    } else if (sub == -2) {
        out += ".Start";
    } else if (sub == -3) {
        out += ".End";
    }
}

void FlexThing::SetName(const char* name) { app->SetFlexName(Fidx(), name); }

void FlexThing::Kill() {
    const int flex = Fidx(), sub = Ridx();
    // Start and end handles match neither test, so killing one changes nothing. A seed can go only
    // while there are no way points, because after that the same sub-index names a way point.
    if (sub == -1)
        app->DeleteFlex(flex);
    else if (sub >= 0 && app->GetFlexNWay(flex) == 0)
        app->DeleteFlexSeed(flex, sub);
}

int FlexThing::Color() const {
    const int c = app->GetFlexColor(Fidx());
    return c == kFlexUnsetColor ? ColorPref(kFlexColorPref) : c;
}
void FlexThing::SetColor(int colour) { app->SetFlexColor(Fidx(), colour); }
int FlexThing::Hidden() const { return app->GetFlexVisible(Fidx()) ? 0 : 1; }
void FlexThing::SetHidden(int hidden) { app->SetFlexVisible(Fidx(), hidden ? 0 : 1); }
int FlexThing::Exportable() const { return app->GetFlexExportable(Fidx()); }
void FlexThing::SetExportable(int v) { app->SetFlexExportable(Fidx(), v); }

void FlexThing::GetLocalTrans(int, Transform& out) {
    const int flex = Fidx(), sub = Ridx();
    out = Transform(1.0);
    Vector at(0, 0, 0);
    if (sub >= 0) {
        // A sub-index past the end of its list leaves the origin in place, so a stale handle still
        // yields a defined position.
        if (app->GetFlexNWay(flex))
            at = sub < app->GetFlexNWay(flex) ? app->GetFlexWay(flex, sub) : at;
        else if (sub < app->GetFlexNSeed(flex))
            at = app->GetFlexSeed(flex, sub);
    } else if (sub == -2) {
        at = app->GetFlexStart(flex);
    } else if (sub == -3) {
        at = app->GetFlexEnd(flex);
    } else if (sub == -1) {
        at = app->GetFlexCOG(flex);
    }
    out.SetOffset(at);
}

void FlexThing::SetLocalTrans(int, Transform& t) {
    const int flex = Fidx(), sub = Ridx();
    if (sub == -2) {
        app->SetFlexStart(flex, t.Offset());
    } else if (sub == -3) {
        app->SetFlexEnd(flex, t.Offset());
    } else if (sub >= 0) {
        if (!app->GetFlexNWay(flex)) app->SetFlexSeed(flex, sub, t.Offset());
    } else if (sub == -1) {
        // The centre reported by GetLocalTrans goes to t's offset.
        const Vector c = app->GetFlexCOG(flex);
        // The centre was read once, before the first write, so the points all move relative to the
        // same origin. With c = (1, 0, 0) and t a pure shift to (5, 0, 0), a way point at (3, 0,
        // 0) becomes (2, 0, 0) and then (7, 0, 0). Start and end stay put.
        if (const int ways = app->GetFlexNWay(flex)) {
            for (int i = 0; i < ways; i++) app->SetFlexWay(flex, i, (app->GetFlexWay(flex, i) - c) * t);
        } else {
            for (int i = 0, n = app->GetFlexNSeed(flex); i < n; i++)
                app->SetFlexSeed(flex, i, (app->GetFlexSeed(flex, i) - c) * t);
        }
    }
}

void FlexThing::GetCoSys(int frame, Transform& out) {
    out = Transform(1.0);
    const Pint obj = app->GetFlexObject(Fidx());
    Transform t;
    if (obj >= 0 && obj < app->NObj() && app->GetObjTrans(obj, frame, t)) out = t;
}

int FlexThing::GetFlags() {
    const int hasWays = app->GetFlexNWay(Fidx()) > 0;
    const int sub = Ridx();
    if (sub == -1) return hasWays ? 912 : 918;
    // Zero for a way point agrees with SetLocalTrans and Kill, which both ignore it.
    if (sub >= 0) return hasWays ? 0 : 18;
    return 18;
}

Thing* FlexThing::PostDelete() { return Ridx() != -1 ? new FlexThing(app, Fidx(), -1) : nullptr; }

void CurveThing::GetName(RString& out) const {
    app->GetCurveName(Cidx(), out);
    if (Ridx() >= 0) {
        out += ".CP";
        out += Ridx() + 1;
    }
}

void CurveThing::SetName(const char* name) { app->SetCurveName(Cidx(), name); }

void CurveThing::Kill() {
    // Any negative sub-index removes the whole curve, whereas FlexThing::Kill does so for -1
    // alone.
    if (Ridx() < 0)
        app->DeleteCurve(Cidx());
    else
        app->KillCurvePt(Cidx(), Ridx());
}

Thing* CurveThing::PostDelete() { return Ridx() >= 0 ? new CurveThing(app, Cidx(), -1) : nullptr; }
