// The BMP, DPX and Cineon headers state the file's size in 32 bits: a
// picture whose file would pass 4 GiB - 1 is refused before anything is
// written, and one just below gets its true size. Rows of 65536 pixels of
// four bytes are 256 KiB, so 16384 of them with the headers come to
// 2^32 + the header, which the field would wrap to the header's size alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "engine/images/bmp_files.h"
#include "engine/images/cineon_files.h"
#include "engine/images/dpx_files.h"
#include "engine/images/img_kinds.h"
#include "engine/images/tests/image_file_fixtures.h"
#include "testsupport/testsupport.h"

using corvex::test::TempDir;

namespace {

// The first n bytes write() sends to a pipe made at path (fewer when it
// sends fewer); the pipe is then closed, which fails the rest of a long
// write quickly instead of putting gigabytes on the disk.
std::string FirstBytesThroughPipe(const std::string& path, size_t n, const std::function<int()>& write,
                                  int* result) {
    std::string got;
    if (mkfifo(path.c_str(), 0600) != 0) return got;
    const int rd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    auto handler = std::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        *result = write();
        done = true;
    });
    char buf[256];
    while (rd >= 0 && got.size() < n) {
        pollfd p{rd, POLLIN, 0};
        poll(&p, 1, 20);
        const ssize_t k = read(rd, buf, std::min(sizeof buf, n - got.size()));
        if (k > 0)
            got.append(buf, size_t(k));
        else if (done)
            break;
    }
    if (rd >= 0) close(rd);
    writer.join();
    std::signal(SIGPIPE, handler);
    return got;
}

uint32_t SizeField(const std::string& s, size_t at, bool big) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        const size_t k = big ? at + size_t(i) : at + 3 - size_t(i);
        v = v << 8 | static_cast<unsigned char>(s[k]);
    }
    return v;
}

enum BigFormat { kBigBmp, kBigDpx, kBigCineon };

// The whole picture in one of the formats, as a still or as a raw frame.
int WriteBigPicture(BigFormat format, bool rawFrame, const std::string& path, int alpha, int w, int h) {
    if (!rawFrame) {
        ImgBuffer* image = MakeEmptyImgBuffer(w, h);
        int ok = 0;
        if (format == kBigBmp) ok = image_files::WriteThrough<BMPMovieOutput>(path, image, alpha);
        if (format == kBigDpx) ok = image_files::WriteThrough<DPXMovieOutput>(path, image, alpha);
        if (format == kBigCineon) ok = image_files::WriteThrough<CineonMovieOutput>(path, image, alpha);
        image->OptRelease();
        return ok;
    }
    // Raw frames come from memory: pages of zeros that cost nothing.
    const size_t rawBytes = size_t(w) * size_t(h) * 4;
    void* raw = mmap(nullptr, rawBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) return -2;
    unsigned char* pixels = static_cast<unsigned char*>(raw);
    OutputMovieSpec spec;
    spec.fileName = path.c_str();
    spec.imageWidth = w;
    spec.imageHeight = h;
    int ok = 0;
    if (format == kBigBmp) ok = BMPWrite(path.c_str(), pixels, w, h);
    if (format == kBigDpx) {
        DPXMovieOutput out;
        ok = out.Open(&spec) ? out.ImageOut(pixels) : 0;
    }
    if (format == kBigCineon) {
        CineonMovieOutput out;
        ok = out.Open(&spec) ? out.ImageOut(pixels) : 0;
    }
    munmap(raw, rawBytes);
    return ok;
}

TEST(HeaderSizeFields, PicturesPastTheFileSizeFieldAreRefused) {
    struct Case {
        const char* name;
        BigFormat format;
        bool raw;
        int alpha, w, h;
    } cases[] = {
        {"bmp 24-bit just fits", kBigBmp, false, 0, 65536, 21845},
        {"bmp 24-bit one row more", kBigBmp, false, 0, 65536, 21846},
        {"bmp 32-bit just fits", kBigBmp, false, 1, 65536, 16383},
        {"bmp 32-bit one row more", kBigBmp, false, 1, 65536, 16384},
        {"bmp raw just fits", kBigBmp, true, 0, 65536, 21845},
        {"bmp raw one row more", kBigBmp, true, 0, 65536, 21846},
        // Source offsets of 2^31 and more: the row alone is 1.5 GiB.
        {"bmp raw 2^29 + 1 pixels wide", kBigBmp, true, 0, (1 << 29) + 1, 1},
        {"dpx 10-bit just fits", kBigDpx, false, 0, 65536, 16383},
        {"dpx 10-bit one row more", kBigDpx, false, 0, 65536, 16384},
        {"dpx 8-bit with alpha one row more", kBigDpx, false, 1, 65536, 16384},
        {"dpx raw just fits", kBigDpx, true, 0, 65536, 16383},
        {"dpx raw one row more", kBigDpx, true, 0, 65536, 16384},
        {"cineon just fits", kBigCineon, false, 0, 65536, 16383},
        {"cineon one row more", kBigCineon, false, 0, 65536, 16384},
        {"cineon raw one row more", kBigCineon, true, 0, 65536, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        int64_t fileBytes = 4 * int64_t(c.w) * c.h + 2048;
        size_t sizeAt = c.format == kBigDpx ? 16 : 20;
        if (c.format == kBigBmp) {
            const int64_t rowBytes = c.alpha ? 4 * int64_t(c.w) : (3 * int64_t(c.w) + 3) / 4 * 4;
            fileBytes = rowBytes * c.h + 54;
            sizeAt = 2;
        }
        const bool fits = fileBytes <= int64_t(UINT32_MAX);
        const std::string path = dir.file(c.format == kBigBmp   ? "big.bmp"
                                          : c.format == kBigDpx ? "big.dpx"
                                                                : "big.cin");
        int result = -1;
        const std::string header = FirstBytesThroughPipe(
            path, 32, [&] { return WriteBigPicture(c.format, c.raw, path, c.alpha, c.w, c.h); }, &result);
        EXPECT_EQ(result, 0);  // refused, or cut off by the closed pipe
        // BMP is little-endian, Cineon big-endian, DPX either, as its magic says.
        const bool big = c.format == kBigCineon || (c.format == kBigDpx && header.compare(0, 4, "SDPX") == 0);
        if (!fits) {
            EXPECT_EQ(header.size(), 0u)
                << "a header claiming " << (header.size() == 32 ? SizeField(header, sizeAt, big) : 0u)
                << " bytes for a file of " << fileBytes;
            continue;
        }
        ASSERT_EQ(header.size(), 32u);
        EXPECT_EQ(SizeField(header, sizeAt, big), uint32_t(fileBytes));
    }
}

}  // namespace
