#pragma once
// Reader: the source of one shot's frames, marked with the file it was opened
// on and that file's last-write time so its clients can tell when the file
// changed. NullReader (nothing could be opened) and EmptyReader (a
// placeholder shot of a given size, named "empty_shot_...") need no file.
// Released readers wait in the process-wide ReaderCache for reuse while
// their file is unchanged.

#include <cstdint>
#include <vector>

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"

class ImgBuffer;
class MetaDict;
class ReaderCache;

// Type letter of the reader whose frames a host feeds through a callback
// (engine/api/solver_frame_reader.h).
constexpr int kReaderTypeHostFed = 'q';

// Options of one image read.
struct ReaderControl {
    int32_t alphaWanted = 0;
    int32_t depthCode = -1;  // 0 8-bit, 1 16-bit, 2 or 100 half, 3 float, -1 the file's own
    double exposure = 0;     // 0 means none
};

class Reader {
public:
    Reader() = default;
    virtual ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    virtual ReaderCache* GetCache() { return cache; }
    virtual void SetCache(ReaderCache* c) { cache = c; }
    // fileName becomes name; markTime its last-write time (0 when it cannot be opened).
    virtual void SetMark(const RString& name);
    virtual void GetFile(RString& out) { out = fileName; }
    // 1 when name equals the marked file name byte for byte.
    virtual int SameFile(const RString& name);
    // 0 for an empty mark; 1 for a placeholder "empty_shot_" name; otherwise
    // 1 exactly when the file opens and its last-write time is the marked one.
    virtual int VerifyMark();
    // Reads the side file "<name>_meta.txt" beside path: a TAB-separated
    // header of names, then one line of values per image (empty values carry
    // down). Appends one dictionary per line to frameMeta; a file whose
    // dictionaries would pass 256 MB is refused whole, with a log line.
    virtual void CheckForMetadataFile(const char* path);
    // Copies the side-file entries of image index into image.
    virtual void AddAnyMetadata(ImgBuffer* image, int index);
    virtual int Open(RString& name) = 0;
    virtual void SetOption(int) {}
    virtual int Wid() = 0;
    virtual int Hei() = 0;
    virtual double Rate() = 0;
    virtual double Aspect() = 0;
    virtual int Len() = 0;
    virtual int Type() = 0;  // type letter; '0' for a reader of nothing
    virtual int Threadable() { return 0; }
    // 0 nothing repaired, -1 cancelled, 1 repaired under the new name.
    virtual int Repair(HWND, RString&) { return 0; }
    // A new buffer holding one reference for the caller, or null.
    virtual ImgBuffer* GetImage(int frame, ReaderControl& control) = 0;
    // A malloc'ed copy of the frame's own file name, or null.
    virtual char* ImageName(int) { return nullptr; }
    virtual int SuggStart() { return 0; }

    ReaderCache* cache = nullptr;
    RString fileName;
    uint64_t markTime = 0;
    std::vector<MetaDict*> frameMeta;  // owned
};

// The reader of nothing: 1920 x 1080, 10 frames, the preference frame rate.
class NullReader : public Reader {
public:
    int Open(RString&) override { return 1; }
    int Wid() override { return 1920; }
    int Hei() override { return 1080; }
    double Rate() override;
    double Aspect() override { return double(Wid()) / double(Hei()); }
    int Len() override { return 10; }
    int Type() override { return '0'; }
    ImgBuffer* GetImage(int frame, ReaderControl& control) override;
};

// A placeholder shot of a given size that needs no file.
class EmptyReader : public Reader {
public:
    EmptyReader();
    // Parses "empty_shot_%d_%d_%lg_%d_%lg" (width, height, aspect, length,
    // rate); 1 when all five were read. A negative aspect is a pixel aspect.
    int Open(RString& name) override;
    int Wid() override { return width; }
    int Hei() override { return height; }
    double Rate() override { return rate; }
    double Aspect() override { return aspect; }
    int Len() override { return length; }
    int Type() override { return typeLetter; }
    int Threadable() override { return 1; }
    ImgBuffer* GetImage(int frame, ReaderControl& control) override;

    int32_t width = 1920;
    int32_t height = 1080;
    int32_t length = 10;
    double aspect = 16.0 / 9.0;
    double rate;
    int32_t typeLetter = 'e';
};

// Keeps up to three released readers, one per file name, newest first.
class ReaderCache {
public:
    // Keeps reader for reuse when its file is unchanged, else deletes it.
    static void Release(Reader* reader);
};

// Deletes every cached reader.
void FlushReaderCache();
// Deletes the cached readers of one type letter: a host-fed reader counts as
// the same file for any name and calls into its host, so none may stay
// cached past the host operation that made it.
void FlushReaderCacheOfType(int typeLetter);
// The cached readers, newest first (for tests and diagnostics).
std::vector<Reader*> CachedReaders();

// The process-wide reader cache that OpenReader attaches to its readers.
extern ReaderCache reader_cache;

// 1 when the name part of path (no folder, no extension) begins with "empty_shot_".
int IsEmptyShotName(const char* path);

NullReader* NewNullReader();
EmptyReader* NewEmptyReader(int width, int height, double aspect, int length, double rate, int typeLetter);
// Chooses and opens a new reader for name, without the cache or a mark;
// never null. May replace name (a sequence named by the list written for it).
Reader* IntOpenReader(RString& name);
// A reader for a name, from the cache while its file is unchanged; never
// null: a name that cannot be opened gives a NullReader. Marked with the
// (possibly replaced) name and attached to reader_cache, except for an empty
// name.
Reader* OpenReader(RString& name);
