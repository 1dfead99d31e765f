// The erratic-tracker finder: sampling, bracketing, grouping, kernel jobs,
// their batches on the task pool, and the report.

#include "engine/trackers/erratic.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

// ---- Free functions ----

int Combinations(int n, int k) {
    // Counts outside 0 <= k <= n are zero, which NtoKCombination relies on when it starts its
    // search at c = i - 1.
    if (k < 0 || n < k) return 0;
    if (k == 0 || k == n) return 1;
    double r = 1;
    // Multiplying before dividing keeps each partial result a whole binomial: for n = 5, k = 2 the
    // steps give 1 * 4 / 1 = 4, then 4 * 5 / 2 = 10.
    for (int i = 1; i <= k; i++) r = r * (n - k + i) / i;
    r = std::nearbyint(r);
    // Large counts saturate at INT_MAX rather than wrapping, so the loops that raise n until the
    // count reaches a target still end.
    return r >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(r);
}

double NonRepeatOdds(int a, int b) {
    double p = 1;
    for (int j = 0; j < b; j++) p *= static_cast<double>(a - j) / a;
    return p;
}

// Turns an index into the matching k-subset by taking the largest binomial that still fits, from
// the highest member down. For k = 3, index 5: C(4,3) = 4 leaves 1, C(2,2) = 1 leaves 0, then 0,
// giving {0, 2, 4}. Indices below C(n, k) give distinct subsets with all members below n.
void NtoKCombination(int index, int k, int* values) {
    int left = index;
    for (int i = k; i >= 1; i--) {
        // B(i - 1, i) is 0, so c = i - 1 always fits.
        int c = i - 1;
        while (Combinations(c + 1, i) <= left) c++;
        values[i - 1] = c;
        left -= Combinations(c, i);
    }
}

// ---- Sampling one tracker ----

ErratiTrk::ErratiTrk(Erratic* e, int idx, TkInt t) : tracker(t), index(idx) {
    // Fills this tracker's column of the sample tables, so the finder must have sized and zeroed
    // them first, with a step of at least 1. Every early return leaves the column marked absent.
    CvxI& app = *e->app;
    const int first = e->first, last = e->last, s = e->step, d = e->trim;
    // A position that is not a number (a damaged scene) is no sample: drawn
    // into a kernel it fails the fit, and as a test it never draws a vote.
    auto read = [&](int f, PoinT& uv) {
        double fom = 0;
        return (app.GetTrackerHistory(t, f, uv, fom, 0) & TrackValid) && std::isfinite(uv.x) &&
               std::isfinite(uv.y);
    };
    auto valid = [&](int f) {
        PoinT uv;
        return read(f, uv);
    };
    // The (d + 1)-th valid frame from the first upward, then the first valid
    // grid frame at or after it.
    int lo = first;
    // Trimming counts valid frames, not frame numbers: with d = 2 and valid frames 10, 11 and 12,
    // lo stops at 12. A d of zero or less stops at the first valid frame.
    for (int skipped = 0;; lo++) {
        if (lo > last) return;
        if (!valid(lo)) continue;
        if (skipped++ == d || d <= 0) break;
    }
    // In 64 bits: a step may reach past the int range.
    int64_t g0 = first + (int64_t(lo) - first + s - 1) / s * s;
    while (g0 <= last && !valid(static_cast<int>(g0))) g0 += s;
    // The start is rounded up to the grid: first = 1, s = 5, lo = 7 gives 1 + (6 + 4) / 5 * 5 =
    // 11.
    if (g0 > last) return;
    // The same from the last frame downward.
    int hi = last;
    for (int skipped = 0;; hi--) {
        if (hi < first) return;
        if (!valid(hi)) continue;
        if (skipped++ == d || d <= 0) break;
    }
    // Here the division rounds down to the grid: first = 1, s = 5, hi = 20 gives 1 + 19 / 5 * 5 =
    // 16.
    int64_t g1 = first + (int64_t(hi) - first) / s * s;
    while (g1 >= first && !valid(static_cast<int>(g1))) g1 -= s;
    if (g1 < first) return;

    // If trimming made the two ends cross, g0 lies above g1 and nothing is stored. Invalid frames
    // between the ends stay as gaps.
    for (int64_t g = g0; g <= g1; g += s) {
        PoinT uv;
        if (!read(static_cast<int>(g), uv)) continue;
        const int sample = static_cast<int>((g - first) / s);
        e->Present(sample, idx) = 1;
        const double v = uv.y / e->aspect;
        e->Pos(sample, idx) = PoinT(uv.x, v);
        if (e->isVR) {
            // Position (0, 0) maps to direction (0, 0, -1), so forward is negative z; VRView
            // depends on this when it drops directions that are not in front.
            const double lambda = M_PI * uv.x, phi = M_PI / 2 * v;
            e->Dir(sample, idx) =
                Vector(std::cos(phi) * std::sin(lambda), -std::sin(phi), -std::cos(lambda) * std::cos(phi));
        }
    }
}

// ---- Set-up ----

Erratic::Erratic(CvxI* a, Pint o) : app(a), obj(o) {
    // The shot must be looked up first because the other queries take it. Its start and end become
    // the default range, which SetParams may replace.
    shot = app->GetObjShot(o);
    width = app->GetWidth(shot);
    height = app->GetHeight(shot);
    isVR = app->GetShotPreVRMode(shot) & 1;
    aspect = isVR ? 1.0 : app->GetShotAspect(shot);
    first = app->GetShotStart(shot);
    last = app->GetShotEnd(shot);
}

Erratic::~Erratic() {
    FreeAll();
    // Scratch blocks are freed here and not in FreeAll, because FreeAll also runs at the start and
    // end of a run while the scratch is kept for reuse.
    for (Scratch* s : scratch) delete s;
}

// A job sits in either pending or freeJobs, and a vote counter in either batchCums or freeCums, so
// each is deleted once. The counter pointers inside a job are borrowed. The lists must be emptied
// afterwards since Setup, Driver and the destructor all come through here.
void Erratic::FreeAll() {
    for (ErraJob* j : pending) delete j;
    for (ErraJob* j : freeJobs) delete j;
    for (ErraCum* c : batchCums) delete c;
    for (ErraCum* c : freeCums) delete c;
    pending.ZeroCount();
    freeJobs.ZeroCount();
    batchCums.ZeroCount();
    freeCums.ZeroCount();
}

// The value comes before its key: "$5;s" sets step to 5. The value stays in force until the next
// '$', so "$5;sd" sets both step and trim. A key ahead of any value reads as 0, and unknown keys
// are ignored.
void Erratic::SetParams(const char* text) {
    if (!text) return;
    char value[64] = "";
    for (const char* p = text; *p; p++) {
        if (*p == '$') {
            // The value runs to the next ';' (or the end); too long a value
            // keeps its first characters.
            int n = 0;
            for (p++; *p && *p != ';'; p++)
                if (n < static_cast<int>(sizeof value) - 1) value[n++] = *p;
            value[n] = 0;
            // Text that ends inside a value has no key to apply. Leaving here also keeps the outer
            // loop from stepping past the terminator.
            if (!*p) break;
            continue;
        }
        const int iv = static_cast<int>(std::strtol(value, nullptr, 10));
        const double dv = std::strtod(value, nullptr);
        switch (*p) {
            case '0': first = iv; break;
            case '1': last = iv; break;
            case 's': step = iv; break;
            case 'd': trim = iv; break;
            case 'k': kernelSize = iv; break;
            case 'K': kernels = iv; break;
            // The share arrives as a percentage and is kept as a fraction, 25 becoming 0.25.
            case 'b': badShare = dv / 100; break;
            case 'r': accuracy = dv; break;
            case 'h': hitPixels = dv; break;
            case 'o': repeatOdds = dv; break;
            case 'v': vrFovDeg = dv; break;
            case 'S': queuePerThread = dv; break;
            case 'D': showRandom = iv; break;
            default: break;
        }
    }
}

// Finds the smallest pool in which K random kernels repeat with odds below repeatOdds. For k = 9,
// K = 3 and odds of 0.1, a pool of 10 has 10 kernels and a repeat chance of 0.28, while 11 has 55
// and about 0.05, so 11 is returned.
int Erratic::FindSafeCount() {
    const int k = kernelSize, K = kernels;
    int n = k;
    while (Combinations(n, k) < K) n++;
    for (; n <= k + 9; n++)
        if (1 - NonRepeatOdds(Combinations(n, k), K) < repeatOdds) return n;
    // The odds were not met within the searched sizes, so the first size past them is used.
    return n;
}

int Erratic::Refuse(RString& report, const char* why) {
    report.SPrintf("No trackers examined: %s.\n", why);
    if (loggia) loggia->ReportLogged(report);
    return 0;
}

// ---- Driver ----

int Erratic::Setup(RString& report) {
    RString why;
    // This check comes first because the grid arithmetic below, and later each tracker's sampling,
    // divide by step.
    if (step < 1) {
        why.SPrintf("the sampling step %d is below 1", step);
        return Refuse(report, why);
    }
    if (last < first) {
        why.SPrintf("the last frame %d is before the first frame %d", last, first);
        return Refuse(report, why);
    }
    {
        // Frames outside the shot hold no positions: only the grid's frames
        // within it are examined. A range typed past the shot walked every
        // track over each frame outside and sized the sample tables for them
        // (billions for a start of -2000000000).
        const int shotFirst = app->GetShotStart(shot), shotLast = app->GetShotEnd(shot);
        // The start moves up in whole steps so the grid keeps its phase: first = -7, step 5 and a
        // shot starting at 0 give -7 + (7 + 4) / 5 * 5 = 3. The end is merely clipped and need not
        // lie on the grid.
        int64_t lo = first;
        if (lo < shotFirst) lo += (int64_t(shotFirst) - lo + step - 1) / step * step;
        const int64_t hi = std::min<int64_t>(last, shotLast);
        if (hi < lo) {
            why.SPrintf("no frame of %d to %d lies in the shot's frames %d to %d", first, last, shotFirst,
                        shotLast);
            return Refuse(report, why);
        }
        // The members themselves are narrowed, because the tracker constructors and the sample
        // count read them later.
        first = static_cast<int>(lo);
        last = static_cast<int>(hi);
    }
    // SolveCoef fits nine coefficients that are free up to scale and divides its squared error by
    // the kernel size minus 8, so 8 or fewer trackers leave nothing to measure the fit with.
    if (kernelSize <= 8) {
        why.SPrintf("a kernel of %d trackers is not above the 8 a fit needs", kernelSize);
        return Refuse(report, why);
    }
    if (kernels < 1) {
        why.SPrintf("%d kernels per group leave nothing to vote", kernels);
        return Refuse(report, why);
    }
    // A value that is not a number would fail both comparisons behind the threshold and end as 1,
    // flagging trackers on a single vote.
    if (std::isnan(badShare)) {
        why.SPrintf("the share of bad kernels is not a number");
        return Refuse(report, why);
    }

    const int k = kernelSize, K = kernels;
    // The smallest pool that offers K different kernels, which MakeSystematic needs to draw
    // without repeats. One more tracker is required so there is something to test: k = 9, K = 50
    // gives C(11, 9) = 55, hence poolMin 11 and required 12.
    poolMin = k + 1;
    while (Combinations(poolMin, k) < K) poolMin++;
    required = poolMin + 1;
    safeCount = FindSafeCount();
    // In doubles: a share past the int range (1e20 percent) overflowed the
    // rounding into a threshold of 1, which flags a tracker on one vote. No
    // tracker gets more than K votes, so K + 1 stands for any larger count.
    const double votes = std::round(K * badShare);
    // The lower limit of 1 means a tracker without votes is never flagged. For K = 40 and a share
    // of 0.25 the threshold is 10.
    threshold = votes >= K + 1.0 ? K + 1 : (votes >= 1 ? static_cast<int>(votes) : 1);
    const int threads = task_server ? task_server->Threads() : 0;
    const double batch = std::nearbyint(threads * queuePerThread);
    // Without worker threads this is 0, so Driver runs the jobs after every bracket. The negated
    // test also sends a product that is not a number to 0.
    batchSize =
        !(batch > 0) ? 0 : (batch >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(batch));
    // vrFovDeg is the full angle, so dividing by 360 takes its half in radians; 90 degrees gives a
    // tangent of 1.
    viewTan = std::tan(vrFovDeg * M_PI / 360);
    nSample = static_cast<int>((static_cast<int64_t>(last) - first) / step + 1);

    // Vote counts run from 0 to K, hence K + 1 bins.
    histogram.assign(K + 1, 0);
    bracketSum = bracketCount = kernelsRun = 0;
    badKernels.store(0);
    viewsRun = 0;
    FreeAll();
    if (scratch.empty()) scratch.push_back(new Scratch);
    nTracker = app->NTracker(obj);
    // The tables hold one row of nTracker cells per sample, the layout Common walks directly.
    const size_t cells = static_cast<size_t>(nSample) * nTracker;
    presence.assign(cells, 0);
    positions.assign(cells, PoinT());
    directions.assign(isVR ? cells : 0, Vector());
    sampleCounts.assign(nSample, 0);
    trks.clear();
    trks.reserve(nTracker);
    // This must follow the table set-up, as each constructor writes its samples there. Appending
    // in order keeps a tracker's place in trks equal to its column.
    for (int i = 0; i < nTracker; i++) trks.emplace_back(this, i, app->Tracker(obj, i));
    return 1;
}

// Found trackers are appended to the caller's list, which is not cleared, and the result is that
// list's full length. A refused set-up returns 0 and leaves the list untouched.
int Erratic::Driver(Tab<TkInt>& erratic, RString& report) {
    if (!Setup(report)) return 0;
    const int K = kernels;
    if (!isVR) {
        viewsRun = 1;
        for (int a = 0; a < nSample; a++) {
            Bracket(a);
            // The size is checked between brackets, so a batch can grow past batchSize, but a
            // group's jobs and their shared vote counters stay in the same batch.
            if (pending.Count() >= batchSize) DoJobs();
        }
        DoJobs();
    } else {
        SaveVRValid();
        for (int view = 0; view < 6; view++) {
            VRView(view);
            viewsRun++;
            for (int a = 0; a < nSample; a++) {
                Bracket(a);
                if (pending.Count() >= batchSize) DoJobs();
            }
            // Jobs read positions when they run, so leftovers must finish before the next view
            // overwrites the table.
            DoJobs();
        }
    }

    int bad = 0;
    // One span in which a tracker reached the threshold is enough to report it.
    for (const ErratiTrk& t : trks)
        if (t.badCount) {
            erratic.Append(t.tracker);
            bad++;
        }

    RString line;
    report.SPrintf("%d bad trackers out of %d:  %.1lf%%\n", bad, nTracker,
                   nTracker ? 100.0 * bad / nTracker : 0.0);
    const double travel = bracketCount ? static_cast<double>(step) * bracketSum / bracketCount
                                       : static_cast<double>(step) * bracketSum;
    line.SPrintf("Required %d trackers in common between frames.\nAverage travel %.1lf frames.\n", required,
                 travel);
    report += line;
    if (showRandom) {
        line.SPrintf("Random selections over %d trackers in common\n", safeCount);
        report += line;
    }
    const int64_t badK = badKernels.load();
    line.SPrintf("%d/%d bad kernels: %.1lf%% (to adjust 'Accuracy')\n", static_cast<int>(badK),
                 static_cast<int>(kernelsRun), kernelsRun ? 100.0 * badK / kernelsRun : 0.0);
    report += line;
    line.SPrintf("Histogram for adjusting 'Bad kernels %%' (%.0f%% => %d):\n", 100 * badShare, threshold);
    report += line;
    for (int j = 0; j <= K; j++) {
        // Bin 0 stays empty because DoJobs counts only trackers with at least one vote.
        if (!histogram[j]) continue;
        line.SPrintf("Bad Histogram[%d%s]: %d\n", j, j >= threshold ? "*" : "", histogram[j]);
        report += line;
    }
    FreeAll();
    return erratic.Count();
}

// ---- 360-degree views ----

void Erratic::SaveVRValid() { savedPresence = presence; }

void Erratic::VRView(int view) {
    static const double kAngles[6][3] = {{0, 0, 0},   {0, 90, 0}, {0, 180, 0},
                                         {0, 270, 0}, {90, 0, 0}, {-90, 0, 0}};
    Transform rot;
    rot.FromXYZ(Vector(kAngles[view][0], kAngles[view][1], kAngles[view][2]) * (M_PI / 180));
    std::fill(presence.begin(), presence.end(), 0);
    std::fill(positions.begin(), positions.end(), PoinT());
    // Sample numbers start over in each view. Partners kept from the previous view would make
    // Bracket skip trackers that this view has not tested.
    for (ErratiTrk& t : trks) t.furthestPartner = t.partnerStart = -1;
    for (size_t i = 0; i < savedPresence.size(); i++) {
        if (!savedPresence[i]) continue;
        const Vector d = MapNoTrans(directions[i], rot);
        // Directions behind the view or nearly side-on are dropped before the division, which
        // would otherwise mirror them or blow up.
        if (d.z >= -0.1) continue;
        // A perspective projection onto the plane at z = -1: direction (0.1, 0, -1) lands at x =
        // 0.1. These positions replace the spherical ones for the fits.
        const double x = -d.x / d.z, y = -d.y / d.z;
        if (std::fabs(x) <= viewTan && std::fabs(y) <= viewTan) {
            presence[i] = 1;
            positions[i] = PoinT(x, y);
        }
    }
}

// ---- Bracketing and grouping ----

int Erratic::Common(int a, int b, Tab<int>& out) {
    // The list is rebuilt on each call, in ascending tracker order, so a result must be used
    // before the same list is passed again.
    out.ZeroCount();
    const uint8_t* ra = presence.data() + static_cast<size_t>(a) * nTracker;
    const uint8_t* rb = presence.data() + static_cast<size_t>(b) * nTracker;
    for (int t = 0; t < nTracker; t++)
        if (ra[t] && rb[t]) out.Append(t);
    return out.Count();
}

// Pairs sample a with later samples for as long as enough trackers are shared. Each tracker is
// credited to the furthest such sample, so it is tested over its longest span from a.
// sampleCounts[j] holds how many trackers end at j.
void Erratic::Bracket(int a) {
    std::fill(sampleCounts.begin(), sampleCounts.end(), 0);
    int end = nSample;
    for (int i = a + 1; i < nSample; i++) {
        if (Common(a, i, common) < required) {
            end = i;
            break;
        }
        for (int t : common) {
            ErratiTrk& tr = trks[t];
            // An earlier start already reached this far for the tracker, so the shorter span from
            // a is not tested.
            if (tr.furthestPartner >= i) continue;
            // The tracker was credited to a nearer sample during this same call, so that credit
            // moves to i. Credit from an earlier start belongs to counts that were already cleared
            // and must not be subtracted.
            if (tr.partnerStart == a) sampleCounts[tr.furthestPartner]--;
            sampleCounts[i]++;
            tr.furthestPartner = i;
            tr.partnerStart = a;
        }
    }
    bracketSum += end - a;
    bracketCount++;
    // Samples where no tracker ends are skipped, since Partition would find nothing to test there.
    for (int j = a + 1; j < end; j++) {
        if (!sampleCounts[j]) continue;
        const int n = Common(a, j, common);
        Examine(a, j, common.begin(), n);
    }
}

void Erratic::Examine(int a, int j, const int* g, int count) {
    if (count < required) return;
    Partition(a, j, g, count);
}

void Erratic::Partition(int a, int j, const int* g, int count) {
    tests.ZeroCount();
    pool.ZeroCount();
    for (int i = 0; i < count; i++) {
        const ErratiTrk& t = trks[g[i]];
        // Trackers whose longest span is exactly this pair are judged; the rest supply kernels.
        // Keeping the two apart means a tracker never helps fit a kernel that judges it.
        if (t.furthestPartner == j && t.partnerStart == a)
            tests.Append(g[i]);
        else
            pool.Append(g[i]);
    }
    const int nt = tests.Count();
    if (!nt) return;
    if (pool.Count() >= poolMin) {
        MakeJobs(a, j, pool, tests, kernelScratch);
        return;
    }
    // Too few others: the tests are judged a chunk at a time by kernels drawn
    // from the pool and the remaining tests. A >= 1 since count >= P + 1.
    const int A = nt + pool.Count() - poolMin;
    // With poolMin 11, 5 in the pool and 9 tests, A is 3: each chunk of 3 is judged by a pool of 5
    // + 6 = 11. A shorter last chunk simply leaves a larger pool.
    for (int c = 0; c < nt; c += A) {
        const int ce = c + A < nt ? c + A : nt;
        chunkPool = pool;
        for (int i = 0; i < nt; i++)
            if (i < c || i >= ce) chunkPool.Append(tests[i]);
        chunkTests.ZeroCount();
        chunkTests.Append(ce - c, tests.Addr(c));
        MakeJobs(a, j, chunkPool, chunkTests, kernelScratch);
    }
}

// ---- Kernels ----

ErraJob* Erratic::NewJob(int start, int end, const Tab<ErraCum*>& cums) {
    ErraJob* job;
    if (freeJobs.Count()) {
        job = freeJobs[freeJobs.Count() - 1];
        freeJobs.SetCount(freeJobs.Count() - 1);
    } else {
        job = new ErraJob;
    }
    job->start = start;
    job->end = end;
    // A recycled job still holds its previous kernel, which must go before the caller appends the
    // new one.
    job->kernel.ZeroCount();
    job->tests = cums;
    pending.Append(job);
    return job;
}

// Creates one vote counter per tested tracker and shares it among all kernels of the group, so
// votes add up across jobs. The counters are also listed in batchCums, where DoJobs collects them.
void Erratic::MakeJobs(int a, int j, const Tab<int>& pl, const Tab<int>& ts, Tab<int>& scr) {
    Tab<ErraCum*> cums;
    for (int t : ts) {
        ErraCum* c;
        if (freeCums.Count()) {
            c = freeCums[freeCums.Count() - 1];
            freeCums.SetCount(freeCums.Count() - 1);
        } else {
            c = new ErraCum;
        }
        c->tracker = t;
        c->start = a;
        c->end = j;
        c->votes.store(0, std::memory_order_relaxed);
        cums.Append(c);
        batchCums.Append(c);
    }
    // In a small pool independent random kernels would likely repeat and count the same evidence
    // twice, so distinct ones are drawn by index instead.
    if (pl.Count() < safeCount) {
        MakeSystematic(a, j, pl, cums);
    } else {
        for (int i = 0; i < kernels; i++) MakeRandomKernel(a, j, pl, cums, scr);
    }
}

// Draws distinct combination indices without listing them all. Since the pool has at least poolMin
// trackers, there are at least as many combinations as kernels, and c stays positive.
void Erratic::MakeSystematic(int a, int j, const Tab<int>& pl, const Tab<ErraCum*>& cums) {
    const int all = Combinations(pl.Count(), kernelSize);
    drawn.ZeroCount();
    for (int i = 0; i < kernels; i++) {
        const int c = all - i;
        int r = static_cast<int>(c * rng.Dbl());
        if (r > c - 1) r = c - 1;
        // r counts undrawn indices only: step over every drawn one not above it.
        int at = 0;
        // With 1 and 3 drawn, r = 2 means the third undrawn index: it steps over 1 to 3, then over
        // 3 to 4. This works because drawn is kept sorted by inserting at the stopping place.
        while (at < drawn.Count() && drawn[at] <= r) {
            r++;
            at++;
        }
        drawn.Insert(at, 1, &r);
    }
    for (int index : drawn) MakeEnumeratedKernel(a, j, index, pl, cums, kernelScratch);
}

void Erratic::MakeEnumeratedKernel(int a, int j, int combination, const Tab<int>& pl,
                                   const Tab<ErraCum*>& cums, Tab<int>& scr) {
    scr.SetCount(kernelSize);
    NtoKCombination(combination, kernelSize, scr.begin());
    ErraJob* job = NewJob(a, j, cums);
    // The combination holds places in the pool, which are translated here to tracker numbers.
    for (int p : scr) job->kernel.Append(pl[p]);
}

void Erratic::MakeRandomKernel(int a, int j, const Tab<int>& pl, const Tab<ErraCum*>& cums, Tab<int>& scr) {
    scr = pl;
    ErraJob* job = NewJob(a, j, cums);
    for (int m = 0; m < kernelSize; m++) {
        const int n = scr.Count();
        int p = static_cast<int>(n * rng.Dbl());
        if (p > n - 1) p = n - 1;
        job->kernel.Append(scr[p]);
        // Removing the pick keeps the kernel's trackers distinct. The pool has at least safeCount
        // entries, no fewer than kernelSize, so it does not run out.
        scr.Delete(p, 1);
    }
}

// ---- Running jobs ----

namespace {

// Adapts a range of pending jobs to the task pool. The slot is passed on so that SolveCoef picks
// the scratch block belonging to it.
class ErraticTask : public ParallelTask {
public:
    ErraticTask(Erratic* e, ErraJob** jobs) : erratic(e), jobs(jobs) {}
    void Run(int first, int count, int slot) override {
        for (int i = first; i < first + count; i++) erratic->RunJob(*jobs[i], slot);
    }

private:
    Erratic* erratic;
    ErraJob** jobs;
};

}  // namespace

void Erratic::DoJobs() {
    const int n = pending.Count();
    if (n) {
        // With no threads, or a server already busy, the jobs run on the calling thread in slot 0.
        const bool pooled = task_server && task_server->Threads() > 0 && !task_server->Busy();
        // Scratch must cover every slot before the run starts, because the jobs index the list
        // without locking.
        const size_t slots = pooled ? task_server->Threads() : 1;
        while (scratch.size() < slots) scratch.push_back(new Scratch);
        ErraticTask task(this, pending.begin());
        if (pooled)
            task_server->Run(&task, 0, n, 1);
        else
            task.Run(0, n, 0);
        kernelsRun += n;
    }
    // Votes are tallied after the whole batch has run, when each counter has received the votes of
    // all its kernels. Counters and jobs are then recycled together, since the jobs point at the
    // counters.
    for (ErraCum* c : batchCums) {
        const int v = c->votes.load(std::memory_order_relaxed);
        if (v) histogram[v]++;
        if (v >= threshold) trks[c->tracker].badCount++;
        freeCums.Append(c);
    }
    batchCums.ZeroCount();
    freeJobs.Append(n, pending.begin());
    pending.ZeroCount();
}

void Erratic::RunJob(ErraJob& job, int slot) {
    double coef[9];
    // A kernel that does not fit its own trackers well casts no votes; it only raises the bad
    // kernel count in the report.
    if (!SolveCoef(job.start, job.end, job.kernel, coef, slot)) {
        badKernels.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Predict(job.start, job.end, job.tests, coef);
}

// One row of the linear two-view epipolar constraint: its dot product with the nine coefficients
// is p1 * F * p2 in homogeneous coordinates, with F stored by rows. It is zero when the two
// positions agree with the fitted motion.
void Erratic::KernelRow(const PoinT& p1, const PoinT& p2, double* row) {
    row[0] = p1.x * p2.x;
    row[1] = p1.x * p2.y;
    row[2] = p1.x;
    row[3] = p1.y * p2.x;
    row[4] = p1.y * p2.y;
    row[5] = p1.y;
    row[6] = p2.x;
    row[7] = p2.y;
    row[8] = 1;
}

int Erratic::SolveCoef(int a, int j, const Tab<int>& kernel, double* coef, int slot) {
    Scratch& s = *scratch[slot];
    s.normal.Zero();
    for (int t : kernel) {
        KernelRow(Pos(a, t), Pos(j, t), s.row.data);
        s.normal.TMulAcc(s.row, s.row);
    }
    // A negative result is treated as a failed solution, and the kernel is rejected before its
    // coefficients are used.
    if (s.normal.NullVec(s.null) < 0) return 0;
    std::memcpy(coef, s.null.data, 9 * sizeof(double));
    double sum = 0;
    double row[9];
    for (int t : kernel) {
        KernelRow(Pos(a, t), Pos(j, t), row);
        double r = 0;
        for (int i = 0; i < 9; i++) r += row[i] * coef[i];
        sum += r * r;
    }
    const double rms = std::sqrt(sum / (kernel.Count() - 8));
    // Multiplying by width / 2 scales the residual to the image: width 2000 and an rms of 0.001
    // give 1, so accuracy must exceed 1. An rms that is not a number fails the comparison and
    // rejects the kernel.
    return accuracy > width * rms / 2 ? 1 : 0;
}

void Erratic::Predict(int a, int j, const Tab<ErraCum*>& cums, const double* coef) {
    double row[9];
    for (ErraCum* c : cums) {
        KernelRow(Pos(a, c->tracker), Pos(j, c->tracker), row);
        double r = 0;
        for (int i = 0; i < 9; i++) r += row[i] * coef[i];
        // The residual is scaled as in SolveCoef: width 2000 and a residual of 0.002 give 2, a
        // vote when hitPixels is 2 or less. The addition is atomic because kernels sharing this
        // counter may run on different threads.
        if (hitPixels <= width * std::fabs(r) / 2) c->votes.fetch_add(1, std::memory_order_relaxed);
    }
}

// ---- The facade entry ----

int TrackerAccess::FindErratic(Pint o, const char* settings, RString& report) {
    Erratic finder(&App(), o);
    finder.SetParams(settings);
    Tab<TkInt> found;
    finder.Driver(found, report);
    // The old selection is cleared even when nothing is found or the settings are refused, so
    // afterwards the selection reflects this run.
    ClearSelection();
    for (TkInt t : found) SetSelected(t, 1);
    return found.Count();
}
