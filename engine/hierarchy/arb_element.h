#pragma once
// The working form of one hierarchy-tracking object for one operation: a tree
// that mirrors the objects' hierarchy links. This holds the fields that mesh
// deformation works from; the tree builder and the per-frame solver fill them.

#include <memory>
#include <vector>

#include "engine/hierarchy/arb_samples.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class ArbSolver;
class ArbVisible;
class CvxI;
class SolverLensEngine;
class ZPImage;

// Weighted moved positions of mesh vertices, one entry per vertex, ascending.
class BoneVtxList {
public:
    struct Entry {
        double x, y, z;  // sum of weighted moved positions
        double w;        // sum of the weights
        int vertex;
    };

    int Count() const { return int(entries_.size()); }
    const Entry& operator[](int i) const { return entries_[size_t(i)]; }
    void Add(const Entry& e) { entries_.push_back(e); }
    void Clear() { entries_.clear(); }
    // Merge of a and b; a vertex in both sums its positions and weights.
    void Accumulate(BoneVtxList& a, BoneVtxList& b);
    // Merge in which the children's weights come first: own fills the share
    // the children leave, up to a total weight of 1.
    void LimitedAccumulate(BoneVtxList& own, BoneVtxList& children);

private:
    std::vector<Entry> entries_;
};

// One tracker of a hybrid element and its target at the current frame.
struct ArbTrackerRec {
    int tracker = -1;
    int is3D = 0;    // an individual per-frame 3-D path, else a locked 2-D tracker
    int source = 0;  // 0 history, 1 run at this frame, 2 the 3-D path
    double weight = 1.0;
    double imageX = 0, imageY = 0;  // pixels
    double worldX = 0, worldY = 0, worldZ = 0;
};

class ArbElement {
public:
    // Reads the object's settings, camera data (a child copies its parent's),
    // trackers and mesh, and builds the subtree. Without an engine it stores
    // the links only; an object that does not resolve becomes -1.
    ArbElement(CvxI* engine, Pint object, ArbElement* parent);
    ~ArbElement();
    ArbElement(const ArbElement&) = delete;
    ArbElement& operator=(const ArbElement&) = delete;

    // Takes ownership of child.
    void AddChild(ArbElement* child) { children.push_back(child); }

    // Pre-order search of this subtree.
    ArbElement* FindObj(Pint o);

    // ---- Frame set-up, state, saving ----
    void SetCamToFrame(int frame, int recurse);
    void GetFromScene(int frame, int recurse);
    void UpdateNode(int recurse);
    void GetLocks(int frame, int recurse);
    void EnforceLocks(int recurse, int mode);
    void SaveToScene(int frame, int recurse, int spline);
    void SetDone(int done, int recurse);
    // Places the object at its locked values for a frame that failed.
    void Zombie(int frame, int recurse, int spline);
    // This frame's tracker targets; the samples become the trackers' seed
    // points and records without a target are dropped.
    void FetchTrackerData(int frame);
    // Keys and re-runs the trackers that had to be run, at the solved pose.
    void KeyHybridTrackers(int frame);
    void MarkTrackersSolved();
    void CheckIfArbo();
    int Solve(int frame, int direction, int spline);
    int SolveUnaffecting(int frame, int direction, int spline);
    double DistanceToCamera() const;

    // ---- Deformation (the vertex count bounds every listed index) ----
    void BoneChanges(const Vector* verts, int count, const Transform& rest, BoneVtxList& out);
    void BoneChanges(const FVectoR* verts, int count, const Transform& rest, BoneVtxList& out);
    void ApplyBones(Vector* verts, int count);
    void ApplyBones(FVectoR* verts, int count);
    void OverlappingChanges(const Vector* rest, Vector* out, int count, const Transform& restTransform);
    void OverlappingChanges(const FVectoR* rest, FVectoR* out, int count, const Transform& restTransform);
    void ApplyOverlapping(Vector* verts, int count);
    void ApplyOverlapping(FVectoR* verts, int count);
    // Flag bit 2 skips this element's own vertices, not its children's.
    void ApplyDeformation(int flags, Vector* verts, int count);
    void ApplyDeformation(int flags, FVectoR* verts, int count);
    int HasDeformation() const;
    void FlushGMC();

    // ---- Samples and reference patterns ----
    // World points into the element's local frame.
    void SetSamples(const std::vector<Vector>& points);
    // Pixel positions, validity and bounding box at the current pose.
    void MapSamples();
    // Whole blocks of 64 samples, four at a time; the same results as single.
    void MapAVXSamples(int first, int end);
    void MapSingleSamples(int first, int end);
    void SetLPFMargin(int filterMargin) { totalMargin = filterMargin + (spinny ? 16 : 12); }
    int TotalMargin() const { return totalMargin; }
    void GetRefPats(const ZPImage* image);
    void PushRefs();
    void PopRefs();
    void SetRefCam2Obj();
    double ImageRotVsRef() const;
    // Per-tracker values of a hybrid element: sample i is tracker record i.
    void ComputeFOMhybrid(ArbFOMElement* out);
    // The element's part of the solver's figure of merit: tracker records,
    // else image samples, then a locked distance to the camera.
    void ComputeFOM(ArbSolver* solver, ArbFOMElement* fe);
    void ComputeFOMimage(ArbSolver* solver, ArbFOMElement* fe);
    // Clear the validity of samples under the solver's alpha or garbage mattes.
    void AlphaMaskSamples(ArbSolver* solver);
    void GarbageMaskSamples(ArbSolver* solver);
    // Clears samples that are not well inside the object's visible area.
    void VerifySamples(const ArbVisible* visible);
    // Derivatives of pixel x and y of a local point by the point, lens left out.
    void PartialDerivs(const Vector& point, Vector& dx, Vector& dy) const;

    // Whether child works on this element's mesh as a bone.
    bool SharesMesh(const ArbElement* child) const { return child->mesh == mesh; }
    // This element's vertex index list and its weights (null when they are not
    // used: absent, or of another length than the index list).
    int VertexList(const int** indices, const float** weights) const;
    bool StampedWithMesh() const;

    CvxI* engine;
    Pint object;
    Mint mesh = -1;
    int affectsParent = 0;
    int spinny = 0;
    int sharesParentMesh = 0;
    int deformationMode = 0;
    ArbElement* parent;
    std::vector<ArbElement*> children;  // owned
    Vector meshScale{1, 1, 1};
    Transform meshTransform{1.0};
    Transform pivot{1.0};
    Transform S{1.0};  // state transform
    Transform N{1.0};  // local frame as posed, into mesh coordinates
    Transform W{1.0};  // local frame to world

    unsigned freeBits = 0;  // bit i: channel i free at the current frame
    double lockValues[7] = {0, 0, 0, 0, 0, 0, 0};
    double minV[6] = {0, 0, 0, 0, 0, 0};
    double maxV[6] = {0, 0, 0, 0, 0, 0};
    double state[6] = {0, 0, 0, 0, 0, 0};
    int noTransform = 0;
    int imageMatched = 0;
    int ownFree = 0, cumulativeFree = 0;
    Pint camera = -1;
    int shot = -1;
    int imageChannel = 0;
    double lensDepthScale = 1;

    int width = 0, height = 0;
    double aspect = 1;
    Transform cameraTransform{1.0};  // camera to world
    Transform worldToCamera{1.0};
    Transform lensTransform{1.0};  // projection
    double nearLimit = 0;
    // width/2, height/2, width/2 - 0.5, height/2 - 0.5
    double pixelMap[4] = {0, 0, 0, 0};
    const SolverLensEngine* lensEngine = nullptr;  // null: distortion-free
    double fovScale = 0;
    double worldSize = 1;
    double invSqWidth = 0;  // 1 / width^2

    int sampleCount = 0;
    SOAVector samples;  // local frame
    SOAVector mapped;   // pixel x, pixel y, validity word
    double bbox[4] = {1e30, 1e30, -1e30, -1e30};
    int totalMargin = 12;
    int lostSamples = 0;
    ZPImage** refPats = nullptr;  // one 16 x 16 pattern or null per sample
    ZPImage** pushedRefs = nullptr;
    int refCount = 0, pushedCount = 0;
    Transform refCam2Obj{1.0};
    std::vector<ArbTrackerRec> trackers;
    int trackersRun = 0;

private:
    void ReadObject();
    std::unique_ptr<SolverLensEngine> ownLens_;  // the root's
    static void ReleaseRefs(ZPImage**& set, int& count);
};

// The element tree of o's whole hierarchy; *root (when given) receives the
// root, which the caller destroys. Returns o's element, or null when the root
// does not resolve.
ArbElement* ArbBuild(CvxI* engine, Pint o, ArbElement** root);
