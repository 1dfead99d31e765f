#include "engine/platform/text_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/platform/rstring.h"

int gBiasFrameNum = 0;

namespace {

// Opens a regular file (or anything readable that is not a folder, pipe or
// socket) for reading.
int OpenForRead(const char* path, struct stat* st) {
    if (!path || !*path) return -1;
    // Without O_NONBLOCK, opening a FIFO waits for a writer: a pipe met by
    // the moved-file search would hang the scene open. A pipe or socket
    // holds no file to read whole.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0 || S_ISDIR(st->st_mode) || S_ISFIFO(st->st_mode) || S_ISSOCK(st->st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ReadAll(int fd, char* p, int64_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, static_cast<size_t>(n));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= r;
    }
    return true;
}

// Reads the whole file with room for extra bytes after it.
char* ReadWhole(const char* path, int64_t extra, int64_t* size) {
    struct stat st;
    int fd = OpenForRead(path, &st);
    if (fd < 0) return nullptr;
    int64_t n = st.st_size;
    char* p = static_cast<char*>(std::malloc(static_cast<size_t>(n + extra > 0 ? n + extra : 1)));
    if (p && !ReadAll(fd, p, n)) {
        std::free(p);
        p = nullptr;
    }
    ::close(fd);
    if (p && size) *size = n;
    return p;
}

}  // namespace

char* strcpymax(char* dst, const char* src, int size) {
    if (!dst || size <= 0) return dst;
    int i = 0;
    if (src)
        for (; i < size - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

int FileExists(const char* path) {
    struct stat st;
    int fd = OpenForRead(path, &st);
    if (fd < 0) return 0;
    ::close(fd);
    return 1;
}

char* GetFileData(const char* path, int64_t* size) { return ReadWhole(path, 0, size); }

char* GetFileString(const char* path) {
    int64_t n = 0;
    char* p = ReadWhole(path, 1, &n);
    if (p) p[n] = 0;
    return p;
}

double Interpolate(double a, double b, double c) {
    double d = a - 2 * b + c;
    return d == 0 ? 0.0 : (a - c) / (2 * d);
}

char* F2String(int frame, char* buf, int size) {
    if (buf && size > 0)
        std::snprintf(buf, static_cast<size_t>(size), "%lld", static_cast<long long>(frame) + gBiasFrameNum);
    return buf;
}

RString& F2String(int frame, RString& out) {
    out.SPrintf("%lld", static_cast<long long>(frame) + gBiasFrameNum);
    return out;
}

int String2F(const char* text) {
    if (!text) return 0;
    char* end;
    long long v = std::strtoll(text, &end, 10);  // what "%d" accepts, without its overflow
    // No number reads as the first stored frame rather than a frame before it.
    if (end == text) return 0;
    v = std::clamp<long long>(v, INT_MIN, INT_MAX) - gBiasFrameNum;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

void setThreadDescription(unsigned long, const wchar_t*) {}
