#pragma once
// ShotAccess: the typed facade over the shot records (node class 1) of the
// engine object's document, and the keeper of the per-shot frame caches.
//
// A facet of CvxI: every operation reaches the store of its own CvxI. Entry i
// of the cache table belongs to shot i after every ReloadShots; callers that
// add, remove or reorder shots or change their files bracket the change with
// MustReloadShots(0) ... MustReloadShots(1) and then call ReloadShots, so that
// undo and redo rebuild the table too.
//
// Setters record undo through the store, open no transaction, never clamp,
// never reload and never flush. Operations that take a shot require
// 0 <= shot < NShot() unless they say otherwise.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"
#include "engine/scenedb/undo_list.h"

class CvxI;
class FrameDesc;
class ImgBuffer;
class Reader;
class Scene;
class ShotCache;
struct ArealMap;
struct BITMAPINFOHEADER;
struct BWImage;
struct LowImage;
struct RecT;
class SubImage;

// Stereo channels of a pair (ShotAccess::GetShotStereoChan...).
enum StereoChannel : int {
    kStereoDistance = 0,
    kStereoDirection = 1,
    kStereoElevation = 2,
    kStereoVergence = 3,
    kStereoTilt = 4,
    kStereoRoll = 5,
    kStereoChannels = 6,
};

// Reloads the shot caches when the step that holds it is undone (phase 0) or
// redone (phase 1): recorded first and last around a change of the shot list.
class UndoReloadShots : public IUndo {
public:
    UndoReloadShots(Scene* scene, int phase) : scene(scene), phase(phase) {}
    void Undo() override;
    void Redo() override;
    void Name(RString& out) override { out = "Reload Shots"; }
    int64_t Size() override { return 24; }

    Scene* scene;
    int phase;
};

class ShotAccess {
public:
    ShotAccess() = default;
    // Destroys every cache (without touching the rest of the engine object).
    ~ShotAccess();
    ShotAccess(const ShotAccess&) = delete;
    ShotAccess& operator=(const ShotAccess&) = delete;

    int NShot() const;
    RUID GetShotID(ShInt s) const;

    // ---- Record (plain attributes) ----
    void GetShotName(ShInt s, RString& out) const;
    // Copies the name into buf[size], cut to fit; 1 when it fitted whole.
    int GetShotName(ShInt s, char* buf, int size) const;
    void SetShotName(ShInt s, const char* name);
    double GetShotAspect(ShInt s) const;
    void SetShotAspect(ShInt s, double v);
    int GetShotStart(ShInt s) const;
    void SetShotStart(ShInt s, int v);
    int GetShotEnd(ShInt s) const;
    void SetShotEnd(ShInt s, int v);
    double GetShotRate(ShInt s) const;
    void SetShotRate(ShInt s, double v);
    int GetShotIntlc(ShInt s) const;
    void SetShotIntlc(ShInt s, int v);
    int GetShotHiRez(ShInt s) const;
    void SetShotHiRez(ShInt s, int v);
    int GetShotHandHeld(ShInt s) const;
    void SetShotHandHeld(ShInt s, int v);
    int GetShotAlphaLevels(ShInt s) const;
    void SetShotAlphaLevels(ShInt s, int v);
    int Get16BitSrcShot(ShInt s) const;
    void Set16BitSrcShot(ShInt s, int v);
    double GetShotRangeAdjust(ShInt s) const;
    void SetShotRangeAdjust(ShInt s, double v);
    double GetShotBackPlateWidth(ShInt s) const;
    void SetShotBackPlateWidth(ShInt s, double v);
    double GetShotSqueeze(ShInt s) const;
    void SetShotSqueeze(ShInt s, double v);
    double GetShotBiasTime(ShInt s) const;
    void SetShotBiasTime(ShInt s, double v);
    int GetShotSync(ShInt s) const;
    void SetShotSync(ShInt s, int v);
    double GetShotSrcAspect(ShInt s) const;
    void SetShotSrcAspect(ShInt s, double v);
    double GetShotRefAspect(ShInt s) const;
    void SetShotRefAspect(ShInt s, double v);
    int GetShotKeepAlpha(ShInt s) const;
    void SetShotKeepAlpha(ShInt s, int v);
    int GetShotSupvFilterType(ShInt s) const;
    void SetShotSupvFilterType(ShInt s, int v);
    int GetShotFrameCount(ShInt s) const;
    void SetShotFrameCount(ShInt s, int v);
    // Attribute 77, or the 16-bit source mode (12) when 77 is negative.
    int Get16BitOutShot(ShInt s) const;
    void Set16BitOutShot(ShInt s, int v);
    void GetShotRenderFile(ShInt s, RString& out) const;
    void SetShotRenderFile(ShInt s, const char* v);
    void GetShotRenderSettings(ShInt s, RString& out) const;
    void SetShotRenderSettings(ShInt s, const char* v);
    void GetShotRenderCompression(ShInt s, RString& out) const;
    void SetShotRenderCompression(ShInt s, const char* v);
    int GetShotBatchMode(ShInt s) const;
    void SetShotBatchMode(ShInt s, int v);
    int GetShotIsSurvey(ShInt s) const;
    void SetShotIsSurvey(ShInt s, int v);
    int GetShotEnableRolling(ShInt s) const;
    void SetShotEnableRolling(ShInt s, int v);
    double GetShotRollingShutter(ShInt s) const;
    void SetShotRollingShutter(ShInt s, double v);
    void GetShotPreviewFile(ShInt s, RString& out) const;
    void SetShotPreviewFile(ShInt s, const char* v);
    void GetShotPreviewCompression(ShInt s, RString& out) const;
    void SetShotPreviewCompression(ShInt s, const char* v);
    void GetShotPreviewSettings(ShInt s, RString& out) const;
    void SetShotPreviewSettings(ShInt s, const char* v);
    int GetShotArbChan(ShInt s) const;
    void SetShotArbChan(ShInt s, int v);
    int GetShotArbAlphaPolarity(ShInt s) const;
    void SetShotArbAlphaPolarity(ShInt s, int v);
    void GetShotLensflowState(ShInt s, RString& out) const;
    void SetShotLensflowState(ShInt s, const char* v);
    void GetShotAlphaName(ShInt s, RString& out) const;
    void SetShotAlphaName(ShInt s, const char* v);
    int GetShotLightInvariantTracking(ShInt s) const;
    void SetShotLightInvariantTracking(ShInt s, int v);
    int GetShotMatchFrameNumbers(ShInt s) const;
    void SetShotMatchFrameNumbers(ShInt s, int v);
    double GetShotShutterAngle(ShInt s) const;
    void SetShotShutterAngle(ShInt s, double v);
    double GetShotShutterPhase(ShInt s) const;
    void SetShotShutterPhase(ShInt s, double v);
    int GetShotSavedWidth(ShInt s) const;
    void SetShotSavedWidth(ShInt s, int v);
    int GetShotSavedHeight(ShInt s) const;
    void SetShotSavedHeight(ShInt s, int v);

    // Roto-spline references (attribute 9).
    int NSpline(ShInt s) const;
    Spline SplRef(ShInt s, int i) const;
    // Inserts one reference at i.
    void ReRef(ShInt s, int i, Spline spline);
    // Returns reference i and removes it.
    Spline DeRef(ShInt s, int i);

    // ---- Derived values ----
    // Images per frame: 2 for the field-interlaced modes 1 and 2, else 1.
    int GetDoubleLength(ShInt s) const;
    // 1 when the shot starts on the odd field (modes 2 and 4).
    int GetStartParity(ShInt s) const;
    // Frame count times images per frame.
    int GetShotLength(ShInt s) const;
    // The cache's image count (10 without a reader).
    int GetShotActualLength(ShInt s);
    // The reader's suggested first frame number times images per frame.
    int GetShotSuggBias(ShInt s);
    // Number shown for stored frame 0: the suggested bias when the shot
    // matches its images' numbering, else preference 16 ("First Frame is 1").
    int GetShotEffBiasFrame(ShInt s);
    // Stores the effective bias into gBiasFrameNum and returns it.
    int SetgBiasFrameNum(ShInt s);
    // (1 + pad left + pad right) x back-plate width x squeeze.
    double GetShotEffBackPlateWidth(ShInt s) const;
    // Aspect x height / width of the cache's images.
    double GetShotPixAspect(ShInt s);
    // 1 when the alpha levels are above 1.
    int AlphaSensitive(ShInt s) const;
    // 1 when alpha-sensitive, keeping alpha, or the preprocessor reads the alpha channel (5).
    int MustLoadAlpha(ShInt s) const;
    // Keeps the aspect, source and reference aspects consistent with the padding;
    // fromAspect non-zero: the aspect (1) is the given one, else the reference
    // aspect (35). Then records the raw image size as the saved size.
    void RegenAspect(ShInt s, int fromAspect);
    // ---- Stabiliser settings (shot_gyro.cpp) ----
    // Mode bits (45), maximum fix scale (47), output size and aspect (52-54).
    int GetGyroMode(ShInt s) const;
    void SetGyroMode(ShInt s, int mode);
    // The mode becomes mode XOR bits.
    void ToggleGyroMode(ShInt s, int bits);
    double GetGyroMaxScale(ShInt s) const;
    void SetGyroMaxScale(ShInt s, double v);
    int GetGyroOutHRes(ShInt s) const;
    void SetGyroOutHRes(ShInt s, int v);
    int GetGyroOutVRes(ShInt s) const;
    void SetGyroOutVRes(ShInt s, int v);
    double GetGyroOutAspect(ShInt s) const;
    void SetGyroOutAspect(ShInt s, double v);
    // Keyed fix channels: get at a frame, set or insert a key, delete by
    // flags (a channel left empty gets its default key back at frame 0, and
    // the result is 1), index of the key at a frame or -1.
    PoinT GetGyroFixMotion(ShInt s, int frame);
    void SetGyroFixMotion(ShInt s, int frame, const PoinT& v);
    int DeleteGyroFixMotionKey(ShInt s, int frame, int flags);
    int GyroFixMotionKeyIdx(ShInt s, int frame);
#define CORVEX_GYRO_CHANNEL(Name)                             \
    double GetGyro##Name(ShInt s, int frame);                 \
    void SetGyro##Name(ShInt s, int frame, double v);         \
    int DeleteGyro##Name##Key(ShInt s, int frame, int flags); \
    int Gyro##Name##KeyIdx(ShInt s, int frame);
    CORVEX_GYRO_CHANNEL(FixRotate)
    CORVEX_GYRO_CHANNEL(FixScale)
    CORVEX_GYRO_CHANNEL(FixFOV)
    CORVEX_GYRO_CHANNEL(Freq)
#undef CORVEX_GYRO_CHANNEL
    // Track 0 (actual) and 1 (reference): one rotation per frame.
    int HasGyroTrack(int track, ShInt s) const;
    void ClearGyroTrack(int track, ShInt s);
    // Past the end of the list: zero.
    void GetGyroTrack(int track, ShInt s, int frame, Vector* out) const;
    void SetGyroTrack(int track, ShInt s, int frame, const Vector& v);
    // A new list of last + 1 entries, first .. last from the same places of
    // values (which must hold them), zeros before.
    void SetGyroTrack(int track, ShInt s, const Tab<Vector>& values, int first, int last);
    // Every stabiliser setting back to its default; fresh: new key and track lists first.
    void GyroReset(ShInt s, int fresh);
    // Keys the fix field of view from the camera's solved field of view.
    void ImportGyroFOV(ShInt s);
    // Stabilizer tracks (built in engine/prep/refer_builder.cpp): the actual
    // track from the shot's trackers, then the reference track; the reference
    // alone from an existing actual track.
    void MakeGyroTrack(ShInt s);
    void MakeGyroRef(ShInt s);
    // Stabilizer application (engine/prep/gyro_apply.cpp): every tracker
    // position and key of the shot re-mapped through the preprocessor's
    // point warp (kWarp flags of ROIalyzer::WarpDynamic); the fix scale (and
    // by mode the fix motion) keyed so the view stays inside the source; the
    // point of interest's place in final UV, with its axis vectors when given.
    void ApplyGyroToScene(ShInt s, int warpFlags);
    void GyroAutoscale(ShInt s);
    PoinT GyroPOILocation(ShInt s, int frame, PoinT* xAxis, PoinT* yAxis);
    // The colour steps at the frame as a ".cube" file (engine/prep/color_sim.cpp):
    // a 3-D table of size^3 entries when saturation, hue or the master curve
    // act, else a 1-D table of 8 size entries. 1 when written; 0 when size is
    // below 2 or the file cannot be created or written.
    int WriteCubeMap(ShInt s, int frame, int size, const char* path);

    // ---- Lens settings of the preprocessor as a whole (shot_prep_lens.cpp) ----
    // 1 unless the parameter's channel is constant.
    int ShotPreAdvLensParmIsAnimated(int p, ShInt s);
    // 1 when any parameter of the shot's lens type has a key at the frame.
    int ShotPreAdvLensAnyParmKey(ShInt s, int frame);
    // Slots 160-287 that hold a key list.
    int GetShotPreNumActualAdvLensParm(ShInt s) const;
    // The camera's classic distortion as keys at frame 0; the lens type becomes 1.
    int ImportGyroDistort(ShInt s);
    // The object's advanced lens keys copied over the shot's; the parameter count.
    int ShotCopyObjAdvLensDistortion(ShInt s, Pint object);
    // Every key of each parameter whose rescale factor is not 1, scaled by it.
    void ShotRescaleAdvLensDistortion(ShInt s, double factor);
    int ShotPreLensAtDefaults(ShInt s);
    // Copies the SETTINGS section of a lens preset (a name the preset
    // manager lists, else a preset name resolved inside the preset folders)
    // into the shot's preprocessor, stabilizer and camera at its first
    // frame; 1 when a section was applied (engine/lens/lni_settings.cpp).
    int UpdatePreprocessorFromCaliMap(ShInt s, const char* preset);
    int ShotHasPreLensDistortion(ShInt s);
    int ShotHasAnimatedPreLensDistortion(ShInt s);

    // ---- Frame access, forwarded to the shot's cache ----
    // 0 for a shot outside the table or without a cache.
    int GetRawWidth(ShInt s);
    int GetRawHeight(ShInt s);
    int GetRawLength(ShInt s);
    int GetRawSuggBias(ShInt s);
    int GetShotReaderType(ShInt s);
    void GetShotReaderFile(ShInt s, RString& out);
    int ShotHasReader(ShInt s);
    // The prepared image, one reference for the caller (release with OptRelease).
    ImgBuffer* BorrowImage(ShInt s, int frame, int flags);
    ImgBuffer* GetRawImage(ShInt s, int frame, int alphaWanted);
    // Gyro sequences and burned-in overlays belong to the full application:
    // nothing is saved (0) and the image comes back unchanged.
    int SaveGyroSequence(ShInt s);
    ImgBuffer* BurnInImage(ShInt s, int frame, ImgBuffer* image);
    // Native depth code of the frame's image; -1 when no image comes.
    int Get16BitRdrShot(ShInt s, int frame);
    void GetShotROI(ShInt s, int frame, DRect& out);
    // The shot cache's tracker images and display bitmaps (null or nothing
    // when the frame cannot be had; see ShotCache).
    SubImage* GetSubImage(ShInt s, int frame, const RecT* rect = nullptr);
    BWImage* GetBWImage(ShInt s, int frame, BWImage* image = nullptr);
    LowImage* GetLowImage(ShInt s, int frame, const RecT* rect = nullptr, LowImage* image = nullptr);
    // The window chosen by the shot's supervised filter type and
    // high-resolution mode; reuse is refilled or freed.
    SubImage* GetRezImage(ShInt s, int frame, RecT& rect, int frameWidth, int frameHeight, SubImage* reuse);
    void GetDIB(ShInt s, int frame, BITMAPINFOHEADER& header, void** bits, void* reuse, int swap);
    ImgBuffer* GetQuickDIB(ShInt s, int frame, BITMAPINFOHEADER& header, void** bits, void* reuse, int swap);
    void GetDIB32(ShInt s, int frame, BITMAPINFOHEADER& header, void** bits, void* reuse, int flags);
    int GetAlphaDIB(ShInt s, int frame, BITMAPINFOHEADER& header, void** bits);
    // 1 when the frame's last read failed.
    int ShotFrameFailed(ShInt s, int frame);
    int GetWidth(ShInt s);
    int GetHeight(ShInt s);
    void GetDim(ShInt s, int& width, int& height);
    // Alpha (0..1) at a point in normalised image coordinates.
    double FetchAlpha(ShInt s, int frame, const PoinT& uv);
    int IsCached(ShInt s, int frame);
    int ShotPrefetch(ShInt s, int frame);
    int ShotReadAhead(ShInt s, int frame);
    void ShotForgetFrame(ShInt s, int frame);
    // 0 for a shot outside the table.
    int ValidateShot(ShInt s, int frame);
    void CeaseFire(ShInt s);
    void FlushPrefetch(ShInt s);
    int ShotQueueHasBeenActive(ShInt s);
    int KeepLatest(ShInt s);
    int SetKeepLatest(ShInt s, int keep);
    int GetShotFrameLimit(ShInt s);
    void SetShotFrameLimit(ShInt s, int limit);
    // The fetcher's per-frame cached flags; a shot outside the table leaves them untouched.
    int GetShotCached(ShInt s, Tab<char>& flags);
    void FlushDiskCache(ShInt s);
    int DiskCacheStatus(ShInt s, RString& out);
    // Malloc'ed file name of the image (or separate alpha image) of a frame; null when none.
    char* GetShotImageName(ShInt s, int frame);
    char* GetShotAlphaImageName(ShInt s, int frame);
    // A reader for the shot's file (a placeholder of the remembered size for
    // a missing file when preference 485 asks for it). The caller owns it.
    Reader* GetShotNewEffReader(ShInt s, RString& name);

    // ---- Cache table ----
    void MustReloadShots(int phase);
    // Rebuilds the table: caches follow their shots by id and are kept while
    // their reader still reads the shot's file; the others are made anew.
    void ReloadShots();
    // Destroys every cache.
    void FlushShots();
    // Replaces the shot's cache by a new one opened on its current files.
    void FlushShot(ShInt s);
    // The cache of a shot; null outside the table.
    ShotCache* GetShotCache(ShInt s) const;
    int NShotCache() const { return shotCaches.Count(); }

    // ---- Detection and tracking settings ----
    int GetShotBigBlipSize(ShInt s) const;
    void SetShotBigBlipSize(ShInt s, int v);
    int GetShotSmallBlipSize(ShInt s) const;
    void SetShotSmallBlipSize(ShInt s, int v);
    double GetShotBigBlipThres(ShInt s) const;
    void SetShotBigBlipThres(ShInt s, double v);
    double GetShotSmallBlipThres(ShInt s) const;
    void SetShotSmallBlipThres(ShInt s, double v);
    double GetShotBigBlipMatch(ShInt s) const;
    void SetShotBigBlipMatch(ShInt s, double v);
    double GetShotSmallBlipMatch(ShInt s) const;
    void SetShotSmallBlipMatch(ShInt s, double v);
    double GetShotBigBlipMargin(ShInt s) const;
    void SetShotBigBlipMargin(ShInt s, double v);
    double GetShotSmallBlipMargin(ShInt s) const;
    void SetShotSmallBlipMargin(ShInt s, double v);
    double GetShotBigBlipDens(ShInt s) const;
    void SetShotBigBlipDens(ShInt s, double v);
    double GetShotSmallBlipDens(ShInt s) const;
    void SetShotSmallBlipDens(ShInt s, double v);
    int GetShotEdgeSize(ShInt s) const;
    void SetShotEdgeSize(ShInt s, int v);
    double GetShotEdgeThreshold(ShInt s) const;
    void SetShotEdgeThreshold(ShInt s, double v);
    double GetShotEdgeContrast(ShInt s) const;
    void SetShotEdgeContrast(ShInt s, double v);
    int GetShotEdgeMinChain(ShInt s) const;
    void SetShotEdgeMinChain(ShInt s, int v);
    int GetShotEdgeIntersectDistance(ShInt s) const;
    void SetShotEdgeIntersectDistance(ShInt s, int v);
    int GetShotEdgeIntersectMargin(ShInt s) const;
    void SetShotEdgeIntersectMargin(ShInt s, int v);
    int GetShotEdgeCutoff(ShInt s) const;
    void SetShotEdgeCutoff(ShInt s, int v);
    int GetShotEdgeBackup(ShInt s) const;
    void SetShotEdgeBackup(ShInt s, int v);
    double GetShotEdgeCurvature(ShInt s) const;
    void SetShotEdgeCurvature(ShInt s, double v);
    double GetShotEdgeSharp(ShInt s) const;
    void SetShotEdgeSharp(ShInt s, double v);
    double GetShotEdgeSaturation(ShInt s) const;
    void SetShotEdgeSaturation(ShInt s, double v);
    int GetShotDoCorners(ShInt s) const;
    void SetShotDoCorners(ShInt s, int v);
    void GetShotNNName(ShInt s, RString& out) const;
    void SetShotNNName(ShInt s, const char* v);
    int GetShotNNTileWidth(ShInt s) const;
    void SetShotNNTileWidth(ShInt s, int v);
    int GetShotNNTileHeight(ShInt s) const;
    void SetShotNNTileHeight(ShInt s, int v);
    int GetShotNNTilesPerBatch(ShInt s) const;
    void SetShotNNTilesPerBatch(ShInt s, int v);
    double GetShotNNMinAmplitude(ShInt s) const;
    void SetShotNNMinAmplitude(ShInt s, double v);
    double GetShotNNMinContrast(ShInt s) const;
    void SetShotNNMinContrast(ShInt s, double v);
    double GetShotNNBlipDensity(ShInt s) const;
    void SetShotNNBlipDensity(ShInt s, double v);
    int GetShotScreenEnable(ShInt s) const;
    void SetShotScreenEnable(ShInt s, int v);
    double GetShotScreenLuma(ShInt s) const;
    void SetShotScreenLuma(ShInt s, double v);
    double GetShotScreenChroma(ShInt s) const;
    void SetShotScreenChroma(ShInt s, double v);
    double GetShotScreenHue(ShInt s) const;
    void SetShotScreenHue(ShInt s, double v);
    double GetShotScreenHueTol(ShInt s) const;
    void SetShotScreenHueTol(ShInt s, double v);
    double GetShotScreenRadius(ShInt s) const;
    void SetShotScreenRadius(ShInt s, double v);
    double GetShotScreenCoverage(ShInt s) const;
    void SetShotScreenCoverage(ShInt s, double v);
    // Writes the seven green-screen defaults.
    void SetShotScreenDefaults(ShInt s);
    // Key hue, luma and chroma from a colour 0x00BBGGRR, chosen so that the
    // key's nominal colour is that colour when its luma and chroma allow.
    void SetShotKeyColorFromRGB(ShInt s, int colour);

    // Per-frame skip flags (attribute 33; 0 past the end of the list).
    int GetShotSkipFrame(ShInt s, int frame) const;
    void SetShotSkipFrame(ShInt s, int frame, int flag);
    // Frame and every later frame read as not skipped.
    void ClearShotSkipFrame(ShInt s, int frame);
    // The first frame not skipped before (direction <= 0) or after frame,
    // within the shot's range; -1 when there is none.
    int SkipPast(ShInt s, int frame, int direction) const;
    // Per-frame areal and cross maps: 1 when a map is stored for the frame
    // (the default record comes past the end of the list).
    int GetShotArealMap(ShInt s, int frame, ArealMap* out) const;
    void SetShotArealMap(ShInt s, int frame, const ArealMap* map);
    int GetShotCrossMap(ShInt s, int frame, ArealMap* out) const;
    void SetShotCrossMap(ShInt s, int frame, const ArealMap* map);
    // Per-frame average image velocity; always 1.
    int GetShotAvgImgVel(ShInt s, int frame, PoinT& out) const;
    void SetShotAvgImgVel(ShInt s, int frame, const PoinT& v);
    // Frames first..last read as the default again; later frames keep their values.
    void ClearShotAvgImgVel(ShInt s, int first, int last);
    // Per-frame cross-blip index lists (int-array datums).
    int GetShotCrossBlipIndexCount(ShInt s, int frame) const;
    // dst null: a pointer into the stored datum (valid until the store
    // changes), null when fewer than count values are stored; else count
    // values copied into dst (zeros past what is stored). Null for count 0.
    int* GetShotCrossBlipIndex(ShInt s, int frame, int* dst, int count) const;
    void SetShotCrossBlipIndex(ShInt s, int frame, const int* src, int count);

    // ---- Stereo pairs ----
    int GetShotStereo(ShInt s) const;
    void SetShotStereo(ShInt s, int role);
    int GetShotStereoDominance(ShInt s) const;
    void SetShotStereoDominance(ShInt s, int v);
    // The left shot of the pair the shot belongs to (a left shot followed by
    // a right shot); -1 when it is in none.
    ShInt StereoLeftShot(ShInt s) const;
    ShInt StereoRightShot(ShInt s) const;
    // 1 when the shot has a partner with the same first and last frame.
    int InStereoShot(ShInt s) const;
    ShInt OtherStereoShot(ShInt s) const;
    // The right shot when the left shot's dominance is 1 or 3, else the left
    // shot; -1 outside a complete pair.
    ShInt DominantStereoShot(ShInt s) const;
    int GetShotStereoChanMode(int c, ShInt s) const;
    void SetShotStereoChanMode(int c, ShInt s, int mode);
    double GetShotStereoChanValue(int c, ShInt s, int frame);
    void SetShotStereoChanValue(int c, ShInt s, int frame, double v);
    void DeleteShotStereoChanValueKey(int c, ShInt s, int frame, int flags);
    int ShotStereoChanValueKeyIdx(int c, ShInt s, int frame);
    // The channel holds the single key (frame 0, v).
    void SetShotStereoChanFixedValue(int c, ShInt s, double v);
    double GetShotStereoChanWeight(int c, ShInt s, int frame);
    void SetShotStereoChanWeight(int c, ShInt s, int frame, double v);
    void DeleteShotStereoChanWeightKey(int c, ShInt s, int frame, int flags);
    int ShotStereoChanWeightKeyIdx(int c, ShInt s, int frame);
    // Lock state (bits 0-7) and lock-key bits (16-23, shifted down) of a frame.
    int GetStereoAxisLock(ShInt s, int frame) const;
    int GetStereoAxisLockKey(ShInt s, int frame) const;
    // Keys the axes of mask at the frame to value and carries the new state
    // forward until each axis meets its next key.
    void SetStereoAxisLock(ShInt s, int frame, int value, int mask);
    // From the frame on, the axes of mask lose their keys and keep the state
    // of the frame before.
    void TruncateStereoAxisLock(ShInt s, int frame, int mask);
    // Bits 0-7: axes locked anywhere in the shot; 16-23: axes whose lock changes.
    int GetStereoAxisLockStatus(ShInt s) const;
    int IsStereoAnimated(ShInt s);
    // The six stereo values of the pair obj belongs to (either eye), from the
    // two cameras' effective transforms at a real frame; 1, or 0 with six
    // zeros when obj is in no pair or a transform is missing.
    int GetShotStereoActuals(Pint obj, int frame, double out[6]);
    // 1 when the left eye obj's distance channel fixes the scene scale
    // (frame < 0: anywhere in the shot); ratio: wanted over actual distance.
    int StereoScaleConstrained(Pint obj, int frame, double* ratio);
    int IsAnyStereoKeyed(ShInt s, int frame);
    void ResetStereoGeometry(ShInt s, int create);

    // ---- Image metadata of a frame ----
    int MetaCount(ShInt s, int frame);
    void MetaName(ShInt s, int frame, int i, RString& out);
    void MetaValue(ShInt s, int frame, int i, RString& out);
    int MetaPresent(ShInt s, int frame, const char* name);
    void MetaValue(ShInt s, int frame, const char* name, RString& out);

    // Reloads done since construction (for diagnosis).
    int ShotReloadCount() const { return shotReloads_; }

    // ---- Prep sets: stored bundles of a shot's preprocessor settings (prep_sets.cpp) ----
    int NPrepSet() const;
    // Appends a set of shot with a new id, affects -1, nothing stored yet.
    int NewPrepSet(ShInt shot, const char* name);
    void DeletePrepSet(int set);
    int GetPrepSetShot(int set) const;
    void SetPrepSetShot(int set, ShInt shot);
    void GetPrepSetName(int set, RString& out) const;
    void SetPrepSetName(int set, const char* name);
    int GetPrepSetActive(int set) const;
    void SetPrepSetActive(int set, int v);
    RUID GetPrepSetID(int set) const;
    int GetPrepSetAffects(int set) const;
    void SetPrepSetAffects(int set, int v);
    int GetPrepSetKind(int set) const;
    void SetPrepSetKind(int set, int v);
    void GetPrepSetDescription(int set, RString& out) const;
    void SetPrepSetDescription(int set, const char* text);
    int GetPrepSetSelected(int set) const;
    void SetPrepSetSelected(int set, int v);
    // The shot's active set; -1 when none.
    int GetCurrentPrepSet(ShInt shot) const;
    void SetCurrentPrepSet(ShInt shot, int set);
    void ClearPrepSetSelection(ShInt shot);
    // Deep copies of one attribute between a shot and a set.
    void PrepSetImport(int set, ShInt shot, int attr);
    void PrepSetExport(int set, ShInt shot, int attr);
    // Fills the set from the shot's live settings.
    void SaveAsPrepSet(ShInt shot, int set);
    // Applies the groups of the set's affects mask to the shot.
    void LoadPrepSet(ShInt shot, int set);
    // selector -1 selected sets, -2 every set of the shot, else sets of that
    // kind. Answers the sets written (or, without a path, that would be), -1
    // when the file cannot be written.
    int SavePrepSetsToFile(ShInt shot, int selector, const char* path);
    // Answers the sets in the file, -1 when it cannot be read.
    int LoadPrepSetsFromFile(ShInt shot, int kind, const char* path);

    // ---- Preparation ----
    // The image preprocessor of desc over image (PrepareImpl::ShotPrepare):
    // image is freed unless borrowed; null when the frame cannot be prepared.
    static ImgBuffer* ShotPrepare(int parallel, const FrameDesc& desc, ImgBuffer* image, int borrowed,
                                  int flags);
    // The same with the complete description of the shot's frame.
    ImgBuffer* ShotPrepareFull(int parallel, ShInt shot, int frame, ImgBuffer* image, int borrowed,
                               int flags);

protected:
    inline CvxI& App();
    inline const CvxI& App() const;

private:
    Tab<ShotCache*> shotCaches;
    int32_t shotReloads_ = 0;
};
