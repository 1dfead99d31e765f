#include "engine/images/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/platform/replace_file.h"

namespace file_bytes {

OwnedFile::OwnedFile(const char* path, const char* mode) : f_(path ? std::fopen(path, mode) : nullptr) {}

OwnedFile::~OwnedFile() {
    if (f_) std::fclose(f_);
}

ReplacingFile::ReplacingFile(const char* path) {
    if (!path || !*path) return;
    target_ = replacefile::ResolveTarget(path);
    struct stat st;
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        f_ = std::fopen(path, "wb");
        return;
    }
    const int fd = replacefile::MakeTemp(target_, temp_);
    if (fd < 0) {
        // A folder that takes no new file may still let its files be
        // rewritten, as they always were.
        if (exists && (errno == EACCES || errno == EPERM)) f_ = std::fopen(path, "wb");
        return;
    }
    if (fchmod(fd, replacefile::NewFileMode(target_)) != 0 && errno != EPERM) {
        close(fd);
        unlink(temp_.c_str());
        return;
    }
    // The temporary's lock lives with this second descriptor until the rename.
    lockFd_ = dup(fd);
    f_ = fdopen(fd, "wb");
    if (!f_) {
        close(fd);
        Discard();
        return;
    }
    replacing_ = true;
    // Only a file that held something needs its replacement on the disk
    // before the rename: a new frame of a sequence loses nothing to a crash.
    existedBefore_ = exists;
}

ReplacingFile::~ReplacingFile() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    Discard();
}

void ReplacingFile::Discard() {
    if (replacing_) unlink(temp_.c_str());
    replacing_ = false;
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
}

int ReplacingFile::Commit() {
    if (!f_) return 0;
    bool ok = std::ferror(f_) == 0 && std::fflush(f_) == 0;
    if (ok && replacing_ && existedBefore_) ok = fsync(fileno(f_)) == 0;
    ok = std::fclose(f_) == 0 && ok;
    f_ = nullptr;
    if (!replacing_) return ok ? 1 : 0;
    ok = ok && rename(temp_.c_str(), target_.c_str()) == 0;
    if (ok) {
        replacing_ = false;
        if (existedBefore_) replacefile::SyncFolderOf(target_);
    }
    Discard();
    return ok ? 1 : 0;
}

int64_t FileSize(FILE* f) {
    struct stat st;
    if (!f || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

}  // namespace file_bytes
