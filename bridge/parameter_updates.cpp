/*
 * Turns a finished solve into project edits, queued in one composite command so that they can be
 * undone together. createSolveParameterChanges drives it: it gathers the layers' tracked points,
 * merges the solve into SolveData, fixes the basis, scale and reference frame in a
 * SolverToParameterInfo, then queues the errors, the points, the poses and last the tracker list.
 * Each length and orientation passes through placed() or convertPose() on its way out, which keeps
 * points and paths in the same coordinates. Within the command the order counts: a camera or point
 * set is added before it is edited, and old keys are cleared before new ones are set.
 * calculateNormalisation stands apart and derives a scale from the solved points.
 */
#include "bridge/parameter_updates.h"

#include <QCoreApplication>
#include <QUuid>
#include <algorithm>
#include <boost/make_shared.hpp>
#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "applib/flnt_exception.h"
#include "applib/flnt_project_manager.h"
#include "applib/foliant_commands.h"
#include "applib/kq_mesh_tracking.h"
#include "applib/kq_scene3d.h"
#include "applib/nubo_command.h"
#include "applib/sfm_euler_angles.h"
#include "bridge/clear_keys_command.h"
#include "bridge/corvex_data.h"
#include "bridge/moving_objects.h"
#include "bridge/prematched_points.h"
#include "bridge/set_mesh_command.h"
#include "bridge/solve_parameters.h"
#include "bridge/solve_results.h"
#include "bridge/static_values.h"

namespace Trivex {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
// Written for point vertices, layer nulls and the camera; layers themselves get unitScale.
const Gavot::Vector3 kPointScale(100, 100, 100);
const Gavot::Vector3 kNoRotation(0, 0, 0);

// Engine coordinates to project coordinates. There is no translation, so it serves for places and
// for offsets alike: placed(p - centre) equals placed(p) - placed(centre), which the layer code
// relies on. With an identity basis and scale 2, (1, 2, 3) becomes (2, 4, 6).
Gavot::Vector3 placed(const SolverToParameterInfo& info, const Gavot::Vector3& p) {
    return (info.worldBasis * p) * info.scale;
}

// A solved point sits at one place: keyed at this solve's reference frame
// only, not beside a last solve's key at its own reference frame (frames
// between the two would blend them).
void place(KQ::Point3DParameterSet& set, const Prm::Context& c, const Gavot::Vector3& position,
           const Gavot::Vector3& scale, Nubo::CompositeCommand& command) {
    // The clears are queued ahead of the values; after them, they would wipe the keys just set.
    appendClearKeys(set.position().parameter(), command);
    appendClearKeys(set.rotation().parameter(), command);
    appendClearKeys(set.scale().parameter(), command);
    set.position().setValueCommand(c, position, command);
    set.rotation().setValueCommand(c, kNoRotation, command);
    set.scale().setValueCommand(c, scale, command);
}

// For values that hold for the whole shot, written to the default view through the command. The
// direct setStaticValue calls in this code are kept to feature sets just created, which have no
// earlier state to restore.
template <class T>
void setStatic(Prm::Parameter<T>& parameter, const T& value, Nubo::CompositeCommand& command) {
    parameter.appendStaticValueChange(value, Prm::View::defaultViewId(), command);
}

// The two halves of one point set: the object shown in the scene and the mesh that holds its
// vertices. They are created together and the caller goes on filling both after their commands are
// queued.
struct FeatureSet {
    boost::shared_ptr<KQ::Features3DParameterSet> features;
    std::shared_ptr<KQ::MeshTracking::ParameterSet> mesh;
};

// An empty name means points of the static scene, and no owner is set; otherwise name is the one
// the object's parent group or layer goes by. The caller adds vertices to the returned mesh
// afterwards, the same mesh the queued command was given.
FeatureSet createFeatureSet(int index, FLNT_ProjectManager& project, Nubo::CompositeCommand& command,
                            QString name) {
    FeatureSet set;
    set.features = boost::make_shared<KQ::Features3DParameterSet>(index);
    set.mesh = std::make_shared<KQ::MeshTracking::ParameterSet>(
        QUuid::createUuid(), &project.parameterTree(), &project.parameterTree());
    // The object goes in before its mesh, since the mesh is attached to a set that must already be
    // in the scene.
    command.push_back(boost::make_shared<Foliant::AddObject3DCommand<KQ::Features3DParameterSet>>(
        project, project.scene3D(), set.features));
    command.push_back(boost::make_shared<TrackMeshCommand::SetMesh>(project, *set.features, set.mesh, name));
    // A new set: it enters the project only when the command runs.
    if (!name.isEmpty()) set.features->owner().setStaticValue(name);
    return set;
}

// Every feature point indexes the one persisted tracker list, which a result
// replaces whole: the sets of the last result would point into the new list.
// Their meshes go first, while the sets are still there to be found by id.
void removeFeatureSets(FLNT_ProjectManager& project, Nubo::CompositeCommand& command) {
    // Held by value, so the loop runs over its own list and keeps the sets alive meanwhile.
    const std::vector<boost::shared_ptr<KQ::Features3DParameterSet>> sets = project.scene3D().featureSets();
    for (const auto& set : sets) {
        if (!set) continue;
        std::shared_ptr<KQ::MeshTracking::ParameterSet> none;
        QString name = set->name().staticValue();
        command.push_back(boost::make_shared<TrackMeshCommand::SetMesh>(project, *set, none, name));
        command.push_back(boost::make_shared<Foliant::AddObject3DCommand<KQ::Features3DParameterSet>>(
            project, project.scene3D(), set));
    }
}

// Writes the solved points in two passes: those of tracked layers onto the layers' nulls and mesh
// vertices, then the automatically found ones into one new feature set per object.
void addLayerAndFeatureUpdates(const SolveData& data, const SolverToParameterInfo& info,
                               FLNT_ProjectManager& project, Nubo::CompositeCommand& command) {
    const Prm::Context& rc = info.referenceContext;
    // Without point results on the reference frame nothing here is touched, so layer points and
    // feature sets stay as they were.
    if (!data.hasResults(rc, false, true)) return;
    const KQ::Colour staticColour = KQ::Object3D::defaultColour(1, false);
    const KQ::Colour movingColour = KQ::Object3D::defaultColour(3, false);
    const KQ::Colour surfaceColour = KQ::Object3D::defaultColour(5, false);
    const KQ::Colour meshColour = KQ::Object3D::defaultColour(4, false);

    for (const auto& [id, S] : data.rigidLayerPoints3D()) {
        const FLNT_Layer::shared_ptr layer = project.selectionManager().findLayer(id.value, false);
        if (!layer) continue;
        KQ::Layer3DParameterSet& l3 = layer->layer3D();
        const bool moving = info.layerObjectIds && info.layerObjectIds->count(id) != 0;
        setStatic(l3.movingObject(), moving, command);

        // Stays zero for a moving layer, whose points are already relative to its object; the path
        // comes from the keys in addParameterUpdates. A static layer is put at the mean of its
        // points and they are written relative to it. Points at x 1 and 3 with scale 10 and an
        // identity basis put the layer at 20 and the points at -10 and 10.
        Gavot::Vector3 centre(0, 0, 0);
        // A static layer without solved points has no centre to be placed at.
        if (!moving && !S.positions.empty()) {
            for (const Gavot::Vector3& p : S.positions) centre += p;
            centre = centre * (1.0 / double(S.positions.size()));
            place(l3, rc, placed(info, centre), unitScale, command);
        }
        // A named reference: a lambda may not capture a structured binding here.
        const auto& solved = S;
        // From a tracked point's number to its solved position, or null when the solve has none
        // for it. The number itself is not checked, so callers must keep i below
        // positionIndex.size().
        auto pointOf = [&](size_t i) -> const Gavot::Vector3* {
            const int32_t k = solved.positionIndex[i];
            if (k < 0 || size_t(k) >= solved.positions.size()) return nullptr;
            return &solved.positions[size_t(k)];
        };

        size_t w = 0;
        if (data.hasTrackedSurfacePoints(id)) {
            setStatic(l3.surfaceColour(), surfaceColour, command);
            // The four corners and the centre become nulls; the midpoints do not.
            const size_t nulls = std::min<size_t>(KQ::Layer3DParameterSet::kNulls, S.positionIndex.size());
            for (size_t i = 0; i < nulls; i++) {
                const Gavot::Vector3* p = pointOf(i);
                if (!p) continue;
                KQ::Null3DParameterSet& null = l3.layerNull(int(i));
                place(null, rc, placed(info, *p - centre), kPointScale, command);
                setStatic(null.colour(), surfaceColour, command);
            }
            // Surface points come first in positionIndex, so mesh vertices start after them: with
            // 9 surface and 20 mesh entries, vertex 0 reads entry 9. The minimum also keeps the
            // unsigned subtraction below from wrapping: with only 5 entries w is 5 and no vertex
            // is read.
            w = std::min<size_t>(9, S.positionIndex.size());
        }
        if (data.hasTrackedMeshPoints(id)) {
            if (KQ::MeshTracking::ParameterSet* mesh = layer->trackMesh()) {
                setStatic(mesh->colour(), meshColour, command);
                const size_t n = std::min(mesh->vertexCount(), S.positionIndex.size() - w);
                for (size_t k = 0; k < n; k++) {
                    const Gavot::Vector3* p = pointOf(w + k);
                    if (!p) continue;
                    KQ::MeshTracking::Vertex& v = mesh->vertex(k);
                    place(v, rc, placed(info, *p - centre), kPointScale, command);
                    setStatic(v.colour(), meshColour, command);
                }
            }
        }
        command.push_back(boost::make_shared<Foliant::AddLayer3DParamsCommand>(project, *layer));
    }

    removeFeatureSets(project, command);
    // Counts the sets created, not the objects, so an object without points leaves no gap in the
    // indices.
    int n = 0;
    for (const auto& [object, P] : data.rigidAutoPoints3D()) {
        if (P.positions.empty()) continue;
        // Object 0 is the static scene and has no name. For other ids objectNames must be set and
        // hold the id, as hashAt throws on a missing one.
        const QString name = object != 0 ? hashAt(*info.objectNames, object) : QString();
        FeatureSet set = createFeatureSet(n, project, command, name);
        n++;
        set.features->name().setStaticValue(
            object != 0 ? QCoreApplication::translate("QCoreApplication", "Auto features")
                        : QCoreApplication::translate("QCoreApplication", "Static auto features"));
        set.features->colour().setStaticValue(object != 0 ? movingColour : staticColour);
        for (size_t k = 0; k < P.positions.size(); k++) {
            KQ::MeshTracking::Vertex& v = set.mesh->addVertex(Gavot::Vector2(0, 0), rc);
            // The tracker list may be shorter than the positions; a point past its end gets -1,
            // for no tracker.
            const int32_t tracker = k < P.trackerIndex.size() ? P.trackerIndex[k] : -1;
            setStatic(v.trackerIndex(), int(tracker), command);
            v.enabled().setValue(rc, true);
            v.name().setStaticValue(QCoreApplication::translate("QCoreApplication", "Feature Point ") +
                                    QString::number(k));
            // No centre is taken off here: static points are in world coordinates, moving ones in
            // those of their object.
            place(v, rc, placed(info, P.positions[k]), kPointScale, command);
            v.state = 0;
        }
    }
}

// Adds the whole turns that bring a closest to near, leaving them at most 180 apart. For a = -170
// and near = 175, 345 / 360 rounds to 1 and the result is 190.
double nearestTurn(double a, double near) { return a + 360.0 * std::nearbyint((near - a) / 360.0); }

// Size of an angle difference with whole turns left out, from 0 to 180: 350 gives 10.
double wrapped(double a) { return std::fabs(a - 360.0 * std::nearbyint(a / 360.0)); }

// Angles (x, y, z) of order code 0 as read from M, moved to the triple of the
// same rotation nearest near.
Gavot::Vector3 continued(const Gavot::Matrix33& M, Gavot::Vector3 e, const Gavot::Vector3& near) {
    // The reader's own pole test: there only x - z (y at +90) or x + z (y at
    // -90) is determined, and the reader gave z 0.
    if (std::sqrt(M(0, 0) * M(0, 0) + M(1, 0) * M(1, 0)) <= 16 * FLT_EPSILON) {
        // At a pole x and z turn about the same axis, so z can take the earlier value if x makes
        // up for it. With near.z = 20, (30, 90, 0) becomes (50, 90, 20), keeping x - z at 30, and
        // (30, -90, 0) becomes (10, -90, 20), keeping x + z at 30.
        const double dz = near.z - e.z;
        e.x += e.y > 0 ? dz : -dz;
        e.z = near.z;
    } else {
        // Away from the poles every rotation has a second triple. (10, 80, 5) is also (190, 100,
        // 185); near (180, 95, 180) the first is 360 degrees off in sum and the second 20, so the
        // second is taken. The sign chosen for y keeps it within 180 either way.
        const Gavot::Vector3 other(e.x + 180.0, (e.y >= 0 ? 180.0 : -180.0) - e.y, e.z + 180.0);
        const auto distance = [&](const Gavot::Vector3& v) {
            return wrapped(v.x - near.x) + wrapped(v.y - near.y) + wrapped(v.z - near.z);
        };
        if (distance(other) < distance(e)) e = other;
    }
    // Whole turns come last, since the comparison above ignores them; each axis can then be moved
    // on its own without changing the rotation.
    return {nearestTurn(e.x, near.x), nearestTurn(e.y, near.y), nearestTurn(e.z, near.z)};
}

}  // namespace

// The pose is read row by row as a 3 x 4 matrix, rotation in the first three columns and
// translation in the fourth. The scale touches the position only, so the rotation stays free of
// it. Without usable previous angles the triple is returned as the matrix gives it.
ConvertedPose convertPose(const Pose& T, const Gavot::Matrix33& A, const Gavot::Matrix33& B, double s,
                          const Gavot::Vector3* previous) {
    ConvertedPose out;
    out.position = (A * Gavot::Vector3(T[3], T[7], T[11])) * s;
    const Gavot::Matrix33 R(T[0], T[1], T[2], T[4], T[5], T[6], T[8], T[9], T[10]);
    const Gavot::Matrix33 M = A * R * B;
    const Gavot::Vector4 e = SFMEulerAngles::eul_from_matrix(M, 0);
    out.rotation = Gavot::Vector3(e.x, e.y, e.z) * kDegreesPerRadian;
    // A frame whose pose held no number gives later frames nothing to follow.
    if (previous && std::isfinite(previous->x + previous->y + previous->z))
        out.rotation = continued(M, out.rotation, *previous);
    return out;
}

void addParameterUpdates(const SolveData& data, const SolveParameters& parameters,
                         const SolverToParameterInfo& info, FLNT_ProjectManager& project,
                         KQ::Scene3DParameterSet& scene, KQ::Camera3DParameterSet& camera,
                         Nubo::CompositeCommand& command) {
    const double reference = info.referenceContext.time.toDouble();
    setStatic(scene.referenceFrame(), Prm::Frame::fromUInt(static_cast<uint32_t>(int64_t(reference))),
              command);
    // The scene keeps the reciprocal of the scale, so info.scale must not be 0.
    // createSolveParameterChanges inverts it again when it reads it back.
    setStatic(scene.scale(), 1.0 / info.scale, command);
    addLayerAndFeatureUpdates(data, info, project, command);

    // No stored focal length (the engine gave none): the camera keeps its own.
    if (!parameters.zoomLens && data.focalLength() > 0)
        setStatic(camera.focalLength(), float(data.focalLength()), command);

    // The camera's path is the result's whole: keys of the last solve on frames
    // this one did not solve (a shorter range, a lost frame) would show it as
    // this one, and a zoom solve's focal keys would hide a fixed lens's value.
    const std::vector<Prm::Context> frames = data.cameraFrames();
    // Looks ahead with the same tests as the writing loop below, so that keys are cleared only
    // when new ones follow. A result without a single solved frame leaves the existing camera path
    // in place, and a zoom solve without focal lengths leaves the focal keys.
    bool solvedFrame = false, keyedFocal = false;
    for (const Prm::Context& c : frames) {
        if (!data.hasResults(c, true, false)) continue;
        solvedFrame = true;
        keyedFocal = keyedFocal || (parameters.zoomLens && data.focalLength(c) > 0);
    }
    if (solvedFrame) {
        appendClearKeys(camera.position().parameter(), command);
        appendClearKeys(camera.rotation().parameter(), command);
        appendClearKeys(camera.scale().parameter(), command);
    }
    if (keyedFocal || (!parameters.zoomLens && data.focalLength() > 0))
        appendClearKeys(camera.focalLength(), command);

    // Objects' points are stored as A p, with A the world basis, so their rotation must be A R
    // A^-1: applied to A p it gives A (R p). The camera takes its own cameraBasis on the right
    // instead.
    const Gavot::Matrix33 objectRight = info.worldBasis.inverse();
    // Each path's angles run on from its last written frame.
    std::optional<Gavot::Vector3> cameraAngles;
    std::map<uint32_t, Gavot::Vector3> objectAngles;
    // Frame order matters, because each pose takes the last written angles as its starting point:
    // -175 after 170 is written as 185. A frame without results is passed over, and the next one
    // continues from the last solved frame.
    for (const Prm::Context& c : frames) {
        if (!data.hasResults(c, true, false)) continue;
        const ConvertedPose pose = convertPose(data.cameraTransform(c), info.worldBasis, info.cameraBasis,
                                               info.scale, cameraAngles ? &*cameraAngles : nullptr);
        cameraAngles = pose.rotation;
        camera.position().setValueCommand(c, pose.position, command);
        camera.rotation().setValueCommand(c, pose.rotation, command);
        camera.scale().setValueCommand(c, kPointScale, command);
        if (parameters.zoomLens && data.focalLength(c) > 0)
            camera.focalLength().vSetValueCommand(c, float(data.focalLength(c)), command);
        // These do not vary by frame; set from within the loop, they are written only when some
        // frame was solved.
        setStatic(camera.tripod(), parameters.tripodSolve, command);
        setStatic(camera.zoom(), parameters.zoomLens, command);
        setStatic(camera.sensorWidth(), parameters.sensorWidthMM, command);
        setStatic(camera.sensorHeight(), parameters.sensorHeightMM, command);

        for (const auto& [object, T] : data.objectTransforms(c)) {
            const auto last = objectAngles.find(object);
            const ConvertedPose op = convertPose(T, info.worldBasis, objectRight, info.scale,
                                                 last != objectAngles.end() ? &last->second : nullptr);
            objectAngles[object] = op.rotation;
            const QString& name = hashAt(*info.objectNames, object);
            const Foliant::LayerBase::shared_ptr layer = project.selectionManager().layerFromID(name);
            // Such an object gets no path. createSolveParameterChanges rules this out beforehand
            // with requireObjectCarriers, which throws instead.
            if (!layer) continue;
            KQ::Layer3DParameterSet& l3 = layer->layer3D();
            l3.position().setValueCommand(c, op.position, command);
            l3.rotation().setValueCommand(c, op.rotation, command);
            l3.scale().setValueCommand(c, unitScale, command);
        }
    }
}

void addSolveParameterUpdates(const CorvexLib::Solve& solve, KQ::Scene3DParameterSet& scene,
                              KQ::Camera3DParameterSet& camera,
                              boost::shared_ptr<Nubo::CompositeCommand> command) {
    (void)camera;
    if (!command) throw std::invalid_argument("Solve Commands cannot be null");
    // When this is empty, only the reset below is queued for the per-frame errors, and the overall
    // error is still written.
    const std::map<int, double>& perFrame = solve.metrics.errorPerFrame;
    // Frames this solve did not solve keep no error of the last one.
    command->push_back(boost::make_shared<Foliant::ResetParameterCommand>(scene.solveErrorPerFrame()));
    if (!perFrame.empty()) {
        for (const auto& [f, v] : perFrame)
            scene.solveErrorPerFrame().vSetValueCommand(frameContext(f), float(v), *command);
    }
    setStatic(scene.solveError(), float(solve.metrics.rmsError), *command);
}

// Builds the whole change set and returns it without running it; the project takes on the result
// when the caller runs the command. Whatever can throw for a missing clip or object carrier comes
// before the new camera is queued.
boost::shared_ptr<Nubo::CompositeCommand> createSolveParameterChanges(
    const CorvexLib::Solve& solve, const PointIdAllocator& allocator, FLNT_ProjectManager& project) {
    std::vector<boost::shared_ptr<FLNT_Layer>> tracking, moving;
    std::vector<boost::shared_ptr<const FLNT_Layer>> masking;
    collectCamLayers(project, tracking, masking, moving);
    const SolveParameters parameters = getSolveParameters(project, false);

    // Its size is needed to normalise the layers' points, so it is looked up before any of them is
    // processed.
    const FLNT_ClipCPtr clip = project.frameManager().clip(KQ::ClipID(parameters.clipId));
    if (!clip)
        Foliant::throwException<FLNT_OperationFailed>(
            "SolveParameterChanges", 0, QCoreApplication::translate("QCoreApplication", "Invalid Clip ID."),
            QCoreApplication::translate("QCoreApplication",
                                        "Clip used by solve unavailable. Re-solve with the current clip."));
    const KQ::NormalizedSpace space(clip->baseInfo().width, clip->baseInfo().height);

    // The layers' own resets go into the result, so that its undo puts them back too.
    const auto command = boost::make_shared<Nubo::CompositeCommand>();
    SolveData data;
    for (const auto& layer : tracking)
        if (layer) data.processLayer(true, parameters.frameRange, project, space, *layer, *command);
    for (const auto& layer : moving)
        if (layer) data.processLayer(false, parameters.frameRange, project, space, *layer, *command);

    // Filled together with data by setSolveDataOutput below, and queued for saving as the last
    // step.
    CorvexData trackerData;
    trackerData.version = 1;
    trackerData.trackerSize = 0.02;
    trackerData.trackerAspect = 1.0;
    setSolveDataOutput(solve, allocator, parameters, data, trackerData);

    ObjectNames objectNames;
    LayerObjectIds layerObjectIds;
    assignObjectIDsToMovingLayers(moving, objectNames, layerObjectIds);
    // Without this check an object whose layer is gone would lose its path silently, as
    // addParameterUpdates skips layers it does not find.
    requireObjectCarriers(project, objectNames, layerObjectIds);
    // Points at the two local maps above, so it must not be kept beyond this call.
    SolverToParameterInfo info;
    info.layerObjectIds = &layerObjectIds;
    info.objectNames = &objectNames;
    info.worldBasis = worldFromSolverBasis;
    info.cameraBasis = Gavot::Matrix33::identity();
    // The first entry of the camera path is the reference frame, where solved points get their
    // keys; frame 0 stands in when the path is empty.
    info.referenceContext = solve.cameraPath.empty() ? frameContext(0)
                                                     : frameContext(solve.cameraPath.begin()->first);
    // Keeps the project's present scale: a stored 4 gives 0.25 here, and addParameterUpdates
    // writes 4 again. A stored 0 or a value that is no finite number cannot be inverted and counts
    // as 1.
    const double stored = project.scene3D().scale().staticValue(Prm::View::defaultViewId());
    info.scale = stored != 0 && std::isfinite(stored) ? 1.0 / stored : 1.0;

    KQ::Scene3DParameterSet& scene = project.scene3D();
    const auto camera = boost::make_shared<KQ::Camera3DParameterSet>(0);
    // Queued ahead of the calls below, whose changes are made to this camera.
    command->push_back(boost::make_shared<Foliant::AddRemoveCamera3DCommand>(project, scene, camera, 0, true));
    addSolveParameterUpdates(solve, scene, *camera, command);
    addParameterUpdates(data, parameters, info, project, scene, *camera, *command);
    trackerData.saveToParam(project, *command);
    return command;
}

// Takes the absolute value of every coordinate, finds the largest that is below 2.1 times their
// mean, and returns the scale that brings it to 0.5. A few far points thus do not shrink the rest:
// (1, 2, 3) and (1, 2, 100) have a mean near 18.2 and a limit near 38.2, so 3 is taken and the
// scale is 1/6.
double calculateNormalisation(const SolveData& data, const Prm::Context& context,
                              const std::unordered_map<LayerId, unsigned>& layerObjectIds) {
    std::vector<double> values;
    auto add = [&values](const Gavot::Vector3& p) {
        values.push_back(std::fabs(p.x));
        values.push_back(std::fabs(p.y));
        values.push_back(std::fabs(p.z));
    };
    // An object solved over part of the shot may have no pose on the
    // reference frame: its points have no world place there and are left
    // out of the measure (asking for them would throw and lose the solve).
    const std::unordered_map<uint32_t, Pose> posed = data.objectTransforms(context);
    // Inside this function the name means that an object has a pose on this frame, not the
    // conversion function above. Object 0, the static scene, needs none.
    auto placed = [&posed](uint32_t object) { return object == 0 || posed.count(object) != 0; };
    for (const auto& [object, P] : data.rigidAutoPoints3D()) {
        if (!placed(object)) continue;
        // Only the object's position is added; its rotation is left out of the measure.
        const Gavot::Vector3 offset = data.objectPosition(context, object);
        for (const Gavot::Vector3& p : P.positions) add(p + offset);
    }
    for (const auto& [layer, S] : data.rigidLayerPoints3D()) {
        // A layer missing from the map is static, so its points count as they are, with no offset.
        const auto it = layerObjectIds.find(layer);
        if (it != layerObjectIds.end() && !placed(it->second)) continue;
        const Gavot::Vector3 offset =
            it != layerObjectIds.end() ? data.objectPosition(context, it->second) : Gavot::Vector3(0, 0, 0);
        for (const Gavot::Vector3& p : S.positions) add(p + offset);
    }
    if (values.empty()) return 1.0;
    double mean = 0;
    for (double v : values) mean += v;
    mean /= double(values.size());
    // Largest first, so the first value under the limit is the largest one that passes.
    std::sort(values.begin(), values.end(), std::greater<double>());
    double d = mean;
    for (double v : values)
        if (v < 2.1 * mean) {
            d = v;
            break;
        }
    // Every coordinate 0: no size to normalise. Only zeros below the threshold: the mean.
    if (!(mean > 0) || !std::isfinite(mean)) return 1.0;
    // Happens when the nonzero values are all above the limit: 9, 0, 0 has mean 3 and limit 6.3,
    // so 0 is the first to pass. The mean takes its place and the scale is 0.5 / 3, where dividing
    // by 0 would give infinity.
    if (!(d > 0)) d = mean;
    return 0.5 / d;
}

}  // namespace Trivex
