// The "Scene" binding: hand-written names over the engine instance, the
// preferences and the windows, then the scene table; and the member-function
// dispatch of the scene functions.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/extra_bindings.h"
#include "engine/bindings/flex_bindings.h"
#include "engine/bindings/image_bindings.h"
#include "engine/bindings/lite_bindings.h"
#include "engine/bindings/mesh_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/phase_bindings.h"
#include "engine/bindings/pref_bindings.h"
#include "engine/bindings/scene_bindings.h"
#include "engine/bindings/scene_engine_funcs.h"
#include "engine/bindings/scene_file_funcs.h"
#include "engine/bindings/trk_bindings.h"
#include "engine/bindings/xml_kurve_bindings.h"
#include "engine/platform/files.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/rect.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/pref_factory.h"
#include "engine/prefs/prefs.h"
#include "engine/prefs/recent_files.h"
#include "engine/roto/flex_things.h"
#include "engine/scene/handles.h"
#include "engine/scene/machine_token.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/script/cancellable_thing.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "engine/ui/vu_cache.h"

const ExposedAttrSpec kSceneAttrTable[] = {
    {"uniqueID", kAttrReadOnly, 71, -1, 0},
    {"creatorID", kAttrReadOnly, 99, -1, 0},
    {"writerID", kAttrReadOnly, 100, -1, 0},
    {"onlySelected", 0, 1, -1, 0},
    {"axisMode", 0, 4, -1, 0},
    {"cameraViewType", 0, 7, -1, 0},
    {"constrain", 0, 11, -1, 0},
    {"editMeshIndex", 0, 12, -1, 0},
    {"perspNear", 0, 14, -1, 0},
    {"perspFar", 0, 15, -1, 0},
    {"perspTrackerSize", 0, 16, -1, 0},
    {"perspKeyMarkSize", 0, 17, -1, 0},
    {"perspCameraSize", 0, 18, -1, 0},
    {"perspObjectSize", 0, 19, -1, 0},
    {"perspLightSize", 0, 20, -1, 0},
    {"perspOrbit", 0, 21, -1, 0},
    {"perspMeshVertexSize", 0, 22, -1, 0},
    {"perspBigVertexSize", 0, 22, -1, 0},
    {"perspSmallVertexSize", 0, 108, -1, 0},
    {"perspInterOcular", 0, 60, -1, 0},
    {"perspVergeDistance", 0, 61, -1, 0},
    {"spinalLockWeight", 0, 23, -1, 0},
    {"spinalDragTime", 0, 24, -1, 0},
    {"spinalReleaseTime", 0, 25, -1, 0},
    {"spinalUpdateFlag", 0, 26, -1, 0},
    {"holdMode", 0, 27, -1, 0},
    {"holdAllTrackers", 0, 28, -1, 0},
    {"holdAllTransitions", 0, 29, -1, 0},
    {"holdMinimumLength", 0, 30, -1, 0},
    {"holdFarOverlap", 0, 31, -1, 0},
    {"holdCombineFar", 0, 32, -1, 0},
    {"holdFraction", 0, 33, -1, 0},
    {"ftuneAutomatic", 0, 54, -1, 0},
    {"ftuneKeySpacing", 0, 55, -1, 0},
    {"ftuneTrackerSize", 0, 56, -1, 0},
    {"ftuneTrackerAspect", 0, 57, -1, 0},
    {"ftuneUSearch", 0, 58, -1, 0},
    {"ftuneVSearch", 0, 59, -1, 0},
    {"runTextures", 0, 62, -1, 0},
    {"solverOutput", 0, 76, -1, 0},
    {"ambientColor", 0, 81, -1, 0},
    {"shadowColor", 0, 101, -1, 0},
    {"meshDeDupeMode", 0, 96, -1, 0},
    {"arbEffortReg", 0, 83, -1, 0},
    {"arbEffortFine", 0, 85, -1, 0},
    {"arbSlope", 0, 84, -1, 0},
    {"autoClean", 0, 94, -1, 0},
    {"autoPlace", 0, 95, -1, 0},
    {"cleanupBadF", 0, 86, -1, 0},
    {"cleanupHiErr", 0, 87, -1, 0},
    {"cleanupNetErr", 0, 88, -1, 0},
    {"cleanupShort", 0, 89, -1, 0},
    {"cleanupFarish", 0, 90, -1, 0},
    {"cleanupFixes", 0, 91, -1, 0},
    {"cleanupShowing", 0, 92, -1, 0},
    {"maxiters", 0, 102, -1, 0},
    {"stopOnIters", 0, 103, -1, 0},
    {"stopOnHPix", 0, 104, -1, 0},
    {"troubleMode", 0, 105, -1, 0},
    {"lastSavedFileName", 0, 106, -1, 0},
    {"keepWorldSize", 0, 109, -1, 0},
    {nullptr, 0, 0, 0, 0},
};

namespace {

constexpr int kPrefStartFrame = 16;
constexpr int kPrefExportUnits = 6;
constexpr int kPrefMatchFrameNumbers = 61;
constexpr int kPrefExportMultiple = 113;
constexpr int kSceneExportMultiple = 77;
constexpr int kPrefRecentScriptList = 319;
constexpr int kTaffyAltColor = 256;
constexpr double kVersionNumber = 2023.04;
constexpr const char* kMarketingVersion = "2024.1";

using BindingArgs::Is;

// The node class of the items "selected" takes, by binding class (the
// check line's object for a check line); -1 for any other value.
int SelectableClass(const char* cls) {
    struct Row {
        const char* cls;
        int nodeClass;
    };
    static const Row rows[] = {{"CvxObj", kClassObject},       {"CvxTrk", kClassTracker},
                               {"CvxCheckline", kClassObject}, {"CvxMesh", kClassMesh},
                               {"CvxLite", kClassLight},       {"CvxExtraPt", kClassExtra},
                               {"CvxFlex", kClassFlex},        {"CvxCurve", kClassCurve}};
    for (const Row& r : rows)
        if (Is(cls, r.cls)) return r.nodeClass;
    return -1;
}

// The index of the digit that ends "playStart1".."playStart4" or
// "playEnd1".."playEnd4" (0-3), or -1.
int PlaySlot(const char* name, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) || !name[n] || name[n + 1]) return -1;
    return name[n] >= '1' && name[n] <= '4' ? name[n] - '1' : -1;
}

// Monitor i of "mon<i>Position" / "mon<i>Size" (0-3) and which; -1 when not one.
int MonitorName(const char* name, bool& size) {
    if (std::strncmp(name, "mon", 3) || name[3] < '0' || name[3] > '3') return -1;
    if (Is(name + 4, "Position")) {
        size = false;
        return name[3] - '0';
    }
    if (Is(name + 4, "Size")) {
        size = true;
        return name[3] - '0';
    }
    return -1;
}

// A list of texts in a store: at (p0, i), or at (p0, p1, i) when p1 is set.
struct TextList {
    Scene* store;
    int p0, p1;
    int Count() const { return p1 < 0 ? store->GetSafeCount(p0) : store->GetSafeCount(p0, p1); }
    void Get(int i, RString& out) const {
        if (p1 < 0)
            store->GetRS(out, p0, i);
        else
            store->GetRS(out, p0, p1, i);
    }
    void Clear() {
        const int n = Count();
        if (n <= 0) return;
        if (p1 < 0)
            store->Delete(n, p0, 0);
        else
            store->Delete(n, p0, p1, 0);
    }
    void Add(int k, const char* text) {
        if (p1 < 0) {
            store->Insert(1, p0, k);
            store->SetS(text, p0, k);
        } else {
            store->Insert(1, p0, p1, k);
            store->SetS(text, p0, p1, k);
        }
    }
};

// The entries joined with "|".
void JoinList(const TextList& list, RString& out) {
    out = "";
    if (!list.store) return;
    const int n = list.Count();
    for (int i = 0; i < n; ++i) {
        RString s;
        list.Get(i, s);
        if (i) out += "|";
        out += s;
    }
}

// Empties the list and refills it from text split at "|": every part before
// a bar is an entry (empty ones too); what follows the last bar only when
// it is not empty.
void SplitIntoList(TextList list, const char* text) {
    if (!list.store) return;
    list.Clear();
    int k = 0;
    const char* at = text ? text : "";
    for (const char* bar; (bar = std::strchr(at, '|')) != nullptr; at = bar + 1) {
        RString part;
        part.Substr(at, 0, static_cast<int>(bar - at));
        list.Add(k++, part);
    }
    if (*at) list.Add(k, at);
}

FzlRef* Text(Fizlet* f, const char* s) { return NewFzlStr(f, s ? s : "", 0); }

FzlRef* CallCancellable(Fizlet& fz, Tab<FzlRef*>& args, int line) { return CancellableCall(&fz, args, line); }

// The scene functions for files, formats, network and meshes
// (scene_file_funcs.cpp), for images (image_thing.cpp) and for the engine,
// preferences and tools (scene_engine_funcs.cpp) have their own tables.
const SceneFunction kSceneFunctions[] = {
    {"CancellableCall", 0, true, {0, 0, 0, 0}, CallCancellable},
};

}  // namespace

bool SceneFunctionMatches(const SceneFunction& e, const char* name, Tab<FzlRef*>& args) {
    if (!name || std::strcmp(name, e.name)) return false;
    const int n = args.Count();
    if (e.orMore ? n < e.count : n != e.count) return false;
    for (int i = 0; i < 4 && i < n; ++i) {
        if (!e.kinds[i]) continue;
        FzlRef* a = BindingValue(args[i]);
        if (!a || a->Kind() != e.kinds[i]) return false;
    }
    return true;
}

CvxSceneThing::CvxSceneThing(Fizlet* f, int at) : CvxBindingThing(f, at, kBindScene) {}

FzlRef* CvxSceneThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (fizlet)
        for (const SceneFunction& e : kSceneFunctions)
            if (SceneFunctionMatches(e, name, args)) return e.call(*fizlet, args, at);
    if (const SceneFunction* e = fizlet ? FindSceneEngineFunction(name, args) : nullptr)
        return e->call(*fizlet, args, at);
    if (fizlet) {
        bool handled = false;
        FzlRef* r = SceneFileFunction(*fizlet, name, args, at, handled);
        if (handled) return r;
    }
    if (const SceneFunction* e = fizlet ? FindSceneImageFunction(name, args) : nullptr)
        return e->call(*fizlet, args, at);
    return FzlRef::FunEval(name, args, at);
}

FzlRef* CvxSceneThing::Attr(const char* name, int at) {
    if (!fizlet || !name) return nullptr;
    CvxI* app = fizlet->cvx;
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, 0); };
    if (app) {
        if (Is(name, "activeObj") || Is(name, "activeObject"))
            return MakeObjBinding(fizlet, app->activeObj, at);
        if (Is(name, "editMesh")) return MakeMeshBinding(fizlet, app->GetEditMesh(), at);
        if (Is(name, "clipXML")) return MakeClipXMLBinding(fizlet, at);
        if (Is(name, "rootPhase")) return MakePhaseBinding(fizlet, app->GetRootPhase(), at);
        if (Is(name, "selectedSpline")) return MakeSplineBinding(fizlet, app->SelectedSpline(), at);
    }
    if (Is(name, "colorMaps")) return new CvxColorMapListThing(fizlet, at);
    if (Is(name, "lensPresets")) return new CvxLensPresetListThing(fizlet, at);
    if (Is(name, "platform")) return Text(fizlet, "LINUX");
    if (Is(name, "OSbits")) return num(64);
    if (Is(name, "build")) return num(kEngineBuild);
    if (Is(name, "version")) return Text(fizlet, kEngineVersionText);
    if (Is(name, "marketing")) return Text(fizlet, kMarketingVersion);
    if (Is(name, "release")) return num(std::round((kVersionNumber - 2000) * 100));
    if (Is(name, "threadsUse")) return num(ParallelServer::numThreads());
    if (Is(name, "threadsMax")) return num(max_threads);
    if (Is(name, "startFrame")) return num(PrefI(kPrefStartFrame));
    if (Is(name, "scriptFile")) return Text(fizlet, fizlet->scriptFile);
    if (Is(name, "importFile")) return Text(fizlet, fizlet->importFile);
    if (Is(name, "userPath")) return Text(fizlet, home_app_dir);
    if (Is(name, "systemPath")) return Text(fizlet, home_lib_dir);
    if (Is(name, "exportUnits")) {
        static const char* const kUnits[] = {"in", "ft", "yd", "mi", "mm", "cm", "m", "km"};
        const int u = PrefI(kPrefExportUnits);
        return u >= 0 && u < 8 ? Text(fizlet, kUnits[u]) : nullptr;
    }
    if (Is(name, "clipboard")) {
        static constexpr int kClipBytes = 1 << 16;
        Tab<char> buf;
        if (!buf.SetCount(kClipBytes)) return Text(fizlet, "");
        buf[0] = 0;
        const char* clip = GetClip(&buf[0], kClipBytes);
        if (clip) buf[kClipBytes - 1] = 0;
        return Text(fizlet, clip ? &buf[0] : "");
    }
    if (Is(name, "ARGV")) return new CvxARGVListThing(fizlet, at);
    if (Is(name, "recalcSplines")) return num(fizlet->recalcSplines);
    if (Is(name, "codePage")) return num(0);
    if (Is(name, "codeLanguage")) return Text(fizlet, GetMostPreferredLanguage());
    if (Is(name, "exportMultiplePref")) {
        RString s;
        JoinList(TextList{prefs, kPrefExportMultiple, -1}, s);
        return Text(fizlet, s);
    }
    if (Is(name, "userID")) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(CreatorID()));
        return Text(fizlet, buf);
    }
    if (Is(name, "nMonitor") || Is(name, "nMonitors")) return num(vucache.NMonitors());
    bool size = false;
    if (int m = MonitorName(name, size); m >= 0) {
        RecT r;
        vucache.GetMonitor(m, r);
        return NewFzlPoint(fizlet, size ? PoinT(r.Width(), r.Height()) : PoinT(r.left, r.top), 0);
    }
    if (Is(name, "MRUfile") || Is(name, "MRUexport") || Is(name, "MRUscript")) {
        const int list = name[3] == 'f'   ? kPrefRecentScenes
                         : name[3] == 'e' ? kPrefRecentExports
                                          : kPrefRecentScriptList;
        return Text(fizlet, PrefCount(list) > 0 ? PrefListS(list, 0) : RString(""));
    }
    if (Is(name, "userName")) {
        char buf[257] = {};
        DWORD n = 256;
        if (!GetUserName(buf, &n)) buf[0] = 0;
        buf[256] = 0;
        return Text(fizlet, buf);
    }
    if (!app) return nullptr;
    if (Is(name, "releaseAsWritten"))
        return num(app->GetSceneID() == last_open_scene_id ? std::round((last_open_version - 2000) * 100)
                                                           : 0);
    if (Is(name, "playStart")) return num(app->playStart);
    if (Is(name, "playEnd")) return num(app->playEnd);
    if (int k = PlaySlot(name, "playStart"); k >= 0) return num(app->playStarts[k]);
    if (int k = PlaySlot(name, "playEnd"); k >= 0) return num(app->playEnds[k]);
    if (Is(name, "playRate")) return num(app->playRate);
    if (Is(name, "arbDirection")) return num(app->GetSceneArbDir());
    if (Is(name, "burnInWhen")) return num(app->burnFlags);
    if (Is(name, "burnInWhat")) return num(app->burnWhat);
    if (Is(name, "exportFile") || Is(name, "exportType")) {
        RString s;
        if (name[6] == 'F')
            app->GetExportFileName(s);
        else
            app->GetExportFileType(s);
        return Text(fizlet, s);
    }
    if (Is(name, "selected")) {
        Thing* t = app->SelectedThing();
        FzlRef* v = nullptr;
        if (t && (t->Kind() == kThingCamera || t->Kind() == kThingMovingObject))
            v = MakeObjBinding(fizlet, t->Oidx(), at);
        else if (t && t->Kind() == kThingMesh)
            v = MakeMeshBinding(fizlet, t->Midx(), at);
        else if (t && (t->Kind() == kThingTracker || t->Kind() == kThingSeed))
            v = MakeTrkBinding(fizlet, t->Tidx(), at);
        else if (t && t->Kind() == kThingExtra)
            v = MakeExtraBinding(fizlet, t->Index(), at);
        else if (t && t->Kind() == kThingLight)
            v = MakeLiteBinding(fizlet, t->Lidx(), at);
        else if (t && t->Kind() == kThingFlex)
            v = MakeFlexBinding(fizlet, t->Fidx(), at);
        else if (t && t->Kind() == kThingCurve)
            v = MakeCurveBinding(fizlet, t->Cidx(), at);
        else if (t && t->Kind() == kThingCheckline)
            v = new CvxChecklineThing(fizlet, at, t->Pidx(), t->Lidx());
        delete t;
        return v;
    }
    if (Is(name, "splinesChanged")) return num(app->HaveSplinesChanged() ? 1 : 0);
    if (Is(name, "info")) {
        RString s;
        app->GetSceneInfo(s);
        return Text(fizlet, s);
    }
    if (Is(name, "useAltColor")) return num(app->TestTAFFY(kTaffyAltColor));
    if (Is(name, "viewFlags")) return num(app->viewFlags);
    if (Is(name, "appearFlags")) return num(app->taffyFlags);
    if (Is(name, "matchFrameNumbers")) {
        fizlet->ExecError(
            "Obsolete Scene.matchFrameNumbers being used, script must be updated to use "
            "Shot.matchFrameNumbers "
            "instead!",
            line);
        return num(PrefI(kPrefMatchFrameNumbers));
    }
    if (Is(name, "exportMultiple")) {
        RString s;
        JoinList(TextList{app, kClassScene, kSceneExportMultiple}, s);
        return Text(fizlet, s);
    }
    if (Is(name, "statusLine")) {
        RString s;
        GetWindowRString(app->statusWindow, 0, s);
        return Text(fizlet, s);
    }
    if (Is(name, "branchName")) return Text(fizlet, app->BranchName());
    // LATER: "sourceFile" and "editNoteID" are texts the engine instance does
    // not keep yet; no value until it does.
    return fizlet->SharedGet(name, kSceneAttrTable, at, kClassScene, -1, -1);
}

int CvxSceneThing::SetAttr(const char* name, FzlRef* v, FzlRef* target) {
    if (!fizlet || !name) return 0;
    CvxI* app = fizlet->cvx;
    FzlRef* value = BindingValue(v);
    auto text = [&](RString& out) {
        out = "";
        if (value) value->Str(out);
    };
    auto* bound = dynamic_cast<CvxBindingThing*>(value);
    // Converted only for the settings that take a number: a binding given
    // to a setting that takes bindings is no number, and no error.
    auto num = [&] { return value ? value->Dbl() : 0.0; };
    if (app) {
        if ((Is(name, "activeObj") || Is(name, "activeObject")) && bound &&
            Is(bound->ClassName(), "CvxObj")) {
            // A binding outlives its object: one that is gone is refused, not made active.
            if (!BindingIndexInRange(*fizlet, kClassObject, bound->idx[0], line)) return 0;
            app->SetActiveObject(bound->idx[0]);
            app->FillTBar();
            return 1;
        }
        if (Is(name, "clipboard")) {
            if (!value) {
                fizlet->ExecError("trying to put null on the clipboard", line);
                return 0;
            }
            RString s;
            text(s);
            SetClip(s);
            return 1;
        }
        if ((Is(name, "playStart") || Is(name, "playEnd")) && value) {
            int f = ScriptInt(num());
            const ShInt s = app->activeShot;
            f = std::min(f, app->GetShotEnd(s));
            f = std::max(f, app->GetShotStart(s));
            (name[4] == 'S' ? app->playStart : app->playEnd) = f;
            return 1;
        }
        if (int k = PlaySlot(name, "playStart"); k >= 0 && value) {
            app->playStarts[k] = ScriptInt(num());
            return 1;
        }
        if (int k = PlaySlot(name, "playEnd"); k >= 0 && value) {
            app->playEnds[k] = ScriptInt(num());
            return 1;
        }
        if (Is(name, "burnInWhen") && value) {
            app->burnFlags = ScriptInt(num());
            return 1;
        }
        if (Is(name, "burnInWhat") && value) {
            app->burnWhat = ScriptInt(num());
            return 1;
        }
        if (Is(name, "playRate") && value) {
            app->playRate = num();
            app->ReloadPlaybar();
            return 1;
        }
        if (Is(name, "splinesChanged") && value) {
            app->SetSplinesChanged(ScriptInt(num()));
            return 1;
        }
        if (Is(name, "selected")) {
            Thing* t = nullptr;
            const char* cls = value ? value->ClassName() : "";
            auto* b = dynamic_cast<CvxBindingThing*>(value);
            // A binding of an item that is gone is refused before the
            // selection is touched: selecting it would only clear it.
            const int nodeClass = b ? SelectableClass(cls) : -1;
            if (nodeClass >= 0 && !BindingIndexInRange(*fizlet, nodeClass, b->idx[0], line)) return 0;
            // A check line is gone with its object or alone, when lines before it were deleted.
            if (b && Is(cls, "CvxCheckline") && (b->idx[1] < 0 || b->idx[1] >= app->NCheck(b->idx[0]))) {
                fizlet->ExecError("object index out of range", line);
                return 0;
            }
            if (b && Is(cls, "CvxObj"))
                t = new ObjThing(app, b->idx[0]);
            else if (b && Is(cls, "CvxTrk"))
                t = new TrackerThing(app, b->idx[0]);
            else if (b && Is(cls, "CvxCheckline"))
                t = new ChecklineThing(app, b->idx[0], b->idx[1], -1);
            else if (b && Is(cls, "CvxMesh"))
                t = new MeshThing(app, b->idx[0]);
            else if (b && Is(cls, "CvxLite"))
                t = new LightThing(app, b->idx[0], -1);
            else if (b && Is(cls, "CvxExtraPt"))
                t = new ExtraThing(app, b->idx[0]);
            else if (b && Is(cls, "CvxFlex"))
                t = new FlexThing(app, b->idx[0], -1);
            else if (b && Is(cls, "CvxCurve"))
                t = new CurveThing(app, b->idx[0], -1);
            app->SelectThing(t);
            delete t;
            return 1;
        }
        if (Is(name, "selectedSpline") && (!value || (bound && Is(bound->ClassName(), "CvxSpline")))) {
            if (bound && !BindingIndexInRange(*fizlet, kClassSpline, bound->idx[0], line)) return 0;
            app->SelectSpline(bound ? bound->idx[0] : -1);
            return 1;
        }
        // A phase that is gone has no id: setting it would drop the root.
        if (Is(name, "rootPhase") && (!value || (bound && Is(bound->ClassName(), "CvxPhase")))) {
            if (bound && !BindingIndexInRange(*fizlet, kClassPhase, bound->idx[0], line)) return 0;
            app->SetRootPhase(bound ? bound->idx[0] : -1);
            return 1;
        }
        if (Is(name, "clipXML") && SetClipXML(fizlet, value)) return 1;
        if (Is(name, "editMesh")) {
            const bool mesh = bound && Is(bound->ClassName(), "CvxMesh");
            // The edited mesh is kept by number: a gone one's would pass to the next new mesh.
            if (mesh && !BindingIndexInRange(*fizlet, kClassMesh, bound->idx[0], line)) return 0;
            app->SetEditMesh(mesh ? bound->idx[0] : -1);
            return 1;
        }
        if (Is(name, "exportFile") || Is(name, "exportType")) {
            RString s;
            text(s);
            if (name[6] == 'F')
                app->SetExportFileName(s);
            else
                app->SetExportFileType(s);
            return 1;
        }
        if (Is(name, "arbDirection") && value) {
            app->SetSceneArbDir(ScriptInt(num()));
            return 1;
        }
        if (Is(name, "info")) {
            RString s;
            text(s);
            app->SetSceneInfo(s);
            return 1;
        }
        if (Is(name, "useAltColor") && value) {
            app->SetTAFFY(kTaffyAltColor, ScriptInt(num()));
            return 1;
        }
        if (Is(name, "viewFlags") && value) {
            app->viewFlags = ScriptInt(num());
            return 1;
        }
        if (Is(name, "appearFlags") && value) {
            app->taffyFlags = ScriptInt(num());
            return 1;
        }
        if (Is(name, "exportMultiple")) {
            RString s;
            text(s);
            SplitIntoList(TextList{app, kClassScene, kSceneExportMultiple}, s);
            return 1;
        }
        if (Is(name, "statusLine")) {
            RString s;
            text(s);
            SetWindowRString(app->statusWindow, 0, s);
            return 1;
        }
        if (Is(name, "branchName")) {
            RString s;
            text(s);
            app->SetBranchName(s);
            return 1;
        }
    }
    if (Is(name, "recalcSplines") && value) {
        fizlet->recalcSplines = ScriptInt(num());
        return 1;
    }
    if (Is(name, "exportMultiplePref")) {
        RString s;
        text(s);
        UndoSuspender hold(prefs);
        SplitIntoList(TextList{prefs, kPrefExportMultiple, -1}, s);
        return 1;
    }
    if (Is(name, "MRUfile") || Is(name, "MRUexport") || Is(name, "MRUscript")) {
        RString s;
        text(s);
        if (static_cast<const char*>(s)[0]) {
            if (name[3] == 'f')
                SetMRU(s);
            else if (name[3] == 'e')
                SetMRUexp(s);
            else
                SetMRUrun(s);
        }
        return 1;
    }
    return fizlet->SharedSet(v, target, name, kSceneAttrTable, 0, kClassScene, -1, -1);
}
