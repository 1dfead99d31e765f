#include "engine/platform/xmlnode.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

bool IsSpace(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

int SkipSpace(FILE* f) {
    int c;
    do c = getc(f);
    while (IsSpace(c));
    return c;
}

// Appends one byte to a text buffer; NUL cannot live in an engine text.
void Put(std::string& buf, int c) {
    if (c != 0) buf.push_back(static_cast<char>(c));
}

void AppendText(RString& to, const std::string& buf) {
    if (!buf.empty()) to += buf.c_str();
}

// Code points that XML 1.0 allows as characters.
bool IsXmlChar(long cp) {
    if (cp == 0x9 || cp == 0xA || cp == 0xD) return true;
    if (cp < 0x20) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (cp == 0xFFFE || cp == 0xFFFF) return false;
    return cp <= 0x10FFFF;
}

void PutUtf8(std::string& out, long cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence at p (1..4), or 0 when the bytes
// there are not one (stray continuation, overlong form, surrogate, beyond
// U+10FFFF, cut short). cp receives the code point.
int Utf8Seq(const unsigned char* p, long& cp) {
    unsigned char b = p[0];
    int n;
    long min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;  // also stops at the NUL
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Numeric character reference text after '#': decimal, or hexadecimal after
// 'x' or 'X'. -1 when there are no digits or the number is out of range.
long ParseCharRef(const char* s) {
    int base = 10;
    if (*s == 'x' || *s == 'X') base = 16, s++;
    long v = 0;
    int digits = 0;
    for (; *s; s++) {
        int d;
        if (*s >= '0' && *s <= '9')
            d = *s - '0';
        else if (base == 16 && *s >= 'a' && *s <= 'f')
            d = *s - 'a' + 10;
        else if (base == 16 && *s >= 'A' && *s <= 'F')
            d = *s - 'A' + 10;
        else
            break;
        v = v * base + d;
        if (v > 0x10FFFF) return -1;
        digits++;
    }
    return digits ? v : -1;
}

// A name the reader takes back whole: no markup or white space in it, and not
// the start of a declaration, comment or end tag.
bool WritableName(const char* n) {
    if (!n || !*n || *n == '!' || *n == '?') return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(n); *p; p++)
        if (*p <= ' ' || *p == 0x7F || std::strchr("<>/=\"'&", *p)) return false;
    return true;
}

// Whether the reader takes back the tree under this element: every element
// and attribute name writable, and no element nested deeper than the
// reader's limit (the element itself at depth 1). Walked without recursion,
// as a script can nest far deeper than the stack goes; a node reached again
// through another parent is checked again only when it now lies deeper.
bool Writable(const XMLNode* root) {
    std::vector<std::pair<const XMLNode*, int>> todo{{root, 1}};
    std::unordered_map<const XMLNode*, int> deepest;
    while (!todo.empty()) {
        auto [n, depth] = todo.back();
        todo.pop_back();
        if (depth > XMLNode::kMaxDepth) return false;
        int& seen = deepest[n];
        if (seen >= depth) continue;
        const bool first = seen == 0;
        seen = depth;
        if (first) {
            if (!WritableName(n->name)) return false;
            for (int i = 0; i < n->AttrCount(); i++)
                if (!WritableName(n->AttrName(i))) return false;
        }
        for (int i = 0; i < n->ChildCount(); i++) todo.push_back({n->Child(i), depth + 1});
    }
    return true;
}

// Whether node lies in the tree under root, root included; walked without
// recursion, each node shared by several parents once.
bool Reaches(const XMLNode* root, const XMLNode* node) {
    std::vector<const XMLNode*> todo{root};
    std::unordered_set<const XMLNode*> seen;
    while (!todo.empty()) {
        const XMLNode* n = todo.back();
        todo.pop_back();
        if (n == node) return true;
        if (!n || !seen.insert(n).second) continue;
        for (int i = 0; i < n->ChildCount(); i++) todo.push_back(n->Child(i));
    }
    return false;
}

}  // namespace

namespace corvex {

XMLNode::XMLNode(const char* n, const char* v) {
    name = n ? n : "";
    value = v ? v : "";
}

XMLNode::~XMLNode() {
    // Children go without recursion: a script can nest nodes far deeper than
    // the stack goes. Each child that this lets go hands its own children
    // over before it is deleted; one whose children find no room (memory
    // short) lets them go itself, a level down.
    Tab<XMLNode*> todo;
    if (todo.Append(children.Count(), children.begin()) >= 0) children.ZeroCount();
    while (todo.Count()) {
        XMLNode* c = todo[todo.Count() - 1];
        todo.Delete(todo.Count() - 1, 1);
        if (!c || --c->refCount > 0) continue;
        if (todo.Append(c->children.Count(), c->children.begin()) >= 0) c->children.ZeroCount();
        delete c;
    }
    for (XMLNode* c : children)
        if (c) c->Release();
    for (RString* s : attrNames) delete s;
    for (RString* s : attrValues) delete s;
}

void XMLNode::Release() {
    if (--refCount <= 0) delete this;
}

// ---- children ----

void XMLNode::AddChild(XMLNode* node) {
    if (!node) return;
    if (children.Append(node) >= 0) node->AddRef();
}

XMLNode* XMLNode::AddChild(const char* n, const char* v) {
    XMLNode* node = new (std::nothrow) XMLNode(n, v);
    if (!node) return nullptr;
    AddChild(node);
    return node;
}

void XMLNode::InsertChild(int index, XMLNode* node) {
    if (!node) return;
    if (children.Insert(index, 1, &node) >= 0) node->AddRef();
}

void XMLNode::SetChild(int index, XMLNode* node) {
    if (node) node->AddRef();
    XMLNode* old = children[index];
    children[index] = node;
    if (old) old->Release();
}

void XMLNode::DeleteChild(int index) {
    XMLNode* old = children[index];
    children.Delete(index, 1);
    if (old) old->Release();
}

int XMLNode::FindChild(const char* n) const {
    for (int i = 0; i < children.Count(); i++)
        if (std::strcmp(children[i]->name, n) == 0) return i;
    return -1;
}

void XMLNode::GetChildName(int index, RString& out) const { out = children[index]->name; }
void XMLNode::GetChildValue(int index, RString& out) const { out = children[index]->value; }
void XMLNode::GetChildPair(int index, RString& nameOut, RString& valueOut) const {
    nameOut = children[index]->name;
    valueOut = children[index]->value;
}

// ---- attributes ----

void XMLNode::AppendAttr(int index, const char* n, const char* v) {
    RString* rn = new (std::nothrow) RString(n ? n : "");
    RString* rv = new (std::nothrow) RString(v ? v : "");
    if (rn && rv && attrNames.Insert(index, 1, &rn) >= 0) {
        if (attrValues.Insert(index, 1, &rv) >= 0) return;
        attrNames.Delete(index < 0 ? 0 : index, 1);
    }
    delete rn;
    delete rv;
}

void XMLNode::AddAttr(const char* n, const char* v) { AppendAttr(attrNames.Count(), n, v); }

void XMLNode::AddAttr(const char* n, int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", v);
    AddAttr(n, buf);
}

// "%lg" alone keeps six digits; widen only when that would not read back as the
// same double, so ordinary values keep their short form.
void XMLNode::AddAttr(const char* n, double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%lg", v);
    if (std::isfinite(v)) {
        for (int prec = 7; prec <= 17 && std::strtod(buf, nullptr) != v; prec++)
            std::snprintf(buf, sizeof buf, "%.*lg", prec, v);
    }
    AddAttr(n, buf);
}

void XMLNode::InsertAttr(int index, const char* n, const char* v) { AppendAttr(index, n, v); }

void XMLNode::DeleteAttr(int index) {
    delete attrNames[index];
    delete attrValues[index];
    attrNames.Delete(index, 1);
    attrValues.Delete(index, 1);
}

int XMLNode::FindAttr(const RString& n) const {
    for (int i = 0; i < attrNames.Count(); i++)
        if (std::strcmp(*attrNames[i], n) == 0) return i;
    return -1;
}

bool XMLNode::FindAttr(const RString& n, RString& valueOut) const {
    int i = FindAttr(n);
    if (i < 0) return false;
    valueOut = *attrValues[i];
    return true;
}

XMLNode* XMLNode::FindNestedAttrVal(const RString& n, const RString& v) {
    int i = FindAttr(n);
    if (i >= 0 && std::strcmp(*attrValues[i], v) == 0) return this;
    for (XMLNode* c : children) {
        if (XMLNode* hit = c->FindNestedAttrVal(n, v)) return hit;
    }
    return nullptr;
}

int XMLNode::CloneFrom(const XMLNode* source) {
    if (!source) return 1;
    // Into a node of the source's own tree, the copies placed below it would
    // be met by the walk and copied again without end: the source is copied
    // as it stands first, and that copy is cloned.
    if (source != this && Reaches(source, this)) {
        XMLNode* snapshot = new (std::nothrow) XMLNode;
        if (!snapshot) return 0;
        const int ok = snapshot->CloneFrom(source) && CloneFrom(snapshot);
        snapshot->Release();
        return ok;
    }
    // Part of a tree is no copy: what was appended goes again, and this
    // node's texts change only once everything else is in place.
    const int attrs0 = attrNames.Count(), kids0 = children.Count();
    auto lost = [&] {
        while (attrNames.Count() > attrs0) DeleteAttr(attrNames.Count() - 1);
        while (children.Count() > kids0) DeleteChild(children.Count() - 1);
        return 0;
    };
    auto copyTexts = [](XMLNode* into, const XMLNode* from) {
        into->declar = from->declar;
        into->name = from->name;
        into->value = from->value;
        // A text that found no memory keeps its old one.
        return into->declar.Len() == from->declar.Len() && into->name.Len() == from->name.Len() &&
               into->value.Len() == from->value.Len();
    };
    // Node by node from a list rather than by recursion, for trees deeper
    // than the stack goes; each copy is in place under its parent before it
    // is filled, so the children keep their order.
    struct Step {
        XMLNode* into;
        const XMLNode* from;
    };
    Tab<Step> todo;
    if (todo.Append(Step{this, source}) < 0) return 0;
    while (todo.Count()) {
        const Step step = todo[todo.Count() - 1];
        todo.Delete(todo.Count() - 1, 1);
        XMLNode* into = step.into;
        const XMLNode* from = step.from;
        if (into != this && !copyTexts(into, from)) return lost();
        // Counts are taken first so that cloning a node into itself terminates.
        const int nAttrs = from->attrNames.Count();
        for (int i = 0; i < nAttrs; i++) {
            const int had = into->attrNames.Count();
            into->AddAttr(*from->attrNames[i], *from->attrValues[i]);
            if (into->attrNames.Count() != had + 1) return lost();
        }
        const int nKids = from->children.Count();
        for (int i = 0; i < nKids; i++) {
            XMLNode* copy = new (std::nothrow) XMLNode;
            if (!copy) return lost();
            const int had = into->children.Count();
            into->AddChild(copy);
            copy->Release();
            if (into->children.Count() != had + 1 || todo.Append(Step{copy, from->children[i]}) < 0)
                return lost();
        }
    }
    if (source == this) return 1;
    RString d = source->declar, n = source->name, v = source->value;
    if (d.Len() != source->declar.Len() || n.Len() != source->name.Len() || v.Len() != source->value.Len())
        return lost();
    declar = std::move(d);
    name = std::move(n);
    value = std::move(v);
    return 1;
}

// ---- reader ----

void XMLNode::ReadEntity(FILE* f, RString& out) {
    std::string ent;
    int c;
    for (;;) {
        c = getc(f);
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
        if (!word) break;
        ent.push_back(static_cast<char>(c));
    }
    if (c != ';' && c != EOF) {
        // Not an entity: a lone "&" in text survives as written.
        out += "&";
        AppendText(out, ent);
        ungetc(c, f);
        return;
    }
    std::string text;
    if (!ent.empty() && ent[0] == '#') {
        long cp = ParseCharRef(ent.c_str() + 1);
        if (cp == 0) return;
        // The whole code point is kept as UTF-8: cutting it to one byte would
        // garble every character above 127.
        // Control characters pass: older files carry them as references.
        if (cp < 0 || (cp >= 0x20 && !IsXmlChar(cp)))
            text = "?";
        else
            PutUtf8(text, cp);
    } else if (ent == "amp") {
        text = "&";
    } else if (ent == "lt") {
        text = "<";
    } else if (ent == "gt") {
        text = ">";
    } else if (ent == "quot") {
        text = "\"";
    } else if (ent == "apos") {
        text = "'";
    } else {
        text = "?";
    }
    AppendText(out, text);
}

int XMLNode::CheckEndTag(FILE* f) {
    std::string got;
    for (;;) {
        int c = getc(f);
        if (c == EOF) return 0;
        if (c == '>') break;
        if (!IsSpace(c)) got.push_back(static_cast<char>(c));
    }
    return got == static_cast<const char*>(name) ? 1 : 0;
}

int XMLNode::ReadOneAttr(FILE* f) {
    std::string an;
    int c;
    for (;;) {
        c = getc(f);
        if (c == EOF || c == '>') return 0;
        if (c == '=') break;
        if (!IsSpace(c)) Put(an, c);
    }
    // Either quote may enclose the value, as XML allows; other writers put
    // single quotes at least into the declaration.
    int quote = SkipSpace(f);
    if (quote != '"' && quote != '\'') return 0;
    std::string buf;
    for (;;) {
        c = getc(f);
        if (c == EOF) return 0;
        if (c == quote) break;
        if (c == '&') {
            RString ent;
            ReadEntity(f, ent);
            buf += static_cast<const char*>(ent);
        } else {
            Put(buf, c);
        }
    }
    AddAttr(an.c_str(), buf.c_str());
    return 1;
}

int XMLNode::ReadAttrs(FILE* f, int depth) {
    if (depth > kMaxDepth) return 0;
    std::string n;
    int c;
    for (;;) {
        c = getc(f);
        if (c == EOF) return 0;
        if (IsSpace(c) || c == '/' || c == '>') break;
        Put(n, c);
    }
    name = n.c_str();
    ungetc(c, f);
    bool empty = false;
    for (;;) {
        c = SkipSpace(f);
        if (c == EOF) return 0;
        if (c == '>') return empty ? 1 : ReadContent(f, depth);
        if (c == '/') {
            empty = true;
            continue;
        }
        ungetc(c, f);
        if (!ReadOneAttr(f)) return 0;
    }
}

int XMLNode::ReadDeclar(FILE* f) {
    std::string n;
    int c;
    for (;;) {
        c = getc(f);
        if (c == EOF) return 0;
        if (IsSpace(c) || c == '?' || c == '>') break;
        Put(n, c);
    }
    name = n.c_str();
    ungetc(c, f);
    for (;;) {
        c = SkipSpace(f);
        if (c == EOF || c == '>') return 0;
        if (c == '?') return getc(f) == '>' ? 1 : 0;
        ungetc(c, f);
        if (!ReadOneAttr(f)) return 0;
    }
}

int XMLNode::ReadDocType(FILE* f) {
    std::string text;
    for (;;) {
        int c = getc(f);
        if (c == EOF) return 0;
        if (c == '>') break;
        Put(text, c);
    }
    size_t n = text.size();
    if (n > 3 && text.compare(0, 2, "--") == 0 && text.compare(n - 2, 2, "--") == 0) return 1;
    if (declar.Len() > 0) declar += "><!";
    AppendText(declar, text);
    return 1;
}

int XMLNode::ReadContent(FILE* f, int depth) {
    std::string buf;
    for (;;) {
        int c = getc(f);
        if (c == EOF) {
            // The document may end here; an element still open at the end of
            // the file means the file was cut short.
            return depth == 0 ? 1 : 0;
        }
        if (c == '<') {
            c = getc(f);
            if (c == EOF) return 0;
            if (c == '?') {
                if (!ReadDeclar(f)) return 0;
                continue;
            }
            if (c == '!') {
                if (!ReadDocType(f)) return 0;
                continue;
            }
            if (IsSpace(c)) c = SkipSpace(f);
            if (c == EOF) return 0;
            if (c == '/') {
                AppendText(value, buf);
                return CheckEndTag(f);
            }
            ungetc(c, f);
            XMLNode* child = new (std::nothrow) XMLNode;
            if (!child) return 0;
            if (!child->ReadAttrs(f, depth + 1) || children.Append(child) < 0) {
                child->Release();
                return 0;
            }
            continue;
        }
        if (c == '&') {
            RString ent;
            ReadEntity(f, ent);
            buf += static_cast<const char*>(ent);
            continue;
        }
        if (c == '\r') {
            int next = getc(f);
            if (next != '\n' && next != EOF) ungetc(next, f);
            c = '\n';
        }
        Put(buf, c);
    }
}

bool XMLNode::ReadFile(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    int ok = ReadContent(f, 0);
    std::fclose(f);
    // A file without any element (empty, or cut short after its declaration)
    // holds no document.
    if (!ok || children.Count() == 0) return false;
    if (name.Len() == 0 && declar.Len() == 0 && children.Count() == 1) {
        // A document without declaration is its root element.
        XMLNode* root = children[0];
        children.ZeroCount();
        declar = root->declar;
        name = root->name;
        value = root->value;
        // The pointers change hands, so the emptied root frees none of them.
        attrNames.Append(root->attrNames.Count(), root->attrNames.begin());
        attrValues.Append(root->attrValues.Count(), root->attrValues.begin());
        children.Append(root->children.Count(), root->children.begin());
        root->attrNames.ZeroCount();
        root->attrValues.ZeroCount();
        root->children.ZeroCount();
        root->Release();
    }
    return true;
}

// ---- writer ----

RString XMLNode::ReplaceEntities(const char* text, bool inAttribute) {
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p) {
        unsigned char b = *p;
        switch (b) {
            case '"':
                out += "&quot;";
                p++;
                continue;
            case '&':
                out += "&amp;";
                p++;
                continue;
            case '\'':
                out += "&apos;";
                p++;
                continue;
            case '<':
                out += "&lt;";
                p++;
                continue;
            case '>':
                out += "&gt;";
                p++;
                continue;
            // A reader folds a raw CR into LF, and inside an attribute turns
            // tab, LF and CR into spaces: the references keep them.
            case '\r':
                out += "&#13;";
                p++;
                continue;
            case '\n':
                out += inAttribute ? "&#10;" : "\n";
                p++;
                continue;
            case '\t':
                out += inAttribute ? "&#9;" : "\t";
                p++;
                continue;
            default:
                break;
        }
        if (b < 0x20 || b == 0x7F) {
            // Written as references so that the reader gets the byte back.
            char ref[8];
            std::snprintf(ref, sizeof ref, "&#%d;", b);
            out += ref;
            p++;
        } else {
            long cp;
            int n = Utf8Seq(p, cp);
            if (n == 0) {
                // A byte that is not UTF-8 comes from an old 8-bit text: keep it
                // as the Latin-1 character so that the file stays readable.
                PutUtf8(out, b);
                p++;
            } else if (!IsXmlChar(cp)) {
                out += '?';
                p += n;
            } else {
                out.append(reinterpret_cast<const char*>(p), n);
                p += n;
            }
        }
    }
    return RString(out.c_str());
}

void XMLNode::WriteOneAttr(FILE* f, int index) const {
    std::fprintf(f, " %s=\"%s\"", static_cast<const char*>(*attrNames[index]),
                 static_cast<const char*>(ReplaceEntities(*attrValues[index], true)));
}

void XMLNode::WriteTag(FILE* f, int indent) const {
    std::fprintf(f, "%*s<%s", indent, "", static_cast<const char*>(name));
    for (int i = 0; i < attrNames.Count(); i++) WriteOneAttr(f, i);
    bool hasValue = false;
    for (const char* s = value; *s; s++)
        if (*s != '\t' && *s != '\n' && *s != ' ') {
            hasValue = true;
            break;
        }
    if (!hasValue && children.Count() == 0) {
        std::fputs("/>\n", f);
    } else if (children.Count() == 0) {
        std::fprintf(f, ">%s</%s>\n", static_cast<const char*>(ReplaceEntities(value)),
                     static_cast<const char*>(name));
    } else {
        std::fputs(">\n", f);
        if (hasValue)
            std::fprintf(f, "%*s%s\n", indent + 2, "", static_cast<const char*>(ReplaceEntities(value)));
        for (XMLNode* c : children) c->WriteTag(f, indent + 2);
        std::fprintf(f, "%*s</%s>\n", indent, "", static_cast<const char*>(name));
    }
}

bool XMLNode::WriteFile(const char* path) {
    const bool document = std::strcmp(name, "xml") == 0;
    // A document without its one root element would come out as a bare
    // declaration that reads back as nothing: the file is left as it was.
    if (document && children.Count() != 1) return false;
    // An unnamed node is a document read without a declaration (one that
    // had a document type): no reader takes an element without a name.
    const bool undeclared = name.Len() == 0;
    if (undeclared && (children.Count() != 1 || attrNames.Count() != 0)) return false;
    // A name such as "Tracker 1", or nesting deeper than our reader goes,
    // would make a file that no reader, ours included, takes back: nothing
    // is written and the file stays as it was.
    if (!Writable(document || undeclared ? children[0] : this)) return false;
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return false;
    if (undeclared) {
        if (declar.Len() > 0) std::fprintf(f, "<!%s>\n", static_cast<const char*>(declar));
        children[0]->WriteTag(f, 0);
    } else if (document) {
        std::fputs("<?xml", f);
        for (int i = 0; i < attrNames.Count(); i++) {
            // The text goes out as UTF-8 whatever the file it came from said
            // (an 8-bit byte becomes its Latin-1 character): so must the declaration.
            const char* v = *attrValues[i];
            if (std::strcmp(*attrNames[i], "encoding") == 0 && strcasecmp(v, "UTF-8") != 0 &&
                strcasecmp(v, "UTF8") != 0)
                std::fputs(" encoding=\"UTF-8\"", f);
            else
                WriteOneAttr(f, i);
        }
        std::fputs("?>\n", f);
        if (declar.Len() > 0) std::fprintf(f, "<!%s>\n", static_cast<const char*>(declar));
        children[0]->WriteTag(f, 0);
    } else {
        WriteTag(f, 0);
    }
    bool ok = !std::ferror(f);
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

}  // namespace corvex
