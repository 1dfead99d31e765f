/*
 * Pairs a shot's images with separate matte files and copies a matte into an image's alpha
 * channel. An Init call works out the naming pattern, either from a named alpha file or from the
 * image name plus the preference suffix, and sets kind once a wildcard search finds a matching
 * file. CheckSeparateAlpha then turns a frame or image name into an alpha file name by the rule
 * that kind selects, so Init must succeed first. AddAlphaToImage uses none of that stored state;
 * it loads the file it is given.
 */
#include "engine/images/separate_alpha.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/reader.h"
#include "engine/images/sequence_names.h"
#include "engine/images/still_images.h"
#include "engine/platform/files.h"
#include "engine/platform/text_utils.h"
#include "engine/prefs/prefs.h"

namespace {

constexpr int kPrefAlphaSuffix = 234;

// A plain range test also accepts negative char values, for which std::isdigit is undefined.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// digits is a minimum width: 7 at width 4 gives "0007", while 12345 at width 4 keeps its five
// digits.
std::string Padded(int number, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", digits, number);
    return buf;
}

}  // namespace

// Returns the length left after the trailing digits are cut. Callers compare it with the original
// length: equal means the name ends in no number. A name made of digits alone gives an empty out
// and 0.
int SeparateAlpha::TrimDigits(const RString& text, RString& out) {
    std::string s(static_cast<const char*>(text));
    while (!s.empty() && IsDigit(s.back())) s.pop_back();
    out = s.c_str();
    return out.Len();
}

// Finds the last run of at least four digits; shorter runs, such as version numbers, are passed
// over. In "shot0012_v2_000345.dng" the runs start at 4, 10 and 12, and the result is 12 with
// length 6. Without such a run it returns -1 and length 0.
int SeparateAlpha::DNGSeqColumn(const char* name, int* length) {
    int best = -1, bestLen = 0;
    const int n = int(std::strlen(name));
    for (int i = 0; i < n;) {
        if (!IsDigit(name[i])) {
            i++;
            continue;
        }
        int j = i;
        while (j < n && IsDigit(name[j])) j++;
        if (j - i >= 4) {
            best = i;
            bestLen = j - i;
        }
        i = j;
    }
    if (length) *length = best >= 0 ? bestLen : 0;
    return best;
}

int SeparateAlpha::InitSeparateAlpha(const RString& imageName, int k, const RString& alphaName) {
    // Cleared first, so that after a failed Init CheckSeparateAlpha returns 0 instead of using the
    // previous pattern.
    kind = 0;
    named = alphaName.Len() ? 1 : 0;
    if (!imageName.Len()) return 0;
    if (k == 1) return InitSeparateIFLAlpha(imageName, alphaName);
    if (k == 2) return InitSeparateDNGAlpha(imageName, alphaName);
    if (k == 3) return InitSeparateMOVAlpha(imageName, alphaName);
    return 0;
}

int SeparateAlpha::CheckSeparateAlpha(int frame, const RString& imageName, RString& alphaName) {
    switch (kind) {
        case 1:
            return CheckSeparateIFLAlpha(imageName, alphaName);
        case 2:
            return CheckSeparateDNGAlpha(imageName, alphaName);
        case 3:
            return CheckSeparateMOVAlpha(frame, alphaName);
        default:
            return 0;
    }
}

int SeparateAlpha::InitSeparateIFLAlpha(const RString& imageName, const RString& alphaName) {
    RString drive, folder, base, ext, result;
    if (alphaName.Len()) {
        if (!FileExists(alphaName)) return 0;
        alphaName.SplitPath(&drive, &folder, &base, &ext);
        suffix = ext;
        // Without a trailing number there is nothing to vary from frame to frame.
        if (TrimDigits(base, result) == base.Len()) return 0;
    } else {
        imageName.SplitPath(&drive, &folder, &base, &ext);
        RString pref = PrefS(kPrefAlphaSuffix);
        if (!pref.Len()) return 0;
        RString pd, pf, pn, pe;
        pref.SplitPath(&pd, &pf, &pn, &pe);
        suffix = pe.Len() ? pe : ext;
        if (TrimDigits(base, result) == base.Len()) return 0;
        std::string r(static_cast<const char*>(result));
        // Keeps a dot separator next to the number: "shot.0001.png" with the preference "_a.tif"
        // trims to "shot.", becomes "shot_a.", and frame 0001 is then sought as "shot_a.0001.tif".
        if (!r.empty() && r.back() == '.') {
            r.pop_back();
            r += static_cast<const char*>(pn);
            r += '.';
        } else {
            r += static_cast<const char*>(pn);
        }
        result = r.c_str();
    }
    prefix.MakePath(&drive, &folder, &result, nullptr);
    if (AnyExists(1)) {
        kind = 1;
        return 1;
    }
    return 0;
}

// Unlike the other two kinds, prefix holds a complete file name here, with numStart and numDigits
// marking the digits to replace. The image's own number is located by imgColumn and imgDigits, so
// the two numbers may sit at different columns.
int SeparateAlpha::InitSeparateDNGAlpha(const RString& imageName, const RString& alphaName) {
    prefix = alphaName;
    imgColumn = DNGSeqColumn(imageName, &imgDigits);
    if (imgColumn < 0) return 0;
    if (alphaName.Len()) {
        if (!FileExists(alphaName)) return 0;
    } else {
        RString pref = PrefS(kPrefAlphaSuffix);
        if (!pref.Len()) return 0;
        RString drive, folder, base, ext, pd, pf, n, e;
        pref.SplitPath(&pd, &pf, &n, &e);
        if (!e.Len()) e = "png";
        // The default above has no dot, and the names below are joined without adding one.
        if (e[0] != '.') {
            RString dotted(".");
            dotted += e;
            e = dotted;
        }
        imageName.SplitPath(&drive, &folder, &base, &ext);
        RString name = base;
        name += n;
        prefix.MakePath(&drive, &folder, &name, &e);
        numStart = DNGSeqColumn(prefix, &numDigits);
        if (numStart >= 0 && AnyExists(2)) {
            kind = 2;
            return 1;
        }
        // Second form: the suffix goes before the number.
        std::string full(static_cast<const char*>(imageName));
        // With "shot_0001.dng" and the suffix "_matte", B is "shot_", D is "0001" and A ends up
        // empty. The leading separator moves behind the word, S being "_" and R "matte", which
        // gives "shot_matte_0001.png".
        std::string B = full.substr(0, size_t(imgColumn)),
                    D = full.substr(size_t(imgColumn), size_t(imgDigits));
        std::string A = full.substr(size_t(imgColumn + imgDigits));
        size_t dot = A.find_last_of('.');
        if (dot != std::string::npos) A.resize(dot);
        std::string N(static_cast<const char*>(n)), S, R = N;
        if (!N.empty() && std::strchr(" -._", N[0])) {
            S = N.substr(0, 1);
            R = N.substr(1);
        }
        prefix = (B + R + A + S + D + static_cast<const char*>(e)).c_str();
    }
    // Located afresh because the digits may have moved within the new prefix.
    numStart = DNGSeqColumn(prefix, &numDigits);
    if (numStart >= 0 && AnyExists(2)) {
        kind = 2;
        return 1;
    }
    return 0;
}

// numStart is a file number here, not a column: the number that belongs to frame 0. A named
// "matte0101.tif" gives numStart 101 and numDigits 4, so frame 5 maps to "matte0106.tif".
int SeparateAlpha::InitSeparateMOVAlpha(const RString& imageName, const RString& alphaName) {
    RString drive, folder, base, ext;
    if (alphaName.Len()) {
        if (!FileExists(alphaName)) return 0;
        alphaName.SplitPath(&drive, &folder, &base, &ext);
        suffix = ext;
        std::string digits = TrailingDigits(base);
        numDigits = int(digits.size());
        if (numDigits == 0) return 0;
        RString trimmed;
        TrimDigits(base, trimmed);
        prefix.MakePath(&drive, &folder, &trimmed, nullptr);
        numStart = DigitsValue(digits);
    } else {
        RString pref = PrefS(kPrefAlphaSuffix);
        if (!pref.Len()) return 0;
        RString pd, pf, pn, pe;
        pref.SplitPath(&pd, &pf, &pn, &pe);
        suffix = pe;
        imageName.SplitPath(&drive, &folder, &base, &ext);
        RString name = base;
        name += pn;
        prefix.MakePath(&drive, &folder, &name, nullptr);
        bool found = false;
        // With no file named, the padding and first number are found by trial: widths 1 to 6, and
        // 0 before 1 at each width. A sequence that starts at another number is not found this
        // way.
        for (int digits = 1; digits <= 6 && !found; digits++) {
            for (int start = 0; start <= 1 && !found; start++) {
                if (LookFor(digits, start)) {
                    numStart = start;
                    numDigits = digits;
                    found = true;
                }
            }
        }
        if (!found) return 0;
    }
    // Also records the highest file number, which LookFor does not do.
    if (AnyExists(3)) {
        kind = 3;
        return 1;
    }
    return 0;
}

int SeparateAlpha::CheckSeparateIFLAlpha(const RString& imageName, RString& out) {
    RString drive, folder, base, ext;
    imageName.SplitPath(&drive, &folder, &base, &ext);
    out = prefix;
    // The digits are copied as text, so the alpha files must use the same zero padding as the
    // images.
    out += TrailingDigits(base).c_str();
    out += suffix;
    // A frame past the end of the alpha files has no matte of its own.
    return FileExists(out) ? 1 : 0;
}

int SeparateAlpha::CheckSeparateDNGAlpha(const RString& imageName, RString& out) {
    std::string img(static_cast<const char*>(imageName)), pre(static_cast<const char*>(prefix));
    // The columns were measured on the name given to Init; a shorter name passed now would put
    // substr out of range.
    if (imgColumn < 0 || size_t(imgColumn + imgDigits) > img.size() || numStart < 0 ||
        size_t(numStart + numDigits) > pre.size()) {
        out = "";
        return 0;
    }
    std::string number = img.substr(size_t(imgColumn), size_t(imgDigits));
    out = (pre.substr(0, size_t(numStart)) + number + pre.substr(size_t(numStart + numDigits))).c_str();
    return FileExists(out) ? 1 : 0;
}

int SeparateAlpha::CheckSeparateMOVAlpha(int frame, RString& out) {
    out = prefix;
    // Added in 64 bits, since frame plus numStart can exceed the int range; a sum outside
    // 0..INT_MAX puts no digits in the name.
    long long number = (long long)frame + numStart;
    out += number >= 0 && number <= INT_MAX ? Padded(int(number), numDigits).c_str() : "";
    out += suffix;
    return FileExists(out) ? 1 : 0;
}

// Relies on prefix and suffix being set already by the caller.
int SeparateAlpha::LookFor(int digits, int number) {
    RString name = prefix;
    name += Padded(number, digits).c_str();
    name += suffix;
    return FileExists(name) ? 1 : 0;
}

void SeparateAlpha::SetTemplateIFL(RString& out) {
    out = prefix;
    out += "*";
    out += suffix;
}

void SeparateAlpha::SetTemplateMOV(RString& out) { SetTemplateIFL(out); }

// Replaces the marked digits with the wildcard, so "shot_0001_a.png" becomes "shot_*_a.png".
void SeparateAlpha::SetTemplateDNG(RString& out) {
    std::string pre(static_cast<const char*>(prefix));
    if (numStart < 0 || size_t(numStart + numDigits) > pre.size()) {
        out = prefix;
        return;
    }
    out = (pre.substr(0, size_t(numStart)) + "*" + pre.substr(size_t(numStart + numDigits))).c_str();
}

// A first match is enough for a result of 1; the loop goes on to collect the highest number into
// maxNumber and its original text, padding included, into maxNumberText.
int SeparateAlpha::AnyExists(int k) {
    RString pattern;
    if (k == 1)
        SetTemplateIFL(pattern);
    else if (k == 2)
        SetTemplateDNG(pattern);
    else if (k == 3)
        SetTemplateMOV(pattern);
    else
        return 0;
    RString drive, folder, base, ext;
    pattern.SplitPath(&drive, &folder, &base, &ext);
    // The search reports names without their folder, so the star's position is measured in the
    // file part alone.
    std::string file = std::string(static_cast<const char*>(base)) + static_cast<const char*>(ext);
    size_t star = file.find('*');
    if (star == std::string::npos) return 0;
    const size_t head = star, tail = file.size() - star - 1;
    WIN32_FIND_DATA data;
    HANDLE h = FindFirstFile(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) return 0;
    maxNumber = 0;
    do {
        std::string match(data.cFileName);
        // Windows also matches wildcards against short 8.3 names, so the long name reported may
        // not fit the pattern. The test keeps the unsigned subtraction below from wrapping. For
        // "shot_*.tif", head is 5 and tail 4, and "shot_0042.tif" leaves "0042".
        if (match.size() < head + tail) continue;
        std::string middle = match.substr(head, match.size() - head - tail);
        int number = DigitsValue(middle);
        if (number > maxNumber) {
            maxNumber = number;
            maxNumberText = middle.c_str();
        }
    } while (FindNextFile(h, &data));
    FindClose(h);
    return 1;
}

// Returns 1 once the matte is copied. A matte that cannot be loaded or differs in size gives 0
// before image is touched, as nothing here rescales.
int SeparateAlpha::AddAlphaToImage(const char* alphaFile, ImgBuffer* image) {
    if (!alphaFile || !image) return 0;
    ReaderControl plain;
    // Asks for 8-bit samples, matching the byte buffers used for the rows.
    plain.depthCode = 0;
    ImgBuffer* alpha = GetStillImage(alphaFile, plain);
    if (!alpha) return 0;
    const int w = image->Wid(), h = image->Hei();
    if (alpha->Wid() != w || alpha->Hei() != h) {
        alpha->OptRelease();
        return 0;
    }
    image->SetAlphaMode(1);
    // The extra byte keeps the buffers non-empty even at width 0.
    std::vector<unsigned char> grey(size_t(w) + 1), colour(size_t(w) * 3 + 1);
    for (int y = 0; y < h; y++) {
        unsigned char probe;
        // Reads one pixel to learn whether the matte delivers single-channel rows. If not, the row
        // is read as three bytes per pixel and the middle one serves as alpha: pixel 2 takes byte
        // 7.
        if (alpha->GetMonoPix(0, y, 1, &probe)) {
            alpha->GetMonoPix(0, y, w, grey.data());
        } else {
            alpha->GetPix(0, y, w, colour.data());
            for (int x = 0; x < w; x++) grey[size_t(x)] = colour[size_t(x) * 3 + 1];
        }
        image->SetAlpha(0, y, w, grey.data());
    }
    alpha->OptRelease();
    return 1;
}
