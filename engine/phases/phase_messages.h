#pragma once
// Lines for the solver's message log.

class CvxI;

// Appends one line to the engine's solver message log.
// LATER: CvxI::EnqueueMessage of the solver driver queues the line for the
// log window; until it exists the line goes only to the engine's message
// callback, when one is attached.
void PostSolverMessage(CvxI* engine, const char* text);
