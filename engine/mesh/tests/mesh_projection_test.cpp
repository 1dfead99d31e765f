/*
 * Tests mesh projection and software wireframe drawing against independent references. A vertex
 * pass turns 3D points into a visibility bitmap, camera-space positions and image points; a face
 * pass can turn those into a face bitmap; the drawing passes then send edges or dots to a
 * FraggleBuffer, which is cleared before and rendered after them. Expected results come from a
 * double-precision formula, a numpy script, a single-threaded run or the scene's own projector.
 * The later tests build a real scene mesh and draw it through the application object instead of
 * calling the passes directly.
 */
#include "engine/mesh/mesh_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/rect.h"
#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace mesh_projection_test {

constexpr int W = 640, H = 480;
constexpr double kAspect = 4.0 / 3.0;
const double kFocal = 1 / std::tan(0.5);  // a 57-degree field of view

// The view of a W x H image at zoom 1: scale, offset and the lens transform.
struct View {
    FPoint scale{W / 2.0f, H / 2.0f};
    // Both offsets come to half the image, (320, 240), so a point on the lens axis lands there,
    // the same centre Pinhole adds.
    FPoint offset{(W / 2.0f - 0.5f) + 0.5f, (H / 2.0f - 0.5f) + 0.5f};
    Transform lens;
    View() : lens(1.0) {
        // For a row vector this maps (x, y, z) to (focal * x, -aspect * focal * y, -z). The last
        // term is the positive depth of a point ahead, and the minus on y makes up in space a
        // smaller image row.
        lens.r[0][0] = kFocal;
        lens.r[1][1] = -kAspect * kFocal;
        lens.r[2][2] = -1;
    }
};

// Outputs padded to 64 vertices.
struct Outputs {
    // Rounds n up to a multiple of 64, so 1 gives 64 vertices and 8 bitmap bytes. The bitmap
    // starts as alternating bits, so a pass that fails to clear or set a bit shows up. padded must
    // stay declared first, because the other members are sized from it.
    explicit Outputs(int n)
        : padded((n + 63) & ~63), visible(padded / 8, 0xAA), cam(4 * padded), pts(3 * padded) {}
    int padded;
    std::vector<unsigned char> visible;
    std::vector<float> cam;
    std::vector<float> pts;
    // Views the same storage as integers for kMeshPointsInt, where a vertex takes two values; the
    // three floats reserved per vertex leave ample room.
    int32_t* Ints() { return reinterpret_cast<int32_t*>(pts.data()); }
};

// The pinhole rules in double precision: valid, x, y.
struct Expect {
    bool valid;
    double x, y;
};
// Takes a camera-space point looking down -z. Both u and v are in half image heights (each is
// multiplied by 240 at the end), so the radial gain k acts on a true circle in pixels. The
// anamorphic term changes only the divisor of y, and that divisor must also pass the near
// distance.
Expect Pinhole(const Vector& c, double kappa, double anamorph, double nearDist) {
    const double q = -c.z;
    bool valid = q > nearDist && (anamorph == 0 || q + anamorph > nearDist);
    double u = kAspect * kFocal * c.x / q, v = -kAspect * kFocal * c.y / (q + anamorph);
    const double k = 1 + kappa * (u * u + v * v);
    // Only barrel distortion has this limit. With kappa -0.4, the point (0.5, 0.2, -2) has a
    // squared radius of about 0.43 and k of 0.83, so it stays; (1.2, 0.9, -1) has 13.4, k falls to
    // -4.4, and it is rejected.
    if (kappa < 0 && k < 2.0 / 3) valid = false;
    u *= k, v *= k;
    const double x = u * (W / 2.0 / kAspect) + W / 2.0, y = v * (H / 2.0) + H / 2.0;
    valid = valid && std::fabs(x) <= 30000 && std::fabs(y) <= 30000;
    return {valid, x, y};
}

// Each case states its validity by hand. The reference formula is checked against that first, then
// the pass against the formula, so an error in either one is told apart.
TEST(MeshProjection, PinholeValidityAndPositions) {
    struct Case {
        const char* name;
        Vector v;
        double kappa, anamorph;
        bool valid;
    } cases[] = {
        {"in front", {0.5, 0.3, -5}, 0, 0, true},
        {"behind", {0.5, 0.3, 5}, 0, 0, false},
        {"nearer than the near distance", {0, 0, -0.05}, 0, 0, false},
        {"beyond 30000 in x", {1000, 0, -1}, 0, 0, false},
        {"beyond 30000 in y", {0, -600, -1}, 0, 0, false},
        {"just inside 30000", {0, -49, -1}, 0, 0, true},
        {"barrel within the gain limit", {0.5, 0.2, -2}, -0.4, 0, true},
        {"barrel below two thirds", {1.2, 0.9, -1}, -0.4, 0, false},
        {"pincushion never limited", {1.2, 0.9, -1}, 0.4, 0, true},
        {"anamorphic divisor", {0.5, 0.3, -5}, 0, 2, true},
        {"anamorphic pushes past the near plane", {0, 0, -0.5}, 0, -0.45, false},
    };
    const View view;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The pass takes its vertices as doubles or as floats, with the other pointer null; both
        // inputs must meet the same expectations.
        for (int doubles : {0, 1}) {
            Outputs o(1);
            const FVectoR fv(float(k.v.x), float(k.v.y), float(k.v.z));
            ParallelCMeshVertex task(doubles ? &k.v : nullptr, doubles ? nullptr : &fv, float(k.kappa),
                                     float(kAspect), view.scale, view.offset, Transform(1.0), view.lens, 0.1,
                                     k.anamorph, o.visible.data(), o.cam.data(), o.pts.data(),
                                     kMeshPointsDepth);
            task.Perform(1);
            const Expect e = Pinhole(k.v, k.kappa, k.anamorph, 0.1);
            EXPECT_EQ(e.valid, k.valid);
            EXPECT_EQ(MeshVisible(o.visible.data(), 0), e.valid ? 1 : 0);
            // The pose is the identity, so camera z must be the input z exactly, even for an
            // invalid vertex.
            EXPECT_EQ(o.cam[2], float(k.v.z));
            EXPECT_FLOAT_EQ(o.pts[2], float(-k.v.z));  // depth Z in mode 2
            if (e.valid) {
                // The tolerance is relative, 1e-5 * (1 + |x|), because float error grows with the
                // coordinate: about 0.003 pixels at 320 but 0.29 near 28900, where the case just
                // inside the limit lands.
                EXPECT_NEAR(o.pts[0], e.x, 1e-3 * (1 + std::fabs(e.x)) * 1e-2);
                EXPECT_NEAR(o.pts[1], e.y, 1e-3 * (1 + std::fabs(e.y)) * 1e-2);
            }
        }
    }
}

// The same bits on any thread count; the integer mode rounds the float mode.
TEST(MeshProjection, ThreadCountsAndModesAgree) {
    const int n = 20000;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-3, 3);
    std::vector<FVectoR> v(n);
    for (auto& p : v) p = FVectoR(d(rng), d(rng), d(rng) - 2);
    Transform pose(1.0);
    // Together with the -2 above, this puts camera z between -6.5 and -0.5, so no vertex is behind
    // the near distance. The invalid ones come from the barrel gain limit, reached with kappa -0.1
    // once the squared radius exceeds 3.33.
    pose.t[2] = -1.5;
    const View view;
    std::vector<unsigned char> firstBits;
    std::vector<float> firstPts;
    for (int threads : {0, 1, 8}) {
        corvex::test::PoolScope pool(threads);
        Outputs o(n), oi(n);
        ParallelCMeshVertex(nullptr, v.data(), -0.1f, float(kAspect), view.scale, view.offset, pose,
                            view.lens, 0.1, 0, o.visible.data(), o.cam.data(), o.pts.data(), kMeshPointsFloat)
            .Perform(n);
        ParallelCMeshVertex(nullptr, v.data(), -0.1f, float(kAspect), view.scale, view.offset, pose,
                            view.lens, 0.1, 0, oi.visible.data(), oi.cam.data(), oi.Ints(), kMeshPointsInt)
            .Perform(n);
        // The run with 0 threads becomes the baseline. The two counts make sure the data holds a
        // fair share of valid vertices and some invalid ones, or the comparisons below would prove
        // little.
        if (firstBits.empty()) {
            firstBits = o.visible;
            firstPts = o.pts;
            int valid = 0;
            for (int i = 0; i < n; i++) valid += MeshVisible(o.visible.data(), i);
            EXPECT_GT(valid, n / 10);
            EXPECT_LT(valid, n);
        }
        // Whole vectors are compared, padding past n included; that works because each Outputs
        // starts from the same fill.
        EXPECT_EQ(o.visible, firstBits) << threads;
        EXPECT_EQ(o.pts, firstPts) << threads;
        EXPECT_EQ(oi.visible, firstBits);
        // A step of 97 is odd, so the samples fall on every position within a block of 64
        // vertices. Invalid vertices are compared too.
        for (int i = 0; i < n; i += 97) {
            EXPECT_EQ(oi.Ints()[2 * i], std::lrint(o.pts[2 * i]));
            EXPECT_EQ(oi.Ints()[2 * i + 1], std::lrint(o.pts[2 * i + 1]));
        }
    }
}

TEST(MeshProjection, EquirectangularMapsEveryVertex) {
    const Vector v[4] = {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Outputs o(4);
    ParallelVRMeshVertex(v, nullptr, FPoint(1, 1), FPoint(0.5f, 0.5f), Transform(1.0), 1000, 500,
                         o.visible.data(), o.cam.data(), o.pts.data(), kMeshPointsDepth)
        .Perform(4);
    for (int i = 0; i < 4; i++) EXPECT_EQ(MeshVisible(o.visible.data(), i), 1);
    // Straight ahead is the image centre; +x a quarter turn right; up the top.
    EXPECT_NEAR(o.pts[0], 500, 1e-3);
    EXPECT_NEAR(o.pts[1], 250, 1e-3);
    // Depth mode stores three values per vertex, so index 3 is x of the second vertex and index 7
    // is y of the third. The vertex straight behind is checked only for validity, since it lies on
    // the seam between the left and right edges.
    EXPECT_NEAR(o.pts[3], 750, 1e-3);
    EXPECT_NEAR(o.pts[7], 0, 1e-3);
    EXPECT_NEAR(o.pts[2], 1, 1e-6);
}

// A vertex that is no number (a damaged mesh file or a pose of NaN) has no
// direction: it is invalid, where it was drawn and picked at (0, 0). One far
// off, at the camera or straight behind still maps.
TEST(MeshProjection, EquirectangularVertexThatIsNoNumberIsInvalid) {
    const double nan = std::nan("");
    // The entries at 0 and 4 hold a NaN, which is what i % 4 picks out below; the three between
    // them must stay valid.
    const Vector v[5] = {{nan, 0, -1}, {0, 0, 0}, {1e30, 0, -1e30}, {0, 0, 1}, {0, nan, nan}};
    for (const int mode : {kMeshPointsInt, kMeshPointsFloat, kMeshPointsDepth}) {
        Outputs o(5);
        ParallelVRMeshVertex(v, nullptr, FPoint(1, 1), FPoint(0.5f, 0.5f), Transform(1.0), 1000, 500,
                             o.visible.data(), o.cam.data(), o.pts.data(), mode)
            .Perform(5);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(MeshVisible(o.visible.data(), i), i % 4 ? 1 : 0) << mode << " " << i;
    }
}

// A posed cube's software wireframe, back faces hidden, lands on the pixels a
// numpy projection and the rasterizer's line rule give.
TEST(MeshProjection, CubeWireframeMatchesNumpy) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    // Corner number is x + 2y + 4z, so corner 3 is (0.5, 0.5, -0.5). The script builds its corners
    // in the same order.
    std::vector<FVectoR> corners;
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 2; x++) corners.push_back(FVectoR(x - 0.5f, y - 0.5f, z - 0.5f));
    // Corners run so that the cross product of the first two edges points out of the cube; the
    // facing test depends on this order.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<MeshFace> faces;
    for (const auto& q : quads) {
        // Bit i of the first field draws the edge from corner i to the next. 3 draws q0-q1 and
        // q1-q2, 6 draws q2-q3 and q3-q0, so the diagonal q0-q2 never appears.
        faces.push_back({3, q[0], q[1], q[2]});
        faces.push_back({6, q[0], q[2], q[3]});
    }
    // Turned 30 degrees about y and 20 about x, 4 units ahead.
    const double a = 30 * M_PI / 180, b = 20 * M_PI / 180;
    Transform pose(1.0);
    const double ry[3][3] = {{std::cos(a), 0, -std::sin(a)}, {0, 1, 0}, {std::sin(a), 0, std::cos(a)}};
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(b), std::sin(b)}, {0, -std::sin(b), std::cos(b)}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            pose.r[i][j] = 0;
            for (int k = 0; k < 3; k++) pose.r[i][j] += ry[i][k] * rx[k][j];
        }
    pose.t[0] = 0.23, pose.t[1] = -0.17, pose.t[2] = -4;

    // Inverting shows the three sides facing away instead, so six faces are expected both times.
    for (int invert : {0, 1}) {
        SCOPED_TRACE(invert);
        const View view;
        Outputs o(8);
        ParallelCMeshVertex(nullptr, corners.data(), 0, float(kAspect), view.scale, view.offset, pose,
                            view.lens, 0.1, 0, o.visible.data(), o.cam.data(), o.Ints(), kMeshPointsInt)
            .Perform(8);
        std::vector<unsigned char> faceBits(64 / 8, 0);
        ParallelCFaceCheck(faces.data(), faceBits.data(), o.visible.data(), o.cam.data(), invert).Perform(12);
        std::vector<uint32_t> bits(W * H);
        FraggleBuffer buf(bits.data(), W, H, W);
        buf.Clear();
        ParallelCWFragl(&buf, faces.data(), faceBits.data(), o.Ints(), o.visible.data(), 0xFF00FF00u, 0)
            .Perform(12);
        buf.Render();
        std::set<std::pair<int, int>> got;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                if (*buf.Pixel(x, y)) got.insert({x, y});

        std::ostringstream in;
        // 17 significant digits carry a double through text unchanged, so the script projects with
        // the same pose.
        in.precision(17);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) in << pose.r[i][j] << " ";
        in << pose.t[0] << " " << pose.t[1] << " " << pose.t[2] << " " << invert << "\n";
        // Recomputes the projection, the facing test and the edge choice, then prints the pixel
        // count followed by the pixels. The count lets the test notice output that was cut short.
        const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[1])
import numpy as np
from fraggle_model import Model
w = [float(t) for t in sys.stdin.read().split()]
R = np.array(w[:9]).reshape(3, 3); T = np.array(w[9:12]); invert = int(w[12])
c = np.array([[x - .5, y - .5, z - .5] for z in (0, 1) for y in (0, 1) for x in (0, 1)])
cam = c @ R + T
f, asp, W, H = 1 / np.tan(0.5), 4 / 3, 640, 480
q = -cam[:, 2]
px = np.rint(f * cam[:, 0] / q * W / 2 + W / 2).astype(int)
py = np.rint(-asp * f * cam[:, 1] / q * H / 2 + H / 2).astype(int)
quads = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
m = Model(W, H)
for a, b, cc, d in quads:
    for tri, edges in (((a, b, cc), ((a, b), (b, cc))), ((a, cc, d), ((cc, d), (d, a)))):
        p0, p1, p2 = (cam[i] for i in tri)
        n = np.cross(p1 - p0, p2 - p0) * (-1 if invert else 1)
        if np.dot((p0 + p1 + p2) / 3, n) > 0:
            continue
        for s, e in edges:
            m.line((px[s], py[s], 0), (px[e], py[e], 0), 1, 4)
ys, xs = np.nonzero(m.bits)
print(len(xs))
for x, y in zip(xs, ys):
    print(x, y)
)";
        const std::string out = corvex::test::RunPython(
            script, {std::string(CORVEX_SOURCE_DIR) + "/engine/mesh/tests/data"}, in.str());
        std::istringstream res(out);
        size_t count = 0;
        res >> count;
        std::set<std::pair<int, int>> want;
        for (int x, y; res >> x >> y;) want.insert({x, y});
        EXPECT_EQ(want.size(), count);
        // Keeps two empty pictures from passing as equal.
        EXPECT_GT(want.size(), 300u);
        EXPECT_EQ(got, want);
        // Three sides face the camera: six faces, twelve outline edges.
        int drawn = 0;
        for (int i = 0; i < 12; i++) drawn += MeshVisible(faceBits.data(), i);
        EXPECT_EQ(drawn, 6);
    }
}

// Without a face bitmap every face with three valid vertices is drawn; a
// vertex behind the camera removes its faces; the seam limit skips wide faces.
TEST(MeshProjection, FaceSelectionWithoutBitmapAndSeamLimit) {
    // Four points as x, y pairs. The first face is 30 wide and the second 390, so a limit of 300
    // drops only the second; a limit of 0 means none.
    const int32_t pts[8] = {10, 10, 40, 10, 10, 30, 400, 30};
    // Bit i stands for vertex i: 0x0B is binary 1011, which leaves out vertex 2, used by the first
    // face alone.
    const unsigned char allValid = 0x0F, noThird = 0x0B;
    const MeshFace faces[2] = {{7, 0, 1, 2}, {7, 0, 1, 3}};
    struct Case {
        unsigned char visible;
        int maxExtent;
        bool first, second;
    } cases[] = {{allValid, 0, true, true}, {noThird, 0, false, true}, {allValid, 300, true, false}};
    for (const Case& k : cases) {
        std::vector<uint32_t> bits(W * H);
        FraggleBuffer buf(bits.data(), W, H, W);
        buf.Clear();
        ParallelCWFragl(&buf, faces, nullptr, pts, &k.visible, 0xFFFFFFFFu, k.maxExtent).Perform(2);
        buf.Render();
        EXPECT_EQ(*buf.Pixel(10, 20) != 0, k.first);    // edge 2-0 of the first face
        // At x = 300 edge 1-3 is at y = 10 + 260 * 20 / 360 = 24.4, row 24, while edge 3-0 is at
        // 24.9, row 25, so this pixel tells them apart.
        EXPECT_EQ(*buf.Pixel(300, 24) != 0, k.second);  // edge 1-3 of the second face
    }
    // Dots: vertex colours swapped to 0x00RRGGBB with the colour's alpha.
    std::vector<uint32_t> bits(W * H);
    FraggleBuffer buf(bits.data(), W, H, W);
    buf.Clear();
    const int32_t colours[4] = {0x00112233, 0x00445566, 0, 0};
    ParallelCWVtxFragl(&buf, colours, pts, &noThird, 0x80000000u, 1).Perform(4);
    buf.Render();
    EXPECT_EQ(*buf.Pixel(10, 10), 0x80332211u);
    EXPECT_EQ(*buf.Pixel(40, 10), 0x80665544u);
    EXPECT_EQ(*buf.Pixel(10, 30), 0u);  // vertex 2 is not valid
}

// Edges queued on the pool give the picture of one thread; a buffer built
// for fewer slots than the pool has workers is fed from one thread.
TEST(MeshProjection, WireframeOnThePoolEqualsOneThread) {
    const int n = 6000;
    std::mt19937 rng(9);
    // The range runs 50 pixels past each border, so edges that need clipping are covered as well.
    std::uniform_int_distribution<int> px(-50, W + 50), py(-50, H + 50);
    std::vector<int32_t> pts(2 * 3 * n);
    std::vector<MeshFace> faces(n);
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < 3; k++) pts[6 * i + 2 * k] = px(rng), pts[6 * i + 2 * k + 1] = py(rng);
        faces[i] = {7, 3 * i, 3 * i + 1, 3 * i + 2};
    }
    std::vector<unsigned char> valid((3 * n + 63) / 8, 0xFF);
    auto draw = [&](FraggleBuffer& buf) {
        buf.Clear();
        // One colour for all faces means the order in which threads add overlapping edges cannot
        // change the picture.
        ParallelCWFragl(&buf, faces.data(), nullptr, pts.data(), valid.data(), 0xFF123456u, 0).Perform(n);
        buf.Render();
    };
    std::vector<uint32_t> one(W * H), many(W * H), few(W * H);
    {
        corvex::test::PoolScope pool(0);
        FraggleBuffer b(one.data(), W, H, W);
        draw(b);
    }
    // Declared outside the block so that the buffer outlives the pool of 2 it was built under and
    // is then drawn to under the pool of 8.
    std::unique_ptr<FraggleBuffer> twoSlots;
    {
        corvex::test::PoolScope pool(2);
        twoSlots = std::make_unique<FraggleBuffer>(few.data(), W, H, W);
    }
    corvex::test::PoolScope pool(8);
    FraggleBuffer b(many.data(), W, H, W);
    draw(b);
    draw(*twoSlots);
    EXPECT_EQ(many, one);
    EXPECT_EQ(few, one);
}

class DrawMeshTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        Transform pose;
        pose.FromXYZ(Vector(0.3, 0.2, -0.1));
        pose.SetOffset(Vector(5, -2, 3));
        app->SetObjSeedTrans(cam, 0, pose, kKeySet, kPathCornerAll);
        app->CalcPathSpline(cam, 1, 0);
        app->SetObjSeedFOV(cam, 0, 0.9, kKeySet);
        app->CalcFOVSpline(cam, 1, 0);
    }
    // A world point ahead of the camera: (x, y) across, d deep.
    Vector Ahead(double x, double y, double d) { return Vector(x, y, -d) * app->GetObjTrans(cam, 0); }
    void DrawTriangles();
};

// The software route puts every corner of a triangle where the scene's own
// projector does (within the pixel-centre convention), in the mesh's colour
// with the given alpha; a corner behind the camera removes the face.
TEST_F(DrawMeshTest, WireframeLandsOnTheProjectedCorners) {
    struct Lens {
        const char* name;
        double quadratic, cubic;
    } lenses[] = {
        {"no distortion", 0, 0}, {"quadratic only", -0.05, 0}, {"through the lens engine", 0.03, 0.02}};
    for (const Lens& lens : lenses) {
        SCOPED_TRACE(lens.name);
        app->SetObjDistort(cam, lens.quadratic);
        app->SetObjCubic(cam, lens.cubic);
        DrawTriangles();
    }
}

void DrawMeshTest::DrawTriangles() {
    // Built anew on each call, after the caller has set the lens, so the view is made from the
    // current distortion.
    Map3DShotView view(app, cam, 1.0);
    const int w = view.SrcW(), h = view.SrcH();
    ASSERT_GT(w, 100);
    ASSERT_GT(h, 100);
    std::vector<uint32_t> bits(size_t(w) * h);
    FraggleBuffer buf(bits.data(), w, h, w);
    for (double behind : {0.0, 1.0}) {
        SCOPED_TRACE(behind);
        const Mint m = app->NewMesh();
        // A depth of -3 gives camera z of +3, which is behind the camera.
        const Vector corners[3] = {Ahead(-1, -0.5, 6), Ahead(1.2, -0.3, 5), Ahead(0.1, 0.9, behind ? -3 : 7)};
        for (int i = 0; i < 3; i++) app->SetMeshVertex(m, i, corners[i]);
        app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
        app->SetMeshBackFace(m, 1);
        app->SetMeshColor(m, 0x00336699);
        buf.Clear();
        app->DrawFraggleCWMesh(m, 0, &view, &buf, int(0xFF000000u));
        RecT r;
        buf.GetFilled(r);
        if (behind) {
            EXPECT_GT(r.left, r.right);  // nothing drawn
            continue;
        }
        int drawn = 0;
        for (uint32_t p : bits) {
            if (!p) continue;
            drawn++;
            // The mesh colour 0x00336699 has its red and blue bytes swapped, and the alpha comes
            // from the last argument of the draw call.
            EXPECT_EQ(p, 0xFF996633u);
        }
        EXPECT_GT(drawn, 100);
        // The corners are already world points, so no object transform may be added before
        // projecting them.
        view.SetOverall(Transform(1.0), 0, cam);
        for (const Vector& c : corners) {
            IPoint at;
            ASSERT_EQ(view.ToIP(c, &at, nullptr), 1);
            // Accepts a drawn pixel anywhere in the 3 x 3 block around the projected corner, as
            // the two routes may round to neighbouring pixels; the bounds test keeps the lookup
            // inside the image.
            int near = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int x = at.x + dx, y = at.y + dy;
                    if (x >= 0 && y >= 0 && x < w && y < h && *buf.Pixel(x, y)) near++;
                }
            EXPECT_GT(near, 0) << at.x << ", " << at.y;
        }
        app->KillMesh(m);
    }
}

}  // namespace mesh_projection_test
