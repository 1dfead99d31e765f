/*
 * Leaves the swapping to SwapMesh, handing it the feature set by id rather than as an object, and
 * adds just a translated label for the step.
 */
#include "bridge/set_mesh_command.h"

#include <QCoreApplication>

namespace TrackMeshCommand {

SetMesh::SetMesh(FLNT_ProjectManager& project, KQ::Features3DParameterSet& features,
                 std::shared_ptr<KQ::MeshTracking::ParameterSet>& mesh, QString& name)
    : SwapMesh(project, FeatureSetOwner, features.id(), mesh, name) {}

SetMesh::~SetMesh() = default;

QString SetMesh::name() const { return QCoreApplication::translate("SetMesh", "Set Track Mesh in Layer"); }

}  // namespace TrackMeshCommand
