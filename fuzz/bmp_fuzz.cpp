#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/images/bmp_files.h"
#include "engine/images/img_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char path[] = "/tmp/bmp_fuzz_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 0;
    if (write(fd, data, size) != ssize_t(size)) {
        close(fd);
        unlink(path);
        return 0;
    }
    close(fd);
    for (int alpha = 0; alpha < 2; alpha++) {
        ReaderControl control;
        control.alphaWanted = alpha;
        ImgBuffer* image = GetBMPBuffer(path, control);
        if (image) image->OptRelease();
    }
    unlink(path);
    return 0;
}
