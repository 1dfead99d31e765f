#include "engine/ui/shot_dialog.h"

#include <cmath>
#include <cstdio>

#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr UINT kYesNoQuestion = 0x24;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

}  // namespace

int sticky_x = 0, sticky_y = 0;

const char* const kVRQuestion =
    "Is this a 360VR shot? This will be saved as an Image Input preference for future 2:1 "
    "horizontal:vertical resolution shots.";

void SqueezeQuestion(double p, char* text, int size) {
    std::snprintf(text, size_t(size),
                  "The pixel aspect ratio is %.3g. When shots with non-square pixels are opened, "
                  "automatically initialize the anamorphic squeeze ratio to the pixel aspect ratio? This "
                  "answer will be saved as an Image Input preference for future shots with non-square "
                  "pixels. (You can change the preference or shot settings later.)",
                  p);
}

int AskShotPreference(int pref, const char* question, HWND owner) {
    int value = PrefI(pref);
    if (value == -1) {
        const int answer = MessageBox(owner, question, "Corvex", kYesNoQuestion);
        // Only a real Yes or No is kept: a box that could not be shown gave
        // no answer, and the next shot asks again.
        if (answer == kAnswerYes)
            value = 1;
        else if (answer == kAnswerNo)
            value = 0;
        else
            return 0;
        SetPrefI(pref, value);
    }
    return value == 1 ? 1 : 0;
}

double DefaultRefAspect(int width, int height, double readerAspect) {
    if (width == 1440 && height == 1080) return 16.0 / 9.0;
    if (width == 720) return 4.0 / 3.0;
    return readerAspect;
}

bool WantsSqueeze(int width, int height, double refAspect) {
    if (width <= 0) return false;
    const double p = refAspect * height / width;
    return std::fabs(p - 1) > 0.001 && width > 1000;
}

bool WantsVR(int width, int height) { return height != 0 && double(width) / double(height) == 2.0; }

ShotDialog::ShotDialog() { plateUnitScale = PrefI(kPrefPlateUnits) ? 25.4 : 1.0; }

ShotDialog::ShotDialog(CvxI* e, int s) : ShotDialog() {
    engine = e;
    shot = s;
}

ShotDialog::~ShotDialog() {
    if (tipWindow) DestroyWindow(tipWindow);
}

// LATER: the look at the images, the panels and the presets follow.
int ShotDialog::LookAtFrame(int) { return 0; }
void ShotDialog::UpdateMem(HWND) {}
void ShotDialog::MemText(RString& out) { out = ""; }
void ShotDialog::CheckAspect(HWND) {}
void ShotDialog::CheckInterlace(HWND) {}
void ShotDialog::ChangeInterlace(HWND, int) {}
void ShotDialog::Reload(HWND) {}
void ShotDialog::SetFrameList(double) {}
void ShotDialog::SetBPCList(int) {}
void ShotDialog::SpinnerChange(HWND, int, int) {}
void ShotDialog::GetPresets() {}
int ShotDialog::CopyBack() { return 0; }
void ShotDialog::LoadPresetList() {}
int ShotDialog::GetEquivalentPreset(int*) { return -1; }
void ShotDialog::SetCurrentPreset() {}
void ShotDialog::ApplyPreset(int) {}
int ShotDialog::DeletePreset(int) { return 0; }
int ShotDialog::SaveAsNewPreset() { return 0; }
void ShotDialog::PresetSelected(int) {}

ConfigDB* presets = nullptr;

INT_PTR ShotInfoDlgProc(HWND, UINT, WPARAM, LPARAM) { return 0; }
INT_PTR ShotPresetNameDlgProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

int RunShotDialog(ShotDialog& sd, HWND parent, int full) {
    sd.fullPanel = full ? 1 : 0;
    return int(DialogBoxParam(
        nullptr, reinterpret_cast<const char*>(uintptr_t(full ? kShotDialogFull : kShotDialogSimple)), parent,
        ShotInfoDlgProc, reinterpret_cast<LPARAM>(&sd)));
}

int ShotPresetCode(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "u%03d", n);
    return ConfigDB::MultiFix(text);
}
void ShotPresetReadPath(RString& out) { out = ""; }
void ShotPresetProgramPath(RString& out) { out = ""; }
