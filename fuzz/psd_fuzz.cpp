// The PSD composite reader, with and without an alpha channel wanted.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/images/img_buffer.h"
#include "engine/images/psd_files.h"
#include "fuzz/fuzz_support.h"

namespace {

// Builds small PSD documents field by field as seeds, then reads each input twice from one file.
// Put appends the low bytes of a value, high byte first as PSD stores numbers, so 3 in two bytes
// becomes 00 03. SmallPSD relies on it for the header, the section lengths and the row counts.
void Put(std::string& s, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// An RGB document of the given size, channels and depth; compression 1
// packs each 8-bit row as one literal packet (rows of at most 128 bytes).
std::string SmallPSD(int w, int h, int channels, int bits, int compression) {
    std::string s = "8BPS";
    Put(s, 1, 2);
    s += std::string(6, '\0');
    Put(s, uint32_t(channels), 2);
    Put(s, uint32_t(h), 4);
    Put(s, uint32_t(w), 4);
    Put(s, uint32_t(bits), 2);
    Put(s, 3, 2);
    // Colour table, image resources and layers each start with a length; only the resources hold
    // anything here, four filler bytes.
    Put(s, 0, 4);
    Put(s, 4, 4);
    s += "res!";
    Put(s, 0, 4);
    Put(s, uint32_t(compression), 2);
    const int rowBytes = w * bits / 8;
    std::string counts, rows;
    for (int c = 0; c < channels; c++)
        for (int y = 0; y < h; y++) {
            std::string row;
            for (int i = 0; i < rowBytes; i++) row.push_back(char(c * 60 + y * 7 + i * 3));
            if (compression == 1) {
                // A literal packet is a byte holding its length less one, then the data: a 5-byte
                // row gives count 6 and lead byte 4. Counts are gathered apart because those of
                // every channel precede the first row.
                Put(counts, uint32_t(rowBytes + 1), 2);
                rows.push_back(char(rowBytes - 1));
            }
            rows += row;
        }
    return s + counts + rows;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("rgb8_4x3.psd", SmallPSD(4, 3, 3, 8, 0));
    seeds.Add("rgba8_rle_5x2.psd", SmallPSD(5, 2, 4, 8, 1));
    seeds.Add("rgba16_3x2.psd", SmallPSD(3, 2, 4, 16, 0));
    seeds.Add("rgba32_2x2.psd", SmallPSD(2, 2, 4, 32, 0));
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/images/tests/data", ".psd"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    const char* path = file.Set(data, size);
    for (int alpha = 0; alpha < 2; alpha++) {
        ReaderControl control;
        control.alphaWanted = alpha;
        control.exposure = alpha;
        ImgBuffer* image = GetPSDBuffer(path, control);
        if (image) image->OptRelease();
    }
    return 0;
}
