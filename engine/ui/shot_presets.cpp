// The shot dialog's image-format presets: one process-wide configuration
// store read from "shotpreset.txt" at first use and written back whole after
// every change.

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/tab.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/shot_dialog.h"

namespace {

constexpr UINT kInitDialog = 0x0110;
constexpr UINT kCtlColorFirst = 307, kCtlColorLast = 312;
constexpr UINT kListReset = 331, kListSelect = 334;
constexpr UINT kExclamation = 0x30;
constexpr UINT kOkCancelQuestion = 0x21;
constexpr UINT kYesNoQuestion = 0x24;
constexpr int kNameChars = 1024;
constexpr int kMaxPresetNumber = 1000;
constexpr const char* kFileName = "shotpreset.txt";

constexpr int kShot = ConfigCode("SHOT");
constexpr int kName = ConfigCode("name");
constexpr int kType = ConfigCode("type");
constexpr int kAspect = ConfigCode("aspc");
constexpr int kPlate = ConfigCode("bkpw");
constexpr int kSqueeze = ConfigCode("sqez");
constexpr int kRate = ConfigCode("frps");
constexpr int kRolling = ConfigCode("roll");
constexpr int kInterlace = ConfigCode("itlc");

void FolderFile(const char* folder, RString& out) {
    out = folder ? folder : "";
    if (out.Len() && out[out.Len() - 1] != '/') out += "/";
    out += kFileName;
}

// The presets in list order: ConfigDB::Locate of the SHOT key.
int PresetCodes(Tab<int>& codes) {
    codes.ZeroCount();
    return presets ? presets->Locate(kShot, codes) : 0;
}

void LogLine(const char* text) {
    if (loggia) loggia->ReportError(text);
}

// The rolling-shutter value a preset compares and keeps: 0 with compensation off.
double ShotRolling(CvxI& a, int shot) {
    return a.GetShotEnableRolling(shot) ? a.GetShotRollingShutter(shot) : 0;
}

}  // namespace

ConfigDB* presets = nullptr;

int ShotPresetCode(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "u%03d", n);
    return ConfigDB::MultiFix(text);
}

// The reading location, which is also where the store is written.
void ShotPresetReadPath(RString& out) {
    const char* env = std::getenv("CORVEX_SHOT_PRESETS");
    if (env && *env) {
        out = env;
        return;
    }
    FolderFile(home_app_dir, out);
}

void ShotPresetProgramPath(RString& out) { FolderFile(home_bin_dir, out); }

void ForgetShotPresets() {
    delete presets;
    presets = nullptr;
}

void ShotDialog::GetPresets() {
    if (presets) return;
    presets = new ConfigDB;
    RString path;
    ShotPresetReadPath(path);
    if (presets->ReadAsc(path)) return;
    ShotPresetProgramPath(path);
    if (presets->ReadAsc(path)) return;
    MessageBox(hMainWindow, "Could not find shotpresets?!", "Corvex", kExclamation);
}

int ShotDialog::CopyBack() {
    if (!presets) return 0;
    RString path, temp;
    ShotPresetReadPath(path);
    // Written beside the file and renamed over it, so that a failed write
    // never leaves the presets half written.
    temp.SPrintf("%s.%d.tmp", static_cast<const char*>(path), int(getpid()));
    char text[1200];
    if (!presets->WriteAsc(temp)) {
        std::snprintf(text, sizeof text, "Shot presets not saved: %s", presets->LastError());
        LogLine(text);
        std::remove(temp);
        return 0;
    }
    if (std::rename(temp, path) != 0) {
        std::snprintf(text, sizeof text, "Shot presets not saved: cannot replace %s (%s)",
                      static_cast<const char*>(path), std::strerror(errno));
        LogLine(text);
        std::remove(temp);
        return 0;
    }
    return 1;
}

void ShotDialog::LoadPresetList() {
    HWND dialog = window;
    SendDlgItemMessage(dialog, kSdPresets, kListReset, 0, 0);
    AddComboboxRString(dialog, kSdPresets, "Apply Image Format Preset");
    Tab<int> codes;
    PresetCodes(codes);
    for (int code : codes) {
        const char* name = presets->GetS(code, kName);
        // A preset without a name is listed by its record code.
        char fallback[5];
        if (!name) {
            ConfigDB::FourQ(code, fallback);
            name = fallback;
        }
        AddComboboxRString(dialog, kSdPresets, name);
    }
    AddComboboxRString(dialog, kSdPresets, "Save As...");
    AddComboboxRString(dialog, kSdPresets, "Delete preset");
}

int ShotDialog::GetEquivalentPreset(int* code) {
    if (!engine || !presets) return -1;
    CvxI& a = *engine;
    const double aspect = a.GetShotAspect(shot), plate = a.GetShotBackPlateWidth(shot);
    const double squeeze = a.GetShotSqueeze(shot), rate = a.GetShotRate(shot);
    const double rolling = ShotRolling(a, shot);
    const int interlace = a.GetShotIntlc(shot);
    Tab<int> codes;
    PresetCodes(codes);
    for (int i = 0; i < codes.Count(); i++) {
        const int c = codes[i];
        if (std::fabs(presets->GetD(c, kAspect) - aspect) < 0.001 &&
            std::fabs(presets->GetD(c, kPlate) - plate) < 0.01 &&
            std::fabs(presets->GetD(c, kSqueeze) - squeeze) < 0.001 &&
            std::fabs(presets->GetD(c, kRate) - rate) < 0.01 &&
            std::fabs(presets->GetD(c, kRolling) - rolling) < 0.0001 &&
            presets->GetI(c, kInterlace) == interlace) {
            if (code) *code = c;
            return i;
        }
    }
    return -1;
}

void ShotDialog::SetCurrentPreset() {
    SendDlgItemMessage(window, kSdPresets, kListSelect, WPARAM(GetEquivalentPreset(nullptr) + 1), 0);
}

void ShotDialog::ApplyPreset(int code) {
    if (!engine || !presets) return;
    CvxI& a = *engine;
    // A hand-written preset may lack the aspect or give none a shot can have
    // (a shot of aspect 0 shows no image and no errors): the shot keeps its own.
    const double aspect = presets->GetD(code, kAspect);
    if (aspect > 0 && std::isfinite(aspect)) a.SetShotRefAspect(shot, aspect);
    // Nor a width, squeeze or rate of no number, infinite or not above 0, nor
    // a rolling value not finite: the lens and the solve would take them up.
    auto usable = [&](int key) {
        const double v = presets->GetD(code, key);
        return presets->Contains(code, key) && v > 0 && std::isfinite(v);
    };
    if (usable(kPlate)) a.SetShotBackPlateWidth(shot, presets->GetD(code, kPlate));
    if (usable(kSqueeze)) a.SetShotSqueeze(shot, presets->GetD(code, kSqueeze));
    if (usable(kRate)) a.SetShotRate(shot, presets->GetD(code, kRate));
    if (presets->Contains(code, kRolling) && std::isfinite(presets->GetD(code, kRolling))) {
        const double rolling = presets->GetD(code, kRolling);
        if (rolling != 0) {
            a.SetShotRollingShutter(shot, rolling);
            a.SetShotEnableRolling(shot, 1);
        } else {
            a.SetShotEnableRolling(shot, 0);
        }
    }
    if (presets->Contains(code, kInterlace)) a.SetShotIntlc(shot, presets->GetI(code, kInterlace));
    a.RegenAspect(shot, 0);
}

int ShotDialog::DeletePreset(int code) {
    if (!presets) return 0;
    if (MessageBox(window, "Delete current preset?", "Corvex", kYesNoQuestion) != 6) return 0;
    presets->DeleteConf(code);
    return CopyBack();
}

int ShotDialog::SaveAsNewPreset() {
    if (!engine) return 0;
    GetPresets();
    char name[kNameChars] = "";
    const INT_PTR shown =
        DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kShotPresetNameTemplate)), window,
                       PresetNameDlgProc, reinterpret_cast<LPARAM>(name));
    if (shown != 1) return 0;
    name[kNameChars - 1] = 0;

    int code = 0;
    bool found = false;
    Tab<int> codes;
    PresetCodes(codes);
    for (int c : codes) {
        const char* other = presets->GetS(c, kName);
        if (other && strcasecmp(other, name) == 0) {
            if (MessageBox(window, "Configuration already exists, overwrite?", "Corvex", kOkCancelQuestion) !=
                1)
                return 0;
            code = c;
            found = true;
            break;
        }
    }
    for (int n = 0; !found && n <= kMaxPresetNumber; n++) {
        const int c = ShotPresetCode(n);
        if (!presets->Contains(c, kShot)) {
            code = c;
            found = true;
        }
    }
    if (!found) {
        MessageBox(window, "Too many presets, not saved", "Corvex", kExclamation);
        return 0;
    }
    CvxI& a = *engine;
    presets->SetS(code, kName, name);
    presets->SetD(code, kType, kShot);
    presets->SetD(code, kAspect, a.GetShotAspect(shot));
    presets->SetD(code, kPlate, a.GetShotBackPlateWidth(shot));
    presets->SetD(code, kSqueeze, a.GetShotSqueeze(shot));
    presets->SetD(code, kRate, a.GetShotRate(shot));
    presets->SetD(code, kRolling, ShotRolling(a, shot));
    presets->SetD(code, kInterlace, a.GetShotIntlc(shot));
    presets->SetD(code, kShot, 1);
    return CopyBack();
}

void ShotDialog::PresetSelected(int entry) {
    if (!engine) return;
    GetPresets();
    Tab<int> codes;
    const int n = PresetCodes(codes);
    const int p = entry - 1;
    if (p >= 0 && p < n) {
        engine->Begin();
        ApplyPreset(codes[p]);
        engine->Accept("Preset configuration");
    } else if (p == n) {
        SaveAsNewPreset();
        LoadPresetList();
    } else if (p == n + 1) {
        int code = 0;
        if (GetEquivalentPreset(&code) >= 0) DeletePreset(code);
        LoadPresetList();
    } else if (p == -1) {
        LoadPresetList();
    }
}

INT_PTR PresetNameDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    INT_PTR framed = 0;
    if (PrefDialogFrame(w, message, p1, kCtlColorFirst, kCtlColorLast, &framed)) return framed;
    switch (message) {
        case kInitDialog: {
            SetWindowLongPtr(w, GWLP_USERDATA, p2);
            AdjustNewDialog(w, kShotPresetNameTemplate);
            const char* buffer = reinterpret_cast<const char*>(p2);
            SetDlgItemText(w, kSdPresetName, buffer ? buffer : "");
            HWND edit = GetDlgItem(w, kSdPresetName);
            RECT r;
            if (edit && GetWindowRect(edit, &r)) SetCursorPos(r.right, r.bottom);
            SetFocus(edit);
            GossipToListeners(w, kShotPresetNameTemplate, 4);
            return 0;
        }
        case WM_COMMAND: {
            GossipToListeners(w, static_cast<unsigned long>(p1), 1);
            const int id = LOWORD(p1);
            if (id == 1) {
                if (char* buffer = reinterpret_cast<char*>(GetWindowLongPtr(w, GWLP_USERDATA)))
                    GetDlgItemText(w, kSdPresetName, buffer, kNameChars);
                EndDialog(w, 1);
            } else if (id == 2) {
                EndDialog(w, 2);
            }
            GossipToListeners(w, static_cast<unsigned long>(p1), 2);
            return 1;
        }
        case WM_DESTROY:
            GossipToListeners(w, kShotPresetNameTemplate, 5);
            return 0;
        default:
            return 0;
    }
}
