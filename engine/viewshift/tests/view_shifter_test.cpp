#include "engine/viewshift/view_shifter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/viewshift/tests/vs_render_scene.h"
#include "testsupport/pool_scope.h"
#include "testsupport/refused_mallocs.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::PoolScope;

struct Pic {
    int w = 0, h = 0;
    std::vector<unsigned char> bgr, alpha;
    const unsigned char* At(int x, int y) const { return &bgr[(size_t(y) * w + x) * 3]; }
    int A(int x, int y) const { return alpha[size_t(y) * w + x]; }
};

Pic Grab(ImgBuffer* img) {
    Pic f;
    f.w = img->Wid();
    f.h = img->Hei();
    f.bgr.resize(size_t(f.w) * f.h * 3);
    f.alpha.resize(size_t(f.w) * f.h);
    for (int y = 0; y < f.h; y++) {
        img->GetPix(0, y, f.w, &f.bgr[size_t(y) * f.w * 3]);
        img->GetAlpha(0, y, f.w, &f.alpha[size_t(y) * f.w]);
    }
    return f;
}

// The picture as raw BGRA rows, for the peer's script to read.
void WriteBgra(const Pic& pic, const std::string& path) {
    std::string bytes;
    for (int y = 0; y < pic.h; y++)
        for (int x = 0; x < pic.w; x++) {
            bytes.append(reinterpret_cast<const char*>(pic.At(x, y)), 3);
            bytes.push_back(char(pic.A(x, y)));
        }
    corvex::test::WriteFile(path, bytes);
}

// A pose as the peer's scripts take it: its rotation row by row, then its offset.
std::string PoseText(const Transform& V) {
    std::ostringstream pose;
    pose.precision(17);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) pose << V.r[i][j] << ",";
    pose << V.t[0] << "," << V.t[1] << "," << V.t[2];
    return pose.str();
}

class ViewShifterTest : public vstest::RenderSceneTest {
protected:
    Pic Render(const ViewShiftArgs& args, int srcFrame, int viewFrame) {
        ViewShiftArgs a = args;
        ViewShifter vs(app, a, srcFrame, viewFrame, nullptr, 0);
        EXPECT_EQ(std::string(static_cast<const char*>(vs.messages)), "");
        ImgBuffer* img = vs.Run();
        Pic f = Grab(img);
        img->OptRelease();
        return f;
    }
    Pic Source(int frame) {
        ImgBuffer* img = app->BorrowImage(0, frame, 0);
        EXPECT_TRUE(img);
        Pic f = Grab(img);
        img->OptRelease();
        return f;
    }
    // The camera seen at frame 1 from pose: the view the tests render.
    void MoveAtFrame1(const Transform& pose) {
        UndoSuspender quiet(app);
        app->SetObjSolveTrans(cam, 1, pose, kKeySet, 0);
    }
    // A matte adjustment of the frame a renders, with large requests (bytes
    // or more) refused from each one on, pass by pass, until none is: each
    // pass gives the whole adjustment with no message, or the plain matte
    // with message. The frame is made as Run makes it, with at least
    // minEdges edge pixels; its counts of failed and kept passes into
    // failures and kept, its adjusted frame into adjusted.
    void MatteUnderRefusals(const ViewShiftArgs& a, int minEdges, size_t bytes, int passes,
                            const std::string& message, int& failures, int& kept, Pic& adjusted) {
        auto shaded = [&](ViewShifter& vs) {
            for (int t = 0; t < vs.tileCount; t++) vs.ProcessTile(t);
            vs.FindEdges();
            ASSERT_GT(vs.edgePixels.Count(), minEdges);
        };
        Pic plain;
        {
            ViewShiftArgs args = a;
            ViewShifter vs(app, args, 0, 0, nullptr, 0);
            shaded(vs);
            plain = Grab(vs.output);
            vs.MatteAdjust();
            adjusted = Grab(vs.output);
            EXPECT_EQ(std::string(static_cast<const char*>(vs.messages)), "");
        }
        ASSERT_NE(plain.alpha, adjusted.alpha);
        failures = kept = 0;
        int refused = 1;
        for (int pass = 0; refused > 0 && pass < passes; pass++) {
            SCOPED_TRACE(testing::Message() << pass << " large requests let through");
            ViewShiftArgs args = a;
            ViewShifter vs(app, args, 0, 0, nullptr, 0);
            shaded(vs);
            bool threw = false;
            {
                corvex::test::RefusedMallocs shortOfMemory(bytes, pass);
                try {
                    vs.MatteAdjust();
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                refused = shortOfMemory.Refused();
            }
            ASSERT_FALSE(threw) << "the adjustment threw std::bad_alloc";
            const std::string messages(static_cast<const char*>(vs.messages));
            const Pic got = Grab(vs.output);
            if (messages.empty()) {
                kept++;
                EXPECT_EQ(got.alpha, adjusted.alpha);
                EXPECT_EQ(got.bgr, adjusted.bgr);
            } else {
                failures++;
                EXPECT_EQ(messages, message);
                EXPECT_EQ(got.alpha, plain.alpha);
                EXPECT_EQ(got.bgr, plain.bgr);
            }
        }
        EXPECT_EQ(refused, 0);
    }
    static Transform Moved() {
        Transform ry, rx;
        ry.YRot(0.06);
        rx.XRot(-0.04);
        Transform p = ry * rx;
        p.SetOffset(Vector(0.5, -0.3, 0.8));
        return p;
    }
};

// The viewing camera equal to the source camera over a full-frame plane
// reproduces the source exactly, opaque, with every filter.
TEST_F(ViewShifterTest, IdentityViewReproducesTheSource) {
    UseFrames(2, 70, 45, vstest::SmoothColour);
    Quad(-3, -3, 73, 48, 10);
    const Pic src = Source(0);
    // Mitchell-2 smooths even at whole-pixel phases; the others interpolate.
    for (int interp : {0, 1, 2, 3, 7}) {
        ViewShiftArgs a = Args(cam);
        a.interp = interp;
        const Pic out = Render(a, 0, 0);
        ASSERT_EQ(out.w, 70);
        ASSERT_EQ(out.h, 45);
        if (interp != 3) {
            EXPECT_EQ(out.bgr, src.bgr) << "interp " << interp;
        }
        for (size_t i = 0; i < out.bgr.size(); i++) ASSERT_NEAR(out.bgr[i], src.bgr[i], 3) << interp;
        EXPECT_EQ(out.alpha, std::vector<unsigned char>(out.alpha.size(), 255)) << "interp " << interp;
    }
}

// Bilinear against OpenCV's remap through the plane's analytic map from
// output to source pixels.
TEST_F(ViewShifterTest, BilinearMatchesOpenCVRemap) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv missing";
    UseFrames(2, 160, 120, vstest::SmoothColour);
    const double D = 10;
    Quad(-30, -30, 190, 150, D);
    const Transform V = Moved();
    MoveAtFrame1(V);
    ViewShiftArgs a = Args(cam);
    a.interp = 0;
    const Pic out = Render(a, 0, 1);
    const std::string raw = dir.path() + "/out.raw";
    WriteBgra(out, raw);
    const std::string pose = PoseText(V);
    const std::string script = R"(
import sys, cv2, numpy as np
src = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
H, W = src.shape[:2]
out = np.fromfile(sys.argv[2], np.uint8).reshape(H, W, 4)
v = [float(s) for s in sys.argv[3].split(',')]
R = np.array(v[:9]).reshape(3, 3); t = np.array(v[9:])
F, D = float(sys.argv[4]), float(sys.argv[5]); a = W / H
ys, xs = np.mgrid[0:H, 0:W].astype(np.float64)
u = 2 * (xs + 0.5) / W - 1; vv = 2 * (ys + 0.5) / H - 1
ray = np.stack([u / F, -vv / (F * a), -np.ones_like(u)], -1) @ R
s = (-D - t[2]) / ray[..., 2]
P = t + ray * s[..., None]
us = F * P[..., 0] / -P[..., 2]; vs = F * a * P[..., 1] / P[..., 2]
mx = ((us + 1) / 2 * W - 0.5).astype(np.float32); my = ((vs + 1) / 2 * H - 0.5).astype(np.float32)
ref = cv2.remap(src, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
inside = (mx >= 0) & (mx <= W - 1) & (my >= 0) & (my <= H - 1)
d = np.abs(ref.astype(int) - out[..., :3].astype(int)).max(-1)
print(int(inside.sum()), int(d[inside].max()), int((out[..., 3][inside] != 255).sum()))
)";
    std::ostringstream F, Dd;
    F.precision(17);
    F << Focal();
    Dd << D;
    std::istringstream res(
        corvex::test::RunPython(script, {dir.path() + "/src.0001.bmp", raw, pose, F.str(), Dd.str()}));
    int inside = 0, worst = 99, notOpaque = -1;
    res >> inside >> worst >> notOpaque;
    EXPECT_GT(inside, 160 * 120 / 2);
    EXPECT_LE(worst, 1);
    EXPECT_EQ(notOpaque, 0);
}

// A camera inside a box (the walls behind it cut away by the view's clip
// planes) looking round and moved: every pixel against OpenCV's remap
// through the wall each ray leaves the box by, carried into the source
// camera; rays whose wall point lies behind the source camera are
// transparent.
TEST_F(ViewShifterTest, InsideABoxMatchesOpenCVRemap) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv missing";
    UseFrames(2, 160, 120, vstest::SmoothColour);
    const Vector lo(-6, -4, -12), hi(5, 3, 4);
    std::vector<Vector> v;
    for (int i = 0; i < 8; i++)
        v.push_back(Vector(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 4, 6, 2},
                             {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}};
    std::vector<Face> f;
    for (const auto& q : quads) {
        f.push_back(Face{7, q[0], q[1], q[2]});
        f.push_back(Face{7, q[0], q[2], q[3]});
    }
    const Mint box = vstest::MeshOf(*app, v, f);
    app->SetMeshBackFace(box, 1);
    Transform ry, rx;
    ry.YRot(0.8);
    rx.XRot(-0.2);
    Transform V = ry * rx;
    V.SetOffset(Vector(1.5, -0.5, 3.5));
    MoveAtFrame1(V);
    ViewShiftArgs a = Args(cam);
    a.interp = 0;
    const Pic out = Render(a, 0, 1);
    const std::string raw = dir.path() + "/out.raw";
    WriteBgra(out, raw);
    std::ostringstream args;
    args.precision(17);
    args << PoseText(V) << "," << Focal();
    for (const Vector& b : {lo, hi}) args << "," << b.x << "," << b.y << "," << b.z;
    const std::string script = R"(
import sys, cv2, numpy as np
src = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
H, W = src.shape[:2]
out = np.fromfile(sys.argv[2], np.uint8).reshape(H, W, 4)
v = [float(s) for s in sys.argv[3].split(',')]
R = np.array(v[:9]).reshape(3, 3); t = np.array(v[9:12]); F = v[12]
lo = np.array(v[13:16]); hi = np.array(v[16:19]); a = W / H
ys, xs = np.mgrid[0:H, 0:W].astype(np.float64)
u = 2 * (xs + 0.5) / W - 1; vv = 2 * (ys + 0.5) / H - 1
d = np.stack([u / F, -vv / (F * a), -np.ones_like(u)], -1) @ R
with np.errstate(divide='ignore', invalid='ignore'):
    s = np.where(d > 0, (hi - t) / d, np.where(d < 0, (lo - t) / d, np.inf)).min(-1)
P = t + d * s[..., None]
front = P[..., 2] < -1e-3
with np.errstate(divide='ignore', invalid='ignore'):
    us = F * P[..., 0] / -P[..., 2]; vs = F * a * P[..., 1] / P[..., 2]
mx = ((us + 1) / 2 * W - 0.5).astype(np.float32); my = ((vs + 1) / 2 * H - 0.5).astype(np.float32)
ref = cv2.remap(src, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
inside = front & (mx >= 0) & (mx <= W - 1) & (my >= 0) & (my <= H - 1)
# Away from the box's edges, where a pixel's ray could leave by either wall.
walls = [(np.abs(P[..., k] - b[k]) < 1e-9) for k in range(3) for b in (lo, hi)]
count = sum(w.astype(int) for w in walls)
inside &= count == 1
behind = P[..., 2] > 1e-3
dd = np.abs(ref.astype(int) - out[..., :3].astype(int)).max(-1)
print(int(inside.sum()), int(dd[inside].max()), int((out[..., 3][inside] != 255).sum()),
      int(behind.sum()), int((out[..., 3][behind] != 0).sum()))
)";
    std::istringstream res(corvex::test::RunPython(script, {dir.path() + "/src.0001.bmp", raw, args.str()}));
    int inside = 0, worst = 99, notOpaque = -1, behind = 0, shownBehind = -1;
    res >> inside >> worst >> notOpaque >> behind >> shownBehind;
    EXPECT_GT(inside, 1500);
    EXPECT_LE(worst, 1);
    EXPECT_EQ(notOpaque, 0);
    EXPECT_GT(behind, 1500);
    EXPECT_EQ(shownBehind, 0);
}

// A checkerboard's corners land where the analytic projection puts them,
// as OpenCV's cornerSubPix finds them in the rendered frame.
TEST_F(ViewShifterTest, CheckerCornersLandOnTheirProjection) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv missing";
    constexpr int kSquare = 16;
    UseFrames(2, 256, 192, [](int, int x, int y, unsigned char rgb[3]) {
        // Soft-edged squares (a saddle at every corner), so that resampling
        // keeps their shape and only the geometry moves the corners.
        const double g = std::sin(M_PI * (x + 0.5) / kSquare) * std::sin(M_PI * (y + 0.5) / kSquare);
        rgb[0] = rgb[1] = rgb[2] = (unsigned char)std::lround(128 + 100 * std::tanh(3 * g));
    });
    const double D = 10;
    Quad(-40, -40, 296, 232, D);
    const Transform V = Moved();
    MoveAtFrame1(V);
    const Pic out = Render(Args(cam), 0, 1);
    const Transform toView = V.Inv();
    std::ostringstream corners;
    corners.precision(10);
    int n = 0;
    for (int i = 3; i <= 13; i += 2)
        for (int j = 3; j <= 9; j += 2) {
            const Vector p = OnPlane(i * kSquare - 0.5, j * kSquare - 0.5, D) * toView;
            const double u = Focal() * p.x / -p.z, v = Focal() * Aspect() * p.y / p.z;
            corners << (u + 1) / 2 * width - 0.5 << " " << (v + 1) / 2 * height - 0.5 << " ";
            n++;
        }
    std::string grey;
    for (int y = 0; y < out.h; y++)
        for (int x = 0; x < out.w; x++) grey.push_back(char(out.At(x, y)[1]));
    corvex::test::WriteFile(dir.path() + "/grey.raw", grey);
    const std::string script = R"(
import sys, cv2, numpy as np
img = np.fromfile(sys.argv[1], np.uint8).reshape(int(sys.argv[3]), int(sys.argv[2]))
c = np.array([float(s) for s in sys.argv[4].split()], np.float32).reshape(-1, 1, 2)
start = (c + np.float32(0.6)).copy()
got = cv2.cornerSubPix(img, start, (5, 5), (-1, -1),
                       (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 100, 1e-4))
print(float(np.abs(got - c).max()))
)";
    std::istringstream res(corvex::test::RunPython(
        script, {dir.path() + "/grey.raw", std::to_string(out.w), std::to_string(out.h), corners.str()}));
    double worst = 99;
    res >> worst;
    EXPECT_GT(n, 20);
    EXPECT_LT(worst, 0.1);
}

// Pixels that hit nothing, a plane behind the source camera, and the
// supersampled edge pixel where four of nine samples hit.
TEST_F(ViewShifterTest, MissesBehindAndEdgeSamples) {
    UseFrames(2, 64, 48, [](int, int, int, unsigned char rgb[3]) {
        rgb[0] = 200;
        rgb[1] = 100;
        rgb[2] = 50;
    });
    Quad(-10, -10, 20.1, 15.1, 10);
    {
        UndoSuspender quiet(app);
        Transform behind(1.0);
        behind.SetOffset(Vector(0, 0, -20));
        app->SetObjSolveTrans(cam, 1, behind, kKeySet, 0);
    }
    ViewShiftArgs a = Args(cam);
    a.edgeAA = 1;
    const Pic out = Render(a, 0, 0);
    EXPECT_EQ(out.A(5, 5), 255);
    EXPECT_EQ(out.At(5, 5)[2], 200);
    EXPECT_EQ(out.A(20, 15), 113);
    EXPECT_EQ(out.At(20, 15)[0], 50);
    EXPECT_EQ(out.At(20, 15)[1], 100);
    EXPECT_EQ(out.At(20, 15)[2], 200);
    for (int p : {0, 1, 2}) EXPECT_EQ(out.At(40, 30)[p], 0);
    EXPECT_EQ(out.A(40, 30), 0);
    EXPECT_EQ(out.A(20, 14), 170);  // six of nine
    // The source camera behind the plane: nothing is fetched, whatever the filter.
    for (int interp : {0, 1, 2, 3}) {
        ViewShiftArgs b = Args(cam);
        b.interp = interp;
        const Pic none = Render(b, 1, 0);
        EXPECT_EQ(none.alpha, std::vector<unsigned char>(none.alpha.size(), 0)) << interp;
        EXPECT_EQ(none.bgr, std::vector<unsigned char>(none.bgr.size(), 0)) << interp;
    }
}

// A damaged level renders as the nearest level there is.
TEST_F(ViewShifterTest, EdgeLevelsOutsideNoneToHighRenderAsTheNearest) {
    UseFrames(1, 64, 48, [](int, int x, int, unsigned char rgb[3]) {
        rgb[0] = 200;
        rgb[1] = (unsigned char)(3 * x);
        rgb[2] = 50;
    });
    Quad(-10, -10, 20.1, 15.1, 10);
    const struct { int level, as; } cases[] = {{-1, 0}, {INT_MIN, 0}, {4, 3}, {1 << 30, 3}, {INT_MAX, 3}};
    for (const auto& c : cases) {
        ViewShiftArgs a = Args(cam), b = Args(cam);
        a.edgeAA = c.level;
        b.edgeAA = c.as;
        const Pic got = Render(a, 0, 0), want = Render(b, 0, 0);
        EXPECT_EQ(got.alpha, want.alpha) << c.level;
        EXPECT_EQ(got.bgr, want.bgr) << c.level;
    }
}

TEST_F(ViewShifterTest, BilinearAtTheLeftEdge) {
    UseFrames(1, 16, 8, [](int, int x, int y, unsigned char rgb[3]) {
        rgb[0] = (unsigned char)(10 * x + 5);
        rgb[1] = (unsigned char)(20 * y);
        rgb[2] = 7;
    });
    ViewShiftArgs a = Args(cam);
    a.interp = 0;
    ViewShifter vs(app, a, 0, 0, nullptr, 0);
    struct Case {
        double px, py;
        float r, g, alpha;
    } cases[] = {
        {-0.5, 3, 5 / 255.f, 60 / 255.f, 255},
        {-1.0, 3, 5 / 255.f, 60 / 255.f, 255},
        {-1.5, 3, 0, 0, 0},
        {15.9, 3, 155 / 255.f, 60 / 255.f, 255},
        {16.0, 3, 0, 0, 0},
        {0.5, 2.5, 10 / 255.f, 50 / 255.f, 255},
        {3, -0.8, 35 / 255.f, 0, 255},
        {3, -2.0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FRGBA got{};
        vs.SampleSrc(PoinT(c.px, c.py), &got);
        EXPECT_NEAR(got.r, c.r, 1e-6) << c.px << " " << c.py;
        EXPECT_NEAR(got.g, c.g, 1e-6) << c.px << " " << c.py;
        EXPECT_EQ(got.a, c.alpha) << c.px << " " << c.py;
    }
}

// Sources of one pixel across (and an image of another size than the
// shot's) are read only inside the image.
TEST_F(ViewShifterTest, TinySourcesStayInsideTheImage) {
    for (auto [W, H] : {std::pair{1, 3}, std::pair{3, 1}, std::pair{1, 1}}) {
        UseFrames(2, W, H, [](int, int, int, unsigned char rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 90; });
        Quad(-3, -3, W + 3, H + 3, 10);
        for (int interp : {0, 1, 2, 3}) {
            ViewShiftArgs a = Args(cam);
            a.interp = interp;
            a.edgeAA = 2;
            const Pic out = Render(a, 0, 0);
            for (int y = 0; y < out.h; y++)
                for (int x = 0; x < out.w; x++) {
                    EXPECT_EQ(out.A(x, y), 255);
                    EXPECT_NEAR(out.At(x, y)[1], 90, 1);
                }
        }
        ViewShiftArgs a = Args(cam);
        ViewShifter vs(app, a, 0, 0, nullptr, 0);
        FRGBA got{};
        for (double p : {-2.5, -0.7, 0.0, 0.4, 1.6, 2.9})
            for (int interp : {0, 1, 2, 3}) {
                vs.interp = interp;
                vs.SampleSrc(PoinT(p, p), &got);
                EXPECT_TRUE(got.a == 0 || std::fabs(got.g - 90 / 255.f) < 1e-3);
            }
    }
    // A frame whose file went missing after the shot was opened.
    std::remove((dir.path() + "/src.0002.bmp").c_str());
    app->FlushShot(0);
    ViewShiftArgs a = Args(cam);
    ViewShifter vs(app, a, 1, 0, nullptr, 0);
    ImgBuffer* img = vs.Run();
    ASSERT_TRUE(img);
    img->OptRelease();
}

TEST_F(ViewShifterTest, SameFrameOnOneAndEightThreads) {
    UseFrames(2, 150, 100, vstest::SmoothColour);
    Quad(10, 8, 120, 90, 10);
    vstest::Scatter(*app, 40, Vector(-2, -1.5, -9), Vector(2, 1.5, -7), 0.3, corvex::test::Rng());
    MoveAtFrame1(Moved());
    ViewShiftArgs a = Args(cam);
    a.edgeAA = 2;
    a.pushOut = 1.5;
    Pic one, eight;
    {
        PoolScope pool(0);
        one = Render(a, 0, 1);
    }
    {
        PoolScope pool(8);
        eight = Render(a, 0, 1);
    }
    EXPECT_EQ(one.bgr, eight.bgr);
    EXPECT_EQ(one.alpha, eight.alpha);
    int partial = 0;
    for (unsigned char v : one.alpha) partial += v != 0 && v != 255;
    EXPECT_GT(partial, 50);
}

// Over background: the quad's pixels keep frame 1's colour exactly, the
// others show the viewing shot's own frame 0, and every alpha is 255.
TEST_F(ViewShifterTest, OverBackgroundAndSourceSplines) {
    UseFrames(2, 64, 48, [](int f, int x, int y, unsigned char rgb[3]) {
        rgb[0] = (unsigned char)(3 * x + 90 * f);
        rgb[1] = (unsigned char)(4 * y);
        rgb[2] = (unsigned char)(200 - 100 * f);
    });
    Quad(-3, -3, 30.1, 51, 10);
    const Pic f0 = Source(0), f1 = Source(1);
    ViewShiftArgs a = Args(cam);
    a.outType = 1;
    const Pic over = Render(a, 1, 0);
    EXPECT_EQ(over.alpha, std::vector<unsigned char>(over.alpha.size(), 255));
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++)
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(over.At(x, y)[c], (x <= 30 ? f1 : f0).At(x, y)[c]) << x << " " << y << " " << c;

    // Source splines: only the left part of the source image is taken (the
    // new shot's own whole-image spline set aside).
    const PoinT lo(-2, -2), hi(-0.5, 2);
    const Spline sp = app->NewSpline(0, 2, &lo, &hi);
    {
        UndoSuspender quiet(app);
        for (int i = 0; i < app->NSpline(0); i++)
            if (app->SplRef(0, i) != sp) app->SetSplineIgnored(app->SplRef(0, i), 1);
        app->SetSplineObj(sp, cam);
        app->SetSplineVisible(sp, 1);
    }
    ViewShiftArgs b = Args(cam);
    b.honorSrc = 1;
    const Pic masked = Render(b, 0, 0);
    EXPECT_EQ(masked.A(10, 20), 255);
    EXPECT_EQ(masked.A(28, 20), 0);
    b.honorSrc = 0;
    EXPECT_EQ(Render(b, 0, 0).A(28, 20), 255);
}

// A source spline whose outline memory ran out for is no mask: the frame
// says so in its messages instead of passing as masked with the spline
// left out. Large requests are refused from a range of sizes on while the
// frame is set up; each set-up either says so or renders the masked frame.
TEST_F(ViewShifterTest, ASplineWithoutMemoryFailsTheFrame) {
    UseFrames(1, 64, 48, vstest::SmoothColour);
    Quad(-3, -3, 30.1, 51, 10);
    // The left part of the source, drawn with many corners so that its
    // outline needs larger lists than the rest of the set-up.
    const Spline sp = app->NewSpline(0, 0, nullptr, nullptr);
    {
        UndoSuspender quiet(app);
        for (int i = 0; i < app->NSpline(0); i++)
            if (app->SplRef(0, i) != sp) app->SetSplineIgnored(app->SplRef(0, i), 1);
        app->SetSplinePtPos(sp, 1, 0, PoinT(1, 0), 1, 1);
        std::vector<PoinT> edge;
        for (int i = 0; i < 200; i++) edge.push_back({-2 + 1.5 * i / 200, -2});
        for (int i = 0; i < 200; i++) edge.push_back({-0.5, -2 + 4.0 * i / 200});
        for (int i = 0; i < 200; i++) edge.push_back({-0.5 - 1.5 * i / 200, 2});
        for (int i = 0; i < 200; i++) edge.push_back({-2, 2 - 4.0 * i / 200});
        for (const PoinT& p : edge) {
            const int pt = app->AddSplinePt(sp);
            app->SetSplinePtCorner(sp, pt, 1);
            app->SetSplinePtPos(sp, pt, 0, p, 1, 0);
        }
        app->SetSplineObj(sp, cam);
        app->SetSplineVisible(sp, 1);
    }
    ViewShiftArgs a = Args(cam);
    a.honorSrc = 1;
    const Pic want = Render(a, 0, 0);
    ASSERT_EQ(want.A(10, 20), 255);
    ASSERT_EQ(want.A(28, 20), 0);
    int failures = 0, cacheLost = 0;
    for (size_t minBytes = 1 << 16; minBytes >= 1024; minBytes /= 2) {
        SCOPED_TRACE(testing::Message() << "requests of " << minBytes << " bytes on refused");
        std::unique_ptr<ViewShifter> vs;
        {
            corvex::test::RefusedReallocs shortOfMemory(minBytes);
            vs = std::make_unique<ViewShifter>(app, a, 0, 0, nullptr, 0);
        }
        const std::string messages(static_cast<const char*>(vs->messages));
        ImgBuffer* img = vs->Run();
        const Pic got = Grab(img);
        img->OptRelease();
        if (!messages.empty()) {
            // From 2 KB on the view cache of the quad finds no memory either.
            const std::string roto =
                                  "Out of memory for a roto spline's outline: the frame cannot be masked.\n",
                              cache =
                                  "Out of memory for the meshes' view cache: the frame cannot be shifted.\n";
            EXPECT_TRUE(messages == roto || messages == roto + cache || messages == cache) << messages;
            failures += messages.find(roto) != std::string::npos;
            cacheLost += messages.find(cache) != std::string::npos;
            continue;
        }
        EXPECT_EQ(got.alpha, want.alpha);
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(cacheLost, 0);
}

// A matte adjustment whose edge points or their cache find no memory fails
// the frame with a message and leaves the matte as it was; before, it left
// the points out or threw std::bad_alloc out of the frame. Large requests
// are refused from each point on while the matte alone is adjusted (a
// frame's copy is smaller than the requests refused).
TEST_F(ViewShifterTest, AMatteAdjustmentWithoutMemoryFailsTheFrame) {
    UseFrames(1, 64, 48, vstest::SmoothColour);
    Quad(-3, -3, 30.1, 51, 10);
    ViewShiftArgs a = Args(cam);
    a.pushOut = 2.5;
    a.pullIn = 1.5;
    int failures = 0, kept = 0;
    Pic adjusted;
    MatteUnderRefusals(a, 20, 16384, 200,
                       "Out of memory for the matte's edge points: the matte cannot be adjusted.\n", failures,
                       kept, adjusted);
    EXPECT_EQ(Render(a, 0, 0).alpha, adjusted.alpha);
    EXPECT_GT(failures, 0);
    EXPECT_GT(kept, 0);
}

// A matte adjustment whose copy of the frame finds no memory fails the frame
// and leaves its matte as it was; before, the copy went on borrowing the
// frame's planes and the adjustment read the pixels it was writing. The
// copy's planes of a 640 x 480 frame (921600 colour bytes, 307200 alpha)
// are the only requests of the adjustment from 300000 bytes up.
TEST_F(ViewShifterTest, AMatteAdjustmentWhoseFrameCopyFindsNoMemoryFailsTheFrame) {
    UseFrames(1, 640, 480, vstest::SmoothColour);
    Quad(-30, -30, 301, 510, 10);
    ViewShiftArgs a = Args(cam);
    a.pushOut = 2.5;
    a.pullIn = 1.5;
    int failures = 0, kept = 0;
    Pic adjusted;
    MatteUnderRefusals(a, 400, 300000, 20,
                       "Out of memory for a copy of the frame: the matte cannot be adjusted.\n", failures,
                       kept, adjusted);
    // The colour plane refused, then the alpha plane alone.
    EXPECT_GE(failures, 2);
    EXPECT_GT(kept, 0);
}

// Edge finding whose alpha copy or edge list finds no memory fails the frame
// with no edge pixels at all; before, it threw std::bad_alloc out of the
// frame or left the edges past the refusal out without a word.
TEST_F(ViewShifterTest, FindingEdgesWithoutMemoryFailsTheFrame) {
    UseFrames(1, 64, 48, vstest::SmoothColour);
    Quad(-3, -3, 30.1, 51, 10);
    ViewShiftArgs a = Args(cam);
    a.edgeAA = 1;
    int all = 0;
    {
        ViewShifter vs(app, a, 0, 0, nullptr, 0);
        for (int t = 0; t < vs.tileCount; t++) vs.ProcessTile(t);
        EXPECT_EQ(vs.FindEdges(), 1);
        all = vs.edgePixels.Count();
        ASSERT_GT(all, 20);
    }
    int failures = 0, kept = 0, refused = 1, pass = 0;
    for (; refused > 0 && pass < 20; pass++) {
        SCOPED_TRACE(testing::Message() << pass << " large requests let through");
        ViewShifter vs(app, a, 0, 0, nullptr, 0);
        for (int t = 0; t < vs.tileCount; t++) vs.ProcessTile(t);
        bool threw = false;
        int found = -1;
        {
            // The frame's alpha copy is 3072 bytes, an edge block 131072.
            corvex::test::RefusedMallocs shortOfMemory(2048, pass);
            try {
                found = vs.FindEdges();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            refused = shortOfMemory.Refused();
        }
        ASSERT_FALSE(threw) << "edge finding threw std::bad_alloc";
        const std::string messages(static_cast<const char*>(vs.messages));
        if (messages.empty()) {
            kept++;
            EXPECT_EQ(found, 1);
            EXPECT_EQ(vs.edgePixels.Count(), all);
        } else {
            failures++;
            EXPECT_EQ(found, 0);
            EXPECT_EQ(
                messages,
                "Out of memory for the frame's edge pixels: its edges cannot be smoothed or adjusted.\n");
            EXPECT_EQ(vs.edgePixels.Count(), 0);
        }
    }
    EXPECT_EQ(refused, 0);
    // AddressSanitizer's operator new goes around the malloc the hook
    // replaces: only the edge block's request is refused there.
#if CORVEX_UNDER_ASAN
    EXPECT_GE(failures, 1);
#else
    EXPECT_GE(failures, 2);
#endif
    EXPECT_GT(kept, 0);
}

// UV maps give the source position of each pixel; outside the source image
// only clipMap keeps them within [0, 1].
TEST_F(ViewShifterTest, UVMapPositions) {
    UseFrames(2, 40, 30, vstest::SmoothColour);
    Quad(-40, -30, 80, 60, 10);
    {
        UndoSuspender quiet(app);
        Transform side(1.0);
        side.SetOffset(Vector(2, 0, 0));
        app->SetObjSolveTrans(cam, 1, side, kKeySet, 0);
    }
    for (int clip : {0, 1}) {
        ViewShiftArgs a = Args(cam);
        a.outType = 3;
        a.clipMap = clip;
        for (int src : {0, 1}) {
            ViewShifter vs(app, a, src, 0, nullptr, 0);
            ImgBuffer* img = vs.Run();
            ASSERT_EQ(img->FloatKind(), 2);
            double lo = 1e9, worst = 0;
            for (int y = 0; y < 30; y++) {
                FPixel row[40];
                img->GetPix(0, y, 40, row);
                for (int x = 0; x < 40; x++) {
                    lo = std::min(lo, double(row[x].r));
                    if (src == 0) {
                        worst = std::max(worst, std::fabs(row[x].r - (x + 0.5) / 40));
                        worst = std::max(worst, std::fabs(row[x].g - (1 - (y + 0.5) / 30)));
                    }
                }
            }
            img->OptRelease();
            if (src == 0) {
                EXPECT_LT(worst, 1e-5) << clip;
            } else if (clip) {
                EXPECT_EQ(lo, 0);
            } else {
                EXPECT_LT(lo, -0.1);
            }
        }
    }
}

TEST_F(ViewShifterTest, TextureMapNeedsExactlyOneMesh) {
    UseFrames(1, 32, 24, vstest::SmoothColour);
    Quad(0, 0, 32, 24, 10, "a");
    Quad(0, 0, 16, 12, 8, "b");
    ViewShiftArgs a = Args(cam);
    a.outType = 2;
    a.texWidth = 40;
    a.texHeight = 20;
    ViewShifter vs(app, a, 0, 0, nullptr, 0);
    EXPECT_EQ(std::string(static_cast<const char*>(vs.messages)),
              "Must be exactly one mesh for texture map output.");
    ImgBuffer* img = vs.Run();
    EXPECT_EQ(img->Wid(), 40);
    EXPECT_EQ(img->Hei(), 20);
    img->OptRelease();
}

// Texture-map output and texture extraction map the same texels through
// the same camera: a tilted, textured quad rendered as a texture map
// matches what extraction (bilinear, best view, the one frame) stores for
// it, texel for texel, wherever both have filled a texel and its
// neighbours (extraction's hole fill grows its edge by one ring).
TEST_F(ViewShifterTest, TextureMapMatchesExtraction) {
    UseFrames(1, 64, 48, vstest::SmoothColour);
    constexpr int kSide = 64;
    const Mint m = vstest::MeshOf(*app, {{-3, -2, -8}, {3, -2, -12}, {3, 2, -12}, {-3, 2, -8}},
                                  {Face{7, 0, 1, 2}, Face{7, 0, 2, 3}});
    const PoinT uv[4] = {{0.05, 0.1}, {0.9, 0}, {1, 0.95}, {0, 0.85}};
    {
        UndoSuspender quiet(app);
        for (int i = 0; i < 4; i++) app->SetMeshTextureCoord(m, i, uv[i]);
        app->SetMeshBackFace(m, 1);
        app->SetMeshTextureCreate(m, 1);
        app->SetMeshTextureShot(m, 0);
        app->SetMeshTextureXRes(m, kSide);
        app->SetMeshTextureYRes(m, kSide);
        app->SetMeshTextureFilter(m, 0);
        app->SetMeshTextureWantAlpha(m, 2);
    }
    ViewShiftArgs a = Args(cam);
    a.outType = 2;
    a.interp = 0;
    a.texWidth = a.texHeight = kSide;
    const Pic out = Render(a, 0, 0);
    ASSERT_EQ(out.w, kSide);
    ASSERT_EQ(out.h, kSide);

    std::atomic<int> cancel{0};
    std::atomic<double> percent{0};
    ASSERT_EQ(app->ComputeTextures(m, &cancel, &percent), 1);
    ASSERT_EQ(app->GetMeshTextureSize(m), kSide * kSide * 16);
    std::vector<FRGBA> tex(size_t(kSide) * kSide);
    std::memcpy(static_cast<void*>(tex.data()), app->GetMeshTextureDataPtr(m), tex.size() * 16);

    // Output row y holds texture row v = 1 - (y + 0.5) / side: texel row side - 1 - y.
    int compared = 0, worst = 0, onlyOne = 0;
    for (int y = 1; y + 1 < kSide; y++)
        for (int x = 1; x + 1 < kSide; x++) {
            bool inside = true;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) inside = inside && out.A(x + dx, y + dy) == 255;
            const FRGBA& t = tex[size_t(kSide - 1 - y) * kSide + x];
            if (!inside) continue;
            if (t.a == 0) {
                onlyOne++;
                continue;
            }
            compared++;
            const unsigned char* p = out.At(x, y);  // B, G, R
            const float want[3] = {t.b, t.g, t.r};
            for (int c = 0; c < 3; c++)
                worst = std::max(worst, int(std::lround(std::fabs(want[c] * 255 - p[c]))));
        }
    EXPECT_GT(compared, kSide * kSide / 2);
    EXPECT_EQ(onlyOne, 0);
    EXPECT_LE(worst, 1);
}

// A texture-map size from a script is any int: one past the phase's largest
// (65536) renders at that largest, and one near the int limit must neither
// overflow the tile count nor ask for a frame of billions of pixels.
TEST_F(ViewShifterTest, TextureMapSizeIsHeldToItsRange) {
    UseFrames(1, 32, 24, vstest::SmoothColour);
    Quad(0, 0, 32, 24, 10, "a");
    struct Case {
        int w, h, wantW, wantH;
    } cases[] = {
        {INT_MAX, 64, 65536, 64}, {64, INT_MAX, 64, 65536}, {65537, 2, 65536, 2},
        {INT_MIN, 3, 1, 3},       {40, 20, 40, 20},
    };
    for (const Case& c : cases) {
        ViewShiftArgs a = Args(cam);
        a.outType = 2;
        a.texWidth = c.w;
        a.texHeight = c.h;
        ViewShifter vs(app, a, 0, 0, nullptr, 0);
        ImgBuffer* img = vs.Run();
        ASSERT_TRUE(img);
        EXPECT_EQ(img->Wid(), c.wantW) << c.w << " x " << c.h;
        EXPECT_EQ(img->Hei(), c.wantH) << c.w << " x " << c.h;
        img->OptRelease();
    }
}

}  // namespace
