// Saving the document: the file name, numbered versions and their culling,
// the backup of the previous file, and the question before a document is
// replaced.

#include <cstdio>
#include <string>

#include "engine/images/sequence_names.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/prefs/recent_files.h"
#include "engine/scene/machine_token.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/open_file_dialog.h"
#include "engine/ui/room_manager.h"
#include "engine/ui/vu_cache.h"

namespace {

enum : int {
    kPrefAutoSave = 83,
    kPrefAutoInc = 86,
    kPrefAutoSaveEnable = 246,
    kPrefLimitEna = 248,
    kPrefLimitCnt = 249,
    kPrefSaveBackup = 251,
    kPrefAutoIncMin = 252,
    kSceneFolder = 3,  // element of preference 15
};

constexpr UINT kYesNoCancelQuestion = 0x0003 | 0x0020;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;
constexpr int kAnswerCancel = 2;
constexpr int kWriteAttempts = 3;

void Log(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

int Readable(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    fclose(f);
    return 1;
}

long FileLength(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fclose(f);
    return n;
}

// One less than the decimal number digits (no leading zeros, "0" for zero);
// false, leaving it unchanged, when it is 0. Names may end in more digits
// than any integer type holds, so versions are counted on the text.
bool DecrementDigits(std::string& digits) {
    if (digits == "0") return false;
    size_t i = digits.size();
    while (digits[--i] == '0') digits[i] = '9';
    digits[i]--;
    if (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    return true;
}

// Letters of i: base-26 digits A..Z, least significant first.
std::string VersionLetters(int i) {
    std::string out;
    do {
        out += char('A' + i % 26);
        i /= 26;
    } while (i > 0);
    return out;
}

}  // namespace

int CvxI::PerformSave(int mode) {
    if (fileName.Len() > 0 && mode == 0) {
        // A host reads back the file it named: a numbered version would be
        // written under another name, and older versions culled beside it.
        if (!saveUnderNameOnly && PrefI(kPrefAutoInc) && versionTimer.Read() >= PrefD(kPrefAutoIncMin) * 60.0)
            if (AdvanceFileVersion()) versionToCull = fileName;
    } else {
        RString proposed;
        if (fileName.Len() > 0) {
            proposed = fileName;
        } else {
            RString shot;
            GetShotName(0, shot);
            if (shot.Len() > 0) {
                RString drive, folder, name, ext;
                shot.SplitPath(&drive, &folder, &name, &ext);
                if (PrefListS(kPrefFolders, kSceneFolder).Len() > 0)
                    proposed.SPrintf("%s.cxi", static_cast<const char*>(name));
                else
                    proposed.SPrintf("%s%s%s.cxi", static_cast<const char*>(drive),
                                     static_cast<const char*>(folder), static_cast<const char*>(name));
            }
        }
        char chosen[261] = {};
        snprintf(chosen, sizeof chosen, "%s", static_cast<const char*>(proposed));
        static const char kFilter[] = "Corvex Files\0*.cxi\0";
        if (!MyOpenFile(1, chosen, 260, kFilter, "Corvex Save File Name", hMainWindow, 3)) return 0;
        fileName = chosen;
    }
    const RString target = fileName;
    // The previous file becomes the backup only once the new one is written
    // beside it, so the scene never goes missing from under its name. A
    // host's save makes none: a backup beside a host's temporary would
    // outlive it.
    RString backup;
    if (PrefI(kPrefSaveBackup) && !saveUnderNameOnly)
        backup.SPrintf("%s.bac", static_cast<const char*>(target));

    // Save-time state goes into the file only: its records are taken back
    // after the write.
    OwnWritesTakenBack saveTime(*this);
    auto takeBack = [&] {
        saveTime.TakeBack();
        GossipSelectionNotify(0);
    };
    SetSceneTime(0);
    LayoutToCXI(1);
    RoomManager(this).SaveRoomsToScene();
    SetI(toolMode, kClassScene, kScnView75);
    SetI(toolTarget, kClassScene, kScnView66);
    SetI(currentLayout, kClassScene, kScnView67);
    SetI(curFrame, kClassScene, kScnView98);
    SetRUID(CreatorID(), kClassScene, kScnWriterId);
    SetRUID(RUID_high_water, kClassScene, kScnHighWater);
    // Whole and absolute: the next open guesses moved files from it, which a
    // relative name or one holding "./" or "//" does not allow.
    SetS(AbsolutePath(target), kClassScene, kScnLastFileName);
    vucache.SaveAllWindows();
    vucache.SaveTo(this, 0);

    // A host carries the file's bytes alone: a mesh written out beside it
    // would be lost to the host and left behind in its folder.
    if (saveUnderNameOnly)
        KeepMeshGeometryInScene();
    else if (DeDupeMeshes() < 0) {
        takeBack();
        Log("The scene was not saved: the save was cancelled at the mesh de-duplication question.");
        return 0;
    }
    int ok = 0;
    for (int attempt = 0; attempt < kWriteAttempts && !ok; attempt++)
        ok = Save(target, backup.Len() > 0 ? static_cast<const char*>(backup) : nullptr);
    takeBack();
    if (!ok) {
        RString why;
        why.SPrintf("Couldn't save %s: %s", static_cast<const char*>(target), save_error_message);
        Log(why);
        return 0;
    }
    // The oldest kept version goes only once the new one is on disk (by
    // this save or, after one that failed, a later one under the same name):
    // the versions kept never drop below the number the user keeps.
    if (versionToCull.Len() > 0 && versionToCull.Cmp(fileName) == 0) CullSceneVersions();
    versionToCull.Clear();
    if (mode != 2) changeCount = 0;
    return 1;
}

int CvxI::SaveIfChangedOrCancel() {
    if (changeCount == 0) return 1;
    if (!(PrefI(kPrefAutoSaveEnable) == 1 && PrefI(kPrefAutoSave) >= 1 && fileName.Len() > 0)) {
        int answer = MessageBox(hMainWindow, "Scene changed, save file?", "Corvex", kYesNoCancelQuestion);
        if (answer == kAnswerNo) {
            changeCount = 0;
            return 1;
        }
        if (answer == kAnswerCancel) return 0;
        if (answer != kAnswerYes) {
            // Nobody answered (the library build has no dialogs): the document
            // is replaced without saving, and the log says so.
            Log("Scene changed, but no answer was given: the changes were not saved.");
            return 1;
        }
    }
    return PerformSave(0) ? 1 : 0;
}

void CvxI::NextFileVersion() {
    if (AdvanceFileVersion()) CullSceneVersions();
}

bool CvxI::AdvanceFileVersion() {
    if (fileName.Len() == 0) return false;
    const RString n = fileName;
    DropMRU(n);
    fileName = "";
    RString m = n;
    IncrementHFileName(m);
    if (FileLength(std::string(m)) > 0) {
        RString drive, folder, name, ext;
        n.SplitPath(&drive, &folder, &name, &ext);
        for (int i = 0;; i++) {
            m.SPrintf("%s%s%s_%s1%s", static_cast<const char*>(drive), static_cast<const char*>(folder),
                      static_cast<const char*>(name), VersionLetters(i).c_str(),
                      static_cast<const char*>(ext));
            if (!Readable(std::string(m))) break;
        }
    }
    fileName = m;
    versionTimer.Start();
    return true;
}

void CvxI::CullSceneVersions() {
    const int keep = PrefI(kPrefLimitCnt);
    if (!PrefI(kPrefLimitEna) || fileName.Len() == 0 || keep <= 1) return;
    RString drive, folder, name, ext;
    fileName.SplitPath(&drive, &folder, &name, &ext);
    const std::string full(name);
    size_t cut = full.size();
    while (cut > 0 && full[cut - 1] >= '0' && full[cut - 1] <= '9') cut--;
    const std::string base = full.substr(0, cut);
    const size_t width = full.size() - cut;
    const std::string head = std::string(drive) + std::string(folder) + base;
    // e runs from the current version v down: v - step.
    std::string e = full.substr(cut);
    size_t lead = e.find_first_not_of('0');
    e = lead == std::string::npos ? "0" : e.substr(lead);

    bool padded = false;
    for (int step = 1; DecrementDigits(e); step++) {
        auto candidate = [&]() {
            std::string number;
            if (padded)
                number = std::string(width > e.size() ? width - e.size() : 0, '0') + e;
            else if (e != "0")
                number = e;
            return std::make_pair(head + number + std::string(ext), number.size());
        };
        auto [path, len] = candidate();
        if (!Readable(path)) {
            if (padded || len >= width) return;
            padded = true;
            path = candidate().first;
            if (!Readable(path)) return;
        }
        if (step == keep) {
            if (RString(path.c_str()).ICmp(fileName) != 0) remove(path.c_str());
            return;
        }
    }
}
