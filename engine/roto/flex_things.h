#pragma once
// Selectable handles of flexes (kind 9) and 2-D curves (kind 10), packed as
// index << 16 | (sub & 0xFFFF). A flex's sub-index: -1 the whole flex, -2 its
// start, -3 its end, 0 or more a seed (a way point once it has way points).
// A curve's: -1 the whole curve, 0 or more a control point.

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
    // The flex name, with ".Key<n>" (n from 1), ".Start" or ".End" for a part.
    void GetName(RString& out) const override;
    void SetName(const char* name) override;
    void Kill() override;
    int HasKey(int) override { return 0; }
    // The unset colour reads as its preference colour.
    int Color() const override;
    void SetColor(int colour) override;
    int Hidden() const override;
    void SetHidden(int hidden) override;
    int Exportable() const override;
    void SetExportable(int v) override;
    void GetLocalTrans(int frame, Transform& out) override;
    void SetLocalTrans(int frame, Transform& t) override;
    // The flex's object's transform; identity without one.
    void GetCoSys(int frame, Transform& out) override;
    int GetFlags() override;
    // The whole flex when this names one of its parts.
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
    // The curve name, with ".CP<n>" (n from 1) for a control point.
    void GetName(RString& out) const override;
    void SetName(const char* name) override;
    void Kill() override;
    int HasKey(int) override { return 0; }
    int Color() const override { return 0; }
    void SetColor(int) override {}
    int Hidden() const override { return 0; }
    void SetHidden(int) override {}
    int Exportable() const override { return 1; }
    void SetExportable(int) override {}
    void GetLocalTrans(int, Transform& out) override { out = Transform(1.0); }
    void SetLocalTrans(int, Transform&) override {}
    void GetCoSys(int, Transform& out) override { out = Transform(1.0); }
    int GetFlags() override { return 16; }
    // The whole curve when this names one of its points.
    Thing* PostDelete() override;
};
