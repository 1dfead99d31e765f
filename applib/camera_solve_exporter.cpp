#include "applib/camera_solve_exporter.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "applib/sfm_euler_angles.h"

namespace Foliant::CameraSolve {

void ExporterHelper::initialise(FLNT_ProjectManager& project, const Prm::View& view,
                                const QList<FLNT_Layer::shared_ptr>& selection, int maxFrames, bool, bool,
                                bool, const FLNT_ClipCPtr& clip) {
    project_ = &project;
    view_ = view;
    layerIds_.clear();
    for (const auto& l : selection)
        if (l) layerIds_.push_back(l->id());
    // A stored solve is read over the frames and the clip it was solved on,
    // as its stored inputs give them: the playback range or the current clip
    // may have changed since, and the frames left out would be lost when the
    // solve is written back.
    const KQ::Scene3DParameterSet& scene = project.scene3D();
    const Prm::View defaultView = Prm::View::defaultViewId();
    const bool stored = scene.useStoredInputs().staticValue(defaultView);
    const auto& settings = stored ? scene.storedSettings() : scene.currentSettings();
    clip_ = clip ? clip : project.frameManager().clip(settings.clipId.staticValue());
    frames_.clear();
    const std::uint32_t in =
        stored ? scene.storedFirstFrame().staticValue(defaultView) : project.playbackInPoint(false);
    // The clip's frames within that range: past the clip there is no footage
    // and no solve, and a damaged range of billions of frames would fill this
    // list first. Frame numbers stay within int, as readers take them.
    std::uint64_t out = std::min<std::uint64_t>(
        stored ? scene.storedLastFrame().staticValue(defaultView) : project.playbackOutPoint(false), INT_MAX);
    if (clip_) {
        const std::uint64_t clipFrames = clip_->frameCount(Prm::View::INVALID);
        if (clipFrames == 0) return;
        out = std::min(out, clipFrames - 1);
    }
    for (std::uint64_t f = in; f <= out && frames_.size() < static_cast<std::size_t>(std::max(0, maxFrames));
         ++f) {
        const double t = static_cast<double>(f);
        frames_.push_back({t, Prm::Context(Prm::Time::fromDouble(t), view, 3)});
    }
}

const Gavot::Matrix33 kCorvexWorldBasis(1, 0, 0, 0, 0, 1, 0, -1, 0);

namespace {

const Gavot::Matrix33 kFromProjectWorld = kCorvexWorldBasis.inverse();

}  // namespace

void ExporterHelper::applyCorvexSettings(bool) {
    engineFrame_ = true;
    // The scene's scale parameter holds the inverse of the scale the
    // write-back applied; without a usable one it applied none.
    engineScale_ = 1.0;
    if (project_) {
        const double stored = project_->scene3D().scale().staticValue(Prm::View::defaultViewId());
        if (stored != 0 && std::isfinite(stored)) engineScale_ = stored;
    }
}

Gavot::Vector3 ExporterHelper::toEngine(const Gavot::Vector3& p) const {
    if (!engineFrame_) return p;
    return (kFromProjectWorld * p) * engineScale_;
}

Gavot::Vector3 ExporterHelper::toEngine(const Gavot::Vector3& angles, const Gavot::Matrix33& right) const {
    if (!engineFrame_) return angles;
    const Gavot::Matrix33 M = SFMEulerAngles::eul_to_matrix(
        SFMEulerAngles::eul_to_radians(Gavot::Vector4{angles.x, angles.y, angles.z, 0}));
    const Gavot::Vector4 e =
        SFMEulerAngles::eul_to_degrees(SFMEulerAngles::eul_from_matrix(kFromProjectWorld * M * right, 0));
    return Gavot::Vector3(e.x, e.y, e.z);
}

CameraAnimData ExporterHelper::cameraAnimData(const KQ::Camera3DParameterSet& camera) const {
    CameraAnimData d;
    d.frames = frames_;
    d.focalLengthAnimated = camera.focalLength().isAnimated();
    for (const auto& f : frames_) {
        d.positions.push_back(toEngine(camera.position().value(f.context)));
        d.rotations.push_back(toEngine(camera.rotation().value(f.context), Gavot::Matrix33::identity()));
        d.focalLengths.push_back(camera.focalLength().value(f.context));
    }
    return d;
}

PointAnimData ExporterHelper::collectPointData(const KQ::Point3DParameterSet& set, bool withScale,
                                               bool) const {
    PointAnimData d;
    d.frames = frames_;
    for (const auto& f : frames_) {
        d.positions.push_back(toEngine(set.position().value(f.context)));
        // An object's rotation was written as A * R * A^-1.
        d.rotations.push_back(toEngine(set.rotation().value(f.context), kCorvexWorldBasis));
        d.scales.push_back(withScale ? set.scale().value(f.context) : Gavot::Vector3(1, 1, 1));
    }
    return d;
}

void ExporterHelper::setCurrentLayer(const FLNT_Layer::const_shared_ptr& layer, const Prm::Context& context,
                                     bool world) {
    layer_ = layer;
    features_.reset();
    context_ = context;
    world_ = world;
}

void ExporterHelper::setCurrentFeatureSet(const boost::shared_ptr<const KQ::Features3DParameterSet>& set,
                                          bool) {
    features_ = set;
    layer_.reset();
    context_ = Prm::Context::staticContext(view_);
    world_ = true;
}

namespace {

// Whether the layer's solved points are its surface nulls. A solve takes a
// layer's mesh vertices alone when its mesh is keyed within the solve's
// frames, numbered from 0, even when its surface is tracked too (a mesh on a
// planar track): numbered after the nulls here, the vertices would meet
// other vertices' tracks.
bool surfaceTracked(const FLNT_Layer& layer, const Prm::View& view, const std::vector<FrameEntry>& frames) {
    if (layer.trackMesh()) {
        const Prm::ContextRange mesh = Fol::trackedMeshRange(layer, view, false);
        if (mesh.second.time.isValid() &&
            (frames.empty() || (mesh.first.time.toDouble() <= frames.back().time &&
                                mesh.second.time.toDouble() >= frames.front().time)))
            return false;
    }
    return Fol::trackedRange(layer, view, false, true).first.time.isValid();
}

}  // namespace

std::vector<std::uint32_t> ExporterHelper::pointIDsToExport(int, bool) const {
    std::vector<std::uint32_t> ids;
    if (layer_) {
        const bool surface = surfaceTracked(*layer_, view_, frames_);
        if (surface)
            for (std::uint32_t i = 0; i < KQ::Layer3DParameterSet::kNulls; ++i) ids.push_back(i);
        if (const auto* mesh = layer_->trackMesh()) {
            const std::uint32_t base = surface ? 9 : 0;
            for (std::uint32_t k = 0; k < mesh->vertexCount(); ++k) ids.push_back(base + k);
        }
    } else if (features_ && project_) {
        if (auto mesh = project_->trackingMeshes().mesh(features_->meshId()))
            for (std::uint32_t k = 0; k < mesh->vertexCount(); ++k) ids.push_back(k);
    }
    return ids;
}

const KQ::Point3DParameterSet* ExporterHelper::pointOf(std::uint32_t pointId, Gavot::Vector3* offset,
                                                       Prm::Context* at) const {
    const KQ::Point3DParameterSet* point = nullptr;
    *offset = Gavot::Vector3(0, 0, 0);
    // A solve keys its rigid points at the scene's reference frame: that is
    // what a read at the static context means for them.
    *at = context_;
    if (!at->time.isValid() && project_)
        *at = Prm::Context(
            Prm::Time::fromDouble(double(project_->scene3D().referenceFrame().staticValue(view_))),
            context_.view, context_.kind);
    if (layer_) {
        const bool surface = surfaceTracked(*layer_, view_, frames_);
        const std::uint32_t base = surface ? 9 : 0;
        const KQ::Layer3DParameterSet& layer3D = layer_->layer3D();
        if (surface && pointId < KQ::Layer3DParameterSet::kNulls) {
            point = &layer3D.layerNull(static_cast<int>(pointId));
        } else if (const auto* mesh = layer_->trackMesh();
                   mesh && pointId >= base && pointId - base < mesh->vertexCount()) {
            point = &mesh->vertex(pointId - base);
        }
        if (world_) *offset = layer3D.position().value(*at);
    } else if (features_ && project_) {
        if (auto mesh = project_->trackingMeshes().mesh(features_->meshId());
            mesh && pointId < mesh->vertexCount())
            point = &mesh->vertex(pointId);
    }
    return point;
}

PointAnimData ExporterHelper::pointAnimData(std::uint32_t pointId) const {
    PointAnimData d;
    Gavot::Vector3 offset;
    Prm::Context at;
    const KQ::Point3DParameterSet* point = pointOf(pointId, &offset, &at);
    if (!point) return d;
    d.frames.push_back({context_.time.toDouble(), context_});
    d.positions.push_back(toEngine(point->position().value(at) + offset));
    d.rotations.push_back(point->rotation().value(at));
    d.scales.push_back(point->scale().value(at));
    return d;
}

bool ExporterHelper::pointIsSolved(std::uint32_t pointId) const {
    Gavot::Vector3 offset;
    Prm::Context at;
    const KQ::Point3DParameterSet* point = pointOf(pointId, &offset, &at);
    return point && point->position().parameter().hasKey(at);
}

}  // namespace Foliant::CameraSolve
