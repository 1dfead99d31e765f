#pragma once
// SolverLensEngine: a lens model prepared for fast use. LensApply maps an
// undistorted (ideal pinhole) normalised image point to the point the real
// lens shows; LensRemove maps it back; Eval gives the distorted point with its
// derivatives by point and by advanced parameter. The focal factor c is
// 1 / tan(F / 2), F the horizontal field of view.
//
// The advanced models work in a frame where the image corners lie on the
// unit circle and y points up (toModel / fromModel). A lens type without a
// model (0 or above 12) refuses every mapping: ok = 0 and the input returned.
// A mapping whose model or aspect holds a NaN or infinite value, or whose
// result is not finite, never reports ok.

#include <cmath>
#include <cstdint>

#include "engine/lens/quinvert.h"
#include "engine/lens/solver_lens_model.h"
#include "engine/platform/transform.h"
#include "engine/solver/numerics/strident.h"

class SolverLensEngine {
public:
    explicit SolverLensEngine(double aspect);
    SolverLensEngine(const SolverLensModel& m, double aspect);
    SolverLensEngine(const SolverLensEngine&) = delete;
    SolverLensEngine& operator=(const SolverLensEngine&) = delete;

    // Copies the model, sets the aspect and derives everything.
    void Build(const SolverLensModel& m, double aspect);
    // Default model and the aspect; the derived fields are left as they were.
    void SetAspect(double aspect);
    // Re-derives after the caller changed the lens type or advanced parameters.
    void MUpdated();
    void SetupAdvanced();

    // ok may be null; it receives 1 on success, 0 when the point cannot be mapped.
    PoinT LensApply(PoinT p, double c, int* ok) const;
    PoinT LensRemove(PoinT p, double c, int* ok) const;
    // out = distorted p; dPoint = d out / d p; dParm (2 x N) = d out / d advParm.
    // The classic model writes nothing.
    void Eval(int frame, PoinT p, PoinT& out, double c, MStrident<2, 2>& dPoint, Strident& dParm) const;

    SolverLensModel model;
    double aspect = 1;
    int32_t advanced = 0;
    int32_t undistorted = 1;  // the model is the identity
    int32_t quadOnly = 0;     // classic with only the quadratic term (and a centre)
    int32_t plainQuad = 0;    // quadOnly with the centre at (0, 0)
    int32_t negEcc = 0;       // classic negative-eccentricity split in force
    int32_t finiteModel = 1;  // every value the model reads, and the aspect, is finite
    Quinvert radial, radialNeg;

    using MapFn = PoinT (SolverLensEngine::*)(PoinT, double, int*) const;
    using EvalFn = void (SolverLensEngine::*)(PoinT, PoinT&, double, MStrident<2, 2>&, Strident&) const;
    MapFn applyFn = &SolverLensEngine::NoLensApply;
    MapFn removeFn = &SolverLensEngine::NoLensApply;
    EvalFn evalFn = &SolverLensEngine::NoEval;

    PoinT toModel, fromModel;
    double polyX[9] = {}, polyY[9] = {};
    double rotCos = 1, rotSin = 0;
    // Fisheyes: the image angle at which the ray angle g u(g^2) stops rising
    // or reaches 90 degrees; past it the image shows rays again that it shows
    // nearer the centre, and neither direction vouches for a point there.
    double fishTurn = HUGE_VAL;

    // The model functions, one set per type.
    PoinT NoLensApply(PoinT p, double c, int* ok) const;
    void NoEval(PoinT p, PoinT& out, double c, MStrident<2, 2>& dPoint, Strident& dParm) const;
    void PerspSetup();
    PoinT PerspLensApply(PoinT p, double c, int* ok) const;
    PoinT PerspLensRemove(PoinT p, double c, int* ok) const;
    void PerspEval(PoinT p, PoinT& out, double c, MStrident<2, 2>& dPoint, Strident& dParm) const;
    void ModelFrameSetup();
    PoinT Rad4thLensApply(PoinT p, double c, int* ok) const;
    PoinT Rad4thLensRemove(PoinT p, double c, int* ok) const;
    void Rad4thEval(PoinT p, PoinT& out, double c, MStrident<2, 2>& dPoint, Strident& dParm) const;
    PoinT Rad4GLensApply(PoinT p, double c, int* ok) const;
    PoinT Rad4GLensRemove(PoinT p, double c, int* ok) const;
    void Rad4GEval(PoinT p, PoinT& out, double c, MStrident<2, 2>& dPoint, Strident& dParm) const;
    PoinT ModernLensApply(PoinT p, double c, int* ok) const;
    PoinT ModernLensRemove(PoinT p, double c, int* ok) const;
    void ModernEval(PoinT p, PoinT& out, double c, MStrident<2, 2>& dPoint, Strident& dParm) const;
    void AnaSetup();
    PoinT AnaLensApply(PoinT p, double c, int* ok) const;
    PoinT AnaLensRemove(PoinT p, double c, int* ok) const;
    void AnaEval(PoinT p, PoinT& out, double c, MStrident<2, 2>& dPoint, Strident& dParm) const;
    PoinT AnaGLensApply(PoinT p, double c, int* ok) const;
    PoinT AnaGLensRemove(PoinT p, double c, int* ok) const;
    void AnaGEval(PoinT p, PoinT& out, double c, MStrident<2, 2>& dPoint, Strident& dParm) const;
    void FishSetup();
    PoinT FishLensApply(PoinT p, double c, int* ok) const;
    PoinT FishLensRemove(PoinT p, double c, int* ok) const;
    void FishEval(PoinT p, PoinT& out, double c, MStrident<2, 2>& dPoint, Strident& dParm) const;
};

// Fisheye Scale to focal length and back (w the back-plate width); 0 for
// types that are not fisheyes.
double FisheyeToFL(int type, double w, double v);
double FLtoFisheye(int type, double w, double v);

// 1 when the model changes any point.
int LensModelIsDistorted(const SolverLensModel& m);

// The plain quadratic lens: g = 1 + k (aspect^2 x^2 + y^2); returns g p and
// writes g to factor when factor is not null.
PoinT LensApply(PoinT p, double k, double aspect, double* factor);
// Its inverse by Newton steps; beyond 99% of a negative lens's fold radius
// the point is scaled to the fold radius.
PoinT LensRemove(PoinT p, double k, double aspect);
