#pragma once
// The steps of a scene save, and the two seams through which tests refuse
// hard links and stop a save at a step (as a kill would).

enum : int {
    kSaveStepTempMade = 1,       // the temporary file exists, empty
    kSaveStepTempWritten = 2,    // the new bytes are on disk under the temporary name
    kSaveStepBackupStarted = 3,  // copying the scene to the backup's temporary (links refused)
    kSaveStepBackupMade = 4,     // the next backup is whole under its temporary name
    kSaveStepRenamed = 5,        // the new scene is in place
    kSaveStepDone = 6,           // the backup is in place
};

namespace scenesave {
// link(2) by default.
extern int (*link_file)(const char* from, const char* to);
// Called at each step when set.
extern void (*at_step)(int step);
}  // namespace scenesave

// Removes the temporaries that killed saves of the scene at path (and of its
// backup, when named) left beside them; those of a save still under way stay.
void RemoveStaleSaveTemporaries(const char* path, const char* backup);
