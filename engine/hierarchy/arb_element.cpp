// The tracked element tree: building, camera and pose at a frame, locks,
// saving and the untrackable-frame fallback.

#include "engine/hierarchy/arb_element.h"

#include <cmath>

#include "engine/hierarchy/arb_state.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/lens/solver_lens_model.h"
#include "engine/planar/zp_image.h"
#include "engine/scenedb/cvxi.h"

namespace {
constexpr int kDefaultKeyType = 63;
}

// Failure is reported through object, which becomes -1; ReadObject is then skipped, so the element
// has no children. ArbBuild and ReadObject test for this and delete the element.
ArbElement::ArbElement(CvxI* e, Pint o, ArbElement* p) : engine(e), object(o), parent(p) {
    if (!engine) return;
    if (object < 0 || object >= engine->NObj()) {
        object = -1;
        return;
    }
    // A damaged file may link an object below itself: such a link is skipped.
    for (const ArbElement* a = parent; a; a = a->parent)
        if (a->object == object) {
            // With links A to B to A, the inner A meets itself among its ancestors and stops here,
            // which ends the recursion of constructors.
            object = -1;
            return;
        }
    ReadObject();
}

// Deleting an element deletes its subtree but does not take it out of its parent's list, so a
// finished tree must be destroyed through its root.
ArbElement::~ArbElement() {
    for (ArbElement* c : children) delete c;
    ReleaseRefs(refPats, refCount);
    ReleaseRefs(pushedRefs, pushedCount);
}

void ArbElement::ReadObject() {
    CvxI& app = *engine;
    spinny = app.GetObjArbSpinny(object);
    deformationMode = app.GetObjArbFancyBones(object);
    // Camera and image data are looked up once, at the root, and copied downwards, so the whole
    // tree works with the same camera and frame size.
    if (parent) {
        camera = parent->camera;
        shot = parent->shot;
        imageChannel = parent->imageChannel;
        width = parent->width;
        height = parent->height;
        worldSize = parent->worldSize;
        invSqWidth = parent->invSqWidth;
        aspect = parent->aspect;
        for (int i = 0; i < 4; i++) pixelMap[i] = parent->pixelMap[i];
        lensEngine = parent->lensEngine;
        fovScale = parent->fovScale;
    } else {
        camera = app.GetObjEffCamera(object);
        if (camera >= 0 && camera < app.NObj()) {
            shot = app.GetObjShot(camera);
            if (shot >= 0) {
                imageChannel = app.GetShotArbChan(shot);
                width = app.GetWidth(shot);
                height = app.GetHeight(shot);
                aspect = app.GetShotAspect(shot);
            }
            worldSize = app.GetObjWorldSize(camera);
        } else {
            camera = -1;
        }
        // Without a shot the width stays 0, and the reciprocal is then 0 instead of a division by
        // zero.
        invSqWidth = width > 0 ? 1.0 / (double(width) * width) : 0;
        pixelMap[0] = width * 0.5;
        pixelMap[1] = height * 0.5;
        pixelMap[2] = width * 0.5 - 0.5;
        pixelMap[3] = height * 0.5 - 0.5;
    }
    pivot = app.GetObjArbPivot(object);
    freeBits = 0;
    for (int i = 0; i < 6; i++) {
        minV[i] = app.GetObjArbMin(object, i);
        maxV[i] = app.GetObjArbMax(object, i);
    }

    // Solve status 2 is tested first, so such a tracker counts as 3-D even if its axis lock is 7.
    // Trackers matching neither test are skipped, so this list can be shorter than the object's
    // own and its indices differ.
    const int nt = app.NTracker(object);
    trackers.reserve(size_t(std::max(nt, 0)));
    for (int i = 0; i < nt; i++) {
        ArbTrackerRec r;
        r.tracker = app.Tracker(object, i);
        if (app.GetTrackerIsSolved(r.tracker) == 2)
            r.is3D = 1;
        else if (app.GetTrackerAxisLock(r.tracker) == 7)
            r.is3D = 0;
        else
            continue;
        trackers.push_back(r);
    }

    // The first valid mesh is the fallback; a sole mesh or the stamped one ends the search. For
    // meshes 4, 7 and 9 with 7 stamped the result is 7; with none stamped it is 4.
    const int nm = app.NObjMesh(object);
    mesh = -1;
    for (int i = 0; i < nm; i++) {
        const Mint m = app.GetObjMesh(object, i);
        if (m < 0 || m >= app.NMesh()) continue;
        if (mesh < 0) mesh = m;
        if (nm == 1 || app.IsObjArbMeshStamp(object, m)) {
            mesh = m;
            break;
        }
    }
    if (mesh >= 0) {
        sharesParentMesh = 0;
        meshScale = app.GetMeshScale(mesh);
        meshTransform = app.GetMeshTrans(mesh);
    } else if (parent) {
        // A child without a usable mesh becomes a bone of its parent's mesh. Its mesh transform
        // stays the identity because N reaches mesh coordinates through the parent's N instead.
        mesh = parent->mesh;
        meshScale = parent->meshScale;
        meshTransform = Transform(1.0);
        sharesParentMesh = 1;
    } else {
        meshScale = Vector(1, 1, 1);
        meshTransform = Transform(1.0);
        sharesParentMesh = 0;
    }

    // Children come last: their constructors copy the camera fields and possibly the mesh set
    // above, so these must be final by now.
    for (int i = 0, n = app.NObjArbChildren(object); i < n; i++) {
        auto* c = new ArbElement(engine, app.GetObjArbChild(object, i), this);
        if (c->object < 0)
            delete c;
        else
            children.push_back(c);
    }
}

// Climbs from o to the top of its hierarchy, builds the tree downwards from there, then looks up
// o's element in it.
ArbElement* ArbBuild(CvxI* engine, Pint o, ArbElement** root) {
    if (root) *root = nullptr;
    if (!engine) return nullptr;
    CvxI& app = *engine;
    const int n = app.NObj();
    if (o < 0 || o >= n) return nullptr;
    Pint top = o;
    // The step bound keeps a looped file from walking for ever.
    for (int steps = 0; steps <= n; steps++) {
        const Pint up = app.GetObjArbParent(top);
        if (up < 0 || up >= n) break;
        top = up;
    }
    auto* r = new ArbElement(&app, top, nullptr);
    if (r->object < 0) {
        delete r;
        return nullptr;
    }
    ArbElement* found = r->FindObj(o);
    // With a root pointer the caller owns the tree even if the returned element is null, which
    // happens when o is not reached through the child links. Without one, a result is given just
    // when o is itself the top, because the returned pointer then owns the tree.
    if (root)
        *root = r;
    else if (found != r) {
        delete r;  // nothing would own the tree
        return nullptr;
    }
    return found;
}

ArbElement* ArbElement::FindObj(Pint o) {
    if (object == o) return this;
    for (ArbElement* c : children)
        if (ArbElement* f = c->FindObj(o)) return f;
    return nullptr;
}

// A child copies its parent's values, so the parent must already be at this frame; the recursion
// keeps that order.
void ArbElement::SetCamToFrame(int frame, int recurse) {
    if (parent) {
        cameraTransform = parent->cameraTransform;
        worldToCamera = parent->worldToCamera;
        lensTransform = parent->lensTransform;
        lensEngine = parent->lensEngine;
        fovScale = parent->fovScale;
        lensDepthScale = parent->lensDepthScale;
        nearLimit = parent->nearLimit;
    } else if (engine && camera >= 0) {
        CvxI& app = *engine;
        cameraTransform = app.GetObjTrans(camera, frame);
        worldToCamera = cameraTransform.Inv();
        app.GetLensTrans(camera, frame, lensTransform);
        double fov = 0;
        app.GetObjFOV(camera, frame, fov);
        SolverLensModel model;
        app.GetObjLensModel(camera, frame, model);
        // This destroys the root's previous lens engine, to which the children hold plain
        // pointers. After a call on the root without recursion, a child must be set again before
        // its lensEngine is used.
        ownLens_ = std::make_unique<SolverLensEngine>(model, aspect);
        lensEngine = ownLens_.get();
        // The field of view is in radians: 90 degrees gives 1 / tan(45 degrees) = 1, and 60
        // degrees gives about 1.73.
        fovScale = 1 / std::tan(fov / 2);
        lensDepthScale = lensTransform.r[2][2];
        nearLimit = std::fabs(lensDepthScale) * app.GetPerspNear(worldSize);
    }
    if (recurse)
        for (ArbElement* c : children) c->SetCamToFrame(frame, 1);
}

void ArbElement::GetFromScene(int frame, int recurse) {
    if (engine && object >= 0) {
        Transform wobj;
        noTransform = engine->GetObjTrans(object, frame, wobj) == 0 ? 1 : 0;
        // Transforms apply from left to right, so world = local * parent world. Removing the
        // parent's W and then the pivot leaves S, the part that the six state values describe. The
        // parent's W must already belong to this frame.
        const Transform local = parent ? wobj * parent->W.Inv() : wobj;
        S = local * pivot.Inv();
        ArbTransformToState(S, state);
        if (sharesParentMesh || mesh < 0)
            N = parent ? local * parent->N : Transform(1.0);
        else
            N = meshTransform.Inv();
        W = wobj;
    }
    if (recurse)
        for (ArbElement* c : children) c->GetFromScene(frame, 1);
}

// The reverse of GetFromScene: rebuilds S, N and W from the state values. It reads the parent's N
// and W, so after a change higher up the parent must be updated before its children.
void ArbElement::UpdateNode(int recurse) {
    ArbStateToTransform(state, S);
    const Transform l = S * pivot;
    if (sharesParentMesh || mesh < 0)
        N = parent ? l * parent->N : Transform(1.0);
    else
        N = meshTransform.Inv();
    W = parent ? l * parent->W : l;
    if (recurse)
        for (ArbElement* c : children) c->UpdateNode(1);
}

// Values are fetched for free channels as well as locked ones; Zombie relies on that when it
// places the object by all six.
void ArbElement::GetLocks(int frame, int recurse) {
    freeBits = 0;
    if (engine && object >= 0) {
        CvxI& app = *engine;
        for (int i = 0; i < 6; i++) {
            if (!app.GetObjArbLocked(object, i, frame)) freeBits |= 1u << i;
            // Raised to the minimum, then lowered to the maximum: the maximum
            // wins when the limits cross.
            lockValues[i] = std::min(std::max(app.GetObjArbLock(object, i, frame), minV[i]), maxV[i]);
        }
        // Channel 6 has no limits and no entry in state, so it is read without clamping, and
        // EnforceLocks does not touch it.
        if (!app.GetObjArbLocked(object, 6, frame)) freeBits |= 1u << 6;
        lockValues[6] = app.GetObjArbLock(object, 6, frame);
        // On a key frame the six pose channels are held at their lock values, whatever their own
        // lock settings. Bit 6 survives: 0x7f becomes 0x40.
        if (app.IsObjArbKeyFrame(object, frame)) freeBits &= ~0x3fu;
    }
    if (recurse)
        for (ArbElement* c : children) c->GetLocks(frame, 1);
}

// Mode -1 corrects the state values but leaves the transforms and children alone. Mode 0 stops
// here if nothing changed; after a change it passes mode 1 down, because the children's world
// transforms must follow even if their own states already match. Mode 1 updates regardless.
void ArbElement::EnforceLocks(int recurse, int mode) {
    int changes = 0;
    for (int i = 0; i < 6; i++)
        if (!(freeBits & (1u << i)) && !(state[i] == lockValues[i])) {
            state[i] = lockValues[i];
            changes++;
        }
    if (mode == -1) return;
    if (mode != 1 && !changes) return;
    UpdateNode(0);
    if (recurse)
        for (ArbElement* c : children) c->EnforceLocks(1, mode == 0 ? 1 : mode);
}

// Writes W as it stands, so the caller must have brought the transforms up to date with the state
// first.
void ArbElement::SaveToScene(int frame, int recurse, int spline) {
    if (engine && object >= 0) {
        engine->SetObjSolveTrans(object, frame, W, 2, kDefaultKeyType);
        if (spline) engine->CalcPathSpline(object, 0, 1);
    }
    if (recurse)
        for (ArbElement* c : children) c->SaveToScene(frame, 1, spline);
}

void ArbElement::SetDone(int done, int recurse) {
    if (engine && object >= 0) engine->SetObjArbDone(object, done);
    if (recurse)
        for (ArbElement* c : children) c->SetDone(done, 1);
}

void ArbElement::Zombie(int frame, int recurse, int spline) {
    SetCamToFrame(frame, 0);
    GetLocks(frame, 0);
    // Needs the GetLocks call above. Free channels take their stored values too, so no part of a
    // failed solve's state is kept.
    for (int i = 0; i < 6; i++) state[i] = lockValues[i];
    freeBits = 0;
    // Builds on the parent's W, which is why the children are handled after this element has been
    // placed.
    UpdateNode(0);
    if (engine && object >= 0) engine->SetObjArbFrameError(object, frame, 1.0);
    SaveToScene(frame, 0, spline);
    if (recurse)
        for (ArbElement* c : children) c->Zombie(frame, 1, spline);
}

// Keeps sample i and tracker record i in step, which KeyHybridTrackers depends on. The samples are
// sized for the full list first and cut to the surviving count at the end.
void ArbElement::FetchTrackerData(int frame) {
    samples.SetCount(int(trackers.size()));
    trackersRun = 0;
    if (!engine) return;
    CvxI& app = *engine;
    size_t i = 0;
    while (i < trackers.size()) {
        ArbTrackerRec& r = trackers[i];
        r.weight = app.GetTrackerWeight(r.tracker, frame);
        bool keep = false;
        if (r.is3D) {
            Vector p;
            if (app.GetTrackerIndividualPath(r.tracker, frame, &p)) {
                r.source = 2;
                r.worldX = p.x;
                r.worldY = p.y;
                r.worldZ = p.z;
                keep = true;
            }
        } else {
            PoinT uv;
            double fom = 0;
            int status = app.GetTrackerHistory(r.tracker, frame, uv, fom, 0);
            r.source = 0;
            // A tracker is run when its history has no position here (bit 4 clear), it is not done
            // and it is enabled. Source 1 marks it, even if the run fails, but trackersRun counts
            // it only if a position came out.
            if (!(status & 4) && !app.GetTrackerDone(r.tracker) && app.GetTrackerEnable(r.tracker, frame)) {
                app.RunTracker(r.tracker, frame, nullptr, nullptr, 0);
                status = app.GetTrackerHistory(r.tracker, frame, uv, fom, 0);
                r.source = 1;
            }
            if (status & 4) {
                // Maps -1..1 to pixels whose centres lie on whole numbers: at width 1920, -1 gives
                // -0.5, 0 gives 959.5 and 1 gives 1919.5.
                r.imageX = uv.x * width / 2 + width / 2.0 - 0.5;
                r.imageY = uv.y * height / 2 + height / 2.0 - 0.5;
                trackersRun += r.source;
                keep = true;
            }
        }
        if (!keep) {
            // The index must not advance here: if B is dropped from A, B, C, then C moves to index
            // 1 and is handled next. The record stays gone for later frames of this element.
            trackers.erase(trackers.begin() + long(i));
            continue;
        }
        const Vector seed = app.GetTrackerSeedPos(r.tracker);
        samples.x()[i] = seed.x;
        samples.y()[i] = seed.y;
        samples.z()[i] = seed.z;
        i++;
    }
    sampleCount = int(trackers.size());
    samples.SetCount(sampleCount);
}

// Expects W at the solved pose and the records of a FetchTrackerData call for the same frame.
// Trackers that already had a position in their history are not rekeyed.
void ArbElement::KeyHybridTrackers(int frame) {
    if (trackersRun == 0 || !engine) return;
    MapSamples();
    // A point at or behind the near limit has no image position (the mapping
    // leaves 0, 0 or its mirror image there); off the frame it still has one.
    const Transform m = W * worldToCamera * lensTransform;
    for (int i = 0; i < sampleCount && i < int(trackers.size()); i++) {
        const ArbTrackerRec& r = trackers[size_t(i)];
        if (r.source != 1) continue;
        // The z component of the sample carried through world and camera into lens space, on the
        // same scale as nearLimit. The negated test below also rejects a depth that is not a
        // number.
        const double depth =
            samples.x()[i] * m.r[0][2] + samples.y()[i] * m.r[1][2] + samples.z()[i] * m.r[2][2] + m.t[2];
        if (!(depth > nearLimit)) continue;
        // The inverse of the mapping in FetchTrackerData: at width 1920, pixel 959.5 gives 960 * 2
        // / 1920 - 1 = 0.
        const PoinT key((mapped.x()[i] + 0.5) * 2 / width - 1, (mapped.y()[i] + 0.5) * 2 / height - 1);
        engine->SetTrackerKey(r.tracker, frame, key, 0);
        engine->RunTracker(r.tracker, frame, nullptr, nullptr, 0);
    }
}

// Takes the seed point as the solved position for trackers whose status is 0; those already
// solved, including the 3-D path ones with status 2, keep theirs.
void ArbElement::MarkTrackersSolved() {
    if (!engine) return;
    for (const ArbTrackerRec& r : trackers)
        if (engine->GetTrackerIsSolved(r.tracker) == 0)
            engine->SetTrackerSolvePos(r.tracker, engine->GetTrackerSeedPos(r.tracker), 1);
}

// Decides whether the element is matched against the image. Tracker records rule that out, as does
// a cumulativeFree of 0, so both must be settled before this call.
void ArbElement::CheckIfArbo() {
    imageMatched = 0;
    if (!engine || object < 0 || mesh < 0 || !trackers.empty() || cumulativeFree == 0) return;
    CvxI& app = *engine;
    const int tracked = app.IsObjArbMeshStamp(object, mesh) ? app.NObjArbVertIdxs(object) : 0;
    const int excluded = app.NObjArbDontTrack(object);
    // A bone needs vertices listed for this very mesh; a list stamped for another mesh counts as
    // empty.
    if (sharesParentMesh && parent) {
        imageMatched = tracked != 0 ? 1 : 0;
        return;
    }
    // With every vertex excluded nothing is left to match: for a mesh of 8 vertices, 8 exclusions
    // stop here, while 7 go on to the object's own setting.
    if (excluded >= app.NMeshVertex(mesh)) return;
    imageMatched = app.IsArbObject(object) ? 1 : 0;
}

// A child that affects its parent is not solved here, just searched for descendants that do not;
// those are solved in their own right. One failure makes the result 0, but the remaining children
// are still processed.
int ArbElement::SolveUnaffecting(int frame, int direction, int spline) {
    int ok = 1;
    for (ArbElement* c : children) {
        const int r = c->affectsParent ? c->SolveUnaffecting(frame, direction, spline)
                                       : c->Solve(frame, direction, spline);
        if (!r) ok = 0;
    }
    return ok;
}

// Measured between the origins of W and the camera transform, so both must have been set for the
// same frame.
double ArbElement::DistanceToCamera() const {
    const double dx = W.t[0] - cameraTransform.t[0], dy = W.t[1] - cameraTransform.t[1],
                 dz = W.t[2] - cameraTransform.t[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
