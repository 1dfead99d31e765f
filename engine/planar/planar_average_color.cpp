// The plane's rectified image at a frame and its average colour.

#include <cmath>
#include <memory>

#include "engine/planar/zp_image.h"
#include "engine/planar/zplanar.h"
#include "engine/planar/zsample_filters.h"
#include "engine/planar/zwarper.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"

ZPImage* TrackerAccess::GetPlanarImage(TkInt t, int frame, int w, int h, int allChannels) {
    ZPlanar z(&App(), t);
    if (allChannels) z.channel = 0;
    Vector c[4];
    PoinT uv[4];
    int is3D = 0;
    GetPlanarCorners(t, frame, c, &is3D, uv);
    // Corners that enclose nothing (a frame never tracked reads all zeros)
    // show no plane.
    const PoinT q[4] = {uv[0], uv[1], uv[3], uv[2]};
    double area = 0;
    for (int i = 0; i < 4; i++) area += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
    if (!(std::fabs(area) * z.width * z.height > 1e-6)) return nullptr;
    if (w == 0 || h == 0) ZSizer(z.width, z.height, z.aspect, c, is3D, 1.0, w, h);
    if (w < 1 || h < 1) return nullptr;
    RecT r = z.BuildImgBBox(uv, 4);
    std::unique_ptr<ZPImage> img(z.SampleFrame(frame, r));
    if (!img) return nullptr;
    std::unique_ptr<ResampleData> s(MakeResampler(img.get()));
    if (!s) return nullptr;
    s->SetFilter(0);
    ZPImage* out = ZParWarper(nullptr, s.get(), c, is3D, w, h, RecT{0, 0, w - 1, h - 1});
    // The auto-mask reads the tracker's own channel, not this query's choice.
    if (out && EnableAutoMask(t)) {
        ZPlanar fresh(&App(), t);
        fresh.ApplyAutoMask(frame, out);
    }
    return out;
}

int TrackerAccess::ComputeAveragePlanarColor(TkInt t, int frame, Vector& rgb) {
    rgb = Vector(0, 0, 0);
    std::unique_ptr<ZPImage> I(GetPlanarImage(t, frame, 0, 0, 1));
    if (!I) return 0;
    {
        RecT box;
        std::unique_ptr<ZPImage> mask(GetPlanarMask(t, I->width, I->height, box));
        // No mask with an empty box: it could not be made.
        if (!mask && box.left > box.right) return 0;
        if (mask) ZMaskMultiply(I.get(), mask.get());
    }
    double W = 0, sum[3] = {0, 0, 0};
    for (int y = 0; y < I->height; y++)
        for (int x = 0; x < I->width; x++) {
            if (I->channels != 2 && I->channels != 4) break;
            const double w = I->At(x, y, 0);
            W += w;
            for (int k = 0; k < 3; k++) sum[k] += w * I->At(x, y, I->channels == 4 ? k + 1 : 1);
        }
    // Nothing weighted: no colour.
    if (W == 0) return 0;
    const double white = I->whiteLevel > 0 ? I->whiteLevel : 1;
    rgb = Vector(sum[0] / (W * white), sum[1] / (W * white), sum[2] / (W * white));
    return 1;
}
