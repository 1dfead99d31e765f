#pragma once
// Small helpers of the image file readers and writers: byte order, an owned
// FILE, a written file that replaces its target whole, the size of an open
// file and a checked whole-block read.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace file_bytes {

inline uint16_t BE16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t BE32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint16_t LE16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
inline void PutBE16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void PutBE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
inline void PutLE16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutLE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Closes its file when it goes.
class OwnedFile {
public:
    OwnedFile(const char* path, const char* mode);
    ~OwnedFile();
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    FILE* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }

private:
    FILE* f_;
};

// A written file that takes the place of path only once all of it is
// written: the bytes go to a temporary beside path, and Commit renames it
// over path after every byte got there. Until then, and after any failure,
// path keeps what it held (a full disk or an error part way through a frame
// leaves the old frame, not a cut one); a holder that goes uncommitted
// removes its temporary. Where a rename would change more than the bytes
// (no regular file to rename over, a link to no file yet, a file with a
// second name, one made read-only, another owner's file that cannot be
// kept theirs) or a temporary cannot be made (a folder that refuses new
// files, a name with no room for its suffix), path is written directly, as
// is a file that cannot be renamed over (a bind mount): there a failure part
// way leaves path cut, as any direct write does.
class ReplacingFile {
public:
    explicit ReplacingFile(const char* path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    FILE* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    // 1 when everything written reached the file and it now stands at path;
    // the file is closed either way.
    int Commit();

private:
    void Discard();

    std::string target_, temp_;
    FILE* f_ = nullptr;
    int lockFd_ = -1;
    bool replacing_ = false, existedBefore_ = false;
};

// Bytes in the file, the position left where it was; -1 when unknown.
int64_t FileSize(FILE* f);

// Exactly n bytes or false.
inline bool ReadAll(FILE* f, void* dst, size_t n) { return std::fread(dst, 1, n, f) == n; }
inline bool WriteAll(FILE* f, const void* src, size_t n) { return std::fwrite(src, 1, n, f) == n; }

}  // namespace file_bytes
