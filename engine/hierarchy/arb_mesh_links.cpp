/*
 * Answers with constants whatever the arguments: -1 for a vertex index and 0 otherwise, so loops
 * bounded by these counts run no steps.
 */
#include "engine/hierarchy/arb_mesh_links.h"

int NObjArbVertIdxs(const CvxI&, Pint) { return 0; }
int NObjArbWeights(const CvxI&, Pint) { return 0; }
int GetObjArbVertIdx(const CvxI&, Pint, int) { return -1; }
int SetObjArbDontTrack(CvxI&, Pint, int, int) { return 0; }
int ClearObjArbDontTrack(CvxI&, Pint) { return 0; }
unsigned GetObjArbFancyBones(const CvxI&, Pint) { return 0; }
int CheckArbMeshWeights(CvxI&, Mint, int) { return 0; }
