/*
 * Moves raw bytes between memory and a gzip stream for the node records, and turns values from
 * older or opposite-order files into the layout used in memory. BeginLoad and BeginSave reset the
 * per-thread state; reads then advance a position that WithinBudget checks against the load limit
 * and that the error texts quote. All stream traffic ends in ReadBytes or WriteBytes, which leave
 * a message and return 0 on failure, so callers just pass the 0 on. The offsets in SwapValue, the
 * sizes in ValueNeeds and the reads in DumpValue describe the same layouts and must be changed
 * together.
 */
#include "engine/scenedb/node_io.h"

#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "engine/platform/memhooks.h"
#include "engine/scenedb/scene.h"

char save_error_message[1024];
char load_error_message[1024];
int crc_error_count;

namespace nodeio {

namespace {
// Position in the uncompressed stream, for the error texts.
thread_local int64_t tReadPos;
// Limit on the uncompressed bytes of this load, compared with tReadPos; negative means no limit.
thread_local int64_t tBudget = -1;
// Tables entered and not yet left.
thread_local int tDepth;
// The gzip layer found the data corrupt (not merely cut short).
thread_local bool tDamaged;
// Bytes written since the start of the save, for the error text.
thread_local int64_t tWritten;

// One run of words to swap: count words of width bytes from offset.
struct Run {
    int offset, width, count;
};

void SwapBytes(char* p, int width) {
    for (int i = 0, j = width - 1; i < j; i++, j--) {
        char c = p[i];
        p[i] = p[j];
        p[j] = c;
    }
}

// Stops at the first word that would reach past size, so a short value is swapped as far as it
// goes and nothing beyond it is touched. In a 20-byte vector the words at 0 and 8 are swapped; the
// one at 16 would end at 24 and stays.
void SwapRuns(char* bytes, int size, const Run* runs, int n) {
    for (int r = 0; r < n; r++)
        for (int k = 0; k < runs[r].count; k++) {
            int at = runs[r].offset + k * runs[r].width;
            if (at + runs[r].width > size) return;
            SwapBytes(bytes + at, runs[r].width);
        }
}
}  // namespace

// Gives the length in memory for a value of len bytes in the file. A twenty-double value becomes
// 168 bytes whatever its stored length; callers allocate by this result before they call Widen.
int WidenedLength(int t, int len) {
    switch (t) {
        case kTypeXformKey:
            return len == 100 ? 104 : len;
        case kTypeFovKey:
            return len == 12 ? 16 : len;
        case kTypeTwentyDouble:
            return 168;
        default:
            return len;
    }
}

// The two buffers must not overlap, and dst needs room for newLen bytes. Fields that the short
// form lacks come out as zero.
void Widen(int t, const char* src, int len, char* dst, int newLen) {
    if (newLen == len) {
        if (len > 0) std::memcpy(dst, src, size_t(len));
        return;
    }
    std::memset(dst, 0, size_t(newLen));
    if (t == kTypeTwentyDouble) {
        // The old record had no padding after its leading int32.
        if (len == 164) {
            // The int32 stays at 0 and the 20 doubles move from byte 4 to byte 8: 4 + 160 = 164
            // bytes in, 168 out.
            std::memcpy(dst, src, 4);
            std::memcpy(dst + 8, src + 4, 160);
        }
        // With any stored length other than 164 or 168 the value stays all zero.
        return;
    }
    if (len > 0) std::memcpy(dst, src, size_t(len < newLen ? len : newLen));
}

// Reverses each field in place by the table for its type, so a second call restores the value.
// Padding and other bytes outside the runs are left alone. The value must already be widened.
void SwapValue(int t, char* b, int size) {
    switch (t) {
        case kTypeInt:
        case kTypeEnableKey: {
            static const Run r[] = {{0, 4, 1}};
            SwapRuns(b, size, r, 1);
            break;
        }
        case kTypeDouble:
        case kTypeLongID: {
            static const Run r[] = {{0, 8, 1}};
            SwapRuns(b, size, r, 1);
            break;
        }
        case kTypeVector: {
            static const Run r[] = {{0, 8, 3}};
            SwapRuns(b, size, r, 1);
            break;
        }
        case kTypeXform: {
            static const Run r[] = {{0, 8, 12}};
            SwapRuns(b, size, r, 1);
            break;
        }
        case kTypeSnsKey:
        case kTypeRotokey: {
            static const Run r[] = {{0, 4, 3}};
            SwapRuns(b, size, r, 1);
            break;
        }
        case kTypeSnsHist:
        case kTypeFlaggedFVector:
        case kTypeFace: {
            static const Run r[] = {{0, 4, 4}};
            SwapRuns(b, size, r, 1);
            break;
        }
        case kTypeXformKey: {
            // Twelve doubles fill bytes 0 to 95 and two int32 follow at 96 and 100, which makes
            // the widened length of 104.
            static const Run r[] = {{0, 8, 12}, {96, 4, 2}};
            SwapRuns(b, size, r, 2);
            break;
        }
        case kTypeFovKey: {
            static const Run r[] = {{0, 8, 1}, {8, 4, 2}};
            SwapRuns(b, size, r, 2);
            break;
        }
        case kTypePoint: {
            static const Run r[] = {{0, 8, 2}};
            SwapRuns(b, size, r, 1);
            break;
        }
        case kTypeBlip: {
            static const Run r[] = {{0, 8, 1}, {8, 4, 4}, {24, 2, 4}};
            SwapRuns(b, size, r, 3);
            break;
        }
        case kTypeTwentyDouble: {
            static const Run r[] = {{0, 4, 1}, {8, 8, 20}};
            SwapRuns(b, size, r, 2);
            break;
        }
        case kTypeFrameLoMidHi: {
            static const Run r[] = {{0, 4, 1}, {8, 8, 3}};
            SwapRuns(b, size, r, 2);
            break;
        }
        case kTypeFrameMinMax: {
            static const Run r[] = {{0, 4, 1}, {8, 8, 4}};
            SwapRuns(b, size, r, 2);
            break;
        }
        case kTypeArealMap: {
            // Three int32, six floats, then 100 floats; later bytes stay as stored.
            static const Run r[] = {{0, 4, 109}};
            SwapRuns(b, size, r, 1);
            break;
        }
        case kTypeGenKey: {
            static const Run r[] = {{24, 4, 2}, {0, 8, 3}};
            SwapRuns(b, size, r, 2);
            break;
        }
        case kTypeKeySelect:
        case kTypeIntArray:
        case kTypeTextureAlpha: {
            // Built on each call, unlike the static tables, because the word count depends on this
            // value's size.
            Run r[] = {{0, 4, size / 4}};
            SwapRuns(b, size, r, 1);
            break;
        }
        case kTypeVertexTrackerLink:
        case kTypeFVector: {
            static const Run r[] = {{0, 4, 3}};
            SwapRuns(b, size, r, 1);
            break;
        }
        case kTypeStrokeHeader: {
            static const Run r[] = {{0, 4, 16}};
            SwapRuns(b, size, r, 1);
            break;
        }
        case kTypeTripleLink: {
            static const Run r[] = {{0, 4, 8}};
            SwapRuns(b, size, r, 1);
            break;
        }
        case kTypeFloat: {
            static const Run r[] = {{0, 4, 1}};
            SwapRuns(b, size, r, 1);
            break;
        }
        case kTypePathKey: {
            static const Run r[] = {{0, 8, 6}, {48, 4, 2}};
            SwapRuns(b, size, r, 2);
            break;
        }
        default:
            break;  // strings, bytes and unknown types travel as stored
    }
}

// Works on an unsigned copy so that right shifts bring in zeros: 0x01020304 becomes 0x04030201.
int32_t Swap32(int32_t v) {
    uint32_t u = uint32_t(v);
    u = (u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24);
    return int32_t(u);
}

// Smallest size that covers the fields DumpValue prints; list loads refuse shorter elements. Types
// without a fixed layout here ask for 1 byte.
int ValueNeeds(int t) {
    switch (t) {
        case kTypeInt:
        case kTypeEnableKey:
        case kTypeFloat:
            return 4;
        case kTypeDouble:
        case kTypeLongID:
            return 8;
        case kTypeVector:
            return 24;
        case kTypeFVector:
        case kTypeSnsKey:
        case kTypeRotokey:
        case kTypeVertexTrackerLink:
            return 12;
        case kTypeXform:
            return 96;
        case kTypeSnsHist:
        case kTypeFovKey:
        case kTypeFace:
        case kTypePoint:
        case kTypeFlaggedFVector:
            return 16;
        case kTypeXformKey:
            return 104;
        case kTypeFrameLoMidHi:
        case kTypeGenKey:
        case kTypeTripleLink:
            return 32;
        case kTypeFrameMinMax:
            return 40;
        case kTypeStrokeHeader:
            return 24;
        case kTypePathKey:
            return 56;
        default:
            return 1;
    }
}

// Call it after BeginLoad, which removes the limit again.
void SetLoadBudget(int64_t bytes) { tBudget = bytes; }

// Subtracts from the limit rather than adding to n, so a huge n cannot overflow. With a limit of
// 1000 and 900 bytes read, 100 passes and 101 does not.
bool WithinBudget(int64_t n) { return tBudget < 0 || (n >= 0 && n <= tBudget - tReadPos); }

void BeginLoad() {
    tReadPos = 0;
    tBudget = -1;
    tDepth = 0;
    tDamaged = false;
    load_error_message[0] = 0;
}

// Returns 0 so that a caller can report and fail in one statement; text too long for the buffer is
// cut off.
int LoadFail(const char* fmt, ...) {
    if (load_error_message[0]) return 0;  // the first failure is the cause
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(load_error_message, sizeof load_error_message, fmt, ap);
    va_end(ap);
    return 0;
}

// Returns a pointer into text, not a copy. The last separator counts because the path may contain
// one too.
const char* GzipReason(const char* text) {
    if (!text || !*text) return "bad gzip data";
    // The gzip layer puts the file's path in front: "path: reason".
    const char* last = nullptr;
    for (const char* p = std::strstr(text, ": "); p; p = std::strstr(p + 1, ": ")) last = p;
    return last ? last + 2 : text;
}

// Asks zlib why a read came back short. Codes other than the three tested, Z_OK among them, are
// taken to mean that the file ends too early.
int ReadFailure(gzFile f) {
    int err = Z_OK;
    const char* why = GzipReason(gzerror(f, &err));
    if (err == Z_DATA_ERROR || err == Z_STREAM_ERROR || err == Z_MEM_ERROR) {
        tDamaged = true;
        return LoadFail("the file is damaged: %s", why);
    }
    return LoadFail("the file ends inside a record (byte %lld)", (long long)tReadPos);
}

bool StreamDamaged() { return tDamaged; }

// Reads in pieces of at most kChunk bytes, since gzread takes an unsigned length and returns an
// int. The bytes of a short piece still advance the position, so the message names the byte where
// the data ended.
int ReadBytes(gzFile f, char* dst, int64_t n) {
    while (n > 0) {
        unsigned want = unsigned(n < kChunk ? n : kChunk);
        int got = gzread(f, dst, want);
        if (got > 0) tReadPos += got;
        if (got != int(want)) return ReadFailure(f);
        dst += got;
        n -= got;
    }
    return 1;
}

int ReadI32(gzFile f, bool swapped, int32_t* out) {
    int32_t v;
    if (!ReadBytes(f, reinterpret_cast<char*>(&v), 4)) return 0;
    *out = swapped ? Swap32(v) : v;
    return 1;
}

// The block starts at 1 MiB at most and doubles only once it is full, so a false size allocates
// little beyond the data really there. For 5 MiB the capacities are 1, 2, 4 and 5 MiB. The caller
// frees the result; size 0 gives a one-byte block.
char* ReadGrowing(gzFile f, int64_t n) {
    if (n < 0) return nullptr;
    int64_t cap = n < (1 << 20) ? n : (1 << 20);
    char* block = static_cast<char*>(myMalloc(size_t(cap > 0 ? cap : 1)));
    if (!block) {
        LoadFail("out of memory reading %lld bytes", (long long)n);
        return nullptr;
    }
    int64_t got = 0;
    while (got < n) {
        if (got == cap) {
            cap = cap * 2 < n ? cap * 2 : n;
            char* p = static_cast<char*>(myRealloc(block, size_t(cap)));
            if (!p) {
                std::free(block);
                LoadFail("out of memory reading %lld bytes", (long long)n);
                return nullptr;
            }
            block = p;
        }
        int64_t part = cap - got;
        if (!ReadBytes(f, block + got, part)) {
            std::free(block);
            return nullptr;
        }
        got += part;
    }
    return block;
}

// A refused call leaves the depth unchanged and must not be paired with LeaveTable.
int EnterTable() {
    if (tDepth >= kMaxDepth) return LoadFail("tables nested deeper than %d levels", kMaxDepth);
    tDepth++;
    return 1;
}

void LeaveTable() { tDepth--; }

void BeginSave() {
    tWritten = 0;
    save_error_message[0] = 0;
}

int SaveFail(const char* text) {
    snprintf(save_error_message, sizeof save_error_message, "%s", text);
    return 0;
}

// A null src writes n zeros from the static block: 10000 bytes go out as 4096, 4096 and 1808.
int WriteBytes(gzFile f, const char* src, int64_t n) {
    static const char zeros[4096] = {};
    while (n > 0) {
        int64_t limit = src ? kChunk : int64_t(sizeof zeros);
        unsigned part = unsigned(n < limit ? n : limit);
        int put = gzwrite(f, src ? src : zeros, part);
        // A short write counts as failure; tWritten holds only the pieces completed before it.
        if (put != int(part)) {
            snprintf(save_error_message, sizeof save_error_message,
                     "write failed %d, writing %lld bytes after completing %lld\n", errno, (long long)part,
                     (long long)tWritten);
            return 0;
        }
        tWritten += part;
        if (src) src += part;
        n -= part;
    }
    return 1;
}

int WriteI32(gzFile f, int32_t v) { return WriteBytes(f, reinterpret_cast<const char*>(&v), 4); }

}  // namespace nodeio
