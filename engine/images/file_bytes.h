#pragma once
// Small helpers of the image file readers and writers: byte order, an owned
// FILE, the size of an open file and a checked whole-block read.

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// Closes its file when it goes; Close reports whether everything buffered
// reached the file.
class OwnedFile {
public:
    OwnedFile(const char* path, const char* mode);
    ~OwnedFile();
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    FILE* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    // 1 when the file had no write error and closed cleanly.
    int Close();

private:
    FILE* f_;
};

// Bytes in the file, the position left where it was; -1 when unknown.
int64_t FileSize(FILE* f);

// Exactly n bytes or false.
inline bool ReadAll(FILE* f, void* dst, size_t n) { return std::fread(dst, 1, n, f) == n; }
inline bool WriteAll(FILE* f, const void* src, size_t n) { return std::fwrite(src, 1, n, f) == n; }

}  // namespace file_bytes
