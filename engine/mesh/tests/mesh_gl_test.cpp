// The OpenGL side of mesh drawing, on the test's own X server with Mesa's
// software GL: a textured cube through buffer objects and through client
// arrays, the "enableVBO" preference, and the software route beside them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/mesh/fraggle_buffer.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_projection.h"
#include "engine/mesh/vbo_cache.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/window_gdi.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"
#include "engine/ui/view_vbos.h"
#include "testsupport/gl_headless.h"
#include "testsupport/test_windows.h"
#include "testsupport/tracker_fixtures.h"

namespace mesh_gl_test {

using corvex::test::HeadlessGL;

constexpr int W = 160, H = 120;
constexpr double kAspect = double(W) / H;
const double kFocal = 1 / std::tan(0.45);
constexpr int kTile = 32;                            // texels of one face's tile
constexpr int kTexW = 4 * kTile, kTexH = 2 * kTile;  // six tiles of a 4 x 2 atlas

// Two colours per face in a 2 x 2 checker; 0 is the background.
uint32_t FaceColour(int face, int shade) {
    const uint32_t base[6] = {0xC02020, 0x20C020, 0x2020C0, 0xC0C020, 0x20C0C0, 0xC020C0};
    return shade ? base[face] : (base[face] >> 1) & 0x7F7F7F;
}

// The face a pixel colour belongs to, -1 for the background.
int FaceOf(uint32_t c) {
    for (int f = 0; f < 6; f++)
        if (c == FaceColour(f, 0) || c == FaceColour(f, 1)) return f;
    return c == 0 ? -1 : -2;
}

HeadlessGL* Context(int w, int h) {
    std::string why;
    bool started = false;
    HeadlessGL* gl = HeadlessGL::Get(&why, &started);
    if (!gl) {
        if (started) ADD_FAILURE() << why;
        return nullptr;
    }
    EXPECT_TRUE(gl->Use(w, h));
    return gl;
}

#define NEED_GL(w, h)                      \
    HeadlessGL* gl = Context(w, h);        \
    if (!gl) {                             \
        std::string why;                   \
        bool started = false;              \
        HeadlessGL::Get(&why, &started);   \
        if (!started) GTEST_SKIP() << why; \
        return;                            \
    }

class MeshGLTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        savedVBO_ = enable_vertex_buffer_objects;
        savedCity_ = city_models;
        enable_vertex_buffer_objects = 1;
        // The camera: turned so that three faces show, the cube 6 units ahead.
        toCamera.FromXYZ(Vector(0.5, -0.6, 0.2));
        toCamera.SetOffset(Vector(0.1, -0.15, -6));
    }
    void TearDown() override {
        enable_vertex_buffer_objects = savedVBO_;
        city_models = savedCity_;
        FreshSceneTest::TearDown();
    }

    // A cube of side 2 about the origin, four corners a face so that each
    // face has its own tile of the atlas; outline flags on the squares.
    Mint Cube(bool textured, bool normals) {
        const Mint m = app->NewMesh();
        const int axes[6][3] = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {1, 2, 0}, {2, 0, 1}, {2, 0, 1}};
        int v = 0, f = 0;
        for (int face = 0; face < 6; face++) {
            const int a = axes[face][0], b = axes[face][1], n = axes[face][2];
            const double side = face % 2 ? 1 : -1;
            const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            const int tx = face % 4, ty = face / 4;
            for (int k = 0; k < 4; k++) {
                double p[3];
                p[a] = corners[k][0] * side;
                p[b] = corners[k][1];
                p[n] = side;
                app->SetMeshVertex(m, v + k, Vector(p[0], p[1], p[2]));
                // One texel in from the tile's border, so no neighbour is sampled.
                const double u = (tx * kTile + 1 + (corners[k][0] + 1) / 2 * (kTile - 2)) / kTexW;
                const double w = (ty * kTile + 1 + (corners[k][1] + 1) / 2 * (kTile - 2)) / kTexH;
                if (textured) app->SetMeshTextureCoord(m, v + k, PoinT(u, w));
                if (normals) {
                    double q[3] = {0, 0, 0};
                    q[n] = side;
                    app->SetMeshVertexNormal(m, v + k, Vector(q[0], q[1], q[2]));
                }
            }
            app->SetMeshFace(m, f++, Face{3, v, v + 1, v + 2});
            app->SetMeshFace(m, f++, Face{6, v, v + 2, v + 3});
            v += 4;
        }
        return m;
    }

    // The atlas, one checker tile a face, bound with nearest sampling.
    void Texture() {
        std::vector<uint8_t> t(kTexW * kTexH * 3);
        for (int y = 0; y < kTexH; y++)
            for (int x = 0; x < kTexW; x++) {
                const int face = (y / kTile) * 4 + x / kTile;
                const int shade = ((x % kTile) / (kTile / 2) + (y % kTile) / (kTile / 2)) & 1;
                const uint32_t c = face < 6 ? FaceColour(face, shade) : 0xFFFFFF;
                uint8_t* p = &t[(y * kTexW + x) * 3];
                p[0] = c >> 16, p[1] = (c >> 8) & 0xFF, p[2] = c & 0xFF;
            }
        if (!texture_) glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kTexW, kTexH, 0, GL_RGB, GL_UNSIGNED_BYTE, t.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    }

    // The pinhole of the software route as a GL projection: x = f X / q,
    // y = f aspect Y / q, moved half a pixel so that pixel (i, j) samples the
    // point the rasterizer rounds to (i, j).
    void Camera() {
        corvex::test::LoadPinholeProjection(kFocal, kAspect, -1.0 / W, 1.0 / H);
        const auto& r = toCamera.r;
        const auto& t = toCamera.t;
        const double m[16] = {r[0][0], r[0][1], r[0][2], 0, r[1][0], r[1][1], r[1][2], 0,
                              r[2][0], r[2][1], r[2][2], 0, t[0],    t[1],    t[2],    1};
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixd(m);
    }

    // The cube drawn textured: through the view's buffer object when perspect
    // is given, else through client arrays alone.
    std::vector<uint32_t> DrawGL(HeadlessGL* gl, GMCache* c, Perspect* perspect, int arrays) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_TEXTURE_2D);
        Texture();
        Camera();
        if (perspect) perspect->BindVBOFor(c);
        c->Bind(arrays);
        c->DrAllFaces();
        c->Unbind(arrays | GMCache::kBufferBound);
        glDisable(GL_TEXTURE_2D);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return gl->Read();
    }

    // The same faces into the span rasterizer, each in its face's label.
    std::vector<int> DrawSoftware(GMCache* c) {
        c->LoadVertices(0);
        const int n = c->nVerts, padded = (n + 63) & ~63;
        std::vector<unsigned char> visible(padded / 8);
        std::vector<float> cam(4 * padded), pts(3 * padded);
        Transform lens(1.0);
        lens.r[0][0] = kFocal;
        lens.r[1][1] = -kAspect * kFocal;
        lens.r[2][2] = -1;
        const FPoint scale(W / 2.0f, H / 2.0f), offset(W / 2.0f, H / 2.0f);
        ParallelCMeshVertex(c->dVerts, c->fVerts, 0, float(kAspect), scale, offset, toCamera, lens, 0.5, 0,
                            visible.data(), cam.data(), pts.data(), kMeshPointsDepth)
            .Perform(n);
        std::vector<uint32_t> bits(W * H);
        FraggleBuffer buf(bits.data(), W, H, W);
        buf.Clear();
        const MeshFace* faces = c->FaceList();
        for (int i = 0; i < c->nFaces; i++) {
            FragIIFVtx v[3];
            const int32_t ix[3] = {faces[i].p, faces[i].q, faces[i].r};
            for (int k = 0; k < 3; k++) {
                const float* p = &pts[3 * ix[k]];
                v[k] = FragIIFVtx{int(std::lrint(p[0])), int(std::lrint(p[1])), p[2]};
            }
            buf.Triangle(v, (ix[0] / 4) + 1, FraggleBuffer::kLT, 0);
        }
        buf.Render();
        std::vector<int> label(W * H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) label[y * W + x] = int(*buf.Pixel(x, y)) - 1;
        return label;
    }

    Transform toCamera;
    GLuint texture_ = 0;

private:
    int savedVBO_ = 0, savedCity_ = 0;
};

// Pixels whose labels differ lie within one pixel of an edge of the GL
// picture (where two labels meet); the rasterizer draws both end pixels of
// every span, so a face that loses there by a rounding of depth may show on
// the edge. Returns how many differ; edges gets the count of edge pixels.
int CompareWithinAPixel(const std::vector<int>& gl, const std::vector<int>& soft, int& edges) {
    auto onEdge = [&](int x, int y) {
        const int c = gl[y * W + x];
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                const int u = x + dx, v = y + dy;
                if (u >= 0 && v >= 0 && u < W && v < H && gl[v * W + u] != c) return true;
            }
        return false;
    };
    int differ = 0;
    edges = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const bool edge = onEdge(x, y);
            edges += edge;
            if (gl[y * W + x] == soft[y * W + x]) continue;
            differ++;
            EXPECT_TRUE(edge) << "(" << x << ", " << y << "): " << gl[y * W + x] << " against "
                              << soft[y * W + x];
        }
    return differ;
}

TEST_F(MeshGLTest, BufferObjectsAndClientArraysDrawTheSameCubeAsTheRasterizer) {
    NEED_GL(W, H);
    EXPECT_NE(gl->Renderer().find("pipe"), std::string::npos) << gl->Renderer();
    const Mint m = Cube(true, true);
    for (int doubles : {0, 1}) {
        SCOPED_TRACE(doubles ? "double vertices" : "float vertices");
        city_models = doubles;
        app->FlushGMC(m);
        GMCache* c = app->GetGMCache(m, 0);
        ASSERT_NE(c, nullptr);
        const int arrays = GMCache::kVertexArray | GMCache::kTexArray;
        const std::vector<uint32_t> client = DrawGL(gl, c, nullptr, arrays);
        Perspect perspect(app);
        EXPECT_EQ(CheckVBOs(), 1);
        perspect.BindVBOFor(c);
        ASSERT_NE(c->boundBuffer, nullptr);
        EXPECT_TRUE(c->boundArrays & GMCache::kBufferBound);
        GLint bound = 0;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
        EXPECT_EQ(GLuint(bound), c->boundBuffer->name);
        EXPECT_EQ(c->boundBuffer->key, c->cacheID);
        EXPECT_GT(c->boundBuffer->texOffset, 0);
        EXPECT_EQ(c->boundBuffer->texOffset % 64, 0);
        c->Unbind(GMCache::kBufferBound);
        const std::vector<uint32_t> buffered = DrawGL(gl, c, &perspect, arrays);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
        EXPECT_EQ(bound, 0);  // unbound after drawing
        EXPECT_EQ(buffered, client);

        std::vector<int> labels(W * H);
        int faces[6] = {0, 0, 0, 0, 0, 0}, covered = 0;
        for (int i = 0; i < W * H; i++) {
            labels[i] = FaceOf(client[i]);
            ASSERT_GE(labels[i], -1) << std::hex << client[i];
            if (labels[i] >= 0) faces[labels[i]]++, covered++;
        }
        int shown = 0;
        for (int n : faces) shown += n > 50;
        EXPECT_EQ(shown, 3);
        EXPECT_GT(covered, W * H / 8);
        int edges = 0;
        const int differ = CompareWithinAPixel(labels, DrawSoftware(c), edges);
        EXPECT_GT(edges, 100);
        EXPECT_LT(differ, edges / 2);
    }
}

TEST_F(MeshGLTest, WithoutTheEntryPointsOrThePreferenceNoBufferIsBound) {
    NEED_GL(W, H);
    const Mint m = Cube(true, false);
    GMCache* c = app->GetGMCache(m, 0);
    const int arrays = GMCache::kVertexArray | GMCache::kTexArray;
    const std::vector<uint32_t> client = DrawGL(gl, c, nullptr, arrays);
    Perspect perspect(app);
    // Built while the preference is on, then switched off: none is bound.
    perspect.BindVBOFor(c);
    ASSERT_NE(c->boundBuffer, nullptr);
    c->Unbind(GMCache::kBufferBound);
    enable_vertex_buffer_objects = 0;
    EXPECT_EQ(c->BuildVBOCache(), nullptr);
    perspect.BindVBOFor(c);
    EXPECT_EQ(c->boundBuffer, nullptr);
    EXPECT_FALSE(c->boundArrays & GMCache::kBufferBound);
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(DrawGL(gl, c, &perspect, arrays), client);
    // Missing entry points: the same.
    enable_vertex_buffer_objects = 1;
    const int saved = useVBO;
    useVBO = 0;
    EXPECT_EQ(c->BuildVBOCache(), nullptr);
    EXPECT_EQ(DrawGL(gl, c, &perspect, arrays), client);
    EXPECT_EQ(c->boundBuffer, nullptr);
    useVBO = saved;
    // A static mesh keeps its buffer across frames; a new cache gets a new one.
    perspect.BindVBOFor(c);
    const VBOCache* first = c->boundBuffer;
    ASSERT_NE(first, nullptr);
    c->Unbind(GMCache::kBufferBound);
    GMCache* again = app->GetGMCache(m, 7);
    EXPECT_EQ(again, c);
    perspect.BindVBOFor(again);
    EXPECT_EQ(again->boundBuffer, first);
    again->Unbind(GMCache::kBufferBound);
    app->FlushGMC(m);
    GMCache* rebuilt = app->GetGMCache(m, 7);
    perspect.BindVBOFor(rebuilt);
    ASSERT_NE(rebuilt->boundBuffer, nullptr);
    EXPECT_EQ(rebuilt->boundBuffer->key, rebuilt->cacheID);
    rebuilt->Unbind(GMCache::kBufferBound);
    // An index outside the view's meshes, and the flush of all.
    perspect.FlushVBOCache(-1);
    EXPECT_EQ(perspect.vboCaches.Count(), 0);
}

// A mesh without stored normals, texture coordinates or colours: the buffer
// holds vertices only, and the arrays it lacks come from the cache, so a lit,
// coloured picture is the same through both routes.
TEST_F(MeshGLTest, SectionsTheBufferLacksComeFromTheCache) {
    NEED_GL(W, H);
    const Mint m = Cube(false, false);
    GMCache* c = app->GetGMCache(m, 0);
    std::vector<int> colours(c->nVerts);
    for (int i = 0; i < c->nVerts; i++) colours[i] = 0x003070F0 + i * 0x050301;
    c->SetColors(colours.data(), 3);
    auto draw = [&](Perspect* p) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_COLOR_MATERIAL);
        Camera();
        if (p) p->BindVBOFor(c);
        const int arrays = GMCache::kVertexArray | GMCache::kNormalArray | GMCache::kColorArray;
        c->Bind(arrays);
        if (p) {
            EXPECT_EQ(c->boundBuffer->normalOffset, 0);
            EXPECT_EQ(c->boundBuffer->colourOffset, 0);
        }
        c->DrAllFaces();
        c->Unbind(arrays | GMCache::kBufferBound);
        glDisable(GL_LIGHTING);
        glDisable(GL_COLOR_MATERIAL);
        return gl->Read();
    };
    const std::vector<uint32_t> client = draw(nullptr);
    Perspect perspect(app);
    const std::vector<uint32_t> buffered = draw(&perspect);
    EXPECT_EQ(buffered, client);
    int lit = 0;
    for (uint32_t p : client) lit += p != 0;
    EXPECT_GT(lit, W * H / 8);
    // Wires: every flagged edge, two indices each.
    c->LoadWIndices();
    EXPECT_EQ(c->nWireSegments, 24);
}

// Normals bound after the vertices reload the vertex array: the vertex
// pointer follows the new array, and the picture is that of binding both at
// once.
TEST_F(MeshGLTest, NormalsBoundAfterVerticesKeepTheVertexPointerLive) {
    NEED_GL(W, H);
    const Mint m = Cube(true, false);
    auto draw = [&](bool apart) {
        app->FlushGMC(m);
        GMCache* c = app->GetGMCache(m, 0);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        Camera();
        if (apart) {
            c->Bind(GMCache::kVertexArray);
            c->Bind(GMCache::kNormalArray);
        } else {
            c->Bind(GMCache::kVertexArray | GMCache::kNormalArray);
        }
        void* pointer = nullptr;
        glGetPointerv(GL_VERTEX_ARRAY_POINTER, &pointer);
        EXPECT_EQ(pointer, static_cast<void*>(c->fVerts));
        c->DrAllFaces();
        c->Unbind(GMCache::kVertexArray | GMCache::kNormalArray);
        glDisable(GL_LIGHTING);
        return gl->Read();
    };
    const std::vector<uint32_t> together = draw(false);
    EXPECT_EQ(draw(true), together);
}

// The camera-view routes: a posed camera seeing a cube and a grid through a
// window of the shot's size, drawn by the rasterizer, by pens and by GL.
class ViewRoutesTest : public corvex::test::FreshSceneTest {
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
        w = app->GetWidth(app->GetObjShot(cam));
        h = app->GetHeight(app->GetObjShot(cam));
        windows = std::make_unique<corvex::test::TestWindows>();
        view = windows->MakeCamView(app, 0, false, RECT{0, 0, w, h});
        view->SetObj(cam);
        view->ReloadView(0, 0);
        ValidateColorCache();  // the float colours GL reads
    }
    Vector Ahead(double x, double y, double d) { return Vector(x, y, -d) * app->GetObjTrans(cam, 0); }

    // A closed cube with hidden back faces, outline flags on its squares.
    Mint Cube() {
        const Mint m = app->NewMesh();
        int i = 0;
        for (int z = 0; z < 2; z++)
            for (int y = 0; y < 2; y++)
                for (int x = 0; x < 2; x++)
                    app->SetMeshVertex(m, i++, Ahead(1.6 * x - 0.7, 1.6 * y - 0.9, 6 + 1.6 * z));
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                 {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        int f = 0;
        for (const auto& q : quads) {
            app->SetMeshFace(m, f++, Face{3, q[0], q[1], q[2]});
            app->SetMeshFace(m, f++, Face{6, q[0], q[2], q[3]});
        }
        app->SetMeshColor(m, 0x00336699);
        return m;
    }
    // An n x n grid of quads with every edge flagged, its vertices numbered
    // from first (the ones below are unused).
    Mint Grid(int n, int first) {
        const Mint m = app->NewMesh();
        for (int i = 0; i < first; i++) app->SetMeshVertex(m, i, Ahead(0, 0, 8));
        for (int y = 0; y <= n; y++)
            for (int x = 0; x <= n; x++)
                app->SetMeshVertex(m, first + y * (n + 1) + x,
                                   Ahead(-1.5 + 3.0 * x / n, -1 + 2.0 * y / n, 7 + 0.02 * x));
        int f = 0;
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                const int a = first + y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
                app->SetMeshFace(m, f++, Face{7, a, b, c});
                app->SetMeshFace(m, f++, Face{7, a, c, d});
            }
        app->SetMeshBackFace(m, 1);
        app->SetMeshColor(m, 0x00204080);
        return m;
    }

    // A ground quad running past the camera: far corners A (0) and B (1), C
    // (2) behind the camera, D (3) just in front. Face A B D lies wholly in
    // view; face B C D, there when reaching, runs behind the camera.
    Mint Ground(bool reaching) {
        const Mint m = app->NewMesh();
        const Vector c[4] = {Ahead(-4, -1, 20), Ahead(4, -1, 20), Ahead(4, -1, -2), Ahead(-4, -1, 1)};
        for (int i = 0; i < 4; i++) app->SetMeshVertex(m, i, c[i]);
        app->SetMeshFace(m, 0, Face{7, 0, 1, 3});
        if (reaching) app->SetMeshFace(m, 1, Face{7, 1, 2, 3});
        app->SetMeshBackFace(m, 1);
        app->SetMeshColor(m, 0x00408020);
        return m;
    }
    // A face with a corner behind the camera is dropped whole: the ground
    // draws exactly what its face in view draws alone.
    template <typename Draw>
    void ExpectReachingFaceDropped(const std::vector<uint8_t>& ground, Draw draw) {
        const Mint alone = Ground(false);
        EXPECT_TRUE(draw(alone) == ground);
        app->KillMesh(alone);
    }

    // The rasterizer's wireframe: 1 where drawn.
    std::vector<uint8_t> Software(Mint m) {
        std::vector<uint32_t> bits(size_t(w) * h);
        FraggleBuffer buf(bits.data(), w, h, w);
        buf.Clear();
        Map3DCamView map(view);
        app->DrawFraggleCWMesh(m, 0, &map, &buf, 0);
        std::vector<uint8_t> on(size_t(w) * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) on[size_t(y) * w + x] = *buf.Pixel(x, y) != 0;
        return on;
    }

    // Every pixel drawn in one picture has a drawn pixel within one pixel in
    // the other; returns the pixels drawn in a.
    int WithinAPixel(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        int drawn = 0, stray = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                if (!a[size_t(y) * w + x]) continue;
                drawn++;
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; dy++)
                    for (int dx = -1; dx <= 1 && !near; dx++) {
                        const int u = x + dx, v = y + dy;
                        near = u >= 0 && v >= 0 && u < w && v < h && b[size_t(v) * w + u];
                    }
                stray += !near;
            }
        EXPECT_EQ(stray, 0) << "of " << drawn;
        return drawn;
    }

    // The GL wireframe, window pixel (i, j) sampling view point (i, j).
    std::vector<uint32_t> DrawGL(HeadlessGL* gl, Mint m) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-0.5, w - 0.5, h - 0.5, -0.5, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        view->COGLDrawMesh(m, 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return gl->Read();
    }

    // The window layer goes before the instance its views belong to.
    void TearDown() override {
        windows.reset();
        FreshSceneTest::TearDown();
    }

    std::unique_ptr<corvex::test::TestWindows> windows;
    CamView* view = nullptr;
    int w = 0, h = 0;
};

TEST_F(ViewRoutesTest, GLWireframeLandsOnTheRasterizersPixels) {
    NEED_GL(w, h);
    struct Case {
        const char* name;
        int grid, first;
        bool selected, ground;
    } cases[] = {
        {"a cube, back faces hidden", 0, 0, false, false},
        {"the cube selected", 0, 0, true, false},
        {"a grid in three index batches", 30, 0, false, false},
        {"a grid past 65535 vertices", 30, 66000, false, false},
        {"a ground running past the camera", 0, 0, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Mint m = k.ground ? Ground(true) : k.grid ? Grid(k.grid, k.first) : Cube();
        if (k.selected) app->SetMeshSelected(m, 1);
        const std::vector<uint32_t> pixels = DrawGL(gl, m);
        const uint32_t want =
            k.selected ? uint32_t(SwapRandB(ColorPref(21))) : uint32_t(SwapRandB(app->GetMeshNetColor(m, 0)));
        std::vector<uint8_t> on(pixels.size());
        for (size_t i = 0; i < pixels.size(); i++) {
            on[i] = pixels[i] != 0;
            if (pixels[i]) {
                ASSERT_EQ(pixels[i], want) << std::hex << pixels[i];
            }
        }
        const std::vector<uint8_t> soft = Software(m);
        const int drawn = WithinAPixel(on, soft);
        EXPECT_GT(drawn, k.grid ? 3000 : 300);
        WithinAPixel(soft, on);
        if (k.ground)
            ExpectReachingFaceDropped(on, [&](Mint alone) {
                const std::vector<uint32_t> px = DrawGL(gl, alone);
                std::vector<uint8_t> lit(px.size());
                for (size_t i = 0; i < px.size(); i++) lit[i] = px[i] != 0;
                return lit;
            });
        app->KillMesh(m);
    }
}

// Vertex dots in each vertex's own colour, at the view's point size times
// the scene's small point size; invalid vertices get none.
TEST_F(ViewRoutesTest, GLVertexDotsTakeTheVertexColours) {
    NEED_GL(w, h);
    const Mint m = Cube();
    app->SetShowMeshVertices(m, 1);
    for (int i = 0; i < 8; i++) app->SetMeshVertexColor(m, i, 0x000000F0 + (i << 13));
    view->pointSize = 3;
    const std::vector<uint32_t> pixels = DrawGL(gl, m);
    Map3DCamView map(view);
    Transform net;
    app->GetMeshNetTrans(m, 0, net);
    map.SetOverall(net, 0, cam);
    for (int i = 0; i < 8; i++) {
        Vector v;
        app->GetMeshVertex(m, i, v);
        IPoint at;
        ASSERT_EQ(map.ToIP(v, &at, nullptr), 1);
        const uint32_t c = uint32_t(SwapRandB(0x000000F0 + (i << 13)));
        int found = 0;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) found += pixels[size_t(at.y + dy) * w + at.x + dx] == c;
        EXPECT_GE(found, 4) << "vertex " << i;
    }
    GLfloat size = 0;
    glGetFloatv(GL_POINT_SIZE, &size);
    EXPECT_EQ(size, 3.0f);  // restored to the view's
}

// Pens onto a device context: the same edges within one pixel, in the
// mesh's colour; a corner behind the camera removes its faces.
TEST_F(ViewRoutesTest, DeviceContextWireframeMatchesTheRasterizer) {
    HDC dc = GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    auto* bitmap = static_cast<corvex::test::MemBitmap*>(CreateCompatibleBitmap(dc, w, h));
    SelectObject(dc, bitmap);
    HPEN before = CreatePen(0, 1, 0x00FFFFFF);
    SelectObject(dc, before);
    for (int shape : {0, 1, 2}) {
        SCOPED_TRACE(shape == 0 ? "cube" : shape == 1 ? "grid" : "ground");
        std::fill(bitmap->pixels.begin(), bitmap->pixels.end(), 0u);
        const Mint m = shape == 0 ? Cube() : shape == 1 ? Grid(12, 0) : Ground(true);
        Map3DCamView map(view);
        app->DrawCamMesh(m, 0, dc, &map);
        std::vector<uint8_t> on(size_t(w) * h);
        for (size_t i = 0; i < on.size(); i++) {
            on[i] = bitmap->pixels[i] != 0;
            if (bitmap->pixels[i]) {
                ASSERT_EQ(bitmap->pixels[i], uint32_t(app->GetMeshNetColor(m, 0)));
            }
        }
        const std::vector<uint8_t> soft = Software(m);
        EXPECT_GT(WithinAPixel(on, soft), 300);
        WithinAPixel(soft, on);
        if (shape == 2)
            ExpectReachingFaceDropped(on, [&](Mint alone) {
                std::fill(bitmap->pixels.begin(), bitmap->pixels.end(), 0u);
                Map3DCamView other(view);
                app->DrawCamMesh(alone, 0, dc, &other);
                std::vector<uint8_t> lit(bitmap->pixels.size());
                for (size_t i = 0; i < lit.size(); i++) lit[i] = bitmap->pixels[i] != 0;
                return lit;
            });
        app->KillMesh(m);
    }
    // The previous pen is back in the device context.
    HPEN probe = CreatePen(0, 1, 0);
    EXPECT_EQ(SelectObject(dc, probe), before);
    DeleteObject(probe);
    DeleteObject(before);
    ReleaseDC(nullptr, dc);
    DeleteObject(bitmap);
}

}  // namespace mesh_gl_test
