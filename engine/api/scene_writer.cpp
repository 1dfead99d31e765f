/*
 * Turns what a caller has gathered on a Writer into a scene and saves that scene as a project
 * file. The Writer methods only store data in the WriterImpl; nothing reaches the engine until the
 * export. The export then sets up the scene, adds point tracks, applies the solve and adds the
 * meshes, in that order, and each stage runs only if the one before it succeeded. The object map
 * handed to set-up is what later stages use to turn host object ids into engine objects. Each mesh
 * is built between Begin and Accept, so a refused one can be cancelled whole.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/api/corvexlib_writer.h"
#include "engine/api/cvx_scene.h"
#include "engine/api/host_data.h"
#include "engine/api/host_guard.h"
#include "engine/api/writer_impl.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/platform/numeric_locale.h"
#include "engine/scene/ruid.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

namespace CorvexLib {

namespace {

// A face record: edge flags (bit 0 first-second, 1 second-third, 2
// third-first visible), then three vertex indices.
struct FaceRecord {
    int32_t flags;
    int32_t v[3];
};
// PutList copies faces as raw bytes, so padding or an added member here would shift every index in
// the stored list.
static_assert(sizeof(FaceRecord) == 16, "face records are 16-byte store elements");

// The element type of the texture coordinate list. PutList copies sizeof(Point2) bytes per
// coordinate straight from the host's vector, so the host's elements need this same layout of two
// doubles.
struct Point2 {
    double u, v;
};

// Only logs, and does nothing without a logger. The caller still has to cancel any open step and
// return false itself.
void Refuse(const std::string& why) {
    if (loggia) loggia->ReportLogged(RString(("Mesh not written: " + why).c_str()));
}

// A whole list of count elements of len bytes from src under the mesh;
// false when there is no room for the copy (a large scan under a memory
// limit) or the mesh takes no list.
template <typename T>
bool PutList(CvxI& app, Mint m, int attribute, int type, const T& dflt, const void* src, int count) {
    // The element size comes from T, the type of the default value, so the default passed in must
    // have exactly the type the source bytes hold.
    auto* list = new (std::nothrow) ListHdr(type, &dflt, int(sizeof(T)));
    if (!list || !list->Accommodate(count)) {
        // The scene has not seen the list yet, so it is still this function's to delete.
        delete list;
        return false;
    }
    // The product is taken in size_t because an int would overflow on large scans: 100 million
    // vertices of 24 bytes are 2.4 billion bytes.
    std::memcpy(list->items, src, size_t(count) * sizeof(T));
    // The raw copy bypasses the list's own bookkeeping, so the count must be set before the list
    // is handed over.
    list->count = count;
    // From here on this function neither touches nor frees the list. A zero result makes the
    // caller cancel the whole mesh.
    return app.SetTree(list, kClassMesh, m, attribute, -1) != 0;
}

// The first nine numbers are the 3 x 3 part row by row, the last three the translation. So a[5]
// lands in r[1][2] and a[10] in t[1].
Transform ToTransform(const std::array<double, 12>& a) {
    Transform t;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) t.r[r][c] = a[size_t(r * 3 + c)];
    for (int c = 0; c < 3; c++) t.t[c] = a[size_t(9 + c)];
    return t;
}

// Checks the whole mesh before opening an undo step, so bad input is refused without the scene
// having changed. A false return stops the export.
bool AddStaticMesh(CvxI& app, const Writer::MeshInfo& info, const ObjectMap& objects) {
    const StaticMesh& mesh = *info.staticMesh;
    // Stays -1, unattached, both for host id 0 and for an id that maps to a camera. Only a moving
    // object becomes the owner.
    Pint owner = -1;
    if (info.objectId != 0) {
        const auto found = objects.find(info.objectId);
        // The map was filled at set-up, so an id it does not hold has no engine object to attach
        // to.
        if (found == objects.end()) return false;
        if (!app.GetObjIsCamera(found->second)) owner = found->second;
    }
    const auto nv = uint32_t(mesh.vertices.size()), nt = uint32_t(mesh.textureCoords.size());
    const auto nn = uint32_t(mesh.normals.size()), nc = uint32_t(mesh.vertexColors.size());
    // An empty list is allowed and is simply not stored. With 8 vertices, 0 or 8 normals pass and
    // 6 are refused.
    if ((nt && nt != nv) || (nn && nn != nv) || (nc && nc != nv)) {
        Refuse("per-vertex lists do not match the " + std::to_string(nv) + " vertices");
        return false;
    }
    // A face naming a vertex that does not exist would send every reader of
    // the mesh past its vertex list.
    std::vector<FaceRecord> faces;
    // A four-sided face becomes two records, so twice the face count is the most that can be
    // needed.
    faces.reserve(mesh.faces.size() * 2);
    for (size_t i = 0; i < mesh.faces.size(); i++) {
        const auto& f = mesh.faces[i];
        // Only -1 marks a triangle. Any other negative fourth index makes the face a quad, and the
        // range check below then refuses it.
        const bool triangle = f[3] == -1;
        for (int k = 0; k < (triangle ? 3 : 4); k++)
            if (f[size_t(k)] < 0 || uint32_t(f[size_t(k)]) >= nv) {
                Refuse("face " + std::to_string(i) + " names vertex " + std::to_string(f[size_t(k)]) +
                       " of " + std::to_string(nv));
                return false;
            }
        if (triangle) {
            // Flags 7 show all three edges.
            faces.push_back({7, {f[0], f[1], f[2]}});
        } else {
            // The quad is split along the diagonal from f[0] to f[2], which must stay hidden.
            // Flags 3 leave out the third-first edge of this half. Flags 6 on the other half leave
            // out its first-second edge, which is the same diagonal.
            faces.push_back({3, {f[0], f[1], f[2]}});
            faces.push_back({6, {f[0], f[2], f[3]}});
        }
    }

    // From here to Accept, each early return has to call Cancel first, or the step would stay
    // open.
    app.Begin();
    app.SetSceneMeshDeDupeMode(5);
    const Mint m = app.NewMesh();
    if (m < 0) {
        app.Cancel();
        Refuse("the scene refused a new mesh");
        return false;
    }
    app.SetMeshName(m, info.name.c_str());
    app.SetMeshType(m, "Custom");
    app.SetMeshObject(m, owner);
    app.SetMeshShow(m, 1);
    app.SetMeshBackFace(m, 0);
    app.SetMeshNormalInvert(m, 0);
    app.SetMeshColor(m, mesh.color);
    app.SetMeshShadow(m, 0);

    // Default elements, one per list kind. They also fix the element type PutList is instantiated
    // with, and so the number of bytes copied per element.
    const Vector zero(0, 0, 0), xAxis(1, 0, 0);
    const FaceRecord noFace{0, {-1, -1, -1}};
    const Point2 origin{0, 0};
    const int32_t black = 0;
    static_assert(sizeof(Vector) == 24, "vertices are three doubles");
    // A list the scene has no room for leaves no mesh that lacks it: the
    // new mesh is taken back and the export fails.
    const bool stored =
        (!nv || PutList(app, m, kMeshAttrVertices, kTypeVector, zero, mesh.vertices.data(), int(nv))) &&
        (faces.empty() ||
         PutList(app, m, kMeshAttrFaces, kTypeFace, noFace, faces.data(), int(faces.size()))) &&
        (!nn || PutList(app, m, kMeshAttrNormals, kTypeVector, xAxis, mesh.normals.data(), int(nn))) &&
        (!nt ||
         PutList(app, m, kMeshAttrTexCoords, kTypePoint, origin, mesh.textureCoords.data(), int(nt))) &&
        (!nc || PutList(app, m, kMeshAttrVertexColors, kTypeInt, black, mesh.vertexColors.data(), int(nc)));
    if (!stored) {
        app.Cancel();
        Refuse("no memory to store the " + std::to_string(nv) + " vertices and " +
               std::to_string(faces.size()) + " faces of \"" + info.name + "\"");
        return false;
    }

    app.SetMeshScale(m, Vector(info.scale[0], info.scale[1], info.scale[2]));
    app.SetMeshTrans(m, ToTransform(info.transform));
    // The bounds and the texture range are worked out from the stored lists, so these two calls
    // have to come after the lists are in place.
    app.CalcMeshBoundBox(m);
    app.CalcMeshTextureRange(m);
    app.Accept("Created mesh object");

    // The texture gets an undo step of its own, after the mesh has been accepted, so the mesh
    // stands whatever becomes of the texture.
    if (!mesh.textureFileName.empty()) {
        app.Begin();
        app.SetS(mesh.textureFileName.c_str(), kClassMesh, m, kMeshAttrTexFile);
        // A texture that cannot be read leaves the mesh untextured; the
        // export goes on.
        app.ReadTextureFromFile(m);
        app.Accept("Mesh Texture Filename");
        app.FlushDLists();
    }
    return true;
}

// The stand-in human figure: the stored figure, unattached, its transform's
// rows turned from the host's y-up to the scene's z-up.
bool AddProxyMesh(CvxI& app, const Writer::MeshInfo& info) {
    app.Begin();
    const Mint m = app.NewMesh();
    if (m < 0) {
        app.Cancel();
        Refuse("the scene refused the proxy figure \"" + info.name + "\"");
        return false;
    }
    // Blast is the fallback, called only when AnalyBlast returns zero.
    if (!app.AnalyBlast(m, 6, 1)) app.Blast(m, 6);
    app.SetMeshShadow(m, 2);
    app.SetMeshType(m, "Guy");
    app.SetMeshName(m, info.name.c_str());
    app.SetMeshColor(m, int(0xff0000ffu));
    app.SetMeshScale(m, Vector(info.scale[0], info.scale[1], info.scale[2]));
    const Transform given = ToTransform(info.transform);
    // A copy is needed because row 2 is filled from the original row 1, which has been overwritten
    // by then. For an identity input, row 1 becomes (0, 0, -1) and row 2 becomes (0, 1, 0), so the
    // host's up vector (0, 1, 0) comes out as (0, 0, 1).
    Transform t = given;
    t.SetRow(1, -given.Row(2));
    t.SetRow(2, given.Row(1));
    app.SetMeshTrans(m, t);
    app.Accept("Created proxy mesh object");
    return true;
}

}  // namespace

Writer::Writer() : impl_(new WriterImpl) {}
Writer::~Writer() = default;

void Writer::setCallbacks(const Callbacks& c) {
    // The old callables are held until the function returns, so they are destroyed only after the
    // new ones are in place.
    Callbacks old = std::move(impl_->callbacks);
    impl_->callbacks = c;
}
void Writer::setVideoProperties(const VideoProperties& v) { impl_->videoProperties = v; }
void Writer::setSolveData(const Solve& s) { impl_->solveData = s; }
void Writer::setSolveData(Solve&& s) { impl_->solveData = std::move(s); }
void Writer::addTrackersFromPointTracks(const PointTracks& t, double w) { impl_->mergePointTracks(t, w); }
void Writer::addTrackersFromPointTracks(PointTracks&& t, double w) {
    impl_->mergePointTracks(std::move(t), w);
}

void Writer::addProxyMesh(const std::string& name, const std::array<double, 12>& transform,
                          const std::array<double, 3>& scale) {
    // The missing static mesh is what later makes the export build the proxy figure for this
    // entry. Object id 0 leaves it unattached.
    impl_->meshes.push_back(MeshInfo{name, transform, scale, 0, std::nullopt});
}

void Writer::addStaticMesh(const std::string& name, const std::array<double, 12>& transform,
                           const std::array<double, 3>& scale, const StaticMesh& mesh, unsigned objectId) {
    impl_->meshes.push_back(MeshInfo{name, transform, scale, objectId, mesh});
}

void Writer::addMesh(MeshInfo&& mesh) { impl_->meshes.push_back(std::move(mesh)); }

bool Writer::exportCorvexProject(int first, int last, const std::string& path) {
    // Held until the export returns, so the scope also covers the final save.
    const CNumericScope numbers;
    return impl_->exportCorvexProject(first, last, path);
}

// A moved-from optional still counts as holding a value, so both optionals are exchanged for
// nullopt. The containers and callbacks are reset by hand because a move leaves their contents
// unspecified.
WriterImpl::WriterImpl(WriterImpl&& other) noexcept
    : videoProperties(std::exchange(other.videoProperties, std::nullopt)),
      solveData(std::exchange(other.solveData, std::nullopt)),
      pointTracks(std::move(other.pointTracks)),
      defaultWeight(other.defaultWeight),
      meshes(std::move(other.meshes)),
      callbacks(std::move(other.callbacks)) {
    other.pointTracks.clear();
    other.meshes.clear();
    other.callbacks = Callbacks{};
}

// An object not yet held is taken whole; for a held one, only points it lacks are added.
void WriterImpl::mergePointTracks(const PointTracks& tracks, double weight) {
    for (const auto& [object, points] : tracks) {
        auto held = pointTracks.find(object);
        if (held == pointTracks.end()) {
            pointTracks.emplace(object, points);
            continue;
        }
        for (const auto& point : points) held->second.insert(point);  // a held point keeps its keys
    }
    // One weight serves all tracks, and the last merge sets it. After merges with 1.0 and then
    // 0.5, the earlier tracks are exported with 0.5 as well.
    defaultWeight = weight;
}

// The same merge rules, but points are moved out of the source, which should not be read
// afterwards.
void WriterImpl::mergePointTracks(PointTracks&& tracks, double weight) {
    for (auto& [object, points] : tracks) {
        auto held = pointTracks.find(object);
        if (held == pointTracks.end()) {
            pointTracks.emplace(object, std::move(points));
            continue;
        }
        for (auto& point : points) held->second.insert(std::move(point));
    }
    defaultWeight = weight;
}

// Returns false when there is no engine or a stage fails, and throws when neither solve data nor
// video properties were set.
bool WriterImpl::exportCorvexProject(int first, int last, const std::string& path) {
    CvxScene scene(CorvexInstance::instance(), callbacks.errorReporting);
    if (!scene.cvxi) return false;

    Solve::InputParameters parameters;
    // Solve data wins over the video properties, and its own frame range is then the one trimmed
    // below.
    if (solveData) {
        parameters = solveData->inputParameters;
    } else if (videoProperties) {
        parameters.video = *videoProperties;
        parameters.firstFrame = first;
        parameters.lastFrame = last;
    } else {
        throw std::runtime_error("Video properties required if no solve data set.");
    }
    // An inverted request is reported, but the export goes on with the range fitted below.
    if (last < first && callbacks.errorReporting)
        callbacks.errorReporting(GeneralError, "End frame before start frame.");
    // Fits the range to the request. A solve over 10 to 100 with 20 to 50 requested gives 20 to
    // 50, and with 1 to 200 requested stays 10 to 100. An inverted request of 30 to 20 gives m =
    // 20, a start of 30 and an end raised to 30, so one frame.
    const int m = std::min(parameters.lastFrame, last);
    parameters.firstFrame = parameters.firstFrame < first ? first : std::min(parameters.firstFrame, m);
    // The end is held to the fitted start: after an inverted request the
    // held end would otherwise leave the shot ending before it starts.
    parameters.lastFrame = m < parameters.firstFrame ? parameters.firstFrame : m;

    ObjectMap objects;
    HostIdMap trackerPoints;
    bool ok = setupRebuiltScene(parameters, objects, scene, callbacks.errorReporting,
                                lastKeyedFrame(pointTracks, solveData ? &*solveData : nullptr));
    // This call reports success as 0, unlike the other stages, which return true.
    if (ok && !pointTracks.empty())
        ok = addPointTracksToScene(pointTracks, objects, scene, trackerPoints, defaultWeight) == 0;
    if (ok && solveData)
        ok = applySolveToScene(*solveData, trackerPoints, objects, scene, callbacks.errorReporting);
    CvxI& app = *scene.cvxi;
    // Meshes come after set-up because they look up their owners in the object map. The first one
    // that fails ends the loop.
    for (size_t i = 0; ok && i < meshes.size(); i++)
        ok = meshes[i].staticMesh ? AddStaticMesh(app, meshes[i], objects) : AddProxyMesh(app, meshes[i]);
    // The file is written only if all stages succeeded. The save gets an empty error callback, so
    // the caller learns of its failure from the return value.
    return ok && saveSceneFile(path, scene, ErrorCallback{});
}

}  // namespace CorvexLib
