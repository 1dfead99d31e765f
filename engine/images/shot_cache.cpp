#include "engine/images/shot_cache.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/images/frame_company.h"
#include "engine/images/img_kinds.h"
#include "engine/images/reader.h"
#include "engine/platform/text_utils.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
constexpr int kDefaultLength = 10;
// A fetcher reports this size while its queue holds no image.
constexpr int kEmptyQueueSize = 4;
constexpr int kPrefKeepMissingResolution = 485;

void GiveBack(Reader* r) {
    if (!r) return;
    if (r->GetCache())
        ReaderCache::Release(r);
    else
        delete r;
}

}  // namespace

ShotCache::ShotCache(CvxI* app, ShInt shot) : app(app), shot(shot), shotId(app ? app->GetShotID(shot) : 0) {}

ShotCache::~ShotCache() {
    delete company;
    company = nullptr;
    GiveBack(reader);
    reader = nullptr;
}

void ShotCache::Open(RString& name, RString& alpha) {
    imageName = name;
    alphaName = alpha;
    RString opened = name;
    Reader* fresh = app->GetShotNewEffReader(shot, opened);
    delete company;
    company = nullptr;
    GiveBack(reader);
    reader = fresh;
    const int type = reader ? reader->Type() : 0;
    this->alpha = SeparateAlpha();
    this->alpha.InitSeparateAlpha(opened, type == 'i' ? 1 : type == 'n' ? 2 : 3, alphaName);
    // LATER: the frame disk cache goes in front of the reader, and the
    // fetcher merges the separate alpha into the frames it reads.
    int L = app->GetDoubleLength(shot);
    int length = app->GetShotEnd(shot) / L - app->GetShotStart(shot) / L + 1;
    company = new (std::nothrow) FrameCompany(reader, length, opened);
}

int ShotCache::HasReader() {
    if (!reader) return 0;
    RString current;
    app->GetShotName(shot, current);
    return reader->SameFile(current) && reader->VerifyMark() ? 1 : 0;
}

ImgBuffer* ShotCache::BorrowImage(int frame, int flags) {
    ImgBuffer* img = company ? company->Fetch(frame, flags) : nullptr;
    // LATER: with raw caching on, the fetched raw frame is prepared here by the
    // image preprocessor; the fetcher delivers no frames yet.
    if (!img) return MakeEmptyImgBuffer(kDefaultWidth, kDefaultHeight);
    return img;
}

ImgBuffer* ShotCache::GetRawImage(int frame, int alphaWanted) {
    if (!reader) return nullptr;
    ReaderControl rc;
    rc.alphaWanted = alphaWanted;
    rc.depthCode = app->Get16BitSrcShot(shot);
    rc.exposure = app->GetShotRangeAdjust(shot);
    ImgBuffer* img = reader->GetImage(frame, rc);
    if (img && alpha.kind && alphaWanted && (alpha.named || img->HasAlpha() != 1)) {
        RString alphaFile;
        if (alpha.CheckSeparateAlpha(frame, FrameImageName(frame), alphaFile))
            alpha.AddAlphaToImage(alphaFile, img);
    }
    return img;
}

RString ShotCache::FrameImageName(int frame) {
    RString name;
    char* own = reader ? reader->ImageName(frame) : nullptr;
    if (own && *own)
        name = own;
    else
        name = imageName;
    std::free(own);
    return name;
}

int ShotCache::GetRawWidth() { return reader ? reader->Wid() : kDefaultWidth; }
int ShotCache::GetRawHeight() { return reader ? reader->Hei() : kDefaultHeight; }
int ShotCache::GetRawLength() { return reader ? reader->Len() : kDefaultLength; }
int ShotCache::GetRawSuggBias() { return reader ? reader->SuggStart() : 0; }
int ShotCache::GetReaderType() { return reader ? reader->Type() : '0'; }

char* ShotCache::GetImageName(int imageFrame) {
    if (!reader || imageFrame < 0 || imageFrame >= reader->Len()) return nullptr;
    return reader->ImageName(imageFrame);
}

char* ShotCache::GetAlphaImageName(int frame) {
    if (!reader || frame < 0 || frame >= reader->Len()) return nullptr;
    RString alphaFile;
    if (!alpha.CheckSeparateAlpha(frame, FrameImageName(frame), alphaFile)) return nullptr;
    return strdup(alphaFile);
}

int ShotCache::GetLength() {
    if (!reader) return kDefaultLength;
    return reader->Len() * app->GetDoubleLength(shot);
}

namespace {

// The first image frame of the shot.
int FirstImageFrame(CvxI* app, ShInt shot) { return app->GetShotStart(shot) / app->GetDoubleLength(shot); }

}  // namespace

int ShotCache::GetWidth() {
    if (!company) return kDefaultWidth;
    int w = company->GetWidth();
    if (w > kEmptyQueueSize) return w;
    ImgBuffer* img = BorrowImage(FirstImageFrame(app, shot), 0);
    if (!img) return kDefaultWidth;
    w = img->Wid();
    img->OptRelease();
    return w;
}

int ShotCache::GetHeight() {
    if (!company) return kDefaultHeight;
    int h = company->GetHeight();
    if (h > kEmptyQueueSize) return h;
    ImgBuffer* img = BorrowImage(FirstImageFrame(app, shot), 0);
    if (!img) return kDefaultHeight;
    h = img->Hei();
    img->OptRelease();
    return h;
}

void ShotCache::GetDim(int& width, int& height) {
    width = kDefaultWidth;
    height = kDefaultHeight;
    if (company) company->GetDim(width, height);
    if (width > kEmptyQueueSize) return;
    ImgBuffer* img = BorrowImage(FirstImageFrame(app, shot), 0);
    if (img) {
        width = img->Wid();
        height = img->Hei();
        img->OptRelease();
    } else {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
}

double ShotCache::FetchAlpha(int frame, const PoinT& uv) {
    ImgBuffer* img = BorrowImage(frame, 0);
    if (!img) return 0.0;
    double x = (1 + uv.x) * 0.5 * img->Wid() - 0.5;
    double y = (1 + uv.y) * 0.5 * img->Hei() - 0.5;
    if (app->GetShotIntlc(shot) != 0) {
        // The field the frame shows: its rows are the ones of the start
        // parity, alternating per image when each frame holds two.
        int p = app->GetStartParity(shot);
        if (app->GetDoubleLength(shot) == 2) p = (frame & 1) ^ p;
        double r = std::nearbyint(x);
        x = double((int64_t(r) & ~int64_t(1)) | p) + (x - r);
    }
    double a = img->GetAlpha(PoinT(x, y));
    img->OptRelease();
    return a;
}

void ShotCache::GetShotROI(int frame, DRect& out) {
    ImgBuffer* img = BorrowImage(frame, 0);
    if (!img) return;
    double W = img->Wid(), H = img->Hei();
    int l, t, r, b;
    img->GetRect(l, t, r, b);
    if (W > 0 && H > 0) {
        out.left = 2 * (l + 0.5) / W - 1;
        out.top = 2 * (t + 0.5) / H - 1;
        out.right = 2 * (r - 1 + 0.5) / W - 1;
        out.bottom = 2 * (b - 1 + 0.5) / H - 1;
    }
    img->OptRelease();
}

int ShotCache::IsCached(int frame) { return company ? company->IsCached(frame) : 0; }
void ShotCache::Prefetch(int frame) {
    if (company) company->Prefetch(frame);
}
void ShotCache::ReadAhead(int frame) {
    if (company) company->ReadAhead(frame);
}
void ShotCache::Forget(int frame) {
    if (company) company->Forget(frame / app->GetDoubleLength(shot));
}
int ShotCache::Validate(int frame) { return company ? company->Validate(frame) : 0; }
void ShotCache::CeaseFire() {
    if (company) company->CeaseFire();
}
void ShotCache::FlushPrefetch() {
    if (company) company->FlushPrefetch();
}
int ShotCache::QueueHasBeenActive() { return company ? company->QueueHasBeenActive() : 0; }
int ShotCache::KeepLatest() { return company ? company->KeepLatest() : 0; }
int ShotCache::SetKeepLatest(int keep) {
    if (!company) return 0;
    company->SetKeepLatest(keep);
    return 1;
}
int ShotCache::GetFrameLimit() { return company ? company->GetFrameLimit() : 0; }
void ShotCache::SetFrameLimit(int limit) {
    if (company) company->SetFrameLimit(limit);
}
void ShotCache::Flush() {
    if (company) company->Flush();
}
int ShotCache::GetShotCached(Tab<char>& flags) { return company ? company->GetCached(flags) : 0; }

// LATER: the frame disk cache reader (type 'b') is not built, so no shot has
// one and there is nothing to flush or report.
void ShotCache::FlushDiskCache() {}

int ShotCache::DiskCacheStatus(RString&) { return 0; }

// ---- The reader a shot opens ----

Reader* ShotAccess::GetShotNewEffReader(ShInt s, RString& name) {
    if (!name.Len()) return NewNullReader();
    if (!FileExists(name) && !IsEmptyShotName(name) && s >= 0 && PrefI(kPrefKeepMissingResolution) &&
        GetShotSavedWidth(s) > 0 && GetShotSavedHeight(s) > 0) {
        RString placeholder;
        placeholder.SPrintf("empty_shot_%d_%d_%lg_%d_%lg", GetShotSavedWidth(s), GetShotSavedHeight(s),
                            GetShotRefAspect(s), GetShotLength(s), GetShotRate(s));
        return OpenReader(placeholder);
    }
    return OpenReader(name);
}
