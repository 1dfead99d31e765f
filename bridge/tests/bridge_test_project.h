#pragma once
// Small builders of application projects for the bridge's tests.

#include <memory>

#include <QUuid>
#include <boost/make_shared.hpp>

#include "applib/flnt_project_manager.h"

namespace bridgetest {

// A layer added at the bottom of the stack, so layers added in turn read top first.
inline FLNT_Layer::shared_ptr addLayer(FLNT_ProjectManager& project, std::uint32_t id,
                                       const QString& name, const QString& group = QString()) {
    auto layer = boost::make_shared<FLNT_Layer>(id, name);
    layer->setParentGroupID(group);
    auto& root = project.selectionManager().layerRoot();
    root.addLayer(layer, root.layers().size());
    return layer;
}

// Corners keyed on frames first .. last, moving one pixel right a frame.
inline void keySurface(FLNT_Layer& layer, int first, int last) {
    for (int f = first; f <= last; f++)
        layer.surface().setCorners(f, {100.0 + f, 200}, {300.0 + f, 200}, {100.0 + f, 50},
                                   {300.0 + f, 50});
}

// Four vertices in two triangles (0 1 2) and (1 2 3), offsets keyed on first .. last.
inline std::shared_ptr<KQ::MeshTracking::ParameterSet> addMesh(FLNT_ProjectManager& project,
                                                               FLNT_Layer& layer, int first,
                                                               int last) {
    auto mesh = std::make_shared<KQ::MeshTracking::ParameterSet>(
        QUuid::createUuid(), &project.parameterTree(), &project.parameterTree());
    const Gavot::Vector2f rest[4] = {{-0.25f, 0.1f}, {0.25f, 0.1f}, {-0.25f, -0.2f}, {0.3f, -0.2f}};
    for (int j = 0; j < 4; j++) {
        KQ::MeshTracking::Vertex& v = mesh->addVertex({0, 0}, Prm::Context::staticContext());
        v.restPosition().setStaticValue(rest[j]);
        for (int f = first; f <= last; f++)
            v.trackedOffset().setValue(Prm::Context::atFrame(f), {0.01f * f, -0.005f * j});
    }
    mesh->addFace(0, 1, 2);
    mesh->addFace(1, 2, 3);
    layer.setTrackMesh(mesh);
    return mesh;
}

}  // namespace bridgetest
