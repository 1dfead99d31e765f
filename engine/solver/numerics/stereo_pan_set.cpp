// Re-placing the cameras of a stereo shot pair so that their relative pose
// shows the wanted six stereo values, on the regular scene.

#include <algorithm>

#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/stereo_geometry.h"

namespace {

// The wanted value of each channel: the keyed channel value or the actual
// one, by the value source (< 0 all keyed, > 0 Known channels keyed, 0 all
// but As-Is channels keyed).
void WantedValues(CvxI& app, ShInt Ls, int f, int valueSource, const double actual[6], double v[6]) {
    for (int ch = 0; ch < 6; ch++) {
        const int mode = app.GetShotStereoChanMode(ch, Ls);
        const bool keyed = valueSource < 0 || (valueSource > 0 ? mode == 1 : mode != 0);
        v[ch] = keyed ? app.GetShotStereoChanValue(ch, Ls, f) : actual[ch];
    }
}

void Halve(double v[6]) {
    for (int k = 0; k < 6; k++) v[k] *= 0.5;
}

}  // namespace

void CvxI::StereoPanSet(ShInt shot, int first, int last, int direction, int flags, int valueSource) {
    if (!InStereoShot(shot)) return;
    const ShInt Ls = StereoLeftShot(shot), Rs = StereoRightShot(shot);
    if (Ls < 0 || Rs < 0) return;
    const int d = GetShotStereoDominance(Ls);
    const bool leftDominates = d == 0 || d == 2;
    const Pint left = GetShotCamera(Ls), right = GetShotCamera(Rs);
    const Pint dom = leftDominates ? left : right, sec = leftDominates ? right : left;
    // From here direction > 0 moves the secondary camera, < 0 the dominant.
    if ((d & ~2) == 1) direction = -direction;
    const int keyType = xfkey_default_keytype;
    // Only frames both shots hold: a range from a script or a phase may not.
    first = std::max(first, 0);
    last = std::min(last, std::min(GetShotLength(Ls), GetShotLength(Rs)) - 1);

    auto write = [&](Pint cam, int f, const Transform& T) {
        if (flags & 1) SetObjSeedTrans(cam, f, T, 2, keyType);
        if (flags & 2) SetObjSolveTrans(cam, f, T, 2, keyType);
    };
    for (int f = first; f <= last; f++) {
        double a[6], v[6];
        GetShotStereoActuals(left, f, a);
        WantedValues(*this, Ls, f, valueSource, a, v);
        Transform Tdom, Tsec;
        if (direction >= 0 && !GetObjTrans(dom, f, Tdom)) continue;
        if (direction <= 0 && !GetObjTrans(sec, f, Tsec)) continue;
        Transform rel;
        if (direction > 0) {
            StereoToTransform(d, v, rel);
            write(sec, f, rel * Tdom);
        } else if (direction < 0) {
            StereoToTransform(d, v, rel);
            write(dom, f, rel.Inv() * Tsec);
        } else {
            Halve(a);
            Halve(v);
            Transform halfActual;
            StereoToTransform(d, a, halfActual);
            const Transform M = halfActual * Tdom;
            StereoToTransform(d, v, rel);
            write(sec, f, rel * M);
            write(dom, f, rel.Inv() * M);
        }
    }

    Pint moved[2];
    int n = 0;
    if (direction >= 0) moved[n++] = sec;
    if (direction <= 0) moved[n++] = dom;
    if (flags & 1)
        for (int k = 0; k < n; k++) CalcPathSpline(moved[k], 1, 1);
    if (flags & 2)
        for (int k = 0; k < n; k++) CalcPathSpline(moved[k], 0, 1);
}
