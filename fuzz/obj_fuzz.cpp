// The OBJ reader: any text into a new mesh, or refilling one. Every face it
// stores must name a vertex of the mesh; a refused file leaves the refilled
// mesh as it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/mesh_checks.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("cube_normals.obj",
              "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
              "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 0 1 0\nvn -1 0 0\nvn 1 0 0\n"
              "f 1//1 4//1 3//1 2//1\nf 5//2 6//2 7//2 8//2\nf 1//3 2//3 6//3 5//3\n"
              "f 4//4 8//4 7//4 3//4\nf 1//5 5//5 8//5 4//5\nf 2//6 3//6 7//6 6//6\n");
    seeds.Add("textured.obj",
              "o quad\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
              "f 1/1/1 2/2/1 3/3/1 4/4/1\nf -4/-1 -3/-2 -2/-3\ng x\ns 1\nusemap tex.png\nl 1 2\n");
    seeds.Add("polygon.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 1 0\nf 1 2 3 4 5\nf 0 1 2\nf 1 2 9\n");
    seeds.Add("notched.obj",
              "v 1 1 0\nv 1 2 0\nv 0 2 0\nv 0 0 0\nv 2 0 0\nv 2 1 0\nf 1 2 3 4 5 6\n"
              "v 0 0 1\nv 3 0 1\nv 1 1 1\nv 3 3 1\nv 0 3 1\nf -5 -4 -3 -2 -1\n");
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/mesh/tests/data/obj", ".obj"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    static CvxI* app = corvex::fuzz::ProcessApp(true);
    const char* path = file.Set(data, size);
    corvex::fuzz::InputScope scope(app);
    Mint m = -1;
    if (app->ReadOBJ(path, &m)) {
        const int nv = app->NMeshVertex(m);
        corvex::fuzz::AbortOnFacesOutside(app, m);
        // Refilling the same mesh gives the same counts.
        const int nf = app->NMeshFace(m);
        Mint again = m;
        if (!app->ReadOBJ(path, &again) || again != m || app->NMeshVertex(m) != nv || app->NMeshFace(m) != nf)
            std::abort();
    }
    return 0;
}
