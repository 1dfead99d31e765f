#include "engine/images/file_bytes.h"

#include <sys/stat.h>

namespace file_bytes {

OwnedFile::OwnedFile(const char* path, const char* mode) : f_(path ? std::fopen(path, mode) : nullptr) {}

OwnedFile::~OwnedFile() {
    if (f_) std::fclose(f_);
}

int OwnedFile::Close() {
    if (!f_) return 0;
    // A full disk often shows only when the buffer is flushed or closed.
    const bool bad = std::ferror(f_) != 0 || std::fflush(f_) != 0;
    const bool closed = std::fclose(f_) == 0;
    f_ = nullptr;
    return !bad && closed ? 1 : 0;
}

int64_t FileSize(FILE* f) {
    struct stat st;
    if (!f || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

}  // namespace file_bytes
