#pragma once
// LightAccess: the typed facade over the lights (node class 6) and the light
// solver. A data-less facet of CvxI: every operation reads and writes the store
// of its own engine object.
//
// A light is placed by hand (its stored position) or solved from rays: each
// ray is a pair of trackers whose solved points lie on a line through the
// light (an object point and its shadow), or a single tracker marking a
// specular highlight on a mesh. A point light solves to the least-squares
// point of its equations, a directional light to a direction scaled to the
// active object's world size.
//
// Setters record undo through the store and open no transaction. No operation
// checks its light or ray index: a read past the end gives the list default.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;

// Light attributes (node class 6).
enum LightAttr : int {
    kLightName = 0,
    kLightKind = 1,  // 0 omni (a position), 1 directional (a direction)
    kLightPos = 2,
    kLightRaySrc = 3,    // per ray: source tracker, -1 none
    kLightRayDst = 4,    // per ray: destination tracker, -1 direction only
    kLightRayDist = 5,   // per ray: distance from the destination, 0 none
    kLightTimeMode = 6,  // 0 every frame, 1 once over all frames, 2 locked
    kLightSpare = 7,
    kLightID = 8,
    kLightColor = 9,
    kLightShow = 10,
    kLightExportable = 11,
    kLightRed = 12,  // keyed illumination gains
    kLightGreen = 13,
    kLightBlue = 14,
    kLightShot = 15,  // the shot's id, 0 none
    kLightCastShadow = 16,
};

enum : int {
    kLightOmni = 0,
    kLightDirectional = 1,
};

enum : int {
    kLightEveryFrame = 0,
    kLightAllFrames = 1,
    kLightLocked = 2,
};

// One equation record of the light solver.
struct RayQuation {
    enum Type : int32_t {
        kLine = 1,       // the light lies on the line through first and second
        kDistance = 2,   // at distance from second, toward first
        kPlane = 3,      // in the plane through shared, first and second
        kDirection = 4,  // directional: parallel to first (a far tracker)
    };
    Vector first;
    Vector shared;
    Vector second;
    double distance = 0;
    int32_t firstTracker = -1;
    int32_t sharedTracker = -1;
    int32_t secondTracker = -1;
    int32_t type = 0;
};

class LightAccess {
public:
    // ---- Records ----
    int NLight() const;
    int NRay(int n) const;
    // A light at the end of the class with the values of a new light, named
    // with the first free "Light%02d"; its index.
    int NewLight();
    // Appends a ray (-1, -1, 0); its index.
    int NewRay(int n);
    void KillLight(int n);
    void KillRay(int n, int r);

    // ---- Fields ----
    void GetLightName(int n, RString& out) const;
    // Copies the name into buf[size], cut to fit (always terminated when
    // size > 0); returns buf.
    char* GetLightName(int n, char* buf, int size) const;
    void SetLightName(int n, const char* name);
    RUID GetLightID(int n) const;
    int GetLightKind(int n) const;
    void SetLightKind(int n, int v);
    int GetLightTimeMode(int n) const;
    void SetLightTimeMode(int n, int v);
    int GetLightColor(int n) const;
    void SetLightColor(int n, int v);
    int GetLightShow(int n) const;
    void SetLightShow(int n, int v);
    int GetLightExportable(int n) const;
    void SetLightExportable(int n, int v);
    int GetLightCastShadow(int n) const;
    void SetLightCastShadow(int n, int v);
    // The shot whose id is stored; -1 when none.
    ShInt GetLightShot(int n) const;
    // A negative shot stores no shot.
    void SetLightShot(int n, ShInt s);
    // There is one stored position per light; the frame is not used.
    void SetLightPos(int n, int frame, const Vector& p);
    TkInt GetRaySrc(int n, int r) const;
    void SetRaySrc(int n, int r, TkInt t);
    TkInt GetRayDst(int n, int r) const;
    void SetRayDst(int n, int r, TkInt t);
    double GetRayDist(int n, int r) const;
    void SetRayDist(int n, int r, double d);

    // ---- Illumination (keyed red, green and blue gains) ----
    // Each gain at the frame, clamped below at 0.
    Vector GetLightIllumination(int n, int frame);
    // 0x00BBGGRR of the gains times 255, rounded to nearest, each masked to a byte.
    int GetLightIlluminationColor(int n, int frame);
    void SetLightIllumination(int n, int frame, const Vector& v);
    void SetLightIlluminationColor(int n, int frame, int c);
    void ClearLightIllumination(int n);
    int IsLightIlluminated(int n);

    // ---- Position and solving ----
    // Solves the light at the frame, or over every frame of the active shot
    // when frame < 0. 1 with out written; 0 (out untouched) when there are too
    // few equations or the matrix solver fails.
    int CalculateLight(int n, int frame, Vector& out);
    // Appends the equations of a highlight marked by tracker t at the frame.
    void LightMeshEqn(int n, TkInt t, int frame, double distance, Tab<RayQuation>& eq);
    // By time mode: solved once, stored, or solved at the frame; the stored
    // position when the solve fails.
    Vector GetLightPos(int n, int frame);
    // Identity rotation at the position for an omni light; a directional
    // light's third row points from the origin toward the light.
    void GetLightTransform(int n, int frame, Transform& t);

protected:
    CvxI& App();
    const CvxI& App() const;
};
