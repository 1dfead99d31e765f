#pragma once
// The green-screen key: a per-shot chroma test that says whether a colour
// belongs to the coloured screen behind the action, the region test that
// blip detection uses to keep only blips on the screen, the automatic set-up
// from a frame, and the display and alpha tasks built on the same test.
//
// Key space: luma Y = (r + 2g + b) / 4 and the two chroma coordinates
// P = r - (2g + b) / 3, Q = b - (2g + r) / 3, all over the channel scale;
// pure green lies at -135 degrees. A colour is screen when Y reaches the luma
// threshold, its chroma along the key hue reaches the chroma threshold and
// its chroma across the hue stays within the sine of the hue tolerance.

#include <cstdint>
#include <vector>

#include "engine/images/pixel_types.h"
#include "engine/platform/fpoint.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"

class CvxI;
class EasyDIB;
class EasyDIB32;
class ImgBuffer;
class SubImage;
struct LowImage;

class ScreenChecker {
public:
    ScreenChecker() = default;
    // scale: the full range of the channel values to be tested (256 for
    // 8-bit pixels, 0x10000 for 16-bit ones).
    ScreenChecker(CvxI* app, ShInt shot, int scale);
    void Setup(CvxI* app, ShInt shot, int scale);

    // 1 when the colour is screen.
    int IsScreen(int r, int g, int b) const {
        const float y = luma[0] * float(r) + luma[1] * float(g) + luma[2] * float(b);
        const float a = along[0] * float(r) + along[1] * float(g) + along[2] * float(b);
        const float c = across[0] * float(r) + across[1] * float(g) + across[2] * float(b);
        return (y >= lumaThreshold && a >= chromaThreshold && (c < 0 ? -c : c) <= acrossLimit) ? 1 : 0;
    }
    // The colour halfway between the thresholds and full scale (0..255 each).
    void Nominal(int& r, int& g, int& b) const;
    // Reads the box radius (across and, by the pixel aspect, down) and the coverage.
    void PrepRegion();
    // 1 when at least the coverage fraction of the box around uv (clipped to
    // the image) is screen; 0 for an empty box.
    int InRegion(const FPoint& uv, const SubImage* image) const;
    // Key hue, luma and chroma from the frame's colours, written to the shot.
    void AutoSet(int frame);

    CvxI* app = nullptr;
    ShInt shot = -1;
    float luma[3] = {0, 0, 0};
    float along[3] = {0, 0, 0};
    float across[3] = {0, 0, 0};
    float lumaThreshold = 0;
    float chromaThreshold = 0;
    float acrossLimit = 0;
    double pixelAspect = 1;
    double radiusAcross = 0;
    double radiusDown = 0;
    double coverage = 0;  // fraction 0..1
    int nominal[3] = {0, 0, 0};
};

// Degrees from hue b to hue a, folded into -180 .. 180.
double ScreenHueDifference(double a, double b);

// 24-bit overlay (mode 0) or black-and-white matte of a low image, into a
// bottom-up bitmap of the same size.
class GreenScreenOverlayTask : public ParallelTask {
public:
    void Run(int first, int count, int slot) override;

    const LowImage* image = nullptr;
    const ScreenChecker* checker = nullptr;
    EasyDIB* dib = nullptr;
    int mode = 0;
    int width = 0, height = 0;
    // Pattern colours as blue, green, red bytes, already scaled by the opacity.
    uint8_t colour1[3] = {0, 0, 0};
    uint8_t colour2[3] = {0, 0, 0};
    int keep = 256;  // 256 - opacity: the weight of the pixel under the pattern
    int cellSize = 16;
    int rowShift = 0;
};

// 32-bit bitmap of a low image whose alpha is 0 on the screen, 255 elsewhere.
class MatteScreenOverlayTask : public ParallelTask {
public:
    void Run(int first, int count, int slot) override;

    const LowImage* image = nullptr;
    const ScreenChecker* checker = nullptr;
    EasyDIB32* dib = nullptr;
    int width = 0, height = 0;
};

// The key's matte as alpha (no target) or as grey pixels of a target.
class SetGrnScrnAlphaTask : public ParallelTask {
public:
    SetGrnScrnAlphaTask(CvxI* app, Pint object, int frame, ImgBuffer* source, ImgBuffer* target, int merge);
    void Run(int first, int count, int slot) override;

    ScreenChecker checker;
    CvxI* app;
    Pint object;
    int frame;
    ImgBuffer* source;
    ImgBuffer* target;
    int merge;
    int width;
    // One row of pixels and one of alpha per pool thread slot.
    std::vector<std::vector<Pixel>> pixelRows;
    std::vector<std::vector<uint8_t>> alphaRows;
};

// Rows 0 .. rows - 1 of a display or alpha task in chunks of 16 on the pool,
// or here when the pool has no workers or is busy with another task.
void RunScreenRows(ParallelTask* task, int rows);

// ---- The green-screen panel (green_panel.cpp) ----
// Control ids of the panel's controls.
enum GreenPanelControl : int {
    kGreenEnableBox = 2401,
    kGreenSwatch = 2402,
    kGreenAutoSetButton = 2403,
    kGreenDefaultsButton = 2404,
    kGreenMatteButton = 2405,
    kGreenEyedropperButton = 2406,
    kGreenLumaSpin = 2410,
    kGreenChromaSpin = 2411,
    kGreenHueSpin = 2412,
    kGreenHueTolSpin = 2413,
    kGreenRadiusSpin = 2414,
    kGreenCoverageSpin = 2415,
    kGreenOpacitySpin = 2416,
};
constexpr int kGreenSpinCount = 7;

// A spinner's notification word: the control id in the low 16 bits and the
// events above it (one word may carry several, handled in this order).
constexpr unsigned long kSpinDragStart = 0x10000;
constexpr unsigned long kSpinChanged = 0x20000;
constexpr unsigned long kSpinDragEnd = 0x40000;
constexpr unsigned long kSpinAbandon = 0x80000;

// One spinner of the panel: its range, drag step and undo text (null for the
// opacity, which is view state outside the scene's undo).
struct GreenSpinnerSpec {
    int id;
    double minimum, maximum, step;
    const char* undoText;
};
// In kGreenLumaSpin .. kGreenOpacitySpin order.
extern const GreenSpinnerSpec kGreenSpinners[kGreenSpinCount];

// Messages of the panel's dialog procedure besides WM_COMMAND and WM_DESTROY.
constexpr UINT kGreenMsgInit = 0x0110;        // the dialog's initialisation; p2 the CvxI
constexpr UINT kGreenMsgSpinner = 0x0400;     // p1 the notification word, p2 a const double* value
constexpr UINT kGreenMsgSaveState = 0x0401;   // store the view state into the panel's cache
// Window id of the panel's view-state cache.
constexpr int kGreenPanelWindowId = 40250;

INT_PTR GreenScreenDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
