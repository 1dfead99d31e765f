// Vertex-animation caches: Blender's PC2 and MDD files give Blender's own
// positions, frame numbering and sample choice, axis modes and remaps, the
// MCX chunk walk and its refusals, read-only mappings, the manager's sharing
// and clean-up, the drawing cache fed per frame and the undoable change.

#include "engine/mesh/vtx_cache.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace vtx_cache_test {

using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::WriteFile;

const std::string kData = std::string(CORVEX_TEST_DATA) + "/vtxcache/";

// ---- Writers of the three layouts ----

void Put32(std::string& s, uint32_t v, bool big) {
    for (int i = 0; i < 4; i++) s += char(big ? v >> (24 - 8 * i) : v >> (8 * i));
}
void PutF(std::string& s, float f, bool big) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Put32(s, u, big);
}
void Put64(std::string& s, int64_t v) {
    for (int i = 0; i < 8; i++) s += char(uint64_t(v) >> (56 - 8 * i));
}

using Frames = std::vector<std::vector<float>>;  // per frame: x, y, z of each vertex

std::string Pc2(float start, int points, const Frames& frames) {
    std::string s("POINTCACHE2\0", 12);
    Put32(s, 1, false);
    Put32(s, uint32_t(points), false);
    PutF(s, start, false);
    PutF(s, 1.0f, false);
    Put32(s, uint32_t(frames.size()), false);
    for (const auto& f : frames)
        for (float v : f) PutF(s, v, false);
    return s;
}

std::string Mdd(const std::vector<float>& times, int points, const Frames& frames) {
    std::string s;
    Put32(s, uint32_t(times.size()), true);
    Put32(s, uint32_t(points), true);
    for (float t : times) PutF(s, t, true);
    for (const auto& f : frames)
        for (float v : f) PutF(s, v, true);
    return s;
}

// The 64-bit chunked layout with padding: 4-character tags and 32-bit values
// fill 8 bytes, the form type and first tag 12, strings a multiple of 8.
struct McxOptions {
    std::vector<int> times;
    std::vector<int> sizes;  // SIZE per frame; 0 writes none
    Frames data;             // empty frame: no FVCA
    std::string version = "0.1";
    int misalign = 0;  // bytes of an unknown chunk before the first FVCA
};

std::string Chunk4(const char* tag) { return std::string(tag, 4) + std::string(4, '\0'); }
std::string Int32(int v) {
    std::string s;
    Put32(s, uint32_t(v), true);
    return s + std::string(4, '\0');
}
std::string Str(const std::string& t) { return t + std::string(8 - t.size() % 8, '\0'); }

std::string Mcx(const McxOptions& o) {
    std::string head = "CACHVRSN" + std::string(4, '\0');
    Put64(head, 8);
    head += Str(o.version);
    head += Chunk4("STIM");
    Put64(head, 4);
    head += Int32(o.times.empty() ? 0 : o.times.front());
    head += Chunk4("ETIM");
    Put64(head, 4);
    head += Int32(o.times.empty() ? 0 : o.times.back());
    std::string s = Chunk4("FOR8");
    Put64(s, int64_t(head.size()));
    s += head;
    for (size_t f = 0; f < o.times.size(); f++) {
        std::string form = "MYCHTIME" + std::string(4, '\0');
        Put64(form, 4);
        form += Int32(o.times[f]);
        form += Chunk4("CHNM");
        Put64(form, 5);
        form += Str("mesh");
        if (o.sizes[f]) {
            form += Chunk4("SIZE");
            Put64(form, 4);
            form += Int32(o.sizes[f]);
        }
        if (f == 0 && o.misalign) {
            form += Chunk4("XTRA");
            Put64(form, o.misalign);
            form += std::string(size_t(o.misalign), 'x');
        }
        if (!o.data[f].empty()) {
            form += Chunk4("FVCA");
            Put64(form, int64_t(o.data[f].size() * 4));
            for (float v : o.data[f]) PutF(form, v, true);
        }
        s += Chunk4("FOR8");
        Put64(s, int64_t(form.size()));
        s += form;
    }
    return s;
}

// Two vertices, frame f at (f, 10 f, 100 f) and (-f, -2 f, -3 f).
Frames Ramp(int frames) {
    Frames out;
    for (int f = 0; f < frames; f++)
        out.push_back({float(f), 10.0f * f, 100.0f * f, float(-f), -2.0f * f, -3.0f * f});
    return out;
}

McxOptions GoodMcx(std::vector<int> times) {
    McxOptions o;
    o.times = times;
    o.sizes.assign(times.size(), 2);
    o.data = Ramp(int(times.size()));
    return o;
}

// Blender's own world positions (Z up): frame -> vertices.
std::map<int, std::vector<Vector>> BlenderPositions() {
    std::map<int, std::vector<Vector>> out;
    std::istringstream in(ReadFile(kData + "blender_pyramid.txt"));
    int frame, vertex;
    double x, y, z;
    while (in >> frame >> vertex >> x >> y >> z) {
        auto& v = out[frame];
        if (int(v.size()) <= vertex) v.resize(size_t(vertex) + 1);
        v[size_t(vertex)] = Vector(x, y, z);
    }
    return out;
}

class VtxCacheTest : public corvex::test::FreshSceneTest {
protected:
    void TearDown() override {
        vtxcachemgr.Flush();
        FreshSceneTest::TearDown();
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        WriteFile(path, bytes);
        return path;
    }
    // A fresh cache of the bytes, or null when refused.
    VtxCache* Fresh(const std::string& name, const std::string& bytes) {
        cache = std::make_unique<VtxCache>();
        return cache->Open(app, RString(Write(name, bytes).c_str())) ? cache.get() : nullptr;
    }
    Mint Pyramid() {
        const Mint m = app->NewMesh();
        const Vector v[5] = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}, {0.5, 1, 1.5}};
        for (int i = 0; i < 5; i++) app->SetMeshVertex(m, i, v[i]);
        const int f[6][3] = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}, {0, 3, 2}, {0, 2, 1}};
        for (int i = 0; i < 6; i++) app->SetMeshFace(m, i, Face{7, f[i][0], f[i][1], f[i][2]});
        return m;
    }
    TempDir dir;
    std::unique_ptr<VtxCache> cache;
};

// Blender 3.4's exporters: the PC2 file (Y up, start frame 3) read with axis
// mode 1 and the MDD file (Z up, times from 0) read as stored both give the
// positions Blender evaluates at every frame.
TEST_F(VtxCacheTest, BlenderFilesGiveBlendersPositions) {
    const auto truth = BlenderPositions();
    ASSERT_EQ(truth.size(), 5u);
    struct Case {
        const char* file;
        int firstFrame, axisMode;
    } cases[] = {{"blender_pyramid.pc2", 3, 1}, {"blender_pyramid.mdd", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        VtxCache vc;
        ASSERT_EQ(vc.Open(app, RString((kData + c.file).c_str())), 1);
        EXPECT_EQ(vc.firstFrame, c.firstFrame);
        EXPECT_EQ(vc.frameCount, 5);
        EXPECT_EQ(vc.vertexCount, 5);
        for (const auto& [frame, want] : truth) {
            const int at = c.firstFrame + frame - 3;
            EXPECT_EQ(vc.Handles(at), 1);
            std::vector<Vector> got(5);
            vc.Produce(at, RString(""), 5, got.data(), nullptr, Vector(1, 1, 1), c.axisMode);
            for (int i = 0; i < 5; i++) {
                EXPECT_NEAR(got[size_t(i)].x, want[size_t(i)].x, 2e-6) << frame << " " << i;
                EXPECT_NEAR(got[size_t(i)].y, want[size_t(i)].y, 2e-6) << frame << " " << i;
                EXPECT_NEAR(got[size_t(i)].z, want[size_t(i)].z, 2e-6) << frame << " " << i;
            }
        }
        EXPECT_EQ(vc.Handles(c.firstFrame - 1), 0);
        EXPECT_EQ(vc.Handles(c.firstFrame + 5), 0);
    }
}

// The MCX file written by our Python script from the chunk layout: first
// frame 1 from times 250, 500, ..., every frame's positions.
TEST_F(VtxCacheTest, McxFromItsScript) {
    VtxCache vc;
    ASSERT_EQ(vc.Open(app, RString((kData + "ramp.mcx").c_str())), 1);
    EXPECT_EQ(vc.firstFrame, 1);
    EXPECT_EQ(vc.frameCount, 4);
    EXPECT_EQ(vc.vertexCount, 3);
    EXPECT_EQ(vc.bigEndian, 1);
    for (int f = 0; f < 4; f++) {
        Vector got[3];
        vc.Produce(1 + f, RString(""), 3, got, nullptr, Vector(1, 1, 1), 0);
        for (int v = 0; v < 3; v++)
            EXPECT_EQ(got[v], Vector(f + v, 10 * f - v, 0.5 * f * v)) << f << " " << v;
    }
}

// First frames: PC2 rounds its start ties to even, MDD divides the first
// time by the first step in float, MCX by the mean step, to the nearest
// frame.
TEST_F(VtxCacheTest, FirstFrames) {
    const Frames two = Ramp(2);
    struct Case {
        const char* name;
        std::string bytes;
        int first;
    } cases[] = {
        {"a.pc2", Pc2(10.5f, 2, two), 10},          {"b.pc2", Pc2(11.5f, 2, two), 12},
        {"c.pc2", Pc2(-2.5f, 2, two), -2},          {"d.mdd", Mdd({0.04f, 0.08f}, 2, two), 1},
        {"e.mdd", Mdd({0.0f, 0.04f}, 2, two), 0},   {"f.mcx", Mcx(GoodMcx({250, 500})), 1},
        {"g.mcx", Mcx(GoodMcx({0, 250})), 0},       {"h.mcx", Mcx(GoodMcx({-500, 250, 1000})), -1},
        {"j.mcx", Mcx(GoodMcx({-1000, -250})), -1}, {"i.mcx", Mcx(GoodMcx({1000, 1750})), 1},
    };
    for (const Case& c : cases) {
        VtxCache* vc = Fresh(c.name, c.bytes);
        ASSERT_NE(vc, nullptr) << c.name;
        EXPECT_EQ(vc->firstFrame, c.first) << c.name;
        EXPECT_EQ(vc->vertexCount, 2) << c.name;
    }
}

// MCX frame times are whole ticks (6000 a second) rounded from each frame's
// exact time, so at the NTSC rates a step is a tick long or short: the first
// frame is the same as the exact rational time gives at every rate and start,
// including shots numbered from 1001 and before 0.
TEST_F(VtxCacheTest, McxFirstFrameAtFilmAndVideoRates) {
    const struct {
        int64_t num, den;
    } rates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {60000, 1001}, {60, 1}};
    const int starts[] = {-7, 0, 1, 2, 3, 1001, 1002, 2047};
    const int samples = 48;
    for (const auto& r : rates)
        for (int start : starts) {
            // Nearest whole tick of 6000 f den / num, halves up, in integers.
            std::vector<int> times;
            for (int f = start; f < start + samples; f++) {
                const int64_t a = 2 * 6000 * r.den * f + r.num, b = 2 * r.num;
                times.push_back(int(a >= 0 ? a / b : -((-a + b - 1) / b)));
            }
            // Also with a frame missing: its double step tells nothing of the rate.
            for (const int missing : {-1, 1, 20}) {
                std::vector<int> kept = times;
                if (missing >= 0) kept.erase(kept.begin() + missing);
                const std::string name = "r" + std::to_string(r.num) + "_" + std::to_string(start) + "_" +
                                         std::to_string(missing) + ".mcx";
                VtxCache* vc = Fresh(name, Mcx(GoodMcx(kept)));
                ASSERT_NE(vc, nullptr) << name;
                EXPECT_EQ(vc->firstFrame, start)
                    << r.num << "/" << r.den << " from " << start << " missing " << missing;
                EXPECT_EQ(vc->frameCount, int(kept.size())) << name;
            }
        }
}

// The samples: the exact one inside, the nearest at the ends; axis mode 1
// turns (1, 2, 3) into (1, -3, 2), and scale follows the turn; a remap entry
// that is negative or past the cache's vertices gives the zero vector. The
// float and double forms agree.
TEST_F(VtxCacheTest, ProduceSamplesTurnsScalesAndRemaps) {
    const Frames frames = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18}};
    VtxCache* vc = Fresh("s.pc2", Pc2(10, 2, frames));
    ASSERT_NE(vc, nullptr);
    struct Case {
        int frame, axis;
        Vector scale;
        std::vector<int> remap;  // empty: none
        std::vector<Vector> want;
    } cases[] = {
        {10, 0, {1, 1, 1}, {}, {{1, 2, 3}, {4, 5, 6}}},
        {5, 0, {1, 1, 1}, {}, {{1, 2, 3}, {4, 5, 6}}},
        {11, 0, {1, 1, 1}, {}, {{7, 8, 9}, {10, 11, 12}}},
        {12, 0, {1, 1, 1}, {}, {{13, 14, 15}, {16, 17, 18}}},
        {400, 0, {1, 1, 1}, {}, {{13, 14, 15}, {16, 17, 18}}},
        {INT_MIN, 0, {1, 1, 1}, {}, {{1, 2, 3}, {4, 5, 6}}},
        {10, 1, {1, 1, 1}, {}, {{1, -3, 2}, {4, -6, 5}}},
        {10, 7, {2, 2, 2}, {}, {{2, -6, 4}, {8, -12, 10}}},
        {10, 0, {1, -2, 0.5}, {}, {{1, -4, 1.5}, {4, -10, 3}}},
        {11,
         0,
         {1, 1, 1},
         {1, -1, 0, 2, 1 << 30},
         {{10, 11, 12}, {0, 0, 0}, {7, 8, 9}, {0, 0, 0}, {0, 0, 0}}},
        // Without a remap, outputs past the cache's vertices are zero too.
        {10, 0, {1, 1, 1}, {}, {{1, 2, 3}, {4, 5, 6}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        const int n = int(c.want.size());
        const int* remap = c.remap.empty() ? nullptr : c.remap.data();
        std::vector<Vector> d(size_t(n), Vector(9, 9, 9));
        std::vector<FVectoR> f(size_t(n), FVectoR(9, 9, 9));
        vc->Produce(c.frame, RString("m"), n, d.data(), remap, c.scale, c.axis);
        vc->Produce(c.frame, RString("m"), n, f.data(), remap, c.scale, c.axis);
        for (int k = 0; k < n; k++) {
            EXPECT_EQ(d[size_t(k)], c.want[size_t(k)]) << c.frame << " " << k;
            EXPECT_EQ(Vector(f[size_t(k)].x, f[size_t(k)].y, f[size_t(k)].z), c.want[size_t(k)])
                << c.frame << " " << k;
        }
    }
}

// The frames a cache holds, at the ends of the frame numbers: a first frame
// far below a request is no reason to hold it.
TEST_F(VtxCacheTest, HandlesAtTheEndsOfTheFrameNumbers) {
    struct Case {
        float start;
        int frame, held;
    } cases[] = {
        {-5, -5, 1},
        {-5, -3, 1},
        {-5, -2, 0},
        {-5, -6, 0},
        {-5, INT_MAX, 0},
        {-5, INT_MIN, 0},
        {-2147483648.0f, INT_MAX, 0},
        {-2147483648.0f, INT_MIN + 2, 1},
        {2147483520.0f, INT_MAX, 0},
        {2147483520.0f, 2147483522, 1},
        {2147483520.0f, INT_MIN, 0},
    };
    for (const Case& c : cases) {
        VtxCache* vc = Fresh("h.pc2", Pc2(c.start, 2, Ramp(3)));
        ASSERT_NE(vc, nullptr) << c.start;
        EXPECT_EQ(vc->Handles(c.frame), c.held) << c.start << " " << c.frame;
    }
}

// Refused files: each leaves the cache unusable (counts 0, no mapping), and
// only MCX files say why in the log.
TEST_F(VtxCacheTest, RefusedFiles) {
    const Frames two = Ramp(2);
    const std::string pc2 = Pc2(1, 2, two);
    std::string badVersion = pc2;
    badVersion[12] = 2;
    std::string badSignature = pc2;
    badSignature[3] = 'X';
    std::string manyPoints = pc2;
    manyPoints[19] = 0x40;  // 2^30 + 2 points
    auto mcx = [](auto edit) {
        McxOptions o = GoodMcx({250, 500});
        edit(o);
        return Mcx(o);
    };
    std::string negativeChunk = Mcx(GoodMcx({250, 500}));
    const size_t fvca = negativeChunk.find("FVCA");
    std::string hugeChunk = negativeChunk;
    for (int i = 0; i < 8; i++) negativeChunk[fvca + 8 + size_t(i)] = char(0xff);
    hugeChunk[fvca + 8] = 0x10;
    std::string negativeForm = Mcx(GoodMcx({250, 500}));
    const size_t form = negativeForm.find("FOR8", 8);
    for (int i = 0; i < 8; i++) negativeForm[form + 8 + size_t(i)] = char(0xff);
    std::string negativeHeader = Mcx(GoodMcx({250, 500}));
    negativeHeader[8] = char(0x80);
    struct Case {
        const char* name;
        std::string bytes;
        const char* log;  // null: nothing logged
    } cases[] = {
        {"long.pc2", pc2 + "x", nullptr},
        {"short.pc2", pc2.substr(0, pc2.size() - 1), nullptr},
        {"version.pc2", badVersion, nullptr},
        {"signature.pc2", badSignature, nullptr},
        {"points.pc2", manyPoints, nullptr},
        {"seven.pc2", pc2.substr(0, 7), nullptr},
        {"empty.pc2", Pc2(1, 0, {}), nullptr},
        {"nan.pc2", Pc2(std::numeric_limits<float>::quiet_NaN(), 2, two), nullptr},
        {"huge.pc2", Pc2(3e9f, 2, two), nullptr},
        {"one.mdd", Mdd({0.0f}, 2, Ramp(1)), nullptr},
        {"long.mdd", Mdd({0.0f, 0.04f}, 2, two) + "xxxx", nullptr},
        {"equal.mdd", Mdd({0.04f, 0.04f}, 2, two), nullptr},
        {"anim.obj", pc2, nullptr},
        {"anim.abc", pc2, nullptr},
        {"first.mcx", "FOR4" + Mcx(GoodMcx({250, 500})).substr(4), "didn't start with FOR8 tag"},
        {"version.mcx", mcx([](McxOptions& o) { o.version = "0.2"; }), "bad version string"},
        {"single.mcx", Mcx(GoodMcx({250})), nullptr},
        {"equal.mcx", Mcx(GoodMcx({250, 250})), "the first two frame times are equal"},
        {"nosize.mcx", mcx([](McxOptions& o) {
             o.sizes = {0, 0};
         }),
         "no mesh vertex count present"},
        {"nodata.mcx", mcx([](McxOptions& o) { o.data[1].clear(); }), "no vertex data present"},
        {"inexact.mcx", mcx([](McxOptions& o) { o.data[1].resize(3); }), "inexact amount of vertex data"},
        {"changing.mcx", mcx([](McxOptions& o) {
             o.sizes = {2, 1};
             o.data[1].resize(3);
         }),
         "vertex count missing or changing between frames"},
        {"aligned.mcx", mcx([](McxOptions& o) { o.misalign = 2; }), "vtx data isn't aligned"},
        {"negative.mcx", negativeChunk, "chunk size out of range"},
        {"beyond.mcx", hugeChunk, "chunk size out of range"},
        {"form.mcx", negativeForm, "frame size out of range"},
        {"header.mcx", negativeHeader, "header size out of range"},
        {"cut.mcx", Mcx(GoodMcx({250, 500})).substr(0, 300), "frame size out of range"},
    };
    for (const Case& c : cases) {
        corvex::test::RecordingLog log;
        Loggia* before = loggia;
        loggia = &log;
        VtxCache* vc = Fresh(c.name, c.bytes);
        loggia = before;
        EXPECT_EQ(vc, nullptr) << c.name;
        EXPECT_EQ(cache->frameCount, 0) << c.name;
        EXPECT_EQ(cache->vertexCount, 0) << c.name;
        EXPECT_EQ(cache->mapping, nullptr) << c.name;
        EXPECT_EQ(cache->fd, -1) << c.name;
        if (c.log)
            EXPECT_TRUE(log.Shows(c.log)) << c.name;
        else
            EXPECT_FALSE(log.Shows("MCX")) << c.name;
    }
    // A folder and a missing file open nothing either.
    VtxCache vc;
    EXPECT_EQ(vc.Open(app, RString(dir.path().c_str())), 0);
    EXPECT_EQ(vc.Open(app, RString(dir.file("absent.pc2").c_str())), 0);
    EXPECT_EQ(vc.Open(app, RString("")), 0);
}

// The extension is matched without regard to case, and the file is mapped
// read-only (its mapping's protection, as the kernel lists it).
TEST_F(VtxCacheTest, CapitalExtensionAndReadOnlyMapping) {
    const std::string path = Write("ANIM.PC2", Pc2(1, 2, Ramp(3)));
    VtxCache* vc = vtxcachemgr.GetVtxCache(app, RString(path.c_str()));
    ASSERT_NE(vc, nullptr);
    EXPECT_EQ(vc->frameCount, 3);
    std::istringstream maps(ReadFile("/proc/self/maps"));
    std::string line, perms;
    for (std::string l; std::getline(maps, l);)
        if (l.size() > path.size() && l.compare(l.size() - path.size(), path.size(), path) == 0) {
            line = l;
            perms = l.substr(l.find(' ') + 1, 4);
        }
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(perms[0], 'r');
    EXPECT_EQ(perms[1], '-') << line;
}

// One cache per file name, shared by the meshes naming it; a file that failed
// is not tried again while a mesh names it, and the clean-up closes the
// caches no mesh names.
TEST_F(VtxCacheTest, ManagerSharesRemembersAndCleansUp) {
    const std::string good = Write("good.mdd", Mdd({0.04f, 0.08f}, 2, Ramp(2)));
    const std::string later = dir.file("later.pc2");
    const Mint a = Pyramid(), b = Pyramid();
    app->SetMeshVtxCache(a, good.c_str());
    app->SetMeshVtxCache(b, good.c_str());
    VtxCache* first = vtxcachemgr.GetVtxCache(app, RString(good.c_str()));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(vtxcachemgr.GetVtxCache(app, RString(good.c_str())), first);
    EXPECT_EQ(vtxcachemgr.caches.Count(), 1);
    EXPECT_EQ(vtxcachemgr.GetVtxCache(app, RString("")), nullptr);

    app->SetMeshVtxCache(b, later.c_str());
    EXPECT_EQ(vtxcachemgr.GetVtxCache(app, RString(later.c_str())), nullptr);
    WriteFile(later, Pc2(1, 2, Ramp(2)));
    EXPECT_EQ(vtxcachemgr.GetVtxCache(app, RString(later.c_str())), nullptr);
    EXPECT_EQ(vtxcachemgr.caches.Count(), 2);
    vtxcachemgr.CheckUsed(app);
    EXPECT_EQ(vtxcachemgr.caches.Count(), 2);  // both named, failed or not

    app->SetMeshVtxCache(a, "");
    app->SetMeshVtxCache(b, "");
    const std::string third = Write("third.pc2", Pc2(1, 2, Ramp(2)));
    app->SetMeshVtxCache(a, third.c_str());
    ASSERT_NE(vtxcachemgr.GetVtxCache(app, RString(third.c_str())), nullptr);
    vtxcachemgr.CheckUsed(app);
    ASSERT_EQ(vtxcachemgr.caches.Count(), 1);
    EXPECT_STREQ(vtxcachemgr.caches[0]->fileName, third.c_str());
    // Once forgotten, the file that appeared later opens.
    app->SetMeshVtxCache(b, later.c_str());
    EXPECT_NE(vtxcachemgr.GetVtxCache(app, RString(later.c_str())), nullptr);
    vtxcachemgr.Flush();
    EXPECT_EQ(vtxcachemgr.caches.Count(), 0);
}

// A vertex-cached mesh gets a new drawing cache at every frame, filled from
// the file at the frame plus the mesh's offset, numbered through the mesh's
// import numbering, scaled, with normals smoothed from those positions.
TEST_F(VtxCacheTest, DrawingCacheFollowsTheFileFrameByFrame) {
    const auto truth = BlenderPositions();
    const Mint m = Pyramid();
    app->SetMeshVtxCache(m, (kData + "blender_pyramid.pc2").c_str());
    app->SetMeshVtxCacheAxisMode(m, 1);
    app->SetMeshVtxCacheFrameOffset(m, 2);
    app->SetMeshScale(m, Vector(2, 2, 2));
    // Mesh vertex i is the file's vertex 4 - i.
    for (int i = 0; i < 5; i++) app->SetMeshOrigVtxNum(m, i, 4 - i);
    RUID last = 0;
    for (int frame = 1; frame <= 5; frame++) {
        GMCache* c = app->GetGMCache(m, frame);
        ASSERT_NE(c, nullptr);
        EXPECT_NE(c->cacheID, last);
        last = c->cacheID;
        EXPECT_EQ(app->GetGMCache(m, frame)->cacheID, last);
        c->LoadVertices(1);
        EXPECT_TRUE(c->flags & GMCache::kVtxCached);
        const auto& want = truth.at(frame + 2);
        for (int i = 0; i < 5; i++) {
            const Vector v = c->Vtx(i), w = want[size_t(4 - i)];
            EXPECT_NEAR(v.x, 2 * w.x, 4e-6) << frame << " " << i;
            EXPECT_NEAR(v.y, 2 * w.y, 4e-6) << frame << " " << i;
            EXPECT_NEAR(v.z, 2 * w.z, 4e-6) << frame << " " << i;
            const Vector n = c->Nrm(i);
            EXPECT_GT(n.x * n.x + n.y * n.y + n.z * n.z, 0.01) << frame << " " << i;
        }
    }
    // A file that is not a cache leaves the stored vertices, scaled.
    app->SetMeshVtxCache(m, dir.file("absent.pc2").c_str());
    GMCache* c = app->GetGMCache(m, 9);
    c->LoadVertices(0);
    EXPECT_FALSE(c->flags & GMCache::kVtxCached);
    EXPECT_EQ(c->Vtx(4), Vector(1, 2, 3));
}

// The change is one undoable step whose undo and redo put the attributes
// back and drop the drawing cache, so the next fetch sees the other file.
TEST_F(VtxCacheTest, UndoableChange) {
    const std::string one = Write("one.pc2", Pc2(0, 5, {std::vector<float>(15, 1.0f)}));
    const std::string two = Write("two.pc2", Pc2(0, 5, {std::vector<float>(15, 2.0f)}));
    app->Begin();
    const Mint m = Pyramid();
    app->SetMeshVtxCache(m, one.c_str());
    app->SetMeshVtxCacheAxisMode(m, 0);
    app->Accept("Pyramid");
    auto x0 = [&] {
        GMCache* c = app->GetGMCache(m, 0);
        c->LoadVertices(0);
        return c->Vtx(0).x;
    };
    EXPECT_EQ(x0(), 1.0);
    app->Begin();
    app->SetMeshVtxCacheWithUndo(m, two.c_str(), -1, 7);
    app->Accept("Vertex cache");
    EXPECT_EQ(x0(), 2.0);
    EXPECT_EQ(app->GetMeshVtxCacheAxisMode(m), 0);
    EXPECT_EQ(app->GetMeshVtxCacheFrameOffset(m), 7);
    ASSERT_EQ(vtxcachemgr.caches.Count(), 1);  // the first file is closed
    app->UndoScene(0);
    RString file;
    app->GetMeshVtxCache(m, file);
    EXPECT_STREQ(file, one.c_str());
    EXPECT_EQ(app->GetMeshVtxCacheFrameOffset(m), 0);
    EXPECT_EQ(x0(), 1.0);
    app->RedoScene();
    EXPECT_EQ(x0(), 2.0);
    EXPECT_EQ(app->GetMeshVtxCacheFrameOffset(m), 7);
    app->Begin();
    app->SetMeshVtxCacheWithUndo(m, nullptr, 1, INT_MIN);
    app->Accept("Axes");
    EXPECT_EQ(app->GetMeshVtxCacheAxisMode(m), 1);
    EXPECT_EQ(app->GetMeshVtxCacheFrameOffset(m), 7);
    app->GetMeshVtxCache(m, file);
    EXPECT_STREQ(file, two.c_str());
}

}  // namespace vtx_cache_test
