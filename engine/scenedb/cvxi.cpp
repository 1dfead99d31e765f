/*
 * Builds and tears down the engine application object and sets up the process-wide layout list for
 * it. Construction copies preferences into plain members, so later reads of those members don't
 * consult the preference store, and then opens drawing handles, layouts and the main menu for the
 * interactive form alone. Destruction closes panels that call back into the engine before it
 * releases what they may use, and clears each released pointer. The layout functions work on a
 * list shared by every instance, while the current index belongs to one.
 */
#include "engine/scenedb/cvxi.h"

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/platform/window.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_misc.h"
#include "engine/platform/xmlnode.h"
#include "engine/prefs/prefs.h"
#include "engine/solver/driver/crank.h"
#include "engine/trackers/cleanup_panel.h"
#include "engine/ui/alpha_bitmap.h"
#include "engine/ui/cam_mouse_overlay.h"
#include "engine/ui/offscreen.h"
#include "engine/ui/rooms.h"
#include "engine/ui/view_layout.h"

namespace {

// View-flag word before the preference-driven bits.
constexpr int32_t kBaseViewFlags = 0xC162ED;

enum : int {
    kPrefPrefetchEna = 32,
    kPrefShadowEna = 45,
    kPrefStartGLCamera = 62,
    kPrefStartGL3D = 63,
    kPref66 = 66,
    kPrefShowSolid = 72,
    kPrefAutogen = 73,
    kPrefAutosmooth = 74,
    kPrefGroupColor = 75,
    kPrefShowTrails = 76,
    kPrefTaffy = 77,
    kPrefSrchSolved = 82,
    kPrefSwRender = 199,
    kPrefDefaultWAM = 298,
    kPrefTbarBkgInit = 315,
    kPrefShowPath = 338,
    kPrefKeyAllPoints = 345,
    kPrefShowSeedKeys = 365,
    kPrefObjectColorPath = 423,
    kPrefShowViewportSpacing = 447,
    kPrefBurnWhat = 476,
    kPrefBurnCamera = 478,
    kPrefBurnPerspective = 479,
    kPrefBurnPreview = 480,
    kPrefBurnSaveSeq = 481,
    kPrefScreenOverlayAlpha = 490,
};

constexpr int kMainMenuResource = 152;
constexpr int kSplashViewKind = 26;

}  // namespace

// The two bases that take a Scene reference can bind to this object because Scene is the first
// base and is already built when they are initialised.
CvxI::CvxI(int libraryForm)
    : ShotPrepSettings(static_cast<Scene&>(*this)),
      ColorCurveAccess(static_cast<Scene&>(*this)),
      libraryForm(libraryForm) {
    // The store, the shot cache table and the tracker state are built by the
    // bases, the view-state defaults by the member initialisers.
    sessionTimer.Start();
    stepTimer.Start();
    event = CreateEvent(nullptr, FALSE, FALSE, nullptr);

    viewFlags = kBaseViewFlags;
    if (PrefI(kPrefShadowEna)) viewFlags |= 0x800;
    if (PrefI(kPrefShowTrails)) viewFlags |= 0x100;
    // The mask lets the preference set bits 0x10, 0x100000 and 0x200000 only. The base word has
    // none of the bits added here, so preferences alone decide them: with just shadows on,
    // 0xC162ED becomes 0xC16AED.
    viewFlags |= PrefI(kPrefShowSolid) & 0x300010;
    if (PrefI(kPrefPrefetchEna)) viewFlags |= 0x8000;
    taffyFlags = PrefI(kPrefTaffy);
    // Any non-zero preference counts as on, so each sets just its own bit; camera and preview
    // together give 4 | 2 = 6.
    burnFlags = (PrefI(kPrefBurnCamera) ? 4 : 0) | (PrefI(kPrefBurnPerspective) ? 1 : 0) |
                (PrefI(kPrefBurnPreview) ? 2 : 0) | (PrefI(kPrefBurnSaveSeq) ? 8 : 0);
    burnWhat = PrefI(kPrefBurnWhat);

    pref66 = PrefI(kPref66);
    startGLCamera = PrefI(kPrefStartGLCamera);
    startGL3D = PrefI(kPrefStartGL3D);
    swRender = PrefI(kPrefSwRender);
    wholeAffectsMeshes = PrefI(kPrefDefaultWAM);
    searchFromSolved = PrefI(kPrefSrchSolved);
    keyAllPoints = PrefI(kPrefKeyAllPoints);
    keyAllPointsDefault = keyAllPoints;
    groupColor = PrefI(kPrefGroupColor);
    showPath = PrefI(kPrefShowPath);
    showSeedKeys = PrefI(kPrefShowSeedKeys);
    objectColorPath = PrefI(kPrefObjectColorPath);
    timebarBackground = PrefI(kPrefTbarBkgInit);
    autoGenerate = PrefI(kPrefAutogen);
    autoSmooth = PrefI(kPrefAutosmooth);
    showViewportSpacing = PrefI(kPrefShowViewportSpacing);
    screenOverlayAlpha = PrefD(kPrefScreenOverlayAlpha);

    if (!libraryForm) {
        drawDib = DrawDibOpen();
        ReadLayouts(0);
    }
    ReadWindowLayouts();
    viewTransform.SetIdentity();
    InitializeCriticalSection(&solverMessageLock);
    if (!libraryForm) {
        BuildMainBitmaps();
        // The menu is named by number, so the integer travels in the pointer argument and is never
        // read as text.
        mainMenu =
            LoadMenu(nullptr, reinterpret_cast<const char*>(static_cast<uintptr_t>(kMainMenuResource)));
        mainSubMenu = GetSubMenu(mainMenu, 1);
    }
}

CvxI::~CvxI() {
    // The panels' procedures must not outlive their engine.
    if (greenPanelOpen || greenPanel) GreenPanelDestroyed();
    // SendMessage returns only after the panel has handled the close, so the panel still finds a
    // whole engine.
    if (fineTunePanel) SendMessage(fineTunePanel, WM_CLOSE, 0, 0);
    CleanupPanelEngineGone(this);
    delete mouseOverlay;
    mouseOverlay = nullptr;
    // The table holds bare pointers, so the caches go before its storage; deleting a null slot
    // does nothing.
    for (GMCache* c : meshCaches) delete c;
    meshCaches.Free();
    if (event) CloseHandle(event);
    event = nullptr;
    if (xmlState) xmlState->Release();
    xmlState = nullptr;
    delete crank;
    crank = nullptr;
    fileName.Clear();
    if (drawDib) DrawDibClose(drawDib);
    drawDib = nullptr;
    delete fraggle;
    fraggle = nullptr;
    delete offScreen;
    offScreen = nullptr;
    for (HGDIOBJ& o : drawObjects) {
        if (o) DeleteObject(o);
        o = nullptr;
    }
    for (RoomSpec* r : rooms) delete r;
    rooms.Free();
    panes.Free();
    floatingWindows.Free();
    delete paneHeaderImage;
    paneHeaderImage = nullptr;
    for (AlphaBitmap*& b : alphaBitmaps) {
        delete b;
        b = nullptr;
    }
    delete otherScene;
    otherScene = nullptr;
    // Destroying the menu takes its submenu along, so mainSubMenu is only cleared.
    if (mainMenu) DestroyMenu(mainMenu);
    mainMenu = mainSubMenu = nullptr;
    if (xmlState2) xmlState2->Release();
    xmlState2 = nullptr;
    messageCallback = nullptr;
    undoMenuSteps.Free();
    // The lines are owned copies and must be freed while the queue still lists them; the lock that
    // guards them goes last.
    FreeMessageBuffers();
    messageQueue.Free();
    DeleteCriticalSection(&solverMessageLock);
    // The bases follow: the tracker facade state, the shot caches and last the store.
}

int CvxI::FindLayout(const char* name) const { return FindLayoutIndex(name); }

void CvxI::ReadLayouts(int) {
    // The :: is needed because the member AddLayout, which takes no name, hides the free function.
    if (layouts.Count() == 0) ::AddLayout("Dummy Layout");
}

void CvxI::LayoutToCXI(int) {}

void CvxI::BuildMainBitmaps() {}

void CvxI::ReadWindowLayouts() {}

void CvxI::SetupSplashLayout() {
    int old = FindLayoutIndex("Splash");
    if (old >= 0) {
        RemoveLayout(old);
        // Removal moves later layouts down one: with Splash at 1 and layout 3 current, the index
        // becomes 2. This matters when the append below fails, since success overwrites the index.
        if (currentLayout == old)
            currentLayout = -1;
        else if (currentLayout > old)
            currentLayout--;
    }
    int at = ::AddLayout("Splash");
    if (at < 0) return;
    ViewPane pane{kSplashViewKind, {0, 0, 1, 1}, {0, 0, 1, 1}};
    layouts[at]->panes.Append(pane);
    currentLayout = at;
}
