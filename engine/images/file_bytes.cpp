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

namespace {

// Copies the file at from over the bytes of the file at to; false on any
// failure.
bool CopyInto(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = out >= 0;
    unsigned char block[1 << 16];
    while (ok) {
        const ssize_t n = read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = replacefile::WriteAll(out, block, size_t(n)) != 0;
    }
    if (out >= 0) ok = close(out) == 0 && ok;
    close(in);
    return ok;
}

}  // namespace

ReplacingFile::ReplacingFile(const char* path) {
    if (!path || !*path) return;
    target_ = replacefile::ResolveTarget(path);
    struct stat st;
    const bool exists = stat(target_.c_str(), &st) == 0;
    // Written directly, as before writes went through a temporary, where a
    // rename over the target would change more than its bytes: nothing to
    // rename over (a device, a pipe), a link to no file yet (it would become
    // a plain file), a second name of the file (it would keep the old
    // frame), a file made read-only (it would be replaced, not refused).
    struct stat linkSt;
    const bool unresolvedLink = target_ == path && lstat(path, &linkSt) == 0 && S_ISLNK(linkSt.st_mode);
    if (unresolvedLink || (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1 ||
                                      faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0))) {
        f_ = std::fopen(path, "wb");
        return;
    }
    const int fd = replacefile::MakeTemp(target_, temp_);
    if (fd < 0) {
        // A folder that takes no new file may still let its files be
        // rewritten, as they always were; a name with no room left for the
        // temporary's suffix still takes its file.
        if ((exists && (errno == EACCES || errno == EPERM)) || errno == ENAMETOOLONG)
            f_ = std::fopen(path, "wb");
        return;
    }
    // Another owner's file stays theirs, or is written in place.
    struct stat made;
    if (exists && fstat(fd, &made) == 0 && (made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
        fchown(fd, st.st_uid, st.st_gid) != 0) {
        close(fd);
        unlink(temp_.c_str());
        f_ = std::fopen(path, "wb");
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
        // Not yet replacing_, so Discard would leave the temporary behind.
        unlink(temp_.c_str());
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
    if (ok && rename(temp_.c_str(), target_.c_str()) != 0) {
        // A file mounted over its name (a bind mount of one file) cannot be
        // renamed over: it takes the bytes in place, as it did before writes
        // went through a temporary.
        ok = (errno == EBUSY || errno == EXDEV) && CopyInto(temp_, target_);
    } else if (ok) {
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
