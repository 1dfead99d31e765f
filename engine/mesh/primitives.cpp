/*
 * Holds the built-in shapes as face tables worked out by the compiler and vertex tables filled at
 * run time. A Make function lists the triangles of a shape by vertex number, and the matching
 * Build function places the vertices in exactly that numbering, so a change to one layout needs
 * the same change in the other. BuildPrimitiveVertexTables has to run before any vertex is read;
 * FindPrimitive then gives access to both tables by shape number.
 */
#include "engine/mesh/primitives.h"

#include <cmath>
#include <cstddef>
#include <initializer_list>

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Builds a face table in order; a wrong count stops the compilation.
template <size_t N>
struct FaceList {
    std::array<MeshFace, N> f{};
    // Both the count so far and the next free slot. An Add beyond N would index outside the array,
    // which constant evaluation rejects.
    size_t n = 0;
    constexpr void Add(int flags, int p, int q, int r) { f[n++] = MeshFace{flags, p, q, r}; }
};

// Vertex j of the ring of n vertices that starts at s, j taken round the ring.
constexpr int Ring(int s, int n, int j) { return s + j % n; }

// Two triangles per quad between the ring at a and the next ring at b, the
// diagonal running from a[j] to b[j+1] (rings laid out away from a cap).
template <size_t N>
constexpr void RisingBand(FaceList<N>& l, int a, int b, int n) {
    // Flags mark visible edges: 1 for p-q, 2 for q-r, 4 for r-p. The diagonal is the first edge of
    // one triangle and the last of the other, so 6 and 3 hide it in both. At j = n - 1 Ring brings
    // j + 1 back to the ring's start, which closes the band.
    for (int j = 0; j < n; j++) {
        l.Add(6, Ring(a, n, j), Ring(b, n, j + 1), Ring(b, n, j));
        l.Add(3, Ring(a, n, j), Ring(a, n, j + 1), Ring(b, n, j + 1));
    }
}

// The same quads for rings laid out from a pole downwards.
template <size_t N>
constexpr void FallingBand(FaceList<N>& l, int a, int b, int n) {
    // With rings running counterclockwise seen from the pole, these faces look outwards, as
    // RisingBand's do for rings climbing from a base. Using the wrong band for a layout would turn
    // its faces inside out.
    for (int j = 0; j < n; j++) {
        l.Add(3, Ring(a, n, j), Ring(b, n, j), Ring(b, n, j + 1));
        l.Add(6, Ring(a, n, j), Ring(b, n, j + 1), Ring(a, n, j + 1));
    }
}

// A closed surface: pole s, rings of n vertices from s + 1, then the far pole.
template <size_t N>
constexpr void Capsule(FaceList<N>& l, int s, int n, int rings) {
    // A capsule takes 2 + n * rings vertices and adds 2 * n * rings faces. The sphere, 16 by 7,
    // has 114 vertices and 224 faces.
    for (int j = 0; j < n; j++) l.Add(7, s, Ring(s + 1, n, j), Ring(s + 1, n, j + 1));
    for (int k = 1; k < rings; k++) FallingBand(l, s + 1 + n * (k - 1), s + 1 + n * k, n);
    int last = s + 1 + n * (rings - 1);
    int pole = s + 1 + n * rings;
    // The ring is taken in reverse here, because this pole is seen from the opposite side.
    for (int j = 0; j < n; j++) l.Add(7, pole, Ring(last, n, j + 1), Ring(last, n, j));
}

constexpr FaceList<kPlaneFaces> MakePlane() {
    FaceList<kPlaneFaces> l;
    for (int j = 0; j < 4; j++) l.Add(7, 4, j, (j + 1) % 4);
    return l;
}

// Apex 0, base corners 1 to 4, base centre 5. The base triangles run the other way round from the
// sides so that they face down.
constexpr FaceList<kPyramidFaces> MakePyramid() {
    FaceList<kPyramidFaces> l;
    for (int j = 0; j < 4; j++) l.Add(7, 0, 1 + j, 1 + (j + 1) % 4);
    for (int j = 0; j < 4; j++) l.Add(7, 1 + j, 5, 1 + (j + 1) % 4);
    return l;
}

// Vertices come in rows of six along x: 0 to 11 at the bottom, 12 to 23 at the top, 24 to 35 as a
// belt at half height. The belt carries on round the back, so 30 + i sits above 11 - i and below
// 23 - i, which is why the back wall counts down. That makes 34 quads, or 68 faces, with hidden
// diagonals.
constexpr FaceList<kBoxFaces> MakeBox() {
    FaceList<kBoxFaces> l;
    for (int i = 0; i < 5; i++) l.Add(3, i, 6 + i, 7 + i), l.Add(3, 7 + i, 1 + i, i);
    for (int i = 0; i < 5; i++) l.Add(3, 12 + i, 13 + i, 19 + i), l.Add(3, 19 + i, 18 + i, 12 + i);
    for (int i = 0; i < 5; i++) l.Add(3, i, 1 + i, 25 + i), l.Add(3, 25 + i, 24 + i, i);
    for (int i = 0; i < 5; i++) l.Add(3, 24 + i, 25 + i, 13 + i), l.Add(3, 13 + i, 12 + i, 24 + i);
    l.Add(3, 5, 11, 30), l.Add(3, 30, 29, 5), l.Add(3, 29, 30, 23), l.Add(3, 23, 17, 29);
    for (int i = 0; i < 5; i++) l.Add(3, 11 - i, 10 - i, 31 + i), l.Add(3, 31 + i, 30 + i, 11 - i);
    for (int i = 0; i < 5; i++) l.Add(3, 30 + i, 31 + i, 22 - i), l.Add(3, 22 - i, 23 - i, 30 + i);
    l.Add(3, 6, 0, 24), l.Add(3, 24, 35, 6), l.Add(3, 35, 24, 12), l.Add(3, 12, 18, 35);
    return l;
}

constexpr FaceList<kSphereFaces> MakeSphere() {
    FaceList<kSphereFaces> l;
    Capsule(l, 0, 16, 7);
    return l;
}

// Base centre 0, six rings of 18 starting at 1, 19, 37, 55, 73 and 91, top centre 109. Flags 2 on
// the caps show only the rim edge, not the spokes.
constexpr FaceList<kCylinderFaces> MakeCylinder() {
    FaceList<kCylinderFaces> l;
    for (int j = 0; j < 18; j++) l.Add(2, 0, Ring(1, 18, j + 1), Ring(1, 18, j));
    for (int k = 0; k < 5; k++) RisingBand(l, 1 + 18 * k, 19 + 18 * k, 18);
    for (int j = 0; j < 18; j++) l.Add(2, 109, Ring(91, 18, j), Ring(91, 18, j + 1));
    return l;
}

constexpr FaceList<kConeFaces> MakeCone() {
    FaceList<kConeFaces> l;
    for (int j = 0; j < 16; j++) l.Add(2, 0, Ring(1, 16, j + 1), Ring(1, 16, j));
    for (int k = 0; k < 4; k++) RisingBand(l, 1 + 16 * k, 17 + 16 * k, 16);
    // Flags 3 hide the edge from the apex back to vertex j, but the neighbouring triangle shows
    // the same edge as its second, so each line to the apex is marked once.
    for (int j = 0; j < 16; j++) l.Add(3, Ring(65, 16, j), Ring(65, 16, j + 1), 81);
    return l;
}

// Three separate bodies share this table: a box on vertices 0 to 7 with bottom centre 8, a pyramid
// on 9 to 12 with base centre 13 and apex 14, and a ten-sided disc between rings 16 to 25 and 26
// to 35 with centres 15 and 36. Vertices 8 and 14 lie at the same point but stay separate.
constexpr FaceList<kCamFaces> MakeCam() {
    FaceList<kCamFaces> l;
    l.Add(4, 0, 8, 1);
    l.Add(3, 4, 5, 7), l.Add(3, 7, 6, 4), l.Add(3, 0, 1, 5), l.Add(3, 5, 4, 0);
    l.Add(3, 1, 3, 7), l.Add(3, 7, 5, 1), l.Add(3, 3, 2, 6), l.Add(3, 6, 7, 3);
    l.Add(3, 2, 0, 4), l.Add(3, 4, 6, 2);
    l.Add(1, 0, 2, 8), l.Add(1, 3, 1, 8), l.Add(4, 3, 8, 2);
    l.Add(7, 14, 9, 10), l.Add(7, 14, 10, 11), l.Add(7, 14, 11, 12), l.Add(7, 14, 12, 9);
    l.Add(4, 9, 13, 10), l.Add(4, 10, 13, 11), l.Add(4, 11, 13, 12), l.Add(4, 12, 13, 9);
    // Cap triangles 0, 1 and 9 of the ring; the loop below supplies 2 to 8.
    l.Add(2, 15, 17, 16), l.Add(2, 15, 18, 17), l.Add(2, 15, 16, 25);
    for (int j = 2; j <= 8; j++) l.Add(2, 15, Ring(16, 10, j + 1), Ring(16, 10, j));
    for (int j = 0; j < 10; j++) {
        l.Add(6, Ring(16, 10, j), Ring(26, 10, j + 1), Ring(26, 10, j));
        l.Add(3, Ring(16, 10, j), Ring(16, 10, j + 1), Ring(26, 10, j + 1));
    }
    l.Add(2, 36, 26, 27), l.Add(2, 36, 35, 26);
    for (int j = 1; j <= 8; j++) l.Add(2, 36, Ring(26, 10, j), Ring(26, 10, j + 1));
    return l;
}

constexpr FaceList<kObjFaces> MakeObj() {
    FaceList<kObjFaces> l;
    // Four closed tetrahedra of four faces each, filling every other octant of an octahedron and
    // meeting at its centre, vertex 6. Their corners are 0, 1, 2, 6, then 0, 3, 4, 6, then 1, 4,
    // 5, 6, and last 2, 3, 5, 6.
    constexpr int f[kObjFaces][3] = {{0, 6, 1}, {0, 1, 2}, {0, 2, 6}, {1, 6, 2}, {0, 4, 6}, {0, 3, 4},
                                     {0, 6, 3}, {4, 3, 6}, {1, 6, 4}, {1, 4, 5}, {4, 6, 5}, {1, 5, 6},
                                     {6, 2, 3}, {6, 3, 5}, {6, 5, 2}, {3, 2, 5}};
    for (const auto& t : f) l.Add(7, t[0], t[1], t[2]);
    return l;
}

// Two four-sided pyramids base to base, with ends 0 and 5 and the shared ring 1 to 4; no face
// closes the middle.
constexpr FaceList<kBoneFaces> MakeBone() {
    FaceList<kBoneFaces> l;
    for (int j = 0; j < 4; j++) l.Add(7, 0, 1 + j, 1 + (j + 1) % 4);
    for (int j = 0; j < 4; j++) l.Add(7, 5, 1 + (j + 1) % 4, 1 + j);
    return l;
}

// Teapot layout: an open body (bottom centre, 10 rings of 24 up to the rim),
// a lid (knob pole, 4 rings of 24 down to its edge), an open spout tube (9
// rings of 16) and an open handle tube (6 rings of 12).
constexpr int kPotRing = 24, kBodyRings = 10, kLidRings = 4;
constexpr int kSpoutRing = 16, kSpoutRings = 9, kHandleRing = 12, kHandleRings = 6;
// The lid pole comes out as 241, the spout starts at 338 and the handle at 482, with 554 vertices
// in all. BuildTeapot places its vertices through the same constants, but a changed ring count
// also needs matching rows in its profiles.
constexpr int kLidPole = 1 + kPotRing * kBodyRings;
constexpr int kSpoutStart = kLidPole + 1 + kPotRing * kLidRings;
constexpr int kHandleStart = kSpoutStart + kSpoutRing * kSpoutRings;
static_assert(kHandleStart + kHandleRing * kHandleRings == kTeapotVerts, "teapot vertex layout");

// Body, lid, spout and handle add 456, 168, 256 and 120 faces, 1000 in all. The pieces share no
// vertices; the lid merely sits inside the rim.
constexpr FaceList<kTeapotFaces> MakeTeapot() {
    FaceList<kTeapotFaces> l;
    constexpr int n = kPotRing;
    for (int j = 0; j < n; j++) l.Add(2, 0, Ring(1, n, j + 1), Ring(1, n, j));
    for (int k = 0; k + 1 < kBodyRings; k++) RisingBand(l, 1 + n * k, 1 + n * (k + 1), n);
    for (int j = 0; j < n; j++) l.Add(2, kLidPole, Ring(kLidPole + 1, n, j), Ring(kLidPole + 1, n, j + 1));
    for (int k = 0; k + 1 < kLidRings; k++)
        FallingBand(l, kLidPole + 1 + n * k, kLidPole + 1 + n * (k + 1), n);
    for (int k = 0; k + 1 < kSpoutRings; k++)
        FallingBand(l, kSpoutStart + kSpoutRing * k, kSpoutStart + kSpoutRing * (k + 1), kSpoutRing);
    for (int k = 0; k + 1 < kHandleRings; k++)
        FallingBand(l, kHandleStart + kHandleRing * k, kHandleStart + kHandleRing * (k + 1), kHandleRing);
    return l;
}

// Greeting figure layout: closed pieces (pole, rings, pole) for the head, the
// torso, two legs, the hanging arm and the raised arm, then an open neck tube.
struct Piece {
    int ring;
    int rings;
};
constexpr Piece kFigurePieces[6] = {{18, 22}, {24, 21}, {16, 18}, {16, 18}, {12, 15}, {12, 15}};
constexpr int kNeckRing = 5, kNeckRings = 3;

// A closed piece takes two poles plus ring * rings vertices: 398, 506, 290, 290, 182 and 182 here,
// so the neck starts at 1848.
constexpr int FigureNeckStart() {
    int s = 0;
    for (const Piece& p : kFigurePieces) s += 2 + p.ring * p.rings;
    return s;
}
static_assert(FigureNeckStart() + kNeckRing * kNeckRings == kGreetingVerts, "figure vertex layout");

constexpr FaceList<kGreetingFaces> MakeGreeting() {
    FaceList<kGreetingFaces> l;
    int s = 0;
    for (const Piece& p : kFigurePieces) {
        Capsule(l, s, p.ring, p.rings);
        s += 2 + p.ring * p.rings;
    }
    for (int k = 0; k + 1 < kNeckRings; k++)
        FallingBand(l, s + kNeckRing * k, s + kNeckRing * (k + 1), kNeckRing);
    return l;
}

template <size_t N>
constexpr std::array<MeshFace, N> Complete(const FaceList<N>& l) {
    if (l.n != N) throw "face table not filled";  // not a constant expression: stops the build
    return l.f;
}

}  // namespace

// A constexpr variable at namespace scope has internal linkage by default; extern makes these
// tables linkable from other files.
extern constexpr std::array<MeshFace, kBoxFaces> Box_Face = Complete(MakeBox());
extern constexpr std::array<MeshFace, kPyramidFaces> Pyramid_Face = Complete(MakePyramid());
extern constexpr std::array<MeshFace, kPlaneFaces> Plane_Face = Complete(MakePlane());
extern constexpr std::array<MeshFace, kSphereFaces> Sphere_Face = Complete(MakeSphere());
extern constexpr std::array<MeshFace, kCylinderFaces> Cylinder_Face = Complete(MakeCylinder());
extern constexpr std::array<MeshFace, kConeFaces> Cone_Face = Complete(MakeCone());
extern constexpr std::array<MeshFace, kGreetingFaces> Greeting_Face = Complete(MakeGreeting());
extern constexpr std::array<MeshFace, kTeapotFaces> Teapot_Face = Complete(MakeTeapot());
extern constexpr std::array<MeshFace, kCamFaces> Cam_Face = Complete(MakeCam());
extern constexpr std::array<MeshFace, kObjFaces> Obj_Face = Complete(MakeObj());
extern constexpr std::array<MeshFace, kBoneFaces> Bone_Face = Complete(MakeBone());

extern const int32_t nCam_Vert = kCamVerts;
extern const int32_t nCam_Face = kCamFaces;
extern const int32_t nObj_Vert = kObjVerts;
extern const int32_t nObj_Face = kObjFaces;
extern const int32_t nBone_Vert = kBoneVerts;
extern const int32_t nBone_Face = kBoneFaces;

// Of no use until BuildPrimitiveVertexTables has filled them. Their storage never moves, so
// kPrimitives can hold pointers to them before the values exist.
std::array<PrimPointF, kBoxVerts> Box_Vert;
std::array<PrimPointF, kPyramidVerts> Pyramid_Vert;
std::array<PrimPointF, kPlaneVerts> Plane_Vert;
std::array<PrimPointF, kSphereVerts> Sphere_Vert;
std::array<PrimPointF, kCylinderVerts> Cylinder_Vert;
std::array<PrimPointF, kConeVerts> Cone_Vert;
std::array<PrimPointF, kGreetingVerts> Greeting_Vert;
std::array<PrimPointD, kCamVerts> Cam_Vert;
std::array<PrimPointF, kCamVerts> FCam_Vert;
std::array<PrimPointD, kObjVerts> Obj_Vert;
std::array<PrimPointD, kBoneVerts> Bone_Vert;
std::array<PrimPointF, kTeapotVerts> Teapot_Vert;

namespace {

struct P3 {
    double x, y, z;
};

PrimPointF F(double x, double y, double z) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

void BuildBox() {
    for (int i = 0; i < 6; i++) {
        // back counts the same six positions from the other end: for i = 1, x is -0.3 and back is
        // 0.3, which puts vertex 31 above vertex 10.
        double x = -0.5 + 0.2 * i, back = -0.5 + 0.2 * (5 - i);
        Box_Vert[i] = F(x, -0.5, 0);
        Box_Vert[6 + i] = F(x, 0.5, 0);
        Box_Vert[12 + i] = F(x, -0.5, 1);
        Box_Vert[18 + i] = F(x, 0.5, 1);
        Box_Vert[24 + i] = F(x, -0.5, 0.5);
        Box_Vert[30 + i] = F(back, 0.5, 0.5);
    }
}

void BuildPyramid() {
    Pyramid_Vert = {
        {{0, 0, 1}, {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}, {0, 0, 0}}};
}

void BuildPlane() {
    Plane_Vert = {{{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}, {0, 0, 0}}};
}

void BuildSphere() {
    Sphere_Vert[0] = F(0, 0, 1);
    for (int k = 1; k <= 7; k++) {
        // The angle from the top pole. Ring k = 4 is the equator, radius 0.5 at height 0.5, and
        // its first vertex, 49, lies towards +y because a starts at 90 degrees.
        double t = 22.5 * k * kDeg;
        for (int j = 0; j < 16; j++) {
            double a = (90 + 22.5 * j) * kDeg;
            Sphere_Vert[1 + 16 * (k - 1) + j] =
                F(0.5 * std::sin(t) * std::cos(a), 0.5 * std::sin(t) * std::sin(a), 0.5 + 0.5 * std::cos(t));
        }
    }
    Sphere_Vert[113] = F(0, 0, 0);
}

void BuildCylinder() {
    Cylinder_Vert[0] = F(0, 0, 0);
    for (int k = 0; k <= 5; k++)
        for (int j = 0; j < 18; j++) {
            double a = 20.0 * j * kDeg;
            Cylinder_Vert[1 + 18 * k + j] = F(0.5 * std::cos(a), 0.5 * std::sin(a), 0.2 * k);
        }
    Cylinder_Vert[109] = F(0, 0, 1);
}

void BuildCone() {
    Cone_Vert[0] = F(0, 0, 0);
    for (int k = 0; k <= 4; k++) {
        // The radius loses 0.1 for each 0.2 of height, so the last ring has radius 0.1 at height
        // 0.8 and the slope runs straight on to the apex at 1.
        double r = 0.5 - 0.1 * k;
        for (int j = 0; j < 16; j++) {
            double a = 22.5 * j * kDeg;
            Cone_Vert[1 + 16 * k + j] = F(r * std::cos(a), r * std::sin(a), 0.2 * k);
        }
    }
    Cone_Vert[81] = F(0, 0, 1);
}

void BuildCam() {
    static const double body[15][3] = {
        {-0.25, -0.25, 0},   {0.25, -0.25, 0},   {-0.25, 0.25, 0},    {0.25, 0.25, 0}, {-0.25, -0.25, 0.5},
        {0.25, -0.25, 0.5},  {-0.25, 0.25, 0.5}, {0.25, 0.25, 0.5},   {0, 0, 0},       {-0.25, -0.25, -0.5},
        {0.25, -0.25, -0.5}, {0.25, 0.25, -0.5}, {-0.25, 0.25, -0.5}, {0, 0, -0.5},    {0, 0, 0},
    };
    // Pairs of y and z. Both sides of the disc reuse them, so vertex 16 + j lies opposite 26 + j,
    // as the side faces in MakeCam assume.
    static const double rim[10][2] = {
        {0.26033, 0.303366}, {0.328852, 0.401226}, {0.441809, 0.44012},  {0.556054, 0.405192},
        {0.62795, 0.309783}, {0.630035, 0.190336}, {0.561512, 0.092476}, {0.448555, 0.053582},
        {0.334311, 0.08851}, {0.262414, 0.18392},
    };
    for (int i = 0; i < 15; i++) Cam_Vert[i] = {body[i][0], body[i][1], body[i][2]};
    Cam_Vert[15] = {0.1, 0.445182, 0.246851};
    for (int j = 0; j < 10; j++) {
        Cam_Vert[16 + j] = {0.1, rim[j][0], rim[j][1]};
        Cam_Vert[26 + j] = {-0.1, rim[j][0], rim[j][1]};
    }
    Cam_Vert[36] = {-0.1, 0.445182, 0.246851};
}

void BuildFCam() {
    // Reads Cam_Vert, so BuildCam must come first. The entry in kPrimitives points at this float
    // copy.
    for (int i = 0; i < kCamVerts; i++) FCam_Vert[i] = F(Cam_Vert[i].x, Cam_Vert[i].y, Cam_Vert[i].z);
}

void BuildObj() {
    Obj_Vert = {{{0, 0, 0.5}, {0.5, 0, 0}, {0, 0.5, 0}, {-0.5, 0, 0}, {0, -0.5, 0}, {0, 0, -0.5}, {0, 0, 0}}};
}

void BuildBone() {
    Bone_Vert = {{{0, 0, 0}, {0.1, 0, 0.3}, {0, 0.1, 0.3}, {-0.1, 0, 0.3}, {0, -0.1, 0.3}, {0, 0, 1}}};
}

// A ring of n points round centre c in the plane spanned by u and v (unit,
// perpendicular), with half-widths ru along u and rv along v.
void RingAround(P3* out, int n, P3 c, P3 u, P3 v, double ru, double rv) {
    for (int j = 0; j < n; j++) {
        double a = 2 * 3.14159265358979323846 * j / n, cu = ru * std::cos(a), sv = rv * std::sin(a);
        out[j] = {c.x + cu * u.x + sv * v.x, c.y + cu * u.y + sv * v.y, c.z + cu * u.z + sv * v.z};
    }
}

// A tube along a centre line in the x-z plane: each ring lies across the
// line's direction there, its v axis along y.
void TubeInXZ(P3* out, int n, const double (*line)[3], int rings, double ruScale, double rvScale) {
    for (int k = 0; k < rings; k++) {
        // Inner rings take the direction between both neighbours, end rings that of their single
        // segment. The points at a and b must differ, or len is zero and the division fails; a
        // line therefore needs at least two rings.
        int a = k > 0 ? k - 1 : k, b = k + 1 < rings ? k + 1 : k;
        double tx = line[b][0] - line[a][0], tz = line[b][1] - line[a][1], len = std::hypot(tx, tz);
        // The cross product of u and the y axis points back against the line, so the tube counts
        // as falling from its first ring and FallingBand's faces look outwards.
        P3 u{-tz / len, 0, tx / len};
        RingAround(out + n * k, n, {line[k][0], 0, line[k][1]}, u, {0, 1, 0}, line[k][2] * ruScale,
                   line[k][2] * rvScale);
    }
}

void BuildTeapot() {
    // Drawn in the classic pot's own units (3.15 tall), scaled down at the end.
    static const double body[kBodyRings][2] = {
        {1.5, 0.0},  {1.75, 0.3},  {1.95, 0.75}, {2.002455, 1.2}, {1.98, 1.5},
        {1.85, 1.8}, {1.65, 2.05}, {1.5, 2.25},  {1.45, 2.38},    {1.4, 2.4},
    };
    static const double lid[kLidRings][2] = {{0.25, 3.05}, {0.1, 2.75}, {0.8, 2.55}, {1.35, 2.4}};
    // Rows of x, z and radius, as TubeInXZ reads them; body and lid hold radius and height.
    static const double spout[kSpoutRings][3] = {
        {1.7, 0.85, 0.5},  {2.0, 1.0, 0.42},   {2.3, 1.2, 0.36}, {2.55, 1.45, 0.3}, {2.75, 1.7, 0.26},
        {2.9, 1.95, 0.23}, {3.05, 2.15, 0.21}, {3.2, 2.3, 0.2},  {3.35, 2.4, 0.2},
    };
    static const double handle[kHandleRings][3] = {
        {-1.6, 2.0, 0.15}, {-2.5, 2.1, 0.15},  {-2.95, 1.7, 0.15},
        {-2.8, 1.1, 0.15}, {-2.3, 0.75, 0.15}, {-1.9, 0.6, 0.15},
    };
    P3 v[kTeapotVerts];
    auto revolve = [&](int s, const double(*prof)[2], int rings) {
        for (int k = 0; k < rings; k++)
            RingAround(v + s + kPotRing * k, kPotRing, {0, 0, prof[k][1]}, {1, 0, 0}, {0, 1, 0}, prof[k][0],
                       prof[k][0]);
    };
    v[0] = {0, 0, 0};
    revolve(1, body, kBodyRings);
    v[kLidPole] = {0, 0, 3.15};
    revolve(kLidPole + 1, lid, kLidRings);
    TubeInXZ(v + kSpoutStart, kSpoutRing, spout, kSpoutRings, 1, 1);
    TubeInXZ(v + kHandleStart, kHandleRing, handle, kHandleRings, 1, 1);

    // The spout reaches x = 1.0917 and the handle x = -0.9517 once scaled.
    double far = 0, back = 0;
    for (int i = kSpoutStart; i < kHandleStart; i++) far = std::fmax(far, v[i].x);
    for (int i = kHandleStart; i < kTeapotVerts; i++) back = std::fmin(back, v[i].x);
    // Only x is stretched, about x = 0, so the root moves along with the tip while heights and
    // widths in y stay. The spout reaches about 3.461 as drawn, which gives a factor near 0.994.
    // For the handle, back and its target are both negative, so the factor is positive and nothing
    // is mirrored.
    for (int i = kSpoutStart; i < kHandleStart; i++) v[i].x *= 1.0917 * 3.15 / far;
    for (int i = kHandleStart; i < kTeapotVerts; i++) v[i].x *= -0.9517 * 3.15 / back;
    for (int i = 0; i < kTeapotVerts; i++) Teapot_Vert[i] = F(v[i].x / 3.15, v[i].y / 3.15, v[i].z / 3.15);
}

void BuildGreeting() {
    // Each closed piece runs from pole a to pole b with an ellipsoid's profile
    // (half-widths rx across in x-z, ry in depth); the raised arm is on -x.
    struct Limb {
        P3 a, b;
        double rx, ry;
    };
    static const Limb limbs[6] = {
        {{0, 0, 1.0}, {0, 0, 0.86}, 0.058, 0.062},          // head
        {{0, 0, 0.87}, {0, 0, 0.46}, 0.125, 0.08},          // torso
        {{0.06, 0, 0.52}, {0.075, 0, 0.0}, 0.05, 0.05},     // right leg
        {{-0.06, 0, 0.52}, {-0.075, 0, 0.0}, 0.05, 0.05},   // left leg
        {{0.12, 0, 0.81}, {0.2, 0, 0.42}, 0.035, 0.035},    // hanging arm
        {{-0.12, 0, 0.8}, {-0.24, 0, 1.08}, 0.035, 0.035},  // waving arm
    };
    P3 v[kGreetingVerts];
    int s = 0;
    for (int p = 0; p < 6; p++) {
        const Limb& l = limbs[p];
        int n = kFigurePieces[p].ring, rings = kFigurePieces[p].rings;
        P3 d{l.b.x - l.a.x, l.b.y - l.a.y, l.b.z - l.a.z};
        double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // The cross product of u and the y axis is opposite to d, so rings run counterclockwise
        // seen from pole a whichever way the limb points. Capsule's faces thus look outwards for
        // the raised arm as well as for the legs.
        P3 u{-d.z / len, 0, d.x / len};  // every limb lies in the x-z plane
        v[s] = l.a;
        for (int k = 1; k <= rings; k++) {
            // Dividing by rings + 1 keeps t strictly between 0 and 1, so no ring shrinks onto a
            // pole. The torso has 21 rings: k = 11 gives t = 0.5 and w = 1, the full half-widths
            // 0.125 and 0.08.
            double t = static_cast<double>(k) / (rings + 1), w = std::sin(3.14159265358979323846 * t);
            RingAround(v + s + 1 + n * (k - 1), n, {l.a.x + t * d.x, l.a.y + t * d.y, l.a.z + t * d.z}, u,
                       {0, 1, 0}, l.rx * w, l.ry * w);
        }
        v[s + 1 + n * rings] = l.b;
        s += 2 + n * rings;
    }
    for (int k = 0; k < kNeckRings; k++)
        RingAround(v + s + kNeckRing * k, kNeckRing, {0, 0, 0.85 + 0.02 * k}, {1, 0, 0}, {0, 1, 0}, 0.035,
                   0.035);

    // Fitted to the figure's stated extents, axis by axis.
    static const double lo[3] = {-0.2745, -0.0814, -0.0029}, hi[3] = {0.2183, 0.0867, 1.0876};
    double mn[3] = {1e9, 1e9, 1e9}, mx[3] = {-1e9, -1e9, -1e9};
    for (const P3& p : v)
        for (int a = 0; a < 3; a++) {
            double c = a == 0 ? p.x : a == 1 ? p.y : p.z;
            mn[a] = std::fmin(mn[a], c);
            mx[a] = std::fmax(mx[a], c);
        }
    // Linear on each axis, taking the smallest value to lo and the largest to hi. Heights run from
    // 0 to 1.08 as built, so 0 becomes -0.0029 and 1.08 becomes 1.0876. The bounds span all the
    // pieces together, which keeps their places relative to one another.
    auto fit = [&](double c, int a) { return lo[a] + (c - mn[a]) * (hi[a] - lo[a]) / (mx[a] - mn[a]); };
    for (int i = 0; i < kGreetingVerts; i++)
        Greeting_Vert[i] = F(fit(v[i].x, 0), fit(v[i].y, 1), fit(v[i].z, 2));
}

const PrimitiveMesh kPrimitives[] = {
    {0, Box_Vert.data(), kBoxVerts, Box_Face.data(), kBoxFaces},
    {1, Pyramid_Vert.data(), kPyramidVerts, Pyramid_Face.data(), kPyramidFaces},
    {2, Plane_Vert.data(), kPlaneVerts, Plane_Face.data(), kPlaneFaces},
    {3, Sphere_Vert.data(), kSphereVerts, Sphere_Face.data(), kSphereFaces},
    {4, Cylinder_Vert.data(), kCylinderVerts, Cylinder_Face.data(), kCylinderFaces},
    {5, Cone_Vert.data(), kConeVerts, Cone_Face.data(), kConeFaces},
    {6, Greeting_Vert.data(), kGreetingVerts, Greeting_Face.data(), kGreetingFaces},
    {7, Teapot_Vert.data(), kTeapotVerts, Teapot_Face.data(), kTeapotFaces},
    {12, FCam_Vert.data(), kCamVerts, Cam_Face.data(), kCamFaces},
};

}  // namespace

const PrimitiveMesh* FindPrimitive(int number) {
    // The numbers jump from 7 to 12, so the table is searched by number and not indexed; 8, for
    // one, yields null. The entry returned is static and not the caller's to free.
    for (const PrimitiveMesh& p : kPrimitives)
        if (p.number == number) return &p;
    return nullptr;
}

// BuildFCam must follow BuildCam, whose output it copies; the other steps do not depend on one
// another. Nothing here locks, so the call has to finish before another thread reads a table.
// Running it again writes the same values.
void BuildPrimitiveVertexTables() {
    BuildBox();
    BuildPyramid();
    BuildPlane();
    BuildSphere();
    BuildCylinder();
    BuildCone();
    BuildGreeting();
    BuildCam();
    BuildFCam();
    BuildObj();
    BuildBone();
    BuildTeapot();
}
