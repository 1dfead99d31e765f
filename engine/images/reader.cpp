#include "engine/images/reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "engine/images/adv_net_reader.h"
#include "engine/images/baff_reader.h"
#include "engine/images/dng_seq.h"
#include "engine/images/image_lists.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/text_utils.h"
#include "engine/prefs/prefs.h"

namespace {

constexpr int kPrefDefaultFPS = 327;
constexpr int kPrefWriteIndex = 354;
constexpr int kPrefCinemaDNGRules = 267;
constexpr int kMaxCached = 3;
constexpr int kMetaLineChars = 20000;
// Values carry down and every data line copies every column, so a side file
// of a wide header and empty lines would cost its column count in entries
// per byte. What one file's dictionaries may hold, as entries (about this
// much heap apiece, besides their text) and text: a hundred thousand frames
// of twenty columns fit.
constexpr int64_t kMetaEntryBytes = 96;
constexpr int64_t kMetaMostBytes = int64_t(256) << 20;
constexpr char kEmptyShotPrefix[] = "empty_shot_";
constexpr int kEmptyShotPrefixLen = 11;

// Last-write time of an existing file, 0 when it cannot be opened.
uint64_t WriteTimeOf(const char* path) {
    FILETIME t{0, 0};
    if (!path || !*path || !GetFileTime(path, t)) return 0;
    return FileTimeToU64(t);
}

// The text after the last folder separator.
const char* FilePart(const char* path) {
    const char* p = path;
    for (const char* s = path; *s; s++)
        if (*s == '/' || *s == '\\') p = s + 1;
    return p;
}

// Sets a placeholder's geometry; a negative aspect is a pixel aspect, turned
// into the image aspect.
// An aspect or rate no shot can use (no number, infinite, negative, too
// small to invert, an aspect of 0) keeps the placeholder's default; a rate
// of 0 stays, as the shot opening's own sign for the preferred rate.
void SetEmptyGeometry(EmptyReader* r, int width, int height, double aspect, int length, double rate) {
    if (aspect < 0 && height != 0) aspect = double(width) / double(height) * -aspect;
    r->width = width;
    r->height = height;
    if (std::isnormal(aspect) && aspect > 0) r->aspect = aspect;
    r->length = length;
    if (rate == 0 || (std::isnormal(rate) && rate > 0)) r->rate = rate;
}

// Fills r from the placeholder pattern; 1 when all five numbers were read.
int ParseEmptyShot(const char* filePart, EmptyReader* r) {
    int w = 0, h = 0, len = 0;
    double aspect = 0, rate = 0;
    if (std::sscanf(filePart, "empty_shot_%d_%d_%lg_%d_%lg", &w, &h, &aspect, &len, &rate) != 5) return 0;
    SetEmptyGeometry(r, w, h, aspect, len, rate);
    return 1;
}

}  // namespace

ReaderCache reader_cache;

int IsEmptyShotName(const char* path) {
    if (!path) return 0;
    RString drive, folder, name, ext;
    RString(path).SplitPath(&drive, &folder, &name, &ext);
    return std::strncmp(name, kEmptyShotPrefix, kEmptyShotPrefixLen) == 0 ? 1 : 0;
}

// ---- Reader ----

Reader::~Reader() {
    for (MetaDict* d : frameMeta) delete d;
}

void Reader::SetMark(const RString& name) {
    fileName = name;
    markTime = name.Len() ? WriteTimeOf(name) : 0;
}

int Reader::SameFile(const RString& name) { return name.Cmp(fileName) == 0 ? 1 : 0; }

int Reader::VerifyMark() {
    if (!fileName.Len()) return 0;
    if (IsEmptyShotName(fileName)) return 1;
    uint64_t t = WriteTimeOf(fileName);
    return t != 0 && t == markTime ? 1 : 0;
}

namespace {

// Splits a line at TABs.
std::vector<std::string> Fields(const char* line) {
    std::vector<std::string> out;
    const char* start = line;
    for (const char* p = line;; p++) {
        if (*p == '\t' || !*p) {
            out.emplace_back(start, size_t(p - start));
            if (!*p) break;
            start = p + 1;
        }
    }
    return out;
}

}  // namespace

void Reader::CheckForMetadataFile(const char* path) {
    if (!path || !*path) return;
    RString drive, folder, name, ext, side, txt(".txt");
    RString(path).SplitPath(&drive, &folder, &name, &ext);
    name += "_meta";
    side.MakePath(&drive, &folder, &name, &txt);
    FILE* f = std::fopen(side, "rb");
    if (!f) return;
    std::vector<char> line(kMetaLineChars);
    const size_t had = frameMeta.size();
    // The first pass weighs the dictionaries without making them, so that a
    // file past the bound is refused before anything is allocated for it;
    // the second makes them (and stops likewise should the file have grown).
    size_t columnCount = 0, lines = 0;
    auto pass = [&](bool make) {
        std::vector<std::string> columns, values;
        // The named columns in name order, a repeated name in file order:
        // added so, each entry lands at the dictionary's end and the last
        // repeat wins, as in file order.
        std::vector<size_t> named;
        int64_t bytes = 0;
        bool header = true;
        lines = 0;
        while (std::fgets(line.data(), kMetaLineChars, f)) {
            line[std::strcspn(line.data(), "\r\n")] = 0;
            std::vector<std::string> fields = Fields(line.data());
            if (header) {
                header = false;
                // A field that ends the line empty is no column.
                if (!fields.empty() && fields.back().empty()) fields.pop_back();
                columns = fields;
                values.assign(columns.size(), std::string());
                for (size_t i = 0; i < columns.size(); i++)
                    if (!columns[i].empty()) named.push_back(i);
                std::stable_sort(named.begin(), named.end(),
                                 [&](size_t a, size_t b) { return columns[a] < columns[b]; });
                columnCount = named.size();
                continue;
            }
            for (size_t i = 0; i < fields.size() && i < columns.size(); i++)
                if (!fields[i].empty()) values[i] = fields[i];
            lines++;
            for (size_t i : named) bytes += kMetaEntryBytes + int64_t(columns[i].size() + values[i].size());
            if (bytes > kMetaMostBytes) return false;
            if (!make) continue;
            MetaDict* d = new (std::nothrow) MetaDict;
            if (!d) break;
            for (size_t i : named) d->Add(columns[i].c_str(), values[i].c_str());
            frameMeta.push_back(d);
        }
        return true;
    };
    if (!pass(false) || (std::fseek(f, 0, SEEK_SET) == 0 && !pass(true))) {
        // Part of the file would leave the later frames with none, or with
        // stale values: the whole file is refused.
        for (size_t i = had; i < frameMeta.size(); i++) delete frameMeta[i];
        frameMeta.resize(had);
        if (loggia) {
            RString why;
            why.SPrintf(
                "Metadata file %.1000s not read: its %zu columns over its first %zu lines would take "
                "more than %lld MB",
                static_cast<const char*>(side), columnCount, lines, (long long)(kMetaMostBytes >> 20));
            loggia->ReportLogged(why);
        }
    }
    std::fclose(f);
}

void Reader::AddAnyMetadata(ImgBuffer* image, int index) {
    if (!image || index < 0 || size_t(index) >= frameMeta.size() || !frameMeta[size_t(index)]) return;
    image->MetaImport(frameMeta[size_t(index)]);
}

double NullReader::Rate() { return PrefD(kPrefDefaultFPS); }

ImgBuffer* NullReader::GetImage(int, ReaderControl&) { return MakeEmptyImgBuffer(Wid(), Hei()); }

EmptyReader::EmptyReader() : rate(PrefD(kPrefDefaultFPS)) {}

int EmptyReader::Open(RString& name) { return ParseEmptyShot(FilePart(name), this); }

ImgBuffer* EmptyReader::GetImage(int, ReaderControl&) { return MakeEmptyImgBuffer(width, height); }

NullReader* NewNullReader() { return new (std::nothrow) NullReader; }

EmptyReader* NewEmptyReader(int width, int height, double aspect, int length, double rate, int typeLetter) {
    EmptyReader* r = new (std::nothrow) EmptyReader;
    if (!r) return nullptr;
    SetEmptyGeometry(r, width, height, aspect, length, rate);
    r->typeLetter = typeLetter;
    return r;
}

namespace {

// The released readers, newest first; guarded by cache_lock.
std::mutex cache_lock;
std::vector<Reader*> saved_readers;

bool HasExtension(const RString& ext, const char* e) { return _stricmp(ext, e) == 0; }

// The extensions that name a movie rather than an image (".ifl" excepted).
bool IsMovieExtension(const RString& ext) {
    static const char* const kMovies[] = {".mxf", ".mov", ".braw", ".r3d", ".baff"};
    for (const char* m : kMovies)
        if (HasExtension(ext, m)) return true;
    return false;
}

}  // namespace

Reader* IntOpenReader(RString& name) {
    if (!name.Len()) return NewNullReader();
    const char* part = FilePart(name);
    if (std::strncmp(part, kEmptyShotPrefix, kEmptyShotPrefixLen) == 0) {
        EmptyReader* r = new (std::nothrow) EmptyReader;
        if (r && ParseEmptyShot(part, r)) return r;
        delete r;
    }
    if (!FileExists(name)) return NewNullReader();
    RString drive, folder, base, ext;
    name.SplitPath(&drive, &folder, &base, &ext);
    if (HasExtension(ext, ".dng") && PrefI(kPrefCinemaDNGRules)) {
        DNGReader* r = NewDNGReader();
        if (r) {
            r->SetOption(PrefI(kPrefWriteIndex));
            if (r->Open(name)) return r;
            delete r;
        }
    }
    if (HasExtension(ext, ".baff")) {
        BAFFReader* r = NewBAFFReader();
        if (r) {
            if (r->Open(name)) return r;
            delete r;
        }
        return NewNullReader();
    }
    // No movie reader exists for ".mov".
    static const struct {
        const char* ext;
        int kind;
    } kCameraRaw[] = {{".mxf", 'A'}, {".braw", 'B'}, {".r3d", 'R'}};
    for (const auto& raw : kCameraRaw)
        if (HasExtension(ext, raw.ext))
            if (Reader* r = AdvNetOpen(raw.kind, name)) return r;
    if (!IsMovieExtension(ext)) {
        IFLReader* r = NewIFLReader();
        if (r) {
            r->SetOption(PrefI(kPrefWriteIndex));
            if (r->Open(name)) return r;
            delete r;
        }
    }
    return NewNullReader();
}

Reader* OpenReader(RString& name) {
    if (!name.Len()) return NewNullReader();
    Reader* found = nullptr;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        for (size_t i = 0; i < saved_readers.size(); i++) {
            if (!saved_readers[i]->SameFile(name)) continue;
            found = saved_readers[i];
            fresh = found->VerifyMark() != 0;
            saved_readers.erase(saved_readers.begin() + long(i));
            break;
        }
    }
    if (found && fresh) {
        // A disk cache is kept by its source name's time alone, which a
        // sequence's list keeps while a frame file is rendered again: every
        // user handed it again (not only the shot) must not get the old frame.
        if (found->Type() == 'b') static_cast<BAFFReader*>(found)->RecheckSource();
        return found;
    }
    delete found;  // stale: its file changed since it was cached
    Reader* r = IntOpenReader(name);
    if (!r) return nullptr;
    r->SetMark(name);
    r->SetCache(&reader_cache);
    return r;
}

void ReaderCache::Release(Reader* reader) {
    if (!reader) return;
    // A reader released a second time may still be in the list: it must
    // leave the list before it can be deleted, so membership is settled
    // under the lock before anything else.
    bool stale = false;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        auto at = std::find(saved_readers.begin(), saved_readers.end(), reader);
        if (at != saved_readers.end()) {
            if (reader->VerifyMark()) return;
            saved_readers.erase(at);
            stale = true;
        }
    }
    RString name;
    if (stale || !reader->VerifyMark()) {
        delete reader;
        return;
    }
    reader->GetFile(name);
    if (!name.Len()) {
        delete reader;
        return;
    }
    std::vector<Reader*> displaced;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        for (size_t i = 0; i < saved_readers.size(); i++) {
            if (saved_readers[i]->SameFile(name)) {
                displaced.push_back(saved_readers[i]);
                saved_readers.erase(saved_readers.begin() + long(i));
                break;
            }
        }
        if (saved_readers.size() >= size_t(kMaxCached)) {
            displaced.push_back(saved_readers.back());
            saved_readers.pop_back();
        }
        saved_readers.insert(saved_readers.begin(), reader);
    }
    // Deleting can take long (a reader may close files or helpers): not under the lock.
    for (Reader* r : displaced) delete r;
}

void FlushReaderCache() {
    std::vector<Reader*> all;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        all.swap(saved_readers);
    }
    for (Reader* r : all) delete r;
}

void FlushReaderCacheOfType(int typeLetter) {
    std::vector<Reader*> gone;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        for (size_t i = 0; i < saved_readers.size();) {
            if (saved_readers[i]->Type() == typeLetter) {
                gone.push_back(saved_readers[i]);
                saved_readers.erase(saved_readers.begin() + long(i));
            } else {
                i++;
            }
        }
    }
    for (Reader* r : gone) delete r;
}

namespace {

// Idle readers still cached when the library unloads are deleted with it.
struct CacheUnloader {
    ~CacheUnloader() { FlushReaderCache(); }
} cache_unloader;

}  // namespace

std::vector<Reader*> CachedReaders() {
    std::lock_guard<std::mutex> hold(cache_lock);
    return saved_readers;
}
