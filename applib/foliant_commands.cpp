/*
 * Carries out and reverses edits to the project's cameras, parameters, layers and tracking meshes.
 * The camera command remembers what its slot held before, the snapshot commands save parameter
 * states around a virtual apply(), and the mesh command exchanges what it holds with what the
 * owner has, so one routine serves both directions. A snapshot subclass hands its parameter list
 * to the base constructor and makes its change in apply(); the list must cover what apply()
 * writes. Commands refer to project objects by reference or pointer, so those objects must outlive
 * them.
 */
#include "applib/foliant_commands.h"

namespace Foliant {

AddRemoveCamera3DCommand::AddRemoveCamera3DCommand(FLNT_ProjectManager&, KQ::Scene3DParameterSet& scene,
                                                   const boost::shared_ptr<KQ::Camera3DParameterSet>& camera,
                                                   int index, bool add)
    : scene_(scene), camera_(camera), index_(index), add_(add) {}

// The applied flag makes a second execute() without an undo() in between do nothing; otherwise
// previous_ would be overwritten with the command's own camera and the earlier one lost.
void AddRemoveCamera3DCommand::execute() {
    if (applied_) return;
    previous_ = scene_.cameraParameters(index_);
    if (add_) {
        scene_.setCamera(index_, camera_);
    } else if (previous_ == camera_) {
        // Reached only while the slot still holds the camera this command was made for. If another
        // one is there it stays, and undo() writes that same camera back.
        scene_.removeCamera(index_);
    }
    applied_ = true;
}

void AddRemoveCamera3DCommand::undo() {
    if (!applied_) return;
    scene_.setCamera(index_, previous_);
    applied_ = false;
}

QString AddRemoveCamera3DCommand::name() const {
    return add_ ? QStringLiteral("Add Camera") : QStringLiteral("Remove Camera");
}

ParameterSnapshotCommand::ParameterSnapshotCommand(const QString& name,
                                                   std::vector<Prm::ParameterBase*> parameters)
    : name_(name), parameters_(std::move(parameters)) {}

// The first run records the states on both sides of apply(); later runs restore after_ without
// calling apply() again. Redo thus gives the same result even if something apply() reads, such as
// the playback range, has changed since.
void ParameterSnapshotCommand::execute() {
    if (!everApplied_) {
        before_.clear();
        // States are stored in the order of parameters_, so before_[i] and after_[i] belong to
        // parameters_[i].
        for (auto* p : parameters_) before_.push_back(p->saveState());
        apply();
        after_.clear();
        for (auto* p : parameters_) after_.push_back(p->saveState());
        everApplied_ = true;
        return;
    }
    for (std::size_t i = 0; i < parameters_.size(); ++i) parameters_[i]->restoreState(after_[i]);
}

// Before the first execute() before_ is empty, and indexing it would run out of range.
// everApplied_ stays set after an undo, which sends the next execute() to the redo branch.
void ParameterSnapshotCommand::undo() {
    if (!everApplied_) return;
    for (std::size_t i = 0; i < parameters_.size(); ++i) parameters_[i]->restoreState(before_[i]);
}

namespace {

// Lists what the store command may change. A parameter written by its apply() but absent here
// would keep its new value after undo.
std::vector<Prm::ParameterBase*> storedInputParameters(KQ::Scene3DParameterSet& scene) {
    std::vector<Prm::ParameterBase*> out = scene.storedSettings().all();
    out.push_back(&scene.useStoredInputs());
    out.push_back(&scene.storedFirstFrame());
    out.push_back(&scene.storedLastFrame());
    out.push_back(&scene.storedView());
    return out;
}

// Only the static value is carried over: keys on the source are not copied, and the reset keeps
// the target's own keys from remaining beside the new value.
template <class T>
void copyStatic(const Prm::Parameter<T>& from, Prm::Parameter<T>& to) {
    to.reset();
    to.setStaticValue(from.staticValue());
}

}  // namespace

// The list is built from the constructor argument because the base class is initialised before
// project_.
StoreSolveInputCommand::StoreSolveInputCommand(FLNT_ProjectManager& project)
    : ParameterSnapshotCommand(QStringLiteral("Store Solve Input"), storedInputParameters(project.scene3D())),
      project_(project) {}

void StoreSolveInputCommand::apply() {
    KQ::Scene3DParameterSet& scene = project_.scene3D();
    const auto& c = scene.currentSettings();
    auto& s = scene.storedSettings();
    copyStatic(c.focalLengthMM, s.focalLengthMM);
    copyStatic(c.solveFocalLength, s.solveFocalLength);
    copyStatic(c.autoTrack, s.autoTrack);
    copyStatic(c.minTrackersPerFrame, s.minTrackersPerFrame);
    copyStatic(c.maxTrackerCount, s.maxTrackerCount);
    copyStatic(c.moreTrackersCount, s.moreTrackersCount);
    copyStatic(c.smallBlipSize, s.smallBlipSize);
    copyStatic(c.bigBlipSize, s.bigBlipSize);
    copyStatic(c.motionType, s.motionType);
    copyStatic(c.sensorWidthMM, s.sensorWidthMM);
    copyStatic(c.sensorHeightMM, s.sensorHeightMM);
    copyStatic(c.zoomLens, s.zoomLens);
    copyStatic(c.tripodSolve, s.tripodSolve);
    copyStatic(c.cameraSolveDisabled, s.cameraSolveDisabled);
    copyStatic(c.findCorners, s.findCorners);
    copyStatic(c.clipId, s.clipId);
    // Range and view are read when the command first executes, not when it is made.
    scene.storedFirstFrame().setStaticValue(project_.playbackInPoint(false));
    scene.storedLastFrame().setStaticValue(project_.playbackOutPoint(false));
    scene.storedView().setStaticValue(project_.currentFrame().view);
    scene.useStoredInputs().setStaticValue(true);
}

ResetParameterCommand::ResetParameterCommand(Prm::ParameterBase& parameter)
    : ParameterSnapshotCommand(QStringLiteral("Reset ") + parameter.name(), {&parameter}),
      parameter_(parameter) {}

void ResetParameterCommand::apply() { parameter_.reset(); }

ParameterChangeCommand::ParameterChangeCommand(Nubo::CompositeCommand& changes, const QString& name)
    : Nubo::CompositeCommand(name) {
    merge(changes);
}

// keepAlive_ shares ownership of the layer, so layer_ and the parameter pointer in the base stay
// valid while the command exists. For a layer no shared pointer owns, the lock gives an empty
// pointer and the caller must keep the layer alive.
AddLayer3DParamsCommand::AddLayer3DParamsCommand(FLNT_ProjectManager&, FLNT_Layer& layer)
    : ParameterSnapshotCommand(QStringLiteral("Add Layer 3D Parameters"), {&layer.layer3D().enabled()}),
      layer_(layer),
      keepAlive_(layer.weak_from_this().lock()) {}

void AddLayer3DParamsCommand::apply() { layer_.layer3D().enabled().setStaticValue(true); }

}  // namespace Foliant

namespace TrackMeshCommand {

SwapMesh::SwapMesh(FLNT_ProjectManager& project, int ownerType, std::uint32_t ownerId,
                   std::shared_ptr<KQ::MeshTracking::ParameterSet>& mesh, QString& name)
    : project_(project), ownerType_(ownerType), ownerId_(ownerId), mesh_(mesh), meshName_(name) {}

// With mesh A on the owner and B held, one call puts B on the owner and leaves A held; the next
// call reverses that.
void SwapMesh::swap() {
    Fol::TrackingMeshes& meshes = project_.trackingMeshes();
    if (ownerType_ == FeatureSetOwner) {
        auto set = project_.scene3D().featureSetById(ownerId_);
        if (!set) return;
        // A feature set refers to its mesh by id, so the mesh is fetched before its removal from
        // the project's meshes; the shared pointer then keeps it alive for the next swap.
        std::shared_ptr<KQ::MeshTracking::ParameterSet> old = meshes.mesh(set->meshId());
        // Removal comes before adding: if the held mesh were already the owner's, the reverse
        // order would take it out again.
        if (old) meshes.remove(old->uuid());
        if (mesh_) meshes.add(mesh_);
        set->setMeshId(mesh_ ? mesh_->uuid() : QUuid());
        mesh_ = old;
        return;
    }
    // Any owner type other than FeatureSetOwner is handled as a layer, which holds the mesh
    // pointer itself rather than an id.
    auto layer = project_.selectionManager().findLayer(ownerId_, false);
    if (!layer) return;
    std::shared_ptr<KQ::MeshTracking::ParameterSet> old = layer->trackMeshPtr();
    if (old) meshes.remove(old->uuid());
    if (mesh_) meshes.add(mesh_);
    layer->setTrackMesh(mesh_);
    mesh_ = old;
}

}  // namespace TrackMeshCommand
