/*
 * Opens or creates the engine's machine-wide registry key and, when the key is new, stores the
 * version text as its default value and flushes it, showing a warning if the flush fails.
 */
#include "engine/prefs/installer.h"

#include <cstring>

#include "engine/platform/registry.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/pref_factory.h"

namespace {

constexpr REGSAM kReadWrite = 0x20019 | 0x20006;  // read and write access
constexpr UINT kWarningTopMost = 0x30 | 0x40000;  // warning icon, top-most

}  // namespace

long Installer() {
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG err = RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvex", 0, nullptr, 0, kReadWrite, nullptr,
                              &key, &disposition);
    if (err != ERROR_SUCCESS) return err;
    if (disposition == REG_CREATED_NEW_KEY) {
        const char* version = kEngineVersionText;
        // A REG_SZ size counts the terminating zero, hence the extra byte. A key that already
        // existed keeps the text it has.
        RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                      static_cast<DWORD>(std::strlen(version) + 1));
        if (RegFlushKey(key) != ERROR_SUCCESS)
            MessageBox(
                nullptr,
                "You cannot write your own  registry file to ~/.Corvex (Linux) or ~/Library/Application "
                "Support/Corvex (Mac)?",
                "Corvex", kWarningTopMost);
    }
    return RegCloseKey(key);
}
