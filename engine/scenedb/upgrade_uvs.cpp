// Open-time conversions of files older than the current image-coordinate
// convention, and of the graph editors' channel entries in the view caches.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/platform/loggia.h"
#include "engine/platform/text_utils.h"
#include "engine/platform/timers.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/roto/flex_curves.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene_upgrade.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/vu_cache.h"

namespace {

// Rescales stored image coordinates, and the lens terms and view angles that depend on them, by
// (size - 1) / size of the shot they belong to, and raises a number inside the graph editors'
// cached entries. UpgradeUVs first settles one pair of factors per shot, asks the user when some
// sizes are unknown, and only then scales; its passes share a few lambdas and find their shot
// through the record at hand. UpgradeVUCdata is a separate entry that loads the view caches,
// applies the rule for each window and saves them. Both work in place, so a second run on
// converted data can change it again.
constexpr UINT kYesNoExclamation = 0x04 | 0x30;
constexpr int kAnswerYes = 6;
constexpr int kGraphEditorWindow = 40268;
constexpr int kMainWindow = 40002;

// Rewrites one graph-editor channel entry list; main selects the rule of
// the main window's graph editor.
int UpgradeGreditEntries(VuCache& cache, int version, bool main) {
    int rewritten = 0;
    // The first missing scratchN ends the scan, so entries have to be numbered without gaps. An
    // entry that does not parse or match is stepped over and left as it was.
    for (int n = 0;; n++) {
        char name[32];
        snprintf(name, sizeof name, "scratch%d", n);
        RString text;
        if (!cache.Get(name, &text, "")) break;
        int f1 = -1, f2 = -1, f3 = -1, f4 = -1, f6 = 0;
        unsigned code = 0;
        // All six fields have to parse, the fifth as hexadecimal. The code splits into a tag
        // (upper 16 bits), a number c (bits 8 to 15) and a low byte: 47630205 gives tag 0x4763, c
        // = 2 and low = 5, and is rewritten as 47630305.
        if (sscanf(text, "%d,%d,%d,%d,%x,%d", &f1, &f2, &f3, &f4, &code, &f6) != 6) continue;
        const int c = int((code >> 8) & 0xFF);
        // The limit on c also keeps c + 1 inside its byte, so the new number cannot carry into the
        // tag.
        if (version > 2206 || f1 != 1 || c > 5 || f3 >= 0) continue;
        const unsigned tag = code >> 16;
        unsigned low = code & 0xFF;
        bool hit;
        if (main) {
            hit = tag == 0x4763 && f2 >= 0;
        } else {
            low = unsigned(cache.subId) & 0xFF;
            // Since tag and c come out of code itself, the equality tests just the low byte, which
            // has to be that of the cache's subId. With subId 3 and f2 = -1, code 47640203 matches
            // and becomes 47640303, while 47640204 is left.
            hit = (code == ((tag << 16) | (unsigned(c) << 8) | low)) &&
                  ((tag == 0x4778 && f2 >= 0) || ((tag == 0x4764 || tag == 0x4769) && f2 < 0));
        }
        if (!hit) continue;
        const unsigned newCode = (tag << 16) | (unsigned(c + 1) << 8) | low;
        char out[128];
        snprintf(out, sizeof out, "%d,%d,%d,%d,%x,%d", 1, f2, f3, f4, newCode, f6);
        cache.Set(name, out);
        rewritten++;
    }
    return rewritten;
}

}  // namespace

int UpgradeGreditVUC(VuCache& cache, int version) { return UpgradeGreditEntries(cache, version, false); }
int UpgradeGreditMainVUC(VuCache& cache, int version) { return UpgradeGreditEntries(cache, version, true); }

int CvxI::UpgradeVUCdata(int version) {
    VuCacheMgr views;
    views.LoadFrom(this, 0);
    int sum = 0;
    for (VuCache* cache : views.caches) {
        if (cache->id == kGraphEditorWindow) sum += UpgradeGreditVUC(*cache, version);
        if (cache->id == kMainWindow) sum += UpgradeGreditMainVUC(*cache, version);
    }
    // The entries were changed in the loaded views, so they have to be saved back; with a sum of 0
    // the store is not written.
    if (sum) views.SaveTo(this, 0);
    return sum;
}

// Multiplies the first two values of each key in a list and writes the rest of the key back as
// read. Callers that scale a lens coefficient pass fy = 1.0 to leave v[1] alone.
void CvxI::UpgradeGenKeyUV(int c, int i, int a, double fx, double fy) {
    for (int k = 0, n = GetCount(c, i, a); k < n; k++) {
        GenKey key;
        Get(kTypeGenKey, &key, sizeof key, c, i, a, k);
        key.v[0] *= fx;
        key.v[1] *= fy;
        Set(kTypeGenKey, &key, sizeof key, c, i, a, k);
    }
}

// Returns 1 once the conversion has run, and 0 when there are no shots, no size is known or the
// user declines. Those exits all come before the first value is scaled, so a file is not left half
// converted by them.
int CvxI::UpgradeUVs() {
    FlushShots();
    ReloadShots();
    const int shots = NShot();
    if (shots == 0) return 0;
    // A factor of 1.0 marks a shot to leave alone. A known size cannot produce it, because (w - 1)
    // / w is below 1: a width of 1920 gives 0.999479.
    std::vector<double> sx(size_t(shots), 1.0), sy(size_t(shots), 1.0);
    int unknown = 0;
    for (int s = 0; s < shots; s++) {
        int w = 0, h = 0;
        // The returned buffer is owned here, so its text is copied into name before it is freed. A
        // null leaves name empty, and the shot's own name is tried instead.
        char* first = GetShotImageName(s, GetShotStart(s));
        RString name(first ? first : "");
        std::free(first);
        if (name.Len() == 0) GetShotName(s, name);
        // An existing file decides the size; the saved one is used when the file is not found. As
        // w and h start at 0, a GetDim that leaves them untouched ends up among the unknown shots.
        if (name.Len() > 0 && FileExists(name))
            GetDim(s, w, h);
        else {
            w = GetShotSavedWidth(s);
            h = GetShotSavedHeight(s);
        }
        // A size of one pixel or less (a damaged record) is no size: its
        // factor would be 0 or negative, and the lens terms divided by its
        // powers infinite.
        if (w < 2 || h < 2) {
            unknown++;
            continue;
        }
        sx[size_t(s)] = double(w - 1) / double(w);
        sy[size_t(s)] = double(h - 1) / double(h);
    }
    static const char kUnknown[] =
        "There are %d of %d shots where the shot's prior resolution cannot be determined, so the UV values "
        "cannot "
        "be updated.";
    RString text;
    if (unknown == shots) {
        // Formatted in two passes: the first inserts kUnknown through %s, which leaves its %d
        // markers in place, and the second fills them with the counts. A percent sign added to
        // this text would be read by the second pass as well.
        text.SPrintf(
            "%s Non-updated shots will have tiny subpixel shifts versus how they were originally written.",
            kUnknown);
        RString filled;
        filled.SPrintf(text, unknown, shots);
        UpgradeWarning(filled, kExclamationBox);
        return 0;
    }
    if (unknown > 0) {
        text.SPrintf(
            "%s Update the shots that can be determined, or skip them all? (Non-updated shots will have tiny "
            "subpixel shifts versus how they were originally written.)",
            kUnknown);
        RString filled;
        filled.SPrintf(text, unknown, shots);
        // An answer other than Yes skips the shots of known size too.
        if (MessageBox(hMainWindow, filled, "Corvex", kYesNoExclamation) != kAnswerYes) return 0;
    }
    if (loggia) loggia->ReportInfo("Updating UV coordinates, may take a little.");
    uTimer timer;
    timer.Start();
    // Accepts an index out of range, such as the -1 used below for "no shot", and has to be asked
    // before sx or sy is indexed.
    auto scaled = [&](int s) {
        return s >= 0 && s < shots && (sx[size_t(s)] != 1.0 || sy[size_t(s)] != 1.0);
    };
    // Takes and returns radians. Dividing the tangent of the half angle widens the view slightly:
    // pi/2 at width 1920 becomes 2 * atan(1.000521) = 1.571317.
    auto angle = [&](double a, int s) { return 2.0 * std::atan(std::tan(a / 2.0) / sx[size_t(s)]); };
    // When u becomes u * x, a coefficient of u squared must be divided by x squared to keep their
    // product, and likewise for the third and fourth powers. A width of 100 gives x = 0.99 and the
    // factors 1.0203, 1.0306 and 1.0410.
    auto lens = [&](int c, int i, int s) {
        const double x = sx[size_t(s)];
        UpgradeGenKeyUV(c, i, kPreDistort, 1.0 / (x * x), 1.0);
        UpgradeGenKeyUV(c, i, kPreCubic, 1.0 / (x * x * x), 1.0);
        UpgradeGenKeyUV(c, i, kPreQuartic, 1.0 / (x * x * x * x), 1.0);
    };
    for (int s = 0; s < shots; s++) {
        if (!scaled(s)) continue;
        lens(kClassShot, s, s);
        for (int k = 0, n = GetCount(kClassShot, s, 51); k < n; k++) {
            GenKey key;
            Get(kTypeGenKey, &key, sizeof key, kClassShot, s, 51, k);
            key.v[0] = angle(key.v[0], s);
            Set(kTypeGenKey, &key, sizeof key, kClassShot, s, 51, k);
        }
    }
    // Float x, y at byte offset at of every element of a list.
    auto points = [&](int c, int i, int a, int type, int at, int s) {
        // Elements travel as raw bytes of their stored length, so whatever surrounds the two
        // floats goes back unchanged. A list whose elements cannot hold both floats (under 12
        // bytes for at = 4) is skipped, which keeps the copies below inside the buffer.
        const int len = GetLength(c, i, a);
        if (len < at + 8) return;
        std::vector<char> e(static_cast<size_t>(len));
        for (int k = 0, n = GetCount(c, i, a); k < n; k++) {
            Get(type, e.data(), len, c, i, a, k);
            float x, y;
            std::memcpy(&x, e.data() + at, 4);
            std::memcpy(&y, e.data() + at + 4, 4);
            x = float(double(x) * sx[size_t(s)]);
            y = float(double(y) * sy[size_t(s)]);
            std::memcpy(e.data() + at, &x, 4);
            std::memcpy(e.data() + at + 4, &y, 4);
            Set(type, e.data(), len, c, i, a, k);
        }
    };
    for (int t = 0; t < GetCount(kClassTracker); t++) {
        const int s = this->GetTrackerShot(t);
        if (!scaled(s) || IsPlanar(t)) continue;
        points(kClassTracker, t, 2, 8, 4, s);
        points(kClassTracker, t, 3, 9, 4, s);
        for (int a : {5, 7, 37}) UpgradeGenKeyUV(kClassTracker, t, a, sx[size_t(s)], sy[size_t(s)]);
    }
    for (int o = 0; o < GetCount(kClassObject); o++) {
        const int s = GetObjShot(o);
        if (!scaled(s)) continue;
        const double x = sx[size_t(s)];
        for (int a : {10, 9})
            for (int k = 0, n = GetCount(kClassObject, o, a); k < n; k++) {
                FovKey f;
                Get(11, &f, sizeof f, kClassObject, o, a, k);
                // Keys without the flag keep their stored fov.
                if (!f.flag) continue;
                f.fov = angle(f.fov, s);
                Set(11, &f, sizeof f, kClassObject, o, a, k);
            }
        // The coefficients are divided by the same powers as in lens, while the lens center is a
        // position and is multiplied like any other point.
        SetObjDistort(o, GetObjDistort(o) / (x * x));
        SetObjCubic(o, GetObjCubic(o) / (x * x * x));
        SetObjQuartic(o, GetObjQuartic(o) / (x * x * x * x));
        PoinT c = GetObjLensCenter(o);
        SetObjLensCenter(o, PoinT(c.x * x, c.y * sy[size_t(s)]));
    }
    for (Mint m = 0; m < NMesh(); m++) {
        const ShInt s = GetMeshPinShot(m);
        if (!scaled(s)) continue;
        for (int i = 0, n = NumMeshPin(m); i < n; i++) {
            Vector p;
            PoinT uv;
            GetMeshPin(m, i, p, uv);
            SetMeshPin(m, i, p, PoinT(uv.x * sx[size_t(s)], uv.y * sy[size_t(s)]));
        }
    }
    // Blip records are indexed by shot, and there may be fewer of them than shots.
    for (int s = 0; s < shots && s < GetCount(kClassBlip); s++) {
        if (!scaled(s)) continue;
        for (int l = 0, lists = GetCount(kClassBlip, s); l < lists; l++) points(kClassBlip, s, l, 15, 8, s);
    }
    for (int p = 0; p < GetCount(kClassPrepSet);) {
        const int s = GetI(kClassPrepSet, p, 0);
        if (s < 0 || s >= shots) {
            // A set whose shot does not exist is removed. p stays where it is, because the next
            // set then takes this index and advancing would skip it.
            Delete(1, kClassPrepSet, p);
            continue;
        }
        if (scaled(s)) lens(kClassPrepSet, p, s);
        p++;
    }
    // Curve c and key record c belong together, so the loop ends with the shorter class. The shot
    // is reached through the curve's camera object.
    for (int c = 0; c < GetCount(kClassCurve) && c < GetCount(kClassCurveKey); c++) {
        const Pint cam = GetCurveCam(c);
        const int s = cam >= 0 ? GetObjShot(cam) : -1;
        if (!scaled(s)) continue;
        for (int l = 0, lists = GetCount(kClassCurveKey, c); l < lists; l++)
            points(kClassCurveKey, c, l, 17, 4, s);
    }
    for (int j = 0; j < GetCount(kClassPhase); j++)
        for (int k = 0, n = GetCount(kClassPhase, j, 73); k < n; k++) {
            // k doubles as an object index: entry k of a phase is scaled by the shot of object k.
            // The count of attribute 73 also bounds attributes 69 to 72, and each is type-checked
            // before it is touched.
            const int s = k < GetCount(kClassObject) ? GetObjShot(k) : -1;
            if (!scaled(s)) continue;
            const double x = sx[size_t(s)];
            // pw[m] goes with attribute 70 + m: 70 is divided by the square, 71 by the cube, 72 by
            // the fourth power.
            const double pw[3] = {x * x, x * x * x, x * x * x * x};
            for (int m = 0; m < 3; m++)
                if (GetType(kClassPhase, j, 70 + m, k) == kTypeDouble)
                    SetD(GetD(kClassPhase, j, 70 + m, k) / pw[m], kClassPhase, j, 70 + m, k);
            if (GetType(kClassPhase, j, 69, k) == kNodeTable)
                for (int e = 0, m = GetCount(kClassPhase, j, 69, k); e < m; e++) {
                    FovKey f;
                    if (!Get(11, &f, sizeof f, kClassPhase, j, 69, k, e) || !f.flag) continue;
                    f.fov = angle(f.fov, s);
                    Set(11, &f, sizeof f, kClassPhase, j, 69, k, e);
                }
            if (GetType(kClassPhase, j, 73, k) == kTypePoint) {
                PoinT p;
                GetP(p, kClassPhase, j, 73, k);
                SetP(PoinT(p.x * x, p.y * sy[size_t(s)]), kClassPhase, j, 73, k);
            }
        }
    RString done;
    done.SPrintf("Upgrade complete, %.3f sec", timer.Read());
    if (loggia) loggia->ReportInfo(done);
    return 1;
}
