// The built-in primitives: stored shapes copied from the library's tables
// (Blast) and parametric shapes built from the mesh's segment counts
// (AnalyBlast), with normals and texture coordinates; box and pyramid sides
// unfold into one texture rectangle.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kMesh = kClassMesh;
constexpr int kPrefMatrixMult = 177;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// Larger counts would overflow the store's element indices long before
// they made a useful shape.
constexpr double kMaxCount = 1 << 20;
// Compared with six times the product of (count + 2) over the used axes, an upper estimate of the
// vertices: six is what a point matrix takes for each grid point.
constexpr double kMaxVertices = 5e7;

// A minimum of 0 marks an axis the shape does not use: its count is not checked and comes out as
// 0. The sphere needs 2 on axis 1 because with a single band both of its rings would be poles,
// leaving no ring for the fans to stand on.
struct KindInfo {
    int kind;
    Vector defaults;
    int minimum[3];  // the smallest usable count of each axis
    const char* name;
};

const KindInfo kKinds[] = {
    {0, {8, 4, 6}, {1, 1, 1}, "box"},
    {1, {8, 4, 6}, {1, 1, 1}, "pyramid"},
    {2, {12, 12, 0}, {1, 1, 0}, "plane"},
    {3, {24, 12, 0}, {1, 2, 0}, "sphere"},
    {4, {24, 12, 0}, {1, 1, 0}, "cylinder"},
    {5, {24, 12, 0}, {1, 1, 0}, "cone"},
    {8, {10, 10, 10}, {2, 2, 2}, "point matrix"},
    {11, {24, 12, 0}, {1, 1, 0}, "disk"},
    {13, {24, 6, 0}, {1, 1, 0}, "hemisphere"},
};

// The kind numbers have gaps, so the table is searched by value and cannot be indexed by kind. For
// a number such as 6 the result is null, and the callers then build nothing.
const KindInfo* Kind(int kind) {
    for (const KindInfo& k : kKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

void Refuse(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

// A zero vector comes back unchanged, which keeps a division by zero from putting NaN into a
// normal.
Vector Unit(const Vector& v) {
    const double l = Length(v);
    return l != 0 ? v / l : v;
}

// Longitude of column i of a ring of a; the seam column is exactly angle 0.
double Longitude(int i, int a) { return i == a ? 0.0 : i * kTwoPi / a; }

}  // namespace

// ---- Texture layouts ----

namespace {

// Turns rectangles measured in segments into 0 to 1 texture space. W and H must be set before the
// first Rect, which divides by them; the CuMap functions start them at 0 and have CuMapSize fill
// them in by reference.
struct Layout {
    CuMapInt* map;
    double W, H;
    void Rect(int slot, double x0, double x1, double y0, double y1, int rot) const {
        map[slot].u0 = x0 / W;
        map[slot].u1 = x1 / W;
        map[slot].v0 = y0 / H;
        map[slot].v1 = y1 / H;
        map[slot].rot = rot;
    }
};

// Gives the size, in segments, of the box unfolded in one of six ways. The choice of f for each
// mode must stay the same as in CuMapX, CuMapY and CuMapZ, or their rectangles would overrun or
// underfill the 0 to 1 range. For counts 8, 4, 6, mode 0 gives 16 by 20 and mode 3 gives 28 by 16.
void CuMapSize(int a, int b, int c, int mode, double& W, double& H) {
    switch (mode) {
        case 0:
        case 1: {
            const int f = mode == 0 ? b : c;
            W = a + 2 * f;
            H = 2 * (b + c);
            return;
        }
        case 2:
        case 3: {
            const int f = mode == 2 ? a : c;
            W = 2 * (a + c);
            H = 2 * f + b;
            return;
        }
        default: {
            const int f = mode == 4 ? a : b;
            W = 2 * (a + b);
            H = 2 * f + c;
            return;
        }
    }
}

}  // namespace

// Stacks slots 4, 0, 3 and 5 along v and hangs slots 1 and 2 to the left and right. Mode 0 hangs
// them upright beside slot 0; mode 1 hangs them beside slot 3, where they need a quarter turn to
// fit. With 8, 4, 6 in mode 0, slot 0 covers u 4/16 to 12/16 and v 4/20 to 10/20, so one segment
// is one layout unit both ways.
void CuMapX(int a, int b, int c, CuMapInt* map, int mode) {
    Layout L{map, 0, 0};
    CuMapSize(a, b, c, mode, L.W, L.H);
    const int f = mode == 0 ? b : c;
    L.Rect(4, f, f + a, 0, b, 0);
    L.Rect(0, f, f + a, b, b + c, 0);
    L.Rect(3, f, f + a, b + c, 2 * b + c, 0);
    L.Rect(5, f, f + a, 2 * b + c, 2 * b + 2 * c, 2);
    if (mode == 0) {
        L.Rect(1, 0, f, b, b + c, 0);
        L.Rect(2, f + a, 2 * f + a, b, b + c, 0);
    } else {
        L.Rect(1, 0, f, b + c, 2 * b + c, 3);
        L.Rect(2, f + a, 2 * f + a, b + c, 2 * b + c, 1);
    }
}

// Lays slots 1, 3, 2 and 4 side by side along u, with slot 0 at the low v edge and slot 5 at the
// high one. Mode 3 attaches those two to the column of slot 3, mode 2 to the column of slot 2 with
// a quarter turn.
void CuMapY(int a, int b, int c, CuMapInt* map, int mode) {
    Layout L{map, 0, 0};
    CuMapSize(a, b, c, mode, L.W, L.H);
    const int f = mode == 2 ? a : c;
    L.Rect(1, 0, c, f, f + b, 3);
    L.Rect(3, c, a + c, f, f + b, 0);
    L.Rect(2, a + c, a + 2 * c, f, f + b, 1);
    L.Rect(4, a + 2 * c, 2 * a + 2 * c, f, f + b, 2);
    if (mode == 3) {
        L.Rect(0, c, a + c, 0, f, 0);
        L.Rect(5, c, a + c, f + b, 2 * f + b, 2);
    } else {
        L.Rect(0, a + c, a + 2 * c, 0, f, 1);
        L.Rect(5, a + c, a + 2 * c, f + b, 2 * f + b, 1);
    }
}

// Lays slots 1, 0, 2 and 5 side by side along u. Slots 4 and 3 sit below and above slot 0 in mode
// 5, and below and above slot 2, quarter-turned, in mode 4.
void CuMapZ(int a, int b, int c, CuMapInt* map, int mode) {
    Layout L{map, 0, 0};
    CuMapSize(a, b, c, mode, L.W, L.H);
    const int f = mode == 4 ? a : b;
    L.Rect(1, 0, b, f, f + c, 0);
    L.Rect(0, b, a + b, f, f + c, 0);
    L.Rect(2, a + b, a + 2 * b, f, f + c, 0);
    L.Rect(5, a + 2 * b, 2 * a + 2 * b, f, f + c, 0);
    if (mode == 5) {
        L.Rect(4, b, a + b, 0, f, 0);
        L.Rect(3, b, a + b, f + c, 2 * f + c, 0);
    } else {
        L.Rect(4, a + b, a + 2 * b, 0, f, 1);
        L.Rect(3, a + b, a + 2 * b, f + c, 2 * f + c, 3);
    }
}

int BuildCubeMap(int nx, int ny, int nz, CuMapInt* map) {
    int best = -1;
    double bestCost = 0;
    // The layout with the smallest longer side wins, and the order of this list settles ties
    // because the test is a strict less-than. For 8, 4, 6 the costs are 20, 20, 28, 28, 24, 24, so
    // mode 0 is kept over mode 1.
    for (int mode : {0, 1, 3, 2, 5, 4}) {
        double W, H;
        CuMapSize(nx, ny, nz, mode, W, H);
        const double cost = std::max(W, H);
        if (best < 0 || cost < bestCost) best = mode, bestCost = cost;
    }
    if (best <= 1)
        CuMapX(nx, ny, nz, map, best);
    else if (best <= 3)
        CuMapY(nx, ny, nz, map, best);
    else
        CuMapZ(nx, ny, nz, map, best);
    return best;
}

// A cross with the base in the middle and a side on each edge. Slot 3 is left unset, since a
// pyramid has no top, and BlastPyramid does not read it. The base is centred on (0.5, 0.5), which
// the narrowing in BlastPyrSide relies on.
void BuildPyrMap(int nx, int ny, int nz, CuMapInt* map) {
    const int a = nx, b = ny, c = nz;
    Layout L{map, double(a + 2 * c), double(b + 2 * c)};
    L.Rect(4, c, a + c, c, b + c, 0);
    L.Rect(0, c, a + c, b + c, b + 2 * c, 0);
    L.Rect(5, c, a + c, 0, c, 2);
    L.Rect(1, 0, c, c, b + c, 1);
    L.Rect(2, a + c, a + 2 * c, c, b + c, 3);
}

// ---- Stored shapes ----

void MeshAccess::Blast(Mint m, int kind) {
    if (!MeshCheck(m, "Blast")) return;
    // For a kind without a stored shape no vertex or face is written, and only the bounding box is
    // worked out again.
    if (const PrimitiveMesh* p = FindPrimitive(kind)) {
        for (int i = 0; i < p->nVert; i++)
            SetMeshVertex(m, i, Vector(p->vert[i].x, p->vert[i].y, p->vert[i].z));
        for (int j = 0; j < p->nFace; j++) SetMeshFace(m, j, p->face[j]);
    }
    CalcMeshBoundBox(m);
}

// ---- Parametric shapes ----

namespace {

// The rounded counts of kind for mesh m (the kind's defaults with reset);
// 0, with a log line, when they are below the shape's minimum or absurdly large.
int BlastCounts(MeshAccess& a, Mint m, int kind, int reset, int out[3], bool store) {
    const KindInfo* k = Kind(kind);
    if (!k) return 0;
    Vector c = k->defaults;
    if (!reset) a.GetMeshSegments(m, c);
    double total = 1;
    for (int i = 0; i < 3; i++) {
        const double r = std::nearbyint(c[i]);
        const bool used = k->minimum[i] > 0;
        // The range test is negated so that a NaN count is refused as well, every comparison with
        // NaN being false. The rounded value is what is tested: 0.6 passes a minimum of 1, 0.4
        // does not.
        if (used && !(r >= k->minimum[i] && r <= kMaxCount)) {
            char text[200];
            std::snprintf(
                text, sizeof text,
                "The %s of mesh %d cannot be built with %g segments on axis %d (at least %d); the mesh "
                "is left as it was.",
                k->name, m, c[i], i, k->minimum[i]);
            Refuse(text);
            return 0;
        }
        out[i] = used ? int(r) : 0;
        if (used) total *= r + 2;
    }
    // Done in double, so the product cannot overflow an int before it is compared. A 24 by 12
    // sphere gives 26 * 14 * 6 = 2184, far below the limit.
    if (total * 6 > kMaxVertices) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "The %s of mesh %d would be too large to store; the mesh is left as it was.", k->name,
                      m);
        Refuse(text);
        return 0;
    }
    // Reached only when all the checks have passed. AnalyBlast asks first with store false, so a
    // refusal writes nothing; the shape's own call passes true, after AnalyBlast has taken its
    // mark, so the stored defaults can be taken back too.
    if (reset && store) a.SetMeshSegments(m, k->defaults);
    return 1;
}

}  // namespace

int MeshAccess::AnalyBlast(Mint m, int kind, int reset) {
    if (!MeshCheck(m, "AnalyBlast") || !Kind(kind)) return 0;
    int c[3];
    // Validated before anything is cleared, so a refused build leaves the mesh.
    if (!BlastCounts(*this, m, kind, reset, c, false)) return 0;
    // A shape that cannot be stored takes back the clear too: the mesh keeps
    // the geometry and kind it had.
    const int mark = App().pending.Count();
    // The builders number their vertices either from the current count or straight from 0, so both
    // ways agree only on an emptied mesh.
    ClearMeshGeometry(m);
    SetMeshTypeNo(m, kind);
    const int built = [&] {
        switch (kind) {
            case 0:
                return BlastBox(m, reset);
            case 1:
                return BlastPyramid(m, reset);
            case 2:
                return BlastPlane(m, reset);
            case 3:
                return BlastSphere(m, reset);
            case 4:
                return BlastCylinder(m, reset);
            case 5:
                return BlastCone(m, reset);
            case 8:
                return BlastMatrix(m, reset);
            case 11:
                return BlastDisk(m, reset);
            case 13:
                return BlastHemi(m, reset);
            default:
                return 0;
        }
    }();
    if (!built) App().TakeBackSince(mark);
    return built;
}

// Appends a flat grid of (n + 1) by (mm + 1) vertices spanning EU and EV from corner O. Sides
// share no vertices, so each edge of the solid keeps a separate normal and texture position per
// side. A box of 8, 4, 6 comes to 2 * (63 + 35 + 45) = 286 vertices.
void MeshAccess::BlastBoxSide(Mint m, const Vector& O, const Vector& N, const Vector& EU, const Vector& EV,
                              int n, int mm, CuMapInt& R) {
    const int first = NMeshVertex(m);
    int face = NMeshFace(m);
    const bool turned = R.rot == 1 || R.rot == 3;
    // In a rectangle with a quarter turn, u runs along the mm direction and v along n, so the step
    // counts swap. Slot 0 of the 8, 4, 6 box is not turned: du = 0.5 / 8 = 0.0625 and dv = 0.3 / 6
    // = 0.05.
    const double du = (R.u1 - R.u0) / (turned ? mm : n), dv = (R.v1 - R.v0) / (turned ? n : mm);
    int k = first;
    for (int j = 0; j <= mm; j++)
        for (int i = 0; i <= n; i++, k++) {
            const double fi = n ? double(i) / n : 0, fj = mm ? double(j) / mm : 0;
            SetMeshVertex(m, k, O + EU * fi + EV * fj);
            SetMeshVertexNormal(m, k, N);
            PoinT t;
            switch (R.rot) {
                case 1:
                    t = PoinT(R.u0 + (mm - j) * du, R.v0 + i * dv);
                    break;
                case 2:
                    t = PoinT(R.u0 + (n - i) * du, R.v0 + (mm - j) * dv);
                    break;
                case 3:
                    t = PoinT(R.u0 + j * du, R.v0 + (n - i) * dv);
                    break;
                default:
                    t = PoinT(R.u0 + i * du, R.v0 + j * dv);
                    break;
            }
            SetMeshTextureCoord(m, k, t);
        }
    // A side without cells keeps its row of vertices but gets no faces.
    if (n == 0 || mm == 0) return;
    for (int j = 0; j < mm; j++)
        for (int i = 0; i < n; i++) {
            // Vertex p is the cell's corner at (i, j), p + n + 1 the one a row further along EV.
            // Both triangles turn from EU towards EV, so they face along EU x EV.
            const int p = first + j * (n + 1) + i;
            SetMeshFace(m, face++, Face{5, p, p + 1, p + n + 1});
            SetMeshFace(m, face++, Face{3, p + 1, p + n + 2, p + n + 1});
        }
}

int MeshAccess::BlastBox(Mint m, int reset) {
    int c[3];
    if (!MeshCheck(m, "BlastBox") || !BlastCounts(*this, m, 0, reset, c, true)) return 0;
    const int nx = c[0], ny = c[1], nz = c[2];
    CuMapInt map[6];
    BuildCubeMap(nx, ny, nz, map);
    const Vector X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
    // In each of these calls EU x EV must equal the normal passed, or the faces would wind against
    // their normals. Here X x Z = -Y. The solid stands on z = 0 and is centred on the z axis.
    BlastBoxSide(m, Vector(-0.5, -0.5, 0), -Y, X, Z, nx, nz, map[0]);
    BlastBoxSide(m, Vector(0.5, 0.5, 0), Y, -X, Z, nx, nz, map[5]);
    BlastBoxSide(m, Vector(-0.5, 0.5, 0), -X, -Y, Z, ny, nz, map[1]);
    BlastBoxSide(m, Vector(0.5, -0.5, 0), X, Y, Z, ny, nz, map[2]);
    BlastBoxSide(m, Vector(-0.5, -0.5, 1), Z, X, Y, nx, ny, map[3]);
    BlastBoxSide(m, Vector(-0.5, 0.5, 0), -Z, X, -Y, nx, ny, map[4]);
    CalcMeshBoundBox(m);
    CalcMeshTextureRange(m);
    return 1;
}

// Builds one sloping side from the base edge O to O + E up to the apex (0, 0, 1). Rows run from
// the base, t = 1, to the apex, t = 0, each with n + 1 vertices. N0 need not have unit length.
void MeshAccess::BlastPyrSide(Mint m, const Vector& O, const Vector& N0, const Vector& E, int n, int mm,
                              CuMapInt& R) {
    const Vector N = Unit(N0), A(0, 0, 1);
    const int first = NMeshVertex(m);
    int face = NMeshFace(m);
    const bool turned = R.rot == 1 || R.rot == 3;
    const double du = (R.u1 - R.u0) / (turned ? mm : n), dv = (R.v1 - R.v0) / (turned ? n : mm);
    auto pull = [](double w, double t) { return (w - 0.5) * t + 0.5; };
    int k = first;
    for (int j = 0; j <= mm; j++) {
        const double t = double(mm - j) / mm;
        for (int i = 0; i <= n; i++, k++) {
            const Vector B = O + E * (double(i) / n);
            SetMeshVertex(m, k, A + (B - A) * t);
            SetMeshVertexNormal(m, k, N);
            PoinT uv;
            switch (R.rot) {
                case 1:
                    uv = PoinT(R.u0 + (mm - j) * du, pull(R.v0 + i * dv, t));
                    break;
                case 2:
                    uv = PoinT(pull(R.u0 + (n - i) * du, t), R.v0 + (mm - j) * dv);
                    break;
                case 3:
                    uv = PoinT(R.u0 + j * du, pull(R.v0 + (n - i) * dv, t));
                    break;
                default:
                    uv = PoinT(pull(R.u0 + i * du, t), R.v0 + j * dv);
                    break;
            }
            SetMeshTextureCoord(m, k, uv);
        }
    }
    // Stops one band short of the apex, so these faces name only vertices before the apex row and
    // the deletion below shifts none of them. With mm = 1 there are no such bands and the side is
    // just the closing fan.
    for (int j = 0; j + 2 <= mm; j++)
        for (int i = 0; i < n; i++) {
            const int p = first + j * (n + 1) + i;
            SetMeshFace(m, face++, Face{5, p, p + 1, p + n + 1});
            SetMeshFace(m, face++, Face{3, p + 1, p + n + 2, p + n + 1});
        }
    // The apex row holds n + 1 vertices at one point, but the n closing triangles need one each.
    // Once the first is gone, the copy for triangle i sits at first + mm * (n + 1) + i, which is p
    // + n + 1 below.
    DeleteRawVertex(m, first + mm * (n + 1));
    for (int i = 0; i < n; i++) {
        const int p = first + (mm - 1) * (n + 1) + i;
        SetMeshFace(m, face++, Face{7, p, p + 1, p + n + 1});
    }
}

int MeshAccess::BlastPyramid(Mint m, int reset) {
    int c[3];
    if (!MeshCheck(m, "BlastPyramid") || !BlastCounts(*this, m, 1, reset, c, true)) return 0;
    const int nx = c[0], ny = c[1], nz = c[2];
    CuMapInt map[6];
    BuildPyrMap(nx, ny, nz, map);
    // The second vector is the outward normal of the slope: the edge (1, 0, 0) crossed with the
    // rise (0, 0.5, 1) gives (0, -1, 0.5).
    BlastPyrSide(m, Vector(-0.5, -0.5, 0), Vector(0, -1, 0.5), Vector(1, 0, 0), nx, nz, map[0]);
    BlastPyrSide(m, Vector(0.5, 0.5, 0), Vector(0, 1, 0.5), Vector(-1, 0, 0), nx, nz, map[5]);
    BlastPyrSide(m, Vector(-0.5, 0.5, 0), Vector(-1, 0, 0.5), Vector(0, -1, 0), ny, nz, map[1]);
    BlastPyrSide(m, Vector(0.5, -0.5, 0), Vector(1, 0, 0.5), Vector(0, 1, 0), ny, nz, map[2]);
    BlastBoxSide(m, Vector(-0.5, 0.5, 0), Vector(0, 0, -1), Vector(1, 0, 0), Vector(0, -1, 0), nx, ny,
                 map[4]);
    CalcMeshBoundBox(m);
    CalcMeshTextureRange(m);
    return 1;
}

int MeshAccess::BlastPlane(Mint m, int reset) {
    int c[3];
    if (!MeshCheck(m, "BlastPlane") || !BlastCounts(*this, m, 2, reset, c, true)) return 0;
    const int nx = c[0], ny = c[1];
    for (int j = 0; j <= ny; j++)
        for (int i = 0; i <= nx; i++) {
            // Indices count from 0 instead of from the current vertex count, so the mesh has to be
            // empty, as AnalyBlast leaves it.
            const int k = j * (nx + 1) + i;
            SetMeshVertex(m, k, Vector(double(i) / nx - 0.5, double(j) / ny - 0.5, 0));
            SetMeshVertexNormal(m, k, Vector(0, 0, 1));
            SetMeshTextureCoord(m, k, PoinT(double(i) / nx, double(j) / ny));
        }
    int face = 0;
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++) {
            const int p = j * (nx + 1) + i;
            SetMeshFace(m, face++, Face{5, p, p + 1, p + nx + 1});
            SetMeshFace(m, face++, Face{3, p + 1, p + nx + 2, p + nx + 1});
        }
    CalcMeshBoundBox(m);
    CalcMeshTextureRange(m);
    return 1;
}

int MeshAccess::BlastDisk(Mint m, int reset) {
    int c[3];
    if (!MeshCheck(m, "BlastDisk") || !BlastCounts(*this, m, 11, reset, c, true)) return 0;
    const int a = c[0], r = c[1];
    const Vector up(0, 0, 1);
    SetMeshVertex(m, 0, Vector(0, 0, 0));
    SetMeshVertexNormal(m, 0, up);
    SetMeshTextureCoord(m, 0, PoinT(0.5, 0.5));
    for (int k = 1; k <= r; k++)
        for (int i = 0; i < a; i++) {
            // Vertex 0 is the centre and ring k starts at 1 + (k - 1) * a. The rings have no
            // doubled seam column because the texture is a flat projection, x + 0.5 and y + 0.5,
            // that does not jump anywhere. A 24 by 12 disk has 1 + 288 = 289 vertices.
            const int v = 1 + (k - 1) * a + i;
            const double ang = i * kTwoPi / a, rad = k * 0.5 / r;
            const double x = rad * std::cos(ang), y = rad * std::sin(ang);
            SetMeshVertex(m, v, Vector(x, y, 0));
            SetMeshVertexNormal(m, v, up);
            SetMeshTextureCoord(m, v, PoinT(x + 0.5, y + 0.5));
        }
    int face = 0;
    for (int i = 1; i <= a - 1; i++) SetMeshFace(m, face++, Face{7, i, i + 1, 0});
    // Closes the fan from the last vertex of the first ring back to its first, which i + 1 in the
    // loop above would miss.
    SetMeshFace(m, face++, Face{7, a, 1, 0});
    for (int k = 1; k <= r - 1; k++)
        for (int i = 0; i < a; i++) {
            // The modulo brings the last column back to the start of the same ring: with a = 24
            // and i = 23, q is the ring's vertex 0.
            const int p = 1 + (k - 1) * a + i, q = 1 + (k - 1) * a + (i + 1) % a;
            SetMeshFace(m, face++, Face{5, p + a, q + a, p});
            SetMeshFace(m, face++, Face{5, q, p, q + a});
        }
    CalcMeshBoundBox(m);
    CalcMeshTextureRange(m);
    return 1;
}

namespace {

// Faces of the bands between rows k0 .. k1 - 1 and the row above each, rows
// of a + 1 vertices starting at rowStart(k).
template <class RowStart>
void Bands(MeshAccess& acc, Mint m, int& face, int a, int k0, int k1, RowStart rowStart) {
    for (int k = k0; k < k1; k++)
        for (int i = 0; i < a; i++) {
            // p lies on the lower row and q straight above it. Column a exists in each row as the
            // seam copy, so i + 1 needs no wrap. Seen from outside, both triangles run
            // counterclockwise when the rows climb in z.
            const int p = rowStart(k) + i, q = rowStart(k + 1) + i;
            acc.SetMeshFace(m, face++, Face{3, q + 1, q, p});
            acc.SetMeshFace(m, face++, Face{3, p, p + 1, q + 1});
        }
}

// A ring k of a + 1 vertices round the z axis at radius r and height z, its
// texture row at v; normalOf(lon, position) gives each normal.
template <class NormalOf>
void Ring(MeshAccess& acc, Mint m, int k, int a, double r, double z, double v, NormalOf normalOf) {
    // Column a repeats the position of column 0 but has u = 1 instead of 0, so the last column of
    // faces does not squeeze the whole texture backwards. Taking its angle as exactly 0 matters
    // because sin(2 pi) in double is not quite 0 and would leave a hairline gap.
    for (int i = 0; i <= a; i++) {
        const int idx = k * (a + 1) + i;
        const double lon = Longitude(i, a);
        const Vector p(r * std::cos(lon), r * std::sin(lon), z);
        acc.SetMeshVertex(m, idx, p);
        acc.SetMeshVertexNormal(m, idx, normalOf(lon, p));
        acc.SetMeshTextureCoord(m, idx, PoinT(double(i) / a, v));
    }
}

// The faces of a lathed shape closed at both ends: the first pole's duplicate
// ring goes and its fan is made, then the bands k0 .. k1 - 1, then the last
// pole's duplicate row goes and the fan round capRow closes it.
void PoledLathe(MeshAccess& acc, Mint m, int a, int k0, int k1, int poleRow, int capRow) {
    // Ring 0 is a + 1 copies of the pole, one more than its fan has triangles. Dropping the last
    // one moves all later rings down by one, which is the - 1 in row: with a = 24, ring 1 starts
    // at 24 instead of 25. It has to happen before any face is made.
    acc.DeleteRawVertex(m, a);
    auto row = [a](int k) { return k * (a + 1) - 1; };
    int face = 0;
    for (int f = 0; f < a; f++) acc.SetMeshFace(m, face++, Face{7, f, a + 1 + f, a + f});
    Bands(acc, m, face, a, k0, k1, row);
    // Drops the first copy in the last pole's row, leaving one for each triangle of the fan. The
    // bands must end below this row, so none of their indices shift.
    acc.DeleteRawVertex(m, row(poleRow));
    for (int i = 0; i < a; i++) {
        // p + a + 1 reaches the pole copy for triangle i only if poleRow is capRow + 1, as it is
        // in the calls for the sphere, cylinder and cone.
        const int p = row(capRow) + i;
        acc.SetMeshFace(m, face++, Face{7, p, p + 1, p + a + 1});
    }
    acc.CalcMeshBoundBox(m);
    acc.CalcMeshTextureRange(m);
}

}  // namespace

int MeshAccess::BlastSphere(Mint m, int reset) {
    int c[3];
    if (!MeshCheck(m, "BlastSphere") || !BlastCounts(*this, m, 3, reset, c, true)) return 0;
    const int a = c[0], s = c[1];
    const Vector centre(0, 0, 0.5);
    for (int k = 0; k <= s; k++) {
        const double lat = k * kPi / s;
        double r = 0.5 * std::sin(lat), z = 0.5 - 0.5 * std::cos(lat);
        // sin(pi) in double is a tiny number, not 0, so the last pole is set outright to make all
        // its copies coincide.
        if (k == s) r = 0, z = 1;
        Ring(*this, m, k, a, r, z, double(k) / s, [&](double, const Vector& p) { return Unit(p - centre); });
    }
    // Rings 0 and s are the poles, so bands join rings 1 to s - 1 only; with s = 2 there are none
    // and two fans make the shape. At 24 by 12 it has 13 * 25 - 2 = 323 vertices.
    PoledLathe(*this, m, a, 1, s - 1, s, s - 1);
    return 1;
}

int MeshAccess::BlastHemi(Mint m, int reset) {
    int c[3];
    if (!MeshCheck(m, "BlastHemi") || !BlastCounts(*this, m, 13, reset, c, true)) return 0;
    const int a = c[0], s = c[1];
    for (int k = 0; k <= s; k++) {
        const double lat = k * (kPi / 2) / s;
        double r = 0.5 * std::cos(lat), z = 0.5 * std::sin(lat);
        if (k == s) r = 0, z = 0.5;
        // The sphere's centre is the origin here, so the position itself, once made unit length,
        // is the normal.
        Ring(*this, m, k, a, r, z, double(k) / s, [](double, const Vector& p) { return Unit(p); });
    }
    // No - 1 as in PoledLathe: row 0 is the open rim, not a pole, and loses no vertex. The base
    // gets no faces, so the shape stays open underneath.
    auto row = [a](int k) { return k * (a + 1); };
    int face = 0;
    Bands(*this, m, face, a, 0, s - 1, row);
    DeleteRawVertex(m, row(s));
    for (int i = 0; i < a; i++) {
        const int p = row(s - 1) + i;
        SetMeshFace(m, face++, Face{7, p, p + 1, p + a + 1});
    }
    CalcMeshBoundBox(m);
    CalcMeshTextureRange(m);
    return 1;
}

int MeshAccess::BlastCylinder(Mint m, int reset) {
    int c[3];
    if (!MeshCheck(m, "BlastCylinder") || !BlastCounts(*this, m, 4, reset, c, true)) return 0;
    const int a = c[0], h = c[1];
    // The rows are the bottom centre, the bottom rim, h + 1 side rows, the top rim and the top
    // centre. Each rim is there twice, at the same place and the same v, once with the cap's
    // normal and once with the radial one, which keeps the edge sharp. With h = 12 there are 17
    // rows, and the side runs from v = 1/14 to 13/14.
    const int rows = h + 5;
    for (int k = 0; k < rows; k++) {
        double radius = 0.5, z = 0, v = 0;
        Vector fixed(0, 0, -1);
        bool radial = false;
        if (k == 0) {
            radius = 0;
        } else if (k == 1) {
            v = 1.0 / (h + 2);
        } else if (k <= h + 2) {
            z = double(k - 2) / h;
            v = double(k - 1) / (h + 2);
            radial = true;
        } else if (k == h + 3) {
            z = 1;
            fixed = Vector(0, 0, 1);
            v = double(h + 1) / (h + 2);
        } else {
            radius = 0;
            z = 1;
            fixed = Vector(0, 0, 1);
            v = 1;
        }
        Ring(*this, m, k, a, radius, z, v, [&](double lon, const Vector&) {
            return radial ? Vector(std::cos(lon), std::sin(lon), 0) : fixed;
        });
    }
    // Bands start at row 2 and end at row h + 2, so no faces are made between the two copies of a
    // rim.
    PoledLathe(*this, m, a, 2, h + 2, h + 4, h + 3);
    return 1;
}

int MeshAccess::BlastCone(Mint m, int reset) {
    int c[3];
    if (!MeshCheck(m, "BlastCone") || !BlastCounts(*this, m, 5, reset, c, true)) return 0;
    const int a = c[0], h = c[1];
    // Base centre, base rim, then h + 1 side rows, of which the last is the apex. There z = h / h
    // is exactly 1 and the radius exactly 0, so it needs no special case as the sphere's pole
    // does.
    const int rows = h + 3;
    for (int k = 0; k < rows; k++) {
        double radius = 0.5, z = 0, v = 0;
        bool side = false;
        if (k == 0) {
            radius = 0;
        } else if (k == 1) {
            v = 1.0 / (h + 1);
        } else {
            z = double(k - 2) / h;
            radius = 0.5 * (1 - z);
            v = double(k - 1) / (h + 1);
            side = true;
        }
        Ring(*this, m, k, a, radius, z, v, [&](double lon, const Vector&) {
            // The slope runs by -0.5 outwards for 1 upwards, and (1, 0.5) is at right angles to
            // that. The apex copies each keep the normal of their own longitude, so the shading
            // stays round up to the tip.
            return side ? Unit(Vector(std::cos(lon), std::sin(lon), 0.5)) : Vector(0, 0, -1);
        });
    }
    PoledLathe(*this, m, a, 2, h + 1, h + 2, h + 1);
    return 1;
}

int MeshAccess::BlastMatrix(Mint m, int reset) {
    int c[3];
    CvxI& app = App();
    // The counts (when reset), the vertex list and the face list are one
    // change: a store that cannot be recorded takes back those before it,
    // or the new vertices would be left under the old faces, whose indices
    // run past them.
    const int mark = app.pending.Count();
    if (!MeshCheck(m, "BlastMatrix") || !BlastCounts(*this, m, 8, reset, c, true)) return 0;
    const int nx = c[0], ny = c[1], nz = c[2];
    // Stored as given: held to its range (0 to 1, shown as 0 to 100; no number
    // is the factory 0.025), as no number or an infinite size made every
    // marker's vertices no number or infinite.
    const double held = PrefDWithin(kPrefMatrixMult, 0, 1);
    // Dividing by the largest count shrinks the markers as the grid gets denser: a setting of
    // 0.025 with 10 points an axis gives 0.0025.
    const double q = held / std::max(nx, std::max(ny, nz));
    const Vector S = GetMeshScale(m);
    const double s = Length(S);
    // A zero scale component would divide by zero: that axis keeps the plain size.
    auto extent = [&](double comp) { return comp != 0 ? q * s / comp : q; };
    // Dividing by the axis scale cancels a stretched mesh: at scale (2, 1, 1) ex is half of ey,
    // and both come to q * s once scaled. The 1.41 is about the square root of 2, the distance of
    // the square's corners from its centre, which makes the marker a nearly regular octahedron.
    const double ex = extent(S.x), ey = extent(S.y), ez = 1.41 * extent(S.z);
    std::vector<Vector> verts;
    std::vector<Face> faces;
    verts.reserve(size_t(6) * nx * ny * nz);
    faces.reserve(size_t(8) * nx * ny * nz);
    for (int k = 0; k < nz; k++)
        for (int j = 0; j < ny; j++)
            for (int i = 0; i < nx; i++) {
                // Divides by count - 1, which is why the table asks for at least 2 on each axis.
                // The points span -0.5 to 0.5 in x and y and 0 to 1 in z.
                const Vector M(double(i) / (nx - 1) - 0.5, double(j) / (ny - 1) - 0.5, double(k) / (nz - 1));
                // Each marker has six vertices of its own: b the lower tip, b + 1 to b + 4 the
                // square, b + 5 the upper tip. Ten points an axis make 6000 vertices and 8000
                // faces.
                const int b = int(verts.size());
                verts.push_back(M - Vector(0, 0, ez));
                verts.push_back(M + Vector(-ex, -ey, 0));
                verts.push_back(M + Vector(ex, -ey, 0));
                verts.push_back(M + Vector(-ex, ey, 0));
                verts.push_back(M + Vector(ex, ey, 0));
                verts.push_back(M + Vector(0, 0, ez));
                const int f[8][3] = {{b, b + 2, b + 1},     {b, b + 4, b + 2},     {b, b + 3, b + 4},
                                     {b, b + 1, b + 3},     {b + 5, b + 1, b + 2}, {b + 5, b + 2, b + 4},
                                     {b + 5, b + 4, b + 3}, {b + 5, b + 3, b + 1}};
                for (const auto& t : f) faces.push_back(Face{7, t[0], t[1], t[2]});
            }
    const Vector zero(0, 0, 0);
    const Face noFace{0, -1, -1, -1};
    std::unique_ptr<ListHdr> vl(new ListHdr(kTypeVector, &zero, sizeof zero));
    std::unique_ptr<ListHdr> fl(new ListHdr(kTypeFace, &noFace, sizeof noFace));
    auto notStored = [&] {
        // Goes back to the mark of this function; the 0 returned then makes AnalyBlast go back to
        // its own earlier mark, which restores the cleared geometry as well.
        app.TakeBackSince(mark);
        char text[160];
        std::snprintf(
            text, sizeof text,
            "The point matrix of mesh %d could not be stored (no memory); the mesh is left as it was.", m);
        Refuse(text);
        return 0;
    };
    if (!vl->Accommodate(int(verts.size())) || !fl->Accommodate(int(faces.size()))) return notStored();
    std::copy(verts.begin(), verts.end(), reinterpret_cast<Vector*>(vl->items));
    std::copy(faces.begin(), faces.end(), reinterpret_cast<Face*>(fl->items));
    // release hands a list over as its call is made. If the first store fails, the second is not
    // tried and the face list is still freed by its unique_ptr.
    if (!app.SetTree(vl.release(), kMesh, m, kMeshAttrVertices) ||
        !app.SetTree(fl.release(), kMesh, m, kMeshAttrFaces))
        return notStored();
    // The markers get no normals or texture coordinates, so unlike the other shapes there is no
    // texture range to work out.
    CalcMeshBoundBox(m);
    return 1;
}
