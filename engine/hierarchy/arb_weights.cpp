/*
 * Turns the weights stored on a hierarchy's objects into shares of each mesh vertex, and can
 * rewrite the stored ones. GetMeshNetVertexWeights answers for one vertex and leaves the scene
 * alone, reading the weights by the root object's mode: shares as stored, a parent's including its
 * children's, or rigid parts applied in turn. ArbChecker works on whole object-by-vertex tables:
 * it gathers the objects, converts if asked, normalises each vertex and writes the rows back.
 * Wherever NormalizeBoneWeights runs, the mesh's object must come first, as that entry absorbs the
 * difference.
 */
#include "engine/hierarchy/arb_weights.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/scenedb/cvxi.h"

// Snaps entries near 0 and 1, then brings the total to 1, by way of p[0] where possible. Returns 1
// only when the total was off; snapping alone returns 0. The stride lets the checker walk one
// vertex's column through rows n_ apart.
int NormalizeBoneWeights(float* p, int count, int stride) {
    if (count < 1) return 0;
    double sum = 0;
    for (int i = 0; i < count; i++) {
        float& w = p[i * stride];
        if (w > 0.99999f) {
            w = 1;
            sum += 1;
        } else if (w > 0.00001f) {
            sum += w;
        } else {
            w = 0;
        }
    }
    if (sum > 1.00001) {
        const double excess = sum - 1;
        // With 0.5, 0.4, 0.3 the first drops to 0.3. With 0.1, 0.8, 0.6 it cannot cover the excess
        // of 0.5, so it goes to 0 and the others are divided by 1.4, giving 0.571 and 0.429.
        if (p[0] >= excess) {
            p[0] = float(p[0] - excess);
        } else {
            const double rest = sum - p[0];
            p[0] = 0;
            if (count > 1 && rest > 0)
                for (int i = 1; i < count; i++) p[i * stride] = float(p[i * stride] / rest);
        }
        return 1;
    }
    if (sum < 0.99999) {
        p[0] = float(p[0] + (1 - sum));
        return 1;
    }
    return 0;
}

namespace {

// Object o's stored weight at vertex v of the mesh; 0 when it holds none.
float RawWeight(CvxI& app, Pint o, Mint mesh, int v) {
    if (!app.IsObjArbMeshStamp(o, mesh)) return 0;
    const int i = app.FindObjArbVert(o, v);
    if (i < 0) return 0;
    return app.NObjArbWeights(o) ? app.GetObjArbVertWei(o, i) : 1.0f;
}

// Children of o, skipping entries that do not resolve or lead back up.
std::vector<Pint> Children(CvxI& app, Pint o) {
    std::vector<Pint> out;
    for (int i = 0, n = app.NObjArbChildren(o); i < n; i++) {
        Pint c = app.GetObjArbChild(o, i);
        if (c >= 0 && c != o && !app.IsArbChildOf(o, c)) out.push_back(c);
    }
    return out;
}

void PreOrder(CvxI& app, Pint o, std::vector<Pint>& out) {
    out.push_back(o);
    for (Pint c : Children(app, o)) PreOrder(app, c, out);
}

// Mode 1: returns the subtree total.
float Nested(CvxI& app, Pint o, Pint root, Mint mesh, int v, Tab<Pint>& objs, Tab<float>& ws) {
    // Marks where this subtree's entries begin, so that the rescaling below leaves siblings
    // already in the list alone.
    const int first = ws.Count();
    double b = 0;
    for (Pint c : Children(app, o)) b += Nested(app, c, root, mesh, v, objs, ws);
    float own = 0;
    float total;
    if (b == 1) {
        total = 1;
    } else if (b > 1) {
        for (int i = first; i < ws.Count(); i++) ws[i] = float(ws[i] / b);
        total = 1;
    } else {
        const float w = o == root ? 1.0f : RawWeight(app, o, mesh, v);
        // A stored 0.6 over children totalling 0.25 leaves 0.35 for o; a stored 0.2 leaves 0, and
        // the total stays 0.25. The root counts as 1, so its total always comes to 1.
        own = float(std::max(0.0, w - b));
        total = float(own + b);
    }
    objs.Append(o);
    ws.Append(own);
    return total;
}

}  // namespace

// Entry i of ws belongs to entry i of objs. The root is first in both, except in mode 1, where
// children are appended before their parent and it comes last. Returns 0 with both lists empty
// when the mesh has no object.
int ObjectAccess::GetMeshNetVertexWeights(Mint mesh, int v, Tab<Pint>& objs, Tab<float>& ws) {
    CvxI& app = App();
    objs.ZeroCount();
    ws.ZeroCount();
    objs.Reserve(30);
    ws.Reserve(30);
    const Pint root = app.GetMeshObject(mesh);
    if (root < 0) return 0;
    const int mode = GetObjArbFancyBones(root);
    if (mode == 2) {
        std::vector<Pint> order;
        PreOrder(app, root, order);
        for (Pint o : order) {
            objs.Append(o);
            ws.Append(RawWeight(app, o, mesh, v));
        }
        NormalizeBoneWeights(ws.begin(), ws.Count(), 1);
    } else if (mode == 1) {
        Nested(app, root, root, mesh, v, objs, ws);
    } else {
        objs.Append(root);
        ws.Append(1.0f);
        std::vector<Pint> order;
        for (Pint c : Children(app, root)) PreOrder(app, c, order);
        for (Pint o : order) {
            objs.Append(o);
            ws.Append(0.0f);
            const float w = app.IsObjArbMeshStamp(o, mesh) ? RawWeight(app, o, mesh, v) : 0;
            if (w != 0) {
                // The newcomer takes its share from all before it: a root at 1 and a child at 0.5
                // give 0.5 and 0.5, then a grandchild at 0.4 gives 0.3, 0.3 and 0.4. The sum stays
                // 1 throughout.
                for (int i = 0; i + 1 < ws.Count(); i++) ws[i] *= 1 - w;
                ws[ws.Count() - 1] = w;
            }
        }
    }
    return objs.Count();
}

// ---- Checker ----

ArbChecker::ArbChecker(CvxI* app, Mint mesh, int convert) : app_(app), mesh_(mesh), convert_(convert) {}

ArbChecker::~ArbChecker() {
    free(member_);
    free(weight_);
}

int ArbChecker::ObjIdx(Pint o) const {
    for (int i = 0; i < objs_.Count(); i++)
        if (objs_[i] == o) return i;
    return -1;
}

void ArbChecker::Explore(Pint o) {
    if (ObjIdx(o) >= 0) return;
    objs_.Append(o);
    // A child with meshes of its own is left out along with what lies below it through this path.
    for (Pint c : Children(*app_, o))
        if (app_->NObjMesh(c) == 0) Explore(c);
}

void ArbChecker::SubtractOut(Pint p) {
    const int pi = ObjIdx(p);
    if (pi < 0) return;
    const std::vector<Pint> kids = Children(*app_, p);
    for (Pint k : kids) {
        const int ki = ObjIdx(k);
        if (ki < 0) continue;
        for (int v = 0; v < n_; v++) {
            if (!member_[size_t(ki) * n_ + v]) continue;
            float& wp = weight_[size_t(pi) * n_ + v];
            // Uses the child's weight while it still includes the child's own children, which is
            // why the recursion waits until after this loop. A chain of 0.8, 0.5, 0.2 becomes 0.3,
            // 0.3, 0.2.
            const float x = wp - weight_[size_t(ki) * n_ + v];
            if (x > 0) {
                wp = x;
            } else {
                wp = 0;
                member_[size_t(pi) * n_ + v] = 0;
            }
        }
    }
    for (Pint k : kids)
        if (ObjIdx(k) >= 0) SubtractOut(k);
}

// Rigid parts applied in turn become the shares they give a vertex: down
// the list (the hierarchy in pre-order, the mesh's object first with the
// whole vertex), each object holding the vertex with a weight w takes w of
// it and scales every share before it by 1 - w. Nested subtraction would
// read such weights as a parent's including its children's and move them
// (a child of a child, each at 0.5, gave the middle object none of its 0.25).
void ArbChecker::ApplyInTurn() {
    for (int v = 0; v < n_; v++) {
        member_[v] = 1;
        weight_[v] = 1;
        for (int o = 1; o < nObj_; o++) {
            float& w = weight_[size_t(o) * n_ + v];
            if (!member_[size_t(o) * n_ + v] || w == 0) continue;
            for (int e = 0; e < o; e++) weight_[size_t(e) * n_ + v] *= 1 - w;
        }
    }
}

void ArbChecker::NormVtx(int v) {
    for (int o = 0; o < nObj_; o++)
        if (!member_[size_t(o) * n_ + v]) weight_[size_t(o) * n_ + v] = 0;
    corrected_ += NormalizeBoneWeights(weight_ + v, nObj_, n_);
    // Membership is rebuilt from the result, because row 0 can gain a vertex it did not hold and
    // other rows can drop to 0.
    for (int o = 0; o < nObj_; o++) member_[size_t(o) * n_ + v] = weight_[size_t(o) * n_ + v] > 0;
}

int ArbChecker::Go() {
    if (mesh_ < 0 || mesh_ >= app_->NMesh()) return -1;
    root_ = app_->GetMeshObject(mesh_);
    n_ = app_->NMeshVertex(mesh_);
    if (root_ < 0) return -1;
    Explore(root_);
    nObj_ = objs_.Count();
    // A lone object has no one to share with, so it also gives -1, which is distinct from 0 for a
    // mesh whose totals needed no correction.
    if (nObj_ <= 1 || n_ <= 0) return -1;
    const size_t cells = size_t(nObj_) * size_t(n_);
    member_ = static_cast<char*>(calloc(cells, 1));
    weight_ = static_cast<float*>(calloc(cells, sizeof(float)));
    if (!member_ || !weight_) return -1;
    for (int o = 0; o < nObj_; o++) {
        const Pint obj = objs_[o];
        if (!app_->IsObjArbMeshStamp(obj, mesh_)) continue;
        const int weighted = app_->NObjArbWeights(obj) > 0;
        for (int i = 0, k = app_->NObjArbVertIdxs(obj); i < k; i++) {
            const int v = app_->GetObjArbVertIdx(obj, i);
            if (v < 0 || v >= n_) continue;
            member_[size_t(o) * n_ + v] = 1;
            weight_[size_t(o) * n_ + v] = weighted ? app_->GetObjArbVertWei(obj, i) : 1.0f;
        }
    }
    // The root's mode has to be read before the loop below sets it to 2.
    if (convert_ && app_->GetObjArbFancyBones(root_) == 0) {
        ApplyInTurn();
    } else if (convert_) {
        for (int v = 0; v < n_; v++) {
            member_[v] = 1;
            weight_[v] = 1;
        }
        SubtractOut(root_);
    }
    for (int v = 0; v < n_; v++) NormVtx(v);
    for (int o = 0; o < nObj_; o++) {
        const Pint obj = objs_[o];
        app_->UpdateObjArbVFData(obj, mesh_, member_ + size_t(o) * n_, weight_ + size_t(o) * n_);
        if (convert_) {
            // The done state is saved, zeroed for the mode change and then put back.
            const int done = app_->GetObjArbDone(obj);
            app_->SetObjArbDone(obj, 0);
            app_->SetObjArbFancyBones(obj, 2);
            app_->SetObjArbDone(obj, done);
        }
    }
    return corrected_;
}

int ObjectAccess::CheckArbMeshWeights(Mint mesh, int convert) {
    ArbChecker checker(&App(), mesh, convert);
    return checker.Go();
}
