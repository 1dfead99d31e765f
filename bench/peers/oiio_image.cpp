/*
 * Moves whole 8-bit RGB images between files and packed memory through OpenImageIO, reporting
 * failure as false.
 */
#include "bench/peers/oiio_image.h"

#include <OpenImageIO/imageio.h>

bool OiioRead8(const char* path, std::vector<unsigned char>& rgb, int& width, int& height) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) return false;
    const OIIO::ImageSpec& spec = in->spec();
    width = spec.width;
    height = spec.height;
    rgb.resize(size_t(width) * size_t(height) * 3);
    // Channels 0 up to but excluding 3 are read, converted to 8 bits whatever the file stores.
    const bool ok = in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, rgb.data());
    in->close();
    return ok;
}

bool OiioWrite8(const char* path, const unsigned char* rgb, int width, int height, const char* compression) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) return false;
    OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT8);
    spec.attribute("compression", compression);
    if (!out->open(path, spec)) return false;
    const bool ok = out->write_image(OIIO::TypeDesc::UINT8, rgb);
    // close() comes first so that it runs even after a failed write.
    return out->close() && ok;
}
