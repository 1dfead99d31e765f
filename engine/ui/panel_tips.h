#pragma once
// Tool tips of a panel's controls: a table of (control id, text) pairs ended
// by id 0, installed by CvxI::PanelTips.

struct PanelTip {
    int id;
    const char* text;
};
