/*
 * Scores the current lens by fitting the known grid to its tracked image positions, frame by
 * frame, and measuring what the fit leaves over. GetTrackers comes first: it copies tracker
 * histories into tracks, counts valid trackers per frame and settles planar, which picks the two-
 * or three-dimensional Fit. RMSErr, FrameErr and SetErrors run Fit on those copies and share its
 * work buffers and lastResidual, so their calls must not overlap. RemoveRolling changes the copies
 * in place and belongs between gathering and measuring. Results go back to the application by
 * tracker index, once that index is checked again.
 */
#include "engine/lens/groovy.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/platform/sat_int.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/svd.h"

namespace {
// A decimal number with optional sign and fraction at *p; advances p.
int ReadDecimal(const char*& p, double& v) {
    const char* s = p;
    if (*s == '+' || *s == '-') ++s;
    // Digits are counted on both sides of the point, so "5." and ".5" pass while "-" or "." alone
    // is refused.
    int digits = 0;
    while (*s >= '0' && *s <= '9') ++s, ++digits;
    if (*s == '.') {
        ++s;
        while (*s >= '0' && *s <= '9') ++s, ++digits;
    }
    if (!digits) return 0;
    // Parsed from a copy: strtod alone would also take "0x5" as hexadecimal.
    v = std::strtod(std::string(p, s).c_str(), nullptr);
    // p and v change only on success; after a refusal both are as the caller left them.
    p = s;
    return 1;
}
}  // namespace

// "Grid-1.5x2" gives x = -1.5 and y = 2. The final test for the end of the name turns down
// "Grid3x4b", but x and y have been written by then.
int ParseGridName(const char* name, double& x, double& y) {
    if (std::strncmp(name, "Grid", 4) != 0) return 0;
    const char* p = name + 4;
    if (!ReadDecimal(p, x) || *p != 'x') return 0;
    ++p;
    if (!ReadDecimal(p, y)) return 0;
    return *p == 0;
}

GroovyTrack::GroovyTrack(Groovy* o, TkInt t, int firstFrame, int n)
    : owner(o), tracker(t), frames(n), valid(n, 0), pos(n) {
    CvxI* app = o->app;
    app->GetTrackerName(t, name);
    // With the three low lock bits all set, the seed position is the grid point, and this is the
    // one way to a nonzero Z. Otherwise the name gives X and Y on the plane Z = 0, and a name of
    // another form keeps the track out of the fits.
    if ((app->GetTrackerAxisLock(t) & 7) == 7) {
        const Vector p = app->GetTrackerSeedPos(t);
        X = p.x;
        Y = p.y;
        Z = p.z;
    } else if (!ParseGridName(name, X, Y)) {
        skip = 1;
    }
    // One point off the plane switches the whole solve to the 3x4 fit, so planar has to be reset
    // before the first track is built, not after.
    if (Z != 0) o->planar = 0;
    int any = 0;
    for (int k = 0; k < n; ++k) {
        PoinT uv;
        double fom = 0;
        if (app->GetTrackerHistory(t, firstFrame + k, uv, fom, 0) & 4) {
            valid[k] = 1;
            pos[k] = uv;
            // The owner's validCounts must already hold n entries here, which is why GetTrackers
            // assigns it before creating tracks.
            ++o->validCounts[k];
            any = 1;
        }
    }
    if (!any) skip = 1;
}

void GroovyTrack::RollingShutter(double s) {
    // Motion is taken from copies because the loop overwrites pos; otherwise frame k would be
    // differenced against an already corrected frame k - 1.
    std::vector<float> u(frames), v(frames);
    for (int k = 0; k < frames; ++k) {
        u[k] = static_cast<float>(pos[k].x);
        v[k] = static_cast<float>(pos[k].y);
    }
    const float hs = static_cast<float>(s / 2);
    for (int k = 0; k < frames; ++k) {
        if (!valid[k]) continue;
        const bool prev = k > 0 && valid[k - 1], next = k + 1 < frames && valid[k + 1];
        float mu = 0, mv = 0;
        // A negative v prefers the step from the previous frame, other values the step to the
        // next, and each falls back on the other neighbour. With no valid neighbour the motion is
        // 0 and the position stays put.
        const bool back = v[k] < 0 ? prev : !next && prev;
        const bool fwd = v[k] < 0 ? !prev && next : next;
        if (back) {
            mu = u[k] - u[k - 1];
            mv = v[k] - v[k - 1];
        } else if (fwd) {
            mu = u[k + 1] - u[k];
            mv = v[k + 1] - v[k];
        }
        // f is a time shift in frames that solves f = hs * (v - mv * f), so it matches the
        // corrected row. With s = 1, v = 0.6 and mv = 0.4, f = 0.3 / 1.2 = 0.25 and v becomes 0.5;
        // hs * 0.5 is 0.25 again.
        const float f = (v[k] * hs) / (1 + mv * hs);
        pos[k] = {static_cast<float>(u[k] - mu * f), static_cast<float>(v[k] - mv * f)};
    }
}

Groovy::Groovy(CvxI* app, Pint object) : KvLensSolver(app, object) {
    shotFrames = FramesWithin(app->GetShotStart(shot), app->GetShotEnd(shot));
    frameCount = shotFrames;
    validCounts.assign(shotFrames, 0);
    frameSums.assign(shotFrames, 0);
    frameCounts.assign(shotFrames, 0);
}

Groovy::~Groovy() { ClearTracks(); }

void Groovy::ClearTracks() {
    for (GroovyTrack* t : tracks) delete t;
    tracks.clear();
}

void Groovy::GetTrackers() {
    // A second run starts over: earlier tracks and counts would double up.
    ClearTracks();
    validCounts.assign(shotFrames, 0);
    planar = 1;
    const int n = app->NTracker(object);
    for (int i = 0; i < n; ++i) tracks.push_back(new GroovyTrack(this, app->Tracker(object, i), firstFrame, shotFrames));
    // Ends just past the last frame with enough trackers: counts 12, 4, 11, 3 and a minimum of 10
    // give 3. Frame 1 stays inside the range, and RMSErr and SetErrors skip it.
    frameCount = 0;
    for (int k = 0; k < shotFrames; ++k)
        if (validCounts[k] >= minTrackers) frameCount = k + 1;
    // Fit stores one residual per track used without growing this vector, so it needs room for all
    // tracks.
    residuals.assign(tracks.size(), 0);
}

// Tracks hold tracker indices: deleting trackers renumbers the rest, and a
// track must not write through its old index onto another tracker.
int Groovy::StillGathered(const GroovyTrack& t) const {
    // The index is checked for range before it is used for a lookup. Since names are compared too,
    // a renamed tracker also counts as stale.
    if (t.tracker < 0 || t.tracker >= app->TNTracker() || app->GetTrackerObject(t.tracker) != object)
        return 0;
    RString name;
    app->GetTrackerName(t.tracker, name);
    return name.Cmp(t.name) == 0;
}

int Groovy::CountStale(const char* what) {
    int stale = 0;
    for (const GroovyTrack* t : tracks) stale += !StillGathered(*t);
    if (stale) {
        RString text;
        text.SPrintf(
            "%s: %d of the %d trackers gathered were deleted or renumbered since; they are left alone. "
            "Call GetTrackers again.",
            what, stale, int(tracks.size()));
        Complain(text);
    }
    return stale;
}

int Groovy::GetAffectedTrackers(Tab<TkInt>& out) {
    out.ZeroCount();
    CountStale("Groovy");
    for (GroovyTrack* t : tracks)
        if (StillGathered(*t)) out.Append(t->tracker);
    return out.Count();
}

// Each track gives two linear equations saying that the grid point times the matrix h is parallel
// to its viewing direction d. Early returns leave count alone, so a frame without a fit weighs
// nothing in the averages.
double Groovy::Fit(int k, double* count, int dims) {
    const int cols = dims == 2 ? 9 : 12;
    sys_.clear();
    std::vector<GroovyTrack*> used;
    for (GroovyTrack* t : tracks) {
        if (t->skip || !t->valid[k]) continue;
        const Vector d = Model()->UVtoNorm(Source2NominalUV(t->pos[k]));
        if (d.z == 0) continue;
        const double u = -d.x / d.z, v = -d.y / d.z;
        if (dims == 2) {
            const double r1[9] = {t->X, t->Y, 1, 0, 0, 0, u * t->X, u * t->Y, u};
            const double r2[9] = {0, 0, 0, t->X, t->Y, 1, v * t->X, v * t->Y, v};
            sys_.insert(sys_.end(), r1, r1 + 9);
            sys_.insert(sys_.end(), r2, r2 + 9);
        } else {
            const double r1[12] = {t->X, t->Y, t->Z, 1, 0, 0, 0, 0, u * t->X, u * t->Y, u * t->Z, u};
            const double r2[12] = {0, 0, 0, 0, t->X, t->Y, t->Z, 1, v * t->X, v * t->Y, v * t->Z, v};
            sys_.insert(sys_.end(), r1, r1 + 12);
            sys_.insert(sys_.end(), r2, r2 + 12);
        }
        used.push_back(t);
    }
    const int rows = static_cast<int>(sys_.size()) / cols;
    // At two rows a track, a flat grid needs five usable tracks (10 rows) and a 3-D grid six (12
    // rows).
    if (rows <= (dims == 2 ? 8 : 11)) return 0;
    copy_ = sys_;
    v_.resize(size_t(cols) * cols);
    w_.resize(cols);
    rv1_.resize(cols);
    if (SVDdecompose(copy_.data(), v_.data(), rows, cols, w_.data(), rv1_.data()) != -1) return 0;
    // The column of v_ with the smallest singular value is the unit h that comes nearest to
    // solving all rows at once. The 1e30 bound also passes over NaN.
    int best = -1;
    for (int j = 0; j < cols; ++j)
        if (w_[j] < 1e30 && (best < 0 || w_[j] < w_[best])) best = j;
    if (best < 0) return 0;
    double h[12];
    for (int i = 0; i < cols; ++i) h[i] = v_[i * cols + best];
    // h and -h solve the equations equally well; this choice gives the grid's origin a direction
    // with z at or below 0.
    if (h[cols - 1] > 0)
        for (int i = 0; i < cols; ++i) h[i] = -h[i];
    int nr = 0;
    for (GroovyTrack* t : used) {
        Vector w;
        if (dims == 2) {
            w = {h[0] * t->X + h[1] * t->Y + h[2], h[3] * t->X + h[4] * t->Y + h[5],
                 h[6] * t->X + h[7] * t->Y + h[8]};
        } else {
            w = {h[0] * t->X + h[1] * t->Y + h[2] * t->Z + h[3], h[4] * t->X + h[5] * t->Y + h[6] * t->Z + h[7],
                 h[8] * t->X + h[9] * t->Y + h[10] * t->Z + h[11]};
        }
        w = Normalized(w);
        const PoinT s = Nominal2SourceUV(Model()->NormtoUV(w, nullptr));
        // Dividing by aspect brings the vertical error to the horizontal unit, so the two squares
        // can be added.
        const double du = s.x - t->pos[k].x, dv = (s.y - t->pos[k].y) / aspect;
        t->lastResidual = du * du + dv * dv;
        residuals[nr++] = t->lastResidual;
    }
    CarefulAccum(residuals.data(), nr);
    *count += nr;
    return nr ? residuals[0] : 0;
}

double Groovy::FrameErrXY(int k, double* count) { return Fit(k, count, 2); }
double Groovy::FrameErrXYZ(int k, double* count) { return Fit(k, count, 3); }

double Groovy::RMSErr() {
    if (frameCount == 0) return 0;
    if (!NeedModel("Groovy")) return 0;
    std::fill(frameSums.begin(), frameSums.end(), 0.0);
    std::fill(frameCounts.begin(), frameCounts.end(), 0.0);
    for (int k = 0; k < frameCount; ++k) {
        if (validCounts[k] < minTrackers) continue;
        frameSums[k] = planar ? FrameErrXY(k, &frameCounts[k]) : FrameErrXYZ(k, &frameCounts[k]);
    }
    CarefulAccum(frameSums.data(), frameCount);
    CarefulAccum(frameCounts.data(), frameCount);
    if (frameCounts[0] == 0) return 0;
    return std::sqrt(frameSums[0] / frameCounts[0]) * imageWidth / 2;
}

double Groovy::FrameErr(int k) {
    if (k < 0 || k >= frameCount || !Model()) return 0;
    double count = 0;
    const double sum = planar ? FrameErrXY(k, &count) : FrameErrXYZ(k, &count);
    return count ? std::sqrt(sum / count) : 0;
}

void Groovy::SetErrors() {
    if (frameCount == 0 || !Model()) return;
    std::vector<double> sum(tracks.size(), 0), cnt(tracks.size(), 0);
    for (int k = 0; k < frameCount; ++k) {
        if (validCounts[k] < minTrackers) continue;
        // A squared residual can't be negative, so -1 still marks the tracks this frame's Fit
        // passed over.
        for (GroovyTrack* t : tracks) t->lastResidual = -1;
        double count = 0;
        planar ? FrameErrXY(k, &count) : FrameErrXYZ(k, &count);
        // Only residuals of this frame's fit count; a frame without a fit adds nothing.
        for (size_t i = 0; i < tracks.size(); ++i) {
            GroovyTrack* t = tracks[i];
            if (t->skip || !t->valid[k] || t->lastResidual < 0) continue;
            sum[i] += t->lastResidual;
            cnt[i] += 1;
        }
    }
    // Stale tracks still took part in the fits through their copied positions; only the write to
    // the application is held back.
    CountStale("SetErrors");
    for (size_t i = 0; i < tracks.size(); ++i)
        if (cnt[i] > 0 && StillGathered(*tracks[i]))
            app->SetTrackerError(tracks[i]->tracker, std::sqrt(sum[i] / cnt[i]));
}

void Groovy::SaveTrk() {
    CountStale("SaveTrk");
    for (GroovyTrack* t : tracks) {
        if (t->skip || !StillGathered(*t)) continue;
        app->SetTrackerSolvePos(t->tracker, {t->X, t->Y, t->Z}, 1);
        app->SetTrackerWantFar(t->tracker, 0);
        app->SetTrackerGotFar(t->tracker, 0);
    }
}

// Corrections add up if this is called twice; GetTrackers restores the positions as tracked.
void Groovy::RemoveRolling(double s) {
    for (GroovyTrack* t : tracks) t->RollingShutter(s);
}

int Groovy::Attr(const char* name, KvValue& out) {
    if (std::strcmp(name, "mintrackers") == 0) return out = KvValue::Number(minTrackers), 1;
    if (std::strcmp(name, "gridaspadj") == 0) return out = KvValue::Number(gridAspAdj), 1;
    return KvLensSolver::Attr(name, out);
}

int Groovy::SetAttr(const char* name, const KvValue* value) {
    if (value && value->kind == KvValue::kNumber) {
        // Set this before GetTrackers, which derives frameCount from it.
        if (std::strcmp(name, "mintrackers") == 0) return minTrackers = static_cast<int>(std::lround(value->num)), 1;
        if (std::strcmp(name, "gridaspadj") == 0) return gridAspAdj = value->num, 1;
    }
    return KvLensSolver::SetAttr(name, value);
}

int Groovy::FunEval(const char* name, const std::vector<KvValue>& args, KvValue& result) {
    const size_t n = args.size();
    result = KvValue();
    auto is = [&](const char* s, size_t count) { return std::strcmp(name, s) == 0 && n == count; };
    if (is("GetTrackers", 0)) return GetTrackers(), kKvDone;
    if (is("SaveTrk", 0)) return SaveTrk(), kKvDone;
    if (is("SavePath", 0)) return SavePath(), kKvDone;
    if (is("SetErrors", 0)) {
        // SetErrors returns silently without a model, so the test here lets the script see a
        // refusal.
        if (!NeedModel("SetErrors")) return kKvRefused;
        return SetErrors(), kKvDone;
    }
    if (is("RemoveRolling", 1) && args[0].kind == KvValue::kNumber) return RemoveRolling(args[0].num), kKvDone;
    if (is("FrameErr", 1) && args[0].kind == KvValue::kNumber) {
        if (!NeedModel("FrameErr")) return kKvRefused;
        result = KvValue::Number(FrameErr(KvClampedInt(std::round(args[0].num))));
        return kKvDone;
    }
    // A known name with the wrong argument count or kind also ends up here.
    return KvLensSolver::FunEval(name, args, result);
}
