/*
 * Turns a layer's tracked surface and mesh into image points, one vector per context and layer,
 * which both collectors write to. getTrackedSurfacePoints sets that vector to nine points, so it
 * has to run before getTrackedMeshPoints, which appends its vertices and uses the same indices for
 * names and neighbours. The range helpers decide which contexts name a frame, and layerFrameRange
 * uses them to join the surface and mesh ranges into one span.
 */
#include "bridge/layer_points.h"

#include <cmath>

#include "applib/flnt_layer.h"
#include "applib/kq_mesh_tracking.h"

namespace Trivex {

LayerId::LayerId(const FLNT_Layer& layer) : value(layer.id()) {}

bool contextIsValid(const Prm::Context& context) {
    const double t = context.time.toDouble();
    // The limit also stays below 2^63, about 9.22e18, so the cast to int64_t below is defined.
    if (!(std::fabs(t) < 9.0e18)) return false;  // NaN and times no frame number can hold
    const auto truncated = static_cast<int64_t>(t);
    // Only the low 32 bits reach fromUInt: 12.7 arrives as 12, -1.0 as 4294967295. A negative
    // result means that there is no such frame.
    return Prm::Frame::fromUInt(static_cast<uint32_t>(truncated)) >= 0;
}

bool rangeIsUsable(const Prm::ContextRange& range) {
    // A range of one frame, with equal ends, is usable.
    return contextIsValid(range.first) && contextIsValid(range.second) &&
           !(range.second.time < range.first.time);
}

Prm::ContextRange fromFrameZero(const Prm::ContextRange& range) {
    const double t = range.first.time.toDouble();
    // With a start of -5 and an end of 40 the result is 0 to 40. A NaN start fails t < 0, and one
    // at or below -9.0e18 is not taken for an early key, so both leave the range untouched.
    if (contextIsValid(range.first) || !contextIsValid(range.second) || !(t < 0) || !(t > -9.0e18))
        return range;
    return {Prm::Context(Prm::Time::fromDouble(0), range.first.view, range.first.kind), range.second};
}

bool contextEarlier(const Prm::Context& a, const Prm::Context& b) {
    // The view takes no part: contexts that differ only in view are neither earlier nor later than
    // each other.
    return a.time < b.time || (a.time == b.time && a.kind < b.kind);
}

Prm::ContextRange layerFrameRange(const FLNT_Layer& layer, const Prm::View& view) {
    Prm::ContextRange surface = fromFrameZero(Fol::trackedRange(layer, view, false, true));
    const Prm::ContextRange mesh = fromFrameZero(Fol::trackedMeshRange(layer, view, false));
    // Each end is widened separately: surface 10 to 50 with mesh 5 to 40 gives 5 to 50. An invalid
    // surface end is replaced by the mesh's. If the mesh range is not usable, the surface range
    // goes back as it is, usable or not.
    if (rangeIsUsable(mesh)) {
        if (!contextIsValid(surface.first) || mesh.first < surface.first) surface.first = mesh.first;
        if (!contextIsValid(surface.second) || surface.second.time < mesh.second.time)
            surface.second = mesh.second;
    }
    return surface;
}

namespace {

// Indexed by layer point, so the order has to match the p[0] to p[8] computed in
// getTrackedSurfacePoints.
const char* const kSurfaceSuffixes[9] = {
    " Surface Bottom Left", " Surface Bottom Right", " Surface Top Left",
    " Surface Top Right",   " Surface Centre",       " Surface Mid Bottom",
    " Surface Mid Right",   " Surface Mid Top",      " Surface Mid Left",
};

}  // namespace

void getTrackedSurfacePoints(const FLNT_Layer& layer, const Prm::Context& first,
                             const Prm::Context& last, TrackedLayerPoints& points,
                             LayerPointNames* names) {
    const LayerId id(layer);
    if (names) {
        const std::string name = layer.name().toStdString();
        for (uint64_t i = 0; i < 9; i++) (*names)[i] = name + kSurfaceSuffixes[i];
    }
    for (double t = first.time.toDouble(); t <= last.time.toDouble(); t += 1.0) {
        const Prm::Context c(Prm::Time::fromDouble(t), first.view, first.kind);
        LayerPoints& p = points[c][id];
        p.resize(9);
        for (int i = 0; i < 4; i++) p[i] = layer.surface().pointPosition(c, i, 1);
        // The centre is the mean of the corners: (0,0), (4,0), (0,2) and (4,2) give (2,1).
        p[4] = (p[0] + p[1] + p[2] + p[3]) * 0.25;
        p[5] = (p[0] + p[1]) * 0.5;
        p[6] = (p[1] + p[3]) * 0.5;
        p[7] = (p[2] + p[3]) * 0.5;
        p[8] = (p[2] + p[0]) * 0.5;
    }
}

void getTrackedMeshPoints(const FLNT_Layer& layer, const Prm::Context& first,
                          const Prm::Context& last, const KQ::MeshTracking::ParameterSet* mesh,
                          TrackedLayerPoints& points, const KQ::NormalizedSpace& space,
                          PointNeighbours& neighbours, LayerPointNames* names) {
    const LayerId id(layer);
    const size_t n = mesh ? mesh->vertexCount() : 0;
    // Mesh vertices follow whatever the layer already has at the first context.
    const size_t s = points[first][id].size();
    if (names) {
        const std::string name = layer.name().toStdString();
        for (size_t j = 0; j < n; j++) (*names)[s + j] = name + " Mesh " + std::to_string(j);
    }
    const float width = static_cast<float>(space.width), height = static_cast<float>(space.height);
    for (double t = first.time.toDouble(); t <= last.time.toDouble(); t += 1.0) {
        const Prm::Context c(Prm::Time::fromDouble(t), first.view, first.kind);
        LayerPoints& p = points[c][id];
        // Every frame gets the same length, so an index means the same point throughout the range.
        p.resize(s + n);
        for (size_t j = 0; j < n; j++) {
            const KQ::MeshTracking::Vertex& v = mesh->vertex(j);
            const Gavot::Vector2f rest = v.restPosition().value(c);
            const Gavot::Vector2f offset = v.trackedOffset().value(c);
            // Frame units centred on the frame, to pixels; in single precision like the tracker.
            const float x = ((rest.x + offset.x) + 0.5f) * width;
            // A rest position of -0.25 with an offset of 0.05 in a frame 1000 high gives (-0.2 +
            // 0.5) * 1000 = 300.
            const float y = ((rest.y + offset.y) + 0.5f) * height;
            p[s + j] = Gavot::Vector2(x, y);
        }
    }
    // Done without a mesh too, so that the surface points have their sets, which this function
    // leaves empty.
    neighbours.resize(s + n);
    if (!mesh) return;
    for (const auto& face : mesh->faces()) {
        const uint64_t a = s + face[0], b = s + face[1], c = s + face[2];
        // A face with an index past the last point is dropped whole, so no set gains a neighbour
        // that has no point.
        if (a >= neighbours.size() || b >= neighbours.size() || c >= neighbours.size()) continue;
        // Each corner gets the other two, which keeps the links mutual; edges shared by two faces
        // collapse in the sets.
        neighbours[a].insert({b, c});
        neighbours[b].insert({c, a});
        neighbours[c].insert({a, b});
    }
}

}  // namespace Trivex
