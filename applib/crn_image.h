#pragma once
// The application's image library: an image is a block of rows, row 0 first,
// each `stride` bytes apart. Format codes: 0 one channel, 1 one channel with
// alpha, 2 RGB, 3 RGB with alpha. Pixel type codes: 0 one bit (packed, most
// significant bit first), 1 8-bit unsigned, 3 16-bit unsigned, 8 32-bit
// float. Sample ranges: 0..1 (bits), 0..255, 0..65535 and 0..1 (float).

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>

enum Crn_ImageFormat { CRN_GREY = 0, CRN_GREY_ALPHA = 1, CRN_RGB = 2, CRN_RGBA = 3 };
enum Crn_PixelType { CRN_BIT = 0, CRN_UINT8 = 1, CRN_UINT16 = 3, CRN_FLOAT = 8 };

struct Crn_Image {
    int format = CRN_GREY;
    int type = CRN_UINT8;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;         // bytes from one row to the next
    unsigned char* data = nullptr;  // row 0
    bool ownsData = false;
};

// One pixel: its channels in the sample range of its type.
struct Crn_Pixel {
    int format = CRN_GREY;
    int type = CRN_UINT8;
    double channel[4] = {0, 0, 0, 0};
};

extern "C" {
int crn_image_channels(int format);
// Bytes a pixel takes (0 for the one-bit type, which packs 8 to a byte).
int crn_image_bytes_per_sample(int type);
// True for the format and type codes above.
int crn_image_valid_format(int format, int type);
// Smallest row stride for the width, rounded up to a multiple of alignment
// (a power of two); 0 for an unknown format or type.
std::size_t crn_image_min_stride(int format, int type, int width, int alignment);
// Lays an image over a caller's buffer (no copy): 1 when the buffer of
// bufferBytes holds height rows of stride bytes and stride holds a row, else
// 0 with the image left empty.
int crn_image_form_gen(Crn_Image* image, int format, int type, int width, int height, std::size_t stride,
                       void* buffer, std::size_t bufferBytes);
// A new zeroed image with the minimum 4-byte-aligned stride; null when the
// format, type or size is unusable.
Crn_Image* crn_image_create(int format, int type, int width, int height);
void crn_image_destroy(Crn_Image* image);

unsigned char* crn_image_row(const Crn_Image* image, int row);
// Address of the pixel's first byte; for the one-bit type, of its byte.
unsigned char* crn_image_get_pixptr(const Crn_Image* image, int row, int column);
int crn_image_get_bit(const Crn_Image* image, int row, int column);
void crn_image_set_bit(Crn_Image* image, int row, int column, int bit);
void crn_image_get_pix(const Crn_Image* image, int row, int column, Crn_Pixel* pixel);
// Stores a pixel of the image's own format and type (see convert).
void crn_image_set_pix(Crn_Image* image, int row, int column, const Crn_Pixel* pixel);
// Converts to another format and type: samples are scaled between ranges
// (8 to 16 bit by 257, to fewer bits rounded to nearest, float clamped to
// 0..1), colour to one channel by Rec. 709 luma, one channel to colour by
// copying, a missing alpha is opaque and a dropped alpha is lost.
void crn_image_convert_pixel(const Crn_Pixel* source, Crn_Pixel* target, int format, int type);

// Same format, type and size; 0 otherwise.
int crn_image_same_layout(const Crn_Image* a, const Crn_Image* b);
// target |= source, byte by byte over each row's pixels; 0 for different layouts.
int crn_image_or(Crn_Image* target, const Crn_Image* source);
// Inverts every sample in place: bits and integers by complement, floats as 1 - v.
// Bytes of a row past its pixels are left alone.
void crn_image_invert(Crn_Image* image);
// Copies the pixels row by row; 0 for different layouts.
int crn_image_copy(const Crn_Image* source, Crn_Image* target);
// Every sample of every channel set to value (in the type's range).
void crn_image_fill(Crn_Image* image, double value);
}

namespace Nubo::detail {
using CrnImage_Ptr = boost::shared_ptr<Crn_Image>;
using CrnImage_CPtr = boost::shared_ptr<const Crn_Image>;
// An owned image released with crn_image_destroy; null when unusable.
CrnImage_Ptr makeImage(int format, int type, int width, int height);
// A deep copy with its own (minimum) stride.
CrnImage_Ptr copyImage(const Crn_Image& source);
}  // namespace Nubo::detail

namespace KQ::CrnThreaded {
// Copies source into target (same layout) with rows split over threads.
bool copy(int threads, const Crn_Image& source, Crn_Image& target);
}  // namespace KQ::CrnThreaded
