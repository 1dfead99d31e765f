#include "engine/solver/driver/hold_prep_tool.h"

int HoldPrepTool::Prepare(HWND, Pint, int) {
    (void)engine_;
    return 0;
}
