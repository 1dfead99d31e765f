#pragma once
// Two small bindings: XML node trees (CvxXMLNodeThing, a reference on one
// node of a tree, so that bindings of one node see each other's changes)
// and a shot's five colour curves (CvxKurveListThing and CvxKurveThing, by
// shot index and channel).

#include "engine/bindings/binding_thing.h"
#include "engine/platform/xmlnode.h"
#include "engine/script/fzlref.h"

class CvxXMLNodeThing : public FzlRef {
public:
    // Takes a reference of its own on node (which may be null).
    CvxXMLNodeThing(Fizlet* f, int line, XMLNode* node);
    ~CvxXMLNodeThing() override;

    FzlRef* Clone() override { return new CvxXMLNodeThing(fizlet, line, node); }
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlObject; }
    const char* ClassName() override { return "CvxXMLNode"; }
    void Name(char* buf, int size) override;
    double Compare(FzlRef* other) override;
    FzlRef* Attr(const char* name, int line) override;
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

    // The node with a new reference for the caller; null when none.
    XMLNode* GetXML();

    XMLNode* node;
};

// The binding of the engine instance's clip XML tree (made empty when the
// instance has none); null without an instance.
FzlRef* MakeClipXMLBinding(Fizlet* f, int line);
// Makes the node of an XML binding the instance's clip XML tree; 0 when v is
// no XML binding (or there is no instance).
int SetClipXML(Fizlet* f, FzlRef* v);
// The nodes looked at, over the process, by the check that a node placed
// under another does not hold it: the check's work, which tests bound.
uint64_t XMLPlacementVisits();

class CvxKurveListThing : public CvxEntityListThing {
public:
    CvxKurveListThing(Fizlet* f, int line, int shot);
    FzlRef* Clone() override { return new CvxKurveListThing(fizlet, line, idx[0]); }
    int Count() override { return 5; }
    FzlRef* Elem(int i, int line) override;

protected:
    FzlRef* MakeElem(int i, int line) override;
};

class CvxKurveThing : public CvxBindingThing {
public:
    CvxKurveThing(Fizlet* f, int line, int shot, int channel);
    FzlRef* Clone() override { return new CvxKurveThing(fizlet, line, idx[0], idx[1]); }
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
};
