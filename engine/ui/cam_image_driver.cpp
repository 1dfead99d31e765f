// CamView::ImageDriver: what the camera view shows at the current frame, as
// a display bitmap with the view's gamma, exposure, channel and roto tint,
// stretched into the window.

#include <cmath>
#include <cstdlib>

#include "engine/autotrack/blip_filters.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/color_prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_display.h"
#include "engine/ui/cam_view.h"

namespace {

constexpr int kPrefBackground = 41;  // "CamVu Camera view background"

size_t BitmapBytes(const BITMAPINFOHEADER& h) {
    return h.biWidth > 0 && h.biHeight > 0 ? size_t(DisplayRowStride(h.biWidth, h.biBitCount)) * h.biHeight
                                           : 0;
}

}  // namespace

void CamView::ImageDriver(HWND window, HDC dc) {
    if (!owner || shot < 0) return;
    CvxI& app = *owner;
    const int f = app.curFrame;
    const ShInt S = shot, A = app.activeShot;
    int t = app.GetCamViewType();
    const bool keyingA = A >= 0 && app.GetShotScreenEnable(A);
    // The open green-screen panel shows the key's overlay in place of the
    // frame, except while its eyedropper picks colours from the frame.
    if (t == 0 && app.greenPanelOpen && !app.eyedropper && keyingA) t = 4;
    const bool neutral = gamma == 1.0 && exposure == 0.0;

    BITMAPINFOHEADER hdr{};
    void* bits = nullptr;
    ImgBuffer* held = nullptr;  // bits are its pixels while held
    bool handedOver = false;    // bits came from displayBits (or replaced it)

    if (app.showGreenScreenMatte && keyingA) {
        // The panel's matte button: the key as black and white.
        app.GetScreenDIB(S, f, 1, hdr, &bits);
    } else if (showRotoAlpha && channel == 5) {
        int w = 0, h = 0;
        app.GetDim(S, w, h);
        held = w > 0 && h > 0 ? MakeGenericImgBuffer(w, h, nullptr, 1) : nullptr;
        // A matte that could not be made is not drawn: the blank buffer
        // would show nothing belonging to the object.
        if (held && !app.SetRotoAlpha(obj, f, held, 1)) {
            held->OptRelease();
            held = nullptr;
        }
        if (held) {
            if (app.GetShotScreenEnable(S))
                if (ImgBuffer* frame = app.BorrowImage(S, f, 0)) {
                    app.SetGrnScrnAlpha(obj, f, frame, held, 1);
                    frame->OptRelease();
                }
            bits = held->GetDIBBits();
            hdr.biSize = 40;
            hdr.biWidth = w;
            hdr.biHeight = h;
            hdr.biPlanes = 1;
            hdr.biBitCount = 24;
        }
    } else if (t == 3 || channel == 5) {
        if (!app.GetAlphaDIB(S, f, hdr, &bits)) app.GetDIB(S, f, hdr, &bits, nullptr, 0);
    } else if (t == 4) {
        app.GetScreenDIB(S, f, 0, hdr, &bits);
    } else if (t == 5 || t == 6) {
        app.ExamineEdges(S, f, hdr, bits, t);
    } else if (t == 1 || t == 2) {
        const int k = (t == 1 ? app.GetShotSmallBlipSize(S) : app.GetShotBigBlipSize(S)) | 1;
        const double aspect = app.GetShotAspect(S);
        const int kv = static_cast<int>(std::lround(aspect > 0 ? k / aspect : k)) | 1;
        if (BWImage* grey = app.GetSerBWImage(S, f, nullptr)) {
            BWImage* filtered = BlipAccess::GaussFilter(grey, std::max(3, k), std::max(3, kv),
                                                        app.Get16BitOutShot(S), nullptr);
            FreeBWImage(grey);
            if (filtered) {
                BlipAccess::BWImage2DIB(filtered, hdr, &bits);
                FreeBWImage(filtered);
            }
        }
    } else {
        const int d = app.Get16BitOutShot(S);
        if (d != 0 && !neutral && channel == 0) {
            if (ImgBuffer* img = app.BorrowImage(S, f, 0)) {
                auto* b = displayBits;
                displayBits = nullptr;
                handedOver = true;
                if (d == 1)
                    GammaCorrect16(img, hdr, &b, gamma, exposure);
                else
                    GammaCorrectFlt(img, hdr, &b, gamma, exposure);
                bits = b;
                img->OptRelease();
            }
        } else {
            void* reuse = displayBits;
            // Without its cache (the shots flushed) the shot has no frame, and
            // the block comes back unused, as for a frame that cannot be read.
            if (app.GetShotCache(S))
                held = app.GetQuickDIB(S, f, hdr, &bits, reuse, 0);
            else
                bits = reuse;
            if (!held) {
                displayBits = nullptr;  // the bitmap lives in the reused block now
                handedOver = true;
            }
            const bool change = channel != 0 || !neutral;
            if (change && bits && BitmapBytes(hdr) > 0) {
                auto* src = static_cast<uint8_t*>(bits);
                uint8_t* dst = src;
                if (held) {
                    // The frame's own pixels must not change: convert into our block.
                    dst = static_cast<uint8_t*>(std::realloc(displayBits, BitmapBytes(hdr)));
                    if (dst) displayBits = nullptr;
                }
                if (dst) {
                    if (channel != 0)
                        ChannelSelect(hdr, src, dst, channel);
                    else
                        GammaCorrect(hdr, src, dst, gamma, exposure);
                    if (held) {
                        held->OptRelease();
                        held = nullptr;
                        bits = dst;
                        handedOver = true;
                    }
                }
            }
        }
    }

    void* shown = bits;
    if (showRotoAlpha && channel != 5 && bits && BitmapBytes(hdr) > 0) {
        if (unsigned char* tinted =
                app.OverlayRotoMask(app.activeObj, f, static_cast<int>(std::lround(256 * rotoAlpha)), &hdr,
                                    static_cast<const unsigned char*>(bits)))
            shown = tinted;
    }

    ReloadView(hdr.biWidth, hdr.biHeight);
    RECT client{0, 0, 0, 0};
    GetClientRect(window, &client);
    FillRect(dc, &client, PrefBrush(kPrefBackground));
    SetStretchBltMode(dc, 3);
    if (shown && BitmapBytes(hdr) > 0)
        DrawDibDraw(drawDib, dc, dstRect.left, dstRect.top, dstRect.right - dstRect.left,
                    dstRect.bottom - dstRect.top, &hdr, shown, srcRect.left, srcRect.top,
                    srcRect.right - srcRect.left, srcRect.bottom - srcRect.top, 0);

    if (shown != bits) std::free(shown);
    if (held) {
        held->OptRelease();
        return;
    }
    if (t != 0) {
        std::free(bits);
        return;
    }
    if (!handedOver) std::free(displayBits);
    displayBits = static_cast<uint8_t*>(bits);
}
