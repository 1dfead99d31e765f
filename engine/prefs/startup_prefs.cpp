/*
 * Overwrites six factory preference values in the store, each without an undo record.
 */
#include "engine/prefs/startup_prefs.h"

#include "engine/prefs/prefs.h"

void ApplyStartupPrefs() {
    SetPrefI(kPrefAutoVR, 0);
    SetPrefI(kPrefAutoSqueeze, 0);
    SetPrefI(kPrefCompress, 1);
    SetPrefI(kPref296, 1);
    SetPrefI(kPrefReaderThreading, 1);
    SetPrefI(kPrefRead1F, 0);
}
