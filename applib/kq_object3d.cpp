/*
 * Builds the 3-D parameter sets on a shared base constructor, which gives each object the next id
 * from one process-wide counter and a starting colour chosen by its type. The derived constructors
 * fix the type, form the set name from the index and add their own parameters. A layer set also
 * creates its nulls up front and owns them, lending them out by reference or as raw pointers.
 */
#include "applib/kq_object3d.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <stdexcept>

namespace KQ {
namespace {
// Atomic, so sets built on different threads still draw distinct ids. Counting starts at 1.
std::atomic<std::uint32_t> nextObjectId{1};
}

Object3D::Object3D(int type, int index, const QString& setName)
    : Prm::ParameterSet(setName),
      type_(type),
      index_(index),
      id_(nextObjectId++),
      name_(this, QStringLiteral("name")),
      colour_(this, QStringLiteral("colour"), defaultColour(type, false)) {}

Colour Object3D::defaultColour(int type, bool selected) {
    // Indexed by Object3D::Type, so the rows must stay in enum order; a new type needs a row here
    // and a higher bound in the check below.
    static constexpr Colour colours[] = {
        0xFFFFFFFFu,  // camera
        0xFF00C0FFu,  // static scene features
        0xFFFFFF00u,  // null
        0xFFFF8000u,  // moving object features
        0xFF40FF40u,  // mesh
        0xFFFF40FFu,  // surface
        0xFF80FF80u,  // mesh vertex
    };
    // A type outside 0..6 gets mid grey instead of reading past the table.
    const Colour c = type >= 0 && type < 7 ? colours[type] : 0xFF808080u;
    // Selected objects are drawn half-way to white.
    if (!selected) return c;
    Colour out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const Colour ch = (c >> shift) & 0xFFu;
        // Averages the channel with 255, rounding down: 0x40 gives (64 + 255) / 2 = 159 = 0x9F, so
        // a selected surface turns from 0xFFFF40FF to 0xFFFF9FFF. The result never exceeds 255, so
        // nothing spills into the next channel.
        out |= ((ch + 255u) / 2u) << shift;
    }
    return out;
}

Point3DParameterSet::Point3DParameterSet(int type, int index, const QString& setName)
    : Object3D(type, index, setName),
      position_(this, QStringLiteral("position"), {0, 0, 0}),
      rotation_(this, QStringLiteral("rotation"), {0, 0, 0}),
      scale_(this, QStringLiteral("scale"), {1, 1, 1}) {}

Camera3DParameterSet::Camera3DParameterSet(int index)
    : Point3DParameterSet(Camera, index, QStringLiteral("camera %1").arg(index)),
      focalLength_(this, QStringLiteral("focal length"), 35.0f),
      tripod_(this, QStringLiteral("tripod"), false),
      zoom_(this, QStringLiteral("zoom"), false),
      sensorWidth_(this, QStringLiteral("sensor width"), 16.0),
      sensorHeight_(this, QStringLiteral("sensor height"), 9.0) {}

Null3DParameterSet::Null3DParameterSet(int index)
    : Point3DParameterSet(Null, index, QStringLiteral("null %1").arg(index)) {}

Layer3DParameterSet::Layer3DParameterSet(int index)
    : Point3DParameterSet(Surface, index, QStringLiteral("layer 3D %1").arg(index)),
      enabled_(this, QStringLiteral("3D enabled"), false),
      movingObject_(this, QStringLiteral("moving object"), false),
      surfaceColour_(this, QStringLiteral("surface colour"), defaultColour(Surface, false)),
      surfaceHash_(this, QStringLiteral("surface hash")) {
    // Numbering restarts in each layer, so set names "null 0" to "null 4" repeat between layers;
    // only id() tells such nulls apart.
    for (int i = 0; i < kNulls; ++i)
        nulls_[static_cast<std::size_t>(i)] = boost::make_shared<Null3DParameterSet>(i);
}

Null3DParameterSet& Layer3DParameterSet::layerNull(int i) {
    if (i < 0 || i >= kNulls) throw std::out_of_range("layerNull");
    return *nulls_[static_cast<std::size_t>(i)];
}

const Null3DParameterSet& Layer3DParameterSet::layerNull(int i) const {
    // Shares the range check; the non-const overload modifies nothing, so dropping const here has
    // no side effect.
    return const_cast<Layer3DParameterSet*>(this)->layerNull(i);
}

std::vector<const Prm::ParameterSet*> Layer3DParameterSet::childSets() const {
    std::vector<const Prm::ParameterSet*> out;
    // Borrowed pointers in index order; the layer keeps ownership.
    for (const auto& n : nulls_) out.push_back(n.get());
    return out;
}

Features3DParameterSet::Features3DParameterSet(int index)
    : Object3D(StaticFeatures, index, QStringLiteral("features %1").arg(index)),
      owner_(this, QStringLiteral("owner")) {}

}  // namespace KQ
