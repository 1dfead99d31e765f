/*
 * Walks the host's tracks, matches each to a project layer by id, and writes that layer's point
 * records back into the suite. The first function filters and matches; the second works out a time
 * range, runs the exporter over it and stores one record per host frame or field. Range arithmetic
 * is in project frames, while the suite is addressed in host frames, so field mode converts on the
 * way in and again on the way out.
 */
#include "uiprocess/tracking_export.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "applib/flnt_project_manager.h"
#include "applib/gui_views.h"
#include "applib/kestrel_host.h"
#include "applib/tracking_exporter.h"

namespace PointTracking {

SurfaceData::SurfaceData(std::int32_t id, const std::array<double, 10>& xy) : id_(id) {
    // The array holds x, y pairs, so point 4 comes from xy[8] and xy[9], the same pair a
    // centre-only export uses.
    for (int i = 0; i < ZVH::Surface::TOTAL_POINTS; ++i)
        points_[i] = Point(xy[std::size_t(2 * i)], xy[std::size_t(2 * i + 1)]);
}

const ZVH::PT::Point& SurfaceData::point(int index) const {
    // A host asking past the five points must not read past them.
    if (index < 0 || index >= ZVH::Surface::TOTAL_POINTS)
        throw std::out_of_range("surface point " + std::to_string(index) + " is not one of the five");
    // The reference points into this object and is valid only as long as it lives.
    return points_[index];
}

}  // namespace PointTracking

namespace VantorUI {

void exportTrackingData(Foliant::KestrelHost& adapter, const std::shared_ptr<KQ::ProgressWatcher>& watcher) {
    if (int(adapter.callMode()) != 9 || adapter.effectContext() != 2) return;
    const std::shared_ptr<FLNT_ProjectManager> pm = adapter.pm();
    const std::shared_ptr<ZVH::PT::Suite> suite = adapter.pointTrackingSuite();
    if (!pm || !suite) return;
    Foliant::ProgressBridge progress(adapter, watcher);
    const auto layers = adapter.findPointTrackingLayers(Foliant::KestrelHost::kAllLayers);
    const std::int32_t count = suite->trackCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const auto track = suite->track(i);
        if (!track) continue;
        // Tracks whose layer is absent or null are skipped, but i remains the suite's own index,
        // so skipping never renumbers the rest.
        const auto it = layers.find(track->layerId());
        if (it != layers.end() && it->second) exportLayerTrack(adapter, *suite, i, *it->second);
    }
}

void exportLayerTrack(Foliant::KestrelHost& adapter, ZVH::PT::Suite& suite, std::int32_t index,
                      const FLNT_Layer& layer) {
    const std::shared_ptr<FLNT_ProjectManager> pm = adapter.pm();
    if (!pm) return;
    Foliant::TrackingExporter::Options options;
    options.inverse = adapter.inverseTrackingData();
    options.mode = 1;
    options.offset = 0;
    options.relative = false;
    // The options start at every frame (their default); a tracked layer's export is bounded by the exporter's
    // own.
    options.framesToExport = Foliant::ExporterHelperBase::framesToExport(1);
    options.views = {Prm::View::defaultViewId()};

    double first = 0.0, last = 0.0;
    // Starts inverted, so a failed frameRange ends at the return below.
    int firstFrame = Prm::Frame::LAST, lastFrame = Prm::Frame::FIRST;
    if (suite.frameRange(index, first, last)) {
        firstFrame = Prm::Frame::fromDouble(first);
        lastFrame = Prm::Frame::fromDouble(last);
    }
    if (lastFrame < firstFrame) return;
    const bool fields = pm->isFieldMode();
    // In field mode two host steps make one project frame: host range 10 to 21 becomes 5.0 to
    // 10.5.
    const double factor = fields ? 0.5 : 1.0;
    const int multiplier = fields ? 2 : 1;
    double start =
        std::max(firstFrame * factor, Prm::Time::fromUInt(layer.inPoint(adapter.clipFlag())).toDouble());
    double end = std::min(lastFrame * factor, double(layer.outPoint(adapter.clipFlag())));
    const bool tracked = adapter.isLayerTracked(layer);
    if (tracked) {
        end = std::min(end, start + double(options.framesToExport));
    } else {
        // An untracked layer is exported at one time only, its reference time held within the
        // range: with start 5 and end 10, a value of 12 becomes 10.
        double one = layer.referenceContext().time.toDouble() * factor;
        one = std::min(std::max(one, start), end);
        if (Prm::Frame::fromDouble(one) < 0) one = start;
        start = end = one;
    }
    Foliant::TrackingExporterHelper exporter;
    exporter.initialiseWithPMAndRange(*pm, layer.id(), Prm::View::defaultViewId(), options.framesToExport,
                                      Prm::Time::fromDouble(start), Prm::Time::fromDouble(end),
                                      adapter.clipFlag());
    if (const auto clip = pm->frameManager().defaultTrackableClipPtr()) exporter.setClip(clip);
    // The exception also leaves the caller's loop, so later tracks are not exported, while those
    // already written stay in the suite.
    if (!exporter.updateSurfacePoints(*pm, layer.id(), layer.referenceContext(), options, 100))
        throw Foliant::PluginHost::StatusException(eStatus_Cancelled, QString());

    // Both ends count: first 5 and last 10 give 6 frames. A first time of -1 means none.
    const int frames = exporter.firstTime() == Prm::Time::fromInt(-1)
                           ? 0
                           : int(exporter.lastTime().toDouble() - exporter.firstTime().toDouble() + 1.0);
    // Six frames give 12 records in field mode. The max keeps a negative count from wrapping to a
    // huge unsigned value.
    const std::size_t total = std::size_t(std::max(0, frames)) * std::size_t(multiplier);
    const auto track = suite.track(index);
    if (!track || total == 0) return;
    const auto& records = exporter.records();
    // Suite and track must both be at least version 2; otherwise only the centre is sent.
    const bool surfaces = suite.version() >= 2 && track->version() >= 2 && track->hasSurface();
    // A tracked layer's records run from where the layer starts, which may lie
    // after the track's first frame: each goes to the host's frame (or field)
    // it was taken at, not shifted onto the track's start.
    const double frame0 = tracked ? exporter.firstTime().toDouble() * double(multiplier) : double(firstFrame);
    for (std::size_t i = 0; i < total && i < records.size(); ++i) {
        // For a tracked layer in field mode, a first time of 5 gives host positions 10, 11, 12 and
        // so on.
        const double frame = frame0 + double(i);
        const std::int32_t flags = 0;
        if (surfaces)
            suite.setSurfaceData(index, flags, PointTracking::SurfaceData(layer.recordId(), records[i].xy),
                                 frame);
        else
            suite.setPointData(index, flags,
                               PointTracking::PointData(layer.recordId(), records[i].xy[8], records[i].xy[9]),
                               frame);
    }
}

}  // namespace VantorUI
