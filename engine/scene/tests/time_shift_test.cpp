#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/bare_scene.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::AddBareShot;
using corvex::test::BareSceneTest;

// Lists of every storage kind on shot 0, at attributes of their own kinds.
constexpr int kList = 33, kAreal = 36, kKeys = 90, kLocks = 102, kOnOff = 120, kDeep = 121;
constexpr int kArealBytes = 1572;
constexpr int32_t kKeyBits = 0x00FFF000;

class TimeShiftTest : public BareSceneTest {
protected:
    void SetUp() override {
        BareSceneTest::SetUp();
        shot = AddBareShot(*app, "", 100);
        GenKey dflt{};
        int32_t zero = 0;
        ASSERT_TRUE(app->SetList(kTypeInt, &zero, 4, 1, shot, kList));
        ASSERT_TRUE(app->SetList(kTypeGenKey, &dflt, sizeof dflt, 1, shot, kKeys));
        ASSERT_TRUE(app->SetList(kTypeInt, &zero, 4, 1, shot, kLocks));
        ASSERT_TRUE(app->SetList(kTypeEnableKey, &zero, 4, 1, shot, kOnOff));
        ASSERT_TRUE(app->Sprout(1, shot, kDeep));
        ASSERT_TRUE(app->SetList(kTypeGenKey, &dflt, sizeof dflt, 1, shot, kDeep, 2));
        std::vector<unsigned char> rec(kArealBytes, 0);
        *reinterpret_cast<int32_t*>(rec.data()) = -1;
        ASSERT_TRUE(app->SetList(kTypeArealMap, rec.data(), kArealBytes, 1, shot, kAreal));
    }
    void PutKeys(int a, int sub, const std::vector<GenKey>& keys) {
        for (size_t e = 0; e < keys.size(); ++e) {
            if (sub < 0)
                ASSERT_TRUE(app->Set(kTypeGenKey, &keys[e], sizeof(GenKey), 1, shot, a, int(e)));
            else
                ASSERT_TRUE(app->Set(kTypeGenKey, &keys[e], sizeof(GenKey), 1, shot, a, sub, int(e)));
        }
    }
    std::vector<GenKey> Keys(int a, int sub = -1) {
        std::vector<GenKey> out;
        int n = sub < 0 ? app->GetCount(1, shot, a) : app->GetCount(1, shot, a, sub);
        for (int e = 0; e < n; ++e) {
            GenKey k{};
            if (sub < 0)
                app->Get(kTypeGenKey, &k, sizeof k, 1, shot, a, e);
            else
                app->Get(kTypeGenKey, &k, sizeof k, 1, shot, a, sub, e);
            out.push_back(k);
        }
        return out;
    }
    std::vector<uint32_t> Words(int a) {
        std::vector<uint32_t> out;
        for (int e = 0; e < app->GetCount(1, shot, a); ++e) {
            uint32_t w = 0;
            app->Get(kTypeInt, &w, 4, 1, shot, a, e);
            out.push_back(w);
        }
        return out;
    }
    void PutWords(int a, int type, const std::vector<uint32_t>& words) {
        for (size_t e = 0; e < words.size(); ++e)
            ASSERT_TRUE(app->Set(type, &words[e], 4, 1, shot, a, int(e)));
    }
    std::string Dump() { return std::string(app->DumpText()); }
    ShInt shot = -1;
};

GenKey K(int frame, double v, int type = 0) { return GenKey{{v, 0, 0}, frame, type}; }

TEST_F(TimeShiftTest, ChannelKeys) {
    for (int sub : {-1, 2}) {
        int a = sub < 0 ? kKeys : kDeep;
        PutKeys(a, sub, {K(0, 2.0, 3), K(10, 12.0)});
        if (sub < 0)
            app->TimeShiftGenKey(1, shot, a, 5);
        else
            app->TimeShiftGenKey5(1, shot, a, sub, 5);
        std::vector<GenKey> k = Keys(a, sub);
        ASSERT_EQ(k.size(), 3u);
        EXPECT_EQ(k[0].frame, 0);
        EXPECT_EQ(k[1].frame, 5);
        EXPECT_EQ(k[2].frame, 15);
        EXPECT_EQ(k[1].v[0], 2.0);
        EXPECT_EQ(k[1].type, 3);

        // Back by 5, then cut 5 more: the value held at old frame 5 of the
        // two-key curve is keyed at the new start.
        if (sub < 0) {
            app->TimeShiftGenKey(1, shot, a, -5);
            app->TimeShiftGenKey(1, shot, a, -5);
        } else {
            app->TimeShiftGenKey5(1, shot, a, sub, -5);
            app->TimeShiftGenKey5(1, shot, a, sub, -5);
        }
        k = Keys(a, sub);
        ASSERT_EQ(k.size(), 2u);
        EXPECT_EQ(k[0].frame, 0);
        EXPECT_EQ(k[1].frame, 5);
        EXPECT_DOUBLE_EQ(k[0].v[0], 7.0);  // linear between two keys
        EXPECT_EQ(k[1].v[0], 12.0);
    }
    // An empty channel stays empty.
    app->Delete(10, 1, shot, kKeys, 0);
    app->TimeShiftGenKey(1, shot, kKeys, -5);
    EXPECT_EQ(app->GetCount(1, shot, kKeys), 0);
}

TEST_F(TimeShiftTest, OnOffKeys) {
    struct Case {
        int backward, n;
        std::vector<uint32_t> want;
    } cases[] = {
        {0, -4, {BinKeyWord(0, 1), BinKeyWord(4, 0)}},
        {1, -4, {BinKeyWord(4, 0)}},
        {0, -2, {BinKeyWord(0, 1), BinKeyWord(6, 0)}},
        {1, -2, {BinKeyWord(0, 1), BinKeyWord(6, 0)}},
        {0, -9, {BinKeyWord(0, 0)}},
        {0, 5, {BinKeyWord(7, 1), BinKeyWord(13, 0)}},
    };
    for (const Case& c : cases) {
        app->Delete(10, 1, shot, kOnOff, 0);
        PutWords(kOnOff, kTypeEnableKey, {BinKeyWord(2, 1), BinKeyWord(8, 0)});
        app->TimeShiftEnableKey(1, shot, kOnOff, c.n, c.backward);
        EXPECT_EQ(Words(kOnOff), c.want) << c.n << " backward " << c.backward;
    }
}

TEST_F(TimeShiftTest, AxisLocks) {
    PutWords(kLocks, kTypeInt, {kKeyBits | 5, 5, 7, 7});
    app->TimeShiftAxisLocks(1, shot, kLocks, 2);
    EXPECT_EQ(Words(kLocks), (std::vector<uint32_t>{kKeyBits | 5, 5, 5, 5, 7, 7}));
    app->TimeShiftAxisLocks(1, shot, kLocks, -4);
    EXPECT_EQ(Words(kLocks), (std::vector<uint32_t>{kKeyBits | 7, 7}));
    app->TimeShiftAxisLocks(1, shot, kLocks, -9);
    EXPECT_TRUE(Words(kLocks).empty());
}

TEST_F(TimeShiftTest, ListsAndArealMaps) {
    PutWords(kList, kTypeInt, {1, 2, 3});
    app->TimeShiftList(1, shot, kList, 2);
    EXPECT_EQ(Words(kList), (std::vector<uint32_t>{0, 0, 1, 2, 3}));
    app->TimeShiftList(1, shot, kList, -3);
    EXPECT_EQ(Words(kList), (std::vector<uint32_t>{2, 3}));
    app->TimeShiftList(1, shot, kList, -7);
    EXPECT_TRUE(Words(kList).empty());
    app->TimeShiftList(1, shot, kList, 4);  // an empty list gets nothing
    EXPECT_TRUE(Words(kList).empty());

    std::vector<unsigned char> rec(kArealBytes, 9);
    for (int32_t frame : {-1, 1, 3, 98}) {
        *reinterpret_cast<int32_t*>(rec.data()) = frame;
        app->Set(kTypeArealMap, rec.data(), kArealBytes, 1, shot, kAreal, app->GetCount(1, shot, kAreal));
    }
    app->TimeShiftAreal(shot, kAreal, 1, 100);
    std::vector<int32_t> frames;
    for (int e = 0; e < app->GetCount(1, shot, kAreal); ++e) {
        app->Get(kTypeArealMap, rec.data(), kArealBytes, 1, shot, kAreal, e);
        frames.push_back(*reinterpret_cast<int32_t*>(rec.data()));
        if (e > 0) {
            EXPECT_EQ(rec[100], 9);  // the rest of the record is kept
        }
    }
    EXPECT_EQ(frames, (std::vector<int32_t>{-1, -1, 2, 4, 99}));
}

TEST_F(TimeShiftTest, ForwardThenBackGivesTheSameDocument) {
    PutKeys(kKeys, -1, {K(0, 2.0), K(10, 12.0), K(20, 1.0, kKeyCorner)});
    PutKeys(kDeep, 2, {K(0, 1.0), K(3, 4.0)});
    PutWords(kOnOff, kTypeEnableKey, {BinKeyWord(0, 1), BinKeyWord(8, 0), BinKeyWord(12, 1)});
    PutWords(kLocks, kTypeInt, {kKeyBits | 3, 3, 3 | 0x1000, 1});
    PutWords(kList, kTypeInt, {4, 5, 6});
    std::vector<unsigned char> rec(kArealBytes, 1);
    *reinterpret_cast<int32_t*>(rec.data()) = 4;
    app->Set(kTypeArealMap, rec.data(), kArealBytes, 1, shot, kAreal, 0);
    std::string before = Dump();
    for (int n : {5, -5}) {
        app->TimeShiftGenKey(1, shot, kKeys, n);
        app->TimeShiftGenKey5(1, shot, kDeep, 2, n);
        app->TimeShiftEnableKey(1, shot, kOnOff, n, 0);
        app->TimeShiftAxisLocks(1, shot, kLocks, n);
        app->TimeShiftList(1, shot, kList, n);
        app->TimeShiftAreal(shot, kAreal, n, 100);
        if (n > 0) {
            EXPECT_NE(Dump(), before);
        }
    }
    EXPECT_EQ(Dump(), before);
}

// A whole shot: a tracker, the camera's axis locks, blips, a note and the
// key selection, every frame-timed store written directly.
class ShotTimeShiftTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        UndoSuspender quiet(app);
        app->SetShotFrameCount(0, 100);
        app->SetShotEnd(0, 99);
        // The camera's seed path and field of view cover the longer shot.
        app->CalcPathSpline(cam, 1, 0);
        app->CalcFOVSpline(cam, 1, 0);
        t = corvex::test::AddTestTracker(*app, cam);
        app->Delete(100, 2, t, kTkEnable, 0);
        PutWords(2, t, kTkEnable, kTypeEnableKey, {BinKeyWord(2, 1), BinKeyWord(8, 0)});
        GenKey dflt{};
        app->SetList(kTypeGenKey, &dflt, sizeof dflt, 2, t, kTkWeight);
        app->Set(kTypeGenKey, &KW0, sizeof KW0, 2, t, kTkWeight, 0);
        app->Set(kTypeGenKey, &KW10, sizeof KW10, 2, t, kTkWeight, 1);
        app->Delete(100, 2, t, kTkKeys, 0);
        for (int f : {3, 7}) {
            TrackKey k{f, 0.25f * f, -0.5f};
            app->Set(kTypeSnsKey, &k, sizeof k, 2, t, kTkKeys, app->GetCount(2, t, kTkKeys));
        }
        TrackHist h{};
        for (int f = 0; f < 10; ++f) {
            h.status = uint32_t(f + 1);
            app->Set(kTypeSnsHist, &h, sizeof h, 2, t, kTkHistory, f);
        }
        app->SetI(4, 2, t, kTkBlipFrame);
        int32_t zero = 0;
        app->SetList(kTypeInt, &zero, 4, 3, cam, 41);
        PutWords(3, cam, 41, kTypeInt, {kKeyBits | 1, 1, 3, 3, 3, 3, 7});
        app->Sprout(7, 0);
        for (int f = 0; f < 12; ++f) {
            unsigned char blip[32] = {};
            app->SetList(kTypeBlip, blip, 32, 7, 0, f);
            for (int b = 0; b < 2; ++b) {
                int32_t back = f == 0 ? -1 : b;
                std::memcpy(blip + 16, &back, 4);
                blip[0] = uint8_t(f);
                app->Set(kTypeBlip, blip, 32, 7, 0, f, b);
            }
        }
        note = app->NewNote();
        app->SetNoteShot(note, 0);
        app->SetNoteStartFrame(note, 2);
        app->SetNoteEndFrame(note, 6);
        KeyAddr addr;
        addr.path[0] = 2, addr.path[1] = t, addr.path[2] = kTkWeight;
        Tab<int> frames;
        frames.Append(3);
        frames.Append(10);
        app->SelectKeys(addr, frames, 1);
    }
    void PutWords(int c, int i, int a, int type, const std::vector<uint32_t>& words) {
        for (size_t e = 0; e < words.size(); ++e) app->Set(type, &words[e], 4, c, i, a, int(e));
    }
    std::vector<uint32_t> Words(int c, int i, int a) {
        std::vector<uint32_t> out;
        for (int e = 0; e < app->GetCount(c, i, a); ++e) {
            uint32_t w = 0;
            app->Get(kTypeInt, &w, 4, c, i, a, e);
            out.push_back(w);
        }
        return out;
    }
    std::vector<std::pair<int, double>> Weights() {
        std::vector<std::pair<int, double>> out;
        for (int e = 0; e < app->GetCount(2, t, kTkWeight); ++e) {
            GenKey k{};
            app->Get(kTypeGenKey, &k, sizeof k, 2, t, kTkWeight, e);
            out.push_back({k.frame, k.v[0]});
        }
        return out;
    }
    std::vector<int> KeyFrames() {
        std::vector<int> out;
        for (int e = 0; e < app->GetCount(2, t, kTkKeys); ++e) {
            TrackKey k{};
            app->Get(kTypeSnsKey, &k, sizeof k, 2, t, kTkKeys, e);
            out.push_back(k.frame);
        }
        return out;
    }
    std::vector<int> SelectedFrames() {
        std::vector<int> out;
        for (int e = 0; e < app->NKeyEntries(); ++e) {
            KeyAddr addr;
            Tab<int> frames;
            app->GetSelectedKeyEntry(e, addr, frames);
            for (int f : frames) out.push_back(f);
        }
        return out;
    }
    // Shifts with the shot's new length set first, as after a reload of the
    // longer or shorter sequence.
    void Shift(int n) {
        app->Begin();
        app->SetShotFrameCount(0, app->GetShotFrameCount(0) + n);
        EXPECT_EQ(app->TimeShift(0, n), 0);
        app->Accept("Time shift");
    }
    std::string Dump() { return std::string(app->DumpText()); }

    GenKey KW0{{2.0, 0, 0}, 0, 0};
    GenKey KW10{{12.0, 0, 0}, 10, 0};
    TkInt t = -1;
    int note = -1;
};

TEST_F(ShotTimeShiftTest, FiveFramesAddedInFront) {
    std::string before = Dump();
    Shift(5);
    EXPECT_EQ(app->GetShotStart(0), 0);
    EXPECT_EQ(app->GetShotEnd(0), 104);
    EXPECT_EQ(Words(2, t, kTkEnable), (std::vector<uint32_t>{BinKeyWord(7, 1), BinKeyWord(13, 0)}));
    EXPECT_EQ(Weights(), (std::vector<std::pair<int, double>>{{0, 2.0}, {5, 2.0}, {15, 12.0}}));
    EXPECT_EQ(KeyFrames(), (std::vector<int>{8, 12}));
    EXPECT_EQ(app->GetCount(2, t, kTkHistory), 15);
    EXPECT_EQ(app->GetI(2, t, kTkBlipFrame), 9);
    EXPECT_EQ(Words(3, cam, 41), (std::vector<uint32_t>{kKeyBits | 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 7}));
    EXPECT_EQ(app->GetSafeCount(7, 0), 17);
    EXPECT_EQ(app->GetSafeCount(7, 0, 4), 0);
    EXPECT_EQ(app->GetSafeCount(7, 0, 5), 2);
    EXPECT_EQ(SelectedFrames(), (std::vector<int>{8, 15}));
    EXPECT_EQ(app->GetNoteStartFrame(note), 7);
    EXPECT_EQ(app->GetNoteEndFrame(note), 11);

    // Nothing was cut, so cutting the five frames again gives the document back.
    Shift(-5);
    if (getenv("S24DUMP")) {
        corvex::test::WriteFile("/tmp/s24/before.txt", before);
        corvex::test::WriteFile("/tmp/s24/after.txt", Dump());
    }
    EXPECT_EQ(Dump(), before);
    // And the two steps undo to the same document too.
    Shift(5);
    app->UndoScene(0);
    EXPECT_EQ(Dump(), before);
}

TEST_F(ShotTimeShiftTest, FiveFramesCut) {
    Shift(-5);
    EXPECT_EQ(app->GetShotStart(0), 0);
    EXPECT_EQ(app->GetShotEnd(0), 94);
    // Forward tracking: the state in force at the new first frame is kept.
    EXPECT_EQ(Words(2, t, kTkEnable), (std::vector<uint32_t>{BinKeyWord(0, 1), BinKeyWord(3, 0)}));
    // The value seen at old frame 5 is keyed at the new frame 0.
    std::vector<std::pair<int, double>> w = Weights();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].first, 0);
    EXPECT_DOUBLE_EQ(w[0].second, 7.0);
    EXPECT_EQ(w[1], (std::pair<int, double>{5, 12.0}));
    EXPECT_EQ(KeyFrames(), (std::vector<int>{2}));
    EXPECT_EQ(app->GetCount(2, t, kTkHistory), 5);
    TrackHist h{};
    app->Get(kTypeSnsHist, &h, sizeof h, 2, t, kTkHistory, 0);
    EXPECT_EQ(h.status, 6u);
    EXPECT_EQ(app->GetI(2, t, kTkBlipFrame), 0);
    EXPECT_EQ(Words(3, cam, 41), (std::vector<uint32_t>{kKeyBits | 3, 7}));
    // Blips of the new first frame lose their back links; later ones keep them.
    ASSERT_EQ(app->GetSafeCount(7, 0), 7);
    for (int f : {0, 1}) {
        for (int b = 0; b < 2; ++b) {
            unsigned char blip[32];
            app->Get(kTypeBlip, blip, 32, 7, 0, f, b);
            int32_t back;
            std::memcpy(&back, blip + 16, 4);
            EXPECT_EQ(blip[0], 5 + f);
            EXPECT_EQ(back, f == 0 ? -1 : b) << f;
        }
    }
    EXPECT_EQ(SelectedFrames(), (std::vector<int>{5}));
    EXPECT_EQ(app->GetNoteStartFrame(note), 0);
    EXPECT_EQ(app->GetNoteEndFrame(note), 1);
}

TEST_F(ShotTimeShiftTest, CutLongerThanASplinesKeysKeepsItsLastPosition) {
    // A spline keyed at frame 0 only holds its shape over the whole shot;
    // one keyed up to frame 3 holds its frame-3 shape after it. A cut past
    // the stored keys keeps the shape seen at the new first frame.
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    const Spline still = app->NewSpline(0, 2, &a, &b);
    const Spline moving = app->NewSpline(0, 2, &a, &b);
    app->SetSplinePtPos(moving, 0, 3, PoinT(0.1, 0.2), 1, 0);
    const int points = app->NSplinePt(still);
    ASSERT_GT(points, 0);
    std::vector<PoinT> stillBefore, movingBefore;
    for (int p = 0; p < points; ++p) {
        stillBefore.push_back(app->GetSplinePtPos(still, p, 50, 1));
        movingBefore.push_back(app->GetSplinePtPos(moving, p, 50, 1));
    }
    Shift(-5);
    for (int p = 0; p < points; ++p) {
        for (int f : {0, 40}) {
            const PoinT s = app->GetSplinePtPos(still, p, f, 1), m = app->GetSplinePtPos(moving, p, f, 1);
            EXPECT_DOUBLE_EQ(s.x, stillBefore[p].x) << p << " at " << f;
            EXPECT_DOUBLE_EQ(s.y, stillBefore[p].y) << p << " at " << f;
            EXPECT_DOUBLE_EQ(m.x, movingBefore[p].x) << p << " at " << f;
            EXPECT_DOUBLE_EQ(m.y, movingBefore[p].y) << p << " at " << f;
        }
        EXPECT_EQ(app->IsSplinePtKeyed(still, p, 0), 1) << p;
    }
}

TEST_F(ShotTimeShiftTest, CutKeepsACurvesPointsAsSeenAtTheNewFirstFrame) {
    // Point 0 keyed at frame 0 only; point 1 keyed at 0 and 10, so the cut
    // frame 2 lies between its keys.
    const int curve = app->NewCurve(app->NewFlex());
    app->SetCurveCam(curve, cam);
    ASSERT_EQ(app->AddCurvePt(curve, 0), 0);
    ASSERT_EQ(app->AddCurvePt(curve, 1), 1);
    app->SetCurvePtPos(curve, 0, 0, PoinT(0.25, -0.5), 1);
    app->SetCurvePtPos(curve, 1, 0, PoinT(0.0, 0.0), 1);
    app->SetCurvePtPos(curve, 1, 10, PoinT(1.0, -1.0), 1);
    const PoinT seen0 = app->GetCurvePtPos(curve, 0, 2), seen1 = app->GetCurvePtPos(curve, 1, 2);
    const PoinT last1 = app->GetCurvePtPos(curve, 1, 10);
    Shift(-2);
    struct Case {
        int pt, frame;
        PoinT want;
    };
    for (const Case& c : {Case{0, 0, seen0}, Case{0, 50, seen0}, Case{1, 0, seen1}, Case{1, 8, last1}}) {
        const PoinT p = app->GetCurvePtPos(curve, c.pt, c.frame);
        EXPECT_FLOAT_EQ(p.x, c.want.x) << c.pt << " at " << c.frame;
        EXPECT_FLOAT_EQ(p.y, c.want.y) << c.pt << " at " << c.frame;
    }
    EXPECT_EQ(app->IsCurvePtKeyed(curve, 0, 0), 1);
    EXPECT_EQ(app->IsCurvePtKeyed(curve, 1, 0), 1);
    EXPECT_EQ(app->IsCurvePtKeyed(curve, 1, 8), 1);
}

TEST_F(ShotTimeShiftTest, BackwardTrackerDropsKeysBeforeTheCut) {
    app->SetI(1, 2, t, kTkBackward);
    Shift(-4);
    EXPECT_EQ(Words(2, t, kTkEnable), (std::vector<uint32_t>{BinKeyWord(4, 0)}));
    EXPECT_EQ(app->TimeShift(0, 0), 0);
    EXPECT_EQ(app->TimeShift(5, 3), 0);  // no such shot: nothing
}

}  // namespace

// The bias times the shot's first frame (frame i at bias + i / rate): after
// the shift it times the same images, moved by the frames the first frame's
// content moved. It stayed behind, so every frame was timed n frames off.
// A rate or bias that times nothing is left as it was.
TEST_F(ShotTimeShiftTest, BiasTimeMovesWithTheImages) {
    const struct {
        int start, n, moved;
    } cases[] = {{0, 5, 5}, {0, -3, -3}, {10, 4, 4}, {10, -3, 0}, {2, -5, -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << ", shift " << c.n);
        app->Begin();
        app->SetShotStart(0, c.start);
        app->SetShotRate(0, 24);
        app->SetShotBiasTime(0, 0.5);
        app->Accept("Timing");
        Shift(c.n);
        EXPECT_DOUBLE_EQ(app->GetShotBiasTime(0), 0.5 - c.moved / 24.0);
        app->UndoScene(0);
        EXPECT_EQ(app->GetShotBiasTime(0), 0.5);
        EXPECT_EQ(app->GetShotStart(0), c.start);
    }
    for (double rate : {0.0, -24.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(rate);
        app->SetShotStart(0, 0);
        app->SetShotRate(0, rate);
        app->SetShotBiasTime(0, 0.5);
        Shift(5);
        EXPECT_EQ(app->GetShotBiasTime(0), 0.5);
    }
}

namespace {

constexpr int kKindSolverMode = 3;   // answers paths from its own record; its work succeeds
constexpr int kKindFailsToRun = 27;  // without stored trackers its run fails
constexpr int kResultFrames[] = {2, 9, 20};

// A phase's own results for the camera and the tracker at kResultFrames:
// solved path, field of view and individual path, the solver range over
// them, and the shot's rate and bias time.
void StorePhaseResults(Phase& p, Pint cam, TkInt t) {
    for (int f : kResultFrames) {
        const HexKey k{{double(f), 2, 3, 0.1, 0.2, 0.3}, 2, 0};
        p.SetObjHex(cam, f, k, 0);
        p.SetObjSolveFOV(cam, f, 40.0 + f, 2);
        p.SetTrackerIndividualPath(t, f, Vector(f, -f, 1), 2);
    }
    p.SetSolverStartFrame(cam, 2);
    p.SetSolverEndFrame(cam, 20);
    p.SetShotRate(0, 24);
    p.SetShotBiasTime(0, 0.5);
}

// The lines of the document dump a has and b lacks, and those b has and a
// lacks: what changed, without the whole document.
std::string Changes(const std::string& a, const std::string& b) {
    auto lines = [](const std::string& s) {
        std::multiset<std::string> out;
        size_t at = 0;
        for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
            out.insert(s.substr(at, nl - at));
        return out;
    };
    const std::multiset<std::string> la = lines(a), lb = lines(b);
    std::string out;
    for (const std::string& l : la)
        if (!lb.count(l)) out += "- " + l + "\n";
    for (const std::string& l : lb)
        if (!la.count(l)) out += "+ " + l + "\n";
    return out;
}

}  // namespace

// A phase's own results are timed by the shot's frames as the scene's are:
// they move with the images. They stayed behind, so the phase showed its
// path, field of view and individual paths n frames off, with its solver
// range and the bias time of the frames before the shift.
TEST_F(ShotTimeShiftTest, PhaseResultsMoveWithTheImages) {
    app->Begin();
    const int ph = app->NewPhase(kKindSolverMode);
    std::unique_ptr<Phase> p(app->GetPhase(ph));
    ASSERT_TRUE(p);
    StorePhaseResults(*p, cam, t);
    p.reset();
    app->Accept("Phase results");
    const std::string stored = Dump();
    for (int n : {5, -3}) {
        SCOPED_TRACE(n);
        Shift(n);
        p.reset(app->GetPhase(ph));
        for (int f : kResultFrames) {
            if (f + n < 0) continue;
            HexKey k{};
            EXPECT_EQ(p->GetObjHex(cam, f + n, k, 0), 2) << f;
            EXPECT_EQ(k.v[0], f);
            double fov = 0;
            EXPECT_EQ(p->GetObjSolveFOV(cam, f + n, fov), 2) << f;
            EXPECT_EQ(fov, 40.0 + f);
            Vector v;
            EXPECT_EQ(p->GetTrackerIndividualPath(t, f + n, &v), 2) << f;
            EXPECT_EQ(v.x, f);
        }
        EXPECT_EQ(p->GetTrackerIndividualPathLength(t), 21 + n);
        EXPECT_EQ(p->GetSolverStartFrame(cam), std::max(2 + n, 0));
        EXPECT_EQ(p->GetSolverEndFrame(cam), 20 + n);
        EXPECT_DOUBLE_EQ(p->GetShotBiasTime(0), 0.5 - n / 24.0);
        p.reset();
        app->UndoScene(0);
        EXPECT_EQ(Changes(stored, Dump()), "");
    }
}

// The solve command copies the root's view into the scene even when the run
// fails. After a time shift that view held the root's results at their old
// frames, and a failed solve wrote them there: the scene's path, field of
// view and individual path gained copies n frames off, and the bias went
// back to the frames before the shift. Now the failed solve changes nothing.
TEST_F(ShotTimeShiftTest, AFailedSolveAfterAShiftKeepsTheScenesResults) {
    app->Begin();
    const int root = app->NewPhase(kKindSolverMode), broken = app->NewPhase(kKindFailsToRun);
    ASSERT_EQ(app->SetPhaseInputID(root, 0, app->GetPhaseID(broken)), 1);
    app->SetRootPhase(root);
    std::unique_ptr<Phase> p(app->GetPhase(root));
    ASSERT_TRUE(p);
    StorePhaseResults(*p, cam, t);
    // The scene as a solve through the root leaves it.
    p->SavePhaseToScene();
    p.reset();
    app->Accept("Solve");
    const int steps = app->UndoCount();
    for (int n : {5, -3}) {
        SCOPED_TRACE(n);
        Shift(n);
        const std::string shifted = Dump();
        app->Begin();
        EXPECT_EQ(app->SolveScene(), 0);
        app->Accept("Failed solve");
        EXPECT_EQ(Changes(shifted, Dump()), "");
        HexKey k{};
        EXPECT_EQ(app->GetObjHex(cam, 9 + n, k, 0), 2);
        EXPECT_EQ(k.v[0], 9);
        while (app->UndoCount() > steps) app->UndoScene(0);
    }
}
