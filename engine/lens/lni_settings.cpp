// A lens preset's SETTINGS section applied to a shot.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/lens/cali_manager.h"
#include "engine/platform/xmlnode.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kDegToRad = 0.017453292519943295;

}  // namespace

int ShotAccess::UpdatePreprocessorFromCaliMap(ShInt s, const char* preset) {
    if (!preset || !*preset) return 0;
    CvxI& app = App();
    RString path;
    // A name from the scene opens nothing outside the preset folders.
    if (!cali_manager || !cali_manager->GetPresetFile(preset, path)) path = CaliManager::ResolvePresetName(preset);
    if (path.Len() == 0) return 0;
    RString ext;
    path.SplitPath(nullptr, nullptr, nullptr, &ext);
    if (std::strcmp(ext, ".lni") != 0) return 0;
    XMLNode* doc = new XMLNode;
    if (!doc->ReadFile(path)) {
        doc->Release();
        return 0;
    }
    XMLNode* root = doc->name.Len() > 0 ? doc : nullptr;
    for (int i = 0; !root && i < doc->ChildCount(); i++)
        if (doc->Child(i)->name.Len() > 0) root = doc->Child(i);
    const int at = root && std::strcmp(root->name, "Lens") == 0 ? root->FindChild("SETTINGS") : -1;
    if (at < 0) {
        doc->Release();
        return 0;
    }
    XMLNode* settings = root->Child(at);
    const int F = app.GetShotStart(s);
    for (int c = 0; c < settings->ChildCount(); c++) {
        XMLNode* n = settings->Child(c);
        const char* tag = n->name;
        const char* text = n->value;
        const double d = std::strtod(text, nullptr);
        const int i = int(std::strtol(text, nullptr, 10));
        if (std::strcmp(tag, "fov") == 0) {
            app.SetGyroFixFOV(s, F, d * kDegToRad);
        } else if (std::strcmp(tag, "camfov") == 0) {
            const Pint cam = app.GetShotCamera(s);
            if (cam >= 0) {
                app.SetObjSeedFOV(cam, F, d * kDegToRad, kKeySet);
                app.SetObjSeedFOVKeyType(cam, F, 2);
                app.SetObjLensMode(cam, 0);
                app.CalcFOVSpline(cam, 1, 1);
            }
        } else if (std::strcmp(tag, "quadratic") == 0) {
            app.SetShotPreDistort(s, F, d);
        } else if (std::strcmp(tag, "cubic") == 0) {
            app.SetShotPreCubic(s, F, d);
        } else if (std::strcmp(tag, "quartic") == 0) {
            app.SetShotPreQuartic(s, F, d);
        } else if (std::strcmp(tag, "bpw") == 0) {
            app.SetShotBackPlateWidth(s, d);
        } else if (std::strcmp(tag, "scale") == 0) {
            app.SetGyroFixScale(s, F, d);
        } else if (std::strcmp(tag, "resample") == 0) {
            app.SetGyroMode(s, (app.GetGyroMode(s) & ~0x80) | i);
        } else if (std::strcmp(tag, "outhres") == 0) {
            app.SetGyroOutHRes(s, i);
        } else if (std::strcmp(tag, "outvres") == 0) {
            app.SetGyroOutVRes(s, i);
        } else if (std::strcmp(tag, "outaspect") == 0) {
            app.SetGyroOutAspect(s, d);
        } else if (std::strcmp(tag, "padding") == 0) {
            double x0 = 1e30, x1 = -1e30, y0 = 1e30, y1 = -1e30;
            std::sscanf(text, "%lg %*g %lg %lg %*g %lg", &x0, &x1, &y0, &y1);
            app.SetShotPrePad(s, DRect{x0, y0, x1, y1});
        }
    }
    doc->Release();
    return 1;
}
