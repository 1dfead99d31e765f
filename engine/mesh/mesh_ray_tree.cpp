// The plain every-face ray test and the bounding-volume hierarchy that
// answers the same: binned surface-area splits over face centroids, boxes in
// single precision rounded outwards, near child first.

#include "engine/mesh/mesh_ray_tree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/mesh/mesh_queries.h"

namespace {

constexpr int kLeafFaces = 4;  // a range this small is always a leaf
constexpr int kMaxLeaf = 16;   // a leaf larger than this is split even against the cost
constexpr int kBins = 12;
constexpr int kBalancedDepth = 48;  // below this depth splits are at the median: the stack stays short
constexpr int kStack = 128;
// Coordinates beyond this would not fit the single-precision boxes.
constexpr double kMaxExtent = 1e30;
// Boxes grow by this much of the ray's and the positions' magnitude: far more
// than the rounding of the face test and of the slab test together, so no
// box misses a ray that the face test would find inside its face.
constexpr double kPad = 4e-9;
// Each of n.dir's three products is at most about |dir|'s largest component
// for a unit n, so their sum stays finite below this.
constexpr double kMaxDirection = std::numeric_limits<double>::max() / 4;

bool Usable(const Face& f, int nv) {
    return f.p >= 0 && f.p < nv && f.q >= 0 && f.q < nv && f.r >= 0 && f.r < nv;
}

double MaxAbs(const Vector& v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

float Down(double x) {
    float f = static_cast<float>(x);
    return f > x ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

float Up(double x) {
    float f = static_cast<float>(x);
    return f < x ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

struct Box {
    float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   std::numeric_limits<float>::infinity()};
    float hi[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity()};
    void Grow(const Box& b) {
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], b.lo[a]);
            hi[a] = std::max(hi[a], b.hi[a]);
        }
    }
    void Grow(const float* p) {
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
    double Area() const {
        const double x = double(hi[0]) - lo[0], y = double(hi[1]) - lo[1], z = double(hi[2]) - lo[2];
        return x < 0 ? 0 : x * y + y * z + z * x;
    }
};

struct Prim {
    Box box;
    float centre[3];
    int32_t face;
    Vector n;
};

}  // namespace

MeshRayHit TraceEveryFace(const Vector* pos, int nv, const Face* faces, int first, int count,
                          const Vector& origin, const Vector& dir) {
    MeshRayHit best;
    for (int i = first; i < first + count; i++) {
        const Face& f = faces[i];
        if (!Usable(f, nv)) continue;
        const Vector &p0 = pos[f.p], &p1 = pos[f.q], &p2 = pos[f.r];
        const Vector n = FaceNormal(p0, p1, p2);
        double t;
        if (RayMeetsFace(p0, p1, p2, n, origin, dir, best.t, t)) {
            best.t = t;
            best.normal = n;
            best.face = i;
        }
    }
    return best;
}

bool MeshRayTree::Build(const Vector* pos, int nv, const Face* faces, int nf) {
    builds++;
    nodes_.clear();
    tris_.clear();
    triFace_.clear();
    pos_.assign(pos, pos + (nv > 0 ? nv : 0));
    corners_.assign(size_t(nf > 0 ? nf : 0) * 3, 0);
    for (int i = 0; i < nf; i++) {
        corners_[size_t(3 * i)] = faces[i].p;
        corners_[size_t(3 * i + 1)] = faces[i].q;
        corners_[size_t(3 * i + 2)] = faces[i].r;
    }
    extent_ = 0;
    usable_ = false;
    for (const Vector& p : pos_) {
        if (!p.IsFinite()) return false;
        extent_ = std::max(extent_, MaxAbs(p));
    }
    if (extent_ > kMaxExtent) return false;

    // Faces that can be hit: usable corners and a non-zero finite normal (a
    // zero normal gives n.dir = 0 for every ray, a non-finite one a NaN t).
    std::vector<Prim> prims;
    prims.reserve(size_t(nf > 0 ? nf : 0));
    for (int i = 0; i < nf; i++) {
        const Face& f = faces[i];
        if (!Usable(f, nv)) continue;
        const Vector &p0 = pos[f.p], &p1 = pos[f.q], &p2 = pos[f.r];
        const Vector n = FaceNormal(p0, p1, p2);
        if (!n.IsFinite() || (n.x == 0 && n.y == 0 && n.z == 0)) continue;
        Prim q;
        const Vector* c[3] = {&p0, &p1, &p2};
        for (int a = 0; a < 3; a++) {
            const double lo = std::min({(*c[0])[a], (*c[1])[a], (*c[2])[a]});
            const double hi = std::max({(*c[0])[a], (*c[1])[a], (*c[2])[a]});
            q.box.lo[a] = Down(lo);
            q.box.hi[a] = Up(hi);
            q.centre[a] = 0.5f * (q.box.lo[a] + q.box.hi[a]);
        }
        q.face = i;
        q.n = n;
        prims.push_back(q);
    }
    usable_ = true;
    if (prims.empty()) return true;

    std::vector<int32_t> order(prims.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = int32_t(i);
    nodes_.reserve(2 * prims.size());
    nodes_.push_back(Node{});
    struct Pending {
        int32_t node, first, count, depth;
    };
    std::vector<Pending> todo{{0, 0, int32_t(prims.size()), 0}};
    while (!todo.empty()) {
        const Pending job = todo.back();
        todo.pop_back();
        Box box, centres;
        for (int k = job.first; k < job.first + job.count; k++) {
            const Prim& q = prims[size_t(order[size_t(k)])];
            box.Grow(q.box);
            centres.Grow(q.centre);
        }
        Node& node = nodes_[size_t(job.node)];
        std::memcpy(node.lo, box.lo, sizeof node.lo);
        std::memcpy(node.hi, box.hi, sizeof node.hi);
        node.first = job.first;
        node.count = job.count;
        if (job.count <= kLeafFaces) continue;

        int axis = 0;
        for (int a = 1; a < 3; a++)
            if (double(centres.hi[a]) - centres.lo[a] > double(centres.hi[axis]) - centres.lo[axis]) axis = a;
        const double lo = centres.lo[axis], span = double(centres.hi[axis]) - lo;
        int32_t* begin = order.data() + job.first;
        int32_t* end = begin + job.count;
        int32_t* mid = nullptr;
        if (span > 0 && job.depth < kBalancedDepth) {
            Box bins[kBins];
            int counts[kBins] = {};
            const double scale = kBins / span;
            auto binOf = [&](int32_t p) {
                const int b = int((prims[size_t(p)].centre[axis] - lo) * scale);
                return std::clamp(b, 0, kBins - 1);
            };
            for (int32_t* p = begin; p != end; p++) {
                const int b = binOf(*p);
                bins[b].Grow(prims[size_t(*p)].box);
                counts[b]++;
            }
            double rightArea[kBins];
            int rightCount[kBins];
            Box acc;
            int n = 0;
            for (int b = kBins - 1; b > 0; b--) {
                acc.Grow(bins[b]);
                n += counts[b];
                rightArea[b] = acc.Area();
                rightCount[b] = n;
            }
            double bestCost = std::numeric_limits<double>::infinity();
            int bestSplit = -1;
            acc = Box();
            n = 0;
            for (int b = 1; b < kBins; b++) {
                acc.Grow(bins[b - 1]);
                n += counts[b - 1];
                if (n == 0 || rightCount[b] == 0) continue;
                const double cost = acc.Area() * n + rightArea[b] * rightCount[b];
                if (cost < bestCost) {
                    bestCost = cost;
                    bestSplit = b;
                }
            }
            if (bestSplit > 0) {
                if (job.count <= kMaxLeaf && bestCost >= box.Area() * job.count) continue;
                mid = std::partition(begin, end, [&](int32_t p) { return binOf(p) < bestSplit; });
                if (mid == begin || mid == end) mid = nullptr;
            }
        }
        if (!mid) {
            // Centres that coincide, or a deep chain: halve by the axis order.
            mid = begin + job.count / 2;
            std::nth_element(begin, mid, end, [&](int32_t a, int32_t b) {
                const float ca = prims[size_t(a)].centre[axis], cb = prims[size_t(b)].centre[axis];
                return ca < cb || (ca == cb && a < b);
            });
        }
        const int32_t left = int32_t(nodes_.size());
        node.first = left;
        node.count = 0;
        nodes_.push_back(Node{});
        nodes_.push_back(Node{});
        const int32_t leftCount = int32_t(mid - begin);
        todo.push_back({left, job.first, leftCount, job.depth + 1});
        todo.push_back({left + 1, job.first + leftCount, job.count - leftCount, job.depth + 1});
    }

    tris_.resize(order.size());
    triFace_.resize(order.size());
    for (size_t k = 0; k < order.size(); k++) {
        const Prim& q = prims[size_t(order[k])];
        const Face& f = faces[q.face];
        tris_[k] = Tri{pos[f.p], pos[f.q], pos[f.r], q.n};
        triFace_[k] = q.face;
    }
    return true;
}

bool MeshRayTree::BuiltOn(const Vector* pos, int nv, const Face* faces, int nf) const {
    if (size_t(nv > 0 ? nv : 0) != pos_.size() || size_t(nf > 0 ? nf : 0) * 3 != corners_.size())
        return false;
    if (nv > 0 && std::memcmp(pos, pos_.data(), sizeof(Vector) * size_t(nv)) != 0) return false;
    for (int i = 0; i < nf; i++)
        if (faces[i].p != corners_[size_t(3 * i)] || faces[i].q != corners_[size_t(3 * i + 1)] ||
            faces[i].r != corners_[size_t(3 * i + 2)])
            return false;
    return true;
}

bool MeshRayTree::Trace(const Vector& origin, const Vector& dir, MeshRayHit& hit) const {
    hit = MeshRayHit();
    if (!usable_ || !origin.IsFinite() || !dir.IsFinite()) return false;
    // Past this n.dir may overflow: the face test's t is then 0 wherever the
    // face lies, which no box can bound.
    if (MaxAbs(dir) > kMaxDirection) return false;
    if (nodes_.empty()) return true;
    const double o[3] = {origin.x, origin.y, origin.z};
    const double d[3] = {dir.x, dir.y, dir.z};
    const double pad = kPad * (extent_ + MaxAbs(origin));
    double inv[3], oNear[3], oFar[3];
    bool along[3];  // parallel to the axis's slabs, for all the ray can reach
    for (int a = 0; a < 3; a++) {
        inv[a] = 1.0 / d[a];
        along[a] = d[a] == 0 || !std::isfinite(inv[a]);
        // lo - (o + pad) = (lo - pad) - o: the grown box at no extra cost.
        oNear[a] = o[a] + pad;
        oFar[a] = o[a] - pad;
    }
    // Entry into node's grown box, or a negative value when the ray misses it
    // before t = limit.
    auto enter = [&](const Node& nd, double limit) {
        double tn = 0, tf = limit;
        for (int a = 0; a < 3; a++) {
            if (along[a]) {
                if (o[a] < double(nd.lo[a]) - pad || o[a] > double(nd.hi[a]) + pad) return -1.0;
                continue;
            }
            double t1 = (double(nd.lo[a]) - oNear[a]) * inv[a], t2 = (double(nd.hi[a]) - oFar[a]) * inv[a];
            if (t1 > t2) std::swap(t1, t2);
            tn = std::max(tn, t1);
            tf = std::min(tf, t2);
        }
        return tn <= tf ? tn : -1.0;
    };

    double best = 1e10;
    int bestFace = -1;
    Vector bestN;
    struct Entry {
        int32_t node;
        double tn;
    } stack[kStack];
    int top = 0;
    if (enter(nodes_[0], best) >= 0) stack[top++] = {0, 0};
    while (top > 0) {
        const Entry e = stack[--top];
        if (e.tn > best) continue;
        const Node* nd = &nodes_[size_t(e.node)];
        while (nd->count == 0) {
            const int32_t l = nd->first;
            const double tl = enter(nodes_[size_t(l)], best), tr = enter(nodes_[size_t(l + 1)], best);
            if (tl < 0 && tr < 0) {
                nd = nullptr;
                break;
            }
            if (tl < 0 || tr < 0) {
                nd = &nodes_[size_t(tl < 0 ? l + 1 : l)];
                continue;
            }
            const bool leftFirst = tl <= tr;
            stack[top++] = leftFirst ? Entry{l + 1, tr} : Entry{l, tl};
            nd = &nodes_[size_t(leftFirst ? l : l + 1)];
        }
        if (!nd) continue;
        for (int k = nd->first; k < nd->first + nd->count; k++) {
            const Tri& tri = tris_[size_t(k)];
            const int face = triFace_[size_t(k)];
            // A face below the best one may tie it.
            const double limit = bestFace >= 0 && face < bestFace
                                     ? std::nextafter(best, std::numeric_limits<double>::infinity())
                                     : best;
            double t;
            if (RayMeetsFace(tri.p0, tri.p1, tri.p2, tri.n, origin, dir, limit, t) &&
                RayHitBeats(t, face, best, bestFace)) {
                best = t;
                bestFace = face;
                bestN = tri.n;
            }
        }
    }
    hit.normal = bestN;
    hit.t = best;
    hit.face = bestFace;
    return true;
}
