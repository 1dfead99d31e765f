#pragma once
// CaliMap: a reference-counted lens distortion map of the preprocessor, one
// form per kind of lens description.
//
// Points are normalised image coordinates (each axis -1..1); the radius of a
// point is sqrt((aspect x)^2 + y^2), in half image heights. Apply maps an
// undistorted point to the distorted one, remove maps it back. Maps are
// immutable once built (apart from PrepareForAspect before first use) and
// shared between threads.

#include <cstdint>
#include <vector>

#include "engine/lens/quinvert.h"
#include "engine/lens/solver_lens_model.h"
#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"

class SolverLensEngine;

// One radial spline table: abscissae, values and their natural-spline
// second derivatives.
struct CaliTable {
    int Count() const { return int(x.size()); }
    void Clear() {
        x.clear();
        y.clear();
        y2.clear();
    }
    std::vector<double> x, y, y2;
};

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

    virtual int IsLoaded() { return 1; }
    virtual int IsIdentity(int) { return 0; }
    // Image-based maps need the whole source frame.
    virtual int NeedsWholeFrame() { return 0; }
    // The base forms scale the point by the radial factors; ok may be null.
    virtual PoinT LensApply(PoinT p, double aspect, int* ok);
    virtual PoinT LensRemove(PoinT p, double aspect, int* ok);
    // Distorted over undistorted radius at an undistorted radius r (the apply table).
    virtual double RadialApply(double r);
    // The factor returning a distorted radius r to its undistorted one (the
    // remove table); 1 on success, 0 outside the table (factor: the end ratio).
    virtual int RadialRemove(double r, double* factor);
    virtual int IsImageMap() { return 0; }
    virtual void PrepareForAspect(double) {}

    // Natural spline of the apply table; the radius limit becomes its last
    // distorted radius.
    void BuildApply();
    // The remove table sampled from RadialApply up to the radius limit (in
    // distorted radius), ending where the distorted radius stops growing.
    void BuildRemove();
    // 1 when the built apply spline rises over the radii the map is used
    // for (from its first sample to the one that reaches the largest
    // distorted radius a map is built for); else 0 with at and value the
    // undistorted radius where it has fallen furthest below an earlier
    // value (or is not finite) and the distorted radius there.
    int ApplyRises(double& at, double& value) const;

    int32_t refCount = 0;
    RString name;  // the preset manager's key
    RString path;
    uint64_t fileTime = 0;  // 0: stale, the next rebuild reads the file again
    // The preset's radii are millimetres on the back plate (its "mm" attribute).
    int32_t mm = 0;
    double nominalFov = 0;         // radians
    double nominalPlateWidth = 0;  // back-plate width
    // The largest radius the map is built for (not sqrt(10) exactly).
    double radiusLimit = 3.16228;
    double endRatio = 1;  // undistorted over distorted radius at the remove table's end
    CaliTable apply;      // undistorted radius -> distorted radius
    CaliTable remove;     // distorted radius -> undistorted radius
};

// A ".lni" preset: the apply table is the preset's samples.
class TabLensCali : public CaliMap {};

// The shared identity map.
class NullLensCali : public CaliMap {
public:
    int IsIdentity(int) override { return 1; }
    PoinT LensApply(PoinT p, double, int* ok) override;
    PoinT LensRemove(PoinT p, double, int* ok) override;
    double RadialApply(double) override { return 1; }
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
    double turnScale = 0;   // -1 / (3 k2)
    double saturation = 0;  // 0.99 x the largest reachable distorted radius (k2 < 0)
};

// Factor 1 + r^2 (k2 + k3 r), removed by the table.
class CubeLensCali : public CaliMap {
public:
    CubeLensCali(double limit, double k2, double k3);
    PoinT LensApply(PoinT p, double aspect, int* ok) override;
    double RadialApply(double r) override { return 1 + r * r * (k2 + k3 * r); }
    double k2, k3;
};

// Factor 1 + r^2 (k2 + k4 r^2), removed by the table.
class QuartOnlyLensCali : public CaliMap {
public:
    QuartOnlyLensCali(double limit, double k2, double k4);
    PoinT LensApply(PoinT p, double aspect, int* ok) override;
    double RadialApply(double r) override { return 1 + r * r * (k2 + k4 * r * r); }
    double k2, k4;
};

// Factor 1 + r^2 (k2 + k3 r + k4 r^2), removed by the table.
class QuartLensCali : public CaliMap {
public:
    QuartLensCali(double limit, double k2, double k3, double k4);
    PoinT LensApply(PoinT p, double aspect, int* ok) override;
    double RadialApply(double r) override { return 1 + r * r * (k2 + k3 * r + k4 * r * r); }
    double k2, k3, k4;
};

// Vertical scale only.
class VScaleLensCali : public CaliMap {
public:
    explicit VScaleLensCali(double vs) : vs(vs), invVs(1 / vs) {}
    PoinT LensApply(PoinT p, double, int* ok) override;
    PoinT LensRemove(PoinT p, double, int* ok) override;
    double RadialApply(double) override { return 1; }
    int RadialRemove(double, double* factor) override {
        *factor = 1;
        return 1;
    }
    double vs, invVs;
};

// The classic lens with a vertical scale or a non-negative eccentricity: the
// radial factor of the squared radius (aspect x)^2 + e (y / vs)^2.
class FullLensCali : public CaliMap {
public:
    FullLensCali(double limit, double k2, double k3, double k4, double vs, double e);
    PoinT LensApply(PoinT p, double aspect, int* ok) override;
    PoinT LensRemove(PoinT p, double aspect, int* ok) override;
    double RadialApply(double r) override { return 1 + r * r * (k2 + k3 * r + k4 * r * r); }
    double k2, k3, k4, vs, invVs, ecc;
};

// The classic lens with a negative eccentricity: the squared radius may be
// negative, each sign with its own inverter (no cubic term).
class NegEccLensCali : public CaliMap {
public:
    NegEccLensCali(double limit, double k2, double k4, double vs, double e);
    PoinT LensApply(PoinT p, double aspect, int* ok) override;
    PoinT LensRemove(PoinT p, double aspect, int* ok) override;
    double vs, invVs, ecc;
    Quinvert positive, negative;
};

// An advanced solver lens model; usable once PrepareForAspect built its engine.
class SolverLensEngCali : public CaliMap {
public:
    SolverLensEngCali(const SolverLensModel& m, double focalScale) : model(m), focalScale(focalScale) {}
    ~SolverLensEngCali() override;
    int IsIdentity(int) override;
    PoinT LensApply(PoinT p, double aspect, int* ok) override;
    PoinT LensRemove(PoinT p, double aspect, int* ok) override;
    // A second call replaces the engine (the earlier one is deleted).
    void PrepareForAspect(double aspect) override;

    SolverLensModel model;
    SolverLensEngine* engine = nullptr;
    double focalScale;
};
