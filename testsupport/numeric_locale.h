#pragma once
// A comma-decimal locale for the tests of number text: built once per
// process from the system's locale sources, since a fresh machine has only
// the C locales compiled.

#include <string>

namespace corvex::test {

// The locale's name, "de_DE.UTF-8"; "" (and why in *why) when localedef or
// the sources are missing. Only a setlocale under a LocalePathScope finds it.
std::string CommaLocale(std::string* why = nullptr);

// LOCPATH pointed at the folder CommaLocale built in, while the scope lives.
// Only around the calls that load the locale: glibc's newlocale leaks its
// copy of the path whenever LOCPATH is set.
class LocalePathScope {
public:
    LocalePathScope();
    ~LocalePathScope();
    LocalePathScope(const LocalePathScope&) = delete;
    LocalePathScope& operator=(const LocalePathScope&) = delete;
};

// For one test: the process's numeric locale (or, with all, every category)
// set to CommaLocale(); put back as it was on destruction.
class CommaNumericScope {
public:
    explicit CommaNumericScope(bool all = false);
    ~CommaNumericScope();
    CommaNumericScope(const CommaNumericScope&) = delete;
    CommaNumericScope& operator=(const CommaNumericScope&) = delete;

    // False when the locale could not be built or set; why() says which.
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

private:
    bool ok_ = false;
    bool all_ = false;
    std::string why_;
    std::string saved_;
};

}  // namespace corvex::test
