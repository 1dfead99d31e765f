// The one home of the six-value form of a stereo pair: both conversions, the
// actual values of a pair in the scene and in a solve's working model, the
// vergence distance and whether the pair's distance fixes the scene scale.

#include "engine/solver/numerics/stereo_geometry.h"

#include <cmath>

#include "engine/scene/object_access.h"
#include "engine/scene/shot_access.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

// The six values of the relative rotation rows r and offset t (in the
// dominant camera's axes); zeroDistanceRule: a pair at one position reads
// elevation 0 and the direction of a zero offset.
void RelativeToStereo(int d, const double r[3][3], const double t[3], bool zeroDistanceRule, double out[6]) {
    // b mirrors the sideways axis and c says how much of half the vergence is taken off the
    // direction; StereoToTransform has to use the same pair of values to undo this.
    const double b = StereoMirror(d), c = StereoBisector(d);
    out[3] = -b * std::atan2(-r[2][0], r[2][2]);
    out[4] = std::atan2(-r[2][1], std::sqrt(r[2][0] * r[2][0] + r[2][2] * r[2][2]));
    out[5] = std::atan2(r[0][1], r[1][1]);
    out[0] = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    // With a zero offset atan2 goes by the signs of its zeros, so a negative b could read as a
    // half turn. The rule takes the angle as 0 instead.
    if (zeroDistanceRule && out[0] == 0) {
        out[1] = -c * out[3] / 2;
        out[2] = 0;
        return;
    }
    out[1] = std::atan2(-t[2], b * t[0]) - c * out[3] / 2;
    out[2] = std::atan2(t[1], std::sqrt(t[0] * t[0] + t[2] * t[2]));
}

// Rrel = Rsec Rdom^T and trel = (tsec - tdom) Rdom^T from rows and offsets.
void Relative(const double rd[3][3], const double td[3], const double rs[3][3], const double ts[3],
              double r[3][3], double t[3]) {
    // Multiplying by the transpose of the dominant rotation expresses the secondary's rows and
    // offset in the dominant camera's axes, so placing the whole pair elsewhere leaves the result
    // unchanged.
    for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) r[j][k] = rs[j][0] * rd[k][0] + rs[j][1] * rd[k][1] + rs[j][2] * rd[k][2];
    const double v[3] = {ts[0] - td[0], ts[1] - td[1], ts[2] - td[2]};
    for (int k = 0; k < 3; k++) t[k] = v[0] * rd[k][0] + v[1] * rd[k][1] + v[2] * rd[k][2];
}

}  // namespace

// Inverse of RelativeToStereo for a positive distance. The direction gets back its share of half
// the vergence before use: distance 2.5, elevation 0 and a = 90 degrees put the secondary at (0,
// 0, -2.5), straight ahead of the dominant.
void StereoToTransform(int d, const double s[6], Transform& out) {
    const double b = StereoMirror(d), c = StereoBisector(d);
    out.FromZXY(Vector(s[4], b * s[3], s[5]));
    const double a = s[1] + c * s[3] / 2, e = s[2];
    out.t[0] = s[0] * b * std::cos(e) * std::cos(a);
    out.t[1] = s[0] * std::sin(e);
    out.t[2] = -s[0] * std::cos(e) * std::sin(a);
}

// Expects the secondary camera relative to the dominant one. The zero-distance rule is off, so the
// direction and elevation of a zero offset carry no meaning.
void TransformToStereo(int d, const Transform& rel, double out[6]) {
    RelativeToStereo(d, rel.r, rel.t, false, out);
}

// Finds where the two lines of sight come closest and measures the distance to the middle of that
// gap. Returns 0 when IntersectRays reports no result.
double StereoVergenceDistance(int d, const double s[6]) {
    Transform T;
    StereoToTransform(d, s, T);
    const Vector o2 = T.Offset(), d2 = -T.Row(2);
    Vector p1, p2;
    if (!IntersectRays(Vector(0, 0, 0), Vector(0, 0, -1), o2, d2, &p1, &p2)) return 0;
    const Vector m = (p1 + p2) * 0.5;
    // Dominance 2 and 3 measure from the midpoint between the cameras: for a meeting point (0, 0,
    // -10) and an offset (2, 0, 0), q is (-1, 0, -10) and the length about 10.05.
    const Vector q = (d == 2 || d == 3) ? m - o2 * 0.5 : m;
    const double len = Length(q);
    // Cameras look down negative z, so a positive z puts the meeting point behind the dominant
    // camera and the distance is returned as negative.
    return m.z > 0 ? -len : len;
}

// Accepts either eye of a pair. The output is zeroed first, so a failed call leaves six zeros.
int ShotAccess::GetShotStereoActuals(Pint obj, int frame, double out[6]) {
    for (int k = 0; k < 6; k++) out[k] = 0;
    CvxI& app = App();
    if (!app.InStereoPair(obj)) return 0;
    const Pint L = app.StereoLeft(obj), R = app.StereoRight(obj);
    Transform TL, TR;
    if (!app.GetObjTrans(L, frame, TL) || !app.GetObjTrans(R, frame, TR)) return 0;
    const int d = GetShotStereoDominance(app.GetObjShot(L));
    const bool leftDominates = d == 0 || d == 2;
    const Transform& Td = leftDominates ? TL : TR;
    const Transform& Ts = leftDominates ? TR : TL;
    double r[3][3], t[3];
    Relative(Td.r, Td.t, Ts.r, Ts.t, r, t);
    RelativeToStereo(d, r, t, true, out);
    return 1;
}

// Answers for the left eye alone, and for distance modes 1 and 3, where the distance is given
// rather than solved for.
int ShotAccess::StereoScaleConstrained(Pint obj, int frame, double* ratio) {
    CvxI& app = App();
    if (!app.InStereoPair(obj) || app.StereoLeft(obj) != obj) return 0;
    const ShInt shot = app.GetObjShot(obj);
    const int mode = GetShotStereoChanMode(0, shot);
    if (mode != 1 && mode != 3) return 0;
    // A negative frame asks about the shot in general; ratio is not written in that case.
    if (frame < 0) return mode == 1 ? 1 : (GetStereoAxisLockStatus(shot) & 1);
    double actual[6];
    if (!GetShotStereoActuals(obj, frame, actual)) return 0;
    const double v = GetShotStereoChanValue(0, shot, frame);
    if (mode == 3 && !(GetStereoAxisLock(shot, frame) & 1)) return 0;
    // The factor from the present distance to the wanted one: a target of 6 with an actual 4 gives
    // 1.5.
    if (ratio) *ratio = v / actual[0];
    return 1;
}

// Same values as GetShotStereoActuals, but from the solve's working cameras and without the
// zero-distance rule. It does not check camValid, so the caller has to.
int ObjTrace::GetStereoActuals(const ObjTrace* other, int i, double out[6]) const {
    const int d = lens->sterDominance;
    const bool mine = d == 0 || d == 2;
    const ObjTrace* dom = mine ? this : other;
    const ObjTrace* sec = mine ? other : this;
    double rd[3][3], rs[3][3], td[3], ts[3];
    for (int j = 0; j < 3; j++) {
        td[j] = dom->Pc[i].data[j];
        ts[j] = sec->Pc[i].data[j];
        for (int k = 0; k < 3; k++) {
            rd[j][k] = dom->Rc[i].data[3 * j + k];
            rs[j][k] = sec->Rc[i].data[3 * j + k];
        }
    }
    double r[3][3], t[3];
    Relative(rd, td, rs, ts, r, t);
    RelativeToStereo(d, r, t, false, out);
    return 1;
}
