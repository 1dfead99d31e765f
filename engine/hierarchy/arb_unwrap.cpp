// The painting guide for weight maps: a mesh's texture layout drawn as a BMP,
// each vertex coloured by the hierarchy objects that drive it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/images/easy_dib.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"

namespace {

void Log(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

}  // namespace

void MeshAccess::MeshUnwrapColor(Mint m, Pint o, Tab<FVectoR>& colours) {
    CvxI& app = App();
    if (m < 0 || m >= NMesh() || o < 0 || o >= app.NObj()) return;
    // The walk is bounded so that a looped hierarchy ends.
    std::vector<Pint> todo{o}, seen;
    while (!todo.empty()) {
        const Pint p = todo.back();
        todo.pop_back();
        if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
        seen.push_back(p);
        if (app.IsObjArbMeshStamp(p, m)) {
            const int c = app.GetObjColor(p);
            const float r = (c & 0xff) / 255.0f, g = ((c >> 8) & 0xff) / 255.0f,
                        b = ((c >> 16) & 0xff) / 255.0f;
            const int k = app.NObjArbVertIdxs(p);
            const int weighted = app.NObjArbWeights(p) == k && k > 0;
            for (int i = 0; i < k; i++) {
                const int v = app.GetObjArbVertIdx(p, i);
                if (v < 0 || v >= colours.Count()) continue;
                const float w = weighted ? app.GetObjArbVertWei(p, i) : 1.0f;
                colours[v].x += r * w;
                colours[v].y += g * w;
                colours[v].z += b * w;
            }
        }
        // Children in order: pushed last first.
        for (int i = app.NObjArbChildren(p) - 1; i >= 0; i--) {
            const Pint c = app.GetObjArbChild(p, i);
            if (c >= 0 && c < app.NObj()) todo.push_back(c);
        }
    }
}

int MeshAccess::MeshUnwrap(Mint m, const char* path, int width, int height) {
    CvxI& app = App();
    if (m < 0 || m >= NMesh() || !path || !*path || !MeshHasTextureCoords(m)) {
        Log("Mesh unwrap: no mesh, or the mesh has no texture coordinates.");
        return 0;
    }
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768) {
        Log("Mesh unwrap: the image size is out of range.");
        return 0;
    }
    EasyDIB img(width, height, nullptr);
    if (!img.bits) return 0;
    const int n = NMeshVertex(m);
    Tab<FVectoR> colours;
    colours.SetCount(n);
    for (int v = 0; v < n; v++) colours[v] = FVectoR(0, 0, 0);
    const Pint owner = GetMeshObject(m);
    if (owner >= 0) {
        MeshUnwrapColor(m, owner, colours);
        if (app.IsObjArbMeshStamp(owner, m))
            for (int i = 0, k = app.NObjArbVertIdxs(owner); i < k; i++) {
                const int v = app.GetObjArbVertIdx(owner, i);
                if (v < 0 || v >= n) continue;
                colours[v].x *= 0.35f;
                colours[v].y *= 0.35f;
                colours[v].z *= 0.35f;
            }
    }
    std::memset(img.bits, 0, size_t(img.rowBytes) * size_t(height));
    // A sum over several objects can pass 1; the byte must not wrap.
    auto clamp01 = [](float c) { return std::clamp(c, 0.0f, 1.0f); };
    for (int f = 0, nf = NMeshFace(m); f < nf; f++) {
        Face face{};
        GetMeshFace(m, f, face);
        const int corner[3] = {face.p, face.q, face.r};
        double px[3], py[3];
        FVectoR col[3];
        bool ok = true;
        for (int c = 0; c < 3; c++) {
            if (corner[c] < 0 || corner[c] >= n) {
                ok = false;
                break;
            }
            PoinT t;
            GetMeshTextureCoord(m, corner[c], t);
            px[c] = std::floor(width * t.x);
            py[c] = std::floor((1 - t.y) * height);
            col[c] = colours[corner[c]];
        }
        if (!ok) continue;
        static const int kEdge[3][3] = {{1, 0, 1}, {2, 1, 2}, {4, 0, 2}};
        for (const auto& e : kEdge) {
            if (!(face.flags & e[0])) continue;
            const FVectoR& a = col[e[1]];
            const FVectoR& b = col[e[2]];
            img.DrawShadedLine(px[e[1]], py[e[1]], clamp01(a.x), clamp01(a.y), clamp01(a.z), px[e[2]],
                               py[e[2]], clamp01(b.x), clamp01(b.y), clamp01(b.z));
        }
    }
    // The bitmap writer replaces the target through a temporary of its own
    // making, so a failed write leaves the target as it was and no other
    // file beside it is touched.
    const int written = img.Save(path);
    if (!written) {
        char text[600];
        std::snprintf(text, sizeof text, "Mesh unwrap: couldn't write %.500s.", path);
        Log(text);
    }
    return written;
}
