// The metadata side file "<name>_meta.txt" that an image sequence's reader
// reads beside its first file: a TAB-separated header of names, then a line
// of values per image. Each line's dictionary is copied onto an image, as a
// read frame gets it; besides crashes the target checks that the dictionary
// came through whole, its names unique, sorted and from the header.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/reader.h"
#include "fuzz/fuzz_support.h"

namespace {

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("plain_meta.txt", "focal\tiso\ttake\n35\t400\t1\n\t800\t\n50\t\t2\r\n");
    seeds.Add("ragged_meta.txt", "a\t\tb\t\nx\ty\tz\tw\tv\n\n1\n");
    seeds.Add("repeats_meta.txt", "k\tk\tK\n1\t2\t3\n");
    seeds.Add("long_meta.txt", "n\n" + std::string(25000, 'v') + "\n2\n");
    // 16 KB of header and empty lines that would copy 4000 columns 700 times.
    std::string wide;
    for (int i = 0; i < 4000; i++)
        wide += std::string(wide.empty() ? "" : "\t") + char('a' + i / 676) + char('a' + i / 26 % 26) +
                char('a' + i % 26);
    seeds.Add("wide_meta.txt", wide + "\n" + std::string(700, '\n'));
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    // The reader finds the side file by the image's name; the name leads to the input.
    static const std::string image = [] {
        const std::string folder = corvex::fuzz::ScratchFolder();
        if (symlink(file.Path(), (folder + "/shot.0001_meta.txt").c_str()) != 0) std::abort();
        return folder + "/shot.0001.tga";
    }();
    file.Set(data, size);
    NullReader reader;
    reader.CheckForMetadataFile(image.c_str());
    std::string header(reinterpret_cast<const char*>(data), size);
    header = header.substr(0, header.find_first_of("\r\n"));
    const int lines = static_cast<int>(reader.frameMeta.size());
    for (int i = -1; i <= lines; i++) {
        ImgBuffer* frame = MakeBlackImgBuffer(1, 1);
        if (!frame) std::abort();
        reader.AddAnyMetadata(frame, i);
        const MetaDict* dict = i >= 0 && i < lines ? reader.frameMeta[size_t(i)] : nullptr;
        if (frame->NMeta() != (dict ? dict->NElement() : 0)) std::abort();
        for (int k = 0; k < frame->NMeta(); k++) {
            const char* name = frame->MetaName(k);
            if (!*name || std::strchr(name, '\t') || header.find(name) == std::string::npos) std::abort();
            if (k > 0 && std::strcmp(frame->MetaName(k - 1), name) >= 0) std::abort();
            if (std::strcmp(frame->MetaValue(name), dict->Value(name)) != 0) std::abort();
        }
        frame->OptRelease();
    }
    return 0;
}
