// The point-cloud reader: any bytes through sampling, decimation and the
// read. A refused file stores nothing; an accepted one gives finite points
// inside the reader's box and, with colours, one opaque colour per point.
// The import entry itself, without a dialog to answer, never touches a mesh.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_lidar.h"
#include "engine/scenedb/cvxi.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("plain.xyz", "1 2 3\n4 5 6\n7 8 9\n");
    seeds.Add("colours.pts", "3\n1,2,3,255,128,0\r\n4 5 6 9 1.0 0.5 0\r\n7 8 9 10 20 30\r\n");
    seeds.Add("bad.xyz", "1 2 3\n1 nan 3\n1e300 0 0\n\n\n");
    seeds.Add("decimal_commas.xyz", "1,5 2,25 -3,125 255 0 0\n1,5\t2\t0,5 0,5 1 0\n1,2,3 4\n");
    seeds.Add("mark.xyz",
              "\xEF\xBB\xBF"
              "1 2 3\r\n4 5 6 nan 255 0 0\r\n7 8 9 1 2 nan\r\n");
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/mesh/tests/data", ".xyz"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    static CvxI* app = corvex::fuzz::ProcessApp(true);
    const char* path = file.Set(data, size);
    corvex::fuzz::InputScope scope(app);
    const int meshes = app->NMesh();
    if (app->ReadLidar(path, nullptr) != 0 || app->NMesh() != meshes) std::abort();
    AdvLidarReader r(app);
    if (!r.Open(path)) return 0;
    const double estimate = r.EstimPoints();
    if (!(estimate >= 0) || !std::isfinite(estimate)) std::abort();
    r.target = size > 0 && data[0] & 1 ? estimate * 0.3 : 1e12;
    r.pattern = size > 1 && data[1] & 1;
    r.axisMode = size > 2 ? data[2] % 3 : 0;
    r.colorMode = size > 3 ? data[3] % 3 : 1;
    r.recenter = 1;
    r.Thread();
    if (!r.Complete()) {
        if (!r.points.empty() && r.outOfMemory) std::abort();
        return 0;
    }
    if (r.hasColor ? r.colors.size() != r.points.size() : !r.colors.empty()) std::abort();
    for (const Vector& p : r.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
        if (p.x < r.box.lo.x || p.y < r.box.lo.y || p.z < r.box.lo.z || p.x > r.box.hi.x ||
            p.y > r.box.hi.y || p.z > r.box.hi.z)
            std::abort();
    }
    for (int c : r.colors)
        if ((unsigned(c) >> 24) != 0xFFu) std::abort();
    return 0;
}
