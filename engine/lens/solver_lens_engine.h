#pragma once
// SolverLensEngine: a lens model prepared for fast use. LensApply maps an
// undistorted (ideal pinhole) normalised image point to the point the real
// lens shows; LensRemove maps it back. The focal factor c is 1 / tan(F / 2),
// F the horizontal field of view.
//
// Built here: the identity model and the classic quadratic lens (no cubic or
// quartic term, eccentricity 1, no squash; the centre may be anything).
// LATER: the general classic model (radial inverter, eccentricity, squash,
// zoom-relative distortion through the inverter) and the advanced types 2-12
// belong to the lens models; until they exist such an engine maps nothing:
// every mapping reports failure (ok = 0) and returns its input.

#include <cstdint>

#include "engine/lens/solver_lens_model.h"
#include "engine/platform/transform.h"

class SolverLensEngine {
public:
    SolverLensEngine(const SolverLensModel& m, double aspect);
    SolverLensEngine(const SolverLensEngine&) = delete;
    SolverLensEngine& operator=(const SolverLensEngine&) = delete;

    // Copies the model, sets the aspect and derives the shortcuts.
    void Build(const SolverLensModel& m, double aspect);

    // ok may be null; it receives 1 on success, 0 when the point cannot be mapped.
    PoinT LensApply(PoinT p, double c, int* ok) const;
    PoinT LensRemove(PoinT p, double c, int* ok) const;

    SolverLensModel model;
    double aspect = 1;
    int32_t advanced = 0;
    int32_t undistorted = 1;  // the model is the identity
    int32_t quadOnly = 0;     // classic with only the quadratic term (and a centre)
    int32_t plainQuad = 0;    // quadOnly with the centre at (0, 0)
};

// 1 when the model changes any point.
int LensModelIsDistorted(const SolverLensModel& m);

// The plain quadratic lens: g = 1 + k (aspect^2 x^2 + y^2); returns g p and
// writes g to factor when factor is not null.
PoinT LensApply(PoinT p, double k, double aspect, double* factor);
// Its inverse by Newton steps; beyond 99% of a negative lens's fold radius
// the point is scaled to the fold radius.
PoinT LensRemove(PoinT p, double k, double aspect);
