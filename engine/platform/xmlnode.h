#pragma once
// XMLNode: the engine's small XML document model. A reference-counted tree of
// elements (name, text value, ordered attributes, ordered children) with a
// hand-written reader and a writer that indents by two spaces. It knows
// elements, double-quoted attributes, character entities, the XML declaration,
// comments and a pass-through for other "<!" items; nothing else.

#include <cstdio>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"

// In a namespace of its own: a process may load other libraries with a
// global XMLNode class (DCMTK's ofstd comes with OpenImageIO), and the
// engine library of the tests and benchmarks exports every name, so the
// two classes' functions would take each other's place.
namespace corvex {

class XMLNode {
public:
    // Deeper element nesting than this makes the read fail instead of
    // exhausting the stack.
    static constexpr int kMaxDepth = 256;

    XMLNode() = default;
    XMLNode(const char* name, const char* value);
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;

    // Reference counting: a new node holds one reference; Release destroys the
    // node (releasing its children) when the count falls to 0 or below.
    void AddRef() { ++refCount; }
    void Release();

    // Children (indices are 0-based; out-of-range indices are the caller's error).
    int ChildCount() const { return children.Count(); }
    XMLNode* Child(int index) const { return children[index]; }
    void AddChild(XMLNode* node);
    // The new child comes back holding an extra reference for the caller; null
    // when out of memory.
    XMLNode* AddChild(const char* name, const char* value);
    void InsertChild(int index, XMLNode* node);
    void SetChild(int index, XMLNode* node);
    void DeleteChild(int index);
    int FindChild(const char* name) const;
    void GetChildName(int index, RString& out) const;
    void GetChildValue(int index, RString& out) const;
    void GetChildPair(int index, RString& nameOut, RString& valueOut) const;

    // Attributes: kept in insertion order; equal names may repeat.
    int AttrCount() const { return attrNames.Count(); }
    const RString& AttrName(int index) const { return *attrNames[index]; }
    const RString& AttrValue(int index) const { return *attrValues[index]; }
    void AddAttr(const char* name, const char* value);
    void AddAttr(const char* name, int value);
    void AddAttr(const char* name, double value);
    void InsertAttr(int index, const char* name, const char* value);
    void DeleteAttr(int index);
    int FindAttr(const RString& name) const;
    bool FindAttr(const RString& name, RString& valueOut) const;
    // Depth first, this node first: the first node whose first attribute named
    // name has exactly that value; null when none.
    XMLNode* FindNestedAttrVal(const RString& name, const RString& value);

    // Copies texts, appends copies of source's attributes and deep copies of its
    // children. 0 when memory ran out: this node is then as it was.
    int CloneFrom(const XMLNode* source);

    bool ReadFile(const char* path);
    // A node named "xml" is a document: written only when it holds exactly
    // one element, else false and the file untouched. The file is always
    // UTF-8, and a declared encoding other than UTF-8 is written as "UTF-8".
    // An unnamed node (a document read without a declaration) is written as
    // its declaration text and its one element; false without exactly one
    // element, or with attributes.
    bool WriteFile(const char* path);

    // Reader steps. Each reads from the current position of f; 1 on success.
    // depth counts the elements open around the content being read (0 for the
    // document itself).
    int ReadContent(FILE* f, int depth = 0);
    int ReadAttrs(FILE* f, int depth = 1);
    int ReadOneAttr(FILE* f);
    int ReadDeclar(FILE* f);
    int ReadDocType(FILE* f);
    int CheckEndTag(FILE* f);
    // After "&": appends the decoded entity to out.
    static void ReadEntity(FILE* f, RString& out);

    // Writer steps.
    static RString ReplaceEntities(const char* text, bool inAttribute = false);
    void WriteTag(FILE* f, int indent) const;
    void WriteOneAttr(FILE* f, int index) const;

    RString declar;  // "<!...>" items met inside this node, joined by "><!"
    RString name;
    RString value;  // all direct character data, entities decoded
    Tab<RString*> attrNames;
    Tab<RString*> attrValues;
    Tab<XMLNode*> children;  // each holds one reference
    int refCount = 1;

private:
    ~XMLNode();
    void AppendAttr(int index, const char* name, const char* value);
};

}  // namespace corvex

using corvex::XMLNode;
