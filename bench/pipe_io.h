#pragma once
// Whole reads and writes on a pipe or socket for the benches' child
// processes: false at its end or on an error, EINTR retried.

#include <unistd.h>

#include <cerrno>
#include <cstddef>

inline bool PipeReadAll(int fd, void* to, size_t n) {
    char* p = static_cast<char*>(to);
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

inline bool PipeWriteAll(int fd, const void* from, size_t n) {
    const char* p = static_cast<const char*>(from);
    while (n > 0) {
        const ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}
