#pragma once
// Lines for the solver's message log.

class CvxI;

// Appends one line to the engine's solver message log (CvxI::EnqueueMessage).
void PostSolverMessage(CvxI* engine, const char* text);
