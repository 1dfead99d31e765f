#pragma once
// A neutral description of a source of the given aspect for the
// preprocessor tests: no pad, no lens, the whole frame as region, no
// subsampling, no stabilizer; tests change its fields.

#include "engine/images/frame_desc.h"
#include "engine/scenedb/cvxi.h"

namespace preptest {

inline FrameDesc NeutralFrameDesc(CvxI& app, double aspect) {
    FrameDesc fd(app, 0, 0, kFrameDescFull);
    fd.srcAspect = fd.outAspect = aspect;
    fd.pad = DRect{0, 0, 0, 0};
    fd.roi = DRect{0, 0, 1, 1};
    fd.subsample = 1;
    fd.outWidth = fd.outHeight = 0;
    fd.preApply = 0;
    fd.distort = fd.cubic = fd.quartic = 0;
    fd.vScale = fd.eccSquare = fd.scale = 1;
    fd.lensType = 1;
    fd.vrMode = 0;
    fd.stabModeFlag = 0;
    fd.firstField.Clear();
    fd.secondField.Clear();
    return fd;
}

}  // namespace preptest
