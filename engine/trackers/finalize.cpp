// Finalizing trackers: Blackman smoothing of each run of consecutive frames,
// quadratic gap fill, write-back and lock, and the Finalize Trackers dialog
// that previews the result inside one undo transaction.

#include "engine/trackers/finalize.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/solver/numerics/matrix.h"
#include "engine/trackers/tracker_record.h"

int finalize_live_preview = 0;

namespace {

constexpr const char* kFinalizeUndo = "Finalize Trackers";
constexpr double kTwoPi = 6.283185307179586476925286766559;

// The dialog's own state: the engine, kept as the dialog's user data.
CvxI* EngineOf(HWND w) { return reinterpret_cast<CvxI*>(GetWindowLongPtr(w, GWLP_USERDATA)); }

double ReadValue(HWND dialog, int id) {
    char text[64] = {0};
    GetDlgItemText(dialog, id, text, sizeof text);
    return std::atof(text);
}

// A typed value held to its spinner's range (the whole numbers are rounded
// into an int after this); one that is no number takes the fallback.
double Held(double v, double lo, double hi, double fallback) {
    if (std::isnan(v)) v = fallback;
    return std::isnan(v) ? lo : std::clamp(v, lo, hi);
}

void ShowValue(HWND dialog, int id, double v) {
    RString text;
    text.SPrintf("%g", v);
    SetDlgItemText(dialog, id, text);
}

void ShowRange(HWND dialog, int first, int last) {
    ShowValue(dialog, kFinalizeFirst, first);
    ShowValue(dialog, kFinalizeLast, last);
}

// Throws the previous preview away and computes the next one in a fresh
// transaction, so that every preview starts from the trackers as the dialog
// found them.
void Repreview(CvxI& app, HWND w, int force) {
    app.Cancel();
    app.Begin();
    app.RecalcFinal(w, force);
    app.RedrAll(0);
}

}  // namespace

void CvxI::TrkFilter(Tab<TrackerKey>& path, int i, int halfWidth, double strength, Tab<TrackerKey>& out) {
    const TrackerKey& p = path[i];
    if (halfWidth < 0) {
        out.Append(p);
        return;
    }
    // The window is as wide on both sides as the run of consecutive frames
    // around i allows, so that gaps and the path's ends are smoothed less.
    const int a = p.frame;
    int back = 0;
    for (int j = i; j >= 0 && back <= halfWidth && path[j].frame == a - (i - j); j--) back++;
    int c = 0;
    for (int j = i; j < path.Count() && c < back && path[j].frame == a + (j - i); j++) c++;
    if (c < 2) {
        out.Append(p);
        return;
    }
    // A Blackman window of 2c + 1 taps without its two zero ends; the
    // centre weight is 1.
    const double m = 2.0 * c;
    double su = 0, sv = 0, sw = 0;
    for (int k = 1; k <= 2 * c - 1; k++) {
        const double w = 0.42 - 0.5 * std::cos(kTwoPi * k / m) + 0.08 * std::cos(2 * kTwoPi * k / m);
        const TrackerKey& q = path[i - c + k];
        su += w * q.u;
        sv += w * q.v;
        sw += w;
    }
    const double mu = su / sw, mv = sv / sw;
    out.Append(TrackerKey{a, static_cast<float>(p.u + strength * (mu - p.u)),
                          static_cast<float>(p.v + strength * (mv - p.v))});
}

void CvxI::TrkGapFill(Tab<TrackerKey>& path, int i, int largestGap, int fitWindow, Tab<TrackerKey>& out) {
    out.Append(path[i]);
    const int g = path[i].frame, e = path[i + 1].frame;
    if (e - g <= 1 || e - g > largestGap) return;

    // Rows (t^2, t, 1) in t = (frame - g) / G from the samples within the fit
    // window on either side of the gap.
    const double G = largestGap;
    int lo = i, hi = i + 1;
    while (lo > 0 && g - path[lo - 1].frame <= fitWindow) lo--;
    while (hi + 1 < path.Count() && path[hi + 1].frame - e <= fitWindow) hi++;
    const int n = hi - lo + 1;
    if (n < 2) return;
    // Two samples alone are joined by a straight line: a row that holds the
    // quadratic term at zero.
    const int rows = n == 2 ? 3 : n;
    Matrix A(rows, 3), bu(rows, 1), bv(rows, 1);
    for (int r = 0; r < n; r++) {
        const TrackerKey& q = path[lo + r];
        const double t = (q.frame - g) / G;
        A(r, 0) = t * t;
        A(r, 1) = t;
        A(r, 2) = 1;
        bu(r, 0) = q.u;
        bv(r, 0) = q.v;
    }
    if (n == 2) {
        A(2, 0) = 1;
        A(2, 1) = 0;
        A(2, 2) = 0;
        bu(2, 0) = 0;
        bv(2, 0) = 0;
    }
    Matrix ku(3, 1), kv(3, 1);
    // A failed decomposition leaves the gap open rather than fill it at zero.
    if (A.Axb(ku, bu, -1e-6, nullptr) < 0 || A.Axb(kv, bv, -1e-6, nullptr) < 0) return;
    for (int f = g + 1; f < e; f++) {
        const double t = (f - g) / G;
        out.Append(TrackerKey{f, static_cast<float>(ku(0, 0) * t * t + ku(1, 0) * t + ku(2, 0)),
                              static_cast<float>(kv(0, 0) * t * t + kv(1, 0) * t + kv(2, 0))});
    }
}

void CvxI::TrkFinalize(TkInt t, int halfWidth, int largestGap, int fitWindow, double strength, int first,
                       int last) {
    Tab<TrackerKey> path, filtered;
    // Only the frames the tracker can hold: the range may be typed in.
    const ShInt shot = GetTrackerShot(t);
    first = std::max(first, 0);
    last = std::min(last, std::max(GetShotEnd(shot), GetShotLength(shot) - 1));
    for (int f = first; f <= last; f++) {
        PoinT uv;
        double fom = 0;
        // A position that is not a number (a damaged scene) is a gap in the
        // run, not a sample: inside a window it would spread to every
        // neighbour. The gap fill may then bridge it.
        if ((GetTrackerHistory(t, f, uv, fom, 0) & TrackValid) && std::isfinite(uv.x) && std::isfinite(uv.y))
            path.Append(TrackerKey{f, static_cast<float>(uv.x), static_cast<float>(uv.y)});
    }
    for (int i = 0; i < path.Count(); i++) TrkFilter(path, i, halfWidth, strength, filtered);
    path.ZeroCount();
    if (filtered.Count() > 0) {
        for (int i = 0; i + 1 < filtered.Count(); i++) TrkGapFill(filtered, i, largestGap, fitWindow, path);
        path.Append(filtered[filtered.Count() - 1]);
    }
    for (const TrackerKey& k : path) {
        PoinT old;
        double fom = 0;
        const int status = GetTrackerHistory(t, k.frame, old, fom, 0);
        SetTrackerHistory(t, k.frame, status | TrackValid, PoinT(k.u, k.v), fom, 0);
    }
    SetTrackerDone(t, 1);
}

void CvxI::PrepDone(TkInt t) {
    if (GetTrackerDone(t)) {
        ReportLocked();
        return;
    }
    const ShInt shot = GetTrackerShot(t);
    const int end = GetShotEnd(shot), length = GetShotLength(shot);
    const int n = end > length ? end : length;
    if (n <= 0) return;
    // Every frame is frozen, so the new history is as long as the shot: it is
    // made whole and replaces the old list in one undo record. Written entry
    // by entry, each frame of a long shot cost a list element and an undo
    // record of its own, far more than its 16 bytes.
    ListHdr* old = nullptr;
    if (NodeHdr* node = GetTree(kClassTracker, t, kTkHistory)) old = node->AsList();
    const TrackHist noHist{};
    auto* list = new ListHdr(kTypeSnsHist, old ? static_cast<const void*>(old->dflt) : &noHist,
                             int(sizeof(TrackHist)));
    // Entries past the shot are not frames of it: kept as they are.
    const int kept = old && old->len == int(sizeof(TrackHist)) ? old->count : 0;
    if (!list->Accommodate(std::max(n, kept))) {
        delete list;
        return;
    }
    const TrackerHistoryReads reads(*this, t);
    for (int f = 0; f < n; f++) {
        PoinT uv;
        double fom = 0;
        const int status = reads.Read(f, uv, fom, 1);
        const TrackHist h{static_cast<uint32_t>(status), static_cast<float>(uv.x), static_cast<float>(uv.y),
                          static_cast<float>(fom)};
        std::memcpy(list->Elem(f), &h, sizeof h);
    }
    for (int f = n; f < kept; f++) std::memcpy(list->Elem(f), old->Elem(f), sizeof(TrackHist));
    SetTree(list, kClassTracker, t, kTkHistory);
}

void CvxI::FinalizeSelected(const FinalizeSettings& s) {
    SetObjTkFilter(activeObj, s.halfWidth);
    SetObjTkGap(activeObj, s.largestGap);
    SetObjTkWindow(activeObj, s.fitWindow);
    SetObjTkStrength(activeObj, s.strength);
    // The selection is copied first: the edits below must not be able to
    // change what is walked.
    Tab<TkInt> selected;
    for (int i = 0; i < NSelected(); i++) selected.Append(Selected(i));
    for (TkInt t : selected) {
        SetTrackerDone(t, 0);
        PrepDone(t);
        TrkFinalize(t, s.halfWidth, s.largestGap, s.fitWindow, s.strength, s.first, s.last);
    }
}

int CvxI::FinalizeTrackers(const FinalizeSettings& s) {
    const bool own = transState == 0;
    if (own) Begin();
    FinalizeSelected(s);
    const int n = NSelected();
    if (own) Accept(kFinalizeUndo);
    RedrAll(0);
    return n;
}

void CvxI::RecalcFinal(HWND dialog, int force) {
    finalize_live_preview = IsDlgButtonChecked(dialog, kFinalizeLive) ? 1 : 0;
    if (!force && !finalize_live_preview) return;
    // Without a dialog there are no values to read.
    if (!IsWindow(dialog)) return;
    // The fields are typed text: a width past the int range wrapped (to a
    // negative one that turned the filter off) and a strength of no number
    // wrote every position as no number.
    const Pint o = activeObj;
    auto whole = [&](int id, double lo, double hi, double fallback) {
        return static_cast<int>(std::lround(Held(ReadValue(dialog, id), lo, hi, fallback)));
    };
    FinalizeSettings s;
    s.halfWidth = whole(kFinalizeHalfWidth, 0, 100, GetObjTkFilter(o));
    s.largestGap = whole(kFinalizeGap, 0, 30, GetObjTkGap(o));
    s.fitWindow = whole(kFinalizeWindow, 1, 30, GetObjTkWindow(o));
    s.strength = Held(ReadValue(dialog, kFinalizeStrength), 0, 1, GetObjTkStrength(o));
    // The frames are limited to the tracker's shot when it is finalized.
    s.first = whole(kFinalizeFirst, INT_MIN, INT_MAX, INT_MIN);
    s.last = whole(kFinalizeLast, INT_MIN, INT_MAX, INT_MAX);
    FinalizeSelected(s);
    RedrAll(0);
}

void CvxI::LaunchFinal() {
    const INT_PTR result =
        DialogBoxParam(nullptr, reinterpret_cast<const char*>(uintptr_t(kFinalizeTemplate)), hMainWindow,
                       FinalizeDlgProc, reinterpret_cast<LPARAM>(this));
    if (result == 1) {
        Accept(kFinalizeUndo);
    } else if (result != -1) {
        Cancel();
    }
    // A dialog that never opened began no transaction: a cancel here would
    // take back the caller's pending edits instead.
    RedrAll(0);
}

INT_PTR FinalizeDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    constexpr UINT kInitDialog = 272;
    if (message == kInitDialog) {
        CvxI* app = reinterpret_cast<CvxI*>(p2);
        SetWindowLongPtr(w, GWLP_USERDATA, p2);
        RString count;
        count.SPrintf("%d affected trackers", app->NSelected());
        SetDlgItemText(w, kFinalizeCount, count);
        const Pint o = app->activeObj;
        const ShInt shot = app->GetObjShot(o);
        ShowValue(w, kFinalizeHalfWidth, app->GetObjTkFilter(o));
        ShowValue(w, kFinalizeGap, app->GetObjTkGap(o));
        ShowValue(w, kFinalizeWindow, app->GetObjTkWindow(o));
        ShowValue(w, kFinalizeStrength, app->GetObjTkStrength(o));
        ShowRange(w, app->GetShotStart(shot), app->GetShotEnd(shot));
        CheckDlgButton(w, kFinalizeLive, finalize_live_preview ? 1 : 0);
        app->Begin();
        app->RecalcFinal(w, 0);
        app->RedrAll(0);
        return 1;
    }
    if (message != WM_COMMAND) return 0;
    CvxI* app = EngineOf(w);
    if (!app) return 0;
    switch (LOWORD(p1)) {
        case kFinalizeOk:
            CheckDlgButton(w, kFinalizeLive, 1);
            app->Cancel();
            app->Begin();
            app->RecalcFinal(w, 1);
            EndDialog(w, 1);
            return 1;
        case kFinalizeCancel:
            EndDialog(w, 2);
            return 1;
        case kFinalizeShotRange: {
            const ShInt shot = app->activeShot;
            ShowRange(w, app->GetShotStart(shot), app->GetShotEnd(shot));
            Repreview(*app, w, 0);
            return 1;
        }
        case kFinalizePlayRange:
            ShowRange(w, app->playStart, app->playEnd);
            Repreview(*app, w, 0);
            return 1;
        case kFinalizeLive:
        case kFinalizeHalfWidth:
        case kFinalizeGap:
        case kFinalizeWindow:
        case kFinalizeStrength:
        case kFinalizeFirst:
        case kFinalizeLast:
            Repreview(*app, w, 0);
            return 1;
        default:
            return 0;
    }
}
