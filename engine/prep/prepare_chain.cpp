// The preprocessor chain: one raw frame to the prepared image, field by
// field, in the order the frame description dictates. Every step takes the
// chain's borrowed flag; a step that makes a new image frees an owned input,
// so at any point the chain holds exactly one current image (plus, for a
// split frame, the prepared fields).
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/images/frame_desc.h"
#include "engine/images/img_kinds.h"
#include "engine/images/img_views.h"
#include "engine/lens/cali_manager.h"
#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"
#include "engine/prep/denoise.h"
#include "engine/prep/kroma_filter.h"
#include "engine/prep/prep_result.h"
#include "engine/prep/prep_warp.h"
#include "engine/prep/prepare_impl.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scene/shot_access.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

// Replaces a borrowed image by its clone so that a step may change it in
// place; false when no clone could be made (the image is left as it was).
bool MakeOwned(ImgBuffer*& image, int& borrowed) {
    if (!borrowed) return true;
    ImgBuffer* copy = image->Clone();
    if (!copy) return false;
    image = copy;
    borrowed = 0;
    return true;
}

// A frame whose lens has no distortion map would come out black, not
// undistorted: it is dropped, saying why.
const char* NoLensMap(const FrameDesc&) { return "its lens distortion has no distortion map"; }

}  // namespace

int PrepareImpl::DepthCode(ImgBuffer* image) {
    switch (image->FloatKind()) {
        case 2:
            return 3;
        case 1:
            return 2;
        default:
            return image->Is16Bit() ? 1 : 0;
    }
}

ImgBuffer* PrepareImpl::FailFrame(ImgBuffer* image, int borrowed, const char* why) {
    RString msg;
    msg.SPrintf("Prepare: frame %d dropped: %s", desc->frame, why);
    if (loggia) loggia->ReportError(msg);
    if (!borrowed) PrepFree(image);
    delete analyzer;
    analyzer = nullptr;
    return nullptr;
}

// ---- Fields ----

ImgBuffer* PrepareImpl::ShotPrepare(int parallel, ImgBuffer* image, int borrowed, int flags) {
    const int mode = desc->interlace;
    if (mode < 1 || mode > 4) return IntShotPrepare(parallel, image, borrowed, flags, 0);
    if (image->IsMono()) {
        // A single-channel frame is not split into fields: it is prepared
        // whole, as a progressive frame.
        return IntShotPrepare(parallel, image, borrowed, flags, 0);
    }

    if (mode == 3 || mode == 4) {
        const int field = mode == 4 ? 1 : 0;
        ImgBuffer* half = HalfVert(image, field);
        if (!borrowed) PrepFree(image);
        ImgBuffer* prepared = IntShotPrepare(parallel, half, 0, flags, field);
        if (!prepared) return nullptr;
        ImgBuffer* frame = EncapsulateFieldBuffer(prepared, field, prepared->Wid(), 2 * prepared->Hei());
        if (!frame) PrepFree(prepared);
        return frame;
    }

    ImgBuffer* even = HalfVert(image, 0);
    ImgBuffer* odd = HalfVert(image, 1);
    if (!borrowed) PrepFree(image);
    ImgBuffer* p0 = IntShotPrepare(parallel, even, 0, flags, 0);
    ImgBuffer* p1 = p0 ? IntShotPrepare(parallel, odd, 0, flags, 1) : nullptr;
    if (!p0) PrepFree(odd);
    if (!p0 || !p1) {
        PrepFree(p0);
        return nullptr;
    }
    // The joined frame's filled window, in frame lines: field 0 fills the
    // even lines 2y, field 1 the odd lines 2y + 1.
    const RecT e0 = prep::Extent(p0), e1 = prep::Extent(p1);
    const int left = std::min(e0.left, e1.left), right = std::max(e0.right, e1.right);
    const int top = std::min(2 * e0.top, 2 * e1.top + 1);
    const int bottom = std::max(2 * e0.bottom - 1, 2 * e1.bottom);
    const int width = p0->Wid(), height = p0->Hei() + p1->Hei();
    ImgBuffer* joined = MakeMatchingBuffer(right - left, bottom - top, p0);
    if (joined) joined->MetaImport(p0);
    // The fields' alpha lines are joined too: without a plane of its own the
    // frame would lose its matte and read as opaque everywhere.
    if (joined && p0->HasAlpha() == 1) {
        joined->SetAlphaMode(1);
        if (unsigned char* plane = joined->GetAlphaData())
            std::memset(plane, 0, size_t(joined->Wid()) * size_t(joined->Hei()));
    }
    if (joined && (left || top || right - left != width || bottom - top != height)) {
        ImgBuffer* view = EncapsulateImgBuffer(joined, width, height, left, top);
        if (!view) PrepFree(joined);
        joined = view;
    }
    if (joined) {
        DoubleVert(joined, p0, 0);
        DoubleVert(joined, p1, 1);
    }
    PrepFree(p0);
    PrepFree(p1);
    return joined;
}

ImgBuffer* PrepareImpl::IntShotPrepare(int parallel, ImgBuffer* image, int borrowed, int flags, int field) {
    return desc->preApply ? IntShotApply(parallel, image, borrowed, flags, field)
                          : IntShotNormal(parallel, image, borrowed, flags, field);
}

// ---- Shared steps ----

ImgBuffer* PrepareImpl::Warp(int parallel, ImgBuffer* image, int& borrowed) {
    ImgBuffer* out;
    {
        PrepWarp warp(analyzer, image, borrowed);
        out = warp.Run(parallel);
    }
    // The warp freed an owned source either way.
    borrowed = 0;
    return out;
}

// Denoise, mirror and 3-D lookup (not on full-frame requests), then the
// chroma filter: the steps both chains take before their own work. Null
// when a step failed (the frame is dropped and logged).
ImgBuffer* PrepareImpl::EarlySteps(int parallel, ImgBuffer* image, int& borrowed, int flags, const RecT& rect) {
    const FrameDesc& d = *desc;
    const ROIalyzer& g = *analyzer;
    if (!(flags & kPrepFullFrame)) {
        if (d.denoise != 0) {
            ImgBuffer* smooth = DeNoise(image, d.denoise, borrowed ? 0 : 1, parallel);
            if (!smooth) return FailFrame(image, borrowed, "no working memory to denoise");
            image = smooth;
            borrowed = 0;
        }
        if (d.mirror) image = MirrorImage(image, borrowed, rect);
        if (d.colorMap) image = ColorMap3D(parallel, image, borrowed, rect);
    }

    if (d.lumaBlur != 0 || d.chromaBlur != 0) {
        ImgBuffer* filtered = KromaFilter(image, d.lumaBlur, d.chromaBlur, g.srcPixelAspect, borrowed);
        if (!filtered) return FailFrame(image, borrowed, "the chroma filter could not run");
        image = filtered;
        borrowed = 0;
    }
    return image;
}

ImgBuffer* PrepareImpl::CommonEnd(int parallel, ImgBuffer* image, int& borrowed, int flags) {
    const FrameDesc& d = *desc;
    const double hue = d.hue * kDegreesToRadians;
    const bool neutral = d.levelLow == 0 && d.levelMid == 0.5 && d.levelHigh == 1 && d.exposure == 0 &&
                         d.color == 1 && hue == 0;
    if (!neutral && !(flags & kPrepFullFrame))
        image = FixColor(parallel, image, borrowed, d.levelLow, d.levelMid, d.levelHigh, d.exposure, d.color,
                         hue);
    if (flags & kPrepStopAfterFix) {
        delete analyzer;
        analyzer = nullptr;
        return image;
    }
    if (!(flags & kPrepFullFrame)) {
        if (d.kurveMode) {
            ImgBuffer* curved = ApplyVidevi(parallel, image, borrowed, d);
            if (!curved) return FailFrame(image, borrowed, "the colour curves could not run");
            image = curved;
        }
        if (d.channelize && !image->IsMono()) image = Channel(d.channelize, image, borrowed);
        if (d.invert) {
            if (!MakeOwned(image, borrowed)) return FailFrame(image, borrowed, "no memory to invert");
            image = Invert(image);
        }
    }
    delete analyzer;
    analyzer = nullptr;
    if (DepthCode(image) != d.storeDepth) image = ChangeType(d.storeDepth, image, borrowed);
    return image;
}

// ---- Normal preparation ----

ImgBuffer* PrepareImpl::IntShotNormal(int parallel, ImgBuffer* image, int borrowed, int flags, int field) {
    const FrameDesc& d = *desc;
    analyzer = new ROIalyzer(*desc, field, image->Wid(), image->Hei(), flags);
    ROIalyzer& g = *analyzer;
    if (!g.caliMap) return FailFrame(image, borrowed, NoLensMap(d));
    const int empty = g.NeedsROI();

    RecT work, out;
    bool crop = false;
    int blankW, blankH;
    if (flags & kPrepPadded) {
        work = RecT{0, 0, image->Wid(), image->Hei()};
        out = RecT{0, 0, g.padWidth, g.padHeight};
        blankW = g.padWidth;
        blankH = g.padHeight;
    } else {
        work = g.reqRect;
        out = g.roiRect;
        crop = !(g.roiRect == RecT{0, 0, g.finWidth, g.finHeight});
        blankW = g.finWidth;
        blankH = g.finHeight;
    }
    if (empty) {
        if (!borrowed) PrepFree(image);
        delete analyzer;
        analyzer = nullptr;
        return EncapsulateImgBuffer(nullptr, blankW, blankH, 0, 0);
    }

    image = EarlySteps(parallel, image, borrowed, flags, work);
    if (!image) return nullptr;

    if (!(flags & kPrepFullFrame) && (d.hiPass != 0 || d.blur != 0)) {
        // Decided once: both filters take the same form.
        const bool whole = image->Wid() == work.Width() && image->Hei() == work.Height();
        auto blurred = [&](ImgBuffer* im, double sigma, int keep) {
            return whole ? FBlur(im, sigma, g.srcPixelAspect, im->Is16Bit(), keep, parallel)
                         : Blur(im, sigma, g.srcPixelAspect, im->Is16Bit(), work, keep);
        };
        if (d.hiPass != 0) {
            ImgBuffer* low = blurred(image, d.hiPass, 1);
            if (!low) return FailFrame(image, borrowed, "the high-pass could not run");
            if (!MakeOwned(image, borrowed)) {
                PrepFree(low);
                return FailFrame(image, borrowed, "no memory for the high-pass");
            }
            SubtractImg(image, work, low);
            PrepFree(low);
        }
        if (d.blur != 0) {
            ImgBuffer* smooth = blurred(image, d.blur, borrowed);
            if (!smooth) return FailFrame(image, borrowed, "the blur could not run");
            image = smooth;
            borrowed = 0;
        }
    }

    if (g.needsWarp) {
        image = Warp(parallel, image, borrowed);
        if (!image) return FailFrame(nullptr, 0, "the warp could not run");
    } else {
        for (int n = g.subFactor / 2; n > 0; n /= 2) {
            work = RecT{work.left >> 1, work.top >> 1, work.right >> 1, work.bottom >> 1};
            image = HalfRes(image, borrowed, work);
        }
        if (g.padLeftPx || g.padTopPx || g.padRightPx || g.padBottomPx) {
            if (!MakeOwned(image, borrowed)) return FailFrame(image, borrowed, "no memory to pad");
            ImgBuffer* padded = EncapsulateImgBuffer(image, g.padWidth, g.padHeight, g.padLeftPx, g.padTopPx);
            if (!padded) return FailFrame(image, 0, "no memory to pad");
            image = padded;
        }
        if (g.subFactor < 2 && crop && !(flags & kPrepFullFrame)) image = ApplyROI(image, borrowed, out);
    }
    return CommonEnd(parallel, image, borrowed, flags);
}

// ---- Apply preparation ----

ImgBuffer* PrepareImpl::IntShotApply(int parallel, ImgBuffer* image, int borrowed, int flags, int field) {
    const FrameDesc& d = *desc;
    analyzer = new ROIalyzer(*desc, field, image->Wid(), image->Hei(), flags);
    ROIalyzer& g = *analyzer;
    if (!g.caliMap) return FailFrame(image, borrowed, NoLensMap(d));
    if (g.NeedsROI()) {
        if (!borrowed) PrepFree(image);
        const int w = g.srcWidth, h = g.srcHeight;
        delete analyzer;
        analyzer = nullptr;
        return EncapsulateImgBuffer(nullptr, w, h, 0, 0);
    }
    const RecT req = g.reqRect;

    if (g.needsWarp) {
        image = Warp(parallel, image, borrowed);
        if (!image) return FailFrame(nullptr, 0, "the warp could not run");
    } else {
        // In apply sizing the right and bottom pad values are the source
        // area's edges inside the padded image, held to it. A padded size
        // that no source size rebuilds exactly leaves that area short of the
        // source size, which every later step reads: the crop takes the
        // whole source size, black past the padded image.
        const RecT area{g.padLeftPx, g.padTopPx, g.padLeftPx + g.srcWidth, g.padTopPx + g.srcHeight};
        if (!(area == RecT{0, 0, g.padWidth, g.padHeight})) {
            ImgBuffer* view = ApplyROI(image, borrowed, area);
            if (view != image) {
                image = view->DetachSource();
                PrepFree(view);
            }
        }
        // The blur and the mirror read past the region and crop to it
        // themselves: cropped first, the mirror would bring in black.
        if (!(req == RecT{0, 0, g.srcWidth, g.srcHeight}) && d.blur == 0 && !d.mirror &&
            !(flags & kPrepFullFrame))
            image = ApplyROI(image, borrowed, req);
    }

    image = EarlySteps(parallel, image, borrowed, flags, req);
    if (!image) return nullptr;

    if (d.blur != 0 && !(flags & kPrepFullFrame)) {
        ImgBuffer* smooth = Blur(image, d.blur, g.srcPixelAspect, image->Is16Bit(), req, borrowed);
        if (!smooth) return FailFrame(image, borrowed, "the blur could not run");
        image = smooth;
        borrowed = 0;
    }
    return CommonEnd(parallel, image, borrowed, flags);
}

// ---- Entry points for tools and hosts ----

ImgBuffer* ShotAccess::ShotPrepare(int parallel, const FrameDesc& desc, ImgBuffer* image, int borrowed,
                                   int flags) {
    PrepareImpl prep(desc);
    return prep.ShotPrepare(parallel, image, borrowed, flags);
}

ImgBuffer* ShotAccess::ShotPrepareFull(int parallel, ShInt shot, int frame, ImgBuffer* image, int borrowed,
                                       int flags) {
    FrameDesc desc(App(), shot, frame, kFrameDescFull);
    return ShotPrepare(parallel, desc, image, borrowed, flags);
}
