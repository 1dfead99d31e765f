#pragma once
// ShotCache: the image access point of one shot. It owns the shot's reader
// (behind the frame disk cache when the preferences enable one) and its frame
// pipeline, answers the reader's size and length (with the placeholder
// 1920 x 1080, 10 frames when there is no reader), hands out prepared frames
// and converts them into the tracker images and display bitmaps, filling in
// the missing field of interlaced frames. ShotAccess keeps one per shot.
//
// A frame that cannot be read is never replaced by a stand-in: BorrowImage
// gives null, FrameFailed says so, and every conversion gives nothing.

#include <cstdint>

#include "engine/images/easy_dib.h"
#include "engine/images/separate_alpha.h"
#include "engine/images/tracker_images.h"
#include "engine/platform/rect.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;
class FrameCompany;
class ImgBuffer;
class Reader;

// Exchanges the first and third byte of each of count three-byte pixels.
void swapRB24(unsigned char* pixels, int count);

class ShotCache {
public:
    // Stores the owner and shot and reads the shot id; no reader or fetcher yet.
    ShotCache(CvxI* app, ShInt shot);
    // Destroys the fetcher, then gives the reader back. Never touches the owner.
    ~ShotCache();
    ShotCache(const ShotCache&) = delete;
    ShotCache& operator=(const ShotCache&) = delete;

    // Opens (or reopens) the reader and the fetcher on the names. Never fails:
    // a name that cannot be read gets the null or empty reader.
    void Open(RString& imageName, RString& alphaName);
    // 1 when a reader exists, was opened on the shot's current file name and
    // its file mark still verifies.
    int HasReader();

    // The prepared image of a frame, one reference for the caller; an empty
    // 1920 x 1080 image when there is no pipeline; null when the frame could
    // not be read or prepared.
    ImgBuffer* BorrowImage(int frame, int parallel);
    // 1 when the last read or preparation of the frame failed.
    int FrameFailed(int frame);
    // The image straight from the reader; null without a reader.
    ImgBuffer* GetRawImage(int frame, int alphaWanted);

    int GetRawWidth();
    int GetRawHeight();
    int GetRawLength();
    int GetRawSuggBias();
    int GetReaderType();
    // Malloc'ed file name of a reader frame; null outside 0 .. length - 1 or without a reader.
    char* GetImageName(int imageFrame);
    char* GetAlphaImageName(int imageFrame);

    // Size of the shot's images: the fetcher's, else that of the first frame,
    // else 1920 x 1080.
    int GetWidth();
    int GetHeight();
    void GetDim(int& width, int& height);
    // Images in the shot: 10 without a reader, else the reader's length times
    // the images per frame.
    int GetLength();
    // Alpha (0..1) of the frame at a point in normalised image coordinates.
    double FetchAlpha(int frame, const PoinT& uv);
    // The pixel row whose alpha stands for row y of the frame's image of
    // height rows: on an interlaced shot the kept field's line of the pair y
    // lies in (the line the view shows there), else y itself; y is returned
    // as it is outside the image.
    double KeptAlphaRow(int frame, double y, int height);
    // Centres of the first and last pixels of the frame's rectangle, normalised.
    void GetShotROI(int frame, DRect& out);

    // ---- Conversions (null or nothing when no frame comes) ----
    // A new 16-bit window of the frame (the whole frame without rect).
    SubImage* GetSubImage(int frame, const RecT* rect = nullptr);
    // The same window cut from img, a frame the caller holds, parity that
    // frame's KeptParity: for many windows of one frame, borrowed once.
    static SubImage* CutSubImage(ImgBuffer* img, int parity, const RecT* rect);
    // The row parity an interlaced shot keeps at frame (0 or 1), or -1 when
    // every row is copied.
    int KeptParity(int frame);
    // The frame in 16-bit grey, into image when given (it must hold the
    // frame's rows at its stride), else into a new one.
    BWImage* GetBWImage(int frame, BWImage* image = nullptr);
    // An 8-bit window, into image when given (large enough), else a new one.
    LowImage* GetLowImage(int frame, const RecT* rect = nullptr, LowImage* image = nullptr);
    // A 24-bit display bitmap; the block (reusing reuse when big enough) goes
    // to the caller. swap exchanges red and blue.
    void GetDIB(int frame, BITMAPINFOHEADER& header, void** bits, void* reuse, int swap);
    // Without a copy when the frame already holds displayable rows: returns
    // the frame, which the caller releases after use; else GetDIB and null.
    ImgBuffer* GetQuickDIB(int frame, BITMAPINFOHEADER& header, void** bits, void* reuse, int swap);
    // A 32-bit bitmap; flags bit 0 exchanges red and blue, bit 1 adds alpha.
    void GetDIB32(int frame, BITMAPINFOHEADER& header, void** bits, void* reuse, int flags);
    // The frame's alpha as a grey bitmap; 0 when there is none.
    int GetAlphaDIB(int frame, BITMAPINFOHEADER& header, void** bits);

    // Pipeline controls: 0 or nothing without a pipeline.
    int IsCached(int frame);
    int Prefetch(int frame);
    int ReadAhead(int frame);
    void Forget(int frame);
    int Validate(int pause);
    void CeaseFire();
    void FlushPrefetch();
    int QueueHasBeenActive();
    int KeepLatest();
    int SetKeepLatest(int keep);
    int GetFrameLimit();
    void SetFrameLimit(int limit);
    void Flush();
    int GetShotCached(Tab<char>& flags);
    // The disk-cache reader (type 'b') operations; nothing for other readers.
    void FlushDiskCache();
    int DiskCacheStatus(RString& out);

    CvxI* app;
    ShInt shot;
    RUID shotId;
    RString imageName;
    RString alphaName;
    FrameCompany* company = nullptr;
    Reader* reader = nullptr;
    SeparateAlpha alpha;

private:
    // The frame's colour file for the matte lookup (the shot's name when the
    // reader has no per-frame files).
    RString FrameImageName(int frame);
};
