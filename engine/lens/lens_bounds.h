#pragma once
// How far a lens moves the image border: each edge of a rectangle is sampled
// and the mapped samples grow a bounding box (left/top the low corner,
// right/bottom the high one). Samples whose mapping fails are left out.

#include "engine/lens/solver_lens_engine.h"
#include "engine/scene/handles.h"

// The box every sample grows; a box no sample reached keeps these corners.
DRect EmptyLensBox();

// Samples the edge p0 -> p1 (p1 excluded) through LensRemove / LensApply.
void GrowRectByRemovedEdge(const SolverLensEngine& e, DRect& box, PoinT p0, PoinT p1, double c);
void GrowRectByAppliedEdge(const SolverLensEngine& e, DRect& box, PoinT p0, PoinT p1, double c);

// The four edges of rect (default -1..1 both ways) in order, removed or applied.
DRect LensBorderBox(const SolverLensEngine& e, double c, const DRect* rect, int remove);
