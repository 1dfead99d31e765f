#pragma once
// BlipAccess: the facade over the blip lists of each shot (node class 7: one
// table per shot, whose child f is the list of frame f), the shot's detection
// settings, the object's automatic-tracking limits and the camera view's
// display type. A data-less facet of CvxI: every operation reads and writes
// the store of its own engine object.
//
// Every store change is recorded like any store edit; none of these opens or
// closes a transaction. Callers pass an existing shot and a frame >= 0 (-1
// reads as no list); nothing here range-checks the shot.
//
// No lock is taken. Tasks that each install their own frame's list may run in
// parallel once every slot exists (EnsureBlipList over the range first); the
// store serialises its undo bookkeeping for them.

#include <cstdint>

#include "engine/autotrack/blip.h"
#include "engine/scene/handles.h"

class CvxI;
class ListHdr;

// Halves of the shot settings reset (ResetBlipSettings' which).
enum BlipResetFlags : int {
    kBlipResetBlips = 1,  // big and small blip size, match, margin and density
    kBlipResetEdges = 2,  // the edge-chain settings
};

// Element length of a blip list.
constexpr int kBlipLength = 32;

// FindBlipsInRange's answer when a stop request cut the run short.
constexpr int kFindBlipsStopped = 2;

// Detection image filters (blip_filters.h).
struct BITMAPINFOHEADER;
struct BWImage;
struct FPImage;
struct LowImage;
class GaussFilterCache;
class SubImage;

class BlipAccess {
public:
    // Puts a new empty blip list into the frame's slot unless it already
    // holds a list (an existing list is left alone).
    void EnsureBlipList(ShInt shot, int frame);
    // 1 when the frame's slot holds a list.
    int CheckBlipList(ShInt shot, int frame) const;
    // Elements of the frame's list (empty slots included); 0 without a list.
    int NBlip(ShInt shot, int frame) const;
    // Without a list: 0, out untouched. Else copies element index (the
    // default element past the end) and answers 1 when it holds a blip.
    int GetBlip(ShInt shot, int frame, int index, Blip& out) const;
    // Stores in at index, the list made and grown with empty slots as needed.
    void SetBlip(ShInt shot, int frame, int index, const Blip& in);
    // Appends in (the list made as needed); its index.
    int AddBlip(ShInt shot, int frame, const Blip& in);
    // frame < 0: every list of the shot goes; else the frame's list (when it
    // has one) is emptied and stays.
    void ResetBlips(ShInt shot, int frame);
    // Installs list (owned by the store from now on) as the frame's list.
    void ReplaceBlipList(ShInt shot, int frame, ListHdr* list);
    // A new list outside the store holding n empty slots, for a producer to
    // fill in place and install with ReplaceBlipList; null when out of memory.
    static ListHdr* BlankBlipList(int n);
    // 1 when the shot's table has any frame slot.
    int AnyBlips(ShInt shot) const;
    // Default detection settings: which & kBlipResetBlips sub-indices 0, 1
    // and 4-9, which & kBlipResetEdges 10-20; the thresholds 2 and 3 never.
    void ResetBlipSettings(ShInt shot, int which);
    // Minimum track length 12, maximum tracker count 120, minimum trackers per frame 12.
    void ResetBlipSettings(Pint obj);
    // What the camera view shows under the blips (scene setting 7): 0 image,
    // 1 small-blip filter, 2 big-blip filter, 3 alpha, 4 key, 5 edge filter,
    // 6 edge chains.
    int GetCamViewType() const;
    void SetCamViewType(int type);

    // The learned detector's range scan; not in the library build (-99).
    int NNFindBlipsInRange(ShInt shot, int first, int last);

    // ---- Detection image filters (blip_filters.cpp) ----
    // Gaussian taps for a nominal size (wide: prepared images deeper than 8
    // bits): a 64-byte aligned array, zero padded, that the caller frees with
    // _aligned_free; size becomes the tap count. Null for a size below 1.
    static uint16_t* GaussCoef(int& size, int wide);
    // Separable Gaussian of nominal sizes hsize across and vsize down. The
    // result has in's size with a zero frame of half a kernel; it is the
    // cache's output image, or without a cache a new one (FreeBWImage).
    // Null when in does not fit the cache's frame size or cannot be filtered.
    static BWImage* GaussFilter(BWImage* in, int hsize, int vsize, int wide, GaussFilterCache* cache);
    // Ring-shaped weights of width x height with their scale (FreeBWImage):
    // a copy of the one made before of that size, where one is kept.
    static BWImage* MakeRingKernel(int width, int height);
    // Kernel-weighted mean grey of image around (x, y); 0 (and a log line)
    // when the kernel would reach outside the image.
    static int FlashFilter(BWImage* image, BWImage* kernel, int x, int y);
    // 1 when value differs from the ring mean around (x, y) by more than 256;
    // amplitude gets the difference (0 when the ring leaves the image).
    static int CheckBlip(int value, BWImage* image, int x, int y, BWImage* kernel, int* amplitude);
    // 24-bit bottom-up display bitmaps; the caller frees *bits (null on failure).
    static void BWImage2DIB(BWImage* image, BITMAPINFOHEADER& header, void** bits);
    static void FPImage2DIB(FPImage* image, float scale, BITMAPINFOHEADER& header, void** bits);
    // The frame's prepared image as 16-bit grey, into `into` (of the shot's
    // size) or a new image; null when the frame cannot be had.
    BWImage* GetSerBWImage(ShInt shot, int frame, BWImage* into);
    // The whole frame as a new 16-bit sub-image (the caller frees its pixels
    // and the record); null when the frame cannot be had.
    SubImage* GetSerSubImage(ShInt shot, int frame);

    // ---- Areal tracking images (areal.cpp) ----
    // The whole frame through ShotAccess::GetLowImage, written into `into`
    // (whose stride and block must hold the frame) or, when null, into a new
    // image the caller frees; null when the frame cannot be fetched.
    LowImage* GetSerLowImage(ShInt shot, int frame, LowImage* into);

    // ---- Detection over a range (find_blips.cpp) ----
    // Detects the blips of frames first .. last on the engine's pool, with
    // each frame's areal map and object partition. 1 when done, 0 when a
    // stereo pair differs in size or aspect (nothing detected) or when a
    // frame's blips could not be given to their objects (every frame
    // detected, the log names the first), kFindBlipsStopped when a stop
    // request ended the run early.
    int FindBlipsInRange(ShInt shot, int first, int last);
    // Full detection of one frame: both passes as the shot's settings ask.
    void FindPeaks(ShInt shot, int frame, class MasterBlipCache* cache);
    // One pass of typeBase (0 small, 0x4000 big) over image; with near, new
    // blips within nearDistance of an existing blip replace it.
    void FindPeak(ShInt shot, int frame, BWImage* image, int typeBase, int interpolate, int size,
                  double density, int polarity, class Neighborhood* near, double nearDistance,
                  GaussFilterCache* filterCache, class MasterBlipCache* cache);

    // ---- Linking (linkage.cpp) ----
    // Links frames first..last of a plain shot, or of both eyes of a stereo
    // pair and then left to right. 1 done, 0 when the stop flag ended a pass
    // (what was linked before the stop stays).
    int LinkageInRange(ShInt shot, int first, int last);
    // a == c: links each frame of the range to its previous linked frame;
    // a != c: matches frame f of a with frame f of c. 1 done, 0 stopped.
    int Link1InRange(ShInt a, ShInt c, int first, int last);
    // Links one frame pair and stores the results; the number of links made
    // (0 and nothing written for a frame outside the shot or without an
    // earlier frame). cache may be null.
    int Linkage(ShInt a, int frame, ShInt c, class LinkageCache* cache);
    // Every blip of the frame without links.
    void UnlinkBlips(ShInt shot, int frame);

    // ---- Peeling (peel.cpp) ----
    // Turns the object's trails into trackers that cover its shot (the
    // object's maximum tracker count and minimum trackers per frame); logs the
    // time on the status line when there is one.
    void MaxiPeel(Pint obj);
    // A locked tracker of obj, not golden, from the whole trail through blip
    // of frame; -1 (and a log line) when that blip does not exist.
    TkInt Peel(Pint obj, int frame, int blip);

    // ---- Green-screen key (screen_checker.cpp) ----
    // Of the count blips, those from index first on whose surroundings fail
    // the shot's key are dropped (the others keep their order) and count
    // becomes the number kept; each dropped blip lowers its histogram counter
    // min(amplitude >> 6, 383) by one. Blips before first are not tested.
    void ScreenBlips(ShInt shot, int frame, Blip* blips, int& count, int first, int* histogram);
    // The key overlay (matte 0) or black-and-white matte of the frame as a
    // 24-bit bottom-up bitmap; the caller frees *bits (null on failure).
    void GetScreenDIB(ShInt shot, int frame, int matte, BITMAPINFOHEADER& header, void** bits);
    // The frame as a 32-bit bitmap whose alpha is 0 on the screen.
    void GetMattedDIB32(ShInt shot, int frame, BITMAPINFOHEADER& header, void** bits);
    // The key's matte of the object's shot: without a target as the source's
    // alpha, with one as grey pixels of the target (alpha 255 white); merge
    // cuts the screen out of the alpha already there.
    void SetGrnScrnAlpha(Pint object, int frame, class ImgBuffer* source, class ImgBuffer* target, int merge);

    // Drops the frame's blips that lie in or at the frame's black bars (a
    // letterbox or pillarbox), by the margins the frame's border keeps.
    void DropBlipsAtBars(ShInt shot, int frame, const BWImage& image);

    // ---- Corner blips (edge_chain.cpp) ----
    // Appends a corner blip for every sharp meeting of two edge chains in
    // image (the frame's grey image) to the frame's list.
    void FindCorners(ShInt shot, int frame, BWImage* image, class MasterBlipCache* cache);
    // The edge display of the frame: view type 6 the chains and their
    // meetings, any other the edge filter. A 24-bit bottom-up bitmap whose
    // block the caller frees; bits null when the frame cannot be read.
    void ExamineEdges(ShInt shot, int frame, BITMAPINFOHEADER& header, void*& bits, int viewType);

protected:
    inline CvxI& App();
    inline const CvxI& App() const;
};

// The tracker channel code for the shot's preprocessor channel choice:
// 1 -> 4, 2 -> 1, 3 -> 2, 4 -> 3, 5 (alpha) -> 5, anything else 0.
int ShotToPlanarChannel(int shotChannel);
