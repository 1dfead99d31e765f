#pragma once
// Small vector routines for 3-D geometry called in bulk by the mesh and
// tracking code: bounding boxes of point clouds, facet visibility from a
// perspective or orthographic camera, and the shaded colour of a facet.
// Facet corners, centres, normals, lights and colours are records of four
// floats (x, y, z, w or red, green, blue, alpha), 16-byte aligned; the fourth
// component takes no part in dot products. Dot products are (x + y) + z of the
// component products; cross products are a.y b.z - a.z b.y, a.z b.x - a.x b.z,
// a.x b.y - a.y b.x.

#include <immintrin.h>

#include "engine/platform/transform.h"

// An axis-aligned box: minimum corner, then maximum corner.
struct BBox {
    Vector lo{1e20, 1e20, 1e20};
    Vector hi{-1e20, -1e20, -1e20};
};

// The bounding box of n points, starting from the empty box (minimum 1e20,
// maximum -1e20 on every axis).
void VectorBBox(const Vector* p, int n, BBox& box);
// The same for float points, the bounds kept in single precision and widened
// to double at the end.
void FVectorBBox(const FVectoR* p, int n, BBox& box);

// c = (p1 + p0 + p2) * 0.33333334; nrm = (p1 - p0) x (p2 - p0), negated when
// flip is non-zero. When centre is not null, stores c in centre and nrm (w = 0)
// in normal. Returns c . nrm.
float VisibleFacet(const float* p0, const float* p1, const float* p2, int flip, float* centre, float* normal);
// ((p1 - p0) x (p2 - p0)) . dir.
float VisibleOrthog(const float* p0, const float* p1, const float* p2, const float* dir);

// Shaded colour of facet i; centre and normal come by value as four-float
// vectors. The normal (and, for point lights, the direction to
// the light) is normalised with the processor's approximate reciprocal square
// root. With lights: g = sum of the positive normal . L over the nlights light
// records (directional[k] non-zero: L used as given; else L = light - centre,
// normalised), times 1 / nlights when there are several. Without lights (a
// headlight at the eye): g = -(normalised centre . normal). The colour times g
// goes to out[4i .. 4i+3] when out is not null; when packed is not null,
// packed[i] = red, green, blue times 255, rounded and saturated to bytes 0, 1
// and 2, ORed with flags.
void CalcFaceColor(int i, __m128 centre, __m128 normal, const float* colour, int nlights, const float* lights,
                   const char* directional, int flags, float* out, int* packed);

// Plain forms, the measure the routines above are tested and benchmarked
// against. Compiled without vectorisation.
namespace scalar {
void VectorBBox(const Vector* p, int n, BBox& box);
void FVectorBBox(const FVectoR* p, int n, BBox& box);
float VisibleFacet(const float* p0, const float* p1, const float* p2, int flip, float* centre, float* normal);
float VisibleOrthog(const float* p0, const float* p1, const float* p2, const float* dir);
void CalcFaceColor(int i, __m128 centre, __m128 normal, const float* colour, int nlights, const float* lights,
                   const char* directional, int flags, float* out, int* packed);
}  // namespace scalar
