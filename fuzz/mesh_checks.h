// What every mesh reader's target asks of an accepted file.
#pragma once

#include <cstdlib>

#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::fuzz {

// Aborts when a stored face of mesh m names a vertex the mesh lacks.
inline void AbortOnFacesOutside(CvxI* app, Mint m) {
    const int nv = app->NMeshVertex(m);
    for (int f = 0; f < app->NMeshFace(m); f++) {
        Face face;
        app->GetMeshFace(m, f, face);
        for (int v : {face.p, face.q, face.r})
            if (v < 0 || v >= nv) std::abort();
    }
}

}  // namespace corvex::fuzz
