// The DXF reader and the import dispatcher: any text into a new mesh or a
// refilled one. Every stored face must name a vertex of the mesh; a refused
// file leaves the refilled mesh as it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/mesh_checks.h"

namespace {

std::string Pair(int code, const std::string& value, const char* eol = "\n") {
    return std::to_string(code) + eol + value + eol;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    std::string face = Pair(0, "SECTION") + Pair(2, "ENTITIES") + Pair(0, "3DFACE") + Pair(8, "0");
    const char* c[4][3] = {{"0", "0", "0"}, {"1", "0", "0"}, {"1", "1", "0"}, {"0", "1", "0"}};
    for (int k = 0; k < 4; k++)
        for (int a = 0; a < 3; a++) face += Pair(10 * (a + 1) + k, c[k][a]);
    seeds.Add("faces.dxf", face + Pair(0, "ENDSEC") + Pair(0, "EOF"));
    std::string poly = Pair(0, "POLYLINE") + Pair(70, "64");
    for (const char* z : {"0", "1", "2"})
        poly += Pair(0, "VERTEX") + Pair(100, "AcDbPolyFaceMeshVertex") + Pair(10, z) + Pair(20, "1") +
                Pair(30, z);
    poly += Pair(0, "VERTEX") + Pair(100, "AcDbFaceRecord") + Pair(10, "0") + Pair(20, "0") + Pair(30, "0") +
            Pair(71, "1") + Pair(72, "-2") + Pair(73, "3") + Pair(74, "3") + Pair(0, "SEQEND") +
            Pair(0, "EOF");
    seeds.Add("polyface.dxf", poly);
    std::string crlf;
    for (char ch : face) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    seeds.Add("faces_crlf.dxf", crlf);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    static CvxI* app = corvex::fuzz::ProcessApp(true);
    const char* path = file.Set(data, size);
    corvex::fuzz::InputScope scope(app);
    Mint m = -1;
    if (app->ReadDXF(path, &m)) corvex::fuzz::AbortOnFacesOutside(app, m);
    return 0;
}
