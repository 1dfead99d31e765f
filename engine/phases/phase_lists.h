#pragma once
// Upkeep of the per-object and per-shot lists that every phase record (node
// class 14) keeps parallel to the object and shot tables: element i of such a
// list belongs to object (or shot) i, and the first list of each family holds
// the element's id, so a phase can tell whether its lists still match.
//
// LATER: these become PhaseAccess::DeleteObjFromPhases and
// PhaseAccess::DeleteShotFromPhases when the solve pipeline builds its facade.

#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;

// With o >= 0 the id used is o's own id (id is ignored): in every phase whose
// element o of the object-id list (attribute 64) holds it, element o goes from
// every per-object list (64-78, 128-255). With o < 0 every element holding
// id goes, from the last to the first. Called before object o is deleted.
void DeleteObjFromPhases(CvxI& app, Pint o, RUID id);
// The same for shots: id list 32, per-shot lists 32-34 and 42-47.
void DeleteShotFromPhases(CvxI& app, ShInt s, RUID id);
