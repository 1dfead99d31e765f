#include "bridge/solve_info.h"

#include <QCoreApplication>
#include <QList>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "applib/camera_solve_exporter.h"
#include "applib/crn_image.h"
#include "applib/flnt_clip.h"
#include "applib/flnt_exception.h"
#include "applib/flnt_layer.h"
#include "applib/flnt_project_manager.h"
#include "applib/kq_mesh_tracking.h"
#include "bridge/corvex_data.h"
#include "bridge/solve_data.h"
#include "bridge/solve_parameters.h"
#include "bridge/static_values.h"
#include "engine/api/corvexlib_solver.h"

namespace Trivex {

namespace {

constexpr int kCameraSolveModule = 17;
constexpr int kAnyPointType = -1;

static_assert(sizeof(Transform) == 12 * sizeof(double), "a pose crosses as twelve doubles");

Transform toTransform(const std::array<double, 12>& pose) {
    Transform t;
    std::memcpy(static_cast<void*>(&t), pose.data(), sizeof t);
    return t;
}

Vector toVector(const Gavot::Vector3& v) { return Vector(v.x, v.y, v.z); }

// The frames a solve wrote a pose on; the exporter gives every frame of the
// range, and between or beyond the keys only a value the parameter
// interpolates (across a gap, from one piece's coordinates to the next
// one's), which handed back as solved would be written as keys by a clean-up.
// A position never keyed (every frame one value) leaves all frames.
std::set<int> keyedFrames(const KQ::Vector3ParameterSet& position) {
    std::set<int> frames;
    for (const auto& [c, value] : position.parameter().keys())
        frames.insert(static_cast<int>(c.time.toDouble()));
    return frames;
}

bool keeps(const std::set<int>& keyed, int frame) { return keyed.empty() || keyed.count(frame); }

std::map<int, Transform> pathOf(const Foliant::CameraSolve::PointAnimData& anim, const std::set<int>& keyed) {
    std::map<int, Transform> path;
    for (size_t k = 0; k < anim.frames.size(); k++) {
        const int f = static_cast<int>(anim.frames[k].time);
        if (keeps(keyed, f))
            path[f] =
                toTransform(toCorvexPose(anim.positions.at(k), anim.rotations.at(k), anim.scales.at(k)));
    }
    return path;
}

boost::shared_ptr<const KQ::Features3DParameterSet> featureSetOf(const FLNT_ProjectManager& project,
                                                                  const QString& owner) {
    for (const auto& set : project.scene3D().featureSets())
        if (set && set->owner().staticValue() == owner) return set;
    return nullptr;
}

// The clip's frames in grey (Rec. 709 luma, 16 bits), each valid until the
// next is asked for; false where a frame cannot be read.
CorvexLib::GreyFrames clipGreyFrames(const FLNT_ClipCPtr& clip) {
    auto grey = std::make_shared<std::vector<uint16_t>>();
    return [clip, grey](int frame, CorvexLib::GreyFrame& g) {
        Nubo::detail::CrnImage_Ptr image;
        try {
            int status = 0;
            image = clip->getImage(Prm::Context(Prm::Time::fromDouble(frame), Prm::View::defaultViewId(), 3),
                                   status, 0);
        } catch (const std::exception&) {
            return false;
        }
        if (!image || image->width < 2 || image->height < 2 ||
            !crn_image_valid_format(image->format, image->type) || image->type == CRN_BIT)
            return false;
        const int w = image->width, h = image->height;
        grey->assign(size_t(w) * size_t(h), 0);
        Crn_Pixel in, out;
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++) {
                crn_image_get_pix(image.get(), r, c, &in);
                crn_image_convert_pixel(&in, &out, CRN_GREY, CRN_UINT16);
                (*grey)[size_t(r) * size_t(w) + size_t(c)] = uint16_t(out.channel[0]);
            }
        g = CorvexLib::GreyFrame{w, h, w, grey->data()};
        return true;
    };
}

}  // namespace

std::map<int, int32_t> cameraPiecesOfTrackers(const CorvexLib::Solve& solve,
                                              const CorvexLib::PointTracks& tracks,
                                              const CorvexLib::GreyFrames& cutFrames) {
    std::map<int, int> root;
    for (const auto& [f, pose] : solve.cameraPath) root[f] = f;
    std::function<int(int)> find = [&](int f) {
        int r = f;
        while (root[r] != r) r = root[r];
        for (int g = f; root[g] != r;) g = std::exchange(root[g], r);
        return r;
    };
    // Only the static scene's trackers tie the camera's frames: a moving
    // object's points are in the object's own frame, which moves as it
    // will, so one tracked across a cut (a layer on the object tracked over
    // it) joins nothing of the camera's world, and the engine solved each
    // side in a piece of its own.
    constexpr uint32_t kStaticScene = 0;
    const auto trackers = solve.autoTrackers.find(kStaticScene);
    // Nor does a tracker keyed over a cut of the engine's own trackers (a
    // frame and the next each well tracked, hardly any of their trackers
    // running on from one to the other; CorvexLib::cutsOfTheTrack): the
    // engine solves the frames on each side apart, since the host's tracker
    // that goes on over it has slid onto another shot (or onto a corner of
    // it that looks like its own). The frames after cut c are those of run
    // c + 1. The rule is the engine's, over every frame a tracker is keyed
    // on as the engine's is: counted on the posed frames only, a cut beside
    // a frame the solve left without a pose went unfound. Each tracker is
    // read by the engine's own reading of its keys (still to the pixel of
    // the frame's columns and rows), so that a clip of pixels not square
    // is cut where the engine cut it.
    std::vector<int> cuts;
    if (trackers != solve.autoTrackers.end()) {
        std::vector<CorvexLib::TrackedFrames> keyed;
        keyed.reserve(trackers->second.size());
        for (const auto& [k, tracker] : trackers->second)
            keyed.push_back(CorvexLib::trackedFramesOfKeys(tracker.keyframes));
        cuts = CorvexLib::cutsOfTheTrack(keyed);
    }
    std::set<int> tracked;
    // Every frame of one tracker is of the piece of its first frame in the
    // same run between the cuts it does not bridge (every cut but for a
    // host track over a whip pan); the lower frame stays the root, so each
    // piece is named by its first frame.
    auto tie = [&](const std::vector<int>& frames, const std::vector<int>& at) {
        std::map<std::ptrdiff_t, int> firstOfRun;
        for (const int f : frames) {
            if (!solve.cameraPath.count(f)) continue;
            tracked.insert(f);
            const std::ptrdiff_t run = std::lower_bound(at.begin(), at.end(), f) - at.begin();
            const auto [first, isNew] = firstOfRun.emplace(run, f);
            if (isNew) continue;
            const int a = find(first->second), b = find(f);
            if (a != b) root[std::max(a, b)] = std::min(a, b);
        }
    };
    std::vector<int> frames;
    if (trackers != solve.autoTrackers.end())
        for (const auto& [k, tracker] : trackers->second) {
            // One the run set aside weighed in no piece's solve (a burnt-in
            // logo running on through a gap): it joins nothing.
            if (tracker.zeroWeighted) continue;
            frames.clear();
            for (const CorvexLib::TrackerKeyframe& key : tracker.keyframes) frames.push_back(key.frame);
            tie(frames, cuts);
        }
    if (const auto points = tracks.find(kStaticScene); points != tracks.end()) {
        // A cut the host's tracks bridge by one turn of the camera (a whip
        // pan, as the engine found when it solved) is joined by each of them.
        std::vector<std::set<CorvexLib::PointId>> bridging;
        const CorvexLib::VideoProperties& video = solve.inputParameters.video;
        for (const int cut : cuts)
            bridging.push_back(CorvexLib::HostTracksBridgingTheCut(tracks, cut, video.width, video.height,
                                                                   video.pixelAspect, cutFrames));
        const auto solved = solve.points.find(kStaticScene);
        std::vector<int> own;
        for (const auto& [id, point] : points->second) {
            if (solved == solve.points.end() || !solved->second.indexOfPoint.count(id)) continue;
            own.clear();
            for (size_t c = 0; c < cuts.size(); c++)
                if (!bridging[c].count(id)) own.push_back(cuts[c]);
            frames.clear();
            for (const auto& [f, key] : point.second) frames.push_back(f);
            tie(frames, own);
        }
    }
    std::map<int, int32_t> number, pieces;
    for (const int f : tracked) number.emplace(find(f), int32_t(number.size()));
    if (number.size() < 2) return pieces;
    for (const int f : tracked) pieces[f] = number.at(find(f));
    return pieces;
}

objectPointData collectObjectPoints(const std::vector<boost::shared_ptr<const FLNT_Layer>>& layers,
                                    const boost::shared_ptr<const KQ::Features3DParameterSet>& features,
                                    const Gavot::Vector3& scale, const FLNT_ProjectManager& project,
                                    const CorvexData& trackerData, PointIdAllocator& pointIds,
                                    Foliant::CameraSolve::ExporterHelper& exporter) {
    objectPointData result;
    std::vector<Vector>& positions = result.points.positions;
    for (const auto& layer : layers) {
        exporter.setCurrentLayer(layer, staticContext(), !layer->isMoving());
        const LayerId id(*layer);
        for (const uint32_t p : exporter.pointIDsToExport(kAnyPointType, false)) {
            // A point no solve placed (a layer tracked after the solve, a
            // null left unsolved) would reach the engine as solved where its
            // parameters happen to be, the origin or the layer's centre, and
            // its track would pull the refined camera off.
            if (!exporter.pointIsSolved(p)) continue;
            positions.push_back(toVector(exporter.pointAnimData(p).positions.at(0)));
            result.points.indexOfPoint[pointIds.allocate(id, p)] = positions.size() - 1;
        }
    }

    if (features) {
        const auto mesh = project.trackingMeshes().mesh(features->meshId());
        exporter.setCurrentFeatureSet(features, features->owner().staticValue().isEmpty());
        std::vector<std::pair<Gavot::Vector3, const CorvexLib::AutoTracker*>> found;
        for (const uint32_t p : exporter.pointIDsToExport(kAnyPointType, false)) {
            const Gavot::Vector3 position = exporter.pointAnimData(p).positions.at(0);
            // A set whose track mesh is gone has no trackers for its points either.
            if (!mesh) throw std::runtime_error("No auto tracker for feature point.");
            if (p >= mesh->vertexCount()) throw std::out_of_range("random access index");
            const int k = mesh->vertex(p).trackerIndex().staticValue(Prm::View::defaultViewId());
            if (k < 0 || static_cast<size_t>(k) >= trackerData.trackers.size())
                throw std::runtime_error("No auto tracker for feature point.");
            found.emplace_back(position, &trackerData.trackers[static_cast<size_t>(k)]);
        }
        for (const auto& [position, tracker] : found) {
            positions.push_back(toVector(position));
            result.autoTrackers[positions.size() - 1] = *tracker;
        }
    }

    if (!(scale == unitScale))
        for (Vector& v : positions) {
            v.x *= scale.x;
            v.y *= scale.y;
            v.z *= scale.z;
        }
    return result;
}

SolveInfo createSolveInfo(const FLNT_ProjectManager& project, bool withAutoFeatures,
                          Foliant::CameraSolve::ExporterHelper& exporter) {
    SolveInfo info;
    CorvexLib::Solve& solve = info.solve;
    const FLNT_SelectionManager& selection = project.selectionManager();
    const KQ::Scene3DParameterSet& scene = project.scene3D();

    const auto camera = scene.cameraParameters(0);
    if (!camera) throw std::runtime_error("The project holds no solved camera.");
    const Foliant::CameraSolve::CameraAnimData cameraAnim = exporter.cameraAnimData(*camera);
    if (cameraAnim.frames.empty()) throw std::runtime_error("The solved camera has no animation.");
    const std::set<int> cameraKeyed = keyedFrames(camera->position());
    std::map<int, double> focalLengths;
    if (!cameraAnim.focalLengthAnimated) {
        focalLengths[static_cast<int>(cameraAnim.frames[0].time)] = double(cameraAnim.focalLengths.at(0));
    } else {
        for (size_t k = 0; k < cameraAnim.frames.size(); k++) {
            const int f = static_cast<int>(cameraAnim.frames[k].time);
            if (keeps(cameraKeyed, f)) focalLengths[f] = double(cameraAnim.focalLengths.at(k));
        }
    }
    solve.focalLengthsMM = std::move(focalLengths);
    std::map<int, Transform> cameraPath;
    for (size_t k = 0; k < cameraAnim.frames.size(); k++) {
        const int f = static_cast<int>(cameraAnim.frames[k].time);
        if (keeps(cameraKeyed, f))
            cameraPath[f] =
                toTransform(toCorvexPose(cameraAnim.positions.at(k), cameraAnim.rotations.at(k), unitScale));
    }
    if (cameraPath.empty()) throw std::runtime_error("The solved camera has no animation.");
    solve.cameraPath = std::move(cameraPath);

    std::vector<boost::shared_ptr<const FLNT_Layer>> movingLayers, trackingLayers;
    for (const uint32_t id : exporter.layerIds()) {
        const auto layer = selection.findLayer(id, false);
        if (layer && layer->isMoving()) movingLayers.push_back(layer);
    }
    info.movingObjects = MovingObjects(movingLayers);
    // A feature set belongs to the static scene or to an object of the solve.
    // One of an object the project no longer has would be left out here and
    // dropped by the write-back, which replaces every set.
    if (withAutoFeatures)
        for (const auto& set : scene.featureSets()) {
            const QString owner = set ? set->owner().staticValue() : QString();
            if (owner.isEmpty() || info.movingObjects.objectIds.count(owner)) continue;
            Foliant::throwException<FLNT_OperationFailed>(
                "SolveInfo", 136,
                QCoreApplication::translate("3DCameraSolver", "Feature points of a missing object."),
                QCoreApplication::translate("3DCameraSolver",
                                            "The feature points \"%1\" belong to object %2, which is no "
                                            "moving object of the project now: they would be lost. "
                                            "Restore the object's layers, or solve the camera again.")
                    .arg(set->name().staticValue(), owner));
        }

    std::map<uint32_t, Foliant::CameraSolve::PointAnimData> objectAnims;
    std::map<uint32_t, std::set<int>> objectKeyed;
    for (const auto& [object, name] : info.movingObjects.objectNames) {
        const auto owner = selection.layerFromID(name);
        if (!owner)
            throw std::runtime_error("No layer or group for the moving object " + name.toStdString() + ".");
        objectAnims[object] = exporter.collectPointData(owner->point3D(), true, false);
        objectKeyed[object] = keyedFrames(owner->point3D().position());
    }
    std::unordered_map<uint32_t, std::map<int, Transform>> objectPaths;
    for (const auto& [object, anim] : objectAnims) objectPaths[object] = pathOf(anim, objectKeyed.at(object));
    solve.objectPaths = std::move(objectPaths);

    CorvexData trackerData;
    trackerData.trackers.clear();
    if (withAutoFeatures && !scene.featureSets().empty()) {
        trackerData.readFromParam(project);
        solve.trackerSize = trackerData.trackerSize;
        solve.trackerAspect = trackerData.trackerAspect;
    }

    solve.points[0];
    solve.autoTrackers[0];
    for (const uint32_t id : exporter.layerIds()) {
        const auto layer = selection.findLayer(id, false);
        if (layer && layer->trackingInModule(kCameraSolveModule, true)) trackingLayers.push_back(layer);
    }

    {
        const auto features = withAutoFeatures ? featureSetOf(project, QString()) : nullptr;
        objectPointData data = collectObjectPoints(trackingLayers, features, unitScale, project, trackerData,
                                                   info.pointIds, exporter);
        solve.points[0] = std::move(data.points);
        solve.autoTrackers[0] = std::move(data.autoTrackers);
    }

    for (const auto& [object, name] : info.movingObjects.objectNames) {
        solve.points[object];
        solve.autoTrackers[object];
        const Gavot::Vector3 scale = objectAnims.at(object).scales.at(0);
        info.movingObjects.objectScales[object] = scale;
        const auto features = withAutoFeatures ? featureSetOf(project, name) : nullptr;
        std::vector<boost::shared_ptr<const FLNT_Layer>> layers;
        for (const auto& layer : movingLayers)
            if (layer->idText() == name || layer->parentGroupID() == name) layers.push_back(layer);
        objectPointData data =
            collectObjectPoints(layers, features, scale, project, trackerData, info.pointIds, exporter);
        solve.points[object] = std::move(data.points);
        solve.autoTrackers[object] = std::move(data.autoTrackers);
    }

    const FLNT_ClipCPtr& clip = exporter.clip();
    if (!clip) throw std::runtime_error("The exporter has no clip.");
    const int width = clip->baseInfo().width, height = clip->baseInfo().height;
    QList<boost::shared_ptr<const FLNT_Layer>> trackLayers;
    for (const auto& layer : trackingLayers) trackLayers.append(layer);
    for (const auto& layer : movingLayers) trackLayers.append(layer);
    TrackedLayerPoints points;
    LayerPointNamesMap names;
    LayerPointNeighboursMap neighbours;
    const Prm::ContextRange overall = collectLayersTrackedPoints(
        trackLayers, width, height, points, names, neighbours, int64_t(clip->frameCount(Prm::View::INVALID)));
    const LayerObjectIds& objectIds = info.movingObjects.layerObjectIds;
    const auto objectOf = [&objectIds](LayerId layer) {
        const auto it = objectIds.find(layer);
        return it != objectIds.end() ? it->second : 0u;
    };
    info.pointTracks = prematchedPoints(width, height, overall.first, overall.second, points, names,
                                        neighbours, static_cast<const PointIdAllocator&>(info.pointIds),
                                        objectOf);

    const SolveParameters parameters = getSolveParameters(project, false);
    CorvexLib::Solve::InputParameters& inputs = solve.inputParameters;
    inputs.video = getVideoProperties(project, parameters, !movingLayers.empty());
    inputs.firstFrame = static_cast<int32_t>(parameters.frameRange.first.time.toDouble());
    inputs.lastFrame = static_cast<int32_t>(parameters.frameRange.second.time.toDouble());
    inputs.config = createConfig(parameters);
    // The pieces need the frame's size the host's tracks are keyed in, and
    // the clip's frames either side of a cut its tracks may bridge.
    solve.cameraPieces = cameraPiecesOfTrackers(solve, info.pointTracks, clipGreyFrames(clip));
    return info;
}

}  // namespace Trivex
