#pragma once
// Navigation state upkeep of the engine object: the undo record that makes
// the derived state follow an undone change of the active object, and the
// ordering of tracker lists by layer. The CvxI operations themselves
// (SetFrame, ReloadAll, SetActiveObject, RemapTrackers, DeleteSelectedTrackers,
// DeleteLeadenTrackers) are declared with CvxI.

#include <cstdint>

#include "engine/scene/handles.h"
#include "engine/scenedb/undo_list.h"

class CvxI;

// Recorded by CvxI::SetActiveObject. The store's own records restore scene
// attribute 6; undoing this one reloads the derived state from it.
class SetActiveUndo : public IUndo {
public:
    explicit SetActiveUndo(CvxI* app) : app(app) {}
    void Undo() override;
    void Redo() override {}
    void Name(RString& out) override { out = "SetActiveUndo"; }
    int64_t Size() override { return 16; }

    CvxI* app;
};

// A tracker and its layer, in that order.
struct TkAndLayer {
    int64_t layer;
    TkInt tracker;
};

// qsort comparator of TkAndLayer: larger layers first.
int SortTkByLayer(const void* a, const void* b);
