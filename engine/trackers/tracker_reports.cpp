// Tracker reports: time-bar status colours, the average colour under a
// pattern, the information readout and the bar graph's order.

#include "engine/trackers/tracker_reports.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/pixel_types.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"
#include "engine/trackers/tracker_record.h"

namespace {

constexpr int kTk = kClassTracker;
constexpr int kPrefSafeTrackers = 46;  // "safecnt"
constexpr int kMostDigits = 15;        // beyond what a double holds

// The stored history status of frame f (no enable folding, no offset).
uint32_t StoredStatus(const CvxI& app, TkInt t, int f) {
    TrackHist h{};
    app.Get(kTypeSnsHist, &h, sizeof h, kTk, t, kTkHistory, f);
    return h.status;
}

// The printf format that printing pattern (one %d: the number of decimals)
// with digits makes.
RString MadeFormat(const char* pattern, int digits) {
    RString fmt;
    fmt.SPrintf(pattern, digits);
    return fmt;
}

}  // namespace

void BarGraphNameKey(const char* name, RString& key) {
    key.Clear();
    for (const char* p = name; *p;) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            key.AddChar(*p++);
            continue;
        }
        // Leading zeros dropped, then padded to six: "%06d" of the run's
        // value, without the overflow of a run too long for an int.
        const char* run = p;
        while (std::isdigit(static_cast<unsigned char>(*p))) p++;
        while (run + 1 < p && *run == '0') run++;
        for (long pad = 6 - (p - run); pad > 0; pad--) key.AddChar('0');
        for (; run < p; run++) key.AddChar(*run);
    }
}

// ---- Time-bar status colours ----

void CvxI::GetBackgroundColor(int first, int last, int const* colours, Tab<int>& out) {
    const Pint a = activeObj;
    const int s0 = GetShotStart(activeShot), s1 = GetShotEnd(activeShot);
    // In 64 bits: a script or a stored scene sets ends up to INT_MAX.
    const int64_t next = int64_t(last) + 1;
    auto clamp = [s0, s1](int64_t f) { return int(std::min<int64_t>(std::max<int64_t>(f, s0), s1)); };
    const int lo = clamp(first), hi = clamp(next);

    // Entries 0 .. hi: up to INT_MAX, one more than a table holds, is taken as
    // a table memory cannot hold.
    if (hi == INT_MAX || !out.SetCount(std::max(0, hi + 1))) {
        out.ZeroCount();
        return;
    }
    for (int& c : out) c = colours[0];
    // A shot without frames at 0 or after has nothing to count.
    if (hi < lo || lo < 0) return;

    Tab<int> changes, hold;
    GetHoldTiming(a, s0, s1, changes, hold);

    // Only frames up to hi are counted or read (the spans end by hi).
    std::vector<int> nearCount(static_cast<size_t>(hi) + 1, 0), farCount(static_cast<size_t>(hi) + 1, 0);
    Tab<int> spans;
    for (int i = 0, n = NTracker(a); i < n; i++) {
        const TkInt t = Tracker(a, i);
        if (IsZWT(t)) continue;
        std::vector<int>& list = GetTrackerNetFar(t) ? farCount : nearCount;
        const int length = GetCount(kTk, t, kTkHistory);
        if (length == 0) continue;
        const int h = std::min(hi, length - 1);
        if (h < lo) continue;
        GetTrackerNeutralList(t, lo, h, spans);
        for (int k = 0; k + 1 < spans.Count(); k += 2) {
            const int e = std::min(spans[k + 1], s1);
            // Counted at f when the tracker is followed on to f + 1.
            for (int f = std::max(spans[k], 0); f < e; f++)
                if ((StoredStatus(*this, t, f) & TrackValid) && (StoredStatus(*this, t, f + 1) & TrackValid))
                    list[static_cast<size_t>(f)]++;
        }
    }

    const int safe = PrefI(kPrefSafeTrackers);
    int required = 0, minimum = 0, holdRequired = 0, holdMinimum = 0;
    ReqdTrackers(a, required, minimum, holdRequired, holdMinimum);
    const int mode = GetSolverMode(a);
    for (int f = lo; f <= hi; f++) {
        const bool onHold = (f < hold.Count() && hold[f]) || mode == 2 || mode == 3;
        const int c = onHold ? farCount[static_cast<size_t>(f)] : nearCount[static_cast<size_t>(f)];
        const int need = onHold ? holdRequired : required, least = onHold ? holdMinimum : minimum;
        if (c < need)
            out[f] = c < least ? colours[1] : colours[2];
        else
            out[f] = c < safe ? colours[3] : colours[4];
    }
    // The shot's last frame has no next frame to be followed to.
    if (s1 <= std::max<int64_t>(next, s0) && lo < hi) out[hi] = out[hi - 1];
}

// ---- Average colour under the pattern ----

int TrackerAccess::ComputeAverageColor(TkInt t, int frame, Vector& rgb, int atSolved) {
    if (IsPlanar(t)) return ComputeAveragePlanarColor(t, frame, rgb);
    CvxI& app = App();

    PoinT uv;
    const int solved = GetTrackerIsSolved(t);
    if (atSolved && (solved || GetTrackerIsSeed(t))) {
        Vector w;
        if (solved) {
            if (!GetPointWorldPos(t, frame, w)) return 0;
        } else {
            GetSeedWorldPos(t, frame, w);
        }
        Map3DUV map(&app);
        map.SetOverall(Transform(1.0), frame, GetTrackerObject(t));
        if (!map.ToUV(w, &uv)) return 0;
    } else {
        double merit = 0;
        if (!(GetTrackerHistory(t, frame, uv, merit, 0) & TrackValid)) return 0;
    }

    const PoinT s = GetTrackerSizeUV(t, frame);
    // A position or extent that is not a finite number (a damaged scene)
    // bounds no rectangle: the clamps below would take it for the whole frame.
    if (!std::isfinite(uv.x) || !std::isfinite(uv.y) || !std::isfinite(s.x) || !std::isfinite(s.y)) return 0;
    const ShInt shot = GetTrackerShot(t);
    const int W = app.GetWidth(shot), H = app.GetHeight(shot);
    // Bounds stay doubles until they are known to lie in the image: a
    // projection far outside it must not overflow an int.
    const double fx0 = std::max(0.0, std::rint((uv.x - s.x + 1) * 0.5 * W - 0.5));
    const double fx1 = std::min(W - 1.0, std::rint((uv.x + s.x + 1) * 0.5 * W - 0.5));
    const double fy0 = std::max(0.0, std::rint((uv.y - s.y + 1) * 0.5 * H - 0.5));
    const double fy1 = std::min(H - 1.0, std::rint((uv.y + s.y + 1) * 0.5 * H - 0.5));
    if (!(fx1 >= fx0) || !(fy1 >= fy0)) return 0;
    const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
    const int cols = static_cast<int>(fx1) - x0 + 1, rows = static_cast<int>(fy1) - y0 + 1;
    // The weight falls from 1 at the rectangle's centre to 0 just past its edge.
    const double cx = (cols - 1) / 2.0, cy = (rows - 1) / 2.0;
    const double kx = 1 / (1 + cx), ky = 1 / (1 + cy);

    ImgBuffer* img = app.BorrowImage(shot, frame, 0);
    if (!img) return 0;
    // An image smaller than the shot says is read only where it has pixels.
    const int readCols = std::min(cols, img->Wid() - x0), readRows = std::min(rows, img->Hei() - y0);
    if (readCols <= 0 || readRows <= 0) {
        img->OptRelease();
        return 0;
    }
    std::vector<FPixel> row(static_cast<size_t>(readCols));
    double sr = 0, sg = 0, sb = 0, sw = 0;
    for (int i = 0; i < readRows; i++) {
        img->GetPix(x0, y0 + i, readCols, row.data());
        const double dy = (i - cy) * ky;
        for (int j = 0; j < readCols; j++) {
            const double dx = (j - cx) * kx;
            const double w = std::max(0.0, std::cos(std::sqrt(dx * dx + dy * dy) * M_PI / 2));
            const FPixel& p = row[static_cast<size_t>(j)];
            sr += w * p.r;
            sg += w * p.g;
            sb += w * p.b;
            sw += w;
        }
    }
    img->OptRelease();
    if (!(sw > 0)) return 0;
    rgb = Vector(sr / sw, sg / sw, sb / sw);
    return 1;
}

// ---- Information readout ----

void TrackerAccess::GetTrackerInfo(TkInt t, int frame, RString& text) {
    CvxI& app = App();
    Transform D;
    const int axisMode = app.GetAxes(nullptr, &D, -1);
    const Pint o = GetTrackerObject(t);
    const Pint c = app.GetObjEffCamera(o);
    const ShInt shot = app.GetObjShot(c >= 0 ? c : o);
    const int W = app.GetWidth(shot), H = app.GetHeight(shot);
    // A world size of 0 (or one not finite) must not reach the int.
    const double places = std::rint(5 - std::log10(app.GetObjWorldSize(c >= 0 ? c : o)));
    const int digits = places > 0 ? static_cast<int>(std::min<double>(places, kMostDigits)) : 0;

    RString name, line;
    GetTrackerName(t, name);
    text = name;
    RString flags;
    if (IsZWT(t)) flags += "ZWT, ";
    if (GetTrackerNetFar(t)) flags += "far, ";
    if (GetTrackerCliffhanger(t)) flags += "cliffhanger, ";
    if (GetTrackerIsSeed(t)) flags += "seed, ";
    if (GetTrackerIsPegged(t)) flags += "pegged, ";
    if (GetTrackerIsSolved(t) == 2) flags += "mocap, ";
    if (!GetTrackerExportable(t)) flags += "no export, ";
    if (flags.Len() > 0) {
        flags.SetChar(flags.Len() - 2, 0);
        text.MultiCat(" (", flags, ")");
    }
    text += "\r\n";

    if (app.NObj() > 1) {
        app.GetObjName(o, name);
        text.MultiCat(name, "\r\n");
    }

    // Only a frame with a stored entry has a position: the enable state alone
    // does not make one.
    PoinT uv;
    double merit = 0;
    GetTrackerHistory(t, frame, uv, merit, 0);
    if (frame >= 0 && frame < app.GetCount(kTk, t, kTkHistory) && StoredStatus(app, t, frame) != 0) {
        line.SPrintf("2D: %.1lf, %.1lf\r\n", (uv.x + 1) * 0.5 * W, (uv.y + 1) * 0.5 * H);
        text += line;
    }

    int L = GetTrackerAxisLock(t);
    if (L != 0) {
        if (axisMode != 0) L = (L & ~0x6) | ((L & 0x2) << 1) | ((L & 0x4) >> 1);
        const TkInt link = GetTrackerLink(t);
        if (link < 0) {
            text += "Locks:";
            const RString fmt = MadeFormat(" %%c=%%.%dlf", digits);
            const Vector p = GetTrackerSeedPos(t) * D;
            const double coord[3] = {p.x, p.y, p.z};
            for (int axis = 0; axis < 3; axis++)
                if (L & (1 << axis)) {
                    line.SPrintf(fmt, "xyz"[axis], coord[axis]);
                    text += line;
                }
        } else {
            for (int axis = 0; axis < 3; axis++)
                if (L & (1 << axis)) text.AddChar("XYZ"[axis]);
            GetTrackerName(link, name);
            text.MultiCat(" locked to: ", name);
            const double dist = GetTrackerDist(t);
            if (dist != 0) {
                line.SPrintf(MadeFormat(" distance %%.%dlf", digits), dist);
                text += line;
            }
        }
        text += "\r\n";
    }

    if (GetTrackerIsSolved(t)) {
        const Vector p = GetTrackerSolvePos(t) * D;
        RString fmt;
        fmt.SPrintf("3D: %%.%dlf, %%.%dlf, %%.%dlf", digits, digits, digits);
        line.SPrintf(fmt, p.x, p.y, p.z);
        text.MultiCat(line, "\r\n");
        line.SPrintf("Error: %.2lf hpix\r\n", W * 0.5 * GetTrackerError(t));
        text += line;
    }
    if (text.HasSuffix("\r\n")) text.SetChar(text.Len() - 2, 0);
}

// ---- Bar-graph order ----

namespace {

struct BarEntry {
    TkInt tracker;
    int32_t sortMode;
    double value;
    int32_t first;
    int32_t last;
    RString nameKey;
    int32_t colour;
};

// True when a goes before b.
bool BarBefore(const BarEntry& a, const BarEntry& b) {
    const bool setA = a.colour != kTrackerColorUnset, setB = b.colour != kTrackerColorUnset;
    if (setA != setB) return setA;
    if (setA && a.colour != b.colour) return a.colour < b.colour;
    switch (a.sortMode) {
        case 0:
            if (a.first != b.first) return a.first < b.first;
            return a.last < b.last;
        case -1:
            if (a.last != b.last) return a.last < b.last;
            return a.first < b.first;
        case 1: {
            const long la = static_cast<long>(a.last) - a.first, lb = static_cast<long>(b.last) - b.first;
            if (la != lb) return la < lb;
            return a.first < b.first;
        }
        case 3:
            // An error that is not a number goes last: the order must stay strict.
            if (std::isnan(a.value) || std::isnan(b.value))
                return !std::isnan(a.value) && std::isnan(b.value);
            return a.value > b.value;
        default:
            return a.nameKey.Cmp(b.nameKey) < 0;
    }
}

}  // namespace

void CvxI::BarGraphList(Tab<TkInt>& list, Pint object, int sortMode, int source) {
    if (sortMode < 0) sortMode = barSortMode;
    if (source < 0) source = barListSource;
    if (object < 0) object = activeObj;
    if (sortMode == 0 && playRate < 0) sortMode = -1;

    Tab<TkInt> trackers;
    if (source == 9999) {
        trackers = list;
    } else if (source != 0) {
        for (int i = 0, n = NSelected(); i < n; i++) trackers.Append(Selected(i));
    } else {
        for (int i = 0, n = NTracker(object); i < n; i++) trackers.Append(Tracker(object, i));
    }
    list.ZeroCount();
    if (trackers.Count() == 0) return;

    std::vector<BarEntry> entries;
    entries.reserve(static_cast<size_t>(trackers.Count()));
    for (TkInt t : trackers)
        entries.push_back(
            BarEntry{t, sortMode, 0, 0, 0, RString(), groupColor ? GetTrackerColor(t) : kTrackerColorUnset});

    RString name;
    Tab<int> spans;
    const ShInt shot = GetTrackerShot(entries[0].tracker);
    const int S = GetShotStart(shot), E = GetShotEnd(shot);
    for (BarEntry& e : entries) {
        switch (sortMode) {
            case 2:
                GetTrackerName(e.tracker, name);
                BarGraphNameKey(name, e.nameKey);
                break;
            case 3:
                e.value = GetTrackerError(e.tracker);
                break;
            case -1:
            case 0:
            case 1:
                GetTrackerNeutralList(e.tracker, S, E, spans);
                if (spans.Count() >= 2) {
                    e.first = spans[0];
                    e.last = spans[spans.Count() - 1];
                } else {
                    e.first = S;
                    e.last = E;
                }
                break;
            default:
                break;
        }
    }
    std::sort(entries.begin(), entries.end(), BarBefore);
    for (const BarEntry& e : entries) list.Append(e.tracker);
}
