// The alpha bitmap's in-memory BMP reader, as image strips and as a file,
// and the icon atlas reader that shares its checks.
// Every file it takes is decoded a second time here, pixel by pixel straight
// from the file's fields, and the two must agree.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ui/alpha_bitmap.h"
#include "engine/ui/icon_atlas.h"
#include "engine/ui/ogl_toolbar.h"
#include "fuzz/fuzz_support.h"

namespace {

// Low byte first. A height of -2 arrives as 0xFFFFFFFE and reads back as -2 through a signed
// 32-bit field.
void Put(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// A w x h BMP with an info header of infoSize bytes (standard masks inside
// it from 52 bytes on) and compression comp.
std::string SmallBMP(int w, int h, int bits, uint32_t infoSize = 40, uint32_t comp = 0) {
    // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits take 9 bytes and are stored as
    // 12.
    const int row = ((w * bits / 8) + 3) & ~3;
    const int ah = h < 0 ? -h : h;
    const uint32_t off = 14 + infoSize;
    std::string s = "BM";
    Put(s, off + row * ah, 4);
    Put(s, 0, 4);
    Put(s, off, 4);
    Put(s, infoSize, 4);
    Put(s, w, 4);
    Put(s, h, 4);
    Put(s, 1, 2);
    Put(s, bits, 2);
    Put(s, comp, 4);
    // These 20 zero bytes complete the basic 40-byte info header, bringing the file to byte 54.
    for (int i = 0; i < 5; i++) Put(s, 0, 4);
    const uint32_t masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    // Stops at the pixel offset: a 40-byte header is already full and gets no masks, while one of
    // 108 or 124 bytes takes all four.
    for (int k = 0; k < 4 && s.size() < off; k++) Put(s, masks[k], 4);
    s.resize(off, '\0');
    for (int i = 0; i < row * ah; i++) s.push_back(char(i * 37));
    return s;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("rgb_3x2.bmp", SmallBMP(3, 2, 24));
    seeds.Add("rgba_2x3.bmp", SmallBMP(2, 3, 32));
    seeds.Add("topdown_3x2.bmp", SmallBMP(3, -2, 24));
    seeds.Add("v4_rgb_5x3.bmp", SmallBMP(5, 3, 24, 108));
    seeds.Add("v5_bitfields_4x2.bmp", SmallBMP(4, 2, 32, 124, 3));
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/ui/tests/data", ".bmp"))
        seeds.Add(name, bytes);
}

// The top byte is widened to unsigned first, since shifting it as an int could reach the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Multiplies by alpha in fixed point without a division. For 255 at alpha 255 the shifts give 1 +
// 254 = 255; at alpha 128 they give 0 + 127 = 127.
uint8_t Pm(uint8_t c, uint8_t a) {
    const int32_t v = c * a * 257;
    return uint8_t((v >> 23) + (v >> 16));
}

// The reference: the held pixels (bottom row first, BGRA premultiplied) of
// data, or false where the reader must refuse it.
bool Reference(const uint8_t* d, size_t n, int alpha, int& w, int& h, std::vector<uint8_t>& out) {
    // 54 bytes are the file header and the smallest info header, so the fixed-offset reads up to
    // the compression field stay inside the data.
    if (n < 54) return false;
    const uint64_t off = Le32(d + 10), info = Le32(d + 14);
    if (info < 40 || 14 + info > n) return false;
    const int64_t sw = int32_t(Le32(d + 18)), sh = int32_t(Le32(d + 22));
    const int bits = d[28] | (d[29] << 8);
    const uint32_t comp = Le32(d + 30);
    if (bits != 24 && bits != 32) return false;
    uint64_t end = 14 + info;
    bool alphaByte = bits == 32;
    if (comp == 3 && bits == 32) {
        // With a 40-byte header the masks come after it, so pixels may start at byte 66 at the
        // earliest instead of 54. Longer headers hold the masks at the same offsets.
        if (info < 52) end += 12;
        if (end > n) return false;
        // The alpha mask exists only in headers of 56 bytes or more. Where it is absent or zero,
        // the fourth byte is ignored and the caller's alpha is used.
        const uint32_t a = info >= 56 ? Le32(d + 66) : 0;
        if (Le32(d + 54) != 0xFF0000 || Le32(d + 58) != 0xFF00 || Le32(d + 62) != 0xFF ||
            (a != 0 && a != 0xFF000000u))
            return false;
        alphaByte = a != 0;
    } else if (comp != 0) {
        return false;
    }
    // The smallest 32-bit height is refused because its magnitude does not fit a signed 32-bit
    // integer.
    if (sw <= 0 || sh == 0 || sh == INT32_MIN) return false;
    const int64_t ah = sh < 0 ? -sh : sh;
    // Each side is bounded before the product is formed, which keeps the product within 64 bits.
    if (sw > 0x7FFFFFFF / 4 || ah > 0x7FFFFFFF / 4 || sw * ah * 4 > 0x7FFFFFFF) return false;
    // Must come before the size test below: with off no greater than n, the unsigned n - off
    // cannot wrap.
    if (off < end || off > n) return false;
    const int64_t row = bits == 32 ? sw * 4 : (sw * 3 + 3) / 4 * 4;
    if (uint64_t(row * ah) > n - off) return false;
    w = int(sw);
    h = int(ah);
    out.assign(size_t(sw * ah * 4), 0);
    for (int64_t y = 0; y < ah; y++) {
        // Held row y is the image's row ah - 1 - y counted from the top.
        const int64_t fromTop = ah - 1 - y;
        // A bottom-up file already has the held order, so this gives y. A top-down file is
        // flipped: with two rows, held row 0 is file row 1.
        const int64_t fileRow = sh < 0 ? fromTop : ah - 1 - fromTop;
        for (int64_t x = 0; x < sw; x++) {
            const uint8_t* s = d + off + fileRow * row + x * (bits / 8);
            uint8_t* p = &out[size_t((y * sw + x) * 4)];
            const uint8_t a = alphaByte ? s[3] : uint8_t(alpha);
            p[0] = Pm(s[0], a);
            p[1] = Pm(s[1], a);
            p[2] = Pm(s[2], a);
            p[3] = a;
        }
    }
    return true;
}

// Only a result of exactly 1 counts as accepted. Disagreement in either direction aborts, and
// sizes and pixels are compared only once both sides accept.
void Check(const uint8_t* data, size_t size, int alpha, int built, const uint8_t* pixels, int w, int h) {
    int rw = 0, rh = 0;
    std::vector<uint8_t> want;
    const bool valid = Reference(data, size, alpha, rw, rh, want);
    if (valid != (built == 1)) {
        std::fprintf(stderr, "the reader %s a file the reference %s\n", built ? "took" : "refused",
                     valid ? "takes" : "refuses");
        std::abort();
    }
    if (!valid) return;
    if (rw != w || rh != h || std::memcmp(want.data(), pixels, want.size()) != 0) {
        std::fprintf(stderr, "pixels differ from the reference decode (%d x %d against %d x %d)\n", w, h, rw,
                     rh);
        std::abort();
    }
}

// The icon atlas takes 32-bit files only, as straight RGBA top row first.
void CheckAtlas(const uint8_t* data, size_t size) {
    int w = 0, h = 0;
    uint8_t* px = IconAtlasPixels(data, size, w, h);
    int rw = 0, rh = 0;
    std::vector<uint8_t> ignored;
    // The depth bytes are read only after Reference accepts, which guarantees that they exist.
    const bool valid = Reference(data, size, 255, rw, rh, ignored) && (data[28] | (data[29] << 8)) == 32;
    if (valid != (px != nullptr)) {
        std::fprintf(stderr, "the atlas reader %s a file the reference %s\n", px ? "took" : "refused",
                     valid ? "takes" : "refuses");
        std::abort();
    }
    if (!px) return;
    const int64_t sh = int32_t(Le32(data + 22));
    const uint64_t off = Le32(data + 10);
    for (int y = 0; y < h; y++) {
        const int64_t fileRow = sh < 0 ? y : h - 1 - y;
        const uint8_t* s = data + off + fileRow * int64_t(w) * 4;
        const uint8_t* d = px + size_t(y) * w * 4;
        // The file stores blue first and the atlas red first, so channels 0 and 2 are crossed.
        // Alpha is not multiplied in, so all four bytes must match exactly.
        for (int x = 0; x < w; x++, s += 4, d += 4)
            if (d[0] != s[2] || d[1] != s[1] || d[2] != s[0] || d[3] != s[3]) {
                std::fprintf(stderr, "atlas pixel (%d, %d) differs from the file\n", x, y);
                std::abort();
            }
    }
    OGLIcon* icons = nullptr;
    int count = 0, capacity = 0;
    // The remainders plus 1 give two values from 1 to 64, never zero, chosen by the input itself.
    BuildIconTable(w, h, 1 + data[size - 1] % 64, 1 + data[size / 2] % 64, icons, count, capacity);
    std::free(icons);
    std::free(px);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AlphaBitmap b;
    const int built = b.Build(data, size, 128);
    Check(data, size, 128, built, b.pixels, b.Wid(0), b.Hei(0));
    // The second image has its own pixels and size index 1. Its different fallback alpha gives
    // 24-bit files other expected bytes than the first build.
    const int doubled = b.AddDouble(data, size, 255);
    Check(data, size, 255, doubled, b.doublePixels, b.Wid(1), b.Hei(1));
    static corvex::fuzz::BytesFile file;
    AlphaBitmap r;
    r.Read(file.Set(data, size));
    if (size > 0) CheckAtlas(data, size);
    return 0;
}
