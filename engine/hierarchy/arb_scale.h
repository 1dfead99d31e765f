#pragma once
// Re-solving an object's hierarchy, as the whole-scene transforms need it.
//
// LATER: hierarchy tracking re-solves the hierarchy of an object at a frame.
// Until it is built it leaves the hierarchy as it is and logs that it did, so
// the skipped step shows.

#include "engine/scene/handles.h"

class CvxI;

// Re-solves the hierarchy of o at the frame (callers pass -99 and 1); 1 when
// it was solved, 0 when not.
int ArbSolve(CvxI& app, Pint o, int frame, int a, int b);
