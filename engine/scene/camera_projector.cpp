/*
 * Turns scene points and directions into image coordinates, pixels or window positions for one
 * camera at one frame. Setup, reached through SetOverall, loads the transforms and the lens into
 * the shared core state that later projections read, so SetOverall has to run first, and again
 * when the object or frame changes. The vr flag then picks one of two paths: the equirectangular
 * mapping on V alone, or the perspective divide and lens in the lens frame. The view classes hand
 * the result to Output, which the shot view overrides to leave out zoom and pan.
 */
#include "engine/scene/camera_projector.h"

#include <cmath>
#include <limits>

#include "engine/lens/solver_lens_engine.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"

namespace {

// The pixel (in an image of w x h) of normalised image coordinates.
PoinT UVToPixel(const PoinT& uv, int w, int h) {
    // For w = 1920, u = -1 gives -0.5, the left edge of pixel 0; u = 0 gives 959.5; u = 1 gives
    // 1919.5, the right edge of pixel 1919.
    return PoinT((uv.x + 1) / 2 * w - 0.5, (uv.y + 1) / 2 * h - 0.5);
}

IPoint Round(const PoinT& p) { return IPoint(RoundToPixel(p.x), RoundToPixel(p.y)); }

}  // namespace

int32_t RoundToPixel(double v) {
    double r = std::nearbyint(v);
    // The range test is negated so that NaN, which fails both comparisons, also leaves here;
    // converting NaN or an out-of-range double to int32_t is undefined behaviour.
    if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

// ---- Shared core ----

Map3DCore::~Map3DCore() { delete lens; }

Vector Map3DCore::DirToCam(const Vector& d) { return MapNoTrans(d, V); }

void Map3DCore::Setup(CvxI* app, const Transform& t, int frame, Pint obj) {
    if (frame == kCurrentFrame) frame = app->curFrame;
    Pint c = app->GetObjEffCamera(obj);
    // A broken parent chain has no camera: project through the object itself.
    if (c < 0) c = obj;
    // Points are row vectors, so the left factor acts first: t takes a point to world space, then
    // the inverse camera transform takes it to camera space.
    V = t * app->GetObjTrans(c, frame).Inv();
    ShInt shot = app->GetObjShot(c);
    vr = app->GetShotPreVRMode(shot) & 1;
    aspect = app->GetShotAspect(shot);
    anamorphDistance = app->GetObjAnamorphDistance(c, frame);
    // Projections test vr first and then need V alone, so k, lens, L and O are not loaded for a
    // panorama.
    if (vr) {
        srcWidth = app->GetWidth(shot);
        srcHeight = app->GetHeight(shot);
        return;
    }
    double fov = 0;
    app->GetObjFOV(c, frame, fov);
    // A 90 degree field of view gives k = 1 / tan(45 degrees) = 1; a narrower one gives a larger
    // k.
    k = 1 / std::tan(fov / 2);
    SolverLensModel model;
    app->GetObjLensModel(c, frame, model);
    delete lens;
    lens = new SolverLensEngine(model, aspect);
    app->GetLensTrans(c, frame, L);
    O = V * L;
}

int Map3DCore::Core(const Vector& c, PoinT& uv, int& inFront) const {
    int valid = 1;
    const double e = anamorphDistance;
    if (e == 0) {
        if (c.z != 0) {
            uv = PoinT(c.x / c.z, c.y / c.z);
            inFront = c.z > 0 ? 1 : 0;
        } else {
            uv = PoinT(0, 0);
            inFront = 0;
        }
    } else {
        // The horizontal divide uses depth z, the vertical one z + e: c = (2, 3, 4) with e = 2
        // gives u = 2 / 4 = 0.5 and v = 3 / 6 = 0.5. Neither depth may be zero, and both must be
        // positive to count as in front.
        if (c.z == 0 || c.z + e == 0) {
            uv = PoinT(0, 0);
            valid = 0;
        } else {
            uv = PoinT(c.x / c.z, c.y / (c.z + e));
        }
        inFront = c.z > 0 && c.z + e > 0 ? 1 : 0;
    }
    if (lens) {
        // The lens can only clear the flag: a point already unmappable stays so.
        int ok = 1;
        uv = lens->LensApply(uv, k, &ok);
        valid = valid && ok;
    }
    return inFront && valid ? 1 : 0;
}

PoinT Map3DCore::VRUV(const Vector& q) {
    // Straight ahead, (0, 0, -1), has longitude and latitude 0 and lands at the centre (0, 0). (1,
    // 0, 0) has longitude pi / 2 and gives u = 0.5; (0, 1, 0) has latitude pi / 2 and gives v =
    // -1, the top edge.
    double lon = std::atan2(q.x, -q.z);
    double lat = std::atan2(q.y, std::sqrt(q.x * q.x + q.z * q.z));
    return PoinT(2 * (lon + M_PI) / (2 * M_PI) - 1, 2 * (M_PI / 2 - lat) / M_PI - 1);
}

int Map3DCore::ToUV(const Vector& p, PoinT* uv) {
    PoinT r;
    int result = 1;
    if (vr) {
        r = VRUV(p * V);
    } else {
        int inFront = 0;
        result = Core(p * O, r, inFront);
    }
    if (uv) *uv = r;
    return result;
}

int Map3DCore::Far(const Vector& dir, PoinT& uv) const {
    Vector c = MapNoTrans(dir, O);
    // The anamorphic distance plays no part here, since a fixed depth offset vanishes against an
    // infinite depth. A direction parallel to the image plane has s = 0, so it yields (0, 0)
    // before the lens and the result 0.
    double s = c.z != 0 ? 1 / c.z : 0;
    uv = PoinT(c.x * s, c.y * s);
    int valid = 1;
    if (lens) uv = lens->LensApply(uv, k, &valid);
    return valid && s > 0 ? 1 : 0;
}

// ---- Map3DUV ----

void Map3DUV::SetOverall(const Transform& t, int frame, Pint obj) {
    Setup(owner, t, frame, obj < 0 ? owner->activeObj : obj);
}

int Map3DUV::ToIP(const Vector&, IPoint* out, int* inFront) {
    if (out) *out = IPoint(0, 0);
    if (inFront) *inFront = 1;
    return 0;
}

int Map3DUV::FarToIP(const Vector&, IPoint* out) {
    if (out) *out = IPoint(0, 0);
    return 0;
}

int Map3DUV::CamToIP(const Vector&, IPoint* out) {
    if (out) *out = IPoint(0, 0);
    return 0;
}

// ---- Map3DCamView ----

CvxI* Map3DCamView::App() const { return view ? view->owner : nullptr; }

void Map3DCamView::SetOverall(const Transform& t, int frame, Pint obj) {
    CvxI* app = App();
    if (!app) return;
    Setup(app, t, frame, obj < 0 ? view->obj : obj);
}

void Map3DCamView::Output(const PoinT& uv, IPoint* out) const {
    if (!out) return;
    if (!view) {
        // Without a view: an empty image at zoom 1 and no pan, as the
        // accessors answer.
        PoinT img = vr ? UVToPixel(uv, srcWidth, srcHeight) : UVToPixel(uv, 0, 0);
        *out = Round(PoinT(img.x + 0.5, img.y + 0.5));
        return;
    }
    PoinT img = vr ? UVToPixel(uv, srcWidth, srcHeight) : view->UV2Img(uv);
    *out = Round(view->Img2Scn(img));
}

int Map3DCamView::ToIP(const Vector& p, IPoint* out, int* inFront) {
    PoinT uv;
    int result = 1;
    if (vr) {
        // The panorama shows every direction, but callers that skip points
        // behind the camera still need the geometric answer: the camera
        // looks along its local -Z.
        const Vector q = p * V;
        if (inFront) *inFront = q.z < 0 ? 1 : 0;
        uv = VRUV(q);
    } else {
        int front = 0;
        result = Core(p * O, uv, front);
        if (inFront) *inFront = front;
    }
    Output(uv, out);
    return result;
}

int Map3DCamView::FarToIP(const Vector& dir, IPoint* out) {
    PoinT uv;
    int result = 1;
    if (vr)
        uv = VRUV(MapNoTrans(dir, V));
    else
        result = Far(dir, uv);
    Output(uv, out);
    return result;
}

int Map3DCamView::CamToIP(const Vector& q, IPoint* out) {
    PoinT uv;
    int result = 1;
    if (vr) {
        uv = VRUV(q);
    } else {
        int front = 0;
        // The point is already in camera space, so only L is applied; O would apply V a second
        // time.
        result = Core(q * L, uv, front);
    }
    Output(uv, out);
    return result;
}

int Map3DCamView::ImgW() { return view ? view->imgW : 0; }
int Map3DCamView::ImgH() { return view ? view->imgH : 0; }
double Map3DCamView::ZoomX() { return view ? view->scaleX : 1.0; }
double Map3DCamView::ZoomY() { return view ? view->scaleY : 1.0; }
double Map3DCamView::OffsX() { return view ? view->panX : 0.0; }
double Map3DCamView::OffsY() { return view ? view->panY : 0.0; }
double Map3DCamView::NearDist() { return view ? view->NearDist() : 1.0; }
Pint Map3DCamView::VuObj() { return view ? view->obj : -1; }

// ---- Map3DShotView ----

Map3DShotView::Map3DShotView(CvxI* app, Pint obj, double zoom)
    : Map3DCamView(nullptr), app(app), obj(obj), shot(app->GetObjShot(obj)), zoom(zoom) {
    // For a perspective shot Setup leaves the image size alone, so Output scales by the size
    // loaded here, even when SetOverall is given another object.
    vr = app->GetShotPreVRMode(shot) & 1;
    srcWidth = app->GetWidth(shot);
    srcHeight = app->GetHeight(shot);
}

void Map3DShotView::SetOverall(const Transform& t, int frame, Pint o) {
    Setup(app, t, frame, o < 0 ? obj : o);
}

double Map3DShotView::NearDist() { return app->GetPerspNear(app->GetObjWorldSize(obj)); }

void Map3DShotView::Output(const PoinT& uv, IPoint* out) const {
    if (out) *out = Round(UVToPixel(uv, srcWidth, srcHeight));
}
