/*
 * Composes the main window's title afresh from the application's current state, so a changed
 * scene, object or shot shows only once SetMainTitle runs again.
 */
#include "engine/api/main_title.h"

#include <cstdio>

#include "engine/platform/files.h"
#include "engine/platform/window.h"
#include "engine/prefs/pref_factory.h"
#include "engine/scenedb/cvxi.h"

const char* EngineVersionTitle() {
    // Static, so the returned pointer stays valid after the call.
    static const std::string text = std::string("Corvex ") + kEngineVersionText;
    return text.c_str();
}

std::string MainTitleText(CvxI& app) {
    char sceneName[256] = "untitled";
    const char* file = app.fileName;
    if (file && *file) _splitpath(file, nullptr, nullptr, sceneName, nullptr);
    RString camera;
    app.GetObjName(app.activeObj, camera);
    char shotName[260] = "";
    const ShInt shot = app.GetObjShot(app.activeObj);
    // A negative shot leaves the name buffer empty, and the 360VR test below is skipped too.
    if (shot >= 0) app.GetShotName(shot, shotName, sizeof shotName);
    ConvertToDisplayName(shotName, sizeof shotName);
    const char* vr = shot >= 0 && (app.GetShotPreVRMode(shot) & 1) ? " (360VR)" : "";
    const char* cameraName = camera;
    const char* version = EngineVersionTitle();
    // This pass only measures: n leaves out the terminator, so the second call is given n + 1 and
    // its null lands on the string's own.
    const int n = std::snprintf(nullptr, 0, "%s - %s - %s - %s%s", sceneName, version, cameraName, shotName, vr);
    std::string title(size_t(n), '\0');
    std::snprintf(title.data(), size_t(n) + 1, "%s - %s - %s - %s%s", sceneName, version, cameraName, shotName, vr);
    return title;
}

void CvxI::SetMainTitle() { SetWindowText(hMainWindow, MainTitleText(*this).c_str()); }
