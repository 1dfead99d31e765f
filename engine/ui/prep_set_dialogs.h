#pragma once
// The prep-set properties dialog (resource 234): a prep set's name,
// description and the six "affects" flags that say which preprocessor tabs it
// carries. The preset name prompt (resource 157) is PresetNameDlgProc.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"

class CvxI;

constexpr int kPrepSetDialogTemplate = 234;
enum : int {
    kPsName = 1426,
    kPsDescription = 2384,
    kPsAffectsFirst = 2300,  // 2300 .. 2305: bits 0x01 .. 0x20
    kPsAffectsLast = 2305,
    kPsAll = 2348,
    kPsNone = 2349,
};
constexpr int kPsAffectsMask = 0x3F;

// The dialog's parameter, owned by the caller.
struct PrepSetEdit {
    CvxI* engine = nullptr;  // null: the name is not compared with other prep sets
    int32_t shot = 0;
    RString name;
    RString description;    // line ends normalised on OK
    int32_t affects = 0;    // bits above 0x20 are kept as they are
    int32_t ownIndex = -1;  // the prep set edited, skipped by the name check
    HWND tipsWindow = nullptr;
};

INT_PTR PSAffectsDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
// The one-name prompt: lParam is a caller buffer of at least 1024 characters
// holding the proposed name, written back on OK.
INT_PTR PresetNameDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
