#pragma once
// Lens preset files (".lni"): XML text, one element per line, the radial
// curve as "sample" elements of an undistorted radius "rin" and its
// distorted radius "rout" (half image heights, the horizontal offset scaled
// by the aspect; millimetres on the back plate when the root's "mm" is set).

#include <vector>

#include "engine/platform/rstring.h"
#include "engine/scene/handles.h"

// Escapes text for an XML attribute or element: the five markup characters
// as named entities, control bytes (but tab, line feed and carriage return)
// and byte 127 as "&#N;"; every other byte, UTF-8 included, passes.
void XMLEntities(const char* text, RString& out);

// The largest radius, undistorted or distorted, a preset's sample may hold:
// a million half image heights is past any lens, and the spline through
// values far larger is no longer sound arithmetic.
constexpr double kMaxPresetRadius = 1e6;

struct LniSample {
    double rin = 0, rout = 0;
};

// What the lens calibration tool writes into a preset: the calibration
// description, the shot settings that go with it, and the curve.
struct LniCalibration {
    // Info
    int lensType = 0;
    int distoType = 0;
    double outFovDeg = 0;
    double outAspect = 0;
    double u0 = 0, v0 = 0;
    double tx = 0, ty = 0;
    double fov = 0;
    double radius = 0;
    double quadratic = 0, cubic = 0, quartic = 0;
    double rms = 0;
    // SETTINGS
    double setFovDeg = 0;
    double setQuadratic = 0, setCubic = 0, setQuartic = 0;
    double backPlateWidth = 0;
    double scale = 1;
    int resample = 0;  // the stabilizer mode's bit 0x80
    int outWidth = 0, outHeight = 0;
    double setOutAspect = 0;
    DRect padding;  // corners (left, top) and (right, bottom)
    // DATA, in increasing rin
    std::vector<LniSample> samples;
};

// Writes the preset in the calibration tool's layout, then tells the preset
// manager that the preset of that title is stale and rereads the file into
// its list. 1 when the file was written without error.
int WriteLNI(const char* path, const char* title, const LniCalibration& lens);
