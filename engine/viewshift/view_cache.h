#pragma once
// View caches: which mesh a viewing ray from a camera hits first, and where.
// A cache is built once for one camera transform at one scene frame from a
// list of meshes and then asked once per output pixel.
//
// Coordinates: the camera transform T maps camera to world; camera space has
// the camera at the origin looking along -z (a point in front has z < 0), and
// the screen position of P is (P.x / P.z, P.y / P.z), (0, 0) when P.z is 0. A
// ray is a direction in camera space (any length); hits come back in camera
// space too.

#include "engine/mesh/mesh_access.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/viewshift/big_easy_tab.h"
#include "engine/viewshift/quad_tree.h"

class CvxI;
class LinearViewClipCache;

using VSQuadNode = QuadNode;
using VSFaceBlock = QuadBlock;

class ViewShiftCache {
public:
    virtual ~ViewShiftCache() = default;
    virtual void Build(Tab<Mint>& meshes) = 0;
    // 1 and the hit point when the ray hits a facet, else 0; mesh (may be
    // null) receives the mesh hit, or -1.
    virtual int Intersect(const Vector& ray, Vector& hit, Mint* mesh) = 0;
    // 1 when Intersect must not run on several threads at once.
    virtual int RunSerial() { return 0; }

    // 1 when Build ran out of memory: the cache then holds nothing and every
    // ray misses, which the caller must not take for an empty scene.
    int memoryLost = 0;
};

// Every ray cast against every kept mesh through MeshAccess::MeshIntersect.
class SimpleViewShiftCache : public ViewShiftCache {
public:
    SimpleViewShiftCache(CvxI* inst, int frame, const Transform& cam);
    void Build(Tab<Mint>& meshes) override;
    int Intersect(const Vector& ray, Vector& hit, Mint* mesh) override;
    int RunSerial() override { return 1; }

    CvxI* instance;
    int frame;
    Tab<Mint> kept;
    Transform cam;
};

// The facets of all meshes projected into the camera, back faces culled,
// clipped to the view, and filed by screen box in a quadtree. With a field
// of view of 0 or less it works in texture space: facets are placed by their
// texture coordinates and a "ray" is a texture position (ray.x, ray.y).
class LinearViewShiftCache : public ViewShiftCache {
public:
    LinearViewShiftCache(CvxI* inst, int frame, const Transform& cam, double fov, double aspect);
    ~LinearViewShiftCache() override;
    LinearViewShiftCache(const LinearViewShiftCache&) = delete;
    LinearViewShiftCache& operator=(const LinearViewShiftCache&) = delete;

    void Build(Tab<Mint>& meshes) override;
    int Intersect(const Vector& ray, Vector& hit, Mint* mesh) override;
    int IntersectUV(const Vector& ray, Vector& hit, Mint* mesh);
    // 0 when memory ran out.
    int GrabMesh(Mint m);
    void Insert(int facet, VSQuadNode* node);
    // 0 when memory ran out.
    int DoClipping();
    void ClipFacet(int facet, LinearViewClipCache* cc);
    // Files facets 0 .. count - 1 below top as Insert does one after another,
    // the subtrees on the pool.
    template <class Filer>
    void PooledFiling(Filer& filer, VSQuadNode* top, int count);
    int FacetCount() const { return faces.Count(); }
    // The screen position of a camera-space point.
    static PoinT Screen(const Vector& p) { return p.z != 0 ? PoinT(p.x / p.z, p.y / p.z) : PoinT(0, 0); }

    CvxI* instance;
    int frame;
    Transform cam, camInv;
    double fov, aspect;
    int uvMode;
    Tab<Vector> verts;
    Tab<PoinT> pts;
    BigEasyTab<Face> faces;
    BigEasyTab<Vector> normals;
    BigEasyTab<QuadBox> boxes;
    BigEasyTab<Mint> meshes;
    unsigned char* removed = nullptr;
    VSQuadNode* root = nullptr;
    QuadStore store;
    QuadBox bounds;
    int needClip = 0;
    QuadBox screen;
    Vector planes[4];
};

// A 360-degree camera: six linear caches, one per cube face with a 91-degree
// view, each ray handed to the face that looks most nearly along it.
class VRViewShiftCache : public ViewShiftCache {
public:
    VRViewShiftCache(CvxI* inst, int frame, const Transform& cam);
    ~VRViewShiftCache() override;
    VRViewShiftCache(const VRViewShiftCache&) = delete;
    VRViewShiftCache& operator=(const VRViewShiftCache&) = delete;
    void Build(Tab<Mint>& meshes) override;
    int Intersect(const Vector& ray, Vector& hit, Mint* mesh) override;
    // The face a ray goes to.
    int FaceFor(const Vector& ray) const;

    static constexpr double kFaceFov = 1.5882496193148399;  // 91 degrees
    CvxI* instance;
    Transform R[6], Rt[6];
    LinearViewShiftCache** faces;
};
