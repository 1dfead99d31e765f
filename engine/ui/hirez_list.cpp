/*
 * Converts between a supersampling factor with a filter and a position in a nine-entry combo box,
 * and fills and selects that box by window messages. The text table and both conversions rely on
 * one order: entry 0 for no resampling, four filters at factor 4, then the same four at factor 8.
 */
#include "engine/ui/hirez_list.h"

#include "engine/platform/window_dialog.h"

namespace {

constexpr UINT kComboReset = 331;
constexpr UINT kComboSelect = 334;

const char* const kChoiceTexts[kHiRezChoices] = {
    "No resampling", "Linear x 4", "Lanczos2 x 4", "Lanczos3 x 4", "Mitchell2 x 4",
    "Linear x 8",    "Lanczos2 x 8", "Lanczos3 x 8", "Mitchell2 x 8",
};

}  // namespace

int FindSupvFilterIndex(int factor, int filter) {
    if (filter < 0 || filter > 3) return 0;
    if (factor == 4) return 1 + filter;
    if (factor == 8) return 5 + filter;
    return 0;
}

void DecodeSupvFilterIndex(int index, int& factor, int& filter) {
    if (index < 1 || index >= kHiRezChoices) {
        factor = 1;
        filter = 0;
        return;
    }
    // Index 7 gives factor 8 and filter (7 - 1) % 4 = 2, the entry "Lanczos3 x 8".
    factor = index < 5 ? 4 : 8;
    filter = (index - 1) % 4;
}

const char* HiRezChoiceText(int index) {
    return index >= 0 && index < kHiRezChoices ? kChoiceTexts[index] : nullptr;
}

void LoadHiRezList(HWND dialog, int listId) {
    SendDlgItemMessage(dialog, listId, kComboReset, 0, 0);
    for (const char* text : kChoiceTexts) AddComboboxRString(dialog, listId, text);
}

void SetHiRezSelection(HWND dialog, int listId, int factor, int filter) {
    SendDlgItemMessage(dialog, listId, kComboSelect, WPARAM(FindSupvFilterIndex(factor, filter)), 0);
}
