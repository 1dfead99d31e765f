// The "Scene" member functions over the engine instance, the preferences and
// the tools. Every one runs on the script's thread; a call that gives no
// value answers null, the empty result of a script call.

#include "engine/bindings/scene_engine_funcs.h"

#include <atomic>
#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/phase_bindings.h"
#include "engine/bindings/tool_bindings.h"
#include "engine/images/pixel_types.h"
#include "engine/lens/cali_manager.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/rstring.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_misc.h"
#include "engine/platform/window_types.h"
#include "engine/prefs/prefs.h"
#include "engine/prefs/recent_files.h"
#include "engine/prep/color_map.h"
#include "engine/prep/color_map_manager.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "engine/solver/numerics/reduction_sim.h"
#include "engine/trackers/ann_recorder.h"
#include "engine/viewshift/view_shift_args.h"
#include "engine/viewshift/view_shift_driver.h"

namespace {

// FindNewScripts posts this id to the main window, so it must stay equal to the id that window
// handles.
constexpr int kFindNewScriptsCommand = 40149;

FzlRef* Num(Fizlet& fz, double d, int line) { return NewFzlDbl(&fz, d, line); }
// A null C string becomes an empty text value rather than no value.
FzlRef* Text(Fizlet& fz, const char* s, int line) { return NewFzlStr(&fz, s ? s : "", line); }

// Indexes args without a bounds test, as do ArgI and ArgS, so the count in a function's table row
// must cover each index it reads. A null value reads as 0.
double ArgD(Tab<FzlRef*>& args, int i) {
    FzlRef* v = BindingValue(args[i]);
    return v ? v->Dbl() : 0;
}
int ArgI(Tab<FzlRef*>& args, int i) { return ScriptInt(ArgD(args, i)); }
RString ArgS(Tab<FzlRef*>& args, int i) {
    RString s;
    if (FzlRef* v = BindingValue(args[i])) v->Str(s);
    return s;
}

// ---- Phases and solving ----

FzlRef* NewPhaseCall(Fizlet& fz, Tab<FzlRef*>& args, int line) {
    // A missing engine instance and an argument that names no kind both end as -1, so no phase is
    // created for either.
    const int kind = fz.cvx ? ScenePhaseKindOf(*fz.cvx, BindingValue(args[0])) : -1;
    if (kind < 0) return nullptr;
    return MakePhaseBinding(&fz, fz.cvx->NewPhase(kind), line);
}

FzlRef* NPhaseKindCall(Fizlet& fz, Tab<FzlRef*>&, int line) {
    // Kinds count from 0, so this is the highest kind number, not how many there are: with 12
    // kinds, 0 to 11, the script gets 11.
    return fz.cvx ? Num(fz, fz.cvx->NPhaseKind() - 1, line) : nullptr;
}

FzlRef* SolveCall(Fizlet& fz, Tab<FzlRef*>&, int) {
    CvxI* app = fz.cvx;
    if (!app) return nullptr;
    // The three fields are set before SolveScene, which takes no arguments. Clearing this one
    // keeps an earlier cancel request from carrying over into the new solve.
    app->solveCancel = 0;
    // Every phase's has-been-run mark cleared, from the root phase.
    app->phaseRerun = 2;
    app->solvePhase = -1;
    app->SolveScene();
    return nullptr;
}

// Direction 0 is forward and 1 backward, starting from the script's current frame. The table rows
// of both wrappers allow extra arguments, which are ignored.
FzlRef* RunTrackers(Fizlet& fz, int direction, int line) {
    if (!fz.cvx) return nullptr;
    return Num(fz, fz.cvx->RunTrackers(direction, fz.Frame(), nullptr), line);
}
FzlRef* RunTrackersFwd(Fizlet& fz, Tab<FzlRef*>&, int line) { return RunTrackers(fz, 0, line); }
FzlRef* RunTrackersBwd(Fizlet& fz, Tab<FzlRef*>&, int line) { return RunTrackers(fz, 1, line); }

FzlRef* ComputeTextures(Fizlet& fz, Tab<FzlRef*>&, int line) {
    if (!fz.cvx) return nullptr;
    // Nothing in this function sets cancel or reads percent; they only give the call its places to
    // look and report. Both end with this function.
    std::atomic<int> cancel{0};
    std::atomic<double> percent{0};
    return Num(fz, fz.cvx->ComputeTextures(-1, &cancel, &percent), line);
}

FzlRef* ViewShift(Fizlet& fz, Tab<FzlRef*>& args, int line) {
    if (!fz.cvx) return nullptr;
    const RString settings = ArgS(args, 0), outputName = ArgS(args, 1), options = ArgS(args, 2);
    ViewShiftArgs a;
    a.Decode(settings);
    int result;
    {
        // The inner block ends the driver before the answer is built. The decoded arguments and
        // the texts are declared outside it, so they outlive the driver that was given them.
        ViewShiftDriver driver(fz.cvx, a, outputName, options);
        result = driver.RunUI(LiveWindow());
    }
    return Num(fz, result, line);
}

FzlRef* AprilTagDetector(Fizlet& fz, Tab<FzlRef*>& args, int line) {
    return new CvxAprilDetThing(&fz, line, ZeroBased(ArgI(args, 0)));
}

FzlRef* BunSim(Fizlet& fz, Tab<FzlRef*>& args, int line) {
    RString out;
    // The table row checks no kinds for BunSim, so each of the four arguments is read as a whole
    // number whatever it is, and a null one counts as 0.
    BundleSimulation(ArgI(args, 0), ArgI(args, 1), ArgI(args, 2), ArgI(args, 3), out);
    return Text(fz, out, line);
}

// ---- Preferences, colour maps and lens presets ----

// Entry n (from 1) of the remembered folders, or -1 after reporting the range error.
int FolderSlot(Fizlet& fz, Tab<FzlRef*>& args, int line) {
    const int n = ArgI(args, 0);
    // With three remembered folders, 1 to 3 give slots 0 to 2, while 0 or 4 reports the error and
    // gives -1.
    if (n >= 1 && n <= PrefCount(kPrefFolders)) return n - 1;
    fz.ExecError("object index out of range", line);
    return -1;
}

FzlRef* FolderPref(Fizlet& fz, Tab<FzlRef*>& args, int line) {
    const int i = FolderSlot(fz, args, line);
    return i < 0 ? nullptr : Text(fz, PrefListS(kPrefFolders, i), line);
}

FzlRef* SetFolderPref(Fizlet& fz, Tab<FzlRef*>& args, int line) {
    const int i = FolderSlot(fz, args, line);
    // FolderSlot has already reported a bad number, so nothing more is said here.
    if (i >= 0 && prefs) {
        // Lives to the end of the block and so covers the SetS below it.
        UndoSuspender hold(prefs);
        prefs->SetS(ArgS(args, 1), kPrefFolders, i);
    }
    return nullptr;
}

// The three recent-file calls differ only in the getter they pass. If the getter leaves s
// untouched, the script receives an empty text.
FzlRef* Recent(Fizlet& fz, Tab<FzlRef*>& args, int line, void (*get)(int, RString&)) {
    RString s;
    get(ZeroBased(ArgI(args, 0)), s);
    return Text(fz, s, line);
}
FzlRef* GetMRUfile(Fizlet& fz, Tab<FzlRef*>& args, int line) { return Recent(fz, args, line, GetMRU); }
FzlRef* GetMRUexport(Fizlet& fz, Tab<FzlRef*>& args, int line) { return Recent(fz, args, line, GetMRUexp); }
FzlRef* GetMRUscript(Fizlet& fz, Tab<FzlRef*>& args, int line) { return Recent(fz, args, line, GetMRUrun); }

void ClearPrefList(int list) {
    const int n = PrefCount(list);
    // With no preference store or an empty list there is nothing to delete, and undo is not
    // touched either.
    if (!prefs || n <= 0) return;
    UndoSuspender hold(prefs);
    prefs->Delete(n, list, 0);
}
FzlRef* ClearMRUfile(Fizlet&, Tab<FzlRef*>&, int) {
    ClearPrefList(kPrefRecentScenes);
    return nullptr;
}
FzlRef* ClearMRUexport(Fizlet&, Tab<FzlRef*>&, int) {
    ClearPrefList(kPrefRecentExports);
    return nullptr;
}
FzlRef* ClearMRUscript(Fizlet&, Tab<FzlRef*>&, int) {
    ClearPrefList(kPrefRecentRuns);
    return nullptr;
}

FzlRef* LoadColorMap(Fizlet&, Tab<FzlRef*>& args, int) {
    // The text is a temporary that ends with this statement, so the pointer may be used only
    // during the call. LoadLens passes its name the same way.
    if (colormap_manager) colormap_manager->UpdateColorMap(static_cast<const char*>(ArgS(args, 0)));
    return nullptr;
}

FzlRef* LoadLens(Fizlet&, Tab<FzlRef*>& args, int) {
    if (cali_manager) cali_manager->UpdateLens(static_cast<const char*>(ArgS(args, 0)));
    return nullptr;
}

// The colour goes through floats whether or not the map exists, so the
// answer always has float precision.
FzlRef* MapColor(Fizlet& fz, Tab<FzlRef*>& args, int line) {
    double c[3] = {0, 0, 0};
    if (FzlRef* v = BindingValue(args[0])) v->Components(c);
    const FPixel in{float(c[0]), float(c[1]), float(c[2])};
    // Starting from the input means an unknown map name returns the colour itself, only rounded to
    // float: 0.1 comes back as about 0.1000000015.
    FPixel out = in;
    ColorMap* map = colormap_manager ? colormap_manager->GetColorMap(ArgS(args, 1)) : nullptr;
    if (map) {
        map->Lookup(&in, &out, 1);
        // Gives back the reference that came with GetColorMap's result; without this each call
        // would leave one behind.
        map->Release();
    }
    return NewFzlVector(&fz, Vector(out.r, out.g, out.b), line);
}

// ---- Frame, views and selection ----

FzlRef* SetFrame(Fizlet& fz, Tab<FzlRef*>& args, int) {
    if (fz.cvx) fz.cvx->SetFrame(ArgI(args, 0));
    return nullptr;
}
FzlRef* Redraw(Fizlet& fz, Tab<FzlRef*>&, int) {
    if (fz.cvx) fz.cvx->RedrAll(0);
    return nullptr;
}
FzlRef* ClearSelection(Fizlet& fz, Tab<FzlRef*>&, int) {
    // The qualified name picks TrackerAccess's function directly, so an override in a derived
    // class would not be run.
    if (fz.cvx) fz.cvx->TrackerAccess::ClearSelection();
    return nullptr;
}
FzlRef* FlashSelection(Fizlet& fz, Tab<FzlRef*>&, int) {
    CvxI* app = fz.cvx;
    if (!app) return nullptr;
    // Emptied first, or trackers from an earlier flash would be flashed again.
    app->flashTrackers.ZeroCount();
    const Pint o = app->activeObj;
    // With no active object, or an index past the last one, the count is 0. Flash and the redraw
    // still run, on an empty list.
    const int n = o >= 0 && o < app->NObj() ? app->NTracker(o) : 0;
    for (int i = 0; i < n; ++i) {
        const TkInt t = app->Tracker(o, i);
        if (app->IsSelected(t)) app->flashTrackers.Append(t);
    }
    app->Flash();
    app->RedrAll(0);
    return nullptr;
}
FzlRef* ResetTimeBar(Fizlet& fz, Tab<FzlRef*>&, int) {
    if (fz.cvx) fz.cvx->FillTBar();
    return nullptr;
}
FzlRef* ScrollSolverViewToEnd(Fizlet& fz, Tab<FzlRef*>&, int) {
    if (fz.cvx) fz.cvx->ScrollSolverViewToEnd();
    return nullptr;
}
FzlRef* Beep(Fizlet&, Tab<FzlRef*>&, int) {
    MessageBeep(0);
    return nullptr;
}
// States 10 and 11 lie above break, continue and return: loops and function
// calls end without clearing them, so the whole run stops.
FzlRef* Shutdown(Fizlet& fz, Tab<FzlRef*>& args, int) {
    // Only the state is set here; the call itself returns as usual, and any non-zero argument
    // selects the second state.
    fz.flow = ArgI(args, 0) ? kFlowShutdownNonzero : kFlowShutdown;
    return nullptr;
}

// ---- Scripts folder and image-window recordings ----

FzlRef* FindNewScripts(Fizlet&, Tab<FzlRef*>&, int) {
    // PostMessage queues the command and returns at once, so the script goes on before the window
    // has acted on it.
    PostMessage(hMainWindow, WM_COMMAND, kFindNewScriptsCommand, 0);
    return nullptr;
}
FzlRef* TidyUpScripts(Fizlet& fz, Tab<FzlRef*>& args, int line) {
    return Num(fz, VerifyScripts(ArgI(args, 0)), line);
}
FzlRef* IsScriptIgnored(Fizlet& fz, Tab<FzlRef*>& args, int line) {
    return Num(fz, IgnoreThisScript(ArgS(args, 0)), line);
}

FzlRef* SaveANN(Fizlet& fz, Tab<FzlRef*>& args, int line) {
    if (!fz.cvx) return nullptr;
    // Passed in as the folder and rewritten by Driver, so it has to be a named, changeable string.
    RString folder = ArgS(args, 0);
    ANNRecorder recorder(fz.cvx);
    // 1: folder now holds the written file's path; 0: nothing was recorded.
    const int r = recorder.Driver(folder, 1);
    return Text(fz, r < 0 ? "" : static_cast<const char*>(folder), line);
}
FzlRef* ExplodeANN(Fizlet& fz, Tab<FzlRef*>& args, int line) {
    return Num(fz, ANNExplode(ArgS(args, 0)), line);
}
// The uploader itself refuses to start without the user's consent.
FzlRef* StartUpload(Fizlet& fz, Tab<FzlRef*>& args, int line) {
    return Num(fz, StartANNUpload(ArgS(args, 0), 1), line);
}

constexpr int N = kFzlNumber, S = kFzlString, V = kFzlVector;

// Rows are tried from the top. A function that accepts two kinds of argument needs two rows, as
// NewPhase does for a number and a text. The count in a row must cover every argument its function
// reads.
const SceneFunction kEngineFunctions[] = {
    {"NewPhase", 1, false, {N, 0, 0, 0}, NewPhaseCall},
    {"NewPhase", 1, false, {S, 0, 0, 0}, NewPhaseCall},
    {"NPhaseKind", 0, false, {0, 0, 0, 0}, NPhaseKindCall},
    {"Solve", 0, false, {0, 0, 0, 0}, SolveCall},
    {"RunTrackersFwd", 0, true, {0, 0, 0, 0}, RunTrackersFwd},
    {"RunTrackersBwd", 0, true, {0, 0, 0, 0}, RunTrackersBwd},
    {"txComputeTextures", 0, false, {0, 0, 0, 0}, ComputeTextures},
    {"ViewShift", 3, false, {S, S, S, 0}, ViewShift},
    {"AprilTagDetector", 1, false, {N, 0, 0, 0}, AprilTagDetector},
    {"BunSim", 4, false, {0, 0, 0, 0}, BunSim},
    {"FolderPref", 1, false, {N, 0, 0, 0}, FolderPref},
    {"SetFolderPref", 2, false, {N, S, 0, 0}, SetFolderPref},
    {"GetMRUfile", 1, false, {N, 0, 0, 0}, GetMRUfile},
    {"GetMRUexport", 1, false, {N, 0, 0, 0}, GetMRUexport},
    {"GetMRUscript", 1, false, {N, 0, 0, 0}, GetMRUscript},
    {"ClearMRUfile", 0, false, {0, 0, 0, 0}, ClearMRUfile},
    {"ClearMRUexport", 0, false, {0, 0, 0, 0}, ClearMRUexport},
    {"ClearMRUscript", 0, false, {0, 0, 0, 0}, ClearMRUscript},
    {"LoadColorMap", 1, false, {S, 0, 0, 0}, LoadColorMap},
    {"LoadLens", 1, false, {S, 0, 0, 0}, LoadLens},
    {"mapColor", 2, false, {V, S, 0, 0}, MapColor},
    {"SetFrame", 1, false, {N, 0, 0, 0}, SetFrame},
    {"Redraw", 0, false, {0, 0, 0, 0}, Redraw},
    {"ClearSelection", 0, false, {0, 0, 0, 0}, ClearSelection},
    {"FlashSelection", 0, false, {0, 0, 0, 0}, FlashSelection},
    {"ResetTimeBar", 0, false, {0, 0, 0, 0}, ResetTimeBar},
    {"ScrollSolverViewToEnd", 0, false, {0, 0, 0, 0}, ScrollSolverViewToEnd},
    {"Beep", 0, true, {0, 0, 0, 0}, Beep},
    {"Shutdown", 1, false, {N, 0, 0, 0}, Shutdown},
    {"FindNewScripts", 0, false, {0, 0, 0, 0}, FindNewScripts},
    {"TidyUpScripts", 1, false, {N, 0, 0, 0}, TidyUpScripts},
    {"IsScriptIgnored", 1, false, {S, 0, 0, 0}, IsScriptIgnored},
    {"SaveANN", 1, false, {S, 0, 0, 0}, SaveANN},
    {"ExplodeANN", 1, false, {S, 0, 0, 0}, ExplodeANN},
    {"StartANNUpload", 1, false, {S, 0, 0, 0}, StartUpload},
};

}  // namespace

// Returns a pointer into the static table, which the caller need not release. Wrong argument kinds
// give null just as an unknown name does.
const SceneFunction* FindSceneEngineFunction(const char* name, Tab<FzlRef*>& args) {
    for (const SceneFunction& e : kEngineFunctions)
        if (SceneFunctionMatches(e, name, args)) return &e;
    return nullptr;
}

int ScenePhaseKindOf(CvxI& app, FzlRef* arg) {
    if (!arg) return -1;
    const int count = app.NPhaseKind();
    RString name;
    if (arg->Kind() == kFzlNumber) {
        const int kind = ScriptInt(arg->Dbl());
        // The range is tested on the converted whole number, before the engine is asked for a
        // name.
        if (kind < 0 || kind >= count) return -1;
        // A kind the factory cannot make has no display name.
        app.GetKindName(kind, name);
        return static_cast<const char*>(name)[0] ? kind : -1;
    }
    if (arg->Kind() != kFzlString) return -1;
    RString want;
    arg->Str(want);
    for (int kind = 0; kind < count; ++kind) {
        app.GetKindName(kind, name);
        // Kinds without a name are skipped, so an empty text cannot match one of them.
        if (static_cast<const char*>(name)[0] && name.Cmp(want) == 0) return kind;
    }
    return -1;
}
