// A mesh's stored texture forms, raw alpha and paint strokes as a scene file
// may hold them: any lengths, sizes, flip codes, stroke records and
// positions. The images, the alpha update and the painting must stay inside
// their buffers.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/images/img_buffer.h"
#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    // Flip 5, 5 x 3, mode 1, one straight stroke of two positions, then an
    // RGB compact texture of 16-byte rows.
    std::string s = {5, 4, 2, 1, 1 | 2 << 2};
    char header[64] = {};
    const float brush[3] = {1.0f, 0.2f, 0.5f};
    const int32_t stretch[3] = {0, 2, 1};
    std::memcpy(header, brush, sizeof brush);
    std::memcpy(header + 12, stretch, sizeof stretch);
    s.append(header, sizeof header);
    const double pos[4] = {0.1, 0.2, 0.9, 0.8};
    s.append(reinterpret_cast<const char*>(pos), sizeof pos);
    s.append(std::string(48, '\x40'));
    seeds.Add("rgb5x3_stroke.bin", s);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CvxI* app = corvex::fuzz::ProcessApp(true);
    if (size < 5) return 0;
    corvex::fuzz::InputScope scope(app);
    const Mint m = app->NewMesh();
    app->SetMeshTextureFlip(m, data[0]);
    app->SetMeshTextureXRes(m, 1 + data[1] % 48);
    app->SetMeshTextureYRes(m, 1 + data[2] % 48);
    app->SetMeshTextureWantAlpha(m, data[3] % 3);
    const int strokes = data[4] % 4, positions = (data[4] >> 2) & 7;
    size_t at = 5;
    for (int i = 0; i < strokes && at + 64 <= size; i++, at += 64) {
        StrokeHeader h;
        std::memcpy(&h, data + at, sizeof h);
        app->SetStrokeHeader(m, i, h);
    }
    for (int i = 0; i < positions && at + 16 <= size; i++, at += 16) {
        PoinT p;
        std::memcpy(&p, data + at, sizeof p);
        app->SetStrokePos(m, i, p);
    }
    void* rest = const_cast<uint8_t*>(data + at);
    const int left = int(size - at);
    app->SetMeshCompactTexture(m, rest, left);
    app->SetMeshTextureData(m, rest, left);
    app->SetMeshTextureAlpha(m, rest, left / 4 * 4);
    for (ImgBuffer* img : {app->GetMeshCompactTextureImage(m), app->GetMeshTextureImage(m)})
        if (img) {
            app->SetTextureFromImage(m, img);
            app->SetCompactTextureFromImage(m, img);
            img->OptRelease();
        }
    app->SetMeshTextureData(m, rest, left);
    app->SetMeshTextureXRes(m, 1 + data[1] % 48);
    app->SetMeshTextureYRes(m, 1 + data[2] % 48);
    app->UpdateMeshAlpha(m);
    app->PartialMeshAlpha(m);
    app->MeshTextureHasAlpha(m);
    return 0;
}
