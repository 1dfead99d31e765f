// Vertex-animation cache files: PC2 (little-endian), MDD and MCX (big-endian),
// mapped read-only and examined in place; each frame is read from the file.

#include "engine/mesh/vtx_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kCleanUpSeconds = 30.0;
constexpr int kBytesPerVertex = 12;

// Assembled by shifts, so the result depends neither on the host's byte order nor on the alignment
// of p. The bytes 01 02 00 00 give 513 here and 0x01020000 from BE32.
uint32_t LE32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t BE32(const unsigned char* p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
float BitsToFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The array reference accepts exactly four characters and the closing zero. The first character
// lands in the top byte, which matches the big-endian read in FourChar: "FOR8" is 0x464F5238.
constexpr uint32_t Tag4(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}
constexpr uint64_t Tag8(const char (&s)[9]) {
    uint64_t t = 0;
    for (int i = 0; i < 8; i++) t = t << 8 | uint8_t(s[i]);
    return t;
}

// A frame number from a float quotient, rounded to the nearest (ties to
// even); 0 when it is not finite or leaves the int range.
int RoundFrame(double q, int32_t& out) {
    if (!std::isfinite(q)) return 0;
    const double r = std::nearbyint(q);
    // Tested while still a double, because converting an out-of-range double to int is undefined.
    if (r < double(INT_MIN) || r > double(INT_MAX)) return 0;
    out = int32_t(r);
    return 1;
}

}  // namespace

// ---- VtxCache ----

VtxCache::~VtxCache() {
    // The entries of frames point into the mapping and own nothing, so freeing the table is
    // enough.
    CloseMMap();
    CloseABC();
    frames.Free();
}

int VtxCache::Open(CvxI*, const RString& name) {
    // Cleared before anything can fail, so every early return leaves an unusable cache rather than
    // the counts of the file opened before. Clearing dropped_ lets a reopened cache read samples
    // again.
    frameCount = 0;
    vertexCount = 0;
    frames.Free();
    dropped_.store(0);
    fileName = name;
    if (name.Len() == 0) return 0;
    if (!OpenMMap()) return 0;
    RString ext;
    // The extension alone picks the examiner; the contents are then checked against that one
    // layout.
    name.SplitPath(nullptr, nullptr, nullptr, &ext);
    if (ext.ICmp(".pc2") == 0)
        ExaminePC2();
    else if (ext.ICmp(".mcx") == 0)
        ExamineMCX();
    else if (ext.ICmp(".mdd") == 0)
        ExamineMDD();
    else if (ext.ICmp(".abc") == 0)
        ExamineABC();
    else {
        CloseMMap();
        return 0;
    }
    // The examiners return nothing, so zero counts are how a refusal shows. The mapping and
    // descriptor are released here, and a refused file holds neither while it stays in the
    // manager's list.
    if (frameCount == 0 || vertexCount == 0) {
        frameCount = 0;
        vertexCount = 0;
        frames.Free();
        CloseMMap();
        return 0;
    }
    return 1;
}

int VtxCache::OpenMMap() {
    CloseMMap();
    // Read-only throughout: a cache is only ever read, and a file the user
    // may not write still animates.
    fd = open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // O_NONBLOCK keeps the open from waiting on a pipe with no writer, and S_ISREG then refuses
    // it. More than 7 bytes are required because ExamineMDD reads two 4-byte counts before it
    // tests any length.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 7 || st.st_size > LONG_MAX) {
        CloseMMap();
        return 0;
    }
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        CloseMMap();
        return 0;
    }
    mapping = static_cast<const unsigned char*>(p);
    mappingLength = long(st.st_size);
    // Device and inode identify this very file, so ReadSample can tell when another one has taken
    // its name. The descriptor stays open beside the mapping because samples are read through it.
    device_ = uint64_t(st.st_dev);
    inode_ = uint64_t(st.st_ino);
    return 1;
}

void VtxCache::CloseMMap() {
    // Needs mappingLength, so it runs before the fields are reset. The reset makes a second call
    // harmless, which OpenMMap and the destructor rely on.
    if (mapping) munmap(const_cast<unsigned char*>(mapping), size_t(mappingLength));
    mapping = nullptr;
    mappingLength = 0;
    if (fd >= 0) close(fd);
    fd = -1;
}

// Each examiner checks the whole layout first and sets the counts last, so
// a refused file leaves them 0.
void VtxCache::ExaminePC2() {
    bigEndian = 0;
    const long len = mappingLength;
    // Twelve bytes are compared, so the zero that ends the literal has to be in the file as well.
    // The length test comes first, since the fields below reach up to byte 32.
    if (len < 32 || std::memcmp(mapping, "POINTCACHE2", 12) != 0 || LE32(mapping + 12) != 1) return;
    const int32_t points = int32_t(LE32(mapping + 16));
    const float start = BitsToFloat(LE32(mapping + 20));
    const int32_t samples = int32_t(LE32(mapping + 28));
    if (points <= 0 || samples <= 0) return;
    const int64_t row = int64_t(points) * kBytesPerVertex;
    // The division bounds samples before the product is formed, so samples * row cannot overflow.
    // The size must then match exactly: 100 points and 10 samples make rows of 1200 bytes and a
    // file of 32 + 12000 = 12032.
    if (row > len - 32 || samples > (len - 32) / row || 32 + samples * row != len) return;
    int32_t first;
    if (!RoundFrame(start, first)) return;
    // A failed allocation returns with the counts still 0, which Open treats as a refusal.
    if (!frames.SetCount(samples)) return;
    for (int i = 0; i < samples; i++) frames[i] = mapping + 32 + i * row;
    firstFrame = first;
    vertexCount = points;
    frameCount = samples;
}

void VtxCache::ExamineMDD() {
    bigEndian = 1;
    const long len = mappingLength;
    const int32_t count = int32_t(BE32(mapping));
    const int32_t points = int32_t(BE32(mapping + 4));
    // Two frames are the minimum because the frame step comes from the first two times.
    if (count < 2 || points <= 0) return;
    const int64_t row = int64_t(points) * kBytesPerVertex;
    // With count at least 2 this also proves that the two times at bytes 8 to 15 exist.
    if (int64_t(count) * 4 > len - 8) return;
    const int64_t rest = len - 8 - int64_t(count) * 4;
    // After the two counts and the table of times, the rest must be exactly count rows. For 3
    // frames of 10 points the file has 8 + 12 + 360 bytes, and 360 / 120 gives 3 again.
    if (rest % row != 0 || rest / row != count) return;
    const float t0 = BitsToFloat(BE32(mapping + 8));
    const float t1 = BitsToFloat(BE32(mapping + 12));
    int32_t first;
    // The first time divided by the frame step is the first frame's number: times 2.0 and 2.25
    // give 2.0 / 0.25 = 8. Equal times give an infinity or no number, which RoundFrame refuses.
    if (!RoundFrame(double(t0 / (t1 - t0)), first)) return;
    if (!frames.SetCount(count)) return;
    const unsigned char* data = mapping + 8 + int64_t(count) * 4;
    for (int i = 0; i < count; i++) frames[i] = data + i * row;
    firstFrame = first;
    vertexCount = points;
    frameCount = count;
}

void VtxCache::ExamineMCX() {
    firstFrame = 0;
    // Parse fills locals, and the members take them over only after all the checks below have
    // passed.
    MCXParse parse(mapping, mappingLength);
    int start = 0, end = 0, vertices = 0;
    Tab<int> times;
    Tab<const unsigned char*> data;
    if (!parse.Parse(start, end, vertices, times, data) || times.Count() < 2) {
        vertexCount = 0;
        return;
    }
    // Equal first times give no frame step, so no frame numbers.
    const int64_t step = int64_t(times[1]) - times[0];
    if (step == 0) {
        parse.Error("the first two frame times are equal");
        vertexCount = 0;
        return;
    }
    // Frame times are whole ticks, rounded from the exact time of each frame;
    // at 29.97 and the other NTSC rates a frame is not a whole number of
    // ticks, so one step may be a tick short or long. The mean of the steps
    // within a tick of the median step is the frame time (a missing frame's
    // double step stays out of it), and the first frame is the nearest to
    // the first time.
    std::vector<int64_t> gaps(size_t(times.Count() - 1));
    for (size_t i = 0; i < gaps.size(); i++) gaps[i] = int64_t(times[int(i) + 1]) - times[int(i)];
    // A copy, because nth_element reorders what it works on. With an even number of gaps the upper
    // of the two middle ones is taken.
    std::vector<int64_t> sorted(gaps);
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const int64_t median = sorted[sorted.size() / 2];
    int64_t span = 0, steps = 0;
    // Times 2003, 2203, 2403, 2604 and 3005 have gaps 200, 200, 201 and 401. The median is 201,
    // the 401 is left out, and span is 601 over 3 steps. The first frame is then 2003 * 3 / 601 =
    // 9.998, rounded to 10.
    for (const int64_t g : gaps)
        if (g - median <= 1 && median - g <= 1) {
            span += g;
            steps++;
        }
    // The median always counts itself, so steps is at least 1, but span is 0 when most gaps are 0.
    // The first step, known not to be 0, then stands in and keeps the division below defined.
    if (span == 0) {
        span = step;
        steps = 1;
    }
    int32_t first = 0;
    if (!RoundFrame(double(times[0]) * double(steps) / double(span), first)) {
        parse.Error("the first frame number is out of range");
        vertexCount = 0;
        return;
    }
    bigEndian = 1;
    frames = std::move(data);
    firstFrame = int32_t(first);
    vertexCount = vertices;
    frameCount = times.Count();
}

void VtxCache::Drop(const char* why) const {
    // The exchange lets one thread through, so several threads that meet the same change log one
    // line. Nothing is unmapped or closed here, as other threads may still be inside ReadSample;
    // GetVtxCache reopens the file later.
    if (dropped_.exchange(1)) return;
    char text[1300];
    // The name is cut at 1000 characters so that the reason still fits in the buffer.
    std::snprintf(text, sizeof text, "Vertex cache: %.1000s %s; the cache is dropped.",
                  static_cast<const char*>(fileName), why);
    if (loggia) loggia->ReportLogged(text);
}

const unsigned char* VtxCache::ReadSample(int s) const {
    if (Dropped() || fd < 0) return nullptr;
    // The length of the open file and the file now at its name: either
    // changing means the samples are no longer those examined at the open.
    struct stat st;
    // fstat sees the open file being cut or extended; the stat below sees another file put at its
    // name, which leaves the open one unchanged.
    if (fstat(fd, &st) != 0 || long(st.st_size) != mappingLength) {
        Drop("changed length while open");
        return nullptr;
    }
    if (stat(static_cast<const char*>(fileName), &st) != 0 || uint64_t(st.st_dev) != device_ ||
        uint64_t(st.st_ino) != inode_) {
        Drop("was replaced or removed while open");
        return nullptr;
    }
    // One buffer a thread, grown to the largest sample: producing allocates
    // nothing once warm, and threads producing at once do not meet.
    thread_local std::vector<unsigned char> buffer;
    const size_t bytes = size_t(vertexCount) * kBytesPerVertex;
    // The buffer is shared by all caches on this thread, so the returned pointer holds only until
    // the thread's next ReadSample.
    if (buffer.size() < bytes) buffer.resize(bytes);
    // The mapping serves for address arithmetic only: the difference is the sample's offset in the
    // file, and no mapped byte is touched.
    off_t at = off_t(frames[s] - mapping);
    size_t done = 0;
    while (done < bytes) {
        // A read may return less than asked, so the loop goes on from where it stopped: 4096 of
        // 12000 bytes leaves 7904 to fetch. A result of 0 is the end of the file, so the sample is
        // no longer complete.
        const ssize_t got = pread(fd, buffer.data() + done, bytes - done, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            Drop("was cut while open");
            return nullptr;
        }
        done += size_t(got);
        at += got;
    }
    return buffer.data();
}

// Does no range check; the caller must have tested v against vertexCount, the number of vertices
// the buffer was filled with.
void VtxCache::Raw(const unsigned char* sample, int v, float xyz[3]) const {
    const unsigned char* p = sample + int64_t(v) * kBytesPerVertex;
    for (int c = 0; c < 3; c++) xyz[c] = BitsToFloat(bigEndian ? BE32(p + 4 * c) : LE32(p + 4 * c));
}

int VtxCache::Produce(int frame, const RString&, int count, FVectoR* out, const int* remap,
                      const Vector& scale, int axisMode) const {
    if (alembic) return 1;
    const FVectoR s(float(scale.x), float(scale.y), float(scale.z));
    // In 64 bits, then held to the stored range. With firstFrame 10 and 5 frames, frame 3 gives
    // sample 0, frame 12 gives sample 2 and frame 99 gives sample 4.
    const int64_t i = int64_t(frame) - firstFrame;
    const int sample = i < 0 ? 0 : i >= frameCount ? frameCount - 1 : int(i);
    // The counts are tested before the read because a cache with no frames can yield sample -1
    // above.
    const unsigned char* bytes = frameCount > 0 && vertexCount > 0 ? ReadSample(sample) : nullptr;
    if (!bytes) {
        for (int k = 0; k < count; k++) out[k] = FVectoR(0, 0, 0);
        return 0;
    }
    for (int k = 0; k < count; k++) {
        const int src = remap ? remap[k] : k;
        if (src < 0 || src >= vertexCount) {
            out[k] = FVectoR(0, 0, 0);
            continue;
        }
        float p[3];
        Raw(bytes, src, p);
        if (axisMode != 0) {
            // The turn maps (x, y, z) to (x, -z, y), so (1, 2, 3) becomes (1, -3, 2). y is saved
            // because its slot is overwritten first. Scaling follows the turn, so scale.z acts on
            // the file's y.
            const float y = p[1];
            p[1] = -p[2];
            p[2] = y;
        }
        out[k] = FVectoR(p[0] * s.x, p[1] * s.y, p[2] * s.z);
    }
    return 1;
}

int VtxCache::Produce(int frame, const RString&, int count, Vector* out, const int* remap,
                      const Vector& scale, int axisMode) const {
    if (alembic) return 1;
    // The same sample choice, turn and order of scaling as the FVectoR version, but computed in
    // double, with the scale not rounded to float. A change to one version belongs in the other
    // too.
    const int64_t i = int64_t(frame) - firstFrame;
    const int sample = i < 0 ? 0 : i >= frameCount ? frameCount - 1 : int(i);
    const unsigned char* bytes = frameCount > 0 && vertexCount > 0 ? ReadSample(sample) : nullptr;
    if (!bytes) {
        for (int k = 0; k < count; k++) out[k] = Vector(0, 0, 0);
        return 0;
    }
    for (int k = 0; k < count; k++) {
        const int src = remap ? remap[k] : k;
        if (src < 0 || src >= vertexCount) {
            out[k] = Vector(0, 0, 0);
            continue;
        }
        float f[3];
        Raw(bytes, src, f);
        double p[3] = {f[0], f[1], f[2]};
        if (axisMode != 0) {
            const double y = p[1];
            p[1] = -p[2];
            p[2] = y;
        }
        out[k] = Vector(p[0] * scale.x, p[1] * scale.y, p[2] * scale.z);
    }
    return 1;
}

// ---- MCXParse ----

int64_t MCXParse::Bytes(int n) {
    // Big-endian, the first byte ending up highest. When the data end early, the partial value is
    // returned and short_ stays set until the next Parse, so callers can test it after several
    // reads. An 8-byte size with its top bit set comes out negative, which Parse refuses.
    int64_t v = 0;
    for (int i = 0; i < n; i++) {
        const int b = InByte();
        if (b < 0) {
            short_ = 1;
            return v;
        }
        v = v << 8 | b;
    }
    return v;
}

void MCXParse::Pad(int used) {
    // Fills up to 8 bytes: 4 are skipped after an int, 6 after a 16-bit value.
    if (padding_) Skip(8 - used);
}

int MCXParse::InByte() {
    if (pos_ >= length_) return -1;
    return data_[pos_++];
}

int MCXParse::InInt() {
    const int v = int(uint32_t(Bytes(4)));
    Pad(4);
    return v;
}

int64_t MCXParse::InInt64() { return Bytes(8); }

int MCXParse::InUShort() {
    const int v = int(Bytes(2));
    Pad(2);
    return v;
}

float MCXParse::InFloat() {
    const float v = BitsToFloat(uint32_t(Bytes(4)));
    Pad(4);
    return v;
}

uint32_t MCXParse::FourChar() {
    const uint32_t v = uint32_t(Bytes(4));
    Pad(4);
    return v;
}

uint64_t MCXParse::EightChar() {
    const uint64_t v = uint64_t(Bytes(8));
    // This tag takes 12 bytes in the file, its eight characters and 4 of padding, where a FourChar
    // tag takes 8.
    if (padding_) Skip(4);
    return v;
}

int MCXParse::InString(RString& out) {
    const long start = pos_;
    while (pos_ < length_ && data_[pos_] != 0) pos_++;
    // Without a closing zero the cursor stands at the end of the data, and out is left as it was.
    if (pos_ >= length_) {
        short_ = 1;
        return 0;
    }
    const long n = pos_ - start;
    out.Substr(reinterpret_cast<const char*>(data_ + start), 0, int(n < INT_MAX ? n : INT_MAX));
    pos_++;
    // Text, zero and padding together fill a multiple of 8. "0.1" takes 3 + 1 + 4 = 8 bytes, and a
    // text of 8 characters takes 8 + 1 + 7 = 16.
    if (padding_) Skip(7 - n % 8);
    return 1;
}

void MCXParse::Skip(long n) {
    // Ignoring negative amounts keeps the cursor from moving back. Too large a skip stops at the
    // end and sets short_, so pos_ never passes length_.
    if (n <= 0) return;
    if (n > length_ - pos_) {
        short_ = 1;
        n = length_ - pos_;
    }
    pos_ += n;
}

// Returns 0 so that a failing check can log and leave Parse in one statement.
int MCXParse::Error(const char* why) {
    char text[300];
    std::snprintf(text, sizeof text, "MCX vertex cache: %s", why);
    if (loggia) loggia->ReportError(text);
    return 0;
}

int MCXParse::Parse(int& startTime, int& endTime, int& vertexCount, Tab<int>& times,
                    Tab<const unsigned char*>& data) {
    padding_ = 1;
    pos_ = 0;
    short_ = 0;
    vertexCount = 0;
    times.ZeroCount();
    data.ZeroCount();
    if (FourChar() != Tag4("FOR8")) return Error("didn't start with FOR8 tag");
    const int64_t headerSize = InInt64();
    // Every size is checked against the bytes left, so the cursor only moves
    // forwards and every loop ends.
    if (short_ || headerSize < 0 || headerSize > length_ - pos_) return Error("header size out of range");
    const long headerEnd = pos_ + long(headerSize);
    if (EightChar() != Tag8("CACHVRSN")) return Error("didn't see CACHVRSN tag");
    // The size of the version chunk is read just to move past it; the string's own zero marks its
    // end.
    InInt64();
    RString version;
    if (!InString(version) || version.Cmp("0.1") != 0) return Error("bad version string");
    // A padded tag and a size take 16 bytes, so 16 or fewer left hold no chunk with contents.
    while (!short_ && headerEnd - pos_ > 16) {
        const uint32_t tag = FourChar();
        const int64_t size = InInt64();
        if (short_ || size < 0 || size > headerEnd - pos_) return Error("header chunk size out of range");
        if (tag == Tag4("STIM") && size == 4)
            startTime = InInt();
        else if (tag == Tag4("ETIM") && size == 4)
            endTime = InInt();
        else
            Skip(long(size));
    }
    // A 4-byte value takes 8 bytes with its padding while the check above covered only its size,
    // so the cursor can have passed headerEnd.
    if (short_ || pos_ > headerEnd) return Error("header runs past its end");
    Skip(headerEnd - pos_);

    while (pos_ < length_) {
        if (FourChar() != Tag4("FOR8")) return Error("didn't see second FOR8 tag");
        const int64_t formSize = InInt64();
        if (short_ || formSize < 0 || formSize > length_ - pos_) return Error("frame size out of range");
        const long formEnd = pos_ + long(formSize);
        if (EightChar() != Tag8("MYCHTIME")) return Error("didn't see MYCHTIME tag");
        if (InInt64() != 4) return Error("MYCHTIME value not an int");
        const int time = InInt();
        if (short_) return Error("frame runs past the end of the file");
        if (times.Append(time) < 0) return Error("out of memory");
        if (formEnd - pos_ < 16)
            return Error(vertexCount ? "no vertex data present" : "no mesh vertex count present");
        // -1 means no FVCA chunk was seen, which keeps it apart from a chunk of size 0.
        int64_t vertexBytes = -1;
        while (formEnd - pos_ >= 16) {
            const uint32_t tag = FourChar();
            const int64_t size = InInt64();
            if (short_ || size < 0 || size > formEnd - pos_) return Error("chunk size out of range");
            if (tag == Tag4("CHNM")) {
                RString channel;
                InString(channel);
            } else if (tag == Tag4("SIZE") && size == 4) {
                const int n = InInt();
                // Every frame's data is read with the one vertex count.
                if (n <= 0 || (vertexCount && n != vertexCount))
                    return Error("vertex count missing or changing between frames");
                vertexCount = n;
            } else if (tag == Tag4("FVCA")) {
                if (pos_ % 4 != 0) return Error("vtx data isn't aligned");
                // Only the address is kept; the coordinates are not looked at while parsing.
                if (data.Append(data_ + pos_) < 0) return Error("out of memory");
                vertexBytes = size;
                Skip(long(size));
            } else {
                Skip(long(size));
            }
            if (short_ || pos_ > formEnd) return Error("chunk runs past its frame");
        }
        // vertexCount carries over from frame to frame, so a later frame may leave out its SIZE
        // chunk, but the first may not.
        if (!vertexCount) return Error("no mesh vertex count present");
        if (vertexBytes < 0) return Error("no vertex data present");
        if (int64_t(vertexCount) * kBytesPerVertex != vertexBytes)
            return Error("inexact amount of vertex data");
        // Fewer than 16 bytes can remain here; stepping over them puts the cursor where the next
        // FOR8 tag must begin.
        Skip(formEnd - pos_);
    }
    // Each frame has added one time and at least one data pointer, so the counts differ when some
    // frame held two FVCA chunks. Times and samples would then no longer pair up by index.
    if (times.Count() != data.Count()) {
        char text[120];
        std::snprintf(text, sizeof text, "missing vector data for some frames, %d vs %d", times.Count(),
                      data.Count());
        return Error(text);
    }
    return 1;
}

// ---- VtxCacheManager ----

VtxCache* VtxCacheManager::GetVtxCache(CvxI* app, const RString& name) {
    if (name.Len() == 0) return nullptr;
    // The clean-up runs before the search, so it cannot delete the cache this call returns. It can
    // delete one returned earlier that no mesh names, so callers should ask again rather than keep
    // the pointer.
    if (app && timer.Read() > kCleanUpSeconds) {
        CheckUsed(app);
        timer.Start();
    }
    for (VtxCache* c : caches)
        if (c->fileName.Cmp(name) == 0) {
            // A cache dropped for a changed file reads the file as it is now;
            // one still being written is tried again at the next request.
            if (c->Dropped() && !c->Open(app, name)) c->KeepTrying();
            // A listed file that failed to open has counts of 0 and gives null here without
            // touching the disk.
            return c->frameCount && c->vertexCount ? c : nullptr;
        }
    auto* c = new VtxCache;
    const int ok = c->Open(app, name);
    // Appended even when the open failed; the entry is what remembers the failure.
    if (caches.Append(c) < 0) {
        delete c;
        return nullptr;
    }
    return ok ? c : nullptr;
}

void VtxCacheManager::CheckUsed(CvxI* app) {
    // With a null app no entry gets marked, and every cache is deleted.
    std::vector<char> used(size_t(caches.Count()), 0);
    if (app) {
        RString file;
        for (Mint m = 0; m < app->NMesh(); m++) {
            app->GetMeshVtxCache(m, file);
            if (file.Len() == 0) continue;
            for (int i = 0; i < caches.Count(); i++)
                if (caches[i]->fileName.Cmp(file) == 0) {
                    used[size_t(i)] = 1;
                    break;
                }
        }
    }
    // Backwards, because Delete moves the later entries down; the indices still to be visited keep
    // matching used.
    for (int i = caches.Count() - 1; i >= 0; i--)
        if (!used[size_t(i)]) {
            delete caches[i];
            caches.Delete(i, 1);
        }
}

void VtxCacheManager::Flush() {
    for (VtxCache* c : caches) delete c;
    caches.Free();
}

// ---- Attaching a cache to a mesh ----

namespace {

// A pair of these brackets the attribute changes: the opening record acts on
// undo and the closing one on redo, each after the attributes are back.
class UndoChangeVtxCache : public IUndo {
public:
    UndoChangeVtxCache(CvxI* app, int marker, Mint m) : app_(app), marker_(marker), mesh_(m) {}
    void Undo() override {
        if (marker_ == 0) Refresh();
    }
    void Redo() override {
        if (marker_ == 1) Refresh();
    }
    void Name(RString& out) override { out = "Change vertex cache"; }
    int64_t Size() override { return 24; }

private:
    void Refresh() {
        // Undo or redo may have changed which file the mesh names, so a cache that lost its last
        // mesh is closed here.
        app_->FlushGMC(mesh_);
        vtxcachemgr.CheckUsed(app_);
    }
    CvxI* app_;
    int marker_;
    Mint mesh_;
};

}  // namespace

void CvxI::SetMeshVtxCacheWithUndo(Mint m, const char* file, int axisMode, int frameOffset) {
    if (!MeshCheck(m, "SetMeshVtxCacheWithUndo")) return;
    Put(new UndoChangeVtxCache(this, 0, m));
    // A null file, a negative axisMode and a frameOffset of INT_MIN each leave that attribute
    // alone. An empty file name is not null and is passed on.
    if (file) SetMeshVtxCache(m, file);
    if (axisMode >= 0) SetMeshVtxCacheAxisMode(m, axisMode);
    if (frameOffset != INT_MIN) SetMeshVtxCacheFrameOffset(m, frameOffset);
    Put(new UndoChangeVtxCache(this, 1, m));
    // The records act only on undo and redo, so the first change does the same refresh itself.
    FlushGMC(m);
    vtxcachemgr.CheckUsed(this);
}
