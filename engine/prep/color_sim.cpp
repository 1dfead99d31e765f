#include "engine/prep/color_sim.h"

#include <cmath>
#include <cstdio>

#include "engine/images/checked_size.h"
#include "engine/images/file_bytes.h"
#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"
#include "engine/platform/spline.h"
#include "engine/prep/color_curves.h"
#include "engine/prep/color_map.h"
#include "engine/scenedb/cvxi.h"

namespace {

double Clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

ColorSim::ColorSim(CvxI& app, ShInt shot, int frame) {
    // The frame counts images. On a shot of two fields a frame the prepared
    // image reads its keyed colour settings at the source frame (half the
    // index) but its curves at the index itself: the table follows it, or it
    // would give another frame's look.
    const int interlace = app.GetShotIntlc(shot);
    const int source = interlace == 1 || interlace == 2 ? frame >> 1 : frame;
    app.GetShotPreLevel(shot, source, low, mid, high);
    saturation = app.GetShotPreColor(shot, source);
    hue = app.GetShotPreHue(shot, source) * 0.017453292519943295;
    exposure = app.GetShotPreExposure(shot, source);
    curveMode = static_cast<unsigned>(app.GetShotPreKurveMode(shot)) & 0x1F;
    const DRect r = app.GetShotPreKurveRange(shot);
    curveRange[0] = r.left;
    curveRange[1] = r.top;
    curveRange[2] = r.right;
    curveRange[3] = r.bottom;
    for (int c = 0; c < 5; c++) {
        if (!(curveMode & (1u << c))) continue;
        app.GetShotPreKurveCPs(shot, c, frame, curveX[c], curveY[c]);
        const int n = curveX[c].Count() < curveY[c].Count() ? curveX[c].Count() : curveY[c].Count();
        curveX[c].SetCount(n);
        curveY[c].SetCount(n);
        curveD2[c].SetCount(n);
        if (n > 0) splineMixed(curveX[c].Addr(0), curveY[c].Addr(0), n, curveD2[c].Addr(0));
    }
    gain = static_cast<float>(std::pow(2.0, exposure * 0.5));
    midNorm = (mid - low) / (high - low);
    gamma = -std::log(2.0) / std::log(midNorm);
    invRange = 1 / (high - low);
    hueCos = std::cos(hue);
    hueSin = std::sin(hue);
    levelsOn = low != 0 || mid != 0.5 || high != 1;
    toneOn = levelsOn || exposure != 0;
    colourOn = saturation != 1 || hue != 0;
    curvesOn = curveMode != 0;
}

double ColorSim::Curve(int c, double t) const {
    const int n = curveX[c].Count();
    // A curve without control points passes its input through.
    return n ? splint(curveX[c].Addr(0), curveY[c].Addr(0), curveD2[c].Addr(0), n, t) : t;
}

double ColorSim::Mono(double x) const {
    double r = (x - low) * invRange;
    if (r <= 0)
        r = 0;
    else if (gamma != 1)
        r = std::exp(gamma * std::log(r));
    r *= gain;
    if (r > 1 && levelsOn) r = 1;
    return r;
}

Vector ColorSim::Mapped(const Vector& rgb) const {
    double R = rgb.x, G = rgb.y, B = rgb.z;
    if (toneOn) {
        R = Mono(R);
        G = Mono(G);
        B = Mono(B);
    }
    if (colourOn) {
        const double Y = 0.299 * R + 0.587 * G + 0.114 * B;
        const double cb = 0.564 * (B - Y), cr = 0.713 * (R - Y);
        double cb2 = (hueCos * cb - hueSin * cr) * saturation;
        double cr2 = (hueSin * cb + hueCos * cr) * saturation;
        const double len2 = cb2 * cb2 + cr2 * cr2;
        if (len2 > 0.5) {
            const double len = std::sqrt(len2);
            cb2 /= len;
            cr2 /= len;
        }
        cb2 = Clamp(cb2, -0.5, 0.5);
        cr2 = Clamp(cr2, -0.5, 0.5);
        R = Clamp(Y + 1.403 * cr2, 0, 1);
        G = Clamp(Y - 0.344 * cb2 - 0.714 * cr2, 0, 1);
        B = Clamp(Y + 1.773 * cb2, 0, 1);
    }
    if (curvesOn) {
        if (curveMode & kKurveRed) R = Curve(1, R);
        if (curveMode & kKurveGreen) G = Curve(2, G);
        if (curveMode & kKurveBlue) B = Curve(3, B);
        ToneColour<double>(static_cast<int>(curveMode), R, G, B,
                           [this](int c, double t) { return Curve(c, t); });
        R = Clamp(R, curveRange[1], curveRange[3]);
        G = Clamp(G, curveRange[1], curveRange[3]);
        B = Clamp(B, curveRange[1], curveRange[3]);
    }
    return Vector(R, G, B);
}

int ShotAccess::WriteCubeMap(ShInt shot, int frame, int size, const char* path) {
    if (!path) return 0;
    // The grid step is 1 / (size - 1): a single entry has no input values.
    if (size < 2) {
        if (loggia) {
            RString msg;
            msg.SPrintf("WriteCubeMap: a table needs at least 2 entries, not %d", size);
            loggia->ReportError(msg);
        }
        return 0;
    }
    ColorSim sim(static_cast<CvxI&>(*this), shot, frame);
    // A 1-D table samples grey only: anything that changes colour apart from
    // grey (saturation, hue, the master and saturation curves) needs the grid.
    const bool grid = sim.saturation != 1 || sim.hue != 0 || (sim.curveMode & (kKurveMaster | kKurveSat));
    const long long count = checked_size::Product({size, grid ? size : 8, grid ? size : 1});
    if (count < 0) {
        if (loggia) {
            RString msg;
            msg.SPrintf("WriteCubeMap: a table of size %d has more entries than can be counted", size);
            loggia->ReportError(msg);
        }
        return 0;
    }
    // Larger tables are refused by ".cube" readers (the engine's own among
    // them), and a grid of a script's stray size would take days to sample.
    if (grid ? size > kColorMapMaxGrid : count > kColorMapMaxCurve) {
        if (loggia) {
            RString msg;
            if (grid)
                msg.SPrintf(
                    "WriteCubeMap: a 3-D table of size %d has more than the %d entries a side that table "
                    "readers take; no table written to %s",
                    size, kColorMapMaxGrid, path);
            else
                msg.SPrintf(
                    "WriteCubeMap: a 1-D table of size %d has %lld entries, more than the %d that table "
                    "readers take; no table written to %s",
                    size, count, kColorMapMaxCurve, path);
            loggia->ReportError(msg);
        }
        return 0;
    }
    const double step = 1.0 / (size - 1);
    // Entry i of the table: red runs fastest through the grid; the curve
    // samples grey from 0 to 1.
    auto input = [&](long long i) {
        if (grid) {
            const int r = int(i % size), g = int(i / size % size), b = int(i / size / size);
            return Vector(r * step, g * step, b * step);
        }
        const double v = static_cast<double>(i) / (count - 1);
        return Vector(v, v, v);
    };
    // Degenerate settings (levels with high at low, a mid level at either
    // end, an exposure past double range) map some inputs to NaN or infinity,
    // which no table reader takes: refused before the file is touched.
    for (long long i = 0; i < count; i++) {
        const Vector in = input(i), m = sim.Mapped(in);
        if (std::isfinite(m.x) && std::isfinite(m.y) && std::isfinite(m.z)) continue;
        if (loggia) {
            RString msg;
            msg.SPrintf(
                "WriteCubeMap: the colour settings of shot %d at frame %d map (%g, %g, %g) to a value that "
                "is not a number; no table written to %s",
                int(shot), frame, in.x, in.y, in.z, path);
            loggia->ReportError(msg);
        }
        return 0;
    }
    // The table takes the place of one already there only once all of it is
    // written: a full disk part way keeps the old table, not a cut one.
    file_bytes::ReplacingFile out(path);
    FILE* f = out.get();
    if (!f) return 0;
    std::fprintf(f, grid ? "LUT_3D_SIZE %lld\n" : "LUT_1D_SIZE %lld\n", grid ? 1LL * size : count);
    for (long long i = 0; i < count; i++) {
        const Vector m = sim.Mapped(input(i));
        std::fprintf(f, "%.5f %.5f %.5f\n", m.x, m.y, m.z);
    }
    // A short write (a full disk) is a failure, not a table.
    if (!out.Commit()) {
        if (loggia) {
            RString msg;
            msg.SPrintf("WriteCubeMap: could not write %s", path);
            loggia->ReportError(msg);
        }
        return 0;
    }
    return 1;
}
