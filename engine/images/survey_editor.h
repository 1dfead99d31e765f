#pragma once
// The editor of survey image lists: a survey shot's frames are unrelated
// stills named in an image list, which the user may extend, reorder and
// thin out. The list operations below are the dialog's commands; each keeps
// the recorded sizes in step with the names.

#include <vector>

#include "engine/images/image_lists.h"
#include "engine/platform/window_types.h"

// Control ids of the list editor's dialog (216).
enum SurveyControl : int {
    kSurveyDialog = 216,
    kSurveyList = 2130,
    kSurveyAdd = 2131,
    kSurveyMoveUp = 2132,
    kSurveyMoveDown = 2133,
};

// Inserts files after entry after (at the end when after is negative or past
// the end), recording each one's size; the index of the first inserted, or
// -1 when there were none.
int SurveyAddFiles(IFLReader& list, int after, const std::vector<RString>& files);
// Swaps entry index with its neighbour delta (-1 up, +1 down), not past
// either end; the entry's new index, or -1 when nothing moved.
int SurveyMoveEntry(IFLReader& list, int index, int delta);
// Deletes entry index while more than one remains; the entry to select
// next, or -1 when nothing was deleted.
int SurveyDeleteEntry(IFLReader& list, int index);
// What follows every change: sizes rechecked after an add or delete, the
// list written and reloaded, the entry selected, and an attached shot
// brought in step (its length inside the undo step "Deleted frame" for an
// add or delete, its frames flushed, the current frame moved to the entry).
void SurveyChanged(IFLReader& list, HWND dialog, int entry, bool countChanged);

// The dialog procedure of the list editor; the dialog's parameter is the
// IFLReader being edited.
INT_PTR Survey_DlgProc(HWND dialog, UINT message, WPARAM p1, LPARAM p2);
