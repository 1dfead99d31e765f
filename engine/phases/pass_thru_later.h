#pragma once
// The tracker facade's way into the pass-through phase, which reads and
// writes the live scene outside any phase graph.
//
// LATER: this becomes `PassThruPhase* p = NewPassThru(app);
// p->CalcTrackerIndividualPath(t); delete p;` once the solve pipeline phases
// exist. The real operation takes the frames from the shot's start to the
// smaller of the path length and the shot's end + 1, fits natural cubic
// splines to x, y and z through the points of flag 2 and writes every other
// frame of that range with the interpolated point and flag 1 (the nearest
// data point outside their span); with no data point it writes nothing.

#include "engine/scene/handles.h"

class CvxI;

// Fills the gaps of tracker t's individual path. Returns 1 when it did;
// 0 (nothing written) until the pass-through phase is built.
int PassThruCalcTrackerIndividualPath(CvxI* app, TkInt t);
