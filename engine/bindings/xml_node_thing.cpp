// The XML node binding: attributes by name, children by tag, methods by
// 1-based position. A position outside the node's attributes or children is
// an error that changes nothing.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/xml_kurve_bindings.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

using BindingArgs::Is;

RString TextOf(FzlRef* v) {
    RString s;
    if (v) v->Str(s);
    return s;
}

CvxXMLNodeThing* XMLArg(FzlRef* v) {
    FzlRef* a = BindingValue(v);
    if (!a || !Is(a->ClassName(), "CvxXMLNode")) return nullptr;
    return static_cast<CvxXMLNodeThing*>(a);
}

// Whether target lies in the tree under root (root included): adding root
// below target would make the tree hold itself. A node shared by several
// parents is walked once: a chain of shared nodes has 2^n paths down it.
std::atomic<uint64_t> gPlacementVisits{0};

bool InTree(const XMLNode* root, const XMLNode* target) {
    std::vector<const XMLNode*> todo{root};
    std::unordered_set<const XMLNode*> seen;
    while (!todo.empty()) {
        const XMLNode* n = todo.back();
        todo.pop_back();
        gPlacementVisits.fetch_add(1, std::memory_order_relaxed);
        if (n == target) return true;
        if (!n || !seen.insert(n).second) continue;
        for (int i = 0; i < n->ChildCount(); ++i) todo.push_back(n->Child(i));
    }
    return false;
}

// A copy of the tree under root, or its file, holds a node shared by several
// parents once for each path down to it: a chain of n shared nodes makes
// 2^n. Counted once per distinct node (the tree holds no loop: nothing is
// placed under a node it holds), stopping above cap; distinct is the number
// of nodes the tree holds.
uint64_t ExpandedCount(const XMLNode* root, uint64_t cap, size_t& distinct) {
    std::unordered_map<const XMLNode*, uint64_t> counted;  // 0 while its subtree is counted
    struct Visit {
        const XMLNode* node;
        int next;
        uint64_t sum;
    };
    std::vector<Visit> todo{{root, 0, 1}};
    counted[root] = 0;
    uint64_t total = 0;
    while (!todo.empty()) {
        Visit& v = todo.back();
        if (v.next < v.node->ChildCount()) {
            const XMLNode* c = v.node->Child(v.next++);
            if (!c) continue;
            const auto [at, fresh] = counted.try_emplace(c, 0);
            if (fresh)
                todo.push_back({c, 0, 1});
            else
                v.sum = at->second == 0 ? cap + 1 : std::min(cap + 1, v.sum + at->second);
            continue;
        }
        total = v.sum;
        counted[v.node] = total;
        todo.pop_back();
        if (!todo.empty()) todo.back().sum = std::min(cap + 1, todo.back().sum + total);
    }
    distinct = counted.size();
    return total;
}

// Shared nodes may make a copy or a file of up to this many nodes, or of
// as many as the tree holds when that is more.
constexpr uint64_t kMaxExpandedNodes = 1000000;

}  // namespace

CvxXMLNodeThing::CvxXMLNodeThing(Fizlet* f, int at, XMLNode* n) : node(n) {
    fizlet = f;
    line = at;
    if (node) node->AddRef();
}

CvxXMLNodeThing::~CvxXMLNodeThing() {
    if (node) node->Release();
}

void CvxXMLNodeThing::Name(char* buf, int size) {
    if (buf && size > 0)
        std::snprintf(buf, size, "CvxXMLNode %s", node ? static_cast<const char*>(node->name) : "");
}

double CvxXMLNodeThing::Compare(FzlRef* other) {
    auto* o = dynamic_cast<CvxXMLNodeThing*>(other);
    if (!o) return 1;
    return node == o->node ? 0 : node < o->node ? -1 : 1;
}

XMLNode* CvxXMLNodeThing::GetXML() {
    if (node) node->AddRef();
    return node;
}

FzlRef* CvxXMLNodeThing::Attr(const char* name, int at) {
    if (!node || !name) return nullptr;
    if (Is(name, "tag")) return NewFzlStr(fizlet, node->name, 0);
    if (Is(name, "value")) return NewFzlStr(fizlet, node->value, 0);
    if (Is(name, "doctype")) return NewFzlStr(fizlet, node->declar, 0);
    const int a = node->FindAttr(RString(name));
    if (a >= 0) return NewFzlStr(fizlet, node->AttrValue(a), 0);
    const int c = node->FindChild(name);
    if (c >= 0) return new CvxXMLNodeThing(fizlet, at, node->Child(c));
    return nullptr;
}

int CvxXMLNodeThing::SetAttr(const char* name, FzlRef* v, FzlRef*) {
    if (!node || !name) return 0;
    FzlRef* value = BindingValue(v);
    if (Is(name, "tag") || Is(name, "value") || Is(name, "doctype")) {
        RString& field = Is(name, "tag") ? node->name : Is(name, "value") ? node->value : node->declar;
        field = TextOf(value);
        return 1;
    }
    const int a = node->FindAttr(RString(name));
    if (a >= 0) {
        *node->attrValues[a] = TextOf(value);
        return 1;
    }
    const int c = node->FindChild(name);
    if (CvxXMLNodeThing* x = XMLArg(value); c >= 0 && x && x->node && !InTree(x->node, node)) {
        node->SetChild(c, x->node);
        return 1;
    }
    return 0;
}

FzlRef* CvxXMLNodeThing::FunEval(const char* name, Tab<FzlRef*>& args, int at) {
    if (!node || !name) return FzlRef::FunEval(name, args, at);
    const int n = args.Count();
    auto pos = [&](int i) { return args[i] ? FzlRound(args[i]->Dbl()) : 0; };
    auto text = [&](int i) { return TextOf(args[i]); };
    auto num = [&](double d, int l) { return NewFzlDbl(fizlet, d, l); };
    // Position p (1-based) must lie in 1..count (1..count + 1 when inserting).
    auto inRange = [&](int p, int count, bool insert, const char* what) {
        if (p >= 1 && p <= count + (insert ? 1 : 0)) return true;
        char msg[96];
        std::snprintf(msg, sizeof msg, "XML %s position %d out of range", what, p);
        if (fizlet) fizlet->ExecError(msg, at);
        return false;
    };
    // A node given to be placed under this one must not hold this one.
    auto placeable = [&](XMLNode* x) {
        if (!x) return false;
        if (!InTree(x, node)) return true;
        if (fizlet) fizlet->ExecError("XML node can not be placed inside itself", at);
        return false;
    };
    const int nAttr = node->AttrCount();
    const int nChild = node->ChildCount();

    if (Is(name, "NAttrib") && n == 0) return num(nAttr, 0);
    if ((Is(name, "AttribName") || Is(name, "AttribValue")) && n == 1) {
        const int p = pos(0);
        if (!inRange(p, nAttr, false, "attribute")) return nullptr;
        return NewFzlStr(fizlet, name[6] == 'N' ? node->AttrName(p - 1) : node->AttrValue(p - 1), at);
    }
    if ((Is(name, "SetAttribName") || Is(name, "SetAttribValue")) && n == 2) {
        const int p = pos(0);
        if (!inRange(p, nAttr, false, "attribute")) return nullptr;
        (name[9] == 'N' ? *node->attrNames[p - 1] : *node->attrValues[p - 1]) = text(1);
        return nullptr;
    }
    if (Is(name, "AddAttrib") && n == 2) {
        node->AddAttr(text(0), text(1));
        return nullptr;
    }
    if (Is(name, "InsertAttrib") && n == 3) {
        const int p = pos(0);
        if (inRange(p, nAttr, true, "attribute")) node->InsertAttr(p - 1, text(1), text(2));
        return nullptr;
    }
    if (Is(name, "DeleteAttrib") && n == 1) {
        const int p = pos(0);
        if (inRange(p, nAttr, false, "attribute")) node->DeleteAttr(p - 1);
        return nullptr;
    }
    if (Is(name, "FindAttrib") && n == 1) return num(node->FindAttr(text(0)) + 1, 0);
    if (Is(name, "NChild") && n == 0) return num(nChild, 0);
    if (Is(name, "Child") && n == 1) {
        const int p = pos(0);
        if (!inRange(p, nChild, false, "child")) return nullptr;
        return new CvxXMLNodeThing(fizlet, at, node->Child(p - 1));
    }
    if (Is(name, "ChildName") && n == 1 && args[0] && args[0]->Kind() == kFzlNumber) {
        const int p = pos(0);
        if (!inRange(p, nChild, false, "child")) return nullptr;
        return NewFzlStr(fizlet, node->Child(p - 1)->name, at);
    }
    if (Is(name, "SetChild") && n == 2 && XMLArg(args[1])) {
        const int p = pos(0);
        XMLNode* x = XMLArg(args[1])->node;
        if (inRange(p, nChild, false, "child") && placeable(x)) node->SetChild(p - 1, x);
        return nullptr;
    }
    if (Is(name, "AddChild") && n == 1 && XMLArg(args[0])) {
        if (XMLNode* x = XMLArg(args[0])->node; placeable(x)) node->AddChild(x);
        return nullptr;
    }
    if (Is(name, "AddChild") && n == 2) {
        XMLNode* c = node->AddChild(text(0), text(1));
        if (!c) return nullptr;
        FzlRef* b = new CvxXMLNodeThing(fizlet, at, c);
        c->Release();
        return b;
    }
    if (Is(name, "InsertChild") && n == 2 && XMLArg(args[1])) {
        const int p = pos(0);
        XMLNode* x = XMLArg(args[1])->node;
        if (inRange(p, nChild, true, "child") && placeable(x)) node->InsertChild(p - 1, x);
        return nullptr;
    }
    if (Is(name, "DeleteChild") && n == 1) {
        const int p = pos(0);
        if (inRange(p, nChild, false, "child")) node->DeleteChild(p - 1);
        return nullptr;
    }
    if (Is(name, "FindChild") && n == 1) return num(node->FindChild(text(0)) + 1, 0);
    if (Is(name, "ReadFile") && n == 1) return num(node->ReadFile(text(0)) ? 1 : 0, at);
    // What a deep copy or a write of a tree of shared nodes would make is
    // bounded: past it the call fails rather than work for years.
    auto bounded = [&](const char* what) {
        size_t distinct = 0;
        const uint64_t made = ExpandedCount(node, kMaxExpandedNodes, distinct);
        if (made <= distinct || made <= kMaxExpandedNodes) return true;
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      "XML tree too large to %s: its %zu nodes, shared by several parents, would make more "
                      "than %llu",
                      what, distinct, static_cast<unsigned long long>(kMaxExpandedNodes));
        if (fizlet) fizlet->ExecError(msg, at);
        return false;
    };
    if (Is(name, "WriteFile") && n == 1) {
        if (!bounded("write")) return num(0, at);
        return num(node->WriteFile(text(0)) ? 1 : 0, at);
    }
    if (Is(name, "Clone") && n == 0) {
        if (!bounded("copy")) return nullptr;
        XMLNode* copy = new (std::nothrow) XMLNode;
        if (!copy || !copy->CloneFrom(node)) {
            if (copy) copy->Release();
            if (fizlet) fizlet->ExecError("Out of memory copying an XML tree", at);
            return nullptr;
        }
        FzlRef* b = new CvxXMLNodeThing(fizlet, at, copy);
        copy->Release();
        return b;
    }
    return FzlRef::FunEval(name, args, at);
}

uint64_t XMLPlacementVisits() { return gPlacementVisits.load(std::memory_order_relaxed); }

FzlRef* MakeClipXMLBinding(Fizlet* f, int at) {
    CvxI* app = f ? f->cvx : nullptr;
    if (!app) return nullptr;
    if (!app->xmlState) app->xmlState = new XMLNode;
    return new CvxXMLNodeThing(f, at, app->xmlState);
}

int SetClipXML(Fizlet* f, FzlRef* v) {
    CvxI* app = f ? f->cvx : nullptr;
    CvxXMLNodeThing* x = XMLArg(v);
    if (!app || !x || !x->node) return 0;
    x->node->AddRef();
    if (app->xmlState) app->xmlState->Release();
    app->xmlState = x->node;
    return 1;
}
