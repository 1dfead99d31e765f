#include "engine/images/image_lists.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/images/file_bytes.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/img_views.h"
#include "engine/images/sequence_names.h"
#include "engine/images/still_images.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/threads.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/ui/open_file_dialog.h"

namespace {

constexpr int kPrefWriteIFL = 60;
constexpr char kRepairTitle[] = "Corvex Image Sequence Reader";
constexpr UINT kOkCancel = 1;
constexpr UINT kOkExclamation = 0x30;
constexpr UINT kYesNoCancel = 3;
constexpr int kAnswerCancel = 2;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

bool CanOpen(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// The frame rate an image's metadata states; keeps rate when it states none.
double RateFromMeta(ImgBuffer* image, double rate) {
    if (image->MetaPresent("rational_framesPerSecond")) {
        double num = 0, den = 0;
        if (std::sscanf(image->MetaValue("rational_framesPerSecond"), "%lg/%lg", &num, &den) == 2 && den > 0)
            rate = num / den;
    } else {
        for (const char* key : {"double_framesPerSecond", "float_framesPerSecond", "framesPerSecond"}) {
            if (!image->MetaPresent(key)) continue;
            if (std::sscanf(image->MetaValue(key), "%lg", &rate) != 1) rate = 0;
            break;
        }
    }
    if (!std::isfinite(rate) || rate < 0) rate = 0;
    return rate;
}

// a < b for decimal digit runs of any length (leading zeros allowed).
bool NumberBelow(const std::string& a, const std::string& b) {
    const size_t za = std::min(a.find_first_not_of('0'), a.size());
    const size_t zb = std::min(b.find_first_not_of('0'), b.size());
    const size_t la = a.size() - za, lb = b.size() - zb;
    if (la != lb) return la < lb;
    return a.compare(za, la, b, zb, lb) < 0;
}

// The first file beside missing that continues its numbering: the same text
// before and after the frame number (the digits before the extension), a
// higher number. Empty when there is none, so the sequence simply ended.
std::string FrameAfterGap(const char* missing) {
    const std::string path(missing);
    const size_t slash = path.find_last_of("/\\");
    const size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < fileStart) dot = path.size();
    size_t first = dot;
    while (first > fileStart && path[first - 1] >= '0' && path[first - 1] <= '9') first--;
    if (first == dot) return {};
    const std::string folder = fileStart ? path.substr(0, fileStart) : std::string("./");
    const std::string head = path.substr(fileStart, first - fileStart), tail = path.substr(dot);
    const std::string number = path.substr(first, dot - first);
    WIN32_FIND_DATA found;
    HANDLE h = FindFirstFile((folder + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string best, bestNumber;
    do {
        const std::string name(found.cFileName);
        if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!NumberBelow(number, digits)) continue;
        if (best.empty() || NumberBelow(digits, bestNumber)) {
            best = name;
            bestNumber = digits;
        }
    } while (FindNextFile(h, &found));
    FindClose(h);
    return best.empty() ? best : path.substr(0, fileStart) + best;
}

// A sequence ends at its first missing number; when later numbers exist the
// shot is shorter than the footage. The text saying so (empty when the
// sequence simply ended) goes to the log here and to the user when the shot is
// opened (Repair).
RString SequenceGapNote(const RString& firstName, int frames, const RString& missing) {
    RString msg;
    const std::string later = FrameAfterGap(missing);
    if (later.empty()) return msg;
    msg.SPrintf(
        "Image sequence %s ends after %d frames: %s is missing, so %s and the frames after it are not read",
        static_cast<const char*>(firstName), frames, static_cast<const char*>(missing), later.c_str());
    if (loggia) loggia->ReportLogged(msg);
    return msg;
}

}  // namespace

IFLReader* NewIFLReader() { return new (std::nothrow) IFLReader; }

int IFLReader::Read(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return 0;
    listPath = path;
    // Lines of any length: a long name is never cut.
    std::string line;
    int c;
    bool any = false;
    auto take = [&]() {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (!line.empty() && line[0] == ';') {
            if (line.rfind("; RESIZE", 0) == 0)
                padMode = 3;
            else if (line.rfind("; PADDBL", 0) == 0)
                padMode = 2;
            else if (line.rfind("; PAD", 0) == 0)
                padMode = 1;
        } else {
            names.emplace_back(line.c_str());
        }
        line.clear();
    };
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        line.push_back(char(c));
        if (c == '\n') {
            take();
            any = false;
        }
    }
    if (any) take();
    std::fclose(f);
    return 1;
}

int IFLReader::Write(const char* path) {
    file_bytes::ReplacingFile file(path);
    FILE* f = file.get();
    if (!f) return 0;
    static const char* const kDirectives[] = {nullptr, "; PAD", "; PADDBL", "; RESIZE"};
    int mode = padMode;
    bool ok = true;
    if (mode >= 1 && mode <= 3) ok = std::fprintf(f, "%s\n", kDirectives[mode]) > 0;
    for (const RString& n : names) ok = ok && std::fprintf(f, "%s\n", static_cast<const char*>(n)) >= 0;
    return ok && file.Commit() ? 1 : 0;
}

int IFLReader::Open(RString& name) {
    if (!name.Len()) return 0;
    RString drive, folder, base, ext;
    name.SplitPath(&drive, &folder, &base, &ext);
    if (_stricmp(ext, ".ifl") != 0) {
        RString next = name;
        for (;;) {
            if (!CanOpen(next)) {
                Sleep(25);
                if (!CanOpen(next)) break;
            }
            names.push_back(next);
            IncrementFileName(next);
        }
        if (names.empty()) return 0;
        gapNote = SequenceGapNote(names[0], int(names.size()), next);
    } else {
        if (!Read(name) || names.empty()) return 0;
        // A relative entry is the list's own: taken against the working
        // folder it would read whatever file the program's start left there.
        RString listDrive, listFolder;
        name.SplitPath(&listDrive, &listFolder, nullptr, nullptr);
        const std::string listDir = std::string(listDrive) + static_cast<const char*>(listFolder);
        for (RString& entry : names) {
            const char* e = entry;
            if (*e && *e != '/' && *e != '\\' && !(e[0] && e[1] == ':') && !listDir.empty())
                entry = (listDir + e).c_str();
        }
        if (!CanOpen(names[0])) {
            RString d, f, n, e, moved;
            names[0].SplitPath(&d, &f, &n, &e);
            moved.MakePath(&listDrive, &listFolder, &n, &e);
            if (CanOpen(moved)) {
                for (RString& entry : names) {
                    entry.SplitPath(&d, &f, &n, &e);
                    entry.MakePath(&listDrive, &listFolder, &n, &e);
                }
                saveName = name;
                repairState = 1;
            }
        }
    }

    if (padMode != 0) {
        CheckSizes();
    } else {
        ReaderControl plain;
        plain.depthCode = 0;
        ImgBuffer* first = GetStillImage(names[0], plain);
        if (!first) return 0;
        width = first->Wid();
        height = first->Hei();
        length = int32_t(names.size());
        aspect = height ? double(width) / double(height) : 0;
        double pixelAspect = 0;
        if (first->MetaPresent("pixelAspect") &&
            std::sscanf(first->MetaValue("pixelAspect"), "%lg", &pixelAspect) == 1 && pixelAspect > 0)
            aspect *= pixelAspect;
        rate = RateFromMeta(first, rate);
        first->OptRelease();
    }
    // The list is written, and the name replaced, only for a sequence that
    // opened: a failed open leaves no list behind and the name as it was.
    // Nor for one cut short by a hole: its list would stand for the names
    // before the hole (one name being a still, repeated for every frame) and
    // would overwrite a list a scene may hold for the whole footage; the
    // numbered name keeps the frames past the hole unreadable.
    if (_stricmp(ext, ".ifl") != 0 && PrefI(kPrefWriteIFL) && !gapNote.Len()) {
        RString list, iflExt(".ifl");
        list.MakePath(&drive, &folder, &base, &iflExt);
        name = list;
        if (!Write(list)) {
            saveName = list;
            repairState = 2;
        }
    }
    CheckForMetadataFile(name);
    names[0].SplitPath(&drive, &folder, &base, &ext);
    suggStart = DigitsValue(TrailingDigits(base));
    return 1;
}

void IFLReader::CheckSize(int index) {
    if (index < 0 || size_t(index) >= names.size()) return;
    if (sizes.size() < names.size()) sizes.resize(names.size(), {0, 0});
    ReaderControl plain;
    plain.depthCode = 0;
    ImgBuffer* image = GetStillImage(names[size_t(index)], plain);
    sizes[size_t(index)] =
        image ? std::make_pair(int32_t(image->Wid()), int32_t(image->Hei())) : std::make_pair(0, 0);
    if (image) image->OptRelease();
}

void IFLReader::CheckSizes() {
    if (sizes.size() != names.size()) {
        sizes.assign(names.size(), {0, 0});
        for (size_t i = 0; i < names.size(); i++) CheckSize(int(i));
    }
    int32_t maxW = 0, maxH = 0, minW = 1000000, minH = 1000000;
    for (const auto& s : sizes) {
        maxW = std::max(maxW, s.first);
        maxH = std::max(maxH, s.second);
        minW = std::min(minW, s.first);
        minH = std::min(minH, s.second);
    }
    width = maxW;
    height = maxH;
    length = int32_t(names.size());
    aspect = height ? double(width) / double(height) : 0;
    padMode = minW != maxW || minH != maxH ? 1 : 0;
}

ImgBuffer* IFLReader::GetImage(int frame, ReaderControl& control) {
    // A numbered sequence is its files up to the first number missing: a
    // frame past them is a file that is not there, not a blank frame and not
    // the one file it has, which a still's list of one name stands for.
    const bool sequence = !listPath.Len();
    if (frame >= 0 && size_t(frame) >= names.size() && sequence) return nullptr;
    if (frame < 0 || (size_t(frame) >= names.size() && names.size() != 1))
        return width && height ? MakeEmptyImgBuffer(width, height) : nullptr;
    const size_t index = names.size() == 1 ? 0 : size_t(frame);
    ImgBuffer* image = GetStillImage(names[index], control);
    if (!image) return nullptr;
    AddAnyMetadata(image, int(index));
    const int w = image->Wid(), h = image->Hei();
    if (w == width && h == height) return image;
    if (w > width || h > height) {
        image->OptRelease();
        return MakeEmptyImgBuffer(width, height);
    }
    ImgBuffer* padded = EncapsulateImgBuffer(image, width, height, (width - w) / 2, (height - h) / 2);
    if (!padded) {
        image->OptRelease();
        return nullptr;
    }
    int none = 0;
    padMode.compare_exchange_strong(none, 1);
    return padded;
}

char* IFLReader::ImageName(int frame) {
    if (frame < 0 || size_t(frame) >= names.size()) return nullptr;
    return strdup(names[size_t(frame)]);
}

int IFLReader::Repair(HWND window, RString& name) {
    if (gapNote.Len()) {
        MessageBox(window, gapNote, kRepairTitle, kOkExclamation);
        gapNote.Clear();
    }
    if (repairState == 0) return 0;
    UINT buttons = kOkCancel;
    if (repairState == 1) {
        int answer =
            MessageBox(window,
                       "The IFL's images are not at their original locations,\rbut have been found with the "
                       "IFL itself. \rRe-write the IFL?",
                       kRepairTitle, kYesNoCancel);
        if (answer == kAnswerCancel) return -1;
        // The user's list is rewritten only on a clear yes.
        if (answer != kAnswerYes) return 0;
        if (Write(saveName)) return 0;
        buttons = kYesNoCancel;
    }
    for (;;) {
        int answer = MessageBox(window, "The IFL file could not be written, select a new location?\r",
                                kRepairTitle, buttons);
        if (answer == kAnswerCancel) return -1;
        if (answer == kAnswerNo) return 0;
        RString chosen = saveName;
        if (!MyOpenFile(1, chosen, 260, "IFL File\0*.ifl\0", "Select IFL to create", window, -1)) return 0;
        if (Write(chosen)) {
            name = chosen;
            return 1;
        }
    }
}
