#pragma once
// Meshes for the view-shift tests: built from vertex and face lists, random
// scatters of small triangles, and vertex-animation files.

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"

namespace vstest {

inline Mint MeshOf(CvxI& app, const std::vector<Vector>& v, const std::vector<Face>& f) {
    const Mint m = app.NewMesh();
    for (size_t i = 0; i < v.size(); i++) app.SetMeshVertex(m, int(i), v[i]);
    for (size_t i = 0; i < f.size(); i++) app.SetMeshFace(m, int(i), f[i]);
    return m;
}

// n small triangles (sides up to `size`) with centres spread over the box
// lo..hi, each its own three vertices.
inline Mint Scatter(CvxI& app, int n, const Vector& lo, const Vector& hi, double size, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0, 1), s(-size, size);
    std::vector<Vector> v;
    std::vector<Face> f;
    for (int i = 0; i < n; i++) {
        const Vector c(lo.x + (hi.x - lo.x) * u(rng), lo.y + (hi.y - lo.y) * u(rng),
                       lo.z + (hi.z - lo.z) * u(rng));
        for (int k = 0; k < 3; k++) v.push_back(c + Vector(s(rng), s(rng), s(rng)));
        f.push_back(Face{7, 3 * i, 3 * i + 1, 3 * i + 2});
    }
    return MeshOf(app, v, f);
}

// A vertex-animation file (the 'POINTCACHE2' layout) of frames 0, 1, ...
inline std::string Pc2(const std::vector<std::vector<Vector>>& frames) {
    std::string s("POINTCACHE2\0", 12);
    auto put32 = [&](uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
    auto putF = [&](float v) { s.append(reinterpret_cast<const char*>(&v), 4); };
    put32(1);
    put32(uint32_t(frames.empty() ? 0 : frames[0].size()));
    putF(0);
    putF(1);
    put32(uint32_t(frames.size()));
    for (const auto& f : frames)
        for (const Vector& p : f) {
            putF(float(p.x));
            putF(float(p.y));
            putF(float(p.z));
        }
    return s;
}

inline bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace vstest
