#pragma once
// CamView: the object behind a camera view window (class "CamVu"): which
// camera or moving object it shows (found again by its unique id after scene
// edits), its zoom and pan, and the conversions between image, normalised
// image (-1..1), window and stationary coordinates that overlays, hit tests
// and projections use. The view is the window's user data (index -21);
// CvxI::CamViewList finds the views by window class, so a view without a
// window is listed nowhere.

#include <cstdint>

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"
#include "engine/ui/time_scrub.h"
#include "engine/ui/ttip_base.h"

class AlphaBitmap;
class Map3D;
struct Blip;
class CvxI;
class OffScreen;

class CamView : public TTipBase, public TimeScrub {
public:
    // kind: 0 the active object, 1 the other eye of a stereo pair, 2 the
    // left eye, 3 the right eye; above 3 a floating view that behaves as 0.
    CamView(HWND window, CvxI* owner, int kind);
    ~CamView() override;
    CamView(const CamView&) = delete;
    CamView& operator=(const CamView&) = delete;

    // The camera view shows no tool tips.
    int TestHit(HWND w, POINT p, RString& text) override;
    int TTipValueA() override { return modeWord; }
    int TTipValueB() override { return 200; }
    // Scrubbing moves the instance's current frame and redraws every view.
    int TimeScrubFrame() override;
    void TimeScrubSetFrame(int frame) override;
    void TimeScrubRedraw() override;
    // Solid-mesh drawing of the full application; nothing in the library build.
    void COGLDrawSolidMesh(Mint m);
    // The mesh's wireframe and vertex dots at the frame in window
    // coordinates, through client arrays of the current GL context.
    void COGLDrawMesh(Mint m, int frame);

    // Shows the object; zoom and pan stay.
    void SetObj(Pint o);
    // The object of the view's kind for the active object; zoom and pan reset.
    void SetObjToDefault();
    // Re-finds the shown object by its id when its index no longer matches,
    // else takes the default object; refreshes the shot.
    void CheckShotObj();
    // 1 when the view shows the active object or its stereo partner.
    int StereoActive() const;
    // The scale and the visible rectangles for the window and the image
    // (width 0: the shot's size). A zero window or image size lays nothing out.
    void ReloadView(int width, int height);

    PoinT Img2Scn(const PoinT& p) const;
    PoinT Scn2Img(const PoinT& s) const;
    PoinT UV2Img(const PoinT& uv) const;
    PoinT Img2UV(const PoinT& p) const;
    PoinT UV2Scn(const PoinT& uv) const;
    PoinT ScnToStationary(const PoinT& s) const;
    PoinT ScnFromStationary(const PoinT& u) const;
    // The near distance of the parent of the shown object.
    double NearDist() const;

    // Navigation.
    // Makes the shown object active; the play range stays when the shot is
    // the active one or its stereo partner.
    void EnsureActive();
    // Re-validates the object and refreshes the stereo partner and the
    // trackers drawn as selected.
    void OnTopPrep();
    // A new back buffer of the window's size.
    void ResizeCamVu();
    void RedrawCamVu();
    // Zooms about the window point by a wheel delta (120 a notch), and
    // reports the magnification on the status line.
    void CamVuMouseWheel(int delta, int x, int y);
    // Moves the image by fractions of the window size.
    void NudgePan(double fx, double fy);
    // 0 fit (Ctrl: 2, Shift: 3), 1 fit at the top-left, 2 fit and centre,
    // 3, 4, 5: one image pixel to 1, 0.5, 2 window pixels.
    void CamVuFill(int mode);
    // Centres the followed selection (the instance's pan-to-follow mode).
    void PanToFollow(int unused);
    // The variable-speed drag of a normalised image point; the cursor packed
    // as in a mouse message, key flags 8 Ctrl and 4 Shift.
    void VariStart(LPARAM cursor);
    PoinT VariRun(WPARAM keys, LPARAM cursor, int reverse);
    // What the window procedure does when the window goes: the back buffer,
    // the pop-up and the window's placement cache are released.
    void WindowGone();

    // Display: paints the frame into the device (the window's or the back buffer's).
    void ImageDriver(HWND window, HDC dc);

    // Overlays, drawn in window pixels; each hit test uses its drawing's geometry.
    void DrawBlips(HDC dc, ShInt s, int frame);
    int HitBlips(IPoint p, ShInt s, int frame);
    // Minimum 0 or 1: 1; 2 or more: 1 when the trail is that long; negative:
    // the trail's length.
    int BlipTrailOver(ShInt s, int frame, const Blip& b, int minimum);
    void DrawCheck(HDC dc, Pint o);
    // hit = 4 x line + 1 (end 0), + 2 (end 1) or + 0 (the line).
    int HitCheck(IPoint p, Pint o, int& hit);
    void DrawMotEst(HDC dc, Pint o, int frame);
    void DrawExtra(int frame, HDC dc, int extra, Map3D& map);
    int HitExtra(POINT p, int frame, int extra, Map3D& map);
    void DrawSafe(HDC dc);

    // Tracker tools.
    void StartCreate(const PoinT& uv);
    void OpenTrackerPopup(int drag);
    void UpdateTrackerPopup();
    void CloseTrackerPopup();
    void SetAxisLocksfromMenu(int command);
    // The selected trackers' common value of a tracker-panel attribute: -1
    // mixed, -2 nothing to compare.
    int SharedCommonValue(int code, int frame);
    void CamCheckMenu(int state, int command);
    void CamCheckMenuforAxisLocks();
    TkInt PreStereoLink();
    int AllowLinkNow(TkInt t);

    CvxI* owner;
    HWND hwnd;
    HWND popupWnd = nullptr;
    HDRAWDIB drawDib = nullptr;
    OffScreen* backBuffer = nullptr;
    uint8_t* displayBits = nullptr;  // malloc'ed
    int32_t highDpi;
    int32_t floating;
    int32_t viewKind;
    RUID objId = 0;
    Pint obj = -1;
    ShInt shot = -1;
    double zoom = 1.0;
    double panX = 0.0, panY = 0.0;
    AlphaBitmap* alphaBitmap = nullptr;  // owned
    double scaleX = 1.0, scaleY = 1.0;
    RECT srcRect{0, 0, 0, 0};
    RECT dstRect{0, 0, 0, 0};
    int32_t imgW = 0, imgH = 0;
    int32_t winW = 0, winH = 0;
    double variRate = 1.0;
    double variU = 0.0, variV = 0.0;
    int32_t modeWord = 0;
    Pint otherObj = -1;
    Tab<TkInt> selTrackers;
    Tab<uint8_t> selFlags;
    double gamma = 1.0;
    double exposure = 0.0;
    int32_t channel = 0;
    int32_t showRotoAlpha = 0;
    double rotoAlpha;
    double pointSize = 1.0;  // the view's current GL point size
};
