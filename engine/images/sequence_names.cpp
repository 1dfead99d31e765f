#include "engine/images/sequence_names.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Start of the file part and the position of its extension's dot (its end
// when it has none).
void FileParts(const std::string& s, size_t* fileStart, size_t* dot) {
    size_t slash = s.find_last_of("/\\");
    *fileStart = slash == std::string::npos ? 0 : slash + 1;
    size_t d = s.find_last_of('.');
    *dot = d == std::string::npos || d < *fileStart ? s.size() : d;
}

// Adds delta (+1 or -1) to the trailing number of the file part's name,
// keeping at least its digit count; false when the result would be negative.
bool StepHFileName(RString& name, int delta) {
    std::string s(static_cast<const char*>(name));
    size_t fileStart, dot;
    FileParts(s, &fileStart, &dot);
    size_t first = dot;
    while (first > fileStart && IsDigit(s[first - 1])) first--;
    const size_t width = dot - first;
    // Digits beyond what a long long holds are carried as text.
    std::string digits = s.substr(first, width);
    if (digits.empty()) digits = "0";
    int i = int(digits.size()) - 1;
    if (delta > 0) {
        for (; i >= 0 && digits[size_t(i)] == '9'; i--) digits[size_t(i)] = '0';
        if (i < 0)
            digits.insert(digits.begin(), '1');
        else
            digits[size_t(i)]++;
    } else {
        if (digits.find_first_not_of('0') == std::string::npos) return false;
        for (; digits[size_t(i)] == '0'; i--) digits[size_t(i)] = '9';
        digits[size_t(i)]--;
    }
    while (digits.size() < width) digits.insert(digits.begin(), '0');
    name = (s.substr(0, first) + digits + s.substr(dot)).c_str();
    return true;
}

}  // namespace

std::string TrailingDigits(const char* text) {
    size_t n = std::strlen(text), first = n;
    while (first > 0 && IsDigit(text[first - 1])) first--;
    return std::string(text + first, n - first);
}

int DigitsValue(const std::string& digits) {
    long long v = 0;
    for (char c : digits) {
        if (!IsDigit(c)) break;
        v = std::min<long long>(v * 10 + (c - '0'), INT_MAX);
    }
    return int(v);
}

void IncrementHFileName(RString& name) { StepHFileName(name, 1); }

bool DecrementHFileName(RString& name) { return StepHFileName(name, -1); }

void IncrementFileName(RString& name) {
    std::string s(static_cast<const char*>(name));
    size_t fileStart, dot;
    FileParts(s, &fileStart, &dot);
    size_t i = dot;
    while (i > fileStart && IsDigit(s[i - 1])) {
        if (s[i - 1] != '9') {
            s[i - 1]++;
            name = s.c_str();
            return;
        }
        s[i - 1] = '0';
        i--;
    }
    s.insert(i, 1, '1');
    name = s.c_str();
}

bool DecrementFileName(RString& name) {
    std::string s(static_cast<const char*>(name));
    if (s.find('.') == std::string::npos) return false;
    size_t fileStart, dot;
    FileParts(s, &fileStart, &dot);
    // Zeros already turned to nines stay so when the step fails, as the
    // in-place step always left them.
    bool ok = false;
    for (size_t i = dot; i > 0; i--) {
        char& c = s[i - 1];
        if (!IsDigit(c)) break;
        if (c != '0') {
            c--;
            ok = true;
            break;
        }
        c = '9';
    }
    name = s.c_str();
    return ok;
}

void ReplaceExtension(RString& name, const char* ext) {
    std::string s(static_cast<const char*>(name));
    size_t fileStart, dot;
    FileParts(s, &fileStart, &dot);
    name = (s.substr(0, dot) + "." + ext).c_str();
}
