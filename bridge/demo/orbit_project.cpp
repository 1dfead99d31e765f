/*
 * Builds an in-memory project around a synthetic camera orbit whose true motion is known, and
 * measures a solved camera and its points against that truth. The build runs from truth to
 * rendered grey frames, then to a clip, scene settings and one layer whose mesh vertices are keyed
 * on true image points. The materials for a solver run are then collected from that project. Both
 * error measures read the project's camera back, so they mean something only once a solve's
 * results are in it. Point tracks are kept in pixels with y running up from the bottom edge, and
 * build and measurement must agree on that.
 */
#include "bridge/demo/orbit_project.h"

#include <algorithm>
#include <cmath>

#include "applib/sfm_euler_angles.h"
#include "bridge/moving_objects.h"
#include "bridge/solve_data.h"
#include "bridge/static_values.h"
#include "engine/api/corvexlib_instance.h"
#include "engine/api/cvx_scene.h"
#include "testsupport/auto_track.h"
#include "testsupport/host_frames.h"
#include "testsupport/rendered_footage.h"

namespace trivexdemo {

using namespace corvex::shotkit;

namespace {

constexpr int kCameraSolveModule = 17;

ShotKitOptions orbitShot(const OrbitOptions& o) {
    ShotKitOptions shot = OrbitShot(o.frames, 200, 0);
    shot.cameras[0].width = o.width;
    shot.cameras[0].aspect = double(o.width) / double(o.height);
    // The sweep grows with the frame count, so the motion per frame stays the same for shots of
    // any length: 100 frames sweep 45 degrees, 200 sweep 90.
    shot.cameras[0].path.sweepDeg = 90.0 * o.frames / 200;
    return shot;
}

// Points seen and unoccluded on every frame, well inside it, spread over the list.
std::vector<const FeatureTruth*> layerFeatures(const std::vector<FeatureTruth>& features, const OrbitOptions& o) {
    std::vector<const FeatureTruth*> good;
    const double mx = 0.1 * o.width, my = 0.1 * o.height;
    for (const FeatureTruth& f : features) {
        // The length test has to come before the loop below, which indexes pixel up to frames - 1.
        if (f.sliding || int(f.pixel.size()) < o.frames) continue;
        bool ok = true;
        for (int k = 0; k < o.frames && ok; k++)
            ok = f.visible[size_t(k)] && !f.occluded[size_t(k)] && f.pixel[size_t(k)].x > mx &&
                 f.pixel[size_t(k)].x < o.width - mx && f.pixel[size_t(k)].y > my &&
                 f.pixel[size_t(k)].y < o.height - my;
        if (ok) good.push_back(&f);
    }
    std::vector<const FeatureTruth*> picked;
    if (good.empty() || o.layerPoints <= 0) return picked;
    const size_t n = std::min(good.size(), size_t(o.layerPoints));
    // Even steps through the list, without repeats because n never exceeds its size: 10 good
    // points and n = 4 pick entries 0, 2, 5 and 7. The pointers refer into the caller's features,
    // which must outlive them.
    for (size_t i = 0; i < n; i++) picked.push_back(good[i * good.size() / n]);
    return picked;
}

// A vertex's world position: its layer's placement (no rotation, unit scale) plus its own.
Gavot::Vector3 worldOfVertex(const KQ::Layer3DParameterSet& placement, const Gavot::Vector3& p) {
    return placement.position().value(Trivex::frameContext(0)) + p;
}

}  // namespace

// After a false return, out may already hold parts of the failed build, so use it only when this
// returns true. error may be null.
bool buildOrbitProject(const OrbitOptions& o, OrbitProject& out, std::string* error) {
    out.options = o;
    out.project = std::make_unique<FLNT_ProjectManager>();
    const ShotKitOptions shot = orbitShot(o);
    {
        CorvexLib::CvxScene scene(CorvexLib::CorvexInstance::instance(), {});
        if (!BuildSyntheticShot(*scene.cvxi, shot, out.truth, error)) return false;
    }
    // A negative whipFrom means no whip. The turn must be applied before the renderer is built
    // from the truth, so that footage and truth agree.
    if (o.whipFrom >= 0) {
        // The rows of a pose are the camera's axes (y up, looking along -z).
        const double a = o.whipDeg * M_PI / 180, c = std::cos(a), s = std::sin(a);
        std::vector<Transform>& poses = out.truth.cameras[0].pose;
        for (size_t f = size_t(o.whipFrom); f < poses.size(); f++) {
            // Both axes are copied first, since each new row needs both old ones. At 90 degrees
            // the new x axis is the old z and the new z is minus the old x. Every later frame gets
            // the same turn, so the view jumps once, at whipFrom.
            const Vector x = poses[f].Row(0), z = poses[f].Row(2);
            poses[f].SetRow(0, x * c + z * s);
            poses[f].SetRow(2, z * c - x * s);
        }
    }
    FootageOptions fo = TrackedOrbitFootage("");
    fo.width = o.width;
    fo.height = o.height;
    FootageRenderer renderer(out.truth, fo);
    if (!renderer.Ok(error)) return false;

    std::vector<Nubo::detail::CrnImage_Ptr> frames;
    std::vector<float> levels;
    for (int f = 0; f < o.frames; f++) {
        if (!renderer.RenderFrame(f, levels)) {
            if (error) *error = "frame " + std::to_string(f) + " could not be rendered";
            return false;
        }
        Nubo::detail::CrnImage_Ptr image = Nubo::detail::makeImage(CRN_RGB, CRN_UINT8, o.width, o.height);
        for (int r = 0; r < o.height; r++) {
            unsigned char* row = crn_image_row(image.get(), r);
            for (int c = 0; c < o.width; c++) {
                // Clamping keeps the rounded value within a byte: 0.5 becomes 128, and anything
                // above 1 becomes 255 rather than wrapping.
                const float v = std::clamp(levels[size_t(r) * size_t(o.width) + size_t(c)], 0.0f, 1.0f);
                const auto byte = static_cast<unsigned char>(std::lround(v * 255.0f));
                row[3 * c] = row[3 * c + 1] = row[3 * c + 2] = byte;
            }
        }
        frames.push_back(image);
    }
    out.clip = boost::make_shared<FLNT_MemoryClip>(KQ::ClipID(7), QStringLiteral("orbit"), frames);
    if (o.failFrame >= 0) out.clip->failFrame(o.failFrame);
    FLNT_ProjectManager& project = *out.project;
    project.frameManager().addClip(out.clip);
    project.setPlaybackRange(0, uint32_t(o.frames - 1));

    KQ::Scene3DParameterSet::SolveSettings& settings = project.scene3D().currentSettings();
    // Must be the ID the clip was created with above.
    settings.clipId.setStaticValue(KQ::ClipID(7));
    settings.solveFocalLength.setStaticValue(true);
    settings.sensorWidthMM.setStaticValue(36.0f);
    // Height follows the image's aspect so that pixels are square: 640 x 480 gives 27 mm.
    // layerReprojectionError relies on this when it uses one focal length for both axes.
    settings.sensorHeightMM.setStaticValue(float(36.0 * o.height / o.width));

    // One layer whose mesh vertices follow exact image points of the orbit.
    out.layer = boost::make_shared<FLNT_Layer>(11, QStringLiteral("points"));
    out.layer->setTrackingInModule(kCameraSolveModule, true);
    project.selectionManager().layerRoot().addLayer(out.layer);
    auto mesh = std::make_shared<KQ::MeshTracking::ParameterSet>(QUuid::createUuid(), &project.parameterTree(),
                                                                 &project.parameterTree());
    // Entry i of tracked belongs to mesh vertex i, so leftovers from an earlier build must go.
    out.tracked.clear();
    for (const FeatureTruth* f : layerFeatures(renderer.Features(), o)) {
        KQ::MeshTracking::Vertex& v = mesh->addVertex({0, 0}, Prm::Context::staticContext());
        v.restPosition().setStaticValue({0.0f, 0.0f});
        std::vector<Gavot::Vector2> points;
        for (int k = 0; k < o.frames; k++) {
            // The truth's pixel centres sit half a pixel before the engine's;
            // the layer's y runs up from the bottom edge.
            const double x = f->pixel[size_t(k)].x + 0.5;
            const double y = o.height - (f->pixel[size_t(k)].y + 0.5);
            // The offset is a fraction of the image size measured from its centre. At 640 x 480, a
            // truth pixel of (319.5, 119.5) becomes x = 320, y = 360 and is keyed as (0, 0.25).
            v.trackedOffset().setValue(Prm::Context::atFrame(k),
                                       {float(x / o.width - 0.5), float(y / o.height - 0.5)});
            points.emplace_back(x, y);
        }
        out.tracked.push_back(points);
    }
    // Overlapping triangles: 0-1-2, 1-2-3 and so on. Writing the test as i + 2 < count avoids
    // unsigned wraparound with fewer than three vertices.
    for (uint32_t i = 0; i + 2 < mesh->vertexCount(); i++) mesh->addFace(i, i + 1, i + 2);
    out.layer->setTrackMesh(mesh);
    // Asking for fewer than four layerPoints therefore fails as well.
    if (out.tracked.size() < 4) {
        if (error) *error = "too few points seen on every frame for the layer";
        return false;
    }
    return true;
}

std::shared_ptr<Trivex::SolveManager::ThreadedWorker::Materials> orbitMaterials(
    OrbitProject& orbit, Nubo::CompositeCommandMPtr commands) {
    auto m = std::make_shared<Trivex::SolveManager::ThreadedWorker::Materials>(*orbit.project, commands,
                                                                               QStringLiteral("Corvex"));
    Trivex::collectCamLayers(*orbit.project, m->trackedLayers, m->maskLayers, m->movingLayers);
    m->collectSolveParameters(*orbit.project);
    return m;
}

// Returns the largest distance in pixels, over all vertices and frames, between the projected
// solved point and its track. It is -1 when there is nothing to measure, such as a missing camera
// or a vertex without keys, so check the sign before comparing with a tolerance.
double layerReprojectionError(const OrbitProject& orbit) {
    const auto camera = orbit.project->scene3D().cameraParameters(0);
    const KQ::MeshTracking::ParameterSet* mesh = orbit.layer->trackMesh();
    if (!camera || !mesh || mesh->vertexCount() != orbit.tracked.size()) return -1;
    const int w = orbit.options.width, h = orbit.options.height;
    const Prm::Context staticC = Prm::Context::staticContext();
    const double focal = camera->focalLength().value(staticC);
    const double sensor = camera->sensorWidth().staticValue();
    if (!(focal > 0) || !(sensor > 0)) return -1;
    // Focal length in pixels: 36 mm on a 36 mm sensor at 640 wide gives 640.
    const double fx = focal / sensor * w;
    double worst = 0;
    for (size_t i = 0; i < mesh->vertexCount(); i++) {
        const KQ::MeshTracking::Vertex& v = mesh->vertex(i);
        if (v.position().parameter().keys().empty()) return -1;
        const Gavot::Vector3 p = worldOfVertex(orbit.layer->layer3D(), v.position().value(Trivex::frameContext(0)));
        for (int f = 0; f < orbit.options.frames; f++) {
            const Prm::Context c = Trivex::frameContext(f);
            const Gavot::Vector3 r = camera->rotation().value(c);
            const Gavot::Matrix33 M =
                SFMEulerAngles::eul_to_matrix(SFMEulerAngles::eul_to_radians(Gavot::Vector4{r.x, r.y, r.z, 0}));
            // The camera looks along its -z axis with +y up.
            const Gavot::Vector3 q = M.transposed() * (p - camera->position().value(c));
            // A point beside or behind the camera has no projection; the negated test also catches
            // NaN.
            if (!(q.z < 0)) return 1e9;
            // With w = 640 and fx = 640, a point at x = 1, z = -4 lands at 320 + 160 = 480.
            const double x = w / 2.0 + fx * q.x / -q.z;
            const double y = h / 2.0 + fx * q.y / -q.z;
            const Gavot::Vector2& t = orbit.tracked[i][size_t(f)];
            worst = std::max(worst, std::hypot(x - t.x, y - t.y));
        }
    }
    return worst;
}

// Turns the keyed positions back into solver coordinates and compares them with the truth. Without
// a camera or position keys it returns 1e9, which fails any sensible tolerance.
double cameraCentreError(const OrbitProject& orbit) {
    const auto camera = orbit.project->scene3D().cameraParameters(0);
    if (!camera || camera->position().parameter().keys().empty()) return 1e9;
    const double s = 1.0 / orbit.project->scene3D().scale().staticValue();
    const Gavot::Matrix33 back = Trivex::worldFromSolverBasis.inverse();
    CorvexLib::Solve solve;
    for (const auto& [c, p] : camera->position().parameter().keys()) {
        // Undoes the world basis and scale: a scene scale of 2 gives s = 0.5, so positions are
        // multiplied by 2.
        const Gavot::Vector3 t = back * p * (1.0 / s);
        Transform pose(1.0);
        pose.SetOffset(Vector{t.x, t.y, t.z});
        // Only keyed frames enter the path, so frames left unsolved are not filled in by
        // interpolation.
        solve.cameraPath[int(c.time.toDouble())] = pose;
    }
    return HostSolveCentreError(solve, orbit.truth);
}

}  // namespace trivexdemo
