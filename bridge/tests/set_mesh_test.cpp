/*
 * Checks that a track mesh and the Corvex tracker data reach the project only through a composite
 * command, so that undo takes them out again. Each test builds its own project, runs the command
 * through the project's command manager, and compares the project's state before and after.
 */
#include <gtest/gtest.h>

#include "bridge/bridge_errors.h"
#include "bridge/corvex_data.h"
#include "bridge/set_mesh_command.h"
#include "bridge/tests/bridge_test_project.h"

TEST(SetMeshCommand, NameDefaultsAndUndoWithTheFeatureSet) {
    FLNT_ProjectManager project;
    auto features = boost::make_shared<KQ::Features3DParameterSet>(0);
    auto mesh = std::make_shared<KQ::MeshTracking::ParameterSet>(
        QUuid::createUuid(), &project.parameterTree(), &project.parameterTree());
    mesh->addVertex({0.1, 0.2}, Prm::Context::staticContext());
    QString meshName = "Features";
    // These checks run before the command is executed, so they cover what it reports from
    // construction alone.
    auto setMesh = boost::make_shared<TrackMeshCommand::SetMesh>(project, *features, mesh, meshName);
    EXPECT_EQ(setMesh->name(), "Set Track Mesh in Layer");
    EXPECT_EQ(setMesh->undoText(), "Set Track Mesh in Layer");
    EXPECT_TRUE(setMesh->canUndo());
    EXPECT_TRUE(setMesh->isValid());
    EXPECT_EQ(setMesh->description(), "");
    EXPECT_FALSE(setMesh->changesSelection());
    EXPECT_EQ(setMesh->parentCommand(), nullptr);

    const QString before = project.describe();
    auto command = boost::make_shared<Nubo::CompositeCommand>("Solve");
    // The feature set goes in ahead of the mesh command that was built on it. Sharing one
    // composite lets a single undo remove both.
    command->push_back(boost::make_shared<Foliant::AddObject3DCommand<KQ::Features3DParameterSet>>(
        project, project.scene3D(), features));
    command->push_back(setMesh);
    project.commandManager().execute(command);
    ASSERT_TRUE(project.scene3D().contains(*features));
    EXPECT_EQ(project.trackingMeshes().size(), 1u);
    const QString after = project.describe();
    EXPECT_NE(after, before);
    ASSERT_TRUE(project.commandManager().undo());
    // Comparing the whole description also catches leftovers that the mesh count would miss.
    EXPECT_EQ(project.describe(), before);  // the set and its mesh both gone
    EXPECT_EQ(project.trackingMeshes().size(), 0u);
    ASSERT_TRUE(project.commandManager().redo());
    EXPECT_EQ(project.describe(), after);
}

TEST(CorvexData, SavedThroughTheCommandReadBackUndone) {
    FLNT_ProjectManager project;
    // A new project holds no tracker data: the query answers false, whereas reading throws.
    EXPECT_FALSE(Trivex::corvexDataHasTrackerErrors(project));
    Trivex::CorvexData empty;
    try {
        empty.readFromParam(project);
        FAIL();
    } catch (const Trivex::CorvexDataException& e) {
        EXPECT_EQ(e.title(), "No Corvex tracker data found");
        EXPECT_EQ(e.line(), 118);
    }

    Trivex::CorvexData data;
    data.trackers.resize(2);
    // Only the second tracker has a keyframe, so the read-back also shows that the trackers keep
    // their order.
    data.trackers[1].keyframes = {{4, 5.5f, 6.5f}};
    auto command = boost::make_shared<Nubo::CompositeCommand>("Solve");
    data.saveToParam(project, *command);
    EXPECT_TRUE(project.scene3D().trackerData().staticValue().isEmpty());  // not before it runs
    project.commandManager().execute(command);
    EXPECT_EQ(project.scene3D().trackerData().staticValue(), data.asByteArray());
    Trivex::CorvexData read;
    read.readFromParam(project);
    ASSERT_EQ(read.trackers.size(), 2u);
    EXPECT_EQ(read.trackers[1].keyframes[0].y, 6.5f);
    EXPECT_TRUE(Trivex::corvexDataHasTrackerErrors(project));

    ASSERT_TRUE(project.commandManager().undo());
    EXPECT_TRUE(project.scene3D().trackerData().staticValue().isEmpty());
    EXPECT_FALSE(Trivex::corvexDataHasTrackerErrors(project));

    data.version = 0;
    // The trackers are the same two that gave true above; with version 0 stored, the answer is
    // false.
    project.scene3D().trackerData().setStaticValue(data.asByteArray());
    EXPECT_FALSE(Trivex::corvexDataHasTrackerErrors(project));
}
