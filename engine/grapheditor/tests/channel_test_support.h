#pragma once
// What the node tests share: reading the channel records a node hands out,
// and a fresh scene of one 30-frame shot with an editor stand-in.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/grapheditor/channel_data.h"
#include "engine/grapheditor/tests/node_fixture.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {

inline void Free(Tab<ChannelData*>& d) {
    for (ChannelData* c : d) delete c;
    d.ZeroCount();
}

// Channel ch's value at frame f and its mark; mark -1 when no record has it.
inline std::pair<double, int> At(const Tab<ChannelData*>& d, int ch, int f) {
    for (const ChannelData* c : d)
        if (c->channel == ch) {
            double v = 0;
            int m = c->GetValue(f, v);
            return {v, m};
        }
    return {0, -1};
}

inline std::vector<std::string> Ids(const Tab<ChannelData*>& d) {
    std::vector<std::string> v;
    for (const ChannelData* c : d) v.push_back(c->shortId);
    return v;
}

class EditorSceneTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetShotEnd(0, 29);
        app->SetShotFrameCount(0, 30);
        editor = std::make_unique<TestEditor>(app);
    }
    void TearDown() override {
        editor.reset();
        FreshSceneTest::TearDown();
    }
    std::unique_ptr<TestEditor> editor;
};

}  // namespace corvex::test
