#pragma once
// The camera-space pinhole step shared by the mesh projections: vertices
// into camera space (double or single precision), then (u, v) and depth by
// the lens transform's diagonal, with the near plane and the anamorphic
// distance.

#include <cmath>

#include "engine/platform/transform.h"

namespace mesh_pinhole {

// The pinhole projection (u, v) at depth Z of a camera-space point, with
// factors L0 (times the aspect where it applies), L4, L8 and |L8| near, and
// the anamorphic distance dividing the vertical; false before the near plane.
inline bool Pinhole(float cx, float cy, float cz, const float* factors, float anamorph, float& u, float& v,
                    float& Z) {
    const float X = cx * factors[0], Y = cy * factors[1];
    Z = cz * factors[2];
    bool valid = Z > factors[3];
    u = X / (Z == 0.0f ? 1.0f : Z);
    if (anamorph != 0.0f) {
        const float za = Z + anamorph;
        valid = valid && za > factors[3];
        v = Y / (za == 0.0f ? 1.0f : za);
    } else {
        v = Y / (Z == 0.0f ? 1.0f : Z);
    }
    return valid;
}

// L0 times xScale, L4, L8 and |L8| near for Pinhole.
inline void PinholeFactors(float* factors, double xScale, const Transform& lensTrans, double nearDist) {
    const double l8 = lensTrans.r[2][2];
    factors[0] = static_cast<float>(xScale * lensTrans.r[0][0]);
    factors[1] = static_cast<float>(lensTrans.r[1][1]);
    factors[2] = static_cast<float>(l8);
    factors[3] = static_cast<float>(std::fabs(l8) * nearDist);
}

// Camera coordinates of vertex i: double arithmetic for double vertices when
// single precision is not asked for, else single.
inline void ToCamera(const Vector* dv, const FVectoR* fv, bool useFloat, const Transform& T, const float* F,
                     int i, float& cx, float& cy, float& cz) {
    if (!useFloat && dv) {
        const Vector& v = dv[i];
        const auto& r = T.r;
        cx = static_cast<float>(v.x * r[0][0] + v.y * r[1][0] + v.z * r[2][0] + T.t[0]);
        cy = static_cast<float>(v.x * r[0][1] + v.y * r[1][1] + v.z * r[2][1] + T.t[1]);
        cz = static_cast<float>(v.x * r[0][2] + v.y * r[1][2] + v.z * r[2][2] + T.t[2]);
        return;
    }
    const FVectoR v =
        fv ? fv[i]
           : FVectoR(static_cast<float>(dv[i].x), static_cast<float>(dv[i].y), static_cast<float>(dv[i].z));
    cx = v.x * F[0] + v.y * F[3] + v.z * F[6] + F[9];
    cy = v.x * F[1] + v.y * F[4] + v.z * F[7] + F[10];
    cz = v.x * F[2] + v.y * F[5] + v.z * F[8] + F[11];
}

// Vertex i into camera space, kept in camXYZ (four floats a vertex), and
// through the pinhole; false before the near plane.
inline bool CameraPinhole(const Vector* dv, const FVectoR* fv, bool useFloat, const Transform& T,
                          const float* F, const float* factors, float anamorph, float* camXYZ, int i,
                          float& u, float& v, float& Z) {
    float cx, cy, cz;
    ToCamera(dv, fv, useFloat, T, F, i, cx, cy, cz);
    float* c = camXYZ + 4 * i;
    c[0] = cx, c[1] = cy, c[2] = cz, c[3] = 0.0f;
    return Pinhole(cx, cy, cz, factors, anamorph, u, v, Z);
}

// The transform's rotation rows and offset as twelve floats.
inline void FloatCopy(const Transform& t, float* f) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) f[3 * i + j] = static_cast<float>(t.r[i][j]);
    for (int j = 0; j < 3; j++) f[9 + j] = static_cast<float>(t.t[j]);
}

}  // namespace mesh_pinhole
