#include "engine/platform/xmlnode.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/bounded_run.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::ReadFile;
using corvex::test::Rng;
using corvex::test::RunCommand;
using corvex::test::RunPython;
using corvex::test::TempDir;
using corvex::test::WriteFile;

struct Releaser {
    void operator()(XMLNode* n) const {
        if (n) n->Release();
    }
};
using NodePtr = std::unique_ptr<XMLNode, Releaser>;

NodePtr NewNode(const char* name = "", const char* value = "") { return NodePtr(new XMLNode(name, value)); }

// Reads text through a file; ok receives ReadFile's answer.
NodePtr ReadText(const std::string& text, bool* ok) {
    TempDir dir;
    WriteFile(dir.file("in.xml"), text);
    NodePtr n = NewNode();
    *ok = n->ReadFile(dir.file("in.xml").c_str());
    return n;
}

NodePtr MustRead(const std::string& text) {
    bool ok = false;
    NodePtr n = ReadText(text, &ok);
    EXPECT_TRUE(ok) << text;
    return n;
}

std::string WriteText(XMLNode* n) {
    TempDir dir;
    EXPECT_TRUE(n->WriteFile(dir.file("out.xml").c_str()));
    return ReadFile(dir.file("out.xml"));
}

std::string HexOf(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

std::string StripXmlSpace(const std::string& v) {
    size_t b = v.find_first_not_of(" \t\n");
    if (b == std::string::npos) return "";
    size_t e = v.find_last_not_of(" \t\n");
    return v.substr(b, e - b + 1);
}

// One line per element, attribute and value, texts in hex. Values made only of
// space, tab and LF count as empty; the value of an element with children is
// compared without the indentation around it. The Python peer prints the same.
void Canon(const XMLNode* n, int depth, std::string& out) {
    out += std::to_string(depth) + " E " + HexOf(static_cast<const char*>(n->name)) + "\n";
    for (int i = 0; i < n->AttrCount(); i++)
        out += "A " + HexOf(static_cast<const char*>(n->AttrName(i))) + " " +
               HexOf(static_cast<const char*>(n->AttrValue(i))) + "\n";
    std::string v = static_cast<const char*>(n->value);
    std::string stripped = StripXmlSpace(v);
    out += "V " + HexOf(stripped.empty() || n->ChildCount() > 0 ? stripped : v) + "\n";
    for (int i = 0; i < n->ChildCount(); i++) Canon(n->Child(i), depth + 1, out);
}

std::string Canon(const XMLNode* n) {
    std::string out;
    Canon(n, 0, out);
    return out;
}

const char* kPyCanon = R"PY(
import sys, xml.etree.ElementTree as ET
def canon(e, d, out):
    out.append('%d E %s' % (d, e.tag.encode().hex()))
    for k, v in e.attrib.items():
        out.append('A %s %s' % (k.encode().hex(), v.encode().hex()))
    val = (e.text or '') + ''.join((c.tail or '') for c in e)
    s = val.strip(' \t\n')
    out.append('V %s' % (s if (s == '' or len(e) > 0) else val).encode().hex())
    for c in e:
        canon(c, d + 1, out)
)PY";

// ---------------------------------------------------------------- reading

// Another library in the process may have a global XMLNode of its own
// (DCMTK's ofstd, which OpenImageIO loads): the engine library, which the
// tests and benchmarks link with every name exported, must not export one,
// or its functions take the other's place (the benchmarks beside
// OpenImageIO crashed at exit in ofstd's destructors, running ours).
TEST(XMLNodeLink, TheEngineExportsNoGlobalXMLNode) {
    for (const char* name : {"_ZN7XMLNodeD1Ev", "_ZN7XMLNodeD2Ev", "_ZN7XMLNode7ReleaseEv", "_ZTV7XMLNode"})
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    XMLNode* node = new XMLNode("a", "b");
    EXPECT_EQ(node->ChildCount(), 0);
    node->Release();
}

TEST(XMLNodeRead, RootWithoutDeclarationIsTheElementItself) {
    NodePtr n = MustRead("<a x=\"1\"><b/></a>");
    EXPECT_EQ(n->name, "a");
    ASSERT_EQ(n->AttrCount(), 1);
    EXPECT_EQ(n->AttrName(0), "x");
    EXPECT_EQ(n->AttrValue(0), "1");
    ASSERT_EQ(n->ChildCount(), 1);
    EXPECT_EQ(n->Child(0)->name, "b");
    EXPECT_EQ(n->Child(0)->ChildCount(), 0);
    NodePtr lone = MustRead("<lone />\n");
    EXPECT_EQ(lone->name, "lone");
    EXPECT_EQ(lone->ChildCount(), 0);
}

TEST(XMLNodeRead, DeclarationMakesADocumentNodeAndWritesBack) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map kind=\"lens\">\n  <k>5</k>\n</map>\n";
    NodePtr n = MustRead(text);
    EXPECT_EQ(n->name, "xml");
    ASSERT_EQ(n->AttrCount(), 2);
    EXPECT_EQ(n->AttrName(0), "version");
    EXPECT_EQ(n->AttrValue(0), "1.0");
    EXPECT_EQ(n->AttrName(1), "encoding");
    ASSERT_EQ(n->ChildCount(), 1);
    EXPECT_EQ(n->Child(0)->name, "map");
    EXPECT_EQ(WriteText(n.get()), text);
}

TEST(XMLNodeRead, CharacterDataAndEntities) {
    struct Case {
        const char* data;
        const char* value;
    } cases[] = {
        {"x &amp; y &lt; z", "x & y < z"},
        {"&gt;&quot;&apos;", ">\"'"},
        {"AT&T", "AT&T"},
        {"a & b", "a & b"},
        {"&#65;", "A"},
        {"&#x41;&#X42;", "AB"},
        {"&foo;", "?"},
        {"x&#0;y", "xy"},
        // The whole code point comes back as UTF-8.
        {"caf&#233;", "caf\xC3\xA9"},
        {"&#x20AC;", "\xE2\x82\xAC"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#xD800;&#x110000;", "??"},
        {"raw \xC3\xA9 stays", "raw \xC3\xA9 stays"},
        {"l1\r\nl2\rl3\nl4", "l1\nl2\nl3\nl4"},
    };
    for (const Case& c : cases) {
        NodePtr n = MustRead(std::string("<a>") + c.data + "</a>");
        EXPECT_EQ(std::string(n->value), c.value) << c.data;
    }
}

TEST(XMLNodeRead, AttributeForms) {
    NodePtr n = MustRead("<a  p = \"1\" q=\"x &amp; &#233;\" r='say \"hi\"' s=\"\" p=\"2\" />");
    ASSERT_EQ(n->AttrCount(), 5);
    EXPECT_EQ(n->AttrValue(1), "x & \xC3\xA9");
    EXPECT_EQ(n->AttrValue(2), "say \"hi\"");
    EXPECT_EQ(n->AttrValue(3), "");
    // Repeated names are kept; lookup finds the first.
    RString v;
    EXPECT_TRUE(n->FindAttr("p", v));
    EXPECT_EQ(v, "1");
    EXPECT_EQ(n->FindAttr("s"), 3);
    EXPECT_FALSE(n->FindAttr("zz", v));
    EXPECT_EQ(n->FindAttr("zz"), -1);
}

TEST(XMLNodeRead, CommentsAndDeclarations) {
    NodePtr n = MustRead("<a><!-- note --><b/><!-- x>y --></a>");
    EXPECT_EQ(n->name, "a");
    // A comment ends at its first ">": its head becomes declaration text, the
    // rest character data.
    EXPECT_EQ(n->declar, "-- x");
    EXPECT_EQ(n->value, "y -->");
    EXPECT_EQ(n->ChildCount(), 1);

    // Declaration text at the top keeps the document node.
    NodePtr d = MustRead("<!DOCTYPE lens><!ENTITY x><a/>");
    EXPECT_EQ(d->name, "");
    EXPECT_EQ(d->declar, "DOCTYPE lens><!ENTITY x");
    ASSERT_EQ(d->ChildCount(), 1);
    EXPECT_EQ(d->Child(0)->name, "a");
    NodePtr x = MustRead("<?xml version=\"1.0\"?><!DOCTYPE lens><a/>");
    EXPECT_EQ(x->name, "xml");
    EXPECT_EQ(x->declar, "DOCTYPE lens");
    EXPECT_EQ(WriteText(x.get()), "<?xml version=\"1.0\"?>\n<!DOCTYPE lens>\n<a/>\n");
}

TEST(XMLNodeRead, WhitespaceBetweenChildrenIsTheValue) {
    NodePtr n = MustRead("<a>\n  <b>1</b>\n  <c/>\n</a>");
    EXPECT_EQ(n->value, "\n  \n  \n");
    EXPECT_EQ(WriteText(n.get()), "<a>\n  <b>1</b>\n  <c/>\n</a>\n");
}

TEST(XMLNodeRead, MalformedInputFailsCleanly) {
    const char* cases[] = {
        "",                              // no element at all
        "<?xml version=\"1.0\"?>",       // declaration only
        "<a><b></a>",                    // mismatched end tag
        "<a></b>",                       //
        "<a x=\"1></a>",                 // unterminated attribute value
        "<a x=1></a>",                   // unquoted attribute value
        "<a x></a>",                     // attribute without value
        "<?xml version=\"1.0\"? ><a/>",  // "?" not followed by ">"
        "<a><b>",                        // unclosed elements at the end
        "<a>text",                       //
        "<a",                            // cut inside a tag
        "<a><",                          //
        "<a>&am",                        //
        "<!-- open comment",             //
    };
    for (const char* text : cases) {
        bool ok = true;
        NodePtr n = ReadText(text, &ok);
        EXPECT_FALSE(ok) << text;
    }
}

TEST(XMLNodeRead, EveryTruncationOfADocumentFails) {
    NodePtr src = NewNode("xml");
    src->AddAttr("version", "1.0");
    XMLNode* root = src->AddChild("root", "");
    root->AddAttr("name", "a \"quoted\" & <tagged> value");
    for (int i = 0; i < 4; i++) {
        XMLNode* k = root->AddChild("key", "caf\xC3\xA9 & more");
        k->AddAttr("frame", i);
        k->AddChild("empty", "")->Release();
        k->Release();
    }
    root->Release();
    std::string text = WriteText(src.get());
    size_t end = text.rfind("</root>") + std::strlen("</root>");
    for (size_t cut = 0; cut < end; cut++) {
        bool ok = true;
        NodePtr n = ReadText(text.substr(0, cut), &ok);
        EXPECT_FALSE(ok) << "cut at " << cut;
    }
    bool ok = false;
    NodePtr whole = ReadText(text.substr(0, end), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Canon(whole.get()), Canon(src.get()));
}

TEST(XMLNodeRead, NestingDepthIsBounded) {
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; i++) s += "<e>";
        for (int i = 0; i < depth; i++) s += "</e>";
        return s;
    };
    NodePtr ok = MustRead(nested(XMLNode::kMaxDepth));
    int depth = 1;
    for (XMLNode* n = ok.get(); n->ChildCount() == 1; n = n->Child(0)) depth++;
    EXPECT_EQ(depth, XMLNode::kMaxDepth);

    bool read = true;
    NodePtr deep = ReadText(nested(XMLNode::kMaxDepth + 1), &read);
    EXPECT_FALSE(read);
    std::string bomb;
    for (int i = 0; i < 200000; i++) bomb += "<e>";
    NodePtr huge = ReadText(bomb, &read);
    EXPECT_FALSE(read);
}

TEST(XMLNodeRead, MissingFileFails) {
    TempDir dir;
    NodePtr n = NewNode();
    EXPECT_FALSE(n->ReadFile(dir.file("none.xml").c_str()));
    EXPECT_FALSE(n->ReadFile(nullptr));
}

// ---------------------------------------------------------------- tree

TEST(XMLNodeTree, ChildOperationsKeepReferencesRight) {
    NodePtr a = NewNode("a");
    NodePtr shared = NewNode("s", "v");
    NodePtr other = NewNode("b");
    a->AddChild(shared.get());
    other->AddChild(shared.get());
    EXPECT_EQ(shared->refCount, 3);
    XMLNode* x = a->AddChild("x", "1");
    EXPECT_EQ(x->refCount, 2);
    x->Release();
    a->InsertChild(0, other.get());
    a->InsertChild(a->ChildCount(), NewNode("last").get());
    ASSERT_EQ(a->ChildCount(), 4);
    RString nm, val;
    a->GetChildPair(2, nm, val);
    EXPECT_EQ(nm, "x");
    EXPECT_EQ(val, "1");
    a->GetChildName(3, nm);
    EXPECT_EQ(nm, "last");
    a->GetChildValue(1, val);
    EXPECT_EQ(val, "v");
    EXPECT_EQ(a->FindChild("x"), 2);
    EXPECT_EQ(a->FindChild("X"), -1);

    a->SetChild(1, a->Child(1));  // replacing a child by itself keeps it alive
    EXPECT_EQ(shared->refCount, 3);
    a->SetChild(1, NewNode("r").get());
    EXPECT_EQ(shared->refCount, 2);
    a->DeleteChild(0);  // "b", which still holds the shared node
    EXPECT_EQ(other->refCount, 1);
    EXPECT_EQ(a->FindChild("r"), 0);
    other.reset();
    EXPECT_EQ(shared->refCount, 1);
}

TEST(XMLNodeTree, AttributeEditingAndNumbers) {
    NodePtr n = NewNode("n");
    n->AddAttr("f", 0.1);
    n->AddAttr("i", 12);
    n->AddAttr("neg", -7);
    n->AddAttr("big", 1e20);
    n->InsertAttr(0, "first", "1");
    ASSERT_EQ(n->AttrCount(), 5);
    EXPECT_EQ(n->AttrName(0), "first");
    EXPECT_EQ(n->AttrValue(1), "0.1");
    EXPECT_EQ(n->AttrValue(2), "12");
    EXPECT_EQ(n->AttrValue(3), "-7");
    EXPECT_EQ(n->AttrValue(4), "1e+20");
    n->DeleteAttr(0);
    EXPECT_EQ(n->AttrName(0), "f");
    EXPECT_EQ(n->AttrCount(), 4);

    // Doubles keep every bit through the text, short when six digits suffice.
    const double values[] = {1234.5678, 1.0 / 3.0, 0.5, -2.25e-9, 123456789.125};
    for (double v : values) {
        NodePtr m = NewNode("m");
        m->AddAttr("v", v);
        EXPECT_EQ(std::strtod(m->AttrValue(0), nullptr), v) << static_cast<const char*>(m->AttrValue(0));
    }
}

TEST(XMLNodeTree, FindNestedAttrValIsDepthFirst) {
    NodePtr n = MustRead(
        "<r id=\"0\"><a id=\"1\"><g id=\"x\" n=\"grandchild\"/></a>"
        "<b id=\"x\" n=\"sibling\"/><c id=\"y\" id=\"x\"/></r>");
    XMLNode* hit = n->FindNestedAttrVal("id", "x");
    ASSERT_NE(hit, nullptr);
    RString who;
    hit->FindAttr("n", who);
    EXPECT_EQ(who, "grandchild");
    EXPECT_EQ(n->FindNestedAttrVal("id", "0"), n.get());
    // Only the first attribute of that name counts.
    EXPECT_EQ(n->FindNestedAttrVal("id", "y")->name, "c");
    EXPECT_EQ(n->FindNestedAttrVal("id", "z"), nullptr);
}

TEST(XMLNodeTree, CloneFromIsDeepAndAppends) {
    NodePtr src = MustRead("<a k=\"1\">t<b x=\"2\"><c/></b></a>");
    NodePtr copy = NewNode();
    copy->CloneFrom(src.get());
    EXPECT_EQ(Canon(copy.get()), Canon(src.get()));
    src->Child(0)->AddAttr("changed", "1");
    EXPECT_EQ(copy->Child(0)->AttrCount(), 1);
    EXPECT_NE(copy->Child(0), src->Child(0));

    NodePtr into = NewNode("old");
    into->AddAttr("own", "o");
    into->CloneFrom(src.get());
    EXPECT_EQ(into->name, "a");
    ASSERT_EQ(into->AttrCount(), 2);
    EXPECT_EQ(into->AttrName(0), "own");
    into->CloneFrom(into.get());
    EXPECT_EQ(into->AttrCount(), 4);
    EXPECT_EQ(into->ChildCount(), 2);
}

// Refusing memory from each point of the copy on: the node cloned into is the
// whole copy, or CloneFrom answers 0 and the node is as it was. Before, the
// copy stopped where memory ran out and was handed back as a copy.
TEST(XMLNodeTree, CloneFromWithoutMemoryIsWholeOrNothing) {
    std::string text = "<a k=\"1\" m=\"2\">";
    for (int i = 0; i < 40; i++) text += "<b i=\"" + std::to_string(i) + "\" j=\"x\"><c/><c q=\"1\"/></b>";
    text += "</a>";
    const NodePtr src = MustRead(text);
    NodePtr fresh = NewNode("old");
    fresh->AddAttr("own", "o");
    fresh->AddChild("kept", "")->Release();
    const std::string before = Canon(fresh.get());
    ASSERT_EQ(fresh->CloneFrom(src.get()), 1);
    const std::string whole = Canon(fresh.get());
    int lost = 0, made = 0, refused = 1, pass = 0;
    for (; refused > 0 && pass < 5000; pass++) {
        SCOPED_TRACE(testing::Message() << pass << " requests let through");
        NodePtr into = NewNode("old");
        into->AddAttr("own", "o");
        into->AddChild("kept", "")->Release();
        int ok;
        {
            corvex::test::RefusedReallocs shortOfMemory(1, pass);
            ok = into->CloneFrom(src.get());
            refused = shortOfMemory.Refused();
        }
        if (ok) {
            made++;
            EXPECT_EQ(Canon(into.get()), whole);
        } else {
            lost++;
            EXPECT_EQ(Canon(into.get()), before);
        }
    }
    EXPECT_EQ(refused, 0);
    EXPECT_GT(lost, 0);
    EXPECT_GT(made, 0);
}

// Cloned into a node of its own tree, the source's children are copied as
// they were at the call: the copies being made below the node are not
// copied again. Copied node by node, each copy filled after it was placed,
// the walk met the copies it had placed and copied them in turn, for as long
// as memory lasted.
TEST(XMLNodeTree, CloneFromAnAncestorCopiesItOnce) {
    const char* const source = "<a k=\"1\"><b x=\"2\"><c/></b></a>";
    const struct {
        const char* into;
        const char* becomes;  // the node cloned into, after
        const char* tree;     // the whole tree, after
    } cases[] = {
        {"b", "<a x=\"2\" k=\"1\"><c/><b x=\"2\"><c/></b></a>",
         "<a k=\"1\"><a x=\"2\" k=\"1\"><c/><b x=\"2\"><c/></b></a></a>"},
        {"c", "<a k=\"1\"><b x=\"2\"><c/></b></a>",
         "<a k=\"1\"><b x=\"2\"><a k=\"1\"><b x=\"2\"><c/></b></a></b></a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.into);
        auto cloneInto = [&](NodePtr& root) {
            XMLNode* into = root->Child(0);
            if (std::strcmp(c.into, "c") == 0) into = into->Child(0);
            into->CloneFrom(root.get());
            return into;
        };
        const corvex::test::BoundedRun run = corvex::test::RunBounded(
            [&] {
                NodePtr root = MustRead(source);
                cloneInto(root);
            },
            20, size_t(1) << 30);
        ASSERT_TRUE(run.ended) << run.why;
        NodePtr root = MustRead(source);
        const XMLNode* into = cloneInto(root);
        EXPECT_EQ(Canon(into), Canon(MustRead(c.becomes).get()));
        EXPECT_EQ(Canon(root.get()), Canon(MustRead(c.tree).get()));
    }
}

// ---------------------------------------------------------------- writing

// A chain of n elements named "e" under root; the deepest one is returned
// (the tree holds it).
XMLNode* Chain(XMLNode* root, int n) {
    XMLNode* at = root;
    for (int i = 0; i < n; i++) {
        XMLNode* next = at->AddChild("e", "");
        next->Release();
        at = next;
    }
    return at;
}

int Height(const XMLNode* n) {
    int h = 1;
    for (; n->ChildCount() == 1; n = n->Child(0)) h++;
    return h;
}

// A script can nest nodes one call at a time far deeper than any file the
// reader takes: letting such a tree go, and copying it, must not recurse.
TEST(XMLNodeTree, AChainDeeperThanTheStackIsReleasedAndCloned) {
    constexpr int kDeep = 1000000;
    NodePtr root = NewNode("r");
    XMLNode* leaf = Chain(root.get(), kDeep);
    leaf->AddAttr("k", "v");
    NodePtr copy = NewNode();
    copy->CloneFrom(root.get());
    ASSERT_EQ(Height(copy.get()), kDeep + 1);
    const XMLNode* end = copy.get();
    while (end->ChildCount() == 1) end = end->Child(0);
    EXPECT_NE(end, leaf);
    ASSERT_EQ(end->AttrCount(), 1);
    EXPECT_EQ(end->AttrValue(0), "v");
    // A node still held elsewhere outlives the tree that let it go.
    XMLNode* middle = root.get();
    for (int i = 0; i < kDeep / 2; i++) middle = middle->Child(0);
    middle->AddRef();
    root.reset();
    copy.reset();
    EXPECT_EQ(Height(middle), kDeep / 2 + 1);
    middle->Release();
}

TEST(XMLNodeWrite, LayoutAndEscaping) {
    NodePtr root = NewNode("root");
    XMLNode* a = root->AddChild("a", "5");
    XMLNode* b = root->AddChild("b", "mixed <text>");
    b->AddAttr("k", "q\"&'<>");
    b->AddChild("c", "   \n\t")->Release();  // white space only: not written
    a->Release();
    b->Release();
    EXPECT_EQ(WriteText(root.get()),
              "<root>\n"
              "  <a>5</a>\n"
              "  <b k=\"q&quot;&amp;&apos;&lt;&gt;\">\n"
              "    mixed &lt;text&gt;\n"
              "    <c/>\n"
              "  </b>\n"
              "</root>\n");
}

TEST(XMLNodeWrite, ReplaceEntitiesTable) {
    struct Case {
        const char* in;
        bool attr;
        const char* out;
    } cases[] = {
        {"a\"b&c'd<e>f", false, "a&quot;b&amp;c&apos;d&lt;e&gt;f"},
        {"t\tl\nc\r", false, "t\tl\nc&#13;"},
        {"t\tl\nc\r", true, "t&#9;l&#10;c&#13;"},
        {"del\x7F", false, "del&#127;"},
        {"bell\x07 esc\x1B", false, "bell&#7; esc&#27;"},
        {"\x01\x1F", true, "&#1;&#31;"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", false, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // 8-bit bytes of old texts travel as their Latin-1 characters.
        {"caf\xE9", false, "caf\xC3\xA9"},
        {"\xC3(", false, "\xC3\x83("},
        {"\xEF\xBF\xBE", false, "?"},  // U+FFFE is no XML character
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(XMLNode::ReplaceEntities(c.in, c.attr)), c.out) << c.in;
}

// Control characters are written as references and come back as the same
// bytes, in character data and in attribute values alike.
TEST(XMLNodeWrite, ControlCharactersSurviveAWriteAndRead) {
    std::string all;
    for (int b = 1; b < 0x20; b++) all += static_cast<char>(b);
    all += '\x7F';
    NodePtr tree = NewNode("root");
    tree->AddAttr("a", ("x" + all + "y").c_str());
    XMLNode* c = tree->AddChild("c", ("x" + all + "y").c_str());
    c->Release();
    std::string text = WriteText(tree.get());
    EXPECT_EQ(text.find('?'), std::string::npos) << text;
    EXPECT_NE(text.find("&#7;&#8;"), std::string::npos) << text;
    NodePtr back = MustRead(text);
    ASSERT_EQ(back->AttrCount(), 1);
    EXPECT_EQ(HexOf(std::string(back->AttrValue(0))), HexOf("x" + all + "y"));
    ASSERT_EQ(back->ChildCount(), 1);
    EXPECT_EQ(HexOf(std::string(back->Child(0)->value)), HexOf("x" + all + "y"));
}

TEST(XMLNodeWrite, DocumentNodeWritesDeclarationAndItsOneChild) {
    NodePtr doc = NewNode("xml");
    doc->AddAttr("version", "1.0");
    doc->declar = "DOCTYPE map";
    doc->AddChild("map", "")->Release();
    EXPECT_EQ(WriteText(doc.get()), "<?xml version=\"1.0\"?>\n<!DOCTYPE map>\n<map/>\n");

    // A plain root never writes its declaration text.
    NodePtr plain = NewNode("map");
    plain->declar = "DOCTYPE map";
    EXPECT_EQ(WriteText(plain.get()), "<map/>\n");
}

// A document is its one root element: a declaration node holding several
// elements (as a file with two top-level elements reads) or none writes
// nothing and fails, rather than replace the file by a bare declaration.
TEST(XMLNodeWrite, DocumentNodeWithoutOneElementFailsAndKeepsTheFile) {
    TempDir dir;
    const std::string path = dir.file("doc.xml");
    NodePtr two = MustRead("<?xml version=\"1.0\"?>\n<a x=\"1\"/>\n<b>2</b>\n");
    ASSERT_EQ(two->ChildCount(), 2);
    NodePtr none = NewNode("xml");
    none->AddAttr("version", "1.0");
    for (XMLNode* doc : {two.get(), none.get()}) {
        WriteFile(path, "<keep/>\n");
        EXPECT_FALSE(doc->WriteFile(path.c_str())) << doc->ChildCount() << " elements";
        EXPECT_EQ(ReadFile(path), "<keep/>\n");
    }
}

// A file with a document type but no declaration reads as an unnamed
// document node: it is written as that document (the document type, then
// its element), never as an element without a name, which no reader takes.
TEST(XMLNodeWrite, UnnamedDocumentNodeWritesItsDocumentTypeAndElement) {
    TempDir dir;
    const std::string path = dir.file("doc.xml");
    NodePtr doc = MustRead("<!DOCTYPE lens>\n<lens k=\"1\"><a>2</a></lens>\n");
    ASSERT_EQ(doc->name, "");
    ASSERT_EQ(doc->ChildCount(), 1);
    ASSERT_TRUE(doc->WriteFile(path.c_str()));
    EXPECT_EQ(ReadFile(path), "<!DOCTYPE lens>\n<lens k=\"1\">\n  <a>2</a>\n</lens>\n");
    std::string lint;
    EXPECT_EQ(RunCommand("xmllint --noout '" + path + "' 2>&1", &lint), 0) << lint;
    NodePtr back = NewNode();
    ASSERT_TRUE(back->ReadFile(path.c_str()));
    EXPECT_STREQ(back->declar, "DOCTYPE lens");
    EXPECT_EQ(Canon(back.get()), Canon(doc.get()));

    // Without its one element there is no document to write, nor a place
    // for attributes.
    NodePtr empty = NewNode();
    NodePtr two = MustRead("<!DOCTYPE a>\n<a/>\n<b/>\n");
    NodePtr attributed = MustRead("<!DOCTYPE a>\n<a/>\n");
    attributed->AddAttr("x", "1");
    for (XMLNode* n : {empty.get(), two.get(), attributed.get()}) {
        WriteFile(path, "<keep/>\n");
        EXPECT_FALSE(n->WriteFile(path.c_str())) << n->ChildCount() << " elements";
        EXPECT_EQ(ReadFile(path), "<keep/>\n");
    }
}

// A name no reader takes back ("Tracker 1" from a script) fails the write and
// keeps the file; names the reader takes whole still write.
TEST(XMLNodeWrite, NamesNoReaderTakesFailAndKeepTheFile) {
    TempDir dir;
    const std::string path = dir.file("names.xml");
    const struct {
        const char* element;
        const char* child;
        const char* attr;
        bool writes;
    } cases[] = {
        {"Tracker_1", "b", "x", true},  {"lens-map.v2", "b:c", "k\xC3\xA9", true},
        {"Tracker 1", "b", "x", false}, {"a", "b/c", "x", false},
        {"a", "b", "my attr", false},   {"a", "b", "x=y", false},
        {"a", "", "x", false},          {"a", "b", "", false},
        {"a", "!--", "x", false},       {"a>b", "c", "x", false},
        {"a", "b\tc", "x", false},      {"a", "b", "q\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " / " + c.child + " / " + c.attr);
        NodePtr root = NewNode(c.element);
        root->AddAttr(c.attr, "1");
        XMLNode* kid = root->AddChild(c.child, "2");
        kid->Release();
        WriteFile(path, "<keep/>\n");
        ASSERT_EQ(root->WriteFile(path.c_str()), c.writes);
        if (!c.writes) {
            EXPECT_EQ(ReadFile(path), "<keep/>\n");
            continue;
        }
        NodePtr back = NewNode();
        ASSERT_TRUE(back->ReadFile(path.c_str()));
        EXPECT_EQ(Canon(back.get()), Canon(root.get()));
        std::string lint;
        EXPECT_EQ(RunCommand("xmllint --noout '" + path + "' 2>&1", &lint), 0) << lint;
    }
    // Inside a document node the root element's names are checked too.
    NodePtr doc = NewNode("xml");
    doc->AddAttr("version", "1.0");
    XMLNode* bad = doc->AddChild("two words", "");
    bad->Release();
    WriteFile(path, "<keep/>\n");
    EXPECT_FALSE(doc->WriteFile(path.c_str()));
    EXPECT_EQ(ReadFile(path), "<keep/>\n");
}

// A file nested deeper than the reader takes could never be read back:
// nothing is written and the file stays as it was, for an element and for
// a document's root element alike.
TEST(XMLNodeWrite, NestingDeeperThanTheReaderTakesFailsAndKeepsTheFile) {
    TempDir dir;
    const std::string path = dir.file("deep.xml");
    for (const bool document : {false, true}) {
        for (const int levels : {XMLNode::kMaxDepth, XMLNode::kMaxDepth + 1, 300000}) {
            SCOPED_TRACE(std::string(document ? "document, " : "element, ") + std::to_string(levels));
            NodePtr top = NewNode(document ? "xml" : "e");
            XMLNode* root = top.get();
            if (document) {
                top->AddAttr("version", "1.0");
                root = top->AddChild("e", "");
                root->Release();
            }
            Chain(root, levels - 1);
            WriteFile(path, "<keep/>\n");
            const bool readable = levels <= XMLNode::kMaxDepth;
            ASSERT_EQ(top->WriteFile(path.c_str()), readable);
            if (!readable) {
                EXPECT_EQ(ReadFile(path), "<keep/>\n");
                continue;
            }
            NodePtr back = NewNode();
            ASSERT_TRUE(back->ReadFile(path.c_str()));
            const XMLNode* e = document ? back->Child(0) : back.get();
            EXPECT_EQ(Height(e), levels);
        }
    }
}

TEST(XMLNodeWrite, UnwritablePathFails) {
    TempDir dir;
    NodePtr n = NewNode("a");
    EXPECT_FALSE(n->WriteFile((dir.path() + "/missing/x.xml").c_str()));
    EXPECT_FALSE(n->WriteFile("/dev/full"));
}

// ---------------------------------------------------------------- peers

const char* kFragments[] = {
    "a",
    "Z9",
    " ",
    "&",
    "<",
    ">",
    "\"",
    "'",
    "\n",
    "\t",
    "\r",
    "x y",
    "&amp;",
    "]]>",
    "\xC3\xA9",
    "\xE2\x82\xAC",
    "\xF0\x9F\x98\x80",
    "\xE6\x97\xA5\xE6\x9C\xAC",
    "0.25",
    "--",
};

std::string RandomText(int maxParts) {
    std::string s;
    int n = static_cast<int>(Rng()() % (maxParts + 1));
    for (int i = 0; i < n; i++) s += kFragments[Rng()() % (sizeof kFragments / sizeof *kFragments)];
    return s;
}

std::string RandomName() {
    static const char* first = "abcXYZ_";
    static const char* rest = "abcxyz019_.-";
    std::string s(1, first[Rng()() % 7]);
    int n = static_cast<int>(Rng()() % 6);
    for (int i = 0; i < n; i++) s += rest[Rng()() % 12];
    return s;
}

void Grow(XMLNode* n, int depth) {
    int nAttrs = static_cast<int>(Rng()() % 4);
    for (int i = 0; i < nAttrs; i++)
        n->AddAttr((RandomName() + "_" + std::to_string(i)).c_str(), RandomText(4).c_str());
    int nKids = depth < 4 ? static_cast<int>(Rng()() % 4) : 0;
    if (nKids == 0) {
        n->value = RandomText(5).c_str();
        return;
    }
    if (Rng()() % 2) n->value = "note";  // mixed content, no white space at its ends
    for (int i = 0; i < nKids; i++) {
        XMLNode* c = n->AddChild(RandomName().c_str(), "");
        Grow(c, depth + 1);
        c->Release();
    }
}

TEST(XMLNodePeers, WrittenTreesPassXmllintAndElementTreeAndReadBack) {
    TempDir dir;
    std::string expected;
    std::vector<std::string> paths;
    for (int t = 0; t < 25; t++) {
        NodePtr tree = NewNode(RandomName().c_str());
        Grow(tree.get(), 0);
        std::string path = dir.file("t" + std::to_string(t) + ".xml");
        ASSERT_TRUE(tree->WriteFile(path.c_str()));
        std::string lint;
        EXPECT_EQ(RunCommand("xmllint --noout '" + path + "' 2>&1", &lint), 0) << lint << ReadFile(path);

        NodePtr back = NewNode();
        ASSERT_TRUE(back->ReadFile(path.c_str())) << ReadFile(path);
        EXPECT_EQ(Canon(back.get()), Canon(tree.get())) << ReadFile(path);
        expected += Canon(tree.get());
        paths.push_back(path);
    }
    std::string script = std::string(kPyCanon) + R"PY(
out = []
for p in sys.argv[1:]:
    canon(ET.parse(p).getroot(), 0, out)
print('\n'.join(out))
)PY";
    EXPECT_EQ(RunPython(script, paths), expected);
}

TEST(XMLNodePeers, ElementTreeOutputReadsIntoTheTree) {
    TempDir dir;
    std::string script = std::string(kPyCanon) + R"PY(
folder = sys.argv[1]
root = ET.Element('calib', {'name': 'caf\u00e9 "q" & <x>', 'lines': 'a\nb\tc', 'unit': 'mm'})
ET.SubElement(root, 'k1', {'v': '0.125'}).text = 'snow \u2603 and \U0001F600 & more'
mid = ET.SubElement(root, 'grid')
mid.text = 'head'
for i in range(3):
    c = ET.SubElement(mid, 'pt', {'i': str(i)})
    c.text = 'x<%d>' % i
    c.tail = 'tail%d' % i
ET.SubElement(root, 'empty')
variants = [('ascii.xml', {}), ('utf8.xml', {'encoding': 'utf-8'}),
            ('decl.xml', {'encoding': 'utf-8', 'xml_declaration': True})]
for name, kw in variants:
    ET.ElementTree(root).write(folder + '/' + name, **kw)
out = []
canon(ET.parse(folder + '/ascii.xml').getroot(), 0, out)
print('\n'.join(out))
)PY";
    std::string expected = RunPython(script, {dir.path()});
    ASSERT_FALSE(expected.empty());
    for (const char* name : {"ascii.xml", "utf8.xml", "decl.xml"}) {
        NodePtr n = NewNode();
        ASSERT_TRUE(n->ReadFile(dir.file(name).c_str())) << name << "\n" << ReadFile(dir.file(name));
        XMLNode* root = n.get();
        if (std::string(name) == "decl.xml") {
            EXPECT_EQ(n->name, "xml");
            ASSERT_EQ(n->ChildCount(), 1);
            root = n->Child(0);
        }
        EXPECT_EQ(Canon(root), expected) << name;
    }
}

// A file another writer made in an 8-bit encoding comes back out as UTF-8,
// the only encoding the writer produces: its declaration must say so, or
// every reader takes each accented letter for two.
TEST(XMLNodePeers, AnEightBitDocumentIsWrittenBackAsUtf8) {
    TempDir dir;
    const std::string made = dir.file("latin1.xml"), back = dir.file("back.xml");
    const char* script = R"PY(
import sys, xml.etree.ElementTree as ET
mode, path = sys.argv[1], sys.argv[2]
if mode == 'make':
    root = ET.Element('lens', {'maker': 'Caf\u00e9 \u00c5'})
    ET.SubElement(root, 'note').text = 'r\u00e9sum\u00e9'
    ET.ElementTree(root).write(path, encoding='iso-8859-1', xml_declaration=True)
else:
    root = ET.parse(path).getroot()
    print(root.get('maker') + '|' + root.find('note').text)
)PY";
    RunPython(script, {"make", made});
    NodePtr doc = NewNode();
    ASSERT_TRUE(doc->ReadFile(made.c_str())) << ReadFile(made);
    ASSERT_TRUE(doc->WriteFile(back.c_str()));
    EXPECT_EQ(RunPython(script, {"read", back}), "Caf\xC3\xA9 \xC3\x85|r\xC3\xA9sum\xC3\xA9\n")
        << ReadFile(back);
    std::string lint;
    EXPECT_EQ(RunCommand("xmllint --noout '" + back + "' 2>&1", &lint), 0) << lint;

    // A document that says UTF-8 keeps its declaration as it was written.
    NodePtr utf8 = MustRead("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a>\xC3\xA9</a>\n");
    EXPECT_EQ(WriteText(utf8.get()), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a>\xC3\xA9</a>\n");
}

}  // namespace
