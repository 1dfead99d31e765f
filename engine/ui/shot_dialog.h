#pragma once
// The shot settings dialog: the record of one run (on the stack of the shot
// opening and editing code), the look at the shot's images that fills it, the
// memory description, the settings rules (aspect, squeeze, rate, interlace),
// the full (103) and simplified (240) panels, and the shot's image-format
// presets (shot_presets.cpp).

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"

class CvxI;
class ConfigDB;
class ImgBuffer;

constexpr int kShotDialogFull = 103;
constexpr int kShotDialogSimple = 240;
constexpr int kShotPresetNameTemplate = 157;
constexpr int kShotDialogWindowId = 40034;  // its per-window state

// Dialog results.
constexpr int kShotDialogCancel = 0;
constexpr int kShotDialogOK = 1;
constexpr int kShotDialogMore = 2;

// Control ids of both panels.
enum ShotDialogControl : int {
    kSdRate24 = 1008,
    kSdRate25 = 1009,
    kSdRate2997 = 1010,
    kSdRate23976 = 2121,
    kSdRate = 1043,
    kSdProgressive = 1011,
    kSdInterlaceEven = 1012,
    kSdInterlaceOdd = 1013,
    kSdFirstFields = 1014,
    kSdSecondFields = 1435,
    kSdAspect43 = 1015,
    kSdAspect169 = 1016,
    kSdAspect235 = 1017,
    kSdSquarePixels = 1037,
    kSdPixelAspect2 = 2409,
    kSdAspect = 1021,
    kSdPixelAspect = 1039,
    kSdSqueeze = 1146,
    kSdSensorAspect = 1152,
    kSdPlateWidth = 1138,
    kSdPlateHeight = 1142,
    kSdPlateUnits = 1436,
    kSdRangeAdjust = 1027,
    kSdStart = 1031,
    kSdEnd = 1035,
    kSdTimeShift = 1330,
    kSdHiRez = 1022,
    kSdProc8 = 1918,
    kSdProc16 = 1919,
    kSdProcHalf = 2334,
    kSdProcFloat = 1920,
    kSdStore8 = 1921,
    kSdStore16 = 1922,
    kSdStoreHalf = 1923,
    kSdStoreFloat = 1924,
    kSdKeepAlpha = 1576,
    kSdMatchFrames = 1870,
    kSdRollingEnable = 2134,
    kSdRolling = 2135,
    kSdStereo = 1876,
    kSdVRMode = 2249,
    kSdPresets = 1327,
    kSdPrepare = 1398,
    kSdSeparateAlpha = 2306,
    kSdMemory = 1197,
    kSdMore = 2336,
    kSdRateList = 2335,
    kSdBitsList = 2337,
    kSdPresetName = 1426,  // edit box of the preset name prompt
};

// Preferences the dialog reads.
constexpr int kPrefPlateUnits = 29;  // "defaultPlateWidthUnits": millimetres per unit, 1 or 25.4
constexpr double kMinPlateUnit = 1;  // the preference's range
constexpr double kMaxPlateUnit = 26;
constexpr int kPrefNoFlushMsg = 256;     // "noFlushMsg"
constexpr int kPrefStdFrameRates = 441;  // "stdFrameRates"
constexpr int kPrefShotDefaultFPS = 327;
constexpr int kPrefShotAutoSqueeze = 496;
constexpr int kPrefShotAutoVR = 344;

// The question of an "ask once" shot preference (-1 asks, 0 no, 1 yes): asks
// when it is -1 and keeps a Yes or No as the preference, outside undo. Where
// no answer comes (no box could be shown) the preference stays -1. 1 when the
// rule applies.
int AskShotPreference(int pref, const char* question, HWND owner);
// The squeeze question's text for pixel aspect p, and the 360VR question.
void SqueezeQuestion(double p, char* text, int size);
extern const char* const kVRQuestion;

// The reference aspect a fresh look at a source gives: 16/9 for 1440 x 1080,
// 4/3 for any width 720, else the reader's.
double DefaultRefAspect(int width, int height, double readerAspect);
// Whether a fresh look asks about (or applies) the squeeze: the pixel aspect
// refAspect x height / width is off 1 by more than 0.001 and the width
// exceeds 1000.
bool WantsSqueeze(int width, int height, double refAspect);
// Whether a fresh look asks about (or applies) 360VR: width / height exactly 2.
bool WantsVR(int width, int height);

struct ShotDialog {
    HWND window = nullptr;         // while the dialog is open
    HWND tipWindow = nullptr;      // from CvxI::PanelTips
    int32_t fullPanel = 1;         // 0 while the simplified panel shows
    RString shotName;              // the images LookAtFrame reads
    int32_t sourcePixelType = -1;  // 0 8-bit, 1 16-bit, 2 half, 3 float
    // In 64 bits: a frame's pixels fit an int, but with its alpha plane or
    // its stereo pair a legal frame passes 2 GiB.
    int64_t bytesPerImage = 0;  // pixel data (+ alpha when loaded), x2 stereo
    int64_t alphaBytesPerImage = 0;
    int32_t imageCount = 0;  // frames x imagesPerFrame
    int32_t rawWidth = 0, rawHeight = 0;
    int32_t outputWidth = 0, outputHeight = 0;  // after the image preprocessor
    int32_t aspectWidth = 0, aspectHeight = 0;  // pixel-aspect basis
    double oldAspect = 0;
    double plateUnitScale = 1.0;  // 1 mm or 25.4 in
    int32_t timeShiftEnabled = 0;
    int32_t timeShift = 0;
    CvxI* engine = nullptr;
    int32_t shot = 0;
    int32_t imagesPerFrame = 1;  // 2 for interlace modes 1 and 2

    // Both read the plate unit preference; the second takes the shot's
    // current file name as shotName (the caller may name other images).
    ShotDialog();
    ShotDialog(CvxI* engine, int shot);
    ~ShotDialog();
    ShotDialog(const ShotDialog&) = delete;
    ShotDialog& operator=(const ShotDialog&) = delete;

    // 1 when the images could be read and prepared; reset starts the shot's
    // range, rate and aspects afresh from them.
    int LookAtFrame(int reset);
    // LookAtFrame's byte counts of one prepared image of the shot.
    void CountImageBytes(ImgBuffer* prepared);
    // The image and memory description (control 1197).
    void UpdateMem(HWND dialog);
    // The text UpdateMem shows.
    void MemText(RString& out);
    void CheckAspect(HWND dialog);
    void CheckInterlace(HWND dialog);
    // Sets the interlace mode as CheckInterlace does for a checked radio.
    void ChangeInterlace(HWND dialog, int mode);
    void Reload(HWND dialog);
    void SetFrameList(double rate);
    void SetBPCList(int pixelType);
    void SpinnerChange(HWND dialog, int controlId, int notification);

    // ---- Presets ----
    static void GetPresets();
    // 1 when the whole store was written and renamed into place.
    static int CopyBack();
    void LoadPresetList();
    int GetEquivalentPreset(int* code);
    void SetCurrentPreset();
    void ApplyPreset(int code);
    // Both: 1 when the store was changed and written back; 0 when nothing was
    // changed, or the file could not be written (logged).
    int DeletePreset(int code);
    int SaveAsNewPreset();
    // The selection-change action of list 1327 at entry `entry`.
    void PresetSelected(int entry);
};

// The process-wide preset store; null until the first GetPresets.
extern ConfigDB* presets;
// Drops the store: the next GetPresets reads the file again (a new process's view).
void ForgetShotPresets();
// The text of a list or button: a "*" added when value equals target, else a
// final "*" taken away; an empty text is left alone.
void StarIfEqual(HWND dialog, int itemId, int value, int target);
// The process-wide position of the last closed dialog; (0, 0) centres it.
extern int sticky_x, sticky_y;

// The dialog procedure of both panels (parameter: the ShotDialog*).
INT_PTR ShotInfoDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
// The preset name prompt (parameter: a 1024-character buffer).
INT_PTR PresetNameDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
// Runs the dialog modally on the full (1) or simplified (0) panel: 1 OK, 0
// Cancel, 2 "More..."; -1 when the window layer shows no dialog.
int RunShotDialog(ShotDialog& sd, HWND parent, int full);

// "u%03d" preset codes and the SHOT marker.
int ShotPresetCode(int n);
// Where the presets are read and written.
void ShotPresetReadPath(RString& out);
void ShotPresetProgramPath(RString& out);
