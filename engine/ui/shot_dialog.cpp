/*
 * Edits one shot's settings through a modal dialog that has a simple and a full panel. The engine
 * holds the settings, while a ShotDialog record carries the measurements of one decoded image and
 * a few values of the dialog's own. Control messages reach the dialog procedure, which hands them
 * to a command switch or to the spinner handler; these write to the engine, mostly between Begin
 * and Accept, and then refill the controls from it. LookAtFrame must run again after a change that
 * affects the size of a decoded image, because the memory text and the asterisks are built from
 * its results. The dialog keeps a bare pointer to the record, so the record must outlive the
 * window.
 */
#include "engine/ui/shot_dialog.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/images/img_buffer.h"
#include "engine/images/ram_manager.h"
#include "engine/images/reader.h"
#include "engine/images/separate_alpha.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/rect.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/butt.h"
#include "engine/ui/hirez_list.h"
#include "engine/ui/panel_tips.h"
#include "engine/ui/spinner.h"
#include "engine/ui/vu_cache.h"

namespace {

constexpr UINT kInitDialog = 0x0110;
constexpr UINT kCtlColorFirst = 307, kCtlColorLast = 312;
// Sent to the combo boxes: the first empties the list before it is refilled, the second selects a
// row by its index.
constexpr UINT kListReset = 331, kListSelect = 334;
constexpr UINT kYesNoQuestion = 0x24;
constexpr UINT kOkCancelExclamation = 0x31;
constexpr int kAnswerOK = 1, kAnswerYes = 6, kAnswerNo = 7;
constexpr int kSelectionChange = 1;

// The index is the interlace mode stored in the shot, 0 to 4. CheckInterlace spells out the same
// numbers, so the two must change together.
const int kInterlaceRadios[5] = {kSdProgressive, kSdInterlaceEven, kSdInterlaceOdd, kSdFirstFields,
                                 kSdSecondFields};
// The index is the pixel type code, 0 for 8 bit, 1 for 16 bit, 2 for half and 3 for float.
// PixelTypeOf returns the same codes, and the rows of the simple panel's bits list follow them
// too.
const int kProcRadios[4] = {kSdProc8, kSdProc16, kSdProcHalf, kSdProcFloat};
const int kStoreRadios[4] = {kSdStore8, kSdStore16, kSdStoreHalf, kSdStoreFloat};
// Transaction names passed to Accept, picked by the same type code.
const char* const kProcNames[4] = {"Set 8bit shot", "Set 16bit shot", "Set half shot", "Set float shot"};
const char* const kStoreNames[4] = {"Set 8bit-out shot", "Set 16bit-out shot", "Set half-out shot",
                                    "Set float-out shot"};
// The row number is the stored VR mode: Command writes the selected row as it stands and Reload
// selects by the stored value. LookAtFrame relies on 1 being "Present".
const char* const kVRModes[4] = {"None", "Present", "Remove", "Apply"};
// Indexed by the shot's stereo value. Reload shows entry 0 for a value outside 0 to 2.
const char* const kStereoTexts[3] = {"Stereo off", "Left", "Right"};

// The null entry ends the table, so new tips go above it. InitDialog chooses between this table
// and the shorter one by fullPanel.
const ToolTip kFullTips[] = {
    {kSdPrepare, "Open the image preprocessor to modify the images"},
    {kSdStart, "First frame of the shot to be solved for"},
    {kSdEnd, "Last frame of the shot to be solved for"},
    {kSdStereo, "If part of a stereo shot, set to Left or Right. Always open Left first!"},
    {kSdRate24, "Standard film rate. Beware of near-film rates from digital cameras, see ~Film button"},
    {kSdRate23976, "Near-film 23.976 rate for digital cameras that use a 4:5 pulldown from 29.97 fps"},
    {kSdRate25, "Exact 25 fps for film cameras"},
    {kSdRate2997, "NTSC 29.97 frame rate. "},
    {kSdRate,
     "Exact frame rate. You can adjust this, but for non-integer rates, be sure to enter the EXACT value, "
     "not an "
     "approximate rate."},
    {kSdProgressive, "Progressive, non-interlaced"},
    {kSdInterlaceEven, "Interlaced, starting with even line #'s. Discouraged."},
    {kSdInterlaceOdd, "Interlaced, starting with odd line #'s. Discouraged."},
    {kSdFirstFields,
     "Interlaced, but instead of processing both fields as separate frames, process only the first fields."},
    {kSdSecondFields,
     "Interlaced, but instead of processing both fields as separate frames, process only the second fields."},
    {kSdProc8, "Process image processor effects with 8 bit per channel"},
    {kSdProc16, "Process image processor effects with 16 bits per channel"},
    {kSdProcHalf, "Process image processor effects with half-float channel data"},
    {kSdProcFloat, "Process image processor effects with floating-point channel data"},
    {kSdStore8, "Store images in RAM cache with 8 bits per channel"},
    {kSdStore16, "Store images in RAM cache with 16 bits per channel"},
    {kSdStoreHalf, "Store images in RAM cache with half-floats per channel"},
    {kSdStoreFloat, "Store images in RAM cache with floats per channel"},
    {kSdSeparateAlpha,
     "Add a separate alpha-channel sequence to the shot, or remove an existing one by canceling the file "
     "dialog "
     "and clicking Yes."},
    {kSdKeepAlpha,
     "Preserve any alpha channel. Required if it will be output, or for alpha-keying. Otherwise alpha "
     "channels "
     "are dropped."},
    {kSdMatchFrames,
     "Whether to adjust the frame numbers to correspond to theimage numbers in a frame sequence for this "
     "shot, "
     "when it is the active shot. Its bias will temporarily affect frame numbers simultaneously displayed "
     "from "
     "other shots. Initialized from a preference."},
    {kSdPresets, "Select an existing camera preset"},
    {kSdAspect43, "Set aspect to 4:3"},
    {kSdAspect169, "Set aspect to 16:9"},
    {kSdAspect235, "Set aspect to 2.35"},
    {kSdSquarePixels, "Set aspect for square pixels"},
    {kSdPixelAspect2,
     "Set the pixel aspect ratio and squeeze factor to 2.0, for anamorphic shots. Click again to toggle both "
     "between 1.0 and 2.0."},
    {kSdAspect,
     "You can set the initial aspect EXACTLY here. Subject to override in the image preprocessor."},
    {kSdPixelAspect,
     "Set the aspect via the pixel aspect. For anamorphic footage, set the squeeze factor first! Subject to "
     "override in the image preprocessor."},
    {kSdPlateWidth,
     "Set the sensor (plate) width. Must correspond to the *used* image pixels, not the raw sensor size. "
     "Locked "
     "to sensor height by the sensor aspect"},
    {kSdPlateHeight,
     "Set the sensor (plate) height. Must correspond to the *used* image pixels, not the raw sensor size. "
     "Locked "
     "to sensor width by the sensor aspect"},
    {kSdPlateUnits, "Select millimeters or inches for sensor (plate) size"},
    {kSdSqueeze,
     "Specify the anamorphic squeeze applied by the lens---increasing the overall aspect. Typically 1.33 or "
     "2.0. Set this *before* setting the pixel aspect."},
    {kSdSensorAspect, "Set the aspect of the sensor, indirectly affecting the other aspects."},
    {kSdTimeShift,
     "Set to the number of frames added(+number) or removed(-number) from the BEGINNING of the shot, to "
     "shift "
     "existing tracking and animation to continue to match up."},
    {kSdRangeAdjust, "Exposure scaling adjustment for floating-point data"},
    {kSdHiRez,
     "Filtering and subsampling applied *inside* a tracker as part of supervised or automatic tracking. Also "
     "on "
     "Track menu."},
    {kSdMemory, "Shows a description of image size and the shot's overall memory requirements"},
    {kSdRollingEnable,
     "Enable or disable rolling-shutter compensation (CMOS cameras) in the solve for this camera and any "
     "moving-objects attached to it"},
    {kSdRolling,
     "Rolling shutter readout time as a fraction of the frame time. Ex: 0.3 for a 5 msec readout @ 60 fps "
     "(5/16.67msec)."},
    {kSdVRMode,
     "Declare that the footage is a 360 VR shot, that it is a 360 VR shot but it is to be converted to "
     "linear or "
     "from linear, or that it is not a 360 VR shot."},
    {0, nullptr},
};

const ToolTip kSimpleTips[] = {
    {kSdPrepare, "Open the image preprocessor to modify the images. "},
    {kSdMore,
     "Switch to a larger panel with more settings. See Image Input preferences to always skip this panel."},
    {kSdStereo, "If part of a stereo shot, set to Left or Right. Always open Left first!"},
    {kSdRateList,
     "Frame rate for this shot. Click More... to select other rates. Modify this list in preferences."},
    {kSdBitsList,
     "Set the #bits/channel for processing and storage. Asterisk marks suggested formats. Click More... to "
     "set "
     "processing and storage independently."},
    {kSdPresets, "Select an existing camera preset"},
    {kSdMemory, "Shows a description of image size and the shot's overall memory requirements"},
    {kSdVRMode, "Declare that the footage is a 360 VR shot or is to be converted to/from a 360 VR shot."},
    {0, nullptr},
};

// Back to its cache, or destroyed when it has none.
void GiveBack(Reader* reader) {
    // A null reader is accepted. After this call the caller must not touch the pointer, whichever
    // of the two ways it went.
    if (!reader) return;
    if (reader->GetCache())
        ReaderCache::Release(reader);
    else
        delete reader;
}

// The source's own type where the reader recorded it (the image may have
// been converted to the shot's processing type on reading), else the buffer's.
int PixelTypeOf(ImgBuffer* image) {
    // A recorded code is used only within 0 to 3. Otherwise the buffer decides: FloatKind 1 gives
    // 2 (half), FloatKind 2 gives 3 (float), and the rest is 1 or 0 by Is16Bit.
    const int native = image->GetNativeDepth();
    if (native >= 0 && native <= 3) return native;
    switch (image->FloatKind()) {
        case 1:
            return 2;
        case 2:
            return 3;
        default:
            return image->Is16Bit() ? 1 : 0;
    }
}

void SetSpin(HWND dialog, int id, double v) {
    // A control without a spinner is skipped, so callers need not ask which panel is showing.
    if (Spinner* s = GetSpinner(dialog, id)) s->Set(v);
}

void InitSpin(HWND dialog, int id, int type, double minimum, double value, double maximum, double step) {
    if (Spinner* s = GetSpinner(dialog, id)) s->Init(type, minimum, value, maximum, step);
}

// The start and end spinners span the images 0 .. count - 1.
void RangeFrames(HWND dialog, int count) {
    // The upper limit is inclusive: 100 images give 0 to 99.
    for (int id : {kSdStart, kSdEnd})
        if (Spinner* s = GetSpinner(dialog, id)) s->SetRange(0, count - 1, 1);
}

void SetButtCheck(HWND dialog, int id, int on) {
    // Falls back to the standard check state when the control has no Butt attached.
    if (Butt* b = GetButt(dialog, id))
        b->SetCheck(on);
    else
        CheckDlgButton(dialog, id, on ? 1 : 0);
}

// Gives -1 when no row is selected, so a caller that uses the result as an index or a stored value
// must test for a negative first.
int ListSelection(HWND dialog, int id) { return int(SendDlgItemMessage(dialog, id, CB_GETCURSEL, 0, 0)); }

void TitleText(const ShotDialog& sd, RString& out) {
    out.SPrintf(sd.fullPanel ? "%s Settings (%d Frames)" : "%s Simplified Settings (%d Frames)",
                static_cast<const char*>(sd.shotName), sd.imageCount);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int RoundInt(double v) { return int(std::lround(v)); }

}  // namespace

// Screen position of the last dialog destroyed, shared by successive dialogs in the process. Both
// at 0 means that no position is known, and InitDialog then centres the window.
int sticky_x = 0, sticky_y = 0;

const char* const kVRQuestion =
    "Is this a 360VR shot? This will be saved as an Image Input preference for future 2:1 "
    "horizontal:vertical resolution shots.";

void SqueezeQuestion(double p, char* text, int size) {
    // Bounded by size, so a short buffer cuts the text off but still ends it with a zero. The
    // ratio has three significant digits: 1.3333 reads as 1.33.
    std::snprintf(text, size_t(size),
                  "The pixel aspect ratio is %.3g. When shots with non-square pixels are opened, "
                  "automatically initialize the anamorphic squeeze ratio to the pixel aspect ratio? This "
                  "answer will be saved as an Image Input preference for future shots with non-square "
                  "pixels. (You can change the preference or shot settings later.)",
                  p);
}

// The stored preference has three states: -1 is undecided and brings up the question, 1 is yes,
// and another value counts as no. Once answered, later shots take the stored answer without a box.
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
    // The frame's shape, not its pixel count, is wanted here. 1440 x 1080 is taken as 16:9, which
    // makes its pixels 1.333 wide, and a width of 720 is taken as 4:3 at any height. Other sizes
    // keep the aspect the reader reports.
    if (width == 1440 && height == 1080) return 16.0 / 9.0;
    if (width == 720) return 4.0 / 3.0;
    return readerAspect;
}

bool WantsSqueeze(int width, int height, double refAspect) {
    if (width <= 0) return false;
    // The pixel aspect, by the same formula LookAtFrame uses for the squeeze it stores. 1440 x
    // 1080 at 16:9 gives 1.7778 * 1080 / 1440 = 1.333 and qualifies; 1920 x 1080 gives 1 and does
    // not. Widths up to 1000 never qualify, so 720-wide material raises no question.
    const double p = refAspect * height / width;
    return std::fabs(p - 1) > 0.001 && width > 1000;
}

// The ratio must be exactly 2: 3840 x 1920 qualifies, 4096 x 2160 (1.896) does not. The height
// test keeps the division from running on 0.
bool WantsVR(int width, int height) { return height != 0 && double(width) / double(height) == 2.0; }

// Adds or removes one trailing asterisk on the control's own text. It looks at the present last
// character first, so repeated calls neither pile up asterisks nor eat into the label.
void StarIfEqual(HWND dialog, int itemId, int value, int target) {
    char text[257];
    GetDlgItemText(dialog, itemId, text, 257);
    const size_t n = std::strlen(text);
    if (n == 0) return;
    const bool starred = text[n - 1] == '*';
    if (value == target) {
        // The asterisk and the closing zero need two places. With 257 bytes a text of 256
        // characters is left alone, while one of 255 still fits.
        if (starred || n + 1 >= sizeof text) return;
        text[n] = '*';
        text[n + 1] = 0;
    } else {
        if (!starred) return;
        text[n - 1] = 0;
    }
    SetDlgItemText(dialog, itemId, text);
}

// ---- The record ----

// Held to the preference's range: a unit of 0 or of no number would turn
// every plate width typed into the dialog into 0 or no number.
ShotDialog::ShotDialog() { plateUnitScale = PrefDWithin(kPrefPlateUnits, kMinPlateUnit, kMaxPlateUnit); }

// The delegated constructor sets the plate unit first. An index outside the engine's shots leaves
// the name as it was constructed, yet the index itself is still stored.
ShotDialog::ShotDialog(CvxI* e, int s) : ShotDialog() {
    engine = e;
    shot = s;
    if (e && s >= 0 && s < e->NShot()) e->GetShotName(s, shotName);
}

ShotDialog::~ShotDialog() {
    // WM_DESTROY also destroys this window and clears the pointer, so whichever comes second finds
    // null and does nothing.
    if (tipWindow) DestroyWindow(tipWindow);
    tipWindow = nullptr;
}

// Decodes the image at the shot's start, runs it through the preprocessor and records the sizes
// the rest of the dialog works from. Returns 1 on success, and 0 without an engine, reader or
// image. With reset nonzero it first gives the shot its initial range, rate and aspect, and may
// ask the user questions; the calls made from Command pass 0 and leave those settings alone.
int ShotDialog::LookAtFrame(int reset) {
    if (!engine) return 0;
    CvxI& a = *engine;
    Reader* reader = a.GetShotNewEffReader(shot, shotName);
    if (!reader) return 0;
    // The number of images that one frame yields, which is 2 when fields are handled separately.
    // 100 frames then make 200 images, and the start and end run from 0 to 199.
    const int d = a.GetDoubleLength(shot);
    // A reader of type '0' does not supply the length; the shot's own stored frame count is used
    // instead.
    const int frames = reader->Type() == '0' ? a.GetShotFrameCount(shot) : reader->Len();
    imageCount = frames * d;
    imagesPerFrame = d;
    if (reset) {
        a.SetShotStart(shot, 0);
        a.SetShotEnd(shot, imageCount - 1);
        a.SetShotFrameCount(shot, frames);
        // The rate counts images, so 29.97 frames of two fields become 59.94. A reader without a
        // rate gives 0, and the preference then replaces it as it stands, without the
        // multiplication.
        double rate = reader->Rate() * d;
        if (rate == 0) rate = PrefD(kPrefShotDefaultFPS);
        a.SetShotRate(shot, rate);
        const int width = reader->Wid(), height = reader->Hei();
        const double refAspect = DefaultRefAspect(width, height, reader->Aspect());
        a.SetShotRefAspect(shot, refAspect);
        // This can run before the dialog window exists, and the questions then belong to the main
        // window.
        HWND owner = window ? window : hMainWindow;
        if (WantsSqueeze(width, height, refAspect)) {
            const double p = refAspect * height / width;
            char text[512];
            SqueezeQuestion(p, text, sizeof text);
            // A No, or a box that gave no answer, leaves the shot's squeeze untouched.
            if (AskShotPreference(kPrefShotAutoSqueeze, text, owner)) a.SetShotSqueeze(shot, p);
        }
        // Comes after both the reference aspect and the squeeze are written. Elsewhere in the
        // dialog too, RegenAspect follows a change to the reference aspect, and a new setter
        // should keep that order.
        a.RegenAspect(shot, 0);
        if (WantsVR(width, height) && AskShotPreference(kPrefShotAutoVR, kVRQuestion, owner))
            a.SetShotPreVRMode(shot, 1);
    }

    // The shot's start counts images while the reader is indexed by frames: image 51 with two
    // images per frame is frame 25.
    const int index = a.GetShotStart(shot) / d;
    ReaderControl control;
    // The image is requested with its alpha, in the shot's processing type and with its exposure,
    // so the bytes counted later depend on these settings.
    control.alphaWanted = 1;
    control.depthCode = a.Get16BitSrcShot(shot);
    control.exposure = a.GetShotRangeAdjust(shot);
    ImgBuffer* image = reader->GetImage(index, control);
    if (!image) {
        // From here on the reader is held, so an early return has to hand it back first.
        GiveBack(reader);
        return 0;
    }
    const int type = reader->Type();
    RString alphaName, alphaFile;
    a.GetShotAlphaName(shot, alphaName);
    SeparateAlpha alpha;
    // The container kind follows from the reader type: 'i' gives 1, 'n' gives 2 and the others
    // give 3. The alpha is merged only if a kind was found and the check for this frame succeeds.
    alpha.InitSeparateAlpha(shotName, type == 'i' ? 1 : type == 'n' ? 2 : 3, alphaName);
    if (alpha.kind && alpha.CheckSeparateAlpha(index, shotName, alphaFile))
        alpha.AddAlphaToImage(alphaFile, image);

    // Read now, because the image belongs to the preprocessor after the next call and must not be
    // touched again, even on failure.
    const int rawType = PixelTypeOf(image), rawW = image->Wid(), rawH = image->Hei();
    // The preprocessor takes the image over (and frees it when it fails).
    ImgBuffer* prepared = a.ShotPrepareFull(1, shot, a.GetShotStart(shot), image, 0, 0);
    image = nullptr;
    if (!prepared) {
        GiveBack(reader);
        return 0;
    }
    // The measurements are stored only once preparation has succeeded, so a failed look keeps the
    // earlier sizes. imageCount, imagesPerFrame and the reset settings have already changed by
    // then.
    sourcePixelType = rawType;
    rawWidth = rawW;
    rawHeight = rawH;
    // The byte counts and the output size must be taken from the prepared image before OptRelease
    // gives it up.
    CountImageBytes(prepared);
    outputWidth = prepared->Wid();
    outputHeight = prepared->Hei();
    prepared->OptRelease();
    // The aspect arithmetic uses the size before preparation; the memory text uses the size after
    // it.
    aspectWidth = rawWidth;
    aspectHeight = rawHeight;
    GiveBack(reader);
    return 1;
}

// Works out the memory for one image from the prepared buffer. With 8 MB of pixels and 2 MB of
// alpha that must be loaded, the result is 10 MB, and a stereo shot doubles it to 20 MB. The alpha
// size is kept separately because UpdateMem uses it to enable the keep-alpha box.
void ShotDialog::CountImageBytes(ImgBuffer* prepared) {
    CvxI& a = *engine;
    bytesPerImage = prepared->PixelBytes();
    alphaBytesPerImage = prepared->AlphaBytes();
    if (a.MustLoadAlpha(shot)) bytesPerImage += alphaBytesPerImage;
    if (a.GetShotStereo(shot) != 0) {
        bytesPerImage *= 2;
        alphaBytesPerImage *= 2;
    }
}

// Builds the description from the last measurements and the engine's current settings, without
// decoding anything. Lines are separated by a carriage return. Without an engine the text is
// empty.
void ShotDialog::MemText(RString& out) {
    out = "";
    if (!engine) return;
    CvxI& a = *engine;
    const int d = imagesPerFrame > 0 ? imagesPerFrame : 1;
    // In 64 bits: a script or a stored scene sets ends 2^31 or more frames apart.
    const int64_t n = (int64_t(a.GetShotEnd(shot)) - a.GetShotStart(shot) + 1) / d;
    const double aspect = a.GetShotAspect(shot);
    // The pixel aspect of the prepared image: aspect 1.7778 at 1920 x 1080 gives 1, and at 960 x
    // 1080 it gives 2. Square pixels add no suffix, 2 gets the short form and other values are
    // printed with three decimals. An unknown width counts as square.
    const double x = outputWidth > 0 ? aspect * outputHeight / outputWidth : 1;
    RString suffix;
    if (std::fabs(x - 1) <= 1e-6)
        suffix = "";
    else if (std::fabs(x - 2) < 1e-6)
        suffix = " pa 2";
    else
        suffix.SPrintf(" pa %.3f", x);
    RString line;
    line.SPrintf("Images %d x %d, aspect %.3f%s\r", outputWidth, outputHeight, aspect,
                 static_cast<const char*>(suffix));
    out += line;
    line.SPrintf("%lld frames, %.1lf MB each, %g fps\r", static_cast<long long>(n), bytesPerImage / 1048576.0,
                 a.GetShotRate(shot));
    out += line;
    // Past an int from 2^31 MB (10 million frames of 8K float with alpha).
    const long long imagesMB = std::llround(double(bytesPerImage) * double(n) / 1048576.0);
    // The part of the cache open to images is the maximum less what the manager holds back.
    const int64_t cacheBytes = ramgr.MaximumSize() - ramgr.Holdback();
    const int cacheMB = RoundInt(double(cacheBytes) / 1048576.0);
    line.SPrintf("Images %lld MB; Cache %d MB", imagesMB, cacheMB);
    out += line;
    // Without a look at the images the size of one is unknown: nothing to divide by.
    if (imagesMB < cacheMB || bytesPerImage <= 0)
        out += " (all frames fit)";
    else {
        // Rounded down, since a partly stored image is of no use: a 1000 MB cache with images of
        // 24 MB gives 41, not 41.67.
        line.SPrintf(" (%d frames fit)", int(std::floor(double(cacheMB) * 1024 * 1024 / bytesPerImage)));
        out += line;
    }
    RString status;
    // The disk cache line is added only when the call succeeds and its text is not empty, which
    // avoids a bare trailing line.
    if (a.DiskCacheStatus(shot, status) && status.Len()) {
        out += "\r";
        out += status;
    }
}

// Refreshes what depends on the last LookAtFrame, so call that first when the image may have
// changed. On the full panel it also moves the asterisks to the source's own pixel type and greys
// the keep-alpha box when the image carries no alpha bytes.
void ShotDialog::UpdateMem(HWND dialog) {
    RString text;
    MemText(text);
    SetDlgItemText(dialog, kSdMemory, text);
    if (!fullPanel) return;
    for (int t = 0; t < 4; t++) {
        StarIfEqual(dialog, kProcRadios[t], t, sourcePixelType);
        StarIfEqual(dialog, kStoreRadios[t], t, sourcePixelType);
    }
    EnableWindow(GetDlgItem(dialog, kSdKeepAlpha), alphaBytesPerImage != 0);
}

// Fills the spinners whose values are derived rather than stored. For 1440 x 1080 with reference
// aspect 1.7778 and squeeze 1.3333, the pixel aspect is 1.3333 and the sensor aspect 1.3333; a
// plate width of 36 mm then shows a height of 27 mm. SpinnerChange holds the inverse formulas, so
// both sides must agree.
void ShotDialog::CheckAspect(HWND dialog) {
    if (!engine) return;
    CvxI& a = *engine;
    const double ref = a.GetShotRefAspect(shot), squeeze = a.GetShotSqueeze(shot);
    if (aspectWidth > 0) SetSpin(dialog, kSdPixelAspect, ref / aspectWidth * aspectHeight);
    // A squeeze of 0 shows a sensor aspect of 0 and leaves the plate height alone, because the
    // height is found by dividing by that aspect.
    const double sensor = squeeze != 0 ? ref / squeeze : 0;
    SetSpin(dialog, kSdSensorAspect, sensor);
    if (sensor != 0 && plateUnitScale != 0)
        SetSpin(dialog, kSdPlateHeight, a.GetShotBackPlateWidth(shot) / sensor / plateUnitScale);
}

void ShotDialog::CheckInterlace(HWND dialog) {
    // Progressive is the default: with none of the other four buttons checked the mode stays 0.
    int mode = 0;
    if (IsDlgButtonChecked(dialog, kSdSecondFields))
        mode = 4;
    else if (IsDlgButtonChecked(dialog, kSdFirstFields))
        mode = 3;
    else if (IsDlgButtonChecked(dialog, kSdInterlaceOdd))
        mode = 2;
    else if (IsDlgButtonChecked(dialog, kSdInterlaceEven))
        mode = 1;
    ChangeInterlace(dialog, mode);
}

// Modes 1 and 2 make two images of a frame; modes 0, 3 and 4 make one. Only a move between these
// groups rescales the image count, range and rate, so going from 1 to 2 changes just the mode. The
// mode already in force is ignored and opens no transaction.
void ShotDialog::ChangeInterlace(HWND dialog, int mode) {
    if (!engine) return;
    CvxI& a = *engine;
    if (mode == a.GetShotIntlc(shot)) return;
    a.Begin();
    a.SetShotIntlc(shot, mode);
    const bool fields = mode == 1 || mode == 2;
    if (fields && imagesPerFrame == 1) {
        // With 100 frames, a range of 10 to 99 at 29.97 becomes 20 to 199 at 59.94 with 200
        // images. The extra 1 on the end takes in the second field of the last frame.
        imageCount *= 2;
        RangeFrames(dialog, imageCount);
        const int start = a.GetShotStart(shot), end = a.GetShotEnd(shot);
        a.SetShotStart(shot, start * 2);
        a.SetShotEnd(shot, end * 2 + 1);
        a.SetShotRate(shot, a.GetShotRate(shot) * 2);
        imagesPerFrame = 2;
    } else if (!fields && imagesPerFrame == 2) {
        // The reverse step: 20 to 199 at 59.94 returns to 10 to 99 at 29.97. Integer division
        // drops the field, so an odd start such as 21 also becomes frame 10.
        imageCount /= 2;
        RangeFrames(dialog, imageCount);
        const int start = a.GetShotStart(shot), end = a.GetShotEnd(shot);
        a.SetShotStart(shot, start / 2);
        a.SetShotEnd(shot, end / 2);
        a.SetShotRate(shot, a.GetShotRate(shot) / 2);
        imagesPerFrame = 1;
    }
    a.Accept("Shot interlace");
    Reload(dialog);
}

// Rebuilds the rate list from a preference that holds numbers separated by white space, and
// selects the shot's rate. It works on the window member, which has to be set before the call.
void ShotDialog::SetFrameList(double rate) {
    HWND dialog = window;
    SendDlgItemMessage(dialog, kSdRateList, kListReset, 0, 0);
    RString list = PrefS(kPrefStdFrameRates);
    const char* p = list;
    int count = 0, chosen = -1;
    char token[64];
    RString text;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
        // White space at the end of the preference leads here, and no empty entry is added.
        if (!*p) break;
        size_t n = 0;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
            // A word longer than 63 characters is cut, but the loop still steps over the whole of
            // it, so its tail is not read as another rate.
            if (n + 1 < sizeof token) token[n++] = *p;
            p++;
        }
        token[n] = 0;
        char* end = nullptr;
        double v = std::strtod(token, &end);
        // A word that does not start with a number is listed as 0 fps, a rate that Command
        // declines to store when picked.
        if (end == token) v = 0;
        // A negative rate is neither added nor counted, so count stays the number of rows added so
        // far.
        if (v < 0) continue;
        text.SPrintf("%lg fps", v);
        AddComboboxRString(dialog, kSdRateList, text);
        // The tolerance lets 23.976 match 23.97602 while keeping it apart from 24. If several
        // entries match, the last one is selected.
        if (std::fabs(v - rate) < 0.001) chosen = count;
        count++;
    }
    // A rate missing from the preference still has to be shown, so it becomes an extra last row
    // with an asterisk. With "24 25 30" and a shot at 23.976, row 3 reads "23.976 fps*".
    if (chosen < 0) {
        text.SPrintf("%lg fps*", rate);
        AddComboboxRString(dialog, kSdRateList, text);
        chosen = count;
    }
    SendDlgItemMessage(dialog, kSdRateList, kListSelect, WPARAM(chosen), 0);
}

// Refills the four rows in type-code order, which Command needs because it takes the selected row
// as the type. The asterisk marks the source's type, while the selection is the type passed in;
// the two may differ.
void ShotDialog::SetBPCList(int pixelType) {
    HWND dialog = window;
    SendDlgItemMessage(dialog, kSdBitsList, kListReset, 0, 0);
    const char* const forms[4] = {"8 bit%s", "16 bit%s", "Half%s", "Float%s"};
    RString text;
    for (int t = 0; t < 4; t++) {
        text.SPrintf(forms[t], t == sourcePixelType ? "*" : "");
        AddComboboxRString(dialog, kSdBitsList, text);
    }
    SendDlgItemMessage(dialog, kSdBitsList, kListSelect, WPARAM(pixelType), 0);
}

// Copies the engine's state into the controls, so it belongs after a change has been made, not
// before. Whatever a control showed that was not stored in the engine or the record is
// overwritten.
void ShotDialog::Reload(HWND dialog) {
    if (!engine) return;
    CvxI& a = *engine;
    RString title;
    TitleText(*this, title);
    SetWindowText(dialog, title);
    const double rate = a.GetShotRate(shot);
    if (fullPanel) {
        const int mode = a.GetShotIntlc(shot);
        for (int m = 0; m < 5; m++) CheckDlgButton(dialog, kInterlaceRadios[m], m == mode ? 1 : 0);
        const int proc = a.Get16BitSrcShot(shot), store = a.Get16BitOutShot(shot);
        for (int t = 0; t < 4; t++) {
            CheckDlgButton(dialog, kProcRadios[t], t == proc ? 1 : 0);
            CheckDlgButton(dialog, kStoreRadios[t], t == store ? 1 : 0);
        }
        CheckDlgButton(dialog, kSdKeepAlpha, a.GetShotKeepAlpha(shot) ? 1 : 0);
        CheckDlgButton(dialog, kSdMatchFrames, a.GetShotMatchFrameNumbers(shot) ? 1 : 0);
        CheckDlgButton(dialog, kSdRollingEnable, a.GetShotEnableRolling(shot) ? 1 : 0);
        SetHiRezSelection(dialog, kSdHiRez, a.GetShotHiRez(shot), a.GetShotSupvFilterType(shot));
        SetSpin(dialog, kSdRate, rate);
        SetSpin(dialog, kSdRolling, a.GetShotRollingShutter(shot));
        SetSpin(dialog, kSdAspect, a.GetShotRefAspect(shot));
        SetSpin(dialog, kSdSqueeze, a.GetShotSqueeze(shot));
        SetSpin(dialog, kSdRangeAdjust, a.GetShotRangeAdjust(shot));
        if (plateUnitScale != 0)
            SetSpin(dialog, kSdPlateWidth, a.GetShotBackPlateWidth(shot) / plateUnitScale);
        SetSpin(dialog, kSdStart, a.GetShotStart(shot));
        SetSpin(dialog, kSdEnd, a.GetShotEnd(shot));
        // The time shift lives in this record and not in the engine, so it is restored from here.
        if (Spinner* s = GetSpinner(dialog, kSdTimeShift)) {
            s->Set(timeShift);
            s->SetEnable(timeShiftEnabled);
        }
        RString alphaName;
        a.GetShotAlphaName(shot, alphaName);
        SetButtCheck(dialog, kSdSeparateAlpha, alphaName.Len() > 0);
        // Exact comparison works because the rate buttons store these same literals. A typed 23.98
        // lights none of them.
        SetButtCheck(dialog, kSdRate23976, rate == 23.976);
        SetButtCheck(dialog, kSdRate24, rate == 24);
        SetButtCheck(dialog, kSdRate25, rate == 25);
        SetButtCheck(dialog, kSdRate2997, rate == 29.97);
    } else {
        SetFrameList(rate);
        SetBPCList(a.Get16BitSrcShot(shot));
    }
    SendDlgItemMessage(dialog, kSdVRMode, kListSelect, WPARAM(a.GetShotPreVRMode(shot)), 0);
    const int stereo = a.GetShotStereo(shot);
    const char* stereoText = stereo >= 0 && stereo <= 2 ? kStereoTexts[stereo] : kStereoTexts[0];
    if (Butt* b = GetButt(dialog, kSdStereo))
        b->SetText(stereoText);
    else
        SetDlgItemText(dialog, kSdStereo, stereoText);
    SetCurrentPreset();
    UpdateMem(dialog);
    // Comes last because the pixel aspect, sensor aspect and plate height are derived from
    // settings handled above, and those spinners belong to the full panel.
    if (fullPanel) CheckAspect(dialog);
}

// Applies a spinner's value as it moves. Codes 1 and 7 open a transaction and 4 and 7 accept it,
// so 7 is a complete change by itself while 1 starts one that later notifications continue. Code 8
// cancels and refills the controls from the engine. Code 2 calls SubCancel and then applies the
// spinner's present value again within the open transaction.
void ShotDialog::SpinnerChange(HWND dialog, int controlId, int notification) {
    if (!engine) return;
    CvxI& a = *engine;
    const int word = notification;
    if (word == 1 || word == 7) {
        a.Begin();
        a.SubStart();
    } else if (word == 2) {
        a.SubCancel();
    } else if (word == 8) {
        a.Cancel();
        Reload(dialog);
        return;
    }
    Spinner* spin = GetSpinner(dialog, controlId);
    const double v = spin ? spin->value : 0;
    const char* name = "unknown";
    switch (controlId) {
        case kSdAspect:
            a.SetShotRefAspect(shot, v);
            a.RegenAspect(shot, 0);
            Reload(dialog);
            name = "Aspect";
            break;
        case kSdRangeAdjust:
            // The current frame is dropped only when the exposure really differs, since
            // notifications can arrive with an unchanged value. The redraw happens either way.
            if (v != a.GetShotRangeAdjust(shot)) {
                a.SetShotRangeAdjust(shot, v);
                a.ShotForgetFrame(shot, a.curFrame);
            }
            a.RedrAll(0);
            name = "Range Adjust";
            break;
        case kSdStart: {
            int start = RoundInt(v);
            const int end = a.GetShotEnd(shot);
            // Held between 0 and the current end: with an end of 99, a typed 120 becomes 99 and -5
            // becomes 0.
            if (start > end) start = end;
            if (start < 0) start = 0;
            // Found before the change: a pair whose ranges differ is no pair.
            const ShInt other = a.OtherStereoShot(shot);
            a.SetShotStart(shot, start);
            if (other >= 0) a.SetShotStart(other, start);
            Reload(dialog);
            name = "Start frame";
            break;
        }
        case kSdEnd: {
            int end = RoundInt(v);
            // Raised to the start first, then capped at the last image: with 100 images and a
            // start of 10, 5 becomes 10 and 150 becomes 99. As with the start, the paired stereo
            // shot is looked up before the change and given the same value.
            if (end < a.GetShotStart(shot)) end = a.GetShotStart(shot);
            if (end > imageCount - 1) end = imageCount - 1;
            const ShInt other = a.OtherStereoShot(shot);
            a.SetShotEnd(shot, end);
            if (other >= 0) a.SetShotEnd(other, end);
            Reload(dialog);
            name = "End frame";
            break;
        }
        case kSdPixelAspect:
            // The inverse of the formula in CheckAspect: for 1440 x 1080 a pixel aspect of 1.3333
            // gives 1440 * 1.3333 / 1080 = 1.7778.
            if (aspectHeight > 0) a.SetShotRefAspect(shot, aspectWidth * v / aspectHeight);
            a.RegenAspect(shot, 0);
            Reload(dialog);
            name = "Pixel aspect";
            break;
        case kSdRate:
            a.SetShotRate(shot, v);
            Reload(dialog);
            name = "Frame rate";
            break;
        case kSdPlateWidth:
            // The stored width does not depend on the unit shown: 1 in inches is stored as 25.4,
            // and 25.4 in millimetres as the same number.
            a.SetShotBackPlateWidth(shot, plateUnitScale * v);
            Reload(dialog);
            name = "Plate width";
            break;
        case kSdPlateHeight: {
            // The engine stores only a plate width, so a typed height is turned into one through
            // the sensor aspect. With reference aspect 2.4, squeeze 2 and a height of 20 mm, the
            // width is 2.4 / 2 * 20 = 24 mm.
            const double squeeze = a.GetShotSqueeze(shot);
            if (squeeze != 0)
                a.SetShotBackPlateWidth(shot, a.GetShotRefAspect(shot) / squeeze * (plateUnitScale * v));
            Reload(dialog);
            name = "Plate height";
            break;
        }
        case kSdSqueeze: {
            // Changing the squeeze keeps the sensor aspect and moves the reference aspect. With a
            // sensor aspect of 1.2, going from squeeze 2 to 1.5 takes the reference aspect from
            // 2.4 to 1.8. The sensor spinner must be read before Reload, which recalculates it
            // from the new settings.
            Spinner* sensor = GetSpinner(dialog, kSdSensorAspect);
            a.SetShotSqueeze(shot, v);
            if (sensor) a.SetShotRefAspect(shot, v * sensor->value);
            a.RegenAspect(shot, 0);
            Reload(dialog);
            name = "Anamorphic squeeze";
            break;
        }
        case kSdSensorAspect: {
            Spinner* squeeze = GetSpinner(dialog, kSdSqueeze);
            // Here the squeeze stays fixed and the reference aspect follows: sensor 1.2 with
            // squeeze 2 gives 2.4. The stored squeeze serves when the spinner is missing.
            a.SetShotRefAspect(shot, v * (squeeze ? squeeze->value : a.GetShotSqueeze(shot)));
            a.RegenAspect(shot, 0);
            Reload(dialog);
            name = "Sensor aspect";
            break;
        }
        case kSdTimeShift:
            // Only recorded here; no shot or scene data moves while the dialog is open.
            timeShift = RoundInt(v);
            name = "Time-shift scene";
            break;
        case kSdRolling:
            a.SetShotRollingShutter(shot, v);
            Reload(dialog);
            name = "Rolling Shutter";
            break;
        default:
            if (word == 2) return;
            break;
    }
    // The intermediate steps of a drag leave the transaction open, so the whole drag is accepted
    // once under one name.
    if (word == 4 || word == 7) a.Accept(name);
}

// ---- The dialog procedure ----

namespace {

// The store change of a command, in one transaction named name, then Reload.
template <typename F>
void Store(ShotDialog& sd, HWND w, const char* name, F change) {
    // The engine pointer is not tested here; the dialog procedure returns early when it is null.
    CvxI& a = *sd.engine;
    a.Begin();
    change(a);
    a.Accept(name);
    sd.Reload(w);
}

void SetRateCommand(ShotDialog& sd, HWND w, double rate) {
    Store(sd, w, "Set rate", [&](CvxI& a) { a.SetShotRate(sd.shot, rate); });
}

void SetAspectCommand(ShotDialog& sd, HWND w, double aspect) {
    Store(sd, w, "Set aspect", [&](CvxI& a) {
        a.SetShotRefAspect(sd.shot, aspect);
        // The preset aspects assume unsqueezed footage, so an earlier squeeze is cleared in the
        // same transaction, ahead of RegenAspect.
        a.SetShotSqueeze(sd.shot, 1);
        a.RegenAspect(sd.shot, 0);
    });
}

// Handles one control's command. Combo boxes also send codes for opening, closing and focus, so
// their cases act only on a selection change. Commands that alter the decoded image look at the
// frame again before refreshing the controls; the others only refresh what they affect.
void Command(ShotDialog& sd, HWND w, int id, int code) {
    CvxI& a = *sd.engine;
    const int shot = sd.shot;
    switch (id) {
        case kShotDialogOK: {
            // Takes the value the spinner shows at the moment of OK, so the record agrees with the
            // box even if no notification stored it.
            if (sd.fullPanel)
                if (Spinner* s = GetSpinner(w, kSdTimeShift)) sd.timeShift = RoundInt(s->value);
            const int k = a.ValidateShot(shot, 0);
            // Up to 3 frames go without a question, and a nonzero preference silences it
            // altogether. An answer other than OK returns here with the dialog still open.
            if (k > 3 && PrefI(kPrefNoFlushMsg) == 0) {
                char text[256];
                std::snprintf(
                    text, sizeof text,
                    "%d frames will be flushed from the cache. Proceed?\r(To hide this popup, see the "
                    "preference in the 'Image Input' section)",
                    k);
                if (MessageBox(w, text, "Corvex", kOkCancelExclamation) != kAnswerOK) return;
            }
            // Cleared before the dialog ends, so later questions from LookAtFrame are not owned by
            // a closing window.
            sd.window = nullptr;
            EndDialog(w, kShotDialogOK);
            return;
        }
        case IDCANCEL:
            sd.window = nullptr;
            EndDialog(w, kShotDialogCancel);
            return;
        case kSdMore:
            sd.window = nullptr;
            // Ends with a code of its own, which RunShotDialog passes on so its caller can tell
            // this from OK and Cancel.
            EndDialog(w, kShotDialogMore);
            return;
        case kSdProc8:
        case kSdProc16:
        case kSdProcHalf:
        case kSdProcFloat:
        case kSdBitsList: {
            int type;
            if (id == kSdBitsList) {
                if (code != kSelectionChange) return;
                type = ListSelection(w, kSdBitsList);
                // No selection gives -1, and the type is also used as an index into kProcNames
                // below.
                if (type < 0 || type > 3) return;
            } else {
                type = id == kSdProc8 ? 0 : id == kSdProc16 ? 1 : id == kSdProcHalf ? 2 : 3;
            }
            a.Begin();
            a.Set16BitSrcShot(shot, type);
            // Output may not stay at a higher type than the processing: choosing 8 bit (0) while
            // the output is float (3) resets the output to -1. The comparison relies on the codes
            // rising with precision.
            if (type < a.Get16BitOutShot(shot)) a.Set16BitOutShot(shot, -1);
            a.Accept(id == kSdBitsList ? "Set bits per channel" : kProcNames[type]);
            // The processing type sets the size of a decoded image, so the frame is measured again
            // before Reload writes the memory text.
            sd.LookAtFrame(0);
            sd.Reload(w);
            return;
        }
        case kSdStore8:
        case kSdStore16:
        case kSdStoreHalf:
        case kSdStoreFloat: {
            // Needs the four store ids to be consecutive and in type-code order.
            const int type = id - kSdStore8;
            a.Begin();
            a.Set16BitOutShot(shot, type);
            a.Accept(kStoreNames[type]);
            sd.LookAtFrame(0);
            sd.Reload(w);
            return;
        }
        case kSdHiRez: {
            if (code != kSelectionChange) return;
            const int index = ListSelection(w, kSdHiRez);
            if (index < 0) return;
            // One list row stands for two settings, a subsampling factor and a filter, which are
            // stored together in one transaction.
            int factor, filter;
            DecodeSupvFilterIndex(index, factor, filter);
            a.Begin();
            a.SetShotHiRez(shot, factor);
            a.SetShotSupvFilterType(shot, filter);
            a.Accept("Set supv filtering");
            return;
        }
        case kSdPresets:
            if (code != kSelectionChange) return;
            sd.PresetSelected(ListSelection(w, kSdPresets));
            sd.Reload(w);
            return;
        case kSdPrepare:
            a.OpenPrepareUI(w, shot, 0);
            // Preparation can change the output size and the bytes per image, so the measurements
            // are renewed once its window returns.
            sd.LookAtFrame(0);
            sd.UpdateMem(w);
            sd.Reload(w);
            return;
        case kSdKeepAlpha:
            a.Begin();
            a.SetShotKeepAlpha(shot, IsDlgButtonChecked(w, kSdKeepAlpha) ? 1 : 0);
            a.Accept("Set keep-alpha status");
            sd.LookAtFrame(0);
            sd.UpdateMem(w);
            return;
        case kSdMatchFrames:
            a.Begin();
            a.SetShotMatchFrameNumbers(shot, IsDlgButtonChecked(w, kSdMatchFrames) ? 1 : 0);
            a.Accept("Set match-frame status");
            a.SetgBiasFrameNum(shot);
            sd.Reload(w);
            a.RedrAll(0);
            InvalidateRect(w, nullptr, 1);
            a.SetFrame(a.curFrame);
            return;
        case kSdStereo: {
            const int mode = a.GetShotStereo(shot);
            // The button switches stereo off when it is on. When it is off, the shot becomes Right
            // (2) if the shot just before it is Left (1), and Left otherwise; shot 0 has no
            // predecessor and so becomes Left.
            const bool afterLeft = shot > 0 && a.GetShotStereo(shot - 1) == 1;
            a.Begin();
            a.SetShotStereo(shot, mode != 0 ? 0 : afterLeft ? 2 : 1);
            // Measured after the stereo value is set, because CountImageBytes doubles the size for
            // a stereo shot.
            sd.LookAtFrame(0);
            a.Accept("Stereo Mode");
            sd.UpdateMem(w);
            sd.Reload(w);
            return;
        }
        case kSdRollingEnable:
            Store(sd, w, "Set rolling-shutter enable", [&](CvxI& e) {
                e.SetShotEnableRolling(shot, IsDlgButtonChecked(w, kSdRollingEnable) ? 1 : 0);
            });
            return;
        case kSdVRMode: {
            if (code != kSelectionChange) return;
            const int mode = ListSelection(w, kSdVRMode);
            if (mode < 0) return;
            Store(sd, w, "Change VR Mode", [&](CvxI& e) { e.SetShotPreVRMode(shot, mode); });
            return;
        }
        case kSdRateList: {
            if (code != kSelectionChange) return;
            RString text;
            if (GetComboboxRString(w, kSdRateList, text) < 0) return;
            // Conversion stops at the first character that is not part of the number, so "23.976
            // fps*" gives 23.976.
            const double rate = std::atof(text);
            // Written as a negated test so that a value that is not a number is turned away along
            // with 0 and negatives.
            if (!(rate > 0)) return;
            Store(sd, w, "Set frame rate", [&](CvxI& e) { e.SetShotRate(shot, rate); });
            return;
        }
        case kSdRate24:
            SetRateCommand(sd, w, 24);
            return;
        case kSdRate25:
            SetRateCommand(sd, w, 25);
            return;
        case kSdRate2997:
            SetRateCommand(sd, w, 29.97);
            return;
        case kSdRate23976:
            SetRateCommand(sd, w, 23.976);
            return;
        case kSdAspect43:
            SetAspectCommand(sd, w, 4.0 / 3.0);
            return;
        case kSdAspect169:
            SetAspectCommand(sd, w, 16.0 / 9.0);
            return;
        case kSdAspect235:
            SetAspectCommand(sd, w, 2.35);
            return;
        case kSdSquarePixels:
            // With square pixels the aspect is just width over height: 1920 x 1080 gives 1.7778.
            if (sd.aspectHeight > 0) SetAspectCommand(sd, w, double(sd.aspectWidth) / sd.aspectHeight);
            return;
        case kSdPixelAspect2: {
            if (sd.aspectWidth <= 0 || sd.aspectHeight <= 0) return;
            const double pixel = a.GetShotRefAspect(shot) / sd.aspectWidth * sd.aspectHeight;
            // A pixel aspect already at 2 goes back to 1, and another value goes to 2. For 1440 x
            // 1080 and target 2, the squeeze is 2 and the reference aspect 2.667, which leaves the
            // sensor aspect at 1.333.
            const double target = std::fabs(pixel - 2) < 0.0001 ? 1.0 : 2.0;
            Store(sd, w, "Set 2.0 pixel aspect", [&](CvxI& e) {
                e.SetShotSqueeze(shot, target);
                e.SetShotRefAspect(shot, double(sd.aspectWidth) * target / sd.aspectHeight);
                e.RegenAspect(shot, 0);
            });
            return;
        }
        case kSdPlateUnits: {
            Butt* b = GetButt(w, kSdPlateUnits);
            // With a Butt its chosen option decides. Without one the command acts as a toggle,
            // where a scale up to 10 counts as millimetres. Only the displayed unit changes; the
            // stored plate width is not touched.
            const int inches = b ? b->option == 1 : sd.plateUnitScale <= 10;
            sd.plateUnitScale = inches ? 25.4 : 1.0;
            sd.Reload(w);
            return;
        }
        case kSdSeparateAlpha:
            a.AddAlphaChannel(w, shot);
            sd.LookAtFrame(0);
            sd.UpdateMem(w);
            sd.Reload(w);
            return;
        default:
            // The interlace buttons are matched through the table. The other four are unchecked by
            // hand first, because CheckInterlace reads the mode back from the buttons and would
            // otherwise find two checked.
            for (int m = 0; m < 5; m++)
                if (id == kInterlaceRadios[m]) {
                    CheckDlgButton(w, id, 1);
                    for (int o = 0; o < 5; o++)
                        if (o != m) CheckDlgButton(w, kInterlaceRadios[o], 0);
                    sd.CheckInterlace(w);
                    sd.LookAtFrame(0);
                    sd.UpdateMem(w);
                    return;
                }
            return;
    }
}

// Prepares the controls for the chosen panel, fills them from the engine and places the window.
// The record's window has to be set before the rate and bits lists are built, and imageCount must
// already hold the shot's length because it limits the frame spinners.
void InitDialog(ShotDialog& sd, HWND w) {
    const int tmpl = sd.fullPanel ? kShotDialogFull : kShotDialogSimple;
    AdjustNewDialog(w, tmpl);
    sd.window = w;
    RString title;
    TitleText(sd, title);
    SetWindowText(w, title);
    CvxI& a = *sd.engine;
    if (sd.fullPanel) {
        InitSpin(w, kSdRate, Spinner::kPlain, 1, a.GetShotRate(sd.shot), 500, 1);
        InitSpin(w, kSdAspect, Spinner::kPlain, 0.05, a.GetShotRefAspect(sd.shot), 20, 0.001);
        InitSpin(w, kSdSqueeze, Spinner::kPlain, 0.1, a.GetShotSqueeze(sd.shot), 10, 0.001);
        // The 1 here and in the next aspect and plate spinners is only a starting value; Reload at
        // the end writes the real ones.
        InitSpin(w, kSdSensorAspect, Spinner::kPlain, 0.05, 1, 20, 0.001);
        InitSpin(w, kSdPixelAspect, Spinner::kPlain, 0.05, 1, 20, 0.001);
        InitSpin(w, kSdRolling, Spinner::kPlain, -1.25, a.GetShotRollingShutter(sd.shot), 1.25, 0.0005);
        InitSpin(w, kSdRangeAdjust, Spinner::kPlain, -20, 0, 20, 0.1);
        InitSpin(w, kSdPlateWidth, Spinner::kPlain, 0.001, 1, 1000, 0.02);
        InitSpin(w, kSdPlateHeight, Spinner::kPlain, 0.001, 1, 1000, 0.02);
        InitSpin(w, kSdStart, Spinner::kFrame, 0, 0, sd.imageCount - 1, 1);
        InitSpin(w, kSdEnd, Spinner::kFrame, 0, sd.imageCount - 1, sd.imageCount - 1, 1);
        InitSpin(w, kSdTimeShift, Spinner::kInteger, -10000, sd.timeShift, 10000, 1);
        if (Butt* b = GetButt(w, kSdPlateUnits)) {
            b->ClearOptions();
            b->AddOption("mm");
            b->AddOption("in");
            // The threshold of 10 separates the two scales in use, 1 for millimetres and 25.4 for
            // inches.
            b->SetOption(sd.plateUnitScale > 10 ? 1 : 0);
        }
        for (int id : {kSdRate23976, kSdRate24, kSdRate25, kSdRate2997})
            if (Butt* b = GetButt(w, id)) b->SetCheckable(1);
        LoadHiRezList(w, kSdHiRez);
    } else {
        sd.SetFrameList(a.GetShotRate(sd.shot));
        sd.SetBPCList(a.Get16BitSrcShot(sd.shot));
    }
    SendDlgItemMessage(w, kSdVRMode, kListReset, 0, 0);
    for (const char* m : kVRModes) AddComboboxRString(w, kSdVRMode, m);
    // The presets are fetched before the list is filled from them, and Reload comes later still
    // because it selects the current one.
    ShotDialog::GetPresets();
    sd.LoadPresetList();
    sd.tipWindow = a.PanelTips(sd.fullPanel ? kFullTips : kSimpleTips, w, 0);
    sd.Reload(w);

    // Placement: the saved one, else where the last one closed, else centred.
    VuCache* cache = vucache.Opening(kShotDialogWindowId, 0, 1, w);
    RecT place;
    // Starts as an inside-out rectangle, so the test for right > left fails unless the cache
    // writes a real placement into it.
    place.left = place.top = 1 << 30;
    place.right = place.bottom = -(1 << 30);
    RECT self;
    const bool sized = GetWindowRect(w, &self);
    // Only the position is restored. The window keeps its present size, since the two panels are
    // laid out differently.
    const int width = sized ? self.right - self.left : 0, height = sized ? self.bottom - self.top : 0;
    if (cache && cache->GetDlgPlacement(place) && place.right > place.left) {
        MoveWindow(w, place.left, place.top, width, height, 1);
    } else if (sticky_x != 0 || sticky_y != 0) {
        MoveWindow(w, sticky_x, sticky_y, width, height, 1);
    } else {
        // Centring example: a parent from 0 to 1920 and a dialog 600 wide give a left edge of 660.
        // Without a parent rectangle the window stays where it was created.
        RECT parent;
        HWND p = GetParent(w);
        if (p && GetWindowRect(p, &parent))
            MoveWindow(w, parent.left + ((parent.right - parent.left) - width) / 2,
                       parent.top + ((parent.bottom - parent.top) - height) / 2, width, height, 1);
    }
    GossipToListeners(w, tmpl, 4);
}

}  // namespace

INT_PTR ShotInfoDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (message == kInitDialog) {
        auto* sd = reinterpret_cast<ShotDialog*>(p2);
        // Kept on the window so later messages can find the record. Messages that come before this
        // one find null and are left to default handling below.
        SetWindowLongPtr(w, GWLP_USERDATA, p2);
        if (!sd || !sd->engine) return 1;
        InitDialog(*sd, w);
        return 1;
    }
    INT_PTR framed = 0;
    // The frame handler sees a message first, and what it handles does not reach the switch, so a
    // new case must not rely on messages it takes.
    if (PrefDialogFrame(w, message, p1, kCtlColorFirst, kCtlColorLast, &framed)) return framed;
    auto* sd = reinterpret_cast<ShotDialog*>(GetWindowLongPtr(w, GWLP_USERDATA));
    if (!sd || !sd->engine) return 0;
    switch (message) {
        case WM_COMMAND:
            // Listeners are told before and after the command, with 1 and 2 as the phase. The
            // second call still has a valid window after OK or Cancel, since EndDialog only marks
            // the dialog to close once this procedure returns.
            GossipToListeners(w, static_cast<unsigned long>(p1), 1);
            Command(*sd, w, LOWORD(p1), HIWORD(p1));
            GossipToListeners(w, static_cast<unsigned long>(p1), 2);
            return 0;
        case kSpinnerMessage:
            // The low word is the control id and the high word the notification code that
            // SpinnerChange interprets.
            sd->SpinnerChange(w, LOWORD(p1), HIWORD(p1));
            return 0;
        case WM_SAVEVUCACHE:
            vucache.Saving(w);
            return 0;
        case WM_DESTROY: {
            RECT r;
            // The rectangle is still available at this point, and it becomes the fallback position
            // for the next dialog without a saved placement.
            if (GetWindowRect(w, &r)) {
                sticky_x = r.left;
                sticky_y = r.top;
            }
            vucache.Closing(w);
            GossipToListeners(w, sd->fullPanel ? kShotDialogFull : kShotDialogSimple, 5);
            if (sd->tipWindow) DestroyWindow(sd->tipWindow);
            sd->tipWindow = nullptr;
            return 0;
        }
        default:
            return 0;
    }
}

// Runs the dialog modally and returns the code given to EndDialog: OK, Cancel or More. If the
// dialog cannot be created, the result is that of DialogBoxParam, 0 or -1. The call blocks until
// the window is gone, so a record on the caller's stack lives long enough.
int RunShotDialog(ShotDialog& sd, HWND parent, int full) {
    // Set before the window is created, because InitDialog reads it to decide which controls to
    // prepare; it must agree with the template chosen below.
    sd.fullPanel = full ? 1 : 0;
    const INT_PTR r = DialogBoxParam(
        nullptr, reinterpret_cast<const char*>(uintptr_t(full ? kShotDialogFull : kShotDialogSimple)), parent,
        ShotInfoDlgProc, reinterpret_cast<LPARAM>(&sd));
    sd.window = nullptr;
    return int(r);
}
