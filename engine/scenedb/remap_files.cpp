// Finding the outside files of a scene that has moved: every file reference
// whose file is missing is guessed from where the scene was saved and where
// it is now, searched for below the scene's folder, and only then asked for.

#include "engine/scenedb/remap_files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/lens/cali_manager.h"
#include "engine/mesh/mesh_texture.h"
#include "engine/phases/phase.h"
#include "engine/phases/phase_access.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/text_utils.h"
#include "engine/platform/threads.h"
#include "engine/platform/window.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/open_file_dialog.h"

// The phase kind whose parameter 0 names the movie it writes.
constexpr int kViewShiftPhaseKind = 51;

namespace {

// Preference numbers read by RemapFileName once its guesses have failed: the first for files the
// scene reads, the second for files it writes.
enum : int {
    kPrefAskMissingFiles = 383,
    kPrefAskMissingSaveFiles = 384,
};

// One walk's answers; emptied at the end of every walk.
struct RemapWalk {
    std::vector<std::pair<std::string, std::string>> table;  // missing, replacement
    // The last file chosen in a dialog during this walk; its folder is tried for later missing
    // files, so one answer can settle a whole folder of footage.
    std::string lastPicked;
    bool paused = false;
};
// Set only while RemapFiles runs and null otherwise, when RemapFileName uses a walk of its own
// that lasts for one call.
RemapWalk* walk = nullptr;

bool IsSep(char c) { return c == '/' || c == '\\'; }

bool Exists(const std::string& p) { return !p.empty() && FileExists(p.c_str()); }

// Drive and folder of path (through its last separator).
std::string FolderOf(const std::string& p) {
    size_t at = p.find_last_of("/\\");
    // The separator stays on the result, so a name can be appended directly; a bare name gives an
    // empty folder.
    return at == std::string::npos ? std::string() : p.substr(0, at + 1);
}

std::string NameAndExt(const std::string& p) {
    size_t at = p.find_last_of("/\\");
    return at == std::string::npos ? p : p.substr(at + 1);
}

// Depth counts from 0 at the starting folder, and seen is shared by the whole recursion, so links
// that form a loop still end.
bool SearchBelow(const std::string& folder, const std::string& name, std::string& out, int depth,
                 std::set<std::pair<dev_t, ino_t>>& seen) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // A folder met twice (through a link) is searched once.
    if (!seen.insert({st.st_dev, st.st_ino}).second) return false;
    // The folder itself is tested before its subfolders, so a file near the top wins over one
    // deeper in the same branch.
    if (Exists(folder + name)) {
        out = folder + name;
        return true;
    }
    // Tested after the name, so a folder at level 16 is still looked into but nothing below it is.
    if (depth >= kSearchDepth) return false;
    DIR* d = opendir(folder.c_str());
    if (!d) return false;
    std::vector<std::string> subs;
    while (dirent* e = readdir(d)) {
        // Skips "." and "..", which would lead back up or round again, and hidden folders with
        // them.
        if (e->d_name[0] == '.') continue;
        struct stat sub;
        std::string p = folder + e->d_name;
        if (stat(p.c_str(), &sub) == 0 && S_ISDIR(sub.st_mode)) subs.push_back(p + "/");
    }
    // The subfolders are collected first and the handle closed before going down, so a deep search
    // keeps no chain of open directories.
    closedir(d);
    for (const std::string& s : subs)
        if (SearchBelow(s, name, out, depth + 1, seen)) return true;
    return false;
}

}  // namespace

// With saved "/old/job/a/s.x", missing "/old/job/img/1.png" and now "/new/job/a/s.x", the shared
// folder is "/old/job/". The rest of saved, "a/s.x", also ends now, so out becomes "/new/job/"
// plus "img/1.png". Nothing here looks at the disk; the caller tests the result.
int UpdateRelativePath(const char* saved, const char* missing, const char* now, RString& out) {
    const size_t ls = std::strlen(saved), lm = std::strlen(missing), ln = std::strlen(now);
    size_t a = 0;
    bool found = false;
    for (size_t k = 1; k < ls; k++)
        if (IsSep(saved[k]) && k + 1 <= lm && strncasecmp(saved, missing, k + 1) == 0) {
            // Later matches overwrite earlier ones, which leaves the deepest shared folder.
            // Comparing k + 1 characters takes in the separator, so "/job/" does not match
            // "/jobs".
            a = k;
            found = true;
        }
    if (!found) return 0;
    const char* s = saved + a + 1;
    const char* m = missing + a + 1;
    const size_t len = std::strlen(s);
    // Both remainders must name something, and now must be longer than the scene's part so that a
    // folder is left in front of it.
    if (!*s || !*m || len >= ln) return 0;
    // The guess holds only if the scene kept its place below the shared folder; a scene that was
    // renamed or moved within it gives none.
    if (strcasecmp(now + ln - len, s) != 0) return 0;
    out = (std::string(now, ln - len) + m).c_str();
    return 1;
}

// With now "/new/job/s.x" and missing "/old/job/img/1.png", f is "/job/". It is found at index 4
// of missing, and out becomes "/new" plus "/job/img/1.png". Unlike UpdateRelativePath this needs
// no saved scene path.
int MatchContainingFolder(const char* missing, const char* now, RString& out) {
    const std::string n(now), m(missing);
    size_t last = n.find_last_of("/\\");
    if (last == std::string::npos || last == 0) return 0;
    size_t before = n.find_last_of("/\\", last - 1);
    if (before == std::string::npos) return 0;
    // Both separators are part of f, so only a whole folder name can match.
    const std::string f = n.substr(before, last - before + 1);
    if (m.size() <= f.size()) return 0;
    // The bound leaves at least one character after the folder, and the leftmost match is the one
    // taken.
    for (size_t j = 0; j < m.size() - f.size(); j++)
        if (IsSep(m[j]) && strncasecmp(m.c_str() + j, f.c_str(), f.size()) == 0) {
            out = (n.substr(0, before) + m.substr(j)).c_str();
            return 1;
        }
    return 0;
}

int SearchFoldersOf(const char* folder, const char* name, RString& out) {
    std::set<std::pair<dev_t, ino_t>> seen;
    std::string found;
    if (!SearchBelow(folder, name, found, 0, seen)) return 0;
    out = found.c_str();
    return 1;
}

// Mode 0 is used for files the scene reads and mode 1 for files it writes. An output may not exist
// yet, so mode 1 can settle for a path without a file, while mode 0 accepts only a file that was
// found or picked.
void CvxI::RemapFileName(int mode, int& rewritten, int& unresolved, const char* kind, int p0, int p1, int p2,
                         int p3) {
    if (fileName.Len() == 0 || (mode == 1 && noQuestions)) return;
    // Read whole: a reference cut to a buffer and written back would name
    // another file (or half a UTF-8 character).
    RString stored;
    GetRS(stored, p0, p1, p2, p3);
    std::string p(static_cast<const char*>(stored));
    if (p.empty()) return;
    for (char& c : p)
        if (c == '\\') c = '/';
    // The path goes back with forward slashes even when its file exists; that change alone is not
    // counted in rewritten.
    SetS(p.c_str(), p0, p1, p2, p3);
    if (Exists(p)) return;

    RemapWalk fallbackWalk;
    RemapWalk& w = walk ? *walk : fallbackWalk;
    // Each answer also enters the table, so a second reference to the same path gets it without a
    // new search or question.
    auto accept = [&](const std::string& c) {
        w.table.emplace_back(p, c);
        SetS(c.c_str(), p0, p1, p2, p3);
        rewritten++;
    };
    // The path is paired with itself, which keeps later references to it from raising the same
    // question again.
    auto unresolvedRef = [&]() {
        w.table.emplace_back(p, p);
        unresolved++;
    };
    // Names differing only in case are different files here; matching them
    // would hand one shot another's footage.
    for (auto& [from, to] : w.table)
        if (from == p) {
            SetS(to.c_str(), p0, p1, p2, p3);
            rewritten++;
            return;
        }

    RString saved;
    GetRS(saved, kClassScene, kScnLastFileName);
    // Where the scene is, as a full path, for guesses made against it.
    const std::string now(static_cast<const char*>(AbsolutePath(fileName)));
    const std::string here = FolderOf(now), name = NameAndExt(p);
    std::string fallback;
    RString candidate;
    // Guesses that keep the old folder layout come first, since a search by name alone may find a
    // different file of the same name.
    if (UpdateRelativePath(saved, p.c_str(), now.c_str(), candidate)) {
        if (Exists(std::string(candidate))) return accept(std::string(candidate));
        // For an output the first guess is kept though no file is there, to be used once the
        // searches below have found nothing.
        if (mode == 1) fallback = candidate;
    }
    if (MatchContainingFolder(p.c_str(), now.c_str(), candidate)) {
        if (Exists(std::string(candidate))) return accept(std::string(candidate));
        if (mode == 1 && fallback.empty()) fallback = candidate;
    }
    if (Exists(here + name)) return accept(here + name);
    if (SearchFoldersOf(here.c_str(), name.c_str(), candidate)) return accept(std::string(candidate));
    if (!w.lastPicked.empty() && Exists(FolderOf(w.lastPicked) + name))
        return accept(FolderOf(w.lastPicked) + name);

    bool ask = false;
    if (mode == 0) {
        if (!PrefI(kPrefAskMissingFiles)) return unresolvedRef();
        ask = true;
    } else {
        if (!fallback.empty()) return accept(fallback);
        // 0 clears the reference, 1 points it at the scene's own folder, and other values ask.
        const int how = PrefI(kPrefAskMissingSaveFiles);
        if (how == 0) return accept(std::string());
        if (how == 1) return accept(here + name);
        ask = true;
    }
    if (!ask) return;
    // The half-second wait comes once per walk, before the first question only.
    if (!w.paused) {
        Sleep(500);
        w.paused = true;
    }
    // Filter list: consecutive zero-terminated strings in a zeroed buffer.
    std::string ext;
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) ext = name.substr(dot);
    const std::string parts[4] = {ext + " File", "*" + ext, "All files", "*.*"};
    char filter[1024] = {};
    size_t at = 0;
    for (const std::string& s : parts) {
        // Room is needed for the string, its own zero and the extra zero that closes the list,
        // hence the 2.
        if (at + s.size() + 2 > sizeof filter) return unresolvedRef();
        std::memcpy(filter + at, s.c_str(), s.size());
        at += s.size() + 1;
    }
    if (loggia) loggia->ReportLogged(p.c_str());
    RString title;
    const std::string bare = dot == std::string::npos ? name : name.substr(0, dot);
    title.SPrintf("Find %s : %s%s", kind, bare.c_str(), ext.c_str());
    char chosen[261] = {};
    snprintf(chosen, sizeof chosen, "%s", p.c_str());
    // A dialog that returns 0 leaves the stored path as it is and counts the reference as
    // unresolved.
    if (!MyOpenFile(mode == 1, chosen, 260, filter, title, hMainWindow, -1)) return unresolvedRef();
    w.lastPicked = chosen;
    accept(chosen);
}

// Returns how many references were rewritten and sets unresolved to those left without an answer.
// All calls below share one walk, so their order decides which picked folder helps which later
// file.
int CvxI::RemapFiles(int& unresolved) {
    unresolved = 0;
    RemapWalk thisWalk;
    walk = &thisWalk;
    int rewritten = 0;

    RString type;
    GetExportFileType(type);
    RString kind;
    if (type.Len() > 0)
        kind.SPrintf("%s export file", static_cast<const char*>(type));
    else
        kind = "Export file";
    RemapFileName(1, rewritten, unresolved, kind, kClassScene, kScnExportName);

    // A preset stored as a bare name is not a path, so only values with a separator are treated as
    // files.
    auto hasSeparator = [&](int c, int i, int a) {
        RString s;
        GetRS(s, c, i, a);
        return std::strpbrk(s, "/\\") != nullptr;
    };
    for (int i = 0; i < GetCount(kClassShot); i++) {
        RString shot;
        GetRS(shot, kClassShot, i, 0);
        const std::string bare = NameAndExt(std::string(shot));
        if (bare.rfind("empty_shot_", 0) == 0) {
            // A shot without images: its name follows the scene's folder.
            if (fileName.Len() > 0) SetShotName(i, (FolderOf(std::string(fileName)) + bare).c_str());
        } else {
            RemapFileName(0, rewritten, unresolved, "Image sequence/movie", kClassShot, i, 0);
        }
        RemapFileName(0, rewritten, unresolved, "Alpha sequence", kClassShot, i, 123);
        // A preset named inside the preset folders is no file of the scene's.
        RString preset;
        GetRS(preset, kClassShot, i, 71);
        if (hasSeparator(kClassShot, i, 71) && CaliManager::ResolvePresetName(preset).Len() == 0)
            RemapFileName(0, rewritten, unresolved, "Lens preset", kClassShot, i, 71);
        if (hasSeparator(kClassShot, i, 75))
            RemapFileName(0, rewritten, unresolved, "Color preset", kClassShot, i, 75);
        RemapFileName(1, rewritten, unresolved, "Render File", kClassShot, i, 78);
        RemapFileName(1, rewritten, unresolved, "Perspective Preview File", kClassShot, i, 109);
        RemapFileName(1, rewritten, unresolved, "UVMap Output File", kClassShot, i, 112);
        RemapFileName(1, rewritten, unresolved, "UVMap Undistort Sequence", kClassShot, i, 126);
        RemapFileName(1, rewritten, unresolved, "UVMap Redistort Sequence", kClassShot, i, 127);
    }
    for (int i = 0; i < GetCount(kClassMesh); i++) {
        RemapFileName(0, rewritten, unresolved, "Mesh import file", kClassMesh, i, 24);
        RemapFileName(0, rewritten, unresolved, "De-duplication file", kClassMesh, i, 62);
        // A texture the mesh creates is an output and may be missing without harm; otherwise it is
        // an input that has to be found.
        RemapFileName(GetMeshTextureCreate(i) ? 1 : 0, rewritten, unresolved, "Texture file",
                      kClassMesh, i, 27);
        RemapFileName(0, rewritten, unresolved, "Vertex cache", kClassMesh, i, 74);
    }
    for (int i = 0; i < GetCount(kClassObject); i++)
        RemapFileName(0, rewritten, unresolved, "Vertex weight map", kClassObject, i, 94);
    for (int i = 0; i < GetCount(kClassPhase); i++)
        if (GetI(kClassPhase, i, kPhKind) == kViewShiftPhaseKind)
            RemapFileName(1, rewritten, unresolved, "ViewShift Output File", kClassPhase, i,
                          kPhaseParamBase);

    // thisWalk ends with this function, so the pointer to it must not outlive it.
    walk = nullptr;
    return rewritten;
}
