/*
 * Turns image files chosen by the user into shots, and changes the images, settings, stereo
 * partner or alpha sequence of shots that exist. A name comes from the caller or the file dialog,
 * a reader is opened to index and test the images and is then given back, and a ShotDialog record
 * measures them before anything is stored. Scene changes mostly run between Begin and Accept, so
 * each stage is its own undo step. EditShot is the longest path: it replaces the images, lines up
 * the timing through TryToMatchFrames, runs the settings panel and then validates the shot. A shot
 * number below zero means that only a file name is wanted.
 */
#include "engine/ui/shot_open.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/images/img_buffer.h"
#include "engine/images/reader.h"
#include "engine/images/still_images.h"
#include "engine/platform/loggia.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/text_utils.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/ruid.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/open_file_dialog.h"
#include "engine/ui/panel_tips.h"
#include "engine/ui/prep_ui.h"
#include "engine/ui/shot_dialog.h"

#define CORVEX_STILL_PATTERNS \
    "*.ari;*.bmp;*.cin;*.dng;*.dpx;*.exr;*.jpg;*.jpeg;*.png;*.psd;*.rgb;*.sgi;*.tga;*.tif;*.tiff"
#define CORVEX_MOVIE_PATTERNS "*.ifl;*.mxf;*.mov;*.braw;*.r3d;*.baff"
#define CORVEX_SHOT_TYPES                                                                                    \
    "Movie Files\0" CORVEX_MOVIE_PATTERNS "\0Image Files\0" CORVEX_STILL_PATTERNS                            \
    "\0Just Open It\0*.*\0"                                                                                  \
    "ARRI Files\0*.ari\0Bitmap Files\0*.bmp\0Blackmagic RAW Files\0*.braw\0Cineon Files\0*.cin\0"            \
    "DNG Files\0*.dng\0OpenEXR Files\0*.exr\0IFL Files\0*.ifl\0JPEG Files\0*.jpg;*.jpeg\0MXF Files\0*.mxf\0" \
    "Photoshop Files\0*.psd\0PNG Files\0*.png\0ProRes Files\0*.mov\0RED Movie Files\0*.r3d\0"                \
    "SGI RGB Files\0*.sgi;*.rgb\0SMPTE DPX Files\0*.dpx\0Targa Files\0*.tga\0TIFF Files\0*.tif;*.tiff\0"

// Filters are label and pattern pairs separated by null characters. The explicit null at the end,
// together with the literal's own terminator, forms the double null that closes the list.
const char kShotFileFilter[] =
    "Shot Files\0" CORVEX_MOVIE_PATTERNS ";" CORVEX_STILL_PATTERNS "\0" CORVEX_SHOT_TYPES;
const char kSceneOrImageFilter[] = "Image or Corvex Files\0*.cxi;" CORVEX_MOVIE_PATTERNS
                                   ";" CORVEX_STILL_PATTERNS "\0Corvex Files\0*.cxi\0" CORVEX_SHOT_TYPES;
const char kAlphaFileFilter[] =
    "Image Files\0" CORVEX_STILL_PATTERNS
    "\0Just Open It\0*.*\0ARRI Files\0*.ari\0Bitmap Files\0*.bmp;[BMPf]\0Cineon Files\0*.cin\0DNG "
    "Files\0*.dng\0"
    "OpenEXR Files\0*.exr\0JPEG Files\0*.jpg;*.jpeg;[JPEG]\0Photoshop Files\0*.psd\0PNG Files\0*.png;[PNGf]\0"
    "SGI RGB Files\0*.sgi;*.rgb;[.SGI]\0SMPTE DPX Files\0*.dpx\0Targa Files\0*.tga;[TPIC]\0"
    "TIFF Files\0*.tif;*.tiff;[TIFF]\0";
// The sizes are taken with sizeof because the text contains nulls; strlen would stop after the
// first label.
const int kShotFileFilterSize = int(sizeof kShotFileFilter);
const int kSceneOrImageFilterSize = int(sizeof kSceneOrImageFilter);
const int kAlphaFileFilterSize = int(sizeof kAlphaFileFilter);

#undef CORVEX_SHOT_TYPES
#undef CORVEX_MOVIE_PATTERNS
#undef CORVEX_STILL_PATTERNS

const char* const kIndexingMessage =
    "*** Indexing your shot. May be unresponsive for seconds to minutes, please be patient!";

namespace {

constexpr UINT kOkCancelQuestion = 0x21, kYesNoCancelQuestion = 0x23, kYesNoQuestion = 0x24,
               kExclamation = 0x30;
constexpr int kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6;
constexpr int kPath = 260;
constexpr int kImagesFolder = 2, kScenesFolder = 3;
constexpr int kPrefSimpleShot = 440;
constexpr int kPrefInitResample = 483;
constexpr int kShotIdAttr = 105;
constexpr int kShotSplinesAttr = 9;
constexpr int kColourRightCamera = 19;

// Readers held by the cache must go back through it, since other users may share them; only an
// uncached reader is deleted here. A null reader is ignored.
void GiveBack(Reader* reader) {
    if (!reader) return;
    if (reader->GetCache())
        ReaderCache::Release(reader);
    else
        delete reader;
}

// The indexing notice on the status line and the main title while the
// reader opens; the notice is taken down again unless something else has
// replaced it meanwhile.
Reader* OpenIndexing(CvxI& app, ShInt shot, RString& name) {
    if (loggia) loggia->ReportInfo(kIndexingMessage);
    if (hMainWindow) SetWindowText(hMainWindow, kIndexingMessage);
    // Without a shot there is no per-shot reader to ask for, so the file is opened by name alone.
    Reader* reader = shot < 0 ? OpenReader(name) : app.GetShotNewEffReader(shot, name);
    if (statusLineWindow) {
        // The buffer is longer than the notice, so the exact comparison below is not defeated by
        // truncation.
        char text[512] = {};
        GetWindowText(statusLineWindow, text, int(sizeof text));
        if (std::strcmp(text, kIndexingMessage) == 0 && loggia) loggia->ReportInfo("");
    }
    app.SetMainTitle();
    return reader;
}

// Repair a refused file: the reader is deleted and the result is 0.
int Repaired(Reader*& reader, HWND owner, RString& name) {
    // No reader means nothing to repair and counts as success, so callers must still cope with
    // null afterwards. Only a negative result from Repair is a refusal.
    if (!reader) return 1;
    if (reader->Repair(owner, name) < 0) {
        delete reader;
        reader = nullptr;
        return 0;
    }
    return 1;
}

// Images that exist but that no reader opens (the reader cache then gives
// the null reader, whose frames are blank) are not a shot: 0, with the
// reader's reason in the log and a box. Missing files and placeholders are
// left to the shot, which keeps their frames.
int Readable(CvxI& app, ShInt shot, const RString& name, HWND owner) {
    if (!name.Len() || IsEmptyShotName(name) || !FileExists(name)) return 1;
    // Works on a copy because the open calls take a changeable name, and the caller's name must
    // stay as it is.
    RString opened = name;
    // Clears any earlier reason, so that what StillRefusal reports below belongs to this attempt.
    SetStillRefusal(nullptr);
    Reader* reader = shot < 0 ? OpenReader(opened) : app.GetShotNewEffReader(shot, opened);
    // Decided before GiveBack, after which the reader may no longer exist.
    const bool none =
        !reader || reader->Type() == '0' || reader->Len() <= 0 || reader->Wid() <= 0 || reader->Hei() <= 0;
    GiveBack(reader);
    if (!none) return 1;
    // A reader cache that already knew the file read nothing now: ask the file's own reader why.
    if (!*StillRefusal()) {
        ReaderControl plain;
        plain.depthCode = 0;
        if (ImgBuffer* probe = GetStillImage(name, plain)) probe->OptRelease();
    }
    const char* why = StillRefusal();
    RString text;
    text.SPrintf("Cannot open the images %s: %s.", static_cast<const char*>(name),
                 *why ? why : "no reader can read them");
    if (loggia) loggia->ReportError(text);
    MessageBox(owner, text, kShotOpenCaption, kExclamation);
    return 0;
}

// Fills the record for one run. oldAspect must be read before LookAtFrame can reset the shot,
// because ShotAspectChanging later needs the earlier value.
void SetUpDialog(ShotDialog& sd, CvxI& app, ShInt shot, const RString& name) {
    sd.engine = &app;
    sd.shot = shot;
    sd.shotName = name;
    const int interlace = app.GetShotIntlc(shot);
    // Interlace modes 1 and 2 give two images per frame, so 100 frames count as 200 images.
    sd.imagesPerFrame = interlace == 1 || interlace == 2 ? 2 : 1;
    sd.oldAspect = app.GetShotAspect(shot);
}

bool ExtensionIs(const char* ext, const char* want) { return ext && strcasecmp(ext, want) == 0; }

}  // namespace

// ---------------------------------------------------------------- parsers

long atoLL(const char* text) {
    // Reads an optional minus sign and then digits, stopping at the first other character: "12ab"
    // gives 12. Leading blanks and a plus sign are not skipped, so " 5" gives 0, as does null.
    if (!text) return 0;
    const bool negative = *text == '-';
    if (negative) text++;
    // Accumulated unsigned: a long run of digits wraps instead of overflowing.
    uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; text++) v = v * 10 + uint64_t(*text - '0');
    // Negated while still unsigned, so the most negative long comes out without signed overflow.
    return negative ? long(uint64_t(0) - v) : long(v);
}

// Converts a timecode at a whole rate to a frame count: "00:00:10:05" at 25 gives 10 x 25 + 5 =
// 255. Text that does not parse, a rate below 1 and a count outside int give -1. A negative
// timecode also gives a negative count, and ChgMatchFrameInfo::Build treats each negative result
// as no timecode.
int ConvertTCtoFNO(const char* text, int rate) {
    if (!text || !*text) return -1;
    int h = 0, m = 0, s = 0, f = 0;
    char s1 = 0, s2 = 0, s3 = 0;
    // All four numbers and the three separators must be present. The separators may be any
    // characters, since only whether they differ matters later.
    if (std::sscanf(text, "%d%c%d%c%d%c%d", &h, &s1, &m, &s2, &s, &s3, &f) != 7) return -1;
    // Without a positive rate there is no frame count (and the drop-frame
    // step would divide by zero).
    if (rate < 1) return -1;
    // Wide enough for any four ints at any int rate.
    using Wide = __int128;
    const Wide r = rate;
    // The hours enter without their sign, so every part adds up in the same direction; the sign is
    // applied to the total at the end.
    Wide n = (h < 0 ? -Wide(h) : Wide(h)) * 3600 * r + Wide(m) * 60 * r + Wide(s) * r + f;
    // Drop-frame notation. Only the NTSC-derived rates (29.97 and its
    // multiples, named by their whole rate 30, 60, ...) drop numbers: rate / 15
    // at every minute but the tenth ones, so 2 at 30 and 4 at 60. Other rates
    // (24, 25, 50) have no drop-frame count; their codes count every frame.
    const Wide drops = rate % 30 == 0 ? r / 15 : 0;
    // Separators that are not all alike mark drop-frame notation, as in "01:00:00;00". At 30 that
    // is 108000 counted numbers in six ten-minute blocks, so 9 x 2 x 6 = 108 are taken off,
    // leaving 107892.
    if ((s2 != s1 || s2 != s3) && drops > 0) {
        const Wide tenMinutes = 600 * r, minute = 60 * r;
        const Wide rest = n % tenMinutes;
        Wide c = -9 * drops * (n / tenMinutes);
        if (rest / minute > 0) {
            // Within the last block each started minute after the first drops its numbers. At 30,
            // "00:01:00;02" is 1802 - 2 = 1800, and the unused "00:01:00;00" becomes 1799, the
            // same as "00:00:59;29".
            c -= drops * (rest / minute);
            // The dropped numbers of a minute's start name no frame: each is
            // taken as the last frame before them.
            if (rest % minute < drops) c += drops - 1 - rest % minute;
        }
        n += c;
    }
    // The sign belongs to the whole timecode: "-00:..." is negative too.
    const char* first = text;
    while (std::isspace(static_cast<unsigned char>(*first))) first++;
    // sscanf skips leading blanks, so the search for the sign has to skip them as well.
    if (*first == '-') n = -n;
    if (n > INT32_MAX || n < INT32_MIN) return -1;
    return int(n);
}

// Takes a snapshot of a shot's timing for TryToMatchFrames. EditShot builds one before the images
// change and one after, so the order of those calls decides what is compared.
void ChgMatchFrameInfo::Build(CvxI* app, ShInt shot) {
    // Only the existence of the name matters here; the returned string belongs to this function
    // and is freed.
    char* name = app->GetShotImageName(shot, 0);
    hasImageName = name ? 1 : 0;
    std::free(name);
    biasFrame = app->GetShotEffBiasFrame(shot);
    startFrame = app->GetShotStart(shot);
    endFrame = app->GetShotEnd(shot);
    length = app->GetShotActualLength(shot);
    rate = app->GetShotRate(shot);
    timecode = "";
    timecodeFrame = 0;
    if (!hasImageName) return;
    app->MetaValue(shot, 0, "timecode", timecode);
    if (timecode.Len() == 0) return;
    // The converter wants a whole rate, so 29.97 is passed as 30 and 23.976 as 24.
    const int frame = ConvertTCtoFNO(timecode, int(std::lround(rate)));
    if (frame < 0) {
        // An empty text is the sign for "no timecode"; clearing it keeps the matching from using a
        // timecodeFrame that was never set.
        timecode = "";
        return;
    }
    timecodeFrame = frame;
}

// ---------------------------------------------------------------- opening shots

int CvxI::OpenShot(ShInt shot, HWND owner, RString* nameArg, int noEdit) {
    // Gives a shot its first images and default settings. The result is 1 on success and 0 when
    // the user cancels or the images cannot be used. A name picked here is written back through
    // nameArg when the caller passed one, which is how OpenRightShot receives it.
    RString local;
    RString& name = nameArg ? *nameArg : local;
    if (name.Len() == 0) {
        name.Clear();
        if (!MyOpenFile(0, name, kPath, kShotFileFilter, "Select Image File", owner, kImagesFolder)) return 0;
        Reader* reader = OpenIndexing(*this, shot, name);
        if (!Repaired(reader, owner, name)) return 0;
        GiveBack(reader);
        if (shot < 0) return 1;
    }
    if (shot < 0) return 1;
    if (!Readable(*this, shot, name, owner)) return 0;

    ShotDialog sd;
    SetUpDialog(sd, *this, shot, name);
    Begin();
    // The look resets the shot's range, rate and aspects, so it runs inside the undo step; a
    // failure is rolled back by Cancel.
    if (!sd.LookAtFrame(1)) {
        Cancel();
        return 0;
    }
    SetShotName(shot, name);
    RegenAspect(shot, 0);
    ShotAspectChanging(shot, sd.oldAspect);
    Accept("Shot defaults");
    ReloadShots();
    RedrAll(0);
    // The defaults are already accepted at this point, so cancelling the settings returns 0 but
    // leaves that step in place.
    return noEdit ? 1 : EditShot(shot, owner, 0, 0);
}

// Edits a shot's settings, after replacing its images when changeImages is set. Its stages depend
// on order: the old timing is recorded first, then name and length are stored, then the timing is
// matched, and only then does the panel run. Each stage is accepted separately. The result is 1
// when the edit went through and 0 when it was cancelled or the images could not be read.
int CvxI::EditShot(ShInt shot, HWND owner, int changeImages, int forceDialog) {
    RString name;
    GetShotName(shot, name);
    ShotDialog sd;
    SetUpDialog(sd, *this, shot, name);
    ChgMatchFrameInfo before;
    before.Build(this, shot);

    if (changeImages) {
        RString chosen = name;
        if (!MyOpenFile(0, chosen, kPath, kShotFileFilter, "Select Image File", owner, kImagesFolder))
            return 0;
        Reader* reader = OpenIndexing(*this, shot, chosen);
        if (!Repaired(reader, owner, chosen)) return 0;
        GiveBack(reader);
        name = chosen;
        sd.shotName = name;
    }
    if (!Readable(*this, shot, name, owner)) return 0;
    sd.timeShiftEnabled = changeImages;
    sd.oldAspect = GetShotAspect(shot);
    // No reset here, unlike in OpenShot: the shot keeps its own range, rate and aspects.
    if (!sd.LookAtFrame(0)) return 0;

    Begin();
    // Two validation records bracket the edit in the undo list, this one at the start and a second
    // at the end. This one stays marked as not needed until the edit is confirmed, so a cancelled
    // edit leaves it inactive.
    auto* validateBefore = new UndoValidateShot(this, shot, 0, changeImages);
    validateBefore->SetNeeded(0);
    const uint64_t validateSerial = validateBefore->serial;
    Put(validateBefore);
    Accept("Validate shot");

    if (changeImages) {
        Begin();
        SetShotName(shot, name);
        Accept("Setting shot name");
        FlushShot(shot);
    }

    SetgBiasFrameNum(shot);
    // Keeps the division below from dividing by zero.
    const int perFrame = std::max(1, sd.imagesPerFrame);
    if (sd.imageCount != GetShotLength(shot)) {
        Begin();
        // The shot stores frames while the look counts images: 200 images at two per frame are
        // stored as 100.
        SetShotFrameCount(shot, sd.imageCount / perFrame);
        Accept("Change shot length");
    }

    int matched = 0;
    if (changeImages) {
        ChgMatchFrameInfo after;
        after.Build(this, shot);
        // The new length is the number of images just counted, rather than the one Build read from
        // the shot.
        after.length = sd.imageCount;
        matched = TryToMatchFrames(owner, before, after, sd, 0);
        // Timecodes are tried only when the frame numbers gave no result.
        if (matched == 0) matched = TryToMatchFrames(owner, before, after, sd, 1);
    }
    if (matched <= 0) {
        if (before.length != GetShotLength(shot)) {
            RedrAll(0);
            RString text;
            text.SPrintf(
                "Shot length changing from %df to %df.\rYou may need to adjust the Time-Shift Animation, "
                "Start "
                "Frame, and/or End Frame settings, depending on what is happening.",
                before.length, GetShotLength(shot));
            if (MessageBox(owner, text, kShotOpenCaption, kOkCancelQuestion) == kAnswerCancel) return 0;
        }
        Begin();
        // Without a match the range is only forced inside the new images. With 100 of them, a
        // start of 120 goes to 0 and an end of 149 goes to 99; with no images the end is 0.
        if (GetShotStart(shot) >= sd.imageCount) SetShotStart(shot, 0);
        if (GetShotEnd(shot) >= sd.imageCount) SetShotEnd(shot, sd.imageCount < 1 ? 0 : sd.imageCount - 1);
        Accept("Update Start/End Frames");
    }

    SetgBiasFrameNum(shot);
    FillTBar();
    RedrAll(0);
    int result;
    if (matched == 2) {
        // A complete match needs no panel. The 2 only has to differ from the cancel value tested
        // below.
        result = 2;
    } else if (!forceDialog && !changeImages && PrefI(kPrefSimpleShot)) {
        // The simplified panel serves plain edits when the preference asks for it. Its "More..."
        // result reopens the same record in the full panel, so values held in the record carry
        // over.
        result = RunShotDialog(sd, owner, 0);
        if (result == kShotDialogMore) result = RunShotDialog(sd, owner, 1);
    } else {
        result = RunShotDialog(sd, owner, 1);
    }
    // Only an explicit Cancel stops here; the -1 of a window layer that shows no dialog lets the
    // edit continue.
    if (result == kShotDialogCancel) return 0;

    SetgBiasFrameNum(shot);
    Begin();
    ShotAspectChanging(shot, sd.oldAspect);
    Accept("Aspect change");
    // The playback range belongs to the active shot, so it must follow that shot's new start and
    // end.
    if (shot == activeShot) {
        playStart = GetShotStart(shot);
        playEnd = GetShotEnd(shot);
    }
    // This shift comes from the dialog record. An accepted match has already shifted the animation
    // itself and does not set timeShift.
    if (sd.timeShiftEnabled && sd.timeShift != 0) {
        Begin();
        TimeShift(shot, sd.timeShift);
        Accept("Time shift");
    }

    // An output format of exactly 1920 x 1080 at 16/9 is taken as the untouched default and
    // replaced by the shot's own size, so a 4096 x 2160 shot gets 4096 x 2160. Any other format is
    // kept, as is one where bit 0x80 of the gyro mode is set.
    if (!(GetGyroMode(shot) & 0x80) && PrefI(kPrefInitResample) && GetGyroOutHRes(shot) == 1920 &&
        GetGyroOutVRes(shot) == 1080 && GetGyroOutAspect(shot) == 16.0 / 9.0) {
        const int width = GetRawWidth(shot), height = GetRawHeight(shot);
        const double aspect = GetShotAspect(shot);
        if (width != 1920 || height != 1080 || aspect != 16.0 / 9.0) {
            Begin();
            SetGyroOutHRes(shot, width);
            SetGyroOutVRes(shot, height);
            SetGyroOutAspect(shot, aspect);
            Accept("Update default resampling");
        }
    }

    // The first record may be gone by now (the undo limits destroy old steps).
    if (UndoValidateShot* first = FindValidateRecord(*this, validateSerial)) first->SetNeeded(1);
    Begin();
    RegenAspect(shot, 0);
    Put(new UndoValidateShot(this, shot, 1, changeImages));
    Accept("Validate shot");
    ShotAccess::ValidateShot(shot, 1);
    FlushDLists();
    return 1;
}

// ---------------------------------------------------------------- stereo pairs

int CvxI::OpenRightShot(HWND owner, ShInt leftShot, ShInt& rightShot, RString* rightName) {
    // Creates the right-eye camera and shot for a left shot. The result is 1 with rightShot set,
    // or -1 with rightShot left at -1; every such exit comes before NewCamera, so a failure leaves
    // no half-made camera. No undo step is opened here.
    rightShot = -1;
    RString name;
    // A name from the caller also marks the left shot as the left eye. Without one, the left shot
    // must carry that mark already.
    if (rightName && rightName->Len() > 0) {
        SetShotStereo(leftShot, 1);
        name = *rightName;
    } else if (GetShotStereo(leftShot) != 1) {
        return -1;
    }
    // The negative shot number makes OpenShot only ask for a file and return its name.
    if (name.Len() == 0 && !OpenShot(-1, owner, &name, 0)) return -1;

    Reader* reader = OpenIndexing(*this, -1, name);
    // A name no reader can open gives a reader of nothing: no right eye.
    if (!reader || reader->Type() == '0') {
        GiveBack(reader);
        return -1;
    }
    const int n = reader->Len();
    GiveBack(reader);

    const int l = GetShotFrameCount(leftShot);
    // A difference of one frame is accepted silently; larger ones are put to the user.
    if (std::abs(l - n) > 1) {
        RString text;
        text.SPrintf("Stereo frame counts are L:%d, R:%d. Will use %d.", l, n, std::min(l, n));
        if (MessageBox(owner, text, kShotOpenCaption, kOkCancelQuestion) == kAnswerCancel) return -1;
    }

    const Pint camera = NewCamera();
    ReloadTrackers();
    const ShInt right = GetObjShot(camera);
    // Read before the left shot's record replaces this one, because ShotAspectChanging needs the
    // aspect the new camera was made with.
    const double newAspect = GetShotAspect(right);

    // The left shot's record over the new one's, keeping the new shot's own
    // roto-spline references.
    NodeHdr* splines = nullptr;
    // Cloned before the whole record is overwritten, which would otherwise lose the new shot's own
    // references.
    if (NodeHdr* own = GetTree(kClassShot, right, kShotSplinesAttr)) splines = own->Clone();
    if (NodeHdr* left = GetTree(kClassShot, leftShot)) SetTree(left->Clone(), kClassShot, right);
    SetTree(splines, kClassShot, right, kShotSplinesAttr);
    // The copied record carries the left shot's id, so the new shot needs one of its own to stay
    // distinct.
    SetRUID(CreateNewRUID(), kClassShot, right, kShotIdAttr);

    RString camName;
    // Names count from one: shot 0 gives LeftCam01 and RightCam01.
    camName.SPrintf("LeftCam%02d", leftShot + 1);
    SetObjName(GetShotCamera(leftShot), camName);
    camName.SPrintf("RightCam%02d", leftShot + 1);
    SetObjName(camera, camName);
    SetObjColor(camera, ColorPref(kColourRightCamera));

    SetShotName(right, name);
    // Replaces the left-eye mark that came over with the copied record.
    SetShotStereo(right, 2);
    SetShotFrameCount(right, n);
    // Both eyes get the same last frame, limited by the right images. If GetDoubleLength is 1 and
    // there are 100 right frames, a left end of 119 becomes 99 for both.
    const int end = std::min(GetShotEnd(leftShot), GetDoubleLength(right) * n - 1);
    SetShotEnd(leftShot, end);
    SetShotEnd(right, end);

    ShotAspectChanging(right, newAspect);
    CalcPathSpline(camera, 1, 1);
    CalcFOVSpline(camera, 1, 1);
    if (rightName) *rightName = name;
    rightShot = right;
    return 1;
}

// ---------------------------------------------------------------- alpha and choosing files

int CvxI::AddAlphaChannel(HWND owner, ShInt shot) {
    // Sets, replaces or removes the separate alpha sequence. Cancelling the file dialog is not a
    // plain cancel: when a sequence exists, it leads to the offer to remove it. The result is 1
    // when something changed.
    RString alpha;
    GetShotAlphaName(shot, alpha);
    RString chosen = alpha;
    if (MyOpenFile(0, chosen, kPath, kAlphaFileFilter, "Select Alpha Image Sequence", owner, kImagesFolder)) {
        int configure = 0;
        // The auto-tracking setup is offered only while the shot still has its default spline,
        // since it works by ignoring that spline.
        if (IsDefaultSpline(shot)) {
            const int answer =
                MessageBox(owner,
                           "Configure for camera auto-tracking with a binary matte by ignoring the "
                           "default spline, then setting the shot alpha levels to 2 and the "
                           "camera's alpha value to 255 (1.0)?",
                           kShotOpenCaption, kYesNoCancelQuestion);
            if (answer == kAnswerCancel) return 0;
            configure = answer == kAnswerYes;
        }
        Begin();
        // Both validation records sit inside the same undo step, one before and one after the
        // change, so undo and redo each meet one beyond the changed values.
        Put(new UndoValidateShot(this, shot, 0, 1));
        SetShotAlphaName(shot, chosen);
        SetShotKeepAlpha(shot, 1);
        if (configure) {
            SetShotAlphaLevels(shot, 2);
            SetAlphaValue(GetShotCamera(shot), 1.0);
            SetSplineIgnored(SplRef(shot, 0), 1);
        }
        Put(new UndoValidateShot(this, shot, 1, 1));
        Accept("Set separate alpha sequence");
    } else {
        if (alpha.Len() == 0) return 0;
        if (MessageBox(owner, "Remove the existing separate alpha sequence?", kShotOpenCaption,
                       kYesNoQuestion) != kAnswerYes)
            return 0;
        Begin();
        Put(new UndoValidateShot(this, shot, 0, 1));
        SetShotAlphaName(shot, "");
        SetShotKeepAlpha(shot, 0);
        Put(new UndoValidateShot(this, shot, 1, 1));
        Accept("Clear separate alpha sequence");
    }
    // The image data depends on the alpha source, so the shot is flushed before the redraw.
    FlushShot(shot);
    FlushDLists();
    RedrAll(0);
    return 1;
}

// Lets the user pick a scene or images and reports which: 0 for a cancel or a refused repair, 1
// for images, 2 for a "cxi" file and 3 for a "wdl" file. Scene files are recognised by extension
// alone, ignoring case, and are not opened here.
int CvxI::OpenSomething(RString& name, HWND owner) {
    const char* ext =
        MyOpenFile(0, name, kPath, kSceneOrImageFilter, "Select Scene or Image File", owner, kScenesFolder);
    if (!ext) return 0;
    RString extension;
    name.SplitPath(nullptr, nullptr, nullptr, &extension);
    const char* e = extension;
    if (*e == '.') e++;
    if (ExtensionIs(e, "wdl")) return 3;
    if (ExtensionIs(e, "cxi")) return 2;
    Reader* reader = OpenIndexing(*this, -1, name);
    // Having no reader still counts as images; the caller receives the name and has to deal with
    // it.
    if (!reader) return 1;
    if (!Repaired(reader, owner, name)) return 0;
    GiveBack(reader);
    return 1;
}

// ---------------------------------------------------------------- why the images change

namespace {

constexpr UINT kInitDialog = 0x0110;
constexpr UINT kCtlColorDlg = 0x0136, kCtlColorStatic = 0x0138, kCtlColorBtn = 0x0135;

const ToolTip kChgShotTips[] = {
    {kChgShotSavedOutput,
     "You have saved the output of the image preprocessor to disk, and are now loading the saved sequence."},
    {kChgShotRendered,
     "You have rendered some CGI footage and wish to re-distort it, then composite with the "
     "original footage."},
    {kChgShotOther, "Changing images for other reasons."},
    {0, nullptr},
};

// Each button takes the other's place (client coordinates of the dialog).
void SwapOkAndCancel(HWND dialog) {
    HWND ok = GetDlgItem(dialog, kAnswerOk), cancel = GetDlgItem(dialog, kAnswerCancel);
    // If either button is missing, both stay where they are.
    if (!IsWindow(ok) || !IsWindow(cancel)) return;
    RECT a, b;
    GetWindowRect(ok, &a);
    GetWindowRect(cancel, &b);
    POINT pa{a.left, a.top}, pb{b.left, b.top};
    // GetWindowRect gives screen positions while MoveWindow expects positions within the parent,
    // hence the conversion.
    ScreenToClient(dialog, &pa);
    ScreenToClient(dialog, &pb);
    MoveWindow(ok, pb.x, pb.y, b.right - b.left, b.bottom - b.top, 1);
    MoveWindow(cancel, pa.x, pa.y, a.right - a.left, a.bottom - a.top, 1);
}

}  // namespace

// Asks why the images are changing and ends with the id of the chosen radio button, or
// kAnswerCancel. The ChgShotParams pointer arrives with the init message and is kept in the
// window's user data; messages sent before that see null, which is why params is tested before
// use.
INT_PTR ChgShotImgDlgProc(HWND dialog, UINT message, WPARAM p1, LPARAM p2) {
    auto* params = reinterpret_cast<ChgShotParams*>(GetWindowLongPtr(dialog, GWLP_USERDATA));
    switch (message) {
        case kInitDialog:
            SetWindowLongPtr(dialog, GWLP_USERDATA, p2);
            params = reinterpret_cast<ChgShotParams*>(p2);
            AdjustNewDialog(dialog, kChgShotTemplate);
            CheckRadioButton(dialog, kChgShotSavedOutput, kChgShotOther, kChgShotOther);
            if (params && params->engine)
                params->tipWindow = params->engine->PanelTips(kChgShotTips, dialog, 0);
            SwapOkAndCancel(dialog);
            GossipToListeners(dialog, kChgShotTemplate, 4);
            return 1;
        case WM_DESTROY:
            // The tip window is a separate window owned through params; clearing the pointer
            // prevents a second destroy.
            if (params && params->tipWindow) {
                DestroyWindow(params->tipWindow);
                params->tipWindow = nullptr;
            }
            GossipToListeners(dialog, kChgShotTemplate, 5);
            return 0;
        case WM_ERASEBKGND: {
            RECT r;
            GetClientRect(dialog, &r);
            FillRect(reinterpret_cast<HDC>(p1), &r, PrefBrush(88));
            return 1;
        }
        case kCtlColorDlg:
        case kCtlColorStatic:
        case kCtlColorBtn:
            SetTextColor(reinterpret_cast<HDC>(p1), ColorPref(89));
            SetBkColor(reinterpret_cast<HDC>(p1), ColorPref(88));
            // The dialog manager paints the control's background with the returned brush, so it
            // has to match the background colour set above.
            return reinterpret_cast<INT_PTR>(PrefBrush(88));
        case WM_COMMAND: {
            GossipToListeners(dialog, static_cast<unsigned long>(p1), 1);
            INT_PTR handled = 0;
            if (LOWORD(p1) == kAnswerOk) {
                int chosen = kAnswerOk;
                // Relies on the radio ids being consecutive from kChgShotSavedOutput to
                // kChgShotOther. If none is checked, the plain OK value is returned.
                for (int id = kChgShotSavedOutput; id <= kChgShotOther; id++)
                    if (IsDlgButtonChecked(dialog, id)) {
                        chosen = id;
                        break;
                    }
                EndDialog(dialog, chosen);
                handled = 1;
            } else if (LOWORD(p1) == kAnswerCancel) {
                EndDialog(dialog, kAnswerCancel);
                handled = 1;
            }
            GossipToListeners(dialog, static_cast<unsigned long>(p1), 2);
            return handled;
        }
        default:
            return 0;
    }
}

// Runs the question modally, so params can live on the stack: the dialog is gone before this
// returns. The template number is passed in place of a name pointer, the usual Windows form for
// numbered resources.
int CvxI::GetChgShotMode(HWND owner) {
    ChgShotParams params;
    params.engine = this;
    return int(DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kChgShotTemplate)), owner,
                              ChgShotImgDlgProc, reinterpret_cast<LPARAM>(&params)));
}
