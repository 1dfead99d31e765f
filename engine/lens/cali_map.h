#pragma once
// CaliMap: a reference-counted lens distortion map of the preprocessor, and
// CaliManager, the process-wide list of named lens presets.
//
// Points are normalised image coordinates (each axis -1..1); the radius of a
// point is sqrt((aspect x)^2 + y^2). Apply maps an undistorted point to the
// distorted one, remove maps it back. Maps are immutable once built (apart
// from PrepareForAspect before first use) and shared between threads.

#include <cstdint>

#include "engine/lens/solver_lens_model.h"
#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"

class FrameDesc;
class SolverLensEngine;

class CaliMap {
public:
    CaliMap() = default;
    CaliMap(const CaliMap&) = delete;
    CaliMap& operator=(const CaliMap&) = delete;
    virtual ~CaliMap() = default;
    int AddRef() { return __atomic_add_fetch(&refCount, 1, __ATOMIC_ACQ_REL); }
    // Deletes the map when the count falls below 1.
    int Release() {
        int n = __atomic_sub_fetch(&refCount, 1, __ATOMIC_ACQ_REL);
        if (n < 1) delete this;
        return n;
    }

    virtual int IsIdentity(int) { return 0; }
    // Image-based maps need the whole source frame.
    virtual int NeedsWholeFrame() { return 0; }
    // The base forms scale the point by the radial factors; ok may be null.
    virtual PoinT LensApply(PoinT p, double aspect, int* ok);
    virtual PoinT LensRemove(PoinT p, double aspect, int* ok);
    // Distorted over undistorted radius at an undistorted radius r.
    virtual double RadialApply(double) { return 1; }
    // The factor returning a distorted radius r to its undistorted one; 1 on success.
    virtual int RadialRemove(double, double* factor) {
        *factor = 1;
        return 0;
    }
    virtual void PrepareForAspect(double) {}

    int32_t refCount = 0;
    // The preset's values are in millimetres (its "mm" attribute).
    int32_t mm = 0;
    // The largest radius the map is built for.
    double radiusLimit = 3.16228;
};

// The shared identity map.
class NullLensCali : public CaliMap {
public:
    int IsIdentity(int) override { return 1; }
    PoinT LensApply(PoinT p, double, int* ok) override;
    PoinT LensRemove(PoinT p, double, int* ok) override;
    int RadialRemove(double, double* factor) override {
        *factor = 1;
        return 1;
    }
};

// The classic lens with a quadratic coefficient only: factor 1 + k2 r^2,
// removed by Newton steps; a negative k2 saturates at its turning radius.
class QuadLensCali : public CaliMap {
public:
    QuadLensCali(double limit, double k2);
    PoinT LensApply(PoinT p, double aspect, int* ok) override;
    double RadialApply(double r) override { return 1 + k2 * r * r; }
    int RadialRemove(double r, double* factor) override;

    double k2;
    double turnRadius = 0;
    double saturation = 0;  // 0.99 x the largest reachable distorted radius (k2 < 0)
};

// Vertical scale only.
class VScaleLensCali : public CaliMap {
public:
    explicit VScaleLensCali(double vs) : vs(vs), invVs(1 / vs) {}
    PoinT LensApply(PoinT p, double, int* ok) override;
    PoinT LensRemove(PoinT p, double, int* ok) override;
    int RadialRemove(double, double* factor) override {
        *factor = 1;
        return 1;
    }
    double vs, invVs;
};

// An advanced solver lens model; usable once PrepareForAspect built its engine.
class SolverLensEngCali : public CaliMap {
public:
    SolverLensEngCali(const SolverLensModel& m, double focalScale) : model(m), focalScale(focalScale) {}
    ~SolverLensEngCali() override;
    int IsIdentity(int) override;
    PoinT LensApply(PoinT p, double aspect, int* ok) override;
    PoinT LensRemove(PoinT p, double aspect, int* ok) override;
    // A second call replaces the engine.
    void PrepareForAspect(double aspect) override;

    SolverLensModel model;
    SolverLensEngine* engine = nullptr;
    double focalScale;
};

class CaliManager {
public:
    // The named preset map with one reference for the caller; null for an
    // empty name or a preset that cannot be read.
    // LATER: reads lens preset files into the manager's sorted list; until the
    // preset manager is built no preset can be had.
    static CaliMap* GetBaseMap(const RString& name);
    // The distortion map of a prepared frame (no reference for the caller):
    // the frame's preset, a wrapped advanced model scaled by 1 / tan(fov / 2),
    // or the classic form chosen from the coefficients with radius x 1.05 as
    // its limit (the shared identity map when nothing distorts).
    // LATER: the classic forms with cubic or quartic terms, or with a
    // vertical scale together with radial terms (their spline remove tables
    // belong to the distortion maps of the lens subsystem) give null here.
    static CaliMap* GetCaliMap(const FrameDesc& fd, double fov, double radius);
    // Why GetCaliMap gives the frame no map, for the line that reports the
    // frame as failed; null when it gives one.
    static const char* NoMapReason(const FrameDesc& fd);
    // The shared identity map (one reference held by the manager).
    static CaliMap* NullMap();
    // LATER: rebuilds the list of preset names from the preset folders after
    // they changed; until presets are read there is no list to rebuild.
    static void UpdatedLenses();
};
