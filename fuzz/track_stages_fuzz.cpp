// The tracking stages on an opened scene: the fuzz input is the uncompressed
// records of a scene file (wrapped in a sound gzip layer), opened as a user
// opens one, then its blips are linked and peeled into trackers, more
// trackers are harvested from the solved camera, the trackers are cleaned up
// and finalized. A damaged scene may hold any number anywhere; the stages
// must end, and every key they make must be a number. The seeds are a small
// shot-kit orbit solved to its truth, with one blip per tracker and frame;
// in the second the camera links through stored areal maps (the motion
// mode) that move a texture of added blips 60 pixels a frame, so that the
// kit's blips, which move a few, are looked for where they stand.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/fruitful.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/cleanup.h"
#include "engine/trackers/finalize.h"
#include "engine/trackers/tracker_record.h"
#include "fuzz/fuzz_support.h"
#include "testsupport/areal_maps.h"
#include "testsupport/synthetic_shot.h"

namespace {

// Frames and objects worked on: a damaged scene may claim any count, and the
// stages' cost grows with it, not their paths through the code.
constexpr int kMaxFrames = 24;
constexpr int kMaxObjects = 2;
constexpr size_t kMaxInputBytes = 128 * 1024;  // the kit seeds are 67 and 118 KiB
// Finalizing freezes every frame a tracker's shot claims into its history,
// as it must: a damaged claim of two billion frames costs gigabytes there,
// not another path through the code, so such a scene is not finalized.
constexpr int kMaxFinalizeFrames = 1 << 12;
// The configuration the mapped seed's camera names: the motion mode.
constexpr int kMappedConf = ConfigCode("fzl2");

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    ResetPrefs(0);
    CvxI app(1);
    corvex::shotkit::ShotKitOptions o = corvex::shotkit::OrbitShot(12, 24, 0.0);
    corvex::shotkit::MovingObject m;
    m.points = 6;
    o.objects.push_back(m);
    o.seedPath = true;
    corvex::shotkit::ShotTruth truth;
    std::string error;
    if (!corvex::shotkit::BuildSyntheticShot(app, o, truth, &error)) {
        std::fprintf(stderr, "cannot build the seed scene: %s\n", error.c_str());
        std::exit(1);
    }
    auto solve = [&](Pint obj, const std::vector<Transform>& pose) {
        for (size_t f = 0; f < pose.size(); f++) app.SetObjSolveTrans(obj, int(f), pose[f], kKeySet, 0);
        app.CalcPathSpline(obj, 0, 1);
    };
    for (const auto& c : truth.cameras) solve(c.object, c.pose);
    for (const auto& ob : truth.objects) solve(ob.object, ob.pose);
    // A blip wherever a tracker was seen, unlinked; half of the trackers go,
    // so that peeling and the harvest have trails that are no tracker yet.
    const ShInt shot = truth.cameras[0].shot;
    for (const auto& t : truth.trackers) {
        app.SetTrackerSolvePos(t.tracker, t.pos, 1);
        for (size_t f = 0; f < t.stored.size(); f++) {
            if (!t.stored[f]) continue;
            Blip b = DefaultBlip();
            b.uv = FPoint(float(t.observed[f].x), float(t.observed[f].y));
            b.type = (t.tracker & 1) ? kBlipSmallBright : kBlipSmallDark;
            b.size = 7;
            b.amplitude = 20000;
            b.obj = int16_t(t.object);
            app.AddBlip(shot, int(f), b);
        }
    }
    app.ClearSelection();
    for (TkInt t = 0; t < app.TNTracker(); t += 2) app.SetSelected(t, 1);
    app.DeleteSelectedTrackers(nullptr);
    const std::string path = seeds.Folder() + "/.scratch.cxi";
    if (!app.SaveLevel(path.c_str(), 0)) std::exit(1);
    seeds.Add("kit_orbit_blips.raw", corvex::fuzz::GunzipPrefix(corvex::fuzz::Seeds::ReadAll(path)));
    const Pint cam = truth.cameras[0].object;
    app.SetObjCoCoName(cam, kMappedConf);
    const float step = 60 * 2.0f / float(app.GetWidth(shot));
    for (int f = 1; f < app.GetShotLength(shot); f++) {
        const ArealMap m = corvex::shotkit::UniformArealMap(f - 1, FPoint(step, 0));
        app.SetShotArealMap(shot, f, &m);
    }
    // A texture that moves as the maps say, so that they are borne out and
    // the kit's blips, which do not, are looked for where they stand.
    for (int f = 0; f < app.GetShotLength(shot); f++)
        for (int row = 0; row < 2; row++)
            for (int i = 0; i < 40; i++) {
                Blip b = DefaultBlip();
                b.uv = FPoint(-0.8f + 0.02f * float(i) + float(f) * step, -0.2f + 0.4f * float(row));
                b.type = kBlipSmallDark;
                b.size = 7;
                b.amplitude = 20000;
                b.obj = int16_t(cam);
                app.AddBlip(shot, f, b);
            }
    if (!app.SaveLevel(path.c_str(), 0)) std::exit(1);
    seeds.Add("kit_orbit_blips_mapped.raw", corvex::fuzz::GunzipPrefix(corvex::fuzz::Seeds::ReadAll(path)));
    std::remove(path.c_str());
}

bool Finite(const PoinT& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

void Stages(CvxI& app) {
    if (app.NShot() <= 0 || app.NObj() <= 0) return;
    const ShInt shot = app.GetObjShot(0);
    if (shot < 0 || shot >= app.NShot()) return;
    const int length = app.GetShotLength(shot);
    if (length <= 1) return;
    const int last = std::min(length, kMaxFrames) - 1;
    app.LinkageInRange(shot, 0, last);
    const TkInt before = app.TNTracker();
    const int objects = std::min(app.NObj(), kMaxObjects);
    for (Pint o = 0; o < objects; o++)
        if (app.GetObjShot(o) == shot) app.MaxiPeel(o);
    // Keys the peel made come from blips: each must be a number.
    for (TkInt t = before; t < app.TNTracker(); t++)
        for (int k = 0; k < app.NTrackerKey(t); k++) {
            if (!Finite(app.GetTrackerKeyFromIdx(t, k, 1))) __builtin_trap();
        }
    Tab<PoinT> lasso;
    for (Pint o = 0; o < objects; o++) {
        if (app.GetObjShot(o) != shot) continue;
        Fruitful tool(&app, o, 0, lasso);
        tool.GetCam();
        tool.ResetParms();
        tool.npnt = 20;
        tool.interestStart = 0;
        tool.interestStop = last;
        tool.WorldSize();
        tool.GetTrails();
        tool.UpdateUsable();
        tool.Commit();
    }
    Cleanup cleanup(&app);
    for (Pint o = objects - 1; o >= 0; o--) {
        cleanup.Examine(o);
        cleanup.Fix();
    }
    for (Pint o = 0; o < std::min(app.NObj(), kMaxObjects); o++) {
        const ShInt s = app.GetObjShot(o);
        if (s < 0 || s >= app.NShot()) continue;
        if (std::max<long long>(app.GetShotEnd(s) + 1LL, app.GetShotLength(s)) > kMaxFinalizeFrames) return;
    }
    app.ClearSelection();
    for (Pint o = 0; o < std::min(app.NObj(), kMaxObjects); o++)
        for (int j = 0; j < app.NTracker(o) && j < 200; j++) app.SetSelected(app.Tracker(o, j), 1);
    FinalizeSettings s;
    s.halfWidth = 3;
    s.largestGap = 4;
    s.fitWindow = 4;
    s.strength = 1.0;
    s.first = 0;
    s.last = last;
    app.FinalizeTrackers(s);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    corvex::fuzz::ResetPrefsOnce();
    static const bool mapped = [] {
        config.SetI(kMappedConf, ConfigCode("mest"), 2);
        return true;
    }();
    (void)mapped;
    // Each input runs five stages on every object it holds: a scene the size
    // of the kit seed reaches every stage, a larger one only costs time and
    // memory.
    if (size > kMaxInputBytes) return 0;
    const std::string gz = corvex::fuzz::Gzip(data, size);
    CvxI app(1);
    if (!app.PerformOpen(file.Set(gz.data(), gz.size()), 0)) return 0;
    Stages(app);
    return 0;
}
