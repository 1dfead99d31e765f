/*
 * Wraps the open and save dialogs: one OPENFILENAME is filled, shown, and the choice is copied
 * back into the caller's buffer, string or list. Each wrapper runs Prepare first, then settles the
 * start folder, and for saving lets MatchInitialType replace the filter index and default
 * extension that Prepare chose. The two texts kept in Request are turned into record pointers only
 * just before the dialog opens, because they may be reassigned until then. The dialog works on a
 * separate buffer, so a cancelled choice leaves the caller's name as it was.
 */
#include "engine/ui/open_file_dialog.h"

#include <cstdlib>
#include <cstring>

#include "engine/platform/files.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_host.h"
#include "engine/prefs/prefs.h"

namespace {

constexpr int kPath = 260;
constexpr int kMultipleBuffer = 65000;
constexpr DWORD kOverwritePrompt = 2, kFileMustExist = 4096, kMultipleFlags = 0x81200;
// The literal's own terminator follows the written one, which makes the empty text that ends the
// pair list.
const char kAnyFile[] = "Any File\0*.*\0";

const char* FilterOrAny(const char* filter) { return filter ? filter : kAnyFile; }

bool IsFolder(const char* path) {
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a folder.
    const DWORD a = GetFileAttributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The start folder of a folder kind; empty for none.
RString KindFolder(int kind) {
    RString folder;
    // Tested before the general case, so 100 is never used as an index into the folder preference.
    if (kind == kFolderScripts) {
        if (!home_app_dir) return folder;
        RString home = home_app_dir;
        if (home.Len() > 0 && home.Char(home.Len() - 1) == '/') home.SetChar(home.Len() - 1, 0);
        folder.MakePath(nullptr, home, "scripts", nullptr);
        if (!IsFolder(folder)) CreateDirectory(folder, nullptr);
        // A path over 258 characters is dropped, and the dialog then gets a null start folder.
        if (folder.Len() > 258) folder.Clear();
    } else if (kind >= 0) {
        folder = PrefListS(kPrefFolders, kind);
        // A folder that cannot be made is handed to the dialog all the same.
        if (folder.Len() > 0 && !IsFolder(folder)) CreateDirectory(folder, nullptr);
    }
    return folder;
}

// The extension of a name: after its last '.' past the last separator.
const char* NameExtension(const char* name) {
    const char* slash = std::strrchr(name, '/');
    const char* back = std::strrchr(name, '\\');
    // The later of the two separators counts, so a dot in a folder name is not taken for an
    // extension: "dir.v2\a" gives null, "dir.v2\a.txt" gives "txt". The result points into name.
    if (back && (!slash || back > slash)) slash = back;
    const char* dot = std::strrchr(slash ? slash : name, '.');
    return dot ? dot + 1 : nullptr;
}

// The pair (counted from 1) whose patterns are exactly "*." and the
// extension, ignoring case; 0 when none.
int FilterIndexOf(const char* filter, const char* ext) {
    if (!filter || !ext || !*ext) return 0;
    int index = 1;
    for (const char* p = filter; *p; index++) {
        const char* patterns = p + std::strlen(p) + 1;
        if (!*patterns) break;
        // The whole pattern text must match: "*.png" fits "PNG", but "*.png;*.jpg" does not. With
        // "Text", "*.txt", "Image", "*.png" the extension "png" gives 2.
        if (patterns[0] == '*' && patterns[1] == '.' && strcasecmp(patterns + 2, ext) == 0) return index;
        p = patterns + std::strlen(patterns) + 1;
    }
    return 0;
}

// The record points into the two strings beside it, so they must stay alive and unchanged while
// the dialog is open.
struct Request {
    OPENFILENAME record{};
    RString defaultExtension;
    RString folder;
};

// The buffer serves both ways: it holds the initial name on entry and receives the choice, with
// size as its capacity. The start folder and default extension pointers are left to be set later.
void Prepare(Request& r, char* buffer, int size, const char* filter, const char* title, HWND owner) {
    r.record.lStructSize = sizeof r.record;
    r.record.hwndOwner = owner;
    r.record.lpstrFilter = FilterOrAny(filter);
    r.record.nFilterIndex = 1;
    r.record.lpstrFile = buffer;
    r.record.nMaxFile = static_cast<DWORD>(size);
    r.record.lpstrTitle = title;
    r.defaultExtension = FilterDefaultExtension(filter);
}

// Saving keeps the initial name's type: its filter pair and extension.
void MatchInitialType(Request& r, const char* initial, const char* filter) {
    if (!initial || !*initial || !filter || !*filter) return;
    const char* ext = NameExtension(initial);
    const int index = FilterIndexOf(filter, ext);
    // Without an exact pair, the first filter and its extension from Prepare stay in force.
    if (index <= 0) return;
    r.record.nFilterIndex = static_cast<DWORD>(index);
    r.defaultExtension = ext;
}

// Call this last, after folder and defaultExtension have their final values. Empty texts are
// passed as null.
BOOL Show(Request& r, int save) {
    r.record.lpstrInitialDir = r.folder.Len() > 0 ? static_cast<const char*>(r.folder) : nullptr;
    r.record.lpstrDefExt =
        r.defaultExtension.Len() > 0 ? static_cast<const char*>(r.defaultExtension) : nullptr;
    r.record.Flags = save ? kOverwritePrompt : kFileMustExist;
    return save ? GetSaveFileName(&r.record) : GetOpenFileName(&r.record);
}

// Keeps the size within 1 to 260, so work[size - 1] in the callers is always inside their arrays.
int ClampSize(int size) { return size < 1 ? 1 : (size > kPath ? kPath : size); }

// Where the chosen name's extension starts; its end when it has none.
int ExtensionOffset(const OPENFILENAME& record, const char* chosen) {
    const int n = static_cast<int>(std::strlen(chosen));
    // The dialog's offset counts to the character after the dot: 5 for "/a/b.txt". Zero, or an
    // offset past a shortened name, falls back to the end, so the result is an empty text rather
    // than a stray pointer.
    const int at = record.nFileExtension;
    return at > 0 && at <= n ? at : n;
}

}  // namespace

RString FilterDefaultExtension(const char* filter) {
    const char* f = FilterOrAny(filter);
    const char* p = f + std::strlen(f) + 1;
    if (*p == '*') p++;
    if (*p == '.') p++;
    RString ext;
    // Stops at the first ';' or '*': "*.jpg;*.png" gives "jpg", while "*.*" stops at once and
    // gives an empty text.
    for (; *p && *p != ';' && *p != '*'; p++) ext.AddChar(*p);
    return ext;
}

const char* MyOpenFile(int save, char* name, int size, const char* filter, const char* title, HWND owner,
                       int kind) {
    if (!name) return nullptr;
    size = ClampSize(size);
    char work[kPath];
    std::strncpy(work, name, kPath - 1);
    work[kPath - 1] = 0;
    const size_t n = std::strlen(work);
    if (n > 0 && work[n - 1] == '\\') work[n - 1] = 0;
    if (static_cast<int>(std::strlen(work)) >= size) work[size - 1] = 0;
    Request r;
    Prepare(r, work, size, filter, title, owner);
    r.folder = KindFolder(kind);
    if (save) MatchInitialType(r, name, filter);
    if (!Show(r, save)) return nullptr;
    // Ends the text within size, so the copy below writes at most size bytes into name.
    work[size - 1] = 0;
    std::memcpy(name, work, std::strlen(work) + 1);
    return save ? name + ExtensionOffset(r.record, name) : name;
}

const char* MyOpenFile(int save, RString& name, int size, const char* filter, const char* title, HWND owner,
                       int kind) {
    size = ClampSize(size);
    char work[kPath] = {};
    RString drive, folder, base, ext;
    name.SplitPath(&drive, &folder, &base, &ext);
    // A name that is only a folder leaves the file field empty; that folder becomes the start
    // folder below.
    if (base.Len() > 0 || ext.Len() > 0) name.Store(work, size);
    Request r;
    Prepare(r, work, size, filter, title, owner);
    // The name's own folder wins over the one kind stands for.
    if (drive.Len() > 0 || folder.Len() > 0) {
        r.folder = drive;
        r.folder += folder;
    } else {
        r.folder = KindFolder(kind);
    }
    if (save) MatchInitialType(r, name, filter);
    if (!Show(r, save)) return nullptr;
    work[size - 1] = 0;
    name = work;
    // Taken after the assignment, so it points into name's new text and holds only until name
    // changes.
    return static_cast<const char*>(name) + ExtensionOffset(r.record, name);
}

int MyOpenMultiple(Tab<char*>& names, const char* filter, const char* title, HWND owner, int kind) {
    // On the heap because every chosen name has to fit in this one buffer. A failed allocation
    // also returns -1.
    char* buffer = static_cast<char*>(std::calloc(kMultipleBuffer, 1));
    if (!buffer) return -1;
    Request r;
    Prepare(r, buffer, kMultipleBuffer, filter, title, owner);
    r.folder = KindFolder(kind);
    r.record.lpstrInitialDir = r.folder.Len() > 0 ? static_cast<const char*>(r.folder) : nullptr;
    r.record.lpstrDefExt =
        r.defaultExtension.Len() > 0 ? static_cast<const char*>(r.defaultExtension) : nullptr;
    r.record.Flags = kMultipleFlags;
    if (!GetOpenFileName(&r.record)) {
        std::free(buffer);
        return -1;
    }
    // The last two bytes stay zero, so every text below ends inside the buffer.
    buffer[kMultipleBuffer - 2] = buffer[kMultipleBuffer - 1] = 0;
    const char* first = buffer;
    const char* next = first + std::strlen(first) + 1;
    // Several choices arrive as the folder, then the bare names, then an empty text: "/d",
    // "a.txt", "b.txt" become "/d/a.txt" and "/d/b.txt". A single choice is one full path with
    // nothing after it.
    if (*next) {
        for (const char* file = next; *file; file += std::strlen(file) + 1) {
            RString path;
            path.MultiCat(first, "/", file);
            names.Append(path.Take());
        }
    } else if (*first) {
        names.Append(strdup(first));
    }
    std::free(buffer);
    // Counts entries that were already in names before the call too.
    return names.Count();
}
