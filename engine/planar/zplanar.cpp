#include "engine/planar/zplanar.h"

#include "engine/planar/zp_image.h"

ZPlanar::~ZPlanar() {
    delete[] filterX;
    delete[] filterY;
}

void ZPlanar::SetupFilters(int reduction) {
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
