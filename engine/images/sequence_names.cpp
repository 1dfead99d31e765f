#include "engine/images/sequence_names.h"

#include <cctype>
#include <cstring>
#include <string>

void IncrementHFileName(RString& name) {
    std::string s(static_cast<const char*>(name));
    size_t slash = s.find_last_of("/\\");
    size_t dot = s.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = s.size();
    size_t first = dot;
    while (first > 0 && first > (slash == std::string::npos ? 0 : slash + 1) &&
           std::isdigit(static_cast<unsigned char>(s[first - 1])))
        first--;
    const int width = int(dot - first);
    // Digits beyond what a long long holds are carried as text.
    std::string digits = s.substr(first, dot - first);
    if (digits.empty()) digits = "0";
    int i = int(digits.size()) - 1;
    for (; i >= 0; i--) {
        if (digits[size_t(i)] == '9') {
            digits[size_t(i)] = '0';
            continue;
        }
        digits[size_t(i)]++;
        break;
    }
    if (i < 0) digits.insert(digits.begin(), '1');
    while (int(digits.size()) < width) digits.insert(digits.begin(), '0');
    name = (s.substr(0, first) + digits + s.substr(dot)).c_str();
}
