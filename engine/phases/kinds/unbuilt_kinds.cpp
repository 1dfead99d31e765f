/*
 * Posts a message naming the phase kind that cannot run, then returns 0 for failure.
 */
#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/phase_messages.h"

int UnbuiltKindRun(Phase* phase) {
    RString kind, msg;
    phase->GetKindName(kind);
    msg.SPrintf("%s: this phase kind cannot run in this build.", static_cast<const char*>(kind));
    PostSolverMessage(phase->engine, msg);
    return 0;
}
