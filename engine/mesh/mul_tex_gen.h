#pragma once
// Texture extraction from the frames of a solved shot. A MulTexGen runs one
// shot: for every frame it projects all meshes through the solved camera,
// links every image pixel to the mesh triangles it sees (the occlusion
// pass), then for every texel of every receiving mesh finds where its
// surface point lands in the frame, rejects it when hidden, masked by a
// garbage spline or seen too edge-on, and accumulates the fetched colour
// with a weight favouring face-on and near views (the texture pass). After
// the last frame each accumulator is hole-filled once and stored on its
// mesh, and the texture file is written.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/images/pixel_types.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/mesh/texture_buffers.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;
class ImgBuffer;
class MulTexGen;
class Spliney;

// A candidate occluder of one texel sample: a (mesh, triangle) pair with
// the depth at which each of the four pixels around the sample sees it, -1
// where it does not.
struct MTGBigLink {
    int32_t mesh, tri;
    float depth[4];
};
static_assert(sizeof(MTGBigLink) == 24, "the candidate record");

// One thread's candidate list; emptied for every texel, its memory kept.
using ChkPointsCache = std::vector<MTGBigLink>;

// A mesh vertex at the current frame.
struct MTGVertex {
    float x, y, z;  // camera space
    float ix, iy;   // image position in pixels
    float tx, ty;   // texel position
    int32_t valid;
};

// A usable face at the current frame.
struct MTGTriangle {
    int32_t v[3];
    float n[3];     // unit normal in camera space
    float viewCos;  // |normal . unit direction to the centroid|
    float weight;
};

// One mesh under one generator.
class MTGMesh {
public:
    MTGMesh(MulTexGen* gen, Mint mesh, Mint target, ShInt shot);
    MTGMesh(const MTGMesh&) = delete;
    MTGMesh& operator=(const MTGMesh&) = delete;

    // Per-frame projection of the vertices and faces; 1 when the mesh takes
    // part in this frame.
    int Build(int frame, ImgBuffer* image);
    // Occlusion pass: links the pixels this mesh covers.
    void Accumulate(MTGImageBuffer* buf);
    // Texture pass: samples every covered texel.
    void AccumulateTexture(MTGImageBuffer* buf);

    // Scan conversion of one triangle in image or texture space.
    void Accumulate(int tri, MTGTriangle& t, MTGImageBuffer* buf);
    void AccumulateTexture(int tri, MTGTriangle& t);
    void MakeRunImg(int x0, int x1, int row, int tri);
    void MakeRunTex(int x0, int x1, int row, int tri);

    void GenPoint(int x, int y, int tri, MTGTriangle& t, MTGImageBuffer* buf);
    void RunGenBlock(int row, int block, MTGImageBuffer* buf);
    void ChkPoint(int tx, int ty, int tri, MTGTriangle& t, MTGImageBuffer* buf, ChkPointsCache* cache);
    bool FrameCoords(const Vector& dir, const Vector& p, double& nx, double& ny) const;
    void RunChkPoint(int row, int block, MTGImageBuffer* buf, ChkPointsCache* cache);
    int IsBlocked(int tri, PoinT& q, double r, const Vector& u, MTGImageBuffer* buf, const PoinT& texel,
                  ChkPointsCache* cache);
    void MergeCorn(const IPoint& corner, MTGImageBuffer* buf, ChkPointsCache& list, int k);

    // Fetches the held frame at image position q through the mesh's filter;
    // alpha on 0-255. 0 when q lies too far outside the frame.
    int HLFetch(const PoinT& q, FPixel* colour, float* alpha);
    int BiFetch(const PoinT& q, FPixel* colour, float* alpha);
    int Lanc2Fetch(const PoinT& q, FPixel* colour, float* alpha);
    int Lanc3Fetch(const PoinT& q, FPixel* colour, float* alpha);
    int Mitch2Fetch(const PoinT& q, FPixel* colour, float* alpha);

    // Stores the accumulated texture on the mesh; 0 without an accumulator.
    int SaveTexture();

    // The runs of one row of the last pass.
    const MTGLineBuf& Row(int r) const { return rows_[size_t(r)]; }

    MulTexGen* gen;
    Mint mesh;
    int listPos = -1;
    std::string name;

    int blocking = 0, garbage = 0, filter = 0, creates = 0, spherical = 0;
    double h = 1, aspect = 1, anamorph = 0, tiltCos = 0, falloff = 5;

    Transform camTrans, meshToCam, projection;
    std::vector<MTGVertex> verts;
    std::vector<MTGTriangle> tris;

    int useAlpha = 0, mode = 0;
    std::unique_ptr<MTGTextureBuffer> accum;
    int texWidth = 0, texHeight = 0;
    int usable = 0;       // Build succeeded for the current frame
    int framesTaken = 0;  // frames whose texture pass ran

private:
    // Runs over rows of the current pass, one lock each.
    void ResetRows(int rows);
    // An image run; wrap: a run as wide as half the frame or more is taken to
    // lie across the 360-degree seam.
    void RunImg(int x0, int x1, int row, int tri, bool wrap);
    void ListJobs(int rows);
    // Whether a face's texel corners, the frame's own projection on a
    // 360-degree shot without texture coordinates, lie across the seam; if so
    // they are moved to one side of it.
    bool TexelsAcrossSeam(FPoint* corners) const;
    int KernelFetch(const PoinT& q, int n, const float* table, FPixel* colour, float* alpha);

    std::vector<Vector> record;    // the record's vertices times the mesh scale
    std::vector<PoinT> texCoords;  // empty without texture coordinates
    std::vector<int32_t> faces;    // three vertex numbers a face
    std::vector<MTGLineBuf> rows_;
    std::unique_ptr<std::mutex[]> locks_;
    int lockCount_ = 0;
    struct Job {
        int row, block;
    };
    std::vector<Job> jobs_;

    friend class MulTexGen;
};

// One shot's extraction.
class MulTexGen {
public:
    MulTexGen(CvxI* app, ShInt shot, std::atomic<int>* cancel, std::atomic<double>* percent);
    ~MulTexGen();
    MulTexGen(const MulTexGen&) = delete;
    MulTexGen& operator=(const MulTexGen&) = delete;

    // Makes one MTGMesh per scene mesh; always 1.
    int Build(Mint target);
    // 1 when every frame ran (or none was needed), 0 when cancelled or
    // when a frame the run needs could not be read as the shot's size.
    int Run();
    void RunFrame(int frame);
    void LoadSplines(int frame);

    int Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed) != 0; }

    CvxI* app;
    ShInt shot;
    int width = 0, height = 0, first = 0, last = -1, keepAlpha = 0, spherical = 0;
    double aspect = 1;
    Pint camera = -1;
    double worldSize = 1;
    int distWeight = 1;
    Mint target = -1;
    int targetPos = -1;
    std::vector<std::unique_ptr<MTGMesh>> meshes;
    std::vector<std::unique_ptr<Spliney>> outlines;
    MTGImageBuffer occlusion;
    std::atomic<int>* cancel;
    std::atomic<double>* percent;

    // The camera's lens at the current frame.
    SolverLensEngine lens;
    int lensAnimated = 0;
    // The current frame as float pixels and alpha bytes (255 without a
    // plane), row 0 first.
    std::vector<FPixel> pixels;
    std::vector<unsigned char> alpha;
    // Why the run failed; empty while it has not.
    std::string failure;

private:
    int ReadFrame(int frame);
};
