#include "engine/mesh/mesh_geometry.h"

#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kVertexAttr = 8;
constexpr int kFaceAttr = 9;

}  // namespace

int NMeshVertex(const CvxI& app, Mint m) { return app.GetCount(kClassMesh, m, kVertexAttr); }
int NMeshFace(const CvxI& app, Mint m) { return app.GetCount(kClassMesh, m, kFaceAttr); }

void GetMeshVertex(const CvxI& app, Mint m, int i, Vector& v) {
    v = Vector(0, 0, 0);
    if (i >= 0 && i < NMeshVertex(app, m)) app.Get(kTypeVector, &v, sizeof v, kClassMesh, m, kVertexAttr, i);
}

void GetMeshFace(const CvxI& app, Mint m, int i, Face& f) {
    f = Face{0, 0, 0, 0};
    if (i >= 0 && i < NMeshFace(app, m)) app.Get(kTypeFace, &f, sizeof f, kClassMesh, m, kFaceAttr, i);
}

void SetMeshVertex(CvxI& app, Mint m, int i, const Vector& v) {
    if (app.GetSafeType(kClassMesh, m, kVertexAttr) != kNodeList) {
        const Vector none(0, 0, 0);
        app.SetList(kTypeVector, &none, sizeof none, kClassMesh, m, kVertexAttr);
    }
    app.Set(kTypeVector, &v, sizeof v, kClassMesh, m, kVertexAttr, i);
}

void SetMeshFace(CvxI& app, Mint m, int i, const Face& f) {
    if (app.GetSafeType(kClassMesh, m, kFaceAttr) != kNodeList) {
        const Face none{0, 0, 0, 0};
        app.SetList(kTypeFace, &none, sizeof none, kClassMesh, m, kFaceAttr);
    }
    app.Set(kTypeFace, &f, sizeof f, kClassMesh, m, kFaceAttr, i);
}

int SameSide(const Vector& p1, const Vector& p2, const Vector& n, const Vector& ref, const Vector& h) {
    Vector c = Cross(p1 - p2, n);
    if (Dot(ref - p2, c) < 0) c = -c;
    return Dot(h - p2, c) > 0 ? 1 : 0;
}
