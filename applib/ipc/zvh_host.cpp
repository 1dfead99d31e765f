/*
 * Copies single values out of the current call's record into the caller's references, so these
 * queries make no round trip, and each one returns eStatus_OK, even for a zero size.
 */
#include "applib/ipc/zvh_host.h"

M_Status ZVHHost::getFPS(float& fps) const {
    fps = callContext().fps;
    return eStatus_OK;
}

M_Status ZVHHost::getPixelAspect(float& aspect) const {
    aspect = callContext().pixelAspect;
    return eStatus_OK;
}

M_Status ZVHHost::getCurrWidth(int& width) const {
    width = callContext().currentWidth;
    return eStatus_OK;
}

M_Status ZVHHost::getCurrHeight(int& height) const {
    height = callContext().currentHeight;
    return eStatus_OK;
}

M_Status ZVHHost::getTrim(int& in, int& out) const {
    in = callContext().trimIn;
    out = callContext().trimOut;
    return eStatus_OK;
}
