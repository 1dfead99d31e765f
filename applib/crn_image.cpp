/*
 * Stores, addresses and converts pixels held in rows that may carry padding after their last
 * pixel. Single-pixel reads and writes go through a double per channel, with conversion passing by
 * way of a common 0..1 scale, while whole-image operations work on raw row bytes. Those operations
 * walk both images by their own strides, so two images with the same layout may still be spaced
 * differently in memory. The row and pixel accessors check no bounds, so callers must keep rows
 * and columns inside the image. The shared-pointer and threaded functions at the end build on the
 * C functions above them.
 */
#include "applib/crn_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "applib/nubo_util.h"

namespace {

// The largest sample value of a type, used as divisor and multiplier when converting. Float shares
// the default of 1.0 because its nominal range is already 0..1.
double rangeOf(int type) {
    switch (type) {
        case CRN_BIT:
            return 1.0;
        case CRN_UINT8:
            return 255.0;
        case CRN_UINT16:
            return 65535.0;
        default:
            return 1.0;
    }
}

bool hasAlpha(int format) { return format == CRN_GREY_ALPHA || format == CRN_RGBA; }
bool isColour(int format) { return format == CRN_RGB || format == CRN_RGBA; }

// Bytes of a row's pixels (not its stride).
std::size_t rowBytes(const Crn_Image* image) {
    // Eight one-bit pixels share a byte and a started byte counts whole: a width of 10 gives (10 +
    // 7) / 8 = 2 bytes.
    if (image->type == CRN_BIT) return (static_cast<std::size_t>(image->width) + 7) / 8;
    return static_cast<std::size_t>(image->width) * crn_image_channels(image->format) *
           crn_image_bytes_per_sample(image->type);
}

// One-bit pixels fall to the default and read as 0, since they have no byte of their own; they go
// through crn_image_get_bit instead.
double readSample(const unsigned char* p, int type) {
    switch (type) {
        case CRN_UINT8:
            return *p;
        case CRN_UINT16: {
            std::uint16_t v;
            // Copied rather than read through a cast pointer, because a caller's buffer or stride
            // need not be aligned for the sample type.
            std::memcpy(&v, p, 2);
            return v;
        }
        case CRN_FLOAT: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default:
            return 0.0;
    }
}

// Integer samples are rounded and then clamped, so 254.6 stores 255 and -3 stores 0 instead of
// wrapping. Floats are stored without a clamp.
void writeSample(unsigned char* p, int type, double v) {
    switch (type) {
        case CRN_UINT8:
            *p = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
            break;
        case CRN_UINT16: {
            const auto s = static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
            std::memcpy(p, &s, 2);
            break;
        }
        case CRN_FLOAT: {
            const auto f = static_cast<float>(v);
            std::memcpy(p, &f, 4);
            break;
        }
        default:
            break;
    }
}

}  // namespace

extern "C" {

int crn_image_channels(int format) {
    switch (format) {
        case CRN_GREY:
            return 1;
        case CRN_GREY_ALPHA:
            return 2;
        case CRN_RGB:
            return 3;
        case CRN_RGBA:
            return 4;
        default:
            return 0;
    }
}

int crn_image_bytes_per_sample(int type) {
    switch (type) {
        case CRN_UINT8:
            return 1;
        case CRN_UINT16:
            return 2;
        case CRN_FLOAT:
            return 4;
        default:
            return 0;
    }
}

int crn_image_valid_format(int format, int type) {
    if (crn_image_channels(format) == 0) return 0;
    // One-bit pixels exist with one channel only, as the bit accessors take one bit per column.
    // This test has to precede the next, where the one-bit type's sample size of 0 would refuse
    // it.
    if (type == CRN_BIT) return format == CRN_GREY;
    return crn_image_bytes_per_sample(type) != 0;
}

std::size_t crn_image_min_stride(int format, int type, int width, int alignment) {
    if (!crn_image_valid_format(format, type) || width < 0) return 0;
    // A power of two has a single bit set, so a & (a - 1) is 0 for it; zero and negative
    // alignments are refused as well.
    if (alignment <= 0 || (alignment & (alignment - 1)) != 0) return 0;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t bytes =
        type == CRN_BIT ? (w + 7) / 8 : w * crn_image_channels(format) * crn_image_bytes_per_sample(type);
    const std::size_t a = static_cast<std::size_t>(alignment);
    // Rounds up to the next multiple: 10 RGB pixels of 8 bits take 30 bytes, and with an alignment
    // of 4 that becomes (30 + 3) / 4 * 4 = 32.
    return (bytes + a - 1) / a * a;
}

// The struct is reset before the other arguments are checked, so a refused call leaves no stale
// pointer in it. What it held before is not released. Zero width or height is accepted here,
// unlike in crn_image_create.
int crn_image_form_gen(Crn_Image* image, int format, int type, int width, int height, std::size_t stride,
                       void* buffer, std::size_t bufferBytes) {
    if (!image) return 0;
    *image = Crn_Image{};
    if (!crn_image_valid_format(format, type) || width < 0 || height < 0 || !buffer) return 0;
    const std::size_t need = crn_image_min_stride(format, type, width, 1);
    if (stride < need) return 0;
    // Dividing avoids the overflow that stride * height could have. For 100 bytes and 3 rows the
    // limit is 33, so a stride of 34, which needs 102 bytes, is refused.
    if (height > 0 && stride > bufferBytes / static_cast<std::size_t>(height)) return 0;
    image->format = format;
    image->type = type;
    image->width = width;
    image->height = height;
    image->stride = stride;
    image->data = static_cast<unsigned char*>(buffer);
    image->ownsData = false;
    return 1;
}

Crn_Image* crn_image_create(int format, int type, int width, int height) {
    if (!crn_image_valid_format(format, type) || width <= 0 || height <= 0) return nullptr;
    const std::size_t stride = crn_image_min_stride(format, type, width, 4);
    if (stride > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(height)) return nullptr;
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    auto* data = new (std::nothrow) unsigned char[bytes]();
    if (!data) return nullptr;
    auto* image = new Crn_Image;
    crn_image_form_gen(image, format, type, width, height, stride, data, bytes);
    // Must follow crn_image_form_gen, which clears the flag; without it crn_image_destroy would
    // leave the pixels allocated.
    image->ownsData = true;
    return image;
}

// Frees the struct as well as the pixels, so it suits only images made by crn_image_create, not a
// struct that a caller laid over a buffer with crn_image_form_gen.
void crn_image_destroy(Crn_Image* image) {
    if (!image) return;
    if (image->ownsData) delete[] image->data;
    delete image;
}

unsigned char* crn_image_row(const Crn_Image* image, int row) {
    // The product is formed in std::size_t, since the byte offset in a large image can exceed int.
    return image->data + static_cast<std::size_t>(row) * image->stride;
}

unsigned char* crn_image_get_pixptr(const Crn_Image* image, int row, int column) {
    if (image->type == CRN_BIT) return crn_image_row(image, row) + column / 8;
    return crn_image_row(image, row) + static_cast<std::size_t>(column) * crn_image_channels(image->format) *
                                           crn_image_bytes_per_sample(image->type);
}

int crn_image_get_bit(const Crn_Image* image, int row, int column) {
    // Column 10 lies in byte 1 at 10 % 8 = 2 from the left, so the byte is shifted right by 5.
    return (crn_image_row(image, row)[column / 8] >> (7 - column % 8)) & 1;
}

void crn_image_set_bit(Crn_Image* image, int row, int column, int bit) {
    unsigned char& b = crn_image_row(image, row)[column / 8];
    // For column 10 the mask is 0x80 >> 2 = 0x20; the other seven pixels in the byte keep their
    // values.
    const auto mask = static_cast<unsigned char>(0x80u >> (column % 8));
    b = bit ? static_cast<unsigned char>(b | mask) : static_cast<unsigned char>(b & ~mask);
}

void crn_image_get_pix(const Crn_Image* image, int row, int column, Crn_Pixel* pixel) {
    pixel->format = image->format;
    pixel->type = image->type;
    // Channels the format lacks read as 0 rather than keeping what the caller's struct held.
    std::fill(std::begin(pixel->channel), std::end(pixel->channel), 0.0);
    if (image->type == CRN_BIT) {
        pixel->channel[0] = crn_image_get_bit(image, row, column);
        return;
    }
    const unsigned char* p = crn_image_get_pixptr(image, row, column);
    const int n = crn_image_channels(image->format), step = crn_image_bytes_per_sample(image->type);
    for (int c = 0; c < n; ++c) pixel->channel[c] = readSample(p + c * step, image->type);
}

void crn_image_set_pix(Crn_Image* image, int row, int column, const Crn_Pixel* pixel) {
    Crn_Pixel own;
    // The caller's pixel may have any format and type; converting into a local copy leaves it
    // unchanged.
    crn_image_convert_pixel(pixel, &own, image->format, image->type);
    if (image->type == CRN_BIT) {
        crn_image_set_bit(image, row, column, own.channel[0] != 0.0);
        return;
    }
    unsigned char* p = crn_image_get_pixptr(image, row, column);
    const int n = crn_image_channels(image->format), step = crn_image_bytes_per_sample(image->type);
    for (int c = 0; c < n; ++c) writeSample(p + c * step, image->type, own.channel[c]);
}

// Every source is first widened to RGBA in v, then narrowed to the target's channels. The result
// is built in a local pixel and assigned last, so source and target may be the same object.
void crn_image_convert_pixel(const Crn_Pixel* source, Crn_Pixel* target, int format, int type) {
    // Work in 0..1, then into the target's range.
    const double inRange = rangeOf(source->type);
    // Alpha starts at 1 so that a source without it comes out opaque.
    double v[4] = {0, 0, 0, 1};
    const int n = crn_image_channels(source->format);
    double s[4] = {0, 0, 0, 0};
    for (int c = 0; c < n && c < 4; ++c) s[c] = source->channel[c] / inRange;
    if (isColour(source->format)) {
        v[0] = s[0], v[1] = s[1], v[2] = s[2];
        if (hasAlpha(source->format)) v[3] = s[3];
    } else {
        v[0] = v[1] = v[2] = s[0];
        if (hasAlpha(source->format)) v[3] = s[1];
    }
    Crn_Pixel out;
    out.format = format;
    out.type = type;
    double t[4] = {0, 0, 0, 0};
    if (isColour(format)) {
        t[0] = v[0], t[1] = v[1], t[2] = v[2], t[3] = v[3];
    } else {
        // Only a colour source is weighted: 8-bit pure red gives 0.2126 * 255 = 54.2, stored as
        // 54. A one-channel source passes its value straight on.
        t[0] = isColour(source->format) ? 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2] : v[0];
        t[1] = v[3];
    }
    const double outRange = rangeOf(type);
    const int m = crn_image_channels(format);
    for (int c = 0; c < m && c < 4; ++c) {
        double x = t[c];
        // An integer sample holds no NaN: it is black, as below the range.
        if (type != CRN_FLOAT && std::isnan(x)) x = 0;
        // Only float to float skips the clamp, so values above 1 or below 0 survive that
        // conversion.
        if (type != CRN_FLOAT || source->type != CRN_FLOAT) x = std::clamp(x, 0.0, 1.0);
        x *= outRange;
        // One-bit output is thresholded at half: an 8-bit 128 is 0.502 and becomes 1, while 127 is
        // 0.498 and becomes 0.
        if (type == CRN_BIT)
            x = x >= 0.5 ? 1.0 : 0.0;
        else if (type != CRN_FLOAT)
            x = std::round(x);
        out.channel[c] = x;
    }
    *target = out;
}

int crn_image_same_layout(const Crn_Image* a, const Crn_Image* b) {
    return a->format == b->format && a->type == b->type && a->width == b->width && a->height == b->height;
}

int crn_image_or(Crn_Image* target, const Crn_Image* source) {
    if (!crn_image_same_layout(target, source)) return 0;
    const std::size_t n = rowBytes(target);
    // Bits past the last column of a one-bit row stay as the target had them.
    const bool partial = target->type == CRN_BIT && target->width % 8 != 0;
    // Mask of the pixels in use in the last byte: for a width of 10, 0xFF >> 2 is 0x3F and its
    // complement 0xC0 keeps the top two bits. It is used only when the last byte is partly filled.
    const auto used = static_cast<unsigned char>(~(0xFFu >> (target->width % 8)));
    for (int r = 0; r < target->height; ++r) {
        unsigned char* t = crn_image_row(target, r);
        const unsigned char* s = crn_image_row(source, r);
        const std::size_t full = partial ? n - 1 : n;
        for (std::size_t i = 0; i < full; ++i) t[i] |= s[i];
        if (partial) t[n - 1] = static_cast<unsigned char>(t[n - 1] | (s[n - 1] & used));
    }
    return 1;
}

// Alpha is inverted along with the other channels.
void crn_image_invert(Crn_Image* image) {
    const std::size_t n = rowBytes(image);
    for (int r = 0; r < image->height; ++r) {
        unsigned char* p = crn_image_row(image, r);
        if (image->type == CRN_FLOAT) {
            for (std::size_t i = 0; i + 4 <= n; i += 4)
                writeSample(p + i, CRN_FLOAT, 1.0 - readSample(p + i, CRN_FLOAT));
            continue;
        }
        if (image->type == CRN_BIT && image->width % 8) {
            for (std::size_t i = 0; i + 1 < n; ++i) p[i] = static_cast<unsigned char>(~p[i]);
            const auto used = static_cast<unsigned char>(~(0xFFu >> (image->width % 8)));
            // Exclusive-or with the mask flips the used bits and keeps the padding bits, which a
            // plain complement would change.
            p[n - 1] = static_cast<unsigned char>(p[n - 1] ^ used);
            continue;
        }
        // Complementing byte by byte also serves 16-bit samples, whatever their byte order: the
        // result is 65535 - v.
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(~p[i]);
    }
}

// Only pixel bytes are copied, so the target's padding keeps its contents and the two strides may
// differ.
int crn_image_copy(const Crn_Image* source, Crn_Image* target) {
    if (!crn_image_same_layout(source, target)) return 0;
    const std::size_t n = rowBytes(source);
    for (int r = 0; r < source->height; ++r)
        std::memmove(crn_image_row(target, r), crn_image_row(source, r), n);
    return 1;
}

// For one-bit images any non-zero value sets the pixel. Integer types round and clamp the value
// through writeSample, and alpha receives it too.
void crn_image_fill(Crn_Image* image, double value) {
    for (int r = 0; r < image->height; ++r) {
        for (int c = 0; c < image->width; ++c) {
            if (image->type == CRN_BIT) {
                crn_image_set_bit(image, r, c, value != 0.0);
                continue;
            }
            unsigned char* p = crn_image_get_pixptr(image, r, c);
            const int n = crn_image_channels(image->format), step = crn_image_bytes_per_sample(image->type);
            for (int k = 0; k < n; ++k) writeSample(p + k * step, image->type, value);
        }
    }
}

}  // extern "C"

namespace Nubo::detail {

CrnImage_Ptr makeImage(int format, int type, int width, int height) {
    Crn_Image* image = crn_image_create(format, type, width, height);
    if (!image) return {};
    // The deleter is needed because the pixels are a separate allocation that deleting the struct
    // alone would not free.
    return CrnImage_Ptr(image, crn_image_destroy);
}

// Gives null for a source of zero width or height, since crn_image_create refuses such sizes.
CrnImage_Ptr copyImage(const Crn_Image& source) {
    CrnImage_Ptr copy = makeImage(source.format, source.type, source.width, source.height);
    if (copy) crn_image_copy(&source, copy.get());
    return copy;
}

}  // namespace Nubo::detail

namespace KQ::CrnThreaded {

// Each row is written by one call alone, so rows can be copied in any order. A thread count below
// 1 is raised to 1.
bool copy(int threads, const Crn_Image& source, Crn_Image& target) {
    if (!crn_image_same_layout(&source, &target)) return false;
    const std::size_t n = rowBytes(&source);
    Nubo::parallel_for(
        0, source.height,
        [&](int r) { std::memmove(crn_image_row(&target, r), crn_image_row(&source, r), n); },
        std::max(1, threads));
    return true;
}

}  // namespace KQ::CrnThreaded
