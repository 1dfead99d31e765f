/*
 * Generates bone weights for a mesh from its object hierarchy. MakeSkeleton turns the pivots into
 * bones, GenClosest finds the nearest bone for each vertex, GenWeights blends the objects met
 * within a number of edge rings, and Store writes one weight row per object. The middle two run as
 * parallel tasks: each vertex writes only its own results, and each pool slot has its own store
 * and lists. Run fixes this order, and n_ set to 0 is how the setup reports failure to it.
 */
#include "engine/hierarchy/ja_weight.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/mesh/mesh_geometry.h"
#include "engine/scenedb/cvxi.h"

// ---- RelaxStepStore ----

RelaxStepStore::~RelaxStepStore() {
    std::free(bits_);
    std::free(list_);
}

// positions_ stays 0 until the bit array exists, so after a failure Expand rejects every seed. 33
// positions need two words; at least one is requested, so that a null result can only mean lack of
// memory. The list is kept from one call to the next.
int RelaxStepStore::Allocate(int positions) {
    std::free(bits_);
    bits_ = nullptr;
    positions_ = count_ = 0;
    const size_t words = (size_t(positions > 0 ? positions : 0) + 31) / 32;
    bits_ = static_cast<uint32_t*>(std::calloc(words ? words : 1, sizeof(uint32_t)));
    if (!bits_) return 0;
    positions_ = positions;
    if (capacity_ < 128) {
        int* p = static_cast<int*>(std::realloc(list_, 128 * sizeof(int)));
        if (!p) return 0;
        list_ = p;
        capacity_ = 128;
    }
    return 1;
}

void RelaxStepStore::Touch(int p) {
    if (count_ == capacity_) {
        // Grows by three eighths but at least 64 entries: 128 becomes 192, then 264.
        const int grow = std::max(64, capacity_ * 3 / 8);
        int* q = static_cast<int*>(std::realloc(list_, size_t(capacity_ + grow) * sizeof(int)));
        if (!q) return;
        list_ = q;
        capacity_ += grow;
    }
    // The bit is set only once the list has room, because Unwind clears just what the list names;
    // an unlisted bit would stay set for later seeds. Position 70 is bit 6 of word 2.
    bits_[p >> 5] |= 1u << (p & 31);
    list_[count_++] = p;
}

void RelaxStepStore::Unwind() {
    // Clearing the whole word is fine, as every other bit set in it belongs to a listed position
    // too.
    for (int i = 0; i < count_; i++) bits_[list_[i] >> 5] = 0;
    count_ = 0;
}

void RelaxStepStore::Expand(int seed, int rings, const int* firstEdge, const MeshEdgeHunter* edges,
                            int edgeCount, UTab<int>& positions, UTab<int>& ringOf) {
    Unwind();
    positions.ZeroCount();
    ringOf.ZeroCount();
    if (!bits_ || seed < 0 || seed >= positions_) return;
    Touch(seed);
    positions.Append(seed);
    ringOf.Append(0);
    int begin = 0;
    for (int r = 1; r <= rings; r++) {
        // Entries begin to end are the previous ring; what is appended meanwhile belongs to ring r
        // and waits for the next pass. An empty ring ends the search early.
        const int end = positions.Count();
        if (begin == end) break;
        for (int k = begin; k < end; k++) {
            const int p = positions[k];
            // Edges of one position lie next to each other, so the walk stops at the first entry
            // with another vtx. A firstEdge of -1 marks a position without edges.
            for (int e = firstEdge[p]; e >= 0 && e < edgeCount && edges[e].vtx == p; e++) {
                const int t = edges[e].other;
                if (t < 0 || t >= positions_ || WasTouched(t)) continue;
                Touch(t);
                positions.Append(t);
                ringOf.Append(r);
            }
        }
        begin = end;
    }
}

// ---- JAWeight ----

JAWeight::JAWeight(CvxI* app, Mint mesh, int rings)
    : app_(app), steps_(rings > 0 ? rings : 0), mesh_(mesh), nSlot_(PoolSlots()) {
    stores_ = new RelaxStepStore[size_t(nSlot_)];
    found_ = new UTab<int>[size_t(nSlot_)];
    rings_ = new UTab<int>[size_t(nSlot_)];
    close_ = new Tab<JAWClose>[size_t(nSlot_)];
}

JAWeight::~JAWeight() {
    std::free(positions_);
    std::free(closest_);
    std::free(flags_);
    std::free(weights_);
    delete[] stores_;
    delete[] found_;
    delete[] rings_;
    delete[] close_;
}

// Aims at about four chunks per slot: 10000 vertices on 8 slots give 312. The limits keep small
// meshes from splitting too finely and large ones from uneven loads.
int JAWeight::Chunk() const {
    const int c = n_ / (4 * nSlot_);
    return std::clamp(c, 16, 500);
}

void JAWeight::RunTask(ParallelTask& task) {
    if (n_ <= 0) return;
    if (task_server)
        task_server->Run(&task, 0, n_, Chunk());
    else
        task.Run(0, n_, 0);
}

void JAWeight::SetupMesh() {
    CvxI& app = *app_;
    n_ = app.NMeshVertex(mesh_);
    const Vector scale = app.GetMeshScale(mesh_);
    const Transform trans = app.GetMeshTrans(mesh_);
    const auto* v = static_cast<const Vector*>(
        app.GetQuickListPtr(kTypeVector, sizeof(Vector), kClassMesh, mesh_, kMeshAttrVertices, 0));
    if (!v) n_ = 0;
    if (n_ > 0) {
        positions_ = static_cast<Vector*>(std::malloc(size_t(n_) * sizeof(Vector)));
        if (!positions_) {
            n_ = 0;
            return;
        }
        // Vertices are scaled and moved by the mesh's transform so that they can be measured
        // against bones built from the object pivots.
        for (int i = 0; i < n_; i++) positions_[i] = Mul(v[i], scale) * trans;
    }
    nUnique_ = n_ > 0 ? app.GetMeshRepeatMap(mesh_, 0, nullptr, &vtxToUnique_, &uniqueToVtx_) : 0;
    if (nUnique_ <= 0 || !vtxToUnique_ || !uniqueToVtx_) {
        n_ = nUnique_ = 0;
        return;
    }
    // Edges are built between unique positions rather than vertices, so rings also cross places
    // where several vertices share one position.
    app.GetMeshEdges(mesh_, 1, firstEdge_, edges_, nUnique_, vtxToUnique_);
    if (firstEdge_.Count() != nUnique_) {
        // No faces: the tables were left as they were.
        edges_.ZeroCount();
        firstEdge_.SetCount(nUnique_);
        for (int i = 0; i < nUnique_; i++) firstEdge_[i] = -1;
    }
    nEdge_ = edges_.Count();
    for (int s = 0; s < nSlot_; s++)
        if (!stores_[s].Allocate(nUnique_)) n_ = 0;
}

// accum already contains p's own pivot. Each child adds a segment from p's pivot to the child's,
// and that segment belongs to p, since p is what moves it. A chain of three objects gives two
// segments and, for the last one, a point.
void JAWeight::MakeSkeleton(Pint p, int depth, const Transform& accum) {
    CvxI& app = *app_;
    for (Pint o : objs_)
        if (o == p) return;  // a looped hierarchy is walked once
    const int slot = objs_.Append(p);
    int children = 0;
    for (int i = 0, nc = app.NObjArbChildren(p); i < nc; i++) {
        const Pint k = app.GetObjArbChild(p, i);
        // Counted even if the child has its own mesh: the segment towards it still exists, so p
        // then needs no point bone.
        if (k < 0 || k >= app.NObj() || k == p) continue;
        children++;
        const Transform ak = app.GetObjArbPivot(k) * accum;
        JAWBone b{};
        b.slot = slot;
        b.depth = depth;
        b.start = accum.Offset();
        b.end = ak.Offset();
        b.length = Length(b.end - b.start);
        b.direction = b.length > 0 ? (b.end - b.start) / b.length : Vector(0, 0, 0);
        b.point = false;
        bones_.Append(b);
        // A child with a mesh of its own is a separate rigid part.
        if (app.NObjMesh(k) == 0) MakeSkeleton(k, depth + 1, ak);
    }
    if (children == 0) {
        JAWBone b{};
        b.slot = slot;
        b.depth = depth;
        b.start = b.end = accum.Offset();
        b.length = 0;
        b.direction = Vector(0, 0, 0);
        b.point = true;
        bones_.Append(b);
    }
}

// Returns -1 when a is the better candidate, 1 when b is, 0 for a tie. Beyond a joint, the
// parent's segment and the child's both end at the same point and so at equal distance; depth then
// gives the vertex to the child.
int JAWeight::Compare(const JAWClose& a, const JAWClose& b) const {
    if (a.distance < b.distance) return -1;
    if (a.distance > b.distance) return 1;
    // A deeper bone beats one nearer the root.
    const int da = bones_[a.bone].depth, db = bones_[b.bone].depth;
    if (da != db) return da > db ? -1 : 1;
    const bool fa = a.point || a.interior, fb = b.point || b.interior;
    if (fa && b.endClamped) return -1;
    if (a.endClamped && fb) return 1;
    return 0;
}

void JAWeight::NearBy(int v, Tab<JAWClose>& scratch, int) {
    const Vector& x = positions_[v];
    for (int i = 0; i < nBone_; i++) {
        const JAWBone& b = bones_[i];
        JAWClose c{};
        c.bone = i;
        Vector nearest = b.start;
        if (b.point) {
            c.point = 1;
        } else {
            // The direction has unit length, so t is a distance along the bone. For a zero-length
            // segment it is 0 and the start point is used.
            double t = Dot(x - b.start, b.direction);
            if (t <= 0) {
                t = 0;
                c.endClamped = 1;
            } else if (t >= b.length) {
                t = b.length;
                c.endClamped = 1;
            } else {
                c.interior = 1;
            }
            nearest = b.start + t * b.direction;
        }
        c.distance = Length(x - nearest);
        if (scratch.Count() == 0)
            scratch.Append(c);
        else if (Compare(c, scratch[0]) == -1)
            scratch[0] = c;
    }
}

void JAWeight::ClosestBone(int v, int slot) {
    Tab<JAWClose>& scratch = close_[slot];
    scratch.ZeroCount();
    scratch.Reserve(2);
    NearBy(v, scratch, 0);
    closest_[v] = scratch.Count() ? scratch[0].bone : -1;
}

void JAWeight::GenClosest() {
    for (int i = 0; i < n_; i++) closest_[i] = -1;
    JAClosestBoneTask task(this);
    RunTask(task);
}

void JAWeight::GenWeights() {
    // Entries past the unique-position count cannot be reached, but the
    // values keep the slope of the full ring count.
    const int rows = std::min(steps_, nUnique_) + 1;
    falloff_.SetCount(rows);
    falloff_[0] = 1.0f;
    // Rings 0 and 1 both count fully and the last still counts a little: four steps give 1, 1,
    // 0.75, 0.5, 0.25. With zero steps only the first entry exists and the division is never
    // reached.
    for (int k = 1; k < rows; k++) falloff_[k] = 1.0f - float(k - 1) / float(steps_);
    JAWeightVtxTask task(this);
    RunTask(task);
}

void JAWeight::GenVtxWeight(int v, int slot) {
    UTab<int>& found = found_[slot];
    UTab<int>& ring = rings_[slot];
    stores_[slot].Expand(vtxToUnique_[v], std::min(steps_, nUnique_), firstEdge_.begin(), edges_.begin(),
                         nEdge_, found, ring);
    // Positions become object slots; a slot met again keeps its first (and so
    // smallest) ring, the expansion being breadth-first.
    int kept = 0;
    for (int k = 0, nf = found.Count(); k < nf; k++) {
        // A position is represented by one of its vertices, whose closest bone decides the object.
        const int bone = closest_[uniqueToVtx_[found[k]]];
        if (bone < 0) continue;
        const int obj = bones_[bone].slot;
        bool seen = false;
        for (int j = 0; j < kept && !seen; j++) seen = found[j] == obj;
        if (seen) continue;
        // Compacting in place works because kept never passes k, so no unread entry is
        // overwritten.
        found[kept] = obj;
        ring[kept] = ring[k];
        kept++;
    }
    double sum = 0;
    for (int j = 0; j < kept; j++) sum += falloff_[ring[j]];
    // No bone was found nearby; the vertex keeps the zeros weights_ was allocated with.
    if (sum <= 0) return;
    // Makes the vertex total one: with four steps, its own object at ring 0 and another at ring 3
    // weigh 1 and 0.5, which become 0.667 and 0.333.
    const float scale = float(1.0 / sum);
    for (int j = 0; j < kept; j++)
        weights_[size_t(found[j]) * size_t(n_) + size_t(v)] = scale * falloff_[ring[j]];
}

void JAWeight::Store() {
    CvxI& app = *app_;
    // Objects that won no vertex are written too, with no flag set.
    for (int o = 0; o < nObj_; o++) {
        const float* w = weights_ + size_t(o) * size_t(n_);
        for (int v = 0; v < n_; v++) flags_[v] = w[v] > 0;
        app.UpdateObjArbVFData(objs_[o], mesh_, flags_, w);
    }
}

// Meant for one call per JAWeight: the buffers are released only by the destructor, and
// MakeSkeleton skips a root that is already listed.
void JAWeight::Run() {
    CvxI& app = *app_;
    if (!app.MeshCheck(mesh_, "AutoGenerateArbWeights")) return;
    SetupMesh();
    const Pint root = app.GetMeshObject(mesh_);
    if (root < 0 || root >= app.NObj() || n_ <= 0) return;
    MakeSkeleton(root, 0, Transform(1.0));
    nObj_ = objs_.Count();
    nBone_ = bones_.Count();
    if (nObj_ == 0 || nBone_ == 0) return;
    // Multiplied as size_t, since objects times vertices can exceed an int.
    const size_t cells = size_t(nObj_) * size_t(n_);
    closest_ = static_cast<int*>(std::malloc(size_t(n_) * sizeof(int)));
    flags_ = static_cast<char*>(std::calloc(size_t(n_), 1));
    weights_ = static_cast<float*>(std::calloc(cells, sizeof(float)));
    if (!closest_ || !flags_ || !weights_) return;
    GenClosest();
    GenWeights();
    Store();
    app.FlushGMC(mesh_);
}
