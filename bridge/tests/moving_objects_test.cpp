/*
 * Checks how layers become numbered moving objects, how the layer stack is sorted into tracking,
 * masking and moving layers, and how many moving objects are accepted. Object ids are compared
 * between the read-only MovingObjects and the assign function that fills maps the caller passes
 * in. Both number objects in layer order, so the order of each test's layer list decides the
 * expected ids.
 */
#include <gtest/gtest.h>

#include "applib/flnt_exception.h"
#include "bridge/moving_objects.h"
#include "bridge/tests/bridge_test_project.h"

namespace {

// A vector of pointers to mutable layers does not convert to one of pointers to const layers, so a
// new vector is built. Its pointers share ownership of the same layers and keep their order.
std::vector<boost::shared_ptr<const FLNT_Layer>> moReadOnly(
    const std::vector<FLNT_Layer::shared_ptr>& layers) {
    return {layers.begin(), layers.end()};
}

}  // namespace

TEST(MovingObjects, GroupsShareAnIdUngroupedLayersGetTheirOwn) {
    FLNT_ProjectManager project;
    const std::vector<FLNT_Layer::shared_ptr> layers = {
        bridgetest::addLayer(project, 11, "L1", "G"), bridgetest::addLayer(project, 12, "L2"),
        bridgetest::addLayer(project, 13, "L3", "G"), bridgetest::addLayer(project, 14, "L4", "H")};
    const Trivex::MovingObjects objects(moReadOnly(layers));
    // Ids start at 1 and follow first appearance: 11 opens G as 1, 12 has no group and gets 2, 13
    // joins G, and 14 opens H as 3.
    EXPECT_EQ(objects.layerObjectIds,
              (Trivex::LayerObjectIds{{Trivex::LayerId(11), 1}, {Trivex::LayerId(12), 2},
                                      {Trivex::LayerId(13), 1}, {Trivex::LayerId(14), 3}}));
    // An ungrouped layer's object is named by its layer id as text, a grouped one by its group.
    EXPECT_EQ(objects.objectNames, (Trivex::ObjectNames{{1, "G"}, {2, "12"}, {3, "H"}}));
    EXPECT_EQ(objects.objectIds, (std::unordered_map<QString, uint32_t>{{"G", 1}, {"12", 2}, {"H", 3}}));
    EXPECT_EQ(objects.objectIDOfParentLayer("H"), 3u);
    // Layer 11 belongs to G, so its own id names no object.
    EXPECT_EQ(objects.objectIDOfParentLayer("11"), std::nullopt);
    EXPECT_EQ(objects.layerOfObject(2), QString("12"));
    EXPECT_EQ(objects.layerOfObject(4), std::nullopt);
    EXPECT_EQ(objects.objectIDofLayer(13), 1u);
    EXPECT_EQ(objects.objectIDofLayer(99), std::nullopt);
    try {
        objects.scaleOfObject(1);  // no scale stored yet
        FAIL();
    } catch (const std::out_of_range& e) {
        // This is libstdc++'s text for a failed at() on an unordered map, so the check depends on
        // that standard library.
        EXPECT_STREQ(e.what(), "_Map_base::at");
    }

    const Trivex::MovingObjects none({});
    EXPECT_TRUE(none.objectNames.empty() && none.objectIds.empty() && none.layerObjectIds.empty());

    // The writable form gives the same; existing entries under other keys stay.
    Trivex::ObjectNames names{{9, "kept"}};
    Trivex::LayerObjectIds ids;
    Trivex::assignObjectIDsToMovingLayers(layers, names, ids);
    // Three new objects plus the kept entry 9.
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(ids, objects.layerObjectIds);
}

TEST(MovingObjects, RolesFromTheLayerStack) {
    FLNT_ProjectManager project;
    auto trackedMoving = bridgetest::addLayer(project, 1, "tracked and moving");
    auto maskMoving = bridgetest::addLayer(project, 2, "mask and moving");
    auto plain = bridgetest::addLayer(project, 3, "plain");
    auto trackedMask = bridgetest::addLayer(project, 4, "tracked mask");
    auto moving = bridgetest::addLayer(project, 5, "moving");
    trackedMoving->setTrackingInModule(17, true);
    trackedMoving->setMovingInModule(17, true);
    maskMoving->setMaskingInModule(17, true);
    maskMoving->setMovingInModule(17, true);
    trackedMask->setTrackingInModule(17, true);
    trackedMask->setMaskingInModule(17, true);
    moving->setMovingInModule(17, true);
    plain->setMovingInModule(3, true);  // another module's role

    std::vector<FLNT_Layer::shared_ptr> tracking, movingLayers;
    std::vector<boost::shared_ptr<const FLNT_Layer>> masking;
    Trivex::collectCamLayers(project, tracking, masking, movingLayers);
    EXPECT_EQ(tracking, (std::vector<FLNT_Layer::shared_ptr>{trackedMoving, trackedMask}));
    // Masking takes a layer out of the moving list but not out of the tracking list: maskMoving
    // appears only here, trackedMask here and among the tracked.
    EXPECT_EQ(masking, (std::vector<boost::shared_ptr<const FLNT_Layer>>{maskMoving, trackedMask}));
    EXPECT_EQ(movingLayers, (std::vector<FLNT_Layer::shared_ptr>{trackedMoving, moving}));
}

// The combined matte keeps ids in 8 bits with 0 masked and 255 uncovered:
// object 255 would read as background and 256 as masked.
TEST(MovingObjects, MoreObjectsThanTheMatteTellsApartAreRefused) {
    FLNT_ProjectManager project;
    std::vector<FLNT_Layer::shared_ptr> layers;
    for (uint32_t i = 0; i < Trivex::kMaxMovingObjects; i++)
        layers.push_back(bridgetest::addLayer(project, 100 + i, "L"));
    // Layers of a group already counted add no object.
    layers.push_back(bridgetest::addLayer(project, 1000, "grouped", "G"));
    // Placed first, this layer makes G object 1.
    layers.insert(layers.begin(), bridgetest::addLayer(project, 1001, "grouped too", "G"));
    layers.erase(layers.begin() + 1);  // 253 single layers and group G: 254 objects
    {
        Trivex::ObjectNames names;
        Trivex::LayerObjectIds ids;
        Trivex::assignObjectIDsToMovingLayers(layers, names, ids);
        EXPECT_EQ(names.size(), 254u);
        EXPECT_EQ(names.at(1), "G");
        EXPECT_EQ(ids.at(Trivex::LayerId(1000)), 1u);
        // Layer 100 was erased, so 101 is object 2 and 353 is object 254.
        EXPECT_EQ(ids.at(Trivex::LayerId(100 + Trivex::kMaxMovingObjects - 1)), 254u);
    }
    // Without a group this layer counts as the 255th object.
    layers.push_back(bridgetest::addLayer(project, 2000, "one more"));
    Trivex::ObjectNames names;
    Trivex::LayerObjectIds ids;
    try {
        Trivex::assignObjectIDsToMovingLayers(layers, names, ids);
        FAIL() << "255 objects accepted";
    } catch (const FLNT_OperationFailed& e) {
        EXPECT_EQ(e.title(), "Too many moving objects.");
        EXPECT_TRUE(e.message().contains("at most 254 moving objects")) << e.message().toStdString();
    }
    // With parentheses instead of braces this would parse as declaring a variable named
    // moReadOnly.
    EXPECT_THROW(Trivex::MovingObjects{moReadOnly(layers)}, FLNT_OperationFailed);
}
