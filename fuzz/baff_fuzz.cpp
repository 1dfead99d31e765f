// The frame disk-cache file opened by name: header checks, then every frame
// handed out over the mapping and read back whole, with its alpha.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/images/baff_reader.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "fuzz/fuzz_support.h"

namespace {

// A source of small frames for making seed files.
class Pattern : public Reader {
public:
    Pattern(int w, int h, int n, int alpha, int mono) : w(w), h(h), n(n), alpha(alpha), mono(mono) {}
    int Open(RString&) override { return 1; }
    int Wid() override { return w; }
    int Hei() override { return h; }
    double Rate() override { return 24; }
    double Aspect() override { return double(w) / h; }
    int Len() override { return n; }
    int Type() override { return 'i'; }
    ImgBuffer* GetImage(int frame, ReaderControl&) override {
        ImgBuffer* b = mono ? MakeMonoImgBuffer16(w, h, nullptr, 1) : MakeGenericImgBuffer(w, h, nullptr, 1);
        // Sized for three bytes a pixel; the alpha rows below reuse the last colour row and need
        // only w of its bytes.
        std::vector<unsigned char> row(size_t(3 * w));
        for (int y = 0; y < h; y++) {
            // The frame number shifts every byte, so neighbouring frames differ throughout.
            for (int i = 0; i < 3 * w; i++) row[size_t(i)] = static_cast<unsigned char>(frame + y * 9 + i);
            b->SetPix(0, y, w, row.data());
        }
        if (alpha) {
            b->SetAlphaMode(1);
            for (int y = 0; y < h; y++) b->SetAlpha(0, y, w, row.data());
        }
        return b;
    }
    int w, h, n, alpha, mono;
};

// Builds a cache file and returns its bytes. Frame 0 of the source supplies the pixel format, then
// the first fill frames are requested through the new cache reader. With n = 2 and fill = 1 the
// second frame is never requested, so the seed covers a partly used cache.
std::string Made(const corvex::fuzz::Seeds& seeds, int w, int h, int n, int alpha, int mono, int fill) {
    const std::string path = seeds.Folder() + "/scratch.baff";
    // All seeds share this scratch name, so a leftover must not reach the next one.
    std::remove(path.c_str());
    auto* src = new Pattern(w, h, n, alpha, mono);
    ReaderControl rc;
    rc.alphaWanted = 1;
    ImgBuffer* first = src->GetImage(0, rc);
    BAFFmt fmt;
    first->BAFFInfo(&fmt, nullptr, nullptr);
    first->OptRelease();
    BAFFReader* c = NewBAFFReader();
    if (c->BAFFCreate("/footage/plate.0001.bmp", path.c_str(), src, fmt, n))
        for (int f = 0; f < fill; f++) c->GetImage(f, rc)->OptRelease();
    // The reader is destroyed before the file's bytes are collected and the file removed.
    delete c;
    std::string bytes = corvex::fuzz::Seeds::ReadAll(path);
    std::remove(path.c_str());
    return bytes;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("rgb8_5x3_2.baff", Made(seeds, 5, 3, 2, 0, 0, 1));
    seeds.Add("rgb8_alpha_7x2_3.baff", Made(seeds, 7, 2, 3, 1, 0, 3));
    seeds.Add("mono16_9x4_1.baff", Made(seeds, 9, 4, 1, 0, 1, 1));
    // Rate and aspect of no number, and infinite.
    std::string odd = Made(seeds, 5, 3, 2, 0, 0, 1);
    const double nan = std::nan(""), inf = HUGE_VAL;
    // Copies the raw bits over the finished file, leaving all its other bytes as written.
    std::memcpy(&odd[312], &nan, 8);
    std::memcpy(&odd[320], &inf, 8);
    seeds.Add("rgb8_nan_rate_inf_aspect.baff", odd);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    RString name(file.Set(data, size));
    BAFFReader* r = NewBAFFReader();
    if (r->Open(name)) {
        std::vector<unsigned char> row(size_t(3 * r->Wid()));
        std::vector<unsigned char> alpha(size_t(r->Wid()));
        // Caps the work on files that declare many frames. The loop also asks for frame -1 and
        // frame n: with two frames it requests -1, 0, 1 and 2, so both ends are overstepped.
        const int n = r->Len() < 4 ? r->Len() : 4;
        for (int f = -1; f <= n; f++) {
            ReaderControl control;
            control.exposure = f;
            ImgBuffer* b = r->GetImage(f, control);
            if (!b) continue;
            // The row buffers were sized from the reader's width, so an image of another width
            // must not be copied into them.
            if (b->IsValid() && b->Wid() == r->Wid()) {
                for (int y = 0; y < b->Hei(); y++) {
                    b->GetPix(0, y, b->Wid(), row.data());
                    if (b->HasAlpha() == 1) b->GetAlpha(0, y, b->Wid(), alpha.data());
                }
            }
            // Outside the test above, so an image that was not read back is released as well.
            b->OptRelease();
        }
        RString status;
        // Status and flush run after the frame requests, while the reader is still open.
        r->DCStatus(status, 0, 1);
        r->FlushDiskCache();
    }
    // Also reached when Open refused the file.
    delete r;
    return 0;
}
