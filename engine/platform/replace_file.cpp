#include "engine/platform/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace replacefile {

std::string ResolveTarget(const char* path) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = realpath(path, nullptr);
        if (real) {
            std::string r(real);
            std::free(real);
            return r;
        }
        // A link to a file not made yet names where the file belongs:
        // writing over the link instead would leave its target stale.
        std::string at = path;
        for (int hop = 0; hop < 40; hop++) {
            char to[PATH_MAX];
            const ssize_t n = readlink(at.c_str(), to, sizeof to - 1);
            if (n <= 0) break;
            to[n] = 0;
            const size_t slash = at.rfind('/');
            at = to[0] == '/' || slash == std::string::npos ? std::string(to) : at.substr(0, slash + 1) + to;
            if (lstat(at.c_str(), &st) != 0) return errno == ENOENT ? at : std::string(path);
            if (!S_ISLNK(st.st_mode)) break;
        }
    }
    return path;
}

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

int MakeTemp(const std::string& path, std::string& temp) {
    for (int attempt = 0;; attempt++) {
        temp = path + kTempMark + "XXXXXX";
        int fd = mkostemp(&temp[0], O_CLOEXEC);
        if (fd < 0) return fd;
        // Until it is locked, another process clearing stale temporaries may
        // take the new file for a dead write's and remove it: the write would
        // go to a file with no name and its rename fail. A temporary that
        // cannot be locked, or whose name no longer leads to it, is left to
        // that process and another one made.
        struct stat mine, named;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &mine) == 0 && lstat(temp.c_str(), &named) == 0 &&
            mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
            return fd;
        close(fd);
        if (attempt == 100) {
            errno = EAGAIN;
            return -1;
        }
    }
}

void SyncFolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

void RemoveStaleTemporaries(const std::string& name) {
    size_t slash = name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : name.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? name : name.substr(slash + 1)) + kTempMark;
    DIR* d = opendir(folder.empty() ? "/" : folder.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        const std::string entry = e->d_name;
        if (entry.size() != prefix.size() + kTempRandom || entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        bool random = true;
        for (size_t i = prefix.size(); i < entry.size(); i++)
            random = random && (std::isalnum(static_cast<unsigned char>(entry[i])) != 0);
        if (random) stale.push_back((folder.empty() ? std::string() : folder) + "/" + entry);
    }
    closedir(d);
    for (const std::string& file : stale) {
        struct stat st;
        if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A write still under way holds its lock: only a dead one's goes.
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(file.c_str());
        close(fd);
    }
}

}  // namespace replacefile

int ReplaceFileContents(const char* path, const void* data, size_t n) {
    using namespace replacefile;
    if (!path || !*path) {
        errno = EINVAL;
        return 0;
    }
    const std::string target = ResolveTarget(path);
    RemoveStaleTemporaries(target);
    std::string temp;
    const int fd = MakeTemp(target, temp);
    if (fd < 0) return 0;
    // The lock lives with this second descriptor until the rename is done.
    const int lockFd = dup(fd);
    int err = 0;
    if (fchmod(fd, NewFileMode(target)) != 0 && errno != EPERM) err = errno;
    if (!err && !WriteAll(fd, static_cast<const unsigned char*>(data), n)) err = errno;
    if (!err && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err) unlink(temp.c_str());
    if (lockFd >= 0) close(lockFd);
    if (err) {
        errno = err;
        return 0;
    }
    SyncFolderOf(target);
    return 1;
}
