// The binary mesh reader: any bytes into a given mesh. A refused file leaves
// the mesh exactly as it was; an accepted one writes back to the same bytes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_file.h"
#include "engine/scenedb/cvxi.h"
#include "fuzz/fuzz_support.h"

namespace {

CvxI* App() {
    static CvxI* app = corvex::fuzz::ProcessApp(true);
    return app;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    CvxI* app = App();
    const Mint m = app->NewMesh();
    app->AnalyBlast(m, 0, 1);
    std::string path = seeds.Folder() + "/box.kbm";
    unlink(path.c_str());
    app->WriteKBM(m, path.c_str());
    app->ClearMeshVertexNormals(m);
    app->ClearMeshTextureCoords(m);
    app->SetMeshVertexColor(m, 0, 0x11223344);
    for (int i = 1; i < app->NMeshVertex(m); i++) app->SetMeshVertexColor(m, i, i);
    path = seeds.Folder() + "/box_colours.kbm";
    unlink(path.c_str());
    app->WriteKBM(m, path.c_str());
    app->KillMesh(m);
}

std::string Bytes(CvxI* app, Mint m, int attr) {
    NodeHdr* node = app->GetTree(kClassMesh, m, attr);
    ListHdr* list = node ? node->AsList() : nullptr;
    return list ? std::string(list->items, size_t(list->count) * size_t(list->len)) : std::string();
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    CvxI* app = App();
    static Mint target = [app] {
        const Mint m = app->NewMesh();
        app->AnalyBlast(m, 1, 1);
        return m;
    }();
    static const std::string vertices = Bytes(app, target, kMeshAttrVertices);
    static const std::string faces = Bytes(app, target, kMeshAttrFaces);
    const char* path = file.Set(data, size);
    corvex::fuzz::InputScope scope(app);
    Mint m = -1;
    if (!app->ReadKBM(path, &m)) {
        Mint t = target;
        if (app->ReadKBM(path, &t) || Bytes(app, target, kMeshAttrVertices) != vertices ||
            Bytes(app, target, kMeshAttrFaces) != faces)
            std::abort();
        return 0;
    }
    // Accepted: the mesh writes back to exactly these bytes.
    static const std::string out = std::string(P_tmpdir) + "/kbm_fuzz_" + std::to_string(getpid()) + ".kbm";
    unlink(out.c_str());
    if (!app->WriteKBM(m, out.c_str()) || !app->VerifyKBM(m, out.c_str())) std::abort();
    // The reserved header words are not checked, so they may differ.
    const std::string back = corvex::fuzz::Seeds::ReadAll(out);
    if (back.size() != size || std::memcmp(back.data(), data, 40) != 0 ||
        std::memcmp(back.data() + 64, data + 64, size - 64) != 0)
        std::abort();
    unlink(out.c_str());
    return 0;
}
