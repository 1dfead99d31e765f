#pragma once
// Gives a feature point set its track mesh as an undoable step of the solve's
// result command.

#include <memory>

#include <QString>

#include "applib/foliant_commands.h"

namespace TrackMeshCommand {

class SetMesh : public SwapMesh {
public:
    SetMesh(FLNT_ProjectManager& project, KQ::Features3DParameterSet& features,
            std::shared_ptr<KQ::MeshTracking::ParameterSet>& mesh, QString& name);
    ~SetMesh() override;
    QString name() const override;
};

}  // namespace TrackMeshCommand
