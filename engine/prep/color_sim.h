#pragma once
// ColorSim: the preprocessor's colour steps of one shot at one frame (levels
// with gamma and exposure, saturation and hue, the five colour curves) as a
// mapping of single colours, so that ShotAccess::WriteCubeMap can sample it
// into a ".cube" table that another program applies to reproduce the look.

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

class ColorSim {
public:
    ColorSim(CvxI& app, ShInt shot, int frame);
    ColorSim(const ColorSim&) = delete;
    ColorSim& operator=(const ColorSim&) = delete;

    // Levels, gamma and gain of one channel.
    double Mono(double x) const;
    // Tone, colour, then curves; clamped to the curve range only when the
    // curves are on.
    Vector Mapped(const Vector& rgb) const;

    double low = 0, mid = 0.5, high = 1;
    double saturation = 1;
    double hue = 0;  // radians
    double exposure = 0;
    unsigned int curveMode = 0;
    double curveRange[4] = {0, 0, 1, 1};  // x0, y0, x1, y1
    Tab<double> curveX[5], curveY[5];
    Tab<double> curveD2[5];
    double gain = 1;
    double midNorm = 0.5;
    double gamma = 1;
    double invRange = 1;
    double hueCos = 1, hueSin = 0;
    int32_t levelsOn = 0;
    int32_t toneOn = 0;
    int32_t colourOn = 0;
    int32_t curvesOn = 0;

private:
    double Curve(int c, double t) const;
};
