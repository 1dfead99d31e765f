#pragma once
// Rebuilding one per-vertex list of a mesh through an old-to-new index map,
// in one store operation (the old node goes with anything cached on it).

#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

class MeshAccess;

// map[i]: the new index of old element i, negative to drop it; the new list
// holds newCount elements, the list's default where nothing maps. When two
// old elements map to one place the later stays. Entries at or past
// newCount are skipped. 1 done; 0 (nothing changed) when the mesh has no
// such list or a handle or count is bad.
int RemapMeshList(MeshAccess& facet, const Tab<int>& map, Mint m, int attr, int newCount);
