// Writing the store as a file: the tree is laid out in memory, compressed in
// blocks on the engine's pool and written to a temporary file beside the
// target, which is flushed to disk and then renamed over the target. A failed
// or interrupted save therefore never touches the file it would replace, and
// a backup of that file is made only once the new bytes are on disk: under a
// temporary name first, put in place of the older backup only after the new
// scene is. A save killed at any step leaves the scene or its backup whole;
// the temporaries it leaves are removed by the next save or open.

#include <fcntl.h>
#include <sys/file.h>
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
#include "engine/platform/replace_file.h"
#include "engine/scenedb/gzip_blocks.h"
#include "engine/scenedb/node_io.h"
#include "engine/scenedb/scene.h"
#include "engine/scenedb/scene_save_steps.h"

using namespace nodeio;
using replacefile::MakeTemp;
using replacefile::NewFileMode;
using replacefile::ResolveTarget;
using replacefile::SyncFolderOf;
using replacefile::WriteAll;

namespace scenesave {
int (*link_file)(const char*, const char*) = ::link;
void (*at_step)(int step) = nullptr;
}  // namespace scenesave

namespace {

int SaveFailErrno(const char* what, const std::string& path, int err) {
    char text[1024];
    snprintf(text, sizeof text, "%s %s: %s", what, path.c_str(), strerror(err));
    return SaveFail(text);
}

void Step(int step) {
    if (scenesave::at_step) scenesave::at_step(step);
}

int CopyInto(const std::string& from, int to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    std::vector<unsigned char> buf(size_t(1) << 20);
    int ok = 1;
    for (;;) {
        ssize_t got = read(in, buf.data(), buf.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = 0;
        if (got <= 0) break;
        if (!WriteAll(to, buf.data(), size_t(got))) {
            ok = 0;
            break;
        }
    }
    close(in);
    return ok && fsync(to) == 0;
}

// The next backup: the file at target kept under a temporary name beside
// backup, as a second link where links are allowed, else as a copy (on
// file systems that refuse links, moving the scene away would leave no
// scene until the new one is in place). Empty when there is no file yet or
// the backup cannot be made; a backup that cannot be made stops no save.
std::string PrepareBackup(const std::string& target, const char* backup, int& lockFd) {
    lockFd = -1;
    struct stat st;
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    std::string temp;
    int fd = MakeTemp(backup, temp);
    if (fd < 0) return std::string();
    // The name is taken; a link needs it free.
    unlink(temp.c_str());
    if (scenesave::link_file(target.c_str(), temp.c_str()) == 0) {
        close(fd);
        lockFd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (lockFd >= 0) flock(lockFd, LOCK_EX | LOCK_NB);
        return temp;
    }
    // Copied into the still-open temporary: recreate its name first.
    int again = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    close(fd);
    if (again < 0) return std::string();
    flock(again, LOCK_EX | LOCK_NB);
    Step(kSaveStepBackupStarted);
    if (!CopyInto(target, again)) {
        close(again);
        unlink(temp.c_str());
        return std::string();
    }
    lockFd = again;
    return temp;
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
        if (!ok) return WriteFailed();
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
    // The writer's text names only an error number and byte counts: say
    // what was being written and what the number means (a file-size limit
    // applies to the memory file too).
    static int WriteFailed() {
        int err = 0;
        if (std::sscanf(save_error_message, "write failed %d", &err) != 1 || err <= 0) return 0;
        char was[sizeof save_error_message];
        std::snprintf(was, sizeof was, "%s", save_error_message);
        size_t n = std::strlen(was);
        while (n > 0 && was[n - 1] == '\n') was[--n] = 0;
        std::snprintf(save_error_message, sizeof save_error_message,
                      "couldn't lay out the scene in memory: %s (%s)", strerror(err), was);
        return 0;
    }
    int fd_ = -1;
    void* map_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

void RemoveStaleSaveTemporaries(const char* path, const char* backup) {
    if (!path || !*path) return;
    replacefile::RemoveStaleTemporaries(ResolveTarget(path));
    if (backup && *backup) replacefile::RemoveStaleTemporaries(backup);
}

int Scene::SaveBlocks(const char* path, int level, ParallelServer* server, const char* backup) {
    BeginSave();
    if (!path || !*path) return SaveFail("couldn't open output file");
    RemoveStaleSaveTemporaries(path, backup);

    // The temporary file is made first: from here until the rename, the
    // target is never opened.
    const std::string target = ResolveTarget(path);
    std::string temp;
    int fd = MakeTemp(target, temp);
    if (fd < 0) return SaveFailErrno("couldn't create a temporary file beside", target, errno);
    // The lock lives with this second descriptor until the save ends.
    int lockFd = dup(fd);
    auto discard = [&]() {
        close(fd);
        unlink(temp.c_str());
        if (lockFd >= 0) close(lockFd);
        return 0;
    };
    Step(kSaveStepTempMade);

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
    Step(kSaveStepTempWritten);
    std::string backupTemp;
    int backupLock = -1;
    if (!err && backup && *backup) {
        backupTemp = PrepareBackup(target, backup, backupLock);
        Step(kSaveStepBackupMade);
    }
    if (!err && rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err) {
        // The older backup stays: nothing replaced the scene it backs.
        unlink(temp.c_str());
        if (!backupTemp.empty()) unlink(backupTemp.c_str());
        if (backupLock >= 0) close(backupLock);
        if (lockFd >= 0) close(lockFd);
        return SaveFailErrno("couldn't write", target, err);
    }
    Step(kSaveStepRenamed);
    if (!backupTemp.empty() && rename(backupTemp.c_str(), backup) != 0) unlink(backupTemp.c_str());
    if (backupLock >= 0) close(backupLock);
    if (lockFd >= 0) close(lockFd);
    // The renames themselves reach the disk with their folder.
    SyncFolderOf(target);
    Step(kSaveStepDone);
    return 1;
}
