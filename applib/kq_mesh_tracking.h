#pragma once
// Track meshes: triangle meshes whose vertices are tracked in the image.
// A vertex's image position is ((p + q) + (0.5, 0.5)) times the frame size,
// p its rest position and q its tracked offset, both in frame units centred
// on the frame; it also has a 3-D placement, an auto-tracker index and an
// enable switch.

#include <QString>
#include <QUuid>
#include <array>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "applib/kq_object3d.h"

namespace Prm {
// The root of the project's parameters: what parameter sets are made under.
class ParameterTree {
public:
    explicit ParameterTree(const QString& name) : name_(name) {}
    const QString& name() const { return name_; }

private:
    QString name_;
};
}  // namespace Prm

namespace KQ {

struct NormalizedSpace {
    int width = 0;
    int height = 0;
    NormalizedSpace() = default;
    NormalizedSpace(int w, int h) : width(w), height(h) {}
};

namespace MeshTracking {

class Vertex : public Point3DParameterSet {
public:
    explicit Vertex(int index);
    Prm::Parameter<Gavot::Vector2f>& restPosition() { return rest_; }
    Prm::Parameter<Gavot::Vector2f>& trackedOffset() { return offset_; }
    const Prm::Parameter<Gavot::Vector2f>& restPosition() const { return rest_; }
    const Prm::Parameter<Gavot::Vector2f>& trackedOffset() const { return offset_; }
    Prm::Parameter<int>& trackerIndex() { return trackerIndex_; }  // -1: no auto tracker
    const Prm::Parameter<int>& trackerIndex() const { return trackerIndex_; }
    Prm::Parameter<bool>& enabled() { return enabled_; }
    // Display state bits (selection, hover); not part of the project's undo.
    std::uint8_t state = 0;

private:
    Prm::Parameter<Gavot::Vector2f> rest_;
    Prm::Parameter<Gavot::Vector2f> offset_;
    Prm::Parameter<int> trackerIndex_;
    Prm::Parameter<bool> enabled_;
};

using VertexPtr = boost::shared_ptr<Vertex>;
// Random access by vertex index; at() past the end throws std::out_of_range
// ("random access index").
using Vertices =
    boost::multi_index_container<VertexPtr,
                                 boost::multi_index::indexed_by<boost::multi_index::random_access<>>>;

class ParameterSet : public Object3D {
public:
    ParameterSet(const QUuid& id, Prm::ParameterTree* tree, Prm::ParameterTree* parent);

    const QUuid& uuid() const { return uuid_; }
    Prm::ParameterTree* tree() const { return tree_; }
    Prm::ParameterTree* parentObject() const { return parent_; }

    const Vertices& vertices() const { return vertices_; }
    std::size_t vertexCount() const { return vertices_.size(); }
    Vertex& vertex(std::size_t i) const { return *vertices_.at(i); }
    // A vertex whose rest position is imagePosition at the context (its
    // static value for a static context); returns it.
    Vertex& addVertex(const Gavot::Vector2& imagePosition, const Prm::Context& context);
    const std::vector<std::array<std::uint32_t, 3>>& faces() const { return faces_; }
    void addFace(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    std::vector<const Prm::ParameterSet*> childSets() const override;

private:
    QUuid uuid_;
    Prm::ParameterTree* tree_;
    Prm::ParameterTree* parent_;
    Vertices vertices_;
    std::vector<std::array<std::uint32_t, 3>> faces_;
};

}  // namespace MeshTracking
}  // namespace KQ
