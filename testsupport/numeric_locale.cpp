/*
 * Gives tests a German locale built on demand with localedef, outside the system's own locale
 * folders. CommaLocale tries the build once per process and remembers the name or the reason for
 * failure. CommaNumericScope switches the C locale to it and later restores the old one, holding a
 * LocalePathScope meanwhile so that setlocale finds the folder.
 */
#include "testsupport/numeric_locale.h"

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace corvex::test {

namespace {

constexpr const char* kName = "de_DE.UTF-8";

// Beside the test program, so that every test process of one build shares it.
std::string LocaleFolder() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink writes no terminator, so n bounds the string; if it fails, the fallback leads to
    // /tmp/test-locales.
    std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string("/tmp/x");
    dir.erase(dir.rfind('/'));
    return dir + "/test-locales";
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The folder CommaLocale built in; empty until it has.
std::string& BuiltIn() {
    static std::string folder;
    return folder;
}

}  // namespace

std::string CommaLocale(std::string* why) {
    static std::once_flag once;
    static std::string built, failure;
    std::call_once(once, [] {
        if (!Exists("/usr/share/i18n/locales/de_DE") || !Exists("/usr/share/i18n/charmaps/UTF-8.gz")) {
            failure = "the locale sources are missing (Debian's locales package)";
            return;
        }
        const std::string dir = LocaleFolder();
        const std::string target = dir + "/" + kName;
        if (!Exists(target + "/LC_NUMERIC")) {
            // Built under a name of this process's own and renamed into place:
            // test processes of one build run side by side.
            mkdir(dir.c_str(), 0755);
            const std::string temp = dir + "/building." + std::to_string(getpid());
            const std::string cmd = "localedef -i de_DE -f UTF-8 '" + temp + "' >/dev/null 2>&1";
            const int rc = std::system(cmd.c_str());
            // The file decides, not the exit status, since localedef can return nonzero for mere
            // warnings after writing a usable locale.
            if (!Exists(temp + "/LC_NUMERIC")) {
                failure = "localedef could not build " + std::string(kName) + " (status " +
                          std::to_string(rc) + ")";
                std::system(("rm -rf '" + temp + "'").c_str());
                return;
            }
            // The rename fails when another process has already put its filled folder there; that
            // copy serves as well, so the temporary one is dropped.
            if (std::rename(temp.c_str(), target.c_str()) != 0)
                std::system(("rm -rf '" + temp + "'").c_str());
        }
        BuiltIn() = dir;
        built = kName;
    });
    if (why) *why = failure;
    return built;
}

LocalePathScope::LocalePathScope() {
    CommaLocale();
    if (!BuiltIn().empty()) setenv("LOCPATH", BuiltIn().c_str(), 1);
}

LocalePathScope::~LocalePathScope() { unsetenv("LOCPATH"); }

CommaNumericScope::CommaNumericScope(bool all) : all_(all) {
    const int category = all ? LC_ALL : LC_NUMERIC;
    const char* now = std::setlocale(category, nullptr);
    // Copied at once, because a later setlocale call may overwrite the returned string.
    saved_ = now ? now : "C";
    const std::string name = CommaLocale(&why_);
    if (name.empty()) return;
    // LOCPATH matters while setlocale loads the locale; path unsets it when the constructor ends,
    // and the loaded locale stays in effect.
    const LocalePathScope path;
    if (!std::setlocale(category, name.c_str())) {
        why_ = "setlocale refused " + name;
        return;
    }
    ok_ = true;
}

CommaNumericScope::~CommaNumericScope() { std::setlocale(all_ ? LC_ALL : LC_NUMERIC, saved_.c_str()); }

}  // namespace corvex::test
