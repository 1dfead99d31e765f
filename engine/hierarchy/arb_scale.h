#pragma once
// Scaling and re-solving an object's hierarchy, as the whole-scene
// transforms need them.
//
// LATER: hierarchy tracking scales the hierarchy below an object (pivots,
// attached meshes, children) and re-solves it at a frame. Until it is built
// both leave the hierarchy as it is and log that they did, so the skipped
// step shows.

#include "engine/scene/handles.h"

class CvxI;

// Scales the hierarchy of o by factor.
void ArbScaleTree(CvxI& app, Pint o, double factor);
// Re-solves the hierarchy of o at the frame (callers pass -99 and 1); 1 when
// it was solved, 0 when not.
int ArbSolve(CvxI& app, Pint o, int frame, int a, int b);
