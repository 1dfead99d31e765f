#pragma once
// The host interface's own solver phase: a host may put it on a phase record
// of its engine scene. It is the pipeline's solver step in every respect but
// its kind number, kind name and description.

#include "engine/phases/kinds/kind_phases.h"

constexpr int kLibCorvexSolverKind = -1;

class LibCorvexSolverPhase : public SolverPhase {
public:
    using SolverPhase::SolverPhase;
    void GetKindName(RString& out) override;
    void GetCategory(RString& out) override;
    int GetKind() override { return kLibCorvexSolverKind; }
    void GetDescription(RString& out) override;
};

// A new phase for record index (-1: no record and no input); the caller owns it.
LibCorvexSolverPhase* NewLibCorvexSolverPhase(CvxI* engine, int index);
