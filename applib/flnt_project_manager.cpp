#include "applib/flnt_project_manager.h"

#include <boost/make_shared.hpp>

FLNT_Layer::shared_ptr FLNT_SelectionManager::findLayer(std::uint32_t id, bool) const {
    for (const auto& l : root_.layers())
        if (l->id() == id) return l;
    return nullptr;
}

Foliant::LayerBase::shared_ptr FLNT_SelectionManager::layerFromID(const QString& idText) const {
    for (const auto& l : root_.layers())
        if (l->idText() == idText) return l;
    for (const auto& g : root_.groups())
        if (g->idText() == idText) return g;
    return nullptr;
}

std::vector<FLNT_Layer::shared_ptr> FLNT_SelectionManager::layersRearToFront() const {
    return {root_.layers().rbegin(), root_.layers().rend()};
}

namespace Fol {

std::shared_ptr<KQ::MeshTracking::ParameterSet> TrackingMeshes::mesh(const QUuid& id) const {
    auto it = meshes_.find(id);
    return it == meshes_.end() ? nullptr : it->second;
}

void TrackingMeshes::add(const std::shared_ptr<KQ::MeshTracking::ParameterSet>& mesh) {
    if (mesh) meshes_[mesh->uuid()] = mesh;
}

void TrackingMeshes::remove(const QUuid& id) { meshes_.erase(id); }

}  // namespace Fol

FLNT_ProjectManager::FLNT_ProjectManager()
    : scene_(boost::make_shared<KQ::Scene3DParameterSet>()),
      progress_(std::make_unique<FLNT_ProgressDialog>()),
      callbacks_(std::make_unique<KQ::Callbacks>()),
      tree_(QStringLiteral("project")) {}

std::uint32_t FLNT_ProjectManager::playbackInPoint(bool) const { return in_; }
std::uint32_t FLNT_ProjectManager::playbackOutPoint(bool) const { return out_; }

void FLNT_ProjectManager::setPlaybackRange(std::uint32_t in, std::uint32_t out) {
    in_ = in;
    out_ = out;
}

QString FLNT_ProjectManager::describe() const {
    QString s = QStringLiteral("playback %1-%2 current %3\n").arg(in_).arg(out_).arg(Prm::toString(current_));
    s += scene_->describe();
    for (const auto& f : scene_->featureSets())
        s += QStringLiteral("features %1 mesh %2\n").arg(f->id()).arg(f->meshId().toString());
    for (const auto& l : selection_.layerRoot().layers()) {
        s += QStringLiteral("layer %1 \"%2\" group \"%3\" mesh %4\n")
                 .arg(l->id())
                 .arg(l->name(), l->parentGroupID(),
                      l->trackMesh() ? l->trackMesh()->uuid().toString() : QStringLiteral("none"));
        s += l->describe();
    }
    for (const auto& g : selection_.layerRoot().groups()) s += g->describe();
    s += QStringLiteral("tracking meshes %1\n").arg(meshes_.size());
    for (const auto& [id, mesh] : meshes_.all()) {
        s += QStringLiteral("mesh %1 faces %2\n").arg(id.toString()).arg(mesh->faces().size());
        s += mesh->describe();
    }
    return s;
}
