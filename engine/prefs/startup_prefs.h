#pragma once
// The preference values every engine start gives over the factory values. The
// engine reads no preference file at start, so these hold for every process:
// "autoVR" (344) and "autoSqueeze" (496) off, "compress" (19) on so scenes
// are saved at gzip level 9, 296 on, "rdrthread" (191) 1 and "read1f" (70)
// off so frames are read in parallel.

enum StartupPrefId : int {
    kPrefAutoVR = 344,
    kPrefAutoSqueeze = 496,
    kPref296 = 296,
};

// Writes the six values with undo recording suspended on the store. Call
// after the store was reset; ReloadLivePrefs afterwards brings the live copies along.
void ApplyStartupPrefs();
