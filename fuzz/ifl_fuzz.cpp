// Image lists (".ifl"): every line is outside text naming an image file or
// a directive. A list that opens has its frames read, padded or resized as
// its directive asks, and its names handed out, as a shot's reader would.
// The target works in a folder of its own holding a few small images that
// the seeds name (relative names, read from that folder).

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/images/image_lists.h"
#include "engine/images/img_buffer.h"
#include "engine/prefs/prefs.h"
#include "fuzz/fuzz_support.h"

namespace {

void Put(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// An uncompressed 24-bit BMP of the given size.
std::string SmallBMP(int w, int h) {
    const int row = (w * 3 + 3) & ~3;
    std::string s = "BM";
    for (uint32_t v : {uint32_t(54 + row * h), 0u, 54u, 40u, uint32_t(w), uint32_t(h)}) Put(s, v, 4);
    Put(s, 1, 2);
    Put(s, 24, 2);
    for (uint32_t v : {0u, uint32_t(row * h), 2835u, 2835u, 0u, 0u}) Put(s, v, 4);
    for (int y = 0; y < h; y++) {
        std::string r;
        for (int x = 0; x < w * 3; x++) r.push_back(char(x * 40 + y * 17));
        r.resize(size_t(row), '\0');
        s += r;
    }
    return s;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("two_frames.ifl", "a0001.bmp\na0002.bmp\n");
    seeds.Add("pad_sizes.ifl", "; PAD\na0001.bmp\nsmall.bmp\r\nwide.bmp\n");
    seeds.Add("double_pad.ifl", "; PADDBL\nsmall.bmp\na0002.bmp");
    seeds.Add("resize.ifl", "; RESIZE\nwide.bmp\nsmall.bmp\n");
    seeds.Add("moved.ifl", "/nowhere/else/a0001.bmp\n/nowhere/else/a0002.bmp\n");
    seeds.Add("missing.ifl", "a0001.bmp\nnone.bmp\n\n; comment\n");
    seeds.Add("not_an_image.ifl", "list.ifl\n");
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/images/tests/data", ".ifl"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    static const bool ready = [] {
        ResetPrefs(0);
        if (chdir(corvex::fuzz::ScratchFolder().c_str()) != 0) std::abort();
        WriteFile("a0001.bmp", SmallBMP(4, 3));
        WriteFile("a0002.bmp", SmallBMP(4, 3));
        WriteFile("small.bmp", SmallBMP(2, 2));
        WriteFile("wide.bmp", SmallBMP(6, 1));
        // The reader knows a list by its name; the name leads to the input.
        if (symlink(file.Path(), "list.ifl") != 0) std::abort();
        return true;
    }();
    (void)ready;
    // Each named image is opened to learn its size: a few hundred names
    // reach every path.
    if (size > 4096) return 0;
    file.Set(data, size);
    IFLReader* reader = NewIFLReader();
    if (!reader) return 0;
    RString name("list.ifl");
    if (reader->Open(name)) {
        ReaderControl control;
        for (int frame : {0, 1, reader->Len() - 1, reader->Len(), -1}) {
            if (ImgBuffer* image = reader->GetImage(frame, control)) image->OptRelease();
            std::free(reader->ImageName(frame));
        }
    }
    delete reader;
    return 0;
}
