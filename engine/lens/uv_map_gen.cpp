// UV-map generation: the preprocessor's geometry of one frame (padding, lens
// and main transform) as a distortion-map image that other programs apply.
#include <cmath>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/lens/uv_map_prefs.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scenedb/cvxi.h"

namespace {

// What both depths share: the map, its target and the geometry.
struct UVMapSetup {
    // Chosen by direction in SetUp and passed unchanged to WarpDynamic for every pixel of the map.
    int warpFlags = 0;
    int mapW = 0, mapH = 0;
    // The largest |x| and |y|, in the target's -1 to 1 coordinates, at which a mapped point still
    // counts as inside.
    double limitX = 1, limitY = 1;
    double pixelAspect = 1;
    // Allocated by SetUp and null whenever SetUp returns 0, so Generate deletes it only after a
    // successful call.
    ROIalyzer* geometry = nullptr;
};

// Fills setup for a shot's frame; the geometry is the caller's to delete.
// 0 when the shot has no image size.
int SetUp(CvxI& app, ShInt shot, int frame, int direction, UVMapSetup& setup) {
    const int rawW = app.GetRawWidth(shot), rawH = app.GetRawHeight(shot);
    if (rawW < 1 || rawH < 1) {
        RString msg;
        msg.SPrintf("UV map: shot %d has no image size", int(shot));
        if (loggia) loggia->ReportError(msg);
        return 0;
    }
    FrameDesc fd(app, shot, frame, kFrameDescFull);
    const int field = WhichFieldDesc(frame, app.GetShotIntlc(shot), nullptr);
    // The map stands for the full-resolution frame, never a subsampled one.
    setup.geometry = new ROIalyzer(fd, field, rawW, rawH, kROIFullFrame);
    const ROIalyzer& g = *setup.geometry;
    int targetW, targetH;
    // Direction 0 gives the map the size finWidth x finHeight and looks up positions in the raw
    // image. Any other value swaps the two sizes and drops kWarpFinToSrc. The pixel aspect follows
    // the map's side, not the target's.
    if (direction == 0) {
        setup.warpFlags = kWarpFinToSrc | kWarpStab | kWarpLens | kWarpPad;
        setup.mapW = g.finWidth;
        setup.mapH = g.finHeight;
        targetW = rawW;
        targetH = rawH;
        setup.pixelAspect = g.finPixelAspect;
    } else {
        setup.warpFlags = kWarpStab | kWarpLens | kWarpPad;
        setup.mapW = rawW;
        setup.mapH = rawH;
        targetW = g.finWidth;
        targetH = g.finHeight;
        setup.pixelAspect = g.srcPixelAspect;
    }
    if (setup.mapW < 1 || setup.mapH < 1 || targetW < 1 || targetH < 1) {
        delete setup.geometry;
        setup.geometry = nullptr;
        return 0;
    }
    // The margin counts target pixels, and the target spans 2 units, so one pixel is 2 / targetW.
    // With a margin of 2 and a target 2000 wide, limitX is 1 + 4 / 2000 = 1.002.
    const double margin = PrefD(kPrefUVMapMargin);
    setup.limitX = 1 + 2 * margin / targetW;
    setup.limitY = 1 + 2 * margin / targetH;
    return 1;
}

// Rows of a map, 16-bit or float, on the pool in chunks of 4 rows.
class GenUVMapTask : public ParallelTask {
public:
    GenUVMapTask(const UVMapSetup& s, int alphaMode, int isFloat, int clip, ImgBuffer* out)
        : s(s), alphaMode(alphaMode), isFloat(isFloat), clip(clip), out(out) {
        // Each slot gets scratch rows of its own, so chunks running at once on different slots do
        // not overwrite each other. Only the vector for the pixel type in use is filled; the other
        // stays empty.
        const int threads = PoolSlots();
        // Widths round up to blocks of 8 pixels and 64 alpha bytes: a map 1921 wide gets rows of
        // 1928 and 1984. Run uses just the first mapW entries.
        const size_t padded = size_t((s.mapW + 7) / 8 * 8);
        const size_t alphaPadded = size_t((s.mapW + 63) / 64 * 64);
        for (int t = 0; t < threads; t++) {
            if (isFloat)
                fRows.emplace_back(padded);
            else
                iRows.emplace_back(padded);
            alphaRows.emplace_back(alphaPadded);
        }
    }

    void Run(int first, int count, int slot) override {
        // Alpha mode 2 paints invalid pixels black, so only the alpha plane marks them. Otherwise
        // they are white, and their B above 0 marks them even without alpha.
        const double invalidF = alphaMode == 2 ? 0.0 : 1.0;
        const uint16_t invalid16 = alphaMode == 2 ? 0 : 65535;
        unsigned char* alpha = alphaRows[size_t(slot)].data();
        for (int j = first; j < first + count; j++) {
            for (int i = 0; i < s.mapW; i++) {
                // Samples pixel centres in -1 to 1 coordinates: with mapW 4, column 0 gives 2 *
                // 0.5 / 4 - 1 = -0.75 and column 3 gives 0.75.
                const PoinT p(2 * (i + 0.5) / s.mapW - 1, 2 * (j + 0.5) / s.mapH - 1);
                PoinT q;
                const int ok = s.geometry->WarpDynamic(s.warpFlags, p, &q);
                const bool outside = std::fabs(q.x) > s.limitX || std::fabs(q.y) > s.limitY;
                if (isFloat) {
                    FPixel& px = fRows[size_t(slot)][size_t(i)];
                    // Without clipping, only a failed warp invalidates a float pixel; points
                    // beyond the margin keep their true values.
                    if (!ok || (clip && outside)) {
                        px.r = px.g = px.b = float(invalidF);
                        alpha[i] = 0;
                        continue;
                    }
                    if (clip) {
                        q.x = q.x < -1 ? -1 : (q.x > 1 ? 1 : q.x);
                        q.y = q.y < -1 ? -1 : (q.y > 1 ? 1 : q.y);
                    }
                    px.r = float((q.x + 1) / 2);
                    // G is flipped: y = -1 is stored as 1 and y = 1 as 0. MapViaDistortionImage
                    // undoes this with 1 - G.
                    px.g = float(1 - (q.y + 1) / 2);
                    // An unclipped point outside the target keeps alpha 255 but gets B = 1: usable
                    // for a reader with an alpha plane, invalid for one that goes by B.
                    px.b = !clip && (std::fabs(q.x) > 1 || std::fabs(q.y) > 1) ? 1.0f : 0.0f;
                    alpha[i] = 255;
                } else {
                    Pixel& px = iRows[size_t(slot)][size_t(i)];
                    px.a = 0;
                    // Unsigned 16-bit values cannot hold fractions below 0 or above 1, so this
                    // branch rejects and clamps whatever clip says.
                    if (!ok || outside) {
                        px.r = px.g = px.b = invalid16;
                        alpha[i] = 0;
                        continue;
                    }
                    q.x = q.x < -1 ? -1 : (q.x > 1 ? 1 : q.x);
                    q.y = q.y < -1 ? -1 : (q.y > 1 ? 1 : q.y);
                    // Ties to even: the default rounding mode.
                    px.r = uint16_t(std::nearbyint(65535 * ((q.x + 1) / 2)));
                    px.g = uint16_t(std::nearbyint(65535 * (1 - (q.y + 1) / 2)));
                    px.b = 0;
                    alpha[i] = 255;
                }
            }
            if (isFloat)
                out->SetPix(0, j, s.mapW, fRows[size_t(slot)].data());
            else
                out->SetPix(0, j, s.mapW, iRows[size_t(slot)].data());
            if (alphaMode) out->SetAlpha(0, j, s.mapW, alpha);
        }
    }

private:
    // Refers to Generate's local setup, so the task must not outlive that call.
    const UVMapSetup& s;
    int alphaMode, isFloat, clip;
    ImgBuffer* out;
    std::vector<std::vector<Pixel>> iRows;
    std::vector<std::vector<FPixel>> fRows;
    std::vector<std::vector<unsigned char>> alphaRows;
};

// The caller owns the returned buffer. pixelAspect may be null and is written only on success.
ImgBuffer* Generate(CvxI& app, ShInt shot, int frame, int direction, int alphaMode, int isFloat, int clip,
                    double* pixelAspect) {
    UVMapSetup s;
    if (!SetUp(app, shot, frame, direction, s)) return nullptr;
    ImgBuffer* out = isFloat ? MakeGenericFloatImgBuffer(s.mapW, s.mapH, 1.0f, nullptr, 1)
                             : MakeGenericImgBuffer16(s.mapW, s.mapH, nullptr, 1);
    if (out && alphaMode) out->SetAlphaMode(1);
    if (!out || (alphaMode && !out->GetAlphaData())) {
        delete out;
        delete s.geometry;
        return nullptr;
    }
    GenUVMapTask task(s, alphaMode, isFloat, clip, out);
    // The geometry is deleted right after this, so every row must be finished when Run returns.
    if (task_server)
        task_server->Run(&task, 0, s.mapH, 4);
    else
        task.Run(0, s.mapH, 0);
    if (pixelAspect) *pixelAspect = s.pixelAspect;
    delete s.geometry;
    return out;
}

}  // namespace

ImgBuffer* CvxI::GenUVMap16(ShInt shot, int frame, int direction, int alphaMode, double* pixelAspect) {
    return Generate(*this, shot, frame, direction, alphaMode, 0, 1, pixelAspect);
}

ImgBuffer* CvxI::GenUVMapFloat(ShInt shot, int frame, int direction, int alphaMode, int clip, double* pixelAspect) {
    return Generate(*this, shot, frame, direction, alphaMode, 1, clip ? 1 : 0, pixelAspect);
}
