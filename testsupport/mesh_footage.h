#pragma once
// Textured-mesh footage: world triangles carrying texture coordinates and a
// surface number, ray-cast through a pinhole camera of the shot kit's
// conventions (synthetic_shot.h) into 24-bit BMP frames, with the surface
// each pixel centre sees kept beside the levels. Each pixel shows the shade of
// the nearest surface at its centre, so a texel's truth is its shade.
// Header-only; links the engine only.

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/transform.h"

namespace corvex::shotkit {

struct MeshFootageTri {
    Vector p[3];  // world
    PoinT uv[3];  // texture coordinates
    int surface = 0;
};

using MeshShade = std::function<std::array<double, 3>(int surface, PoinT uv)>;

struct MeshFootageFrame {
    int width = 0, height = 0;
    std::vector<std::array<unsigned char, 3>> rgb;  // row 0 at the top
    std::vector<int> surface;                       // -1 where the background shows
    std::vector<unsigned char> alpha;               // empty: the frame has no alpha plane
};

// The pixel-centre ray of pixel (x, y) in world space under pose C (camera to
// world) and horizontal field of view fov (radians); or, spherical, of the
// equirectangular 360-degree image (x = longitude / pi, y = 2 latitude / pi,
// the centre looking down -z, y down).
// A lens (when given) is taken out of the pixel's normalised position first.
inline Vector MeshFootageRay(const Transform& C, double fov, int width, int height, double x, double y,
                             bool spherical = false, const SolverLensEngine* lens = nullptr) {
    const double F = 1 / std::tan(fov / 2), a = double(width) / height;
    double u = 2 * (x + 0.5) / width - 1, v = 2 * (y + 0.5) / height - 1;
    const double A = u * M_PI, B = v * M_PI / 2;
    if (lens && !spherical) {
        int ok = 0;
        const PoinT p = lens->LensRemove(PoinT(u, v), F, &ok);
        u = p.x, v = p.y;
    }
    const Vector c = spherical ? Vector(std::sin(A) * std::cos(B), -std::sin(B), -std::cos(A) * std::cos(B))
                               : Vector(u / F, -v / (F * a), -1);
    return Normalized(Vector(c.x * C.r[0][0] + c.y * C.r[1][0] + c.z * C.r[2][0],
                             c.x * C.r[0][1] + c.y * C.r[1][1] + c.z * C.r[2][1],
                             c.x * C.r[0][2] + c.y * C.r[1][2] + c.z * C.r[2][2]));
}

// Nearest hit of the ray (origin o, direction d) with the triangles; -1 when
// none, else the triangle, with its distance and barycentric weights.
inline int MeshFootageHit(const std::vector<MeshFootageTri>& tris, const Vector& o, const Vector& d,
                          double& t, double& b1, double& b2) {
    int best = -1;
    t = 1e300;
    for (size_t i = 0; i < tris.size(); i++) {
        const Vector e1 = tris[i].p[1] - tris[i].p[0], e2 = tris[i].p[2] - tris[i].p[0];
        const Vector pv = Cross(d, e2);
        const double det = Dot(e1, pv);
        if (std::fabs(det) < 1e-14) continue;
        const Vector tv = o - tris[i].p[0];
        const double u = Dot(tv, pv) / det;
        if (u < 0 || u > 1) continue;
        const Vector qv = Cross(tv, e1);
        const double v = Dot(d, qv) / det;
        if (v < 0 || u + v > 1) continue;
        const double s = Dot(e2, qv) / det;
        if (s > 1e-9 && s < t) t = s, b1 = u, b2 = v, best = int(i);
    }
    return best;
}

inline MeshFootageFrame RenderMeshFrame(const std::vector<MeshFootageTri>& tris, const MeshShade& shade,
                                        const Transform& C, double fov, int width, int height,
                                        std::array<double, 3> background, bool spherical = false,
                                        const SolverLensEngine* lens = nullptr) {
    MeshFootageFrame f;
    f.width = width, f.height = height;
    f.rgb.resize(size_t(width) * height);
    f.surface.assign(size_t(width) * height, -1);
    const Vector o = C.Offset();
    auto byte = [](double v) {
        return static_cast<unsigned char>(std::lround(255 * std::fmin(1.0, std::fmax(0.0, v))));
    };
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const Vector d = MeshFootageRay(C, fov, width, height, x, y, spherical, lens);
            double t = 0, b1 = 0, b2 = 0;
            const int i = MeshFootageHit(tris, o, d, t, b1, b2);
            std::array<double, 3> c = background;
            if (i >= 0) {
                const MeshFootageTri& tr = tris[size_t(i)];
                const double b0 = 1 - b1 - b2;
                const PoinT uv(b0 * tr.uv[0].x + b1 * tr.uv[1].x + b2 * tr.uv[2].x,
                               b0 * tr.uv[0].y + b1 * tr.uv[1].y + b2 * tr.uv[2].y);
                c = shade(tr.surface, uv);
                f.surface[size_t(y) * width + x] = tr.surface;
            }
            f.rgb[size_t(y) * width + x] = {byte(c[0]), byte(c[1]), byte(c[2])};
        }
    return f;
}

// Writes the frame with the engine's writer of the path's extension (with
// its alpha plane when it has one); 1 when written.
inline int WriteMeshFrame(const MeshFootageFrame& f, const std::string& path) {
    ImgBuffer* img = MakeGenericImgBuffer(f.width, f.height, nullptr, 1);
    if (!img) return 0;
    img->OptAddRef();
    std::vector<unsigned char> row(3 * size_t(f.width));
    for (int y = 0; y < f.height; y++) {
        for (int x = 0; x < f.width; x++)
            // The 8-bit buffer holds blue, green, red.
            for (int c = 0; c < 3; c++)
                row[3 * size_t(x) + c] = f.rgb[size_t(y) * f.width + x][size_t(2 - c)];
        img->SetPix(0, y, f.width, row.data());
    }
    if (!f.alpha.empty()) {
        img->SetAlphaMode(1);
        for (int y = 0; y < f.height; y++)
            img->SetAlpha(0, y, f.width, const_cast<unsigned char*>(&f.alpha[size_t(y) * f.width]));
    }
    const int ok = WriteStillImage(path.c_str(), img, nullptr, 1.0);
    img->OptRelease();
    return ok;
}

}  // namespace corvex::shotkit
