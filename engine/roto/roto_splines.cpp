#include "engine/roto/roto_splines.h"

#include <algorithm>
#include <cstring>

#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kSpl = kClassSpline;
constexpr int kKeys = kClassSplineKey;
constexpr int kSplinesChanged = 39;
constexpr int kShotSplineRefs = 9;
constexpr int32_t kEnableOnFromZero = static_cast<int32_t>(0x80000000u);

void SetKey(CvxI& app, Spline s, int pt, double x, double y) {
    RotoKey k{1, static_cast<float>(x), static_cast<float>(y)};
    app.Set(kTypeRotokey, &k, sizeof k, kKeys, s, pt, 0);
}

RotoKey GetKey(const CvxI& app, Spline s, int pt, int frame) {
    RotoKey k;
    std::memset(&k, 0, sizeof k);
    app.Get(kTypeRotokey, &k, sizeof k, kKeys, s, pt, frame);
    return k;
}

}  // namespace

int TNSpline(const CvxI& app) { return app.GetCount(kSpl); }

int NSplinePt(const CvxI& app, Spline s) { return app.GetCount(kKeys, s); }

Pint GetSplineObj(const CvxI& app, Spline s) { return app.GetI(kSpl, s, kSplineObject); }

void SetSplineObj(CvxI& app, Spline s, Pint obj) {
    SetSplinesChanged(app, 1);
    app.SetI(obj, kSpl, s, kSplineObject);
}

ShInt GetSplineShot(const CvxI& app, Spline s) { return app.GetI(kSpl, s, kSplineShot); }

int HaveSplinesChanged(const CvxI& app) { return app.GetI(kClassScene, kSplinesChanged); }

void SetSplinesChanged(CvxI& app, int v) {
    if (HaveSplinesChanged(app) != v) app.SetI(v, kClassScene, kSplinesChanged);
}

Spline NewSpline(CvxI& app, ShInt shot, int mode, const PoinT* a, const PoinT* b) {
    const Spline s = TNSpline(app);
    const double aspect = shot >= 0 ? app.GetShotAspect(shot) : 1.0;
    const int points = mode == 0 ? 2 : 6;

    if (!app.Sprout(kSpl, s)) return -1;
    app.SetRUID(CreateNewRUID(), kSpl, s, kSplineID);
    int32_t corner = -1, unselected = 0;
    app.SetList(kTypeInt, &corner, sizeof corner, kSpl, s, kSplineCorners);
    app.SetList(kTypeInt, &unselected, sizeof unselected, kSpl, s, kSplineSelected);
    app.Sprout(kKeys, s);
    app.SetI(-1, kSpl, s, kSplineObject);
    app.SetI(shot, kSpl, s, kSplineShot);
    app.SetI(1, kSpl, s, kSplineVisible);
    app.SetI(0, kSpl, s, kSplineInverted);
    app.SetI(0, kSpl, s, kSplineIgnored);
    app.SetI(0, kSpl, s, kSplineDone);
    app.SetI(kSplineUnsetColor, kSpl, s, kSplineColor);

    RString name, other;
    for (int k = 1;; k++) {
        name.SPrintf("Spline%d", k);
        bool taken = false;
        for (Spline i = 0; i < s && !taken; i++) {
            app.GetRS(other, kSpl, i, kSplineName);
            taken = std::strcmp(other, name) == 0;
        }
        if (!taken) break;
    }
    app.SetS(name, kSpl, s, kSplineName);

    int32_t off = -1, on = kEnableOnFromZero;
    app.SetList(kTypeEnableKey, &off, sizeof off, kSpl, s, kSplineEnable);
    app.Set(kTypeEnableKey, &on, sizeof on, kSpl, s, kSplineEnable, 0);
    app.Sprout(kSpl, s, kSplineUserAttrs);

    RotoKey blank{0, 0, 0};
    for (int pt = 0; pt < points; pt++) {
        app.SetList(kTypeRotokey, &blank, sizeof blank, kKeys, s, pt);
        app.SetI(0, kSpl, s, kSplineCorners, pt);
        app.SetI(0, kSpl, s, kSplineSelected, pt);
    }

    const PoinT pa = a ? *a : PoinT(0, 0), pb = b ? *b : PoinT(0, 0);
    const PoinT c((pa.x + pb.x) / 2, (pa.y + pb.y) / 2);
    switch (mode) {
        case 0:
            SetKey(app, s, 0, 0, 0);
            SetKey(app, s, 1, aspect / 2, 0);
            break;
        case 1: {
            const double outline[4][2] = {{aspect, -1}, {aspect, 1}, {-aspect, 1}, {-aspect, -1}};
            SetKey(app, s, 0, 0, 0);
            SetKey(app, s, 1, 1, 0);
            for (int i = 0; i < 4; i++) SetKey(app, s, 2 + i, outline[i][0], outline[i][1]);
            break;
        }
        case 2: {
            double w = std::max(pa.x, pb.x) - c.x;
            double h = std::max(pa.y, pb.y) - c.y;
            double r = w != 0 ? h / w : h;
            const double outline[4][2] = {{-1, -r}, {1, -r}, {1, r}, {-1, r}};
            SetKey(app, s, 0, c.x, c.y);
            SetKey(app, s, 1, w, 0);
            for (int i = 0; i < 4; i++) SetKey(app, s, 2 + i, outline[i][0], outline[i][1]);
            break;
        }
        case 3: {
            const double outline[4][2] = {{1.25, 0}, {0, 1.25}, {-1.25, 0}, {0, -1.25}};
            SetKey(app, s, 0, c.x, c.y);
            SetKey(app, s, 1, static_cast<float>(0.8 * (pa.x - c.x)), static_cast<float>(0.8 * (pa.y - c.y)));
            for (int i = 0; i < 4; i++) SetKey(app, s, 2 + i, outline[i][0], outline[i][1]);
            break;
        }
        default:
            break;  // six zero points
    }

    for (int pt = 2; pt < points; pt++) app.SetI(mode == 3 ? 0 : 1, kSpl, s, kSplineCorners, pt);
    for (int pt = 0; pt < points; pt++) RecalcRotoSpline(app, s, pt);
    if (shot >= 0) app.SetI(s, kClassShot, shot, kShotSplineRefs, app.NSpline(shot));
    return s;
}

void KillSpline(CvxI& app, Spline s) {
    SetSplinesChanged(app, 1);
    app.Delete(1, kSpl, s);
    app.Delete(1, kKeys, s);
    for (ShInt shot = 0, n = app.NShot(); shot < n; shot++) {
        for (int i = app.NSpline(shot) - 1; i >= 0; i--) {
            Spline r = app.SplRef(shot, i);
            if (r == s)
                app.DeRef(shot, i);
            else if (r > s)
                app.SetI(r - 1, kClassShot, shot, kShotSplineRefs, i);
        }
    }
    app.ClearKeySelection();
}

void RecalcRotoSpline(CvxI& app, Spline s, int pt) {
    SetSplinesChanged(app, 1);
    const int n = app.GetCount(kKeys, s, pt);
    Tab<int> keyed;
    for (int f = 0; f < n; f++)
        if (GetKey(app, s, pt, f).keyed) keyed.Append(f);
    int next = 0;  // first keyed frame after f
    for (int f = 0; f < n; f++) {
        while (next < keyed.Count() && keyed[next] <= f) next++;
        RotoKey k = GetKey(app, s, pt, f);
        if (k.keyed) continue;
        double x = 0, y = 0;
        if (keyed.Count() > 0) {
            if (next == 0) {
                RotoKey first = GetKey(app, s, pt, keyed[0]);
                x = first.x, y = first.y;
            } else if (next == keyed.Count()) {
                RotoKey last = GetKey(app, s, pt, keyed[next - 1]);
                x = last.x, y = last.y;
            } else {
                int f0 = keyed[next - 1], f1 = keyed[next];
                RotoKey k0 = GetKey(app, s, pt, f0), k1 = GetKey(app, s, pt, f1);
                double t = double(f - f0) / (f1 - f0);
                x = k0.x + t * (k1.x - k0.x);
                y = k0.y + t * (k1.y - k0.y);
            }
        }
        RotoKey filled{0, static_cast<float>(x), static_cast<float>(y)};
        if (filled.x != k.x || filled.y != k.y)
            app.Set(kTypeRotokey, &filled, sizeof filled, kKeys, s, pt, f);
    }
}
