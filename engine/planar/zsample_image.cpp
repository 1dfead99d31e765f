/*
 * Turns a rectangle of an ImgBuffer into a new ZPImage of float planes: colour, one channel, luma
 * or alpha. ZSampleImage finds the raw pixel layout, going through a generic copy when the buffer
 * cannot be read directly, then picks a row function by depth and choice and runs it over the
 * rows. ZPlanarAlpha builds a 0 to 1 mask through the buffer's own alpha reader, and
 * ZPlanarAlphaMerge joins that mask to an existing image. Rows may run in parallel because each
 * one writes to its own part of the output.
 */
#include "engine/planar/zsample_image.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/images/img_kinds.h"
#include "engine/planar/zp_image.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/parallel_server.h"

namespace {

// The first five follow the order of the choice values 0 to 4, which index the row tables below.
enum class Pick { RGB, R, G, B, Luma, Mono };

// The Rec. 709 weights add up to 1, so a grey pixel keeps its level.
inline float Luma(float red, float green, float blue) {
    return 0.2126f * red + 0.7152f * green + 0.0722f * blue;
}

// T the sample type; Bgr when colour pixels hold blue first.
template <class T, bool Bgr, Pick P>
void SampleRow(ZSampleTask* t, int r) {
    // The stride counts components of type T, not bytes, and is negative for sources stored bottom
    // row first.
    const T* s = static_cast<const T*>(t->src) + std::ptrdiff_t(r) * t->srcStride;
    float* d = t->dst + std::ptrdiff_t(r) * t->rowStride;
    const int n = t->count > 0 ? t->count : 0;
    constexpr int ri = Bgr ? 2 : 0, bi = Bgr ? 0 : 2;
    int planes = 1;
    if constexpr (P == Pick::Mono) {
        // Samples are converted but not scaled: an 8-bit 255 becomes 255.0, and the image's
        // whiteLevel carries the scale.
        for (int i = 0; i < n; i++) d[i] = float(s[i]);
    } else if constexpr (P == Pick::RGB) {
        float* g = d + t->planeStride;
        float* b = g + t->planeStride;
        for (int i = 0; i < n; i++) {
            d[i] = float(s[3 * i + ri]);
            g[i] = float(s[3 * i + 1]);
            b[i] = float(s[3 * i + bi]);
        }
        planes = 3;
    } else if constexpr (P == Pick::Luma) {
        for (int i = 0; i < n; i++)
            d[i] = Luma(float(s[3 * i + ri]), float(s[3 * i + 1]), float(s[3 * i + bi]));
    } else {
        constexpr int c = P == Pick::R ? ri : P == Pick::G ? 1 : bi;
        for (int i = 0; i < n; i++) d[i] = float(s[3 * i + c]);
    }
    // The planes of a row lie planeStride floats apart, and each is zeroed from the last pixel to
    // that stride. With 50 pixels and a stride of 64, floats 50 to 63 are cleared.
    for (int p = 0; p < planes; p++) {
        float* row = d + std::ptrdiff_t(p) * t->planeStride;
        for (int i = n; i < t->planeStride; i++) row[i] = 0.0f;
    }
}

// Indexed by choice, so the order must stay that of Pick. Mono is absent because one-component
// sources get their row function directly.
const ZSampleRowFunction kRows8[5] = {ZSampleRGB8, ZSampleR8, ZSampleG8, ZSampleB8, ZSampleLuma8};
const ZSampleRowFunction kRows16[5] = {ZSampleRGB16, ZSampleR16, ZSampleG16, ZSampleB16, ZSampleLuma16};
const ZSampleRowFunction kRows32[5] = {ZSampleRGB32, ZSampleR32, ZSampleG32, ZSampleB32, ZSampleLuma32};

// Rows on the pool in about four chunks per thread, or in order inline.
void RunRows(ParallelTask& task, int rows, int chunk) {
    if (rows <= 0) return;
    if (task_server)
        task_server->Run(&task, 0, rows, chunk);
    else
        task.Run(0, rows, 0);
}

// Reads alpha rows as bytes into a scratch row of the running slot and writes them as floats, so
// threads in different slots do not share a buffer. The constructor's allocation can fail; scratch
// has to be checked before Run.
class ZPAlphaTask : public ParallelTask {
public:
    ZPAlphaTask(ImgBuffer* b, const RecT& r, ZPImage* out, int inverted)
        : b(b), r(r), out(out), inverted(inverted) {
        slots = PoolSlots();
        // Rounded up to a multiple of 64, so that slots do not share a cache line: a width of 100
        // takes 128 bytes.
        rowBytes = (r.right - r.left + 63) & ~63;
        scratch = static_cast<unsigned char*>(_aligned_malloc(size_t(slots) * rowBytes + 64, 64));
    }
    ~ZPAlphaTask() override { _aligned_free(scratch); }
    void Run(int first, int count, int slot) override {
        unsigned char* a = scratch + size_t(slot < slots ? slot : 0) * rowBytes;
        const int w = r.right - r.left;
        // About 1 / 255, so alpha 255 becomes 1 and, inverted, 0.
        const float k = 0.003921569f;
        for (int y = first; y < first + count; y++) {
            // y counts from the top of the rectangle, while GetAlpha wants buffer rows.
            b->GetAlpha(r.left, r.top + y, w, a);
            float* d = out->Row(y, 0);
            if (inverted)
                for (int x = 0; x < w; x++) d[x] = float(255 - a[x]) * k;
            else
                for (int x = 0; x < w; x++) d[x] = float(a[x]) * k;
            out->ZeroPadding(y);
        }
    }
    ImgBuffer* b;
    RecT r;
    ZPImage* out;
    int inverted;
    int slots;
    int rowBytes;
    unsigned char* scratch;
};

}  // namespace

// The 8- and 16-bit forms take colour pixels blue first, the 32-bit ones red first; for the Mono
// forms the flag makes no difference.
void ZSampleRGB8(ZSampleTask* t, int r) { SampleRow<uint8_t, true, Pick::RGB>(t, r); }
void ZSampleR8(ZSampleTask* t, int r) { SampleRow<uint8_t, true, Pick::R>(t, r); }
void ZSampleG8(ZSampleTask* t, int r) { SampleRow<uint8_t, true, Pick::G>(t, r); }
void ZSampleB8(ZSampleTask* t, int r) { SampleRow<uint8_t, true, Pick::B>(t, r); }
void ZSampleLuma8(ZSampleTask* t, int r) { SampleRow<uint8_t, true, Pick::Luma>(t, r); }
void ZSampleMono8(ZSampleTask* t, int r) { SampleRow<uint8_t, true, Pick::Mono>(t, r); }
void ZSampleRGB16(ZSampleTask* t, int r) { SampleRow<uint16_t, true, Pick::RGB>(t, r); }
void ZSampleR16(ZSampleTask* t, int r) { SampleRow<uint16_t, true, Pick::R>(t, r); }
void ZSampleG16(ZSampleTask* t, int r) { SampleRow<uint16_t, true, Pick::G>(t, r); }
void ZSampleB16(ZSampleTask* t, int r) { SampleRow<uint16_t, true, Pick::B>(t, r); }
void ZSampleLuma16(ZSampleTask* t, int r) { SampleRow<uint16_t, true, Pick::Luma>(t, r); }
void ZSampleMono16(ZSampleTask* t, int r) { SampleRow<uint16_t, true, Pick::Mono>(t, r); }
void ZSampleRGB32(ZSampleTask* t, int r) { SampleRow<float, false, Pick::RGB>(t, r); }
void ZSampleR32(ZSampleTask* t, int r) { SampleRow<float, false, Pick::R>(t, r); }
void ZSampleG32(ZSampleTask* t, int r) { SampleRow<float, false, Pick::G>(t, r); }
void ZSampleB32(ZSampleTask* t, int r) { SampleRow<float, false, Pick::B>(t, r); }
void ZSampleLuma32(ZSampleTask* t, int r) { SampleRow<float, false, Pick::Luma>(t, r); }
void ZSampleMono32(ZSampleTask* t, int r) { SampleRow<float, false, Pick::Mono>(t, r); }

// Clears one plane's row without touching the source, so the task's source pointer may be null.
void ZSampleFiller(ZSampleTask* t, int r) {
    std::memset(t->dst + std::ptrdiff_t(r) * t->rowStride, 0, size_t(t->planeStride) * sizeof(float));
}

// Copies the rectangle into a new generic buffer of the same depth class, which the caller must
// delete. The copy has the full size of the source, so the same coordinates address both; rect
// itself is not changed.
ImgBuffer* BAFFlidate(ImgBuffer* src, RecT& rect) {
    if (!src) return nullptr;
    const int W = src->Wid(), H = src->Hei();
    const int floatKind = src->FloatKind(), is16 = src->Is16Bit();
    ImgBuffer* b = floatKind ? MakeGenericFloatImgBuffer(W, H, src->GetScaling(), nullptr, 1)
                   : is16    ? MakeGenericImgBuffer16(W, H, nullptr, 1)
                             : MakeGenericImgBuffer(W, H, nullptr, 1);
    if (!b) return nullptr;
    const int left = rect.left < 0 ? 0 : rect.left, top = rect.top < 0 ? 0 : rect.top;
    const int right = rect.right > W ? W : rect.right, bottom = rect.bottom > H ? H : rect.bottom;
    const int n = right - left;
    const int alpha = src->HasAlpha() == 1;
    if (alpha) b->SetAlphaMode(1);
    // A rectangle outside the buffer makes n zero or negative, and a negative vector size would
    // turn into a huge one. The buffer is still returned, with no pixels copied.
    if (n > 0) {
        std::vector<FPixel> fp(floatKind ? n : 0);
        std::vector<Pixel> sp(!floatKind && is16 ? n : 0);
        std::vector<unsigned char> bp(!floatKind && !is16 ? 3 * size_t(n) : 0);
        std::vector<unsigned char> ap(alpha ? n : 0);
        for (int y = top; y < bottom; y++) {
            if (floatKind) {
                src->GetPix(left, y, n, fp.data());
                b->SetPix(left, y, n, fp.data());
            } else if (is16) {
                src->GetPix(left, y, n, sp.data());
                b->SetPix(left, y, n, sp.data());
            } else {
                src->GetPix(left, y, n, bp.data());
                b->SetPix(left, y, n, bp.data());
            }
            if (alpha) {
                src->GetAlpha(left, y, n, ap.data());
                b->SetAlpha(left, y, n, ap.data());
            }
        }
    }
    return b;
}

// Choice 0 gives RGB, 1 to 3 a single channel, 4 luma and 5 alpha. One-channel buffers give their
// single plane for anything but 5. The caller's rect is clipped to the buffer in place, and an
// empty result returns null.
ZPImage* ZSampleImage(ImgBuffer* buffer, int choice, RecT& rect) {
    if (!buffer) return nullptr;
    const int W = buffer->Wid(), H = buffer->Hei();
    if (rect.left < 0) rect.left = 0;
    if (rect.top < 0) rect.top = 0;
    if (rect.right > W) rect.right = W;
    if (rect.bottom > H) rect.bottom = H;
    if (rect.left >= rect.right || rect.top >= rect.bottom) return nullptr;

    BAFFmt fmt{};
    void* pixels = nullptr;
    void* alpha = nullptr;
    ImgBuffer* copy = nullptr;
    ImgBuffer* read = buffer;
    // A plain layout of another size than the buffer's would be read out of bounds.
    auto usable = [&](ImgBuffer* b) {
        // Besides testing, this fills fmt, pixels and alpha, so after a switch to the copy they
        // describe the copy.
        return b->BAFFInfo(&fmt, &pixels, &alpha) && pixels && fmt.width == W && fmt.height == H &&
               (fmt.channels == 1 || fmt.channels == 3) && fmt.depthCode >= 0 && fmt.depthCode <= 3 &&
               fmt.rowBytes >= fmt.channels * W * fmt.bytesPerChannel;
    };
    if (!usable(buffer)) {
        copy = BAFFlidate(buffer, rect);
        if (!copy || !usable(copy)) {
            delete copy;
            return nullptr;
        }
        read = copy;
    }
    const int d = fmt.depthCode, n = fmt.channels;
    std::ptrdiff_t b = fmt.rowBytes;
    const char* px = static_cast<const char*>(pixels);
    // These rows are stored bottom up, so reading starts at the last one and steps backwards: with
    // 100 rows of 300 bytes, px moves on by 29700 and b becomes -300.
    if (d == 0 && n == 3 && read->GetDIBBits()) {
        px += b * (H - 1);
        b = -b;
    }
    const int planes = (n == 3 && choice == 0) ? 3 : 1;
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    ZPImage* img = NewZPImage(w, h, planes);
    if (!img) {
        delete copy;
        return nullptr;
    }
    // The origin keeps global coordinates valid: column 0 of the image is column rect.left of the
    // buffer.
    img->originX = rect.left;
    img->originY = rect.top;
    img->sourceWidth = W;
    img->sourceHeight = H;
    // Alpha is read as bytes whatever the colour depth, so its white is 255.
    if (choice == 5) {
        img->clipLevel = img->whiteLevel = 255.0f;
    } else if (d == 0) {
        img->clipLevel = img->whiteLevel = 255.0f;
    } else if (d == 1) {
        img->clipLevel = img->whiteLevel = 65535.0f;
    } else {
        // Half and float pixels can be brighter than white, so the clip level lies far above it.
        img->clipLevel = 1e10f;
        img->whiteLevel = 1.0f;
    }

    const int bytes = d == 0 ? 1 : (d == 3 ? 4 : 2);
    const std::ptrdiff_t s = b / bytes;  // stride in components
    const void* start = nullptr;
    std::ptrdiff_t stride = s;
    ZSampleRowFunction fn = nullptr;
    // Any other choice falls back to luma.
    const int pick = choice >= 0 && choice <= 4 ? choice : 4;
    if (choice == 5) {
        if (alpha) {
            fn = ZSampleMono8;
            // The alpha plane is stepped W bytes a row from the top, independent of the colour
            // rows' stride and direction.
            stride = W;
            start = static_cast<const uint8_t*>(alpha) + std::ptrdiff_t(rect.top) * W + rect.left;
        } else {
            fn = ZSampleFiller;
        }
    } else {
        // Signed arithmetic lets this work with a flipped stride too: rect.top = 10 at -300
        // components a row goes back 3000 from the last row.
        const std::ptrdiff_t at = std::ptrdiff_t(rect.top) * s + std::ptrdiff_t(n) * rect.left;
        start = px + at * bytes;
        if (n == 3) {
            fn = d == 0   ? kRows8[pick]
                 : d == 1 ? kRows16[pick]
                 : d == 2 ? zSampleRGBHalfTable[pick]
                          : kRows32[pick];
        } else {
            fn = d == 0   ? ZSampleMono8
                 : d == 1 ? ZSampleMono16
                 : d == 2 ? ZSampleHalfRowFunction(1, 0)
                          : ZSampleMono32;
        }
    }
    ZSampleTask task(start, int(stride), img->pix, w, img->planeStride, img->rowStride, fn);
    const int threads = task_server && task_server->Threads() > 0 ? task_server->Threads() : 1;
    // With 1080 rows and 8 threads a chunk is 1080 / 32 = 33 rows; fewer than 32 rows go one by
    // one, since the division would give 0.
    RunRows(task, h, h < 4 * threads ? 1 : h / (4 * threads));
    // The task reads pixels inside the copy, so it can go only after the rows are done.
    delete copy;
    return img;
}

// Unlike ZSampleImage this refuses a rectangle that leaves the buffer instead of clipping it. Null
// also means no alpha or no memory.
ZPImage* ZPlanarAlpha(ImgBuffer* buffer, const RecT& rect, int polarity) {
    if (!buffer || buffer->HasAlpha() != 1) return nullptr;
    // Alpha rows outside the buffer do not exist.
    if (rect.left < 0 || rect.top < 0 || rect.right > buffer->Wid() || rect.bottom > buffer->Hei() ||
        rect.left >= rect.right || rect.top >= rect.bottom)
        return nullptr;
    ZPImage* img = NewZPImage(rect.right - rect.left, rect.bottom - rect.top, 1);
    if (!img) return nullptr;
    img->originX = rect.left;
    img->originY = rect.top;
    img->sourceWidth = buffer->Wid();
    img->sourceHeight = buffer->Hei();
    // Polarity 2 or any negative value inverts the mask.
    ZPAlphaTask task(buffer, rect, img, polarity == 2 || polarity < 0);
    if (!task.scratch) {
        delete img;
        return nullptr;
    }
    RunRows(task, img->height, 4);
    return img;
}

// The image passed in may be deleted and replaced, so the caller must go on with the returned
// pointer. Without a usable alpha the image comes back as it was.
ZPImage* ZPlanarAlphaMerge(ZPImage* image, ImgBuffer* buffer, const RecT& rect, int polarity) {
    if (!image || !buffer) return image;
    ZPImage* alpha = ZPlanarAlpha(buffer, rect, polarity);
    if (!alpha) return image;
    // One or three planes means there is no validity plane yet, so the mask is inserted as a new
    // one; otherwise it is multiplied into the image. If the insertion fails, the old image is
    // kept.
    if (image->channels == 1 || image->channels == 3) {
        ZPImage* merged = ZMaskInsert(image, alpha);
        if (merged) {
            delete image;
            image = merged;
        }
    } else {
        ZMaskMultiply(image, alpha);
    }
    delete alpha;
    return image;
}
