/*
 * Sets up and tears down the state a planar tracker step works on. The constructor reads the
 * tracker's settings and the shot's geometry through the engine, and SetupFilters builds the blur
 * tables later, once a reduction is chosen. Trial slots are raw aligned memory, so they go back
 * through FreeTrialBest and not through delete.
 */
#include "engine/planar/zplanar.h"

#include <cstdlib>
#include <new>

#include "engine/planar/zp_image.h"
#include "engine/scenedb/cvxi.h"

PlanarTrialBest* NewTrialBest(int n) {
    if (n < 1) n = 1;
    // aligned_alloc wants a size that is a multiple of the alignment, which the 128-byte slot
    // gives for any n.
    void* p = std::aligned_alloc(64, sizeof(PlanarTrialBest) * size_t(n));
    if (!p) return nullptr;
    std::memset(p, 0, sizeof(PlanarTrialBest) * size_t(n));
    auto* slots = static_cast<PlanarTrialBest*>(p);
    for (int i = 0; i < n; i++) {
        slots[i].fom = 1e10;
        slots[i].trial = -1;
    }
    return slots;
}

void FreeTrialBest(PlanarTrialBest* slots, int n) {
    if (!slots) return;
    for (int i = 0; i < n; i++) delete slots[i].scratch;
    std::free(slots);
}

ZPlanar::ZPlanar(CvxI* engine, TkInt t) : app(engine), tracker(t) {
    motionType = app->GetPlanarMotionType(t);
    is3D = motionType & 0x01;
    channel = app->GetPlanarChannel(t);
    lighting = app->GetPlanarLighting(t);
    detail = app->GetPlanarDetail(t);
    autoMaskMode = app->EnableAutoMask(t);
    alphaPolarity = app->GetPlanarAlphaPolarity(t);
    center = app->GetPlanarCenter(t);
    camera = app->GetObjParent(app->GetTrackerObject(t));
    shot = app->GetTrackerShot(t);
    app->GetDim(shot, width, height);
    aspect = app->GetShotAspect(shot);
    // Written as a negated test so that NaN is replaced too.
    if (!(aspect > 0)) aspect = width > 0 && height > 0 ? double(width) / height : 1;
    invAspect = 1 / aspect;
    pixAspect = app->GetShotPixAspect(shot);
    if (!(pixAspect > 0)) pixAspect = 1;
}

ZPlanar::~ZPlanar() {
    delete[] filterX;
    delete[] filterY;
    // A "low" member may be its full-size partner itself.
    auto pair = [](ZPImage*& full, ZPImage*& low) {
        if (low != full) delete low;
        delete full;
        full = low = nullptr;
    };
    pair(fullMask, lowMask);
    pair(refImage, refImageLow);
    pair(refWarped, refWarpedLow);
    pair(wholeWarped, wholeWarpedLow);
    pair(curImage, curImageLow);
}

void ZPlanar::SetupFilters(int reduction) {
    // At reduction 4 both sigmas start at 2.6; a pixel aspect of 2 makes sx 1.3, and one of 0.5
    // makes sy 1.3.
    double sx = 0.65 * reduction, sy = 0.65 * reduction;
    if (pixAspect < 1)
        sy *= pixAspect;
    else if (pixAspect > 1)
        sx /= pixAspect;
    delete[] filterX;
    delete[] filterY;
    filterX = ZGaussHCoef(sx, &filterHalfX);
    filterY = ZGaussHCoef(sy, &filterHalfY);
}
