// Splitting a solve into stages: membership, order and the messages.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"

using namespace corvex::test;

namespace {

// Cam with Obj on its lens (shot 0), Cam2 with Obj2 (shot 1); everything
// Automatic, nothing independent, nothing linked.
class StagesTest : public TwoShotModelTest {
protected:
    StagesTest() : TwoShotModelTest(3) {}
    // Builds the model afresh and resets the fields the tests vary, so a test only needs to state
    // how it differs from this baseline.
    Crank& Model() {
        Crank& c = Build();
        for (int i = 0; i < c.nobject; i++) {
            ObjTrace* o = c.object[i];
            o->seed_mode = o->original_seed_mode = 0;
            o->tripod = 0;
            o->isIndependent = 0;
            o->ignore = 0;
        }
        // Drops anything logged while building, so later checks on lines see only what the stage
        // code writes.
        lines.clear();
        return c;
    }
    // Each stage as its member names, " *" when its cameras are refined.
    static std::vector<std::string> Text(const Tab<SolverStage*>& stages) {
        std::vector<std::string> out;
        for (SolverStage* s : stages) {
            std::string t;
            for (ObjTrace* m : s->members)
                t += (t.empty() ? "" : " ") + std::string(static_cast<const char*>(m->name));
            if (s->camerasRefined) t += " *";
            out.push_back(t);
        }
        return out;
    }
    // The caller owns the stages that FindStages hands back. Each one is deleted before the table
    // is emptied, and the emptied table can then be passed to FindStages again.
    static void Free(Tab<SolverStage*>& stages) {
        for (SolverStage* s : stages) delete s;
        stages.Free();
    }
    // Links through the first point of from only; one linked point is enough to affect stage
    // order. The cached link master is reset on every object, so no answer worked out before the
    // link was made is reused.
    static void Link(Crank& c, int from, int to) {
        c.object[from]->pt[0]->link_o = to;
        for (int i = 0; i < c.nobject; i++) c.object[i]->linkmaster_cached = -999;
    }

};

struct StageCase {
    const char* what;
    std::function<void(StagesTest&, Crank&)> setup;
    // Expected return of FindStages. When it is 0 the stages field is not compared, but logged
    // still is.
    int result;
    std::vector<std::string> stages;
    std::vector<std::string> logged;
};

TEST_F(StagesTest, Table) {
    // A moving object disabled this way drops out of the stage text, while a disabled camera that
    // isn't independent is still listed: the first row expects "Cam Cam2", without Obj or Obj2.
    auto disable = [](Crank& c, int i) {
        c.object[i]->seed_mode = 7;
        c.object[i]->ignore = 1;
    };
    const std::string refinedObjects =
        "*** Some moving objects are being refined, though their cameras are being solved from scratch. "
        "That's "
        "typically an error.";
    const std::vector<StageCase> cases = {
        {"one camera alone",
         [&](StagesTest&, Crank& c) {
             disable(c, obj);
             disable(c, cam2);
             disable(c, obj2);
         },
         1,
         {"Cam Cam2"},
         {}},
        {"camera solved before its moving object",
         [&](StagesTest&, Crank& c) {
             disable(c, cam2);
             disable(c, obj2);
         },
         1,
         {"Cam", "Cam Obj Cam2 *"},
         {}},
        {"refined object with a camera from scratch",
         [&](StagesTest&, Crank& c) {
             disable(c, cam2);
             disable(c, obj2);
             // Same stages as the row above; only the message differs, because Obj is now on mode
             // 1 while Cam is still on 0.
             c.object[obj]->seed_mode = 1;
         },
         1,
         {"Cam", "Cam Obj Cam2 *"},
         {refinedObjects}},
        {"two scratch cameras: their stages in reverse order",
         [&](StagesTest&, Crank& c) {
             // Neither object is ignored, so both join the last stage. Cam and Cam2 each get a
             // stage of their own first, the later camera leading.
             c.object[obj]->seed_mode = 7;
             c.object[obj2]->seed_mode = 5;
         },
         1,
         {"Cam2", "Cam", "Cam Obj Cam2 Obj2 *"},
         {}},
        {"refine camera before an automatic one",
         [&](StagesTest&, Crank& c) {
             disable(c, obj);
             disable(c, obj2);
             // Cam goes first on its own, then again with Cam2. Neither stage carries the " *"
             // mark.
             c.object[cam]->seed_mode = 1;
         },
         1,
         {"Cam", "Cam Cam2"},
         {}},
        {"independent stereo pair is one stage",
         [&](StagesTest&, Crank& c) {
             // The pairing is set on both eyes, but only Cam is flagged independent; Cam2 and both
             // moving objects still land in its stage.
             c.object[cam]->otherEye = cam2;
             c.object[cam2]->otherEye = cam;
             c.object[cam]->isIndependent = 1;
             c.object[obj]->seed_mode = 7;
             c.object[obj2]->seed_mode = 9;
         },
         1,
         {"Cam Obj Cam2 Obj2"},
         {}},
        {"an all-ignored stage is dropped",
         [&](StagesTest&, Crank& c) {
             // Independence takes Cam2 out of Cam's stage, and with Obj2 ignored too, nothing is
             // left to solve there. Without the flag, a disabled Cam2 would be listed beside Cam,
             // as in the first row.
             c.object[cam2]->isIndependent = 1;
             disable(c, cam2);
             disable(c, obj2);
             c.object[obj]->seed_mode = 7;
         },
         1,
         {"Cam Obj"},
         {}},
        {"independent moving object in a stage of its own",
         [&](StagesTest&, Crank& c) {
             disable(c, cam2);
             disable(c, obj2);
             c.object[obj]->isIndependent = 1;
         },
         1,
         {"Cam Cam2", "Obj"},
         {}},
        {"link master's stage moves first",
         [&](StagesTest&, Crank& c) {
             // Splits the shots into two stages. Obj then links to Cam2, so Cam2's stage has to
             // precede Cam's, reversing the order seen in the next row.
             c.object[cam2]->isIndependent = 1;
             c.object[obj]->seed_mode = 7;
             c.object[obj2]->seed_mode = 7;
             Link(c, obj, cam2);
         },
         1,
         {"Cam2 Obj2", "Cam Obj"},
         {}},
        {"objects linked to each other impose no order",
         [&](StagesTest&, Crank& c) {
             c.object[cam2]->isIndependent = 1;
             c.object[obj]->seed_mode = 7;
             c.object[obj2]->seed_mode = 7;
             // The links form a loop between the two objects, so Cam's stage stays first and the
             // call still succeeds.
             Link(c, obj, obj2);
             Link(c, obj2, obj);
         },
         1,
         {"Cam Obj", "Cam2 Obj2"},
         {}},
        {"stages linked both ways never settle",
         [&](StagesTest&, Crank& c) {
             c.object[cam2]->isIndependent = 1;
             c.object[obj]->seed_mode = 7;
             c.object[obj2]->seed_mode = 7;
             // Obj needs Cam2's stage first and Obj2 needs Cam's first. No order satisfies both,
             // so the result is 0, with nothing logged.
             Link(c, obj, cam2);
             Link(c, obj2, cam);
         },
         0,
         {},
         {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Rebuilt for each row, so one row's modes and links can't leak into the next.
        Crank& c = Model();
        k.setup(*this, c);
        Tab<SolverStage*> stages;
        EXPECT_EQ(c.FindStages(stages), k.result);
        if (k.result) {
            EXPECT_EQ(Text(stages), k.stages);
        }
        EXPECT_EQ(lines, k.logged);
        Free(stages);
    }
}

TEST_F(StagesTest, IndependenceIsSharedByAStereoPair) {
    Crank& c = Model();
    c.object[cam]->otherEye = cam2;
    c.object[cam2]->otherEye = cam;
    // Only the second eye is flagged. FindStages itself must copy the flag to Cam, so the call
    // changes the model as well as filling the table.
    c.object[cam2]->isIndependent = 1;
    Tab<SolverStage*> stages;
    ASSERT_EQ(c.FindStages(stages), 1);
    EXPECT_EQ(c.object[cam]->isIndependent, 1);
    Free(stages);
}

TEST_F(StagesTest, ShowStagesListsEveryStage) {
    Crank& c = Model();
    c.object[cam2]->seed_mode = 7;
    c.object[cam2]->ignore = 1;
    c.object[obj2]->seed_mode = 7;
    c.object[obj2]->ignore = 1;
    Tab<SolverStage*> stages;
    ASSERT_EQ(c.FindStages(stages), 1);
    c.ShowStages(stages);
    // The log isn't cleared after FindStages, so this also checks that it wrote nothing. Numbering
    // starts at 1, and the refinement note follows the last name without a space.
    EXPECT_EQ(lines, (std::vector<std::string>{"Stage 1: Cam",
                                               "Stage 2: Cam Obj Cam2--- cameras being refined here"}));
    Free(stages);

    // A single stage is not listed.
    Crank& one = Model();
    one.object[obj]->seed_mode = 7;
    one.object[obj2]->seed_mode = 7;
    ASSERT_EQ(one.FindStages(stages), 1);
    // Leaves only what ShowStages writes to be judged.
    lines.clear();
    one.ShowStages(stages);
    EXPECT_TRUE(lines.empty());
    Free(stages);
}

}  // namespace
