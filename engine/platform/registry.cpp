/*
 * Answers Win32 registry calls from a list of entries in memory, backed by one text file with a
 * line per entry. An open key handle is really a heap string holding the key's full path, and
 * calls look entries up by that path. The entry without a value name stands for the key itself and
 * carries its write time as well as its default value. Edits mark the registry dirty, and closing
 * the last open key writes the file; RegFlushKey writes it at once. The Win32 calls take one
 * shared lock, while the FileRegistry methods do no locking and rely on their caller for it.
 */
#include "engine/platform/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/platform/replace_file.h"

namespace {

// Root handles are fixed numbers, not pointers, so this test has to come before a handle is read
// as text or freed. A number in the range that RootPrefix does not list still counts as a root,
// but has no name.
bool IsRootKey(HKEY key) {
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    return v >= 0x80000000u && v <= 0x800000FFu;
}

// Path prefix of a root handle; null for roots this layer does not know.
const char* RootPrefix(HKEY key) {
    switch (reinterpret_cast<uintptr_t>(key)) {
        case 0x80000000u:
            return "HKCR";
        case 0x80000001u:
            return "HKCU";
        case 0x80000002u:
            return "HKLM";
        case 0x80000003u:
            return "HKCR";  // users share the classes-root prefix
        case 0x80000004u:
            return "HKPD";
        default:
            return nullptr;
    }
}

// Full path text of an open key or a root; null when there is none.
const char* KeyName(HKEY key) {
    if (!key) return nullptr;
    if (IsRootKey(key)) return RootPrefix(key);
    return reinterpret_cast<const char*>(key);
}

// A new key handle for parent + "\" + subKey, counted as open; null on failure.
HKEY MakeKeyPath(HKEY parent, const char* subKey) {
    // A root handle yields its prefix and an open key its own path, so keys can be opened relative
    // to either. An unknown root or a null parent stops here.
    const char* base = KeyName(parent);
    if (!base) return nullptr;
    size_t blen = std::strlen(base);
    size_t slen = subKey ? std::strlen(subKey) : 0;
    // The separator is only counted when there is a subkey: "HKCU" plus "Soft" takes 4 + 5 + 1 =
    // 10 bytes. A null or empty subKey gives a separate copy of the parent's path, which needs its
    // own close.
    char* path = static_cast<char*>(std::malloc(blen + (slen ? slen + 1 : 0) + 1));
    if (!path) return nullptr;
    std::memcpy(path, base, blen);
    if (slen) {
        path[blen] = '\\';
        std::memcpy(path + blen + 1, subKey, slen);
        blen += slen + 1;
    }
    path[blen] = 0;
    // From here on the handle must be given up through RegCloseKey, even on an error path. A plain
    // free would leave the count too high, and the save at the last close would not happen.
    FileRegistry::Instance().openKeys++;
    return reinterpret_cast<HKEY>(path);
}

char* CopyText(const char* s) { return s ? strdup(s) : nullptr; }

// Also takes half-built entries: they come from calloc, so fields not yet filled are null and free
// ignores them.
void FreeEntry(RegistryEntry* e) {
    if (!e) return;
    std::free(e->keyPath);
    std::free(e->valueName);
    std::free(e->data);
    std::free(e);
}

// Holds the registry lock for a scope, so early returns release it too. Calls here nest, for
// example RegCreateKeyEx into RegCloseKey, which works because a critical section can be entered
// again by the thread that owns it.
class RegistryGuard {
public:
    RegistryGuard() { EnterCriticalSection(RegistryLock()); }
    ~RegistryGuard() { LeaveCriticalSection(RegistryLock()); }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;
};

// File text ------------------------------------------------------------------

void PutCounted(std::string& out, const BYTE* p, size_t n) {
    char buf[8];
    // The count is that of the raw bytes, not of the escaped text. The three bytes 'A', '#' and
    // zero come out as 000003A#23#00.
    std::snprintf(buf, sizeof buf, "%06x", static_cast<unsigned>(n));
    out += buf;
    for (size_t i = 0; i < n; i++) {
        BYTE c = p[i];
        // Escaping control bytes keeps a newline inside a value from ending the line early, and
        // '#' has to be escaped because it starts an escape.
        if (c < 0x20 || c >= 0x80 || c == '#') {
            std::snprintf(buf, sizeof buf, "#%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
}

int HexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one line of the file; every read stays inside [p, end).
class LineReader {
public:
    LineReader(const char* p, const char* end) : p_(p), end_(end) {}

    void SkipBlanks() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\v' || *p_ == '\f')) p_++;
    }
    bool AtEnd() const { return p_ >= end_; }
    // Asked after Hex has taken its maximum, to tell whether the number goes on beyond it.
    bool MoreHex() const { return p_ < end_ && HexDigit(static_cast<unsigned char>(*p_)) >= 0; }

    // Up to maxDigits hexadecimal digits; false when there is none.
    bool Hex(int maxDigits, uint32_t* value) {
        uint32_t v = 0;
        int n = 0;
        while (n < maxDigits && p_ < end_ && HexDigit(static_cast<unsigned char>(*p_)) >= 0) {
            v = v * 16 + static_cast<uint32_t>(HexDigit(static_cast<unsigned char>(*p_)));
            p_++;
            n++;
        }
        *value = v;
        return n > 0;
    }

    // A counted string into a new block with a zero after it (null for length
    // 0). False when the line is damaged.
    bool Counted(BYTE** block, uint32_t* length) {
        *block = nullptr;
        *length = 0;
        SkipBlanks();
        uint32_t n;
        // The limit of six matters because the data follows the length with no separator: in
        // 000003A#23#00 the 'A' is data, though it would also pass as a hex digit.
        if (!Hex(6, &n)) return false;
        // Every unit takes at least one byte: a length beyond the line is damage.
        if (n > static_cast<size_t>(end_ - p_)) return false;
        // Zero length is a success with a null block, which is how an entry without a value name
        // or without data is read back.
        if (n == 0) return true;
        // The extra byte ends the block with a zero, so a key path or value name can be used as a
        // C string even if the file's bytes held no terminator.
        BYTE* b = static_cast<BYTE*>(std::malloc(n + 1));
        if (!b) return false;
        for (uint32_t i = 0; i < n; i++) {
            // The earlier length check is not enough, since an escape uses three characters for
            // one byte. With a length of 2 and only "#41" left, the check passes but the second
            // byte finds the line used up.
            if (p_ >= end_) {
                std::free(b);
                return false;
            }
            if (*p_ == '#') {
                // Both digits are checked against the end of the line first, so an escape cut off
                // at the end is rejected as damage.
                int hi = p_ + 1 < end_ ? HexDigit(static_cast<unsigned char>(p_[1])) : -1;
                int lo = p_ + 2 < end_ ? HexDigit(static_cast<unsigned char>(p_[2])) : -1;
                if (hi < 0 || lo < 0) {
                    std::free(b);
                    return false;
                }
                b[i] = static_cast<BYTE>(hi * 16 + lo);
                p_ += 3;
            } else {
                b[i] = static_cast<BYTE>(*p_++);
            }
        }
        b[n] = 0;
        *block = b;
        *length = n;
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

// One entry from one line; null when the line is blank or damaged.
RegistryEntry* ParseLine(const char* p, const char* end) {
    // The fields are read in the order Format writes them: type, key path, value name, write time,
    // data. Text after the data, such as the carriage return of a CRLF line, is ignored.
    LineReader r(p, end);
    r.SkipBlanks();
    uint32_t type;
    if (!r.Hex(8, &type) || r.MoreHex()) return nullptr;  // a type wider than 32 bits
    auto* e = static_cast<RegistryEntry*>(std::calloc(1, sizeof(RegistryEntry)));
    if (!e) return nullptr;
    e->type = type;
    BYTE* block;
    uint32_t n;
    bool ok = r.Counted(&block, &n);
    // Stored before ok is looked at. Counted leaves the block null on failure, so FreeEntry can
    // clean up in either case.
    e->keyPath = reinterpret_cast<char*>(block);
    if (ok && e->keyPath) {
        ok = r.Counted(&block, &n);
        e->valueName = reinterpret_cast<char*>(block);
    } else {
        ok = false;  // an entry needs a key path
    }
    if (ok) {
        ok = r.Counted(&block, &n);
        // A damaged time field never fills more than the 8 bytes of a FILETIME.
        if (ok && block) std::memcpy(&e->writeTime, block, n < 8 ? n : 8);
        // The time block is only a carrier for the copied bytes, so it is freed here and not kept
        // by the entry. After a failed read it is null.
        std::free(block);
    }
    if (ok) {
        ok = r.Counted(&e->data, &e->dataLength);
    }
    if (!ok) {
        FreeEntry(e);
        return nullptr;
    }
    return e;
}

}  // namespace

// FileRegistry -----------------------------------------------------------------

FileRegistry::~FileRegistry() { Clear(); }

FileRegistry& FileRegistry::Instance() {
    static FileRegistry registry;
    return registry;
}

CRITICAL_SECTION* RegistryLock() {
    // The initialiser of a local static runs once even when several threads arrive together, so
    // the critical section is set up before anyone can enter it.
    static CRITICAL_SECTION* lock = [] {
        static CRITICAL_SECTION cs{nullptr};
        InitializeCriticalSection(&cs);
        return &cs;
    }();
    return lock;
}

// Unsaved edits are dropped, not written. Handles still open remain valid heap strings that their
// holders must close; with the count at zero, those closes only free the text.
void FileRegistry::Clear() {
    for (RegistryEntry* e : entries_) FreeEntry(e);
    entries_.Free();
    std::free(path_);
    path_ = nullptr;
    openKeys = 0;
    dirty = false;
}

void FileRegistry::SetFileName(const char* path) {
    std::free(path_);
    // The path is kept even when the file cannot be opened, so a later write can create it.
    // Entries already in memory stay, and the file's entries are added after them.
    path_ = CopyText(path);
    if (!path_) return;
    FILE* f = std::fopen(path_, "rb");
    if (!f) return;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool failed = std::ferror(f);
    std::fclose(f);
    // After a read error nothing is parsed, so a partly read file does not pass for the whole
    // registry.
    if (!failed) Read(text.data(), text.size());
}

int FileRegistry::Read(const char* text, size_t length) {
    // Loading is not a change: only later edits make the file worth rewriting.
    bool wasDirty = dirty;
    int added = 0;
    const char* end = text + length;
    // Damaged lines are skipped one by one without giving up the rest, and a last line without a
    // newline is still read. The result counts the entries really added.
    for (const char* p = text; p < end;) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!eol) eol = end;
        if (RegistryEntry* e = ParseLine(p, eol)) {
            if (entries_.Append(e) < 0)
                FreeEntry(e);
            else
                added++;
        }
        p = eol + 1;
    }
    dirty = wasDirty;
    return added;
}

std::string FileRegistry::Format() const {
    std::string out;
    char buf[16];
    for (const RegistryEntry* e : entries_) {
        // A line for type 1, key HKCU\A and value B begins 00000001 000007HKCU\A#00 000002B#00,
        // followed by the time and the data. The text lengths include the terminating zero, which
        // appears as #00.
        std::snprintf(buf, sizeof buf, "%08x ", e->type);
        out += buf;
        PutCounted(out, reinterpret_cast<const BYTE*>(e->keyPath), std::strlen(e->keyPath) + 1);
        out += ' ';
        if (e->valueName)
            PutCounted(out, reinterpret_cast<const BYTE*>(e->valueName), std::strlen(e->valueName) + 1);
        else
            PutCounted(out, nullptr, 0);
        out += ' ';
        // The time is stored as its eight raw bytes in memory order, and ParseLine copies them
        // straight back.
        BYTE time[8];
        std::memcpy(time, &e->writeTime, 8);
        PutCounted(out, time, 8);
        out += ' ';
        PutCounted(out, e->data, e->dataLength);
        out += '\n';
    }
    return out;
}

bool FileRegistry::Write() {
    // Fails when no file name has been set. The dirty flag is left alone, so clearing it after a
    // success is up to the caller.
    if (!path_) return false;
    const std::string text = Format();
    // A kill or a full disk mid-write must not leave the registry cut.
    return ReplaceFileContents(path_, text.data(), text.size()) != 0;
}

RegistryEntry* FileRegistry::Find(const char* keyPath, const char* valueName) {
    if (!keyPath) return nullptr;
    // A null and an empty value name both mean the key's own entry. Comparisons are
    // case-sensitive, and the first match in list order wins if there are duplicates.
    bool keyEntry = !valueName || !*valueName;
    for (RegistryEntry* e : entries_) {
        if (std::strcmp(e->keyPath, keyPath) != 0) continue;
        if (keyEntry ? !e->valueName : (e->valueName && !std::strcmp(e->valueName, valueName))) return e;
    }
    return nullptr;
}

RegistryEntry* FileRegistry::Append(const char* keyPath, const char* valueName) {
    auto* e = static_cast<RegistryEntry*>(std::calloc(1, sizeof(RegistryEntry)));
    if (!e) return nullptr;
    e->keyPath = CopyText(keyPath);
    e->valueName = valueName && *valueName ? CopyText(valueName) : nullptr;
    // The list append is tried last, only after both texts were copied. On any failure the entry
    // is therefore not in the list and can be freed without leaving a dangling pointer. Duplicates
    // are not checked here; callers use Find first.
    if (!e->keyPath || (valueName && *valueName && !e->valueName) || entries_.Append(e) < 0) {
        FreeEntry(e);
        return nullptr;
    }
    dirty = true;
    return e;
}

void FileRegistry::UpdateWTime(const char* keyPath) {
    // The time belongs to the key's own entry, so changing a named value moves the key's time and
    // not one of the value's. Without a key entry nothing changes, not even the dirty flag.
    RegistryEntry* e = Find(keyPath, nullptr);
    if (!e) return;
    SYSTEMTIME st;
    GetSystemTime(&st);
    SystemTimeToFileTime(&st, &e->writeTime);
    dirty = true;
}

// Win32 calls ----------------------------------------------------------------

void SetRegistryFileName(const char* path) {
    RegistryGuard guard;
    FileRegistry::Instance().SetFileName(path);
}

LONG RegCreateKeyEx(HKEY parent, const char* subKey, DWORD, char*, DWORD, REGSAM, void*, HKEY* result,
                    DWORD* disposition) {
    RegistryGuard guard;
    if (!result) return ERROR_INVALID_HANDLE;
    *result = nullptr;
    // The new path doubles as the search text and as the handle returned. Only the full path gets
    // an entry: creating A\B does not add one for A.
    HKEY key = MakeKeyPath(parent, subKey);
    if (!key) return ERROR_INVALID_HANDLE;
    FileRegistry& reg = FileRegistry::Instance();
    const char* path = reinterpret_cast<const char*>(key);
    DWORD how = REG_OPENED_EXISTING_KEY;
    if (!reg.Find(path, nullptr)) {
        if (!reg.Append(path, nullptr)) {
            // Closing frees the path and takes back the open count that MakeKeyPath added.
            RegCloseKey(key);
            return ERROR_INVALID_HANDLE;
        }
        reg.UpdateWTime(path);
        how = REG_CREATED_NEW_KEY;
    }
    if (disposition) *disposition = how;
    *result = key;
    return ERROR_SUCCESS;
}

LONG RegOpenKeyEx(HKEY parent, const char* subKey, DWORD, REGSAM, HKEY* result) {
    RegistryGuard guard;
    if (!result) return ERROR_INVALID_HANDLE;
    *result = nullptr;
    HKEY key = MakeKeyPath(parent, subKey);
    if (!key) return ERROR_INVALID_HANDLE;
    // Unlike RegCreateKeyEx, opening never adds an entry, so a key without one is an error and
    // *result stays null.
    if (!FileRegistry::Instance().Find(reinterpret_cast<const char*>(key), nullptr)) {
        RegCloseKey(key);
        return ERROR_INVALID_HANDLE;
    }
    *result = key;
    return ERROR_SUCCESS;
}

LONG RegOpenKey(HKEY parent, const char* subKey, HKEY* result) {
    return RegOpenKeyEx(parent, subKey, 0, 0, result);
}

LONG RegSetValueEx(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    RegistryGuard guard;
    const char* path = KeyName(key);
    // Null data is accepted when size is 0, which stores an empty value.
    if (!path || (size && !data)) return ERROR_INVALID_HANDLE;
    FileRegistry& reg = FileRegistry::Instance();
    RegistryEntry* e = reg.Find(path, valueName);
    if (!e) e = reg.Append(path, valueName);
    if (!e) return ERROR_INVALID_HANDLE;
    // The copy is made before the old data is freed, so an existing value survives a failed
    // allocation.
    BYTE* copy = nullptr;
    if (size) {
        copy = static_cast<BYTE*>(std::malloc(size));
        if (!copy) return ERROR_INVALID_HANDLE;
        std::memcpy(copy, data, size);
    }
    std::free(e->data);
    e->data = copy;
    e->dataLength = size;
    e->type = type;
    reg.UpdateWTime(path);
    // Set here as well because UpdateWTime returns early when the key has no entry of its own, as
    // can happen for a value set directly on a root.
    reg.dirty = true;
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    RegistryGuard guard;
    // A null or unknown root handle has no name, and Find answers null for that, so bad handles
    // and missing values end in the same error.
    RegistryEntry* e = FileRegistry::Instance().Find(KeyName(key), valueName);
    if (!e) return ERROR_INVALID_HANDLE;
    if (data && !size) return ERROR_INVALID_HANDLE;
    if (type) *type = e->type;
    if (data) {
        // A 5-byte value with a 4-byte buffer stops here with nothing copied to data. Passing null
        // data with a size pointer reports the length, so a caller can allocate first.
        if (*size < e->dataLength) return ERROR_MORE_DATA;
        if (e->dataLength) std::memcpy(data, e->data, e->dataLength);
        *size = e->dataLength;
    } else if (size) {
        *size = e->dataLength;
    }
    return ERROR_SUCCESS;
}

LONG RegQueryInfoKey(HKEY key, char*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*,
                     FILETIME* lastWriteTime) {
    RegistryGuard guard;
    RegistryEntry* e = FileRegistry::Instance().Find(KeyName(key), nullptr);
    if (!e) return ERROR_INVALID_HANDLE;
    // The write time is the only detail answered; the other output arguments are ignored and left
    // as they were.
    if (lastWriteTime) *lastWriteTime = e->writeTime;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    RegistryGuard guard;
    // Roots are not heap texts and were never counted as open.
    if (!key || IsRootKey(key)) return ERROR_SUCCESS;
    std::free(reinterpret_cast<char*>(key));
    FileRegistry& reg = FileRegistry::Instance();
    // With two keys open, the first close takes the count to 1 and writes nothing; the second
    // reaches 0 and saves if something changed. The test for a count above 0 keeps it from going
    // negative after Clear.
    if (reg.openKeys > 0 && --reg.openKeys == 0 && reg.dirty) {
        // On failure dirty stays set, so the next time the count falls to zero the save is tried
        // again. The handle is already freed by then and must not be closed a second time.
        if (!reg.Write()) return ERROR_INVALID_HANDLE;
        reg.dirty = false;
    }
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY) {
    RegistryGuard guard;
    // Writes the whole registry whichever key is passed and whether or not anything changed. It
    // fails when no file name is set.
    return FileRegistry::Instance().Write() ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
