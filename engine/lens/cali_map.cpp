#include "engine/lens/cali_map.h"

#include <cmath>

#include "engine/images/frame_desc.h"
#include "engine/lens/solver_lens_engine.h"

CaliMap* CaliManager::GetBaseMap(const RString&) { return nullptr; }

PoinT CaliMap::LensApply(PoinT p, double aspect, int* ok) {
    double r = std::sqrt(aspect * p.x * aspect * p.x + p.y * p.y);
    if (ok) *ok = 1;
    return p * RadialApply(r);
}

PoinT CaliMap::LensRemove(PoinT p, double aspect, int* ok) {
    double r = std::sqrt(aspect * p.x * aspect * p.x + p.y * p.y);
    double g = 1;
    int res = RadialRemove(r, &g);
    if (ok) *ok = res;
    return p * g;
}

PoinT NullLensCali::LensApply(PoinT p, double, int* ok) {
    if (ok) *ok = 1;
    return p;
}

PoinT NullLensCali::LensRemove(PoinT p, double, int* ok) {
    if (ok) *ok = 1;
    return p;
}

QuadLensCali::QuadLensCali(double limit, double k2) : k2(k2) {
    radiusLimit = limit;
    if (k2 < 0) {
        turnRadius = std::sqrt(-1 / (3 * k2));
        saturation = 0.99 * turnRadius * (1 + k2 * turnRadius * turnRadius);
    }
}

PoinT QuadLensCali::LensApply(PoinT p, double aspect, int* ok) {
    if (ok) *ok = 1;
    return p * (1 + k2 * (aspect * p.x * aspect * p.x + p.y * p.y));
}

int QuadLensCali::RadialRemove(double r, double* factor) {
    if (r <= 0) {
        *factor = 1;
        return r == 0 ? 1 : 0;
    }
    if (k2 < 0 && r >= saturation) {
        *factor = turnRadius / r;
        return 1;
    }
    double u = r;
    for (int i = 0; i < 20; i++) {
        double err = r - u * (1 + k2 * u * u);
        if (std::fabs(err) < 1e-10) {
            *factor = u / r;
            return 1;
        }
        u += err / (1 + 3 * k2 * u * u);
    }
    *factor = u / r;
    return 0;
}

PoinT VScaleLensCali::LensApply(PoinT p, double, int* ok) {
    if (ok) *ok = 1;
    return {p.x, p.y * invVs};
}

PoinT VScaleLensCali::LensRemove(PoinT p, double, int* ok) {
    if (ok) *ok = 1;
    return {p.x, p.y * vs};
}

SolverLensEngCali::~SolverLensEngCali() { delete engine; }

int SolverLensEngCali::IsIdentity(int) { return model.IsDistorted() ? 0 : 1; }

PoinT SolverLensEngCali::LensApply(PoinT p, double, int* ok) {
    if (!engine) return {0, 0};
    return engine->LensApply(p, focalScale, ok);
}

PoinT SolverLensEngCali::LensRemove(PoinT p, double, int* ok) {
    if (!engine) return {0, 0};
    return engine->LensRemove(p, focalScale, ok);
}

void SolverLensEngCali::PrepareForAspect(double aspect) {
    delete engine;
    engine = new SolverLensEngine(model, aspect);
}

CaliMap* CaliManager::NullMap() {
    // Built on first use and held for the life of the process.
    static CaliMap* shared = [] {
        CaliMap* m = new NullLensCali;
        m->AddRef();
        return m;
    }();
    return shared;
}

CaliMap* CaliManager::GetCaliMap(const FrameDesc& fd, double fov, double radius) {
    if (fd.lensMap) return fd.lensMap;
    if (fd.lensType != 1) {
        SolverLensModel m;
        m.lensType = fd.lensType;
        const int n = fd.advLensParms.Count() < 23 ? fd.advLensParms.Count() : 23;
        for (int p = 0; p < n; p++) m.advParm[p] = fd.advLensParms[p];
        m.advParm[23] = fd.squeeze;
        return new SolverLensEngCali(m, 1 / std::tan(fov / 2));
    }
    const double limit = radius * 1.05;
    const double k2 = fd.distort, k3 = fd.cubic, k4 = fd.quartic;
    if (fd.vScale == 1 && fd.eccSquare == 1) {
        if (k4 == 0 && k3 == 0) return k2 == 0 ? NullMap() : new QuadLensCali(limit, k2);
        return nullptr;
    }
    if (k2 == 0 && k3 == 0 && k4 == 0) return new VScaleLensCali(fd.vScale);
    return nullptr;
}

const char* CaliManager::NoMapReason(const FrameDesc& fd) {
    if (fd.lensMap || fd.lensType != 1) return nullptr;
    const bool distorts = fd.distort != 0 || fd.cubic != 0 || fd.quartic != 0;
    if (fd.vScale == 1 && fd.eccSquare == 1) {
        if (fd.cubic == 0 && fd.quartic == 0) return nullptr;
        return "no distortion map can be built yet for a lens with a cubic or quartic term";
    }
    if (!distorts) return nullptr;
    return "no distortion map can be built yet for a lens with a vertical scale or eccentricity together "
           "with distortion";
}
