#pragma once
// The project model's commands. Each keeps what it needs to put the project
// back exactly: undo restores the state before the first execute, a later
// execute (redo) the state after it.

#include <QString>
#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "applib/flnt_project_manager.h"
#include "applib/nubo_command.h"

namespace Foliant {

// Adds (add true) or removes the camera at the index of the scene. Adding
// over an existing camera replaces it; undo puts the earlier one back.
class AddRemoveCamera3DCommand : public Nubo::Command {
public:
    AddRemoveCamera3DCommand(FLNT_ProjectManager& project, KQ::Scene3DParameterSet& scene,
                             const boost::shared_ptr<KQ::Camera3DParameterSet>& camera, int index, bool add);
    void execute() override;
    void undo() override;
    QString name() const override;
    bool adds() const { return add_; }

private:
    KQ::Scene3DParameterSet& scene_;
    boost::shared_ptr<KQ::Camera3DParameterSet> camera_;
    int index_;
    bool add_;
    boost::shared_ptr<KQ::Camera3DParameterSet> previous_;
    bool applied_ = false;
};

// Snapshot of parameters: undo puts them back as they were before the first
// execute, redo as they were after it.
class ParameterSnapshotCommand : public Nubo::Command {
public:
    ParameterSnapshotCommand(const QString& name, std::vector<Prm::ParameterBase*> parameters);
    void execute() override;
    void undo() override;
    QString name() const override { return name_; }

protected:
    virtual void apply() = 0;

private:
    QString name_;
    std::vector<Prm::ParameterBase*> parameters_;
    std::vector<Prm::ParameterState> before_;
    std::vector<Prm::ParameterState> after_;
    bool everApplied_ = false;
};

// Copies the current camera-solve settings into the stored inputs, with the
// playback range and the current frame's view, and turns the stored inputs on.
class StoreSolveInputCommand : public ParameterSnapshotCommand {
public:
    explicit StoreSolveInputCommand(FLNT_ProjectManager& project);

protected:
    void apply() override;

private:
    FLNT_ProjectManager& project_;
};

// Back to the parameter's default: no keys, default static value.
class ResetParameterCommand : public ParameterSnapshotCommand {
public:
    explicit ResetParameterCommand(Prm::ParameterBase& parameter);

protected:
    void apply() override;

private:
    Prm::ParameterBase& parameter_;
};

// Parameter changes applied and undone as one step; takes the commands of
// the composite given (leaving it empty).
class ParameterChangeCommand : public Nubo::CompositeCommand {
public:
    explicit ParameterChangeCommand(Nubo::CompositeCommand& changes,
                                    const QString& name = QStringLiteral("Parameter change"));
};

// Gives the layer its 3-D parameters (turns them on).
class AddLayer3DParamsCommand : public ParameterSnapshotCommand {
public:
    AddLayer3DParamsCommand(FLNT_ProjectManager& project, FLNT_Layer& layer);

protected:
    void apply() override;

private:
    FLNT_Layer& layer_;
    boost::shared_ptr<void> keepAlive_;
};

// Adds an object to the scene when it is absent and removes it when present:
// execute and undo both swap.
template <class T>
class AddObject3DCommand : public Nubo::Command {
public:
    AddObject3DCommand(FLNT_ProjectManager& project, KQ::Scene3DParameterSet& scene,
                       const boost::shared_ptr<T>& object)
        : scene_(scene), object_(object) {
        (void)project;
    }
    void execute() override { swap(); }
    void undo() override { swap(); }
    QString name() const override { return QStringLiteral("Add 3D Object"); }
    void swap() {
        if (scene_.contains(*object_)) {
            scene_.removeObject(*object_);
        } else {
            scene_.addObject(object_);
        }
    }
    const boost::shared_ptr<T>& object() const { return object_; }

private:
    KQ::Scene3DParameterSet& scene_;
    boost::shared_ptr<T> object_;
};

}  // namespace Foliant

namespace TrackMeshCommand {

// Owner types of a track mesh.
enum OwnerType { LayerOwner = 0, FeatureSetOwner = 1 };

// Exchanges the owner's track mesh with the one the command holds (null: no
// mesh) and keeps the project's tracking meshes in step; undo exchanges back.
// The owner is found by its numeric id when the command runs; an owner that
// is not in the project then leaves the command without effect.
class SwapMesh : public Nubo::Command {
public:
    SwapMesh(FLNT_ProjectManager& project, int ownerType, std::uint32_t ownerId,
             std::shared_ptr<KQ::MeshTracking::ParameterSet>& mesh, QString& name);
    void execute() override { swap(); }
    void undo() override { swap(); }
    QString name() const override { return QStringLiteral("Swap Track Mesh"); }
    const QString& meshName() const { return meshName_; }
    const std::shared_ptr<KQ::MeshTracking::ParameterSet>& heldMesh() const { return mesh_; }

protected:
    void swap();

private:
    FLNT_ProjectManager& project_;
    int ownerType_;
    std::uint32_t ownerId_;
    std::shared_ptr<KQ::MeshTracking::ParameterSet> mesh_;
    QString meshName_;
};

}  // namespace TrackMeshCommand
