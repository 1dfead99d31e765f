/*
 * Blurs per-vertex weights across a mesh's edges for the selected vertices. Run lists the stamped
 * objects under the mesh's object, loads their weights into object-by-vertex tables, blurs, and
 * writes whole rows back. GenVertex only reads those tables and puts its results in out_, so the
 * outcome does not depend on the order in which vertices are handled, and each pool slot has its
 * own scratch buffers. Store copies out_ into the tables once the blur is finished.
 */
#include "engine/hierarchy/arb_wblur.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/scenedb/cvxi.h"

ArbWBlur::ArbWBlur(CvxI* app, Mint mesh, const char* selected, const float* amount, double strength,
                   int nUnique, int* vtxToUnique, int* uniqueToVtx, int rings, int* firstEdge,
                   MeshEdgeHunter* edges, int edgeCount)
    : app_(app),
      mesh_(mesh),
      selected_(selected),
      amount_(amount),
      strength_(float(strength)),
      rings_(rings > 0 ? rings : 0),
      nUnique_(nUnique),
      vtxToUnique_(vtxToUnique),
      uniqueToVtx_(uniqueToVtx),
      firstEdge_(firstEdge),
      edges_(edges),
      edgeCount_(edgeCount) {
    n_ = mesh_ >= 0 && mesh_ < app_->NMesh() ? app_->NMeshVertex(mesh_) : 0;
    nSlot_ = PoolSlots();
    stores_ = new RelaxStepStore[size_t(nSlot_)];
    acc_ = new Tab<float>[size_t(nSlot_)];
    found_ = new UTab<int>[size_t(nSlot_)];
    ringOf_ = new UTab<int>[size_t(nSlot_)];
    for (int s = 0; s < nSlot_; s++)
        if (nUnique_ > 0) stores_[s].Allocate(nUnique_);
}

ArbWBlur::~ArbWBlur() {
    free(out_);
    free(member_);
    free(weight_);
    delete[] stores_;
    delete[] acc_;
    delete[] found_;
    delete[] ringOf_;
}

void ArbWBlur::MakeObList(Pint o) {
    for (Pint x : objs_)
        if (x == o) return;
    // Listed only when stamped, but its subtree is walked either way.
    if (app_->IsObjArbMeshStamp(o, mesh_)) objs_.Append(o);
    for (int i = 0, k = app_->NObjArbChildren(o); i < k; i++) {
        const Pint c = app_->GetObjArbChild(o, i);
        // Skips an object named as its own child or already above o, either of which would make
        // the recursion endless.
        if (c >= 0 && c < app_->NObj() && c != o && !app_->IsArbChildOf(o, c)) MakeObList(c);
    }
}

void ArbWBlur::SetupWeights() {
    for (int o = 0; o < nObj_; o++) {
        const Pint obj = objs_[o];
        const int k = app_->NObjArbVertIdxs(obj);
        // Weights count only when there is exactly one per listed vertex; otherwise each listed
        // vertex gets 1.
        const int weighted = app_->NObjArbWeights(obj) == k;
        for (int i = 0; i < k; i++) {
            const int v = app_->GetObjArbVertIdx(obj, i);
            if (v < 0 || v >= n_) continue;
            const float w = weighted ? app_->GetObjArbVertWei(obj, i) : 1.0f;
            if (w == 0) continue;
            member_[size_t(o) * n_ + v] = 1;
            weight_[size_t(o) * n_ + v] = w;
        }
    }
    falloff_.SetCount(rings_ + 1);
    // A quarter cosine that would reach zero one ring past the last: with rings_ at 2 the factors
    // are 1, 0.866 and 0.5.
    for (int j = 0; j <= rings_; j++) falloff_[j] = float(std::cos(j * (M_PI / 2) / (rings_ + 1)));
}

void ArbWBlur::GenVertex(int k, int slot) {
    if (slot < 0 || slot >= nSlot_) slot = 0;
    const int v = sel_[k];
    Tab<float>& a = acc_[slot];
    a.SetCount(nObj_);
    for (int o = 0; o < nObj_; o++) a[o] = 0;
    const int u = vtxToUnique_ && v < n_ ? vtxToUnique_[v] : -1;
    double s = 0;
    if (u >= 0 && u < nUnique_) {
        stores_[slot].Expand(u, rings_, firstEdge_, edges_, edgeCount_, found_[slot], ringOf_[slot]);
        for (int i = 0; i < found_[slot].Count(); i++) {
            const int p = found_[slot][i];
            const int r = ringOf_[slot][i];
            // Each unique point is read through one representative vertex, so repeats of a point
            // do not count several times in the average.
            const int pv = uniqueToVtx_[p];
            if (pv < 0 || pv >= n_ || r < 0 || r > rings_) continue;
            const float w = falloff_[r];
            for (int o = 0; o < nObj_; o++) a[o] += w * weight_[size_t(o) * n_ + pv];
            s += w;
        }
    }
    const double inv = s != 0 ? 1 / s : 0;
    for (int o = 0; o < nObj_; o++) a[o] = float(a[o] * inv);
    const float mix = amount_[v] * strength_;
    double sum = 0;
    for (int o = 0; o < nObj_; o++) {
        const float cur = weight_[size_t(o) * n_ + v];
        // Moves by mix from the current weight toward the average: 0.2 with an average of 0.8 and
        // a mix of 0.5 becomes 0.5.
        float e = (a[o] - cur) * mix + cur;
        if (e > 0.999999f) e = 1;
        if (e < 0.000001f) e = 0;
        a[o] = e;
        sum += e;
    }
    // Shares of 0.3 and 0.5 become 0.375 and 0.625. A lone object is exempt, since dividing by its
    // own sum would turn any nonzero weight into 1.
    const double factor = nObj_ == 1 ? 1 : (sum != 0 ? 1 / sum : 0);
    for (int o = 0; o < nObj_; o++) out_[size_t(o) * m_ + k] = float(factor * a[o]);
}

void ArbWBlur::GenOutput() {
    ArbWBlurVtxTask task(this);
    if (task_server) {
        // About four chunks per thread, of at least ten vertices each: 3200 vertices on 8 threads
        // go out in hundreds.
        const int chunk = std::max(10, m_ / (4 * std::max(1, task_server->Threads())));
        task_server->Run(&task, 0, m_, chunk);
    } else {
        for (int k = 0; k < m_; k++) GenVertex(k, 0);
    }
}

void ArbWBlur::Store() {
    // Only this blur's own changes may be taken back here: the mark was set
    // before anything was written, so the caller's earlier edits stay.
    app_->SubCancel();
    app_->FlushGMC(mesh_);
    for (int o = 0; o < nObj_; o++)
        for (int k = 0; k < m_; k++) {
            const int v = sel_[k];
            const float x = out_[size_t(o) * m_ + k];
            member_[size_t(o) * n_ + v] = x > 0;
            weight_[size_t(o) * n_ + v] = x > 0 ? x : 0;
        }
    // Rows cover the whole mesh, so unselected vertices go back with the weights SetupWeights
    // loaded.
    for (int o = 0; o < nObj_; o++)
        app_->UpdateObjArbVFData(objs_[o], mesh_, member_ + size_t(o) * n_, weight_ + size_t(o) * n_);
}

void ArbWBlur::Run() {
    if (n_ <= 0 || !selected_ || !amount_) return;
    const Pint root = app_->GetMeshObject(mesh_);
    if (root < 0) return;
    MakeObList(root);
    nObj_ = objs_.Count();
    if (nObj_ == 0) return;
    for (int v = 0; v < n_; v++)
        if (selected_[v]) sel_.Append(v);
    m_ = sel_.Count();
    if (m_ == 0) return;
    const size_t cells = size_t(nObj_) * size_t(n_);
    out_ = static_cast<float*>(calloc(size_t(m_) * size_t(nObj_), sizeof(float)));
    member_ = static_cast<char*>(calloc(cells, 1));
    weight_ = static_cast<float*>(calloc(cells, sizeof(float)));
    // Leaves before SubStart, so no mark is left open; the destructor frees whatever was
    // allocated.
    if (!out_ || !member_ || !weight_) return;
    app_->SubStart();
    SetupWeights();
    GenOutput();
    Store();
}
