/*
 * Matches saved caches to windows as these open and close, and moves the whole list to and from
 * the preferences or the scene. Opening attaches a window; on WM_SAVEVUCACHE, sent by Closing and
 * SaveAllWindows, the window calls Saving, which rewrites the placement keys and clears the rest,
 * and then sets its own keys. SaveTo writes what the caches hold at that moment, so windows have
 * to save first. LoadFrom deletes the old caches when it replaces the list, which ends the life of
 * pointers handed out earlier.
 */
#include <cstdlib>
#include <new>

#include "engine/autotrack/screen_checker.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/window.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/prefs.h"
#include "engine/prefs/remembered_settings.h"
#include "engine/scene/handles.h"
#include "engine/scene/machine_token.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/hold_prep_tool.h"
#include "engine/trackers/cleanup_panel.h"
#include "engine/trackers/coalesce.h"
#include "engine/trackers/coalesce_close.h"
#include "engine/trackers/fine_tune.h"
#include "engine/ui/screen_geometry.h"
#include "engine/ui/vu_cache.h"

namespace {

constexpr int kPrefVuCacheMode = 332;
// "No placement": left and top above right and bottom.
constexpr RecT kNoPlacement{1073741824, 1073741824, -1073741824, -1073741824};

RecT ToRecT(const RECT& r) { return RecT{int(r.left), int(r.top), int(r.right), int(r.bottom)}; }

POINT Centre(const RecT& r) {
    // The sums are taken in 64 bits because two large coordinates can overflow an int: 2000000000
    // and 2000000002 give 2000000001.
    return POINT{LONG((int64_t(r.left) + r.right) >> 1), LONG((int64_t(r.top) + r.bottom) >> 1)};
}

// A cache without the "vuc_name" key matches no name.
bool NameIs(const VuCache& c, const char* name) {
    RString held;
    return c.Get("vuc_name", &held, nullptr) && held.Cmp(name) == 0;
}

// A cache that no manager holds, for the one case an append fails.
VuCache& Spare(int id, int subId) {
    // One object serves every call and is emptied each time, so an earlier reference then shows
    // the new id and has lost its entries. It is not in the list, so SaveTo does not write it.
    static VuCache spare;
    spare.Flush();
    spare.id = id;
    spare.subId = subId;
    spare.window = nullptr;
    return spare;
}

}  // namespace

VuCacheMgr::~VuCacheMgr() {
    Flush();
    caches.Free();
    realMonitors.Free();
    neededMonitors.Free();
    matchingMonitors.Free();
}

void VuCacheMgr::Flush() {
    for (VuCache* c : caches) delete c;
    caches.ZeroCount();
}

int VuCacheMgr::FindByHWND(HWND w) const {
    // Detached caches have a null window, so a null w would otherwise find the first of them.
    if (!w) return -1;
    for (int i = 0; i < caches.Count(); i++)
        if (caches[i]->window == w) return i;
    return -1;
}

int VuCacheMgr::FindByID(int id) const {
    for (int i = 0; i < caches.Count(); i++)
        if (caches[i]->id == id) return i;
    return -1;
}

int VuCacheMgr::FindNum(HWND w) const {
    const int at = FindByHWND(w);
    return at < 0 ? -1 : caches[at]->subId;
}

VuCache* VuCacheMgr::Updating(HWND w) const {
    const int at = FindByHWND(w);
    return at < 0 ? nullptr : caches[at];
}

int VuCacheMgr::IsOpen(const char* name, int id, int subId) const {
    for (const VuCache* c : caches) {
        if (c->id != id) continue;
        if (name ? !NameIs(*c, name) : c->subId != subId) continue;
        // The first match decides, even when a later cache with the same id has a window. With a
        // name given, the sub-id plays no part.
        return c->window ? 1 : 0;
    }
    return 0;
}

VuCache* VuCacheMgr::Opening(int id, int subId, int floating, HWND w) {
    for (VuCache* c : caches) {
        if (c->id != id || c->subId != subId) continue;
        c->floating = floating;
        c->window = w;
        // Only a cache that existed before can hold a saved placement; the new one made below is
        // empty and needs no fitting.
        if (floating) EnsureVisible(c);
        return c;
    }
    VuCache* c = new (std::nothrow) VuCache(id, subId, floating, w);
    if (!c) return nullptr;
    if (caches.Append(c) < 0) {
        delete c;
        return nullptr;
    }
    return c;
}

VuCache* VuCacheMgr::Opening(const char* name, int id, int floating, HWND w) {
    if (!name) return Opening(id, -1, floating, w);
    for (VuCache* c : caches) {
        if (c->id != id || !NameIs(*c, name)) continue;
        c->floating = floating;
        c->window = w;
        if (floating) EnsureVisible(c);
        return c;
    }
    VuCache* c = new (std::nothrow) VuCache(id, -1, floating, w);
    if (!c) return nullptr;
    if (caches.Append(c) < 0) {
        delete c;
        return nullptr;
    }
    c->Set("vuc_name", name);
    return c;
}

// Caches are allocated one by one, so the reference stays good while the list grows. It ends when
// Flush or LoadFrom deletes the cache.
VuCache& VuCacheMgr::Cache(int id, int subId) {
    for (VuCache* c : caches)
        if (c->id == id && c->subId == subId) return *c;
    VuCache* c = new (std::nothrow) VuCache(id, subId, 0, nullptr);
    if (!c) return Spare(id, subId);
    if (caches.Append(c) < 0) {
        delete c;
        return Spare(id, subId);
    }
    return *c;
}

VuCache* VuCacheMgr::Saving(HWND w) {
    VuCache* c = Updating(w);
    if (!c) return nullptr;
    // The name is read before either branch flushes the cache and put back at the end; without it
    // Opening could not find this cache by name again.
    RString name;
    const int named = c->Get("vuc_name", &name, nullptr);
    RECT wr{0, 0, 0, 0};
    // A handle that is no window any more has no rectangle to record.
    if (c->floating && c->window && GetWindowRect(w, &wr)) {
        const RecT placement = ToRecT(wr);
        // The centre decides which screen is recorded for a window that lies across two.
        const POINT centre = Centre(placement);
        // The zero rectangle when no screen is known.
        RECT monitor{0, 0, 0, 0}, usable{0, 0, 0, 0};
        GetScreenRectFromPt(centre, &monitor);
        GetUsableScreenRectFromPt(centre, &usable);
        const int dpi = myWindowDPI(w);
        c->Flush();
        c->Set("placement", placement);
        c->Set("monitor", ToRecT(monitor));
        c->Set("usable", ToRecT(usable));
        c->Set("dpi", dpi);
    } else {
        // Without a floating window to measure, the recorded values are carried over: they are
        // read out, the cache is emptied, and those that were present are set again. Whatever else
        // it held, "windowstate" included, is gone.
        RecT placement, monitor, usable;
        int dpi = 96;
        const int hasPlacement = c->Get("placement", &placement, kNoPlacement);
        const int hasMonitor = c->Get("monitor", &monitor, kNoPlacement);
        const int hasUsable = c->Get("usable", &usable, kNoPlacement);
        const int hasDpi = c->Get("dpi", &dpi, 96);
        c->Flush();
        // A placement means nothing without the monitor it was on.
        if (hasPlacement && hasMonitor) {
            c->Set("placement", placement);
            c->Set("monitor", monitor);
        }
        if (hasUsable) c->Set("usable", usable);
        if (hasDpi) c->Set("dpi", dpi);
    }
    if (named) c->Set("vuc_name", static_cast<const char*>(name));
    return c;
}

void VuCacheMgr::Closing(HWND w) {
    if (FindByHWND(w) < 0) return;
    // SendMessage returns only after the window has handled the message, so the state is in the
    // cache before the window is detached.
    SendMessage(w, WM_SAVEVUCACHE, 0, 0);
    // The window's answer may have added caches: find it again.
    const int at = FindByHWND(w);
    if (at >= 0) caches[at]->window = nullptr;
}

void VuCacheMgr::SaveAllWindows() {
    // By index: a window's answer may append caches.
    for (int i = 0; i < caches.Count(); i++)
        if (HWND w = caches[i]->window) SendMessage(w, WM_SAVEVUCACHE, 0, 0);
}

void VuCacheMgr::CloseFloating(CvxI* app) {
    if (PrefI(kPrefVuCacheMode) == 0) return;
    if (app) app->mainView.floatPanel = 0;
    for (int i = 0; i < caches.Count(); i++) {
        VuCache* c = caches[i];
        if (c->id == kMainWindowVuId || !c->floating || !c->window) continue;
        HWND w = c->window;
        if (app) {
            // The instance lists its floating windows without owning them.
            for (int k = app->floatingWindows.Count() - 1; k >= 0; k--)
                if (app->floatingWindows[k] == w) app->floatingWindows.Delete(k, 1);
        }
        // Its destruction may still save its state through Closing.
        DestroyWindow(w);
    }
    // This also detaches windows that were not floating. The caches and their entries stay, ready
    // for the next Opening with the same id.
    for (VuCache* c : caches)
        if (c->id != kMainWindowVuId) c->window = nullptr;
}

int VuCacheMgr::SaveTo(CvxI* app, int where) {
    if (where == 0) {
        if (!app) return 0;
        const int n = app->GetSafeCount(kClassScene, kScnViewCaches);
        if (n > 0) app->Delete(n, kClassScene, kScnViewCaches, 0);
        if (app->GetSafeType(kClassScene, kScnViewCaches) != 1) app->Sprout(kClassScene, kScnViewCaches);
        for (int i = 0; i < caches.Count(); i++) {
            RString text;
            caches[i]->SaveTo(text, 0);
            app->SetS(text, kClassScene, kScnViewCaches, i);
        }
        return 1;
    }
    if (!prefs) return 0;
    UndoSuspender quiet(prefs);
    const int n = prefs->GetSafeCount(kPrefWindowStates);
    if (n > 0) prefs->Delete(n, kPrefWindowStates, 0);
    if (prefs->GetSafeType(kPrefWindowStates) != 1) prefs->Sprout(kPrefWindowStates);
    for (int i = 0; i < caches.Count(); i++) {
        RString text;
        // Only where 2 limits the line to the placement keys. A cache with none of them still
        // writes its three head numbers, so line i belongs to cache i.
        caches[i]->SaveTo(text, where == 2 ? 1 : 0);
        prefs->SetS(text, kPrefWindowStates, i);
    }
    return 1;
}

void VuCacheMgr::LoadFrom(CvxI* app, int forcePrefs) {
    const int mode = PrefI(kPrefVuCacheMode);
    // Leaving before Flush means that mode 0 keeps the present caches as they are.
    if (mode == 0) return;
    // Mode 1 reads the preferences. Mode 2 reads the scene only when its writer id equals
    // CreatorID(), the remaining modes whenever there is a scene; forcePrefs overrides both. A
    // null app leads to the preferences in every mode, which is why app can be used below without
    // another test.
    bool fromPrefs = true;
    if (mode == 2)
        fromPrefs = forcePrefs || !app || app->GetSceneWriterID() != CreatorID();
    else if (mode != 1)
        fromPrefs = forcePrefs || !app;
    Flush();
    const int n = fromPrefs ? PrefCount(kPrefWindowStates) : app->GetSafeCount(kClassScene, kScnViewCaches);
    for (int i = 0; i < n; i++) {
        RString text;
        if (fromPrefs)
            text = PrefListS(kPrefWindowStates, i);
        else
            app->GetRS(text, kClassScene, kScnViewCaches, i);
        VuCache* c = new (std::nothrow) VuCache;
        if (!c) break;
        c->LoadFrom(text);
        if (caches.Append(c) < 0) {
            delete c;
            break;
        }
    }
    // This waits until the loop is done because it works on the placements of the whole list.
    AdjustPlacements();
}

// ---- The main window's settings and the panels' caches ----

void CvxI::SaveToVuCache() {
    // Saving has to come first: it empties the cache, so a key set earlier would be lost. When the
    // main window has no cache attached, nothing below is saved either.
    VuCache* c = vucache.Saving(hMainWindow);
    if (!c) return;
    const MainViewState& m = mainView;
    // The overload picked by each value's C++ type decides the type code of the entry. Changing a
    // field from int to double would store it under "d", and a Get that still asks for an int
    // would return its default. The key strings are the stored names, so renaming one has the same
    // effect on lines already saved.
    c->Set("float_panel", m.floatPanel);
    c->Set("pbrate", playRate);
    c->Set("view_flags", viewFlags);
    c->Set("taffy_flags", taffyFlags);
    c->Set("burnin_when", burnFlags);
    c->Set("burnin_mode", burnWhat);
    c->Set("panToFollow", m.panToFollow);
    c->Set("tool_type", toolMode);
    c->Set("tool_cosys", m.toolCosys);
    c->Set("sort_alpha", barSortMode);
    c->Set("only_selected", barListSource);
    c->Set("view_type", currentLayout);
    // The value is 1 only when neither of the two panel windows exists.
    c->Set("no_panel", IsWindow(greenPanel) || IsWindow(fineTunePanel) ? 0 : 1);
    c->Set("has_time", timeBarShown);
    c->Set("create_trk_mode", m.createTrkMode);
    c->Set("create_ckl_mode", m.createCklMode);
    c->Set("create_msh_mode", m.createMshMode);
    c->Set("create_type", m.createType);
    c->Set("should_lock", m.shouldLock);
    c->Set("delete_trk_mode", m.deleteTrkMode);
    c->Set("affect_whole", affectWhole);
    c->Set("whole_affects_meshes", wholeAffectsMeshes);
    c->Set("peel_mode", m.peelMode);
    c->Set("stop_on_autokey", m.stopOnAutokey);
    c->Set("preroll", m.preroll);
    c->Set("enable_zwt_calc", enableZwtCalc);
    c->Set("search_from_solved", searchFromSolved);
    c->Set("key_all_roto", keyAllPoints);
    c->Set("key_all_flex", m.keyAllFlex);
    c->Set("safe_mask", m.safeMask);
    c->Set("rectangular_lasso", m.rectangularLasso);
    c->Set("lasso_meshes", m.lassoMeshes);
    c->Set("zdrop_lock", m.zdropLock);
    c->Set("group_by_color", groupColor);
    c->Set("show_path", showPath);
    c->Set("show_seed_keys", showSeedKeys);
    c->Set("show_obj_color_path", objectColorPath);
    c->Set("edit_pivots", m.editPivots);
    c->Set("edit_offsets", m.editOffsets);
    c->Set("lock_children", m.lockChildren);
    c->Set("adjust_rig", m.adjustRig);
    c->Set("tbar_bkg", timebarBackground);
    c->Set("autogen_mode", autoGenerate);
    c->Set("autosmooth", autoSmooth);
    c->Set("custom_grid", m.customGrid);
    c->Set("local_handles", m.localHandles);
    c->Set("path_handles", m.pathHandles);
    c->Set("spinal_mode", m.spinalMode);
    c->Set("show_viewport_spacing", showViewportSpacing);
    // The graph editor's scratch values: any low word of its tag, then the
    // one whole tag, numbered on.
    const int next = c->SetScratch(this, 0x47630000, 0xFFFF, 0, nullptr);
    // If the call above stored scratch0 to scratch2 it returned 3, and this one goes on with
    // scratch3. GetScratch stops at the first missing number, so both sets must form one unbroken
    // run. Mask 0 compares the whole id.
    c->SetScratch(this, 0x68767870, 0, next, nullptr);
    SaveAllGlobal(*c);

    if (IsOndinePresent()) {
        // No handle is attached, so Closing and SaveAllWindows do not reach this cache and its
        // keys are written right here. Floating without a window is saved as state 1.
        VuCache* o = vucache.Opening(kOndineWindowVuId, 0, 1, nullptr);
        if (!o) return;
        const RecT placed = ToRecT(ondineRect);
        const POINT centre = Centre(placed);
        RECT monitor{0, 0, 0, 0}, usable{0, 0, 0, 0};
        GetScreenRectFromPt(centre, &monitor);
        GetUsableScreenRectFromPt(centre, &usable);
        // An old placement, which Opening may just have fitted to the screen, is dropped in favour
        // of the present rectangle.
        o->Flush();
        o->Set("placement", placed);
        o->Set("monitor", ToRecT(monitor));
        o->Set("usable", ToRecT(usable));
        o->Set("windowstate", ondineShowState);
    } else if (const int at = vucache.FindByID(kOndineWindowVuId); at >= 0) {
        // The placement keys stay as they were last written; only the floating mark and the state
        // change.
        vucache.caches[at]->floating = 0;
        vucache.caches[at]->Set("windowstate", -1);
    }
}

// Each accessor looks its cache up on every call and makes it when missing, so a panel's state can
// be read before the panel was ever opened. Calling again is the rule, not keeping the reference,
// because LoadFrom may delete the cache. These caches sit in the same list as those of the windows
// and are saved with them.
VuCache& CvxI::GreenPanelState() { return vucache.Cache(kGreenPanelWindowId, 0); }
VuCache& CvxI::CleanupVuCache() { return vucache.Cache(kCleanupLaunchCommand, 0); }
VuCache& CvxI::HoldPanelState() { return vucache.Cache(kHoldViewCacheId, 0); }
VuCache& CvxI::FineTunePanelState() { return vucache.Cache(kFineTunePanelWindowId, 0); }
VuCache& CvxI::CoalescePanelState() { return vucache.Cache(kCoalesceWindowId, 0); }
VuCache& CvxI::CoaClosePanelState() { return vucache.Cache(kCoaCloseWindowId, 0); }
