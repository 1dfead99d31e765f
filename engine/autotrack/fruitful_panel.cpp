// "Add many more trackers": the interactive command and its settings panel.
// The library build makes no window: the modal dialog never opens, so the
// command runs with a window only as far as the dialog, and the panel's
// handlers are reached directly.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/autotrack/fruitful.h"
#include "engine/autotrack/screen_checker.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/prefs/color_prefs.h"
#include "engine/scenedb/cvxi.h"

VuCache& FruitPanelState() { return vucache.Cache(kFruitWindowId, 0); }

namespace {

constexpr const char* kFruitCaption = "Corvex: Add more trackers";
constexpr const char* kFruitUndo = "Add many more trackers";
constexpr UINT kIconStop = 0x10;
// From this many new trackers on, one whole-tree undo step is cheaper than
// a record per change.
constexpr int kMondoTrackers = 20;
constexpr int kColorBackground = 88;
constexpr int kColorText = 89;

// The settings of the last successful run of the command.
struct FruitSettings {
    int interestStart, interestStop;
    double wmult;
    int minlen;
    double maxavgerr, maxpeakerr;
    int minampl, minoverlap, bliptype_id, use_lasso, npnt, set_color, color, select_new, make_regular;
};
bool haveRemembered = false;
FruitSettings remembered;

void Remember(const Fruitful& f) {
    remembered = {f.interestStart, f.interestStop, f.wmult,       f.minlen,    f.maxavgerr,
                  f.maxpeakerr,    f.minampl,      f.minoverlap,  f.bliptype_id, f.use_lasso,
                  f.npnt,          f.set_color,    f.color,       f.select_new, f.make_regular};
    haveRemembered = true;
}

void Recall(Fruitful& f) {
    const FruitSettings& s = remembered;
    f.interestStart = s.interestStart;
    f.interestStop = s.interestStop;
    f.wmult = s.wmult;
    f.minlen = s.minlen;
    f.maxavgerr = s.maxavgerr;
    f.maxpeakerr = s.maxpeakerr;
    f.minampl = s.minampl;
    f.minoverlap = s.minoverlap;
    f.bliptype_id = s.bliptype_id;
    f.use_lasso = s.use_lasso;
    f.npnt = s.npnt;
    f.set_color = s.set_color;
    f.color = s.color;
    f.select_new = s.select_new;
    f.make_regular = s.make_regular;
}

// The settings by key, for the per-window state.
struct IntKey {
    const char* key;
    int32_t Fruitful::*field;
};
struct DblKey {
    const char* key;
    double Fruitful::*field;
};
const IntKey kIntKeys[] = {
    {"interestStart", &Fruitful::interestStart},
    {"interestStop", &Fruitful::interestStop},
    {"minlen", &Fruitful::minlen},
    {"minampl", &Fruitful::minampl},
    {"minoverlap", &Fruitful::minoverlap},
    {"bliptype_id", &Fruitful::bliptype_id},
    {"use_lasso", &Fruitful::use_lasso},
    {"npnt", &Fruitful::npnt},
    {"set_color", &Fruitful::set_color},
    {"color", &Fruitful::color},
    {"select_new", &Fruitful::select_new},
    {"make_regular", &Fruitful::make_regular},
};
const DblKey kDblKeys[] = {
    {"wmult", &Fruitful::wmult},
    {"maxavgerr", &Fruitful::maxavgerr},
    {"maxpeakerr", &Fruitful::maxpeakerr},
};

Fruitful* ToolOf(HWND w) { return reinterpret_cast<Fruitful*>(GetWindowLongPtr(w, GWLP_USERDATA)); }

}  // namespace

int CvxI::BeFruitful(Pint object, int lassoFrame, Tab<PoinT>& lassoPoints, HWND parent) {
    const int mode = GetSolverMode(object);
    const char* stop = nullptr;
    if (mode == 2 || mode == 3)
        stop = "Tripod mode inappropriate for this operation, stopping.";
    else if (!GetObjHasHistory(object, 0))
        stop = "Current camera/object must already be solved, stopping.";
    if (stop) {
        if (parent) MessageBox(parent, stop, kFruitCaption, kIconStop);
        return 0;
    }

    Fruitful fruit(this, object, lassoFrame, lassoPoints);
    fruit.GetCam();
    if (haveRemembered)
        Recall(fruit);
    else
        fruit.ResetParms();
    fruit.interestStart = playStart;
    fruit.interestStop = playEnd;
    fruit.WorldSize();

    if (parent) {
        const INT_PTR result = DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kFruitDialog)),
                                              parent, FruitScreenDlgProc, reinterpret_cast<LPARAM>(&fruit));
        if (result != kFruitOK) return 0;
    } else {
        fruit.GetTrails();
        fruit.UpdateUsable();
    }

    HCURSOR before = SetCursor(CvxCursor("wait", 0));
    const int adding = fruit.live.Count();
    const bool mondo = adding >= kMondoTrackers && MondoBegin();
    if (!mondo) Begin();
    fruit.Commit();
    if (mondo)
        MondoAccept(kFruitUndo);
    else
        Accept(kFruitUndo);
    SetCursor(before);

    Remember(fruit);
    RedrAll(0);
    return adding;
}

void Fruitful::InitPanel(HWND panel) {
    LoadPanel(panel);
    if (RecT placed; FruitPanelState().GetDlgPlacement(placed) && placed.left < placed.right) {
        SetWindowPos(panel, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE);
    }
    harvestPending = 1;
    available = "Available: pending";
    SetDlgItemText(panel, kFruitAvailable, available);
    SetTimer(panel, kFruitTimer, kFruitTimerMs, nullptr);
}

void Fruitful::LoadPanel(HWND panel) {
    VuCache& state = FruitPanelState();
    state.id = kFruitWindowId;
    for (const IntKey& k : kIntKeys) state.Get(k.key, &(this->*k.field), this->*k.field);
    for (const DblKey& k : kDblKeys) state.Get(k.key, &(this->*k.field), this->*k.field);
    CheckRadioButton(panel, kFruitAnyBlip, kFruitCornerBlips, bliptype_id);
    CheckDlgButton(panel, kFruitUseLasso, UINT(use_lasso ? 1 : 0));
    CheckDlgButton(panel, kFruitSelectNew, UINT(select_new ? 1 : 0));
    CheckDlgButton(panel, kFruitMakeRegular, UINT(make_regular ? 1 : 0));
    CheckDlgButton(panel, kFruitSetColor, UINT(set_color ? 1 : 0));
}

void Fruitful::UpdateAvailable(HWND panel) {
    const int n = UpdateUsable();
    available.SPrintf("Available: %d", n);
    SetDlgItemText(panel, kFruitAvailable, available);
}

void Fruitful::SavePanel() {
    VuCache& state = FruitPanelState();
    state.id = kFruitWindowId;
    for (const IntKey& k : kIntKeys) state.Set(k.key, this->*k.field);
    for (const DblKey& k : kDblKeys) state.Set(k.key, this->*k.field);
}

void Fruitful::PanelCommand(HWND panel, int id, int, unsigned long p2) {
    switch (id) {
    case kFruitAnyBlip:
    case kFruitSpotBlips:
    case kFruitCornerBlips:
        bliptype_id = id;
        CheckRadioButton(panel, kFruitAnyBlip, kFruitCornerBlips, id);
        UpdateAvailable(panel);
        return;
    case kFruitUseLasso:
        use_lasso = use_lasso ? 0 : 1;
        CheckDlgButton(panel, id, UINT(use_lasso));
        UpdateAvailable(panel);
        return;
    case kFruitSelectNew:
        select_new = select_new ? 0 : 1;
        CheckDlgButton(panel, id, UINT(select_new));
        return;
    case kFruitMakeRegular:
        make_regular = make_regular ? 0 : 1;
        CheckDlgButton(panel, id, UINT(make_regular));
        return;
    case kFruitSetColor:
        set_color = set_color ? 0 : 1;
        CheckDlgButton(panel, id, UINT(set_color));
        return;
    case kFruitSwatch:
        color = int32_t(p2 & 0x00FFFFFF);
        set_color = 1;
        CheckDlgButton(panel, kFruitSetColor, 1);
        return;
    case kFruitReset:
        ResetParms();
        // Reload the controls from the values just reset, not the stored ones.
        CheckRadioButton(panel, kFruitAnyBlip, kFruitCornerBlips, bliptype_id);
        CheckDlgButton(panel, kFruitUseLasso, UINT(use_lasso));
        CheckDlgButton(panel, kFruitSelectNew, UINT(select_new));
        CheckDlgButton(panel, kFruitMakeRegular, UINT(make_regular));
        CheckDlgButton(panel, kFruitSetColor, UINT(set_color));
        UpdateAvailable(panel);
        return;
    case kFruitHarvest:
        harvestPending = 0;
        available = "Available: pending";
        SetDlgItemText(panel, kFruitAvailable, available);
        {
            HCURSOR before = SetCursor(CvxCursor("wait", 0));
            WorldSize();
            FlushPossible();
            GetTrails();
            SetCursor(before);
        }
        UpdateAvailable(panel);
        return;
    case kFruitOK:
    case kFruitCancel:
        SavePanel();
        EndDialog(panel, id);
        return;
    default: return;
    }
}

void Fruitful::SpinnerChange(HWND panel, unsigned long notification, unsigned long value) {
    const double* v = reinterpret_cast<const double*>(value);
    // Only a final value counts: the end of a drag, or a change outside one.
    const bool isFinal =
        (notification & kSpinDragEnd) || ((notification & kSpinChanged) && !(notification & kSpinDragStart));
    if (!v || !isFinal || std::isnan(*v)) return;
    const int id = int(notification & 0xFFFF);
    const double x = *v;
    const int frames = std::max(0, lastFrame - firstFrame + 1);
    auto whole = [&](double lo, double hi) { return int32_t(std::lround(std::clamp(x, lo, hi))); };
    switch (id) {
    case kFruitInterestStart:
    case kFruitInterestStop: {
        const int32_t f = whole(firstFrame, std::max(firstFrame, lastFrame));
        (id == kFruitInterestStart ? interestStart : interestStop) = f;
        UpdateAvailable(panel);
        cvx->curFrame = f;
        cvx->RedrAll(0);
        return;
    }
    case kFruitMinOverlap: minoverlap = whole(0, frames); break;
    case kFruitMinLen: minlen = whole(0, frames); break;
    case kFruitNPnt: npnt = whole(0, 100000); break;
    case kFruitMinAmpl: minampl = int32_t(std::lround(std::clamp(x, 0.0, 1.0) * 65535)); break;
    case kFruitMaxAvgErr: maxavgerr = std::clamp(x, 0.0, 100.0); break;
    case kFruitMaxPeakErr: maxpeakerr = std::clamp(x, 0.0, 100.0); break;
    case kFruitWMult: wmult = std::clamp(x, 0.01, 100.0); break;
    default: return;
    }
    UpdateAvailable(panel);
}

INT_PTR FruitScreenDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (message == kFruitMsgInit) {
        SetWindowLongPtr(w, GWLP_USERDATA, p2);
        if (Fruitful* tool = reinterpret_cast<Fruitful*>(p2)) tool->InitPanel(w);
        return 1;
    }
    Fruitful* tool = ToolOf(w);
    if (!tool) return 0;
    switch (message) {
    case WM_COMMAND:
        tool->PanelCommand(w, LOWORD(p1), HIWORD(p1), static_cast<unsigned long>(p2));
        return 1;
    case kFruitMsgTimer:
        KillTimer(w, kFruitTimer);
        if (tool->harvestPending) tool->PanelCommand(w, kFruitHarvest, 0, 0);
        return 1;
    case kFruitMsgSpinner:
        tool->SpinnerChange(w, static_cast<unsigned long>(p1), static_cast<unsigned long>(p2));
        return 1;
    case WM_CLOSE: tool->PanelCommand(w, kFruitCancel, 0, 0); return 1;
    default: break;
    }
    if (message >= kFruitMsgCtlColorFirst && message <= kFruitMsgCtlColorLast) {
        HDC dc = reinterpret_cast<HDC>(p1);
        SetTextColor(dc, COLORREF(ColorPref(kColorText)));
        SetBkColor(dc, COLORREF(ColorPref(kColorBackground)));
        return reinterpret_cast<INT_PTR>(PrefBrush(kColorBackground));
    }
    return 0;
}
