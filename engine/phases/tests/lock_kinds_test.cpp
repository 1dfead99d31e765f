// The lock kinds: hold adjustment, path locks and path lock type.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/phase_factory.h"
#include "engine/phases/regular_phases.h"
#include "engine/phases/tests/kind_test_scene.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::test {
namespace {

constexpr int kKindChgPathLock = 9;
constexpr int kKindHoldAdj = 18;
constexpr int kKindPathLockType = 30;

// Bit 8 of a lock word, just above bits 0-7, which hold the eight path axes.
constexpr int kHold = 0x100;

// The input's lock word: every bit pattern of 0-9 turns up over the frames.
int LockInput(int frame) { return (frame * 37 + 5) & 0x3FF; }

// Gives cam3 two distinguishable sources of locks: the scene's own keys, and an input that answers
// differently. A test can then tell a value passed through from upstream from one restored out of
// the scene.
class LockKindTest : public KindSceneTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, because it creates cam3 and its 40-frame shot.
        KindSceneTest::SetUp();
        // The regular scene's own locks of cam3: a key on every frame.
        for (int f = 0; f < 40; f++) app->SetSolverAxisLock(cam3, f, (f * 91 + 3) & 0x1FF, 0x1FF);
        app->Accept("Locks");
        app->FlushUndo();
    }
    // Builds a phase on an existing record with a scripted input. The input ignores which object
    // is asked about, so cam and cam3 get the same word and any difference between them comes from
    // the phase.
    template <class K>
    std::unique_ptr<K> Over(int record) {
        KindInput* in = nullptr;
        auto p = WithInput<K>(record, in);
        in->axisLock = [](Pint, int f) { return LockInput(f); };
        return p;
    }
};

// ---- Hold adjustment ----

TEST_F(LockKindTest, HoldModesChangeOnlyTheHoldBitInsideTheRange) {
    const int record = app->NewPhase(kKindHoldAdj);
    // The scene's hold bit changes inside the range.
    ASSERT_NE(app->GetSolverAxisLock(cam3, 11) & kHold, app->GetSolverAxisLock(cam3, 12) & kHold);
    // The three modes share one record, so mode and range are written again on each pass. Frame 11
    // has the scene's hold set (11 * 91 + 3 masked to 0x1EC) and frame 12 has it clear (0x047), so
    // restoring differs from both adding and clearing.
    for (int mode : {0, 1, 2}) {
        auto p = Over<HoldAdjPhase>(record);
        p->SetMainObj(cam3);
        p->SetParI(0, mode);
        p->SetParI(1, 10);
        p->SetParI(2, 20);
        for (int f = 0; f < 40; f++) {
            const int in = LockInput(f);
            int want = in;
            // Both ends of the range are included. At frame 12 the input is 0x1C1: clearing gives
            // 0x0C1, adding leaves 0x1C1, and restoring gives 0x0C1 because the scene has no hold
            // there.
            if (f >= 10 && f <= 20) {
                const int hold = mode == 0 ? 0 : mode == 1 ? kHold : app->GetSolverAxisLock(cam3, f) & kHold;
                want = (in & ~kHold) | hold;
            }
            EXPECT_EQ(p->GetSolverAxisLock(cam3, f), want) << mode << " " << f;
            // cam is not the phase's main object, so its word must come through untouched even
            // inside the range.
            EXPECT_EQ(p->GetSolverAxisLock(cam, f), in) << mode << " " << f;
        }
    }
}

// The mode stays at a new phase's default of 1, which adds hold, so a range whose ends were
// quietly swapped would show: frame 14 has the input 0x20B and would become 0x30B.
TEST_F(LockKindTest, HoldRangeStartingAfterItsEndChangesNothing) {
    auto p = Over<HoldAdjPhase>(app->NewPhase(kKindHoldAdj));
    p->SetMainObj(cam3);
    p->SetParI(1, 20);
    p->SetParI(2, 10);
    for (int f = 0; f < 40; f++) EXPECT_EQ(p->GetSolverAxisLock(cam3, f), LockInput(f)) << f;
}

// A mode no choice stores used to answer 0 over the range, wiping every lock.
TEST_F(LockKindTest, AnUnknownModeChangesNoLockAndSaysSoOnce) {
    // Listening starts before the phases are asked anything, so the log holds only what their
    // queries report.
    Listen();
    const int hold = app->NewPhase(kKindHoldAdj), path = app->NewPhase(kKindChgPathLock);
    app->SetPhaseName(hold, "Hold");
    app->SetPhaseName(path, "Locks");
    auto h = Over<HoldAdjPhase>(hold);
    auto c = Over<ChgPathLockPhase>(path);
    h->SetMainObj(cam3);
    c->SetMainObj(cam3);
    // Both kinds know modes 0 to 2, so 7 and 3 each fall outside the choices.
    h->SetParI(0, 7);
    c->SetParI(0, 3);
    // With the new phase's parameter 3 already on, all eight axes are checked, so any change the
    // unknown mode made to a path lock could show up.
    for (int p : {1, 2, 4, 5, 6, 7, 8}) c->SetParI(p, 1);
    // Solve-to-seed is on as well, yet the seed path must still match the plain scene's, in both
    // return value and key contents.
    c->SetParI(11, 1);
    for (int f = 0; f < 40; f++) {
        EXPECT_EQ(h->GetSolverAxisLock(cam3, f), LockInput(f)) << f;
        EXPECT_EQ(c->GetSolverAxisLock(cam3, f), LockInput(f)) << f;
        HexKey a{}, b{};
        std::unique_ptr<Phase> leaf(NewLeafPhase(app));
        EXPECT_EQ(c->GetObjHex(cam3, f, a, kPathSeed), leaf->GetObjHex(cam3, f, b, kPathSeed));
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << f;
    }
    // Forty frames of queries leave one message per phase, not one per call. The hold phase is
    // asked first at frame 0, which fixes the order of the two lines.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Phase Hold: mode 7 is not one it knows; its locks pass through unchanged.");
    EXPECT_EQ(log[1], "Phase Locks: mode 3 is not one it knows; its locks pass through unchanged.");
}

TEST_F(LockKindTest, HoldStatusOfTheCameraShowsAPartialHold) {
    auto p = Get(app->NewPhase(kKindHoldAdj));
    p->SetMainObj(cam3);
    p->SetParI(0, 1);
    p->SetParI(1, 10);
    p->SetParI(2, 20);
    std::unique_ptr<Phase> leaf(NewLeafPhase(app));
    // The low twelve bits of a status tell which locks occur on some frame; the same bit shifted
    // up by twelve marks a lock that is held only in part. Hold covers frames 10 to 20 here, so
    // both of its bits are expected.
    const int status = p->GetSolverAxisLockStatus(cam3);
    EXPECT_NE(status & kHold, 0);
    EXPECT_NE(status & (kHold << 12), 0);
    // Comparing against a leaf phase, which answers from the regular scene, shows that bits other
    // than the two for hold are left as the scene has them.
    EXPECT_EQ(status, leaf->GetSolverAxisLockStatus(cam3) | kHold | (kHold << 12));
    EXPECT_EQ(p->GetSolverAxisLockStatus(cam), leaf->GetSolverAxisLockStatus(cam));
}

TEST_F(LockKindTest, DisplayNamesFollowTheMode) {
    struct Case {
        int kind, mode;
        const char* name;
    };
    const Case cases[] = {{kKindHoldAdj, 0, "Clear hold"},
                          {kKindHoldAdj, 1, "Add hold"},
                          {kKindHoldAdj, 2, "Restore Hold"},
                          {kKindHoldAdj, 5, "as passed"},
                          {kKindChgPathLock, 0, "Clear Path Locks"},
                          {kKindChgPathLock, 1, "Add Path Locks"},
                          {kKindChgPathLock, 2, "Restore Path Locks"},
                          {kKindChgPathLock, 3, "as passed"},
                          {kKindPathLockType, 0, "To Hard Locks"},
                          {kKindPathLockType, 1, "Restore Lock Type"},
                          {kKindPathLockType, 2, "as passed"}};
    for (const Case& k : cases) {
        auto p = Get(app->NewPhase(k.kind));
        p->SetParI(0, k.mode);
        // The string is filled in beforehand because an unknown mode must leave the caller's text
        // alone; the "as passed" rows of the table check this.
        RString name("as passed");
        p->GetKindName(name);
        EXPECT_STREQ(name, k.name) << k.kind << " " << k.mode;
    }
    const struct {
        int kind;
        const char* name;
    } transient[] = {{kKindHoldAdj, "Add/Clear hold"},
                     {kKindChgPathLock, "Add/Clear Path Locks"},
                     {kKindPathLockType, "Path Lock Type"}};
    for (auto t : transient) {
        // Without an engine or a record there is no stored mode to read, so the kind has to answer
        // with a name that covers its modes.
        std::unique_ptr<Phase> p(PhaseFactory(t.kind, nullptr, -1));
        RString name;
        p->GetKindName(name);
        EXPECT_STREQ(name, t.name);
    }
}

TEST_F(LockKindTest, ANewLockPhaseCoversTheActiveObjectsShot) {
    // A new phase takes its main object and frame range from the active object, so this must be
    // set before NewPhase is called.
    app->activeObj = cam3;
    app->activeShot = shot3;
    for (int kind : {kKindHoldAdj, kKindChgPathLock, kKindPathLockType}) {
        auto p = Get(app->NewPhase(kind));
        EXPECT_EQ(p->MainObj(), cam3) << kind;
        // Hold adjustment keeps its range in parameters 1 and 2. The other two kinds have eight
        // axis check boxes in between, which moves the range to 9 and 10.
        const int start = kind == kKindHoldAdj ? 1 : 9;
        EXPECT_EQ(p->GetParI(start), 0) << kind;
        EXPECT_EQ(p->GetParI(start + 1), 39) << kind;
        EXPECT_EQ(p->GetParI(0), kind == kKindPathLockType ? 0 : 1) << kind;
        if (kind == kKindHoldAdj) continue;
        // Only the first three axes start checked.
        for (int a = 1; a <= 8; a++) EXPECT_EQ(p->GetParI(a), a <= 3 ? 1 : 0) << kind << " " << a;
        // The extra parameter of the path lock kind is number 11, solve-to-seed.
        EXPECT_EQ(p->NPar(), kind == kKindChgPathLock ? 12 : 11);
        // The two buttons copy the current frame into the range: button 0 sets the start, button 1
        // the end.
        app->curFrame = 4;
        p->Clicked(0);
        app->curFrame = 31;
        p->Clicked(1);
        EXPECT_EQ(p->GetParI(9), 4);
        EXPECT_EQ(p->GetParI(10), 31);
    }
}

// ---- Path locks ----

TEST_F(LockKindTest, PathLockModesOnTheCheckedAxesInsideTheRange) {
    const int record = app->NewPhase(kKindChgPathLock);
    // Check boxes (parameters 1-8) as a bit mask of axes 0-7.
    const int masks[] = {0x07, 0x48, 0xFF, 0x80, 0x00};
    // The masks cover the first three axes, a scattered pair (3 and 6), all eight, the last one
    // alone, and none, where every mode must change nothing.
    for (int mask : masks) {
        for (int mode : {0, 1, 2}) {
            auto p = Over<ChgPathLockPhase>(record);
            p->SetMainObj(cam3);
            p->SetParI(0, mode);
            for (int a = 0; a < 8; a++) p->SetParI(1 + a, (mask >> a) & 1);
            p->SetParI(9, 5);
            p->SetParI(10, 30);
            for (int f = 0; f < 40; f++) {
                const int r = LockInput(f);
                const int scene = app->GetSolverAxisLock(cam3, f);
                // With mask 0x07 at frame 5 the input is 0x0BE and the scene 0x1CA. Clearing gives
                // 0x0B8, adding 0x0BF, and restoring 0x0BA, since only bit 1 of the three is set
                // in the scene. No mask reaches bit 8, so hold always comes from the input.
                int want = r;
                if (f >= 5 && f <= 30) {
                    if (mode == 0) want = r & ~mask;
                    if (mode == 1) want = r | mask;
                    if (mode == 2) want = (r & ~mask) | (scene & mask);
                }
                EXPECT_EQ(p->GetSolverAxisLock(cam3, f), want) << mask << " " << mode << " " << f;
                EXPECT_EQ(p->GetSolverAxisLock(cam, f), r);
            }
        }
    }
}

TEST_F(LockKindTest, PathLockStatusIsRecomputedForTheMainObjectOnly) {
    auto p = Get(app->NewPhase(kKindChgPathLock));
    p->SetMainObj(cam3);
    p->SetParI(0, 0);
    for (int a = 1; a <= 8; a++) p->SetParI(a, 1);
    // The range spans the whole shot, so no frame is left with an uncleared path lock to
    // contribute to the status.
    p->SetParI(9, 0);
    p->SetParI(10, 39);
    std::unique_ptr<Phase> leaf(NewLeafPhase(app));
    // Every path lock cleared on every frame: only the hold bit remains.
    int any = 0;
    for (int f = 0; f < 40; f++) any |= app->GetSolverAxisLock(cam3, f) & 0xF00;
    ASSERT_NE(any, 0);
    const int status = p->GetSolverAxisLockStatus(cam3);
    // The low part must equal the union of the scene's remaining bits over all frames, gathered
    // above.
    EXPECT_EQ(status & 0xFFF, any);
    // An axis locked on no frame is not partial either, so the upper bits of the eight path axes
    // must be clear too.
    EXPECT_EQ((status >> 12) & 0xFF, 0);
    EXPECT_EQ(p->GetSolverAxisLockStatus(cam), leaf->GetSolverAxisLockStatus(cam));
}

TEST_F(LockKindTest, SolveToSeedMakesTheSolvedPathTheLockPath) {
    auto p = Get(app->NewPhase(kKindChgPathLock));
    p->SetMainObj(cam3);
    p->SetParI(9, 5);
    p->SetParI(10, 30);
    p->SetParI(11, 1);
    // Seed keys get x = 100 + frame and solved keys 200 + frame, so a single number tells which
    // path answered and for which frame.
    auto key = [](double x, int flag) {
        HexKey k{};
        k.v[0] = x;
        k.flag = flag;
        return k;
    };
    for (int f = 0; f < 40; f++) app->SetObjHex(cam3, f, key(100 + f, kKeySet), kPathSeed);
    std::unique_ptr<Phase> leaf(NewLeafPhase(app));
    // Reads only the x value and drops the return code; the key starts zeroed, so a call that
    // writes nothing yields 0.
    auto seedX = [&](Phase& ph, int f, int type) {
        HexKey k{};
        ph.GetObjHex(cam3, f, k, type);
        return k.v[0];
    };
    // Without a solved path a solved-or-seed request inside the range finds
    // no solved key; outside it falls back to the seed.
    p->SetParI(0, 1);
    HexKey k{};
    EXPECT_EQ(p->GetObjHex(cam3, 10, k, kPathSolvedOrSeed), kKeyNoValue);
    EXPECT_EQ(seedX(*p, 31, kPathSolvedOrSeed), 131);

    // The phase's own solve (a Solve upstream would give the same).
    for (int f = 0; f < 40; f++) p->SetObjHex(cam3, f, key(200 + f, kKeySet), kPathSolved);
    // The regular scene's seed differs from what the input shows only
    // through Restore: here they are the same keys.
    struct Case {
        int mode, solveToSeed, frame;
        double want;
    };
    // The solve replaces the seed only when the mode is 1, parameter 11 is on and the frame lies
    // in 5 to 30. The first four rows test both bounds and the frames just outside them; the last
    // three break one of the other conditions at frame 12.
    const Case cases[] = {{1, 1, 5, 205},  {1, 1, 30, 230}, {1, 1, 4, 104}, {1, 1, 31, 131},
                          {2, 1, 12, 112}, {0, 1, 12, 112}, {1, 0, 12, 112}};
    for (const Case& c : cases) {
        // The same phase object is queried after each change, so new settings must take effect
        // without rebuilding it.
        p->SetParI(0, c.mode);
        p->SetParI(11, c.solveToSeed);
        EXPECT_EQ(seedX(*p, c.frame, kPathSeed), c.want) << c.mode << " " << c.solveToSeed << " " << c.frame;
        // A solved path exists: the fallback request answers the solve.
        EXPECT_EQ(seedX(*p, c.frame, kPathSolvedOrSeed), 200 + c.frame);
        EXPECT_EQ(seedX(*p, c.frame, kPathSolved), 200 + c.frame);
    }
    // Other objects see the input.
    app->SetObjHex(cam, 3, key(7, kKeySet), kPathSeed);
    HexKey a{}, b{};
    p->SetParI(0, 1);
    EXPECT_EQ(p->GetObjHex(cam, 3, a, kPathSeed), leaf->GetObjHex(cam, 3, b, kPathSeed));
    EXPECT_EQ(a.v[0], 7);
}

TEST_F(LockKindTest, OldPathLockRecordsGetSolveToSeedOff) {
    auto p = Get(app->NewPhase(kKindChgPathLock));
    // Dropping the last parameter imitates a record stored with only 11 of them.
    p->DelPar(11);
    ASSERT_EQ(p->NPar(), 11);
    EXPECT_EQ(p->Upgrade(), 1);
    EXPECT_EQ(p->NPar(), 12);
    EXPECT_EQ(p->GetParI(11), 0);
    // A second upgrade finds nothing to add and reports 0, so repeating it is harmless.
    EXPECT_EQ(p->Upgrade(), 0);
    auto t = Get(app->NewPhase(kKindPathLockType));
    EXPECT_EQ(t->Upgrade(), 0);
}

// The rows labelled Y and Z trade key and parameter for a non-zero axis
// setting, and a table handed out earlier is never rewritten under its reader.
TEST_F(LockKindTest, AxisSettingSwapsTheYAndZRowsOfSeparateTables) {
    for (int kind : {kKindChgPathLock, kKindPathLockType}) {
        SCOPED_TRACE(kind);
        std::unique_ptr<Phase> p(PhaseFactory(kind, nullptr, -1));
        GUITxSpec* plain = nullptr;
        GUITxSpec* swapped = nullptr;
        // Both tables are fetched before either is inspected. If the second request rewrote a
        // shared table, the first pointer would show the swapped rows.
        const int rows = p->GetUISpec(plain, 0);
        ASSERT_EQ(rows, kind == kKindChgPathLock ? 15 : 14);
        ASSERT_EQ(p->GetUISpec(swapped, 1), rows);
        // Counting from the end suits both kinds: Y and Z are rows 8 and 9 of the 15-row table,
        // and rows 7 and 8 of the 14-row one.
        const int y = rows - 7, z = rows - 6;
        for (GUITxSpec* t : {plain, swapped}) {
            EXPECT_STREQ(t[y].name, "Y Axis");
            EXPECT_STREQ(t[z].name, "Z Axis");
        }
        // The labels stay in place while the key and the parameter path move together, so a row
        // never pairs one axis's key with the other's path.
        EXPECT_STREQ(plain[y].attr, "ypos");
        EXPECT_EQ(plain[y].path[2], 258);
        EXPECT_STREQ(plain[z].attr, "zpos");
        EXPECT_EQ(plain[z].path[2], 259);
        EXPECT_STREQ(swapped[y].attr, "zpos");
        EXPECT_EQ(swapped[y].path[2], 259);
        EXPECT_STREQ(swapped[z].attr, "ypos");
        EXPECT_EQ(swapped[z].path[2], 258);
        // Script keys still name parameters 2 and 3 under either setting.
        for (int axes : {0, 1}) {
            RString key;
            p->GetParName(2, key, axes);
            EXPECT_STREQ(key, "ypos");
            p->GetParName(3, key, axes);
            EXPECT_STREQ(key, "zpos");
        }
        // Many readers at once, each setting in turn: every table read stays
        // as it was handed out.
        std::atomic<int> wrong{0};
        // Failures are counted in an atomic and checked after the joins, which keeps the test
        // assertions on the main thread.
        std::vector<std::thread> readers;
        for (int r = 0; r < 8; r++) {
            readers.emplace_back([&, r] {
                std::unique_ptr<Phase> q(PhaseFactory(kind, nullptr, -1));
                for (int i = 0; i < 2000; i++) {
                    // Adding the thread number makes neighbouring threads start on opposite
                    // settings, so both tables are requested while others are being read.
                    const int axes = (i + r) & 1;
                    GUITxSpec* t = nullptr;
                    q->GetUISpec(t, axes);
                    if (std::strcmp(t[y].attr, axes ? "zpos" : "ypos") != 0) wrong++;
                    if (t[z].path[2] != (axes ? 258 : 259)) wrong++;
                }
            });
        }
        for (std::thread& t : readers) t.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_STREQ(plain[y].attr, "ypos");
    }
}

// ---- Path lock type ----

TEST_F(LockKindTest, HardLocksOnTheCheckedAxesAndRestoreFromTheScene) {
    // One key at frame 0 is enough: the last check of this test reads 23 for axis 3 at frame 12,
    // so the weight carries forward.
    for (int axis = 0; axis < 8; axis++) app->SetSoftLockWeight(axis, cam3, 0, 20 + axis);
    const int record = app->NewPhase(kKindPathLockType);
    std::unique_ptr<Phase> leaf(NewLeafPhase(app));
    for (int mode : {0, 1}) {
        KindInput* in = nullptr;
        auto p = WithInput<PathLockTypePhase>(record, in);
        // For the frames and axes tested these weights stay above 50, so they cannot be mistaken
        // for a hard lock's 0 or the scene's 20 to 27.
        in->softLock = [](int axis, Pint, int f) { return 50.0 + axis + f * 0.5; };
        p->SetMainObj(cam3);
        p->SetParI(0, mode);
        // X and tilt checked, the rest not.
        for (int a = 0; a < 8; a++) p->SetParI(1 + a, a == 0 || a == 3 ? 1 : 0);
        p->SetParI(9, 5);
        p->SetParI(10, 30);
        // The frames sit just outside, on and between the two bounds.
        for (int f : {4, 5, 17, 30, 31}) {
            // Axes -1 and 8 lie outside the eight check boxes and must pass through like an
            // unchecked axis.
            for (int axis = -1; axis <= 8; axis++) {
                const double in = 50.0 + axis + f * 0.5;
                const bool changed = f >= 5 && f <= 30 && (axis == 0 || axis == 3);
                // For axis 3 at frame 17 the input is 61.5. Mode 0 answers 0, which makes the lock
                // hard, and mode 1 answers the scene's 23.
                const double want = !changed ? in : mode == 0 ? 0.0 : leaf->GetSoftLockWeight(axis, cam3, f);
                EXPECT_EQ(p->GetSoftLockWeight(axis, cam3, f), want) << mode << " " << f << " " << axis;
                EXPECT_EQ(p->GetSoftLockWeight(axis, cam, f), in);
            }
        }
        EXPECT_EQ(p->KeyedOverrides(nullptr, nullptr, 0, 0, 0), 4);
        // Which axes are locked comes from upstream.
        for (int f = 0; f < 40; f += 7)
            EXPECT_EQ(p->GetSolverAxisLock(cam3, f), leaf->GetSolverAxisLock(cam3, f));
    }
    EXPECT_EQ(leaf->GetSoftLockWeight(3, cam3, 12), 23);
}

}  // namespace
}  // namespace corvex::test
