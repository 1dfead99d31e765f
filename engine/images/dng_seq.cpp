#include "engine/images/dng_seq.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A log line for a sequence whose first frame cannot be read; DNG stills
// themselves have no decoder in this build.
void LogUnreadable(const char* path, const RString& ext) {
    if (!loggia) return;
    RString msg;
    if (_stricmp(ext, ".dng") == 0)
        msg.SPrintf("DNG sequence not opened: this build has no DNG decoder for %s", path);
    else
        msg.SPrintf("DNG sequence not opened: %s could not be read as an image", path);
    loggia->ReportLogged(msg);
}

}  // namespace

int DNGSeqColumn(const RString& name) {
    const char* s = name;
    int run = 0;
    for (int i = name.Len() - 1; i >= 0; i--) {
        if (IsDigit(s[i])) {
            run++;
            // The run is complete when it reaches the start or a non-digit.
            if ((i == 0 || !IsDigit(s[i - 1])) && run >= 4) return i;
        } else {
            run = 0;
        }
    }
    return -1;
}

int DNGSeqPattern(int column, RString& name) {
    if (column < 0 || column >= name.Len()) return 0;
    std::string s(static_cast<const char*>(name));
    int n = 0;
    for (size_t i = size_t(column); i < s.size() && IsDigit(s[i]); i++, n++) s[i] = '#';
    name = s.c_str();
    return n;
}

int DNGSeqPatternMatch(const RString& pattern, const RString& name) {
    if (pattern.Len() != name.Len()) return 0;
    const char *p = pattern, *s = name;
    for (int i = 0; i < pattern.Len(); i++) {
        if (p[i] == '#' ? !IsDigit(s[i]) : p[i] != s[i]) return 0;
    }
    return 1;
}

int DNGSeqFrameNumber(int column, const RString& name) {
    if (column < 0 || column >= name.Len()) return 0;
    long long v = 0;
    for (const char* s = static_cast<const char*>(name) + column; IsDigit(*s); s++)
        v = std::min<long long>(v * 10 + (*s - '0'), INT_MAX);
    return int(v);
}

int DNGReader::Open(RString& name) {
    if (!name.Len()) return 0;
    RString drive, folder, base, ext;
    name.SplitPath(&drive, &folder, &base, &ext);
    numberColumn = DNGSeqColumn(base);
    if (numberColumn < 0) return 0;
    pattern = base;
    numberDigits = DNGSeqPattern(numberColumn, pattern);
    firstNumber = DNGSeqFrameNumber(numberColumn, base);

    std::string dir = std::string(static_cast<const char*>(drive)) + static_cast<const char*>(folder);
    if (dir.empty()) dir = "./";
    if (dir.back() != '/' && dir.back() != '\\') dir += '/';
    WIN32_FIND_DATA found;
    HANDLE h = FindFirstFile((dir + "*" + static_cast<const char*>(ext)).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    files.clear();
    do {
        RString d2, f2, foundBase, foundExt;
        RString(found.cFileName).SplitPath(&d2, &f2, &foundBase, &foundExt);
        if (!DNGSeqPatternMatch(pattern, foundBase)) continue;
        const long long index = (long long)DNGSeqFrameNumber(numberColumn, foundBase) - firstNumber;
        // The length is one past the highest index and must be an int too.
        if (index < 0 || index >= INT_MAX) continue;
        files[int32_t(index)] = dir + found.cFileName;
    } while (FindNextFile(h, &found));
    FindClose(h);

    // The opened file itself is entry 0.
    auto first = files.find(0);
    if (first == files.end()) return 0;
    ReaderControl none;
    none.depthCode = 0;
    ImgBuffer* image = GetStillImage(first->second.c_str(), none);
    if (!image) {
        LogUnreadable(first->second.c_str(), ext);
        return 0;
    }
    width = image->Wid();
    height = image->Hei();
    length = files.rbegin()->first + 1;
    aspect = height ? double(width) / double(height) : 0;
    image->OptRelease();
    CheckForMetadataFile(first->second.c_str());
    return 1;
}

ImgBuffer* DNGReader::Blank() { return width && height ? MakeEmptyImgBuffer(width, height) : nullptr; }

ImgBuffer* DNGReader::GetImage(int frame, ReaderControl& control) {
    if (frame < 0) return Blank();
    if (frame >= length) {
        if (length != 1) return Blank();
        frame = 0;  // a single still serves every frame of the shot
    }
    auto it = files.find(frame);
    if (it == files.end()) return Blank();
    ImgBuffer* image = GetStillImage(it->second.c_str(), control);
    if (!image) return Blank();
    AddAnyMetadata(image, frame);
    if (image->Wid() != width || image->Hei() != height) {
        image->OptRelease();
        return Blank();
    }
    return image;
}

char* DNGReader::ImageName(int frame) {
    auto it = files.find(frame);
    if (frame < 0 || frame >= length || it == files.end()) return nullptr;
    return strdup(it->second.c_str());
}

DNGReader* NewDNGReader() { return new (std::nothrow) DNGReader; }
