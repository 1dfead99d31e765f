#include "engine/scenedb/cvxi.h"

namespace {
constexpr int kFirstUndoCommand = 51400;
constexpr int kFirstRedoCommand = 51450;
constexpr int kLastRedoCommand = 51499;
}  // namespace

void CvxI::SeveralUndoRedo(int commandId) {
    if (commandId < kFirstUndoCommand || commandId > kLastRedoCommand) return;
    bool redo = commandId >= kFirstRedoCommand;
    int k = commandId - (redo ? kFirstRedoCommand : kFirstUndoCommand);
    // A menu may have grouped several steps under one item.
    int steps = k < undoMenuSteps.Count() ? undoMenuSteps[k] : k;
    if (redo) {
        for (int i = 0; i < steps; i++) RedoScene();
    } else {
        for (int i = 0; i < steps; i++) UndoScene(0);
        // The branch point itself stays on the undo side.
        if (FirstRedoableIsBranch()) RedoScene();
    }
    ReloadAll();
    SetMainTitle();
    SetFrame(curFrame);
    RedrAll(0);
}
