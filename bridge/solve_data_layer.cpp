// Collecting one project layer into the solve data.

#include "applib/flnt_project_manager.h"
#include "applib/nubo_logger.h"
#include "bridge/clear_keys_command.h"
#include "bridge/layer_points.h"
#include "bridge/solve_data.h"

namespace Trivex {

namespace {

// The part of range inside solveRange; both ends invalid when nothing is left.
Prm::ContextRange clipToSolveRange(const Prm::ContextRange& range, const Prm::ContextRange& solve) {
    // An unusable range comes back unchanged, leaving the caller's rangeIsUsable test to judge it.
    if (!contextIsValid(range.first) || !contextIsValid(range.second) || range.second < range.first)
        return range;
    const Prm::View view = range.first.view;
    const Prm::ContextRange invalid{Prm::Context(Prm::Time::INVALID_TIME_VALUE, view, 3),
                                    Prm::Context(Prm::Time::INVALID_TIME_VALUE, view, 3)};
    if (!contextIsValid(solve.first) || !contextIsValid(solve.second) || solve.second < solve.first)
        return invalid;
    // With a solve range of 10 to 30, tracking over 0 to 50 becomes 10 to 30.
    Prm::ContextRange clipped = range;
    if (range.first.time < solve.first.time)
        clipped.first = Prm::Context(solve.first.time, view, solve.first.kind);
    // The solve's end is rebuilt in the layer range's view, so that the comparison is between
    // contexts of the same view.
    const Prm::Context solveEnd(solve.second.time, view, solve.second.kind);
    if (!contextIsValid(clipped.second) || solveEnd < clipped.second) clipped.second = solveEnd;
    // Tracking over 40 to 50 against a solve ending at 30 has its end pulled back to 30, before
    // its start: no overlap.
    if (clipped.second.time < clipped.first.time) return invalid;
    return clipped;
}

// The keys go too: a moving layer's path of the last solve (or a static
// layer's placement keyed at its reference frame) would outlast this solve
// on every frame it does not write.
void resetPlacement(Foliant::LayerBase& layer, Nubo::CompositeCommand& command) {
    const Prm::View view = Prm::View::defaultViewId();
    // For each parameter the key removal is appended ahead of the static value. The neutral
    // placement has scale 1, not 0.
    KQ::Layer3DParameterSet& placement = layer.layer3D();
    appendClearKeys(placement.position().parameter(), command);
    appendClearKeys(placement.rotation().parameter(), command);
    appendClearKeys(placement.scale().parameter(), command);
    placement.position().appendStaticValueChange(Gavot::Vector3(0, 0, 0), view, command);
    placement.rotation().appendStaticValueChange(Gavot::Vector3(0, 0, 0), view, command);
    placement.scale().appendStaticValueChange(Gavot::Vector3(1, 1, 1), view, command);
}

}  // namespace

// The points, neighbours and flags are written to this object at once, while the edits to the
// layer and its group are only appended to command; undoing the command therefore does not take
// the collected points back.
void SolveData::processLayer(bool reportMissing, const Prm::ContextRange& solveRange,
                             const FLNT_ProjectManager& project, const KQ::NormalizedSpace& space,
                             FLNT_Layer& layer, Nubo::CompositeCommand& command) {
    const Prm::View view = solveRange.first.view;
    const Prm::ContextRange surface =
        clipToSolveRange(fromFrameZero(Fol::trackedRange(layer, view, false, true)), solveRange);
    const Prm::ContextRange mesh =
        clipToSolveRange(fromFrameZero(Fol::trackedMeshRange(layer, view, false)), solveRange);
    const LayerId id(layer);
    bool collected = true;
    // One source per layer and call: surface points are read only when the mesh range is unusable.
    // The flags are only raised here; lowering them is left to the setters and clearTrackedPoints.
    if (rangeIsUsable(mesh)) {
        getTrackedMeshPoints(layer, mesh.first, mesh.second, layer.trackMesh(),
                             trackedLayerPointsByFrame_, space, layerPointNeighbours(id), nullptr);
        setHasTrackedMeshPoints(id, true);
    } else if (rangeIsUsable(surface)) {
        getTrackedSurfacePoints(layer, surface.first, surface.second, trackedLayerPointsByFrame_,
                                nullptr);
        setHasTrackedSurfacePoints(id, true);
    } else {
        collected = false;
        if (reportMissing) {
            // The id is substituted before the name is appended, so a layer name containing a
            // percent sequence is not taken for a placeholder.
            const QString text = QStringLiteral("Camera Solve: No valid tracking data for layer %1 (")
                                     .arg(layer.id()) +
                                 layer.name() + QStringLiteral(")");
            Nubo::Logger::logger().log(Core::LoggerBase::Warning, text.toUtf8().toStdString(),
                                       std::string());
        }
    }

    // What the solve changes on the layer itself goes into the command, so that
    // undoing the solve puts the layer back.
    if (collected || !reportMissing) {
        // A layer reported as missing keeps its stored hash. With reportMissing false the hash is
        // renewed even when nothing was collected.
        const QByteArray hash = Foliant::Motion3DSolverBase::computeSurfaceHash(layer).result();
        layer.layer3D().surfaceHash().appendStaticValueChange(
            QString::fromLatin1(hash.toHex()), Prm::View::defaultViewId(), command);
    }
    // Runs even when no points were collected, so such a layer does not keep an earlier placement.
    resetPlacement(layer, command);
    // A group id that resolves to no layer is skipped. Two processed layers of one group each
    // append the group's reset, which ends in the same neutral values.
    if (!layer.parentGroupID().isEmpty()) {
        const Foliant::LayerBase::shared_ptr group =
            project.selectionManager().layerFromID(layer.parentGroupID());
        if (group) resetPlacement(*group, command);
    }
}

}  // namespace Trivex
