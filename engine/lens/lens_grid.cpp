#include "engine/lens/lens_grid.h"

#include <cmath>

#include "engine/scenedb/cvxi.h"

LensGrid::LensGrid(CvxI* a, LensGridArgs& args)
    : app(a),
      object(args.object),
      passMode(args.passMode),
      quartic(args.quartic),
      fixedCentre(args.fixedCentre),
      quarticFlag(args.quartic != 0 ? 1 : 0),
      writePresetFlag(args.writePreset),
      presetTitle(args.presetTitle),
      presetPath(args.presetPath),
      refFrame(args.refFrame) {
    shot = app->GetObjShot(object);
    aspect = app->GetShotAspect(shot);
    firstFrame = app->GetShotStart(shot);
    lastFrame = app->GetShotEnd(shot);
    app->GetDim(shot, width, height);
    // gk = (A^2 + 1)^(-k/2): powers of one over the centre-to-corner distance.
    g2 = 1 / (aspect * aspect + 1);
    g1 = std::sqrt(g2);
    g3 = g2 * g1;
    g4 = g2 * g2;
    g5 = g4 * g1;
    g6 = g4 * g2;
}

LensGrid::~LensGrid() = default;
