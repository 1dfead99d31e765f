#pragma once
// The Win32 registry calls on top of one text file: the whole file is loaded
// at start-up, changed in memory and written back whole when the last open key
// is closed after a change (or on RegFlushKey). Results are Win32 codes:
// 0 success, 6 failure, 234 when a caller's buffer is too small.
//
// File: one entry per line, "%08x" type, then four counted strings (key path
// with its zero, value name with its zero or empty for a key entry, the 8-byte
// write time, the data), each "%06x" length plus that many units; bytes below
// 0x20, from 0x80 and "#" are written "#%02x".

#include <cstdint>
#include <string>

#include "engine/platform/files.h"
#include "engine/platform/tab.h"

typedef struct HKEY__* HKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))
#define HKEY_PERFORMANCE_DATA (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000004u)))

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_MORE_DATA = 234;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// One key (value name null) or one value of a key.
struct RegistryEntry {
    char* keyPath;    // root prefix and sub-keys joined by "\"
    char* valueName;  // null for the key's own entry
    BYTE* data;
    uint32_t dataLength;
    uint32_t type;
    FILETIME writeTime;  // set on key entries
};

class FileRegistry {
public:
    FileRegistry() = default;
    ~FileRegistry();
    FileRegistry(const FileRegistry&) = delete;
    FileRegistry& operator=(const FileRegistry&) = delete;

    static FileRegistry& Instance();

    // Stores the path and appends the file's entries; a missing or
    // unreadable file leaves the table as it is.
    void SetFileName(const char* path);
    // Parses registry file text. Damaged lines are skipped; returns the number
    // of entries appended.
    int Read(const char* text, size_t length);
    // Writes the whole table to the file path; false on failure.
    bool Write();
    // The file text of the whole table.
    std::string Format() const;

    // First entry of (keyPath, valueName); a null or empty name finds the key entry.
    RegistryEntry* Find(const char* keyPath, const char* valueName);
    RegistryEntry* Append(const char* keyPath, const char* valueName);
    void UpdateWTime(const char* keyPath);
    // Drops every entry, the file path and the open-key count (tests, shutdown).
    void Clear();

    int Count() const { return entries_.Count(); }
    const RegistryEntry* Entry(int i) const { return entries_[i]; }
    const char* FileName() const { return path_; }

    int openKeys = 0;
    bool dirty = false;

private:
    char* path_ = nullptr;
    Tab<RegistryEntry*> entries_;
};

// The registry lock; every registry call holds it for its whole run.
CRITICAL_SECTION* RegistryLock();

void SetRegistryFileName(const char* path);

LONG RegCreateKeyEx(HKEY parent, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                    REGSAM access, void* security, HKEY* result, DWORD* disposition);
LONG RegOpenKeyEx(HKEY parent, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegOpenKey(HKEY parent, const char* subKey, HKEY* result);
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// Only the last-write time is filled.
LONG RegQueryInfoKey(HKEY key, char* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                     DWORD* maxValueLength, DWORD* securityDescriptor, FILETIME* lastWriteTime);
LONG RegCloseKey(HKEY key);
LONG RegFlushKey(HKEY key);
