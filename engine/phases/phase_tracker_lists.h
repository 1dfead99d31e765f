#pragma once
// Upkeep of the per-tracker lists that every phase record (node class 14)
// keeps parallel to the tracker table (attributes 96-107, ids in 96), and of
// its two ascending tracker id lists (attributes 10 and 24), run before a
// tracker is deleted.
//
// This belongs with PhaseAccess; it is a free function here until the solve
// pipeline builds its facade, which takes it over as a member.

#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;

int NPhase(const CvxI& app);
// With t >= 0 the id used is t's own (id is ignored): in every phase whose
// element t of the tracker id list holds it, element t leaves all twelve
// per-tracker lists. With t < 0 every element holding id goes, last first.
// Then the id leaves the phase's two sorted tracker id lists.
void DeleteTrkFromPhases(CvxI& app, TkInt t, RUID id);
