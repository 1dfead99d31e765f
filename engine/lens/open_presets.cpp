// The lens presets an opened scene names: each shot's preset is looked up by
// its name inside the preset folders, so that a scene moved to another user
// (or an older scene naming its preset by an absolute path) finds the same
// file there; one that cannot be had is reported and set aside together with
// what it brought to the shot.

#include <cmath>

#include "engine/lens/cali_manager.h"
#include "engine/lens/lens_presets.h"
#include "engine/platform/loggia.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kGyroStabilises = 0x01 | 0x02;  // pan and tilt, roll
constexpr int kAllKeys = 8;

// A preset's padding centres and widens the frame for its distortion, and
// the zoom fills the frame that distortion left: without the lens both only
// spoil the frame. The zoom is the stabiliser's fix scale, which is the
// lens's alone when the stabiliser does not stabilise.
void SetAsidePreset(CvxI& app, ShInt shot) {
    app.SetShotPreLensName(shot, RString(""));
    app.SetShotPrePad(shot, DRect());
    if (app.GetGyroMode(shot) & kGyroStabilises) return;
    const double zoom = app.GetGyroFixScale(shot, app.GetShotStart(shot));
    if (!(zoom > 0) || !std::isfinite(zoom) || zoom == 1) return;
    app.DeleteGyroFixScaleKey(shot, 0, kAllKeys);
    app.SetGyroFixScale(shot, 0, 1);
    // The zoomed frame's back plate was the lens's; the whole plate returns.
    app.SetShotBackPlateWidth(shot, app.GetShotBackPlateWidth(shot) * zoom);
}

}  // namespace

int ResolveShotPresets(CvxI& app) {
    int setAside = 0;
    for (ShInt shot = 0; shot < app.GetCount(kClassShot); shot++) {
        RString stored;
        app.GetShotPreLensName(shot, stored);
        if (stored.Len() == 0) continue;
        const RString name = CaliManager::FindPresetName(stored);
        CaliMap* map = name.Len() > 0 && cali_manager ? cali_manager->GetBaseMap(name) : nullptr;
        if (map) {
            map->Release();
            if (!(name == stored)) app.SetShotPreLensName(shot, name);
            continue;
        }
        setAside++;
        if (loggia) {
            Tab<RString*> folders;
            CaliManager::PresetFolders(folders);
            RString listed, shotName, text;
            for (RString* f : folders) {
                if (listed.Len() > 0) listed += ", ";
                listed += *f;
                delete f;
            }
            app.GetShotName(shot, shotName);
            text.SPrintf(
                "Shot %s: its lens preset %s %s in the preset folders (%s): the shot is prepared without it, "
                "its padding and its zoom.",
                static_cast<const char*>(shotName), static_cast<const char*>(stored),
                name.Len() > 0 ? "does not read" : "cannot be found", static_cast<const char*>(listed));
            loggia->ReportError(text);
        }
        SetAsidePreset(app, shot);
    }
    return setAside;
}
