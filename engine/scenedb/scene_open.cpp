// Opening a scene file: the document is replaced by the file's tree, which
// is then brought up to the current schema. Every record class only ever grew
// by appending attributes, so a record's attribute count tells which
// generation wrote it; each step below fills what one generation lacked.

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/lens/lens_presets.h"
#include "engine/mesh/mesh_records.h"
#include "engine/platform/loggia.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/machine_token.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene_save_steps.h"
#include "engine/scenedb/scene_upgrade.h"
#include "engine/trackers/cleanup_params.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/room_manager.h"
#include "engine/ui/vu_cache.h"

double last_open_version = 0.0;
RUID last_open_scene_id = 0;

namespace {

enum : int {
    kPrefSpinal = 48,  // 48-50 doubles, 51 int
    kPrefAutoPlace = 81,
    kPrefArbEffortReg = 273,
    kPrefArbSlope = 274,
    kPrefArbEffortFine = 275,
    kPrefAutoClean = 284,
    kPrefMaxIters = 374,
    kPrefSolver375 = 375,
    kPrefStopOnHPix = 376,
    kPrefTroubleMode = 377,
    kPrefUpgradeCodePage = 459,
    kPrefKeepWorldSize = 492,
    kColorShadow = 84,
    kColorAmbient = 298,
};

// Settings attributes with no name of their own in the schema.
constexpr int kScnSettings12 = 12;

}  // namespace

void UpgradeWarning(const char* text, UINT style) {
    MessageBox(hMainWindow, text, "Corvex", style);
    // The library build shows no message boxes: the log keeps the warning.
    if (loggia) loggia->ReportLogged(text);
}

void WarnIfLoadDamaged(const char* path) {
    if (crc_error_count <= 0) return;
    RString text;
    text.SPrintf("%s is damaged: its data do not match its check value, so some of its values may be wrong.",
                 path);
    UpgradeWarning(text, kExclamationBox);
}

int FileVersionInt(double version) {
    // The upgrade steps compare the double and this form alike: a version
    // past the int range (or no number, which every double test reads as no
    // older) stays a later one instead of wrapping into an ancient file.
    const double v = std::round((version - 2000.0) * 100.0);
    if (!(v < double(INT_MAX))) return INT_MAX;
    if (v < double(INT_MIN)) return INT_MIN;
    return int(v);
}

int CvxI::PerformOpen(const char* path, int keepFloating) {
    // The path may be the instance's own file name, which the save below
    // can move to the next numbered version (freeing the text): the open
    // loads what was asked for.
    const std::string asked = path ? path : "";
    if (path) path = asked.c_str();
    if (!SaveIfChangedOrCancel()) return 0;
    if (!keepFloating) vucache.CloseFloating(this);
    activeObj = 0;
    activeShot = 0;
    Clear();
    // The meshes' drawing caches check ids and counts, which the file to
    // open (this one again over unsaved edits, or a copy) may share.
    for (int m = 0; m < meshCaches.Count(); m++) FlushGMC(m);
    if (path) {
        // What killed saves of this scene and of its backup left beside them.
        const std::string backup = std::string(path) + ".bac";
        RemoveStaleSaveTemporaries(path, backup.c_str());
    }

    int loaded = path ? Load(path) : 0;
    if (loaded) {
        // Every node class is a table of records (or of the scene's
        // settings): readers pair a list's count at (class, item, attribute)
        // with its element pointer, and a class that is a list would give
        // them another list's count for the pointer.
        for (int c = 0, n = GetCount(); c < n && c < kClassCount && loaded; c++)
            if (const int type = GetType(c); type != kNodeTable && type != kNodeNull) {
                std::snprintf(load_error_message, sizeof load_error_message, "node class %d is not a table",
                              c);
                loaded = 0;
            }
        // Every shot starts a frame fetcher of its own: a shot that is no
        // record (a few bytes of a file may claim thousands) is no scene.
        for (int j = 0, n = GetCount(kClassShot); j < n && loaded; j++)
            if (GetType(kClassShot, j) != kNodeTable) {
                std::snprintf(load_error_message, sizeof load_error_message, "shot %d is not a record", j);
                loaded = 0;
            }
        if (!loaded) Clear();
    }
    if (!loaded) {
        RString why;
        why.SPrintf("Couldn't open %s: %s", path ? path : "(no file)", load_error_message);
        fileName = "";
        NewScene();
        if (loggia) loggia->ReportLogged(why);
        openTimer.Start();
        return 0;
    }
    fileName = path;
    WarnIfLoadDamaged(path);

    {
        UndoSuspender quiet(this);
        this->MustReloadSelection();
    }
    const double fileVersion = GetCount(kClassScene) <= kScnVersion ? 2004.0 : GetD(kClassScene, kScnVersion);
    const int fileVersionInt = FileVersionInt(fileVersion);
    if (fileVersion > version_double) {
        RString text;
        text.SPrintf("File is from a later version(%d) than your Corvex %d,  success questionable.",
                     fileVersionInt, version_int);
        UpgradeWarning(text, kExclamationBox);
    }

    UndoSuspender quiet(this);
    if (GetCount(kClassScene) < 108) ConvertToUTF8(PrefI(kPrefUpgradeCodePage), nullptr);

    int changes = UpgradeSceneSettings(path, fileVersion);
    if (fileVersionInt < 1508) {
        RoomManager rooms(this);
        rooms.ReloadRoomsFromFactory();
        activeRoom = 0;
        rooms.SaveRoomsToScene();
    }
    changes += UpgradeRecords(fileVersion);
    changes += CutArbCycles();
    changes += UpgradeVUCdata(fileVersionInt);
    RoomManager(this).LoadRoomsFromScene();
    // The windows' states come back with the scene, as "vucacheMode" says.
    vucache.LoadFrom(this, 0);
    // Before the file search: a preset is found by its name in the preset
    // folders, never by where the scene's owner kept it.
    ResolveShotPresets(*this);
    int unresolved = 0;
    RemapFiles(unresolved);
    if (fileVersion < 2023.01) UpgradeUVs();
    if (changes) ClearKeySelection();
    ReloadDeDupeMeshes();
    // The caches hold the previous document's patterns, paired by tracker id,
    // which the opened file may share: every tracker starts with a fresh one.
    FlushTrackers();

    last_open_version = fileVersion;
    last_open_scene_id = GetSceneID();
    openTimer.Start();
    return 1;
}

int CvxI::UpgradeSceneSettings(const char* path, double fileVersion) {
    int changes = 0;
    auto classes = [&]() { return GetCount(); };
    auto n = [&]() { return GetCount(kClassScene); };
    auto i = [&](int attr, int v) { SetI(v, kClassScene, attr); };
    auto d = [&](int attr, double v) { SetD(v, kClassScene, attr); };
    auto table = [&](int attr) { Sprout(kClassScene, attr); };
    auto step = [&](bool run, auto&& body) {
        if (!run) return;
        body();
        changes++;
    };
    const int fileVersionInt = FileVersionInt(fileVersion);

    step(classes() < 11, [&] { Sprout(kClassPrepSet); });
    step(classes() < 14, [&] {
        for (int c : {kClassFlex, kClassCurve, kClassCurveKey}) Sprout(c);
    });
    step(classes() < 15, [&] { Sprout(kClassPhase); });
    step(classes() < 16, [&] { Sprout(kClassNote); });
    step(n() < 13, [&] { i(kScnSettings12, -1); });
    step(n() < 14, [&] { d(kScnVersion, 2004.0); });
    if (version_double > fileVersion) d(kScnVersion, version_double);
    step(n() < 23, [&] { LoadPerspFromPrefs(1); });
    step(n() < 27, [&] {
        for (int k = 0; k < 3; k++) d(kScnSpinalWeight + k, PrefD(kPrefSpinal + k));
        i(kScnSpinalUpdAll, PrefI(kPrefSpinal + 3));
    });
    step(n() < 34, [&] { ResetHoldTool(); });
    step(n() < 35, [&] { table(kScnKeySelection); });
    step(n() < 38, [&] {
        SetSceneInfo("");
        SetSceneTime(1);
        SetSceneTime(0);
    });
    step(n() < 39, [&] { table(kScn38); });
    step(n() < 40, [&] { i(kScnSplinesChanged, 0); });
    step(n() < 43, [&] {
        table(kScnLayouts);
        table(kScnLayoutPanes);
        SetS("Quad", kClassScene, kScnLayoutName);
    });
    if (GetType(kClassScene, kScnLayoutName) != kTypeString) {
        SetTree(nullptr, kClassScene, kScnLayoutName);
        SetS("Quad", kClassScene, kScnLayoutName);
    }
    auto rebuildLayouts = [&] {
        ReadLayouts(1);
        LayoutToCXI(0);
    };
    step(GetCount(kClassScene, kScnLayoutPanes) >= 1 &&
             GetType(kClassScene, kScnLayoutPanes, 0, 1) != kTypeString,
         rebuildLayouts);
    step(fileVersionInt <= 1507, rebuildLayouts);
    step(n() < 60, [&] { ResetFineTune(); });
    step(n() < 62, [&] { LoadPerspFromPrefs(2); });
    step(n() < 63, [&] { SetRunTextureAfterSolve(0); });
    step(n() < 66, [&] {
        int32_t none = -1;
        SetList(kTypeInt, &none, sizeof none, kClassScene, kScnSelectedMeshes);
        ResetMeshTextureSceneDefaults();
    });
    step(n() < 68, [&] {
        i(kScnView66, -1);
        i(kScnView67, -1);
    });
    step(n() < 69, [&] { table(kScnUserAttrs); });
    step(n() < 71, [&] {
        table(kScnRooms);
        i(kScnActiveRoom, -1);
        RoomManager rooms(this);
        rooms.ReloadRoomsFromPrefs();
        if (activeRoom >= rooms.NRoom()) activeRoom = -1;
        rooms.SaveRoomsToScene();
    });
    step(n() < 73, [&] {
        SetRUID(CreateNewRUID(), kClassScene, kScnId);
        SetRUID(CreateNewRUID(), kClassScene, kScnHighWater);
    });
    step(n() < 75, [&] {
        table(kScnSelectedPhases);
        SetRUID(0, kClassScene, kScnRootPhase);
    });
    step(n() < 76, [&] { i(kScnView75, 9); });
    step(n() < 77, [&] { SetS("", kClassScene, kScnSolverLog); });
    step(n() < 78, [&] {
        table(kScnExportMultiple);
        for (int k = 0, m = PrefCount(kPrefSceneTexts); k < m; k++)
            if (prefs && prefs->GetType(kPrefSceneTexts, k) == kTypeString)
                SetS(PrefListS(kPrefSceneTexts, k), kClassScene, kScnExportMultiple, k);
    });
    step(n() < 80, [&] {
        SetRUID(0, kClassScene, kScnPlanarTracker);
        i(kScnPlanarSpline, -1);
    });
    step(n() < 81, [&] { i(kScnNextNote, 1); });
    step(n() < 82, [&] { SetSceneAmbient(ColorPref(kColorAmbient)); });
    step(n() < 83, [&] { i(kScnArbDir, 0); });
    step(n() < 86, [&] {
        i(kScnArbEffortReg, PrefI(kPrefArbEffortReg));
        d(kScnArbSlope, PrefD(kPrefArbSlope));
        i(kScnArbEffortFine, PrefI(kPrefArbEffortFine));
    });
    step(!(n() > kScnCleanupPresent && GetI(kClassScene, kScnCleanupPresent) != 0), [&] {
        CleanupParams cleanup;
        cleanup.LoadFromPrefs();
        cleanup.SaveToScene(this);
        i(kScnCleanupPresent, 1);
    });
    step(n() < 96, [&] {
        i(kScnAutoCleanup, PrefI(kPrefAutoClean));
        i(kScnAutoPlace, PrefI(kPrefAutoPlace));
    });
    step(n() < 97, [&] { i(kScnMeshDeDupe, -1); });
    step(n() < 98, [&] {
        table(kScnViewCaches);
        vucache.LoadFrom(this, 1);
        vucache.SaveTo(this, 0);
    });
    step(n() < 99, [&] { i(kScnView98, -1); });
    step(n() < 101, [&] {
        SetRUID(CreatorID(), kClassScene, kScnCreatorId);
        SetRUID(CreatorID(), kClassScene, kScnWriterId);
    });
    step(n() < 102, [&] { SetSceneShadowColor(ColorPref(kColorShadow)); });
    step(n() < 103, [&] { i(kScnSolver102, PrefI(kPrefMaxIters)); });
    step(n() < 106, [&] {
        i(kScnSolver103, PrefI(kPrefSolver375));
        d(kScnSolver104, PrefD(kPrefStopOnHPix));
        i(kScnSolver105, PrefI(kPrefTroubleMode));
    });
    step(n() < 107, [&] { SetS(path, kClassScene, kScnLastFileName); });
    step(n() < 108, [&] { i(kScn107, 1); });
    step(n() < 109, [&] { LoadPerspFromPrefs(4); });
    step(n() < 110, [&] { i(kScnSolver109, PrefI(kPrefKeepWorldSize)); });
    return changes;
}
