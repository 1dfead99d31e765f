/*
 * Supplies the texts that tell this phase from SolverPhase, whose solving it inherits unchanged,
 * and a factory that allocates one with new.
 */
#include "engine/api/library_phase.h"

#include "engine/platform/rstring.h"

void LibCorvexSolverPhase::GetKindName(RString& out) { out = "Vantor Solve"; }
void LibCorvexSolverPhase::GetCategory(RString& out) { out = "Solver"; }
void LibCorvexSolverPhase::GetDescription(RString& out) {
    out = "Full Solve from Vantor, subject to enables for various portions";
}

LibCorvexSolverPhase* NewLibCorvexSolverPhase(CvxI* engine, int index) {
    return new LibCorvexSolverPhase(engine, index);
}
