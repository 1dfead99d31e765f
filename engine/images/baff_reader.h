#pragma once
// BAFFReader: the frame disk cache. It keeps the decoded frames of one shot in
// one memory-mapped ".baff" file and wraps the shot's real reader (the
// source): a frame already stored is handed out as a buffer over the mapped
// pages, a frame not yet stored is read from the source, copied into its
// page-aligned slot once and marked valid. The files of all shots live in the
// preferences' "Disk Cache" folder, kept under a size limit by deleting the
// oldest cache files.
//
// The file is outside bytes: its header is checked in full against the layout
// it implies and the file's length before anything in it is trusted. It
// remembers its source by the identity of every file the frames come from,
// not the source name's time alone. A file has one user at a time (an
// advisory lock: shared for a file opened by name, exclusive for a shot's
// cache), so that no other shot or process refills a slot under the frames
// one hands out.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/reader.h"

// Byte layout of the header page.
namespace baff {
constexpr uint32_t kMagic = 0x66666142;  // "Baff"
constexpr int kHeaderBytes = 2664;
constexpr int kPage = 4096;
constexpr int kNameBytes = 2044;
constexpr int kOffFormat = 4;
constexpr int kOffValidity = 292;
constexpr int kOffFirstSlot = 296;
constexpr int kOffSlotSize = 300;
constexpr int kOffCount = 304;
constexpr int kOffRate = 312;
constexpr int kOffAspect = 320;
constexpr int kOffSuggStart = 328;
constexpr int kOffImageBytes = 336;
constexpr int kOffAlphaOffset = 340;
constexpr int kOffAlphaBytes = 344;
constexpr int kOffSourceTime = 604;
constexpr int kOffName = 612;
// In bytes the layout leaves zero: files made before the key carry 0 there.
constexpr int kOffSourceKey = 2656;

// Where everything of a file of count frames in format fmt lies.
struct Layout {
    int64_t imageBytes;
    int64_t alphaOffset;
    int64_t alphaBytes;
    int64_t slotSize;
    int64_t firstSlot;
    int64_t fileBytes;
};
// False for a format the cache cannot hold exactly as the buffer kinds lay it
// out (unknown depth or channels, sizes out of range, other row strides).
bool LayoutOf(const BAFFmt& fmt, int64_t count, Layout* out);
// 1 when the header (at least kHeaderBytes) describes a consistent cache file
// of exactly fileBytes bytes; the reason otherwise goes to why.
int CheckHeader(const unsigned char* header, int64_t fileBytes, const char** why);
// What a source's frames are read from, as its files stand now: the source's
// kind, and the path, inode, size, modification and change times of its own
// file and of every frame's file. Never 0.
uint64_t SourceKey(const char* sourceName, Reader* src, int count);
}  // namespace baff

class BAFFReader : public Reader {
public:
    BAFFReader();
    ~BAFFReader() override;

    // Opens an existing cache file on its own (no source).
    int Open(RString& name) override;
    int Wid() override;
    int Hei() override;
    double Rate() override;
    double Aspect() override;
    int Len() override;
    int Type() override { return 'b'; }
    int Threadable() override { return 1; }
    int Repair(HWND window, RString& name) override;
    ImgBuffer* GetImage(int frame, ReaderControl& control) override;
    char* ImageName(int frame) override;
    int SuggStart() override;

    // Makes a new cache file at cachePath for source (taken over). 0 on failure.
    int BAFFCreate(const char* sourceName, const char* cachePath, Reader* src, const BAFFmt& fmt, int count);
    // After Open: 1 when the file belongs to this source, name, format and
    // count, which it then takes over. A source changed since the file was
    // made forgets every stored frame.
    int BAFFVerify(const char* sourceName, const char* cachePath, Reader* src, const BAFFmt& fmt, int count);
    // After Open: 1 when this reader is now the file's only user, the one
    // that may write it; 0 while another reader (another shot, another
    // process) has the file open.
    int TakeFile();
    // A reader kept for reuse and taken again: forgets every stored frame
    // when the source's files changed meanwhile.
    void RecheckSource();
    int IsValid(int frame);
    void SetValid(int frame, int value);
    // Every frame will be read again from the source.
    void FlushDiskCache();
    unsigned char* ImagePtr(int frame);
    unsigned char* AlphaPtr(int frame);
    // A buffer over a slot's pixels (not owned); valid while the reader is open.
    ImgBuffer* CreateImgBuffer(void* image, void* alpha);
    void DCStatus(RString& out, int first, int last);
    // Hands the source back (the cache no longer owns it).
    Reader* DetachSource();

    Reader* source = nullptr;
    int parallelReads = 1;
    RString cachePath;
    std::mutex sourceLock;
    unsigned char* header = nullptr;
    int64_t mappedLength = 0;
    unsigned char* validity = nullptr;
    unsigned char* frameBase = nullptr;
    int fd = -1;
    // The mapped file, shared with the buffers over its slots.
    struct Mapped;

private:
    // Reserves the open file's disk space and maps it read-write, with the
    // pins of its count slots; 0 on failure (a disk without the room included).
    int MapFile(int64_t length, int count);
    void Unmap();
    int32_t HeaderInt(int offset) const;
    BAFFmt HeaderFormat() const;
    // A miss: reads the frame from the source and stores it, once per frame
    // however many threads miss it together.
    ImgBuffer* Fill(int frame, ReaderControl& control);
    // The stored frame's buffer, scaled by the exposure of control; null with
    // stale set when the frame turned out no longer stored.
    ImgBuffer* Stored(int frame, const ReaderControl& control, bool* stale);

    // Frames being filled right now; the others that miss one of them wait.
    std::mutex fillLock;
    std::condition_variable filled;
    std::vector<int> filling;
    // Flushes so far (fillLock): a fill that a flush overtook stores nothing.
    uint64_t flushes = 0;
    // The mapping, its descriptor (and so the file's lock) and the buffers
    // handed out over each slot, alive now: a slot is never written under
    // one. Shared with those buffers, so that one outliving the reader (a
    // script's image, a shot reopened on changed footage) still reads its
    // pixels, and no other reader takes the file and refills them meanwhile.
    std::shared_ptr<Mapped> mapped;
    // b (over frame's slot) with a pin of that slot that lives as long as it.
    ImgBuffer* Pinned(ImgBuffer* b, int frame);
};

BAFFReader* NewBAFFReader();

// A disk-cached reader for the shot named name (which then owns reader), or
// reader itself when the shot is not to be cached or no cache can be set up.
Reader* AddDiskCache(Reader* reader, const RString& name);
