#include <stdexcept>

#include "engine/api/corvexlib_writer.h"

namespace CorvexLib {

Writer::Writer() : impl_(new WriterImpl) {}
Writer::~Writer() = default;
void Writer::setCallbacks(const Callbacks& c) { impl_->callbacks = c; }
void Writer::setVideoProperties(const VideoProperties& v) { impl_->videoProperties = v; }
void Writer::setSolveData(const Solve& s) { impl_->solveData = s; }
void Writer::setSolveData(Solve&& s) { impl_->solveData = std::move(s); }
void Writer::addTrackersFromPointTracks(const PointTracks& t, double w) { impl_->mergePointTracks(t, w); }
void Writer::addTrackersFromPointTracks(PointTracks&& t, double w) { impl_->mergePointTracks(std::move(t), w); }
void Writer::addProxyMesh(const std::string&, const std::array<double, 12>&, const std::array<double, 3>&) {}
void Writer::addStaticMesh(const std::string&, const std::array<double, 12>&, const std::array<double, 3>&,
                           const StaticMesh&, unsigned) {}
void Writer::addMesh(MeshInfo&&) {}
bool Writer::exportCorvexProject(int first, int last, const std::string& path) {
    return impl_->exportCorvexProject(first, last, path);
}

WriterImpl::WriterImpl(WriterImpl&& other) noexcept = default;
void WriterImpl::mergePointTracks(const PointTracks&, double) {}
void WriterImpl::mergePointTracks(PointTracks&&, double) {}
// LATER: stub until the export is built.
bool WriterImpl::exportCorvexProject(int, int, const std::string&) { return false; }

}  // namespace CorvexLib
