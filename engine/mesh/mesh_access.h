#pragma once
// MeshAccess: the typed facade over the meshes (node class 4). A data-less
// facet of CvxI: every operation reads or writes the store of its own engine
// object, so every change is recorded inside whatever transaction the caller
// has opened; none opens one of its own.
//
// Scripts and scene files reach these calls, so a mesh handle outside
// 0 .. NMesh() - 1, or a list index outside its list (an append at the end
// excepted), is refused with a log line: setters change nothing and getters
// answer the neutral value (0, -1, empty). Reads of list elements past the
// end yield the list's default element, as the store does.
//
// Derived topology views (repeated positions, original numbering, unique
// combinations, edges) are cached as scratch objects on the list nodes they
// derive from; see mesh_topology.h.

#include <atomic>
#include <cstdint>

#include "engine/mesh/primitives.h"
#include "engine/mesh/texture_types.h"
#include "engine/platform/geometry_kernels.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CamView;
class FraggleBuffer;
class Map3DCamView;
class CvxI;
class ImgBuffer;
struct ClosestInfo;
struct TripleLink;
struct VertexTrackerLink;

// A mesh face: edge flags (bit 0 v0-v1, bit 1 v1-v2, bit 2 v2-v0 visible),
// then three vertex indices. Store type 12, 16 bytes.
using Face = MeshFace;

template <class T>
using UTab = Tab<T>;

// The mesh code's empty box: the largest single-precision float, as doubles.
constexpr double kMeshEmptyBox = 3.4028234663852886e38;
inline BBox EmptyMeshBox() {
    BBox b;
    b.lo = Vector(kMeshEmptyBox, kMeshEmptyBox, kMeshEmptyBox);
    b.hi = -b.lo;
    return b;
}

// Mesh record attributes (node class 4).
enum MeshRecordAttr : int {
    kMeshAttrName = 0,
    kMeshAttrObject = 1,
    kMeshAttrShow = 2,
    kMeshAttrScale = 3,
    kMeshAttrBackFace = 4,
    kMeshAttrNormalInvert = 5,
    kMeshAttrColor = 6,
    kMeshAttrTrans = 7,
    kMeshAttrVertices = 8,
    kMeshAttrFaces = 9,
    kMeshAttrBoxLo = 10,
    kMeshAttrBoxHi = 11,
    kMeshAttrType = 12,
    kMeshAttrNormals = 13,
    kMeshAttrTexCoords = 14,
    kMeshAttrTexLo = 15,
    kMeshAttrTexHi = 16,
    kMeshAttrSelVtx = 17,
    kMeshAttrSelVtxFlags = 18,
    kMeshAttrSelFace = 19,
    kMeshAttrSelFaceFlags = 20,
    kMeshAttrTextureObj = 21,
    kMeshAttrTextureFrame = 22,
    kMeshAttrShadow = 23,
    kMeshAttrFile = 24,
    kMeshAttrFileStamp = 25,
    kMeshAttrOpacity = 26,
    kMeshAttrTexFile = 27,
    kMeshAttrTexFlip = 28,
    kMeshAttrTexCreate = 29,
    kMeshAttrTexAlpha = 30,
    kMeshAttrTexGarbage = 31,
    kMeshAttrTexBlocking = 32,
    kMeshAttrTexWidth = 33,
    kMeshAttrTexHeight = 34,
    kMeshAttrTexEnable = 35,
    kMeshAttrTexImage = 36,
    kMeshAttrTexFormat = 37,
    kMeshAttrTexCompress = 38,
    kMeshAttrTexFilter = 39,
    kMeshAttrTexShot = 40,
    kMeshAttrTexAlphaTweak = 42,
    kMeshAttrTexAlphaValues = 43,
    kMeshAttrLinks = 44,
    kMeshAttrStrokes = 45,
    kMeshAttrStrokePoints = 46,
    kMeshAttrTexTilt = 47,
    kMeshAttrTypeNo = 48,
    kMeshAttrSegments = 49,
    kMeshAttrFar = 50,
    kMeshAttrTriLinks = 51,
    kMeshAttrUser = 52,
    kMeshAttrID = 53,
    kMeshAttrVertexColors = 54,
    kMeshAttrShowVertices = 55,
    kMeshAttrPinShot = 56,
    kMeshAttrPinFrame = 57,
    kMeshAttrPinFlags = 58,
    kMeshAttrPinPoints = 59,
    kMeshAttrPinImage = 60,
    kMeshAttrLock = 61,
    kMeshAttrDeDupeFile = 62,
    kMeshAttrDeDupeState = 63,
    kMeshAttrOrigVtx = 64,
    kMeshAttrOrigNorm = 65,
    kMeshAttrOrigTex = 66,
    kMeshAttrLitTexture = 67,
    kMeshAttrExportable = 68,
    kMeshAttrIllumRed = 69,
    kMeshAttrIllumGreen = 70,
    kMeshAttrIllumBlue = 71,
    kMeshAttrIllumShot = 72,
    kMeshAttrShadowLevel = 73,
    kMeshAttrVtxCache = 74,
    kMeshAttrVtxCacheAxes = 75,
    kMeshAttrTexCompact = 76,
    kMeshAttrVtxCacheOffset = 77,
    kMeshAttrCount = 78,
};

// Scene attributes (node class 0) of the mesh facade.
enum : int {
    kMeshSceneEditMesh = 12,
    kMeshSceneSelection = 63,  // ascending mesh indices
    kMeshSceneTexDefaults = 65,
    kMeshSceneDeDupeMode = 96,
};

// The import-time numbering of a mesh's vertices (or the unique numbering of
// its positions, normals and texture coordinates), owned by the scratch
// object that produced it and valid until that object is dropped. A block
// whose source is absent has null arrays and count 0.
struct MeshOriginalDesc {
    int nVertex = 0;
    int* vtxToOrig = nullptr;
    int* origToVtx = nullptr;
    int nOrig = 0;
    int* vtxToNorm = nullptr;
    int* normToVtx = nullptr;
    int nNorm = 0;
    int* vtxToTex = nullptr;
    int* texToVtx = nullptr;
    int nTex = 0;
};

// One edge of the edge data: the ends as unique-position numbers (vtxLo <
// vtxHi); face1 -1 for one face; both faces -1 for three or more.
struct MeshEdgeElem {
    int vtxLo, vtxHi;
    int face0, face1;
};

// One directed edge of GetMeshEdges.
struct MeshEdgeHunter {
    int vtx, other;
    int face;
    int otherFace;  // -1 until a second face on the same directed edge
};

// A rectangle of texture space that one flat side of a box or pyramid
// unfolds into, with the side's rotation code 0 .. 3.
struct CuMapInt {
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    int rot = 0;
};

// The six-slot texture layouts of the box and pyramid builders (slot 0 -y,
// 1 -x, 2 +x, 3 top, 4 bottom, 5 +y). BuildCubeMap returns the mode chosen.
int BuildCubeMap(int nx, int ny, int nz, CuMapInt* map);
void CuMapX(int a, int b, int c, CuMapInt* map, int mode);
void CuMapY(int a, int b, int c, CuMapInt* map, int mode);
void CuMapZ(int a, int b, int c, CuMapInt* map, int mode);
void BuildPyrMap(int nx, int ny, int nz, CuMapInt* map);

class MeshAccess {
public:
    // ---- Creation and deletion ----
    // Appends a record with every default; -1 when the store refused it.
    Mint NewMesh();
    // Appends a deep copy (scratch maps included) with a new id and the next
    // free "base_k" name, under the source's object; -1 when refused.
    Mint CloneMesh(Mint src);
    // Unlocks and detaches the mesh, deletes its record (later meshes move
    // down one) and keeps the edit mesh and the selection on the same meshes.
    void KillMesh(Mint m);
    // Kills every selected mesh, the highest first; the selection ends empty.
    void DeleteSelectedMeshes();
    int NMesh() const;
    // 1 when some mesh is named exactly name.
    int MeshNameExists(const char* name) const;
    // 1 when m names a mesh; else logs what refused it (op) and answers 0.
    int MeshCheck(Mint m, const char* op) const;

    // ---- Plain fields ----
    void GetMeshName(Mint m, RString& out) const;
    // Copies the name into buf[size], cut to fit; returns buf.
    char* GetMeshName(Mint m, char* buf, int size) const;
    void SetMeshName(Mint m, const char* name);
    int GetMeshShow(Mint m) const;
    void SetMeshShow(Mint m, int v);
    int GetMeshBackFace(Mint m) const;
    void SetMeshBackFace(Mint m, int v);
    int GetMeshNormalInvert(Mint m) const;
    void SetMeshNormalInvert(Mint m, int v);
    int GetMeshColor(Mint m) const;
    void SetMeshColor(Mint m, int v);
    void GetMeshType(Mint m, RString& out) const;
    char* GetMeshType(Mint m, char* buf, int size) const;
    void SetMeshType(Mint m, const char* type);
    Pint GetMeshTextureObj(Mint m) const;
    void SetMeshTextureObj(Mint m, Pint o);
    int GetMeshTextureFrame(Mint m) const;
    void SetMeshTextureFrame(Mint m, int v);
    // The stored shadow bits AND mask.
    int GetMeshShadow(Mint m, int mask) const;
    void SetMeshShadow(Mint m, int v);
    double GetMeshOpacity(Mint m) const;
    void SetMeshOpacity(Mint m, double v);
    int GetMeshTypeNo(Mint m) const;
    void SetMeshTypeNo(Mint m, int v);
    void GetMeshSegments(Mint m, Vector& out) const;
    void SetMeshSegments(Mint m, const Vector& v);
    int GetMeshIsFar(Mint m) const;
    void SetMeshIsFar(Mint m, int v);  // lock-checked
    RUID GetMeshID(Mint m) const;
    int ShowMeshVertices(Mint m) const;
    void SetShowMeshVertices(Mint m, int v);
    int GetMeshLock(Mint m) const;
    void SetMeshLock(Mint m, int v);
    void GetMeshDeDupeFile(Mint m, RString& out) const;
    void SetMeshDeDupeFile(Mint m, const char* file);
    int GetMeshDeDupeState(Mint m) const;
    void SetMeshDeDupeState(Mint m, int v);
    // What the last save did with the mesh (state, path), from its scratch
    // record when it has one, else from the stored attributes.
    int GetDeDupeScratch(Mint m, RString& path) const;
    void SetDeDupeScratch(Mint m, const char* path, int state);
    int GetMeshLitTexture(Mint m) const;
    void SetMeshLitTexture(Mint m, int v);
    int GetMeshExportable(Mint m) const;
    void SetMeshExportable(Mint m, int v);
    double GetMeshShadowLevel(Mint m) const;
    void SetMeshShadowLevel(Mint m, double v);
    void GetMeshVtxCache(Mint m, RString& out) const;
    void SetMeshVtxCache(Mint m, const char* file);
    int GetMeshVtxCacheAxisMode(Mint m) const;
    void SetMeshVtxCacheAxisMode(Mint m, int v);
    int GetMeshVtxCacheFrameOffset(Mint m) const;
    void SetMeshVtxCacheFrameOffset(Mint m, int v);
    Pint GetMeshObject(Mint m) const;
    // Moves the mesh from its object's mesh list to obj's (none for -1);
    // lock-checked. The own transform is kept, so the mesh moves in the world.
    void SetMeshObject(Mint m, Pint obj);
    Vector GetMeshScale(Mint m) const;
    void SetMeshScale(Mint m, const Vector& v);  // lock-checked
    // The own placement; the identity when none is stored.
    Transform GetMeshTrans(Mint m) const;
    void SetMeshTrans(Mint m, const Transform& t);  // lock-checked
    void GetMeshBoundBox(Mint m, BBox& out) const;
    void SetMeshBoundBox(Mint m, const BBox& b);
    void GetMeshTextureRange(Mint m, PoinT& lo, PoinT& hi) const;
    void GetMeshFile(Mint m, RString& file, RString& stamp) const;
    // The file, and the stamp given or (null) the local and UTC time now.
    void SetMeshFile(Mint m, const char* file, const char* stamp);
    // The shot whose id is stored; -1 when none.
    ShInt GetMeshIlluminationShot(Mint m) const;
    void SetMeshIlluminationShot(Mint m, ShInt s);
    int HasVertexCache(Mint m) const;
    int IsAnimatedMesh(Mint m);

    // ---- Lists ----
    int NMeshVertex(Mint m) const;
    void GetMeshVertex(Mint m, int i, Vector& v) const;
    void SetMeshVertex(Mint m, int i, const Vector& v);
    int NMeshFace(Mint m) const;
    void GetMeshFace(Mint m, int i, Face& f) const;
    void SetMeshFace(Mint m, int i, const Face& f);
    int MeshHasVertexNormals(Mint m) const;
    void GetMeshVertexNormal(Mint m, int i, Vector& v) const;
    void SetMeshVertexNormal(Mint m, int i, const Vector& v);
    int MeshHasTextureCoords(Mint m) const;
    void GetMeshTextureCoord(Mint m, int i, PoinT& p) const;
    void SetMeshTextureCoord(Mint m, int i, const PoinT& p);
    // The count of vertex colours (0xAABBGGRR).
    int MeshHasVertexColors(Mint m) const;
    int GetMeshVertexColor(Mint m, int i) const;
    void SetMeshVertexColor(Mint m, int i, int colour);
    int GetMeshOrigVtxNum(Mint m, int i) const;
    int GetMeshOrigNormNum(Mint m, int i) const;
    int GetMeshOrigTexNum(Mint m, int i) const;
    void SetMeshOrigVtxNum(Mint m, int i, int n);
    void SetMeshOrigNormNum(Mint m, int i, int n);
    void SetMeshOrigTexNum(Mint m, int i, int n);
    // Present only when exactly as long as the vertex list.
    int MeshHasOriginalVertexNumbers(Mint m) const;
    int MeshHasOriginalNormalNumbers(Mint m) const;
    int MeshHasOriginalTextureNumbers(Mint m) const;
    // The highest stored number plus one when present, else 0.
    int NumberOriginalVertices(Mint m) const;
    int NumberOriginalNormals(Mint m) const;
    int NumberOriginalTextures(Mint m) const;
    int NumMeshLink(Mint m) const;

    // ---- Clearing ----
    void ClearMeshOriginalVertexNumbers(Mint m);
    void ClearMeshOriginalNormalNumbers(Mint m);
    void ClearMeshOriginalTextureNumbers(Mint m);
    void ClearMeshVertexNormals(Mint m);
    void ClearMeshTextureCoords(Mint m);
    void ClearMeshOriginals(Mint m);
    void ClearMeshVertices(Mint m);
    void ClearMeshGeometry(Mint m);
    void ClearMeshVertexColors(Mint m);
    void ClearMeshFaces(Mint m);

    // ---- Selection inside a mesh ----
    int NSelMeshVtx(Mint m) const;
    int GetSelMeshVtx(Mint m, int n) const;
    int IsMeshVtxSelected(Mint m, int v) const;
    void SetSelMeshVtx(Mint m, int v, int on);
    void ClearSelMeshVtx(Mint m);
    int NSelMeshFace(Mint m) const;
    int GetSelMeshFace(Mint m, int n) const;
    int IsMeshFaceSelected(Mint m, int f) const;
    void SetSelMeshFace(Mint m, int f, int on);
    void ClearSelMeshFace(Mint m);

    // ---- Selection of meshes ----
    int NMeshSelected() const;
    // The n-th selected mesh; -1 when n is outside the selection.
    Mint MeshSelected(int n) const;
    int IsMeshSelected(Mint m);
    void SetMeshSelected(Mint m, int on);
    void ClearMeshSelection();
    void InvertMeshSelection();

    // ---- Placement ----
    // Mesh to world at the frame: own x object, or for a far mesh the own
    // placement moved by the object's offset only. The scale is not in it.
    void GetMeshNetTrans(Mint m, int frame, Transform& out);
    void SetMeshNetTrans(Mint m, int frame, const Transform& t);  // lock-checked
    void GetMeshVertexWorld(Mint m, int i, Vector& out, int frame);
    void SetMeshVertexWorld(Mint m, int i, const Vector& w, int frame);
    // The box of the world vertices carried on by extra; empty without vertices.
    void GetMeshWorldBBox(Mint m, int frame, const Transform& extra, BBox& out);
    // Moves the mesh's origin and axes to the world transform pivot at the
    // frame, the mesh staying where it is; a pure move snaps to the box and
    // to the nearest vertex within the pivBboxSnap tolerance.
    void SetMeshPivotWorld(Mint m, int frame, const Transform& pivot);
    void MeshOffsetVertices(Mint m, const Vector& d);

    // ---- Boxes and ranges ----
    void CalcMeshBoundBox(Mint m);
    void CalcMeshTextureRange(Mint m);
    void CropMeshTextureCoords(Mint m);

    // ---- Deleting without renumbering ----
    void DeleteFacet(Mint m, int f);
    void DeleteSelectedFaces(Mint m);
    void DeleteRawVertex(Mint m, int v);

    // ---- Removing vertices with renumbering (mesh_delete.cpp) ----
    // Both clear the vertex and face selections, renumber the faces, every
    // per-vertex list, the tracker links and the owning object's hierarchy
    // data by one old-to-new map. Unused: vertices no face uses. Selected:
    // the selected vertices and every face that uses one.
    void DeleteUnusedVertices(Mint m);
    void DeleteSelectedVertices(Mint m);

    // ---- Subdivision and quads (mesh_subdivide.cpp) ----
    // Selects every face whose three corners are selected; the face
    // selection must be empty on entry. Answers the count selected.
    int SelectMeshFacesFromVertices(Mint m);
    // Splits every edge between two selected vertices at its midpoint.
    void SubdivideEdges(Mint m);
    // Splits every selected face into three round its centroid; answers the
    // count of faces selected at the end.
    int SubdivideFacets(Mint m);
    // The faces with triangle pairs sharing a hidden edge joined into quads
    // (flags ~fourth corner); the mesh is not changed.
    void MeshQuads(Mint m, Tab<Face>& out);

    // ---- Triangulation (mesh_triangulate.cpp) ----
    // Delaunay faces of the selected vertices (appended) or of all of them
    // (replacing every face), laid out in the XY plane of view.
    void Triangulate(Mint m, int frame, const Transform& view);
    // Cuts out the faces touching the selected vertices and fills the hole
    // from its rim; the cut-out vertices end selected and unused.
    void RemoveAndRepair(Mint m, int frame, const Transform& view);

    // ---- Illumination ----
    Vector GetMeshIllumination(Mint m, int frame);
    int GetMeshIlluminationColor(Mint m, int frame);
    void SetMeshIllumination(Mint m, int frame, const Vector& c);
    void SetMeshIlluminationColor(Mint m, int frame, int colour);
    void ClearMeshIllumination(Mint m);
    int IsMeshIlluminated(Mint m);
    int GetMeshNetColor(Mint m, int frame);

    // ---- Texture reset (flags 1 the texture settings, 2 the tilt limit,
    // 4 the compact image; -1 all) ----
    void ResetMeshTexture(Mint m, int flags);
    void ResetMeshTextureSceneDefaults();

    // ---- Texture storage and settings (mesh_texture.cpp) ----
    void GetMeshTextureFileName(Mint m, RString& out) const;
    void SetMeshTextureFileName(Mint m, const RString& name);
    void GetMeshTextureCompression(Mint m, RString& out) const;
    void SetMeshTextureCompression(Mint m, const RString& text);
    int GetMeshTextureFlip(Mint m) const;
    void SetMeshTextureFlip(Mint m, int v);
    int GetMeshTextureCreate(Mint m) const;
    void SetMeshTextureCreate(Mint m, int v);
    int GetMeshTextureWantAlpha(Mint m) const;
    void SetMeshTextureWantAlpha(Mint m, int v);
    int GetMeshTextureGarbageMask(Mint m) const;
    void SetMeshTextureGarbageMask(Mint m, int v);
    int GetMeshTextureBlockingMode(Mint m) const;
    void SetMeshTextureBlockingMode(Mint m, int v);
    // Resolutions outside 1 .. 65535 are refused with a log line.
    int GetMeshTextureXRes(Mint m) const;
    void SetMeshTextureXRes(Mint m, int v);
    int GetMeshTextureYRes(Mint m) const;
    void SetMeshTextureYRes(Mint m, int v);
    int GetMeshTextureFormat(Mint m) const;
    void SetMeshTextureFormat(Mint m, int v);
    int GetMeshTextureFilter(Mint m) const;
    void SetMeshTextureFilter(Mint m, int v);
    ShInt GetMeshTextureShot(Mint m) const;
    void SetMeshTextureShot(Mint m, ShInt s);
    double GetMeshTextureTiltLimit(Mint m) const;
    void SetMeshTextureTiltLimit(Mint m, double v);
    // (low, power, high).
    Vector GetMeshTextureAlphaTweak(Mint m) const;
    void SetMeshTextureAlphaTweak(Mint m, const Vector& v);

    // Stored forms: full FRGBA texels, compact 8-bit texels, raw alpha
    // statistic (floats). A byte count of 0 empties the attribute. Pointers
    // stay valid until the same attribute is written again.
    void SetMeshTextureData(Mint m, void* bytes, int count);
    void SetMeshCompactTexture(Mint m, void* bytes, int count);
    void SetMeshTextureAlpha(Mint m, void* bytes, int count);
    void* GetMeshTextureDataPtr(Mint m) const;
    void* GetMeshCompactTexture(Mint m) const;
    void* GetMeshTextureAlphaPtr(Mint m) const;
    int GetMeshTextureSize(Mint m) const;
    int GetMeshCompactTextureSize(Mint m) const;
    int GetMeshTextureAlphaCount(Mint m) const;
    int GetMeshHasTexture(Mint m) const;

    // Per-frame enable of extraction (on/off keys).
    int GetMeshTextureEnable(Mint m, int frame) const;
    void SetMeshTextureEnable(Mint m, int frame, int state);
    int MeshTextureEnableKeyIdx(Mint m, int frame) const;
    int DeleteMeshTextureEnableKey(Mint m, int frame, int flags);
    int IsMeshTextureEnableAnimated(Mint m) const;

    // Images (caller owns the result) and the stored texture made from them.
    int MeshTextureHasAlpha(Mint m) const;
    ImgBuffer* GetMeshTextureImage(Mint m);
    ImgBuffer* GetMeshCompactTextureImage(Mint m);
    int SetTextureFromImage(Mint m, ImgBuffer* image);
    int SetCompactTextureFromImage(Mint m, ImgBuffer* image);
    int UpdateMeshAlpha(Mint m);
    int PartialMeshAlpha(Mint m);
    int SaveTextureToFile(Mint m);
    int ReadTextureFromFile(Mint m);
    // Runs ComputeTextures for mesh m (all for m < 0) behind the progress
    // dialog, in a transaction of its own unless one is open: 1 finished,
    // 0 cancelled or not computed, -1 when no dialog could be shown.
    int ComputeCancelableTexture(HWND owner, Mint m);

    // ---- Paint strokes (mesh_paint.cpp) ----
    int NStroke(Mint m) const;
    int NStrokePos(Mint m) const;
    void GetStrokeHeader(Mint m, int i, StrokeHeader& out) const;
    void SetStrokeHeader(Mint m, int i, const StrokeHeader& h);
    void GetStrokePos(Mint m, int i, PoinT& out) const;
    void SetStrokePos(Mint m, int i, const PoinT& p);
    int StartStroke(Mint m, double dens, double sz, double sharp, int keyt);
    int AddToStroke(Mint m, const PoinT& p);
    void DeleteStroke(Mint m, int stroke);
    int IdentifyStroke(Mint m, int pos) const;
    void DeleteStrokePos(Mint m, int pos);
    void DeleteAllStrokes(Mint m);
    // Paints the strokes (only the newest with newestOnly) onto the alpha of
    // width x height texels, row 0 first.
    void Paint(Mint m, FRGBA* texels, int width, int height, int newestOnly);

    // ---- Vertex-tracker links kept by the record ----
    // Deletes every single and triple link of the shot in mesh m, or in every
    // mesh when m < 0, and lowers the shot of every later link by one, as the
    // shot itself is about to go.
    void DeleteMeshLinks(ShInt shot, Mint m);
    // After trackers were deleted (map: old index -> new index, -1 deleted):
    // every link of every mesh, last first, is deleted when its tracker went
    // and rewritten when its index changed.
    void DeleteMeshLinksTrkMap(Tab<int>& map);

    // ---- Vertex-tracker links (mesh_links.cpp) ----
    void GetMeshLink(Mint m, int i, VertexTrackerLink& out) const;
    void SetMeshLink(Mint m, int i, VertexTrackerLink& l);
    void DeleteMeshLink(Mint m, int i);
    int NumMeshTriLink(Mint m) const;
    void GetMeshTriLink(Mint m, int i, TripleLink& out) const;
    void SetMeshTriLink(Mint m, int i, TripleLink& l);
    void DeleteMeshTriLink(Mint m, int i);
    // Binary search of the single links for (shot, vertex): its index, or
    // with exact 0 the index it would be inserted at, with exact 1 -1.
    int HuntMeshLinkIndex(Mint m, ShInt shot, int vertex, int exact) const;
    // The tracker linked to the vertex on the shot; -1 when none.
    TkInt GetMeshLink(Mint m, int vertex, ShInt shot) const;
    // Links the vertex to the tracker on the tracker's shot, replacing a link
    // of that vertex on that shot.
    void SetMeshLink(Mint m, int vertex, TkInt tracker);
    void DeleteMeshLink(Mint m, int vertex, ShInt shot);
    int CountMeshLinks(TkInt tracker, Mint m) const;
    // Every single and triple link of the mesh.
    void DeleteMeshLinks(Mint m);
    // The handles are all ints, so the vertex and tracker forms carry their
    // own names: every link of the vertex (triples naming it as a corner),
    // and every link of the tracker in every mesh.
    void DeleteVertexMeshLinks(Mint m, int vertex);
    void DeleteTrackerMeshLinks(TkInt tracker);
    // map[old vertex]: the new index, negative for a deleted vertex.
    void DeleteMeshLinksVtxMap(Mint m, Tab<int>& map);
    void OffsetMeshToTrackerLinks(Mint m, int shotOffset, int trackerOffset);
    // Moves linked vertices onto their trackers: static solved positions for
    // frame or shot < 0, else the world positions at the frame of the shot's
    // links.
    void UpdateVerticesFromLinks(Mint m, int frame, ShInt shot);
    // Seeds and locks the linked trackers from the mesh; the count written.
    int BurnLinksToTrackers(Mint m);

    // ---- Linking tools (mesh_punch.cpp) ----
    // A new vertex at the solved tracker where its viewing ray hits the
    // mesh, the hit face split into three; 1 when punched in. Nothing
    // changes unless it succeeds.
    int PunchIn(Mint m, TkInt tracker, int frame);
    // A triple link of the solved tracker to three corners of a card; a mesh
    // without those corners is refused (0).
    int CreateTripleLinkOnCardFromTracker(Mint m, TkInt tracker, int frame);
    // Links made: each selected vertex to the viewer's nearest tracker in
    // the image, and each selected tracker to every vertex on it.
    int AddLinksToSelVtx(Mint m, Pint viewer, int frame);
    int AddLinksToSelTrk(Mint m, Pint viewer, int frame);

    // ---- Pins and the pose fit (mesh_pins.cpp) ----
    int NumMeshPin(Mint m) const;
    // Pin i: the point in unscaled mesh coordinates and its image position.
    void GetMeshPin(Mint m, int i, Vector& point, PoinT& image) const;
    void SetMeshPin(Mint m, int i, const Vector& point, const PoinT& image);
    // A negative index deletes every pin.
    void DeleteMeshPin(Mint m, int i);
    ShInt GetMeshPinShot(Mint m) const;
    void SetMeshPinShot(Mint m, ShInt s);
    int GetMeshPinFrame(Mint m) const;
    void SetMeshPinFrame(Mint m, int frame);
    int GetMeshPinFlags(Mint m) const;
    void SetMeshPinFlags(Mint m, int flags);
    // Moves every pin's image position onto the pin point's projection.
    void NullPinErrors(Mint m);
    // Fits the mesh (or its object, or the camera) to the pins; 1 when the
    // fit ran and every write was taken.
    int RunPinata(Mint m);

    // ---- Link alignment (mesh_align.cpp) ----
    int GeneralAlignLinks(Mint m, int frame, RString& message, int flags, Pint obj);
    int GeneralAlignLinksUni(Mint m, int frame, RString& message, int flags, Pint obj);
    int GeneralAlignLinksNonUniEval(Mint m, Vector& k);
    int AlignLinkVertexToTracker(Mint m, TkInt tracker, int frame, RString& message);

    // ---- Queries (mesh_queries.cpp) ----
    // Ray parameter of the nearest hit (world ray, viewing object or -1);
    // -1 when nothing is hit, the outputs then untouched.
    double MeshIntersect(Mint m, int frame, Pint view, const Vector& origin, const Vector& dir,
                         Vector* normal, int* face);
    // Where the ray's line meets the face's plane (or the nearest face vertex
    // with snap). A ray parallel to the plane, or a degenerate face, meets
    // nothing: the origin comes back and the normal out is zero.
    Vector MeshIntersect(Mint m, int face, int frame, Pint view, const Vector& origin, const Vector& dir,
                         Vector* normal, int snap);
    Vector MeshNormal(Mint m, int face, int frame, const Vector& point, Vector* mix);
    int OneDecentNormal(Mint m, int vertex, Vector& out);
    void CreateSmoothNormals(Mint m, Tab<Vector>* vertexNormals, Tab<int>* counts, Tab<Vector>* faceNormals);
    // Distance to the closest point of the mesh (unscaled mesh coordinates)
    // strictly within limit; -1 (face -1) when none.
    double ClosestOnMesh(Mint m, const Vector& point, double limit, ClosestInfo* out);
    // Weights falling off linearly along edge paths from the flagged
    // vertices; a radius not above 0 is refused.
    void SoftSelect(Mint m, const char* flags, double radius, float* weights);
    Vector GetMeshAvgSelected(Mint m, int frame);
    // The mesh's outline lines at the frame as seen through toCamera (world
    // to camera): silhouette edges, open borders and edges of more than two
    // faces, among the edges shown. Points in camera coordinates, equal
    // positions merged; lines as pairs of point numbers. 0, the lists
    // empty, when the mesh is not one or memory ran out.
    int OutlineLines(const Transform& toCamera, Mint m, int frame, Tab<FVectoR>& points, Tab<int>& lines);

    // ---- Camera-projected texture coordinates (camera_map.cpp) ----
    // The object (or the camera it hangs under) views the mesh at the frame;
    // u runs 0 .. 1 left to right, v 0 .. 1 bottom to top, the image centre
    // at (0.5, 0.5); a 360-degree shot maps longitude and latitude instead.
    // A vertex behind a perspective camera (or on its plane), or one that
    // projects to no finite point, keeps its coordinate (a missing one gets
    // the list's default) or leaves the range alone; such vertices are
    // logged and counted into *skipped when given. 1 when the map was made,
    // 0 (nothing changed) for a bad mesh or an object without a camera.
    int ApplyCameraMap(Mint m, Pint obj, int frame, int* skipped = nullptr);
    // The undistorted range as (left, top) the smallest (u, v) and (right,
    // bottom) the largest; (1e30, 1e30, -1e30, -1e30) when no vertex counts.
    int FindCameraRange(Mint m, Pint obj, int frame, DRect& range, int* skipped = nullptr);

    // ---- Topology maps (mesh_topology.cpp) ----
    int GetMeshRepeatMap(Mint m, int rebuild, int** ring, int** group, int** groupVertex);
    int* GetMeshRepeatData(Mint m, int rebuild);
    int GetMeshOriginalMaps(Mint m, MeshOriginalDesc& out, int rebuild);
    int GetMeshUniqueMaps(Mint m, MeshOriginalDesc& out, int rebuild);
    int GetMeshEdgeData(Mint m, const MeshEdgeElem*& out, int rebuild);
    void GetMeshEdges(Mint m, int visibleOnly, UTab<int>& firstEdge, UTab<MeshEdgeHunter>& edges,
                      int vertexCount, int* remap);
    void ClearMeshScratchData(Mint m);

    // ---- Built-in primitives (mesh_blast.cpp) ----
    // Copies a stored shape (kinds 0-7, 12) onto the mesh, then recomputes
    // the box; any other kind only recomputes the box.
    void Blast(Mint m, int kind);
    // Rebuilds the mesh as a parametric shape (kinds 0-5, 8, 11, 13) from its
    // segment counts (reset: the kind's defaults, stored); 1 when built. 0
    // for other kinds and for counts below a shape's minimum, the mesh
    // untouched.
    int AnalyBlast(Mint m, int kind, int reset);
    int BlastBox(Mint m, int reset);
    int BlastPyramid(Mint m, int reset);
    int BlastPlane(Mint m, int reset);
    int BlastDisk(Mint m, int reset);
    int BlastSphere(Mint m, int reset);
    int BlastHemi(Mint m, int reset);
    int BlastCylinder(Mint m, int reset);
    int BlastCone(Mint m, int reset);
    int BlastMatrix(Mint m, int reset);
    void BlastBoxSide(Mint m, const Vector& origin, const Vector& normal, const Vector& eu, const Vector& ev,
                      int n, int mm, CuMapInt& r);
    void BlastPyrSide(Mint m, const Vector& origin, const Vector& normal, const Vector& e, int n, int mm,
                      CuMapInt& r);

    // Drops the mesh's cached drawing data.
    void FlushGMC(Mint m);

    // ---- Texture-space painting guide (hierarchy/arb_unwrap.cpp) ----
    // Adds to colours (one per vertex, 0-1) the object's colour times its
    // weight at each vertex it holds, and so for its hierarchy children.
    void MeshUnwrapColor(Mint m, Pint o, Tab<FVectoR>& colours);
    // Writes the mesh's visible face edges in texture space as a 24-bit BMP
    // coloured by the objects that drive each vertex; 1 when written whole.
    int MeshUnwrap(Mint m, const char* path, int width, int height);

    // Solid-mesh drawing and picking of the full application; the library
    // build draws nothing and hits nothing (0.0).
    void DrawFraggleCSMesh(Mint m);
    // The mesh's wireframe (and vertex dots) at the frame into the buffer as
    // the view sees it, alphaBits OR-ed into every colour; the caller clears
    // the buffer before and reads it after. Without memory for the mesh's
    // arrays, or when the buffer lost spans to memory, it throws
    // std::bad_alloc, the buffer drawn in part.
    void DrawFraggleCWMesh(Mint m, int frame, Map3DCamView* view, FraggleBuffer* buf, int alphaBits);
    // The same wireframe and dots onto a device context, with pens.
    void DrawCamMesh(Mint m, int frame, HDC dc, Map3DCamView* view);
    double HitSolidMesh(Mint m, int flags, PoinT point, CamView* view);
    // Non-zero when the click (window pixels) lands within the line hit
    // tolerance of an edge or shown vertex dot that the view draws of the
    // mesh at the frame (mesh_hit.cpp).
    int HitCamMesh(Mint m, int frame, POINT click, Map3DCamView* view);
    // Bakes the shadows the light casts on mesh m at the frame into its
    // compact texture (size texels on the shorter side; colour 0x00BBGGRR,
    // alpha 255 where shadowed, all zero elsewhere) with texture coordinates
    // into it (mesh_shadow.cpp). 0 with a log line, nothing stored, when the
    // light, mesh, size or receiver's extent is unusable.
    int CreateShadowTexture(int light, Mint m, int frame, int size, int colour);
    // Extracts the textures of mesh m from its texture shot (the active shot
    // when it has none, stored as its shot), or with m < 0 of every mesh
    // from every shot, polling cancel and writing percent. 1 when it ran to
    // the end; 0 when cancelled, or when a needed frame could not be read
    // or (for one mesh) nothing was extracted, with a log line.
    int ComputeTextures(Mint m, std::atomic<int>* cancel, std::atomic<double>* percent);

protected:
    CvxI& App();
    const CvxI& App() const;

    // Element i of list attr may be written (0 .. count, count appends);
    // else logs and answers 0.
    int MeshElemCheck(Mint m, int attr, int i, const char* op) const;
    // Element i of list attr exists; else logs and answers 0.
    int MeshElemExists(Mint m, int attr, int i, const char* op) const;
    // An empty list at attr unless one is there.
    void EnsureMeshList(Mint m, int attr, int type, const void* dflt, int len);
    // Count of list attr.
    int MeshListCount(Mint m, int attr) const;
    int OriginalMax(Mint m, int attr) const;
    int IntListElem(Mint m, int attr, int i) const;
    void SetIntListElem(Mint m, int attr, int i, int v, int dflt, const char* op);
    void SetSelFlag(Mint m, int listAttr, int flagAttr, int v, int on);
    void ClearSel(Mint m, int listAttr, int flagAttr);
    void ClearMeshList(Mint m, int attr);
    // Lock check of the placement setters: 1 when the mesh may change.
    int MeshUnlocked(Mint m);
};
