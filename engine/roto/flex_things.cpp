#include "engine/roto/flex_things.h"

#include "engine/roto/flex_curves.h"
#include "engine/roto/spline_fields.h"
#include "engine/scenedb/cvxi.h"

Pint FlexThing::Pidx() const { return GetFlexObject(*app, Fidx()); }

int FlexThing::GetFlags() {
    int multiWay = GetFlexNWay(*app, Fidx()) > 1;
    if (Ridx() < 0) return multiWay ? 918 : 912;
    return multiWay ? 18 : 0;
}

Thing* FlexThing::PostDelete() { return Ridx() >= 0 ? new FlexThing(app, Fidx(), -1) : nullptr; }

void CurveThing::Kill() {
    if (Ridx() < 0) DeleteCurve(*app, Cidx());
}

Thing* CurveThing::PostDelete() { return Ridx() >= 0 ? new CurveThing(app, Cidx(), -1) : nullptr; }
