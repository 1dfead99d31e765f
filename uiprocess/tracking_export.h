#pragma once
// The tracking result of the application's layers handed to the host's
// point-tracking suite, frame by frame: the tracked surface's four corners
// and centre, or the centre alone.

#include <memory>

#include "applib/flnt_layer.h"
#include "applib/ipc/zvh_types.h"

namespace Foliant {
class KestrelHost;
}
namespace KQ {
class ProgressWatcher;
}

namespace PointTracking {

class Point : public ZVH::PT::Point {
public:
    Point() = default;
    Point(double x, double y) : x_(x), y_(y) {}
    double x() const override { return x_; }
    double y() const override { return y_; }
    double* xAddress() override { return &x_; }
    double* yAddress() override { return &y_; }

private:
    double x_ = 0.0;
    double y_ = 0.0;
};

class SurfaceData : public ZVH::PT::SurfaceData {
public:
    SurfaceData(std::int32_t id, const std::array<double, 10>& xy);
    std::int32_t id() const override { return id_; }
    // index in 0..4 (ZVH::Surface::Point); others throw std::out_of_range.
    const ZVH::PT::Point& point(int index) const override;

private:
    std::int32_t id_;
    Point points_[ZVH::Surface::TOTAL_POINTS];
};

class PointData : public ZVH::PT::PointData {
public:
    PointData(std::int32_t id, double x, double y) : id_(id), point_(x, y) {}
    std::int32_t id() const override { return id_; }
    double x() const override { return point_.x(); }
    double y() const override { return point_.y(); }

private:
    std::int32_t id_;
    Point point_;
};

}  // namespace PointTracking

namespace VantorUI {

// For the host's GetTrackingData call (mode 9, effect context 2): every
// track of the host's suite whose layer the project has.
void exportTrackingData(Foliant::KestrelHost& adapter, const std::shared_ptr<KQ::ProgressWatcher>& watcher);
// One track; throws Foliant::PluginHost::StatusException (1) when the export is stopped.
void exportLayerTrack(Foliant::KestrelHost& adapter, ZVH::PT::Suite& suite, std::int32_t index,
                      const FLNT_Layer& layer);

}  // namespace VantorUI
