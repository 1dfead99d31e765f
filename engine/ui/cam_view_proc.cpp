// The "CamVu" window procedure: makes the view from its creation
// parameters, lays it out on resize, paints through the back buffer, and
// routes the wheel, nudge keys and fit keys to the navigation.

#include "engine/ui/cam_view_proc.h"

#include "engine/platform/window.h"
#include "engine/platform/window_gdi.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"
#include "engine/ui/offscreen.h"
#include "engine/ui/vu_cache.h"

namespace {

constexpr UINT kKeyDown = 256, kNcDestroy = 130;
constexpr int kVkHome = 36, kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40;
constexpr double kNudge = 0.1;  // of the window per key press

CamView* ViewOf(HWND w) { return reinterpret_cast<CamView*>(GetWindowLongPtr(w, GWLP_USERDATA)); }

}  // namespace

LRESULT CamVuProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    // Null before WM_CREATE has stored the view and again after WM_NCDESTROY, hence the tests in
    // the cases below.
    CamView* v = ViewOf(w);
    switch (message) {
        case WM_CREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCT*>(p2);
            const auto* params = cs ? static_cast<const CamVuCreateParams*>(cs->lpCreateParams) : nullptr;
            // Returning -1 from WM_CREATE makes the window's creation fail; no view exists then,
            // and the destroy cases cope with null.
            if (!params || !params->owner) return -1;
            v = new CamView(w, params->owner, params->kind);
            // Until this line IsCamVu reports the window without a view, so CamViewList leaves it
            // out.
            SetWindowLongPtr(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(v));
            v->ResizeCamVu();
            return 0;
        }
        case WM_SIZE:
            if (v) v->ResizeCamVu();
            return 0;
        case WM_PAINT:
            if (v) {
                PAINTSTRUCT ps{};
                // Pairs with EndPaint below and validates the update region; otherwise Windows
                // would keep sending WM_PAINT. The drawing goes to the memory device first and
                // reaches the window in one Blit.
                HDC dc = BeginPaint(w, &ps);
                if (!v->backBuffer) v->ResizeCamVu();
                if (v->backBuffer && v->backBuffer->memDC) {
                    v->ImageDriver(w, v->backBuffer->memDC);
                    v->DrawSafe(v->backBuffer->memDC);
                    v->backBuffer->Blit();
                } else if (dc) {
                    v->ImageDriver(w, dc);
                }
                EndPaint(w, &ps);
            }
            return 0;
        // The int16_t casts keep the sign: a notch backwards arrives as 0xFF88, which is -120.
        case WM_MOUSEWHEEL:
            if (v)
                v->CamVuMouseWheel(static_cast<int16_t>((p1 >> 16) & 0xFFFF),
                                   static_cast<int16_t>(p2 & 0xFFFF),
                                   static_cast<int16_t>((p2 >> 16) & 0xFFFF));
            return 0;
        case kKeyDown:
            if (!v) return 0;
            switch (static_cast<int>(p1)) {
                case kVkLeft:
                    // The arrows move the view over the image, so Left pushes the image to the
                    // right.
                    v->NudgePan(kNudge, 0);
                    return 0;
                case kVkRight:
                    v->NudgePan(-kNudge, 0);
                    return 0;
                case kVkUp:
                    v->NudgePan(0, kNudge);
                    return 0;
                case kVkDown:
                    v->NudgePan(0, -kNudge);
                    return 0;
                case kVkHome:
                    // Mode 0 lets CamVuFill read the modifiers: Ctrl+Home centres, Shift+Home
                    // shows pixels one to one.
                    v->CamVuFill(0);
                    return 0;
                default:
                    break;
            }
            break;
        case WM_SAVEVUCACHE:
            vucache.Saving(w);
            return 1;
        case WM_DESTROY:
            // Releases what depends on the window while its handle is still valid. The view itself
            // must outlive this, as later messages still reach it.
            if (v) v->WindowGone();
            return 0;
        case kNcDestroy:
            // Cleared before the delete so that no lookup can return a pointer to a freed view.
            SetWindowLongPtr(w, GWLP_USERDATA, 0);
            delete v;
            return 0;
        default:
            break;
    }
    return DefWindowProc(w, message, p1, p2);
}

void RegisterCamVuClass() {
    WNDCLASS wc{};
    wc.lpfnWndProc = CamVuProc;
    // IsCamVu compares this name; with a different one CamViewList would find no views.
    wc.lpszClassName = "CamVu";
    RegisterClass(&wc);
}
