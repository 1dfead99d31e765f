/*
 * Keeps a lens engine on the wanted frame's distortion: advLensType 1 is built once, other types
 * are loaded by At, which must run before the engine is used.
 */
#include "engine/solver/numerics/lens_refresh.h"

#include "engine/solver/driver/lens_trace.h"

LensRefresh::LensRefresh(const LensTrace* lens) : eng(lens->aspect), lens_(lens) {
    if (lens->advLensType == 1) {
        eng.Build(lens->model, lens->aspect);
    } else {
        eng.SetAspect(lens->aspect);
        due_ = true;
    }
}

void LensRefresh::At(int i) {
    if (!due_) return;
    lens_->GetAdvLensModel(i, eng.model);
    eng.MUpdated();
    // Without animated distortion, the first frame loaded serves all later calls.
    due_ = lens_->hasAnimatedDistortion != 0;
}

double LensRefresh::Focal(int i) const { return lens_->sclrat[i] * lens_->gscl; }
