#pragma once
// Tool tips of a panel's controls: a table of (control id, text) rows ended
// by id 0, attached by CvxI::PanelTips. The text kToolTipRemove takes the
// control's tip away.

#include <cstdint>

struct ToolTip {
    uint32_t id;
    const char* text;
};
using PanelTip = ToolTip;

inline const char* const kToolTipRemove = reinterpret_cast<const char*>(~uintptr_t(0));
