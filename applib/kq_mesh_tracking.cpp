/*
 * Builds track meshes: addVertex creates the vertices in index order, addFace joins them by those
 * indices, and childSets exposes them as the mesh's child parameter sets.
 */
#include "applib/kq_mesh_tracking.h"

#include <boost/make_shared.hpp>

namespace KQ::MeshTracking {

Vertex::Vertex(int index)
    : Point3DParameterSet(MeshVertex, index, QStringLiteral("vertex %1").arg(index)),
      rest_(this, QStringLiteral("rest position")),
      offset_(this, QStringLiteral("tracked offset")),
      trackerIndex_(this, QStringLiteral("tracker index"), -1),
      enabled_(this, QStringLiteral("enabled"), true) {
    scale().setStaticValue({100, 100, 100});
}

ParameterSet::ParameterSet(const QUuid& id, Prm::ParameterTree* tree, Prm::ParameterTree* parent)
    : Object3D(Mesh, 0, QStringLiteral("mesh ") + id.toString(QUuid::WithoutBraces)),
      uuid_(id),
      tree_(tree),
      parent_(parent) {}

Vertex& ParameterSet::addVertex(const Gavot::Vector2& imagePosition, const Prm::Context& context) {
    // The index is the size before the push, so it equals the vertex's position in the container:
    // the first gets 0, the next 1.
    auto v = boost::make_shared<Vertex>(static_cast<int>(vertices_.size()));
    v->restPosition().setValue(
        context, Gavot::Vector2f(static_cast<float>(imagePosition.x), static_cast<float>(imagePosition.y)));
    vertices_.push_back(v);
    // The reference outlives later additions, because the container holds shared pointers and not
    // the vertices themselves.
    return *v;
}

void ParameterSet::addFace(std::uint32_t a, std::uint32_t b, std::uint32_t c) { faces_.push_back({a, b, c}); }

std::vector<const Prm::ParameterSet*> ParameterSet::childSets() const {
    std::vector<const Prm::ParameterSet*> out;
    // These are borrowed pointers; the vertices stay owned by their shared pointers.
    for (const auto& v : vertices_) out.push_back(v.get());
    return out;
}

}  // namespace KQ::MeshTracking
