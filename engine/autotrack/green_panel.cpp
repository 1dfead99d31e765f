// The green-screen panel: the key settings of the active shot, automatic set-up
// from the active frame or a picked colour, and the camera view's key
// displays. The library build creates no panel window; its handlers work on
// the engine object all the same and the panel's controls are mirrored in
// CvxI::greenControls.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/autotrack/screen_checker.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

const GreenSpinnerSpec kGreenSpinners[kGreenSpinCount] = {
    {kGreenLumaSpin, 0, 1, 0.002, "Greenscreen luma"},
    {kGreenChromaSpin, 0, 1, 0.002, "Greenscreen chroma"},
    {kGreenHueSpin, -180, 180, 0.5, "Greenscreen hue"},
    {kGreenHueTolSpin, 0, 90, 0.05, "Greenscreen hue toleranc"},
    {kGreenRadiusSpin, 0, 200, 1, "Greenscreen radius"},
    {kGreenCoverageSpin, 0, 100, 0.2, "Greenscreen coverage"},
    {kGreenOpacitySpin, 0, 1, 0.002, nullptr},
};

namespace {

constexpr int kPrefGreenAlpha = 490;  // gscreenOverlayAlpha
constexpr int kGreenSetupConfig = ConfigCode("ccf2");
constexpr int kOpacityIndex = kGreenSpinCount - 1;

// The engine object of the one green-screen panel, for its dialog procedure.
CvxI* greenOwner = nullptr;

int SpinIndex(int id) {
    const int i = id - kGreenLumaSpin;
    return (i >= 0 && i < kGreenSpinCount) ? i : -1;
}

double ReadSetting(CvxI& app, ShInt s, int index) {
    switch (index) {
    case 0: return app.GetShotScreenLuma(s);
    case 1: return app.GetShotScreenChroma(s);
    case 2: return app.GetShotScreenHue(s);
    case 3: return app.GetShotScreenHueTol(s);
    case 4: return app.GetShotScreenRadius(s);
    case 5: return app.GetShotScreenCoverage(s);
    default: return app.greenScreenAlpha;
    }
}

void WriteSetting(CvxI& app, ShInt s, int index, double v) {
    switch (index) {
    case 0: app.SetShotScreenLuma(s, v); break;
    case 1: app.SetShotScreenChroma(s, v); break;
    case 2: app.SetShotScreenHue(s, v); break;
    case 3: app.SetShotScreenHueTol(s, v); break;
    case 4: app.SetShotScreenRadius(s, v); break;
    case 5: app.SetShotScreenCoverage(s, v); break;
    default: app.greenScreenAlpha = v; break;
    }
}

double Clamped(int index, double v) {
    return std::clamp(v, kGreenSpinners[index].minimum, kGreenSpinners[index].maximum);
}

}  // namespace

void CvxI::LaunchGreenDialog() {
    if (greenPanelOpen) {
        // Closing stores the panel's view state, then the window goes.
        SaveGreenPanel();
        if (greenPanel) DestroyWindow(greenPanel);
        GreenPanelDestroyed();
        RedrAll(0);
        return;
    }
    const ShInt s = activeShot;
    if (!GetShotScreenEnable(s)) {
        Begin();
        SetShotScreenEnable(s, 1);
        if (GetObjCoCoName(activeObj) != kGreenSetupConfig) {
            SetObjCoCoName(activeObj, kGreenSetupConfig);
            AdjustCoarseConfig(activeObj);
        }
        ScreenChecker(this, s, 0x10000).AutoSet(curFrame);
        Accept("Setup for green-screen");
    }
    // The dialog's initialisation runs InitGreenPanel; the library build makes no window.
    HWND w = CreateDialogParam(nullptr, "GREENSCREEN", hMainWindow, GreenScreenDlgProc,
                               reinterpret_cast<LPARAM>(this));
    if (w) greenPanel = w;
    RedrAll(0);
}

void CvxI::InitGreenPanel(HWND panel) {
    greenPanel = panel;
    greenOwner = this;
    GreenPanelState().id = kGreenPanelWindowId;
    double v = 0;
    if (GreenPanelState().Get("greenScreenAlpha", &v, v)) greenScreenAlpha = Clamped(kOpacityIndex, v);
    // The two switches are stored as ints.
    if (int on = 0; GreenPanelState().Get("showGreenScreenMatte", &on, 0)) showGreenScreenMatte = on != 0;
    if (int on = 0; GreenPanelState().Get("eyedropper", &on, 0)) eyedropper = on != 0;
    if (RecT placed; GreenPanelState().GetDlgPlacement(placed) && placed.left < placed.right) {
        // Only the position is taken; the panel keeps its own size.
        SetWindowPos(panel, nullptr, placed.left, placed.top, 0, 0, SWP_NOSIZE);
    }
    greenPanelOpen = 1;
    ShowWindow(panel, SW_SHOWNORMAL);
    AddRedrawNotify(panel);
    GreenPanelChanged(panel);
}

void CvxI::GreenPanelChanged(HWND panel) {
    const ShInt s = activeShot;
    for (int i = 0; i < kGreenSpinCount; i++) greenControls.spin[i] = Clamped(i, ReadSetting(*this, s, i));
    greenControls.enable = GetShotScreenEnable(s) ? 1 : 0;
    greenControls.matte = showGreenScreenMatte ? 1 : 0;
    greenControls.eyedropper = eyedropper ? 1 : 0;
    CheckDlgButton(panel, kGreenEnableBox, UINT(greenControls.enable));
    int r = 0, g = 0, b = 0;
    ScreenChecker(this, s, 256).Nominal(r, g, b);
    greenControls.swatch = r | (g << 8) | (b << 16);
}

void CvxI::GreenPanelCommand(HWND panel, int id, int code) {
    const ShInt s = activeShot;
    switch (id) {
    case kGreenEnableBox:
        Begin();
        SetShotScreenEnable(s, GetShotScreenEnable(s) ? 0 : 1);
        Accept("Green-screen enable");
        break;
    case kGreenSwatch:
        // Only a colour the user chose; other swatch notifications are paint.
        if (code != 0) return;
        Begin();
        SetShotKeyColorFromRGB(s, greenControls.swatch);
        Accept("Set color from swatch");
        break;
    case kGreenAutoSetButton:
        Begin();
        ScreenChecker(this, s, 0x10000).AutoSet(curFrame);
        Accept("Autoset hue");
        break;
    case kGreenDefaultsButton:
        Begin();
        SetShotScreenDefaults(s);
        greenScreenAlpha = PrefD(kPrefGreenAlpha);
        showGreenScreenMatte = 0;
        eyedropper = 0;
        Accept("Set greenscreen to defaults");
        break;
    case kGreenMatteButton: showGreenScreenMatte = showGreenScreenMatte ? 0 : 1; break;
    case kGreenEyedropperButton: eyedropper = eyedropper ? 0 : 1; break;
    default: return;
    }
    RedrAll(0);
    if (greenPanelOpen) GreenPanelChanged(panel);
}

void CvxI::GreenSpinner(HWND panel, unsigned long notification, double value) {
    const int id = int(notification & 0xFFFF);
    const int index = SpinIndex(id);
    if (index < 0 || std::isnan(value)) return;
    value = Clamped(index, value);
    const GreenSpinnerSpec& spec = kGreenSpinners[index];
    const ShInt s = activeShot;

    if (!spec.undoText) {
        // The opacity is view state: no transaction.
        if (notification & kSpinChanged) {
            greenScreenAlpha = value;
            greenControls.spin[index] = value;
        }
        if (notification & kSpinAbandon) GreenPanelChanged(panel);
        RedrAll(0);
        return;
    }
    if (notification & kSpinDragStart) {
        if (greenDragSpinner) Cancel();
        greenDragSpinner = id;
        Begin();
    }
    if (notification & kSpinChanged) {
        if (greenDragSpinner == id) {
            // Each step of a drag replaces the last: the drag is one undo step.
            Cancel();
            Begin();
            WriteSetting(*this, s, index, value);
        } else {
            // A typed value outside a drag is a step of its own.
            Begin();
            WriteSetting(*this, s, index, value);
            Accept(spec.undoText);
        }
        greenControls.spin[index] = value;
    }
    if ((notification & kSpinDragEnd) && greenDragSpinner == id) {
        Accept(spec.undoText);
        greenDragSpinner = 0;
    }
    if (notification & kSpinAbandon) {
        if (greenDragSpinner == id) {
            Cancel();
            greenDragSpinner = 0;
        }
        GreenPanelChanged(panel);
    }
    RedrAll(0);
}

void CvxI::SaveGreenPanel() {
    GreenPanelState().id = kGreenPanelWindowId;
    GreenPanelState().Set("greenScreenAlpha", greenScreenAlpha);
    GreenPanelState().Set("showGreenScreenMatte", showGreenScreenMatte ? 1 : 0);
    GreenPanelState().Set("eyedropper", eyedropper ? 1 : 0);
}

void CvxI::GreenPanelDestroyed() {
    // A drag cut short by the close must not leave its transaction open.
    if (greenDragSpinner) {
        Cancel();
        greenDragSpinner = 0;
    }
    if (greenPanel) RemoveRedrawNotify(greenPanel);
    greenPanel = nullptr;
    greenPanelOpen = 0;
    showGreenScreenMatte = 0;
    eyedropper = 0;
    if (greenOwner == this) greenOwner = nullptr;
}

INT_PTR GreenScreenDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (message == kGreenMsgInit) {
        greenOwner = reinterpret_cast<CvxI*>(p2);
        if (greenOwner) greenOwner->InitGreenPanel(w);
        return 1;
    }
    CvxI* app = greenOwner;
    if (!app) return 0;
    switch (message) {
    case WM_COMMAND: app->GreenPanelCommand(w, LOWORD(p1), HIWORD(p1)); return 1;
    case kGreenMsgSpinner:
        if (const double* value = reinterpret_cast<const double*>(p2))
            app->GreenSpinner(w, static_cast<unsigned long>(p1), *value);
        return 1;
    case kGreenMsgSaveState: app->SaveGreenPanel(); return 1;
    case WM_DESTROY: app->GreenPanelDestroyed(); return 1;
    default: return 0;
    }
}
