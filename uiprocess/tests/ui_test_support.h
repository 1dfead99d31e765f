#pragma once
// Shared by the UI process's tests: one toolkit application on Qt's
// offscreen platform, a host-exchange interface answered in the test's own
// process, and a helper that answers the next modal box the code opens.

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "applib/ipc/zvh_host.h"

namespace vantorui_test {

// The process's toolkit application (made on first use, never destroyed
// before exit: the code under test expects one to exist); closing the last
// window does not quit it.
QApplication& App();

// A host whose answers the test sets and whose queries it can read.
class FakeHost : public ZVHHost {
public:
    ZVH::CallContext context;
    std::set<int> features;
    int32_t views = 1;
    int32_t id = 0;
    bool silent = false;
    std::shared_ptr<ZVH::Handle> handle;  // null: no handle
    M_Status takeStatus = eStatus_OK;
    std::vector<QByteArray> taken;  // bytes of every handle given back
    std::vector<std::string> queries;

    const ZVH::CallContext& callContext() const override { return context; }
    bool supportsFeature(ZVH::HostFeatureType f) override {
        queries.push_back("supportsFeature " + std::to_string(int(f)));
        return features.count(int(f)) != 0;
    }
    int32_t viewsCount() override { return views; }
    int32_t hostId() override { return id; }
    bool silentMode() override {
        queries.push_back("silentMode");
        return silent;
    }
    M_Status messageBoxInfo(ZVH::MessageBoxInfo&) override { return eStatus_OK; }
    std::shared_ptr<ZVH::Handle> projectHandle(int32_t) override {
        queries.push_back("projectHandle");
        return handle;
    }
    M_Status setProjectHandle(int32_t, const ZVH::Handle& h) override {
        taken.push_back(h.bytes());
        return takeStatus;
    }
    M_Status enterModal() override { return eStatus_OK; }
    M_Status exitModal() override { return eStatus_OK; }
    std::shared_ptr<ZVH::PT::Suite> pointTrackingSuite() override { return nullptr; }
};

// What the next modal box showed, and what the helper did to it.
struct BoxSeen {
    bool shown = false;
    QString title, text, informative;
    QStringList buttons;
};

// Answers the next modal box while the answerer lives: ticks its check box
// when tick, then clicks the button whose text is button (no such button:
// closes it without one).
class BoxAnswerer {
public:
    BoxAnswerer(const QString& button, bool tick);
    ~BoxAnswerer();
    const BoxSeen& seen() const { return seen_; }

private:
    QTimer* timer_;
    BoxSeen seen_;
};

}  // namespace vantorui_test
