#pragma once
// CamView: a camera view window, as far as the engine's scene code reads and
// drives it: the object it shows (with that object's id and shot), its image
// size, zoom and pan, and the mapping from normalised image coordinates to
// image and window positions. Every view registers itself with the
// process-wide list of open views while it exists; CvxI::CamViewList hands
// out the views of one engine object.
//
// Drawing and the window itself belong to the interactive application; in the
// library build the window handle stays null.

#include <cstdint>

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;

class CamView {
public:
    // Shows the owner's active object.
    CamView(CvxI* owner, int viewNumber);
    ~CamView();
    // Solid-mesh drawing of the full application; nothing in the library build.
    void COGLDrawSolidMesh(Mint m);
    CamView(const CamView&) = delete;
    CamView& operator=(const CamView&) = delete;

    // Shows the object: stores it, its unique id and its shot.
    void SetObj(Pint o);
    // Re-finds the shown object by its id when its index no longer matches
    // (falling back to the owner's active object) and refreshes its shot.
    void CheckShotObj();
    // ((uv + 1) / 2) x image size - 0.5.
    PoinT UV2Img(const PoinT& uv) const;
    // (p + 0.5) x zoom + offset.
    PoinT Img2Scn(const PoinT& p) const;
    // The near distance of the parent of the shown object.
    double NearDist() const;

    CvxI* owner;
    HWND window = nullptr;
    int32_t viewNumber;
    int32_t highNumber;  // view numbers above 3
    Pint obj = -1;
    RUID objID = 0;
    ShInt shot = -1;
    int32_t imgWidth = 1920;
    int32_t imgHeight = 1080;
    double zoomX = 1, zoomY = 1;
    double offsX = 0, offsY = 0;
};
