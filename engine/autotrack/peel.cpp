// BlipAccess's peeling entry points: the whole run, and one trail made into
// one tracker.

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/peeler.h"
#include "engine/autotrack/track_log.h"
#include "engine/platform/loggia.h"
#include "engine/platform/timers.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

// "defaultTrackerType": the type of trackers made from corner blips.
constexpr int kPrefDefaultTrackerType = 422;

// Corner blips carry one of these type bits.
constexpr int kCornerBits = 0x2000 | 0x0040;

}  // namespace

void BlipAccess::MaxiPeel(Pint obj) {
    CvxI& app = App();
    uTimer timer;
    timer.Start();
    if (app.InStereoPair(obj)) {
        Peeler peeler(&app);
        peeler.RunStereo(app.StereoLeft(obj), app.StereoRight(obj));
    } else {
        Peeler peeler(&app);
        peeler.Run(obj);
    }
    const double seconds = timer.Read();

    if (!app.statusWindow) return;
    RString text;
    GetWindowRString(app.statusWindow, 0, text);
    // Continue the blip stage's timing line; replace anything else.
    if (text.HasPrefix("Blip"))
        text += ", ";
    else
        text.Clear();
    RString peel;
    peel.SPrintf("Peel: %.3lf sec", seconds);
    text += peel;
    if (loggia) loggia->ReportLogged(text);
}

TkInt BlipAccess::Peel(Pint obj, int frame, int blip) {
    CvxI& app = App();
    const ShInt shot = app.GetObjShot(obj);

    // The trail's head: back over skipped frames, then along the links.
    while (frame >= 0 && app.GetShotSkipFrame(shot, frame)) frame--;
    Blip head;
    if (frame < 0 || blip < 0 || !app.GetBlip(shot, frame, blip, head) || !BlipFinite(head)) {
        TrackLog("Peel: no blip %d on frame %d to make a tracker of.", blip, frame);
        return -1;
    }
    while (head.previous >= 0) {
        int f = frame - 1;
        while (f >= 0 && app.GetShotSkipFrame(shot, f)) f--;
        Blip before;
        // A link to nothing: the trail starts here.
        if (f < 0 || !app.GetBlip(shot, f, head.previous, before) || !BlipFinite(before)) break;
        blip = head.previous;
        frame = f;
        head = before;
    }

    const TkInt t = app.NewTracker(obj);
    const int length = app.GetShotLength(shot);
    const RUID id = app.GetTrackerID(t);
    app.SetTrackerBlipAndFrame(t, blip, frame);
    RString nn;
    app.GetShotNNName(shot, nn);
    app.SetTrackerNNName(t, nn);
    app.SetPlanarChannel(t, ShotToPlanarChannel(app.GetShotPreChannelize(shot)));
    app.SetTrackerType(t, (head.type & kCornerBits) ? PrefI(kPrefDefaultTrackerType) : 1 + (head.type & 1));
    app.SetTrackerSizeAspectDefault(t, 2.0 * app.GetShotSmallBlipSize(shot) / app.GetWidth(shot), 1.0);
    app.SetTrackerSearchDefault(t, PoinT(0, 0));
    app.SetTrackerEnable(t, frame, 1);

    int f = frame, m = blip;
    for (; f < length && m >= 0; f++) {
        if (app.GetShotSkipFrame(shot, f)) {
            app.SetTrackerHistory(t, f, TrackProcessed, PoinT(0, 0), 0, 1);
            continue;
        }
        Blip b;
        // A position that is not a number ends the trail: no key is made of it.
        if (!app.GetBlip(shot, f, m, b) || !BlipFinite(b)) break;
        b.trk = id;
        app.SetBlip(shot, f, m, b);
        const PoinT uv(b.uv.x, b.uv.y);
        app.SetTrackerKey(t, f, uv, 1);
        app.SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid | TrackKeyed, uv, b.amplitude / 65535.0,
                              1);
        m = b.following;
    }
    app.SetTrackerEnable(t, f, 0);
    app.SetTrackerDone(t, 1);
    return t;
}

bool OnScreen(PoinT& p) { return p.x > -1 && p.x < 1 && p.y > -1 && p.y < 1; }
bool OnScreen(FPoint& p) { return p.x > -1 && p.x < 1 && p.y > -1 && p.y < 1; }
