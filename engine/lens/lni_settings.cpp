// A lens preset's SETTINGS section applied to a shot.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/lens/cali_manager.h"
#include "engine/platform/loggia.h"
#include "engine/platform/xmlnode.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kDegToRad = 0.017453292519943295;
// A preset is outside text: an output side past this many pixels is no
// frame the preprocessor can prepare in reasonable time and memory.
constexpr int kMaxOutputSide = 16384;
// Padding per edge, as a fraction of the frame: a padded frame stays within
// four frames a side.
constexpr double kMaxPadding = 1.5;
constexpr double kMinOutAspect = 0.01, kMaxOutAspect = 100;

// The whole text as one base-10 integer (spaces around it allowed).
bool WholeInt(const char* text, long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') end++;
    return *end == 0;
}

void Refused(const char* preset, const char* tag, const char* text, const char* why) {
    if (!loggia) return;
    RString msg;
    msg.SPrintf("Lens preset %s: %s \"%s\" refused: %s.", preset, tag, text, why);
    loggia->ReportLogged(msg);
}

}  // namespace

int ShotAccess::UpdatePreprocessorFromCaliMap(ShInt s, const char* preset) {
    if (!preset || !*preset) return 0;
    CvxI& app = App();
    RString path;
    // A name from the scene opens nothing outside the preset folders.
    if (!cali_manager || !cali_manager->GetPresetFile(preset, path))
        path = CaliManager::ResolvePresetName(preset);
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
        // A value that is no finite number would spread through every frame.
        static const char* const kReals[] = {"fov",     "camfov", "quadratic", "cubic",
                                             "quartic", "bpw",    "scale"};
        bool real = false;
        for (const char* r : kReals) real = real || std::strcmp(tag, r) == 0;
        if (real && !std::isfinite(d)) {
            Refused(preset, tag, text, "not a finite number");
            continue;
        }
        // A field of view of 0 or a zoom of 0 leaves no pixel in any prepared
        // frame (and an infinite focal length in the camera); one of 180
        // degrees or more has no focal length at all.
        const bool angle = std::strcmp(tag, "fov") == 0 || std::strcmp(tag, "camfov") == 0;
        if (angle && !(d > 0 && d < 180)) {
            Refused(preset, tag, text, "a field of view is more than 0 and less than 180 degrees");
            continue;
        }
        if (std::strcmp(tag, "scale") == 0 && !(d > 0)) {
            Refused(preset, tag, text, "a scale is a zoom of more than 0");
            continue;
        }
        // A preset in millimetres measures its radii on the back plate.
        if (std::strcmp(tag, "bpw") == 0 && !(d > 0)) {
            Refused(preset, tag, text, "a back-plate width is more than 0");
            continue;
        }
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
        } else if (std::strcmp(tag, "outhres") == 0 || std::strcmp(tag, "outvres") == 0) {
            long side = 0;
            if (!WholeInt(text, side) || side < 0 || side > kMaxOutputSide) {
                RString why;
                why.SPrintf("an output size is a whole number of pixels from 0 to %d", kMaxOutputSide);
                Refused(preset, tag, text, why);
            } else if (tag[3] == 'h') {
                app.SetGyroOutHRes(s, int(side));
            } else {
                app.SetGyroOutVRes(s, int(side));
            }
        } else if (std::strcmp(tag, "outaspect") == 0) {
            if (d != 0 && !(d >= kMinOutAspect && d <= kMaxOutAspect))
                Refused(preset, tag, text, "an output aspect is 0 (the source's) or from 0.01 to 100");
            else
                app.SetGyroOutAspect(s, d);
        } else if (std::strcmp(tag, "padding") == 0) {
            double x0 = 1e30, x1 = -1e30, y0 = 1e30, y1 = -1e30;
            const int got = std::sscanf(text, "%lg %*g %lg %lg %*g %lg", &x0, &x1, &y0, &y1);
            bool fits = got == 4;
            for (double v : {x0, x1, y0, y1}) fits = fits && v >= 0 && v <= kMaxPadding;
            if (!fits) {
                RString why;
                why.SPrintf("padding is six numbers, the four used each from 0 to %g of the frame",
                            kMaxPadding);
                Refused(preset, tag, text, why);
            } else {
                app.SetShotPrePad(s, DRect{x0, y0, x1, y1});
            }
        }
    }
    doc->Release();
    return 1;
}
