// One frame step of hierarchy tracking: element grouping, variables, samples
// and reference patterns, masking, optimisation, errors, saving and keys.

#include "engine/hierarchy/arb_solver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/hierarchy/arb_element.h"
#include "engine/hierarchy/arb_samples.h"
#include "engine/hierarchy/arb_visible.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/planar/zp_image.h"
#include "engine/planar/zsample_image.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/rect.h"
#include "engine/roto/spliney.h"
#include "engine/scenedb/cvxi.h"

namespace {

bool Valid(const ArbElement* e, int i) { return ArbUsable(e->mapped.z()[i]); }
// refCount can be smaller than sampleCount and single slots can be null, so the index, the array
// and the entry are tested in that order.
bool HasRef(const ArbElement* e, int i) { return i < e->refCount && e->refPats && e->refPats[i]; }

int Nearest(double v) { return static_cast<int>(std::lround(v)); }

// The frame's image, or null when the shot cannot read it; the flat stand-in
// of a shot without footage is no image to match against either.
ImgBuffer* FrameImage(CvxI* cvx, ShInt shot, int frame) {
    ImgBuffer* img = cvx->BorrowImage(shot, frame, 0);
    if (img && dynamic_cast<EmptyImgBuffer*>(img)) {
        img->OptRelease();
        img = nullptr;
    }
    return img;
}

// The rectangle around a box, grown by pad and clamped to width x height; an
// empty box (its start values) gives an empty rectangle.
RecT Around(double minX, double minY, double maxX, double maxY, double pad, int width, int height) {
    // An empty box starts at 1e30 and -1e30, so with width 1920 left clamps to 1920 and right to
    // 0, which makes the rectangle inverted and therefore empty. Clamping comes before rounding,
    // so such values never reach lround.
    auto at = [](double v, int hi) { return Nearest(std::clamp(v, 0.0, double(hi))); };
    RecT r;
    r.left = at(minX - pad, width);
    r.top = at(minY - pad, height);
    r.right = at(maxX + pad, width);
    r.bottom = at(maxY + pad, height);
    return r;
}

// Grows the box by the element's margin on each side, so the image part cut from it also holds the
// pixels around the outermost samples.
void Widen(ArbHunterArgs& a, const ArbElement* e) {
    const double m = e->TotalMargin();
    a.minX = std::min(a.minX, e->bbox[0] - m);
    a.minY = std::min(a.minY, e->bbox[1] - m);
    a.maxX = std::max(a.maxX, e->bbox[2] + m);
    a.maxY = std::max(a.maxY, e->bbox[3] + m);
}

}  // namespace

// Climbs from the given element to the top of its group, then lists the ancestors above it root
// first, followed by the group itself. Elements before firstSolved are posed but not solved; those
// from firstSolved on supply the variables and the figure of merit.
ArbSolver::ArbSolver(ArbElement* element, int atFrame, int dir, int splineFlag)
    : cvx(element->engine), frame(atFrame), direction(dir), spline(splineFlag) {
    ArbElement* top = element;
    while (top->parent && cvx->GetObjArbAffectParent(top->object, frame)) {
        top->affectsParent = 1;
        top = top->parent;
    }
    for (ArbElement* a = top->parent; a; a = a->parent) elems.insert(elems.begin(), a);
    firstSolved = int(elems.size());
    AddVars(top);
    varCount = int(varElem.size());
    elemCount = int(elems.size());
    shot = elemCount > firstSolved ? elems[size_t(firstSolved)]->shot : -1;
}

ArbSolver::~ArbSolver() {
    ReleaseImage();
    delete sampled;
    delete fomTask;
}

// Clears the pointer as well, so that the destructor does not release an image Solve has already
// given back.
void ArbSolver::ReleaseImage() {
    if (image) image->OptRelease();
    image = nullptr;
}

// Depth first, parent before children: cumulativeFree adds the parent's finished sum, and later
// passes over elems rely on parents coming first. Each free channel among bits 0 to 5 adds one
// entry to all four var arrays, which share the optimiser's variable index. Bit 6, the distance
// lock, is no variable; ComputeFOM handles it.
void ArbSolver::AddVars(ArbElement* e) {
    elems.push_back(e);
    e->GetLocks(frame, 0);
    e->ownFree = 0;
    for (int i = 0; i < 6; i++) {
        if (!((e->freeBits >> i) & 1)) continue;
        e->ownFree++;
        varElem.push_back(e);
        varChannel.push_back(i);
        varMin.push_back(e->minV[i]);
        varMax.push_back(e->maxV[i]);
    }
    e->cumulativeFree = e->ownFree + (e->parent ? e->parent->cumulativeFree : 0);
    for (ArbElement* c : e->children)
        if (cvx->GetObjArbAffectParent(c->object, frame)) {
            c->affectsParent = 1;
            AddVars(c);
        }
}

// Steps against the tracking direction: going forward at frame 10 with frame 9 skipped gives 8.
// Leaving the shot's range ends the search with -1.
int ArbSolver::AdjFrame() const {
    const int first = cvx->GetShotStart(shot), last = cvx->GetShotEnd(shot);
    int i = frame;
    do {
        i += direction > 0 ? -1 : 1;
        if (i < first || i > last) return -1;
    } while (cvx->GetShotSkipFrame(shot, i));
    return i;
}

// A key on the frame itself is passed over. With keys at 5, 20 and 40, frame 20 has exact 1 and
// gives 5 forward or 40 backward. Between keys, at is used as the index of the next key: frame 25
// has at 2 and gives 20 forward or 40 backward.
int ArbSolver::RefFrame(Pint object) const {
    int at = -1;
    const int exact = cvx->ObjArbKeyFrameIdx(object, frame, &at);
    int idx;
    if (direction > 0)
        idx = exact >= 0 ? exact - 1 : at - 1;
    else
        idx = exact >= 0 ? exact + 1 : at;
    if (idx < 0 || idx >= cvx->NObjArbKeyFrames(object)) return -1;
    return cvx->GetObjArbKeyFrame(object, idx);
}

// Includes the ancestors above the group, since the group's poses hang on theirs. Cameras are
// moved separately by SetCamToFrame.
void ArbSolver::SetJelemFrame(int f) {
    for (ArbElement* e : elems) e->GetFromScene(f, 0);
}

// Locks the channels still unlocked at the frame to the solved state and leaves existing locks
// alone. The recursion follows the affectsParent flags set while the group was gathered, so a key
// covers the element and the group members below it.
void ArbSolver::SetKey(ArbElement* e) {
    cvx->SetObjArbKeyFrame(e->object, frame, 1);
    for (int ch = 0; ch < 6; ch++)
        if (!cvx->GetObjArbLocked(e->object, ch, frame))
            cvx->SetObjArbLock(e->object, ch, frame, e->state[ch]);
    for (ArbElement* c : e->children)
        if (c->affectsParent) SetKey(c);
}

// Entry 0 belongs to elems[firstSolved], the same order in which BuildFOMValue hands out figure of
// merit elements.
std::vector<int> ArbSolver::SampleCounts() const {
    std::vector<int> n;
    for (int k = firstSolved; k < elemCount; k++) n.push_back(elems[size_t(k)]->sampleCount);
    return n;
}

void ArbSolver::GarbageOutOfMemory(int failed) const {
    char text[120];
    std::snprintf(text, sizeof text, "Hierarchy solve: frame %d lost: out of memory for %s", frame,
                  failed == ArbVisible::kMeshLost ? "a mesh's geometry" : "a garbage matte");
    if (loggia) loggia->ReportLogged(text);
}

// Can be entered while the elements still hold the neighbouring or a reference frame's pose, so
// the ancestors are read again at this frame before the group's top is marked. Returns 0 so that
// Solve can return it directly. Image data still held is freed by the destructor.
int ArbSolver::Fail() {
    for (int k = 0; k < firstSolved; k++) {
        elems[size_t(k)]->SetCamToFrame(frame, 0);
        elems[size_t(k)]->GetFromScene(frame, 0);
    }
    ArbElement* first = elems[size_t(firstSolved)];
    first->Zombie(frame, 1, spline);
    first->noTransform = 0;
    return 0;
}

int ArbSolver::Solve() {
    if (elemCount == 0) return 1;
    for (ArbElement* e : elems) e->noTransform = 0;
    if (firstSolved >= elemCount) return 1;
    ArbElement* first = elems[size_t(firstSolved)];
    const auto solved = [&] { return std::vector<ArbElement*>(elems.begin() + firstSolved, elems.end()); }();

    // With no free channel there is nothing to optimise: the pose follows from the scene and the
    // locks, the error is set to 0, and the children outside the group are still solved.
    if (varCount == 0) {
        for (int k = 0; k < elemCount; k++) {
            ArbElement* e = elems[size_t(k)];
            e->SetCamToFrame(frame, 0);
            e->GetFromScene(frame, 0);
            if (k >= firstSolved) e->EnforceLocks(0, 1);
        }
        for (ArbElement* e : solved) {
            e->FetchTrackerData(frame);
            cvx->SetSolverSceneError(e->object, 0);
        }
        for (ArbElement* e : solved) {
            e->SaveToScene(frame, 0, spline);
            e->KeyHybridTrackers(frame);
        }
        return first->SolveUnaffecting(frame, direction, spline) != 0;
    }

    bool useImage = false;
    for (ArbElement* e : solved) {
        e->FetchTrackerData(frame);
        e->CheckIfArbo();
        useImage = useImage || e->imageMatched;
    }
    Setup(varCount);
    // Image matching needs a neighbouring frame to find visible samples on, so it fails without
    // one. Trackers alone can start from the frame's own pose.
    int nf = AdjFrame();
    if (nf < 0) {
        if (useImage) return Fail();
        nf = frame;
    }
    const int careful = cvx->GetObjArbCareful(first->object);
    const double careFilter = cvx->GetObjArbCareFilter(first->object);
    // The neighbour's pose is both the view in which samples are found and the start pose of the
    // optimisation.
    for (ArbElement* e : elems) e->SetCamToFrame(nf, 0);
    SetJelemFrame(nf);

    std::unique_ptr<ArbVisible> visible;
    std::unique_ptr<float[]> coefOwned;
    ArbHunterArgs args;
    if (useImage) {
        const int effort =
            cvx->GetObjArbIsFine(first->object) ? cvx->GetSceneArbEffortFine() : cvx->GetSceneArbEffortReg();
        visible = std::make_unique<ArbVisible>(cvx, effort, elems[0]->camera, nf);
        if (visible->failed) {
            GarbageOutOfMemory(visible->failed);
            return Fail();
        }
        Tab<Vector> list;
        std::vector<Vector> points;
        for (ArbElement* e : solved) {
            if (!e->imageMatched) continue;
            visible->FindSamples(e->object, list);
            // An empty list has no element 0 to point at, so both ends are null and points becomes
            // empty.
            points.assign(list.Count() > 0 ? &list[0] : nullptr,
                          list.Count() > 0 ? &list[0] + list.Count() : nullptr);
            e->SetSamples(points);
        }
        // The filter margin has to be set before the boxes are gathered below, because Widen grows
        // them by TotalMargin.
        if (careful != 0) {
            coefOwned.reset(ZGaussHCoef(careFilter, &args.coefCount));
            args.coef = coefOwned.get();
            for (ArbElement* e : solved)
                if (e->imageMatched) e->SetLPFMargin(args.coefCount);
        }
        for (ArbElement* e : solved) {
            if (!e->imageMatched) continue;
            e->MapSamples();
            Widen(args, e);
        }
        // args only borrows the visibility data; the unique_ptr must outlive PatternHunter.
        args.visible = visible.get();
        args.frame = nf;
        args.effort = effort;
        args.careful = careful;
        if (!PatternHunter(args)) {
            visible.reset();
            return Fail();
        }
    }

    // Only the cameras move to the solved frame here. The elements keep the neighbour's pose,
    // adjusted by the locks, and the variables take their start values from it further down.
    for (ArbElement* e : elems) e->SetCamToFrame(frame, 0);
    for (ArbElement* e : solved) e->EnforceLocks(0, -1);

    alphaPolarity = 0;
    if (useImage) {
        image = FrameImage(cvx, shot, frame);
        RecT r;
        if (cvx->GetObjArbUnbound(first->object)) {
            r = {0, 0, first->width, first->height};
        } else {
            // The pad lets samples move while the pose is being searched. A box of 100 x 60 with
            // overscan 0.25 is padded by 100 x 0.25 + 2 = 27 pixels on each side. The 0.0 keeps an
            // empty box from giving a negative pad.
            const double pad = std::max({args.maxX - args.minX, args.maxY - args.minY, 0.0}) *
                                   cvx->GetObjArbOverscan(first->object) +
                               2;
            r = Around(args.minX, args.minY, args.maxX, args.maxY, pad, first->width, first->height);
        }
        delete sampled;
        // Without an image sampled stays null, so no task is made, ComputeFOMimage adds nothing,
        // and a group without trackers ends in the zero weight test below.
        sampled = image ? ZSampleImage(image, first->imageChannel, r) : nullptr;
        alphaPolarity = cvx->GetShotArbAlphaPolarity(shot);
        // Any polarity is dropped when the image has no alpha to test.
        if (!image || image->HasAlpha() != 1) alphaPolarity = 0;
    }
    if (!LookForGarbage(shot)) return Fail();
    delete fomTask;
    fomTask = sampled ? new ArbComputeFOMTask(sampled->channels) : nullptr;

    // The ancestors are not optimised, so they must stand at the solved frame before the first
    // evaluation; the group is posed relative to them.
    for (int k = 0; k < firstSolved; k++) elems[size_t(k)]->GetFromScene(frame, 0);
    for (int i = 0; i < varCount; i++) x[size_t(i)] = varElem[size_t(i)]->state[varChannel[size_t(i)]];
    // NetValue uses this one buffer for the whole group, so it is sized for the largest element,
    // and for at least one entry when there are no samples.
    int most = 0;
    for (ArbElement* e : solved) most = std::max(most, e->sampleCount);
    sumScratch.assign(size_t(std::max(most, 1)), ArbSumCount{});

    const std::vector<int> counts = SampleCounts();
    const int nSolved = int(counts.size());
    // careful 1 optimises twice: first the filtered image against filtered patterns, then, after
    // PopRefs brings back the plain patterns, the plain image starting from the first pass's
    // result. careful 2 stops after the filtered pass.
    if (useImage && careful != 0) {
        ZPImage* unfiltered = sampled;
        ZPImage* filtered =
            sampled ? ZGFilter(sampled, args.coef, args.coefCount, args.coef, args.coefCount) : nullptr;
        coefOwned.reset();
        args.coef = nullptr;
        // ComputeFOMimage reads the image through sampled, so the filtered one is swapped in for
        // the first pass. The plain one must be put back afterwards, both for the second pass and
        // because the destructor deletes sampled.
        sampled = filtered;
        Optimize(counts.data(), nSolved);
        delete filtered;
        sampled = unfiltered;
        if (careful == 1)
            for (ArbElement* e : solved)
                if (e->imageMatched) e->PopRefs();
        if (careful != 2) Optimize(counts.data(), nSolved);
    } else {
        Optimize(counts.data(), nSolved);
    }

    // Nothing measured (every sample matted, masked, unmapped or lost; no
    // tracker at the frame): the pose is the start pose, not a solve.
    if (trial.SampleWeight() == 0) {
        ReleaseImage();
        delete sampled;
        sampled = nullptr;
        return Fail();
    }

    const double error = FrameError(useImage, fret, first->imageChannel, first->width);
    // A fit this poor has lost the object: the frame is lost, and a tracked
    // frame's stored error is its share of the limit, below the lost mark.
    // The samples' own fit is judged too: a locked distance's term, weighed
    // by the square of the sample count, thins the figure of merit.
    const double fit = FrameError(useImage, trial.SampleMean(), first->imageChannel, first->width);
    const double limit = LostLimit(useImage);
    // Written as a negated less-than so that a NaN error also counts as lost.
    if (!(error < limit) || !(fit < limit)) {
        ReleaseImage();
        delete sampled;
        sampled = nullptr;
        return Fail();
    }
    // The group's top carries the error for the whole group; the other members get 0 below. An
    // image error of 1.5 against the limit of 6 is stored as 0.25.
    cvx->SetObjArbFrameError(first->object, frame, error / limit);
    cvx->UpdateObjArbTotalError(first->object);

    int lost = 0;
    // Lost samples do not stop the poses from being saved, but they make the step return 0 at the
    // end.
    for (ArbElement* e : solved) lost += e->lostSamples;
    ReleaseImage();
    delete sampled;
    sampled = nullptr;
    for (size_t k = 1; k < solved.size(); k++) {
        cvx->SetObjArbFrameError(solved[k]->object, frame, 0);
        cvx->SetSolverSceneError(solved[k]->object, 0);
    }
    for (ArbElement* e : solved) {
        e->SaveToScene(frame, 0, spline);
        e->KeyHybridTrackers(frame);
        e->MarkTrackersSolved();
    }
    // With an interval of 10 and the last key at 20, frame 30 is not keyed and frame 31 is. Keys
    // are set after the whole group has been saved.
    for (ArbElement* e : solved) {
        const int every = cvx->GetObjArbKeyEvery(e->object);
        if (every != 0 && std::abs(frame - RefFrame(e->object)) > every) SetKey(e);
    }
    visible.reset();
    // Children that do not affect their parent are solved last, against the poses just saved.
    return first->SolveUnaffecting(frame, direction, spline) != 0 && lost == 0;
}

// Takes the patterns one reference frame at a time, so that elements sharing a key share its image
// and visibility data. In refs, -1 marks an element without image matching, 0 or more a frame
// still to do, and -2 one that is done.
int ArbSolver::PatternHunter(ArbHunterArgs& args) {
    std::vector<int> refs(size_t(elemCount), -1);
    for (int k = firstSolved; k < elemCount; k++) {
        ArbElement* e = elems[size_t(k)];
        if (!e->imageMatched) continue;
        refs[size_t(k)] = RefFrame(e->object);
        // All keys are looked up before any pattern is taken, so a missing one ends the step
        // early.
        if (refs[size_t(k)] < 0) return 0;
    }
    ArbElement* first = elems[size_t(firstSolved)];
    // The frame whose poses the elements hold now; it tells when they have to be moved back.
    int loaded = args.frame;
    for (int k = firstSolved; k < elemCount; k++) {
        const int r = refs[size_t(k)];
        if (r < 0) continue;
        std::vector<ArbElement*> group;
        for (int j = k; j < elemCount; j++)
            if (refs[size_t(j)] == r) group.push_back(elems[size_t(j)]);
        ArbVisible* vis = args.visible;
        std::unique_ptr<ArbVisible> own;
        double minX = args.minX, minY = args.minY, maxX = args.maxX, maxY = args.maxY;
        if (r == args.frame) {
            // An earlier group may have moved the elements. This group's mapped samples still come
            // from Solve, because other groups remap only their own members.
            if (loaded != args.frame) {
                for (ArbElement* e : elems) e->SetCamToFrame(args.frame, 0);
                SetJelemFrame(args.frame);
            }
        } else {
            // Every element moves, not just the group, because a member's place also depends on
            // its parents.
            for (ArbElement* e : elems) e->SetCamToFrame(r, 0);
            SetJelemFrame(r);
            ArbHunterArgs box;
            for (ArbElement* e : group) {
                e->MapSamples();
                Widen(box, e);
            }
            minX = box.minX, minY = box.minY, maxX = box.maxX, maxY = box.maxY;
            own = std::make_unique<ArbVisible>(cvx, args.effort, elems[0]->camera, r);
            if (own->failed) {
                GarbageOutOfMemory(own->failed);
                return 0;
            }
            vis = own.get();
            // The samples were found visible at the neighbouring frame and may be hidden at the
            // key, so they are checked again with the key's own visibility data. This needs the
            // mapped positions from MapSamples above.
            for (ArbElement* e : group) e->VerifySamples(vis);
        }
        ImgBuffer* img = FrameImage(cvx, shot, r);
        RecT rect = Around(minX, minY, maxX, maxY, 2, first->width, first->height);
        // A key frame without a readable image is not an error here: the group gets no new
        // patterns and the next group follows.
        ZPImage* ref = img ? ZSampleImage(img, first->imageChannel, rect) : nullptr;
        if (ref) {
            for (ArbElement* e : group) e->SetRefCam2Obj();
            // careful 0 takes plain patterns, 2 filtered ones. With 1 the plain set is pushed
            // aside before the filtered set is taken, and Solve pops it again between its two
            // passes.
            if (args.careful != 2)
                for (ArbElement* e : group) e->GetRefPats(ref);
            if (args.careful != 0) {
                ZPImage* filtered = ZGFilter(ref, args.coef, args.coefCount, args.coef, args.coefCount);
                if (args.careful == 1)
                    for (ArbElement* e : group) e->PushRefs();
                for (ArbElement* e : group) e->GetRefPats(filtered);
                delete filtered;
            }
        }
        if (img) img->OptRelease();
        delete ref;
        for (int j = k; j < elemCount; j++)
            if (refs[size_t(j)] == r) refs[size_t(j)] = -2;
        loaded = r;
    }
    // Solve takes its start pose from the elements, so they must return to the neighbouring frame.
    // The cameras need no such step, since Solve moves them next.
    if (loaded != args.frame) SetJelemFrame(args.frame);
    return 1;
}

// Gathers the enabled splines of the shot that belong to no object and are not ignored. One matte
// that cannot be built discards the others too, so a frame is not solved with only part of its
// mattes.
int ArbSolver::LookForGarbage(ShInt s) {
    garbage.clear();
    int width = 0, height = 0;
    double aspect = 1;
    bool read = false;
    const int n = cvx->TNSpline();
    for (Spline sp = 0; sp < n; sp++) {
        if (cvx->GetSplineShot(sp) != s || cvx->GetSplineObj(sp) >= 0 || cvx->GetSplineIgnored(sp) ||
            !cvx->GetSplineEnable(sp, frame))
            continue;
        // The shot's size and aspect are read once, at the first matte that applies.
        if (!read) {
            cvx->GetDim(s, width, height);
            aspect = cvx->GetShotAspect(s);
            read = true;
        }
        Spliney outline(cvx, sp, frame, 0.001);
        if (height <= 0) continue;
        Tab<double>* rows = outline.Failed() ? nullptr : outline.Crossing(width, height, aspect);
        if (!rows) {
            garbage.clear();
            GarbageOutOfMemory(ArbVisible::kGarbageLost);
            return 0;
        }
        // The vector takes ownership of the row table and frees it as an array.
        garbage.emplace_back(rows);
    }
    garbageRows = height;
    return 1;
}

// Turns the optimiser's variables into poses and then into sample terms. All nodes are updated
// before any sample is mapped, and masking follows mapping because it tests the mapped positions
// and clears their validity words.
void ArbSolver::BuildFOMValue(ArbFOMValue& v) {
    for (int i = 0; i < varCount; i++) varElem[size_t(i)]->state[varChannel[size_t(i)]] = x[size_t(i)];
    for (int k = firstSolved; k < elemCount; k++) elems[size_t(k)]->UpdateNode(0);
    v.ClearVal();
    for (int k = firstSolved; k < elemCount; k++) {
        ArbElement* e = elems[size_t(k)];
        e->MapSamples();
        if (e->imageMatched && e->refPats) {
            e->GarbageMaskSamples(this);
            e->AlphaMaskSamples(this);
        }
        e->ComputeFOM(this, v.GetElement(k - firstSolved));
    }
}

double ArbSolver::EvaluateFOMValue(ArbFOMValue& v) { return v.NetValue(sumScratch.data()); }

double ArbSolver::LostLimit(bool image) { return image ? kLostImageError : kLostTrackerError; }

double ArbSolver::FrameError(bool image, double fom, int imageChannel, int width) {
    // Over three channels, a figure of merit of 0.09 gives 100 x 0.09 / 3 = 3.
    if (image) return imageChannel == 0 ? 100 * fom / 3 : 100 * fom;
    // At width 1920, a figure of merit of 0.0001 gives 1920 x 0.01 / 2 = 9.6 pixels, just below
    // the tracker limit. A negative input is raised to 0 before the root.
    return width * std::sqrt(std::max(fom, 0.0)) / 2;
}

// ---- The element's side of a step ----

int ArbElement::Solve(int frame, int direction, int spline) {
    // A finished object keeps its tracking result, also when its hierarchy
    // is tracked: a group that would move it is not solved (as tracking it
    // directly is refused), and below it the rest is tracked against it.
    const ArbElement* top = this;
    while (engine && top->parent && engine->GetObjArbAffectParent(top->object, frame)) top = top->parent;
    if (engine && top->object >= 0 && engine->GetObjArbDone(top->object))
        return top == this ? SolveUnaffecting(frame, direction, spline) : 0;
    // The solver climbs to the same top, so the step covers the whole group whichever member it
    // was started from.
    ArbSolver solver(this, frame, direction, spline);
    return solver.Solve();
}

// Trackers take precedence: an element that has them is not matched against the image, even when
// imageMatched is set.
void ArbElement::ComputeFOM(ArbSolver* solver, ArbFOMElement* fe) {
    if (!trackers.empty())
        ComputeFOMhybrid(fe);
    else if (imageMatched)
        ComputeFOMimage(solver, fe);
    // A clear bit 6 means the distance is locked. The term is relative: at a locked 200 and an
    // actual 210 it is 0.05. A locked value of 0 sets no constraint, which also avoids dividing by
    // it.
    const double D = lockValues[6];
    if (!((freeBits >> 6) & 1) && D != 0) fe->SetDistanceConstraint((DistanceToCamera() - D) / D);
}

void ArbElement::ComputeFOMimage(ArbSolver* solver, ArbFOMElement* fe) {
    ArbComputeFOMTask* task = solver->fomTask;
    if (!task || !refPats) return;
    // One task serves all elements in turn, so it must be set up again for each before it runs.
    // Without worker threads the full range runs here as thread 0.
    task->Setup(this, fe, solver->sampled);
    if (task_server && task_server->Threads() > 0)
        task_server->Run(task, 0, sampleCount, 16);
    else
        task->Run(0, sampleCount, 0);
    // lost is a 0 or 1 flag, so this adds at most one per evaluation and is no count of samples;
    // Solve just tests the sum for zero.
    lostSamples += task->lost;
}

// Polarity 1 drops samples whose alpha is below 128, polarity 2 those at 128 or above: an alpha of
// 100 is dropped under 1 and kept under 2.
void ArbElement::AlphaMaskSamples(ArbSolver* solver) {
    const int polarity = solver->alphaPolarity;
    ImgBuffer* img = solver->image;
    if ((polarity != 1 && polarity != 2) || !img) return;
    for (int i = 0; i < sampleCount; i++) {
        if (!Valid(this, i) || !HasRef(this, i)) continue;
        const double mx = std::nearbyint(mapped.x()[i]), my = std::nearbyint(mapped.y()[i]);
        // Samples outside the image have no alpha and stay as they are. The negated test also
        // catches NaN before the conversion to int.
        if (!(mx >= 0 && my >= 0 && mx < img->Wid() && my < img->Hei())) continue;
        unsigned char a = 0;
        img->GetAlpha(int(mx), int(my), 1, &a);
        if ((polarity == 1 && a < 128) || (polarity == 2 && a >= 128)) mapped.z()[i] = ArbValidWord(false);
    }
}

void ArbElement::GarbageMaskSamples(ArbSolver* solver) {
    if (solver->garbage.empty()) return;
    for (int i = 0; i < sampleCount; i++) {
        if (!Valid(this, i) || !HasRef(this, i)) continue;
        const double mx = mapped.x()[i], rowD = std::nearbyint(mapped.y()[i]);
        // Rows outside the crossing tables are left unmasked; the check also keeps row a valid
        // index.
        if (!(rowD >= 0 && rowD < solver->garbageRows)) continue;
        const int row = int(rowD);
        bool inside = false;
        for (const auto& table : solver->garbage) {
            const Tab<double>& xs = table[row];
            // Crossings are read in pairs, each pair spanning the matte's inside with both ends
            // included. With 10, 40, 90 and 120 on a row, x = 25 is masked and x = 60 is kept. A
            // last crossing without a partner is ignored.
            for (int k = 0; k + 1 < xs.Count() && !inside; k += 2) inside = xs[k] <= mx && mx <= xs[k + 1];
            // Being inside one matte is enough, so overlapping mattes act as their union.
            if (inside) break;
        }
        if (inside) mapped.z()[i] = ArbValidWord(false);
    }
}

// Can only take samples away: those already unusable are skipped, and the ones hidden in this view
// have their validity word cleared.
void ArbElement::VerifySamples(const ArbVisible* visible) {
    for (int i = 0; i < sampleCount; i++)
        if (Valid(this, i) && !visible->VerifySample(object, mapped.x()[i], mapped.y()[i]))
            mapped.z()[i] = ArbValidWord(false);
}
