// The XML node binding: attributes by name, children by tag, methods by
// 1-based position. A position outside the node's attributes or children is
// an error that changes nothing.

#include <cstdio>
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
bool InTree(const XMLNode* root, const XMLNode* target) {
    std::vector<const XMLNode*> todo{root};
    std::unordered_set<const XMLNode*> seen;
    while (!todo.empty()) {
        const XMLNode* n = todo.back();
        todo.pop_back();
        if (n == target) return true;
        if (!n || !seen.insert(n).second) continue;
        for (int i = 0; i < n->ChildCount(); ++i) todo.push_back(n->Child(i));
    }
    return false;
}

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
    if (Is(name, "WriteFile") && n == 1) return num(node->WriteFile(text(0)) ? 1 : 0, at);
    if (Is(name, "Clone") && n == 0) {
        XMLNode* copy = new XMLNode;
        copy->CloneFrom(node);
        FzlRef* b = new CvxXMLNodeThing(fizlet, at, copy);
        copy->Release();
        return b;
    }
    return FzlRef::FunEval(name, args, at);
}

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
