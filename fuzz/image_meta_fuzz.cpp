// The metadata side file "<name>_meta.txt" that an image sequence's reader
// reads beside its first file: a TAB-separated header of names, then a line
// of values per image. Each line's dictionary is copied onto an image, as a
// read frame gets it; besides crashes the target checks that the dictionary
// came through whole, its names unique, sorted and from the header.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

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
    // The widest the reader takes: 2.56 million entries, about 11 s a run here.
    seeds.Add("bound_meta.txt", wide + "\n" + std::string(640, '\n'));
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
    // The header's fields, looked up first: a wide header holds thousands,
    // and a search of its text for each name would outlast the run (the text
    // is searched only for a name the reader cut from a field past its line
    // length).
    std::unordered_set<std::string> fields;
    for (size_t at = 0; at <= header.size();) {
        const size_t tab = std::min(header.find('\t', at), header.size());
        fields.insert(header.substr(at, tab - at));
        at = tab + 1;
    }
    const int lines = static_cast<int>(reader.frameMeta.size());
    // Copying and checking every line of a wide file (millions of entries,
    // which the reader takes) would outlast the run: past a bound, a spread
    // of lines is checked, the first and last among them.
    size_t entries = 0;
    for (const MetaDict* d : reader.frameMeta) entries += d ? size_t(d->NElement()) : 0;
    const int stride = entries > 200000 ? std::max(1, lines / 64) : 1;
    std::vector<int> checked{-1, lines};
    for (int i = 0; i < lines; i += stride) checked.push_back(i);
    if (lines > 0) checked.push_back(lines - 1);
    for (const int i : checked) {
        ImgBuffer* frame = MakeBlackImgBuffer(1, 1);
        if (!frame) std::abort();
        reader.AddAnyMetadata(frame, i);
        const MetaDict* dict = i >= 0 && i < lines ? reader.frameMeta[size_t(i)] : nullptr;
        if (frame->NMeta() != (dict ? dict->NElement() : 0)) std::abort();
        for (int k = 0; k < frame->NMeta(); k++) {
            const char* name = frame->MetaName(k);
            if (!*name || std::strchr(name, '\t') ||
                (!fields.count(name) && header.find(name) == std::string::npos))
                std::abort();
            if (k > 0 && std::strcmp(frame->MetaName(k - 1), name) >= 0) std::abort();
            // Both dictionaries are sorted and hold the same names, so the
            // frame's k-th entry is the line's k-th.
            if (std::strcmp(name, dict->Name(k)) != 0) std::abort();
            if (std::strcmp(frame->MetaValue(k), dict->Value(k)) != 0) std::abort();
        }
        frame->OptRelease();
    }
    return 0;
}
