/*
 * Turns frame pixels into display pixels through lookup tables, so the costly powers are computed
 * per table entry rather than per pixel. A conversion builds its table, fills a task with pointers
 * and sizes, and hands it to RunRows, which splits the rows over the pool or runs them inline. The
 * 16-bit and float paths share WideCorrect and differ in table and index scale. The mouse modes
 * keep the drag's start between calls, so LDown has to come before LMove and LCancel; they change
 * the view's own fields, which ImageDriver reads when it draws.
 */
#include "engine/ui/cam_display.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/pixel_types.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/window_misc.h"
#include "engine/ui/cam_view.h"
#include "engine/ui/screen_geometry.h"

namespace {

constexpr int kKeyShift = 16, kKeyControl = 17;

// About sixteen chunks per thread, never fewer than 32 rows; inline without a pool.
void RunRows(ParallelTask& task, int height) {
    if (height <= 0) return;
    const int threads = task_server ? task_server->Threads() : 0;
    if (threads <= 0) {
        task.Run(0, height, 0);
        return;
    }
    // Rounded up, so at most sixteen chunks per thread result: 4320 rows on 4 threads give (4320 +
    // 63) / 64 = 68 rows, while 1080 rows on 8 threads give 9, raised to 32.
    const int chunk = std::max(32, (height + 16 * threads - 1) / (16 * threads));
    task_server->Run(&task, 0, height, chunk);
}

double Gain(double exposure) { return std::exp(exposure * 0.5 * std::log(2.0)); }

// Clamped before rounding, so an overshoot such as 300 becomes 255 instead of wrapping to 44 in
// the cast.
uint8_t Clamp255(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

class CamGammaTask : public ParallelTask {
public:
    const uint8_t* src;
    uint8_t* dst;
    const uint8_t* table;
    int width, bitCount, stride, width4;

    void Run(int first, int count, int) override {
        const int bpp = bitCount >= 30 ? 4 : 3;
        for (int r = first; r < first + count; r++) {
            const uint8_t* s = src + size_t(r) * stride;
            uint8_t* d = dst + size_t(r) * stride;
            int x = 0;
            for (; x < width4; x += 4)
                for (int k = 0; k < 4; k++) Pixel(s + (x + k) * bpp, d + (x + k) * bpp, bpp);
            for (; x < width; x++) Pixel(s + x * bpp, d + x * bpp, bpp);
        }
    }

private:
    void Pixel(const uint8_t* s, uint8_t* d, int bpp) const {
        d[0] = table[s[0]];
        d[1] = table[s[1]];
        d[2] = table[s[2]];
        if (bpp == 4) d[3] = s[3];
    }
};

// Rows of a 16-bit or float image into a bottom-up 24-bit bitmap.
template <typename Pix>
class CamGammaWideTask : public ParallelTask {
public:
    ImgBuffer* image;
    // One row of scratchLen pixels for each pool slot, so threads running at once do not share a
    // row.
    Pix* scratch;
    int scratchLen;
    uint8_t* dst;
    const uint8_t* table;
    int width, stride, width4, lastRow;
    float indexScale = 1;

    void Run(int first, int count, int slot) override {
        Pix* row = scratch + size_t(slot) * scratchLen;
        for (int r = first; r < first + count; r++) {
            image->GetPix(0, r, width, row);
            // A positive biHeight means the bitmap's first row is the bottom one, so image row 0
            // goes to row lastRow and the last image row to row 0.
            uint8_t* d = dst + size_t(lastRow - r) * stride;
            int x = 0;
            for (; x < width4; x += 4)
                for (int k = 0; k < 4; k++) Put(row[x + k], d + 3 * (x + k));
            for (; x < width; x++) Put(row[x], d + 3 * x);
        }
    }

private:
    int Index(uint16_t v) const { return v; }
    // Clamped while still a float, since converting an out-of-range float to int is undefined;
    // negative values take entry 0 and values past the table's end take 65535.
    int Index(float v) const {
        // NaN goes to black rather than to an undefined index.
        const float s = std::isnan(v) ? 0.0f : std::min(65535.0f, std::max(0.0f, indexScale * v));
        return static_cast<int>(std::rint(s));
    }
    void Put(const Pix& p, uint8_t* d) const {
        d[0] = table[Index(p.b)];
        d[1] = table[Index(p.g)];
        d[2] = table[Index(p.r)];
    }
};

class CamChannelTask : public ParallelTask {
public:
    const uint8_t* src;
    uint8_t* dst;
    int offset, width, bitCount, stride, width4;

    void Run(int first, int count, int) override {
        const int bpp = bitCount >= 30 ? 4 : 3;
        for (int r = first; r < first + count; r++) {
            const uint8_t* s = src + size_t(r) * stride;
            uint8_t* d = dst + size_t(r) * stride;
            int x = 0;
            for (; x < width4; x += 4)
                for (int k = 0; k < 4; k++) Pixel(s + (x + k) * bpp, d + (x + k) * bpp, bpp);
            for (; x < width; x++) Pixel(s + x * bpp, d + x * bpp, bpp);
        }
    }

private:
    void Pixel(const uint8_t* s, uint8_t* d, int bpp) const {
        // Both bytes are read before any is written, because in place s and d are the same pixel.
        const uint8_t v = s[offset];
        const uint8_t a = bpp == 4 ? s[3] : 0;
        d[0] = d[1] = d[2] = v;
        if (bpp == 4) d[3] = a;
    }
};

// The shared part of the 16-bit and float paths.
template <typename Pix>
int WideCorrect(ImgBuffer* image, BITMAPINFOHEADER& header, uint8_t** bits, const uint8_t* table,
                float indexScale) {
    if (!image || !bits) return 0;
    const int w = image->Wid(), h = image->Hei();
    if (w <= 0 || h <= 0) return 0;
    const int stride = DisplayRowStride(w, 24);
    const size_t bytes = size_t(stride) * h;
    // On failure realloc leaves the old block alive, so *bits is replaced only after the test and
    // the caller still owns a valid pointer.
    auto* grown = static_cast<uint8_t*>(std::realloc(*bits, bytes));
    if (!grown) return 0;
    *bits = grown;
    header = BITMAPINFOHEADER{};
    header.biSize = 40;
    header.biWidth = w;
    header.biHeight = h;
    header.biPlanes = 1;
    header.biBitCount = 24;
    const int threads = std::max(1, task_server ? task_server->Threads() : 0);
    const int scratchLen = (w + 7) / 8 * 8;
    std::vector<Pix> scratch(size_t(threads) * scratchLen);
    CamGammaWideTask<Pix> task;
    task.image = image;
    task.scratch = scratch.data();
    task.scratchLen = scratchLen;
    task.dst = grown;
    task.table = table;
    task.width = w;
    task.stride = stride;
    task.width4 = w / 4 * 4;
    task.lastRow = h - 1;
    task.indexScale = indexScale;
    // The task and its scratch rows are locals, so all rows must be finished when this returns.
    RunRows(task, h);
    return 1;
}

}  // namespace

// The integer division pads 24-bit rows: 5 pixels take 15 bytes, and (15 + 3) / 4 * 4 gives 16.
int DisplayRowStride(int width, int bitCount) { return bitCount >= 30 ? 4 * width : (3 * width + 3) / 4 * 4; }

// With gamma 2 and exposure 0, entry 64 is sqrt(64 / 255) x 255 = 127.75, stored as 128. With
// gamma 1 and exposure 2 the gain is 2, so entries from 128 up saturate at 255.
void GammaTable8(double gamma, double exposure, uint8_t table[256]) {
    const float gain255 = static_cast<float>(Gain(exposure) * 255);
    const float inv = static_cast<float>(1 / gamma);
    table[0] = 0;
    for (int i = 1; i < 256; i++) {
        const float v = std::pow(static_cast<float>(i) * (1.0f / 255), inv) * gain255;
        table[i] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
    }
}

void GammaTable16(double gamma, double exposure, uint8_t* table) {
    const double gain255 = Gain(exposure) * 255;
    table[0] = 0;
    for (int i = 1; i < 65536; i++) table[i] = Clamp255(std::pow(i / 65535.0, 1 / gamma) * gain255);
}

void GammaTableFlt(double gamma, double exposure, uint8_t* table, float* indexScale) {
    const double gain = Gain(exposure);
    // m is the channel value that just reaches full white, so the entries are spread over 0..m and
    // none is spent on values that clip. Gamma 2 and exposure 2 give gain 2 and m = 0.25; the
    // index scale is 65535 / 0.25 = 262140, and value 0.0625 lands on entry 16384, which holds
    // 128.
    const double m = std::pow(1 / gain, gamma);
    table[0] = 0;
    for (int i = 1; i < 65536; i++) table[i] = Clamp255(std::pow(i * m / 65535, 1 / gamma) * gain * 255);
    if (indexScale) *indexScale = static_cast<float>(65535 / m);
}

void GammaCorrect(BITMAPINFOHEADER header, const uint8_t* src, uint8_t* dst, double gamma, double exposure) {
    if (!src || !dst || header.biWidth <= 0 || header.biHeight <= 0) return;
    const int stride = DisplayRowStride(header.biWidth, header.biBitCount);
    // At gamma 1 and exposure 0 the table is the identity, so a copy will do; in place there is
    // nothing to do, and memcpy must not get overlapping blocks.
    if (gamma == 1.0 && exposure == 0.0) {
        if (src != dst) std::memcpy(dst, src, size_t(stride) * header.biHeight);
        return;
    }
    uint8_t table[256];
    GammaTable8(gamma, exposure, table);
    CamGammaTask task;
    task.src = src;
    task.dst = dst;
    task.table = table;
    task.width = header.biWidth;
    task.bitCount = header.biBitCount;
    task.stride = stride;
    task.width4 = header.biWidth / 4 * 4;
    RunRows(task, header.biHeight);
}

int GammaCorrect16(ImgBuffer* image, BITMAPINFOHEADER& header, uint8_t** bits, double gamma,
                   double exposure) {
    std::unique_ptr<uint8_t[]> table(new uint8_t[65536]);
    GammaTable16(gamma, exposure, table.get());
    return WideCorrect<Pixel>(image, header, bits, table.get(), 1);
}

int GammaCorrectFlt(ImgBuffer* image, BITMAPINFOHEADER& header, uint8_t** bits, double gamma,
                    double exposure) {
    std::unique_ptr<uint8_t[]> table(new uint8_t[65536]);
    float s = 1;
    GammaTableFlt(gamma, exposure, table.get(), &s);
    return WideCorrect<FPixel>(image, header, bits, table.get(), s);
}

void ChannelSelect(BITMAPINFOHEADER header, const uint8_t* src, uint8_t* dst, int channel) {
    if (!src || !dst || header.biWidth <= 0 || header.biHeight <= 0) return;
    const int stride = DisplayRowStride(header.biWidth, header.biBitCount);
    if (channel == 0) {
        if (src != dst) std::memcpy(dst, src, size_t(stride) * header.biHeight);
        return;
    }
    const bool wide = header.biBitCount >= 30;
    CamChannelTask task;
    task.src = src;
    task.dst = dst;
    task.offset = channel == 2 ? (wide ? 0 : 2) : channel == 4 ? (wide ? 2 : 0) : 1;
    task.width = header.biWidth;
    task.bitCount = header.biBitCount;
    task.stride = stride;
    task.width4 = header.biWidth / 4 * 4;
    RunRows(task, header.biHeight);
}

// ---- Mouse modes ----

int CamValueMode::LDown(CamView* view, int x, int y, WPARAM) {
    startX = x;
    startY = y;
    startValue = Value(view);
    return 1;
}

int CamValueMode::LMove(CamView* view, int x, int y, WPARAM) {
    // Runs before the distance is taken, since it gets the start point by address and may shift
    // it. The position is packed as in a mouse message, x in the low 16 bits and y in the high
    // ones.
    WrapCursor(view->hwnd, 0, static_cast<LPARAM>((x & 0xFFFF) | ((y & 0xFFFF) << 16)), &startX, &startY);
    // Window y grows downward, so its difference is subtracted. Moving 30 right and 20 up gives d
    // = 50 and a change of 0.1; with Shift it is 0.5, with Ctrl 0.01. Shift wins when both are
    // held.
    double d = (x - startX) - (y - startY);
    if (GetKeyState(kKeyShift) & 0x8000)
        d *= 5;
    else if (GetKeyState(kKeyControl) & 0x8000)
        d *= 0.1;
    // Computed from the start value, not the current one, so clamping does not add up over the
    // moves and dragging back to the start restores the value.
    Value(view) = std::clamp(startValue + 0.002 * d, Low(), High());
    return 2;
}

void CamValueMode::LCancel(CamView* view) { Value(view) = startValue; }

double& CamGammaCMode::Value(CamView* view) const { return view->gamma; }
double& CamExposeCMode::Value(CamView* view) const { return view->exposure; }
double& CamRotoAlphaCMode::Value(CamView* view) const { return view->rotoAlpha; }

int CamRotoAlphaCMode::LDown(CamView* view, int x, int y, WPARAM keys) {
    view->showRotoAlpha = 1;
    return CamValueMode::LDown(view, x, y, keys);
}
