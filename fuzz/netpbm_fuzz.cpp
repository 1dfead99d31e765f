// A binary PGM or PPM frame as an image-file clip reads it. Besides crashes it
// checks that a frame that reads writes back and reads again to the same
// pixels: the first read has already scaled any other maximum to 255 or 65535.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "applib/flnt_clip.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("grey.pgm", std::string("P5\n# a comment\n3 2\n255\n") + "\x00\x10\x20\x30\x40\xff");
    seeds.Add("rgb16.ppm", std::string("P6 1 1 65535\n") + "\x12\x34\x56\x78\x9a\xbc");
    seeds.Add("max7.pgm", std::string("P5\t2\r1 7\n") + "\x03\x09");
    seeds.Add("max300.ppm", std::string("P6\n1 1\n300\n") + "\x01\x2c\x00\x96\x00\x00");
    seeds.Add("short.ppm", std::string("P6\n2 2\n255\n") + "abc");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile in, out;
    QString error;
    const auto image = readNetpbm(QString::fromUtf8(in.Set(data, size)), &error);
    if (!image) {
        if (error.isEmpty()) abort();
        return 0;
    }
    if (image->width < 1 || image->height < 1 || (image->format != CRN_GREY && image->format != CRN_RGB))
        abort();
    out.Set("", 0);
    if (!writeNetpbm(*image, QString::fromUtf8(out.Path()))) abort();
    const auto back = readNetpbm(QString::fromUtf8(out.Path()));
    if (!back || back->width != image->width || back->height != image->height ||
        back->format != image->format || back->type != image->type)
        abort();
    const size_t rowBytes =
        size_t(image->width) * (image->format == CRN_RGB ? 3 : 1) * (image->type == CRN_UINT16 ? 2 : 1);
    for (int r = 0; r < image->height; ++r)
        if (std::memcmp(crn_image_row(back.get(), r), crn_image_row(image.get(), r), rowBytes) != 0) abort();
    return 0;
}
