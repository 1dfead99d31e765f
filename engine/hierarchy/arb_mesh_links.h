#pragma once
// What the record upgrades need of hierarchy tracking's mesh links.
//
// LATER: hierarchy tracking keeps per object the vertex indices and bone
// weights of its mesh, the don't-track list, the fancy-bones mode, and checks
// a mesh's bone weights. Until it exists an object has no vertex indices and
// no weights (counts 0), the don't-track writes change nothing and answer 0,
// and the weight check answers 0.

#include "engine/scene/handles.h"

class CvxI;

int NObjArbVertIdxs(const CvxI& app, Pint o);
int NObjArbWeights(const CvxI& app, Pint o);
int GetObjArbVertIdx(const CvxI& app, Pint o, int k);
int SetObjArbDontTrack(CvxI& app, Pint o, int k, int vertex);
int ClearObjArbDontTrack(CvxI& app, Pint o);
unsigned GetObjArbFancyBones(const CvxI& app, Pint o);
int CheckArbMeshWeights(CvxI& app, Mint m, int fix);
