/*
 * Checks the export of layer tracking data to a host by recording each point or surface the host
 * is handed. Most tests describe host tracks in a fake suite, run the export through a real
 * adapter over a one-layer project, then compare the recorded hand-overs with positions worked out
 * from the layer's keyed corners. The host's context, the suite's entries and the project's mode
 * have to be set before the export runs, since it reads them as it goes. Another test puts a real
 * channel between a host thread and the UI side, to see an absurd track count refused, and the
 * last checks the bounds of a surface record.
 */
#include "uiprocess/tracking_export.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <thread>

#include "applib/flnt_project_manager.h"
#include "applib/ipc/ipc_host.h"
#include "applib/ipc/ipc_test_host.h"
#include "applib/ipc/ipc_wire.h"
#include "applib/kq_callbacks.h"
#include "uiprocess/interactive_host.h"
#include "uiprocess/tests/ui_test_support.h"

namespace {

struct HandedOver {
    int32_t track;
    bool surface;
    int32_t id;
    double frame;
    double x, y;  // the centre, or the first corner of a surface
};

class FakeTrack : public ZVH::PT::Track {
public:
    FakeTrack(int32_t v, uint32_t layer, bool surface) : v_(v), layer_(layer), surface_(surface) {}
    int32_t version() const override { return v_; }
    uint32_t layerId() const override { return layer_; }
    bool isActive() const override { return true; }
    // A track of version 1 denies having a surface whatever the flag says.
    bool hasSurface() const override { return v_ >= 2 && surface_; }

private:
    int32_t v_;
    uint32_t layer_;
    bool surface_;
};

// The position in entries is the track number the export passes back, so a test can tell from a
// record which entry it was made for.
class FakeSuite : public ZVH::PT::Suite {
public:
    struct Entry {
        std::shared_ptr<FakeTrack> track;
        bool hasRange;
        double first, last;
    };
    int32_t v = 2;
    std::vector<Entry> entries;
    std::vector<HandedOver> handed;

    int32_t version() override { return v; }
    int32_t trackCount() override { return int32_t(entries.size()); }
    std::shared_ptr<ZVH::PT::Track> track(int32_t i) override {
        // An index out of range gives null here, while frameRange throws through at().
        return i >= 0 && i < trackCount() ? entries[std::size_t(i)].track : nullptr;
    }
    bool frameRange(int32_t i, double& first, double& last) override {
        const Entry& e = entries.at(std::size_t(i));
        // The bounds are filled in even when the answer is false, so only the return value tells
        // that a track has no range.
        first = e.first;
        last = e.last;
        return e.hasRange;
    }
    M_Status setPointData(int32_t i, int32_t, const ZVH::PT::PointData& p, double frame) override {
        handed.push_back({i, false, p.id(), frame, p.x(), p.y()});
        return eStatus_OK;
    }
    M_Status setSurfaceData(int32_t i, int32_t, const ZVH::PT::SurfaceData& s, double frame) override {
        // Point 0 is the corner the fixture keys at (f, 2f), which lets a test read the source
        // frame back from x.
        handed.push_back({i, true, s.id(), frame, s.point(0).x(), s.point(0).y()});
        return eStatus_OK;
    }
};

class SuiteHost : public vantorui_test::FakeHost {
public:
    // FakeHost answers null for the suite; this one is held here so that a test can fill it before
    // the export and read it afterwards.
    std::shared_ptr<FakeSuite> suite = std::make_shared<FakeSuite>();
    std::shared_ptr<ZVH::PT::Suite> pointTrackingSuite() override { return suite; }
};

class TrackingExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both this mode and effect context 2 are needed for an export; changing either one makes
        // it hand over nothing.
        host.context.callMode = ZVH::HostCallMode::GetTrackingData;
        host.context.effectContext = 2;
        // Layer 3 keyed on frames 0-9, its bottom-left corner at (f, 2f).
        auto layer = boost::make_shared<FLNT_Layer>(3, "Sign");
        for (int f = 0; f < 10; ++f)
            layer->surface().setCorners(f, {double(f), 2.0 * f}, {f + 10.0, 0}, {0, 10}, {10, 10});
        pm->selectionManager().layerRoot().addLayer(layer);
        adapter.setPM(pm);
    }
    // The list returned is the suite's own and is not cleared first, so a second export in one
    // test adds to the records of the first.
    std::vector<HandedOver>& Export() {
        VantorUI::exportTrackingData(adapter, nullptr);
        return host.suite->handed;
    }
    // Declared before adapter, which is built on a reference to it and so must be destroyed first.
    SuiteHost host;
    std::shared_ptr<FLNT_ProjectManager> pm = std::make_shared<FLNT_ProjectManager>();
    GUI::KestrelInteractiveHost adapter{host, KQ::callbacks()};
};

TEST_F(TrackingExportTest, SurfacesFrameByFrameForTheTracksLayer) {
    host.suite->entries = {{std::make_shared<FakeTrack>(2, 3, true), true, 0, 9},
                           {std::make_shared<FakeTrack>(2, 99, true), true, 0, 9}};  // no such layer: skipped
    const auto& h = Export();
    ASSERT_EQ(h.size(), 10u);
    for (int f = 0; f < 10; ++f) {
        EXPECT_EQ(h[std::size_t(f)].track, 0);
        EXPECT_TRUE(h[std::size_t(f)].surface);
        EXPECT_EQ(h[std::size_t(f)].id, 3);
        EXPECT_EQ(h[std::size_t(f)].frame, double(f));
        EXPECT_EQ(h[std::size_t(f)].x, double(f));
        EXPECT_EQ(h[std::size_t(f)].y, 2.0 * f);
    }
}

TEST_F(TrackingExportTest, FieldModeHandsOverEveryField) {
    // Each frame now counts as two fields, so the layer's keyed frames 0-9 answer to the host's
    // 0-19.
    pm->setFieldMode(true);
    // The host counts fields: a 10-frame track is fields 0-19.
    host.suite->entries = {{std::make_shared<FakeTrack>(2, 3, false), true, 0, 19}};
    const auto& h = Export();
    ASSERT_EQ(h.size(), 20u);
    EXPECT_FALSE(h[0].surface);
    EXPECT_EQ(h[19].frame, 19.0);
}

TEST_F(TrackingExportTest, EachRecordGoesToTheFrameItWasTakenAt) {
    // The layer spans less than the host's track: what is handed over starts
    // where the layer does, and every record keeps its own frame.
    struct Case {
        const char* what;
        double first, last;
        // The layer's in and out points, in project frames even when first and last count fields.
        // In the last case, frames 7 to 9 become fields 14 to 18: twice 7 up to twice 9.
        std::uint32_t in, out;
        bool fields;
        std::vector<double> frames;  // the host's frame (or field) of each hand-over
    } cases[] = {
        {"the layer starts after the track", 0, 9, 3, 9, false, {3, 4, 5, 6, 7, 8, 9}},
        {"the track starts before frame 0", -4, 5, 0, 9, false, {0, 1, 2, 3, 4, 5}},
        {"the layer ends before the track", 2, 9, 0, 6, false, {2, 3, 4, 5, 6}},
        {"fields, the layer starts after the track", 0, 19, 7, 9, true, {14, 15, 16, 17, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pm->setFieldMode(c.fields);
        pm->selectionManager().findLayer(3, false)->setInOutPoints(c.in, c.out);
        // The fixture is shared by all cases, so records of the previous one would otherwise be
        // counted again.
        host.suite->handed.clear();
        host.suite->entries = {{std::make_shared<FakeTrack>(2, 3, true), true, c.first, c.last}};
        const auto& h = Export();
        ASSERT_EQ(h.size(), c.frames.size());
        for (std::size_t k = 0; k < h.size(); ++k) {
            EXPECT_EQ(h[k].frame, c.frames[k]) << k;
            // The bottom-left corner is (f, 2f) at frame f.
            const double f = c.fields ? std::floor(c.frames[k] / 2) : c.frames[k];
            // An odd field falls between two frames, so only even ones have a keyed corner to
            // compare with: field 14 is frame 7, at (7, 14).
            if (!c.fields || std::fmod(c.frames[k], 2.0) == 0) {
                EXPECT_EQ(h[k].x, f) << k;
                EXPECT_EQ(h[k].y, 2.0 * f) << k;
            }
        }
    }
}

TEST_F(TrackingExportTest, AVersionOneSuiteGetsCentresOnly) {
    host.suite->v = 1;
    // The track itself is version 3 with a surface, so it is the suite's version that rules
    // surfaces out.
    host.suite->entries = {{std::make_shared<FakeTrack>(3, 3, true), true, 2, 4}};
    const auto& h = Export();
    ASSERT_EQ(h.size(), 3u);
    for (const auto& o : h) EXPECT_FALSE(o.surface);
    // The centre of frame 2: the mean of (2, 4), (12, 0), (0, 10), (10, 10).
    EXPECT_DOUBLE_EQ(h[0].x, 6.0);
    EXPECT_DOUBLE_EQ(h[0].y, 6.0);
}

TEST_F(TrackingExportTest, NothingWithoutARangeOrForAnotherCall) {
    host.suite->entries = {{std::make_shared<FakeTrack>(2, 3, true), false, 0, 9}};
    EXPECT_TRUE(Export().empty());
    // Each step restores the condition before it and breaks another, so every empty result has a
    // single cause.
    host.suite->entries[0].hasRange = true;
    host.context.effectContext = 1;
    EXPECT_TRUE(Export().empty());
    host.context.effectContext = 2;
    host.context.callMode = ZVH::HostCallMode::ShowUI;
    EXPECT_TRUE(Export().empty());
}

TEST_F(TrackingExportTest, AStoppedExportIsCancelledBeforeItsTrack) {
    host.suite->entries = {{std::make_shared<FakeTrack>(2, 3, true), true, 0, 9}};
    // The request is already pending when the export starts, so the exception must come before the
    // first hand-over.
    pm->progressDialog().requestCancel();
    try {
        Export();
        FAIL() << "no exception";
    } catch (const Foliant::PluginHost::StatusException& e) {
        EXPECT_EQ(e.status(), 1);
        EXPECT_EQ(e.message(), "Operation cancelled");
    }
    EXPECT_TRUE(host.suite->handed.empty());
}

// A host that answers every query at once but claims more point tracks than
// any project could follow: one round trip a track would keep the UI busy
// for hours (and the adapter's list growing), so the claim is refused as a
// broken host before any track is asked for.
TEST(HostTracks, AClaimOfEveryPossibleTrackIsRefusedAtOnce) {
    using IPC::wire::Kind;
    using IPC::wire::QueryKind;
    struct Case {
        const char* what;
        std::function<void(Foliant::KestrelHost&)> walk;
    };
    // Both routes read the host's track count, and each has to refuse it by itself.
    const Case cases[] = {
        {"the adapter's track list", [](Foliant::KestrelHost& a) { (void)a.pointTracks(); }},
        {"the tracking export", [](Foliant::KestrelHost& a) { VantorUI::exportTrackingData(a, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = IPC::Testing::uniqueChannelName("tracks");
        IPC::Channel channel(name, IPC::CLIENT_ROLE, {4096, 4096});
        IPC::Host ui(name, channel.sizes());
        ui.setAnswerTimeoutMs(2000);
        ZVH::CallContext context;
        context.callMode = ZVH::HostCallMode::GetTrackingData;
        context.effectContext = 2;
        IPC::wire::Writer call(Kind::Call, 1);
        IPC::wire::writeContext(call, context);
        // The call is queued before the session starts, so the session finds it waiting.
        channel.sendMessage(IPC::Buffer(call.take()), true);
        std::atomic<bool> done{false};
        std::atomic<int> tracksAsked{0};
        std::thread host([&] {
            // Gives up after 8 s: closing the channel ends a walk still going.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
            std::string m;
            // A receive that brings nothing comes back here, so the thread notices done or the
            // deadline without needing a message.
            while (!done && std::chrono::steady_clock::now() < until) {
                if (!channel.receiveMessage(20, m)) continue;
                IPC::wire::Reader r(m);
                if (r.kind() != Kind::Query) continue;
                const auto kind = QueryKind(r.u8());
                // The answer carries the sequence number of its query and repeats the query's kind
                // ahead of the values.
                IPC::wire::Writer a(Kind::Answer, r.seq());
                a.u8(uint8_t(kind));
                switch (kind) {
                    case QueryKind::SuiteVersion:
                        a.i32(2);
                        break;
                    case QueryKind::TrackCount:
                        a.i32(INT32_MAX);
                        break;
                    case QueryKind::Track:
                        (void)r.i32();
                        ++tracksAsked;
                        // Tracks get a proper answer, so a walk that did ask would carry on and
                        // show in the count and the time.
                        a.boolean(true).i32(2).u32(3).boolean(true).boolean(false).optText(std::nullopt);
                        break;
                    case QueryKind::FrameRange:
                        (void)r.i32();
                        a.boolean(false).f64(0).f64(0);
                        break;
                    default:
                        a.boolean(false);
                        break;
                }
                channel.sendMessage(IPC::Buffer(a.take()), true);
            }
            channel.close();
        });
        std::string refused;
        // Stays zero if the callback never runs, which would pass the time limit; the check on the
        // refusal text catches that case.
        std::chrono::steady_clock::duration took{};
        const bool ok = ui.execIPCSession(
            [&](ZVHHost& h) {
                auto pm = std::make_shared<FLNT_ProjectManager>();
                // Gives the export a layer to work on, so an empty project cannot be why no track
                // is asked for.
                pm->selectionManager().layerRoot().addLayer(boost::make_shared<FLNT_Layer>(3, "Sign"));
                GUI::KestrelInteractiveHost adapter{h, KQ::callbacks()};
                adapter.setPM(pm);
                // Timed from here so that building the project and the adapter is left out.
                const auto t0 = std::chrono::steady_clock::now();
                try {
                    c.walk(adapter);
                } catch (const std::exception& e) {
                    refused = e.what();
                }
                took = std::chrono::steady_clock::now() - t0;
                // The exception was swallowed above and success is reported, so the failure
                // expected of the session comes from its own record of the broken host, not from
                // this callback.
                return true;
            },
            {});
        // Set before the join, which would otherwise wait for the thread's deadline to pass.
        done = true;
        host.join();
        EXPECT_LT(took, std::chrono::seconds(2));
        EXPECT_EQ(tracksAsked.load(), 0);
        EXPECT_NE(refused.find("2147483647 point tracks"), std::string::npos) << refused;
        // A broken host ends the session.
        EXPECT_FALSE(ok);
        EXPECT_NE(ui.failure().find("2147483647 point tracks"), std::string::npos) << ui.failure();
    }
}

TEST(SurfaceRecord, OnlyItsFivePoints) {
    std::array<double, 10> xy{};
    // Point i takes values 2i and 2i + 1, so the centre's x of 8 is point 4 and the top right's y
    // of 7 is point 3. Valid indexes run from 0 to 4, and the throws are tried just outside both
    // ends.
    for (int i = 0; i < 10; ++i) xy[std::size_t(i)] = i;
    const PointTracking::SurfaceData s(7, xy);
    EXPECT_EQ(s.point(ZVH::Surface::CENTRE).x(), 8.0);
    EXPECT_EQ(s.point(ZVH::Surface::TOP_RIGHT).y(), 7.0);
    EXPECT_THROW(s.point(5), std::out_of_range);
    EXPECT_THROW(s.point(-1), std::out_of_range);
}

}  // namespace
