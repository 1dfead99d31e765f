// Layers: roles, groups and the stack, tracked ranges, mattes, surface
// hashes and the camera-solve exporter's reads.

#include <gtest/gtest.h>

#include <algorithm>

#include "applib/camera_solve_exporter.h"
#include "applib/flnt_clip.h"
#include "applib/tests/qt_gtest.h"

namespace {

// A project to which a test adds layers in stack order, front to rear.
struct LayerProject {
    FLNT_ProjectManager project;
    // The group is named by its id as text and is set before the layer joins the root. An empty
    // string leaves the layer outside any group.
    FLNT_Layer::shared_ptr add(std::uint32_t id, const QString& group = {}) {
        auto l = boost::make_shared<FLNT_Layer>(id, QStringLiteral("L%1").arg(id));
        l->setParentGroupID(group);
        // Inserts at the index just past the last layer, so each new layer lies below those
        // already there and the first one added stays on top.
        project.selectionManager().layerRoot().addLayer(
            l, project.selectionManager().layerRoot().layers().size());
        return l;
    }
};

// Keys a 10 by 10 square on every frame from first to last, both included, in the default view.
// Corners 0 to 3 are (0,0), (10,0), (0,10) and (10,10); later tests move single corners from these
// positions.
void layerTrackSurface(FLNT_Layer& l, int first, int last) {
    for (int f = first; f <= last; ++f) l.surface().setCorners(f, {0, 0}, {10, 0}, {0, 10}, {10, 10});
}

}  // namespace

// Builds a stack of three layers with only the top one in a group, then checks lookup and the
// roles a layer takes from its group.
TEST(FlntLayer, StackGroupsAndRolesPerModule) {
    LayerProject p;
    auto group = boost::make_shared<Foliant::GroupLayer>(100, "G");
    p.project.selectionManager().layerRoot().addGroup(group);
    // The three adds run from left to right, which is what makes layer 1 the top and layer 3 the
    // bottom.
    auto top = p.add(1, "100"), mid = p.add(2), bottom = p.add(3);
    auto& sel = p.project.selectionManager();
    EXPECT_EQ(sel.layerRoot().topLayer(), top);
    EXPECT_EQ(top->layerBelow(), mid);
    EXPECT_EQ(bottom->layerBelow(), nullptr);
    // The reverse of the order in which they were added.
    EXPECT_EQ(sel.layersRearToFront(), (std::vector{bottom, mid, top}));
    EXPECT_EQ(sel.findLayer(2, false), mid);
    EXPECT_EQ(sel.findLayer(7, false), nullptr);
    // Looks up groups as well as layers, by the decimal text of the id; text that is no number
    // gives null.
    EXPECT_EQ(sel.layerFromID("100"), group);
    EXPECT_EQ(sel.layerFromID("3"), bottom);
    EXPECT_EQ(sel.layerFromID("x"), nullptr);
    EXPECT_EQ(top->groupLayer(), group);
    EXPECT_EQ(mid->groupLayer(), nullptr);
    // The group is set to move, not the layer: the top layer reports it only when the second
    // argument is true, and only for module 17.
    group->setMovingInModule(17, true);
    EXPECT_TRUE(top->movingInModule(17, true));
    EXPECT_FALSE(top->movingInModule(17, false));
    EXPECT_FALSE(top->movingInModule(3, true));
    mid->setTrackingInModule(17, true);
    mid->setMaskingInModule(17, true);
    EXPECT_TRUE(mid->trackingInModule(17, true));
    EXPECT_TRUE(mid->maskingInModule(17, true));
    // Tracking and masking are separate from moving, and this layer is in no group it could take
    // that from.
    EXPECT_FALSE(mid->isMoving());
    EXPECT_EQ(top->sharedFromThis(), top);
}

// Surface and mesh are keyed over different frames, 10 to 20 and 5 to 15, so a range read from the
// wrong one shows.
TEST(FlntLayer, TrackedRangesOfSurfaceAndMesh) {
    LayerProject p;
    auto l = p.add(5);
    // With nothing tracked the range is a pair of contexts with invalid times, so callers must
    // test the time before using it as a frame.
    auto none = Fol::trackedRange(*l, Prm::View::defaultViewId(), false, true);
    EXPECT_FALSE(none.first.time.isValid());
    EXPECT_FALSE(none.second.time.isValid());
    EXPECT_EQ(none.first.kind, 3);
    EXPECT_FALSE(Fol::trackedMeshRange(*l, Prm::View::defaultViewId(), false).first.time.isValid());
    layerTrackSurface(*l, 10, 20);
    // Frame 2 lies before the other keys, so it would pull the default view's range down to 2 if
    // views were mixed.
    l->surface().setCorners(2, {0, 0}, {1, 0}, {0, 1}, {1, 1}, Prm::View(1));  // another view
    auto mesh = std::make_shared<KQ::MeshTracking::ParameterSet>(QUuid::createUuid(),
                                                                 &p.project.parameterTree(), nullptr);
    // Three vertices, the fewest a face can have, each keyed on frames 5 to 15; the face below
    // refers to them by index.
    for (int v = 0; v < 3; ++v) {
        auto& vertex = mesh->addVertex({0, 0}, Prm::Context::staticContext());
        for (int f = 5; f <= 15; ++f)
            vertex.trackedOffset().setValue(Prm::Context::atFrame(f), {0.01f * f, 0});
    }
    mesh->addFace(0, 1, 2);
    l->setTrackMesh(mesh);
    const auto s = Fol::trackedRange(*l, Prm::View::defaultViewId(), false, true);
    EXPECT_EQ(s.first, Prm::Context::atFrame(10));
    EXPECT_EQ(s.second, Prm::Context::atFrame(20));
    const auto m = Fol::trackedMeshRange(*l, Prm::View::defaultViewId(), false);
    EXPECT_EQ(m.first, Prm::Context::atFrame(5));
    EXPECT_EQ(m.second, Prm::Context::atFrame(15));
    // View 1 has the single key at frame 2, so its range starts there and the default view's keys
    // do not count.
    const auto v1 = Fol::trackedRange(*l, Prm::View(1), false, true);
    EXPECT_EQ(v1.first.time, Prm::Time::fromDouble(2));
    EXPECT_EQ(v1.first.view, Prm::View(1));
    // Surface corners read per frame, interpolated between keys.
    l->surface().corner(1).setValue(Prm::Context::atFrame(12), {20, 0});
    // Corner 1 is at x = 10 on frame 11 and now at x = 20 on frame 12, so halfway between it reads
    // 15. The last argument picks the corner: corner 0 was not moved and still reads the origin.
    EXPECT_EQ(l->surface().pointPosition(Prm::Context::atFrame(11.5), 1, 1), Gavot::Vector2(15, 0));
    EXPECT_EQ(l->surface().pointPosition(Prm::Context::atFrame(11.5), 1, 0), Gavot::Vector2(0, 0));
}

TEST(FlntLayer, MattesAreCopiesAndSurfaceHashFollowsTheSurface) {
    LayerProject p;
    auto l = p.add(6);
    // Before a matte is set there is no image to return, so callers must check for null.
    EXPECT_FALSE(l->matte().image(Prm::Context::atFrame(0), 1, 3, 1));
    // A one-bit image of 9 by 2 pixels, with only the last pixel of the last row set; that pixel
    // tells this matte from the one given for frame 4.
    auto all = Nubo::detail::makeImage(CRN_GREY, CRN_BIT, 9, 2);
    crn_image_set_bit(all.get(), 1, 8, 1);
    // Set without a frame, it serves each frame that has no matte of its own, such as frame 3
    // below.
    l->matte().setImage(all);
    auto four = Nubo::detail::makeImage(CRN_GREY, CRN_BIT, 9, 2);
    l->matte().setImage(4, four);
    auto m = l->matte().image(Prm::Context::atFrame(3), 1, 3, 1);
    ASSERT_TRUE(m);
    EXPECT_EQ(crn_image_get_bit(m.get(), 1, 8), 1);
    // Inverts the image handed out; the fresh read below still finds the bit set, so the caller
    // got a copy and may change it.
    crn_image_invert(m.get());
    EXPECT_EQ(crn_image_get_bit(l->matte().image(Prm::Context::atFrame(3), 1, 3, 1).get(), 1, 8), 1);
    // Frame 4.5 uses the matte of frame 4, where the bit is clear.
    EXPECT_EQ(crn_image_get_bit(l->matte().image(Prm::Context::atFrame(4.5), 1, 3, 1).get(), 1, 8), 0);

    // result() waits for the computation to finish. A surface without keys still has a hash of
    // full length, not an empty one.
    const QByteArray empty = Foliant::Motion3DSolverBase::computeSurfaceHash(*l).result();
    EXPECT_EQ(empty.size(), 20);
    layerTrackSurface(*l, 1, 2);
    const QByteArray tracked = Foliant::Motion3DSolverBase::computeSurfaceHash(*l).result();
    EXPECT_NE(tracked, empty);
    // The same surface hashes the same again, so a difference means that the surface changed.
    EXPECT_EQ(Foliant::Motion3DSolverBase::computeSurfaceHash(*l).result(), tracked);
    // Half a unit on one corner at one frame, from (10, 10) to (10, 10.5), is enough to change the
    // hash.
    l->surface().corner(3).setValue(Prm::Context::atFrame(2), {10, 10.5});
    EXPECT_NE(Foliant::Motion3DSolverBase::computeSurfaceHash(*l).result(), tracked);
}

// The frames are the clip's within the playback range, numbered within int:
// a range far past the clip gives the clip's (one of four billion frames had
// the list reach tens of gigabytes), and one past frame 2^31 - 1 none.
TEST(CameraSolveExporter, FramesAreTheClipsWithinThePlaybackRange) {
    const auto camera = boost::make_shared<KQ::Camera3DParameterSet>(0);
    struct Case {
        // Unsigned, so that the last case can start at 2147483648, one past the largest int. The
        // clip has frames 0 to 5: playback from 2 to 1000000 leaves 2, 3, 4 and 5, from 4 to 9
        // leaves 4 and 5, and from 6 on leaves none. Without a clip the range alone counts, and 1
        // to 3 gives three frames.
        std::uint32_t in, out;
        bool clip;
        std::size_t frames;
    } cases[] = {
        {2, 1000000, true, 4}, {0, 3, true, 4},  {4, 9, true, 2},
        {6, 9, true, 0},       {1, 3, false, 3}, {2147483648u, 2147483650u, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        LayerProject q;
        auto l = q.add(8);
        if (c.clip) {
            // The six frames share one image; only their number matters here.
            q.project.frameManager().addClip(boost::make_shared<FLNT_MemoryClip>(
                KQ::ClipID(4), QStringLiteral("six"),
                std::vector<Nubo::detail::CrnImage_Ptr>(6,
                                                        Nubo::detail::makeImage(CRN_GREY, CRN_UINT8, 4, 4))));
            // Adding the clip is not enough: the scene's current settings must name it by id.
            q.project.scene3D().currentSettings().clipId.setStaticValue(KQ::ClipID(4));
        }
        q.project.setPlaybackRange(c.in, c.out);
        Foliant::CameraSolve::ExporterHelper exporter;
        exporter.initialise(q.project, Prm::View::defaultViewId(), {l}, 2147483647, false, false, true,
                            nullptr);
        const auto anim = exporter.cameraAnimData(*camera);
        ASSERT_EQ(anim.frames.size(), c.frames);
        // back() on an empty list is undefined, so the cases that expect no frames stop at the
        // count.
        if (c.frames) {
            // The last frame is the smaller of the range's end and the clip's last frame: 5 for an
            // end of 1000000, 3 for an end of 3.
            EXPECT_EQ(anim.frames.back().time, double(std::min<std::uint32_t>(c.out, 5)));
        }
    }
}

// Once a solve stored its inputs, the camera and the objects are read over
// the frames and the clip it was solved on, whatever the playback range and
// the current clip are now.
TEST(CameraSolveExporter, AStoredSolveIsReadOverItsStoredRangeAndClip) {
    // The stored clip has six frames and the current one three, with playback from 1 to 2. Case
    // one reads the whole stored range. Case two ignores it and reads playback. In case three the
    // stored range 1 to 1000 is cut at the stored clip's last frame, giving 1 to 5.
    struct Case {
        bool stored;
        std::uint32_t first, last;  // stored range
        double from, to;            // frames read
    } cases[] = {
        {true, 0, 5, 0, 5}, {false, 0, 5, 1, 2}, {true, 1, 1000, 1, 5},  // the stored clip's frames only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        LayerProject p;
        auto l = p.add(8);
        for (const auto& [id, frames] : {std::pair{4u, 6}, std::pair{9u, 3}})
            p.project.frameManager().addClip(boost::make_shared<FLNT_MemoryClip>(
                KQ::ClipID(id), QStringLiteral("clip"),
                std::vector<Nubo::detail::CrnImage_Ptr>(size_t(frames),
                                                        Nubo::detail::makeImage(CRN_GREY, CRN_UINT8, 4, 4))));
        KQ::Scene3DParameterSet& scene = p.project.scene3D();
        scene.storedSettings().clipId.setStaticValue(KQ::ClipID(4));
        scene.currentSettings().clipId.setStaticValue(KQ::ClipID(9));
        scene.useStoredInputs().setStaticValue(c.stored);
        scene.storedFirstFrame().setStaticValue(c.first);
        scene.storedLastFrame().setStaticValue(c.last);
        p.project.setPlaybackRange(1, 2);
        auto camera = boost::make_shared<KQ::Camera3DParameterSet>(0);
        // The camera's x and the object's y both equal the frame number, so a position shows which
        // frame it was read at.
        for (int f = 0; f < 6; f++) {
            camera->position().setValue(Prm::Context::atFrame(f), {double(f), 0, 0});
            l->point3D().position().setValue(Prm::Context::atFrame(f), {0, double(f), 0});
        }
        Foliant::CameraSolve::ExporterHelper exporter;
        exporter.initialise(p.project, Prm::View::defaultViewId(), {l}, 2147483647, false, false, true,
                            nullptr);
        ASSERT_TRUE(exporter.clip());
        EXPECT_EQ(exporter.clip()->id(), KQ::ClipID(c.stored ? 4 : 9));
        const auto anim = exporter.cameraAnimData(*camera);
        const auto object = exporter.collectPointData(l->point3D(), true, false);
        // Both ends count: 0 to 5 is 6 frames, 1 to 2 is 2.
        const std::size_t count = std::size_t(c.to - c.from) + 1;
        ASSERT_EQ(anim.frames.size(), count);
        ASSERT_EQ(object.frames.size(), count);
        EXPECT_EQ(anim.frames.front().time, c.from);
        EXPECT_EQ(anim.frames.back().time, c.to);
        EXPECT_EQ(anim.positions.back(), Gavot::Vector3(c.to, 0, 0));
        EXPECT_EQ(object.frames.front().time, c.from);
        EXPECT_EQ(object.positions.back(), Gavot::Vector3(0, c.to, 0));
    }
}

// There is no clip in this project, so playback from 3 to 5 gives exactly three frames.
TEST(CameraSolveExporter, ReadsAnimationsAndLayerPoints) {
    LayerProject p;
    p.project.setPlaybackRange(3, 5);
    auto l = p.add(8);
    layerTrackSurface(*l, 3, 5);
    auto camera = boost::make_shared<KQ::Camera3DParameterSet>(0);
    // Keys at frames 3 and 5 only; frame 4 is interpolated and must read x = 1.
    camera->position().setValue(Prm::Context::atFrame(3), {0, 0, 0});
    camera->position().setValue(Prm::Context::atFrame(5), {2, 0, 0});
    // The layer stands at (1, 1, 1) and its null 4 at (0.5, 0, 0) within it. Read in world space
    // the null is at (1.5, 1, 1), read in the layer's own space at (0.5, 0, 0); the last argument
    // of setCurrentLayer chooses.
    l->layer3D().position().setStaticValue({1, 1, 1});
    l->layer3D().layerNull(4).position().setStaticValue({0.5, 0, 0});
    Foliant::CameraSolve::ExporterHelper exporter;
    exporter.initialise(p.project, Prm::View::defaultViewId(), {l}, 2147483647, false, false, true, nullptr);
    EXPECT_EQ(exporter.layerIds(), std::vector<std::uint32_t>{8});
    const auto anim = exporter.cameraAnimData(*camera);
    ASSERT_EQ(anim.frames.size(), 3u);
    EXPECT_EQ(anim.frames[1].time, 4.0);
    EXPECT_EQ(anim.positions[1], Gavot::Vector3(1, 0, 0));
    // The focal length has no keys, yet it is still given for the frames, at its static value.
    EXPECT_FALSE(anim.focalLengthAnimated);
    EXPECT_EQ(anim.focalLengths[0], 35.0f);
    exporter.setCurrentLayer(l, Prm::Context::staticContext(), true);
    EXPECT_EQ(exporter.pointIDsToExport(-1, false), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(exporter.pointAnimData(4).positions.at(0), Gavot::Vector3(1.5, 1, 1));
    exporter.setCurrentLayer(l, Prm::Context::staticContext(), false);
    EXPECT_EQ(exporter.pointAnimData(4).positions.at(0), Gavot::Vector3(0.5, 0, 0));
    // An id the layer does not have gives empty data rather than an exception, so callers must
    // check before indexing.
    EXPECT_TRUE(exporter.pointAnimData(7).positions.empty());
    const auto points = exporter.collectPointData(l->point3D(), true, false);
    EXPECT_EQ(points.scales.at(2), Gavot::Vector3(1, 1, 1));
}

// A solve numbers a tracked mesh's vertices from 0 and leaves the surface
// nulls alone, even when the surface is tracked too: the exporter's ids
// follow, so that vertex k is point k. A mesh keyed nowhere in the range
// (the solve took the surface then) leaves the surface's numbering: nulls
// 0-4, vertices from 9.
TEST(CameraSolveExporter, ATrackedMeshOnATrackedSurfaceIsNumberedFromZero) {
    // Runs through the three states in turn: a mesh without keys, one keyed outside playback, and
    // one keyed inside it.
    LayerProject p;
    p.project.setPlaybackRange(0, 4);
    auto l = p.add(8);
    layerTrackSurface(*l, 0, 4);
    auto mesh = std::make_shared<KQ::MeshTracking::ParameterSet>(QUuid::createUuid(),
                                                                 &p.project.parameterTree(), nullptr);
    // Vertex v stands at x = v, so the position read back tells which vertex an id led to.
    for (int v = 0; v < 3; ++v)
        mesh->addVertex({0, 0}, Prm::Context::staticContext()).position().setStaticValue({double(v), 0, 0});
    mesh->addFace(0, 1, 2);
    l->setTrackMesh(mesh);
    Foliant::CameraSolve::ExporterHelper exporter;
    exporter.initialise(p.project, Prm::View::defaultViewId(), {l}, 2147483647, false, false, true, nullptr);
    // Keys all three vertices at one frame and then selects the layer again, so the checks that
    // follow do not rest on what was selected before the new keys.
    const auto keyMesh = [&](double frame) {
        for (int v = 0; v < 3; ++v)
            mesh->vertex(std::size_t(v)).trackedOffset().setValue(Prm::Context::atFrame(frame), {0.01f, 0});
        exporter.setCurrentLayer(l, Prm::Context::staticContext(), false);
    };

    // The five surface nulls, then vertex k as id 9 + k: id 10 is vertex 1 and reads x = 1.
    const std::vector<std::uint32_t> surfaceIds{0, 1, 2, 3, 4, 9, 10, 11};
    exporter.setCurrentLayer(l, Prm::Context::staticContext(), false);
    EXPECT_EQ(exporter.pointIDsToExport(-1, false), surfaceIds);
    EXPECT_EQ(exporter.pointAnimData(10).positions.at(0), Gavot::Vector3(1, 0, 0));
    // Frame 50 is outside the playback range of 0 to 4, so these keys leave the numbering as it
    // was.
    keyMesh(50);
    EXPECT_EQ(exporter.pointIDsToExport(-1, false), surfaceIds);

    // One keyed frame inside the range is enough to switch to the mesh's own numbering.
    keyMesh(2);
    EXPECT_EQ(exporter.pointIDsToExport(-1, false), (std::vector<std::uint32_t>{0, 1, 2}));
    for (std::uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(exporter.pointAnimData(k).positions.at(0), Gavot::Vector3(double(k), 0, 0)) << k;
    // Id 9 was vertex 0 under the surface's numbering and now names nothing; ids kept from before
    // the switch must not be used again.
    EXPECT_TRUE(exporter.pointAnimData(9).positions.empty());
}

// What a solve placed is keyed at the scene's reference frame: a null so
// keyed is solved; one with only a static value, or keyed at another frame
// only, or an id past the layer's points, is not (a layer tracked after the
// solve reads as solved points at its parameters' origin otherwise).
TEST(CameraSolveExporter, ASolvedPointIsOneKeyedAtTheReferenceFrame) {
    // With the reference frame at 2, null 0 is keyed there, null 1 has only a static value, null 2
    // is keyed at frame 3, nulls 3 and 4 are untouched, and id 9 is no point of this layer.
    LayerProject p;
    p.project.setPlaybackRange(0, 4);
    p.project.scene3D().referenceFrame().setStaticValue(2);
    auto l = p.add(8);
    layerTrackSurface(*l, 0, 4);
    KQ::Layer3DParameterSet& l3 = l->layer3D();
    l3.layerNull(0).position().setValue(Prm::Context::atFrame(2), {1, 0, 0});
    l3.layerNull(1).position().setStaticValue({1, 0, 0});
    l3.layerNull(2).position().setValue(Prm::Context::atFrame(3), {1, 0, 0});
    Foliant::CameraSolve::ExporterHelper exporter;
    exporter.initialise(p.project, Prm::View::defaultViewId(), {l}, 2147483647, false, false, true, nullptr);
    // Whether a point is solved must not depend on the space its position is read in.
    for (bool world : {true, false}) {
        exporter.setCurrentLayer(l, Prm::Context::staticContext(), world);
        EXPECT_EQ(exporter.pointIDsToExport(-1, false), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
        EXPECT_TRUE(exporter.pointIsSolved(0));
        for (std::uint32_t id : {1u, 2u, 3u, 4u, 9u}) EXPECT_FALSE(exporter.pointIsSolved(id)) << id;
    }
}
