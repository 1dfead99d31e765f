/*
 * Moves a hierarchy from one mesh to another while keeping its weights and don't-track marks.
 * Replace reads both meshes' positions, then DirectFind and ProjectVerts fill match_, a table
 * indexed by new vertex that says where its weight comes from. Offspring walks the objects from
 * the old mesh's owner, and Update and UpdateDontTrack rewrite their lists from that table. The
 * table must be complete before the walk, and the meshes change owner last.
 */
#include "engine/hierarchy/arb_replacer.h"

#include <algorithm>
#include <cstdio>

#include "engine/platform/geometry_kernels.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kPrefDMaxFactor = 320;

// Positions ordered by z, then y, then x.
bool Before(const Vector& a, const Vector& b) {
    // z decides first: (5, 0, 0) comes before (0, 0, 1). The sort in DirectFind and the search in
    // FindVertex must share this order, or lower_bound looks in the wrong place.
    if (a.z != b.z) return a.z < b.z;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
}

void Log(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

}  // namespace

// Gives the search reach used when the caller passes a limit of 0: the longest side of the old
// mesh's box times a preference. A 2 x 5 x 1 box with a preference of 0.1 gives 0.5.
double ArbReplacer::PickDMax() {
    BBox box;
    app_->GetMeshBoundBox(old_, box);
    double longest = 0;
    for (double d : {box.hi.x - box.lo.x, box.hi.y - box.lo.y, box.hi.z - box.lo.z})
        if (d > longest) longest = d;
    return longest * PrefD(kPrefDMaxFactor);
}

// May run on several threads at once: it reads shared positions and writes just entry i.
// lower_bound yields the first old position not before p, which may be a different point, hence
// the equality test.
void ArbReplacer::FindVertex(int i) {
    const Vector& p = newPos_[size_t(i)];
    const int* at = std::lower_bound(sorted_.begin(), sorted_.end(), p,
                                     [&](int o, const Vector& q) { return Before(oldPos_[size_t(o)], q); });
    if (at == sorted_.end()) return;
    const Vector& q = oldPos_[size_t(*at)];
    if (q.x == p.x && q.y == p.y && q.z == p.z) {
        match_[size_t(i)].kind = kExact;
        match_[size_t(i)].oldVertex = *at;
    }
}

void ArbReplacer::DirectFind() {
    sorted_.SetCount(nOld_);
    for (int i = 0; i < nOld_; i++) sorted_[i] = i;
    // Stable, so that among old vertices at one position the lowest index comes first and is the
    // one FindVertex picks.
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [&](int a, int b) { return Before(oldPos_[size_t(a)], oldPos_[size_t(b)]); });
    if (m_ <= 0 || nOld_ <= 0) return;
    ReplaceSameVertexTask task(this);
    if (task_server) {
        // About four chunks per thread, but at least 256 vertices: 100000 vertices on 8 threads
        // give 3125, while 1000 would give 31 and so take 256.
        const int chunk = std::max(256, m_ / (4 * std::max(1, task_server->Threads())));
        task_server->Run(&task, 0, m_, chunk);
    } else {
        task.Run(0, m_, 0);
    }
}

void ArbReplacer::ProjectVerts() {
    for (int i = 0; i < m_; i++) {
        Match& mt = match_[size_t(i)];
        if (mt.kind != kNoMatchYet) continue;
        ClosestInfo info;
        // An old mesh without faces yields -1, so whatever DirectFind left open ends as
        // kOutOfReach and gets no weight.
        const double d =
            app_->NMeshFace(old_) > 0 ? app_->ClosestOnMesh(old_, newPos_[size_t(i)], limit_, &info) : -1;
        if (d >= 0 && info.face >= 0) {
            mt.info = info;
            mt.kind = kFace;
        } else {
            mt.kind = kOutOfReach;
        }
    }
}

void ArbReplacer::Offspring(Pint o) {
    // A damaged file's child lists may loop without the parent links saying
    // so: each object is updated once.
    if (o < 0 || o >= int(visited_.size()) || visited_[size_t(o)]) return;
    visited_[size_t(o)] = 1;
    Update(o);
    for (int i = 0, k = app_->NObjArbChildren(o); i < k; i++) {
        // A child with a mesh of its own ends the walk there, its subtree included.
        const Pint c = app_->GetObjArbChild(o, i);
        if (c >= 0 && c < app_->NObj() && c != o && !app_->IsArbChildOf(o, c) && app_->NObjMesh(c) == 0)
            Offspring(c);
    }
}

void ArbReplacer::Update(Pint o) {
    CvxI& app = *app_;
    const int listed = app.NObjArbVertIdxs(o);
    // Lists stamped for another mesh do not name this mesh's vertices.
    if (app.NMeshFace(old_) <= 0 || listed == 0 || !app.IsObjArbMeshStamp(o, old_)) return;
    std::fill(member_.begin(), member_.end(), 0);
    std::fill(weight_.begin(), weight_.end(), 0.0f);
    // Weights count just when there is one per listed vertex; otherwise a listed vertex weighs 1.
    const int weighted = app.NObjArbWeights(o) == listed;
    std::vector<char> held(size_t(nOld_), 0);
    std::vector<float> oldW(size_t(nOld_), 0.0f);
    for (int k = 0; k < listed; k++) {
        const int v = app.GetObjArbVertIdx(o, k);
        if (v < 0 || v >= nOld_) continue;
        held[size_t(v)] = 1;
        oldW[size_t(v)] = weighted ? app.GetObjArbVertWei(o, k) : 1.0f;
    }
    const int nFace = app.NMeshFace(old_);
    int anyBelowOne = 0;
    for (int i = 0; i < m_; i++) {
        const Match& mt = match_[size_t(i)];
        float w = 0;
        if (mt.kind == kExact) {
            if (!held[size_t(mt.oldVertex)]) continue;
            w = oldW[size_t(mt.oldVertex)];
        } else if (mt.kind == kFace && mt.info.face < nFace) {
            Face f{};
            app.GetMeshFace(old_, mt.info.face, f);
            auto at = [&](int v) { return v >= 0 && v < nOld_ ? oldW[size_t(v)] : 0.0f; };
            // Blends the corner weights: a mix of 0.5, 0.25, 0.25 over weights 1, 1, 0 gives 0.75.
            // Corners outside the old vertex range count as 0.
            const double s = mt.info.mix.x * at(f.p) + mt.info.mix.y * at(f.q) + mt.info.mix.z * at(f.r);
            w = float(std::clamp(s, 0.0, 1.0));
        } else {
            continue;
        }
        if (w > 0.000001f) {
            member_[size_t(i)] = 1;
            weight_[size_t(i)] = w;
            if (w != 1) anyBelowOne = 1;
        }
    }
    app.UpdateObjArbVFData(o, new_, member_.data(), anyBelowOne ? weight_.data() : nullptr);
    UpdateDontTrack(o);
}

void ArbReplacer::UpdateDontTrack(Pint o) {
    CvxI& app = *app_;
    const int k = app.NObjArbDontTrack(o);
    if (k == 0) return;
    // The marks are copied out before the list is cleared, and sorted for binary_search. A mark
    // passes on through exact matches alone; two new vertices at the marked position both get it.
    std::vector<int> marks;
    for (int i = 0; i < k; i++) {
        const int v = app.GetObjArbDontTrack(o, i);
        if (v >= 0 && v < nOld_) marks.push_back(v);
    }
    std::sort(marks.begin(), marks.end());
    app.ClearObjArbDontTrack(o);
    int n = 0;
    for (int i = 0; i < m_; i++) {
        const Match& mt = match_[size_t(i)];
        if (mt.kind == kExact && std::binary_search(marks.begin(), marks.end(), mt.oldVertex))
            app.SetObjArbDontTrack(o, n++, i);
    }
}

int ArbReplacer::Replace(Mint oldMesh, Mint newMesh, double limit) {
    CvxI& app = *app_;
    if (oldMesh < 0 || oldMesh >= app.NMesh() || newMesh < 0 || newMesh >= app.NMesh()) return 0;
    // Both meshes change owner and the new one its placement: a locked one
    // would refuse after the objects were restamped, so refuse up front.
    if (app.GetMeshLock(oldMesh) || app.GetMeshLock(newMesh)) {
        app.ReportLocked();
        Log("Mesh replacement refused: a mesh is locked; nothing changed.");
        return 0;
    }
    old_ = oldMesh;
    new_ = newMesh;
    nOld_ = app.NMeshVertex(old_);
    m_ = app.NMeshVertex(new_);
    match_.assign(size_t(m_), Match{});
    member_.assign(size_t(m_), 0);
    weight_.assign(size_t(m_), 0.0f);
    oldPos_.resize(size_t(nOld_));
    newPos_.resize(size_t(m_));
    for (int i = 0; i < nOld_; i++) app.GetMeshVertex(old_, i, oldPos_[size_t(i)]);
    for (int i = 0; i < m_; i++) app.GetMeshVertex(new_, i, newPos_[size_t(i)]);
    limit_ = limit == 0 ? PickDMax() : limit;
    DirectFind();
    ProjectVerts();
    const Pint root = app.GetMeshObject(old_);
    visited_.assign(size_t(app.NObj()), 0);
    if (root >= 0) Offspring(root);
    app.SetMeshTrans(new_, app.GetMeshTrans(old_));
    app.SetMeshScale(new_, app.GetMeshScale(old_));
    app.SetMeshObject(new_, root);
    app.SetMeshObject(old_, -1);
    return 1;
}

int ObjectAccess::ArbObjMeshReplace(Mint oldMesh, Mint newMesh, double limit) {
    // With the same mesh on both sides, Replace would give it its owner and then take it away
    // again, so this case stops here.
    if (oldMesh == newMesh) return 0;
    ArbReplacer r(&App());
    if (!r.Replace(oldMesh, newMesh, limit)) return 0;
    CheckArbMeshWeights(newMesh, 0);
    return 1;
}
