#include "engine/images/reader.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/images/img_kinds.h"
#include "engine/platform/files.h"
#include "engine/platform/text_utils.h"
#include "engine/prefs/prefs.h"

namespace {

constexpr int kPrefDefaultFPS = 327;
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
void SetEmptyGeometry(EmptyReader* r, int width, int height, double aspect, int length, double rate) {
    if (aspect < 0 && height != 0) aspect = double(width) / double(height) * -aspect;
    r->width = width;
    r->height = height;
    r->aspect = aspect;
    r->length = length;
    r->rate = rate;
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

double NullReader::Rate() { return PrefD(kPrefDefaultFPS); }

ImgBuffer* NullReader::GetImage(int, ReaderControl&) { return MakeEmptyImgBuffer(Wid(), Hei()); }

EmptyReader::EmptyReader() : rate(PrefD(kPrefDefaultFPS)) {}

int EmptyReader::Open(RString& name) { return ParseEmptyShot(FilePart(name), this); }

ImgBuffer* EmptyReader::GetImage(int, ReaderControl&) { return MakeEmptyImgBuffer(width, height); }

void ReaderCache::Release(Reader* reader) { delete reader; }

NullReader* NewNullReader() { return new (std::nothrow) NullReader; }

EmptyReader* NewEmptyReader(int width, int height, double aspect, int length, double rate, int typeLetter) {
    EmptyReader* r = new (std::nothrow) EmptyReader;
    if (!r) return nullptr;
    SetEmptyGeometry(r, width, height, aspect, length, rate);
    r->typeLetter = typeLetter;
    return r;
}

namespace {

Reader* IntOpenReader(RString& name) {
    if (!name.Len()) return NewNullReader();
    const char* part = FilePart(name);
    if (std::strncmp(part, kEmptyShotPrefix, kEmptyShotPrefixLen) == 0) {
        EmptyReader* r = new (std::nothrow) EmptyReader;
        if (r && ParseEmptyShot(part, r)) return r;
        delete r;
    }
    // LATER: existing files go to the DNG, camera-raw, disk-cache and
    // image-list readers by extension; none of them is built, so nothing opens.
    return NewNullReader();
}

}  // namespace

Reader* OpenReader(RString& name) {
    if (!name.Len()) return NewNullReader();
    Reader* r = IntOpenReader(name);
    if (!r) return nullptr;
    r->SetMark(name);
    r->SetCache(&reader_cache);
    return r;
}
