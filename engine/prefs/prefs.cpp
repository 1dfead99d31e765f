/*
 * Keeps the preferences in one Scene, prefs, and gives typed reads and writes by id. Reads check
 * the stored type first, so a missing store, a missing id or an unsuitable type yields 0 or an
 * empty text. ResetPrefs replaces the store with factory values and ends in ReloadLivePrefs, which
 * copies chosen preferences into plain globals and sets the RAM cache limit. A later SetPref call
 * changes the store, but those globals keep their old values until ReloadLivePrefs runs again.
 */
#include "engine/prefs/prefs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/images/ram_manager.h"
#include "engine/platform/files.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/pref_factory.h"
#include "engine/scenedb/scene.h"
#include "engine/ui/rooms.h"

Scene* prefs = nullptr;
RString prefs_file;

RString pref_folder_names[kPrefFolderCount];
RString pref_folder_defaults[kPrefFolderCount];

int dont_use_middle = 0;
int click_on_off = 0;
int read1FAtATime = 0;
int readerThreading = 0;
int dpimode = 0;
int crush_disk_cache = 0;
int city_models = 0;
int enable_vertex_buffer_objects = 0;
int maya_navigation = 0;
int draw_trackers_as_X = 0;
int check_glerrs = 0;
int gTwoSided = 0;
int hitlineTOL = 0;
int raw_caching = 0;
// These starting values hold until the first ReloadLivePrefs; after that a missing preference
// gives 0, not 22 or 2.
int linux_title_fudge = 22;
int linux_menu_fudge = 22;
int linux_x_fudge = 2;
int linux_y_fudge = 2;
int xfkey_default_keytype = 63;

namespace {


struct FolderKind {
    const char* name;
    const char* leaf;  // null: no default folder
    bool create;
};

// The row number is also the index in the stored folder list, so reordering rows would attach
// stored folders to other names.
const FolderKind kFolders[kPrefFolderCount] = {
    {"Batch Input", "BatchIn", false},
    {"Batch Output", "BatchOut", false},
    {"Images", nullptr, false},
    {"Scene Files", nullptr, false},
    {"Imports", nullptr, false},
    {"Exports", "ExportOut", false},
    {"Previews", "Previews", false},
    {"Scripts", nullptr, false},
    {"Phase Library", "PhaseLibrary", false},
    {"Disk Cache", nullptr, false},
    {"Mesh DeDuplication", "MeshDeDupe", true},
    {"SubImage Upload", "SubImage Upload", false},
    {"PrepSet Library", "PrepSetLibrary", true},
};

RString UserFolder() {
    if (home_app_dir && *home_app_dir) return RString(home_app_dir);
    RString out;
    if (char* found = FindUserFolder()) out.Own(found);
    return out;
}

void WriteFactory(Scene* s, const PrefFactory& f) {
    switch (f.type) {
        case kPrefInt:
            s->SetI(f.i, f.id);
            break;
        case kPrefDouble:
            s->SetD(f.d, f.id);
            break;
        default:
            s->SetS(f.s ? f.s : "", f.id);
            break;
    }
}

void BuildFolders(Scene* s) {
    RString user = UserFolder();
    for (int i = 0; i < kPrefFolderCount; i++) {
        pref_folder_names[i] = kFolders[i].name;
        pref_folder_defaults[i].Clear();
        // Without a leaf or a user folder the default stays empty, but it is still stored below,
        // so list positions keep matching kFolders.
        if (kFolders[i].leaf && user.Len() > 0) {
            pref_folder_defaults[i].MultiCat(user, "/", kFolders[i].leaf);
            if (kFolders[i].create) CreateDirectory(pref_folder_defaults[i], nullptr);
        }
    }
    for (int i = 0; i < kPrefFolderCount; i++) s->SetS(pref_folder_defaults[i], kPrefFolders, i);
}

}  // namespace

int PrefType(int id) { return prefs && id >= 0 ? prefs->GetSafeType(id) : 0; }

int PrefI(int id) {
    switch (PrefType(id)) {
        case kPrefInt:
            return prefs->GetI(id);
        case kPrefDouble: {
            double d = prefs->GetD(id);
            // The 2e9 bound keeps the cast within int: 2.9 gives 2, while 3e9 and NaN give 0.
            return std::isfinite(d) && std::fabs(d) < 2e9 ? static_cast<int>(d) : 0;
        }
        default:
            return 0;
    }
}

double PrefD(int id) {
    switch (PrefType(id)) {
        case kPrefInt:
            return prefs->GetI(id);
        case kPrefDouble:
            return prefs->GetD(id);
        default:
            return 0.0;
    }
}

double PrefDWithin(int id, double lo, double hi) {
    const double v = PrefD(id);
    // The test fails for NaN alone, which clamp would pass through; infinities are clamped to lo
    // or hi. The factory value is returned without clamping.
    if (v == v) return std::clamp(v, lo, hi);
    PrefFactory f;
    return PrefFactoryFor(id, 0, &f) && f.type == kPrefDouble ? f.d : lo;
}

RString PrefS(int id) {
    RString out;
    if (PrefType(id) == kPrefString) prefs->GetRS(out, id);
    return out;
}

int PrefCount(int id) {
    int t = PrefType(id);
    return t == 1 || t == 2 ? prefs->GetCount(id) : 0;
}

int PrefListI(int id, int i) {
    if (i < 0 || PrefType(id) != 2) return 0;
    return prefs->GetI(id, i);
}

RString PrefListS(int id, int i) {
    RString out;
    if (i >= 0 && i < PrefCount(id) && prefs->GetSafeType(id, i) == kPrefString) prefs->GetRS(out, id, i);
    return out;
}

void SetPrefI(int id, int value) {
    if (!prefs || id < 0) return;
    UndoSuspender hold(prefs);
    prefs->SetI(value, id);
}

void SetPrefD(int id, double value) {
    if (!prefs || id < 0) return;
    UndoSuspender hold(prefs);
    prefs->SetD(value, id);
}

void SetPrefS(int id, const char* text) {
    if (!prefs || id < 0) return;
    UndoSuspender hold(prefs);
    prefs->SetS(text ? text : "", id);
}

void ResetPrefs(int) { ResetPrefsWithScreen(GetSystemMetrics(0)); }

void ResetPrefsWithScreen(int screenWidth) {
    // The old store is freed here, so a Scene pointer copied from prefs before a reset must not be
    // used afterwards.
    delete prefs;
    prefs = new Scene();
    Scene* s = prefs;
    {
        UndoSuspender hold(s);
        int black = 0;
        s->SetList(kPrefInt, &black, 4, kPrefColors);
        // An id that none of these tests accepts is left unset.
        for (int id = 1; id < kPrefIdCount; id++) {
            PrefFactory f;
            if (IsPrefTableId(id)) {
                s->Sprout(id);
                if (id == kPrefRooms) ResetRoomPrefsFromFactory(s);
            } else if (PrefFactoryFor(id, screenWidth, &f) || PrefCleanupDefault(id, &f)) {
                WriteFactory(s, f);
            }
        }
        BuildFolders(s);
        for (const ColorInit& c : cinits) s->SetI(c.color, kPrefColors, c.index);
    }
    ReloadLivePrefs();
}

double AutoRamCacheGB(uint64_t totalBytes) {
    // Takes 60 percent of the memory in steps of 0.05 GB: 16 GB gives 16 * 0.6 * 20 = 192 steps,
    // so 9.6.
    double twentieths = static_cast<double>(totalBytes) / 1073741824.0 * 0.6 * 20.0;
    return std::nearbyint(twentieths) * 0.05;
}

int64_t RamCacheLimitBytes(double gb) {
    double mb = std::trunc(gb * 1024.0);
    if (!std::isfinite(mb) || mb < 0) mb = 0;
    // The cap keeps the shift in range: 1e12 << 20 is about 1.05e18, below the int64_t limit of
    // about 9.2e18. Infinity and NaN have already become 0.
    if (mb > 1e12) mb = 1e12;
    return static_cast<int64_t>(mb) << 20;
}

int64_t RequestedRamCacheLimit() { return ramgr.MaximumSize(); }

void ReloadLivePrefs() {
    dont_use_middle = PrefI(21);
    click_on_off = PrefI(47);
    read1FAtATime = PrefI(70);
    readerThreading = PrefI(191);
    dpimode = PrefI(102);
    CheckFont();

    // Zero asks for an automatic size. The result is written back to the store before the limit is
    // set, so a later reload finds a non-zero number and does not measure again, and SavePrefs
    // saves it like a chosen one.
    if (PrefD(kPrefRamCacheGB) == 0) {
        MEMORYSTATUSEX mem{};
        // GlobalMemoryStatusEx fails unless dwLength holds the structure's size, 64 bytes.
        mem.dwLength = 64;
        if (GlobalMemoryStatusEx(&mem)) SetPrefD(kPrefRamCacheGB, AutoRamCacheGB(mem.ullTotalPhys));
    }
    ramgr.SetMaximumSize(RamCacheLimitBytes(PrefD(kPrefRamCacheGB)));

    crush_disk_cache = PrefI(195);
    city_models = PrefI(207);
    enable_vertex_buffer_objects = PrefI(213);
    maya_navigation = PrefI(214);
    draw_trackers_as_X = PrefI(215);
    check_glerrs = PrefI(112);
    gTwoSided = PrefI(295);

    // 63 is 7 + 56, two separate groups of three bits: with 324 at 0 and 325 non-zero the result
    // is 56, the other way round it is 7, and with both at 0 it is 0.
    xfkey_default_keytype = 63;
    if (PrefI(324) == 0) xfkey_default_keytype -= 7;
    if (PrefI(325) == 0) xfkey_default_keytype -= 56;

    hitlineTOL = PrefI(363);
    raw_caching = PrefI(381);
    linux_title_fudge = PrefI(334);
    linux_menu_fudge = PrefI(335);
    linux_x_fudge = PrefI(336);
    linux_y_fudge = PrefI(337);
}

int SavePrefs() {
    if (!prefs || prefs_file.Len() == 0) return 0;
    return prefs->Save(prefs_file);
}
