#pragma once
// A graph-editor window stand-in that owns the error caches, and a
// configurable node class for the tests of the tree's base behaviour.

#include <memory>
#include <string>
#include <vector>

#include "engine/grapheditor/channel_node.h"
#include "engine/grapheditor/error_data.h"
#include "engine/grapheditor/gredit.h"

namespace corvex::test {

class TestEditor : public Gredit {
public:
    explicit TestEditor(CvxI* app) : app(app), curve(app), cache(app) {}
    CvxI* App() const override { return app; }
    int CurrentView() const override { return view; }
    ErrorCurve* GetErrorCurve() override { return &curve; }
    TkErrorCache* GetTkErrorCache() override { return &cache; }

    CvxI* app;
    int view = 0;
    ErrorCurve curve;
    TkErrorCache cache;
};

// What one test node is: its place in the store, its channels and children.
struct NodeSpec {
    std::string name = "node";
    int flags = 0;
    int nodeClass = -1, index = -1, kind = 255;  // nodeClass -1: no store place
    int nChannel = 0;
    unsigned present = ~0u;  // bit n: channel n is present
    int drawnDefault = -1;
    int selected = 0;
    ShInt shot = -1;
    std::vector<NodeSpec> kids;
};

class TestNode : public ChannelNode {
public:
    TestNode(Gredit* e, const NodeSpec& s) : ChannelNode(e), spec(s) {}
    void GetName(RString& out) override { out = spec.name.c_str(); }
    int Flags() override { return spec.flags; }
    int IsSelected() override { return spec.selected; }
    int ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) override {
        if (spec.nodeClass < 0) return 0;
        kind = spec.kind;
        nodeClass = spec.nodeClass;
        index = spec.index;
        sub = -1;
        return 1;
    }
    int NChannel() override { return spec.nChannel; }
    int IsChannelPresent(int ch) override { return ch >= 0 && ch < 32 && ((spec.present >> ch) & 1u); }
    int DefaultChannelDrawn() override { return spec.drawnDefault; }
    int NChild() override { return static_cast<int>(spec.kids.size()); }
    ChannelNode* NewChild(int i) override {
        made++;
        return new TestNode(editor, spec.kids[i]);
    }
    ShInt GetShot() override { return spec.shot; }
    TestNode* Kid(int i) { return static_cast<TestNode*>(Child(i)); }

    NodeSpec spec;
    int made = 0;
};

}  // namespace corvex::test
