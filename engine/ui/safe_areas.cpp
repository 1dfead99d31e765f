/*
 * Fills one global table of safe-area frames from text, whether from the two ini files or from
 * memory, through a single line parser. The table owns its records, and ReadSafeAreas frees the
 * old ones before reading.
 */
#include "engine/ui/safe_areas.h"

#include <initializer_list>
#include <new>

#include "engine/platform/files.h"

Tab<SafeArea*> safeArea;

namespace {
// Destroyed before the table: the records go with the process.
struct SafeAreaRecords {
    ~SafeAreaRecords() { FreeSafeAreas(); }
} safeAreaRecords;
}  // namespace

void SetSystemDPIMode() {}

void FreeSafeAreas() {
    for (SafeArea* a : safeArea) delete a;
    safeArea.ZeroCount();
}

int ReadSafeAreaFile(FILE* f) {
    if (!f) return 0;
    int n = 0;
    for (;;) {
        double v[4];
        char name[251];
        // The width 250 leaves room for the terminator in name. The line end stays unread, and the
        // next %lg skips it as white space.
        if (std::fscanf(f, "%lg%lg%lg%lg%250[^\r\n]", &v[0], &v[1], &v[2], &v[3], name) != 5) break;
        SafeArea* a = new (std::nothrow) SafeArea{RString(name), v[0], v[1], v[2], v[3]};
        if (!a) break;
        if (safeArea.Append(a) < 0) {
            delete a;
            break;
        }
        n++;
    }
    return n;
}

int ReadSafeAreaText(const char* data, size_t size) {
    if (!data || size == 0) return 0;
    // The cast is sound because the stream is opened for reading only.
    FILE* f = fmemopen(const_cast<char*>(data), size, "r");
    if (!f) return 0;
    const int n = ReadSafeAreaFile(f);
    std::fclose(f);
    return n;
}

void ReadSafeAreas() {
    FreeSafeAreas();
    for (const char* folder : {home_bin_dir, home_app_dir}) {
        if (!folder || !*folder) continue;
        RString path;
        path.MakePath(nullptr, folder, "safe14", ".ini");
        FILE* f = std::fopen(path, "r");
        if (!f) continue;
        ReadSafeAreaFile(f);
        std::fclose(f);
    }
}
