/*
 * Answers questions about a shot, given its index, from two sources: the attributes of its record
 * in the scene database, reached through App(), and shotCaches, a table with one image cache per
 * shot. Derived values such as length, bias and aspect combine the two. Image calls look up the
 * cache with GetShotCache and pass the request on, or give a fixed answer when there is none.
 * ReloadShots must run after shots are added, removed or reordered, since it lines the table up
 * with the records again; undo records repeat it when such a change is undone or redone.
 */
#include "engine/scene/shot_access.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "engine/images/img_kinds.h"
#include "engine/images/reader.h"
#include "engine/images/shot_cache.h"
#include "engine/images/sub_images.h"
#include "engine/platform/text_utils.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/shot_field_macros.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Shot record attributes read by the derived values.
enum : int {
    // These values address stored attributes, so a changed number would make its accessors read
    // and write a different attribute.
    kName = 0,
    kAspect = 1,
    kStart = 2,
    kEnd = 3,
    kIntlc = 6,
    kSplineRefs = 9,
    kAlphaLevels = 10,
    k16BitSrc = 12,
    kBackPlate = 14,
    kSqueeze = 15,
    kPrepApply = 25,
    kPrepChannel = 26,
    kPadLeft = 29,
    kPadTop = 30,
    kPadRight = 31,
    kPadBottom = 32,
    kSrcAspect = 34,
    kRefAspect = 35,
    kGyroMode = 45,
    kGyroOutAspect = 54,
    kKeepAlpha = 64,
    kFrameCount = 68,
    k16BitOut = 77,
    kShotId = 105,
    kAlphaName = 123,
    kMatchFrameNumbers = 136,
    kSavedWidth = 139,
    kSavedHeight = 140,
};

// Preference that supplies the frame-number bias when a shot does not match the numbers of its
// images.
constexpr int kPrefFirst1 = 16;
// Preprocessor channel choice that reads the alpha channel.
constexpr int kAlphaChannel = 5;
// Stabiliser mode bit: the stabiliser supplies the output aspect.
constexpr int kGyroOwnsAspect = 0x80;

}  // namespace

// Plain attribute accessors of the shot record.
SHOT_STR(GetShotName, SetShotName, kName)
SHOT_DBL(GetShotAspect, SetShotAspect, kAspect)
SHOT_INT(GetShotStart, SetShotStart, kStart)
SHOT_INT(GetShotEnd, SetShotEnd, kEnd)
SHOT_DBL(GetShotRate, SetShotRate, 4)
SHOT_INT(GetShotIntlc, SetShotIntlc, kIntlc)
SHOT_INT(GetShotHiRez, SetShotHiRez, 7)
SHOT_INT(GetShotHandHeld, SetShotHandHeld, 8)
SHOT_INT(GetShotAlphaLevels, SetShotAlphaLevels, kAlphaLevels)
SHOT_INT(Get16BitSrcShot, Set16BitSrcShot, k16BitSrc)
SHOT_DBL(GetShotRangeAdjust, SetShotRangeAdjust, 13)
SHOT_DBL(GetShotBackPlateWidth, SetShotBackPlateWidth, kBackPlate)
SHOT_DBL(GetShotSqueeze, SetShotSqueeze, kSqueeze)
SHOT_DBL(GetShotBiasTime, SetShotBiasTime, 16)
SHOT_INT(GetShotSync, SetShotSync, 17)
SHOT_DBL(GetShotSrcAspect, SetShotSrcAspect, kSrcAspect)
SHOT_DBL(GetShotRefAspect, SetShotRefAspect, kRefAspect)
SHOT_INT(GetShotKeepAlpha, SetShotKeepAlpha, kKeepAlpha)
SHOT_INT(GetShotSupvFilterType, SetShotSupvFilterType, 67)
SHOT_INT(GetShotFrameCount, SetShotFrameCount, kFrameCount)
SHOT_STR(GetShotRenderFile, SetShotRenderFile, 78)
SHOT_STR(GetShotRenderSettings, SetShotRenderSettings, 79)
SHOT_STR(GetShotRenderCompression, SetShotRenderCompression, 80)
SHOT_INT(GetShotBatchMode, SetShotBatchMode, 81)
SHOT_INT(GetShotIsSurvey, SetShotIsSurvey, 106)
SHOT_INT(GetShotEnableRolling, SetShotEnableRolling, 107)
SHOT_DBL(GetShotRollingShutter, SetShotRollingShutter, 108)
SHOT_STR(GetShotPreviewFile, SetShotPreviewFile, 109)
SHOT_STR(GetShotPreviewCompression, SetShotPreviewCompression, 110)
SHOT_STR(GetShotPreviewSettings, SetShotPreviewSettings, 111)
SHOT_INT(GetShotArbChan, SetShotArbChan, 115)
SHOT_INT(GetShotArbAlphaPolarity, SetShotArbAlphaPolarity, 116)
SHOT_STR(GetShotLensflowState, SetShotLensflowState, 121)
SHOT_STR(GetShotAlphaName, SetShotAlphaName, kAlphaName)
SHOT_INT(GetShotLightInvariantTracking, SetShotLightInvariantTracking, 135)
SHOT_INT(GetShotMatchFrameNumbers, SetShotMatchFrameNumbers, kMatchFrameNumbers)
SHOT_DBL(GetShotShutterAngle, SetShotShutterAngle, 137)
SHOT_DBL(GetShotShutterPhase, SetShotShutterPhase, 138)
SHOT_INT(GetShotSavedWidth, SetShotSavedWidth, kSavedWidth)
SHOT_INT(GetShotSavedHeight, SetShotSavedHeight, kSavedHeight)

#undef SHOT_INT
#undef SHOT_DBL
#undef SHOT_STR

ShotAccess::~ShotAccess() {
    // The engine object is already partly gone here: only the caches themselves are touched.
    for (ShotCache* c : shotCaches) delete c;
    shotCaches.Free();
}

int ShotAccess::NShot() const { return App().GetCount(kClassShot); }

// The id stays with a shot when its index changes, which is what lets ReloadShots find the cache
// that belongs to it.
RUID ShotAccess::GetShotID(ShInt s) const { return App().GetRUID(kClassShot, s, kShotId); }

int ShotAccess::GetShotName(ShInt s, char* buf, int size) const {
    return App().GetS(buf, size, kClassShot, s, kName);
}

// A negative output setting means none was chosen and the source setting applies. Zero is a real
// choice and is returned as it is.
int ShotAccess::Get16BitOutShot(ShInt s) const {
    int v = App().GetI(kClassShot, s, k16BitOut);
    return v < 0 ? App().GetI(kClassShot, s, k16BitSrc) : v;
}

void ShotAccess::Set16BitOutShot(ShInt s, int v) { App().SetI(v, kClassShot, s, k16BitOut); }

// ---- Roto-spline references ----

int ShotAccess::NSpline(ShInt s) const { return App().GetCount(kClassShot, s, kSplineRefs); }

Spline ShotAccess::SplRef(ShInt s, int i) const { return App().GetI(kClassShot, s, kSplineRefs, i); }

// Opens a slot at i and fills it. The value is written only if the insert worked; otherwise it
// would overwrite the reference already at i.
void ShotAccess::ReRef(ShInt s, int i, Spline spline) {
    CvxI& app = App();
    if (app.Insert(1, kClassShot, s, kSplineRefs, i)) app.SetI(spline, kClassShot, s, kSplineRefs, i);
}

// The value is read before the delete, because afterwards slot i holds the next reference. From 4,
// 7, 9 with i = 1 it returns 7 and leaves 4, 9.
Spline ShotAccess::DeRef(ShInt s, int i) {
    CvxI& app = App();
    Spline v = app.GetI(kClassShot, s, kSplineRefs, i);
    app.Delete(1, kClassShot, s, kSplineRefs, i);
    return v;
}

// ---- Derived values ----

int ShotAccess::GetDoubleLength(ShInt s) const {
    // In modes 1 and 2 each image counts as two frames, one per field. Lengths, biases and image
    // lookups must all use this same factor to agree.
    int m = GetShotIntlc(s);
    return m == 1 || m == 2 ? 2 : 1;
}

// Parity does not follow from doubling: mode 4 has parity 1 although GetDoubleLength gives 1 for
// it.
int ShotAccess::GetStartParity(ShInt s) const {
    int m = GetShotIntlc(s);
    return m == 2 || m == 4 ? 1 : 0;
}

namespace {
// A count a script or a host set, doubled for a shot of fields: in 64 bits,
// kept at the int's ends where the double passes them.
int Doubled(int count, int perFrame) {
    // For example, 1,500,000,000 x 2 is 3,000,000,000 in 64 bits and is returned as 2,147,483,647
    // instead of wrapping to a negative length.
    return int(std::clamp<int64_t>(int64_t(count) * perFrame, INT_MIN, INT_MAX));
}
}  // namespace

// Taken from the record, so it works without a cache: a frame count of 100 in mode 1 gives 200.
int ShotAccess::GetShotLength(ShInt s) const { return Doubled(GetShotFrameCount(s), GetDoubleLength(s)); }

// Asks the cache instead of the record, so it can differ from GetShotLength. A shot without a
// cache reports 10.
int ShotAccess::GetShotActualLength(ShInt s) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetLength() : 10;
}

// The raw bias counts images, so it is doubled like the length to stay in the same units as frame
// numbers.
int ShotAccess::GetShotSuggBias(ShInt s) { return Doubled(GetRawSuggBias(s), GetDoubleLength(s)); }

int ShotAccess::GetShotEffBiasFrame(ShInt s) {
    return GetShotMatchFrameNumbers(s) ? GetShotSuggBias(s) : PrefI(kPrefFirst1);
}

// Leaves the bias in gBiasFrameNum as a copy. Call it again after switching shots or changing the
// match setting, or the stored number stays at the old value.
int ShotAccess::SetgBiasFrameNum(ShInt s) {
    gBiasFrameNum = GetShotEffBiasFrame(s);
    return gBiasFrameNum;
}

// Padding is a fraction of the width. With 0.1 on each side, a width of 24 and a squeeze of 2 the
// result is 1.2 x 24 x 2 = 57.6.
double ShotAccess::GetShotEffBackPlateWidth(ShInt s) const {
    const CvxI& app = App();
    double pad = 1 + app.GetD(kClassShot, s, kPadLeft) + app.GetD(kClassShot, s, kPadRight);
    return pad * GetShotBackPlateWidth(s) * GetShotSqueeze(s);
}

double ShotAccess::GetShotPixAspect(ShInt s) {
    int w = 0, h = 0;
    GetDim(s, w, h);
    // Pixel aspect is image aspect times height over width: 1.3333 at 720 x 576 gives about 1.067.
    // A zero width returns the image aspect and avoids the division.
    return w ? GetShotAspect(s) * h / w : GetShotAspect(s);
}

// One level or fewer cannot tell areas apart, so alpha counts from two levels up.
int ShotAccess::AlphaSensitive(ShInt s) const { return GetShotAlphaLevels(s) > 1 ? 1 : 0; }

// Any one of three reasons is enough: alpha levels in use, alpha to be kept, or a preprocessor
// channel that reads it.
int ShotAccess::MustLoadAlpha(ShInt s) const {
    return AlphaSensitive(s) || GetShotKeepAlpha(s) ||
                   App().GetI(kClassShot, s, kPrepChannel) == kAlphaChannel
               ? 1
               : 0;
}

void ShotAccess::RegenAspect(ShInt s, int fromAspect) {
    CvxI& app = App();
    // The horizontal padding factor over the vertical one. Padding of 0.25 left and right with
    // none above or below gives r = 1.5.
    double r = (1 + app.GetD(kClassShot, s, kPadLeft) + app.GetD(kClassShot, s, kPadRight)) /
               (1 + app.GetD(kClassShot, s, kPadTop) + app.GetD(kClassShot, s, kPadBottom));
    int apply = app.GetI(kClassShot, s, kPrepApply);
    if (fromAspect) {
        double aspect = GetShotAspect(s);
        if (apply) {
            SetShotSrcAspect(s, aspect * r);
            SetShotRefAspect(s, aspect);
        } else {
            // Without the preprocessor applied, the two directions undo each other: with r = 1.5
            // an aspect of 1.5 stores a reference of 1.0, and the other branch turns 1.0 back into
            // 1.5.
            SetShotSrcAspect(s, aspect / r);
            SetShotRefAspect(s, aspect / r);
        }
    } else {
        double ref = GetShotRefAspect(s);
        SetShotSrcAspect(s, ref);
        if (GetGyroMode(s) & kGyroOwnsAspect)
            SetShotAspect(s, GetGyroOutAspect(s));
        else
            SetShotAspect(s, apply ? ref / r : ref * r);
    }
    int w = GetRawWidth(s), h = GetRawHeight(s);
    // Comparing first avoids a write to the scene record when the image size is unchanged.
    if (w != GetShotSavedWidth(s)) SetShotSavedWidth(s, w);
    if (h != GetShotSavedHeight(s)) SetShotSavedHeight(s, h);
}

// ---- Frame numbers ----

// Shown numbers are taken in 64 bits: a frame near either end of the int
// range plus or minus the bias passes it.
void CvxI::F2String(int frame, ShInt shot, RString& out) {
    out.SPrintf("%lld", static_cast<long long>(frame) + GetShotEffBiasFrame(shot));
}

// The reverse of F2String: with a bias of 1, "25" gives frame 24. Null or text that does not start
// with a number reads as 0, here frame -1. The result is not checked against the shot's length, so
// callers must do that.
int CvxI::String2F(ShInt shot, const char* text) {
    long long v = text ? std::strtoll(text, nullptr, 10) : 0;
    // Held well inside 64 bits before the bias, so that the number shown for
    // the int range's last frame reads back as that frame.
    constexpr long long kFar = 1LL << 40;
    v = std::clamp(v, -kFar, kFar) - GetShotEffBiasFrame(shot);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// ---- Frame access ----

ShotCache* ShotAccess::GetShotCache(ShInt s) const {
    // Null covers a bad index, a table not yet built and an entry whose allocation failed, so
    // callers have to test the pointer.
    return s >= 0 && s < shotCaches.Count() ? shotCaches[s] : nullptr;
}

// A raw size is 0 without a cache, while GetWidth and GetHeight answer 1920 and 1080. Use the raw
// calls to tell whether a real size is known.
int ShotAccess::GetRawWidth(ShInt s) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetRawWidth() : 0;
}

int ShotAccess::GetRawHeight(ShInt s) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetRawHeight() : 0;
}

int ShotAccess::GetRawLength(ShInt s) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetRawLength() : 0;
}

int ShotAccess::GetRawSuggBias(ShInt s) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetRawSuggBias() : 0;
}

// The operations below require a current table; a shot without a cache
// answers as a cache without a reader would.
int ShotAccess::GetShotReaderType(ShInt s) {
    ShotCache* c = GetShotCache(s);
    // The fallback is the character '0', not the number zero.
    return c ? c->GetReaderType() : '0';
}

void ShotAccess::GetShotReaderFile(ShInt s, RString& out) {
    ShotCache* c = GetShotCache(s);
    // The output is replaced in either case, so no name from an earlier call is left in it.
    out = c ? c->imageName : RString();
}

int ShotAccess::ShotHasReader(ShInt s) {
    ShotCache* c = GetShotCache(s);
    return c ? c->HasReader() : 0;
}

// Null when the frame could not be read or prepared (ShotFrameFailed tells a
// failed read); never a stand-in that would be tracked as footage.
ImgBuffer* ShotAccess::BorrowImage(ShInt s, int frame, int flags) {
    ShotCache* c = GetShotCache(s);
    // A shot without a cache gets an empty buffer of the size that GetDim reports for it.
    return c ? c->BorrowImage(frame, flags) : MakeEmptyImgBuffer(1920, 1080);
}

ImgBuffer* ShotAccess::GetRawImage(ShInt s, int frame, int alphaWanted) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetRawImage(frame, alphaWanted) : nullptr;
}

// Finds the depth from the image itself, so a call may have to read the frame. The depth is copied
// before the release, after which the buffer must not be used. The answer is -1 when no image
// comes back.
int ShotAccess::Get16BitRdrShot(ShInt s, int frame) {
    ImgBuffer* img = BorrowImage(s, frame, 0);
    if (!img) return -1;
    int depth = img->GetNativeDepth();
    img->OptRelease();
    return depth;
}

// Without a cache the rectangle is left untouched, so the caller should set it beforehand.
void ShotAccess::GetShotROI(ShInt s, int frame, DRect& out) {
    ShotCache* c = GetShotCache(s);
    if (c) c->GetShotROI(frame, out);
}

SubImage* ShotAccess::GetSubImage(ShInt s, int frame, const RecT* rect) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetSubImage(frame, rect) : nullptr;
}

BWImage* ShotAccess::GetBWImage(ShInt s, int frame, BWImage* image) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetBWImage(frame, image) : nullptr;
}

LowImage* ShotAccess::GetLowImage(ShInt s, int frame, const RecT* rect, LowImage* image) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetLowImage(frame, rect, image) : nullptr;
}

SubImage* ShotAccess::GetRezImage(ShInt s, int frame, RecT& rect, int frameWidth, int frameHeight,
                                  SubImage* reuse) {
    ShotCache* c = GetShotCache(s);
    if (!c) return nullptr;
    // The filter type and resolution setting come from the shot record on each call, so a change
    // to them takes effect with the next image.
    return PickRezImage(*c, GetShotSupvFilterType(s), frame, rect, GetShotHiRez(s), frameWidth, frameHeight, reuse);
}

void ShotAccess::GetDIB(ShInt s, int frame, BITMAPINFOHEADER& header, void** bits, void* reuse, int swap) {
    // With no cache neither the header nor the bits pointer is written and nothing is returned to
    // say so; set both before the call.
    if (ShotCache* c = GetShotCache(s)) c->GetDIB(frame, header, bits, reuse, swap);
}

ImgBuffer* ShotAccess::GetQuickDIB(ShInt s, int frame, BITMAPINFOHEADER& header, void** bits, void* reuse,
                                   int swap) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetQuickDIB(frame, header, bits, reuse, swap) : nullptr;
}

void ShotAccess::GetDIB32(ShInt s, int frame, BITMAPINFOHEADER& header, void** bits, void* reuse, int flags) {
    if (ShotCache* c = GetShotCache(s)) c->GetDIB32(frame, header, bits, reuse, flags);
}

int ShotAccess::GetAlphaDIB(ShInt s, int frame, BITMAPINFOHEADER& header, void** bits) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetAlphaDIB(frame, header, bits) : 0;
}

// Zero is also the answer for a shot without a cache, so it does not prove that the frame was
// read.
int ShotAccess::ShotFrameFailed(ShInt s, int frame) {
    ShotCache* c = GetShotCache(s);
    return c ? c->FrameFailed(frame) : 0;
}

int ShotAccess::GetWidth(ShInt s) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetWidth() : 1920;
}

int ShotAccess::GetHeight(ShInt s) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetHeight() : 1080;
}

// The fallback matches GetWidth and GetHeight and is never zero, so ratios such as the one in
// GetShotPixAspect can still be formed.
void ShotAccess::GetDim(ShInt s, int& width, int& height) {
    ShotCache* c = GetShotCache(s);
    if (c) {
        c->GetDim(width, height);
    } else {
        width = 1920;
        height = 1080;
    }
}

// Without a cache the alpha reads as 0.0, which a caller cannot tell from a real zero.
double ShotAccess::FetchAlpha(ShInt s, int frame, const PoinT& uv) {
    ShotCache* c = GetShotCache(s);
    return c ? c->FetchAlpha(frame, uv) : 0.0;
}

int ShotAccess::IsCached(ShInt s, int frame) {
    ShotCache* c = GetShotCache(s);
    return c ? c->IsCached(frame) : 0;
}

int ShotAccess::ShotPrefetch(ShInt s, int frame) {
    ShotCache* c = GetShotCache(s);
    return c ? c->Prefetch(frame) : 0;
}

int ShotAccess::ShotReadAhead(ShInt s, int frame) {
    ShotCache* c = GetShotCache(s);
    return c ? c->ReadAhead(frame) : 0;
}

void ShotAccess::ShotForgetFrame(ShInt s, int frame) {
    if (ShotCache* c = GetShotCache(s)) c->Forget(frame);
}

int ShotAccess::ValidateShot(ShInt s, int frame) {
    ShotCache* c = GetShotCache(s);
    return c ? c->Validate(frame) : 0;
}

void ShotAccess::CeaseFire(ShInt s) {
    if (ShotCache* c = GetShotCache(s)) c->CeaseFire();
}

void ShotAccess::FlushPrefetch(ShInt s) {
    if (ShotCache* c = GetShotCache(s)) c->FlushPrefetch();
}

int ShotAccess::ShotQueueHasBeenActive(ShInt s) {
    ShotCache* c = GetShotCache(s);
    return c ? c->QueueHasBeenActive() : 0;
}

int ShotAccess::KeepLatest(ShInt s) {
    ShotCache* c = GetShotCache(s);
    return c ? c->KeepLatest() : 0;
}

int ShotAccess::SetKeepLatest(ShInt s, int keep) {
    ShotCache* c = GetShotCache(s);
    return c ? c->SetKeepLatest(keep) : 0;
}

int ShotAccess::GetShotFrameLimit(ShInt s) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetFrameLimit() : 0;
}

void ShotAccess::SetShotFrameLimit(ShInt s, int limit) {
    if (ShotCache* c = GetShotCache(s)) c->SetFrameLimit(limit);
}

int ShotAccess::GetShotCached(ShInt s, Tab<char>& flags) {
    ShotCache* c = GetShotCache(s);
    // Zero without a cache, in which case the flags keep whatever the caller had in them.
    return c ? c->GetShotCached(flags) : 0;
}

void ShotAccess::FlushDiskCache(ShInt s) {
    if (ShotCache* c = GetShotCache(s)) c->FlushDiskCache();
}

int ShotAccess::DiskCacheStatus(ShInt s, RString& out) {
    ShotCache* c = GetShotCache(s);
    return c ? c->DiskCacheStatus(out) : 0;
}

char* ShotAccess::GetShotImageName(ShInt s, int frame) {
    ShotCache* c = GetShotCache(s);
    // Frames are turned back into image numbers: in a shot of fields, frames 10 and 11 both name
    // image 5.
    return c ? c->GetImageName(frame / GetDoubleLength(s)) : nullptr;
}

char* ShotAccess::GetShotAlphaImageName(ShInt s, int frame) {
    ShotCache* c = GetShotCache(s);
    return c ? c->GetAlphaImageName(frame / GetDoubleLength(s)) : nullptr;
}

// ---- Cache table ----

void UndoReloadShots::Undo() {
    // A phase 0 record acts on undo and a phase 1 record on redo. With one put before a change and
    // one after it, each direction reloads once, when the shot records already have their new
    // state, given that undo runs records backwards.
    if (phase != 0) return;
    if (CvxI* app = dynamic_cast<CvxI*>(scene)) app->ReloadShots();
}

void UndoReloadShots::Redo() {
    if (phase != 1) return;
    if (CvxI* app = dynamic_cast<CvxI*>(scene)) app->ReloadShots();
}

// Queues the record but reloads nothing now. If the allocation fails, no record is put and a later
// undo or redo will not reload through it.
void ShotAccess::MustReloadShots(int phase) {
    CvxI& app = App();
    UndoReloadShots* r = new (std::nothrow) UndoReloadShots(&app, phase);
    if (r) app.Put(r);
}

void ShotAccess::ReloadShots() {
    CvxI& app = App();
    // Counts attempts, so it also rises when the table cannot be resized below.
    shotReloads_++;
    int n = NShot();
    Tab<ShotCache*> old = shotCaches;
    if (!shotCaches.SetCount(n)) {
        // No room for the new table: keep the old one, which the next reload retries.
        return;
    }
    // Null marks the entries that still need a cache; the loops below depend on it. The old
    // pointers live on in the copy.
    for (int i = 0; i < n; i++) shotCaches[i] = nullptr;

    // Caches follow their shots by id; one whose reader still reads the
    // shot's file is kept as it is.
    for (int i = 0; i < n; i++) {
        RUID id = GetShotID(i);
        for (int k = 0; k < old.Count(); k++) {
            ShotCache* c = old[k];
            // Matched by id because an index can shift: when the first of three shots is deleted,
            // the second one's cache moves from entry 1 to entry 0.
            if (!c || c->shotId != id) continue;
            c->shot = i;
            if (c->HasReader()) {
                shotCaches[i] = c;
                // Clearing the old entry hands the cache over; without it the final loop would
                // delete a cache that is back in use.
                old[k] = nullptr;
                break;
            }
        }
    }

    int empty = 0;
    for (int i = 0; i < n; i++)
        if (!shotCaches[i]) empty++;
    // Every entry exists before any real file is opened.
    if (empty > 1) {
        RString none;
        for (int j = 0; j < n; j++) {
            if (shotCaches[j]) continue;
            shotCaches[j] = new (std::nothrow) ShotCache(&app, j);
            if (shotCaches[j]) {
                RString a, b;
                shotCaches[j]->Open(a, b);
            }
        }
    }
    for (int j = 0; j < n; j++) {
        if (!shotCaches[j]) shotCaches[j] = new (std::nothrow) ShotCache(&app, j);
        ShotCache* c = shotCaches[j];
        if (!c) continue;
        c->shot = j;
        // Caches carried over have a reader and are not opened again. The ones filled in above get
        // their real names here, which relies on their reporting no reader yet.
        if (!c->HasReader()) {
            RString name, alpha;
            GetShotName(j, name);
            GetShotAlphaName(j, alpha);
            c->Open(name, alpha);
        }
    }
    // Comes last, when the caches still in use have been cleared from the old table. Deleting the
    // null entries does nothing.
    for (ShotCache* c : old) delete c;
}

// Leaves the table empty, so the calls above give their no-cache answers until ReloadShots builds
// it again.
void ShotAccess::FlushShots() {
    for (ShotCache* c : shotCaches) delete c;
    shotCaches.ZeroCount();
}

// Replaces one shot's cache even if it has a working reader, which ReloadShots would keep.
void ShotAccess::FlushShot(ShInt s) {
    if (s < 0 || s >= shotCaches.Count()) return;
    if (ShotCache* c = shotCaches[s]) {
        c->Flush();
        delete c;
    }
    ShotCache* c = new (std::nothrow) ShotCache(&App(), s);
    // Stored before the null test, so a failed allocation leaves null in the table and not the
    // pointer just deleted.
    shotCaches[s] = c;
    if (!c) return;
    RString name, alpha;
    // The names are read afresh from the record, so a changed image file is picked up here.
    GetShotName(s, name);
    GetShotAlphaName(s, alpha);
    c->Open(name, alpha);
}
