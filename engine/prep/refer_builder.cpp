#include "engine/prep/refer_builder.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/prep/gyr_active.h"
#include "engine/prep/gyr_prs.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kGyroFreqAttr = 46;  // the filter frequency channel of the shot record
enum : int { kPanTilt = 0x01, kRoll = 0x02, kLockPanTilt = 0x20, kLockRoll = 0x40 };

double& Component(Vector& v, int c) { return c == 0 ? v.x : (c == 1 ? v.y : v.z); }

// Odd window length for frequency f, at most (n - 1) with bit 0 set. The
// bound holds before the cast: a wild shot rate or a frequency key that is no
// number asks for more samples than an int holds, and takes the longest
// window; a negative rate takes the single sample.
int WindowLength(double samples, int n) {
    const int most = (n - 1) | 1;
    if (!(samples < most)) return most;
    if (!(samples > 0)) return 1;
    return std::min(static_cast<int>(std::nearbyint(samples)) | 1, most);
}

// Weight of sample offset d in a window of odd length len; the centre is 1.
double WindowWeight(int len, int d, bool blackman) {
    const int h = len / 2;
    if (d == 0 || len < 2) return 1;
    const double j = h - std::abs(d), m = len - 1;
    if (blackman) return 0.42 - 0.5 * std::cos(2 * kPi * j / m) + 0.08 * std::cos(4 * kPi * j / m);
    return 0.54 - 0.46 * std::cos(2 * kPi * j / m);
}

}  // namespace

void UnwrapGyroTrack(Tab<Vector>& track, int first, int last) {
    double offX = 0, offZ = 0;
    double prevX = first <= last ? track[first].x : 0, prevZ = first <= last ? track[first].z : 0;
    for (int i = first + 1; i <= last; i++) {
        const double rx = track[i].x, rz = track[i].z;
        if (rx < prevX - kPi) offX += 2 * kPi;
        if (rx > prevX + kPi) offX -= 2 * kPi;
        if (rz < prevZ - kPi) offZ += 2 * kPi;
        if (rz > prevZ + kPi) offZ -= 2 * kPi;
        prevX = rx;
        prevZ = rz;
        track[i].x = rx + offX;
        track[i].z = rz + offZ;
    }
}

ReferBuilder::ReferBuilder(CvxI* engine, ShInt shot) : engine(engine), shot(shot) {
    CvxI& app = *engine;
    mode = app.GetGyroMode(shot);
    first = app.GetShotStart(shot);
    last = app.GetShotEnd(shot);
    interlace = app.GetShotIntlc(shot);
    rate = app.GetShotRate(shot);
    if (interlace == 1 || interlace == 2) rate *= 0.5;
    if (first < 0) first = 0;
    // Frames 0 .. last: a last frame of INT_MAX is one frame more than an
    // array holds, and Go then writes nothing, as when memory runs out.
    const int n = last >= 0 && last < INT_MAX ? last + 1 : 0;
    if (!track.SetCount(n) || !reference.SetCount(n) || !freq.SetCount(n)) {
        track.Free();
        reference.Free();
        freq.Free();
    }
    for (int i = 0; i < track.Count(); i++) {
        track[i] = Vector(0, 0, 0);
        reference[i] = Vector(0, 0, 0);
        freq[i] = i >= first ? static_cast<float>(app.GetGyroFreq(shot, i)) : 0.0f;
    }
    KeyAccessor keys(1, engine, kClassShot, shot, kGyroFreqAttr);
    freqKeys = keys.NKey();
}

void ReferBuilder::Go(int sourceTrack, int destTrack) {
    if (last < first || last >= track.Count()) return;
    BuildTrack(sourceTrack);
    BuildRef();
    engine->SetGyroTrack(destTrack, shot, reference, first, last);
}

void ReferBuilder::BuildTrack(int sourceTrack) {
    for (int i = first; i <= last; i++) engine->GetGyroTrack(sourceTrack, shot, i, &track[i]);
    if ((mode & kPanTilt) && (mode & kLockPanTilt)) return;
    for (int i = first; i <= last; i++) {
        GyrPRS g;
        g.Encode(track[i], 1);
        GyrPRS(g.Inv()).Decode(track[i], nullptr);
    }
    UnwrapGyroTrack(track, first, last);
}

void ReferBuilder::Lock(int from, int to) {
    const bool fields = interlace == 1 || interlace == 2;
    for (int i = first; i <= last; i++) {
        int src = first;
        // The other field's frames follow the frame after the first, when there is one.
        if (fields && ((i - first) & 1) && first + 1 <= last) src = first + 1;
        for (int c = from; c <= to; c++) Component(reference[i], c) = Component(track[src], c);
    }
}

void ReferBuilder::BuildRef() {
    for (int i = 0; i < reference.Count(); i++) reference[i] = Vector(0, 0, 0);
    if (mode & kPanTilt) {
        if (mode & kLockPanTilt) {
            Lock(0, 1);
        } else {
            Filter(0);
            Filter(1);
        }
    } else {
        for (int i = first; i <= last; i++) {
            reference[i].x = track[i].x;
            reference[i].y = track[i].y;
        }
    }
    if (mode & kRoll) {
        if (mode & kLockRoll)
            Lock(2, 2);
        else
            Filter(2);
    } else {
        for (int i = first; i <= last; i++) reference[i].z = track[i].z;
    }
}

void ReferBuilder::Filter(int component) {
    const bool fields = interlace == 1 || interlace == 2;
    const int step = fields ? 2 : 1;
    for (int start = first; start - first < step && start <= last; start++) {
        Tab<double> values, freqs, out;
        for (int i = start; i <= last; i += step) {
            double v = Component(track[i], component), f = freq[i];
            values.Append(1, &v);
            freqs.Append(1, &f);
        }
        if (freqKeys < 2)
            FastFilter(values, freqs[0], out);
        else
            Filter(values, freqs, out);
        int k = 0;
        for (int i = start; i <= last; i += step) Component(reference[i], component) = out[k++];
    }
}

void ReferBuilder::FastFilter(const Tab<double>& values, double frequency, Tab<double>& out) const {
    const int n = values.Count();
    out.SetCount(n);
    if (n == 0) return;
    const double f = std::max(frequency, 0.01);
    int len = WindowLength(3 * rate / f, n);
    const bool blackman = 4 * len < n;
    if (!blackman) len = WindowLength(2 * rate / f, n);
    const int h = len / 2;
    Tab<double> w;
    w.SetCount(h + 1);
    for (int d = 0; d <= h; d++) w[d] = WindowWeight(len, d, blackman);
    for (int i = 0; i < n; i++) {
        double sum = 0, wsum = 0;
        for (int d = -h; d <= h; d++) {
            const int j = i + d;
            if (j < 0 || j >= n) continue;
            sum += w[std::abs(d)] * values[j];
            wsum += w[std::abs(d)];
        }
        out[i] = sum / wsum;
    }
}

void ReferBuilder::Filter(const Tab<double>& values, const Tab<double>& frequencies, Tab<double>& out) const {
    const int n = values.Count();
    out.SetCount(n);
    for (int i = 0; i < n; i++) {
        const int len = WindowLength(2 * rate / std::max(frequencies[i], 0.01), n);
        const int h = len / 2;
        double sum = 0, wsum = 0;
        for (int d = -h; d <= h; d++) {
            const int j = i + d;
            if (j < 0 || j >= n) continue;
            const double w = WindowWeight(len, d, false);
            sum += w * values[j];
            wsum += w;
        }
        out[i] = sum / wsum;
    }
}

void ShotAccess::MakeGyroRef(ShInt s) {
    CvxI& app = static_cast<CvxI&>(*this);
    if (!HasGyroTrack(0, s)) return;
    ReferBuilder rb(&app, s);
    rb.Go(0, 1);
}

void ShotAccess::MakeGyroTrack(ShInt s) {
    CvxI& app = static_cast<CvxI&>(*this);
    const int vr = app.GetShotPreVRMode(s) & 1;
    const Pint cam = app.GetShotCamera(s);
    if (cam >= 0 && app.GetObjHasHistory(cam, 0)) ImportGyroFOV(s);
    // The trackers are read as they stand: their locked flags are left alone.
    Tab<TkInt> list;
    const int nSel = app.NSelected();
    if (nSel > 0) {
        for (int i = 0; i < nSel; i++) {
            TkInt t = app.Selected(i);
            list.Append(1, &t);
        }
    } else if (cam >= 0) {
        for (int i = 0; i < app.NTracker(cam); i++) {
            TkInt t = app.Tracker(cam, i);
            list.Append(1, &t);
        }
    }
    // The frame sets are intersected in ascending tracker order.
    std::sort(list.begin(), list.end());

    int first = app.GetShotStart(s);
    const int last = app.GetShotEnd(s);
    if (first < 0) first = 0;
    ClearGyroTrack(0, s);
    ClearGyroTrack(1, s);
    if (last < first) return;
    // Frames 0 .. last: a track ending at INT_MAX cannot be held, and one
    // memory cannot hold is not built; both tracks stay cleared.
    Tab<Vector> entries;
    if (last == INT_MAX || !entries.SetCount(last + 1)) return;

    GyrActive a(&app), b(&app), d(&app), x(&app);
    a.Build(s, first, list);
    const Vector v = nSel > 0 ? a.WAvgK(vr) : Vector(0, 0, 0);
    GyrPRS ref, p;
    ref.Encode(v, 1);
    entries[first] = v;
    p = ref;
    int refFrame = first, prevFrame = first;
    d = a;
    for (int i = first + 1; i <= last; i++) {
        b.Build(s, i, list);
        // A frame where no tracker is there holds the rotation and is passed
        // over: were it the reference or the previous frame, the trackers
        // coming back after it would have nothing to be aligned to, and the
        // camera's turn over the gap would be lost for the rest of the shot.
        if (b.trackers.Count() == 0) {
            p.Decode(entries[i], nullptr);
            continue;
        }
        int same = x.Intersect(a, b);
        if (!same && refFrame != prevFrame) {
            a = d;
            ref = p;
            refFrame = prevFrame;
            same = x.Intersect(a, b);
        }
        if (x.trackers.Count() > 0) {
            GyrPRS align;
            if (vr)
                x.AlignVR(align);
            else
                x.AlignKeystone(align);
            p.LMul(ref, align);
        }
        p.Decode(entries[i], nullptr);
        if (!same) {
            a = b;
            ref = p;
            refFrame = i;
        }
        d = b;
        prevFrame = i;
    }
    UnwrapGyroTrack(entries, first, last);
    SetGyroTrack(0, s, entries, first, last);
    MakeGyroRef(s);
}
