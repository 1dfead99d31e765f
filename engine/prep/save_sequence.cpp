/*
 * Saves a shot's prepared frames through the writer for the output file's extension.
 * SaveGyroSeqImp opens the writer, builds one SaveSeqTask that names the files, runs it inline or
 * on the pool, then closes the writer. A picture passes from read or matte through mesh overlay,
 * burn-in and alpha to ImageOut, one owned reference handed from step to step. Workers share the
 * name table, the failure count, the mask choice and the read lock. For a matte-only save the task
 * changes the spec's flags and its destructor puts them back, so the spec must outlive the task.
 */
#include "engine/prep/save_sequence.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/autotrack/blip_access.h"
#include "engine/images/frame_desc.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/movie_output.h"
#include "engine/images/reader.h"
#include "engine/images/sequence_names.h"
#include "engine/images/shot_cache.h"
#include "engine/images/still_images.h"
#include "engine/mesh/fraggle_buffer.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/memhooks.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/shot_access.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kReadAheadFlag = 0x8000;  // view flag: read ahead while saving
// Distance in frames between the frame being written and the one requested ahead of it.
constexpr int kReadAheadSpan = 16;
constexpr int kSolidMeshesFlag = 16;  // view flag: meshes drawn solid
constexpr int kOverlayChunkRows = 16;
// Spans hold columns and rows in 16 bits.
constexpr int kMaxLayerSide = 32767;

// Without a loggia the message is dropped, so callers must also report failure through their
// result or a counter.
void SaveLog(const char* msg) {
    if (loggia) loggia->ReportLogged(msg);
}

// Polled between frames, so a frame already under way is finished before a cancel takes effect.
bool Cancelled(CvxI* app) { return app->solveCancel.load() != 0; }

// The matte written as the picture: no images, no meshes, alpha only.
bool AlphaOnly(const OutputMovieSpec& spec) {
    // The answer turns false once a SaveSeqTask has swapped the flags, which is why the task
    // remembers the case in alphaSource.
    return spec.includeImages == 0 && spec.overlayMeshes == 0 && spec.includeAlpha == 1;
}

}  // namespace

ImgBuffer* SavePreparedFrame(CvxI& app, int shot, int frame, MyCSLock* readLock) {
    // Straight from the reader through the preprocessor: a save reads every
    // frame once, and the frames are prepared on the calling worker.
    FrameDesc desc(app, shot, frame, kFrameDescFull);
    ImgBuffer* raw;
    if (readLock) {
        // The lock ends with this block: reads take turns, while the preparation below still runs
        // on several workers at once.
        MyLockGuard<MyCSLock> hold(*readLock);
        raw = app.GetRawImage(shot, desc.frame, desc.mustLoadAlpha);
    } else {
        raw = app.GetRawImage(shot, desc.frame, desc.mustLoadAlpha);
    }
    // A failed read skips the preparation and ends in the same log line as a failed preparation.
    ImgBuffer* prepared = raw ? ShotAccess::ShotPrepare(0, desc, raw, 0, 0) : nullptr;
    if (!prepared) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "ERROR: Couldn't read frame %d of the shot for saving!", frame);
        SaveLog(msg);
    }
    return prepared;
}

// Failures here are counted, not thrown, so the caller must look at failures even when no frame
// was run. The spec and writer are borrowed.
SaveSeqTask::SaveSeqTask(CvxI* app, OutputMovieSpec* spec, BaseMovieOutput* writer, char* firstName,
                         int overlayMeshes)
    : app(app), shot(spec->shot), spec(spec), writer(writer), overlayMeshes(overlayMeshes) {
    firstFrame = app->GetShotStart(shot);
    lastFrame = app->GetShotEnd(shot);
    readAhead = app->TestVF(kReadAheadFlag);
    // Interlaced shots step by two: with a start of 0, frames 0, 2 and 4 get names and the odd
    // entries stay null, which makes Run pass over them.
    const int perFrame = app->GetShotIntlc(shot) != 0 ? 2 : 1;
    width = app->GetWidth(shot);
    height = app->GetHeight(shot);
    ShotCache* cache = app->GetShotCache(shot);
    // A shot without a cache or reader is treated as unable to read on several threads.
    serialRead = !(cache && cache->reader && cache->reader->Threadable());
    RString name(firstName ? firstName : "");
    // Names of frames 0 .. last: a shot ending at INT_MAX needs one more than
    // an array holds.
    if (lastFrame >= 0 && lastFrame >= firstFrame &&
        (lastFrame == INT_MAX || !names.SetCount(lastFrame + 1))) {
        SaveLog("ERROR: Not enough memory to save the sequence!");
        failures++;
    }
    if (names.Count() > 0) {
        // Frames below 0 have no entry, so a shot starting at -3 gives the first file name to
        // frame 0. A cancel leaves the remaining entries null.
        for (int i = firstFrame < 0 ? 0 : firstFrame; i <= lastFrame && !Cancelled(app); i += perFrame) {
            names[i] = strdup(name);
            if (!names[i]) {
                SaveLog("ERROR: Not enough memory to save the sequence!");
                failures++;
                break;
            }
            // Advances once per named frame, not per frame number, so files stay consecutive even
            // when the frames go by twos.
            IncrementFileName(name);
        }
    }
    // The matte is the active object's when it is on this shot.
    matteObject = app->GetObjShot(app->activeObj) == shot ? app->activeObj : app->GetShotCamera(shot);
    // alphaSource is 1 when the roto matte alone becomes the picture, -1 when the screen key does,
    // and 0 for an ordinary save. The flags are swapped so that Run writes the grey matte as a
    // plain picture and doesn't add alpha to it. A writer whose AlphaKind is 2 keeps the ordinary
    // path.
    if (AlphaOnly(*spec) && writer->AlphaKind() != 2) {
        alphaSource = app->GetShotScreenEnable(shot) ? -1 : 1;
        spec->includeImages = 1;
        spec->includeAlpha = 0;
    }
}

SaveSeqTask::~SaveSeqTask() {
    // The constructor swapped the flags only after AlphaOnly had found exactly 0 and 1, so these
    // constants restore the caller's values.
    if (alphaSource != 0) {
        spec->includeImages = 0;
        spec->includeAlpha = 1;
    }
    // The names come from strdup and so go back through free, which accepts the null entries.
    for (int i = 0; i < names.Count(); i++) std::free(names[i]);
}

void SaveSeqTask::SetSource() {
    // The first worker to need the mask works it out and later ones find it set. Run calls this
    // before it reads sourceMask without the lock, so it sees the finished value.
    MyLockGuard<MyCSLock> hold(lock);
    if (sourceMask >= 0) return;
    // Bit 2 stands for an enabled screen and bit 1 for a roto other than the default: both
    // together give 3, neither gives 0, and -1 means not worked out yet.
    sourceMask = (app->GetShotScreenEnable(shot) ? 2 : 0) | (app->IsDefaultSpline(shot) ? 0 : 1);
}

// The mesh layer of one save call: twice the frame's size, 64-byte aligned.
struct MeshLayer {
    // The buffer is built over bits, so it goes first. Cleaning up here also covers a Make that
    // stopped halfway.
    ~MeshLayer() {
        delete buf;
        _aligned_free(bits);
    }
    enum Made { kMade, kTooLarge, kNoMemory };
    Made Make(int w, int h) {
        // The products are taken in 64 bits so that a huge side can't wrap past the test. A side
        // of 16383 doubles to 32766 and passes; 16384 doubles to 32768 and is refused.
        if (w <= 0 || h <= 0 || 2 * int64_t{w} > kMaxLayerSide || 2 * int64_t{h} > kMaxLayerSide)
            return kTooLarge;
        // Twice the size both ways is four layer pixels per frame pixel, at 4 bytes each: a 1920 x
        // 1080 frame takes 33,177,600 bytes.
        bits = static_cast<uint32_t*>(_aligned_malloc(size_t(4) * w * h * sizeof(uint32_t), 64));
        if (!bits) return kNoMemory;
        buf = new (std::nothrow) FraggleBuffer(bits, 2 * w, 2 * h, 2 * w);
        // A buffer that doesn't report the asked width counts as a failed allocation.
        return buf && buf->Width() == 2 * w ? kMade : kNoMemory;
    }
    uint32_t* bits = nullptr;
    FraggleBuffer* buf = nullptr;
};

// A failing frame is counted and ends this call only. Inline, where one call holds the whole
// range, that ends the save; on the pool the other calls carry on. One layer serves all frames of
// the call.
void SaveSeqTask::Run(int first, int count, int) {
    MeshLayer layer;
    if (overlayMeshes) {
        // Frames written without the meshes asked for would be a silent loss.
        const MeshLayer::Made made = layer.Make(width, height);
        if (made != MeshLayer::kMade) {
            SaveLog(made == MeshLayer::kTooLarge
                        ? "ERROR: The frames are too large to draw meshes over, aborting!"
                        : "ERROR: Out of memory for the meshes' layer, aborting!");
            failures++;
            return;
        }
    }
    // Comparing the distance from first avoids forming first + count, which could overflow near
    // INT_MAX.
    for (int i = first; i - first < count; i++) {
        // A cancel is not counted as a failure; SaveGyroSeqImp tests the flag itself.
        if (Cancelled(app)) break;
        if (i < 0 || i >= names.Count() || !names[i]) continue;
        // For display: the frame being written and the share of the shot done.
        app->progressFrame = i;
        // In a shot of frames 0 to 99, frame 49 gives 0.49 and the last gives 0.99. Pool workers
        // finish in no fixed order, so the value can step back.
        app->progressFraction = float(double(i - firstFrame) / (double(lastFrame) - firstFrame + 1));
        ImgBuffer* picture = nullptr;
        if (alphaSource == 1) {
            // The roto matte of the object becomes the picture, in grey.
            picture = MakeGenericImgBuffer(spec->imageWidth, spec->imageHeight, nullptr, 1);
            if (!picture || picture->Wid() <= 0 || picture->Hei() <= 0) {
                if (picture) picture->OptRelease();
                SaveLog("ERROR: Couldn't make the matte of a frame, aborting!");
                failures++;
                break;
            }
            if (!app->SetRotoAlpha(matteObject, i, picture, 1)) {
                picture->OptRelease();
                SaveLog("ERROR: Couldn't make the matte of a frame, aborting!");
                failures++;
                break;
            }
        } else {
            // The test keeps the request inside the shot: with a last frame of 100, frame 84 asks
            // for 100 and frame 85 asks for nothing.
            if (readAhead && i < lastFrame - 15) app->ShotReadAhead(shot, i + kReadAheadSpan);
            if (alphaSource == 0 && overlayMeshes && !spec->includeImages) {
                // Meshes alone: drawn on black.
                picture = MakeBlackImgBuffer(spec->imageWidth, spec->imageHeight);
                // MeshOverlayTask takes a picture without alpha as opaque, which would lose the
                // meshes' outline from the saved alpha.
                if (picture && spec->includeAlpha) picture->SetAlphaMode(1);
            } else {
                picture = SavePreparedFrame(*app, shot, i, serialRead ? &readLock : nullptr);
            }
            // SavePreparedFrame has already logged its own failure, so only the count is raised.
            if (!picture) {
                failures++;
                break;
            }
        }
        if (alphaSource == -1) {
            // The key of the prepared frame becomes the picture: grey, white where
            // the frame is not screen and, when the roto is more than the
            // default, inside the object's roto matte.
            SetSource();
            ImgBuffer* matte = MakeGenericImgBuffer(spec->imageWidth, spec->imageHeight, nullptr, 1);
            // The matte has the spec's size and the picture that of the prepared frame; they must
            // agree before one is keyed from the other.
            if (!matte || matte->Wid() != picture->Wid() || matte->Hei() != picture->Hei()) {
                if (matte) matte->OptRelease();
                picture->OptRelease();
                SaveLog("ERROR: Couldn't make the matte of a frame, aborting!");
                failures++;
                break;
            }
            // The roto goes in before the key, because the last argument of SetGrnScrnAlpha below
            // tells it whether the matte already holds one.
            if ((sourceMask & 1) && !app->SetRotoAlpha(matteObject, i, matte, 0)) {
                matte->OptRelease();
                picture->OptRelease();
                SaveLog("ERROR: Couldn't make the matte of a frame, aborting!");
                failures++;
                break;
            }
            app->SetGrnScrnAlpha(app->GetShotCamera(shot), i, picture, matte, (sourceMask & 1) != 0);
            // The frame has served its purpose once keyed; from here the matte is the one
            // reference to release.
            picture->OptRelease();
            picture = matte;
        }
        if (overlayMeshes) {
            // OverlayMeshes takes over the picture's reference even when it fails, so the error
            // path must not release it again.
            picture = OverlayMeshes(picture, i, layer.buf);
            if (!picture) {
                SaveLog("ERROR: Couldn't draw the meshes over a frame, aborting!");
                failures++;
                break;
            }
        }
        // Comes after the overlay, so meshes can't cover what is burned in.
        picture = app->BurnInImage(shot, i, picture);
        int ok;
        // A picture that brings its own alpha keeps it; otherwise roto and key are put in, in that
        // order.
        if (spec->includeAlpha && picture->HasAlpha() != 1) {
            SetSource();
            if ((sourceMask & 1) && !app->SetRotoAlpha(matteObject, i, picture, 0)) {
                picture->OptRelease();
                SaveLog("ERROR: Couldn't make the matte of a frame, aborting!");
                failures++;
                break;
            }
            if (sourceMask & 2)
                app->SetGrnScrnAlpha(app->GetShotCamera(shot), i, picture, nullptr, (sourceMask & 1) != 0);
            ok = writer->ImageOut(names[i], picture);
            picture->SetAlphaMode(-1);
        } else {
            ok = writer->ImageOut(names[i], picture);
        }
        // Released before the result is tested, so a failed write doesn't leak the picture.
        picture->OptRelease();
        if (!ok) {
            SaveLog("ERROR: Couldn't write a frame successfully, aborting!");
            failures++;
            break;
        }
    }
}

// Consumes image on every path, success or failure. The layer belongs to the caller and is reused
// from frame to frame.
ImgBuffer* SaveSeqTask::OverlayMeshes(ImgBuffer* image, int frame, FraggleBuffer* layer) {
    Map3DShotView view(app, app->GetShotCamera(shot), 2);
    // Without this the meshes of the frame before would still be in the layer.
    layer->Clear();
    const int meshes = app->NMesh();
    if (app->TestVF(kSolidMeshesFlag)) {
        for (int m = 0; m < meshes; m++)
            if (app->GetMeshShow(m) == 1) app->DrawFraggleCSMesh(m);
    } else {
        // A mesh that found no memory would be missing from the frame: the
        // frame fails instead.
        try {
            // Selected meshes last, so that they are drawn over the others.
            for (int selected = 0; selected < 2; selected++)
                for (int m = 0; m < meshes; m++) {
                    // The first pass takes unselected meshes, the second selected ones: with only
                    // mesh 1 of 0 to 2 selected, the order is 0, 2, 1.
                    if (app->GetMeshShow(m) != 1 || (app->IsMeshSelected(m) != 0) != (selected != 0))
                        continue;
                    // An opacity of 0.5 gives 127.5, rounded to 128, and goes into the top byte as
                    // 0x80000000. The shift is done unsigned because that value doesn't fit a
                    // signed int.
                    const double a = std::clamp(app->GetMeshOpacity(m), 0.0, 1.0) * 255;
                    const int alpha = static_cast<int>(std::lround(a));
                    app->DrawFraggleCWMesh(m, frame, &view, layer,
                                           static_cast<int>(static_cast<uint32_t>(alpha) << 24));
                }
        } catch (const std::bad_alloc&) {
            image->OptRelease();
            return nullptr;
        }
    }
    // Has to come before the blend, which reads the layer's pixels directly.
    layer->Render();
    const int w = image->Wid(), h = image->Hei();
    // The layer is made for the shot's frames; a frame of another size
    // would be sampled outside it.
    if (layer->Width() != 2 * w || layer->Height() != 2 * h) {
        image->OptRelease();
        return nullptr;
    }
    ImgBuffer* out = MakeGenericImgBuffer(w, h, nullptr, 1);
    if (!out || out->Wid() != w || out->Hei() != h) {
        if (out) out->OptRelease();
        image->OptRelease();
        return nullptr;
    }
    // Must precede the task below, whose constructor reads the output's alpha state once.
    if (image->HasAlpha() == 1 || spec->includeAlpha) out->SetAlphaMode(1);
    {
        MeshOverlayTask task(layer->Bits(), 2 * w, layer, image, out, w, h);
        // Saves with meshes run inline, so the pool is free to share out the rows of this one
        // frame.
        if (task_server && task_server->Threads() > 0)
            task_server->Run(&task, 0, h, kOverlayChunkRows);
        else
            task.Run(0, h, 0);
    }
    // The task holds plain pointers to both images, so the input is released only after the task's
    // block has ended.
    image->OptRelease();
    return out;
}

MeshOverlayTask::MeshOverlayTask(const uint32_t* layer, int layerStride, FraggleBuffer* buf,
                                 ImgBuffer* source, ImgBuffer* output, int width, int height)
    : layer(layer),
      layerStride(layerStride),
      buf(buf),
      source(source),
      output(output),
      width(width),
      height(height) {
    sourceAlpha = source->HasAlpha() == 1;
    outputAlpha = output->HasAlpha() == 1;
    // One work row per worker, and at least one for a run without a pool.
    rows = (task_server ? std::max(1, task_server->Threads()) : 1);
    // Rounds up to a multiple of 64 with at least one byte to spare: a width of 100 needs 300
    // bytes and gets 320, a width of 1920 needs 5760 and gets 5824.
    rgbStride = (3 * width + 64) & ~63;
    rgbRows = static_cast<unsigned char*>(_aligned_malloc(size_t(rgbStride) * rows, 64));
    if (sourceAlpha || outputAlpha) {
        alphaStride = (width + 64) & ~63;
        alphaRows = static_cast<unsigned char*>(_aligned_malloc(size_t(alphaStride) * rows, 64));
    }
}

MeshOverlayTask::~MeshOverlayTask() {
    _aligned_free(rgbRows);
    _aligned_free(alphaRows);
}

void MeshOverlayTask::Run(int first, int count, int thread) {
    if (!rgbRows || ((sourceAlpha || outputAlpha) && !alphaRows) || width <= 0) return;
    const int slot = thread >= 0 && thread < rows ? thread : 0;
    unsigned char* rgb = rgbRows + size_t(rgbStride) * slot;
    unsigned char* alpha = alphaRows ? alphaRows + size_t(alphaStride) * slot : nullptr;
    for (int y = first; y < first + count; y++) {
        source->GetPix(0, y, width, rgb);
        if (alpha) {
            // The alpha row also exists when only the output has alpha; the source then counts as
            // opaque.
            if (sourceAlpha)
                source->GetAlpha(0, y, width, alpha);
            else
                std::memset(alpha, 255, size_t(width));
        }
        // Layer rows in memory: the centre, and the ones above and below it
        // in the picture, the centre's own at the picture's ends.
        const int centre = 2 * (height - 1 - y);
        // The layer is stored bottom row first, so the row above has the higher index. With a
        // height of 4, y = 1 reads rows 5, 4, 3; the top row reads 6, 6, 5 and the bottom row 1,
        // 0, 0.
        const int rowsAt[3] = {y == 0 ? centre : centre + 1, centre, y == height - 1 ? centre : centre - 1};
        for (int x = 0; x < width; x++) {
            const int cols[3] = {x == 0 ? 2 * x : 2 * x - 1, 2 * x, x == width - 1 ? 2 * x : 2 * x + 1};
            double g = 0, sr = 0, sg = 0, sb = 0;
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++) {
                    const uint32_t p = layer[size_t(rowsAt[r]) * layerStride + cols[c]];
                    const double a = p >> 24;
                    if (a == 0) continue;
                    // Weighting colour by alpha keeps the colour of faint samples from counting as
                    // much as that of solid ones.
                    const double wa = (r == 1 && c == 1 ? 2 : 1) * a;
                    g += wa;
                    sr += wa * ((p >> 16) & 0xFF);
                    sg += wa * ((p >> 8) & 0xFF);
                    sb += wa * (p & 0xFF);
                }
            // No mesh touches this pixel, so its colour and alpha stay as read.
            if (g == 0) continue;
            unsigned char* px = rgb + 3 * x;  // B, G, R
            // The weights add up to 10 and alpha goes to 255, so 2550 is full cover. An opaque
            // centre alone gives 510 / 2550 = 0.2.
            const double cover = g / 2550;
            const double sum[3] = {sb, sg, sr};
            auto put = [](double v) {
                return static_cast<unsigned char>(std::clamp<long>(std::lround(v), 0, 255));
            };
            const double k = outputAlpha ? alpha[x] / 255.0 : 0;
            const double l = cover + k;
            // Without output alpha, or when cover and old alpha pass 1 together, the mesh is laid
            // over the picture by cover. A value of 100 under cover 0.2 of a 255 mesh becomes 80 +
            // 51 = 131.
            if (!outputAlpha || l > 1) {
                for (int ch = 0; ch < 3; ch++) px[ch] = put(px[ch] * (1 - cover) + sum[ch] / 2550);
                if (outputAlpha) alpha[x] = 255;
            } else {
                // Cover and old alpha add up, and the colours are averaged by their shares. Cover
                // 0.2 over an alpha of 102 (0.4) gives l = 0.6: the old colour counts two thirds
                // and the new alpha is 153. l can't be 0 here, as g isn't.
                for (int ch = 0; ch < 3; ch++) px[ch] = put(px[ch] * k / l + sum[ch] / (2550 * l));
                alpha[x] = put(255 * l);
            }
        }
        // Rows without meshes are written too, since the output is a new image and has to receive
        // the source's pixels.
        output->SetPix(0, y, width, rgb);
        if (outputAlpha) output->SetAlpha(0, y, width, alpha);
    }
}

void PlayMovie(const char* path) {
    if (!path) return;
    RString url;
    url.SPrintf("file:%s", path);
    ShellExecute(nullptr, "open", url, nullptr, nullptr, 1);
}

void RetrieveOutputSpec(CvxI& app, ShInt shot, OutputMovieSpec& spec) {
    spec.scene = &app;
    spec.shot = shot;
    app.GetDim(shot, spec.imageWidth, spec.imageHeight);
    spec.pixelAspect = app.GetShotPixAspect(shot);
    spec.rate = app.GetShotRate(shot);
    app.GetShotRenderFile(shot, spec.fileName);
    app.GetShotRenderCompression(shot, spec.compression);
    // A shot without a compression of its own takes preference 300.
    if (spec.compression.Len() == 0) spec.compression = PrefS(300);
    RString settings;
    app.GetShotRenderSettings(shot, settings);
    int images = 1, alpha = 0, meshes = 0;
    char extra[201] = "";
    const char* text = settings;
    // Parsing stops at the first mismatch and later values keep their defaults: "imp: 1,1" sets
    // images and alpha and leaves meshes 0. The limit of 200 characters leaves room for the
    // terminator in extra.
    if (text && *text) std::sscanf(text, "imp: %d,%d,%d,<%200[^>]>", &images, &alpha, &meshes, extra);
    spec.includeImages = images;
    spec.includeAlpha = alpha;
    spec.overlayMeshes = meshes;
    spec.extraName = extra;
}

// A null spec returns 0 without a log line. Once the writer exists, each way out of here deletes
// it.
int SaveGyroSeqImp(CvxI& app, OutputMovieSpec* spec) {
    if (!spec) return 0;
    RString ext;
    ext.ExtensionOf(spec->fileName, 0);
    BaseMovieOutput* writer = NewOutputer(ext);
    if (!writer) {
        char msg[400];
        std::snprintf(msg, sizeof msg, "ERROR: No image writer for the file type of %s!",
                      static_cast<const char*>(spec->fileName));
        SaveLog(msg);
        return 0;
    }
    const bool alphaOnly = AlphaOnly(*spec) && writer->AlphaKind() != 2;
    // The writer is opened as for a picture without alpha. The flag is put back straight after,
    // because the task's constructor must still recognise the matte-only case.
    if (alphaOnly) spec->includeAlpha = 0;
    const int opened = writer->Open(spec);
    if (alphaOnly) spec->includeAlpha = 1;
    if (!opened) {
        SaveLog("ERROR: Couldn't open the file for writing!");
        delete writer;
        return 0;
    }
    RString firstName = spec->fileName;
    ReplaceExtension(firstName, writer->Extension());
    const ShInt shot = spec->shot;
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
    if (app.TestVF(kReadAheadFlag)) {
        // For frames 0 to 99 this requests 0 to 15, and Run goes on with 16 when it writes frame
        // 0. The 64-bit difference can't overflow for a far negative start.
        const int end = int64_t(last) - first < kReadAheadSpan ? last : first + kReadAheadSpan;
        for (int f = first; f < end; f++) app.ShotReadAhead(shot, f);
    }
    app.SetgBiasFrameNum(shot);
    // An inline run hands frames to the writer one at a time in ascending order. Movies, writers
    // that aren't parallel and saves with meshes need that path.
    const bool inline_ = !task_server || task_server->Threads() <= 0 || writer->IsMovie() ||
                         !writer->Parallel() || spec->overlayMeshes;
    int failures;
    {
        std::unique_ptr<char, decltype(&std::free)> name(strdup(firstName), &std::free);
        SaveSeqTask task(&app, spec, writer, name.get(), inline_ ? spec->overlayMeshes : 0);
        // Only the frames with names are run, so the count fits an int.
        const int from = std::max(first, 0), to = std::min(last, task.names.Count() - 1);
        // Frames -2 to 9 give from 0, to 9 and a count of 10; an empty name table gives to = -1
        // and a count of 0.
        const int count = to >= from ? to - from + 1 : 0;
        if (last >= first) {
            if (inline_)
                task.Run(from, count, 0);
            else
                task_server->Run(&task, from, count, 1);
        }
        // Read while the task still exists. The block's end then restores the spec's flags before
        // the writer is closed.
        failures = task.failures.load();
    }
    // A cancelled save leaves frames unwritten: not a success.
    const bool cancelled = Cancelled(&app);
    if (cancelled) app.CeaseFire(shot);
    // A shot whose end lies before its start runs no frames and has no failures, so it succeeds if
    // the writer closes.
    int ok = failures == 0 && !cancelled;
    // The writer is closed after failures and cancels as well, and a failed close alone turns the
    // result to 0.
    if (!writer->Close()) {
        SaveLog("ERROR: File didn't close successfully, data loss likely.");
        ok = 0;
    }
    delete writer;
    return ok ? 1 : 0;
}
