#pragma once
// The file-system, clock and system-query half of the engine's Win32-style
// layer: handle-based files, file and folder operations, find-file with the
// engine's own wild-card rule, path splitting, FILETIME/SYSTEMTIME clocks,
// system information, the shell opener, whole-file helpers and the folders
// where the engine keeps its per-user files.
// Paths use "/"; the path functions also accept "\" as a separator.

#include <cstdint>

#include "engine/platform/threads.h"

class RString;

typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef uint32_t UINT;
typedef uint64_t DWORDLONG;
typedef uintptr_t DWORD_PTR;

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// 100 ns intervals since 1601-01-01 00:00 UTC, low half first.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Day of week: 0 = Sunday.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

struct WIN32_FIND_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
};
typedef WIN32_FIND_DATA WIN32_FIND_DATAA;

struct SYSTEM_INFO {
    union {
        DWORD dwOemId;
        struct {
            WORD wProcessorArchitecture;
            WORD wReserved;
        } s;
    };
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};

struct MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
};

struct OSVERSIONINFO {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    int64_t QuadPart;
};

// A drop handle is one heap-held path text (malloc'ed).
typedef char* HDROP;

// Clock constants.
constexpr int64_t kFileTimePerSecond = 10000000;
constexpr int64_t kFileTimePerDay = 864000000000LL;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr long kSerialDay1601 = 2305814;  // serial day of 1601-01-01

// Kernel objects behind file and find-file handles ---------------------------

class MacFile : public MacKernelObject {
public:
    explicit MacFile(int fd) : fd(fd) {}
    ~MacFile() override;
    int Kind() const override { return kMacFile; }
    BOOL Close() override;  // true when the descriptor closed cleanly

    int fd;
};

class MacFindFile : public MacKernelObject {
public:
    MacFindFile(void* dir, const char* folder, const char* pattern);
    ~MacFindFile() override;
    int Kind() const override { return kMacFindFile; }
    BOOL Close() override;  // 1

    void* dir;      // DIR*, null once closed
    char* folder;   // heap copy
    char* pattern;  // heap copy
};

// Files through handles ------------------------------------------------------

// Share, security, flags and template are ignored. CREATE_NEW creates without
// exclusivity; OPEN_ALWAYS adds no flags. New files get 0666 before the umask.
HANDLE CreateFile(const char* path, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                  HANDLE tmpl);
// Low 32 bits of the size; the high ones through high when given.
DWORD GetFileSize(HANDLE h, DWORD* high);
// Creation receives the status-change time. 0 for the invalid handle.
BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write);
// Last-write time of a file by path; the time is 0 when it cannot be opened.
bool GetFileTime(const char* path, FILETIME& write);

// Files by name --------------------------------------------------------------

// 0x10 for a folder, 0x01 when owner-readable but not owner-writable,
// 0xFFFFFFFF when the path cannot be examined.
DWORD GetFileAttributes(const char* path);
BOOL MoveFile(const char* from, const char* to);
BOOL DeleteFile(const char* path);
BOOL CreateDirectory(const char* path, void* security);  // one level, 0777 before the umask
// Refuses a destination that is a folder or read-only, and (failIfExists)
// one that exists at all. Copies in 8192-byte blocks.
BOOL CopyFileA(const char* from, const char* to, BOOL failIfExists);
// The buffer's current text is the base folder for a relative name. Returns
// the resulting length, or the size needed (nothing changed) when the buffer
// is too small; 0 for a null name.
DWORD GetFullPathName(const char* name, DWORD size, char* buffer, char** filePart);
// Size of a file in bytes; 0 when it cannot be opened.
long GetFileLength(const char* path);

// The whole file plus one zero byte in a malloc'ed block; null on failure.
char* BigGulp(const char* path);
// Writes text up to its zero to path (created or truncated); true on success.
bool BigBurp(const char* path, const char* text);
// True when no byte has its top bit set. length null: up to the zero; *length
// negative: up to the zero, storing the length; else *length bytes.
bool PureASCII(const char* text, int* length = nullptr);

// Find-file ------------------------------------------------------------------

// Pattern path: folder + "/" + name pattern (globbie). Callers skip names
// beginning with ".". Invalid handle when nothing matches.
HANDLE FindFirstFile(const char* patternPath, WIN32_FIND_DATA* data);
BOOL FindNextFile(HANDLE h, WIN32_FIND_DATA* data);
BOOL FindClose(HANDLE h);
// The engine's wild-card rule: "*" and "*.*" match everything; otherwise the
// extension and the base are each matched with one "*" at most, case ignored.
bool globbie(const char* name, const char* pattern);

// Paths and text -------------------------------------------------------------

// Outputs may be null; sizes: drive 3, folder 260, name 256, extension 256.
void _splitpath(const char* path, char* drive, char* folder, char* name, char* ext);
// out must hold MAX_PATH bytes; the result is cut to fit. drive is ignored.
void _makepath(char* out, const char* drive, const char* folder, const char* name, const char* ext);
int _stricmp(const char* a, const char* b);  // -1, 0 or 1 after upper-casing
void ConvertToDisplayName(char* text, int size);
BOOL SHGetPathFromIDList(const char* item, char* out);  // out holds MAX_PATH bytes

HDROP MakeDropHandle(const char* path);
UINT DragQueryFile(HDROP drop, UINT index, char* buffer, UINT size);
void DragFinish(HDROP drop);
void DragAcceptFiles(void* window, BOOL accept);

// Opens file with the desktop opener ("/usr/bin/gio open file") in a child
// process, without a shell and without waiting; returns 1000.
intptr_t ShellExecute(void* window, const char* verb, const char* file, const char* parameters,
                      const char* folder, int show);

// Time -----------------------------------------------------------------------

// Julian Day Number of the proleptic Gregorian calendar. Years before 1 are
// negative (1 BC is -1). Serial day 0 or less gives 0-0-0; invalid dates and
// dates before 25 November 4714 BC give 0.
void SdnToGregorian(long sdn, int* year, int* month, int* day);
long GregorianToSdn(int year, int month, int day);

void GetSystemTimeAsFileTime(FILETIME* out);
void GetSystemTime(SYSTEMTIME* out);
// True only when the year is 1910 or later (the fields are filled anyway).
BOOL FileTimeToSystemTime(const FILETIME* in, SYSTEMTIME* out);
// The day of week is not read. 0 (out unchanged) for an invalid date, one
// before 1601 or a moment past the last FILETIME (in the year 60056).
BOOL SystemTimeToFileTime(const SYSTEMTIME* in, FILETIME* out);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
DWORD GetTickCount();
BOOL QueryPerformanceFrequency(LARGE_INTEGER* out);  // 10,000,000
BOOL QueryPerformanceCounter(LARGE_INTEGER* out);    // monotonic, 100 ns units

inline uint64_t FileTimeToU64(const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
inline FILETIME U64ToFileTime(uint64_t v) {
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// System information ---------------------------------------------------------

void GetSystemInfo(SYSTEM_INFO* out);
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* out);
// Both copy at most *size - 1 bytes and a zero, store the full length in
// *size and return it; 0 when the name cannot be read.
DWORD GetUserName(char* out, DWORD* size);
DWORD GetComputerName(char* out, DWORD* size);
DWORD GetVersion();  // (build << 16) | (minor << 8) | major of the kernel
BOOL GetVersionEx(OSVERSIONINFO* out);
const char* GetMostPreferredLanguage();  // "LANG"; may be null
// Path of the running program, cut to size - 1 bytes; its length, 0 on failure.
DWORD GetModuleFileName(void* module, char* buffer, DWORD size);

// Engine folders -------------------------------------------------------------

// Set once during start-up by SetupEngineFolders.
extern const char* executable_name;  // the running program
extern const char* home_lib_dir;     // its folder, no trailing "/"
extern const char* home_bin_dir;     // the same folder
extern const char* home_app_dir;     // the user folder

// The user folder: "CORVEX_USER_FOLDER" when set, else ".Corvex" in "HOME";
// created when missing. Returns a malloc'ed text, null when neither is set.
char* FindUserFolder();
// The canonical form of an existing path (links and ".." resolved), empty
// when it cannot be resolved.
RString ResolvedPath(const char* path);
// path made absolute against the working folder, its "." components and
// repeated separators taken out (".." and links left as they are); "" for an
// empty path.
RString AbsolutePath(const char* path);
// Fills the four folder texts. Start-up only: earlier texts are freed.
void SetupEngineFolders();
