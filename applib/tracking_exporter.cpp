/*
 * Samples the four corners of a layer's surface over a time range into records, adding their mean
 * as the centre. initialiseWithPMAndRange has to come first, since updateSurfacePoints takes the
 * range, view and frame limit from it. Both clear the records and times at their start, so nothing
 * of an earlier export is left.
 */
#include "applib/tracking_exporter.h"

#include <cmath>

#include "applib/flnt_project_manager.h"
#include "applib/gavot_math.h"

namespace Foliant {

int ExporterHelperBase::framesToExport(int trackingOption) { return trackingOption == 1 ? 100000 : 1; }

void TrackingExporterHelper::initialiseWithPMAndRange(const FLNT_ProjectManager&, std::uint32_t layerId,
                                                      const Prm::View& view, int frames, Prm::Time start,
                                                      Prm::Time end, bool) {
    layer_ = layerId;
    view_ = view;
    frames_ = frames;
    start_ = start;
    end_ = end;
    records_.clear();
    first_ = last_ = Prm::Time::fromInt(-1);
}

bool TrackingExporterHelper::updateSurfacePoints(const FLNT_ProjectManager& pm, std::uint32_t layerId,
                                                 const Prm::Context& reference,
                                                 const TrackingExporter::Options& options, int) {
    records_.clear();
    first_ = last_ = Prm::Time::fromInt(-1);
    const FLNT_Layer::shared_ptr layer = pm.selectionManager().findLayer(layerId, false);
    if (!layer) return true;
    const double step = pm.isFieldMode() ? 0.5 : 1.0;
    const double start = start_.toDouble(), end = end_.toDouble();
    // A range that is not finite or runs backwards gives no records but still counts as success,
    // as does a missing layer.
    if (!std::isfinite(start) || !std::isfinite(end) || end < start) return true;
    Gavot::Vector2 ref[4];
    for (int c = 0; c < 4; ++c) ref[c] = layer->surface().pointPosition(reference, c, 1);
    // Field mode takes two records a frame: 10 frames allow 20 of them, 0.5 apart. With no frames
    // allowed, nothing is recorded.
    const std::size_t most = frames_ > 0 ? std::size_t(frames_) * (step < 1.0 ? 2 : 1) : 0;
    for (double t = start; t <= end + 1e-9 && records_.size() < most; t += step) {
        // A stop discards the records made so far, so no partial export is left.
        if (pm.progressDialog().bCancelRequested()) {
            records_.clear();
            return false;
        }
        const Prm::Context at(Prm::Time::fromDouble(t), view_, 3);
        Record r;
        double cx = 0.0, cy = 0.0;
        for (int c = 0; c < 4; ++c) {
            Gavot::Vector2 p = layer->surface().pointPosition(at, c, 1);
            // Mirrors the corner about its reference position: reference 10 and tracked 13 give 7.
            if (options.inverse) p = Gavot::Vector2(2.0 * ref[c].x - p.x, 2.0 * ref[c].y - p.y);
            r.xy[std::size_t(2 * c)] = p.x;
            r.xy[std::size_t(2 * c + 1)] = p.y;
            cx += p.x;
            cy += p.y;
        }
        r.xy[8] = cx / 4.0;
        r.xy[9] = cy / 4.0;
        records_.push_back(r);
    }
    if (!records_.empty()) {
        first_ = Prm::Time::fromDouble(start);
        // Five records from 3 in steps of 0.5 end at 5.
        last_ = Prm::Time::fromDouble(start + double(records_.size() - 1) * step);
    }
    return true;
}

}  // namespace Foliant
