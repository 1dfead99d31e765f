// Mesh vertex visibility: projection limits, facing, the depth test's slack,
// the aligned slices on any thread count, and the visible set beside a numpy
// z-buffer of the same view.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/prefs/prefs.h"
#include "engine/ui/per_em_vtx_visib.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"

namespace vtx_visib_test {

using corvex::test::PoolScope;

constexpr double kF = 500, kCx = 320, kCy = 240;
constexpr int kW = 640, kH = 480;

// toCamera keeps its default, under which the tests read world coordinates directly as camera
// coordinates, with the camera at the origin looking along +z.
PEMVView View() {
    PEMVView v;
    v.nearLimit = 0.1f;
    v.xScale = v.yScale = static_cast<float>(kF);
    v.xOffset = static_cast<float>(kCx);
    v.yOffset = static_cast<float>(kCy);
    v.width = kW;
    v.height = kH;
    return v;
}

struct Mesh {
    std::vector<double> xyz;
    std::vector<int32_t> faces;  // 4 per face, the first unused

    // Returns the new vertex's index; three doubles make one vertex, so the count after the
    // insertion, less one, is that index.
    int Vertex(double x, double y, double z) {
        xyz.insert(xyz.end(), {x, y, z});
        return static_cast<int>(xyz.size() / 3 - 1);
    }
    // The world point that projects to pixel (px, py) at depth z.
    int AtPixel(double px, double py, double z) {
        // Inverts the projection px = x * kF / z + kCx. Pixel (300, 200) at depth 10 gives x = -20
        // * 10 / 500 = -0.4 and y = -40 * 10 / 500 = -0.8. Depth must not be zero if the point is
        // to project back.
        return Vertex((px - kCx) * z / kF, (py - kCy) * z / kF, z);
    }
    void Face(int a, int b, int c) { faces.insert(faces.end(), {0, a, b, c}); }
    // A triangle wound to face the camera at the origin.
    void FacingFace(int a, int b, int c) {
        // These pointers stay valid because Face grows only faces; adding a vertex while they are
        // in use could move xyz.
        const double* p = &xyz[3 * a];
        const double* q = &xyz[3 * b];
        const double* r = &xyz[3 * c];
        const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]},
                     w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        // The dot product of the normal with the sum of the corners, which is three times the
        // centroid. The camera is at the origin, so a positive value means the normal points away
        // from it, and swapping two corners turns it round. Since the winding comes from the
        // coordinates, callers may pass the corners in either order.
        const double d =
            (p[0] + q[0] + r[0]) * n[0] + (p[1] + q[1] + r[1]) * n[1] + (p[2] + q[2] + r[2]) * n[2];
        if (d > 0)
            Face(a, c, b);
        else
            Face(a, b, c);
    }
    // A rectangle of pixels at one depth, facing the camera.
    void Quad(double x0, double y0, double x1, double y1, double z) {
        const int a = AtPixel(x0, y0, z), b = AtPixel(x1, y0, z), c = AtPixel(x1, y1, z),
                  d = AtPixel(x0, y1, z);
        FacingFace(a, b, c);
        FacingFace(a, c, d);
    }
    // An axis-aligned box, every face wound outward.
    void Box(double cx, double cy, double cz, double half) {
        // The bits of k choose the corner: bit 0 for +x, bit 1 for +y, bit 2 for +z. Corner 5 is
        // therefore (+x, -y, +z), and corners 0 to 3 form the side nearest the camera.
        int v[8];
        for (int k = 0; k < 8; k++)
            v[k] =
                Vertex(cx + (k & 1 ? half : -half), cy + (k & 2 ? half : -half), cz + (k & 4 ? half : -half));
        // Each row goes round the perimeter of a side, so corners 0, 1, 2 and 0, 2, 3 of a row
        // split it into two triangles. The near side comes first, as faces 0 and 1, and the far
        // side second, as faces 2 and 3.
        const int quads[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                 {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
        for (const auto& q : quads)
            for (int t = 0; t < 2; t++) {
                int a = v[q[0]], b = v[q[1 + t]], c = v[q[2 + t]];
                const double* p = &xyz[3 * a];
                const double* s = &xyz[3 * b];
                const double* r = &xyz[3 * c];
                const double u[3] = {s[0] - p[0], s[1] - p[1], s[2] - p[2]};
                const double w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
                const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                     u[0] * w[1] - u[1] * w[0]};
                // Compares the normal with the direction from the box's centre to the triangle.
                // The corners are summed, not averaged, hence 3 * the centre. A negative value
                // means the normal points inward, so two corners are swapped.
                const double out = (p[0] + s[0] + r[0] - 3 * cx) * n[0] +
                                   (p[1] + s[1] + r[1] - 3 * cy) * n[1] +
                                   (p[2] + s[2] + r[2] - 3 * cz) * n[2];
                if (out < 0) std::swap(b, c);
                Face(a, b, c);
            }
    }
    int NV() const { return static_cast<int>(xyz.size() / 3); }
    int NF() const { return static_cast<int>(faces.size() / 4); }
};

// The indices come out in ascending order, which the set differences further down depend on.
std::vector<int> Visible(const PerEMVtxVisib& v, int n) {
    std::vector<int> out;
    for (int i = 0; i < n; i++)
        if (v.IsVisible(i)) out.push_back(i);
    return out;
}

TEST(PerEMVtxVisib, CubeFrontVisibleBackHidden) {
    for (int orientation : {0, 1}) {
        Mesh m;
        // The near side is at z = 4 and the far side at z = 6. The far corners project 500 / 6 =
        // 83 pixels from the centre, inside the 125 pixels covered by the near side.
        m.Box(0, 0, 5, 1);
        // Swapping the last two corners reverses each winding, and orientation 1 tells Build to
        // expect that, so both passes must give the same answers.
        if (orientation)
            for (int f = 0; f < m.NF(); f++) std::swap(m.faces[4 * f + 2], m.faces[4 * f + 3]);
        PerEMVtxVisib v(nullptr);
        ASSERT_EQ(v.Build(View(), m.xyz.data(), nullptr, m.NV(), m.faces.data(), m.NF(), orientation), 1);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(v.IsVisible(i), i < 4 ? 1 : 0) << "vertex " << i << " " << orientation;
        // Only the near face (z = 4) faces the camera head-on; the sides are
        // turned away in this centred view.
        int facing = 0;
        for (int f = 0; f < m.NF(); f++) facing += v.FaceCheck(f);
        EXPECT_EQ(facing, 2);
        EXPECT_EQ(v.FaceCheck(0), 1);
        EXPECT_EQ(v.FaceCheck(2), 0);
        // Vertex 0 is (-1, -1, 4), which lands at 320 - 125 = 195 across and 240 - 125 = 115 down.
        const PoinT p = v.PtCoord(0);
        EXPECT_NEAR(p.x, kCx - kF / 4, 1e-3);
        EXPECT_NEAR(p.y, kCy - kF / 4, 1e-3);
        EXPECT_FLOAT_EQ(v.VecCoord(7).z, 6.0f);
        EXPECT_FLOAT_EQ(v.FVecCoord(1).x, 1.0f);
    }
}

TEST(PerEMVtxVisib, DepthSlackNearLimitAndPixelBounds) {
    struct Case {
        double occluder;  // depth of a quad in front, as a fraction of the vertex's; 0 none
        int want;
    };
    // The target is a corner of its own facing triangle, which must not hide it. Occluders at
    // depths 9.9 and 9.999 hide the vertex at 10, but one at 9.99995 does not, so the slack at
    // this depth lies between 0.00005 and 0.001.
    for (Case c : {Case{0, 1}, {0.99, 0}, {0.999995, 1}, {0.9999, 0}}) {
        Mesh m;
        const int target = m.AtPixel(300, 200, 10);
        m.FacingFace(target, m.AtPixel(340, 200, 10), m.AtPixel(300, 240, 10));
        if (c.occluder > 0) m.Quad(280, 180, 320, 220, 10 * c.occluder);
        PerEMVtxVisib v(nullptr);
        ASSERT_EQ(v.Build(View(), m.xyz.data(), nullptr, m.NV(), m.faces.data(), m.NF(), 0), 1);
        EXPECT_EQ(v.IsVisible(target), c.want) << c.occluder;
    }
    Mesh m;
    const int behind = m.Vertex(0, 0, -5);
    // As a float, 0.1 equals nearLimit, and a vertex at that depth is expected to be refused.
    const int atNear = m.Vertex(0, 0, 0.1);
    const int tooFar = m.AtPixel(30000.5, 0, 2);
    const int outside = m.AtPixel(kW + 5, 100, 2);  // valid, but off the buffer
    const int inside = m.AtPixel(100, 100, 2);
    PerEMVtxVisib v(nullptr);
    // With no faces nothing can hide a vertex, so the answers below depend on projection alone.
    ASSERT_EQ(v.Build(View(), m.xyz.data(), nullptr, m.NV(), nullptr, 0, 0), 1);
    EXPECT_EQ(v.IsVisible(behind), 0);
    EXPECT_EQ(v.IsVisible(atNear), 0);
    EXPECT_EQ(v.IsVisible(tooFar), 0);
    EXPECT_EQ(v.IsVisible(outside), 0);
    EXPECT_EQ(v.IsVisible(inside), 1);
    // Vertex i has bit i, lowest first. 0x18 sets bits 3 and 4, for outside and inside: a vertex
    // can be valid and still not visible when its pixel is off the buffer.
    EXPECT_EQ(v.valid[0] & 0x1F, 0x18);
    EXPECT_EQ(v.IsVisible(-1), 0);
    EXPECT_EQ(v.IsVisible(m.NV()), 0);
}

TEST(PerEMVtxVisib, EdgeOnFacesCountAsFacingAndBadIndicesAreSkipped) {
    Mesh m;
    // The plane x = 0 holds the camera: seen exactly edge-on.
    const int a = m.Vertex(0, -1, 5), b = m.Vertex(0, 1, 5), c = m.Vertex(0, 0, 6);
    // The normal runs along x and the corners all have x = 0, so the facing product is exactly 0,
    // which counts as facing.
    m.Face(a, b, c);
    // Indices 99 and -1 are outside the three vertices. Such a face gets a 0 bit while Build still
    // succeeds, and asking about face 3, past the end, also gives 0.
    m.Face(a, b, 99);
    m.Face(-1, b, c);
    PerEMVtxVisib v(nullptr);
    ASSERT_EQ(v.Build(View(), m.xyz.data(), nullptr, m.NV(), m.faces.data(), m.NF(), 0), 1);
    EXPECT_EQ(v.FaceCheck(0), 1);
    EXPECT_EQ(v.FaceCheck(1), 0);
    EXPECT_EQ(v.FaceCheck(2), 0);
    EXPECT_EQ(v.FaceCheck(3), 0);
    // A refused buffer size builds nothing.
    PEMVView huge = View();
    // The same object has just built successfully, so this also checks that a vertex query answers
    // 0 after a refusal.
    huge.width = 40000;
    EXPECT_EQ(v.Build(huge, m.xyz.data(), nullptr, m.NV(), m.faces.data(), m.NF(), 0), 0);
    EXPECT_EQ(v.IsVisible(a), 0);
}

// Records every slice a pass is handed.
class SliceLog : public ParallelTask {
public:
    void Run(int first, int count, int) override {
        // Pool threads may call Run at the same time, and a vector cannot take concurrent appends.
        std::lock_guard<std::mutex> hold(lock);
        slices.emplace_back(first, count);
    }
    std::mutex lock;
    std::vector<std::pair<int, int>> slices;
};

TEST(PerEMVtxVisib, SlicesStartAlignedOnAnyThreadCount) {
    for (int threads = 1; threads <= 9; threads++) {
        PoolScope pool(threads);
        for (int align : {64, 8}) {
            for (int count : {1, 7, 63, 64, 65, 64 * 9 + 5, 1000, 100003}) {
                SliceLog log;
                RunAlignedSlices(log, count, align);
                // Slices are logged in whatever order the threads reach them. Once sorted, each
                // must begin where the one before ended, which rules out both gaps and overlaps;
                // the last must end at count.
                std::sort(log.slices.begin(), log.slices.end());
                int next = 0;
                for (auto [first, n] : log.slices) {
                    // Results are packed eight to a byte, so slices starting at multiples of 8
                    // never share a byte and can be written without a lock. A count of 65 with
                    // align 64 can be cut only at 64.
                    EXPECT_EQ(first % align, 0) << threads << " " << align << " " << count;
                    EXPECT_EQ(first, next);
                    EXPECT_GT(n, 0);
                    next = first + n;
                }
                EXPECT_EQ(next, count) << threads << " " << align << " " << count;
            }
        }
    }
}

// A lumpy sphere of many vertices in front of the camera.
Mesh Lumpy(int rings, int segments) {
    Mesh m;
    // The fixed seed gives the same mesh on every call within a build, so separate runs can be
    // compared.
    std::mt19937 rng(115);
    std::uniform_real_distribution<double> bump(-0.04, 0.04);
    // There are rings + 1 rows of segments vertices, and vertex s of row r has index r * segments
    // + s. That numbering needs the mesh to be empty at the start.
    for (int r = 0; r <= rings; r++)
        for (int s = 0; s < segments; s++) {
            const double th = M_PI * r / rings, ph = 2 * M_PI * s / segments, rad = 1 + bump(rng);
            m.Vertex(rad * std::sin(th) * std::cos(ph), rad * std::cos(th),
                     4 + rad * std::sin(th) * std::sin(ph));
        }
    for (int r = 0; r < rings; r++)
        for (int s = 0; s < segments; s++) {
            // The modulo joins the last segment to the first, closing the surface without
            // repeating a column of vertices.
            const int a = r * segments + s, b = r * segments + (s + 1) % segments;
            m.Face(a, a + segments, b);
            m.Face(b, a + segments, b + segments);
        }
    return m;
}

TEST(PerEMVtxVisib, SameOnEveryThreadCount) {
    // This makes 151 * 201 = 30,351 vertices and 60,300 faces, enough to be divided among several
    // threads.
    Mesh m = Lumpy(150, 201);
    std::vector<int> want;
    std::vector<unsigned char> wantFaces;
    std::vector<float> wantProj;
    for (int threads : {0, 1, 2, 3, 5, 8, 9}) {
        PoolScope pool(threads);
        PerEMVtxVisib v(nullptr);
        ASSERT_EQ(v.Build(View(), m.xyz.data(), nullptr, m.NV(), m.faces.data(), m.NF(), 0), 1);
        std::vector<int> got = Visible(v, m.NV());
        // Eight faces share a byte: 60,300 / 8 + 1 = 7,538 bytes, the last of them half used. Its
        // spare bits are compared too, so they must not vary either.
        std::vector<unsigned char> faces(v.faceBits, v.faceBits + m.NF() / 8 + 1);
        std::vector<float> proj(v.projected, v.projected + 3 * m.NV());
        // The first pass supplies the reference that the later thread counts are held to.
        if (want.empty()) {
            want = got;
            wantFaces = faces;
            wantProj = proj;
            // Roughly the near half is seen.
            EXPECT_GT(got.size(), m.NV() / 3u);
            EXPECT_LT(got.size(), m.NV() * 2 / 3u);
            continue;
        }
        EXPECT_EQ(got, want) << threads;
        EXPECT_EQ(faces, wantFaces) << threads;
        // Compares the bytes of the floats, so even a difference in the last bit fails; a
        // tolerance would let results depend on how the work was sliced.
        EXPECT_EQ(std::memcmp(proj.data(), wantProj.data(), proj.size() * sizeof(float)), 0) << threads;
    }
}

TEST(PerEMVtxVisib, FloatAndCityPositionsAgree) {
    Mesh m = Lumpy(40, 61);
    PerEMVtxVisib d(nullptr);
    ASSERT_EQ(d.Build(View(), m.xyz.data(), nullptr, m.NV(), m.faces.data(), m.NF(), 0), 1);
    // Build takes positions either as doubles or as floats, with null for the other.
    std::vector<float> f(m.xyz.begin(), m.xyz.end());
    PerEMVtxVisib fv(nullptr);
    ASSERT_EQ(fv.Build(View(), nullptr, f.data(), m.NV(), m.faces.data(), m.NF(), 0), 1);
    EXPECT_EQ(Visible(d, m.NV()), Visible(fv, m.NV()));
    // City-sized models transform in doubles: far from the origin the world
    // offset cancels exactly.
    const int saved = city_models;
    city_models = 1;
    Mesh far = m;
    // Near 1e7 neighbouring floats are 1 apart, so a mesh about 2 units wide would collapse if its
    // world coordinates were rounded to float before the offset is removed.
    for (int i = 0; i < far.NV(); i++) far.xyz[3 * i] += 1e7;
    PEMVView view = View();
    // Element 9 is the x translation, which brings the shifted mesh back in front of the camera.
    view.toCamera[9] = -1e7;
    PerEMVtxVisib c(nullptr);
    ASSERT_EQ(c.Build(view, far.xyz.data(), nullptr, far.NV(), far.faces.data(), far.NF(), 0), 1);
    city_models = saved;
    EXPECT_EQ(Visible(c, m.NV()), Visible(d, m.NV()));
}

TEST(PerEMVtxVisib, VisibleSetMatchesANumpyZBuffer) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    Mesh m;
    // A grid of vertices 8 pixels apart at depth 20, two triangles a cell.
    const int cols = 71, rows = 51;
    const int base = m.NV();
    // The grid covers pixels 40 to 600 across and 40 to 440 down, 71 * 51 = 3,621 vertices in all.
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) m.AtPixel(40 + 8 * c, 40 + 8 * r, 20);
    for (int r = 0; r + 1 < rows; r++)
        for (int c = 0; c + 1 < cols; c++) {
            const int a = base + r * cols + c;
            m.FacingFace(a, a + 1, a + cols + 1);
            m.FacingFace(a, a + cols + 1, a + cols);
        }
    // Occluders with their edges midway between grid pixels: flat quads at
    // several depths, a right triangle with its corners at different depths
    // (its slanted edge 4 mod 8 off the grid's diagonals), and a quad behind.
    m.Quad(84, 84, 164, 124, 10);
    m.Quad(140, 100, 220, 180, 15);
    m.Quad(300, 300, 380, 420, 19.5);
    {
        // Depths of 8, 12 and 16 make the test depend on depth interpolated across a face. The
        // slanted edge follows x + y = 564, while grid vertices have x + y = 80 + 8k, so none lies
        // on it.
        const int a = m.AtPixel(420, 60, 8), b = m.AtPixel(504, 60, 12), c = m.AtPixel(420, 144, 16);
        m.FacingFace(a, b, c);
    }
    m.Quad(452, 300, 532, 380, 25);
    // A box straight ahead: its sides turn away, its front face spans pixels
    // 276 .. 364 by 196 .. 284 and hides its back corners.
    m.Box(0, 0, 10.88, 0.88);
    // Vertices off the buffer and behind the camera.
    m.AtPixel(-20, 100, 20);
    m.Vertex(1, 1, -3);

    for (int threads : {1, 8}) {
        PoolScope pool(threads);
        PerEMVtxVisib v(nullptr);
        ASSERT_EQ(v.Build(View(), m.xyz.data(), nullptr, m.NV(), m.faces.data(), m.NF(), 0), 1);
        std::ostringstream in;
        // Seventeen significant digits carry a double through text unchanged, so the peer works on
        // exactly the same coordinates. The near limit is sent as 0.1f to match the float in
        // View().
        in.precision(17);
        in << kW << " " << kH << " " << kF << " " << kCx << " " << kCy << " " << 0.1f << "\n";
        for (int i = 0; i < m.NV(); i++)
            in << "v " << m.xyz[3 * i] << " " << m.xyz[3 * i + 1] << " " << m.xyz[3 * i + 2] << "\n";
        for (int f = 0; f < m.NF(); f++)
            in << "f " << m.faces[4 * f + 1] << " " << m.faces[4 * f + 2] << " " << m.faces[4 * f + 3]
               << "\n";
        const std::string script = corvex::test::ReadFile(CORVEX_TEST_DATA "/vtx_visib_peer.py");
        ASSERT_FALSE(script.empty());
        std::istringstream out(corvex::test::RunPython(script, {}, in.str()));
        std::vector<int> peer;
        // Reading stops at the first thing that is not an integer. The list must arrive in
        // ascending order, as set_difference requires.
        for (int i; out >> i;) peer.push_back(i);
        const std::vector<int> got = Visible(v, m.NV());
        std::vector<int> onlyHere, onlyPeer;
        std::set_difference(got.begin(), got.end(), peer.begin(), peer.end(), std::back_inserter(onlyHere));
        std::set_difference(peer.begin(), peer.end(), got.begin(), got.end(), std::back_inserter(onlyPeer));
        // Lists each disputed vertex as index@(pixel x, pixel y, depth), so a failure shows where
        // in the view the two disagree.
        auto show = [&](const std::vector<int>& list) {
            std::ostringstream o;
            for (int i : list) {
                const PoinT p = v.PtCoord(i);
                o << i << "@(" << p.x << "," << p.y << "," << m.xyz[3 * i + 2] << ") ";
            }
            return o.str();
        };
        EXPECT_TRUE(onlyHere.empty() && onlyPeer.empty())
            << threads << " threads; visible here only: " << show(onlyHere)
            << "; at the peer only: " << show(onlyPeer);
        // The occluders hide a good part of the grid.
        EXPECT_GT(got.size(), 1000u);
        // With the lower bound, this stops two results from agreeing trivially: at least 200
        // vertices fewer than the grid holds must be seen.
        EXPECT_LT(got.size(), static_cast<size_t>(cols * rows) - 200);
    }
}

}  // namespace vtx_visib_test
