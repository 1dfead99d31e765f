// Writing the store as a file: the tree is laid out in memory, compressed in
// blocks on the engine's pool and written to a temporary file beside the
// target, which is flushed to disk and then renamed over the target. A failed
// or interrupted save therefore never touches the file it would replace, and
// a backup of that file is made only once the new bytes are on disk.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/scenedb/gzip_blocks.h"
#include "engine/scenedb/node_io.h"
#include "engine/scenedb/scene.h"

using namespace nodeio;

namespace {

int SaveFailErrno(const char* what, const std::string& path, int err) {
    char text[1024];
    snprintf(text, sizeof text, "%s %s: %s", what, path.c_str(), strerror(err));
    return SaveFail(text);
}

// The file a save replaces: a symbolic link is followed so that the link
// stays and its target gets the new bytes.
std::string ResolveTarget(const char* path) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = realpath(path, nullptr);
        if (real) {
            std::string r(real);
            std::free(real);
            return r;
        }
    }
    return path;
}

// Permissions of a new file: those of the file being replaced, else what
// the process's file-creation mask leaves of rw-rw-rw-.
mode_t NewFileMode(const std::string& target) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    mode_t mask = 022;
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (std::strncmp(line, "Umask:", 6) == 0) mask = mode_t(std::strtoul(line + 6, nullptr, 8));
        fclose(f);
    }
    return 0666 & ~mask;
}

int WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n > (size_t(1) << 30) ? (size_t(1) << 30) : n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        p += w;
        n -= size_t(w);
    }
    return 1;
}

// Keeps the file at target under the name backup (an earlier backup goes).
// A second link keeps the file under its own name until the new one is
// renamed over it; where links are refused, it is moved. Nothing happens
// when there is no file yet; a backup that cannot be made stops no save.
void MakeBackup(const std::string& target, const char* backup) {
    struct stat st;
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::remove(backup);
    if (link(target.c_str(), backup) != 0) rename(target.c_str(), backup);
}

// The uncompressed file bytes of tree, in a memory file mapped for reading.
class Layout {
public:
    ~Layout() {
        if (map_ && map_ != MAP_FAILED) munmap(map_, size_);
        if (fd_ >= 0) close(fd_);
    }
    int Build(NodeTab* tree) {
        fd_ = memfd_create("corvex-save", MFD_CLOEXEC);
        if (fd_ < 0) return SaveFailErrno("couldn't lay out", "the scene in memory", errno);
        int dup = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        gzFile f = dup >= 0 ? gzdopen(dup, "wbT") : nullptr;
        if (!f) {
            if (dup >= 0) close(dup);
            return SaveFail("couldn't lay out the scene in memory");
        }
        int ok = tree ? tree->Save(f) : WriteI32(f, 0);
        int closed = gzclose(f);
        if (!ok) return 0;
        if (closed != Z_OK) return SaveFail("couldn't lay out the scene in memory");
        off_t end = lseek(fd_, 0, SEEK_END);
        if (end < 0) return SaveFailErrno("couldn't lay out", "the scene in memory", errno);
        size_ = size_t(end);
        if (size_ == 0) return 1;
        map_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (map_ == MAP_FAILED) return SaveFailErrno("couldn't lay out", "the scene in memory", errno);
        return 1;
    }
    const unsigned char* Data() const {
        static const unsigned char none = 0;
        return size_ ? static_cast<const unsigned char*>(map_) : &none;
    }
    size_t Size() const { return size_; }

private:
    int fd_ = -1;
    void* map_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

int Scene::SaveBlocks(const char* path, int level, ParallelServer* server, const char* backup) {
    BeginSave();
    if (!path || !*path) return SaveFail("couldn't open output file");

    // The temporary file is made first: from here until the rename, the
    // target is never opened.
    const std::string target = ResolveTarget(path);
    std::string temp = target + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return SaveFailErrno("couldn't create a temporary file beside", target, errno);
    auto discard = [&]() {
        close(fd);
        unlink(temp.c_str());
        return 0;
    };

    std::vector<unsigned char> packed;
    {
        Layout raw;
        if (!raw.Build(root_)) return discard();
        if (!gzipblocks::Compress(raw.Data(), raw.Size(), level, server, packed)) {
            discard();
            return SaveFail("out of memory while compressing the scene");
        }
    }

    int err = 0;
    if (fchmod(fd, NewFileMode(target)) != 0 && errno != EPERM) err = errno;
    if (!err && !WriteAll(fd, packed.data(), packed.size())) err = errno;
    if (!err && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && !err) err = errno;
    if (!err && backup && *backup) MakeBackup(target, backup);
    if (!err && rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err) {
        unlink(temp.c_str());
        return SaveFailErrno("couldn't write", target, err);
    }
    // The rename itself reaches the disk with its folder.
    std::string folder =
        target.substr(0, target.find_last_of('/') == std::string::npos ? 0 : target.find_last_of('/') + 1);
    int dfd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 1;
}
