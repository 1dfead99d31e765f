/*
 * Leaves the hierarchy untouched, logs the skipped re-solve when a logger exists and returns 0.
 */
#include "engine/hierarchy/arb_scale.h"

#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"

int ArbSolve(CvxI&, Pint o, int frame, int, int) {
    if (!loggia) return 0;
    RString msg;
    msg.SPrintf("Hierarchy of object %d not re-solved at frame %d", o, frame);
    loggia->ReportUnforwarded(msg);
    return 0;
}
