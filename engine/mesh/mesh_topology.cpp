/*
 * Builds index maps over a mesh's vertices and faces: rings of coincident vertices, original and
 * unique numberings, and edge lists. Four of the maps are cached as scratch objects hung on one of
 * the mesh's attribute lists; a getter reuses the cached one when its stored counts still match
 * and otherwise builds and attaches a new one. The edge data stands on the unique position
 * numbers, so building it builds those first. Only counts are compared, so an edit that moves
 * points without changing any count goes unnoticed until ClearMeshScratchData is called. Returned
 * pointers lead into the scratch object and die with it. GetMeshEdges and EdgeAccumulator do not
 * use the cache.
 */
#include "engine/mesh/mesh_topology.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kMesh = kClassMesh;

template <class T>
T* CloneOf(const T& s) {
    // Gives null when the object itself cannot be allocated. The copied next link is cleared so
    // that the clone does not drag along the chain of scratch objects its source hangs in.
    T* c = new (std::nothrow) T(s);
    if (c) c->next = nullptr;
    return c;
}

// No tolerance: points that differ in the last bit stay apart. A NaN coordinate is unequal even to
// itself, so a vertex with one never merges with another, while 0.0 and -0.0 do match.
bool ExactlyEqual(const Vector& a, const Vector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool ExactlyEqual(const PoinT& a, const PoinT& b) { return a.x == b.x && a.y == b.y; }

// n values of a per-vertex list: the stored ones, the list's default for any
// a short list lacks, so a list of the wrong length is never read past.
template <class T>
std::vector<T> PerVertex(const CvxI& app, Mint m, int attr, int type, int n, T dflt) {
    // An attribute that is no list counts as empty, and then the caller's default fills the
    // result. A list with entries supplies its own default instead.
    const int count = app.GetSafeType(kMesh, m, attr) == kNodeList ? app.GetCount(kMesh, m, attr) : 0;
    if (count > 0) app.GetDefault(type, &dflt, sizeof(T), kMesh, m, attr);
    std::vector<T> out(size_t(n), dflt);
    const auto* p = static_cast<const T*>(app.GetQuickListPtr(type, sizeof(T), kMesh, m, attr, 0));
    // Stops at the shorter of the two lengths. For 5 vertices and a list of 3, entries 3 and 4
    // keep the default; surplus list entries are ignored.
    for (int i = 0; p && i < count && i < n; i++) out[size_t(i)] = p[i];
    return out;
}

// Numbers the values in sorted order (equal neighbours share a number):
// toNum per index, fromNum[k] the highest index numbered k; the count.
template <class T, class Cmp>
int NumberUnique(const std::vector<T>& v, Cmp cmp, std::vector<int>& toNum, std::vector<int>& fromNum) {
    // Three values B, A, B with A below B sort to indices 1, 0, 2. A gets number 0 and B number 1,
    // so toNum is {1, 0, 1} and fromNum is {1, 2}. Numbers therefore follow the sort order, not
    // the order of the vertices.
    const int n = int(v.size());
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = cmp(v[size_t(a)], v[size_t(b)]);
        // Ties are broken by index, which makes the order the same on every run although std::sort
        // is not stable.
        return c != 0 ? c < 0 : a < b;
    });
    toNum.assign(size_t(n), 0);
    int k = 0;
    for (int i = 1; i < n; i++) {
        // Comparing neighbours is enough because sorting has put equal values side by side.
        if (!ExactlyEqual(v[size_t(order[size_t(i)])], v[size_t(order[size_t(i - 1)])])) k++;
        toNum[size_t(order[size_t(i)])] = k;
    }
    const int count = n > 0 ? k + 1 : 0;
    fromNum.assign(size_t(count), -1);
    // Runs upward and overwrites, which is how the highest index ends up as the representative.
    for (int i = 0; i < n; i++) fromNum[size_t(toNum[size_t(i)])] = i;
    return count;
}

// The scratch object of key on list attr, when its counts are those wanted
// and no rebuild is asked for; otherwise the old one is dropped and null
// returned. The list node is made when missing, so a new map can hang on it.
template <class S, size_t N>
S* CachedScratch(CvxI& app, Mint m, int attr, int key, const int (&want)[N], int rebuild, int listType,
                 const void* dflt, int len) {
    if (app.GetSafeType(kMesh, m, attr) != kNodeList) app.SetList(listType, dflt, len, kMesh, m, attr);
    NodeScratch* s = app.GetScratch(key, kMesh, m, attr);
    if (!s) return nullptr;
    // The cast trusts the key: each key must be used with one scratch type only, and that type's
    // counts array must hold at least N entries.
    S* t = static_cast<S*>(s);
    if (!rebuild && std::equal(std::begin(want), std::end(want), std::begin(t->counts))) return t;
    // The stale object goes before its replacement is built, so every pointer taken from it
    // earlier is dead from here on.
    app.KillScratch(s, kMesh, m, attr);
    return nullptr;
}

int ListCount(const CvxI& app, Mint m, int attr) {
    return app.GetSafeType(kMesh, m, attr) == kNodeList ? app.GetCount(kMesh, m, attr) : 0;
}

}  // namespace

// ---- Orders ----

int CompareCoord(double a, double b) {
    // NaN sorts after every number and level with other NaNs. With plain less-than alone, NaN
    // would seem equal to everything, and std::sort must not be given an order that contradicts
    // itself.
    if (a < b) return -1;
    if (b < a) return 1;
    const bool na = std::isnan(a), nb = std::isnan(b);
    return na == nb ? 0 : (na ? 1 : -1);
}

// Orders by z first, then y, then x. The unique numbering uses it for normals as well as
// positions.
int ComparePosition(const Vector& a, const Vector& b) {
    if (int c = CompareCoord(a.z, b.z)) return c;
    if (int c = CompareCoord(a.y, b.y)) return c;
    return CompareCoord(a.x, b.x);
}

int CompareTexture(const PoinT& a, const PoinT& b) {
    if (int c = CompareCoord(a.y, b.y)) return c;
    return CompareCoord(a.x, b.x);
}

// ---- Scratch objects ----

NodeScratch* MeshRepeatScratch::Clone() { return CloneOf(*this); }
// Eight bytes a vertex cover the ring and group entries, and four bytes a group cover groupVertex.
int64_t MeshRepeatScratch::Size() {
    return int64_t(sizeof *this) + 8 * int64_t(nVertex) + 4 * int64_t(nGroup);
}

void MeshOriginalArrays::Describe(MeshOriginalDesc& d) {
    // An empty array is shown as null, so callers can tell that a mesh has no numbering of that
    // kind by testing the pointer.
    auto ptr = [](std::vector<int>& v) { return v.empty() ? nullptr : v.data(); };
    d.nVertex = nVertex;
    d.vtxToOrig = ptr(vtxToOrig);
    d.origToVtx = ptr(origToVtx);
    d.nOrig = nOrig;
    d.vtxToNorm = ptr(vtxToNorm);
    d.normToVtx = ptr(normToVtx);
    d.nNorm = nNorm;
    d.vtxToTex = ptr(vtxToTex);
    d.texToVtx = ptr(texToVtx);
    d.nTex = nTex;
}

int64_t MeshOriginalArrays::Bytes() const {
    // Three ints a vertex for the maps from vertices, and one int for each number in the maps
    // back.
    return 12 * int64_t(nVertex) + 4 * int64_t(nOrig + nNorm + nTex);
}

NodeScratch* MeshOriginalScratch::Clone() { return CloneOf(*this); }
int64_t MeshOriginalScratch::Size() { return int64_t(sizeof *this) + maps.Bytes(); }

NodeScratch* MeshEdgeScratch::Clone() { return CloneOf(*this); }
// An edge is four ints: its two vertex numbers and its two faces.
int64_t MeshEdgeScratch::Size() { return int64_t(sizeof *this) + 16 * int64_t(edges.size()); }

// ---- Repeat map ----

int MeshAccess::GetMeshRepeatMap(Mint m, int rebuild, int** ring, int** group, int** groupVertex) {
    // Cleared first, so every early return leaves null behind. Each of the three is optional.
    if (ring) *ring = nullptr;
    if (group) *group = nullptr;
    if (groupVertex) *groupVertex = nullptr;
    if (!MeshCheck(m, "GetMeshRepeatMap")) return 0;
    CvxI& app = App();
    const int n = NMeshVertex(m);
    if (n == 0) return 0;
    MeshRepeatScratch* s = nullptr;
    if (NodeScratch* old = app.GetScratch(kScratchMeshRepeat, kMesh, m, kMeshAttrVertices)) {
        auto* r = static_cast<MeshRepeatScratch*>(old);
        // The vertex count is the only thing compared. Positions that changed under the same count
        // need rebuild to be set.
        if (!rebuild && r->nVertex == n)
            s = r;
        else
            app.KillScratch(old, kMesh, m, kMeshAttrVertices);
    }
    if (!s) {
        const auto* v = static_cast<const Vector*>(
            app.GetQuickListPtr(kTypeVector, sizeof(Vector), kMesh, m, kMeshAttrVertices, 0));
        if (!v) return 0;
        auto* r = new MeshRepeatScratch;
        r->nVertex = n;
        std::vector<int> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const int c = ComparePosition(v[a], v[b]);
            return c != 0 ? c < 0 : a < b;
        });
        // Say vertices 0, 2 and 3 share a place that sorts before vertex 1. The order is 0, 2, 3,
        // 1, and the walk gives ring {2, -1, 3, 0}, group {0, 1, 0, 0} and groupVertex {3, 1}.
        // Following ring from any member visits the others and comes back; -1 marks a vertex that
        // stands alone.
        r->ring.assign(size_t(n), -1);
        r->group.assign(size_t(n), 0);
        int g = 0, first = -1;
        for (int k = 1; k < n; k++) {
            const int cur = order[size_t(k)], prev = order[size_t(k - 1)];
            if (ExactlyEqual(v[cur], v[prev])) {
                // Each new member first overwrites the previous one's link, which had closed the
                // ring, and then closes it again itself. The ring is thus complete after every
                // step, however long the group gets.
                r->ring[size_t(prev)] = cur;
                if (first == -1) first = prev;
                r->ring[size_t(cur)] = first;
            } else {
                first = -1;
                g++;
            }
            // The first vertex in the order is never cur; its group 0 comes from the assign above.
            r->group[size_t(cur)] = g;
        }
        r->nGroup = g + 1;
        r->groupVertex.assign(size_t(r->nGroup), -1);
        // The last write wins, so a group is represented by its highest vertex index.
        for (int i = 0; i < n; i++) r->groupVertex[size_t(r->group[size_t(i)])] = i;
        if (!app.AddScratch(r, kMesh, m, kMeshAttrVertices)) return 0;
        s = r;
    }
    if (ring) *ring = s->ring.data();
    if (group) *group = s->group.data();
    if (groupVertex) *groupVertex = s->groupVertex.data();
    return s->nGroup;
}

int* MeshAccess::GetMeshRepeatData(Mint m, int rebuild) {
    // Stays null for a bad mesh, for a mesh without vertices and when the map could not be built,
    // so callers have to test it.
    int* ring = nullptr;
    GetMeshRepeatMap(m, rebuild, &ring, nullptr, nullptr);
    return ring;
}

// ---- Original and unique maps ----

int MeshAccess::GetMeshOriginalMaps(Mint m, MeshOriginalDesc& out, int rebuild) {
    out = MeshOriginalDesc{};
    if (!MeshCheck(m, "GetMeshOriginalMaps")) return 0;
    CvxI& app = App();
    const int n = NMeshVertex(m);
    if (n == 0) return 0;
    // What the cached maps are checked against: the vertex count and the lengths of the three
    // stored lists. Values changed inside a list do not show up here.
    const int want[4] = {n, ListCount(app, m, kMeshAttrOrigVtx), ListCount(app, m, kMeshAttrOrigNorm),
                         ListCount(app, m, kMeshAttrOrigTex)};
    const int32_t none = -1;
    auto* s = CachedScratch<MeshOriginalScratch>(app, m, kMeshAttrOrigVtx, kScratchMeshOrig, want, rebuild,
                                                 kTypeInt, &none, sizeof none);
    if (!s) {
        auto* r = new MeshOriginalScratch(kScratchMeshOrig);
        std::copy(std::begin(want), std::end(want), r->counts);
        MeshOriginalArrays& a = r->maps;
        a.nVertex = n;
        struct Block {
            int attr, count;
            std::vector<int>*to, *from;
            int* nOut;
        } blocks[3] = {{kMeshAttrOrigVtx, NumberOriginalVertices(m), &a.vtxToOrig, &a.origToVtx, &a.nOrig},
                       {kMeshAttrOrigNorm, NumberOriginalNormals(m), &a.vtxToNorm, &a.normToVtx, &a.nNorm},
                       {kMeshAttrOrigTex, NumberOriginalTextures(m), &a.vtxToTex, &a.texToVtx, &a.nTex}};
        for (Block& b : blocks) {
            // A list that lacks an entry for some vertex, or has too many, is left out whole. Its
            // pointers then come out null and its count 0, while the other two kinds are still
            // filled.
            if (ListCount(app, m, b.attr) != n) continue;
            const auto* p =
                static_cast<const int32_t*>(app.GetQuickListPtr(kTypeInt, 4, kMesh, m, b.attr, 0));
            if (!p) continue;
            // The stored numbers are copied unchecked, so an entry may lie outside 0 .. count - 1.
            // Users of these maps must test a number before indexing with it.
            b.to->assign(p, p + n);
            *b.nOut = b.count;
            // For stored numbers {2, 0, 2} and a count of 4 the map back is {1, -1, 2, -1}. A
            // number that no vertex carries stays -1, and the highest vertex wins a shared one.
            // Numbers out of range are skipped, as they would write outside the array.
            b.from->assign(size_t(b.count), -1);
            for (int v = 0; v < n; v++)
                if (p[v] >= 0 && p[v] < b.count) (*b.from)[size_t(p[v])] = v;
        }
        if (!app.AddScratch(r, kMesh, m, kMeshAttrOrigVtx)) return 0;
        s = r;
    }
    s->maps.Describe(out);
    // The return value is the vertex count, not a count of originals. Zero means that out holds
    // nothing.
    return n;
}

// Numbers vertices by the values they hold, where GetMeshOriginalMaps relies on numbers stored
// with the mesh. Position, normal and texture point are numbered separately, so two vertices at
// one corner of a seam share a position number and may differ in the other two.
int MeshAccess::GetMeshUniqueMaps(Mint m, MeshOriginalDesc& out, int rebuild) {
    out = MeshOriginalDesc{};
    if (!MeshCheck(m, "GetMeshUniqueMaps")) return 0;
    CvxI& app = App();
    const int n = NMeshVertex(m);
    if (n == 0) return 0;
    const int want[4] = {n, n, ListCount(app, m, kMeshAttrNormals), ListCount(app, m, kMeshAttrTexCoords)};
    // Stands in for normals that a short list lacks, and is the default of the list when
    // CachedScratch has to make it.
    const Vector zUp(0, 0, 1);
    auto* s = CachedScratch<MeshOriginalScratch>(app, m, kMeshAttrNormals, kScratchMeshUnique, want, rebuild,
                                                 kTypeVector, &zUp, sizeof zUp);
    if (!s) {
        auto* r = new MeshOriginalScratch(kScratchMeshUnique);
        std::copy(std::begin(want), std::end(want), r->counts);
        MeshOriginalArrays& a = r->maps;
        a.nVertex = n;
        const auto pos = PerVertex(app, m, kMeshAttrVertices, kTypeVector, n, Vector(0, 0, 0));
        a.nOrig = NumberUnique(pos, ComparePosition, a.vtxToOrig, a.origToVtx);
        // A mesh without normals keeps count 0 and null pointers, instead of one made-up normal
        // shared by all vertices. Texture points below follow the same rule.
        if (want[2] > 0) {
            const auto nrm = PerVertex(app, m, kMeshAttrNormals, kTypeVector, n, zUp);
            a.nNorm = NumberUnique(nrm, ComparePosition, a.vtxToNorm, a.normToVtx);
        }
        if (want[3] > 0) {
            const auto tex = PerVertex(app, m, kMeshAttrTexCoords, kTypePoint, n, PoinT(0, 0));
            a.nTex = NumberUnique(tex, CompareTexture, a.vtxToTex, a.texToVtx);
        }
        if (!app.AddScratch(r, kMesh, m, kMeshAttrNormals)) return 0;
        s = r;
    }
    s->maps.Describe(out);
    return n;
}

// ---- Edge data ----

int MeshAccess::GetMeshEdgeData(Mint m, const MeshEdgeElem*& out, int rebuild) {
    if (!MeshCheck(m, "GetMeshEdgeData")) return 0;
    CvxI& app = App();
    const int n = NMeshVertex(m);
    if (n == 0) return 0;
    const int nf = NMeshFace(m);
    // Besides the four counts of the unique maps, the face count is checked, as the faces are what
    // the edges are drawn from.
    const int want[5] = {n, n, ListCount(app, m, kMeshAttrNormals), ListCount(app, m, kMeshAttrTexCoords),
                         nf};
    const Face noFace{0, -1, -1, -1};
    auto* s = CachedScratch<MeshEdgeScratch>(app, m, kMeshAttrFaces, kScratchMeshEdge, want, rebuild,
                                             kTypeFace, &noFace, sizeof noFace);
    if (!s) {
        MeshOriginalDesc u;
        GetMeshUniqueMaps(m, u, 0);
        struct Seg {
            int lo, hi, face;
        };
        std::vector<Seg> segs;
        segs.reserve(size_t(nf) * 3);
        const auto* faces = static_cast<const Face*>(
            app.GetQuickListPtr(kTypeFace, sizeof(Face), kMesh, m, kMeshAttrFaces, 0));
        // Turns a corner into its position number, or -1 when the face names a vertex the mesh
        // lacks or no numbering exists. Going through positions lets faces meet along a seam where
        // their vertices are separate but lie in the same place.
        auto unique = [&](int v) { return v >= 0 && v < n && u.vtxToOrig ? u.vtxToOrig[v] : -1; };
        for (int f = 0; faces && f < nf; f++) {
            const int c[3] = {faces[f].p, faces[f].q, faces[f].r};
            for (int e = 0; e < 3; e++) {
                // Bit e of the flags stands for the edge from corner e to the next, with bit 2
                // closing the triangle from r to p. Edges whose bit is clear are left out of the
                // result.
                if (!(faces[f].flags & (1 << e))) continue;
                const int a = unique(c[e]), b = unique(c[(e + 1) % 3]);
                // The smaller number goes first, so two faces that run along an edge in opposite
                // directions yield the same pair.
                if (a >= 0 && b >= 0) segs.push_back({std::min(a, b), std::max(a, b), f});
            }
        }
        // Brings equal pairs together for the grouping below. Within a pair the lower face comes
        // first, so the result does not depend on the sort's handling of ties.
        std::sort(segs.begin(), segs.end(), [](const Seg& a, const Seg& b) {
            if (a.lo != b.lo) return a.lo < b.lo;
            if (a.hi != b.hi) return a.hi < b.hi;
            return a.face < b.face;
        });
        auto* r = new MeshEdgeScratch;
        std::copy(std::begin(want), std::end(want), r->counts);
        for (size_t i = 0; i < segs.size();) {
            size_t j = i + 1;
            while (j < segs.size() && segs[j].lo == segs[i].lo && segs[j].hi == segs[i].hi) j++;
            // One face gives (face, -1) and two give both. Three or more give (-1, -1), because
            // the element has room for two only: the edge is still listed but names no face.
            const size_t run = j - i;
            r->edges.push_back(
                {segs[i].lo, segs[i].hi, run <= 2 ? segs[i].face : -1, run == 2 ? segs[i + 1].face : -1});
            i = j;
        }
        if (!app.AddScratch(r, kMesh, m, kMeshAttrFaces)) return 0;
        s = r;
    }
    // Points into the cached object, so it is good until that object is rebuilt or cleared. The
    // early returns do not write out, so read it only when the count is above 0.
    out = s->edges.empty() ? nullptr : s->edges.data();
    return int(s->edges.size());
}

// ---- Directed edges, not cached ----

void MeshAccess::GetMeshEdges(Mint m, int visibleOnly, UTab<int>& firstEdge, UTab<MeshEdgeHunter>& edges,
                              int vertexCount, int* remap) {
    if (!MeshCheck(m, "GetMeshEdges")) return;
    CvxI& app = App();
    const int nv = NMeshVertex(m);
    // Without a remap the corners are the mesh's own vertices, and the caller's vertexCount is
    // ignored.
    if (!remap) vertexCount = nv;
    const int nf = NMeshFace(m);
    if (nf == 0) return;
    // Room for the worst case: three edges a face, each entered in both directions.
    edges.Reserve(6 * nf);
    edges.ZeroCount();
    const auto* faces =
        static_cast<const Face*>(app.GetQuickListPtr(kTypeFace, sizeof(Face), kMesh, m, kMeshAttrFaces, 0));
    for (int f = 0; faces && f < nf; f++) {
        int c[3] = {faces[f].p, faces[f].q, faces[f].r};
        bool ok = true;
        // The corner is checked against the mesh before it is used to index remap, and its new
        // value is then checked against vertexCount. A remap entry below 0 thus drops every face
        // that uses that vertex.
        for (int& v : c) {
            // A face naming a vertex the mesh lacks has no edges here.
            if (v < 0 || v >= nv)
                ok = false;
            else if (remap)
                v = remap[v];
            if (v < 0 || v >= vertexCount) ok = false;
        }
        if (!ok) continue;
        if (visibleOnly) {
            for (int e = 0; e < 3; e++) {
                if (!(faces[f].flags & (1 << e))) continue;
                const int a = c[e], b = c[(e + 1) % 3];
                // Both directions are entered so that each end finds the edge in its own group
                // when the table is read through firstEdge.
                edges.Append({a, b, f, -1});
                edges.Append({b, a, f, -1});
            }
        } else {
            const int pairs[6][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 0}, {0, 2}};
            for (const auto& p : pairs) edges.Append({c[p[0]], c[p[1]], f, -1});
        }
    }
    // Groups the edges by start vertex, then by other end. Faces run downward, so when two share
    // an edge the higher one becomes face and the lower one otherFace.
    std::sort(edges.begin(), edges.end(), [](const MeshEdgeHunter& a, const MeshEdgeHunter& b) {
        if (a.vtx != b.vtx) return a.vtx < b.vtx;
        if (a.other != b.other) return a.other < b.other;
        return a.face > b.face;
    });
    int out = 0;
    for (int i = 0, n = edges.Count(); i < n;) {
        MeshEdgeHunter e = edges[i];
        // Joins at most two entries. With faces 7, 4 and 2 on one directed edge, the result is one
        // entry (7, 4) and a second one (2, -1).
        if (i + 1 < n && edges[i + 1].vtx == e.vtx && edges[i + 1].other == e.other) {
            e.otherFace = edges[i + 1].face;
            i += 2;
        } else {
            i++;
        }
        // Packs in place. Each round reads one or two entries and writes one, so out never passes
        // i and no unread entry is overwritten.
        edges[out++] = e;
    }
    edges.SetCount(out);
    firstEdge.SetCount(vertexCount);
    // A vertex without edges keeps -1. For the others, the edges run from firstEdge[v] for as long
    // as vtx equals v; there is no end marker, so a reader must also stop at the edge count.
    for (int i = 0; i < vertexCount; i++) firstEdge[i] = -1;
    for (int k = 0; k < out; k++)
        if (k == 0 || edges[k].vtx != edges[k - 1].vtx) firstEdge[edges[k].vtx] = k;
}

void MeshAccess::ClearMeshScratchData(Mint m) {
    if (!MeshCheck(m, "ClearMeshScratchData")) return;
    CvxI& app = App();
    // The pairs must match the key and attribute each getter above uses, or a stale map would
    // survive the clearing.
    const struct {
        int key, attr;
    } maps[] = {{kScratchMeshRepeat, kMeshAttrVertices},
                {kScratchMeshOrig, kMeshAttrOrigVtx},
                {kScratchMeshUnique, kMeshAttrNormals},
                {kScratchMeshEdge, kMeshAttrFaces}};
    // Absent maps are skipped. Pointers handed out by the map getters must not be used after this.
    for (const auto& p : maps)
        if (NodeScratch* s = app.GetScratch(p.key, kMesh, m, p.attr)) app.KillScratch(s, kMesh, m, p.attr);
}

// ---- EdgeAccumulator ----

EdgeAccumulator::EdgeAccumulator(int rows)
    : rowTabs(size_t(rows > 0 ? rows : 0)), nRow(rows > 0 ? rows : 0) {}

// Binary search in one sorted row; the caller must have checked the row number. The answer is the
// position when found, otherwise -(insert position) - 1, which is always negative and so cannot be
// mistaken for a position.
int EdgeAccumulator::Search(int row, int other) const {
    const Tab<RowEntry>& r = rowTabs[size_t(row)];
    int lo = -1, hi = r.Count();
    // The bounds lie just outside the open range, so neither is ever read. In a row holding 3 and
    // 8, looking for 5 ends with lo 0 and hi 1 and returns -2, which AddEdge turns back into
    // position 1.
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (other < r[mid].other)
            hi = mid;
        else if (r[mid].other < other)
            lo = mid;
        else
            return mid;
    }
    return -hi - 1;
}

// Adding the same pair again returns the number it already has, so callers need not look first.
// The pair is directed: (2, 5) and (5, 2) are two edges unless the caller orders the ends. A row
// out of range gives -1.
int EdgeAccumulator::AddEdge(int row, int other) {
    if (row < 0 || row >= nRow) return -1;
    const int at = Search(row, other);
    if (at >= 0) return rowTabs[size_t(row)][at].edge;
    // Numbers are handed out in order of first arrival and index the edges table. The row keeps
    // its entries sorted by the other end, so the number has to be stored with each.
    const int number = edges.Count();
    const RowEntry e{other, number};
    if (rowTabs[size_t(row)].Insert(-at - 1, 1, &e) < 0) return -1;
    if (edges.Append(EdgeEntry{row, other}) < 0) return -1;
    return number;
}

// Looks up without adding. It gives -1 both for an unknown pair and for a row out of range.
int EdgeAccumulator::FindEdge(int row, int other) const {
    if (row < 0 || row >= nRow) return -1;
    const int at = Search(row, other);
    return at >= 0 ? rowTabs[size_t(row)][at].edge : -1;
}
