#pragma once
// The preferences the store itself reads (undo limits, branching, the save
// compression), each with the factory value that stands in while the global
// preference store is not built or lacks the value.

enum StorePref : int {
    kStorePrefCompress = 19,         // "compress": gzip level 9 when on, else 0
    kStorePrefUndoLimit = 24,        // "undoLimit": most steps kept
    kStorePrefUndoMinimum = 347,     // "undoMinimum": steps the memory limit always keeps
    kStorePrefUndoMemory = 348,      // "undoMemory": MiB of newest steps kept whole
    kStorePrefUndoOverage = 349,     // "undoOverage": MiB of older steps allowed beyond that
    kStorePrefUndoBranching = 386,   // "undoBranching"
    kStorePrefBranchAsked = 387,     // the user has been asked about branching
    kStorePrefBranchDescHead = 389,  // "branchDescHead"
    kStorePrefBranchDescTail = 390,  // "branchDescTail"
};

// Preference id as an int; factory when the preference store or the int is missing.
int StorePrefI(int id, int factory);
// Writes preference id with recording suspended on the preference store.
void StorePrefSetI(int id, int value);

// Asks a Yes/No question in a message box (caption "Corvex"); 1 for yes.
// The library build's message boxes show nothing and answer 0, so: no.
int StoreAskYesNo(const char* text);
