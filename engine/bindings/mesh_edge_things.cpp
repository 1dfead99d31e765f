// Edge tables and directed-edge accumulators of scripts. Numbers in and out
// are 1-based; an edge table answers 0 for numbers out of range, an
// accumulator reports a range message and changes nothing.

#include <cstdio>
#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/tool_bindings.h"
#include "engine/script/values.h"

namespace {

// The rounded number argument i holds; false when absent.
bool IntArg(Tab<FzlRef*>& args, int i, int& out) {
    FzlRef* v = BindingValue(args[i]);
    if (!v) return false;
    out = ScriptInt(v->Dbl());
    return true;
}

// The arguments as integers when there are exactly n, all present.
bool IntArgs(Tab<FzlRef*>& args, int n, int* out) {
    // The count is tested before anything is read, so args[i] stays inside the table. With n 0 the
    // loop does not run and the answer is true, which is how FunEval recognises a call without
    // arguments.
    if (args.Count() != n) return false;
    for (int i = 0; i < n; ++i)
        if (!IntArg(args, i, out[i])) return false;
    return true;
}

// Orders by object address: 0 comes back only for the very same object, so a clone with equal
// contents still compares as different.
double IdentityOrder(FzlRef* a, FzlRef* b) {
    if (a == b) return 0;
    return b < a ? 1 : -1;
}

// Capacity asked of "Reset" beyond this is not reserved up front; the edge
// array still grows as edges are entered.
constexpr int kEdgeReserveLimit = 1 << 20;

}  // namespace

// ---- Edge table ----

CvxMEdgeThing::CvxMEdgeThing(Fizlet* f, int at, const UTab<int>& firstEdge,
                             const UTab<MeshEdgeHunter>& table) {
    fizlet = f;
    line = at;
    first.assign(firstEdge.begin(), firstEdge.end());
    edges.assign(table.begin(), table.end());
}

CvxMEdgeThing::CvxMEdgeThing(Fizlet* f, int at, std::vector<int> firstEdge, std::vector<MeshEdgeHunter> table)
    : first(std::move(firstEdge)), edges(std::move(table)) {
    // Both vectors arrive by value and are moved into the members. Clone passes its own tables, so
    // the parameters are copies and the original keeps its contents.
    fizlet = f;
    line = at;
}

FzlRef* CvxMEdgeThing::Clone() { return new CvxMEdgeThing(fizlet, line, first, edges); }

void CvxMEdgeThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "CvxMEdge %d,%d", int(first.size()), int(edges.size()));
}

double CvxMEdgeThing::Compare(FzlRef* other) { return IdentityOrder(this, other); }

FzlRef* CvxMEdgeThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    const int nv = int(first.size()), ne = int(edges.size());
    int a[1] = {0};
    // The argument count picks the branch and the name is matched inside it. "EdgeCount" called
    // with one argument therefore matches nothing and ends in the base class call at the bottom.
    if (IntArgs(args, 0, a)) {
        if (std::strcmp(name, "VertexCount") == 0) return NewFzlDbl(fizlet, nv, at);
        if (std::strcmp(name, "EdgeCount") == 0) return NewFzlDbl(fizlet, ne, at);
    } else if (IntArgs(args, 1, a)) {
        const int k = a[0];
        // Script number k reads entry k - 1, and the 0-based result goes out plus 1: for k 3, a
        // stored 7 in first[2] answers 8. A stored -1 would answer 0, the same as a number out of
        // range.
        if (std::strcmp(name, "VertexToFirstEdge") == 0)
            return NewFzlDbl(fizlet, k >= 1 && k <= nv ? first[size_t(k - 1)] + 1 : 0, at);
        // The range test is made once here for the four edge names below; a null e stands for a
        // number out of range and makes each of them answer 0.
        const MeshEdgeHunter* e = k >= 1 && k <= ne ? &edges[size_t(k - 1)] : nullptr;
        if (std::strcmp(name, "EdgeSrcVertex") == 0) return NewFzlDbl(fizlet, e ? e->vtx + 1 : 0, at);
        if (std::strcmp(name, "EdgeDstVertex") == 0) return NewFzlDbl(fizlet, e ? e->other + 1 : 0, at);
        if (std::strcmp(name, "EdgeFace1") == 0) return NewFzlDbl(fizlet, e ? e->face + 1 : 0, at);
        if (std::strcmp(name, "EdgeFace2") == 0) return NewFzlDbl(fizlet, e ? e->otherFace + 1 : 0, at);
    }
    return FzlRef::FunEval(name, args, at);
}

// ---- Edge accumulator ----

CvxMEdAccumThing::CvxMEdAccumThing(Fizlet* f, int at, int vertexCount, int edgeCapacity)
    : acc(std::make_unique<EdgeAccumulator>(vertexCount)) {
    fizlet = f;
    line = at;
    // The reservation is the smaller of the request and the limit: a request for 5000000 edges
    // reserves 1048576.
    acc->ReserveEdges(edgeCapacity < kEdgeReserveLimit ? edgeCapacity : kEdgeReserveLimit);
}

FzlRef* CvxMEdAccumThing::Clone() {
    // The zero-sized accumulator made by the constructor is only a placeholder. It is replaced at
    // once by a copy of this one, so the clone and the original each own their accumulator.
    auto* c = new CvxMEdAccumThing(fizlet, line, 0, 0);
    c->acc = std::make_unique<EdgeAccumulator>(*acc);
    return c;
}

void CvxMEdAccumThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "CvxMEdAccum %d,%d", acc->NRow(), acc->NEdge());
}

double CvxMEdAccumThing::Compare(FzlRef* other) { return IdentityOrder(this, other); }

FzlRef* CvxMEdAccumThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    // Both counts are read once per call. AddEdge and Reset change the accumulator but return
    // straight after, so no later test sees a stale count.
    const int nv = acc->NRow(), ne = acc->NEdge();
    auto vertexOk = [&](int v) { return v >= 1 && v <= nv; };
    // Reports at the caller's line and yields null, so a branch can refuse in one return statement
    // before it touches the accumulator.
    auto refuse = [&](const char* msg) -> FzlRef* {
        fizlet->ExecError(msg, at);
        return nullptr;
    };
    int a[2] = {0, 0};
    if (IntArgs(args, 0, a)) {
        if (std::strcmp(name, "VertexCount") == 0) return NewFzlDbl(fizlet, nv, at);
        if (std::strcmp(name, "EdgeCount") == 0) return NewFzlDbl(fizlet, ne, at);
    } else if (IntArgs(args, 1, a)) {
        if (std::strcmp(name, "GetEdge") == 0) {
            if (a[0] < 1 || a[0] > ne) return refuse("GetEdge edge number out of range");
            // Edge and row entries are held by reference into the accumulator, so they must be
            // used up before anything adds edges or replaces it.
            const EdgeAccumulator::EdgeEntry& e = acc->Edge(a[0] - 1);
            ListThing* out = NewListThing(fizlet, at);
            out->Append(nullptr, NewFzlDbl(fizlet, e.row + 1, at));
            out->Append(nullptr, NewFzlDbl(fizlet, e.other + 1, at));
            return out;
        }
        if (std::strcmp(name, "NEdgesOnVertex") == 0) {
            if (!vertexOk(a[0])) return refuse("NEdgesOnVertex vertex number out of range");
            return NewFzlDbl(fizlet, acc->RowCount(a[0] - 1), at);
        }
    } else if (IntArgs(args, 2, a)) {
        const bool second = std::strcmp(name, "SecondVertex") == 0;
        if (second || std::strcmp(name, "EdgeIndex") == 0) {
            // The vertex test has to come first: RowCount is asked with a[0] - 1, and the short
            // circuit keeps a bad vertex number from reaching it. The second number is a position
            // among that vertex's entries, not an edge number, so the call (3, 2) reads RowAt(2,
            // 1).
            if (!vertexOk(a[0]) || a[1] < 1 || a[1] > acc->RowCount(a[0] - 1))
                return refuse(second ? "SecondVertex number out of range" : "EdgeIndex number out of range");
            const EdgeAccumulator::RowEntry& r = acc->RowAt(a[0] - 1, a[1] - 1);
            return NewFzlDbl(fizlet, (second ? r.other : r.edge) + 1, at);
        }
        if (std::strcmp(name, "AddEdge") == 0) {
            if (!vertexOk(a[0]) || !vertexOk(a[1])) return refuse("AddEdge vertex numbers out of range");
            acc->AddEdge(a[0] - 1, a[1] - 1);
            return nullptr;
        }
        if (std::strcmp(name, "FindEdge") == 0) {
            if (!vertexOk(a[0]) || !vertexOk(a[1])) return refuse("FindEdge vertex numbers out of range");
            return NewFzlDbl(fizlet, acc->FindEdge(a[0] - 1, a[1] - 1) + 1, at);
        }
        if (std::strcmp(name, "Reset") == 0) {
            // A negative count, or one no memory could hold, is refused
            // like the other out-of-range numbers.
            if (a[0] < 0 || a[0] > kEdgeAccumMaxVertices) return refuse("Reset vertex count out of range");
            // The old edge count still matters here: capacity is reserved only when the request
            // exceeds it. With 10 edges held, asking for 25 reserves 25, while asking for 10 or
            // for a negative number reserves nothing up front.
            const int capacity = a[1] > ne ? a[1] : 0;
            acc = std::make_unique<EdgeAccumulator>(a[0]);
            acc->ReserveEdges(capacity < kEdgeReserveLimit ? capacity : kEdgeReserveLimit);
            return nullptr;
        }
    }
    return FzlRef::FunEval(name, args, at);
}
