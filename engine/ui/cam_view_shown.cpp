/*
 * Tells whether a listed camera view's stored shot equals the given one.
 */
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"

int CvxI::IsShotInCamView(ShInt s) {
    Tab<CamView*> views;
    CamViewList(views);
    for (CamView* v : views)
        if (v->shot == s) return 1;
    return 0;
}
