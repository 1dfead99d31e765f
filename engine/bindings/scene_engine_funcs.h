#pragma once
// The "Scene" member functions that act on the engine instance, the
// preference store and the engine's tools: phases, solving, supervised
// tracking, textures, view shifting, colour maps and lens presets, folder
// preferences and recent-file lists, frame and view control, the scripts
// folder and the tracker image-window recordings.

#include "engine/bindings/scene_bindings.h"

class CvxI;

// The entry of the engine-function table that the call matches by name,
// argument count and kinds; null when none does.
const SceneFunction* FindSceneEngineFunction(const char* name, Tab<FzlRef*>& args);

// The phase kind a "NewPhase" argument names: a number rounded into
// 0 .. NPhaseKind - 1, or the first kind whose display name equals a text;
// -1 when it names no kind the engine can make.
int ScenePhaseKindOf(CvxI& app, FzlRef* arg);
