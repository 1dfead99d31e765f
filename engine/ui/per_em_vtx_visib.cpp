/*
 * Works out which vertices of a mesh can be seen by drawing its faces into a depth buffer and
 * comparing each vertex with the depth at its pixel. Build runs three passes, split over the
 * thread pool when there is one: vertices are transformed and projected, faces are tested for
 * their facing, and faces are rasterised as depths. Each pass reads what the earlier ones wrote,
 * so their order is fixed. The arrays and the depth buffer are kept afterwards for the query
 * methods, which answer zero or default values while nothing is built.
 */
#include "engine/ui/per_em_vtx_visib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/mesh/fraggle_buffer.h"
#include "engine/platform/dgulp.h"
#include "engine/platform/fgulp.h"
#include "engine/platform/geometry_kernels.h"
#include "engine/platform/memhooks.h"
#include "engine/prefs/prefs.h"

namespace {

constexpr int kBatch = 64;
// Much wider than a picture needs, so a vertex somewhat outside it stays valid and its faces still
// cover the pixels they reach.
constexpr float kPixelBound = 30000.0f;
constexpr float kDepthSlack = 0.99999f;

// For v of zero or more: 65 rounded to 64 gives 128, and 0 stays 0.
int RoundUp(int64_t v, int to) { return static_cast<int>((v + to - 1) / to * to); }

// Lowest bit first: bit 10 is bit 2 of byte 1.
inline bool Bit(const unsigned char* bits, int i) { return (bits[i >> 3] >> (i & 7)) & 1; }

bool Vertex(int v, int n) { return v >= 0 && v < n; }

}  // namespace

// Runs a task in slices that start at multiples of align. The passes set single bits in shared
// bytes, so two threads must never get items of the same byte; 8 faces or 64 vertices always fill
// whole bytes. Without pool threads the task runs here as one slice.
void RunAlignedSlices(ParallelTask& task, int count, int align) {
    if (count <= 0) return;
    const int threads = task_server ? task_server->Threads() : 0;
    if (threads <= 0) {
        task.Run(0, count, 0);
        return;
    }
    // The pool cuts the range at first + k chunk: a chunk that is a multiple
    // of align keeps every slice aligned (chunk 0 would split it evenly,
    // anywhere). Four slices a thread even out uneven faces.
    const int64_t share = (static_cast<int64_t>(count) + 4 * threads - 1) / (4 * threads);
    // With 10000 faces, 4 threads and align 8 the share is 625, rounded up to 632.
    const int chunk = RoundUp(std::max<int64_t>(share, align), align);
    task_server->Run(&task, 0, count, chunk);
}

// Handles vertices in batches of 64; first must be a multiple of 64, since each batch owns 8 whole
// bytes of valid and a whole block of the output arrays. Float positions take precedence over
// double ones, and double arithmetic is used only for double positions with useDouble set.
void ParallelPEMVVertex::Run(int first, int count, int) {
    // Whole batches read and write whole vector blocks; the last batch of the
    // mesh reads its positions from a padded copy so nothing past the
    // caller's array is read.
    alignas(32) float fpad[3 * kBatch];
    alignas(32) double dpad[3 * kBatch];
    FGulpVec P;
    DGulpVec D;
    FGulp X, Y, Z, W, mask, px, py;
    for (int b = first; b < first + count; b += kBatch) {
        const int n = std::min(kBatch, first + count - b);
        const bool whole = n % 4 == 0;
        for (FGulp* g : {&P.x, &P.y, &P.z, &X, &Y, &Z}) g->SetLen(n, 0);
        if (floatPositions) {
            const float* src = floatPositions + 3 * static_cast<int64_t>(b);
            if (!whole) {
                std::memset(fpad, 0, sizeof fpad);
                std::memcpy(fpad, src, sizeof(float) * 3 * n);
                src = fpad;
            }
            P.Load(src);
        } else {
            const double* src = positions + 3 * static_cast<int64_t>(b);
            if (!whole) {
                std::memset(dpad, 0, sizeof dpad);
                std::memcpy(dpad, src, sizeof(double) * 3 * n);
                src = dpad;
            }
            if (useDouble) {
                for (DGulp* g : {&D.x, &D.y, &D.z}) g->SetLen(n, 0);
                D.Load(src);
            } else {
                P.Load(src);
            }
        }
        const double* m = transform;
        const float* f = floatTransform;
        if (!floatPositions && useDouble) {
            // The matrix is stored by columns: entries 0, 3 and 6 make x, and 9 to 11 are the
            // translation. X, Y and Z are float on both paths.
            X.trimuladd(m[0], D.x, m[3], D.y, m[6], D.z, m[9]);
            Y.trimuladd(m[1], D.x, m[4], D.y, m[7], D.z, m[10]);
            Z.trimuladd(m[2], D.x, m[5], D.y, m[8], D.z, m[11]);
        } else {
            X.trimuladd(f[0], P.x, f[3], P.y, f[6], P.z, f[9]);
            Y.trimuladd(f[1], P.x, f[4], P.y, f[7], P.z, f[10]);
            Z.trimuladd(f[2], P.x, f[5], P.y, f[8], P.z, f[11]);
        }
        FGulpVec cam;
        cam.x = X, cam.y = Y, cam.z = Z;
        // Stored before the axis factors are applied, so the facing test and FVecCoord see plain
        // camera coordinates, while projected holds the scaled depth.
        cam.Store4(cameraSpace + 4 * static_cast<int64_t>(b));
        X.mul(X, axis[0]);
        Y.mul(Y, axis[1]);
        Z.mul(Z, axis[2]);
        // Divides by depth and starts the mask with the near test; the range test below narrows
        // the same mask, so a valid bit means both were passed.
        W.recipCHKZpos(Z, mask, nearLimit);
        px.mul(X, W);
        px.muladd(xScale, px, xOffset);
        py.mul(Y, W);
        py.muladd(yScale, py, yOffset);
        mask.andInrange(-kPixelBound, px, py, kPixelBound);
        unsigned char* bits = valid + b / 8;
        mask.PackSigns(bits);
        // Bits past the mesh's last vertex stay clear.
        if (n < kBatch) {
            // With n = 10, bytes 2 to 7 are cleared and byte 1 is masked with 3, which keeps
            // vertices 8 and 9.
            for (int k = (n + 7) / 8; k < kBatch / 8; k++) bits[k] = 0;
            if (n % 8) bits[n / 8] &= static_cast<unsigned char>((1u << (n % 8)) - 1);
        }
        FGulpPt pt;
        pt.x = px, pt.y = py;
        StorePtF(pt, Z, projected + 3 * static_cast<int64_t>(b));
    }
}

// Sets the bit of each face whose facing test gives zero or less. Bits are only ever set, so
// faceBits must start zeroed, and a skipped face stays clear.
void ParallelPEMVFace::Run(int first, int count, int) {
    for (int f = first; f < first + count; f++) {
        const int32_t* r = faces + 4 * static_cast<int64_t>(f);
        // A face record is four integers, with the vertex indices in the last three.
        const int a = r[1], b = r[2], c = r[3];
        // The range test has to come first, as the indices are used to look up the valid bits.
        if (!Vertex(a, nVertex) || !Vertex(b, nVertex) || !Vertex(c, nVertex)) continue;
        // One invalid vertex drops the whole face; nothing is clipped.
        if (!Bit(valid, a) || !Bit(valid, b) || !Bit(valid, c)) continue;
        const float d =
            VisibleFacet(cameraSpace + 4 * static_cast<int64_t>(a), cameraSpace + 4 * static_cast<int64_t>(b),
                         cameraSpace + 4 * static_cast<int64_t>(c), orientation, nullptr, nullptr);
        if (d <= 0.0f) faceBits[f >> 3] |= static_cast<unsigned char>(1u << (f & 7));
    }
}

void ParallelPEMVFragl::Run(int first, int count, int thread) {
    for (int f = first; f < first + count; f++) {
        const int32_t* r = faces + 4 * static_cast<int64_t>(f);
        // A set face bit already implies three valid vertices in range, so it is enough alone.
        // Without face bits those tests are repeated here, and faces of either facing are drawn.
        if (useFaceBits) {
            if (!Bit(faceBits, f)) continue;
        } else if (!Vertex(r[1], nVertex) || !Vertex(r[2], nVertex) || !Vertex(r[3], nVertex) ||
                   !Bit(valid, r[1]) || !Bit(valid, r[2]) || !Bit(valid, r[3])) {
            continue;
        }
        FragIIFVtx v[3];
        for (int k = 0; k < 3; k++) {
            // Valid vertices lie within 30000 pixels of zero, so the rounded coordinates fit their
            // integers.
            const float* p = projected + 3 * static_cast<int64_t>(r[k + 1]);
            v[k] = FragIIFVtx{static_cast<int32_t>(std::lround(p[0])),
                              static_cast<int32_t>(std::lround(p[1])), p[2]};
        }
        fraggle->Triangle(v, f, FraggleBuffer::kZOnly, thread);
    }
}

PerEMVtxVisib::PerEMVtxVisib(Perspect* v) : view(v) {}

PerEMVtxVisib::~PerEMVtxVisib() { Release(); }

// Returns the object to its unbuilt state, so it can be called repeatedly and before a new Build.
// Each array is freed by the counterpart of its allocator.
void PerEMVtxVisib::Release() {
    delete fraggle;
    fraggle = nullptr;
    _aligned_free(projected);
    _aligned_free(cameraSpace);
    _aligned_free(valid);
    delete[] faceBits;
    projected = cameraSpace = nullptr;
    valid = faceBits = nullptr;
    nVertex = nFace = 0;
    width = height = 0;
}

// Returns 1 when built, else 0. The previous result is released first, so a failed call leaves the
// object empty. The position and face arrays are read only during the call and are not kept.
int PerEMVtxVisib::Build(const PEMVView& v, const double* positions, const float* floatPositions, int n,
                         const int32_t* faces, int m, int orientation) {
    Release();
    if (n < 0 || m < 0 || (n > 0 && !positions && !floatPositions) || (m > 0 && !faces)) return 0;
    // Keeps the rounded-up count within the int that RoundUp returns.
    if (n > INT32_MAX - kBatch) return 0;
    // Whole batches are written, so the arrays hold the count rounded up to 64.
    const int64_t padded = RoundUp(n, kBatch);
    // With 65 vertices there is room for 128; the lower bound of one batch keeps the allocation
    // from being empty when n is 0.
    projected =
        static_cast<float*>(_aligned_malloc(sizeof(float) * 3 * std::max<int64_t>(padded, kBatch), 64));
    cameraSpace =
        static_cast<float*>(_aligned_malloc(sizeof(float) * 4 * std::max<int64_t>(padded, kBatch), 64));
    valid = static_cast<unsigned char*>(
        _aligned_malloc(static_cast<size_t>(std::max<int64_t>(padded, kBatch) / 8), 64));
    // Zeroed by the trailing parentheses, and never empty: 16 faces get 3 bytes.
    faceBits = new (std::nothrow) unsigned char[static_cast<size_t>(m / 8 + 1)]();
    // Depths only: the rasteriser needs no bitmap.
    fraggle = new FraggleBuffer(nullptr, v.width, v.height, v.width);
    // The depth buffer must have taken exactly the requested size, or the pixel tests in IsVisible
    // would not match it.
    if (!projected || !cameraSpace || !valid || !faceBits || fraggle->Width() != v.width ||
        fraggle->Height() != v.height) {
        Release();
        return 0;
    }
    std::memset(valid, 0, static_cast<size_t>(std::max<int64_t>(padded, kBatch) / 8));
    nVertex = n;
    nFace = m;
    width = static_cast<uint32_t>(v.width);
    height = static_cast<uint32_t>(v.height);

    ParallelPEMVVertex vertex;
    vertex.positions = positions;
    vertex.floatPositions = floatPositions;
    vertex.xScale = v.xScale, vertex.yScale = v.yScale;
    vertex.xOffset = v.xOffset, vertex.yOffset = v.yOffset;
    for (int k = 0; k < 12; k++) {
        vertex.transform[k] = v.toCamera[k];
        vertex.floatTransform[k] = static_cast<float>(v.toCamera[k]);
    }
    std::copy(v.axis, v.axis + 3, vertex.axis);
    vertex.nearLimit = v.nearLimit;
    vertex.valid = valid;
    vertex.cameraSpace = cameraSpace;
    vertex.projected = projected;
    vertex.useDouble = city_models != 0;
    RunAlignedSlices(vertex, n, kBatch);

    ParallelPEMVFace face;
    face.cameraSpace = cameraSpace;
    face.valid = valid;
    face.faces = faces;
    face.orientation = orientation;
    face.faceBits = faceBits;
    face.nVertex = n;
    // Groups of 8 faces keep each byte of faceBits with one thread.
    RunAlignedSlices(face, m, 8);

    fraggle->Clear();
    ParallelPEMVFragl raster;
    raster.fraggle = fraggle;
    raster.faces = faces;
    raster.faceBits = faceBits;
    raster.projected = projected;
    raster.valid = valid;
    raster.nVertex = n;
    RunAlignedSlices(raster, m, 8);
    fraggle->Render();
    return 1;
}

// Tells whether the vertex is valid, inside the picture and not behind a drawn face. It is looked
// up at its rounded pixel, the same rounding the rasteriser's corners get.
int PerEMVtxVisib::IsVisible(int i) const {
    if (!fraggle || i < 0 || i >= nVertex || !Bit(valid, i)) return 0;
    const float* p = projected + 3 * static_cast<int64_t>(i);
    const long x = std::lround(p[0]), y = std::lround(p[1]);
    // Valid vertices may lie outside the picture, so this must come before the depth lookup.
    if (x < 0 || y < 0 || x >= static_cast<long>(width) || y >= static_cast<long>(height)) return 0;
    // Larger depths are farther. The slack lets a vertex pass against its own faces: at depth 100
    // the buffer must hold at least 99.999, so a face at 99 hides it.
    return *fraggle->Depth(static_cast<int>(x), static_cast<int>(y)) >= kDepthSlack * p[2] ? 1 : 0;
}

// Reports the facing test only; a face hidden behind others still gives 1.
int PerEMVtxVisib::FaceCheck(int f) const {
    return faceBits && f >= 0 && f < nFace && Bit(faceBits, f) ? 1 : 0;
}

// The pixel position, not rounded. The valid bit is not consulted, so an answer alone does not
// mean the vertex is in view.
PoinT PerEMVtxVisib::PtCoord(int i) const {
    if (!projected || i < 0 || i >= nVertex) return PoinT();
    const float* p = projected + 3 * static_cast<int64_t>(i);
    return PoinT(p[0], p[1]);
}

Vector PerEMVtxVisib::VecCoord(int i) const {
    const FVectoR f = FVecCoord(i);
    return Vector(f.x, f.y, f.z);
}

// Camera coordinates without the axis factors; the fourth stored float is skipped. An index out of
// range gives a default vector, which VecCoord passes on.
FVectoR PerEMVtxVisib::FVecCoord(int i) const {
    if (!cameraSpace || i < 0 || i >= nVertex) return FVectoR();
    const float* p = cameraSpace + 4 * static_cast<int64_t>(i);
    return FVectoR(p[0], p[1], p[2]);
}
