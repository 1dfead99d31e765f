#pragma once
// Selectable handles of flexes (kind 9) and 2-D curves (kind 10): the whole
// flex or curve (low half 0xFFFF, read as -1) or one of its points, packed as
// index << 16 | (point & 0xFFFF).
//
// LATER: the flex and curve handles' names, colours, visibility, point
// positions and deletion of single points belong to the roto subsystem. Until
// it exists they answer with the handle defaults (empty name, identity
// transform, setters change nothing); deleting a whole curve works, deleting
// a flex or a single point changes nothing, and a flex's flags assume a
// one-way flex.

#include "engine/scene/thing.h"

class FlexThing : public Thing {
public:
    FlexThing(CvxI* app, int packed) : Thing(app, packed) {}
    FlexThing(CvxI* app, int flex, int point) : Thing(app, PackHalves(flex, point)) {}
    Thing* Clone() const override { return new FlexThing(app, index); }
    int Kind() const override { return kThingFlex; }
    int Fidx() const override { return PackedHigh(index); }
    int Ridx() const override { return PackedLow(index); }
    // The flex's object.
    Pint Pidx() const override;
    void GetName(RString& out) const override { out = ""; }
    void SetName(const char*) override {}
    void Kill() override {}
    void GetLocalTrans(int, Transform& out) override { out = Transform(1.0); }
    void SetLocalTrans(int, Transform&) override {}
    // A whole flex 912 (918 when it has more than one way), a point 0 (18).
    int GetFlags() override;
    // The whole flex when this names one of its points.
    Thing* PostDelete() override;
};

class CurveThing : public Thing {
public:
    CurveThing(CvxI* app, int packed) : Thing(app, packed) {}
    CurveThing(CvxI* app, int curve, int point) : Thing(app, PackHalves(curve, point)) {}
    Thing* Clone() const override { return new CurveThing(app, index); }
    int Kind() const override { return kThingCurve; }
    int Cidx() const override { return PackedHigh(index); }
    int Ridx() const override { return PackedLow(index); }
    void GetName(RString& out) const override { out = ""; }
    void SetName(const char*) override {}
    // Deletes the whole curve; a single point stays (see above).
    void Kill() override;
    void GetLocalTrans(int, Transform& out) override { out = Transform(1.0); }
    void SetLocalTrans(int, Transform&) override {}
    int GetFlags() override { return 16; }
    // The whole curve when this names one of its points.
    Thing* PostDelete() override;
};
