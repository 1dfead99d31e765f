// Vertex projection for camera views, the camera-space facing test, and the
// rasterizer tasks of the software wireframe.

#include "engine/mesh/mesh_projection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/platform/placeholders.h"
#include "engine/prefs/prefs.h"

namespace {

constexpr float kMaxView = 30000.0f;
constexpr float kMinQuadraticGain = 0.6666667f;

int PoolThreads() { return task_server ? task_server->Threads() : 0; }

// Vertex chunks: n / (4 threads), at least 1024, else whole 64-vertex batches.
int VertexChunk(int n) {
    const int c = n / (4 * std::max(1, PoolThreads()));
    return c < 1024 ? 1024 : (c + 63) & ~63;
}

void RunOn(ParallelTask& task, int n, int chunk) {
    if (n <= 0) return;
    if (PoolThreads() > 0)
        task_server->Run(&task, 0, n, chunk);
    else
        task.Run(0, n, 0);
}

void PutPoint(void* points, int mode, int i, float x, float y, float z) {
    if (mode == kMeshPointsInt) {
        auto* p = static_cast<int32_t*>(points) + 2 * i;
        p[0] = static_cast<int32_t>(std::lrint(x));
        p[1] = static_cast<int32_t>(std::lrint(y));
    } else if (mode == kMeshPointsFloat) {
        auto* p = static_cast<float*>(points) + 2 * i;
        p[0] = x;
        p[1] = y;
    } else {
        auto* p = static_cast<float*>(points) + 3 * i;
        p[0] = x;
        p[1] = y;
        p[2] = z;
    }
}

// Bits first .. first + count - 1 of a bitmap whose chunks start on a byte.
class BitWriter {
public:
    BitWriter(unsigned char* bits, int first) : bits_(bits), byte_(first >> 3), at_(first & 7) {
        acc_ = bits_[byte_] & ((1u << at_) - 1);
    }
    void Put(bool v) {
        acc_ |= static_cast<unsigned>(v) << at_;
        if (++at_ == 8) Flush();
    }
    void Flush() {
        if (at_ == 0) return;
        if (at_ < 8) acc_ |= bits_[byte_] & ~((1u << at_) - 1) & 0xFF;
        bits_[byte_++] = static_cast<unsigned char>(acc_);
        acc_ = 0;
        at_ = 0;
    }

private:
    unsigned char* bits_;
    int byte_;
    int at_;
    unsigned acc_;
};

}  // namespace

ParallelCMeshVertex::ParallelCMeshVertex(const Vector* dv, const FVectoR* fv, float quadratic, float aspect,
                                         const FPoint& scale, const FPoint& offset, const Transform& toCamera,
                                         const Transform& lensTrans, double nearDist, double anamorphDist,
                                         unsigned char* visible, float* camXYZ, void* points, int mode)
    : dv_(dv),
      fv_(fv),
      quadratic_(quadratic),
      aspect_(aspect),
      scale_(scale.x / aspect, scale.y),
      offset_(offset),
      toCamera_(toCamera),
      useFloat_(fv != nullptr || !city_models),
      anamorph_(static_cast<float>(anamorphDist)),
      visible_(visible),
      camXYZ_(camXYZ),
      points_(points),
      mode_(mode) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) toCameraF_[3 * i + j] = static_cast<float>(toCamera.r[i][j]);
    for (int j = 0; j < 3; j++) toCameraF_[9 + j] = static_cast<float>(toCamera.t[j]);
    const double l8 = lensTrans.r[2][2];
    factors_[0] = static_cast<float>(aspect * lensTrans.r[0][0]);
    factors_[1] = static_cast<float>(lensTrans.r[1][1]);
    factors_[2] = static_cast<float>(l8);
    factors_[3] = static_cast<float>(std::fabs(l8) * nearDist);
}

void ParallelCMeshVertex::Run(int first, int count, int) {
    BitWriter bits(visible_, first);
    const float* T = toCameraF_;
    for (int i = first; i < first + count; i++) {
        float cx, cy, cz;
        if (!useFloat_ && dv_) {
            const Vector& v = dv_[i];
            const auto& r = toCamera_.r;
            cx = static_cast<float>(v.x * r[0][0] + v.y * r[1][0] + v.z * r[2][0] + toCamera_.t[0]);
            cy = static_cast<float>(v.x * r[0][1] + v.y * r[1][1] + v.z * r[2][1] + toCamera_.t[1]);
            cz = static_cast<float>(v.x * r[0][2] + v.y * r[1][2] + v.z * r[2][2] + toCamera_.t[2]);
        } else {
            const FVectoR v = fv_ ? fv_[i]
                                  : FVectoR(static_cast<float>(dv_[i].x), static_cast<float>(dv_[i].y),
                                            static_cast<float>(dv_[i].z));
            cx = v.x * T[0] + v.y * T[3] + v.z * T[6] + T[9];
            cy = v.x * T[1] + v.y * T[4] + v.z * T[7] + T[10];
            cz = v.x * T[2] + v.y * T[5] + v.z * T[8] + T[11];
        }
        float* c = camXYZ_ + 4 * i;
        c[0] = cx, c[1] = cy, c[2] = cz, c[3] = 0.0f;
        const float X = cx * factors_[0], Y = cy * factors_[1], Z = cz * factors_[2];
        bool valid = Z > factors_[3];
        float u = X / (Z == 0.0f ? 1.0f : Z), v;
        if (anamorph_ != 0.0f) {
            const float za = Z + anamorph_;
            valid = valid && za > factors_[3];
            v = Y / (za == 0.0f ? 1.0f : za);
        } else {
            v = Y / (Z == 0.0f ? 1.0f : Z);
        }
        if (quadratic_ != 0.0f) {
            const float k = 1.0f + quadratic_ * (u * u + v * v);
            u *= k;
            v *= k;
            if (quadratic_ < 0.0f && k < kMinQuadraticGain) valid = false;
        }
        const float x = u * scale_.x + offset_.x, y = v * scale_.y + offset_.y;
        // The comparisons also fail for NaN.
        valid = valid && x >= -kMaxView && x <= kMaxView && y >= -kMaxView && y <= kMaxView;
        bits.Put(valid);
        PutPoint(points_, mode_, i, x, y, Z);
    }
    bits.Flush();
}

void ParallelCMeshVertex::Perform(int n) { RunOn(*this, n, VertexChunk(n)); }

ParallelVRMeshVertex::ParallelVRMeshVertex(const Vector* dv, const FVectoR* fv, const FPoint& zoom,
                                           const FPoint& offset, const Transform& toCamera, int width,
                                           int height, unsigned char* visible, float* camXYZ, void* points,
                                           int mode)
    : dv_(dv),
      fv_(fv),
      zoom_(zoom),
      offset_(offset),
      toCamera_(toCamera),
      width_(width),
      height_(height),
      visible_(visible),
      camXYZ_(camXYZ),
      points_(points),
      mode_(mode) {}

void ParallelVRMeshVertex::Run(int first, int count, int) {
    BitWriter bits(visible_, first);
    const auto& r = toCamera_.r;
    const auto& t = toCamera_.t;
    for (int i = first; i < first + count; i++) {
        const Vector v = fv_ ? Vector(fv_[i].x, fv_[i].y, fv_[i].z) : dv_[i];
        const double cx = v.x * r[0][0] + v.y * r[1][0] + v.z * r[2][0] + t[0];
        const double cy = v.x * r[0][1] + v.y * r[1][1] + v.z * r[2][1] + t[1];
        const double cz = v.x * r[0][2] + v.y * r[1][2] + v.z * r[2][2] + t[2];
        float* c = camXYZ_ + 4 * i;
        c[0] = static_cast<float>(cx), c[1] = static_cast<float>(cy), c[2] = static_cast<float>(cz),
        c[3] = 0.0f;
        const float fx = c[0], fy = c[1], fz = c[2];
        const float azimuth = std::atan2(fx, -fz);
        const float elevation = std::atan2(fy, std::sqrt(fx * fx + fz * fz));
        const double bx = (static_cast<double>(azimuth) + M_PI) * (1.0 / (2.0 * M_PI)) * width_ - 0.5;
        const double by = (M_PI / 2 - static_cast<double>(elevation)) * (1.0 / M_PI) * height_ - 0.5;
        const float x = static_cast<float>(bx) * zoom_.x + offset_.x;
        const float y = static_cast<float>(by) * zoom_.y + offset_.y;
        PutPoint(points_, mode_, i, x, y, std::sqrt(fx * fx + fy * fy + fz * fz));
        bits.Put(true);
    }
    bits.Flush();
}

void ParallelVRMeshVertex::Perform(int n) { RunOn(*this, n, VertexChunk(n)); }

void ParallelCFaceCheck::Run(int first, int count, int) {
    for (int i = first; i < first + count; i++) {
        const MeshFace& f = faces_[i];
        if (!MeshVisible(visible_, f.p) || !MeshVisible(visible_, f.q) || !MeshVisible(visible_, f.r))
            continue;
        const float* a = camXYZ_ + 4 * f.p;
        const float* b = camXYZ_ + 4 * f.q;
        const float* c = camXYZ_ + 4 * f.r;
        const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                      e1[0] * e2[1] - e1[1] * e2[0]};
        if (invert_)
            for (float& k : n) k = -k;
        float d = 0.0f;
        for (int k = 0; k < 3; k++) d += (a[k] + b[k] + c[k]) * 0.33333334f * n[k];
        if (d <= 0.0f) faceVisible_[i >> 3] |= static_cast<unsigned char>(1u << (i & 7));
    }
}

void ParallelCFaceCheck::Perform(int n) {
    const int c = std::max(1024, n / (8 * std::max(1, PoolThreads())));
    RunOn(*this, n, (c + 7) & ~7);
}

void ParallelCWFragl::Run(int first, int count, int slot) {
    for (int i = first; i < first + count; i++) {
        const MeshFace& f = faces_[i];
        if (faceVisible_
                ? !MeshVisible(faceVisible_, i)
                : !(MeshVisible(visible_, f.p) && MeshVisible(visible_, f.q) && MeshVisible(visible_, f.r)))
            continue;
        const int32_t* a = points_ + 2 * f.p;
        const int32_t* b = points_ + 2 * f.q;
        const int32_t* c = points_ + 2 * f.r;
        if (maxExtent_ && (std::abs(a[0] - b[0]) > maxExtent_ || std::abs(a[0] - c[0]) > maxExtent_ ||
                           std::abs(b[0] - c[0]) > maxExtent_))
            continue;
        const POINT pa = {a[0], a[1]}, pb = {b[0], b[1]}, pc = {c[0], c[1]};
        const int colour = static_cast<int>(colour_);
        if (f.flags & 1) buf_->Line(pa, pb, colour, FraggleBuffer::kWire, slot);
        if (f.flags & 2) buf_->Line(pb, pc, colour, FraggleBuffer::kWire, slot);
        if (f.flags & 4) buf_->Line(pc, pa, colour, FraggleBuffer::kWire, slot);
    }
}

void ParallelCWFragl::Perform(int n) {
    RunOn(*this, n, std::max(1024, n / (4 * std::max(1, PoolThreads()))));
}

void ParallelCWVtxFragl::Run(int first, int count, int slot) {
    for (int i = first; i < first + count; i++) {
        if (!MeshVisible(visible_, i)) continue;
        const POINT p = {points_[2 * i], points_[2 * i + 1]};
        const uint32_t c =
            colours_ ? (static_cast<uint32_t>(SwapRandB(colours_[i])) & 0xFFFFFFu) | (colour_ & 0xFF000000u)
                     : colour_;
        buf_->PoinT(p, size_, static_cast<int>(c), FraggleBuffer::kWire, slot);
    }
}

void ParallelCWVtxFragl::Perform(int n) {
    RunOn(*this, n, std::max(1024, n / (4 * std::max(1, PoolThreads()))));
}
