#pragma once
// A lens trace's model in a local lens engine, brought to each frame an
// estimator uses: a classic lens is built once; an advanced lens is read for
// the first frame used and again for every later one while its parameters
// change from frame to frame.

#include "engine/lens/solver_lens_engine.h"

class LensTrace;

class LensRefresh {
public:
    explicit LensRefresh(const LensTrace* lens);
    // Brings the engine to solve frame i when due.
    void At(int i);
    // The frame's focal factor (per-frame value times the lens's scale).
    double Focal(int i) const;

    SolverLensEngine eng;

private:
    const LensTrace* lens_;
    bool due_ = false;
};
