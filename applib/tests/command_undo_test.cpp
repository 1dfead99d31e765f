// Every edit made through the model's commands is undone exactly by undo
// and redone by redo; composites keep their order.

#include <gtest/gtest.h>

#include <functional>

#include "applib/foliant_commands.h"
#include "applib/tests/qt_gtest.h"

namespace {

Prm::Context undoAt(double t) { return Prm::Context::atFrame(t); }

// A project that already holds a layer, a camera, a feature set, keys and a log. Undo therefore
// has to bring back real earlier values; restoring mere defaults would show as a difference. The
// project is declared first, so it is built before the objects handed to it and destroyed after
// this struct's own pointers to them.
struct UndoProject {
    FLNT_ProjectManager project;
    FLNT_Layer::shared_ptr layer = boost::make_shared<FLNT_Layer>(4, "Layer 4");
    boost::shared_ptr<KQ::Camera3DParameterSet> camera = boost::make_shared<KQ::Camera3DParameterSet>(0);
    boost::shared_ptr<KQ::Features3DParameterSet> features =
        boost::make_shared<KQ::Features3DParameterSet>(0);

    UndoProject() {
        project.selectionManager().layerRoot().addLayer(layer);
        layer->surface().setCorners(3, {1, 2}, {3, 2}, {1, 4}, {3, 4});
        layer->layer3D().position().setValue(undoAt(3), {1, 1, 1});
        // The case that edits existing keys writes 55 over this key at frame 2.
        camera->focalLength().setValue(undoAt(2), 40.0f);
        project.scene3D().setCamera(0, camera);
        project.scene3D().addObject(features);
        project.scene3D().solveLog().setStaticValue({"first"});
        project.setPlaybackRange(5, 25);
        project.setCurrentFrame(Prm::Context(Prm::Time::fromDouble(7), Prm::View(1), 3));
    }

    // Makes a mesh that is tied to the project's parameter tree but not yet owned by a layer or
    // feature set. Each call draws a new id, so two meshes in one case stay distinct.
    std::shared_ptr<KQ::MeshTracking::ParameterSet> newMesh(int vertices) {
        auto mesh = std::make_shared<KQ::MeshTracking::ParameterSet>(
            QUuid::createUuid(), &project.parameterTree(), &project.parameterTree());
        // Vertex i sits at (0.1 i, -0.1 i) at frame 3, so meshes of different sizes differ in
        // their contents too.
        for (int i = 0; i < vertices; ++i) mesh->addVertex({0.1 * i, -0.1 * i}, undoAt(3));
        return mesh;
    }
};

// One row of the test table. make may first edit the project to set the scene, because the test
// takes its "before" text only after make has returned; the effect of the command itself must wait
// for execute.
struct UndoCase {
    const char* name;
    std::function<Nubo::CommandPtr(UndoProject&)> make;
};

// Collects the commands that fill appends and runs none of them. They execute later, in the order
// they were appended.
Nubo::CommandPtr undoWrap(const std::function<void(Nubo::CompositeCommand&)>& fill) {
    auto c = boost::make_shared<Nubo::CompositeCommand>("case");
    fill(*c);
    return c;
}

// Each row is run by the parameterised test below on its own new UndoProject, so rows cannot
// affect each other.
const UndoCase kUndoCases[] = {
    {"static values of scene parameters",
     [](UndoProject& p) {
         return undoWrap([&](Nubo::CompositeCommand& c) {
             auto& s = p.project.scene3D();
             s.referenceFrame().appendStaticValueChange(12, Prm::View::defaultViewId(), c);
             s.scale().appendStaticValueChange(0.25, Prm::View::defaultViewId(), c);
             s.trackerData().appendStaticValueChange("blob", Prm::View::defaultViewId(), c);
             // The fixture's log already holds "first", so undo has to return to a list of one
             // line, not to an empty one.
             s.solveLog().appendStaticValueChange({"first", "second"}, Prm::View(1), c);
             s.currentSettings().motionType.appendStaticValueChange("Crash Pan", Prm::View::defaultViewId(),
                                                                    c);
         });
     }},
    {"keys over existing keys and new keys",
     [](UndoProject& p) {
         return undoWrap([&](Nubo::CompositeCommand& c) {
             // Replaces an existing key; the position edits that follow create one instead, so
             // undo must restore a value in the first case and remove a key in the second.
             p.camera->focalLength().vSetValueCommand(undoAt(2), 55.0f, c);
             p.camera->position().setValueCommand(undoAt(4), {1, 2, 3}, c);
             // Both commands are built before either runs. Undone in reverse, they must leave no
             // key at frame 4, as the fixture set none there.
             p.camera->position().setValueCommand(undoAt(4), {4, 5, 6}, c);  // twice the same key
             p.project.scene3D().solveErrorPerFrame().vSetValueCommand(undoAt(9), 0.5f, c);
             p.layer->layer3D().layerNull(2).position().setValueCommand(undoAt(3), {7, 7, 7}, c);
         });
     }},
    {"add a camera over the existing one",
     [](UndoProject& p) {
         // Has the same id 0 as the fixture's camera, so the old camera is taken out before this
         // one goes in. Undo runs the steps backwards, which frees the id again before the old
         // camera returns.
         auto fresh = boost::make_shared<KQ::Camera3DParameterSet>(0);
         return undoWrap([&](Nubo::CompositeCommand& c) {
             c.push_back(boost::make_shared<Foliant::AddRemoveCamera3DCommand>(p.project, p.project.scene3D(),
                                                                               p.camera, 0, false));
             c.push_back(boost::make_shared<Foliant::AddRemoveCamera3DCommand>(p.project, p.project.scene3D(),
                                                                               fresh, 0, true));
             // The new camera's value is changed as part of the same command, so it is undone
             // before the camera is removed.
             fresh->focalLength().appendStaticValueChange(18.0f, Prm::View::defaultViewId(), c);
         });
     }},
    {"store the solve inputs",
     [](UndoProject& p) {
         // Gives the current settings a value that differs from the stored ones, so that storing
         // them has a visible effect.
         p.project.scene3D().currentSettings().maxTrackerCount.setStaticValue(300);
         // Undo has to bring this key back as well, not just the static value.
         p.project.scene3D().storedSettings().maxTrackerCount.setValue(undoAt(1), 5);  // dropped by the copy
         return boost::make_shared<Foliant::StoreSolveInputCommand>(p.project);
     }},
    {"reset a parameter",
     [](UndoProject& p) {
         // Without a key to clear, the reset could change nothing and the test's guard would fail.
         p.project.scene3D().solveErrorPerFrame().setValue(undoAt(6), 2.0f);
         return boost::make_shared<Foliant::ResetParameterCommand>(p.project.scene3D().solveErrorPerFrame());
     }},
    {"parameter change wrapping applied edits",
     [](UndoProject& p) {
         Nubo::CompositeCommand log;
         // The edit carries the complete new list, not just the added line.
         auto edit = boost::make_shared<Prm::ParameterStaticValueEdit<QStringList>>(
             p.project.scene3D().solveLog(), QStringList{"first", "line"});
         log.push_back(edit);
         // The constructor takes the edits out of log, as the next check shows; the command
         // therefore does not depend on this local composite after the return.
         auto c = boost::make_shared<Foliant::ParameterChangeCommand>(log);
         EXPECT_TRUE(log.empty());
         return c;
     }},
    {"layer 3-D parameters",
     [](UndoProject& p) {
         return boost::make_shared<Foliant::AddLayer3DParamsCommand>(p.project, *p.layer);
     }},
    {"feature set with a new track mesh",
     [](UndoProject& p) {
         // Uses id 1, since the fixture's feature set already has id 0.
         auto set = boost::make_shared<KQ::Features3DParameterSet>(1);
         std::shared_ptr<KQ::MeshTracking::ParameterSet> mesh = p.newMesh(3);
         QString name = "4";
         return undoWrap([&](Nubo::CompositeCommand& c) {
             c.push_back(boost::make_shared<Foliant::AddObject3DCommand<KQ::Features3DParameterSet>>(
                 p.project, p.project.scene3D(), set));
             // This step is given only the owner kind and the set's id, not the set, so the step
             // that adds the set has to come first.
             c.push_back(boost::make_shared<TrackMeshCommand::SwapMesh>(
                 p.project, TrackMeshCommand::FeatureSetOwner, set->id(), mesh, name));
             set->owner().appendStaticValueChange("4", Prm::View::defaultViewId(), c);
         });
     }},
    {"layer track mesh swapped",
     [](UndoProject& p) {
         // The layer starts with a mesh of 2 vertices, also listed among the project's meshes. The
         // swap brings one of 5, and undo has to return the first.
         p.layer->setTrackMesh(p.newMesh(2));
         p.project.trackingMeshes().add(p.layer->trackMeshPtr());
         std::shared_ptr<KQ::MeshTracking::ParameterSet> mesh = p.newMesh(5);
         QString name;
         return boost::make_shared<TrackMeshCommand::SwapMesh>(p.project, TrackMeshCommand::LayerOwner,
                                                               p.layer->id(), mesh, name);
     }},
};

class CommandUndo : public ::testing::TestWithParam<UndoCase> {};

}  // namespace

// Compares complete text descriptions of the project, so a change that undo misses anywhere in the
// described state fails the test.
TEST_P(CommandUndo, UndoRestoresAndRedoReappliesExactly) {
    UndoProject p;
    Nubo::CommandPtr command = GetParam().make(p);
    // Taken after make, so the row's own preparations count as the state to return to.
    const QString before = p.project.describe();
    p.project.commandManager().execute(command);
    const QString after = p.project.describe();
    // Guards against a row that would pass trivially because before and after are equal.
    ASSERT_NE(after, before) << "the command changed nothing";
    // The second round checks that a redone command can be undone again, which fails if redo does
    // not renew what undo relies on.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(p.project.commandManager().undo());
        EXPECT_EQ(p.project.describe(), before);
        ASSERT_TRUE(p.project.commandManager().redo());
        EXPECT_EQ(p.project.describe(), after);
    }
    // After the last redo nothing is left to redo.
    EXPECT_FALSE(p.project.commandManager().redo());
}

// GoogleTest accepts only letters, digits and underscores here, and the names must stay distinct
// after the replacement. "layer 3-D parameters" becomes layer_3_D_parameters.
INSTANTIATE_TEST_SUITE_P(Commands, CommandUndo, ::testing::ValuesIn(kUndoCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    // The cast above matters because isalnum is undefined for negative char values.
    return n;
});

namespace {

// Appends its tag to a shared trace on execute and "-tag" on undo.
class TraceCommand : public Nubo::Command {
public:
    // Keeps a reference to the trace, so the list must outlive the command; the tests declare it
    // first for that reason.
    TraceCommand(QStringList& trace, QString tag) : trace_(trace), tag_(std::move(tag)) {}
    void execute() override { trace_ << tag_; }
    void undo() override { trace_ << QStringLiteral("-") + tag_; }
    QString name() const override { return tag_; }

private:
    QStringList& trace_;
    QString tag_;
};

}  // namespace

// The trace shows both the order of the calls and that merge appends b's commands after a's own.
TEST(CompositeCommand, RunsInOrderUndoesInReverseAndMergeMovesCommands) {
    QStringList trace;
    Nubo::CompositeCommand a("a"), b("b");
    a.push_back(boost::make_shared<TraceCommand>(trace, "1"));
    a.push_back(nullptr);  // ignored
    a.push_back(boost::make_shared<TraceCommand>(trace, "2"));
    b.push_back(boost::make_shared<TraceCommand>(trace, "3"));
    b.push_back(boost::make_shared<TraceCommand>(trace, "4"));
    a.merge(b);
    EXPECT_TRUE(b.empty());
    // Two from each composite; the null one was not counted.
    EXPECT_EQ(a.size(), 4u);
    a.merge(a);  // merging into itself keeps it as it is
    EXPECT_EQ(a.size(), 4u);
    a.execute();
    a.undo();
    EXPECT_EQ(trace, QStringList({"1", "2", "3", "4", "-4", "-3", "-2", "-1"}));
    EXPECT_EQ(a.undoText(), "a");
}

// Mixes a command that the manager runs with one that the caller has already run, and checks that
// both are undone the same way.
TEST(CommandManager, LogsAppliedCommandsAndDropsTheRedoTailOnANewCommand) {
    QStringList trace;
    Foliant::CommandManager manager;
    auto one = boost::make_shared<TraceCommand>(trace, "one");
    auto two = boost::make_shared<TraceCommand>(trace, "two");
    auto three = boost::make_shared<TraceCommand>(trace, "three");
    manager.execute(one);
    two->execute();  // applied by the caller, then logged
    // Logging must not execute the command again; the trace below holds "two" just once.
    manager.logCommand(two, Prm::Context::staticContext());
    EXPECT_EQ(manager.undoCount(), 2u);
    EXPECT_TRUE(manager.undo());
    // "two" was undone and could have been redone until now; running a new command discards it.
    manager.execute(three);
    EXPECT_FALSE(manager.canRedo());
    EXPECT_TRUE(manager.undo());
    EXPECT_TRUE(manager.undo());
    // Only "one" and "three" were left in the history, so a third undo finds nothing.
    EXPECT_FALSE(manager.undo());
    EXPECT_EQ(trace, QStringList({"one", "two", "-two", "three", "-three", "-one"}));
    EXPECT_EQ(manager.log(),
              QStringList({"apply one", "log two", "undo two", "apply three", "undo three", "undo one"}));
}

namespace {

// Runs like TraceCommand until told to throw on execute or on undo.
class FailingCommand : public TraceCommand {
public:
    using TraceCommand::TraceCommand;
    // These flags can be switched while the command sits in the history. A throw comes before the
    // trace is written, so a failed call leaves no tag.
    bool failExecute = false;
    bool failUndo = false;
    void execute() override {
        if (failExecute) throw std::runtime_error("execute failed");
        TraceCommand::execute();
    }
    void undo() override {
        if (failUndo) throw std::runtime_error("undo failed");
        TraceCommand::undo();
    }
};

}  // namespace

// Puts a throwing step in the middle of a composite and makes execute, undo and redo fail in turn.
// Each time the steps already done must be reversed, and the undo and redo counts must stay as
// they were.
TEST(CommandManager, ACommandThatThrowsHalfwayLeavesTheProjectAndHistoryAsTheyWere) {
    UndoProject p;
    Foliant::CommandManager& manager = p.project.commandManager();
    QStringList trace;
    auto failing = boost::make_shared<FailingCommand>(trace, "f");
    auto command = boost::make_shared<Nubo::CompositeCommand>("solve");
    // The failing step sits between edits: some run before it, some after.
    p.project.scene3D().scale().appendStaticValueChange(0.25, Prm::View::defaultViewId(), *command);
    command->push_back(failing);
    p.camera->position().setValueCommand(undoAt(4), {1, 2, 3}, *command);

    // A failed execute changes nothing and records nothing.
    const QString before = p.project.describe();
    failing->failExecute = true;
    EXPECT_THROW(manager.execute(command), std::runtime_error);
    // The scale edit had already run when the step threw, so it has to be rolled back.
    EXPECT_EQ(p.project.describe(), before);
    EXPECT_EQ(manager.undoCount(), 0u);

    failing->failExecute = false;
    manager.execute(command);
    const QString after = p.project.describe();
    ASSERT_NE(after, before);

    // A failed undo leaves the command applied and still the one to undo.
    failing->failUndo = true;
    EXPECT_THROW(manager.undo(), std::runtime_error);
    // Undo starts from the end, so the position edit was already reversed when the step threw and
    // has to be applied again.
    EXPECT_EQ(p.project.describe(), after);
    EXPECT_EQ(manager.undoCount(), 1u);
    EXPECT_EQ(manager.redoCount(), 0u);
    failing->failUndo = false;
    ASSERT_TRUE(manager.undo());
    EXPECT_EQ(p.project.describe(), before);

    // A failed redo leaves it undone and still the one to redo.
    failing->failExecute = true;
    EXPECT_THROW(manager.redo(), std::runtime_error);
    // Redo meets the same half-done state as the first execute and must roll the scale edit back
    // again.
    EXPECT_EQ(p.project.describe(), before);
    EXPECT_EQ(manager.undoCount(), 0u);
    EXPECT_EQ(manager.redoCount(), 1u);
    failing->failExecute = false;
    ASSERT_TRUE(manager.redo());
    EXPECT_EQ(p.project.describe(), after);
    // Only the three successful calls appear; rolling back never undoes or repeats the failing
    // step itself.
    EXPECT_EQ(trace, QStringList({"f", "-f", "f"}));
}
