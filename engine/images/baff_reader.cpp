#include "engine/images/baff_reader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/images/half_buffers.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/files.h"
#include "engine/prefs/prefs.h"

namespace baff {

namespace {

constexpr int64_t kInt32Max = 0x7fffffff;
constexpr int kDiskCacheFolder = 9;  // entry of the remembered folders
constexpr int kPrefMinCacheShot = 192;
constexpr int kPrefMaxCacheShot = 193;
constexpr int kPrefMaxDiskCache = 194;

int64_t RoundPage(int64_t n) { return (n + kPage - 1) / kPage * kPage; }

int32_t GetI32(const unsigned char* p, int offset) {
    int32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

void PutI32(unsigned char* p, int offset, int64_t v) {
    int32_t w = int32_t(v);
    std::memcpy(p + offset, &w, 4);
}

// FNV-1a over the bytes given.
struct KeyHash {
    uint64_t h = 0xcbf29ce484222325ull;
    void Add(const void* p, size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 0x100000001b3ull;
    }
    void Add(int64_t v) { Add(&v, sizeof v); }
};

// A file rewritten in place, or replaced by another, shows a new change
// time or inode even where its modification time was kept; the device is
// left out, so that a remount alone does not forget a cache.
void AddFile(KeyHash& k, const char* path) {
    k.Add(path, std::strlen(path) + 1);
    struct stat st;
    if (stat(path, &st) != 0) {
        k.Add(int64_t(-1));
        return;
    }
    for (int64_t v : {int64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                      int64_t(st.st_mtim.tv_nsec), int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)})
        k.Add(v);
}

}  // namespace

uint64_t SourceKey(const char* sourceName, Reader* src, int count) {
    KeyHash k;
    k.Add(int64_t(src ? src->Type() : 0));
    AddFile(k, sourceName ? sourceName : "");
    // The source name alone is one file of a sequence, or its list: every
    // frame's own file counts.
    for (int i = 0; src && i < count; i++) {
        char* name = src->ImageName(i);
        if (name && *name)
            AddFile(k, name);
        else
            k.Add(int64_t(-2));
        std::free(name);
    }
    return k.h ? k.h : 1;
}

bool LayoutOf(const BAFFmt& f, int64_t count, Layout* out) {
    static const int kBytesPerChannel[] = {1, 2, 2, 4};
    if (f.depthCode < 0 || f.depthCode > 3 || f.bytesPerChannel != kBytesPerChannel[f.depthCode])
        return false;
    if (f.channels != 1 && f.channels != 3) return false;
    if (f.width <= 0 || f.height <= 0 || count <= 0 || count > kInt32Max) return false;
    // The rows exactly as the buffer kinds keep them: samples padded to four.
    const int64_t stride = (int64_t(f.channels) * f.width + 3) / 4 * 4 * f.bytesPerChannel;
    if (f.rowBytes != stride) return false;
    if (f.hasAlpha != 0 && f.hasAlpha != 1) return false;
    if (f.alphaRowBytes != (f.hasAlpha ? f.width : 0)) return false;
    Layout l;
    l.imageBytes = int64_t(f.height) * f.rowBytes;
    l.alphaOffset = RoundPage(l.imageBytes);
    l.alphaBytes = int64_t(f.height) * f.alphaRowBytes;
    l.slotSize = RoundPage(l.alphaOffset + l.alphaBytes);
    l.firstSlot = kPage + RoundPage(count);
    if (l.slotSize > kInt32Max || l.firstSlot > kInt32Max) return false;
    l.fileBytes = l.firstSlot + count * l.slotSize;
    if (out) *out = l;
    return true;
}

int CheckHeader(const unsigned char* h, int64_t fileBytes, const char** why) {
    const char* dummy;
    if (!why) why = &dummy;
    uint32_t magic;
    std::memcpy(&magic, h, 4);
    if (magic != kMagic) return *why = "not a disk-cache file", 0;
    BAFFmt fmt;
    std::memcpy(&fmt, h + kOffFormat, sizeof fmt);
    const int32_t count = GetI32(h, kOffCount);
    Layout l;
    if (!LayoutOf(fmt, count, &l)) return *why = "bad pixel format or frame count", 0;
    if (GetI32(h, kOffValidity) != kPage || GetI32(h, kOffFirstSlot) != l.firstSlot ||
        GetI32(h, kOffSlotSize) != l.slotSize || GetI32(h, kOffImageBytes) != l.imageBytes ||
        GetI32(h, kOffAlphaOffset) != l.alphaOffset || GetI32(h, kOffAlphaBytes) != l.alphaBytes)
        return *why = "offsets or sizes do not match the format", 0;
    if (fileBytes != l.fileBytes) return *why = "file length does not match the header", 0;
    return 1;
}

}  // namespace baff

using namespace baff;

struct BAFFReader::Mapped {
    unsigned char* base = nullptr;
    size_t length = 0;
    int fd = -1;
    std::vector<std::atomic<int>> pins;
    explicit Mapped(size_t count) : pins(count) {}
    ~Mapped() {
        if (base) munmap(base, length);
        if (fd >= 0) close(fd);
    }
};

namespace {

// Holds one pin of a slot, and the mapping, for as long as the buffer over
// that slot lives (as its real owner); shows nothing itself.
class SlotPin : public ImgBuffer {
public:
    SlotPin(std::shared_ptr<BAFFReader::Mapped> file, int frame)
        : ImgBuffer(0, 0), mapped(std::move(file)), frame(frame) {
        mapped->pins[size_t(frame)].fetch_add(1, std::memory_order_seq_cst);
    }
    ~SlotPin() override { mapped->pins[size_t(frame)].fetch_sub(1, std::memory_order_seq_cst); }
    ImgBuffer* Clone() override { return nullptr; }
    void GetPix(int, int, int, unsigned char*) override {}
    void SetPix(int, int, int, unsigned char*) override {}
    void GetPix(int, int, int, Pixel*) override {}
    void SetPix(int, int, int, Pixel*) override {}
    int PixelBytes() override { return 0; }
    int Is16Bit() override { return 0; }
    int GetMonoPix(int, int, int, float*) override { return 0; }

private:
    std::shared_ptr<BAFFReader::Mapped> mapped;
    int frame;
};

}  // namespace

BAFFReader::BAFFReader() = default;

ImgBuffer* BAFFReader::Pinned(ImgBuffer* b, int frame) {
    if (!b || !mapped) return b;
    SlotPin* pin = new (std::nothrow) SlotPin(mapped, frame);
    if (!pin) {
        // Unpinned, the slot could be written under it: not handed out.
        b->OptRelease();
        return nullptr;
    }
    b->SetRealOwner(pin);  // the pin's one reference: it goes with the buffer
    return b;
}

BAFFReader* NewBAFFReader() { return new (std::nothrow) BAFFReader; }

BAFFReader::~BAFFReader() {
    Unmap();
    delete source;
}

void BAFFReader::Unmap() {
    header = validity = frameBase = nullptr;
    mappedLength = 0;
    // A mapped descriptor goes with the mapping, when its last buffer goes.
    if (mapped)
        mapped.reset();
    else if (fd >= 0)
        close(fd);
    fd = -1;
}

int BAFFReader::MapFile(int64_t length, int count) {
    // Every page the mapping may write gets its disk blocks now: a slot
    // written over a hole on a full disk would raise SIGBUS, not an error.
    if (posix_fallocate(fd, 0, off_t(length)) != 0) return 0;
    std::shared_ptr<Mapped> file;
    try {
        file = std::make_shared<Mapped>(size_t(count > 0 ? count : 0));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    void* m = mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) return 0;
    file->base = static_cast<unsigned char*>(m);
    file->length = size_t(length);
    file->fd = fd;
    mapped = std::move(file);
    header = static_cast<unsigned char*>(m);
    mappedLength = length;
    validity = header + HeaderInt(kOffValidity);
    frameBase = header + HeaderInt(kOffFirstSlot);
    return 1;
}

int32_t BAFFReader::HeaderInt(int offset) const { return header ? GetI32(header, offset) : 0; }

BAFFmt BAFFReader::HeaderFormat() const {
    BAFFmt f{};
    if (header) std::memcpy(&f, header + kOffFormat, sizeof f);
    return f;
}

int BAFFReader::Open(RString& name) {
    parallelReads = 1;
    cachePath = name;
    if (header) return 0;
    fd = open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    // A file that a shot (here or in another process) writes is not read
    // here meanwhile: its slots may be refilled under the frames handed out.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        Unmap();
        return 0;
    }
    struct stat st;
    unsigned char page[kPage];
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kPage ||
        pread(fd, page, kPage, 0) != kPage || !CheckHeader(page, st.st_size, nullptr) ||
        !MapFile(st.st_size, GetI32(page, kOffCount))) {
        Unmap();
        return 0;
    }
    CheckForMetadataFile(name);
    return 1;
}

int BAFFReader::BAFFCreate(const char* sourceName, const char* path, Reader* src, const BAFFmt& fmt,
                           int count) {
    if (header) return 0;
    source = src;
    parallelReads = src ? src->Threadable() : 1;
    SetMark(sourceName);
    if (src) SetCache(src->GetCache());
    Layout l;
    if (!LayoutOf(fmt, count, &l)) return 0;

    unsigned char page[kPage] = {};
    PutI32(page, 0, int32_t(kMagic));
    std::memcpy(page + kOffFormat, &fmt, sizeof fmt);
    PutI32(page, kOffValidity, kPage);
    PutI32(page, kOffFirstSlot, l.firstSlot);
    PutI32(page, kOffSlotSize, l.slotSize);
    PutI32(page, kOffCount, count);
    const double rate = src ? src->Rate() : 24.0;
    const double aspect = src ? src->Aspect() : 16.0 / 9.0;
    std::memcpy(page + kOffRate, &rate, 8);
    std::memcpy(page + kOffAspect, &aspect, 8);
    PutI32(page, kOffSuggStart, src ? src->SuggStart() : 0);
    PutI32(page, kOffImageBytes, l.imageBytes);
    PutI32(page, kOffAlphaOffset, l.alphaOffset);
    PutI32(page, kOffAlphaBytes, l.alphaBytes);
    FILETIME t{};
    GetFileTime(sourceName, t);
    const uint64_t time = FileTimeToU64(t);
    std::memcpy(page + kOffSourceTime, &time, 8);
    std::strncpy(reinterpret_cast<char*>(page + kOffName), sourceName, kNameBytes);
    const uint64_t key = SourceKey(sourceName, src, count);
    std::memcpy(page + kOffSourceKey, &key, 8);
    cachePath = path;

    // Frames are private image data: the file stays readable by its owner only.
    fd = open(path, O_CREAT | O_EXCL | O_TRUNC | O_RDWR | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    // Taken before the header is written: a reader that opens the file
    // meanwhile finds it in use, not half made.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, l.fileBytes) != 0 ||
        pwrite(fd, page, kHeaderBytes, 0) != kHeaderBytes || !MapFile(l.fileBytes, count)) {
        Unmap();
        unlink(path);  // made exclusively just now, so it is ours
        return 0;
    }
    std::memset(validity, 0, size_t(count));
    return 1;
}

int BAFFReader::TakeFile() { return header && fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0; }

int BAFFReader::BAFFVerify(const char* sourceName, const char*, Reader* src, const BAFFmt& fmt, int count) {
    if (!header || !TakeFile()) return 0;
    char stored[kNameBytes + 1];
    std::memcpy(stored, header + kOffName, kNameBytes);
    stored[kNameBytes] = 0;
    BAFFmt have = HeaderFormat();
    // Names differing only in case are other footage here (their caches share
    // a file name): the name must match exactly.
    if (std::strcmp(stored, sourceName) != 0 || HeaderInt(kOffCount) != count ||
        std::memcmp(&have, &fmt, sizeof fmt) != 0)
        return 0;
    FILETIME t{};
    GetFileTime(sourceName, t);
    const uint64_t now = FileTimeToU64(t);
    uint64_t then, keyThen;
    std::memcpy(&then, header + kOffSourceTime, 8);
    std::memcpy(&keyThen, header + kOffSourceKey, 8);
    // The name's time alone misses a frame file of a sequence rewritten, and
    // a file replaced by one of the same time; a file made before the key
    // (0 there) is refilled once.
    const uint64_t key = SourceKey(sourceName, src, count);
    if (now != then || key != keyThen) {
        FlushDiskCache();
        // The refilled frames belong to the source as it is now.
        std::memcpy(header + kOffSourceTime, &now, 8);
        std::memcpy(header + kOffSourceKey, &key, 8);
    }
    source = src;
    parallelReads = src ? src->Threadable() : 1;
    SetMark(sourceName);
    if (src) SetCache(src->GetCache());
    return 1;
}

void BAFFReader::RecheckSource() {
    if (!header || !source) return;
    const uint64_t key = SourceKey(fileName, source, HeaderInt(kOffCount));
    uint64_t keyThen;
    std::memcpy(&keyThen, header + kOffSourceKey, 8);
    if (key == keyThen) return;
    FlushDiskCache();
    std::memcpy(header + kOffSourceKey, &key, 8);
    FILETIME t{};
    GetFileTime(fileName, t);
    const uint64_t now = FileTimeToU64(t);
    std::memcpy(header + kOffSourceTime, &now, 8);
}

Reader* BAFFReader::DetachSource() {
    Reader* s = source;
    source = nullptr;
    return s;
}

int BAFFReader::IsValid(int frame) {
    if (!header || frame < 0 || frame >= HeaderInt(kOffCount)) return 0;
    // In one order with the slot pins: see Fill.
    return std::atomic_ref<unsigned char>(validity[frame]).load(std::memory_order_seq_cst);
}

void BAFFReader::SetValid(int frame, int value) {
    if (!header || frame < 0 || frame >= HeaderInt(kOffCount)) return;
    std::atomic_ref<unsigned char>(validity[frame])
        .store(static_cast<unsigned char>(value), std::memory_order_seq_cst);
}

void BAFFReader::FlushDiskCache() {
    if (!header) return;
    std::lock_guard<std::mutex> hold(fillLock);
    flushes++;
    const int n = HeaderInt(kOffCount);
    for (int i = 0; i < n; i++)
        std::atomic_ref<unsigned char>(validity[i]).store(0, std::memory_order_seq_cst);
}

unsigned char* BAFFReader::ImagePtr(int frame) {
    if (!header || frame < 0 || frame >= HeaderInt(kOffCount)) return nullptr;
    return frameBase + int64_t(frame) * HeaderInt(kOffSlotSize);
}

unsigned char* BAFFReader::AlphaPtr(int frame) {
    if (!HeaderFormat().hasAlpha) return nullptr;
    unsigned char* p = ImagePtr(frame);
    return p ? p + HeaderInt(kOffAlphaOffset) : nullptr;
}

ImgBuffer* BAFFReader::CreateImgBuffer(void* image, void* alpha) {
    if (!header) return nullptr;
    const BAFFmt f = HeaderFormat();
    ImgBuffer* b = nullptr;
    if (f.channels == 3) {
        switch (f.depthCode) {
            case kDepth8:
                b = MakeGenericImgBuffer(f.width, f.height, image, 0);
                break;
            case kDepth16:
                b = MakeGenericImgBuffer16(f.width, f.height, image, 0);
                break;
            case kDepthHalf:
                b = MakeGenericHalfImgBuffer(f.width, f.height, 1.0f, image, 0);
                break;
            case kDepthFloat:
                b = MakeGenericFloatImgBuffer(f.width, f.height, 1.0f, image, 0);
                break;
            default:
                break;
        }
    } else if (f.channels == 1) {
        switch (f.depthCode) {
            case kDepth8:
                b = MakeMonoImgBuffer(f.width, f.height, image, 0);
                break;
            case kDepth16:
                b = MakeMonoImgBuffer16(f.width, f.height, image, 0);
                break;
            case kDepthHalf:
                b = MakeMonoHalfImgBuffer(f.width, f.height, 1.0f, image, 0);
                break;
            case kDepthFloat:
                b = MakeMonoFloatImgBuffer(f.width, f.height, 1.0f, image, 0);
                break;
            default:
                break;
        }
    }
    if (!b) return nullptr;
    if (alpha) b->SetAlphaData(static_cast<unsigned char*>(alpha), 0);
    b->SetNativeDepth(f.depthCode);
    return b;
}

int BAFFReader::Wid() {
    if (header) return HeaderFormat().width;
    return source ? source->Wid() : 1920;
}

int BAFFReader::Hei() {
    if (header) return HeaderFormat().height;
    return source ? source->Hei() : 1080;
}

// The header's two doubles come from outside bytes: one that no shot could
// use (no number, infinite, negative, or so small that its inverse is not
// finite) would become the shot's rate or aspect, so it counts as absent.
// A rate of 0 stays: it is how a source says it does not know its rate.
double BAFFReader::Rate() {
    if (header) {
        double r;
        std::memcpy(&r, header + kOffRate, 8);
        if (r == 0 || (std::isnormal(r) && r > 0)) return r;
    }
    return source ? source->Rate() : 24.0;
}

double BAFFReader::Aspect() {
    if (header) {
        double a;
        std::memcpy(&a, header + kOffAspect, 8);
        if (std::isnormal(a) && a > 0) return a;
    }
    return source ? source->Aspect() : 1.7777777777777777;
}

int BAFFReader::Len() {
    if (header) return HeaderInt(kOffCount);
    return source ? source->Len() : 10;
}

int BAFFReader::SuggStart() {
    if (header) return HeaderInt(kOffSuggStart);
    return source ? source->SuggStart() : 0;
}

int BAFFReader::Repair(HWND window, RString& name) { return source ? source->Repair(window, name) : 0; }

char* BAFFReader::ImageName(int frame) { return source ? source->ImageName(frame) : nullptr; }

ImgBuffer* BAFFReader::GetImage(int frame, ReaderControl& control) {
    if (frame < 0 || frame >= Len()) return MakeEmptyImgBuffer(Wid(), Hei());
    if (!header) return source ? source->GetImage(frame, control) : MakeEmptyImgBuffer(Wid(), Hei());
    ImgBuffer* b = nullptr;
    bool hit = false;
    if (IsValid(frame)) {
        bool stale = false;
        b = Stored(frame, control, &stale);
        hit = !stale;
    }
    if (!hit) b = source ? Fill(frame, control) : MakeEmptyImgBuffer(Wid(), Hei());
    if (!b) return b;
    AddAnyMetadata(b, frame);
    // A stored frame is no longer the source's buffer: the source's side-file
    // metadata, which it keeps per frame, is given it again, hit or miss.
    if (source) source->AddAnyMetadata(b, frame);
    return b;
}

ImgBuffer* BAFFReader::Stored(int frame, const ReaderControl& control, bool* stale) {
    *stale = false;
    ImgBuffer* b = Pinned(CreateImgBuffer(ImagePtr(frame), AlphaPtr(frame)), frame);
    if (!b) return nullptr;
    // Pinned, then checked: a flush and a refill since the frame was seen
    // stored would write under the buffer (see Fill).
    if (!IsValid(frame)) {
        b->OptRelease();
        *stale = true;
        return nullptr;
    }
    const int depth = HeaderFormat().depthCode;
    if (b && (depth == kDepthHalf || depth == kDepthFloat) && control.exposure != 0)
        b->SetScaling(float(std::exp(control.exposure * 0.5 * std::log(2.0))));
    return b;
}

ImgBuffer* BAFFReader::Fill(int frame, ReaderControl& control) {
    // One thread fills a slot; others that miss the same frame wait for it and
    // then take the stored frame, so a slot is written once and never read
    // while it is written.
    uint64_t flushesBefore;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(fillLock);
            while (!IsValid(frame) && std::find(filling.begin(), filling.end(), frame) != filling.end())
                filled.wait(hold);
            if (!IsValid(frame)) {
                filling.push_back(frame);
                flushesBefore = flushes;
                break;
            }
        }
        // Filled by another worker meanwhile: a hit, with its scaling.
        bool stale = false;
        ImgBuffer* hit = Stored(frame, control, &stale);
        if (!stale) return hit;
    }
    struct Done {
        BAFFReader* r;
        int frame;
        ~Done() {
            {
                std::lock_guard<std::mutex> hold(r->fillLock);
                r->filling.erase(std::find(r->filling.begin(), r->filling.end(), frame));
            }
            r->filled.notify_all();
        }
    } done{this, frame};

    const BAFFmt want = HeaderFormat();
    ReaderControl rc;
    rc.alphaWanted = want.hasAlpha;
    rc.depthCode = want.depthCode >= 1 && want.depthCode <= 3 ? want.depthCode : 0;
    rc.exposure = control.exposure;
    ImgBuffer* src;
    if (parallelReads) {
        src = source->GetImage(frame, rc);
    } else {
        std::lock_guard<std::mutex> hold(sourceLock);
        src = source->GetImage(frame, rc);
    }
    if (!src) return nullptr;

    BAFFmt got;
    void* pixels = nullptr;
    void* alpha = nullptr;
    if (!src->BAFFInfo(&got, &pixels, &alpha) || std::memcmp(&got, &want, sizeof got) != 0 || !pixels)
        return src;  // another format: passed through, not stored
    unsigned char* slot = ImagePtr(frame);
    // A buffer over the slot from before a flush may still be read (held by
    // a borrower, the frame cache, a kept copy): the new frame is handed on
    // without writing under it. A reader pins before it checks the validity
    // and this checks the pins before the validity is set, all in one order,
    // so one that pins from now on sees the frame not stored and fills.
    if (mapped->pins[size_t(frame)].load(std::memory_order_seq_cst) != 0) return src;
    std::memcpy(slot, pixels, size_t(HeaderInt(kOffImageBytes)));
    if (HeaderInt(kOffAlphaBytes) && alpha)
        std::memcpy(slot + HeaderInt(kOffAlphaOffset), alpha, size_t(HeaderInt(kOffAlphaBytes)));
    {
        // The frame was read before a flush that came meanwhile (the footage
        // changed under it): handed on, but not kept as the frame's.
        std::lock_guard<std::mutex> hold(fillLock);
        if (flushes != flushesBefore) return src;
        SetValid(frame, 1);
    }
    const float scaling = src->GetScaling();
    src->OptRelease();
    ImgBuffer* b = Pinned(CreateImgBuffer(slot, AlphaPtr(frame)), frame);
    if (b && (want.depthCode == kDepthHalf || want.depthCode == kDepthFloat) && scaling != 1.0f)
        b->SetScaling(scaling);
    return b;
}

void BAFFReader::DCStatus(RString& out, int first, int last) {
    const int n = Len();
    if (!header || n <= 0) {
        out = "";
        return;
    }
    first = std::max(first, 0);
    // In 64 bits: a host or a script may pass any int ends.
    const int64_t stop = std::min<int64_t>(int64_t(last) + 1, n);
    int valid = 0, inRange = 0;
    for (int i = 0; i < n; i++) {
        if (!IsValid(i)) continue;
        valid++;
        if (i >= first && i < stop) inRange++;
    }
    const double loaded = 100.0 * valid / n;
    const double active = 100.0 * inRange / double(std::max<int64_t>(stop - first, 1));
    const double gb = double(mappedLength) / 1073741824.0;
    if (loaded == active)
        out.SPrintf("%.1lf GB disk cache, %.1lf%% loaded", gb, loaded);
    else
        out.SPrintf("%.1lf GB disk cache, %.1lf%% loaded\r%.1lf%% of the active range", gb, loaded, active);
}

// ---- Deciding and placing a cache ----

namespace {

struct CacheFile {
    RString path;
    uint64_t time;
    double gb;
};

// A disk-cache file this engine made: a regular file (not a link) of this
// user whose header checks out. Anything else in the folder is left alone.
bool IsOwnCacheFile(const char* path, double* gb) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size < kPage)
        return false;
    int f = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (f < 0) return false;
    unsigned char page[kPage];
    bool ok = pread(f, page, kPage, 0) == kPage && CheckHeader(page, st.st_size, nullptr);
    close(f);
    *gb = double(st.st_size) / 1073741824.0;
    return ok;
}

// Deletes the oldest cache files of folder (other than keep) until the rest
// total at most room GB; false when that cannot be reached.
bool MakeRoom(const RString& folder, const RString& keep, double room) {
    std::vector<CacheFile> files;
    double total = 0;
    RString pattern;
    pattern.MakePath(nullptr, folder, "*", "baff");
    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile(pattern, &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (fd.cFileName[0] == '.' || (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
            RString path;
            path.MakePath(nullptr, folder, fd.cFileName, nullptr);
            double gb = 0;
            if (path.Cmp(keep) == 0 || !IsOwnCacheFile(path, &gb)) continue;
            // The find data carries a name and attributes only; the age is the file's own.
            FILETIME written{};
            GetFileTime(path, written);
            files.push_back({path, FileTimeToU64(written), gb});
            total += gb;
        } while (FindNextFile(h, &fd));
        FindClose(h);
    }
    while (total > room && !files.empty()) {
        size_t oldest = 0;
        for (size_t i = 1; i < files.size(); i++)
            if (files[i].time < files[oldest].time) oldest = i;
        if (DeleteFile(files[oldest].path)) total -= files[oldest].gb;
        files.erase(files.begin() + long(oldest));
    }
    return total <= room;
}

}  // namespace

Reader* AddDiskCache(Reader* reader, const RString& name) {
    if (!reader || !name.Len()) return reader;
    RString folder = PrefListS(kPrefFolders, kDiskCacheFolder);
    if (!folder.Len()) return reader;
    // A cache file is known to be this source's only by the source file's
    // name and time: a source that is no file (a host's clip) would share
    // its cache with every other of that name, and its mark would never
    // hold, so the shot would lose its reader at the next reload.
    FILETIME sourceTime{};
    if (!IsEmptyShotName(name) && !GetFileTime(name, sourceTime)) return reader;
    const int count = reader->Len();
    if (count <= 0) return reader;

    ReaderControl rc;
    rc.alphaWanted = 1;
    rc.depthCode = crush_disk_cache ? 0 : -1;
    rc.exposure = 0;
    ImgBuffer* first = reader->GetImage(0, rc);
    if (!first) return reader;
    BAFFmt fmt;
    const int info = first->BAFFInfo(&fmt, nullptr, nullptr);
    first->OptRelease();
    Layout l;
    if (!info || !LayoutOf(fmt, count, &l)) return reader;

    const double gb = double(l.fileBytes) / 1073741824.0;
    const double maxTotal = PrefD(kPrefMaxDiskCache);
    if (gb < PrefD(kPrefMinCacheShot) || gb > PrefD(kPrefMaxCacheShot) || gb >= maxTotal) return reader;

    RString drive, dir, base, ext, path;
    name.SplitPath(&drive, &dir, &base, &ext);
    path.MakePath(nullptr, folder, base, "baff");
    if (!MakeRoom(folder, path, maxTotal - gb)) return reader;

    if (GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES) {
        // The file is written by one reader at a time: a shot of the same
        // footage (or of the same base name) open now, here or in another
        // process, leaves this one uncached. A reader only kept for reuse
        // gives the file up.
        BAFFReader* c = nullptr;
        for (int attempt = 0; attempt < 2 && !c; attempt++) {
            if (attempt) FlushReaderCacheOfType('b');
            c = NewBAFFReader();
            if (!c) return reader;
            if (!c->Open(path) || !c->TakeFile()) {
                delete c;
                c = nullptr;
            }
        }
        if (!c) return reader;
        if (c->BAFFVerify(name, path, reader, fmt, count)) return c;
        delete c;
        if (!DeleteFile(path)) return reader;
    }
    BAFFReader* c = NewBAFFReader();
    if (!c) return reader;
    if (c->BAFFCreate(name, path, reader, fmt, count)) return c;
    c->DetachSource();
    delete c;
    return reader;
}
