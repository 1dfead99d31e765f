/*
 * Forwards a line to the engine, ignoring null engine or text.
 */
#include "engine/phases/phase_messages.h"

#include "engine/scenedb/cvxi.h"

void PostSolverMessage(CvxI* engine, const char* text) {
    if (engine && text) engine->EnqueueMessage(text);
}
