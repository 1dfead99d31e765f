/*
 * Picks the reader or writer of a still image from its file type and hands the work over to it.
 * Reading goes by the type passed in, else the path's extension, and looks at the file's first
 * bytes only when neither gives a type. Writing fills an output spec from the buffer and runs one
 * writer through open, image and close. The last unidentified path is shared by all threads under
 * a mutex, while the refusal reason is kept per thread.
 */
#include "engine/images/still_images.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/images/adv_net_reader.h"
#include "engine/images/bmp_files.h"
#include "engine/images/cineon_files.h"
#include "engine/images/dpx_files.h"
#include "engine/images/img_buffer.h"
#include "engine/images/psd_files.h"
#include "engine/images/sgi_files.h"
#include "engine/images/tga_files.h"
#include "engine/platform/files.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"

namespace {

// Ignores case, so ".JPG" from a path matches ".jpg".
bool Same(const char* a, const char* b) { return _stricmp(a, b) == 0; }

// Extension of path with its dot, "" when none.
RString ExtOf(const char* path) {
    RString drive, folder, name, ext;
    RString(path).SplitPath(&drive, &folder, &name, &ext);
    return ext;
}

std::mutex unidentified_lock;
// Holds just the latest path: repeated tries at one file show one message, but meeting A, B, then
// A again shows three.
std::string last_unidentified;

}  // namespace

const char* DetermineType(const char* path) {
    if (!path) return "";
    static const struct {
        const char* ext;
        const char* type;
    } byExt[] = {{".jpg", ".jpg"}, {".jpeg", ".jpg"}, {".tga", ".tga"}, {".tif", ".tif"}, {".tiff", ".tif"},
                 {".rgb", ".sgi"}, {".sgi", ".sgi"},  {".cin", ".cin"}, {".dpx", ".dpx"}, {".ari", ".ari"},
                 {".dng", ".dng"}, {".bmp", ".bmp"},  {".psd", ".psd"}, {".png", ".png"}, {".exr", ".exr"}};
    // A listed extension settles the type without opening the file, so a wrongly named file is
    // typed by its name. Aliases fold together here: ".jpeg" gives ".jpg" and ".rgb" gives ".sgi".
    RString ext = ExtOf(path);
    for (const auto& e : byExt)
        if (Same(ext, e.ext)) return e.type;

    FILE* f = std::fopen(path, "rb");
    if (!f) return "";
    unsigned char b[16] = {};
    const size_t got = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    // Lengths are explicit because some signatures contain a zero byte. Testing got keeps the zero
    // fill of b from completing a match: a three-byte file 49 49 2A would otherwise pass as TIFF.
    auto starts = [&](const char* sig, size_t n) { return got >= n && std::memcmp(b, sig, n) == 0; };
    if (starts("\x01\xDA", 2)) return ".sgi";
    if (starts("BM", 2)) return ".bmp";
    if (starts("\x80\x2A\x5F\xD7", 4)) return ".cin";
    // Both byte orders of the magic count, as with TIFF's MM and II below.
    if (starts("SDPX", 4) || starts("XPDS", 4)) return ".dpx";
    if (starts("\xFF\xD8\xFF\xE0", 4) && got >= 10 && std::memcmp(b + 6, "JFIF", 4) == 0) return ".jpg";
    if (starts("MM\x00\x2A", 4) || starts("II\x2A\x00", 4)) return ".tif";
    if (starts("\x89PNG", 4)) return ".png";
    if (starts("\x76\x2F\x31\x01", 4)) return ".exr";
    if (starts("8BPS", 4)) return ".psd";

    {
        // Several reader threads may meet unidentified files at once.
        std::lock_guard<std::mutex> hold(unidentified_lock);
        if (last_unidentified == path) return "";
        last_unidentified = path;
    }
    // The lock is already released here, so an open message box does not hold up other reader
    // threads.
    char text[96];
    std::snprintf(text, sizeof text, "Unidentified file type %02x %02x %02x %02x %02x %02x %02x %02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    MessageBox(hMainWindow, text, "Corvex Image Reader", 0);
    return "";
}

namespace {
thread_local std::string still_refusal;
}  // namespace

// The pointer stays good only until this thread next sets the reason or starts a still read.
const char* StillRefusal() { return still_refusal.c_str(); }
void SetStillRefusal(const char* why) { still_refusal = why ? why : ""; }

ImgBuffer* GetStillImage(const char* path, ReaderControl& control, const char* type) {
    if (!path) return nullptr;
    // Cleared before any reader runs, so a reason left by an earlier file is not taken for this
    // one's.
    still_refusal.clear();
    RString kind;
    if (type)
        kind = type;
    else
        kind = ExtOf(path);
    // Reached with an empty kind only. An unknown extension such as ".xyz" is not looked up by
    // content and ends in null below.
    if (!kind.Len()) kind = DetermineType(path);
    if (Same(kind, ".bmp")) return GetBMPBuffer(path, control);
    if (Same(kind, ".cin")) return GetCineonBuffer(path, control);
    if (Same(kind, ".dpx")) return GetDPXBuffer(path, control);
    if (Same(kind, ".tga")) return GetTargaBuffer(path, control);
    if (Same(kind, ".rgb") || Same(kind, ".sgi")) return GetSGIRGBBuffer(path, control);
    if (Same(kind, ".psd")) return GetPSDBuffer(path, control);
    if (Same(kind, ".exr")) return GetEXRBuffer(path, control);
    if (Same(kind, ".jpg") || Same(kind, ".jpeg")) return GetJPEGBuffer(path, control);
    if (Same(kind, ".tif") || Same(kind, ".tiff")) return GetTIFFBuffer(path, control);
    if (Same(kind, ".png")) return GetPngBuffer(path, control);
    if (Same(kind, ".dng")) return GetDNGBuffer(path, control);
    if (Same(kind, ".ari")) return GetARRIBuffer(path, control);
    return nullptr;
}

// The caller owns the writer and deletes it. Long spellings such as "jpeg" and "tiff" have no
// writer here, though the reading side accepts them.
BaseMovieOutput* NewOutputer(const char* extension) {
    if (!extension) return nullptr;
    if (*extension == '.') extension++;
    if (Same(extension, "bmp")) return NewBMPOutputer();
    if (Same(extension, "cin")) return NewCineonOutputer();
    if (Same(extension, "dpx")) return NewDPXOutputer();
    if (Same(extension, "sgi")) return NewSGIOutputer();
    if (Same(extension, "tga")) return NewTargaOutputer();
    if (Same(extension, "jpg")) return NewJPEGOutputer();
    if (Same(extension, "png")) return NewPNGOutputer();
    if (Same(extension, "tif")) return NewTIFFOutputer();
    if (Same(extension, "mov")) return NewProResOutputer();
    if (Same(extension, "exr")) return NewEXROutputer();
    return nullptr;
}

int WriteStillImage(const char* path, ImgBuffer* image, const char* settings, double pixelAspect) {
    if (!path || !image) return 0;
    RString ext;
    ext.ExtensionOf(path, 0);
    BaseMovieOutput* out = NewOutputer(ext);
    if (!out) return 0;
    OutputMovieSpec spec;
    spec.fileName = path;
    spec.imageWidth = image->Wid();
    spec.imageHeight = image->Hei();
    spec.pixelAspect = pixelAspect;
    // Only a real alpha plane (mode 1 and up) is written; -1 means none.
    spec.includeAlpha = image->HasAlpha() > 0 ? 1 : 0;
    if (settings) spec.compression = settings;
    // Each step runs only if the one before succeeded, so a failed ImageOut skips Close; the
    // delete happens either way.
    int ok = out->Open(&spec) && out->ImageOut(path, image) && out->Close();
    delete out;
    return ok ? 1 : 0;
}

// Turns a float depth plane into opaque grey, four bytes a pixel, and passes it to the writer's
// own ImageOut. It relies on width and height being set already.
int BaseMovieOutput::DepthOut(float* depth) {
    if (!depth || width <= 0 || height <= 0) return 0;
    std::vector<unsigned char> pixels;
    try {
        pixels.resize(size_t(width) * size_t(height) * 4);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int y = 0; y < height; y++) {
        // Rows are flipped: with height 3, output row 0 comes from depth row 2.
        const float* src = depth + size_t(height - 1 - y) * size_t(width);
        unsigned char* dst = &pixels[size_t(y) * size_t(width) * 4];
        for (int x = 0; x < width; x++) {
            // Inverts the depth, so 0.0 becomes 255, 1.0 becomes 0, and 0.25 rounds to 64 and
            // becomes 191. Only the low byte is kept, so input is expected within 0 to 1.
            unsigned char v =
                static_cast<unsigned char>(~static_cast<unsigned>(std::lround(src[x] * 255.0)) & 255);
            // The offset in size_t: x * 4 passes the int from 2^29 pixels wide.
            unsigned char* px = dst + size_t(x) * 4;
            px[0] = px[1] = px[2] = v;
            px[3] = 255;
        }
    }
    return ImageOut(pixels.data());
}
