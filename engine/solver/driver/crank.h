#pragma once
// Crank: one solver run with all its working records.
//
// LATER: the solver driver builds, runs and reports the run; until it is
// built a run holds nothing and is only ever destroyed by its owner.

class Crank {
public:
    virtual ~Crank() = default;
};
