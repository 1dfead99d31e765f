// The image stage on a real photograph: sampling, warping through a plane
// and the warp figure of merit as a registration measure; and what a failed
// image allocation tells the user.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "engine/images/img_kinds.h"
#include "engine/planar/zp_image.h"
#include "engine/planar/zplanar_pose.h"
#include "engine/planar/zsample_filters.h"
#include "engine/planar/zsample_image.h"
#include "engine/planar/zwarper.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"

namespace {

using corvex::test::PoolScope;

constexpr const char* kKlimt = "/usr/share/visp-images-data/ViSP-images/Klimt/Klimt.pgm";

// An 8-bit binary PGM as a grey buffer; null when it cannot be read.
ImgBuffer* ReadPgm(const char* path) {
    std::ifstream f(path, std::ios::binary);
    // Header fields, with comment lines skipped.
    auto field = [&](std::string& out) {
        while (f >> out) {
            if (out[0] != '#') return true;
            std::string rest;
            std::getline(f, rest);
        }
        return false;
    };
    std::string magic, sw, sh, sm;
    if (!field(magic) || !field(sw) || !field(sh) || !field(sm) || magic != "P5" || sm != "255")
        return nullptr;
    const int w = std::stoi(sw), h = std::stoi(sh);
    if (w <= 0 || h <= 0) return nullptr;
    f.get();
    std::vector<unsigned char> px(size_t(w) * h);
    if (!f.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()))) return nullptr;
    ImgBuffer* b = MakeMonoImgBuffer(w, h, nullptr, 1);
    for (int y = 0; y < h; y++) b->SetMonoPix(0, y, w, px.data() + size_t(y) * w);
    return b;
}

TEST(ZPlanarRealTest, FigureOfMeritFindsThePlaneOnAPhotograph) {
    std::unique_ptr<ImgBuffer> photo(ReadPgm(kKlimt));
    if (!photo) GTEST_SKIP() << "visp-images-data missing";
    const int w = photo->Wid(), h = photo->Hei();
    RecT all{0, 0, w, h};
    std::unique_ptr<ZPImage> frame(ZSampleImage(photo.get(), 0, all));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->whiteLevel, 255.0f);
    std::unique_ptr<ResampleData> src(MakeResampler(frame.get()));
    src->SetFilter(0);
    const double A = double(w) / h;
    // A tilted plane in the middle of the picture, 2D and 3D.
    ZPlanarPose pose;
    pose.pitch = 0.3;
    pose.yaw = -0.25;
    pose.roll = 0.1;
    pose.height = 0.5;
    pose.aspect = 1.2;
    pose.rscale = 0.9;
    Vector c3[4];
    PoinT uv[4];
    ZDecodePose(pose, A, c3, uv);
    Vector c2[4];
    for (int i = 0; i < 4; i++) c2[i] = Vector(uv[i].x, uv[i].y, 1);
    for (int is3D : {0, 1}) {
        const Vector* c = is3D ? c3 : c2;
        int W = 0, H = 0;
        ZSizer(w, h, A, c, is3D, 1.0, W, H);
        ASSERT_GT(W, 50);
        ASSERT_GT(H, 50);
        RecT r{0, 0, W - 1, H - 1};
        std::unique_ptr<ZPImage> ref(ZParWarper(nullptr, src.get(), c, is3D, W, H, r));
        std::unique_ptr<ZPImage> work(NewZPImage(W, 16, 2));
        PoolScope pool(8);
        // Trial placements a pixel or two off in every direction score worse
        // than the true one, which matches exactly.
        double best = 1e10, at = -1, weight = 0;
        int bestX = 99, bestY = 99;
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++) {
                Vector m[4];
                for (int i = 0; i < 4; i++) {
                    const double z = is3D ? c[i].z : 1;
                    m[i] = c[i] + Vector(dx * 2.0 / w * z, dy * 2.0 / h * z, 0);
                }
                const double f = ZParWarpFOM(ref.get(), work.get(), src.get(), m, is3D, W, H, r, &weight);
                if (f < best) {
                    best = f;
                    bestX = dx;
                    bestY = dy;
                }
                if (dx == 0 && dy == 0) at = f;
                EXPECT_GT(weight, 0.8 * W * H);
            }
        EXPECT_EQ(bestX, 0) << is3D;
        EXPECT_EQ(bestY, 0) << is3D;
        EXPECT_EQ(at, 0.0);
    }
}

TEST(ZPlanarRealTest, ImageThatCannotBeAllocatedIsReported) {
    corvex::test::RecordingLog log;
    Loggia* saved = loggia;
    loggia = &log;
    ZPImage* z = NewZPImage(1 << 26, 1 << 12, 4);
    loggia = saved;
    EXPECT_EQ(z, nullptr);
    EXPECT_TRUE(log.Shows("cannot be allocated")) << (log.shown.empty() ? "" : log.shown[0]);
}

}  // namespace
