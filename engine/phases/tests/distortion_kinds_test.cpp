/*
 * Checks how phase kinds 10 and 52 stand between an object's incoming distortion values and
 * whoever asks for them. A mode parameter per value decides two separate things: whether the phase
 * answers its own number or the incoming one, and whether that value's bit in the calculate word
 * is cleared, kept or set. The fixture gives the active object distinct values first, because new
 * phases copy their starting parameters from it. The tests then change parameters and read back
 * through the phase's getters, comparing with what the app still reports.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/tests/phase_test_scene.h"

namespace corvex::test {
namespace {

constexpr int kSetDistort = 10, kSetAnamorph = 52;

class DistortKindTest : public PhaseSceneTest {
protected:
    void SetUp() override {
        PhaseSceneTest::SetUp();
        app->activeObj = cam;
        app->SetObjDistort(cam, 0.01);
        app->SetObjCubic(cam, 0.002);
        app->SetObjQuartic(cam, -0.003);
        app->SetObjLensCenter(cam, PoinT(0.04, -0.05));
        app->SetObjEccentricity(cam, 1.2);
        app->SetObjSquashSlope(cam, 0.9);
        app->SetObjSquashFOV(cam, 0.7);
        // Quadratic, centre and squash slope calculated; bits 7 and 9 ride along.
        app->SetObjCalcDistort(cam, 1 | 8 | 32 | 128 | 512);
    }
};

// The value-mode table: which value each mode answers and what it does to
// the calculate bit, for every row of both kinds.
TEST_F(DistortKindTest, ModeTable) {
    // Source and bit are independent: modes 2 and 4 both answer the incoming value but move the
    // bit in opposite directions. Mode 9 lies outside the known range and must act like 0.
    struct Mode {
        int mode;
        bool own;
        int bit;  // -1 cleared, 0 unchanged, 1 set
    } modes[] = {{0, false, 0}, {1, true, -1}, {2, false, 1}, {3, true, 1}, {4, false, -1}, {9, false, 0}};
    const int d = app->NewPhase(kSetDistort), a = app->NewPhase(kSetAnamorph);
    auto pd = Get(d), pa = Get(a);
    const int in = app->GetObjCalcDistort(cam);
    // Here mode and value are parameter indices and bit is the mask in the calculate word. The
    // getters ask for object 0, so the incoming column holds only while cam is object 0.
    struct Value {
        Phase* p;
        int mode, value, bit;
        double (*get)(Phase*);
        double own, incoming;
    } values[] = {
        {pd.get(), 0, 1, 1, [](Phase* p) { return p->GetObjDistort(0); }, 0.5, 0.01},
        {pd.get(), 2, 3, 2, [](Phase* p) { return p->GetObjCubic(0); }, 0.25, 0.002},
        {pd.get(), 4, 5, 4, [](Phase* p) { return p->GetObjQuartic(0); }, -0.125, -0.003},
        {pd.get(), 6, 7, 8, [](Phase* p) { return p->GetObjLensCenter(0).x; }, 0.375, 0.04},
        {pa.get(), 0, 1, 16, [](Phase* p) { return p->GetObjEccentricity(0); }, 2.5, 1.2},
        {pa.get(), 2, 3, 32, [](Phase* p) { return p->GetObjSquashSlope(0); }, 1.5, 0.9},
        {pa.get(), 4, 5, 64, [](Phase* p) { return p->GetObjSquashFOV(0); }, 1.1, 0.7},
    };
    for (const Value& v : values) {
        // A new phase starts with mode 2 on some rows, which forces their bits on. Zeroing the
        // modes leaves the row under test as the only one that can change the word.
        for (int m = 0; m < 9; m += 2) v.p->SetParI(m, 0);
        v.p->SetParI(6, v.p == pa.get() ? 0 : v.p->GetParI(6));
        v.p->SetParD(v.value, v.own);
        for (const Mode& m : modes) {
            SCOPED_TRACE(testing::Message()
                         << v.p->GetKind() << " mode param " << v.mode << " mode " << m.mode);
            v.p->SetParI(v.mode, m.mode);
            EXPECT_EQ(v.get(v.p), m.own ? v.own : v.incoming);
            const int word = v.p->GetObjCalcDistort(cam);
            // The fixture's word is 1 + 8 + 32 + 128 + 512 = 681. Mode 1 on the row with bit 1
            // therefore expects 680, and mode 2 on the row with bit 2 expects 683.
            const int want = m.bit < 0 ? in & ~v.bit : m.bit > 0 ? in | v.bit : in;
            EXPECT_EQ(word, want);
        }
        v.p->SetParI(v.mode, 0);
    }
}

TEST_F(DistortKindTest, ConstructFromTheActiveObjectAndCentreAsAPair) {
    auto p = Get(app->NewPhase(kSetDistort));
    EXPECT_EQ(p->MainObj(), cam);
    // Bits 1 and 8 are on in the fixture's word while 2 and 4 are off, which gives mode 2 to the
    // first and last rows and 0 to the middle two.
    const int want[] = {2, 0, 0, 2};  // Refine where the scene calculates
    for (int i = 0; i < 4; i++) EXPECT_EQ(p->GetParI(2 * i), want[i]) << i;
    EXPECT_EQ(p->GetParD(1), 0.01);
    EXPECT_EQ(p->GetParD(3), 0.002);
    EXPECT_EQ(p->GetParD(5), -0.003);
    EXPECT_EQ(p->GetParD(7), 0.04);
    EXPECT_EQ(p->GetParD(8), -0.05);
    // A new phase changes no value; the word is the input's.
    EXPECT_EQ(p->GetObjCalcDistort(cam), app->GetObjCalcDistort(cam));
    p->SetParD(7, 0.1);
    p->SetParD(8, 0.2);
    // One mode governs both coordinates. Until it leaves 2, the pair just written is stored but
    // the getter still answers the incoming centre.
    p->SetParI(6, 3);
    EXPECT_EQ(p->GetObjLensCenter(cam).x, 0.1);
    EXPECT_EQ(p->GetObjLensCenter(cam).y, 0.2);
    // Another object sees its input only.
    app->SetObjLensCenter(moving, PoinT(0.3, 0.3));
    EXPECT_EQ(p->GetObjLensCenter(moving).x, 0.3);
    EXPECT_EQ(p->GetObjCalcDistort(moving), app->GetObjCalcDistort(moving));

    auto a = Get(app->NewPhase(kSetAnamorph));
    EXPECT_EQ(a->GetParI(0), 0);
    EXPECT_EQ(a->GetParI(2), 2);
    EXPECT_EQ(a->GetParI(4), 0);
    EXPECT_EQ(a->GetParI(6), 0);
    EXPECT_EQ(a->GetParD(1), 1.2);
    EXPECT_EQ(a->GetParD(3), 0.9);
    EXPECT_EQ(a->GetParD(5), 0.7);
}

TEST_F(DistortKindTest, ZoomSwitchAndUntouchedBits) {
    auto a = Get(app->NewPhase(kSetAnamorph));
    const int in = app->GetObjCalcDistort(cam);
    a->SetParI(6, 1);
    EXPECT_EQ(a->GetObjCalcDistort(cam), in | 256);
    // The bit has to arrive set before clearing it can be observed: 681 becomes 937 here, and
    // switch value 2 must bring it back to 681.
    app->SetObjCalcDistort(cam, in | 256);
    a->SetParI(6, 2);
    EXPECT_EQ(a->GetObjCalcDistort(cam), in);
    a->SetParI(6, 0);
    EXPECT_EQ(a->GetObjCalcDistort(cam), in | 256);
    // Every mode on every row leaves bits 7 and 9 as they come.
    auto d = Get(app->NewPhase(kSetDistort));
    for (int m = 0; m <= 4; m++) {
        for (int r = 0; r <= 6; r += 2) {
            d->SetParI(r, m);
            a->SetParI(r, m);
        }
        // The mask takes in the bits that kind 52 controls, so a mode in one kind may not leak
        // into the other's part of the word. The next check does the reverse with 0xF.
        EXPECT_EQ(d->GetObjCalcDistort(cam) & (128 | 512 | 0xF0 | 256),
                  (in | 256) & (128 | 512 | 0xF0 | 256));
        EXPECT_EQ(a->GetObjCalcDistort(cam) & (128 | 512 | 0xF), in & (128 | 512 | 0xF));
    }
}

TEST_F(DistortKindTest, UpgradeFromTheOlderLayout) {
    // The older layout held two flags around the value, and the new mode equals 2 * calc + use:
    // calc 1 with use 0 gives 2, and both set give 3.
    struct Case {
        int calc, use, mode;
    } cases[] = {{0, 0, 0}, {1, 0, 2}, {0, 1, 1}, {1, 1, 3}};
    for (const Case& c : cases) {
        auto p = Get(app->NewPhase(kSetDistort));
        while (p->NPar() > 0) p->DelPar(p->NPar() - 1);
        p->SetParI(0, c.calc);
        p->SetParD(1, 0.125);
        p->SetParI(2, c.use);
        EXPECT_EQ(p->Upgrade(), 1);
        EXPECT_EQ(p->GetParI(0), c.mode);
        EXPECT_EQ(p->GetParD(1), 0.125);
        // Only the first row existed in the old record. The upgrade fills the rest from the
        // incoming object, as a new phase would, and the second call returns 0 because nothing is
        // left to convert.
        EXPECT_EQ(p->GetParD(3), 0.002);
        EXPECT_EQ(p->GetParI(6), 2);
        EXPECT_EQ(p->GetParD(8), -0.05);
        EXPECT_EQ(p->NPar(), 9);
        EXPECT_EQ(p->Upgrade(), 0);
    }
}

TEST_F(DistortKindTest, RunningDoesNothingAndSucceeds) {
    auto p = Get(app->NewPhase(kSetDistort));
    EXPECT_EQ(p->RunMyself(), 1);
    EXPECT_EQ(Get(app->NewPhase(kSetAnamorph))->RunMyself(), 1);
}

}  // namespace
}  // namespace corvex::test
