/*
 * Implements a set of Win32-style calls on top of POSIX and glibc: files, folder searches, paths,
 * dates, system facts and the engine's own folders. Open files and searches live in MacFile and
 * MacFindFile objects behind a HANDLE; a call that takes such a handle looks the object up and
 * checks its kind before using it. Times pass through one 100-nanosecond count from 1601 and, for
 * calendar dates, through a serial day number. SetupEngineFolders fills the four global folder
 * texts, which stay null until it has run. Failures come back as return values, mostly zero, null
 * or INVALID_HANDLE_VALUE.
 */
#include "engine/platform/files.h"
#include "engine/platform/rstring.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

extern char** environ;

// These four texts are heap blocks owned by the globals and swapped by ReplaceFolderText. A
// pointer copied from one of them dangles once SetupEngineFolders runs again. home_app_dir can be
// null even after that call, when no home folder is found.
const char* executable_name = nullptr;
const char* home_lib_dir = nullptr;
const char* home_bin_dir = nullptr;
const char* home_app_dir = nullptr;

namespace {

// The shift to 1601 is done in signed arithmetic before the cast, so moments before 1970 (negative
// seconds) still come out right as long as they are not before 1601.
uint64_t UnixToFileTime(int64_t seconds, int64_t hundredNs) {
    return static_cast<uint64_t>((seconds + kSecondsFrom1601To1970) * kFileTimePerSecond + hundredNs);
}

FILETIME StatTime(const struct timespec& ts) {
    return U64ToFileTime(UnixToFileTime(ts.tv_sec, ts.tv_nsec / 100));
}

// The kind is compared before the static_cast because file and search objects share one handle
// space. A search handle passed to a file call therefore yields null here instead of a wrongly
// typed object.
MacFile* FileOf(HANDLE h) {
    MacObject* obj = MacHandleObject(h);
    return obj && obj->Kind() == kMacFile ? static_cast<MacFile*>(obj) : nullptr;
}

MacFindFile* FindOf(HANDLE h) {
    MacObject* obj = MacHandleObject(h);
    return obj && obj->Kind() == kMacFindFile ? static_cast<MacFindFile*>(obj) : nullptr;
}

// Copies at most cap bytes of [s, s + n) and a zero into out (when given).
void CopyCut(char* out, const char* s, size_t n, size_t cap) {
    // out needs cap + 1 bytes, as the closing zero comes after the cap; callers with a buffer of N
    // bytes pass N - 1. The cut counts bytes, so it can fall inside a UTF-8 character.
    if (!out) return;
    if (n > cap) n = cap;
    std::memcpy(out, s, n);
    out[n] = 0;
}

// Deliberately independent of the locale: bytes of 0x80 and above stay as they are, so non-ASCII
// letters in file names match only when they are byte for byte equal.
int LowerAscii(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool EqualNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (LowerAscii(static_cast<unsigned char>(a[i])) != LowerAscii(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Only the last '*' of the pattern is special; '?' is an ordinary character.
bool StarMatch(const char* text, size_t n, const char* pat, size_t m) {
    if (m == 0) return n == 0;
    const char* star = nullptr;
    for (size_t i = m; i-- > 0;)
        if (pat[i] == '*') {
            star = pat + i;
            break;
        }
    if (!star) return n == m && EqualNoCase(text, pat, n);
    // The text must start with the k characters before the star and end with the tail after it.
    // For "ab*c", m is 4, k is 2 and tail is 1: "abc" matches with an empty star and "abxxc"
    // matches too.
    size_t k = static_cast<size_t>(star - pat);
    size_t tail = m - k - 1;
    // Without this length test the head and the tail could overlap in a short text ("aba" against
    // "ab*ba"), and text + n - tail could point before its start.
    if (n < m - 1) return false;
    return EqualNoCase(text, pat, k) && EqualNoCase(text + n - tail, star + 1, tail);
}

// write may accept fewer bytes than asked, so the loop moves on by what was taken. A signal that
// interrupts it before any byte was written only causes a retry.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Copies a text into a caller buffer the Win32 way for the name queries.
DWORD ReportName(const char* name, char* out, DWORD* size) {
    // On entry *size is the room in out, on return the full length without the zero, even if the
    // text was cut. With "alice" and *size 4, out gets "ali", and both *size and the result are 5,
    // which tells the caller that it was cut.
    DWORD len = static_cast<DWORD>(std::strlen(name));
    if (out && size && *size) {
        size_t n = len < *size - 1 ? len : *size - 1;
        std::memcpy(out, name, n);
        out[n] = 0;
    }
    if (size) *size = len;
    return len;
}

// Runs /usr/bin/lsb_release -s -d without a shell; its first line, at most
// 120 characters, or empty.
std::string SystemDescription() {
    const char* prog = "/usr/bin/lsb_release";
    if (access(prog, X_OK) != 0) return {};
    int fds[2];
    // Both ends are close-on-exec so that the child does not inherit them. The copy that dup2
    // places on its standard output does not carry that flag and survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char arg0[] = "lsb_release", arg1[] = "-s", arg2[] = "-d";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, prog, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading. While it is open the pipe never
    // reports end of file, and the loop below would wait forever.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[512];
        for (;;) {
            ssize_t r = read(fds[0], buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            // Output past the limit is still read but dropped. If reading stopped early, the child
            // could block on a full pipe and the waitpid below would not return.
            if (out.size() < 4096) out.append(buf, static_cast<size_t>(r));
        }
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(fds[0]);
    size_t end = out.find_first_of("\r\n");
    if (end != std::string::npos) out.resize(end);
    if (out.size() > 120) out.resize(120);
    return out;
}

char* DupText(const std::string& s) { return strdup(s.c_str()); }

void ReplaceFolderText(const char*& slot, char* text) {
    // The slot owns its text, so it must hold null or a malloc block, and it takes over the new
    // one. text may be null.
    std::free(const_cast<char*>(slot));
    slot = text;
}

// Creates path and any missing parents; true when it exists as a folder after.
bool MakeFolders(const std::string& path) {
    if (GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    // Parents are made first, by recursion: "/a/b/c" asks for "/a/b", which asks for "/a", where
    // the slash at position 0 ends the descent.
    size_t cut = path.find_last_of('/');
    if (cut != std::string::npos && cut > 0) MakeFolders(path.substr(0, cut));
    // The result is ignored on purpose, since mkdir also fails when another process has just made
    // the folder. The attributes read afterwards decide.
    CreateDirectory(path.c_str(), nullptr);
    DWORD attr = GetFileAttributes(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// Kernel objects -------------------------------------------------------------

MacFile::~MacFile() {
    if (fd >= 0) ::close(fd);
}

BOOL MacFile::Close() {
    if (fd < 0) return 0;
    int rc = ::close(fd);
    // Cleared even when close failed, so that the destructor cannot close the number a second
    // time; by then it may belong to another file. A repeated Close returns 0.
    fd = -1;
    return rc == 0;
}

// Takes over the open DIR and copies both texts. strdup can fail, so whoever creates the object
// must check folder and pattern for null.
MacFindFile::MacFindFile(void* dir, const char* folder, const char* pattern)
    : dir(dir), folder(strdup(folder)), pattern(strdup(pattern)) {}

MacFindFile::~MacFindFile() { Close(); }

BOOL MacFindFile::Close() {
    // Each member is nulled after its release, so the destructor can call this again after an
    // explicit Close. FindNextFile also reads a null dir as a finished search.
    if (dir) closedir(static_cast<DIR*>(dir));
    dir = nullptr;
    std::free(folder);
    std::free(pattern);
    folder = pattern = nullptr;
    return 1;
}

// Files through handles ------------------------------------------------------

HANDLE CreateFile(const char* path, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
    if (!path) return INVALID_HANDLE_VALUE;
    int flags;
    // Without GENERIC_WRITE the file is opened for reading, even when access asks for neither. The
    // unnamed parameters (sharing, security, flags, template) have no effect.
    if (access & GENERIC_WRITE)
        flags = (access & GENERIC_READ) ? O_RDWR : O_WRONLY;
    else
        flags = O_RDONLY;
    switch (disposition) {
        case CREATE_NEW:
            flags |= O_CREAT;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        // No O_CREAT here, so a missing file makes open fail. The default branch, which includes
        // OPEN_EXISTING, behaves the same way but leaves the contents alone.
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            break;
        default:
            break;
    }
    int fd = open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    // Ownership of fd moves in steps: up to here it is closed by hand, from here the MacFile
    // destructor closes it. That is why the failure path after MacNewHandle only deletes the
    // object.
    auto* file = new (std::nothrow) MacFile(fd);
    if (!file) {
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = MacNewHandle(file);
    if (!h) {
        delete file;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

DWORD GetFileSize(HANDLE h, DWORD* high) {
    MacFile* file = FileOf(h);
    if (!file) return INVALID_FILE_SIZE;
    struct stat st;
    if (fstat(file->fd, &st) != 0) return INVALID_FILE_SIZE;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // The size is split into two 32-bit halves. A file of 5 GiB (5368709120 bytes) gives *high = 1
    // and returns 1073741824; a caller that passes no high sees the low half alone.
    if (high) *high = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write) {
    MacFile* file = FileOf(h);
    if (!file) return 0;
    struct stat st;
    if (fstat(file->fd, &st) != 0) return 0;
    // creation receives st_ctim, the last change of the inode, which also moves on a chmod or a
    // rename. Any of the three outputs may be null.
    if (creation) *creation = StatTime(st.st_ctim);
    if (access) *access = StatTime(st.st_atim);
    if (write) *write = StatTime(st.st_mtim);
    return 1;
}

bool GetFileTime(const char* path, FILETIME& write) {
    // Zeroed first, so write holds a defined value when the file cannot be opened.
    write = FILETIME{0, 0};
    HANDLE h = CreateFile(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BOOL ok = GetFileTime(h, nullptr, nullptr, &write);
    CloseHandle(h);
    return ok != 0;
}

// Files by name --------------------------------------------------------------

DWORD GetFileAttributes(const char* path) {
    // stat follows links, so a link whose target is gone counts as missing.
    struct stat st;
    if (!path || stat(path, &st) != 0) return INVALID_FILE_ATTRIBUTES;
    DWORD attr = 0;
    if (S_ISDIR(st.st_mode)) attr |= FILE_ATTRIBUTE_DIRECTORY;
    // Judged from the owner's permission bits alone, not from what this process may do: mode 0444
    // is read-only, 0644 is not.
    if ((st.st_mode & S_IRUSR) && !(st.st_mode & S_IWUSR)) attr |= FILE_ATTRIBUTE_READONLY;
    return attr;
}

BOOL MoveFile(const char* from, const char* to) { return from && to && rename(from, to) == 0; }

BOOL DeleteFile(const char* path) { return path && unlink(path) == 0; }

BOOL CreateDirectory(const char* path, void*) { return path && mkdir(path, 0777) == 0; }

BOOL CopyFileA(const char* from, const char* to, BOOL failIfExists) {
    if (!from || !to) return 0;
    // A missing destination is fine. An existing one stops the copy if failIfExists is set, or if
    // it is a folder or read-only.
    DWORD attr = GetFileAttributes(to);
    if (attr != INVALID_FILE_ATTRIBUTES) {
        if (failIfExists || (attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) return 0;
    }
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    // A folder opens for reading yet every read of it fails: refused before
    // the destination is made or emptied.
    struct stat a;
    if (fstat(in, &a) != 0 || S_ISDIR(a.st_mode)) {
        ::close(in);
        return 0;
    }
    // Opened without O_TRUNC so that the identity test below still finds the contents intact.
    // Device and inode together identify a file, whatever path or link led to it.
    int out = open(to, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (out < 0) {
        ::close(in);
        return 0;
    }
    // Truncating only now: a copy onto the file itself (under any name) would
    // empty it.
    struct stat b;
    if (fstat(out, &b) != 0 || (a.st_dev == b.st_dev && a.st_ino == b.st_ino) || ftruncate(out, 0) != 0) {
        ::close(in);
        ::close(out);
        return 0;
    }
    bool ok = true;
    char buf[8192];
    for (;;) {
        ssize_t r = read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 0) break;
        if (!WriteAll(out, buf, static_cast<size_t>(r))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Some file systems report a failed write only on close, so its result counts too. After a
    // failure the partly written destination stays in place.
    if (::close(out) != 0) ok = false;
    return ok;
}

DWORD GetFullPathName(const char* name, DWORD size, char* buffer, char** filePart) {
    if (!name || !buffer) return 0;
    size_t nlen = std::strlen(name);
    size_t len;
    if (name[0] == '/') {
        // Unlike a bare copy, refuse a buffer that cannot hold the name.
        if (size < nlen + 1) return static_cast<DWORD>(nlen + 1);
        std::memcpy(buffer, name, nlen + 1);
        len = nlen;
    } else {
        if (size == 0) return static_cast<DWORD>(nlen + 2);
        // For a relative name the buffer is also an input: it must hold the base folder, to which
        // "/" and the name are appended. The forced zero keeps strlen inside the buffer.
        buffer[size - 1] = 0;
        size_t blen = std::strlen(buffer);
        // The 2 covers the slash and the closing zero. Base "/tmp" and name "a.txt" need 4 + 5 + 2
        // = 11 bytes and return 10; a smaller buffer gets 11 back and the name is not appended.
        if (size < blen + nlen + 2) return static_cast<DWORD>(blen + nlen + 2);
        buffer[blen] = '/';
        std::memcpy(buffer + blen + 1, name, nlen + 1);
        len = blen + 1 + nlen;
    }
    if (filePart) {
        char* slash = std::strrchr(buffer, '/');
        *filePart = slash ? slash + 1 : buffer;
    }
    return static_cast<DWORD>(len);
}

long GetFileLength(const char* path) {
    if (!path) return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    // An empty file and one that cannot be opened or examined both give 0, so the result cannot
    // tell them apart.
    long size = fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : 0;
    ::close(fd);
    return size;
}

char* BigGulp(const char* path) {
    if (!path) return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        return nullptr;
    }
    size_t size = static_cast<size_t>(st.st_size);
    // One byte more than the file, for the closing zero. An empty file thus gives an empty text,
    // while null means failure. The caller must release the block with free.
    char* block = static_cast<char*>(std::malloc(size + 1));
    if (!block) {
        ::close(fd);
        return nullptr;
    }
    size_t got = 0;
    while (got < size) {
        // Reads until the size taken at the start is reached, since read may return less. Bytes
        // appended to the file in the meantime are left out.
        ssize_t r = read(fd, block + got, size - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            std::free(block);
            ::close(fd);
            return nullptr;
        }
        if (r == 0) break;  // the file shrank meanwhile: keep what was there
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    block[got] = 0;
    return block;
}

bool BigBurp(const char* path, const char* text) {
    if (!path || !text) return false;
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    // Writes up to the first zero of text. The data may sit in the stdio buffer until fclose,
    // whose result is therefore checked as well.
    std::fputs(text, f);
    bool ok = !std::ferror(f);
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool PureASCII(const char* text, int* length) {
    if (!text) return true;
    // The length has three modes. A null pointer scans to the zero and stops at the first high
    // byte. A negative value scans the whole text and receives its length. Any other value limits
    // the check to that many bytes. With a null text *length is not touched.
    if (!length || *length < 0) {
        int n = 0;
        bool pure = true;
        for (; text[n]; n++)
            if (static_cast<unsigned char>(text[n]) >= 0x80) {
                pure = false;
                if (!length) return false;
            }
        if (length) *length = n;
        return pure;
    }
    for (int i = 0; i < *length; i++)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

// Find-file ------------------------------------------------------------------

bool globbie(const char* name, const char* pattern) {
    if (!name || !pattern) return false;
    if (!std::strcmp(pattern, "*") || !std::strcmp(pattern, "*.*")) return true;
    const char* pdot = std::strrchr(pattern, '.');
    const char* ndot = std::strrchr(name, '.');
    // Name and pattern are both split at their last dot, and the parts are matched separately.
    // "*.txt" accepts "notes.TXT": "txt" fits "TXT" without regard to case, and "notes" fits "*".
    size_t nbase = ndot ? static_cast<size_t>(ndot - name) : std::strlen(name);
    // A pattern with no dot, or with "*" after the dot, looks at the base alone and lets any
    // extension pass: "read*" accepts both "readme" and "readme.md".
    if (!pdot || !std::strcmp(pdot + 1, "*")) {
        size_t pbase = pdot ? static_cast<size_t>(pdot - pattern) : std::strlen(pattern);
        return StarMatch(name, nbase, pattern, pbase);
    }
    if (!ndot) return false;
    if (!StarMatch(ndot + 1, std::strlen(ndot + 1), pdot + 1, std::strlen(pdot + 1))) return false;
    return StarMatch(name, nbase, pattern, static_cast<size_t>(pdot - pattern));
}

HANDLE FindFirstFile(const char* patternPath, WIN32_FIND_DATA* data) {
    if (!patternPath) return INVALID_HANDLE_VALUE;
    const char* slash = std::strrchr(patternPath, '/');
    if (!slash) return INVALID_HANDLE_VALUE;
    size_t flen = static_cast<size_t>(slash - patternPath);
    if (flen >= 1023) return INVALID_HANDLE_VALUE;
    std::string folder = flen == 0 ? std::string("/") : std::string(patternPath, flen);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return INVALID_HANDLE_VALUE;
    auto* find = new (std::nothrow) MacFindFile(dir, folder.c_str(), slash + 1);
    if (!find) {
        closedir(dir);
        return INVALID_HANDLE_VALUE;
    }
    // From here on deleting find also closes dir, so closedir must not be called again.
    if (!find->folder || !find->pattern) {
        delete find;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = MacNewHandle(find);
    if (!h) {
        delete find;
        return INVALID_HANDLE_VALUE;
    }
    WIN32_FIND_DATA scratch;
    // The first entry is fetched at once, so a valid handle always comes with a match in data. If
    // nothing fits, the search is closed and the caller has no handle to release.
    if (!FindNextFile(h, data ? data : &scratch)) {
        FindClose(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

BOOL FindNextFile(HANDLE h, WIN32_FIND_DATA* data) {
    // Cleared before any check, so at the end of the search or on a bad handle data holds zeros,
    // not the previous entry.
    if (data) std::memset(data, 0, sizeof *data);
    MacFindFile* find = FindOf(h);
    if (!find || !find->dir) return 0;
    // Entries come in readdir's order, unsorted, and "." and ".." are reported when the pattern
    // fits them. The end of the folder and a read error both return 0.
    while (struct dirent* ent = readdir(static_cast<DIR*>(find->dir))) {
        if (!globbie(ent->d_name, find->pattern)) continue;
        if (data) {
            CopyCut(data->cFileName, ent->d_name, std::strlen(ent->d_name), MAX_PATH - 1);
            std::string full = std::string(find->folder) + "/" + ent->d_name;
            data->dwFileAttributes = GetFileAttributes(full.c_str());
        }
        return 1;
    }
    return 0;
}

BOOL FindClose(HANDLE h) {
    if (IsPseudoHandle(h)) return 0;
    MacReleaseHandle(h);
    return 1;
}

// Paths and text -------------------------------------------------------------

void _splitpath(const char* path, char* drive, char* folder, char* name, char* ext) {
    if (drive) drive[0] = 0;
    if (!path) {
        if (folder) folder[0] = 0;
        if (name) name[0] = 0;
        if (ext) ext[0] = 0;
        return;
    }
    const char* p = path;
    // "C:/a.b/c.tar.gz" splits into "C:", "/a.b/", "c.tar" and ".gz". The folder keeps its last
    // slash and the extension its dot. Any output may be null.
    if (p[0] && p[1] == ':') {
        CopyCut(drive, p, 2, 2);
        p += 2;
    }
    const char* nameStart = p;
    for (const char* q = p; *q; q++)
        if (*q == '/' || *q == '\\') nameStart = q + 1;
    CopyCut(folder, p, static_cast<size_t>(nameStart - p), MAX_PATH - 1);
    // Searched from the start of the name, so a dot in a folder is not taken for an extension. A
    // name such as ".profile" has an empty base and is all extension.
    const char* dot = std::strrchr(nameStart, '.');
    const char* nameEnd = dot ? dot : nameStart + std::strlen(nameStart);
    CopyCut(name, nameStart, static_cast<size_t>(nameEnd - nameStart), 255);
    if (dot)
        CopyCut(ext, dot, std::strlen(dot), 255);
    else if (ext)
        ext[0] = 0;
}

void _makepath(char* out, const char*, const char* folder, const char* name, const char* ext) {
    if (!out) return;
    // The whole path is built in s before out is written, so out may be the same buffer as one of
    // the inputs. Folder "a\", name "b" and extension "txt" give "a/b.txt"; only a final backslash
    // is turned.
    std::string s = folder ? folder : "";
    if (!s.empty() && name && *name) {
        if (s.back() == '\\')
            s.back() = '/';
        else if (s.back() != '/')
            s += '/';
    }
    if (name) s += name;
    if (ext && *ext) {
        if (*ext != '.') s += '.';
        s += ext;
    }
    CopyCut(out, s.data(), s.size(), MAX_PATH - 1);
}

int _stricmp(const char* a, const char* b) {
    for (;; a++, b++) {
        // Compared in upper case, which also fixes the order: '_' (95) sorts after every ASCII
        // letter (65 to 90), where lower case would put it before them.
        int ca = std::toupper(static_cast<unsigned char>(*a));
        int cb = std::toupper(static_cast<unsigned char>(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (!ca) return 0;
    }
}

void ConvertToDisplayName(char*, int) {}

BOOL SHGetPathFromIDList(const char* item, char* out) {
    if (!item || !*item || !out) return 0;
    CopyCut(out, item, std::strlen(item), MAX_PATH - 1);
    return 1;
}

// A drop handle is simply a heap copy of one path; DragFinish frees it.
HDROP MakeDropHandle(const char* path) { return path ? strdup(path) : nullptr; }

UINT DragQueryFile(HDROP drop, UINT index, char* buffer, UINT size) {
    // This index asks for the number of files, which is always 1. Other values of index are not
    // looked at.
    if (index == 0xFFFFFFFFu) return 1;
    if (!drop) return 0;
    size_t len = std::strlen(drop);
    if (!buffer) return static_cast<UINT>(len + 1);
    if (size == 0) return 0;
    size_t n = len < size - 1 ? len : size - 1;
    CopyCut(buffer, drop, n, n);
    return static_cast<UINT>(n);
}

void DragFinish(HDROP drop) { std::free(drop); }

void DragAcceptFiles(void*, BOOL) {}

intptr_t ShellExecute(void*, const char*, const char* file, const char*, const char*, int) {
    if (!file) return 2;
    // The opener gets the path as one argument and no shell ever sees it; a
    // leading "-" is made "./-" so that it cannot be taken for an option.
    char arg0[] = "gio", arg1[] = "open";
    std::string path = file[0] == '-' ? std::string("./") + file : std::string(file);
    char* argv[] = {arg0, arg1, path.data(), nullptr};
    pid_t pid;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // argv points into the local arrays and into path, which stay alive until posix_spawn returns.
    // The result reaches the caller in no way: 1000 is returned even if the opener could not
    // start.
    int rc = posix_spawn(&pid, "/usr/bin/gio", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
        // Reap the opener in the background so it leaves no zombie.
        try {
            // pid is captured by value because the thread outlives this call. Failure to create
            // the thread is swallowed, as the opener is already running by then.
            std::thread([pid] {
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (...) {
        }
    }
    return 1000;
}

// Time -----------------------------------------------------------------------

namespace {
constexpr long kSdnOffset = 32045;
// March to July have 31 + 30 + 31 + 30 + 31 = 153 days, and August to December repeat the pattern.
// Both conversions therefore count years from March, which also puts the leap day at the very end.
constexpr long kDaysPer5Months = 153;
constexpr long kDaysPer4Years = 1461;
constexpr long kDaysPer400Years = 146097;
}  // namespace

void SdnToGregorian(long sdn, int* year, int* month, int* day) {
    int y = 0, m = 0, d = 0;
    // Outside this range all three results are 0. The upper bound keeps the multiplication by 4
    // below from overflowing.
    if (sdn > 0 && sdn < (1L << 52)) {
        // The sum is kept in quarter days, so the average year lengths stay whole numbers. For
        // 2440588, temp is 9890531: century 67, then yy 6769 and dayOfYear 307; 307 * 5 - 3 = 1532
        // gives mm 10 and day 1. Month 10 counted from March is January of the next year, so the
        // result is 1 January 1970.
        long temp = (sdn + kSdnOffset) * 4 - 1;
        long century = temp / kDaysPer400Years;
        temp = ((temp % kDaysPer400Years) / 4) * 4 + 3;
        long yy = century * 100 + temp / kDaysPer4Years;
        long dayOfYear = (temp % kDaysPer4Years) / 4 + 1;
        temp = dayOfYear * 5 - 3;
        long mm = temp / kDaysPer5Months;
        d = static_cast<int>((temp % kDaysPer5Months) / 5 + 1);
        if (mm < 10) {
            mm += 3;
        } else {
            yy += 1;
            mm -= 9;
        }
        yy -= 4800;
        if (yy <= 0) yy--;  // no year 0: 1 BC is -1
        y = static_cast<int>(yy);
        m = static_cast<int>(mm);
    }
    if (year) *year = y;
    if (month) *month = m;
    if (day) *day = d;
}

long GregorianToSdn(int year, int month, int day) {
    // 0 means an invalid date. The earliest day accepted, 25 November of -4714, gets number 1. The
    // day is checked against 31 in every month, so 31 April yields the number of 1 May.
    if (year == 0 || year < -4714 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
    if (year == -4714 && (month < 11 || (month == 11 && day < 25))) return 0;
    // Year -1 directly precedes year 1, so negative years are shifted by one more: -1 becomes 4800
    // and 1 becomes 4801. SdnToGregorian undoes this where it steps over year 0.
    long y = year < 0 ? year + 4801L : year + 4800L;
    long m;
    if (month > 2) {
        m = month - 3;
    } else {
        m = month + 9;
        y--;
    }
    // The inverse of SdnToGregorian. For 1 January 1970, y is 6769 and m is 10: 2447124 + 25202 +
    // 306 + 1 - 32045 = 2440588.
    return ((y / 100) * kDaysPer400Years) / 4 + ((y % 100) * kDaysPer4Years) / 4 +
           (m * kDaysPer5Months + 2) / 5 + day - kSdnOffset;
}

void GetSystemTimeAsFileTime(FILETIME* out) {
    if (!out) return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    *out = U64ToFileTime(UnixToFileTime(tv.tv_sec, static_cast<int64_t>(tv.tv_usec) * 10));
}

void GetSystemTime(SYSTEMTIME* out) {
    if (!out) return;
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, out);
}

BOOL FileTimeToSystemTime(const FILETIME* in, SYSTEMTIME* out) {
    if (!in || !out) return 0;
    uint64_t t = FileTimeToU64(*in);
    long sdn = static_cast<long>(t / kFileTimePerDay) + kSerialDay1601;
    int y, m, d;
    SdnToGregorian(sdn, &y, &m, &d);
    uint64_t ms = (t % kFileTimePerDay) / 10000;
    out->wYear = static_cast<WORD>(y);
    out->wMonth = static_cast<WORD>(m);
    out->wDay = static_cast<WORD>(d);
    // Sunday is 0. For day number 2440588 (1 January 1970), 2440589 % 7 is 4, a Thursday.
    out->wDayOfWeek = static_cast<WORD>((sdn + 1) % 7);
    out->wHour = static_cast<WORD>(ms / 3600000);
    out->wMinute = static_cast<WORD>(ms / 60000 % 60);
    out->wSecond = static_cast<WORD>(ms / 1000 % 60);
    out->wMilliseconds = static_cast<WORD>(ms % 1000);
    // The fields are filled in either way; the result only says whether the year is 1910 or later.
    return y >= 1910;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* in, FILETIME* out) {
    if (!in || !out) return 0;
    long sdn = GregorianToSdn(in->wYear, in->wMonth, in->wDay);
    // An invalid date would otherwise wrap to a time tens of thousands of years away.
    if (sdn < kSerialDay1601) return 0;
    const uint64_t ms =
        (in->wHour * 3600ULL + in->wMinute * 60ULL + in->wSecond) * 1000ULL + in->wMilliseconds;
    // A FILETIME ends in the year 60056: a later moment would wrap to an
    // early one, not fail.
    uint64_t days, t;
    if (__builtin_mul_overflow(static_cast<uint64_t>(sdn - kSerialDay1601),
                               static_cast<uint64_t>(kFileTimePerDay), &days) ||
        __builtin_add_overflow(days, ms * 10000, &t))
        return 0;
    *out = U64ToFileTime(t);
    return 1;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    // The high half decides first, and the low half counts only when the high halves are equal.
    // Neither pointer may be null.
    if (a->dwHighDateTime != b->dwHighDateTime) return a->dwHighDateTime < b->dwHighDateTime ? -1 : 1;
    if (a->dwLowDateTime != b->dwLowDateTime) return a->dwLowDateTime < b->dwLowDateTime ? -1 : 1;
    return 0;
}

DWORD GetTickCount() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds of the monotonic clock, which setting the wall clock does not move. The 32-bit
    // result wraps after about 49.7 days, so compare ticks by unsigned subtraction.
    return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* out) {
    if (!out) return 0;
    out->QuadPart = kFileTimePerSecond;
    return 1;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* out) {
    if (!out) return 0;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Uses the same unit that QueryPerformanceFrequency reports, so a difference divided by the
    // frequency gives seconds. Change both together.
    out->QuadPart = static_cast<int64_t>(ts.tv_sec) * kFileTimePerSecond + ts.tv_nsec / 100;
    return 1;
}

// System information ---------------------------------------------------------

void GetSystemInfo(SYSTEM_INFO* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1) n = 1;
    out->dwNumberOfProcessors = static_cast<DWORD>(n);
    // One bit per processor, all bits once there are more processors than bits.
    const int bits = static_cast<int>(sizeof(DWORD_PTR) * 8);
    out->dwActiveProcessorMask =
        n >= bits ? ~static_cast<DWORD_PTR>(0) : (static_cast<DWORD_PTR>(1) << n) - 1;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    out->dwLength = sizeof *out;
    uint64_t total = 0, avail = 0;
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        int found = 0;
        // Stops once the total and the three parts of the available memory have been found. Whole
        // keys are compared, so "SwapCached" is not taken for "Cached".
        while (found < 4 && std::fgets(line, sizeof line, f)) {
            char key[64];
            long long kb;
            if (std::sscanf(line, "%63[^:]: %lld", key, &kb) != 2 || kb < 0) continue;
            uint64_t bytes = static_cast<uint64_t>(kb) * 1024;
            if (!strcasecmp(key, "MemTotal")) {
                total = bytes;
                found++;
            } else if (!strcasecmp(key, "MemFree") || !strcasecmp(key, "Buffers") ||
                       !strcasecmp(key, "Cached")) {
                avail += bytes;
                found++;
            }
        }
        std::fclose(f);
    }
    if (total && avail) {
        if (avail > total) avail = total;
    } else {
        // Used when /proc/meminfo gave no total or nothing available; sysconf then supplies page
        // counts. The virtual sizes below are fixed figures and not measured.
        uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        total = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * page;
        avail = static_cast<uint64_t>(sysconf(_SC_AVPHYS_PAGES)) * page;
    }
    out->ullTotalPhys = total;
    out->ullAvailPhys = avail;
    out->ullTotalPageFile = total;
    out->ullAvailPageFile = avail;
    out->ullTotalVirtual = 0x40000000;
    out->ullAvailVirtual = 0x20000000;
    out->ullAvailExtendedVirtual = 0;
    return 1;
}

DWORD GetUserName(char* out, DWORD* size) {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    // The texts in pw point into buf, so ReportName has to copy the name before this function
    // returns. The login name is the fallback for a user without an account entry.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !found->pw_name) {
        char login[256];
        if (getlogin_r(login, sizeof login) != 0) return 0;
        return ReportName(login, out, size);
    }
    return ReportName(found->pw_name, out, size);
}

DWORD GetComputerName(char* out, DWORD* size) {
    char host[256];
    if (gethostname(host, sizeof host) != 0) return 0;
    // gethostname need not end a cut name with a zero. The name is then shortened to its first
    // label, so "box.lan" is reported as "box".
    host[sizeof host - 1] = 0;
    if (char* dot = std::strchr(host, '.')) *dot = 0;
    return ReportName(host, out, size);
}

namespace {
void KernelRelease(unsigned* major, unsigned* minor, unsigned* build, struct utsname* un) {
    *major = *minor = *build = 0;
    if (uname(un) != 0) {
        std::memset(un, 0, sizeof *un);
        return;
    }
    // Parsing stops at the first part that does not fit, and the numbers not reached keep the 0
    // set above. "5.15.90-generic" gives 5, 15 and 90.
    std::sscanf(un->release, "%u.%u.%u", major, minor, build);
}
}  // namespace

DWORD GetVersion() {
    unsigned major, minor, build;
    struct utsname un;
    KernelRelease(&major, &minor, &build, &un);
    // Release 5.15.90 packs to 0x005A0F05: build in the high half, minor in the second byte, major
    // in the lowest.
    return (build << 16) | (minor << 8) | major;
}

BOOL GetVersionEx(OSVERSIONINFO* out) {
    if (!out) return 0;
    unsigned major, minor, build;
    struct utsname un;
    KernelRelease(&major, &minor, &build, &un);
    out->dwMajorVersion = major;
    out->dwMinorVersion = minor;
    out->dwBuildNumber = build;
    out->dwPlatformId = 2;
    std::string text = SystemDescription();
    // A description of four characters or fewer, quotes included, counts as unusable and the
    // kernel's system name replaces it.
    if (text.size() > 4) {
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
    } else {
        text = un.sysname;
    }
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktop || !*desktop) desktop = std::getenv("GDMSESSION");
    // The 3 stands for the space and the two braces. A desktop name that would push the text past
    // 127 characters is left out whole, not cut.
    if (desktop && *desktop && text.size() + std::strlen(desktop) + 3 <= 127)
        text = text + " {" + desktop + "}";
    CopyCut(out->szCSDVersion, text.data(), text.size(), sizeof out->szCSDVersion - 1);
    return 1;
}

// The pointer belongs to the environment: do not free it, and expect null when LANG is not set.
const char* GetMostPreferredLanguage() { return std::getenv("LANG"); }

DWORD GetModuleFileName(void*, char* buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    std::memset(buffer, 0, size);
    char path[4096];
    // readlink adds no closing zero; the memset above supplies it, since at most size - 1 bytes
    // are copied. A longer path is cut, and the result is the cut length.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return 0;
    size_t len = static_cast<size_t>(n) < size - 1 ? static_cast<size_t>(n) : size - 1;
    std::memcpy(buffer, path, len);
    return static_cast<DWORD>(len);
}

// Engine folders -------------------------------------------------------------

char* FindUserFolder() {
    std::string folder;
    // The variable wins over HOME, and HOME over the account entry. An empty value counts as not
    // set.
    const char* env = std::getenv("CORVEX_USER_FOLDER");
    if (env && *env) {
        folder = env;
    } else {
        const char* home = std::getenv("HOME");
        // The entry's home lives in buf: both must outlast its use below.
        struct passwd pw;
        struct passwd* found = nullptr;
        char buf[4096];
        if (!home || !*home) {
            if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found) home = found->pw_dir;
        }
        if (!home || !*home) return nullptr;
        folder = std::string(home) + "/.Corvex";
    }
    // The path is returned whether or not the folder could be made. The result is a heap copy that
    // the caller owns.
    MakeFolders(folder);
    return DupText(folder);
}

void SetupEngineFolders() {
    // Room for any path the system gives: cut at MAX_PATH, a program in a
    // deep folder named a folder above it (or half a UTF-8 character) as its
    // own, and read that folder's registry, configuration and lenses.
    char exe[4096];
    GetModuleFileName(nullptr, exe, sizeof exe);
    ReplaceFolderText(executable_name, strdup(exe));
    std::string folder(exe);
    const size_t slash = folder.find_last_of("/\\");
    // Drops the slash as well, so a program directly under the root leaves an empty folder text.
    folder.resize(slash == std::string::npos ? 0 : slash);
    ReplaceFolderText(home_lib_dir, strdup(folder.c_str()));
    ReplaceFolderText(home_bin_dir, strdup(folder.c_str()));
    ReplaceFolderText(home_app_dir, FindUserFolder());
}

RString AbsolutePath(const char* path) {
    RString out;
    if (!path || !*path) return out;
    std::string whole;
    // A relative path is put after the current folder; if that cannot be read, it is taken from
    // the root. The file itself is never looked at, so it need not exist.
    if (path[0] != '/') {
        char* here = getcwd(nullptr, 0);
        if (here) whole = here;
        std::free(here);
        whole += '/';
    }
    whole += path;
    // ".." stays: past a link it names another folder than the one written.
    std::string clean;
    // Each pass takes one part between slashes and skips empty ones and ".". In folder "/home/u",
    // "./a//b/" becomes "/home/u/a/b". An end at whole.size() moves at past it and so finishes the
    // loop.
    for (size_t at = 0; at <= whole.size();) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(at, end - at);
        if (!part.empty() && part != ".") clean += "/" + part;
        at = end + 1;
    }
    if (clean.empty()) clean = "/";
    out = clean.c_str();
    return out;
}

RString ResolvedPath(const char* path) {
    RString out;
    // realpath follows every link and fails if the target does not exist, which leaves the result
    // empty. Its malloc block is handed to out and must not be freed here.
    if (char* real = path ? realpath(path, nullptr) : nullptr) out.Own(real);
    return out;
}
