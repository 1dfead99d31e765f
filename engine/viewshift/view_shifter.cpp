/*
 * Renders one output frame by sending a ray through each output pixel, finding where it meets the
 * scene's meshes, and projecting that point into a source camera's image to fetch a colour. The
 * constructor resolves both cameras, borrows the source image, loads the roto splines and builds
 * the mesh caches; problems are added to messages and construction carries on. Run then fills the
 * frame tile by tile, finds the matte's edge pixels, smooths and adjusts them, and blends over a
 * background if asked. Alpha 0 marks a pixel that got no source colour, and the edge, matte and
 * background steps all depend on it. Parallel tasks share the shifter and its output frame, each
 * writing its own pixels.
 */
#include "engine/viewshift/view_shifter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/images/half_buffers.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/reader.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/parallel_server.h"
#include "engine/prep/resample_filters.h"
#include "engine/roto/spliney.h"
#include "engine/scenedb/cvxi.h"
#include "engine/viewshift/matte_adj.h"
#include "engine/viewshift/name_list.h"
#include "engine/viewshift/view_cache.h"

namespace {

constexpr int kObjClass = 3, kObjIdAttr = 58;
constexpr int kTile = 32;
constexpr int kRun = 64;

// Clamps before the caller narrows to a byte: a filtered alpha of 261.3 becomes 255, where a plain
// cast of 261 would wrap to 5.
int RoundAlpha(float a) {
    const long v = std::lround(a);
    return int(std::min(255L, std::max(0L, v)));
}

// Gives the focal length for an image half-width of 1, with the angle in radians: pi/2 has a
// half-angle tangent of 1 and so a focal length of 1. A zero or unusable angle falls back to 1, so
// callers can divide by the result.
double Focal(CvxI* inst, Pint camera, int frame) {
    double fov = 0;
    inst->GetObjFOV(camera, frame, fov);
    const double t = std::tan(fov / 2);
    return t != 0 && std::isfinite(t) ? 1 / t : 1;
}

// The caller owns the returned engine; ViewShifter deletes its two in the destructor.
SolverLensEngine* LensOf(CvxI* inst, Pint camera, int frame, double aspect) {
    SolverLensModel model;
    inst->GetObjLensModel(camera, frame, model);
    return new SolverLensEngine(model, aspect);
}

// One index is one tile. Tiles do not overlap, so the threads write separate parts of the frame
// without a lock.
class ViewShifterTiles : public ParallelTask {
public:
    explicit ViewShifterTiles(ViewShifter* s) : vs(s) {}
    void Run(int first, int count, int) override {
        for (int t = first; t < first + count; t++) vs->ProcessTile(t);
    }
    ViewShifter* vs;
};

// One index is one entry of edgePixels, which must not change while this runs. ProcessAA
// recomputes its pixel from the source and reads nothing back from the frame, so the order of the
// pixels does not matter.
class ViewShifterAATask : public ParallelTask {
public:
    explicit ViewShifterAATask(ViewShifter* s) : vs(s) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) {
            const IPoint p = vs->edgePixels[i];
            vs->ProcessAA(p.x, p.y);
        }
    }
    ViewShifter* vs;
};

// Background blends, one row per index, in runs of kRun pixels.
class VSCompBkgFlt : public ParallelTask {
public:
    VSCompBkgFlt(ImgBuffer* b, ImgBuffer* o, int w) : bkg(b), out(o), width(w) {}
    void Run(int first, int count, int) override {
        FPixel B[kRun], F[kRun];
        unsigned char a[kRun], opaque[kRun];
        // The blended frame is solid everywhere, so each run's alpha is overwritten with 255 after
        // its old alpha has been used.
        std::fill(opaque, opaque + kRun, 255);
        for (int y = first; y < first + count; y++)
            for (int x = 0; x < width; x += kRun) {
                // The last run of a row may be short: a width of 100 is handled as 64 and then 36
                // pixels.
                const int n = std::min(kRun, width - x);
                bkg->GetPix(x, y, n, B);
                out->GetPix(x, y, n, F);
                out->GetAlpha(x, y, n, a);
                for (int i = 0; i < n; i++) {
                    // Alpha is the foreground's share: 0 leaves the background value and 255 the
                    // frame's own. The frame's colour is expected not to be multiplied by alpha
                    // already.
                    const float k = float(a[i]) * (1.0f / 255.0f);
                    F[i].r = (F[i].r - B[i].r) * k + B[i].r;
                    F[i].g = (F[i].g - B[i].g) * k + B[i].g;
                    F[i].b = (F[i].b - B[i].b) * k + B[i].b;
                }
                out->SetPix(x, y, n, F);
                out->SetAlpha(x, y, n, opaque);
            }
    }
    ImgBuffer *bkg, *out;
    int width;
};

template <class T>
class VSCompBkgInt : public ParallelTask {
public:
    VSCompBkgInt(ImgBuffer* b, ImgBuffer* o, int w) : bkg(b), out(o), width(w) {}
    // The two weights add up to 256, so the shift by 8 is the division. With 16-bit values the sum
    // stays at or below 65535 * 256, which fits a 32-bit unsigned.
    static unsigned Mix(unsigned f, unsigned b, unsigned m) { return (f * m + b * (256 - m)) >> 8; }
    void Run(int first, int count, int) override {
        // A one-byte T holds a single channel, so a pixel takes three elements; otherwise T is a
        // whole pixel with r, g and b.
        constexpr int kChannels = sizeof(T) == 1 ? 3 : 1;
        T B[kRun * kChannels], F[kRun * kChannels];
        unsigned char a[kRun], opaque[kRun];
        std::fill(opaque, opaque + kRun, 255);
        for (int y = first; y < first + count; y++)
            for (int x = 0; x < width; x += kRun) {
                const int n = std::min(kRun, width - x);
                bkg->GetPix(x, y, n, B);
                out->GetPix(x, y, n, F);
                out->GetAlpha(x, y, n, a);
                for (int i = 0; i < n; i++) {
                    // Stretches 0..255 to 0..256 so that full alpha gives the frame's value
                    // exactly: 255 becomes 256, 128 becomes 129, and 127 and below stay as they
                    // are.
                    const unsigned m = unsigned(a[i]) + (unsigned(a[i]) >> 7);
                    if constexpr (sizeof(T) == 1) {
                        for (int c = 0; c < 3; c++) F[3 * i + c] = T(Mix(F[3 * i + c], B[3 * i + c], m));
                    } else {
                        F[i].r = uint16_t(Mix(F[i].r, B[i].r, m));
                        F[i].g = uint16_t(Mix(F[i].g, B[i].g, m));
                        F[i].b = uint16_t(Mix(F[i].b, B[i].b, m));
                    }
                }
                out->SetPix(x, y, n, F);
                out->SetAlpha(x, y, n, opaque);
            }
    }
    ImgBuffer *bkg, *out;
    int width;
};
using VSCompBkg8 = VSCompBkgInt<unsigned char>;
using VSCompBkg16 = VSCompBkgInt<Pixel>;

// False also when there is no pool at all; callers then do the work on their own thread.
int PoolHasThreads() { return task_server && task_server->Threads() > 0; }

}  // namespace

// ---- ViewShiftSplines ----

ViewShiftSplines::ViewShiftSplines(CvxI* inst, Pint obj, int fr, int garbage)
    : instance(inst), object(obj), shot(inst->GetObjShot(obj)), frame(fr) {
    aspect = inst->GetShotAspect(shot);
    for (int i = 0, n = inst->NSpline(shot); i < n; i++) {
        const Spline s = inst->SplRef(shot, i);
        const Pint o = inst->GetSplineObj(s);
        // Garbage splines are those tied to no object (a negative index); the others must belong
        // to the object asked for.
        const bool wanted = garbage ? o < 0 : o == obj;
        if (!wanted || !inst->GetSplineVisible(s) || inst->GetSplineIgnored(s) ||
            !inst->GetSplineEnable(s, fr))
            continue;
        auto* outline = new Spliney(inst, s, fr, 0.001);
        // An outline that failed or could not be stored is deleted here because the list does not
        // hold it. The failed flag lets the ViewShifter constructor report an incomplete mask,
        // while the remaining splines are still loaded.
        if (outline->Failed() || outlines.Append(outline) < 0) {
            delete outline;
            failed = 1;
            continue;
        }
        splines.Append(int(s));
        objects.Append(o);
        count++;
    }
}

ViewShiftSplines::~ViewShiftSplines() {
    for (int i = 0; i < outlines.Count(); i++) delete outlines[i];
}

// True when at least one outline holds the point, given in image coordinates of -1 to 1. Without
// outlines the answer is 0, so an empty set used as a required mask lets nothing through.
int ViewShiftSplines::Contains(const PoinT& p) const {
    // Only x is scaled to reach the outlines' space: with an aspect of 1.5, x = 0.5 is tested as
    // 0.75.
    const PoinT q(aspect * p.x, p.y);
    for (int i = outlines.Count() - 1; i >= 0; i--)
        if (outlines[i]->Inside(q)) return 1;
    return 0;
}

// ---- ViewShifter ----

void ViewShifter::SetUpSide(RUID id, int, const char* missing, int& object, int& camera, int& shot) {
    // An id that no longer resolves is reported and replaced by the active object, so the frame
    // can still be rendered.
    object = instance->FindIndexByRUID(id, kObjClass, kObjIdAttr);
    if (object < 0) {
        messages += missing;
        object = instance->activeObj;
    }
    // An object without a camera of its own acts as the camera. The shot is then taken from the
    // camera, not from the object, as the two may differ.
    camera = instance->GetObjEffCamera(object);
    if (camera < 0) camera = object;
    shot = instance->GetObjShot(camera);
}

ViewShifter::ViewShifter(CvxI* inst, ViewShiftArgs& a, int sFrame, int vFrame, Reader* bkg, int bkgStart)
    : instance(inst), background(bkg), backgroundStart(bkgStart), srcFrame(sFrame), viewFrame(vFrame) {
    // Must come before any sampling, since the Lanczos and Mitchell fetches read shared weight
    // tables.
    BuildAllFilters();
    interp = a.interp;
    // The levels are none to high (0-3): a damaged setting beyond them would
    // sample a grid whose size overflows, and a negative one no samples at
    // all, clearing every edge pixel.
    edgeAA = std::clamp(a.edgeAA, 0, 3);
    clipMap = a.clipMap;
    honorSrc = a.honorSrc;
    honorView = a.honorView;
    honorGarbage = a.honorGarbage;
    honorIllum = a.honorIllum;
    pullIn = a.pullIn;
    pushOut = a.pushOut;
    removalMeshes = a.removalMeshes;
    ignoreMeshes = a.ignoreMeshes;
    // At most one of these three flags is set; any other outType gives the plain shifted frame
    // with its matte.
    overBackground = a.outType == 1;
    textureMap = a.outType == 2;
    uvMap = a.outType == 3;

    // Source side.
    SetUpSide(a.srcCam, srcFrame, "Source shot/camera doesn't exist, using current.\n", srcObject, srcCamera,
              srcShot);
    srcVR = inst->GetShotPreVRMode(srcShot) & 1;
    inst->GetDim(srcShot, srcWidth, srcHeight);
    srcAspect = inst->GetShotAspect(srcShot);
    srcFocal = Focal(inst, srcCamera, srcFrame);
    srcLens = LensOf(inst, srcCamera, srcFrame, srcAspect);
    inst->GetObjTrans(srcCamera, srcFrame, srcCamToWorld);
    srcWorldToCam = srcCamToWorld.Inv();
    // Points are row vectors and the camera looks along -z. The matrix flips y so that it grows
    // downwards and z so that it is positive in front; x and y are then divided by z in
    // ProcessPixel. With focal length 1 and aspect 1.5, the point (1, 0.5, -2) becomes (1, -0.75,
    // 2) and lands at (0.5, -0.375).
    srcProjection = Transform(1.0);
    srcProjection.r[0][0] = srcFocal;
    srcProjection.r[1][1] = -srcFocal * srcAspect;
    srcProjection.r[2][2] = -1;
    // A VR source stays in plain camera space because ProcessPixel turns the direction into angles
    // instead of dividing by depth.
    worldToSrc = srcVR ? srcWorldToCam : srcWorldToCam * srcProjection;

    // Viewing side.
    SetUpSide(a.viewCam, viewFrame, "Viewing shot/camera doesn't exist, using current.\n", viewObject,
              viewCamera, viewShot);
    viewVR = inst->GetShotPreVRMode(viewShot) & 1;
    // A texture map takes its size from the settings, not from the viewing shot, and its aspect
    // follows from that size.
    if (textureMap) {
        outWidth = ViewShiftArgs::TexMapSide(a.texWidth);
        outHeight = ViewShiftArgs::TexMapSide(a.texHeight);
        outAspect = double(outWidth) / outHeight;
    } else {
        inst->GetDim(viewShot, outWidth, outHeight);
        outAspect = inst->GetShotAspect(viewShot);
    }
    outWidth = std::max(outWidth, 0);
    outHeight = std::max(outHeight, 0);
    viewFocal = Focal(inst, viewCamera, viewFrame);
    viewLens = LensOf(inst, viewCamera, viewFrame, outAspect);
    inst->GetObjTrans(viewCamera, viewFrame, viewCamToWorld);

    // Rounds up so that a partial tile covers the remainder: a width of 100 needs 4 tiles, the
    // last 4 pixels wide. An empty frame has no tiles, and Run then skips all rendering.
    tilesAcross = (outWidth + kTile - 1) / kTile;
    tilesDown = (outHeight + kTile - 1) / kTile;
    tileCount = tilesAcross * tilesDown;

    // The frame, of the source's pixel kind.
    if (uvMap) {
        // Coordinates need float precision whatever the source's depth is. No source image is
        // borrowed in this mode, because no colour is read.
        output = MakeGenericFloatImgBuffer(outWidth, outHeight, 1.0f, nullptr, 1);
    } else {
        // The image may be missing: the frame is then 8-bit and every sample comes back as
        // transparent black. The destructor releases the borrowed image.
        srcImage = inst->BorrowImage(srcShot, srcFrame, 0);
        if (srcImage) {
            srcHasAlpha = srcImage->HasAlpha() > 0;
            // Every read stays inside the borrowed image, whatever size it has.
            readWidth = std::min(srcWidth, srcImage->Wid());
            readHeight = std::min(srcHeight, srcImage->Hei());
        }
        const int kind = srcImage ? srcImage->FloatKind() : 0;
        if (kind == 2)
            output = MakeGenericFloatImgBuffer(outWidth, outHeight, 1.0f, nullptr, 1);
        else if (kind == 1)
            output = MakeGenericHalfImgBuffer(outWidth, outHeight, 1.0f, nullptr, 1);
        else if (srcImage && srcImage->Is16Bit())
            output = MakeGenericImgBuffer16(outWidth, outHeight, nullptr, 1);
        else
            output = MakeGenericImgBuffer(outWidth, outHeight, nullptr, 1);
    }
    output->SetAlphaMode(1);
    // This reference belongs to the shifter until Run passes it on; if Run is not called, the
    // destructor drops it.
    output->OptAddRef();

    // A null set and an empty set differ. Null means no restriction, while an empty source set
    // rejects every pixel and an empty viewing set passes just those whose ray hits a removal
    // mesh. Empty garbage sets reject nothing.
    if (honorSrc) srcSplines = new ViewShiftSplines(inst, srcObject, srcFrame, 0);
    if (honorView) viewSplines = new ViewShiftSplines(inst, viewObject, viewFrame, 0);
    if (honorGarbage) {
        srcGarbage = new ViewShiftSplines(inst, srcObject, srcFrame, 1);
        viewGarbage = new ViewShiftSplines(inst, viewObject, viewFrame, 1);
    }
    for (const ViewShiftSplines* sp : {srcSplines, viewSplines, srcGarbage, viewGarbage})
        if (sp && sp->failed) {
            messages += "Out of memory for a roto spline's outline: the frame cannot be masked.\n";
            break;
        }

    Tab<Mint> removal, geometry;
    // Hidden and ignored meshes drop out first, so a name in both lists counts as ignored. Removal
    // meshes are kept out of the geometry: they mark where to replace pixels, and the ray goes on
    // to whatever lies behind them.
    for (Mint m = 0, n = inst->NMesh(); m < n; m++) {
        if (!inst->GetMeshShow(m)) continue;
        RString name;
        inst->GetMeshName(m, name);
        if (NameListed(ignoreMeshes, name)) continue;
        if (NameListed(removalMeshes, name))
            removal.Append(m);
        else
            geometry.Append(m);
    }
    if (textureMap) {
        // The count is tested first because geometry[0] exists only when the list is not empty.
        if (geometry.Count() != 1)
            messages += "Must be exactly one mesh for texture map output.";
        else if (!inst->MeshHasTextureCoords(geometry[0]))
            messages += "Mesh does not have required texture coordinates.";
    }

    double viewFov = 0;
    inst->GetObjFOV(viewCamera, viewFrame, viewFov);
    auto viewKind = [&]() -> ViewShiftCache* {
        if (viewVR) return new VRViewShiftCache(inst, viewFrame, viewCamToWorld);
        return new LinearViewShiftCache(inst, viewFrame, viewCamToWorld, viewFov, outAspect);
    };
    if (removal.Count() > 0) {
        removalCache = viewKind();
        removalCache->Build(removal);
    }
    // For a texture map the cache is queried with a position on the texture instead of a viewing
    // ray, so the camera's angle and aspect play no part.
    geometryCache = textureMap ? new LinearViewShiftCache(inst, viewFrame, viewCamToWorld, 0, 1) : viewKind();
    geometryCache->Build(geometry);
    // A cache that lost its facets lets every ray through.
    if (geometryCache->memoryLost || (removalCache && removalCache->memoryLost))
        messages += "Out of memory for the meshes' view cache: the frame cannot be shifted.\n";

    if (honorIllum && inst->NLight() > 0) SetUpIllumination();
}

// Sets a colour gain equal to the viewing light's level divided by the source light's, which
// matches the sampled colours to the lighting of the viewing frame.
void ViewShifter::SetUpIllumination() {
    int srcLight = -1, viewLight = -1;
    for (int n = 0; n < instance->NLight(); n++) {
        if (!instance->GetLightShow(n) || !instance->IsLightIlluminated(n)) continue;
        const ShInt s = instance->GetLightShot(n);
        // Two separate tests, not an else: when both sides use the same shot, one light serves
        // both.
        if (s == srcShot) {
            if (srcLight < 0)
                srcLight = n;
            else
                messages += "Duplicate illuminated lights on source. First used.\n";
        }
        if (s == viewShot) {
            if (viewLight < 0)
                viewLight = n;
            else
                messages += "Duplicate illuminated lights on destination. First used.\n";
        }
    }
    if (srcLight < 0 && viewLight < 0) return;
    int srcAt = srcFrame, viewAt = viewFrame;
    // With a light on one side only, that light at frame 0 stands for the other side. A source
    // light of level 0.8 now and 0.5 at frame 0 gives a gain of 0.5 / 0.8 = 0.625.
    if (viewLight < 0) {
        viewLight = srcLight;
        viewAt = 0;
    } else if (srcLight < 0) {
        srcLight = viewLight;
        srcAt = 0;
    }
    // Weighted mean with the middle channel counted twice: (0.4, 0.6, 0.8) gives 2.4 / 4 = 0.6.
    auto level = [&](int light, int frame) {
        const Vector c = instance->GetLightIllumination(light, frame);
        return (c.x + 2 * c.y + c.z) / 4;
    };
    const double ls = level(srcLight, srcAt), lv = level(viewLight, viewAt);
    // A level of zero on either side counts as 1, which avoids a division by zero and a gain that
    // would turn the frame black.
    const double f = ls != 0 ? 1 / ls : 1;
    illumGain = float(lv != 0 ? lv * f : f);
}

// After Run the output pointer is null and the frame is the caller's; otherwise the unused frame
// is released here.
ViewShifter::~ViewShifter() {
    if (srcImage) srcImage->OptRelease();
    if (output) output->OptRelease();
    delete srcLens;
    delete viewLens;
    delete srcSplines;
    delete viewSplines;
    delete srcGarbage;
    delete viewGarbage;
    delete removalCache;
    delete geometryCache;
}

// Traces one output position back to the source. Each early return leaves transparent black, which
// later steps read as outside the matte. The position may be fractional, since ProcessAA samples
// between pixel centres.
void ViewShifter::ProcessPixel(double x, double y, FRGBA& out) {
    out = FRGBA{0, 0, 0, 0};
    // Maps pixel centres to -1..1 with v growing downwards: at a width of 100, x = 0 gives u =
    // -0.99.
    const double u = 2 * (x + 0.5) / outWidth - 1, v = 2 * (y + 0.5) / outHeight - 1;
    Vector hit;
    if (textureMap) {
        if (!geometryCache->Intersect(Vector((u + 1) / 2, (1 - v) / 2, 1), hit, nullptr)) return;
    } else {
        Vector ray;
        if (viewVR) {
            // The frame spans a full turn across and half a turn down, so its centre looks
            // straight ahead along (0, 0, -1).
            const double t = M_PI * u, p = M_PI / 2 * v;
            ray = Vector(std::cos(p) * std::sin(t), -std::sin(p), -std::cos(t) * std::cos(p));
        } else {
            // The lens distortion is taken out first; the division by focal length and aspect then
            // undoes the projection and turns y upwards again.
            const PoinT q = viewLens->LensRemove(PoinT(u, v), viewFocal, nullptr);
            ray = Normalized(Vector(q.x / viewFocal, -q.y / (viewFocal * outAspect), -1));
        }
        const PoinT uv(u, v);
        Vector ignored;
        // With viewing splines, a pixel counts if it is inside one or its ray hits a removal mesh.
        // Without them, removal meshes alone decide, and with neither the whole frame counts.
        if (viewSplines) {
            if (!viewSplines->Contains(uv) &&
                !(removalCache && removalCache->Intersect(ray, ignored, nullptr)))
                return;
        } else if (removalCache && !removalCache->Intersect(ray, ignored, nullptr)) {
            return;
        }
        if (viewGarbage && viewGarbage->Contains(uv)) return;
        if (!geometryCache->Intersect(ray, hit, nullptr)) return;
    }
    // The hit is in the viewing camera's space, so it goes to the world first and then into the
    // source camera's space.
    const Vector Q = hit * viewCamToWorld * worldToSrc;

    PoinT s;
    if (srcVR) {
        // Inverse of the VR ray above: the direction (0, 0, -1) gives both angles 0 and lands at
        // the image centre (0, 0).
        const double t = std::atan2(Q.x, -Q.z), p = std::atan2(Q.y, std::sqrt(Q.x * Q.x + Q.z * Q.z));
        s = PoinT((t + M_PI) / M_PI - 1, 2 * (M_PI / 2 - p) / M_PI - 1);
    } else {
        // The point is behind the source camera; dividing by its negative depth would mirror it
        // into the picture.
        if (Q.z < 0) return;
        const double k = Q.z != 0 ? 1 / Q.z : 0;
        int ok = 0;
        s = srcLens->LensApply(PoinT(k * Q.x, k * Q.y), srcFocal, &ok);
        if (!ok) return;
    }
    // Tested after the lens distortion has been applied, so the source splines are compared with
    // positions in the image as it was shot.
    if (srcSplines && !srcSplines->Contains(s)) return;
    if (srcGarbage && srcGarbage->Contains(s)) return;

    // Stores the source position instead of a colour, both parts scaled to 0..1 for points inside
    // the image, with the second growing upwards: s.y = -1, the top edge, gives 1. Returning here
    // also keeps the illumination gain away from the coordinates.
    if (uvMap) {
        if (clipMap) {
            s.x = std::min(1.0, std::max(-1.0, s.x));
            s.y = std::min(1.0, std::max(-1.0, s.y));
        }
        out.r = float((s.x + 1) / 2);
        out.g = float(1 - (s.y + 1) / 2);
        out.b = 0;
        out.a = 255;
        return;
    }
    // Inverse of the pixel-centre mapping: s.x = -0.99 at a width of 100 gives column 0. The
    // shot's size is used here, even if the borrowed image is smaller.
    const PoinT px((s.x + 1) / 2 * srcWidth - 0.5, (s.y + 1) / 2 * srcHeight - 0.5);
    SampleSrc(px, &out);
    out.r *= illumGain;
    out.g *= illumGain;
    out.b *= illumGain;
}

// Any value other than 1 to 3 falls back to bilinear sampling.
void ViewShifter::SampleSrc(const PoinT& p, FRGBA* out) {
    switch (interp) {
        case 1:
            Lanc2Fetch(p, out);
            break;
        case 2:
            Lanc3Fetch(p, out);
            break;
        case 3:
            Mitch2Fetch(p, out);
            break;
        default:
            BiFetch(p, out);
            break;
    }
}

void ViewShifter::BiFetch(const PoinT& p, FRGBA* out) {
    *out = FRGBA{0, 0, 0, 0};
    // Non-finite positions must go before the casts below, as converting them to int is undefined.
    if (!srcImage || readWidth <= 0 || readHeight <= 0 || !std::isfinite(p.x) || !std::isfinite(p.y)) return;
    const double flx = std::floor(p.x), fly = std::floor(p.y);
    // Positions up to one pixel outside the image still get the border colour; anything farther
    // stays transparent.
    if (flx < -1 || flx >= srcWidth || fly < -1 || fly >= srcHeight) return;
    int fx = int(flx), fy = int(fly);
    float tx = float(p.x - flx), ty = float(p.y - fly);
    int x0 = fx, y0 = fy;
    // Outside the outer pixel centres the border pixel is taken alone: x = -0.3 has floor -1 and
    // becomes column 0 with weight 0 for its neighbour. At the far side the pair shifts back by
    // one and the second pixel gets full weight.
    if (fx < 0) {
        x0 = 0;
        tx = 0;
    } else if (fx >= srcWidth - 1) {
        x0 = srcWidth - 2;
        tx = 1;
    }
    if (fy < 0) {
        y0 = 0;
        ty = 0;
    } else if (fy >= srcHeight - 1) {
        y0 = srcHeight - 2;
        ty = 1;
    }
    // Keeps reads inside the borrowed image where it is smaller than the shot, and also handles a
    // width of 1, for which x0 comes out as -1.
    auto col = [&](int c) { return std::min(std::max(c, 0), readWidth - 1); };
    auto row = [&](int r) { return std::min(std::max(r, 0), readHeight - 1); };
    const int c0 = col(x0), c1 = col(x0 + 1), r0 = row(y0), r1 = row(y0 + 1);
    FPixel p00, p10, p01, p11;
    srcImage->GetPix(c0, r0, 1, &p00);
    srcImage->GetPix(c1, r0, 1, &p10);
    srcImage->GetPix(c0, r1, 1, &p01);
    srcImage->GetPix(c1, r1, 1, &p11);
    // The weights add up to 1: tx = 0.25 and ty = 0.5 give 0.375, 0.125, 0.375 and 0.125.
    const float w00 = (1 - tx) * (1 - ty), w10 = tx * (1 - ty), w01 = (1 - tx) * ty, w11 = tx * ty;
    out->r = w00 * p00.r + w10 * p10.r + w01 * p01.r + w11 * p11.r;
    out->g = w00 * p00.g + w10 * p10.g + w01 * p01.g + w11 * p11.g;
    out->b = w00 * p00.b + w10 * p10.b + w01 * p01.b + w11 * p11.b;
    if (srcHasAlpha) {
        unsigned char a00, a10, a01, a11;
        srcImage->GetAlpha(c0, r0, 1, &a00);
        srcImage->GetAlpha(c1, r0, 1, &a10);
        srcImage->GetAlpha(c0, r1, 1, &a01);
        srcImage->GetAlpha(c1, r1, 1, &a11);
        out->a = float(RoundAlpha(w00 * a00 + w10 * a10 + w01 * a01 + w11 * a11));
    } else {
        out->a = 255;
    }
}

// Applies a square kernel of taps by taps precomputed weights. The table holds 64 by 64 sub-pixel
// positions, stride floats apart; lead is the number of taps before the sample's own pixel.
void ViewShifter::TableFetch(const PoinT& p, FRGBA* out, const float* table, int taps, int stride, int lead) {
    *out = FRGBA{0, 0, 0, 0};
    if (!srcImage || !table || readWidth <= 0 || readHeight <= 0 || !std::isfinite(p.x) ||
        !std::isfinite(p.y))
        return;
    // Beyond the int range every tap lies outside the image anyway.
    if (std::fabs(p.x) > 1e7 || std::fabs(p.y) > 1e7) return;
    // Positions are rounded to 1/64 pixel: 10.3 becomes 659, which is pixel 10 and fraction 19, so
    // with a lead of 1 the taps cover columns 9 to 12. The shift and mask also agree below zero:
    // -19 is pixel -1 with fraction 45.
    const int X = int(std::rint(64 * p.x)), Y = int(std::rint(64 * p.y));
    const int x0 = (X >> 6) - lead, y0 = (Y >> 6) - lead;
    // Rejects a kernel that misses the image entirely. With 4 taps, a start of -3 still touches
    // column 0.
    const int low = -(taps - 1);
    if (x0 < low || x0 >= srcWidth || y0 < low || y0 >= srcHeight) return;
    const float* w = table + size_t((Y & 63) * 64 + (X & 63)) * size_t(stride);
    // Room for the largest kernel, 6 by 6; a wider one needs larger arrays.
    FPixel px[36];
    unsigned char al[36];
    // Only columns matter here, as each row index is clamped on its own. When the columns fit, a
    // row is read in one call; otherwise border pixels are repeated one by one.
    const bool inside = x0 >= 0 && x0 + taps <= readWidth;
    for (int r = 0; r < taps; r++) {
        const int y = std::min(std::max(y0 + r, 0), readHeight - 1);
        FPixel* dst = px + r * taps;
        unsigned char* adst = al + r * taps;
        if (inside) {
            srcImage->GetPix(x0, y, taps, dst);
            if (srcHasAlpha) srcImage->GetAlpha(x0, y, taps, adst);
        } else {
            for (int c = 0; c < taps; c++) {
                const int x = std::min(std::max(x0 + c, 0), readWidth - 1);
                srcImage->GetPix(x, y, 1, dst + c);
                if (srcHasAlpha) srcImage->GetAlpha(x, y, 1, adst + c);
            }
        }
    }
    if (!srcHasAlpha) std::fill(al, al + taps * taps, 255);
    float a = 0;
    const FPixel c = LancMultF(px, al, &a, w, taps * taps);
    out->r = c.r;
    out->g = c.g;
    out->b = c.b;
    // The filtered alpha is passed on unrounded; ProcessTile clamps it when it stores the pixel.
    out->a = srcHasAlpha ? a : 255;
}

void ViewShifter::Lanc2Fetch(const PoinT& p, FRGBA* out) { TableFetch(p, out, flanc2_filter, 4, 16, 1); }
// Entries are 40 floats apart although 36 are used as weights, so the stride must match the table
// and not the tap count.
void ViewShifter::Lanc3Fetch(const PoinT& p, FRGBA* out) { TableFetch(p, out, flanc3_filter, 6, 40, 2); }
void ViewShifter::Mitch2Fetch(const PoinT& p, FRGBA* out) { TableFetch(p, out, fmitch2_filter, 4, 16, 1); }

// Tiles are numbered row by row: with 4 across, tile 5 starts at (32, 32). Tiles at the right and
// bottom edges are cut to the frame.
void ViewShifter::ProcessTile(int tile) {
    const int x0 = (tile % tilesAcross) * kTile, y0 = (tile / tilesAcross) * kTile;
    const int x1 = std::min(x0 + kTile, outWidth), y1 = std::min(y0 + kTile, outHeight);
    FPixel colours[kTile];
    unsigned char alphas[kTile];
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            FRGBA c;
            ProcessPixel(x, y, c);
            colours[x - x0] = FPixel{c.r, c.g, c.b};
            alphas[x - x0] = (unsigned char)RoundAlpha(c.a);
        }
        output->SetPix(x0, y, x1 - x0, colours);
        output->SetAlpha(x0, y, x1 - x0, alphas);
    }
}

// Lists pixels whose 3 by 3 neighbourhood has both zero and non-zero alpha, so both sides of an
// edge are included. Returns 0 when memory ran out, and Run then skips smoothing and matte
// adjustment; an empty frame counts as success.
int ViewShifter::FindEdges() {
    const int w = outWidth, h = outHeight;
    if (w <= 0 || h <= 0) return 1;
    // An edge pixel left out would keep its hard edge and let the matte
    // adjustment measure from a farther one: without memory no edge is kept.
    auto lost = [&]() {
        edgePixels.Truncate(0);
        messages += "Out of memory for the frame's edge pixels: its edges cannot be smoothed or adjusted.\n";
        return 0;
    };
    std::vector<unsigned char> alpha;
    try {
        alpha.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
        return lost();
    }
    for (int y = 0; y < h; y++) output->GetAlpha(0, y, w, &alpha[size_t(y) * w]);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            bool zero = false, lit = false;
            for (int dy = -1; dy <= 1; dy++) {
                // Neighbours beyond the frame repeat the border pixel, so the frame's border does
                // not count as an edge by itself.
                const int yy = std::min(std::max(y + dy, 0), h - 1);
                for (int dx = -1; dx <= 1; dx++) {
                    const int xx = std::min(std::max(x + dx, 0), w - 1);
                    (alpha[size_t(yy) * w + xx] ? lit : zero) = true;
                }
            }
            if (zero && lit && edgePixels.Append(IPoint(x, y)) < 0) return lost();
        }
    return 1;
}

// Replaces an edge pixel by the mean of a sample grid centred on it: level 1 takes 3 by 3 samples
// at offsets of -1/3, 0 and 1/3, level 3 takes 49.
void ViewShifter::ProcessAA(int x, int y) {
    const int n = 2 * edgeAA + 1;
    double r = 0, g = 0, b = 0, S = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            FRGBA c;
            ProcessPixel(x + double(j - edgeAA) / n, y + double(i - edgeAA) / n, c);
            r += c.r;
            g += c.g;
            b += c.b;
            S += c.a;
        }
    FPixel colour{0, 0, 0};
    // Dividing by the alpha sum keeps missed samples from darkening the colour. If 6 of 9 samples
    // hit with red 0.5 and alpha 255, red is 3 * 255 / 1530 = 0.5, and the alpha becomes 1530 / 9
    // = 170.
    if (S != 0) colour = FPixel{float(r * 255 / S), float(g * 255 / S), float(b * 255 / S)};
    unsigned char a = (unsigned char)std::min(255L, std::lround(S / (n * n)));
    output->SetPix(x, y, 1, &colour);
    output->SetAlpha(x, y, 1, &a);
}

void ViewShifter::AADriver() {
    const int count = edgePixels.Count();
    if (count == 0) return;
    if (!PoolHasThreads()) {
        for (int i = 0; i < count; i++) ProcessAA(edgePixels[i].x, edgePixels[i].y);
        return;
    }
    ViewShifterAATask task(this);
    // The last argument grows with the edge count but stays at 64 or more: 10000 pixels on 8
    // threads give 312.
    task_server->Run(&task, 0, count, std::max(64, count / (4 * task_server->Threads())));
}

// Reads from a private copy while writing the frame, so adjusted pixels do not feed into later
// ones. It runs after smoothing, so the copy holds the smoothed alphas.
void ViewShifter::MatteAdjust() {
    const char* const lost = "Out of memory for the matte's edge points: the matte cannot be adjusted.\n";
    ImgBuffer* copy = MakeThinCopy(output);
    const char* const noCopy = "Out of memory for a copy of the frame: the matte cannot be adjusted.\n";
    if (!copy) {
        messages += noCopy;
        return;
    }
    copy->OptAddRef();
    copy->EnsureOwned();
    copy->EnsureAlphaOwned();
    // A copy that found no memory still borrows the frame's planes: the
    // adjustment would read the pixels it is writing.
    BAFFmt fmt;
    void *framePx = nullptr, *frameAlpha = nullptr, *copyPx = nullptr, *copyAlpha = nullptr;
    output->BAFFInfo(&fmt, &framePx, &frameAlpha);
    copy->BAFFInfo(&fmt, &copyPx, &copyAlpha);
    // Null planes are left out of the comparison, as two missing planes would otherwise look
    // shared.
    if ((framePx && copyPx == framePx) || (frameAlpha && copyAlpha == frameAlpha)) {
        messages += noCopy;
    } else {
        VSMatteAdj adj(copy, output, pullIn, pushOut, edgePixels);
        adj.Run();
        if (adj.failed) messages += lost;
    }
    copy->OptRelease();
}

// Blends the frame over the background reader's image or, without a reader, the viewing shot's
// own. With no image, one of another size, or a frame before the background starts, the frame
// keeps its colours and alpha.
void ViewShifter::CompOverBkg() {
    ImgBuffer* bkg = nullptr;
    if (background) {
        if (viewFrame < backgroundStart) return;
        ReaderControl control;
        control.alphaWanted = 1;
        control.depthCode = 3;
        control.exposure = 0;
        // The reader counts from its own start: viewing frame 110 with a start of 100 asks for
        // image 10.
        bkg = background->GetImage(viewFrame - backgroundStart, control);
    } else {
        bkg = instance->BorrowImage(viewShot, viewFrame, 0);
    }
    if (!bkg) return;
    if (bkg->Wid() == output->Wid() && bkg->Hei() == output->Hei()) {
        const int h = output->Hei(), w = output->Wid();
        auto blend = [&](ParallelTask& task) {
            if (PoolHasThreads())
                task_server->Run(&task, 0, h, 1);
            else
                task.Run(0, h, 0);
        };
        // The frame's pixel kind picks the blend, and the background is read in that same type.
        // Half and full float share one path.
        if (output->FloatKind() != 0) {
            VSCompBkgFlt t(bkg, output, w);
            blend(t);
        } else if (output->Is16Bit()) {
            VSCompBkg16 t(bkg, output, w);
            blend(t);
        } else {
            VSCompBkg8 t(bkg, output, w);
            blend(t);
        }
    }
    bkg->OptRelease();
}

// Hands the finished frame and its reference to the caller, so call it once per shifter:
// afterwards output is null.
ImgBuffer* ViewShifter::Run() {
    if (tileCount > 0) {
        // The cache can demand a single thread, in which case the tiles run in order here even if
        // a pool exists.
        if (!PoolHasThreads() || geometryCache->RunSerial() == 1) {
            for (int t = 0; t < tileCount; t++) ProcessTile(t);
        } else {
            ViewShifterTiles task(this);
            task_server->Run(&task, 0, tileCount, 1);
        }
        // The edges are found once, before smoothing changes the alphas, and both steps use the
        // same list.
        if (edgeAA != 0 || pullIn != 0 || pushOut != 0) {
            if (FindEdges()) {
                if (edgeAA != 0) AADriver();
                if (pullIn != 0 || pushOut != 0) MatteAdjust();
            }
        }
        // Must come last: blending sets the alpha to 255, after which no edge could be found.
        if (overBackground) CompOverBkg();
    }
    ImgBuffer* frame = output;
    output = nullptr;
    return frame;
}
