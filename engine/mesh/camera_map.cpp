// Camera-projected texture coordinates: a mesh's vertices seen through a
// camera at one frame, as texture-style (u, v) with v up, for a perspective
// camera (lens distortion applied for the map, not for the range) or a
// 360-degree shot (longitude and latitude over the whole sphere).

#include <cmath>
#include <memory>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_geometry.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"

namespace {

// What one projection of a mesh needs, read once per call.
struct CameraMapView {
    Transform toView;  // scaled mesh coordinates to the camera's projection space
    int sphere = 0;    // 360-degree shot: toView stops at camera space
    double focal = 1;  // 1 / tan(FOV / 2)
    double anamorph = 0;
    std::unique_ptr<SolverLensEngine> lens;  // only when distortion is wanted
};

void LogLine(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

// 0 (logged) when the object leads to no camera.
int SetUpView(CvxI& app, Mint m, Pint obj, int frame, bool distort, CameraMapView& view, const char* op) {
    const Pint cam = app.GetObjEffCamera(obj);
    if (cam < 0) {
        RString msg;
        msg.SPrintf("%s: object %d has no camera; nothing done.", op, obj);
        LogLine(msg);
        return 0;
    }
    Transform camera;
    app.GetObjTrans(cam, frame, camera);
    const ShInt shot = app.GetObjShot(cam);
    Transform net;
    app.GetMeshNetTrans(m, frame, net);
    view.toView = net * camera.Inv();
    view.sphere = app.GetShotPreVRMode(shot) & 1;
    if (view.sphere) return 1;

    double fov = 0;
    app.GetObjFOV(cam, frame, fov);
    const double aspect = app.GetShotAspect(shot);
    view.focal = 1 / std::tan(fov / 2);
    view.anamorph = app.GetObjAnamorphDistance(cam, frame);
    Transform project(1.0);
    project.SetDiag(Vector(view.focal, -view.focal * aspect, -1));
    view.toView = view.toView * project;
    if (distort) {
        SolverLensModel model;
        app.GetObjLensModel(cam, frame, model);
        view.lens = std::make_unique<SolverLensEngine>(model, aspect);
    }
    return 1;
}

// (u, v) of one scaled mesh position; 0 when the vertex is behind the
// perspective camera (depth not above 0 in either divisor), sits at the
// centre of the sphere, or gives no finite point.
int ProjectVertex(const CameraMapView& view, const Vector& pos, PoinT& uv) {
    const Vector p = pos * view.toView;
    if (view.sphere) {
        if (p.x == 0 && p.y == 0 && p.z == 0) return 0;
        const double lon = std::atan2(p.x, -p.z);
        const double lat = std::atan2(p.y, std::sqrt(p.x * p.x + p.z * p.z));
        uv = PoinT(0.5 + lon / (2 * M_PI), 0.5 + lat / M_PI);
    } else {
        // The mirrored projection of a point behind the camera is never
        // what the image shows.
        if (!(p.z > 0) || !(p.z + view.anamorph > 0)) return 0;
        PoinT q(p.x / p.z, p.y / (p.z + view.anamorph));
        if (view.lens) q = view.lens->LensApply(q, view.focal, nullptr);
        uv = PoinT(q.x * 0.5 + 0.5, 0.5 - q.y * 0.5);
    }
    return std::isfinite(uv.x) && std::isfinite(uv.y) ? 1 : 0;
}

void LogSkipped(const char* op, Mint m, int skipped, int n) {
    if (skipped == 0) return;
    RString msg;
    msg.SPrintf(
        "%s: %d of the %d vertices of mesh %d lie behind the camera or project to no finite point; "
        "they were left out.",
        op, skipped, n, m);
    LogLine(msg);
}

// The record's vertices times the mesh scale.
void ScaledVertices(const CvxI& app, Mint m, std::vector<Vector>& out) {
    const int n = app.NMeshVertex(m);
    const auto* v = static_cast<const Vector*>(
        app.GetQuickListPtr(kTypeVector, sizeof(Vector), kClassMesh, m, kMeshAttrVertices, 0));
    const Vector s = app.GetMeshScale(m);
    out.clear();
    for (int i = 0; v && i < n; i++) out.push_back(Mul(v[i], s));
}

}  // namespace

int MeshAccess::ApplyCameraMap(Mint m, Pint obj, int frame, int* skipped) {
    if (skipped) *skipped = 0;
    if (!MeshCheck(m, "ApplyCameraMap")) return 0;
    CvxI& app = App();
    CameraMapView view;
    if (!SetUpView(app, m, obj, frame, true, view, "ApplyCameraMap")) return 0;
    // Copied before any write: the coordinates are stored into the same record.
    std::vector<Vector> pos;
    ScaledVertices(app, m, pos);
    const int n = int(pos.size());
    int left = 0;
    for (int i = 0; i < n; i++) {
        PoinT uv;
        if (ProjectVertex(view, pos[size_t(i)], uv)) {
            SetMeshTextureCoord(m, i, uv);
            continue;
        }
        left++;
        // A vertex past the end of the list gets the default coordinate so
        // that the ones after it can still be written.
        if (i >= MeshListCount(m, kMeshAttrTexCoords)) {
            GetMeshTextureCoord(m, i, uv);
            SetMeshTextureCoord(m, i, uv);
        }
    }
    CalcMeshTextureRange(m);
    LogSkipped("ApplyCameraMap", m, left, n);
    if (skipped) *skipped = left;
    return 1;
}

int MeshAccess::FindCameraRange(Mint m, Pint obj, int frame, DRect& range, int* skipped) {
    range = DRect{1e30, 1e30, -1e30, -1e30};
    if (skipped) *skipped = 0;
    if (!MeshCheck(m, "FindCameraRange")) return 0;
    CvxI& app = App();
    CameraMapView view;
    if (!SetUpView(app, m, obj, frame, false, view, "FindCameraRange")) return 0;
    std::vector<Vector> pos;
    ScaledVertices(app, m, pos);
    const int n = int(pos.size());
    int left = 0;
    for (const Vector& p : pos) {
        PoinT uv;
        if (!ProjectVertex(view, p, uv)) {
            left++;
            continue;
        }
        range.left = std::fmin(range.left, uv.x);
        range.top = std::fmin(range.top, uv.y);
        range.right = std::fmax(range.right, uv.x);
        range.bottom = std::fmax(range.bottom, uv.y);
    }
    LogSkipped("FindCameraRange", m, left, n);
    if (skipped) *skipped = left;
    return 1;
}
