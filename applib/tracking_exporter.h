#pragma once
// The application's tracking exporter: a layer's tracked surface over a
// range of times as one record a time step (the four corners and the centre).

#include <array>
#include <cstdint>
#include <vector>

#include "applib/flnt_clip.h"
#include "applib/prm_context.h"

class FLNT_ProjectManager;

namespace Foliant {

namespace TrackingExporter {
struct Options {
    bool inverse = false;  // the motion undone about the reference (a stabilising track)
    int mode = 1;
    int offset = 0;
    bool relative = false;
    int framesToExport = 2147483647;
    std::vector<Prm::View> views{Prm::View::defaultViewId()};
};
}  // namespace TrackingExporter

class ExporterHelperBase {
public:
    virtual ~ExporterHelperBase() = default;
    // The most frames one export covers for a tracking option (1: the tracked position).
    static int framesToExport(int trackingOption);
};

class TrackingExporterHelper : public ExporterHelperBase {
public:
    // Five points (x, y) in the order bottom left, bottom right, top left, top right, centre.
    struct Record {
        std::array<double, 10> xy{};
    };

    void initialiseWithPMAndRange(const FLNT_ProjectManager& pm, std::uint32_t layerId, const Prm::View& view,
                                  int frames, Prm::Time start, Prm::Time end, bool clipFlag);
    void setClip(const FLNT_ClipCPtr& clip) { clip_ = clip; }
    // Exports the layer's surface from start to end, a record a field (field
    // mode) or a frame. False when the project's progress was stopped.
    bool updateSurfacePoints(const FLNT_ProjectManager& pm, std::uint32_t layerId,
                             const Prm::Context& reference, const TrackingExporter::Options& options,
                             int progressRange);
    // Time of the first and last record; both fromInt(-1) when none.
    Prm::Time firstTime() const { return first_; }
    Prm::Time lastTime() const { return last_; }
    const std::vector<Record>& records() const { return records_; }

private:
    std::uint32_t layer_ = 0;
    Prm::View view_ = Prm::View::defaultViewId();
    int frames_ = 0;
    Prm::Time start_, end_;
    FLNT_ClipCPtr clip_;
    Prm::Time first_ = Prm::Time::fromInt(-1), last_ = Prm::Time::fromInt(-1);
    std::vector<Record> records_;
};

}  // namespace Foliant
