#pragma once
// Individualize: after a solve, gives every tracker of the Individual Mocap
// objects its own 3-D path from the solved cameras that see it, solving the
// cameras' time offsets (and rates) as their shots' synchronisation asks.

#include <atomic>

class Phase;

class Individualize {
public:
    explicit Individualize(Phase* phase) : phase(phase) {}
    // The overall RMS error in hpix, or -1 when nothing was solved.
    double Run(std::atomic<int>* cancel);

    Phase* phase;
};
