/*
 * Changes one object's weights on a mesh and rebalances the rest of its hierarchy so that every
 * edited vertex still totals one. The new values come from a caller, from a soft selection around
 * the fully weighted vertices, or from an image looked up by texture coordinates; the image route
 * writes its object directly, without rebalancing. Otherwise UpdateDiffs narrows the edit to the
 * vertices that differ, and a WLCacher built on that list computes in Run and writes in Wrap. Run
 * only reads the scene and fills a cache, so it can be split over tasks, and Wrap has to wait
 * until all of them are done.
 */
#include "engine/hierarchy/arb_weights_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/hierarchy/arb_element.h"
#include "engine/hierarchy/arb_weights.h"
#include "engine/images/img_buffer.h"
#include "engine/images/still_images.h"
#include "engine/mesh/mesh_queries.h"
#include "engine/scenedb/cvxi.h"

namespace {

// o's stored weight at list entry i: 1 when the lists are not parallel.
float StoredWeight(CvxI& app, Pint o, int i) {
    return app.NObjArbWeights(o) == app.NObjArbVertIdxs(o) ? app.GetObjArbVertWei(o, i) : 1.0f;
}

}  // namespace

ImgBuffer* ReadArbWeightImage(const char* path) {
    if (!path || !*path) return nullptr;
    // The path comes from the scene: camera-raw kinds would start a helper
    // program on it, so only the engine's own readers are used.
    const char* type = DetermineType(path);
    if (!type || !*type || !strcmp(type, ".ari") || !strcmp(type, ".dng")) return nullptr;
    ReaderControl control;
    control.alphaWanted = 1;
    control.depthCode = kDepth8;
    return GetStillImage(path, control, type);
}

// Starts from the flags, so a flagged vertex that o does not list yet counts as changed, then
// corrects the vertices o does list. A flagged vertex stored at 0.5 and asked for 0.5 is cleared
// again; an unflagged one stored at 0.3 is marked and its entry in values becomes 0.
void UpdateDiffs(CvxI* app, Pint o, int n, const char* flags, float* values, char* changed) {
    std::copy(flags, flags + n, changed);
    for (int i = 0, k = app->NObjArbVertIdxs(o); i < k; i++) {
        const int p = app->GetObjArbVertIdx(o, i);
        if (p < 0 || p >= n) continue;
        const float w = StoredWeight(*app, o, i);
        if (flags[p]) {
            if (w == values[p]) changed[p] = 0;
        } else {
            changed[p] = 1;
            values[p] = 0;
        }
    }
}

// ---- WLCacher ----

WLCacher::WLCacher(CvxI* app, Pint edited, Mint mesh, const char* changed, const float* targets)
    : app_(app), edited_(edited), mesh_(mesh), changed_(changed), targets_(targets) {
    n_ = app_->NMeshVertex(mesh_);
    for (int v = 0; v < n_; v++)
        if (changed_[v]) changedVerts_.Append(v);
    nChanged_ = changedVerts_.Count();
    listRoot_ = app_->GetMeshObject(mesh_);
    // The mesh's own object must land in slot 0, because Run and NormalizeBoneWeights treat the
    // first entry as the one that gives way first. A mesh without an object falls back to the
    // edited one.
    if (listRoot_ < 0) listRoot_ = edited_;
    MakeObList(listRoot_);
    nObj_ = objs_.Count();
    dirty_.reset(new std::atomic<int>[size_t(std::max(nObj_, 1))]);
    for (int o = 0; o < nObj_; o++) {
        dirty_[size_t(o)].store(0);
        // Rows are as long as the list of changed vertices, not the mesh: cache_[o][i] belongs to
        // vertex changedVerts_[i].
        cache_.Append(static_cast<float*>(calloc(size_t(std::max(nChanged_, 1)), sizeof(float))));
    }
    // Each pool slot gets its own pair of work rows, one entry per object, so that tasks running
    // at the same time never write to the same row.
    for (int s = 0, slots = PoolSlots(); s < slots; s++) {
        auto* a = new Tab<float>;
        auto* b = new Tab<float>;
        a->SetCount(nObj_);
        b->SetCount(nObj_);
        cur_.Append(a);
        scratch_.Append(b);
    }
}

WLCacher::~WLCacher() {
    for (float* p : cache_) free(p);
    for (Tab<float>* t : cur_) delete t;
    for (Tab<float>* t : scratch_) delete t;
}

void WLCacher::MakeObList(Pint o) {
    for (Pint x : objs_)
        if (x == o) return;  // a looped hierarchy is listed once
    // The slot stays -1 when the walk from the root never meets the edited object; Run then does
    // nothing, no object is marked dirty and Wrap writes nothing.
    if (o == edited_) editedSlot_ = objs_.Count();
    objs_.Append(o);
    const int st = app_->IsObjArbMeshStamp(o, mesh_);
    stamped_.Append(st);
    weighted_.Append(st && app_->NObjArbWeights(o) > 0);
    for (int i = 0, k = app_->NObjArbChildren(o); i < k; i++) {
        const Pint c = app_->GetObjArbChild(o, i);
        if (c >= 0 && c < app_->NObj() && c != o) MakeObList(c);
    }
}

// Fills out with one weight per object slot. An object not stamped for this mesh counts as 0,
// since its vertex list may refer to another mesh.
void WLCacher::GetWeights(int v, Tab<float>& out) {
    for (int o = 0; o < nObj_; o++) {
        out[o] = 0;
        if (!stamped_[o]) continue;
        const int i = app_->FindObjArbVert(objs_[o], v);
        if (i >= 0) out[o] = StoredWeight(*app_, objs_[o], i);
    }
}

void WLCacher::Run(int start, int count, int slot) {
    if (editedSlot_ < 0 || nObj_ <= 0) return;
    if (slot < 0 || slot >= cur_.Count()) slot = 0;
    Tab<float>& cur = *cur_[slot];
    Tab<float>& r = *scratch_[slot];
    const int f = editedSlot_;
    const int n = nObj_;
    for (int i = start; i < start + count; i++) {
        const int v = changedVerts_[i];
        GetWeights(v, cur);
        const float c = std::clamp(targets_[v], 0.0f, 1.0f);
        // The vertex already has the wanted weight, but its current weights still go into the
        // cache: UpdateWeights copies the whole row for a dirty object, and a gap would overwrite
        // this vertex with 0.
        if (c == cur[f]) {
            for (int o = 0; o < n; o++) cache_[o][i] = cur[o];
            continue;
        }
        for (int o = 0; o < n; o++) r[o] = cur[o];
        // The shares are brought to a total of one first, so that g and the sums below can be
        // compared with the target c.
        NormalizeBoneWeights(r.begin(), n, 1);
        const float g = r[f];
        // Scales every slot but the root so that the ones adding up to s come to 1 - c. The edited
        // slot is scaled too, which is why callers set r[f] afterwards when it is not the root.
        auto scaleRest = [&](double s) {
            const double k = (1 - c) / s;
            for (int o = 1; o < n; o++) r[o] = float(r[o] * k);
        };
        // With a single object there is nobody to take the remainder, so it gets 1 whatever the
        // target was.
        if (n == 1) {
            r[0] = 1;
        } else {
            double s = 0;
            for (int o = 1; o < n; o++)
                if (o != f) s += r[o];
            // The root itself is edited: the others share 1 - c in their old proportions. Going
            // from 0.5, 0.3, 0.2 to a root of 0.2 gives k = 0.8 / 0.5 = 1.6 and the weights 0.2,
            // 0.48, 0.32. If the others hold nothing, the root keeps everything.
            if (f == 0) {
                if (s == 0) {
                    r[0] = 1;
                } else {
                    scaleRest(s);
                    r[0] = c;
                }
            } else if (s == 0) {
                // No third object has a share here, so the root takes whatever the edited object
                // leaves.
                r[0] = 1 - c;
                r[f] = c;
            } else if (r[0] < 0.00001f) {
                // The root has practically nothing to give, so the change is shared among the
                // remaining objects.
                scaleRest(s);
                r[f] = c;
            } else if (c >= g) {
                // A growing weight is taken from the root first. With root 0.5, edited 0.2 and
                // another 0.3, a target of 0.6 leaves the root 1 - 0.9 = 0.1. A target of 0.9
                // would need 1.2 in all, so the root drops to 0 and the other shrinks to 0.1.
                if (s + c < 1) {
                    r[0] = float(1 - (s + c));
                } else {
                    r[0] = 0;
                    scaleRest(s);
                }
                r[f] = c;
            } else {
                scaleRest(s);
                r[f] = c;
            }
            // The shrinking case leaves the root's share in place; every stored
            // vertex must still total one.
            NormalizeBoneWeights(r.begin(), n, 1);
        }
        for (int o = 0; o < n; o++) {
            // Compared with the stored weights, not the normalized ones, so an object is also
            // rewritten when only the normalization moved its share.
            if (r[o] != cur[o]) dirty_[size_t(o)].store(1, std::memory_order_relaxed);
            cache_[o][i] = r[o];
        }
    }
}

// Call it once Run has covered the whole list. One pair of buffers serves every object, as
// UpdateWeights refills both completely.
void WLCacher::Wrap() {
    if (n_ <= 0) return;
    std::vector<float> dense(static_cast<size_t>(n_));
    std::vector<char> flags(static_cast<size_t>(n_));
    for (int o = 0; o < nObj_; o++)
        if (dirty_[size_t(o)].load()) UpdateWeights(o, dense.data(), flags.data());
}

void WLCacher::UpdateWeights(int slot, float* dense, char* flags) {
    const Pint o = objs_[slot];
    std::fill(dense, dense + n_, 0.0f);
    if (stamped_[slot])
        for (int i = 0, k = app_->NObjArbVertIdxs(o); i < k; i++) {
            const int v = app_->GetObjArbVertIdx(o, i);
            if (v >= 0 && v < n_) dense[v] = StoredWeight(*app_, o, i);
        }
    // The stored weights were laid down first because the write replaces the object's data for the
    // whole mesh; the cache holds only the changed vertices and goes on top.
    for (int i = 0; i < nChanged_; i++) dense[changedVerts_[i]] = cache_[slot][i];
    for (int v = 0; v < n_; v++) flags[v] = dense[v] != 0;
    app_->UpdateObjArbVFData(o, mesh_, flags, dense);
    if (!stamped_[slot]) app_->SetObjArbMeshStamp(o, mesh_);
}

// ---- Entry points ----

void ObjectAccess::UpdateObjArbVFGlobal(Pint o, Mint mesh, const char* flags, const float* weights) {
    CvxI& app = App();
    if (o < 0 || o >= NObj() || mesh < 0 || mesh >= app.NMesh() || !flags) return;
    const int n = app.NMeshVertex(mesh);
    if (n <= 0) return;
    // Without weights every flagged vertex is asked for 1.
    std::vector<float> values(size_t(n), 1.0f);
    if (weights) std::copy(weights, weights + n, values.begin());
    std::vector<char> changed(flags, flags + n);
    if (IsObjArbMeshStamp(o, mesh)) UpdateDiffs(&app, o, n, flags, values.data(), changed.data());
    // The cacher keeps plain pointers into changed and values, so both vectors must outlive it and
    // stay unresized.
    WLCacher cacher(&app, o, mesh, changed.data(), values.data());
    if (cacher.NChanged() == 0) return;
    if (task_server)
        task_server->Run(&cacher, 0, cacher.NChanged(), 10);
    else
        cacher.Run(0, cacher.NChanged(), 0);
    cacher.Wrap();
}

int ObjectAccess::ExpandArbVertexWeight(Pint o, double distance) {
    CvxI& app = App();
    if (!IsArbObject(o)) return 0;
    // The soft selection refuses such a distance and leaves zeros, which
    // would take every vertex away from the object.
    if (!(distance > 0) || !std::isfinite(distance)) return 0;
    const Mint mesh = GetObjArbBaseMesh(o);
    if (mesh < 0 || mesh >= app.NMesh() || !IsObjArbMeshStamp(o, mesh)) return 0;
    const int n = app.NMeshVertex(mesh);
    std::vector<char> flags(size_t(std::max(n, 0)), 0);
    const int weighted = NObjArbWeights(o) == NObjArbVertIdxs(o) && NObjArbWeights(o) > 0;
    for (int i = 0, k = NObjArbVertIdxs(o); i < k; i++) {
        const int v = GetObjArbVertIdx(o, i);
        if (v < 0 || v >= n) continue;
        // Only vertices held completely seed the selection. Without parallel weights every listed
        // vertex counts as full.
        if (!weighted || GetObjArbVertWei(o, i) >= 1) flags[size_t(v)] = 1;
    }
    std::vector<float> soft(size_t(std::max(n, 0)), 0.0f);
    if (n > 0) app.SoftSelect(mesh, flags.data(), distance, soft.data());
    // Reached vertices join the flags; a partly weighted vertex the selection did not reach stays
    // unflagged and so loses its weight in the update.
    for (int v = 0; v < n; v++)
        if (soft[size_t(v)] != 0) flags[size_t(v)] = 1;
    UpdateObjArbVFGlobal(o, mesh, flags.data(), soft.data());
    return 1;
}

// Returns null on success and otherwise a message. Nothing is written to the object before all the
// checks have passed.
const char* ObjectAccess::ReadObjArbVtxWeights(Pint o) {
    CvxI& app = App();
    if (!IsArbObject(o)) return "not a ArboTrack object";
    ArbElement* root = nullptr;
    ArbElement* e = ArbBuild(&app, o, &root);
    // The whole tree hangs on root, so it is owned before e is tested and every return below frees
    // it.
    std::unique_ptr<ArbElement> owner(root);
    if (!e) return "couldn't build ArboTrack structure";
    const Mint mesh = e->mesh;
    if (mesh < 0 || mesh >= app.NMesh()) return "no attached mesh";
    RString name, stamp;
    GetObjArbVtxWeightFileName(o, name, stamp);
    if (!name.Len()) return "no file name";
    ImgBuffer* img = ReadArbWeightImage(name);
    if (!img) return "couldn't read image";
    const int channel = GetObjArbVtxWeightChan(o);
    const int w = img->Wid(), h = img->Hei();
    // The clamps below need at least one pixel each way, and the channel indexes a three-byte
    // pixel or selects alpha. From here on each exit has to release the image.
    if (w <= 0 || h <= 0 || channel < 0 || channel > 3) {
        img->OptRelease();
        return "couldn't read image";
    }
    if (channel == 3 && img->HasAlpha() != 1) {
        img->OptRelease();
        return "no alpha data";
    }
    const int n = app.NMeshVertex(mesh);
    std::vector<char> flags(size_t(std::max(n, 0)), 0);
    std::vector<float> weights(size_t(std::max(n, 0)), 0.0f);
    const int hasTex = app.MeshHasTextureCoords(mesh);
    for (int v = 0; v < n; v++) {
        PoinT t{};
        if (hasTex) app.GetMeshTextureCoord(mesh, v, t);
        // Texture y runs upwards and image rows downwards, hence 1 - y. At a width of 256, x = 0.5
        // gives column 128, and x = 1 gives 256, which is clamped to 255.
        const double fx = std::floor(w * double(t.x)), fy = std::floor((1 - double(t.y)) * h);
        const int x = std::isfinite(fx) ? int(std::clamp(fx, 0.0, double(w - 1))) : 0;
        const int y = std::isfinite(fy) ? int(std::clamp(fy, 0.0, double(h - 1))) : 0;
        unsigned char value = 0;
        if (channel == 3) {
            img->GetAlpha(x, y, 1, &value);
        } else {
            unsigned char bgr[3] = {0, 0, 0};
            img->GetPix(x, y, 1, bgr);
            value = bgr[2 - channel];
        }
        // A zero pixel leaves the vertex out of the object; 51 becomes a weight of 0.2.
        if (value) {
            flags[size_t(v)] = 1;
            weights[size_t(v)] = value / 255.0f;
        }
    }
    UpdateObjArbVFData(o, mesh, flags.data(), weights.data());
    img->OptRelease();
    return nullptr;
}
