// The globals through which scripts reach the scene: the binding lists (with
// flag 0) and the four variable cells "frame", "axisMode", "rotOrder" and
// "null". The interpreter keeps its own references to the first three, so
// the frame, axis mode and rotation order that bindings use are whatever a
// script last assigned to them.

#include "engine/bindings/extra_bindings.h"
#include "engine/bindings/flex_bindings.h"
#include "engine/bindings/lite_bindings.h"
#include "engine/bindings/mesh_bindings.h"
#include "engine/bindings/note_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/phase_bindings.h"
#include "engine/bindings/pref_bindings.h"
#include "engine/bindings/scene_bindings.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/bindings/tool_bindings.h"
#include "engine/bindings/trk_bindings.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

constexpr int kSceneAxisMode = 4;
constexpr int kPrefRotOrder = 7;

// One global binding: its name and the factory of its list (or scene) binding.
struct WrapperGlobal {
    const char* name;
    FzlRef* (*make)(Fizlet* f);
};

FzlRef* MakeObjList(Fizlet* f) { return new CvxObjListThing(f, 0); }
FzlRef* MakeCamList(Fizlet* f) { return new CvxCamListThing(f, 0); }
FzlRef* MakeTrkList(Fizlet* f) { return new CvxTrkListThing(f, 0); }
FzlRef* MakeMeshList(Fizlet* f) { return new CvxMeshListThing(f, 0); }
FzlRef* MakeShotList(Fizlet* f) { return new CvxShotListThing(f, 0); }
FzlRef* MakeLiteList(Fizlet* f) { return new CvxLiteListThing(f, 0); }
FzlRef* MakeNoteList(Fizlet* f) { return new CvxNoteListThing(f, 0); }
FzlRef* MakeExtraList(Fizlet* f) { return new CvxExtraPtListThing(f, 0); }
FzlRef* MakeScene(Fizlet* f) { return new CvxSceneThing(f, 0); }
FzlRef* MakeGlobal(Fizlet* f) { return new CvxGlobalThing(f, 0); }
FzlRef* MakePhases(Fizlet* f) { return new CvxPhaseListThing(f, 0); }
FzlRef* MakePrefs(Fizlet* f) { return new CvxPrefListThing(f, 0); }
FzlRef* MakeColors(Fizlet* f) { return new CvxColorPrefListThing(f, 0); }
FzlRef* MakeFolders(Fizlet* f) { return new CvxFolderPrefListThing(f, 0); }
FzlRef* MakeFlexList(Fizlet* f) { return new CvxFlexListThing(f, 0); }
FzlRef* MakeCurveList(Fizlet* f) { return new CvxCurveListThing(f, 0, -1); }

constexpr WrapperGlobal kWrapperGlobals[] = {
    {"Obj", MakeObjList},   {"Cam", MakeCamList},   {"Trk", MakeTrkList},    {"Mesh", MakeMeshList},
    {"Lite", MakeLiteList}, {"Shot", MakeShotList}, {"Scene", MakeScene},    {"Extra", MakeExtraList},
    {"Flex", MakeFlexList},  {"Curve", MakeCurveList},     {"Global", MakeGlobal},  {"Phase", MakePhases},
    {"Pref", MakePrefs},    {"ColorPref", MakeColors}, {"FolderPref", MakeFolders}, {"Note", MakeNoteList},
    {"SplineInterpolator", MakeSplineInterpolatorMaker},
};

// A new variable cell holding v (null: empty), entered under name.
FzlRef* EnterCell(Fizlet& fz, const char* name, FzlRef* v) {
    ContainerObThing* cell = NewContainerOb(&fz, 0);
    if (v) cell->Set(v);
    fz.Add(name, cell);
    return cell;
}

// Keeps cell in slot, dropping what the slot held.
void Keep(FzlRef*& slot, FzlRef* cell) {
    cell->AddRef();
    if (slot) slot->Release();
    slot = cell;
}

}  // namespace

void Fizlet::InstallWrappers(int flag) {
    if (flag == 0) {
        for (const WrapperGlobal& g : kWrapperGlobals) {
            FzlRef* b = g.make ? g.make(this) : nullptr;
            if (b) Add(g.name, b);
        }
    }
    const int frame = cvx ? cvx->curFrame : 0;
    const int axisMode = cvx ? cvx->GetI(kClassScene, kSceneAxisMode) : 0;
    const int rotOrder = prefs ? prefs->GetI(kPrefRotOrder) : 0;
    Keep(frameCell, EnterCell(*this, "frame", NewFzlDbl(this, frame, 0)));
    Keep(axisModeCell, EnterCell(*this, "axisMode", NewFzlDbl(this, axisMode, 0)));
    Keep(rotOrderCell, EnterCell(*this, "rotOrder", NewFzlDbl(this, rotOrder, 0)));
    EnterCell(*this, "null", nullptr);
}
