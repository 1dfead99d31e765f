// The solver base: the combined matte handed to the engine (front layers
// win, masks 0, objects their id, the rest 255), layers pre-processed with
// progress, the camera chosen or replaced through the commands, and a moving
// object with no group or layer left to carry its path refused.

#include "bridge/solver_base.h"

#include <gtest/gtest.h>

#include <array>
#include <boost/make_shared.hpp>
#include <stdexcept>

#include "applib/flnt_exception.h"
#include "applib/foliant_commands.h"
#include "applib/tests/qt_gtest.h"
#include "bridge/tests/bridge_test_project.h"

namespace {

// Drives the solver base through a stub whose engine side does nothing, so the tests decide what
// the solver sees and what it writes back. Layers go in through setMasks and setMovingLayers;
// mattes, progress, the camera and object paths come out and are compared with hand-worked values.
// Project changes collect in a composite command that the solver shares with the test, and reach
// the scene when the command manager executes it. Hence several tests check the project both
// before and after that step.
class SbSolver : public Trivex::SolverBase {
public:
    using SolverBase::SolverBase;
    std::list<Trivex::SolveError> solverErrors() const override { return {}; }
    std::vector<Error> errors() const override { return {}; }
    // With both bases the identity, no change of axes comes between the poses a test stores and
    // the ones written back.
    Gavot::Matrix33 worldBasisFromSolver() const override { return Gavot::Matrix33::identity(); }
    Gavot::Matrix33 cameraBasisToSolver() const override { return Gavot::Matrix33::identity(); }
    // Reports success without storing any transform, so a test that needs a solved pose puts it
    // into solveData() itself.
    bool solveAllFrames() override { return true; }
};

// The clip has one image, so frame 0 is the frame the tests ask for. Its pixels are left unset
// because the checks depend on its size alone.
boost::shared_ptr<FLNT_MemoryClip> sbClip(int w, int h) {
    return boost::make_shared<FLNT_MemoryClip>(KQ::ClipID(1), QStringLiteral("clip"),
                                               std::vector<Nubo::detail::CrnImage_Ptr>{
                                                   Nubo::detail::makeImage(CRN_RGB, CRN_UINT8, w, h)});
}

// A one-bit matte of w x h set on columns first .. last of every row.
Nubo::detail::CrnImage_Ptr sbMatte(int w, int h, int first, int last) {
    // Bits outside first .. last are not written here, so the matte relies on makeImage handing
    // out a cleared image. last must stay below w.
    auto m = Nubo::detail::makeImage(CRN_GREY, CRN_BIT, w, h);
    for (int r = 0; r < h; r++)
        for (int c = first; c <= last; c++) crn_image_set_bit(m.get(), r, c, 1);
    return m;
}

// Reads one element per column, which fits the 8-bit grey result; a one-bit matte packs its pixels
// and needs crn_image_get_bit instead.
std::vector<int> sbRow(const Crn_Image& image, int r) {
    std::vector<int> row;
    for (int c = 0; c < image.width; c++) row.push_back(crn_image_row(&image, r)[c]);
    return row;
}

class SolverBaseTest : public ::testing::Test {
protected:
    std::unique_ptr<SbSolver> solver(int w, int h) {
        return std::make_unique<SbSolver>(project, sbClip(w, h), Trivex::SolveParameters(), commands);
    }
    FLNT_ProjectManager project;
    // The fixture is built anew for each test, so a check that this is empty, or holds two
    // commands, counts that test's work alone.
    Nubo::CompositeCommandMPtr commands = boost::make_shared<Nubo::CompositeCommand>();
};

TEST_F(SolverBaseTest, CombinedMatteFrontLayersWin) {
    // Inverted mask in front, traced: the mask now covers columns 0, 1 and 6, which become 0. The
    // object keeps 2 and 3 as id 1, and 4 and 5, covered by neither, become 255.
    struct Case {
        const char* what;
        bool maskInFront;
        bool invertMask;
        std::vector<int> row;
    };
    // The moving layer covers columns 0-3, the mask 2-5; column 6 is open.
    const Case cases[] = {
        {"mask behind the object", false, false, {1, 1, 1, 1, 0, 0, 255}},
        {"mask in front of the object", true, false, {1, 1, 0, 0, 0, 0, 255}},
        {"inverted mask in front", true, true, {0, 0, 1, 1, 255, 255, 0}},
    };
    for (const Case& k : cases) {
        FLNT_ProjectManager p;
        auto first = bridgetest::addLayer(p, 1, "first");
        auto second = bridgetest::addLayer(p, 2, "second");
        // The layer added first lies in front, so swapping the roles changes the stacking while
        // both matte shapes stay the same.
        auto mask = k.maskInFront ? first : second;
        auto moving = k.maskInFront ? second : first;
        mask->matte().setImage(sbMatte(7, 3, 2, 5));
        mask->invertMatte().setStaticValue(k.invertMask);
        moving->matte().setImage(sbMatte(7, 3, 0, 3));
        SbSolver s(p, sbClip(7, 3), Trivex::SolveParameters(), commands);
        s.setMasks({mask});
        s.setMovingLayers({moving});
        const auto matte = s.getCombinedMattes(Trivex::frameContext(0), false);
        ASSERT_TRUE(matte) << k.what;
        EXPECT_EQ(matte->format, CRN_GREY);
        EXPECT_EQ(matte->type, CRN_UINT8);
        for (int r = 0; r < 3; r++) EXPECT_EQ(sbRow(*matte, r), k.row) << k.what << " row " << r;
        // The layer's own matte is not inverted by the request.
        EXPECT_EQ(crn_image_get_bit(mask->matte().image(Trivex::frameContext(0), 1, 3, 1).get(), 0, 2), 1);
    }
}

TEST_F(SolverBaseTest, CombinedMatteIsNullWithoutContributorsAndLeavesOutAWrongSize) {
    auto layer = bridgetest::addLayer(project, 1, "a");
    layer->matte().setImage(sbMatte(7, 3, 0, 6));
    auto s = solver(7, 3);
    // The layer is in the project and has a matte, but was given neither as mask nor as moving
    // layer, so it contributes nothing and the result is null rather than a plane of 255.
    EXPECT_FALSE(s->getCombinedMattes(Trivex::frameContext(0), false));
    // A matte not of the clip's size would run past the engine's alpha plane.
    auto big = bridgetest::addLayer(project, 2, "big");
    big->matte().setImage(sbMatte(9, 5, 0, 8));
    s->setMasks({big});
    // The 9 x 5 matte is skipped against the 7 x 3 clip, and being the sole contributor it leaves
    // a null result.
    EXPECT_FALSE(s->getCombinedMattes(Trivex::frameContext(0), false));
    s->setMasks({layer});
    const auto matte = s->getCombinedMattes(Trivex::frameContext(0), false);
    ASSERT_TRUE(matte);
    EXPECT_EQ(matte->width, 7);
    EXPECT_EQ(sbRow(*matte, 1), std::vector<int>(7, 0));
}

TEST_F(SolverBaseTest, RowSplitGivesTheSameMatteAsOneThread) {
    // One row cannot be split, two rows split into very small parts, and 37 is prime, so it does
    // not divide evenly among several threads.
    for (int h : {1, 2, 37}) {
        FLNT_ProjectManager p;
        auto a = bridgetest::addLayer(p, 1, "a");
        auto b = bridgetest::addLayer(p, 2, "b");
        auto ma = Nubo::detail::makeImage(CRN_GREY, CRN_BIT, 13, h);
        auto mb = Nubo::detail::makeImage(CRN_GREY, CRN_BIT, 13, h);
        for (int r = 0; r < h; r++)
            for (int c = 0; c < 13; c++) {
                // The set columns shift from row to row, so a row written to the wrong place shows
                // up. In row 0 this matte has columns 0, 5 and 10, the other 0, 3, 6, 9 and 12;
                // they overlap at 0, where the front layer must win.
                crn_image_set_bit(ma.get(), r, c, (r * 7 + c * 3) % 5 == 0);
                crn_image_set_bit(mb.get(), r, c, (r + c) % 3 == 0);
            }
        a->matte().setImage(ma);
        b->matte().setImage(mb);
        SbSolver s(p, sbClip(13, h), Trivex::SolveParameters(), commands);
        s.setMasks({b});
        s.setMovingLayers({a});
        const auto one = s.getCombinedMattes(Trivex::frameContext(0), false);
        const auto many = s.getCombinedMattes(Trivex::frameContext(0), true);
        ASSERT_TRUE(one && many);
        for (int r = 0; r < h; r++) EXPECT_EQ(sbRow(*one, r), sbRow(*many, r)) << h << " " << r;
    }
}

TEST_F(SolverBaseTest, ProcessLayersReportsProgressPerEntry) {
    auto layer = bridgetest::addLayer(project, 1, "a");
    bridgetest::keySurface(*layer, 0, 3);
    auto s = solver(400, 300);
    project.progressDialog().clearHistory();
    s->processLayers({layer, nullptr}, {});
    // Two entries make steps of one half, the null entry counting as a step too; the last 0 is the
    // dialog being reset.
    EXPECT_EQ(project.progressDialog().fractions(), (std::vector<double>{0, 0.5, 1.0, 0}));
    EXPECT_EQ(project.progressDialog().messages(), QStringList{QStringLiteral("Pre-processing layers")});
    EXPECT_TRUE(s->solveData().hasTrackedSurfacePoints(Trivex::LayerId(1)));
    // The layer's own changes wait in the commands.
    EXPECT_FALSE(commands->empty());
}

TEST_F(SolverBaseTest, CameraIsTheScenesOrAFreshOneThroughTheCommands) {
    auto existing = boost::make_shared<KQ::Camera3DParameterSet>(0);
    project.scene3D().setCamera(0, existing);
    auto s = solver(4, 4);
    s->createCamera(false);
    EXPECT_EQ(s->camera(), existing);
    EXPECT_TRUE(commands->empty());

    const QString before = project.describe();
    s->createCamera(true);
    // The new camera is already returned by camera(), while the scene keeps the old one until
    // these commands run.
    ASSERT_EQ(commands->size(), 2u);
    EXPECT_NE(s->camera(), existing);
    EXPECT_FALSE(s->camera()->isLocked());
    EXPECT_EQ(project.scene3D().cameraParameters(0), existing);  // nothing until the commands run
    project.commandManager().execute(commands);
    EXPECT_EQ(project.scene3D().cameraParameters(0), s->camera());
    // The commands were executed as one composite, so a single undo must bring back the old camera
    // and the whole earlier description.
    project.commandManager().undo();
    EXPECT_EQ(project.scene3D().cameraParameters(0), existing);
    EXPECT_EQ(project.describe(), before);
}

// A moving object's path goes on its group, or on the layer when it has
// none: with that carrier missing the writer skips the path, so the solve
// must fail rather than pass with the camera written and the object not.
// The group is missing from the start (refused before the engine runs), or
// the ungrouped layer has left the stack by the time the run writes back.
TEST_F(SolverBaseTest, MovingObjectWithoutAGroupOrLayerToCarryItsPathFails) {
    enum Where { GroupPresent, GroupMissing, LayerRemovedDuringRun };
    for (Where where : {GroupPresent, GroupMissing, LayerRemovedDuringRun}) {
        SCOPED_TRACE(where);
        FLNT_ProjectManager p;
        // The id matches the group layer made below; an empty group makes the layer itself the
        // carrier of the path.
        const QString group = where == LayerRemovedDuringRun ? QString() : QStringLiteral("40");
        auto layer = bridgetest::addLayer(p, 7, "car", group);
        layer->setMovingInModule(17, true);
        auto groupLayer = boost::make_shared<Foliant::GroupLayer>(40, QStringLiteral("vehicle"));
        if (where == GroupPresent) p.selectionManager().layerRoot().addGroup(groupLayer);
        const auto c = boost::make_shared<Nubo::CompositeCommand>();
        SbSolver s(p, sbClip(4, 4), Trivex::SolveParameters(), c);
        if (where == GroupMissing) {
            try {
                // The refusal comes from this call, before any pose exists, and must name both
                // group and layer and leave the commands empty.
                s.setMovingLayers({layer});
                ADD_FAILURE() << "a group that is not in the project was taken";
            } catch (const FLNT_OperationFailed& e) {
                EXPECT_TRUE(e.message().contains(QStringLiteral("group 40"))) << e.messageUtf8();
                EXPECT_TRUE(e.message().contains(QStringLiteral("car"))) << e.messageUtf8();
            }
            EXPECT_TRUE(c->empty());
            continue;
        }
        s.setMovingLayers({layer});
        s.createCamera(false);
        // Three rows of four: an identity rotation with the translation 1, 2, 3 in the fourth
        // column.
        const std::array<double, 12> pose = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3};
        s.solveData().setCameraTransform(Trivex::frameContext(0), pose.data(), true);
        // Object 1 is the first moving layer, the same id the combined matte gives it.
        s.solveData().setObjectTransform(1, Trivex::frameContext(0), pose.data(), true);
        // Removed after setMovingLayers accepted it, so the loss can be noticed no earlier than
        // the write-back.
        if (where == LayerRemovedDuringRun) p.selectionManager().layerRoot().removeLayer(*layer);
        // Taken after the removal, so the later comparison shows changes made by the write-back
        // alone.
        const QString before = p.describe();
        if (where == GroupPresent) {
            s.updateParameters(Trivex::frameContext(0));
            p.commandManager().execute(c);
            // The path lands on the group as position keys, and does so once the commands have
            // run.
            EXPECT_FALSE(groupLayer->layer3D().position().parameter().keys().empty());
            continue;
        }
        try {
            s.updateParameters(Trivex::frameContext(0));
            ADD_FAILURE() << "the object's path was written nowhere and the write-back passed";
        } catch (const FLNT_OperationFailed& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("Moving layer 7 is no longer in the project")))
                << e.messageUtf8();
        }
        // The commands are not executed in this case, so this shows that the failed write-back did
        // not touch the project directly.
        EXPECT_EQ(p.describe(), before);
    }
}

// The constructor itself must throw, and with std::invalid_argument; an FLNT_OperationFailed would
// not be caught here and would fail the test.
TEST_F(SolverBaseTest, NullCommandsAreRefused) {
    try {
        SbSolver s(project, sbClip(4, 4), Trivex::SolveParameters(), nullptr);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Solve Commands cannot be null");
    }
}

}  // namespace
