// The interactive view's background prefetcher: on each tick of the main
// window's timer it asks the active shot's pipeline for the frames about to
// be shown, the nearest as read-aheads and the rest as low-priority
// prefetches, within a small budget per tick so that the workers are fed but
// never flooded.

#include <cmath>

#include "engine/images/ram_manager.h"
#include "engine/platform/tab.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kReadAheadFlag = 0x8000;  // view flag: reading ahead is on
constexpr UINT_PTR kPrefetchTimer = 6;
constexpr UINT kPrefetchPeriodMs = 250;

}  // namespace

int CvxI::PrefetchCmd(int command) {
    switch (command) {
        case 1:
            SetTimer(hMainWindow, kPrefetchTimer, kPrefetchPeriodMs, nullptr);
            return 0;
        case 2:
            KillTimer(hMainWindow, kPrefetchTimer);
            return 0;
        case 3:
            prefetchHold--;
            return 0;
        case 4:
            prefetchHold++;
            return 0;
        case 5:
            return prefetchHold == 0 ? 1 : 0;
        default:
            return 0;
    }
}

void CvxI::PrefetchDemon() {
    // Never while the user is busy elsewhere: a disabled main window or a
    // modal dialog, an edit half done, or memory already short.
    if (!TestVF(kReadAheadFlag) || prefetchHold != 0) return;
    if (!IsWindowEnabled(hMainWindow) || IsAnyMacModalDisplayed()) return;
    if (transState != 0) return;
    const ShInt shot = activeShot;
    if (!ShotHasReader(shot) || ramgr.Struggling()) return;

    // Everything below counts source frames: two fields share one.
    const int L = GetDoubleLength(shot);
    const int dir = playRate < 0 ? -1 : 1;
    int c = curFrame / L;
    const int s = GetShotStart(shot) / L;
    const int e = GetShotEnd(shot) / L;
    int lo = playStart / L;
    int hi = playEnd / L;
    if (c < lo || c > hi) {
        lo = s;
        hi = e;
    }
    const int n = e - s + 1;
    // A current frame off the shot would ask for frames that do not exist.
    if (c < lo) c = lo;
    if (c > hi) c = hi;

    double rate = GetShotRate(shot);
    if (!(rate >= 4.0)) rate = 4.0;
    if (rate > 60.0) rate = 60.0;
    const int r = int(std::lround(rate));
    int readAheads = playState ? 2 * r : r;
    const int half = int(n * 0.5);
    if (readAheads > half) readAheads = half;
    int budget = ramgr.NearlyFull() ? 0 : r;

    if (budget > 0 && lo <= hi) {
        Tab<char> cached;
        GetShotCached(shot, cached);
        int d = c;
        for (int visit = 0; visit < n; visit++) {
            if (d < 0 || d >= cached.Count() || !cached[d]) {
                // 0: a request was queued now or is already waiting.
                const int done = visit < readAheads ? ShotReadAhead(shot, d * L) : ShotPrefetch(shot, d * L);
                if (done == 0 && --budget == 0) break;
            }
            d += dir;
            if (d > hi) d = lo;
            if (d < lo) d = hi;
        }
    }

    // The time bar shows which frames are cached.
    if (ShotQueueHasBeenActive(shot)) RedrawTBar();
}
