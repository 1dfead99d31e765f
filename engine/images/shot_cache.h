#pragma once
// ShotCache: the image access point of one shot. It owns the shot's reader
// and its frame fetcher, answers the reader's size and length (with the
// placeholder 1920 x 1080, 10 frames when there is no reader) and hands out
// prepared frames. ShotAccess keeps one per shot.
//
// LATER: the frame disk cache in front of the reader, and the conversions into tracker sub-images, grey and
// 8-bit images and display bitmaps belong to the frame caches.

#include <cstdint>

#include "engine/images/separate_alpha.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;
class FrameCompany;
class ImgBuffer;
class Reader;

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
    // 1920 x 1080 image when there is no fetcher or it delivers nothing.
    ImgBuffer* BorrowImage(int frame, int flags);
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
    // Centres of the first and last pixels of the frame's rectangle, normalised.
    void GetShotROI(int frame, DRect& out);

    // Fetcher controls: 0 or nothing without a fetcher.
    int IsCached(int frame);
    void Prefetch(int frame);
    void ReadAhead(int frame);
    void Forget(int frame);
    int Validate(int frame);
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
