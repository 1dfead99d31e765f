#pragma once
// SolverLensModel: one camera's lens at one frame, either the classic
// distortion (type 1) or an advanced model with up to 23 parameters. A plain
// record, copied by value.

#include <cstdint>

#include "engine/platform/transform.h"

// Lens type codes with a model: 1 classic, 2 to 12 advanced.
inline bool LensTypeHasModel(int type) { return type >= 1 && type <= 12; }

struct SolverLensModel {
    double distort = 0;  // classic quadratic coefficient
    double cubic = 0;
    double quartic = 0;
    PoinT center;                             // classic lens centre, added to the distorted point
    double eccSq = 1;                         // eccentricity e stored as e |e|
    double squashFocal = 1.7320508075688774;  // 1 / tan(G / 2), G the squash field of view
    double squashSlope = 1;                   // 1 means no squash
    int32_t zoomDistort = 0;                  // distortion relative to the focal length
    int32_t lensType = 1;
    // 0..22: the advanced parameters of lensType; 23: the shot's squeeze.
    double advParm[24] = {};

    SolverLensModel() { advParm[23] = 1; }

    // 1 when the model changes any point; also for a type code without a
    // model, which must never pass for the identity.
    int IsDistorted() const;
    // 1 when every value the lens type reads is finite.
    int IsFinite() const;

    // The default model; advParm[0..22] are left as they are.
    void SetDefaults() {
        distort = cubic = quartic = 0;
        center = PoinT();
        eccSq = 1;
        squashFocal = 1.7320508075688774;
        squashSlope = 1;
        zoomDistort = 0;
        lensType = 1;
        advParm[23] = 1;
    }
};
