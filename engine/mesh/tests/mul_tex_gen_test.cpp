// Texture extraction on rendered footage: a textured ground plane and a box
// standing on it, ray-cast through the solved camera of a synthetic shot,
// are extracted back onto the plane and compared texel by texel with the
// plane's own shade; texels the box hides stay empty; several frames
// accumulate; the run is the same on any thread count; cancelled, unreadable
// and empty runs keep what was stored.
#include "engine/mesh/mul_tex_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/texture_types.h"
#include "engine/platform/progress_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/mesh_footage.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/sanitizer.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace mul_tex_gen_test {

using namespace corvex::shotkit;
using corvex::test::PoolScope;
using corvex::test::TempDir;

constexpr int kW = 320, kH = 180;  // frames
constexpr int kTex = 128;          // plane texture side
constexpr double kHalf = 50;       // the plane spans +-kHalf in x and y
constexpr double kGreyLevel = 1.0 / 255;
// One view of the smooth texture comes back at about a quarter of a grey
// level RMS (8-bit frames); a half-pixel slip of the geometry costs more
// than a level. Several views mix samples near the box's edges: 3 levels.
constexpr double kOneViewRms = 1 * kGreyLevel;

// The plane's texture: smooth in every channel, so that any of the fetch
// filters reproduces it between pixel centres.
std::array<double, 3> PlaneShade(PoinT uv) {
    const double s = uv.x, t = uv.y;
    return {0.5 + 0.25 * std::sin(2 * M_PI * (2 * s + 0.3)) * std::cos(2 * M_PI * 1.5 * t),
            0.45 + 0.2 * std::cos(2 * M_PI * (1.2 * s - 1.7 * t)), 0.3 + 0.4 * s * t};
}

std::array<double, 3> Shade(int surface, PoinT uv) {
    if (surface == 0) return PlaneShade(uv);
    return {0.95, 0.1, 0.9};  // the box: far from any plane colour
}

struct Box {
    Vector lo{-2, -14, 0}, hi{18, 6, 22};
};

std::vector<MeshFootageTri> BoxTris(const Box& b) {
    const Vector c[8] = {{b.lo.x, b.lo.y, b.lo.z}, {b.hi.x, b.lo.y, b.lo.z}, {b.lo.x, b.hi.y, b.lo.z},
                         {b.hi.x, b.hi.y, b.lo.z}, {b.lo.x, b.lo.y, b.hi.z}, {b.hi.x, b.lo.y, b.hi.z},
                         {b.lo.x, b.hi.y, b.hi.z}, {b.hi.x, b.hi.y, b.hi.z}};
    const int q[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    std::vector<MeshFootageTri> out;
    for (const auto& f : q) {
        MeshFootageTri a, d;
        a.p[0] = c[f[0]], a.p[1] = c[f[1]], a.p[2] = c[f[2]];
        d.p[0] = c[f[0]], d.p[1] = c[f[2]], d.p[2] = c[f[3]];
        a.surface = d.surface = 1;
        out.push_back(a), out.push_back(d);
    }
    return out;
}

std::vector<MeshFootageTri> PlaneTris() {
    const Vector p[4] = {{-kHalf, -kHalf, 0}, {kHalf, -kHalf, 0}, {-kHalf, kHalf, 0}, {kHalf, kHalf, 0}};
    const PoinT uv[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    MeshFootageTri a, b;
    a.p[0] = p[0], a.p[1] = p[1], a.p[2] = p[2], a.uv[0] = uv[0], a.uv[1] = uv[1], a.uv[2] = uv[2];
    b.p[0] = p[1], b.p[1] = p[3], b.p[2] = p[2], b.uv[0] = uv[1], b.uv[1] = uv[3], b.uv[2] = uv[2];
    return {a, b};
}

// Collects the log lines for a scope.
struct LogScope {
    LogScope() : saved(loggia) { loggia = &rec; }
    ~LogScope() { loggia = saved; }
    bool Contains(const std::string& text) { return rec.Shows(text); }
    std::string Text() {
        std::string all;
        for (const std::string& l : rec.shown) all += l + "\n";
        return all;
    }
    corvex::test::RecordingLog rec;
    Loggia* saved;
};

// The texture coordinate of texel (tx, ty)'s centre: texel tx covers
// u in [tx / kTex, (tx + 1) / kTex).
PoinT TexelUV(int tx, int ty) { return PoinT((tx + 0.5) / kTex, (ty + 0.5) / kTex); }
// The world point of plane texel (tx, ty)'s centre.
Vector TexelPoint(int tx, int ty) {
    const PoinT uv = TexelUV(tx, ty);
    return Vector(-kHalf + 2 * kHalf * uv.x, -kHalf + 2 * kHalf * uv.y, 0);
}

class MulTexGenTest : public corvex::test::FreshSceneTest {
protected:
    // A new mesh without texture coordinates: the textured plane cut into
    // cells x cells squares, two triangles each.
    Mint CellPlane(int cells) {
        const Mint m = app->NewMesh();
        for (int j = 0; j <= cells; j++)
            for (int i = 0; i <= cells; i++)
                app->SetMeshVertex(m, j * (cells + 1) + i,
                                   Vector(-kHalf + 2 * kHalf * i / cells, -kHalf + 2 * kHalf * j / cells, 0));
        int face = 0;
        for (int j = 0; j < cells; j++)
            for (int i = 0; i < cells; i++) {
                const int a = j * (cells + 1) + i;
                app->SetMeshFace(m, face++, Face{7, a, a + 1, a + cells + 1});
                app->SetMeshFace(m, face++, Face{7, a + 1, a + cells + 2, a + cells + 1});
            }
        return m;
    }
    // A shot of frames 0 .. last orbiting the plane at 45 degrees, its
    // solved camera the truth, its frames rendered from the same truth.
    void Make(int last, double sweepDeg = 24, bool spherical = false, double distort = 0) {
        sphere = spherical;
        if (sphere) w = 720, h = 360;
        ShotKitOptions o;
        o.seed = 5;
        o.cameras[0].last = last;
        o.cameras[0].width = w;
        o.cameras[0].aspect = double(w) / h;
        o.cameras[0].path.kind = dolly ? PathKind::Dolly : PathKind::Orbit;
        o.cameras[0].path.travel = dollyTravel;
        o.cameras[0].path.direction = dollyDir;
        o.cameras[0].path.distance = 100;
        o.cameras[0].path.height = 100;
        o.cameras[0].path.startDeg = -100;
        o.cameras[0].path.sweepDeg = sweepDeg;
        o.cameras[0].lens.fovDeg = 60;
        o.cameras[0].lens.distort = distort;
        o.points.count = 6;
        o.seedPath = true;
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        shot = truth.cameras[0].shot;
        lens = std::make_unique<SolverLensEngine>(truth.cameras[0].lens, double(w) / h);
        scene = PlaneTris();
        if (withBox)
            for (const MeshFootageTri& t : BoxTris(box)) scene.push_back(t);
        if (extra)
            for (const MeshFootageTri& t : extra(Pose(0))) scene.push_back(t);
        std::vector<std::string> files;
        for (int f = 0; f <= last; f++) {
            // Each frame's exposure scales its colours.
            const double gain = size_t(f) < gains.size() ? gains[size_t(f)] : 1.0;
            const MeshShade exposed = [&](int surface, PoinT uv) {
                std::array<double, 3> c = shade(surface, uv);
                for (double& v : c) v *= gain;
                return c;
            };
            frames.push_back(
                RenderMeshFrame(scene, exposed, Pose(f), Fov(f), w, h, {0.2, 0.2, 0.2}, sphere, lens.get()));
            char name[64];
            std::snprintf(name, sizeof name, "/frame.%04d.bmp", f + 1);
            files.push_back(dir.path() + name);
            ASSERT_EQ(WriteMeshFrame(frames.back(), files.back()), 1);
        }
        ASSERT_EQ(AttachSequence(*app, shot, files), 1);
        if (sphere) {
            UndoSuspender quiet(app);
            app->SetShotPreVRMode(shot, 1);
        }
        ASSERT_EQ(app->GetWidth(shot), w);
        ASSERT_EQ(app->GetHeight(shot), h);
        this->files = files;

        plane = app->NewMesh();
        const Vector pv[4] = {{-kHalf, -kHalf, 0}, {kHalf, -kHalf, 0}, {-kHalf, kHalf, 0}, {kHalf, kHalf, 0}};
        const PoinT uv[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int i = 0; i < 4; i++)
            app->SetMeshVertex(plane, i, pv[i]), app->SetMeshTextureCoord(plane, i, uv[i]);
        app->SetMeshFace(plane, 0, Face{7, 0, 1, 2});
        app->SetMeshFace(plane, 1, Face{7, 1, 3, 2});
        app->SetMeshTextureCreate(plane, 1);
        app->SetMeshTextureShot(plane, shot);
        app->SetMeshTextureXRes(plane, kTex);
        app->SetMeshTextureYRes(plane, kTex);
        app->SetMeshTextureBlockingMode(plane, 1);

        boxMesh = app->NewMesh();
        const std::vector<MeshFootageTri> bt = BoxTris(box);
        for (size_t i = 0; i < bt.size(); i++) {
            for (int k = 0; k < 3; k++) app->SetMeshVertex(boxMesh, int(3 * i) + k, bt[i].p[k]);
            app->SetMeshFace(boxMesh, int(i), Face{7, int(3 * i), int(3 * i) + 1, int(3 * i) + 2});
        }
        app->SetMeshTextureBlockingMode(boxMesh, 1);
    }

    Transform Pose(int f) const { return truth.cameras[0].pose[size_t(f)]; }
    double Fov(int f) const { return truth.cameras[0].fov[size_t(f)]; }

    // The pixel position of a world point at frame f; false behind the camera.
    bool Project(int f, const Vector& x, PoinT& q) const {
        const Vector c = WorldToCamera(Pose(f), x, false);
        double u, v;
        if (sphere) {
            u = std::atan2(c.x, -c.z) / M_PI;
            v = 2 * std::atan2(-c.y, std::sqrt(c.x * c.x + c.z * c.z)) / M_PI;
        } else {
            if (!(c.z < 0)) return false;
            const double F = 1 / std::tan(Fov(f) / 2), a = double(w) / h;
            int ok = 0;
            const PoinT d = lens->LensApply(PoinT(F * c.x / -c.z, -F * a * c.y / -c.z), F, &ok);
            if (!ok) return false;
            u = d.x, v = d.y;
        }
        q = PoinT((u + 1) / 2 * w - 0.5, (v + 1) / 2 * h - 0.5);
        return true;
    }

    // Seen cleanly at frame f: every pixel within margin of its projection
    // shows the plane. Hidden: the box lies between the camera and the point.
    bool Clean(int f, int tx, int ty, int margin = 4) const {
        PoinT q;
        if (!Project(f, TexelPoint(tx, ty), q)) return false;
        const int x = int(std::lround(q.x)), y = int(std::lround(q.y));
        if (x - margin < 0 || y - margin < 0 || x + margin >= w || y + margin >= h) return false;
        for (int j = y - margin; j <= y + margin; j++)
            for (int i = x - margin; i <= x + margin; i++)
                if (frames[size_t(f)].surface[size_t(j) * w + i] != 0) return false;
        return true;
    }
    bool Hidden(int f, int tx, int ty) const {
        const Vector o = Pose(f).Offset(), x = TexelPoint(tx, ty);
        const double dist = Length(x - o);
        const std::vector<MeshFootageTri> bt = BoxTris(box);
        double t, b1, b2;
        return MeshFootageHit(bt, o, Normalized(x - o), t, b1, b2) >= 0 && t < dist - 1e-6;
    }
    // Hidden with every texel within two of it hidden too: past the reach of
    // the one-ring hole fill.
    bool DeepHidden(int f, int tx, int ty) const {
        for (int j = ty - 2; j <= ty + 2; j++)
            for (int i = tx - 2; i <= tx + 2; i++)
                if (i >= 0 && j >= 0 && i < kTex && j < kTex && !Hidden(f, i, j)) return false;
        return true;
    }

    std::vector<FRGBA> Texels(Mint m) const {
        std::vector<FRGBA> t;
        if (app->GetMeshTextureSize(m) != kTex * kTex * 16) return t;
        t.resize(size_t(kTex) * kTex);
        std::memcpy(t.data(), app->GetMeshTextureDataPtr(m), t.size() * 16);
        return t;
    }

    int Extract(Mint m) {
        std::atomic<int> cancel{0};
        std::atomic<double> percent{-1};
        const int ok = app->ComputeTextures(m, &cancel, &percent);
        lastPercent = percent.load();
        return ok;
    }

    struct Score {
        int clean = 0, hidden = 0, hiddenFilled = 0;
        double rms = 0;
    };
    // RMS over the channels of the texels clean at frame f (or at any of
    // the frames with f = -1), against the plane's shade.
    // A texel is empty when its read-out is zero: alpha 0, or in the
    // colour-spread mode (whose alpha is the tweak of the statistic) colour 0.
    static bool Filled(const FRGBA& c, int mode) {
        return mode == 1 ? (c.r != 0 || c.g != 0 || c.b != 0) : c.a != 0;
    }
    Score Compare(const std::vector<FRGBA>& tex, int f, int mode = 2) const {
        Score s;
        double sum = 0;
        for (int ty = 0; ty < kTex; ty++)
            for (int tx = 0; tx < kTex; tx++) {
                const FRGBA& c = tex[size_t(ty) * kTex + tx];
                bool clean = false, deep = true;
                for (int g = 0; g < int(frames.size()); g++)
                    if (f < 0 || g == f) {
                        clean = clean || Clean(g, tx, ty);
                        deep = deep && DeepHidden(g, tx, ty);
                    }
                if (clean) {
                    const std::array<double, 3> want = PlaneShade(TexelUV(tx, ty));
                    sum += (c.r - want[0]) * (c.r - want[0]) + (c.g - want[1]) * (c.g - want[1]) +
                           (c.b - want[2]) * (c.b - want[2]);
                    s.clean++;
                }
                if (deep) {
                    s.hidden++;
                    if (Filled(c, mode)) s.hiddenFilled++;
                }
            }
        s.rms = s.clean ? std::sqrt(sum / (3.0 * s.clean)) : 1e9;
        return s;
    }

    ShotTruth truth;
    MeshShade shade = Shade;
    bool withBox = true;  // set before Make: the box stands on the plane
    // Set before Make: a dolly along dollyDir in place of the orbit, and
    // per-frame exposure gains.
    bool dolly = false;
    double dollyTravel = 40;
    Vector dollyDir{1, 0, 0};
    std::vector<double> gains;
    // Set before Make: more surfaces for the footage, placed from the first pose.
    std::function<std::vector<MeshFootageTri>(const Transform&)> extra;
    bool sphere = false;
    int w = kW, h = kH;
    std::unique_ptr<SolverLensEngine> lens;
    TempDir dir;
    ShInt shot = 0;
    Box box;
    std::vector<MeshFootageTri> scene;
    std::vector<MeshFootageFrame> frames;
    std::vector<std::string> files;
    // Runs the texture extraction of mesh m (-1: every mesh) through its
    // progress dialog, pressing Cancel as the log first shows a line holding
    // cue, which must show.
    int RunCancellingOn(const char* cue, Mint m) {
        corvex::test::TestWindows windows;
        windows.templates[kProgressTemplate].controls = {{kProgressBar, "ProgressBar"},
                                                         {kProgressCancel, "Button"}};
        std::atomic<std::atomic<int>*> flag{nullptr};
        windows.afterInit = [&](HWND d) {
            flag.store(reinterpret_cast<CvxProgressive*>(GetWindowLongPtr(d, GWLP_USERDATA))->cancel);
        };
        struct CancelOnCue : corvex::test::RecordingLog {
            std::atomic<std::atomic<int>*>* flag = nullptr;
            const char* cue = nullptr;
            std::atomic<int> raised{0};
            void ForwardToStatus(const char* msg) override {
                RecordingLog::ForwardToStatus(msg);
                if (!std::strstr(msg, cue) || !flag->load()) return;
                flag->load()->store(1);
                raised.store(1);
            }
        } log;
        log.flag = &flag;
        log.cue = cue;
        Loggia* saved = loggia;
        loggia = &log;
        const int result = app->ComputeCancelableTexture(nullptr, m);
        loggia = saved;
        EXPECT_EQ(log.raised.load(), 1) << ::testing::PrintToString(log.Lines());
        return result;
    }

    Mint plane = -1, boxMesh = -1;
    double lastPercent = -1;
};

// Every fetch filter brings the plane's texture back within 1 grey level
// RMS where the frame sees it cleanly, and leaves the texels behind the box
// empty; without the box as an occluder those texels take the box's colour.
TEST_F(MulTexGenTest, OneFrameExtractsThePlaneAndHidesWhatTheBoxCovers) {
    Make(0);
    for (int filter : {0, 1, 2, 3}) {
        SCOPED_TRACE(filter);
        app->SetMeshTextureFilter(plane, filter);
        ASSERT_EQ(Extract(plane), 1);
        const std::vector<FRGBA> tex = Texels(plane);
        ASSERT_FALSE(tex.empty());
        const Score s = Compare(tex, 0);
        EXPECT_GT(s.clean, kTex * kTex / 4);
        EXPECT_GT(s.hidden, 100);
        EXPECT_LT(s.rms, kOneViewRms);
        EXPECT_EQ(s.hiddenFilled, 0);
        // The raw statistic is stored beside the texels.
        EXPECT_EQ(app->GetMeshTextureAlphaCount(plane), kTex * kTex);
    }
    app->SetMeshTextureBlockingMode(boxMesh, 0);
    ASSERT_EQ(Extract(plane), 1);
    const Score s = Compare(Texels(plane), 0);
    EXPECT_GT(s.hiddenFilled, s.hidden * 9 / 10);
    // The target keeps its shot; a shot-less mesh is given the active one.
    EXPECT_EQ(app->GetMeshTextureShot(plane), shot);
}

// The extracted texture is written to its file; over all meshes a mesh that
// does not create but holds a texture and a file name is written again.
TEST_F(MulTexGenTest, ExtractionWritesTheTextureFiles) {
    Make(0);
    const std::string planeFile = dir.file("plane_tex.tga"), boxFile = dir.file("box_tex.tga");
    app->SetMeshTextureFileName(plane, planeFile.c_str());
    ASSERT_EQ(Extract(plane), 1);
    FILE* f = std::fopen(planeFile.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const std::vector<FRGBA> extracted = Texels(plane);
    // Read back, the file gives the stored texture at 8 bits.
    ASSERT_EQ(app->ReadTextureFromFile(plane), 1);
    ASSERT_EQ(app->GetMeshCompactTextureSize(plane), kTex * kTex * 4);

    std::vector<FRGBA> boxTex(16, FRGBA{0.5f, 0.5f, 0.5f, 1});
    app->SetMeshTextureXRes(boxMesh, 4);
    app->SetMeshTextureYRes(boxMesh, 4);
    app->SetMeshTextureData(boxMesh, boxTex.data(), int(boxTex.size() * 16));
    app->SetMeshTextureFileName(boxMesh, boxFile.c_str());
    ASSERT_EQ(Extract(-1), 1);
    f = std::fopen(boxFile.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(Texels(plane).size(), extracted.size());
}

// The same scene filmed by a 360-degree camera: texels come back from the
// equirectangular frame, the box still hides what it covers.
TEST_F(MulTexGenTest, SphericalFramesExtractToo) {
    Make(0, 0, true);
    for (int filter : {0, 2}) {
        SCOPED_TRACE(filter);
        app->SetMeshTextureFilter(plane, filter);
        ASSERT_EQ(Extract(plane), 1);
        const Score s = Compare(Texels(plane), 0);
        EXPECT_GT(s.clean, kTex * kTex / 4);
        EXPECT_GT(s.hidden, 100);
        EXPECT_LT(s.rms, kOneViewRms);
        EXPECT_EQ(s.hiddenFilled, 0);
    }
}

// Two walls straight behind a 360-degree camera lie across the frame's seam:
// each of their faces reaches from one edge of the frame to the other. The
// near one, seen whole, comes back whole whether or not surfaces that can
// hide others are about; as one of them it hides the middle of the far one,
// whose texels there stay empty while the rest come back; and the surfaces
// in front of the camera are none the worse for them.
TEST_F(MulTexGenTest, FacesAcrossTheSphericalSeamExtractAndHide) {
    // Corners of the near wall (0-3) and the far one (4-7), u to the left of
    // the camera facing them, v up.
    Vector wall[8];
    const PoinT uv[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    auto quad = [&](int first, int surface) {
        MeshFootageTri a, b;
        const int ia[3] = {0, 1, 2}, ib[3] = {1, 3, 2};
        for (int k = 0; k < 3; k++) {
            a.p[k] = wall[first + ia[k]], a.uv[k] = uv[ia[k]];
            b.p[k] = wall[first + ib[k]], b.uv[k] = uv[ib[k]];
        }
        a.surface = b.surface = surface;
        return std::vector<MeshFootageTri>{a, b};
    };
    extra = [&](const Transform& C) {
        const Vector o = C.Offset();
        const Vector right = Vector(1, 0, 0) * C - o, up = Vector(0, 1, 0) * C - o,
                     back = Vector(0, 0, 1) * C - o;
        const double dist[2] = {25, 45}, halfW[2] = {12, 40}, halfH[2] = {9, 25};
        for (int k = 0; k < 2; k++) {
            const Vector c = o + back * dist[k];
            wall[4 * k + 0] = c + right * halfW[k] - up * halfH[k];
            wall[4 * k + 1] = c - right * halfW[k] - up * halfH[k];
            wall[4 * k + 2] = c + right * halfW[k] + up * halfH[k];
            wall[4 * k + 3] = c - right * halfW[k] + up * halfH[k];
        }
        std::vector<MeshFootageTri> out = quad(0, 2), far = quad(4, 3);
        out.insert(out.end(), far.begin(), far.end());
        return out;
    };
    shade = [](int surface, PoinT uv) { return surface == 1 ? Shade(1, uv) : PlaneShade(uv); };
    Make(0, 0, true);
    constexpr int T = 64;
    Mint walls[2];
    for (int k = 0; k < 2; k++) {
        const Mint m = walls[k] = app->NewMesh();
        for (int i = 0; i < 4; i++)
            app->SetMeshVertex(m, i, wall[4 * k + i]), app->SetMeshTextureCoord(m, i, uv[i]);
        app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
        app->SetMeshFace(m, 1, Face{7, 1, 3, 2});
        app->SetMeshTextureCreate(m, 1);
        app->SetMeshTextureShot(m, shot);
        app->SetMeshTextureXRes(m, T);
        app->SetMeshTextureYRes(m, T);
        app->SetMeshTextureFilter(m, 0);
    }
    auto score = [&](Mint m, int& filled, double& rms) {
        const FRGBA* t = static_cast<const FRGBA*>(app->GetMeshTextureDataPtr(m));
        double sum = 0;
        filled = 0;
        for (int ty = 1; ty < T - 1; ty++)
            for (int tx = 1; tx < T - 1; tx++) {
                const FRGBA& c = t[ty * T + tx];
                if (c.a == 0) continue;
                filled++;
                const std::array<double, 3> want = PlaneShade(PoinT((tx + 0.5) / T, (ty + 0.5) / T));
                sum += (c.r - want[0]) * (c.r - want[0]) + (c.g - want[1]) * (c.g - want[1]) +
                       (c.b - want[2]) * (c.b - want[2]);
            }
        rms = std::sqrt(sum / (3.0 * std::max(filled, 1)));
    };
    // Nothing blocks; the plane and the box in front of the camera; they and the near wall.
    for (int blocking : {0, 1, 2}) {
        SCOPED_TRACE(blocking);
        app->SetMeshTextureBlockingMode(plane, blocking > 0);
        app->SetMeshTextureBlockingMode(boxMesh, blocking > 0);
        app->SetMeshTextureBlockingMode(walls[0], blocking > 1);
        ASSERT_EQ(Extract(walls[0]), 1);
        ASSERT_EQ(app->GetMeshTextureSize(walls[0]), T * T * 16);
        int filled;
        double rms;
        score(walls[0], filled, rms);
        EXPECT_EQ(filled, (T - 2) * (T - 2));
        EXPECT_LT(rms, 2 * kGreyLevel);
    }

    // The far wall behind the near one: a texel is hidden when the near wall
    // lies on its ray; deeply so when every texel within three is (past the
    // hole fill's ring and the near wall's straight top and bottom edges,
    // which bow by some two texels in the frame).
    ASSERT_EQ(Extract(walls[1]), 1);
    ASSERT_EQ(app->GetMeshTextureSize(walls[1]), T * T * 16);
    const Vector o = Pose(0).Offset();
    const std::vector<MeshFootageTri> nearWall = quad(0, 2);
    auto point = [&](int tx, int ty) {
        const double u = (tx + 0.5) / T, v = (ty + 0.5) / T;
        return wall[4] + (wall[5] - wall[4]) * u + (wall[6] - wall[4]) * v;
    };
    auto hidden = [&](int tx, int ty) {
        const Vector x = point(tx, ty);
        double t, b1, b2;
        return MeshFootageHit(nearWall, o, Normalized(x - o), t, b1, b2) >= 0 && t < Length(x - o);
    };
    const FRGBA* t = static_cast<const FRGBA*>(app->GetMeshTextureDataPtr(walls[1]));
    int deep = 0, deepFilled = 0, seen = 0, seenFilled = 0;
    double sum = 0;
    for (int ty = 3; ty < T - 3; ty++)
        for (int tx = 3; tx < T - 3; tx++) {
            bool allHidden = true, noneHidden = true;
            for (int j = ty - 3; j <= ty + 3; j++)
                for (int i = tx - 3; i <= tx + 3; i++) {
                    const bool h = hidden(i, j);
                    allHidden = allHidden && h;
                    noneHidden = noneHidden && !h;
                }
            const FRGBA& c = t[ty * T + tx];
            if (allHidden) deep++, deepFilled += c.a != 0;
            if (!noneHidden) continue;
            seen++;
            if (c.a == 0) continue;
            seenFilled++;
            const std::array<double, 3> want = PlaneShade(PoinT((tx + 0.5) / T, (ty + 0.5) / T));
            sum += (c.r - want[0]) * (c.r - want[0]) + (c.g - want[1]) * (c.g - want[1]) +
                   (c.b - want[2]) * (c.b - want[2]);
        }
    ASSERT_GT(deep, 200);
    ASSERT_GT(seen, 1000);
    EXPECT_EQ(deepFilled, 0);
    EXPECT_EQ(seenFilled, seen);
    EXPECT_LT(std::sqrt(sum / (3.0 * std::max(seenFilled, 1))), 2 * kGreyLevel);

    // The plane in front of the camera is none the worse for the walls behind it.
    std::vector<FRGBA> planeTex[2];
    for (int k = 0; k < 2; k++) {
        app->SetMeshTextureBlockingMode(walls[0], k);
        app->SetMeshTextureBlockingMode(walls[1], k);
        ASSERT_EQ(Extract(plane), 1);
        planeTex[k] = Texels(plane);
        ASSERT_EQ(planeTex[k].size(), size_t(kTex) * kTex);
    }
    EXPECT_EQ(std::memcmp(planeTex[0].data(), planeTex[1].data(), planeTex[0].size() * sizeof(FRGBA)), 0);
}

// A mesh without texture coordinates receives the 360-degree frame's own
// projection, faces across the seam included: with the frame's resolution,
// texel (tx, ty) holds pixel (tx, ty) where the frame shows the wall behind
// the camera, and texels where it shows no wall stay empty. The wall is cut
// into small cells, so that its faces follow the frame's curved mapping.
TEST_F(MulTexGenTest, WithoutTextureCoordinatesFacesAcrossTheSeamTakeTheirOwnTexels) {
    constexpr int kCols = 10, kRows = 6;
    std::vector<Vector> grid;
    extra = [&](const Transform& C) {
        const Vector o = C.Offset();
        const Vector right = Vector(1, 0, 0) * C - o, up = Vector(0, 1, 0) * C - o,
                     back = Vector(0, 0, 1) * C - o;
        for (int j = 0; j <= kRows; j++)
            for (int i = 0; i <= kCols; i++)
                grid.push_back(o + back * 25 + right * (20 - 40.0 * i / kCols) +
                               up * (-12 + 24.0 * j / kRows));
        std::vector<MeshFootageTri> out;
        for (int j = 0; j < kRows; j++)
            for (int i = 0; i < kCols; i++) {
                const int a = j * (kCols + 1) + i;
                MeshFootageTri t0, t1;
                t0.p[0] = grid[size_t(a)], t0.p[1] = grid[size_t(a + 1)],
                t0.p[2] = grid[size_t(a + kCols + 1)];
                t1.p[0] = grid[size_t(a + 1)], t1.p[1] = grid[size_t(a + kCols + 2)],
                t1.p[2] = grid[size_t(a + kCols + 1)];
                t0.surface = t1.surface = 2;
                out.push_back(t0), out.push_back(t1);
            }
        return out;
    };
    // The wall is one flat colour.
    shade = [](int surface, PoinT uv) {
        return surface == 2 ? std::array<double, 3>{0.6, 0.3, 0.5} : Shade(surface, uv);
    };
    Make(0, 0, true);
    const Mint m = app->NewMesh();
    for (size_t i = 0; i < grid.size(); i++) app->SetMeshVertex(m, int(i), grid[i]);
    int face = 0;
    for (int j = 0; j < kRows; j++)
        for (int i = 0; i < kCols; i++) {
            const int a = j * (kCols + 1) + i;
            app->SetMeshFace(m, face++, Face{7, a, a + 1, a + kCols + 1});
            app->SetMeshFace(m, face++, Face{7, a + 1, a + kCols + 2, a + kCols + 1});
        }
    ASSERT_EQ(app->MeshHasTextureCoords(m), 0);
    app->SetMeshTextureCreate(m, 1);
    app->SetMeshTextureShot(m, shot);
    app->SetMeshTextureXRes(m, w);
    app->SetMeshTextureYRes(m, h);
    app->SetMeshTextureFilter(m, 0);
    ASSERT_EQ(Extract(m), 1);
    ASSERT_EQ(app->GetMeshTextureSize(m), w * h * 16);
    const FRGBA* t = static_cast<const FRGBA*>(app->GetMeshTextureDataPtr(m));
    const auto& f = frames[0];
    int wall = 0, empty = 0, strays = 0;
    double sum = 0;
    for (int ty = 2; ty < h - 2; ty++)
        for (int tx = 0; tx < w; tx++) {
            // The frame's surfaces within two pixels, across the seam.
            int walls = 0;
            for (int j = ty - 2; j <= ty + 2; j++)
                for (int i = tx - 2; i <= tx + 2; i++) walls += f.surface[size_t(j) * w + (i + w) % w] == 2;
            const FRGBA& c = t[ty * w + tx];
            if (walls == 0) {
                empty++;
                strays += c.a != 0;
                continue;
            }
            if (walls < 25) continue;
            wall++;
            if (c.a == 0) {
                sum += 3;
                continue;
            }
            const auto& px = f.rgb[size_t(ty) * w + tx];
            const float got[3] = {c.r, c.g, c.b};
            for (int k = 0; k < 3; k++) sum += std::pow(got[k] - px[size_t(k)] / 255.0, 2);
        }
    ASSERT_GT(wall, 3000);
    ASSERT_GT(empty, w * h / 2);
    EXPECT_EQ(strays, 0);
    EXPECT_LT(std::sqrt(sum / (3.0 * wall)), 0.5 * kGreyLevel);
}

// Through a distorting lens: the vertices and samples go through the lens,
// the pixel rays of the occlusion pass come back through its inverse.
TEST_F(MulTexGenTest, DistortedFramesExtractToo) {
    Make(0, 0, false, 0.08);
    ASSERT_TRUE(LensModelIsDistorted(truth.cameras[0].lens));
    app->SetMeshTextureFilter(plane, 1);
    ASSERT_EQ(Extract(plane), 1);
    const Score s = Compare(Texels(plane), 0);
    EXPECT_GT(s.clean, kTex * kTex / 4);
    EXPECT_GT(s.hidden, 100);
    EXPECT_LT(s.rms, kOneViewRms);
    EXPECT_EQ(s.hiddenFilled, 0);
}

// Behind the progress dialog the run is one undo step, "Compute textures",
// that takes the texture away again.
TEST_F(MulTexGenTest, CancellableRunIsOneUndoStep) {
    Make(0);
    app->FlushUndo();
    ASSERT_EQ(app->ComputeCancelableTexture(nullptr, plane), 1);
    EXPECT_EQ(app->transState, 0);
    EXPECT_EQ(Texels(plane).size(), size_t(kTex) * kTex);
    RString step;
    ASSERT_EQ(app->UndoType(step, 0), 1);
    EXPECT_STREQ(static_cast<const char*>(step), "Compute textures");
    app->UndoScene(0);
    EXPECT_EQ(app->GetMeshHasTexture(plane), 0);
}

// A Cancel pressed after the run's last look at the flag, once every
// texture was stored and its file written, is no stop: the run answers
// finished and keeps its undo step, so the scene holds the texture the file
// on disk now holds. The Cancel lands as a texture file fails to be
// written: for the plane alone, its own; over all meshes, the box's, after
// the plane's file was written.
TEST_F(MulTexGenTest, CancelAfterTheTexturesAreWrittenIsNoStop) {
    Make(0);
    const std::string planeFile = dir.file("plane_tex.bmp");
    const std::string plain = dir.file("plain.txt");
    std::FILE* f = std::fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const std::string unwritable = plain + "/tex.bmp";

    auto run = [&](Mint m) {
        app->FlushUndo();
        return RunCancellingOn("could not be written", m);
    };
    auto keptAsStep = [&] {
        RString step;
        return app->UndoType(step, 0) == 1 && std::strcmp(step, "Compute textures") == 0;
    };

    {
        UndoSuspender quiet(app);
        app->SetMeshTextureFileName(plane, unwritable.c_str());
    }
    EXPECT_EQ(run(plane), 1);
    EXPECT_EQ(Texels(plane).size(), size_t(kTex) * kTex);
    EXPECT_TRUE(keptAsStep());

    std::vector<FRGBA> boxTex(size_t(kTex) * kTex, FRGBA{0.5f, 0.5f, 0.5f, 1});
    {
        UndoSuspender quiet(app);
        app->SetMeshTextureData(plane, nullptr, 0);
        app->SetMeshTextureFileName(plane, planeFile.c_str());
        app->SetMeshTextureXRes(boxMesh, kTex);
        app->SetMeshTextureYRes(boxMesh, kTex);
        app->SetMeshTextureData(boxMesh, boxTex.data(), int(boxTex.size() * 16));
        app->SetMeshTextureFileName(boxMesh, unwritable.c_str());
    }
    ASSERT_EQ(app->GetMeshHasTexture(plane), 0);
    EXPECT_EQ(run(-1), 1);
    EXPECT_TRUE(std::filesystem::exists(planeFile));
    EXPECT_EQ(Texels(plane).size(), size_t(kTex) * kTex);
    EXPECT_TRUE(keptAsStep());
}

// Over all meshes of two shots, a Cancel that lands between the shots,
// once the first shot's textures were stored and their files written: the
// files on disk are not undone, so the scene keeps what the first shot
// stored, as one undo step, and the run answers cancelled. The Cancel lands
// as the box's texture file of the first shot fails to be written, after
// the plane's was.
TEST_F(MulTexGenTest, CancelBetweenShotsKeepsWhatTheFilesHold) {
    Make(0);
    const std::string planeFile = dir.file("plane_tex.bmp");
    corvex::test::WriteFile(planeFile, "the texture before the run");
    const std::string plain = dir.file("plain.txt");
    corvex::test::WriteFile(plain, "");
    std::vector<FRGBA> boxTex(size_t(kTex) * kTex, FRGBA{0.5f, 0.5f, 0.5f, 1});
    {
        UndoSuspender quiet(app);
        app->NewShot();
        app->SetMeshTextureFileName(plane, planeFile.c_str());
        app->SetMeshTextureXRes(boxMesh, kTex);
        app->SetMeshTextureYRes(boxMesh, kTex);
        app->SetMeshTextureData(boxMesh, boxTex.data(), int(boxTex.size() * 16));
        app->SetMeshTextureFileName(boxMesh, (plain + "/tex.bmp").c_str());
    }
    ASSERT_EQ(app->NShot(), 2);

    // The meshes' making is a step of its own: the run's step holds the
    // run's records alone.
    app->Accept("Make the meshes");
    app->FlushUndo();
    ASSERT_EQ(app->PendingCount(), 0);
    const int result = RunCancellingOn("could not be written", -1);

    EXPECT_EQ(result, 0);
    ASSERT_NE(corvex::test::ReadFile(planeFile), "the texture before the run");
    EXPECT_EQ(Texels(plane).size(), size_t(kTex) * kTex);
    RString step;
    ASSERT_EQ(app->UndoType(step, 0), 1);
    EXPECT_STREQ(static_cast<const char*>(step), "Compute textures");
    app->UndoScene(0);
    ASSERT_EQ(app->NMesh(), 2);
    EXPECT_EQ(app->GetMeshHasTexture(plane), 0);
    app->RedoScene();
    EXPECT_EQ(Texels(plane).size(), size_t(kTex) * kTex);
}

// A run over every mesh cancelled before any shot stored a texture is a
// cancelled run, whatever was pending before it: no "Compute textures" step
// is made of records that are not the run's. The Cancel lands as the plane's
// shot, which has no camera, is refused.
TEST_F(MulTexGenTest, CancelBeforeAnythingIsStoredKeepsNoStep) {
    Make(0);
    {
        UndoSuspender quiet(app);
        app->NewShot();
    }
    ASSERT_EQ(app->NShot(), 2);
    ASSERT_LT(app->GetShotCamera(1), 0);
    app->Accept("Make the meshes");
    app->FlushUndo();
    // A change left pending before the run, as a caller outside any
    // transaction leaves it.
    app->SetMeshTextureShot(plane, 1);
    ASSERT_GT(app->PendingCount(), 0);

    const int result = RunCancellingOn("has no camera", -1);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(app->GetMeshHasTexture(plane), 0);
    RString step;
    EXPECT_NE(app->UndoType(step, 0), 1) << static_cast<const char*>(step);
    EXPECT_EQ(app->PendingCount(), 0);
}

// With the shot's keep-alpha on, samples carry the frame's alpha: where
// the frame is transparent the best view and the weighted average both
// leave the texel empty, elsewhere they read out as before; with it off the
// alpha plane is ignored.
TEST_F(MulTexGenTest, FrameAlphaWeighsTheSamples) {
    Make(0);
    MeshFootageFrame f = frames[0];
    f.alpha.assign(size_t(kW) * kH, 255);
    for (int y = 0; y < kH; y++)
        for (int x = 130; x < 170; x++) f.alpha[size_t(y) * kW + x] = 0;
    const std::string tga = dir.file("alpha.0001.tga");
    ASSERT_EQ(WriteMeshFrame(f, tga), 1);
    ASSERT_EQ(AttachSequence(*app, shot, {tga}), 1);
    {
        UndoSuspender quiet(app);
        app->SetShotKeepAlpha(shot, 1);
    }
    app->FlushShot(shot);
    app->SetMeshTextureFilter(plane, 0);
    // Keep-alpha off (-1) ignores the plane: the band fills like the rest.
    for (int mode : {2, 0, -1}) {
        SCOPED_TRACE(mode);
        if (mode < 0) {
            UndoSuspender quiet(app);
            app->SetShotKeepAlpha(shot, 0);
        }
        app->SetMeshTextureWantAlpha(plane, mode < 0 ? 2 : mode);
        ASSERT_EQ(Extract(plane), 1);
        const std::vector<FRGBA> tex = Texels(plane);
        ASSERT_FALSE(tex.empty());
        int inBand = 0, bandFilled = 0, outside = 0;
        double sum = 0;
        for (int ty = 0; ty < kTex; ty++)
            for (int tx = 0; tx < kTex; tx++) {
                PoinT q;
                if (!Clean(0, tx, ty) || !Project(0, TexelPoint(tx, ty), q)) continue;
                const FRGBA& c = tex[size_t(ty) * kTex + tx];
                if (q.x > 134 && q.x < 165) {
                    inBand++;
                    bandFilled += c.a != 0;
                } else if (q.x < 124 || q.x > 176) {
                    const std::array<double, 3> want = PlaneShade(TexelUV(tx, ty));
                    sum += (c.r - want[0]) * (c.r - want[0]) + (c.g - want[1]) * (c.g - want[1]) +
                           (c.b - want[2]) * (c.b - want[2]);
                    outside++;
                    ASSERT_EQ(c.a, 1.0f) << tx << " " << ty;
                }
            }
        ASSERT_GT(inBand, 300);
        ASSERT_GT(outside, 3000);
        EXPECT_EQ(bandFilled, mode < 0 ? inBand : 0);
        EXPECT_LT(std::sqrt(sum / (3.0 * outside)), kOneViewRms);
    }
}

// Three frames accumulate: texels the box hides on one frame are filled
// from another, the weighted average and the best view both stay within 3
// grey levels, and the colour-spread statistic of a consistent surface is
// near 0 (alpha near 1 under the default tweak).
TEST_F(MulTexGenTest, SeveralFramesAccumulate) {
    Make(2, 40);
    int hiddenFirstSeenLater = 0;
    for (int ty = 0; ty < kTex; ty++)
        for (int tx = 0; tx < kTex; tx++)
            if (DeepHidden(0, tx, ty) && (Clean(1, tx, ty) || Clean(2, tx, ty))) hiddenFirstSeenLater++;
    ASSERT_GT(hiddenFirstSeenLater, 20);

    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        app->SetMeshTextureWantAlpha(plane, mode);
        ASSERT_EQ(Extract(plane), 1);
        const std::vector<FRGBA> tex = Texels(plane);
        ASSERT_FALSE(tex.empty());
        const Score all = Compare(tex, -1, mode);
        EXPECT_LT(all.rms, 3 * kGreyLevel);
        EXPECT_EQ(all.hiddenFilled, 0);
        int filledLater = 0;
        for (int ty = 0; ty < kTex; ty++)
            for (int tx = 0; tx < kTex; tx++)
                if (DeepHidden(0, tx, ty) && (Clean(1, tx, ty) || Clean(2, tx, ty)) &&
                    Filled(tex[size_t(ty) * kTex + tx], mode))
                    filledLater++;
        EXPECT_EQ(filledLater, hiddenFirstSeenLater);
        if (mode == 1) {
            const float* raw = static_cast<const float*>(app->GetMeshTextureAlphaPtr(plane));
            ASSERT_NE(raw, nullptr);
            double worst = 0;
            for (int ty = 0; ty < kTex; ty++)
                for (int tx = 0; tx < kTex; tx++)
                    if (Clean(0, tx, ty) && Clean(1, tx, ty) && Clean(2, tx, ty))
                        worst = std::max(worst, double(raw[ty * kTex + tx]));
            EXPECT_LT(worst, 0.03);
        }
    }
    // Percent after the last of three frames: 2 x 100 / 3.
    EXPECT_NEAR(lastPercent, 200.0 / 3, 1e-9);
}

// Frames of different exposure from a camera dollying towards the plane:
// each texel's best view is the frame of the greatest weight, and its
// weighted mean weighs each frame's colour by exp(-falloff (1 - c^2)) x
// world size / depth, with c the cosine between the face's normal and the
// direction to its centroid and depth the centroid's distance along the
// view axis, both worked out here from the true poses. Texels next to the
// plane's diagonal, seen through both faces, are left out.
TEST_F(MulTexGenTest, WeightsFavourFaceOnAndNearViews) {
    withBox = false;
    dolly = true;
    // Down towards the plane and across it.
    dollyDir = Normalized(Vector(0.5, 1.6, -1.2));
    dollyTravel = 70;
    gains = {1.0, 0.3, 0.7};
    Make(2);
    const double size = app->GetObjWorldSize(app->GetShotCamera(shot));
    ASSERT_GT(size, 0);
    const Vector pv[4] = {{-kHalf, -kHalf, 0}, {kHalf, -kHalf, 0}, {-kHalf, kHalf, 0}, {kHalf, kHalf, 0}};
    const int face[2][3] = {{0, 1, 2}, {1, 3, 2}};
    double weight[3][2];
    for (int f = 0; f < 3; f++)
        for (int k = 0; k < 2; k++) {
            Vector c[3];
            for (int j = 0; j < 3; j++) c[j] = WorldToCamera(Pose(f), pv[face[k][j]], false);
            const Vector n = Normalized(Cross(c[1] - c[0], c[2] - c[0]));
            const double cosine = Dot(n, Normalized(c[0] + c[1] + c[2]));
            weight[f][k] = std::exp(-5 * (1 - cosine * cosine)) * size / (-(c[0].z + c[1].z + c[2].z) / 3);
        }
    // The weights must tell the frames apart for the test to mean anything.
    for (int k = 0; k < 2; k++) {
        const double lo = std::min({weight[0][k], weight[1][k], weight[2][k]});
        const double hi = std::max({weight[0][k], weight[1][k], weight[2][k]});
        ASSERT_GT(hi / lo, 1.3) << "face " << k;
    }
    app->SetMeshTextureFilter(plane, 0);
    app->SetMeshTextureBlockingMode(boxMesh, 0);  // the footage holds no box
    for (int mode : {2, 0}) {
        SCOPED_TRACE(mode);
        app->SetMeshTextureWantAlpha(plane, mode);
        ASSERT_EQ(Extract(plane), 1);
        const std::vector<FRGBA> tex = Texels(plane);
        ASSERT_EQ(tex.size(), size_t(kTex) * kTex);
        double sum = 0;
        int n = 0;
        for (int ty = 0; ty < kTex; ty++)
            for (int tx = 0; tx < kTex; tx++) {
                const PoinT uv = TexelUV(tx, ty);
                if (std::fabs(uv.x + uv.y - 1) < 3.0 / kTex) continue;
                if (!Clean(0, tx, ty) || !Clean(1, tx, ty) || !Clean(2, tx, ty)) continue;
                const int k = uv.x + uv.y < 1 ? 0 : 1;
                double gain = 0;
                if (mode == 2) {
                    int best = 0;
                    for (int f = 1; f < 3; f++)
                        if (weight[f][k] > weight[best][k]) best = f;
                    gain = gains[size_t(best)];
                } else {
                    double wsum = 0;
                    for (int f = 0; f < 3; f++) gain += weight[f][k] * gains[size_t(f)], wsum += weight[f][k];
                    gain /= wsum;
                }
                const std::array<double, 3> want = PlaneShade(uv);
                const FRGBA& c = tex[size_t(ty) * kTex + tx];
                const float got[3] = {c.r, c.g, c.b};
                for (int i = 0; i < 3; i++) sum += std::pow(got[i] - gain * want[size_t(i)], 2);
                n++;
            }
        ASSERT_GT(n, kTex * kTex / 8);
        // About a fifth of a grey level; without the distance factor 1.6, without
        // the falloff 0.5.
        EXPECT_LT(std::sqrt(sum / (3.0 * n)), 0.4 * kGreyLevel);
    }
}

// The falloff preference is stored as given and held to its range of 0 to 10
// (no number: the factory 5), so such a falloff extracts the texels of the
// value it is held to. Unheld, no number made every texel no number, 1e300
// gave every sample a weight of 0 and -1e300 an infinite one.
TEST_F(MulTexGenTest, FalloffOutsideItsRangeIsHeldToIt) {
    Make(2, 40);
    const struct {
        double set, held;
    } cases[] = {{NAN, 5}, {-1e300, 0}, {-INFINITY, 0}, {1e300, 10}, {INFINITY, 10}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.set);
        std::vector<FRGBA> tex[2];
        for (int i = 0; i < 2; i++) {
            SetPrefD(238, i == 0 ? k.held : k.set);
            ASSERT_EQ(Extract(plane), 1);
            tex[i] = Texels(plane);
            ASSERT_EQ(tex[i].size(), size_t(kTex) * kTex);
        }
        EXPECT_EQ(std::memcmp(tex[0].data(), tex[1].data(), tex[0].size() * sizeof(FRGBA)), 0);
        EXPECT_LT(Compare(tex[1], -1, 0).rms, 3 * kGreyLevel);
    }
}

// The camera's world size scales every sample's distance weight alike, so
// it cancels from each texel's best view and weighted mean: a world size of
// zero, below zero or no number (stored as given) extracts the texels of
// any positive one. Taken as it was, zero or no number weighed every sample
// as nothing (or no number) and a run that answered success replaced the
// texture with an empty one.
TEST_F(MulTexGenTest, WorldSizeOfNoUseWeighsLikeAnyOther) {
    Make(2, 40);
    const Pint camera = app->GetShotCamera(shot);
    ASSERT_GE(camera, 0);
    for (int mode : {2, 0}) {
        app->SetMeshTextureWantAlpha(plane, mode);
        app->SetObjWorldSize(camera, 1);
        ASSERT_EQ(Extract(plane), 1);
        const std::vector<FRGBA> want = Texels(plane);
        ASSERT_EQ(want.size(), size_t(kTex) * kTex);
        ASSERT_LT(Compare(want, -1, mode).rms, 3 * kGreyLevel);
        for (double size : {0.0, -4.0, double(NAN), double(INFINITY)}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", world size " << size);
            app->SetObjWorldSize(camera, size);
            ASSERT_EQ(Extract(plane), 1);
            const std::vector<FRGBA> got = Texels(plane);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(FRGBA)), 0);
        }
    }
}

// Odd, lopsided and single-texel resolutions: every texel whose centre's
// point the frame sees cleanly holds the plane's shade there.
TEST_F(MulTexGenTest, OddResolutionsSampleTheirTexelCentres) {
    withBox = false;
    Make(0);
    app->SetMeshTextureBlockingMode(boxMesh, 0);
    const struct { int w, h; } sizes[] = {{37, 23}, {1, 1}, {1, 40}, {53, 1}, {3, 2}};
    for (const auto& k : sizes) {
        SCOPED_TRACE(testing::Message() << k.w << " x " << k.h);
        app->SetMeshTextureXRes(plane, k.w);
        app->SetMeshTextureYRes(plane, k.h);
        ASSERT_EQ(Extract(plane), 1);
        ASSERT_EQ(app->GetMeshTextureSize(plane), k.w * k.h * 16);
        const FRGBA* t = static_cast<const FRGBA*>(app->GetMeshTextureDataPtr(plane));
        int n = 0;
        double sum = 0;
        for (int ty = 0; ty < k.h; ty++)
            for (int tx = 0; tx < k.w; tx++) {
                const PoinT uv((tx + 0.5) / k.w, (ty + 0.5) / k.h);
                PoinT q;
                if (!Project(0, Vector(-kHalf + 2 * kHalf * uv.x, -kHalf + 2 * kHalf * uv.y, 0), q)) continue;
                if (q.x < 4 || q.y < 4 || q.x > w - 5 || q.y > h - 5) continue;
                const FRGBA& c = t[ty * k.w + tx];
                ASSERT_EQ(c.a, 1.0f) << tx << ", " << ty;
                const std::array<double, 3> want = PlaneShade(uv);
                sum += (c.r - want[0]) * (c.r - want[0]) + (c.g - want[1]) * (c.g - want[1]) +
                       (c.b - want[2]) * (c.b - want[2]);
                n++;
            }
        ASSERT_GT(n, 0);
        EXPECT_LT(std::sqrt(sum / (3.0 * n)), kOneViewRms);
    }
}

// The texels are the same bytes on no pool, one thread and eight.
TEST_F(MulTexGenTest, SameOnAnyThreadCount) {
    Make(1, 30);
    std::vector<std::vector<FRGBA>> runs;
    for (int threads : {0, 1, 8}) {
        PoolScope pool(threads);
        ASSERT_EQ(Extract(plane), 1);
        runs.push_back(Texels(plane));
        ASSERT_EQ(runs.back().size(), size_t(kTex) * kTex);
    }
    EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * 16), 0);
    EXPECT_EQ(std::memcmp(runs[0].data(), runs[2].data(), runs[0].size() * 16), 0);
}

// A cancelled run, a run over an empty frame range, over a frame whose file
// is gone, over frames of one pixel or over footage that cannot be found
// answers 0 for the mesh and keeps the stored texture untouched; the log
// says why. Over all meshes an empty range is no failure.
TEST_F(MulTexGenTest, FailedRunsKeepWhatWasStored) {
    Make(1, 20);
    std::vector<FRGBA> before(size_t(kTex) * kTex, FRGBA{0.25f, 0.5f, 0.75f, 1});
    app->SetMeshTextureData(plane, before.data(), int(before.size() * 16));
    auto unchanged = [&] {
        const std::vector<FRGBA> now = Texels(plane);
        return now.size() == before.size() && std::memcmp(now.data(), before.data(), now.size() * 16) == 0;
    };
    {
        std::atomic<int> cancel{1};
        std::atomic<double> percent{0};
        EXPECT_EQ(app->ComputeTextures(plane, &cancel, &percent), 0);
        EXPECT_EQ(app->ComputeTextures(-1, &cancel, &percent), 0);
        EXPECT_TRUE(unchanged());
    }
    {
        // Frames 1 .. 0: nothing to take.
        LogScope log;
        UndoSuspender quiet(app);
        const int start = app->GetShotStart(shot), end = app->GetShotEnd(shot);
        app->SetShotStart(shot, 1);
        app->SetShotEnd(shot, 0);
        EXPECT_EQ(Extract(plane), 0);
        EXPECT_EQ(Extract(-1), 1);
        EXPECT_TRUE(unchanged());
        EXPECT_TRUE(log.Contains("no frame of shot")) << log.Text();
        app->SetShotStart(shot, start);
        app->SetShotEnd(shot, end);
    }
    // The second frame's file deleted: the sequence ends before it while the
    // shot keeps both frames, and that frame is not taken from the first's
    // pixels through the second camera.
    {
        ASSERT_EQ(std::remove(files[1].c_str()), 0);
        app->FlushShot(shot);
        LogScope log;
        EXPECT_EQ(Extract(plane), 0);
        EXPECT_TRUE(unchanged());
        EXPECT_TRUE(log.Contains("frame 1 of shot " + std::to_string(shot) + " could not be read"))
            << log.Text();
    }
    // Frames of one pixel: too small to fetch from, so no frame is taken.
    {
        MeshFootageFrame dot;
        dot.width = dot.height = 1;
        dot.rgb.assign(1, {128, 128, 128});
        dot.surface.assign(1, -1);
        for (const std::string& file : files) ASSERT_EQ(WriteMeshFrame(dot, file), 1);
        app->FlushShot(shot);
        ASSERT_EQ(app->GetWidth(shot), 1);
        LogScope log;
        EXPECT_EQ(Extract(plane), 0);
        EXPECT_TRUE(unchanged());
        EXPECT_TRUE(log.Contains("no frame of shot")) << log.Text();
    }
    // Footage that cannot be found: the shot serves only its stand-in.
    {
        UndoSuspender quiet(app);
        app->SetShotName(shot, dir.file("missing.0001.bmp").c_str());
    }
    app->FlushShot(shot);
    // Also through a lens correction, which warps the stand-in like a frame.
    for (double distort : {0.0, 0.03}) {
        SCOPED_TRACE(distort);
        {
            UndoSuspender quiet(app);
            app->SetShotPreDistort(shot, 0, distort);
        }
        LogScope log;
        EXPECT_EQ(Extract(plane), 0);
        EXPECT_EQ(Extract(-1), 0);
        EXPECT_TRUE(unchanged());
        EXPECT_TRUE(log.Contains("has no footage")) << log.Text();
    }
}

// Tilt limit 1 admits only exactly face-on triangles: the plane, seen at
// 45 degrees, receives nothing; a mesh whose texture shot is another shot
// receives nothing either and still hides the plane.
TEST_F(MulTexGenTest, TiltAndShotDecideWhoReceives) {
    Make(0);
    app->SetMeshTextureTiltLimit(plane, 1.0);
    ASSERT_EQ(Extract(plane), 1);
    std::vector<FRGBA> tex = Texels(plane);
    ASSERT_FALSE(tex.empty());
    for (const FRGBA& c : tex) ASSERT_EQ(c.a, 0);
    app->SetMeshTextureTiltLimit(plane, 0.1);

    app->SetMeshTextureCreate(boxMesh, 1);
    app->SetMeshTextureShot(boxMesh, shot + 1);
    ASSERT_EQ(Extract(-1), 1);
    EXPECT_EQ(app->GetMeshHasTexture(boxMesh), 0);
    const Score s = Compare(Texels(plane), 0);
    EXPECT_GT(s.hidden, 100);
    EXPECT_EQ(s.hiddenFilled, 0);
    EXPECT_LT(s.rms, kOneViewRms);
}

// A garbage spline over the left half of the frame masks what it covers
// when the plane's garbage switch is on; a spline attached to an object, or
// the switch off, masks nothing.
TEST_F(MulTexGenTest, GarbageSplinesMaskTheirSamples) {
    Make(0);
    const double A = app->GetShotAspect(shot);
    const PoinT a(-2 * A, -2), b(0, 2);
    const Spline sp = app->NewSpline(shot, 2, &a, &b);
    ASSERT_GE(sp, 0);
    ASSERT_LT(app->GetSplineObj(sp), 0);
    // Texels seen cleanly well left and well right of the frame's middle.
    auto side = [&](int tx, int ty) {
        PoinT q;
        if (!Clean(0, tx, ty) || !Project(0, TexelPoint(tx, ty), q)) return 0;
        return q.x < kW / 2 - 8 ? -1 : q.x > kW / 2 + 8 ? 1 : 0;
    };
    struct Case {
        int garbage;
        Pint owner;
        bool leftMasked;
    };
    for (const Case& c : {Case{1, -1, true}, Case{0, -1, false}, Case{1, truth.cameras[0].object, false}}) {
        SCOPED_TRACE(c.garbage * 10 + (c.owner >= 0));
        app->SetSplineObj(sp, c.owner);
        app->SetMeshTextureGarbageMask(plane, c.garbage);
        ASSERT_EQ(Extract(plane), 1);
        const std::vector<FRGBA> tex = Texels(plane);
        ASSERT_FALSE(tex.empty());
        int left = 0, leftFilled = 0, right = 0, rightFilled = 0;
        for (int ty = 0; ty < kTex; ty++)
            for (int tx = 0; tx < kTex; tx++) {
                const int k = side(tx, ty);
                const bool filled = tex[size_t(ty) * kTex + tx].a != 0;
                if (k < 0) left++, leftFilled += filled;
                if (k > 0) right++, rightFilled += filled;
            }
        ASSERT_GT(left, 500);
        ASSERT_GT(right, 500);
        EXPECT_EQ(rightFilled, right);
        EXPECT_EQ(leftFilled, c.leftMasked ? 0 : left);
    }
}

// A garbage matte whose outline memory ran out for fails the extraction
// instead of letting what it covers into the texture: with large requests
// refused from a range of sizes on, each run either fails or gives the
// texture made with memory to spare.
TEST_F(MulTexGenTest, AGarbageMatteWithoutMemoryFailsTheExtraction) {
    PoolScope inline_(0);
    Make(0);
    const double A = app->GetShotAspect(shot);
    // The left half of the frame, drawn with many corners so that its
    // outline needs larger lists than most of the extraction.
    const Spline sp = app->NewSpline(shot, 0, nullptr, nullptr);
    app->SetSplinePtPos(sp, 1, 0, PoinT(1, 0), 1, 1);
    std::vector<PoinT> edge;
    for (int i = 0; i < 200; i++) edge.push_back({-2 * A + 2 * A * i / 200.0, -2});
    for (int i = 0; i < 200; i++) edge.push_back({0, -2 + 4 * i / 200.0});
    for (int i = 0; i < 200; i++) edge.push_back({-2 * A * i / 200.0, 2});
    for (int i = 0; i < 200; i++) edge.push_back({-2 * A, 2 - 4 * i / 200.0});
    for (const PoinT& p : edge) {
        const int pt = app->AddSplinePt(sp);
        app->SetSplinePtCorner(sp, pt, 1);
        app->SetSplinePtPos(sp, pt, 0, p, 1, 0);
    }
    app->SetSplineObj(sp, -1);
    app->SetMeshTextureGarbageMask(plane, 1);
    ASSERT_EQ(Extract(plane), 1);
    const std::vector<FRGBA> want = Texels(plane);
    ASSERT_EQ(want.size(), size_t(kTex) * kTex);
    int failures = 0;
    for (size_t minBytes = 1 << 16; minBytes >= 1024; minBytes /= 2) {
        SCOPED_TRACE(testing::Message() << "requests of " << minBytes << " bytes on refused");
        int ok, refused;
        {
            corvex::test::RefusedReallocs shortOfMemory(minBytes);
            ok = Extract(plane);
            refused = shortOfMemory.Refused();
        }
        if (!ok) {
            failures++;
            EXPECT_GT(refused, 0);
            continue;
        }
        const std::vector<FRGBA> got = Texels(plane);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(FRGBA)), 0);
    }
    EXPECT_GT(failures, 0);
}

// A mesh without texture coordinates receives the frame's own projection:
// at the frame's resolution texel (tx, ty) holds pixel (tx, ty). Within a triangle the texels follow the
// screen-space triangle affinely, so the plane is cut into small cells, keeping the perspective's departure
// far below a grey level.
TEST_F(MulTexGenTest, WithoutTextureCoordinatesTheFrameIsProjected) {
    Make(0);
    const Mint m = CellPlane(50);
    ASSERT_EQ(app->MeshHasTextureCoords(m), 0);
    app->SetMeshTextureCreate(m, 1);
    app->SetMeshTextureShot(m, shot);
    app->SetMeshTextureXRes(m, kW);
    app->SetMeshTextureYRes(m, kH);
    app->SetMeshTextureFilter(m, 0);
    app->SetMeshTextureBlockingMode(boxMesh, 0);
    app->SetMeshTextureBlockingMode(plane, 0);
    ASSERT_EQ(Extract(m), 1);
    ASSERT_EQ(app->GetMeshTextureSize(m), kW * kH * 16);
    const FRGBA* t = static_cast<const FRGBA*>(app->GetMeshTextureDataPtr(m));
    const auto& f = frames[0].rgb;
    int checked = 0;
    double sum = 0;
    for (int ty = 8; ty < kH - 8; ty++)
        for (int tx = 8; tx < kW - 8; tx++) {
            bool plain = true;
            for (int j = ty - 2; j <= ty + 2 && plain; j++)
                for (int i = tx - 2; i <= tx + 2 && plain; i++)
                    plain = frames[0].surface[size_t(j) * kW + i] == 0;
            if (!plain) continue;
            // Texel (tx, ty)'s centre is pixel (tx, ty)'s centre.
            for (int c = 0; c < 3; c++) {
                const double want = f[size_t(ty) * kW + tx][size_t(c)] / 255.0;
                const double got = c == 0   ? t[ty * kW + tx].r
                                   : c == 1 ? t[ty * kW + tx].g
                                            : t[ty * kW + tx].b;
                sum += (got - want) * (got - want);
            }
            checked++;
        }
    ASSERT_GT(checked, 5000);
    EXPECT_LT(std::sqrt(sum / (3.0 * checked)), 0.25 * kGreyLevel);
}

// A camera map made at a frame, extracted from that frame at its resolution
// and turned into an image under the default flip code gives the frame back:
// coordinates, texels and image rows agree on which way is up.
TEST_F(MulTexGenTest, CameraMappedTextureImageIsTheFrame) {
    Make(0);
    const Mint m = CellPlane(50);
    ASSERT_EQ(app->ApplyCameraMap(m, app->GetShotCamera(shot), 0), 1);
    app->SetMeshTextureCreate(m, 1);
    app->SetMeshTextureShot(m, shot);
    app->SetMeshTextureXRes(m, kW);
    app->SetMeshTextureYRes(m, kH);
    app->SetMeshTextureFilter(m, 0);
    app->SetMeshTextureBlockingMode(boxMesh, 0);
    app->SetMeshTextureBlockingMode(plane, 0);
    ASSERT_EQ(Extract(m), 1);
    ImgBuffer* img = app->GetMeshTextureImage(m);
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(img->Wid(), kW);
    ASSERT_EQ(img->Hei(), kH);
    const auto& f = frames[0];
    int checked = 0;
    double sum = 0;
    std::vector<unsigned char> row(size_t(kW) * 3);
    for (int y = 8; y < kH - 8; y++) {
        img->GetPix(0, y, kW, row.data());
        for (int x = 8; x < kW - 8; x++) {
            bool plain = true;
            for (int j = y - 2; j <= y + 2 && plain; j++)
                for (int i = x - 2; i <= x + 2 && plain; i++) plain = f.surface[size_t(j) * kW + i] == 0;
            if (!plain) continue;
            // 8-bit rows of blue, green, red.
            for (int c = 0; c < 3; c++)
                sum += std::pow(
                    (row[size_t(x) * 3 + 2 - size_t(c)] - f.rgb[size_t(y) * kW + x][size_t(c)]) / 255.0, 2);
            checked++;
        }
    }
    img->OptRelease();
    ASSERT_GT(checked, 5000);
    EXPECT_LT(std::sqrt(sum / (3.0 * checked)), 0.5 * kGreyLevel);
}

// Image runs: clamped to the frame, cut at multiples of 64; in spherical
// mode a run as wide as half the frame wraps across the seam.
TEST_F(MulTexGenTest, ImageRunsClampCutAndWrap) {
    const Mint m = app->NewMesh();
    (void)m;
    struct Case {
        int spherical, x0, x1;
        std::vector<std::pair<int, int>> runs;
    };
    const std::vector<Case> cases = {
        {0,
         10,
         600,
         {{10, 64},
          {64, 128},
          {128, 192},
          {192, 256},
          {256, 320},
          {320, 384},
          {384, 448},
          {448, 512},
          {512, 576},
          {576, 600}}},
        {0, -5, 20, {{0, 20}}},
        {0, 990, 1200, {{990, 1000}}},
        {1,
         10,
         600,
         {{599, 640}, {640, 704}, {704, 768}, {768, 832}, {832, 896}, {896, 960}, {960, 1000}, {0, 9}}},
        {1, 10, 400, {{10, 64}, {64, 128}, {128, 192}, {192, 256}, {256, 320}, {320, 384}, {384, 400}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spherical * 100000 + c.x0 * 1000 + c.x1);
        MulTexGen gen(app, 0, nullptr, nullptr);
        gen.spherical = c.spherical;
        gen.Build(-1);
        gen.width = 1000, gen.height = 20;
        MTGMesh& mesh = *gen.meshes[0];
        mesh.Accumulate(&gen.occlusion);  // no triangles: only the rows are made
        mesh.MakeRunImg(c.x0, c.x1, 5, 7);
        mesh.MakeRunImg(c.x0, c.x1, -1, 7);
        mesh.MakeRunImg(c.x0, c.x1, 20, 7);
        std::vector<std::pair<int, int>> got;
        for (const MTGRun& r : mesh.Row(5).runs) {
            got.push_back({r.start, r.end});
            EXPECT_EQ(r.tri, 7);
        }
        EXPECT_EQ(got, c.runs);
        for (int row = 0; row < 20; row++) {
            if (row == 5) continue;
            EXPECT_TRUE(mesh.Row(row).runs.empty()) << row;
        }
    }
}

}  // namespace mul_tex_gen_test

namespace mul_tex_gen_test {

// The plane carries a detailed photograph (a 512 x 512 crop of a painting
// from the ViSP image data, halved to 256 x 256), drawn bilinearly between
// its texel centres.
struct Photo {
    int side = 256;
    std::vector<float> rgb;  // row ty holds v = (ty + 0.5) / side
    bool Read(const char* path) {
        FILE* f = std::fopen(path, "rb");
        if (!f) return false;
        // "P6", width, height, maximum; '#' starts a comment line.
        auto number = [f]() {
            int c = std::fgetc(f);
            while (c == '#' || std::isspace(c)) {
                if (c == '#')
                    while (c != '\n' && c != EOF) c = std::fgetc(f);
                c = std::fgetc(f);
            }
            int v = 0, digits = 0;
            for (; c >= '0' && c <= '9' && digits < 6; c = std::fgetc(f), digits++) v = 10 * v + (c - '0');
            return digits ? v : -1;
        };
        const bool magic = std::fgetc(f) == 'P' && std::fgetc(f) == '6';
        const int pw = magic ? number() : -1, ph = magic ? number() : -1, maxv = magic ? number() : -1;
        const bool head = maxv == 255 && pw >= 2 * side && ph >= 2 * side;
        std::vector<unsigned char> bytes(head ? size_t(pw) * ph * 3 : 0);
        const bool ok = head && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
        std::fclose(f);
        if (!ok) return false;
        // Each texel the mean of 2 x 2 pixels of the photograph's corner.
        rgb.resize(size_t(side) * side * 3);
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++)
                for (int c = 0; c < 3; c++) {
                    int sum = 0;
                    for (int j = 0; j < 2; j++)
                        for (int i = 0; i < 2; i++)
                            sum += bytes[(size_t(2 * y + j) * pw + size_t(2 * x + i)) * 3 + size_t(c)];
                    rgb[(size_t(y) * side + size_t(x)) * 3 + size_t(c)] = float(sum) / (4 * 255.f);
                }
        return true;
    }
    double At(int x, int y, int c) const {
        x = std::clamp(x, 0, side - 1), y = std::clamp(y, 0, side - 1);
        return rgb[(size_t(y) * side + x) * 3 + c];
    }
    std::array<double, 3> Shade(PoinT uv) const {
        const double x = uv.x * side - 0.5, y = uv.y * side - 0.5;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        std::array<double, 3> out;
        for (int c = 0; c < 3; c++)
            out[size_t(c)] = (1 - fx) * (1 - fy) * At(x0, y0, c) + fx * (1 - fy) * At(x0 + 1, y0, c) +
                             (1 - fx) * fy * At(x0, y0 + 1, c) + fx * fy * At(x0 + 1, y0 + 1, c);
        return out;
    }
};

// Ten frames of the photographed plane from the orbit, where a texel spans
// about two pixels, extracted to 256 x 256: as close to the photograph as OpenCV's inverse warp of each frame
// onto the texture grid (texel centres on whole numbers), averaged over the frames, to within 1 dB. Texels
// half a texel off cost several dB on this texture; rows in the wrong order, tens.
TEST_F(MulTexGenTest, ExtractionMatchesAnInverseWarpAverage) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "no cv2";
    static Photo photo;
    if (!photo.Read("/usr/share/visp-images-data/ViSP-images/Klimt/Klimt.ppm"))
        GTEST_SKIP() << "visp-images-data missing";
    shade = [](int, PoinT uv) { return photo.Shade(uv); };
    withBox = false;
    w = 960, h = 540;
    Make(9, 30);
    const int T = photo.side;
    app->SetMeshTextureXRes(plane, T);
    app->SetMeshTextureYRes(plane, T);
    app->SetMeshTextureFilter(plane, 0);
    app->SetMeshTextureWantAlpha(plane, 2);
    ASSERT_EQ(Extract(plane), 1);
    ASSERT_EQ(app->GetMeshTextureSize(plane), T * T * 16);
    const FRGBA* tex = static_cast<const FRGBA*>(app->GetMeshTextureDataPtr(plane));

    // The frames and, per frame, where the plane's corners land: the texture
    // grid's corners lie half a texel outside its first and last centres.
    std::ostringstream in;
    in.precision(17);
    in << T << " " << w << " " << h << " " << frames.size() << "\n";
    for (size_t f = 0; f < frames.size(); f++) {
        const std::string raw = dir.file("rgb." + std::to_string(f));
        FILE* out = std::fopen(raw.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(frames[f].rgb.data(), 3, frames[f].rgb.size(), out);
        std::fclose(out);
        in << raw;
        for (const PoinT uv : {PoinT(0, 0), PoinT(1, 0), PoinT(0, 1), PoinT(1, 1)}) {
            PoinT q;
            ASSERT_TRUE(Project(int(f), Vector(-kHalf + 2 * kHalf * uv.x, -kHalf + 2 * kHalf * uv.y, 0), q));
            in << " " << uv.x * T - 0.5 << " " << uv.y * T - 0.5 << " " << q.x << " " << q.y;
        }
        in << "\n";
    }
    const std::string avg = dir.file("cv_average");
    corvex::test::RunPython(R"(
import sys, numpy as np, cv2
lines = sys.stdin.read().split("\n")
T, w, h, n = map(int, lines[0].split())
acc = np.zeros((T, T, 3)); cnt = np.zeros((T, T))
for line in lines[1:1 + n]:
    p = line.split()
    v = np.array(p[1:], float).reshape(4, 4)
    H = cv2.getPerspectiveTransform(v[:, :2].astype(np.float32), v[:, 2:].astype(np.float32))
    img = np.fromfile(p[0], np.uint8).reshape(h, w, 3).astype(np.float32) / 255
    flags = cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP
    got = cv2.warpPerspective(img, H, (T, T), flags=flags, borderMode=cv2.BORDER_CONSTANT)
    seen = cv2.warpPerspective(np.ones((h, w), np.float32), H, (T, T), flags=flags,
                               borderMode=cv2.BORDER_CONSTANT) > 0.999
    acc[seen] += got[seen]; cnt[seen] += 1
out = np.zeros((T, T, 4), np.float32)
ok = cnt > 0
out[ok, :3] = acc[ok] / cnt[ok, None]; out[ok, 3] = 1
out.tofile(sys.argv[1])
)",
                            {avg}, in.str());
    const std::string bytes = corvex::test::ReadFile(avg);
    ASSERT_EQ(bytes.size(), size_t(T) * T * 16);
    const float* cv = reinterpret_cast<const float*>(bytes.data());

    double oursSq = 0, cvSq = 0;
    int n = 0;
    for (int ty = 0; ty < T; ty++)
        for (int tx = 0; tx < T; tx++) {
            const size_t i = size_t(ty) * T + tx;
            if (tex[i].a == 0 || cv[4 * i + 3] == 0) continue;
            const float ours[3] = {tex[i].r, tex[i].g, tex[i].b};
            for (int c = 0; c < 3; c++) {
                const double want = photo.At(tx, ty, c);
                oursSq += (ours[c] - want) * (ours[c] - want);
                cvSq += (cv[4 * i + size_t(c)] - want) * (cv[4 * i + size_t(c)] - want);
            }
            n++;
        }
    ASSERT_GT(n, T * T / 2);
    const double oursDb = 10 * std::log10(3.0 * n / oursSq), cvDb = 10 * std::log10(3.0 * n / cvSq);
    std::printf("extraction PSNR %.2f dB, OpenCV inverse-warp average %.2f dB over %d texels\n", oursDb, cvDb,
                n);
    EXPECT_GT(oursDb, cvDb - 1);
}

// Texture coordinates are outside data (files, scripts). A third face under the
// plane, whose corners are a sliver too thin for single precision (its grown
// sharp corner lies past the float range), or a corner that is no number or
// past any texture, must not reach an int cast of the texel scan: such a
// face takes no texels, and the plane's own faces still extract.
TEST_F(MulTexGenTest, WildTextureCoordinatesTakeNoTexels) {
    Make(0);
    const Vector corner[3] = {{-10, -10, -5}, {10, -10, -5}, {0, 10, -5}};
    for (int k = 0; k < 3; k++) app->SetMeshVertex(plane, 4 + k, corner[k]);
    app->SetMeshFace(plane, 2, Face{7, 4, 5, 6});
    const double nan = std::nan("");
    struct Case {
        PoinT uv[3];
    } cases[] = {
        {{{0, 0}, {1.0 / kTex, 0}, {2.0 / kTex, 1e-42}}}, {{{0.2, 0.2}, {nan, 0.5}, {0.4, 0.8}}},
        {{{0.2, 0.2}, {0.5, nan}, {0.4, 0.8}}},           {{{0.2, 0.2}, {1e300, 0.5}, {0.4, 0.8}}},
        {{{0.2, -1e300}, {0.6, 0.5}, {0.4, 0.8}}},        {{{0.2, 0.2}, {HUGE_VAL, 0.5}, {0.4, 0.8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.uv[1].x << ", " << c.uv[1].y);
        for (int k = 0; k < 3; k++) app->SetMeshTextureCoord(plane, 4 + k, c.uv[k]);
        ASSERT_EQ(Extract(plane), 1);
        const std::vector<FRGBA> tex = Texels(plane);
        ASSERT_FALSE(tex.empty());
        EXPECT_LT(Compare(tex, 0).rms, kOneViewRms);
    }
}

// A face may reach from the frame to just in front of the camera: its corner
// there projects inside the vertex limit (a million half-frames off centre)
// yet, on a frame 4400 pixels wide, more than 2^31 pixels out. The texel at
// that corner is no sample, and its pixel position must not be cast to an
// int by the occlusion test.
TEST_F(MulTexGenTest, TexelsProjectedPastTheIntRangeAreNoSamples) {
    w = 4400, h = 250;
    Make(0);
    const double F = 1 / std::tan(Fov(0) / 2);
    const Vector nearCam(9.9e5 / F * 1e-4, 0, -1e-4);
    const Vector corners[3] = {nearCam * Pose(0), {-kHalf, -kHalf, 0}, {kHalf, -kHalf, 0}};
    // The near corner's texture position is a texel's centre.
    const PoinT uv[3] = {{10.5 / kTex, 20.5 / kTex}, {0, 0}, {1, 0}};
    for (int k = 0; k < 3; k++) {
        app->SetMeshVertex(plane, 4 + k, corners[k]);
        app->SetMeshTextureCoord(plane, 4 + k, uv[k]);
    }
    app->SetMeshFace(plane, 2, Face{7, 4, 5, 6});
    app->SetMeshTextureTiltLimit(plane, 0);
    ASSERT_EQ(Extract(plane), 1);
    ASSERT_FALSE(Texels(plane).empty());
}

}  // namespace mul_tex_gen_test
