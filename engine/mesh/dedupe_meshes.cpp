// De-duplicated meshes: large meshes kept in binary mesh files beside the
// scene instead of inside it.
//
// LATER: DeDupeMeshes writes each large mesh to its binary file and records
// the file in the scene (negative when a file cannot be written), and
// ReloadDeDupeMeshes reads them back after a load. No mesh is de-duplicated
// until the mesh subsystem exists, so there is nothing to write or read.

#include "engine/scenedb/cvxi.h"

int CvxI::DeDupeMeshes() { return 0; }
void CvxI::ReloadDeDupeMeshes() {}
