// Open-time conversions of files older than the current image-coordinate
// convention, and of the graph editors' channel entries in the view caches.

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/platform/loggia.h"
#include "engine/platform/text_utils.h"
#include "engine/platform/timers.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene_upgrade.h"
#include "engine/ui/vu_cache.h"

namespace {

constexpr UINT kExclamationBox = 0x30;
constexpr UINT kYesNoExclamation = 0x04 | 0x30;
constexpr int kAnswerYes = 6;
constexpr int kGraphEditorWindow = 40268;
constexpr int kMainWindow = 40002;

// Rewrites one graph-editor channel entry list; main selects the rule of
// the main window's graph editor.
int UpgradeGreditEntries(VuCache& cache, int version, bool main) {
    int rewritten = 0;
    for (int n = 0;; n++) {
        char name[32];
        snprintf(name, sizeof name, "scratch%d", n);
        const char* text = cache.Get(name);
        if (!text) break;
        int f1 = -1, f2 = -1, f3 = -1, f4 = -1, f6 = 0;
        unsigned code = 0;
        if (sscanf(text, "%d,%d,%d,%d,%x,%d", &f1, &f2, &f3, &f4, &code, &f6) != 6) continue;
        const int c = int((code >> 8) & 0xFF);
        if (version > 2206 || f1 != 1 || c > 5 || f3 >= 0) continue;
        const unsigned tag = code >> 16;
        unsigned low = code & 0xFF;
        bool hit;
        if (main) {
            hit = tag == 0x4763 && f2 >= 0;
        } else {
            low = unsigned(cache.subId) & 0xFF;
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
    for (VuCache& cache : views.caches) {
        if (cache.windowId == kGraphEditorWindow) sum += UpgradeGreditVUC(cache, version);
        if (cache.windowId == kMainWindow) sum += UpgradeGreditMainVUC(cache, version);
    }
    if (sum) views.SaveTo(this, 0);
    return sum;
}

void CvxI::UpgradeGenKeyUV(int c, int i, int a, double fx, double fy) {
    for (int k = 0, n = GetCount(c, i, a); k < n; k++) {
        GenKey key;
        Get(kTypeGenKey, &key, sizeof key, c, i, a, k);
        key.v[0] *= fx;
        key.v[1] *= fy;
        Set(kTypeGenKey, &key, sizeof key, c, i, a, k);
    }
}

int CvxI::UpgradeUVs() {
    FlushShots();
    ReloadShots();
    const int shots = NShot();
    if (shots == 0) return 0;
    std::vector<double> sx(size_t(shots), 1.0), sy(size_t(shots), 1.0);
    int unknown = 0;
    for (int s = 0; s < shots; s++) {
        int w = 0, h = 0;
        char* first = GetShotImageName(s, GetShotStart(s));
        RString name(first ? first : "");
        std::free(first);
        if (name.Len() == 0) GetShotName(s, name);
        if (name.Len() > 0 && FileExists(name))
            GetDim(s, w, h);
        else {
            w = GetShotSavedWidth(s);
            h = GetShotSavedHeight(s);
        }
        if (w == 0 || h == 0) {
            unknown++;
            continue;
        }
        sx[size_t(s)] = double(w - 1) / double(w);
        sy[size_t(s)] = double(h - 1) / double(h);
    }
    static const char kUnknown[] =
        "There are %d of %d shots where the shot's prior resolution cannot be determined, so the UV values cannot "
        "be updated.";
    RString text;
    if (unknown == shots) {
        text.SPrintf("%s Non-updated shots will have tiny subpixel shifts versus how they were originally written.",
                     kUnknown);
        RString filled;
        filled.SPrintf(text, unknown, shots);
        UpgradeWarning(filled, kExclamationBox);
        return 0;
    }
    if (unknown > 0) {
        text.SPrintf("%s Update the shots that can be determined, or skip them all? (Non-updated shots will have tiny "
                     "subpixel shifts versus how they were originally written.)",
                     kUnknown);
        RString filled;
        filled.SPrintf(text, unknown, shots);
        if (MessageBox(hMainWindow, filled, "Corvex", kYesNoExclamation) != kAnswerYes) return 0;
    }
    if (loggia) loggia->ReportInfo("Updating UV coordinates, may take a little.");
    uTimer timer;
    timer.Start();
    auto scaled = [&](int s) { return s >= 0 && s < shots && (sx[size_t(s)] != 1.0 || sy[size_t(s)] != 1.0); };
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
            key.v[0] = 2.0 * std::atan(std::tan(key.v[0] / 2.0) / sx[size_t(s)]);
            Set(kTypeGenKey, &key, sizeof key, kClassShot, s, 51, k);
        }
    }
    // LATER: trackers, objects, mesh pins, curves and phases follow once their
    // facades answer which shot each belongs to and whether a tracker is planar.
    for (int s = 0; s < shots && s < GetCount(kClassBlip); s++) {
        if (!scaled(s)) continue;
        for (int l = 0, lists = GetCount(kClassBlip, s); l < lists; l++)
            for (int e = 0, n = GetCount(kClassBlip, s, l); e < n; e++) {
                if (GetLength(kClassBlip, s, l) < 16) break;
                float* xy = static_cast<float*>(GetQuickListPtr(15, 16, kClassBlip, s, l, e));
                if (!xy) break;
                char blip[32] = {};
                Get(15, blip, sizeof blip, kClassBlip, s, l, e);
                float x, y;
                std::memcpy(&x, blip + 8, 4);
                std::memcpy(&y, blip + 12, 4);
                x = float(double(x) * sx[size_t(s)]);
                y = float(double(y) * sy[size_t(s)]);
                std::memcpy(blip + 8, &x, 4);
                std::memcpy(blip + 12, &y, 4);
                Set(15, blip, GetLength(kClassBlip, s, l), kClassBlip, s, l, e);
            }
    }
    for (int p = 0; p < GetCount(kClassPrepSet);) {
        const int s = GetI(kClassPrepSet, p, 0);
        if (s < 0 || s >= shots) {
            Delete(1, kClassPrepSet, p);
            continue;
        }
        if (scaled(s)) lens(kClassPrepSet, p, s);
        p++;
    }
    RString done;
    done.SPrintf("Upgrade complete, %.3f sec", timer.Read());
    if (loggia) loggia->ReportInfo(done);
    return 1;
}
