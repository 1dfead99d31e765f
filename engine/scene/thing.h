#pragma once
// Thing: the uniform handle of one selectable scene element (a tracker's 3-D
// point or seed, an extra point, a mesh, a camera or moving object, a light or
// one of its rays, a flex or curve or one of their points, an end of a check
// line, a roto spline). A handle names the element by kind and index and
// forwards every call to the accessors of that kind at that moment: it holds
// no copy of the element, so it stays valid only while its index does.
//
// Handles are small heap objects; whoever receives one deletes it. The
// selection functions that make and store handles are CvxI members.
//
// Capability flags (GetFlags): 1 keyed, 2 position settable, 4 rotation
// settable, 8 scale settable, 16 deletable, 32 a camera, 64 segment counts,
// 128 colour settable, 256 visibility settable, 512 export flag settable.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

// Handle kinds (5 is not used).
enum ThingKind : int {
    kThingTracker = 1,
    kThingSeed = 2,
    kThingExtra = 3,
    kThingMesh = 4,
    kThingCamera = 6,
    kThingMovingObject = 7,
    kThingLight = 8,
    kThingFlex = 9,
    kThingCurve = 10,
    kThingCheckline = 11,
    kThingSpline = 12,
};

enum ThingFlag : int {
    kThingKeyed = 1,
    kThingSetPos = 2,
    kThingSetRot = 4,
    kThingSetScale = 8,
    kThingDeletable = 16,
    kThingIsCamera = 32,
    kThingSegments = 64,
    kThingSetColor = 128,
    kThingSetVisible = 256,
    kThingSetExport = 512,
};

// Tool value selectors of GetForTool and SetForTool.
enum ThingToolValue : int {
    kToolPosition = 0,
    kToolAngles = 1,
    kToolScale = 2,
    kToolSegments = 3,
};

// The halves of a packed index (kinds 8-10), each read as signed 16 bits.
inline int PackedHigh(int index) { return static_cast<int16_t>(static_cast<uint32_t>(index) >> 16); }
inline int PackedLow(int index) { return static_cast<int16_t>(index & 0xFFFF); }
inline int PackHalves(int high, int low) {
    return static_cast<int>((static_cast<uint32_t>(high) << 16) | (low & 0xFFFF));
}

class Thing {
public:
    Thing(CvxI* app, int index) : app(app), index(index) {}
    virtual ~Thing() = default;
    Thing(const Thing&) = delete;
    Thing& operator=(const Thing&) = delete;

    virtual Thing* Clone() const = 0;
    virtual int Kind() const = 0;
    virtual int Index() const { return index; }
    // 1 when kinds and indices are equal.
    virtual int operator==(const Thing& o) const {
        return Kind() == o.Kind() && Index() == o.Index() ? 1 : 0;
    }
    virtual Mint Midx() const { return -1; }
    virtual TkInt Tidx() const { return -1; }
    virtual Pint Oidx() const { return -1; }
    virtual int Lidx() const { return -1; }
    virtual int Ridx() const { return -1; }
    virtual int Fidx() const { return -1; }
    virtual int Cidx() const { return -1; }
    virtual Pint Pidx() const { return -1; }
    virtual void GetName(RString& out) const = 0;
    virtual void SetName(const char* name) = 0;
    virtual void Kill() = 0;
    // Moves the element by x (its world transform composed with x); a scale
    // s other than 1 scales the position (before x) and the element's scale.
    virtual int ApplyTransform(int frame, double s, Transform& x);
    // Local transform composed with the coordinate system (local first).
    virtual void GetWorldTrans(int frame, Transform& out);
    virtual void SetWorldTrans(int frame, Transform& w);
    virtual int HasKey(int frame);
    virtual int Color() const { return 0; }
    virtual void SetColor(int) {}
    virtual int Hidden() const { return 0; }
    virtual void SetHidden(int) {}
    virtual int Exportable() const { return 1; }
    virtual void SetExportable(int) {}
    virtual void GetForTool(int what, int frame, Vector& v);
    virtual void SetForTool(int what, int frame, Vector& v);
    virtual int TestF(int mask) { return (GetFlags() & mask) ? 1 : 0; }
    // Positions are transforms with identity rotation; setters of positions
    // use only the offset.
    virtual void GetLocalTrans(int frame, Transform& out) = 0;
    virtual void SetLocalTrans(int frame, Transform& t) = 0;
    virtual Vector GetScale() { return Vector(1, 1, 1); }
    virtual void SetScale(Vector&) {}
    virtual void GetCoSys(int frame, Transform& out);
    virtual int GetFlags() = 0;
    // The handle to select after this element was deleted; null for none.
    virtual Thing* PostDelete() { return nullptr; }

    CvxI* app;  // not owned
    int index;
};

// What the point and seed handles of one tracker share: the tracker index
// and the tracker's colour, visibility and export flag.
class TrackerAttrThing : public Thing {
public:
    TrackerAttrThing(CvxI* app, TkInt t) : Thing(app, t) {}
    TkInt Tidx() const override { return index; }
    int Color() const override;
    void SetColor(int c) override;
    int Hidden() const override;
    void SetHidden(int h) override;
    int Exportable() const override;
    void SetExportable(int v) override;
};

// A tracker's solved (or seed, or per-frame) 3-D point.
class TrackerThing : public TrackerAttrThing {
public:
    TrackerThing(CvxI* app, TkInt t) : TrackerAttrThing(app, t) {}
    Thing* Clone() const override { return new TrackerThing(app, index); }
    int Kind() const override { return kThingTracker; }
    void GetName(RString& out) const override;
    void SetName(const char* name) override;
    void Kill() override;
    void GetLocalTrans(int frame, Transform& out) override;
    void SetLocalTrans(int frame, Transform& t) override;
    void GetCoSys(int frame, Transform& out) override;
    int GetFlags() override;
};

// A tracker's seed position.
class SeedThing : public TrackerAttrThing {
public:
    SeedThing(CvxI* app, TkInt t) : TrackerAttrThing(app, t) {}
    Thing* Clone() const override { return new SeedThing(app, index); }
    int Kind() const override { return kThingSeed; }
    void GetName(RString& out) const override;
    void SetName(const char*) override {}
    void Kill() override {}
    void GetLocalTrans(int frame, Transform& out) override;
    void SetLocalTrans(int frame, Transform& t) override;
    void GetCoSys(int frame, Transform& out) override;
    int GetFlags() override { return 898; }
};

class ExtraThing : public Thing {
public:
    ExtraThing(CvxI* app, int p) : Thing(app, p) {}
    Thing* Clone() const override { return new ExtraThing(app, index); }
    int Kind() const override { return kThingExtra; }
    void GetName(RString& out) const override;
    void SetName(const char* name) override;
    void Kill() override;
    int Color() const override;
    void SetColor(int c) override;
    int Hidden() const override;
    void SetHidden(int h) override;
    int Exportable() const override;
    void SetExportable(int v) override;
    void GetLocalTrans(int frame, Transform& out) override;
    void SetLocalTrans(int frame, Transform& t) override;
    int GetFlags() override { return 914; }
};

class MeshThing : public Thing {
public:
    MeshThing(CvxI* app, Mint m) : Thing(app, m) {}
    Thing* Clone() const override { return new MeshThing(app, index); }
    int Kind() const override { return kThingMesh; }
    Mint Midx() const override { return index; }
    void GetName(RString& out) const override;
    void SetName(const char* name) override;
    void Kill() override;
    int Color() const override;
    void SetColor(int c) override;
    int Hidden() const override;
    void SetHidden(int h) override;
    int Exportable() const override;
    void SetExportable(int v) override;
    Vector GetScale() override;
    void SetScale(Vector& v) override;
    void GetLocalTrans(int frame, Transform& out) override;
    void SetLocalTrans(int frame, Transform& t) override;
    void GetCoSys(int frame, Transform& out) override;
    int GetFlags() override;
};

// A camera (kind 6) or moving object (kind 7).
class ObjThing : public Thing {
public:
    ObjThing(CvxI* app, Pint o);
    Thing* Clone() const override { return new ObjThing(app, index); }
    int Kind() const override { return moving ? kThingMovingObject : kThingCamera; }
    Pint Oidx() const override { return index; }
    void GetName(RString& out) const override;
    void SetName(const char* name) override;
    void Kill() override {}
    int ApplyTransform(int frame, double s, Transform& x) override;
    int HasKey(int frame) override;
    int Color() const override;
    void SetColor(int c) override;
    int Hidden() const override;
    void SetHidden(int h) override;
    int Exportable() const override;
    void SetExportable(int v) override;
    void GetForTool(int what, int frame, Vector& v) override;
    void SetForTool(int what, int frame, Vector& v) override;
    void GetLocalTrans(int frame, Transform& out) override;
    void SetLocalTrans(int frame, Transform& t) override;
    int GetFlags() override { return moving ? 903 : 935; }

    int moving;  // 1 moving object, 0 camera; fixed at construction
};

// A light (ray -1) or one of its rays: light << 16 | (ray & 0xFFFF).
class LightThing : public Thing {
public:
    LightThing(CvxI* app, int packed) : Thing(app, packed) {}
    LightThing(CvxI* app, int light, int ray) : Thing(app, PackHalves(light, ray)) {}
    Thing* Clone() const override { return new LightThing(app, index); }
    int Kind() const override { return kThingLight; }
    int Lidx() const override { return PackedHigh(index); }
    int Ridx() const override { return PackedLow(index); }
    void GetName(RString& out) const override;
    void SetName(const char* name) override;
    void Kill() override;
    int Color() const override;
    void SetColor(int c) override;
    int Hidden() const override;
    void SetHidden(int h) override;
    int Exportable() const override;
    void SetExportable(int v) override;
    void GetLocalTrans(int frame, Transform& out) override;
    void SetLocalTrans(int frame, Transform& t) override;
    int GetFlags() override { return 914; }
};

// One end of an object's check line: object << 18 | (line & 0xFFFF) << 2 |
// ((end + 1) & 3).
class ChecklineThing : public Thing {
public:
    ChecklineThing(CvxI* app, int packed) : Thing(app, packed) {}
    ChecklineThing(CvxI* app, Pint o, int line, int end);
    Thing* Clone() const override { return new ChecklineThing(app, index); }
    int Kind() const override { return kThingCheckline; }
    int Lidx() const override { return (index >> 2) & 0xFFFF; }
    int Ridx() const override { return (index & 3) - 1; }
    Pint Pidx() const override { return static_cast<int>(static_cast<uint32_t>(index) >> 18); }
    void GetName(RString& out) const override;
    void SetName(const char*) override {}
    void Kill() override;
    void GetLocalTrans(int, Transform& out) override { out = Transform(1.0); }
    void SetLocalTrans(int, Transform&) override {}
    int GetFlags() override { return 16; }
};

class SplineThing : public Thing {
public:
    SplineThing(CvxI* app, Spline s) : Thing(app, s) {}
    Thing* Clone() const override { return new SplineThing(app, index); }
    int Kind() const override { return kThingSpline; }
    Pint Pidx() const override;
    void GetName(RString& out) const override;
    void SetName(const char* name) override;
    void Kill() override;
    // The stored colour; the unset value reads as colour preference 380 for a
    // spline without an object, else 50.
    int Color() const override;
    void SetColor(int c) override;
    int Hidden() const override;
    void SetHidden(int h) override;
    void GetLocalTrans(int, Transform& out) override { out = Transform(1.0); }
    void SetLocalTrans(int, Transform&) override {}
    int GetFlags() override { return 400; }
};
