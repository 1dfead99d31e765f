/*
 * Joins the trails of two eyes into stereo pairs, picks pairs greedily and writes the picks out as
 * trackers. RunStereo prepares one Peeler per eye and gives both to MSPmatcher, which wraps each
 * in an MSPhalf. The halves step through the frames together and count meetings; the counts become
 * a sorted element list, the elements become pairs, and Elect moves pairs one at a time from pairs
 * to elected. Trails are named throughout by their index in the half's sorted lives array, so that
 * order must stay fixed once a half exists. Scoring may run on the task server, with one result
 * slot per thread that is merged after each round.
 */
#include "engine/autotrack/msp_matcher.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/track_log.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Initial room of a blip map; it grows to 1.5 times the need.
constexpr int kBlipMapStart = 20000;

// History status of a tracked frame: processed, enabled, valid, keyed.
constexpr int kPeeledStatus = 15;
// History status of a skipped frame inside a trail: processed only.
constexpr int kSkippedStatus = 1;

// Stereo dominance: bit 0 the right eye dominates; bit 1 is not a side.
constexpr int kDominanceSideMask = ~2;
// Compared after masking with kDominanceSideMask: a stored 3 becomes 1 and means right, a stored 2
// becomes 0 and means left.
constexpr int kRightDominant = 1;
// All three axes of the linked tracker locked to its partner.
constexpr int kAllAxesLocked = 7;

// Elements by count, largest first; equal counts by left, then right trail.
bool ElementBefore(const MSPelem& a, const MSPelem& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.left != b.left) return a.left < b.left;
    return a.right < b.right;
}

// First frame must stay the leading key, because RollTo enters trails by walking the array once
// and stops at the first one that begins later.
bool LifeBefore(const LifeTime* a, const LifeTime* b) {
    if (a->firstFrame != b->firstFrame) return a->firstFrame < b->firstFrame;
    if (a->lastFrame != b->lastFrame) return a->lastFrame < b->lastFrame;
    return a->firstBlip < b->firstBlip;
}

// The density table of one run: an empty cell is worth 3 at the start and 13
// once the maximum count is reached, a cell used k times 1 / (k + 1).
void FillDensity(Peeler* run, int picked, int maxCount) {
    // The table is indexed by how often a cell is used, so its length follows the number of trails
    // and existing trackers that the run knows.
    const int n = run->chosen.Count() + run->candidates.Count() + run->existing;
    Tab<double>& d = run->density;
    if (!d.SetCount(std::max(n, 1))) return;
    // The clamp holds the empty-cell worth at 13 when picking goes on past the maximum. With
    // maxCount 40 and 10 picks, reached is 0.25 and d[0] is 5.5.
    const double reached = maxCount > 0 ? double(std::min(picked, maxCount)) / maxCount : 1.0;
    d[0] = n == 0 ? 3.0 : 3 + 10 * reached;
    for (int k = 1; k < n; k++) d[k] = 1.0 / (k + 1);
}

}  // namespace

// ---- Peeler::RunStereo ----

void Peeler::RunStereo(Pint leftObject, Pint rightObject) {
    // The scores divide by both eyes' limits, as in a single-camera run.
    if (!SettingsUsable(leftObject) || !SettingsUsable(rightObject)) return;
    // Both eyes must have their candidate trails gathered before the matcher is built, since its
    // halves take a pointer into each candidate table and sort it at once. The partner is kept by
    // this Peeler and so outlives the local matcher that uses it.
    Setup(leftObject);
    if (nFrames < 1) return;
    CheckGolden();
    GetLifeTimes();
    delete partner;
    partner = new Peeler(cvx);
    partner->Setup(rightObject);
    if (partner->nFrames < 1) return;
    partner->CheckGolden();
    partner->GetLifeTimes();
    MSPmatcher matcher(this, partner);
    matcher.Run();
}

// ---- TrackerPair, MSPpotent ----

TrackerPair::TrackerPair() : error(0) {}

MSPpotent::MSPpotent() : curBlip(-1), recorded(0) {}

// Searches the partners met so far and appends a new one at the end. Recording 4, 4 and 7 returns
// true, false, true and leaves counts of 2 for trail 4 and 1 for trail 7, with recorded at 3.
bool MSPpotent::Record(int other) {
    recorded++;
    for (Meeting& m : records) {
        if (m.other == other) {
            m.count++;
            return false;
        }
    }
    records.Append(Meeting{1, other});
    return true;
}

void MSPpotent::GenElemL(int self, Tab<MSPelem>& out) const {
    for (const Meeting& m : records) out.Append(MSPelem{self, m.count, m.other});
}

// The trail's own index goes in the right field here, so elements from both eyes read left to
// right alike and can be sorted in one list.
void MSPpotent::GenElemR(int self, Tab<MSPelem>& out) const {
    for (const Meeting& m : records) out.Append(MSPelem{m.other, m.count, self});
}

// ---- MSPhalf ----

MSPhalf::MSPhalf(Peeler* run)
    : cvx(run->cvx),
      peeler(run),
      shot(run->shot),
      lives(run->candidates.begin()),
      nLives(run->candidates.Count()),
      potents(new MSPpotent[size_t(std::max(run->candidates.Count(), 1))]),
      firstLive(0),
      entered(0),
      blipMap(new int32_t[kBlipMapStart]),
      blipMapSize(kBlipMapStart),
      total(0),
      pairOf(new int32_t[size_t(std::max(run->candidates.Count(), 1))]) {
    // Stable, and total on (first frame, last frame, first blip) besides, so
    // the order does not depend on the order the trails were gathered in.
    std::stable_sort(lives, lives + nLives, LifeBefore);
    // -1 marks a trail that no pair has taken; Nominate depends on it to tell free trails from
    // assigned ones.
    for (int i = 0; i < nLives; i++) pairOf[i] = -1;
}

MSPhalf::~MSPhalf() {
    delete[] potents;
    delete[] blipMap;
    delete[] pairOf;
}

bool MSPhalf::Ready(int frame) const { return !cvx->GetShotSkipFrame(shot, frame); }

// Only leading trails are retired. If trail 0 spans frames 1 to 50 and trail 1 spans 2 to 5, trail
// 1 stays inside the window at frame 6, which is why the loops over the window test each trail's
// frame range again.
void MSPhalf::RollTo(int frame) {
    while (firstLive < entered && lives[firstLive]->lastFrame < frame) firstLive++;
    while (entered < nLives && lives[entered]->firstFrame <= frame) {
        // A trail gets its starting blip only when it is entered exactly on its first frame. One
        // entered later keeps curBlip at -1, and the range checks elsewhere then pass over it.
        if (lives[entered]->firstFrame == frame) potents[entered].curBlip = lives[entered]->firstBlip;
        entered++;
    }
    while (firstLive < entered && lives[firstLive]->lastFrame < frame) firstLive++;
}

void MSPhalf::BuildMap(int frame) {
    const int n = cvx->NBlip(shot, frame);
    if (n > blipMapSize) {
        // The old contents need no copying, because the map is rebuilt for each frame. A need of
        // 30000 gives room for 45000.
        const int size = n + n / 2;
        delete[] blipMap;
        blipMap = new int32_t[size_t(size)];
        blipMapSize = size;
    }
    mapCount = n;
    // Only the first n entries are reset. Those beyond may hold values from an earlier frame, so
    // readers must stay below MapCount.
    std::fill(blipMap, blipMap + n, -1);
    for (int i = firstLive; i < entered; i++) {
        const LifeTime* life = lives[i];
        if (life->firstFrame > frame || life->lastFrame < frame) continue;
        const int b = potents[i].curBlip;
        // Should two live trails sit on the same blip, the one with the higher index is kept.
        if (b >= 0 && b < n) blipMap[b] = i;
    }
}

// Goes from trail to blip, through the cross index to the other eye's blip, and through otherMap
// to that eye's trail. With curBlip 12, cross[12] = 30 and otherMap[30] = 5, the trail records a
// meeting with trail 5. A negative or out-of-range index at any step means no meeting on this
// frame.
void MSPhalf::Potentiate(int frame, const int* otherMap, int otherCount) {
    const int n = cvx->GetShotCrossBlipIndexCount(shot, frame);
    if (n <= 0) return;
    const int* cross = cvx->GetShotCrossBlipIndex(shot, frame, nullptr, n);
    if (!cross) return;
    for (int i = firstLive; i < entered; i++) {
        const LifeTime* life = lives[i];
        if (life->firstFrame > frame || life->lastFrame < frame) continue;
        const int b = potents[i].curBlip;
        if (b < 0 || b >= n) continue;
        const int c = cross[b];
        if (c < 0 || c >= otherCount) continue;
        const int t = otherMap[c];
        if (t >= 0 && potents[i].Record(t)) total++;
    }
}

// Must come after Potentiate for the same frame, as it replaces the blip index that the meeting
// was looked up with. A negative following leaves the trail on no blip, and later frames then
// ignore it.
void MSPhalf::Advance(int frame) {
    for (int i = firstLive; i < entered; i++) {
        const LifeTime* life = lives[i];
        if (life->firstFrame > frame || life->lastFrame < frame) continue;
        MSPpotent& p = potents[i];
        Blip b;
        if (p.curBlip < 0 || p.curBlip >= cvx->NBlip(shot, frame) || !cvx->GetBlip(shot, frame, p.curBlip, b))
            continue;
        p.curBlip = b.following;
    }
}

bool MSPhalf::More() const { return firstLive < nLives; }

int MSPhalf::CandidateIdx(int life) const { return pairOf[life]; }

void MSPhalf::AssignCandidate(int life, int pair) { pairOf[life] = pair; }

void MSPhalf::GenElemL(Tab<MSPelem>& out) const {
    for (int i = 0; i < nLives; i++) potents[i].GenElemL(i, out);
}

void MSPhalf::GenElemR(Tab<MSPelem>& out) const {
    for (int i = 0; i < nLives; i++) potents[i].GenElemR(i, out);
}

// ---- StereoPeelEvalTask ----

StereoPeelEvalTask::StereoPeelEvalTask(MSPmatcher* m, int n)
    : matcher(m),
      slots(n),
      bestIdx(new int32_t[size_t(n)]),
      bestScore(new double[size_t(n)]),
      bestError(new double[size_t(n)]),
      heroCount(new int32_t[size_t(n)]) {
    Reset();
}

// Needed before every round of Elect: removing the chosen pair changes the table, so a best index
// left from the round before could name a different pair.
void StereoPeelEvalTask::Reset() {
    for (int i = 0; i < slots; i++) {
        bestIdx[i] = -1;
        bestScore[i] = 0;
        // With score 0 and error 100 as the start, a pair of negative score cannot win, while a
        // pair scoring 0 with error 2.5 still beats the empty slot.
        bestError[i] = 100.0;
        heroCount[i] = 0;
    }
}

StereoPeelEvalTask::~StereoPeelEvalTask() {
    delete[] bestIdx;
    delete[] bestScore;
    delete[] bestError;
    delete[] heroCount;
}

// Writes only to the slot of its own thread, so the workers need no lock. The pair's index takes
// part in the comparison, which keeps ties independent of how the range was split.
void StereoPeelEvalTask::Run(int start, int count, int thread) {
    for (int i = start; i < start + count; i++) {
        TrackerPair* pair = matcher->pairs[i];
        const double s = matcher->Eval(pair);
        if (matcher->CanBeaHero(pair)) heroCount[thread]++;
        if (MSPmatcher::Better(s, pair->error, i, bestScore[thread], bestError[thread], bestIdx[thread])) {
            bestIdx[thread] = i;
            bestScore[thread] = s;
            bestError[thread] = pair->error;
        }
    }
}

void StereoPeelEvalTask::Totalize() {
    best = -1;
    score = 0;
    error = 100.0;
    heroes = 0;
    for (int t = 0; t < slots; t++) {
        // Added before the test for an empty slot, because a thread may count helpful pairs
        // without finding one good enough to be its best.
        heroes += heroCount[t];
        if (bestIdx[t] < 0) continue;
        if (MSPmatcher::Better(bestScore[t], bestError[t], bestIdx[t], score, error, best)) {
            best = bestIdx[t];
            score = bestScore[t];
            error = bestError[t];
        }
    }
}

// ---- MSPmatcher ----

MSPmatcher::MSPmatcher(Peeler* l, Peeler* r)
    : firstFrame(l->firstFrame),
      lastFrame(l->lastFrame),
      maxCount(l->maxCount),
      left(l),
      right(r),
      leftHalf(new MSPhalf(l)),
      rightHalf(new MSPhalf(r)),
      rightShift(r->firstFrame - l->firstFrame),
      cvx(l->cvx) {}

// A pair is in pairs or in elected, not in both, so nothing is freed twice. Slots emptied by a
// merge hold null, which delete accepts.
MSPmatcher::~MSPmatcher() {
    delete leftHalf;
    delete rightHalf;
    for (TrackerPair* p : pairs) delete p;
    for (TrackerPair* p : elected) delete p;
}

void MSPmatcher::Run() {
    if (left->nFrames != right->nFrames) {
        TrackLog("Stereo peel: the left shot has %d frames, the right shot %d; no stereo trackers made",
                 left->nFrames, right->nFrames);
        return;
    }
    // The order matters: CullCandidates removes the null slots that Nominate leaves, and NetErrors
    // and Elect dereference every entry of pairs. Culling also shifts pair indices, so the numbers
    // held in pairOf are meaningful only until Nominate ends.
    SetUpPotentials();
    FlatElements();
    Nominate();
    CullCandidates();
    NetErrors();
    Elect();
    MetaPeel();
}

void MSPmatcher::SetUpPotentials() {
    for (int i = firstFrame; i <= lastFrame; i++) {
        // With a left start of 1 and a right start of 101 the shift is 100, so left frame 5 goes
        // with right frame 105.
        const int j = i + rightShift;
        // Each eye rolls and advances on its own unskipped frames, even where the other eye skips.
        // On a skipped frame curBlip is left alone and so waits for the next frame that is ready.
        const bool l = leftHalf->Ready(i), r = rightHalf->Ready(j);
        if (l) leftHalf->RollTo(i);
        if (r) rightHalf->RollTo(j);
        if (l && r) {
            // Both maps are built before either half records, since each half looks up trails in
            // the other's map.
            leftHalf->BuildMap(i);
            rightHalf->BuildMap(j);
            leftHalf->Potentiate(i, rightHalf->blipMap, rightHalf->MapCount());
            rightHalf->Potentiate(j, leftHalf->blipMap, leftHalf->MapCount());
        }
        if (l) leftHalf->Advance(i);
        if (r) rightHalf->Advance(j);
        if (!leftHalf->More() && !rightHalf->More()) break;
    }
}

// The same two trails can yield two elements, one counted from each eye, and their counts may
// differ. They are not added together; Nominate sees both.
void MSPmatcher::FlatElements() {
    elements.ZeroCount();
    leftHalf->GenElemL(elements);
    rightHalf->GenElemR(elements);
    std::stable_sort(elements.begin(), elements.end(), ElementBefore);
}

// Greedy, strongest meeting first. Suppose L0-R0 meet on 40 frames, L0-R1 on 25 and L2-R1 on 10.
// The first element opens pair 0. R1 joins it if it is clear of R0 in time, and L2 may then
// follow. If R1 does not fit, it stays free, and the third element opens a new pair with L2 and
// R1.
void MSPmatcher::Nominate() {
    for (int e = 0; e < elements.Count(); e++) {
        const MSPelem el = elements[e];
        const int f = leftHalf->CandidateIdx(el.left), g = rightHalf->CandidateIdx(el.right);
        if (f >= 0 && g >= 0) {
            // f equals g when both trails already share a pair, as happens with the second eye's
            // element for the same two trails.
            if (f != g) PotentialMerge(f, g, el.count);
        } else if (f >= 0) {
            if (CanAddToList(pairs[f]->rightPieces, rightHalf, el.right)) {
                AddToList(pairs[f]->rightPieces, rightHalf, el.right);
                rightHalf->AssignCandidate(el.right, f);
            }
        } else if (g >= 0) {
            if (CanAddToList(pairs[g]->leftPieces, leftHalf, el.left)) {
                AddToList(pairs[g]->leftPieces, leftHalf, el.left);
                leftHalf->AssignCandidate(el.left, g);
            }
        } else {
            TrackerPair* pair = new TrackerPair;
            AddToList(pair->leftPieces, leftHalf, el.left);
            AddToList(pair->rightPieces, rightHalf, el.right);
            const int index = pairs.Append(pair);
            leftHalf->AssignCandidate(el.left, index);
            rightHalf->AssignCandidate(el.right, index);
        }
    }
}

// Both ends count as occupied: beside a piece on frames 10 to 20, a trail starting at 20 is
// refused and one starting at 21 fits.
bool MSPmatcher::CanAddToList(Tab<TPairPiece>& list, MSPhalf* half, int life) {
    const LifeTime* l = half->lives[life];
    for (const TPairPiece& p : list)
        if (l->firstFrame <= p.lastFrame && p.firstFrame <= l->lastFrame) return false;
    return true;
}

// Does no overlap test itself, so callers check with CanAddToList first. The sorted order it keeps
// is what lets AnimPeel take piece 0 as the earliest.
void MSPmatcher::AddToList(Tab<TPairPiece>& list, MSPhalf* half, int life) {
    const LifeTime* l = half->lives[life];
    int at = 0;
    while (at < list.Count() && list[at].firstFrame <= l->firstFrame) at++;
    const TPairPiece piece{life, l->firstFrame, l->lastFrame};
    list.Insert(at, 1, &piece);
}

// All pieces are tested before the first one moves, so a refusal leaves both pairs whole. Testing
// against the kept pair is enough, because the pieces of the other pair are already disjoint from
// one another.
bool MSPmatcher::PotentialMerge(int f, int g, int /*count*/) {
    TrackerPair* keep = pairs[f];
    TrackerPair* gone = pairs[g];
    for (const TPairPiece& p : gone->leftPieces)
        if (!CanAddToList(keep->leftPieces, leftHalf, p.life)) return false;
    for (const TPairPiece& p : gone->rightPieces)
        if (!CanAddToList(keep->rightPieces, rightHalf, p.life)) return false;
    for (const TPairPiece& p : gone->leftPieces) {
        AddToList(keep->leftPieces, leftHalf, p.life);
        leftHalf->AssignCandidate(p.life, f);
    }
    for (const TPairPiece& p : gone->rightPieces) {
        AddToList(keep->rightPieces, rightHalf, p.life);
        rightHalf->AssignCandidate(p.life, f);
    }
    delete gone;
    // The slot is emptied rather than removed so that the pair indices held in pairOf stay valid.
    // No trail still points here, as its pieces were all reassigned to f.
    pairs[g] = nullptr;
    return true;
}

// Closes the gaps in place and keeps the remaining pairs in order, which matters because the index
// breaks ties in Better.
void MSPmatcher::CullCandidates() {
    int n = 0;
    for (int i = 0; i < pairs.Count(); i++)
        if (pairs[i]) pairs[n++] = pairs[i];
    pairs.SetCount(n);
}

// Root mean square of the trails' roughness, weighted by their cell counts. Roughness 1 over 30
// cells and 3 over 10 cells gives sqrt(120 / 40), about 1.73.
void MSPmatcher::NetErrors() {
    for (TrackerPair* pair : pairs) {
        double sum = 0, weight = 0;
        auto add = [&](const Tab<TPairPiece>& pieces, const MSPhalf* half) {
            for (const TPairPiece& p : pieces) {
                const LifeTime* l = half->lives[p.life];
                const double r = l->roughness, m = l->cells.Count();
                sum += r * r * m;
                weight += m;
            }
        };
        add(pair->leftPieces, leftHalf);
        add(pair->rightPieces, rightHalf);
        pair->error = weight > 0 ? std::sqrt(sum / weight) : 0;
    }
}

// Each trail is scored by its own eye's Peeler, and the pair's score is the plain sum, so a pair
// with more pieces has more terms to gain from.
double MSPmatcher::Eval(TrackerPair* pair) {
    double s = 0;
    for (const TPairPiece& p : pair->leftPieces) s += left->Eval(leftHalf->lives[p.life]);
    for (const TPairPiece& p : pair->rightPieces) s += right->Eval(rightHalf->lives[p.life]);
    return s;
}

int MSPmatcher::CanBeaHero(TrackerPair* pair) {
    int n = 0;
    for (const TPairPiece& p : pair->leftPieces) n += left->CrossesShort(leftHalf->lives[p.life]);
    for (const TPairPiece& p : pair->rightPieces) n += right->CrossesShort(rightHalf->lives[p.life]);
    return n;
}

void MSPmatcher::BurnIn(TrackerPair* pair, int delta) {
    for (const TPairPiece& p : pair->leftPieces) left->BurnIn(leftHalf->lives[p.life], delta);
    for (const TPairPiece& p : pair->rightPieces) right->BurnIn(rightHalf->lives[p.life], delta);
}

void MSPmatcher::GenDensity(int picked) {
    FillDensity(left, picked, maxCount);
    FillDensity(right, picked, maxCount);
}

// A bestIndex below 0 stands for no pair yet and loses to any index once score and error are
// equal.
bool MSPmatcher::Better(double score, double error, int index, double bestScore, double bestError,
                        int bestIndex) {
    if (score != bestScore) return score > bestScore;
    if (error != bestError) return error < bestError;
    return bestIndex < 0 || index < bestIndex;
}

void MSPmatcher::Elect() {
    int picked = 0, U = maxCount, X = 1;
    // The density table is refreshed about ten times on the way to the maximum: for maxCount 45
    // every 4 picks, for 9 or fewer after every pick.
    const int K = maxCount > 9 ? maxCount / 10 : 1;
    StereoPeelEvalTask task(this, PoolSlots());
    // U and X start so that the first test passes whenever maxCount is positive. Past the maximum,
    // picking goes on only while coverage is still short and some pair can help.
    while (picked < maxCount || (U > 0 && X > 0)) {
        if (picked % K == 0) GenDensity(picked);
        U = left->GenCoverage(picked) + right->GenCoverage(picked);
        const int n = pairs.Count();
        if (n == 0) break;
        task.Reset();
        if (task_server && task_server->Threads() > 0) {
            const int threads = task_server->Threads();
            // Rounds up to about three chunks per thread: 100 pairs on 4 threads give chunks of 9.
            const int chunk = std::max(1, (n + 3 * threads - 1) / (3 * threads));
            task_server->Run(&task, 0, n, chunk);
        } else {
            task.Run(0, n, 0);
        }
        task.Totalize();
        X = task.heroes;
        if (task.best < 0) break;
        // As in the single-camera loop: past the maximum a pick must still
        // help a frame that is short now (the loop's test saw the coverage
        // before the last pick).
        if (picked >= maxCount && !(U > 0 && X > 0)) break;
        TrackerPair* pair = pairs[task.best];
        pairs.Delete(task.best, 1);
        elected.Append(pair);
        // Done before the next round, so that the remaining pairs are scored with this pick taken
        // into account in both eyes.
        BurnIn(pair, +1);
        picked++;
    }
}

void MSPmatcher::MetaPeel() {
    // 64-bit, so that continuing after a huge number cannot overflow.
    long long n = 0;
    char name[256];
    const int count = cvx->TNTracker();
    for (TkInt t = 0; t < count; t++) {
        cvx->GetTrackerName(t, name, int(sizeof name));
        if (std::strncmp(name, "Tracker", 7) != 0) continue;
        // As a %d conversion reads it: blanks and a sign may lead; digits follow.
        char* end = nullptr;
        errno = 0;
        // Reading stops at the first character that is not a digit, so "Tracker12L" counts as 12.
        // If that is the highest number found, the first new pair is named Tracker13L and
        // Tracker13R.
        const long long k = std::strtoll(name + 7, &end, 10);
        if (end == name + 7 || errno == ERANGE) continue;
        if (k > n && k <= INT32_MAX) n = k;
    }
    const int dominance = cvx->GetShotStereoDominance(left->shot) & kDominanceSideMask;
    TrackerMaking making(*cvx);
    for (TrackerPair* pair : elected) {
        const TkInt L = AnimPeel(left->object, leftHalf, pair->leftPieces);
        const TkInt R = AnimPeel(right->object, rightHalf, pair->rightPieces);
        // Counts up even if an eye's tracker could not be made, so the two names of a pair always
        // share a number and numbers may be missing.
        n++;
        std::snprintf(name, sizeof name, "Tracker%lldL", n);
        if (L >= 0) cvx->SetTrackerName(L, name);
        std::snprintf(name, sizeof name, "Tracker%lldR", n);
        if (R >= 0) cvx->SetTrackerName(R, name);
        // Peel has logged a trail it could not make into a tracker.
        if (L < 0 || R < 0) continue;
        // The tracker of the non-dominant eye is the one that gets the link and the axis lock.
        // With right dominance, L is linked to R.
        const TkInt linked = dominance == kRightDominant ? L : R;
        const TkInt to = dominance == kRightDominant ? R : L;
        cvx->SetTrackerLink(linked, to);
        cvx->SetTrackerAxisLock(linked, kAllAxesLocked);
        cvx->SetTrackerIsPegged(linked, 1);
    }
}

// Needs at least one piece, which holds because Nominate opens a pair with one trail per eye and
// pieces are only added afterwards. Peel makes the tracker from the earliest trail; the later ones
// are written into that same tracker here.
TkInt MSPmatcher::AnimPeel(Pint object, MSPhalf* half, Tab<TPairPiece>& pieces) {
    const LifeTime* head = half->lives[pieces[0].life];
    const TkInt t = cvx->Peel(object, head->firstFrame, head->firstBlip);
    if (t < 0 || pieces.Count() == 1) return t;
    const RUID id = cvx->GetTrackerID(t);
    const ShInt shot = half->shot;
    const int last = cvx->GetShotEnd(shot);
    cvx->SetTrackerDone(t, 0);
    for (int k = 1; k < pieces.Count(); k++) {
        const LifeTime* life = half->lives[pieces[k].life];
        int frame = life->firstFrame;
        cvx->SetTrackerEnable(t, frame, 1);
        // Follows the blip chain rather than the trail's lastFrame. A skipped frame leaves m
        // unchanged, since following refers to a blip on the next unskipped frame.
        for (int m = life->firstBlip; frame <= last && m >= 0; frame++) {
            if (cvx->GetShotSkipFrame(shot, frame)) {
                cvx->SetTrackerHistory(t, frame, kSkippedStatus, PoinT(0, 0), 0, 1);
                continue;
            }
            Blip b;
            if (!cvx->GetBlip(shot, frame, m, b)) break;
            b.trk = int64_t(id);
            // The blip is written back with the tracker's id, so these later trails are marked as
            // belonging to the tracker as well.
            cvx->SetBlip(shot, frame, m, b);
            const PoinT uv(b.uv.x, b.uv.y);
            cvx->SetTrackerKey(t, frame, uv, 1);
            cvx->SetTrackerHistory(t, frame, kPeeledStatus, uv, 0, 1);
            m = b.following;
        }
        // frame is now one past the last keyed frame, or the frame whose blip could not be read. A
        // trail on frames 40 to 52 is switched on at 40 and off at 53.
        cvx->SetTrackerEnable(t, frame, 0);
    }
    cvx->SetTrackerDone(t, 1);
    return t;
}
