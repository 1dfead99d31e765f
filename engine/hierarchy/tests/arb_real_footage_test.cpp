// The figure of merit and the optimiser together on real footage: a frame of
// the cube clip, reference patterns cut at a known sub-pixel offset, and the
// offset found again from a start two pixels away.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/hierarchy/arb_element.h"
#include "engine/hierarchy/arb_fom.h"
#include "engine/hierarchy/arb_var_met.h"
#include "engine/planar/zp_image.h"

namespace {

const char* kFrame = "/usr/share/visp-images-data/ViSP-images/cube/image.0000.pgm";

bool ReadPgm(const char* path, int& w, int& h, std::vector<unsigned char>& grey) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    int maxv = 0;
    const bool ok = std::fscanf(f, "P5 %d %d %d", &w, &h, &maxv) == 3 && maxv == 255 && w > 0 && h > 0 &&
                    w < 10000 && h < 10000 && std::fgetc(f) != EOF;
    if (ok) grey.resize(size_t(w) * h);
    const bool read = ok && std::fread(grey.data(), 1, grey.size(), f) == grey.size();
    std::fclose(f);
    return read;
}

// Two variables: the element's image-plane offset (normalised units).
class Shift : public ArbVarMet {
public:
    Shift(ArbElement& e, const ZPImage& img) : e_(e), img_(img), task_(1) {}
    double MinV(int) override { return -10.0 / 320; }
    double MaxV(int) override { return 10.0 / 320; }
    void BuildFOMValue(ArbFOMValue& v) override {
        v.ClearVal();
        e_.W.SetOffset(Vector(x[0], x[1], 0));
        e_.MapSamples();
        task_.Setup(&e_, v.GetElement(0), &img_);
        task_.Run(0, e_.sampleCount, 0);
    }
    double EvaluateFOMValue(ArbFOMValue& v) override { return v.NetValue(scratch_.data()); }

    ArbElement& e_;
    const ZPImage& img_;
    ArbComputeFOMTask task_;
    std::vector<ArbSumCount> scratch_ = std::vector<ArbSumCount>(256);
};

TEST(ArbRealFootage, RecoversSubPixelOffsetOnCubeFrame) {
    int w = 0, h = 0;
    std::vector<unsigned char> grey;
    if (!ReadPgm(kFrame, w, h, grey)) GTEST_SKIP() << "visp-images-data missing";
    ZPImage img(w, h, 1);
    img.whiteLevel = 255;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) img.At(x, y, 0) = grey[size_t(y) * w + x];
        img.ZeroPadding(y);
    }
    ArbElement e(nullptr, 0, nullptr);
    e.width = w;
    e.height = h;
    e.pixelMap[0] = w / 2.0;
    e.pixelMap[1] = h / 2.0;
    e.pixelMap[2] = w / 2.0 - 0.5;
    e.pixelMap[3] = h / 2.0 - 0.5;
    e.nearLimit = 0.01;
    // Image-plane points z = 1: pixel = u w/2 + w/2 - 0.5 (v scaled by h/2).
    std::vector<Vector> pts;
    for (int i = 0; i < 10; i++)
        for (int j = 0; j < 8; j++) pts.push_back(Vector(-0.6 + 0.13 * i, -0.6 + 0.16 * j, 1));
    e.sampleCount = int(pts.size());
    e.samples.SetCount(e.sampleCount);
    for (int i = 0; i < e.sampleCount; i++) {
        e.samples.x()[i] = pts[size_t(i)].x;
        e.samples.y()[i] = pts[size_t(i)].y;
        e.samples.z()[i] = 1;
    }
    const double truthX = 1.37 / (w / 2.0), truthY = -0.61 / (h / 2.0);
    e.W.SetOffset(Vector(truthX, truthY, 0));
    e.MapSamples();
    e.GetRefPats(&img);

    Shift opt(e, img);
    opt.Setup(2);
    opt.x = {truthX + 2.0 / (w / 2.0), truthY - 1.5 / (h / 2.0)};
    const int one = e.sampleCount;
    const int ok = opt.Optimize(&one, 1);
    EXPECT_EQ(ok, 1);
    EXPECT_NEAR((opt.x[0] - truthX) * (w / 2.0), 0, 0.05);
    EXPECT_NEAR((opt.x[1] - truthY) * (h / 2.0), 0, 0.05);
    EXPECT_LT(opt.fret, 0.002);  // mean difference per plane, in white levels
    EXPECT_EQ(opt.task_.lost, 0);
}

}  // namespace
